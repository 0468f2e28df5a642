// An installed game plays like the one in the build tree, started from anywhere,
// also from a prefix with spaces in its name, and the install holds what a
// desktop and a distribution need beside the program.
#include "e2eHarness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;

// Installs the build tree into a scratch prefix, checks the files laid down there, then runs the
// installed program through its link and compares its window with the title picture.
TEST(Install, AnInstalledGamePlaysFromAnotherWorkingDirectory) {
    XSession x;
    if (!x.Ok())
        GTEST_SKIP() << "no X display";
    // The process id keeps test runs going on at the same time out of each other's prefix.
    fs::path prefix =
        fs::temp_directory_path() / ("vorlane prefix 'with spaces' " + std::to_string(getpid()));
    fs::remove_all(prefix);
    // The double quotes make the shell pass the prefix, spaces and single quotes included, as one
    // argument.
    std::string install = std::string(VORLANE_CMAKE_COMMAND) + " --install \"" + BinaryDir() +
                          "\" --prefix \"" + prefix.string() + "\" > /dev/null";
    ASSERT_EQ(std::system(install.c_str()), 0);
    const char* const installed[] = {
        "share/applications/io.github.vorlane.vorlane.desktop",
        "share/metainfo/io.github.vorlane.vorlane.metainfo.xml",
        "share/man/man6/vorlane.6.gz",
        "share/doc/vorlane/copyright",
        "share/doc/vorlane/changelog.gz",
        "lib/games/vorlane/data/graphics/font-licence.txt",
        "lib/games/vorlane/data/icons/64x64/vorlane.png", // the window's own icon
    };
    for (const char* file : installed)
        EXPECT_TRUE(fs::is_regular_file(prefix / file)) << file;
    for (int size : {16, 32, 48, 64, 128, 256}) {
        std::string dir = std::to_string(size) + "x" + std::to_string(size);
        Picture icon;
        EXPECT_TRUE(
            LoadPng((prefix / "share/icons/hicolor" / dir / "apps/vorlane.png").string(), icon))
            << dir;
        EXPECT_EQ(icon.Width, size);
        EXPECT_EQ(icon.Height, size);
    }
    // This has to hold before the next line, since read_symlink throws on anything that is not a
    // link.
    ASSERT_TRUE(fs::is_symlink(prefix / "games/vorlane"));
    EXPECT_TRUE(fs::read_symlink(prefix / "games/vorlane").is_relative());
    EXPECT_FALSE(fs::exists(prefix / "games/data")) << "the data belongs beside the program";

    Picture title;
    ASSERT_TRUE(LoadPng(BinaryDir() + "/data/graphics/7.png", title));
    {
        // Started through the link and with "/" as the working directory, so a data path relative
        // to either place would not lead to the installed data.
        GameProcess game((prefix / "games/vorlane").string(), {"SDL_AUDIODRIVER=dummy"}, {}, "/");
        XWindow w = x.WaitForWindow("Vorlane by Tamberk", 10.0, game.Pid());
        ASSERT_NE(w, 0u) << game.Stderr();
        // Polled, because the window can exist before the title has been drawn into it.
        EXPECT_TRUE(WaitUntil(
            [&] {
                return SpriteMatch(x.Capture(w), title, 0, 0, title.Width, title.Height, 192, 210) >
                       0.95;
            },
            5.0));
        x.RequestClose(w);
        // A game still running after 2 s yields -1 and so fails like a bad exit status.
        EXPECT_EQ(game.WaitExit(2.0).value_or(-1), 0);
    }
    fs::remove_all(prefix);
}
