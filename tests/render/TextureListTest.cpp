// The texture list: discovery of the numbered images, loading and binding.
#include "pfD3D8Testing.h"
#include "support/GraphicsTestSupport.h"

namespace {

class TextureListTest : public rt::GraphicsTest {
  protected:
    void SetUp() override {
        rt::GraphicsTest::SetUp();
        rt::MakeDevice();
        SetTestAppPath(dir_.Root());
    }
    // Registers n images of 4 x 2 pixels.
    void RegisterImages(int n) {
        for (int i = 1; i <= n; ++i) {
            std::string path = dir_.File(std::to_string(i) + ".png");
            rt::WriteSolidPng(path, 4 * i, 2 * i, 0xFFFFFFFF);
            AddTexture(path);
        }
    }
    size_t Binds() const { return rt::CallsOf(D3DOp::SetTexture).size(); }
    const Direct3DTexture8* LastBound() const {
        return rt::CallsOf(D3DOp::SetTexture).back().Texture;
    }
    rt::FixtureDir dir_;
};

TEST_F(TextureListTest, DiscoveryStopsAtTheFirstGap) {
    for (int n : {1, 2, 3, 5})
        rt::WriteSolidPng(dir_.File(std::to_string(n) + ".png"), 2, 2, 0xFFFFFFFF);
    LoadGraphics();
    EXPECT_EQ(GraphicCount, 3);
    EXPECT_EQ(TextureCount, 3);
    EXPECT_EQ(GraphicIds.UBound(), 3);
    EXPECT_EQ(Textures.UBound(), 3);
    for (int n = 1; n <= 3; ++n) {
        EXPECT_EQ(GraphicIds(n), n);
        EXPECT_EQ(Textures(n).Path, dir_.Graphics() + "/" + std::to_string(n) + ".png");
        EXPECT_EQ(Textures(n).Loaded, VbFalse);
        EXPECT_EQ(Textures(n).Texture, nullptr); // nothing decoded at start-up
    }
    EXPECT_EQ(Textures(0).Path, "");
}

TEST_F(TextureListTest, NoFirstImageRegistersNothing) {
    rt::WriteSolidPng(dir_.File("2.png"), 2, 2, 0xFFFFFFFF);
    std::filesystem::create_directory(dir_.File("1.png")); // a directory is not an image
    LoadGraphics();
    EXPECT_EQ(GraphicCount, 0);
    EXPECT_FALSE(GraphicIds.HasElements());
    EXPECT_FALSE(Textures.HasElements());
}

TEST_F(TextureListTest, ImagesLoadOnceOnFirstBindingWithTheirOwnSize) {
    RegisterImages(2);
    SetTestTickCount(5000);
    SelectTexture(2);
    ASSERT_NE(Textures(2).Texture, nullptr);
    EXPECT_EQ(Textures(2).Width, 8);
    EXPECT_EQ(Textures(2).Height, 4);
    EXPECT_EQ(Textures(2).LastUsed, 5000);
    EXPECT_EQ(Textures(2).Loaded, VbTrue);
    EXPECT_EQ(Textures(2).Texture->Pool(), D3DPOOL_MANAGED); // survives a device reset
    EXPECT_EQ(LastBound(), Textures(2).Texture.get());
    EXPECT_EQ(CurrentTexture, 2);
    EXPECT_FALSE(Textures(1).Loaded);

    // Binding the current entry again does nothing at all.
    const Direct3DTexture8* loaded = Textures(2).Texture.get();
    SelectTexture(2);
    EXPECT_EQ(Binds(), 1u);
    // Another entry and back: bound again, not loaded again.
    SelectTexture(1);
    SelectTexture(2);
    EXPECT_EQ(Binds(), 3u);
    EXPECT_EQ(Textures(2).Texture.get(), loaded);
}

TEST_F(TextureListTest, AKnownSizeIsKeptAndANegativeOneLoadsNothing) {
    RegisterImages(2); // 4 x 2 and 8 x 4 pixels
    SetTestTickCount(6000);
    // Entry 1 with a size of its own: loaded scaled to it, and the size stays.
    Textures(1).Width = 6;
    Textures(1).Height = 5;
    SelectTexture(1);
    ASSERT_NE(Textures(1).Texture, nullptr);
    EXPECT_EQ(Textures(1).Texture->Width(), 6);
    EXPECT_EQ(Textures(1).Texture->Height(), 5);
    EXPECT_EQ(Textures(1).Texture->Pool(), D3DPOOL_MANAGED);
    EXPECT_EQ(std::make_pair(Textures(1).Width, Textures(1).Height), std::make_pair(6, 5));
    EXPECT_EQ(Textures(1).LastUsed, 6000);
    EXPECT_EQ(Textures(1).Loaded, VbTrue);
    // Entry 2 with a negative width: no texture, yet counted as loaded and bound.
    Textures(2).Width = -3;
    SelectTexture(2);
    EXPECT_EQ(Textures(2).Texture, nullptr);
    EXPECT_EQ(Textures(2).Width, -3);
    EXPECT_EQ(Textures(2).LastUsed, 6000);
    EXPECT_EQ(Textures(2).Loaded, VbTrue);
    EXPECT_EQ(LastBound(), nullptr);
    EXPECT_EQ(CurrentTexture, 2);
}

TEST_F(TextureListTest, OutOfRangeIndicesAreClampedButComparedUnclamped) {
    RegisterImages(3);
    SelectTexture(TextureCount + 5);
    EXPECT_EQ(CurrentTexture, 3);
    EXPECT_EQ(Textures(3).Loaded, VbTrue);
    EXPECT_EQ(LastBound(), Textures(3).Texture.get());
    SelectTexture(TextureCount + 5); // 8 differs from 3: binds again
    EXPECT_EQ(Binds(), 2u);

    SelectTexture(-5); // entry 0: unbinds stage 0
    EXPECT_EQ(CurrentTexture, 0);
    EXPECT_EQ(LastBound(), nullptr);
    EXPECT_EQ(Binds(), 3u);

    CurrentTexture = -1; // as text drawing leaves it
    SelectTexture(-1);
    EXPECT_EQ(Binds(), 3u);
    SelectTexture(0);
    EXPECT_EQ(Binds(), 4u);
    EXPECT_EQ(Textures(0).Loaded, VbFalse); // entry 0 is never loaded
}

TEST_F(TextureListTest, OnlyMagentaWithAlphaZeroIsKeyedOut) {
    // The key is the whole ARGB value 0x00FF00FF: magenta at any other alpha
    // stays, and so does any other colour at alpha 0.
    const std::vector<uint32_t> texels = {0x00FF00FF, 0xFFFF00FF, 0x80FF00FF, 0x01FF00FF,
                                          0x00FF00FE, 0x00FE00FF, 0xFF000000, 0x00000000};
    rt::WritePng(dir_.File("1.png"), static_cast<int32_t>(texels.size()), 1, texels);
    AddTexture(dir_.File("1.png"));
    SelectTexture(1);
    ASSERT_NE(Textures(1).Texture, nullptr);
    const uint32_t* loaded = Textures(1).Texture->Pixels();
    for (size_t i = 0; i < texels.size(); ++i)
        EXPECT_EQ(loaded[i], i == 0 ? 0u : texels[i]) << std::hex << "texel " << texels[i];
}

TEST_F(TextureListTest, AfterTextTheSameEntryBindsAgain) {
    RegisterImages(1);
    SelectTexture(1);
    CurrentTexture = -1;
    SelectTexture(1);
    EXPECT_EQ(Binds(), 2u);
    EXPECT_EQ(CurrentTexture, 1);
}

TEST_F(TextureListTest, FailuresLeaveTheCurrentTextureAlone) {
    // No entries at all: there are no bounds to clamp to.
    try {
        SelectTexture(3);
        FAIL() << "no error";
    } catch (const VbError& e) {
        EXPECT_EQ(e.Number, ErrSubscript);
    }
    EXPECT_EQ(CurrentTexture, 0);

    RegisterImages(2);
    rt::Rec().FailingOps.insert(D3DOp::SetTexture);
    EXPECT_THROW(SelectTexture(1), VbError);
    EXPECT_EQ(CurrentTexture, 0);
    rt::Rec().FailingOps.clear();

    // A failed load leaves the whole entry as it was, LastUsed included.
    std::filesystem::remove(Textures(2).Path);
    SetTestTickCount(9000);
    try {
        SelectTexture(2);
        FAIL() << "no error";
    } catch (const VbError& e) {
        EXPECT_EQ(e.File, Textures(2).Path);
    }
    EXPECT_EQ(Textures(2).Loaded, VbFalse);
    EXPECT_EQ(Textures(2).Width, 0);
    EXPECT_EQ(Textures(2).LastUsed, 0);
    EXPECT_EQ(Textures(2).Texture, nullptr);
    EXPECT_EQ(CurrentTexture, 0);
}

TEST_F(TextureListTest, ReleaseEmptiesOnlyTheListTextures) {
    RegisterImages(2);
    SelectTexture(1);
    SelectTexture(2);
    ReleaseD3D();
    EXPECT_EQ(Device, nullptr);
    EXPECT_EQ(D3D, nullptr);
    EXPECT_EQ(DX, nullptr);
    EXPECT_NE(D3DX, nullptr);
    for (int i = 1; i <= 2; ++i) {
        EXPECT_EQ(Textures(i).Texture, nullptr);
        EXPECT_EQ(Textures(i).Loaded, VbTrue);
        EXPECT_GT(Textures(i).Width, 0);
    }
}

} // namespace
