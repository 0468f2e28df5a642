// An installed game plays like the one in the build tree, started from anywhere.
#include "e2eHarness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;

TEST(Install, AnInstalledGamePlaysFromAnotherWorkingDirectory) {
    XSession x;
    if (!x.Ok())
        GTEST_SKIP() << "no X display";
    fs::path prefix = fs::temp_directory_path() / ("vorlane-prefix-" + std::to_string(getpid()));
    fs::remove_all(prefix);
    std::string install = std::string(VORLANE_CMAKE_COMMAND) + " --install \"" + BinaryDir() +
                          "\" --prefix \"" + prefix.string() + "\" > /dev/null";
    ASSERT_EQ(std::system(install.c_str()), 0);
    EXPECT_TRUE(fs::exists(prefix / "share/applications/vorlane.desktop"));
    EXPECT_TRUE(fs::exists(prefix / "share/icons/hicolor/128x128/apps/vorlane.png"));
    ASSERT_TRUE(fs::exists(prefix / "bin/vorlane"));
    EXPECT_FALSE(fs::exists(prefix / "bin/data")) << "the data belongs beside the program";

    Picture title;
    ASSERT_TRUE(LoadPng(BinaryDir() + "/data/graphics/7.png", title));
    {
        GameProcess game((prefix / "bin/vorlane").string(), {"SDL_AUDIODRIVER=dummy"}, {}, "/");
        XWindow w = x.WaitForWindow("Vorlane by Tamberk", 10.0, game.Pid());
        ASSERT_NE(w, 0u) << game.Stderr();
        EXPECT_TRUE(WaitUntil(
            [&] {
                return SpriteMatch(x.Capture(w), title, 0, 0, title.Width, title.Height, 192, 210) >
                       0.95;
            },
            5.0));
        x.RequestClose(w);
        EXPECT_EQ(game.WaitExit(2.0).value_or(-1), 0);
    }
    fs::remove_all(prefix);
}
