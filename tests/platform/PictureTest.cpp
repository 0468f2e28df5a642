// F12's picture: the pictures folder found as xdg-user-dir finds it, the
// frame saved there whole under a free name, and a folder that cannot be
// written said in one line.
#include "pfPicture.h"
#include "support/OutputCapture.h"

#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Every test shares this one picture of 640 × 480 pixels, each 0xFFRRGGBB. SetUp refills it, and
// TheFrame hands out a pointer to it rather than a copy, so it must keep its size and place while
// a save can run.
std::vector<uint32_t> Frame(640 * 480);

// TheFrame reads this at each call, so a test can change it between two saves without setting the
// callback again.
bool Dimmed = false;

PictureFrame TheFrame() {
    return {Frame.data(), Dimmed};
}

// A home of its own, with XDG_CONFIG_HOME unset; everything put back after.
class PictureTest : public ::testing::Test {
  protected:
    void SetUp() override {
        home_ = fs::temp_directory_path() / ("vorlane-pictures-" + std::to_string(getpid()));
        fs::create_directories(home_ / ".config");
        // The order of names here must match the array in TearDown, which finds the old values in
        // saved_ by index. An empty optional marks a variable that was unset, which is not the
        // same as one set to nothing.
        for (const char* name : {"HOME", "XDG_CONFIG_HOME"}) {
            const char* v = std::getenv(name);
            saved_.push_back(v ? std::optional<std::string>(v) : std::nullopt);
        }
        setenv("HOME", home_.c_str(), 1);
        unsetenv("XDG_CONFIG_HOME");
        // The multiplier scatters the colours so that shifted rows or swapped channels show up.
        // The product is shifted before the cast, and its bits 8 to 31 become the colour: pixel 1
        // is 0x9E3779B1 >> 8, giving 0xFF9E3779, and pixel 2 is 0xFF3C6EF3.
        for (size_t i = 0; i < Frame.size(); ++i)
            Frame[i] = 0xFF000000u | static_cast<uint32_t>(i * 2654435761u >> 8);
        Dimmed = false;
        SetPictureFrame(TheFrame);
    }
    void TearDown() override {
        SetPictureFrame(nullptr);
        const char* names[] = {"HOME", "XDG_CONFIG_HOME"};
        for (size_t i = 0; i < 2; ++i) {
            if (saved_[i])
                setenv(names[i], saved_[i]->c_str(), 1);
            else
                unsetenv(names[i]);
        }
        fs::remove_all(home_);
    }
    void UserDirs(const std::string& text) {
        std::ofstream(home_ / ".config" / "user-dirs.dirs") << text;
    }
    fs::path home_;
    std::vector<std::optional<std::string>> saved_;
};

// The pixels of a PNG, as 0xFFRRGGBB; empty when it does not decode.
std::vector<uint32_t> Decode(const fs::path& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    // The size is checked before the pixels are read, because the buffer below is made for exactly
    // 640 × 480.
    if (!png_image_begin_read_from_file(&image, path.c_str()) || image.width != 640 ||
        image.height != 480)
        return {};
    // The bytes B, G, R, A read as 0xAARRGGBB on a little-endian machine, so the result compares
    // directly with Frame.
    image.format = PNG_FORMAT_BGRA;
    std::vector<uint32_t> pixels(640 * 480);
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr))
        return {};
    return pixels;
}

TEST_F(PictureTest, TheFolderIsXdgPicturesDirElsePictures) {
    EXPECT_EQ(PicturesFolder(), home_ / "Pictures") << "no user-dirs.dirs";
    UserDirs("# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
    EXPECT_EQ(PicturesFolder(), home_ / "Bilder");
    UserDirs("XDG_PICTURES_DIR=\"/srv/shots\"\n");
    EXPECT_EQ(PicturesFolder(), "/srv/shots");
    // Each call to UserDirs replaces the whole file, so the /srv/shots entry is gone and cannot be
    // what the fallback hides.
    UserDirs("XDG_PICTURES_DIR=\"relative/shots\"\n");
    EXPECT_EQ(PicturesFolder(), home_ / "Pictures") << "a relative path is no entry";
    UserDirs("XDG_PICTURES_DIR=\"$HOME\"\n");
    EXPECT_EQ(PicturesFolder(), home_);
    fs::create_directories(home_ / "conf");
    std::ofstream(home_ / "conf" / "user-dirs.dirs") << "XDG_PICTURES_DIR=\"$HOME/Elsewhere\"\n";
    // The file in .config still names $HOME itself, so getting Elsewhere proves that the one under
    // XDG_CONFIG_HOME was read instead.
    setenv("XDG_CONFIG_HOME", (home_ / "conf").c_str(), 1);
    EXPECT_EQ(PicturesFolder(), home_ / "Elsewhere");
}

TEST_F(PictureTest, TheFrameIsSavedWholeUnderAFreeName) {
    // All three saves run before any decoding, which keeps them close together and makes it likely
    // that they fall within one second and compete for the same name.
    std::vector<std::string> lines;
    for (int i = 0; i < 3; ++i)
        lines.push_back(OutputOf(SaveFramePicture));
    // Group 1 is the full path, used to open the file. The match must cover the whole output,
    // newline included, so a second line of output would fail it.
    const std::regex saved("vorlane: saved the frame as (.*/Pictures/vorlane-[0-9]{8}-[0-9]{6}"
                           "(-[0-9]+)?\\.png)\n");
    std::vector<std::string> names;
    for (const std::string& line : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, saved)) << line;
        names.push_back(m[1]);
        std::vector<uint32_t> pixels = Decode(m[1].str());
        ASSERT_EQ(pixels.size(), Frame.size()) << m[1];
        EXPECT_EQ(pixels, Frame) << m[1];
    }
    // While paused, the frame as the window shows it: each pixel at half its brightness.
    Dimmed = true;
    std::smatch m;
    // The line needs a name of its own: the match results point into this string, which must
    // outlive them.
    const std::string line = OutputOf(SaveFramePicture);
    ASSERT_TRUE(std::regex_match(line, m, saved)) << line;
    std::vector<uint32_t> pixels = Decode(m[1].str());
    ASSERT_EQ(pixels.size(), Frame.size());
    // A step of 997 samples 309 pixels spread over different columns. The mask drops the bit that
    // the shift carries from one channel into the next: 0xFF9E3779 becomes 0xFF4F1B3C, each colour
    // halved and rounded down.
    for (size_t i = 0; i < Frame.size(); i += 997)
        ASSERT_EQ(pixels[i], 0xFF000000u | ((Frame[i] >> 1) & 0x7F7F7Fu)) << i;
    // Within one second the names take -2 and -3 (a second may pass between).
    const std::string base = names[0].substr(0, names[0].size() - 4);
    // If the third name begins with the first one's time stamp, all three saves shared that second
    // and the suffixes are certain. Otherwise only the check that the names differ applies.
    if (names[2].compare(0, base.size(), base) == 0) {
        EXPECT_EQ(names[1], base + "-2.png");
        EXPECT_EQ(names[2], base + "-3.png");
    }
    EXPECT_NE(names[0], names[2]);
}

TEST_F(PictureTest, AFolderThatCannotBeWrittenGetsOneLine) {
    // A file where the folder should be: no user, root neither, can write into it.
    std::ofstream(home_ / "Pictures") << "not a folder";
    EXPECT_EQ(OutputOf(SaveFramePicture), "vorlane: cannot save the frame in '" +
                                              (home_ / "Pictures").string() +
                                              "': Not a directory\n");
    // The folder still cannot be written here, so this message also shows that a missing frame is
    // reported ahead of any trouble with the folder.
    SetPictureFrame(nullptr);
    EXPECT_EQ(OutputOf(SaveFramePicture), "vorlane: no frame to save yet\n");
}

TEST_F(PictureTest, AFolderThatIsNotThereIsMade) {
    UserDirs("XDG_PICTURES_DIR=\"$HOME/Shots\"\n");
    std::string line = OutputOf(SaveFramePicture);
    EXPECT_EQ(line.find("vorlane: saved the frame as " + (home_ / "Shots").string() + "/"), 0u)
        << line;
    // Only the last folder of the path is made. Shots had an existing parent, but No/Such does not
    // exist, so this save fails and the message names the full path.
    UserDirs("XDG_PICTURES_DIR=\"$HOME/No/Such/Place\"\n");
    EXPECT_EQ(OutputOf(SaveFramePicture), "vorlane: cannot save the frame in '" +
                                              (home_ / "No/Such/Place").string() +
                                              "': No such file or directory\n");
}

} // namespace
