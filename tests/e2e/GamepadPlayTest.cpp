// A gamepad made through /dev/uinput drives the real game in its window:
// plugged in on the title screen, its south button starts a game, the D-pad
// and the left stick move the ship, the stick's dead zone does not, and
// pulling the pad out while it holds a direction stops the ship.
#include "e2eHarness.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <linux/uinput.h>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

const char* GameTitle = "Vorlane by Tamberk";

// A pad laid out as the Xbox 360 pad's kernel driver lays it out, which SDL's
// own mappings know by its vendor and product.
class UinputPad {
  public:
    UinputPad() {
        fd_ = open("/dev/uinput", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) {
            failure_ = std::string("/dev/uinput cannot be opened: ") + std::strerror(errno);
            return;
        }
        ioctl(fd_, UI_SET_EVBIT, EV_KEY);
        for (int key : {BTN_SOUTH, BTN_EAST, BTN_NORTH, BTN_WEST, BTN_TL, BTN_TR, BTN_SELECT,
                        BTN_START, BTN_MODE, BTN_THUMBL, BTN_THUMBR})
            ioctl(fd_, UI_SET_KEYBIT, key);
        ioctl(fd_, UI_SET_EVBIT, EV_ABS);
        struct Range {
            int code, min, max;
        };
        for (Range r :
             {Range{ABS_X, -32768, 32767}, Range{ABS_Y, -32768, 32767},
              Range{ABS_RX, -32768, 32767}, Range{ABS_RY, -32768, 32767}, Range{ABS_Z, 0, 255},
              Range{ABS_RZ, 0, 255}, Range{ABS_HAT0X, -1, 1}, Range{ABS_HAT0Y, -1, 1}}) {
            ioctl(fd_, UI_SET_ABSBIT, r.code);
            uinput_abs_setup abs{};
            abs.code = static_cast<__u16>(r.code);
            abs.absinfo.minimum = r.min;
            abs.absinfo.maximum = r.max;
            ioctl(fd_, UI_ABS_SETUP, &abs);
        }
        uinput_setup setup{};
        setup.id.bustype = BUS_USB;
        setup.id.vendor = 0x045e;
        setup.id.product = 0x028e;
        setup.id.version = 0x0114;
        std::strcpy(setup.name, "Microsoft X-Box 360 pad");
        if (ioctl(fd_, UI_DEV_SETUP, &setup) != 0 || ioctl(fd_, UI_DEV_CREATE) != 0) {
            failure_ = std::string("no uinput device: ") + std::strerror(errno);
            close(fd_);
            fd_ = -1;
            return;
        }
        created_ = true;
        // SDL reads the pad through its event node, which must be ours to read.
        char sysname[64] = "";
        if (ioctl(fd_, UI_GET_SYSNAME(sizeof sysname), sysname) >= 0) {
            std::error_code ec;
            for (const auto& entry : std::filesystem::directory_iterator(
                     std::string("/sys/class/input/") + sysname, ec)) {
                std::string name = entry.path().filename().string();
                if (name.rfind("event", 0) == 0 && access(("/dev/input/" + name).c_str(), R_OK))
                    failure_ = "/dev/input/" + name + " is not readable here";
            }
        }
    }
    ~UinputPad() { Unplug(); }
    const std::string& Failure() const { return failure_; }
    void Emit(int type, int code, int value) {
        input_event ev[2]{};
        ev[0].type = static_cast<__u16>(type);
        ev[0].code = static_cast<__u16>(code);
        ev[0].value = value;
        ev[1].type = EV_SYN;
        ev[1].code = SYN_REPORT;
        (void)!write(fd_, ev, sizeof ev);
    }
    void Press(int button) {
        Emit(EV_KEY, button, 1);
        SleepSeconds(0.1);
        Emit(EV_KEY, button, 0);
    }
    void Unplug() {
        if (created_)
            ioctl(fd_, UI_DEV_DESTROY);
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
        created_ = false;
    }

  private:
    int fd_ = -1;
    bool created_ = false;
    std::string failure_;
};

class GamepadPlay : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!x_.Ok())
            GTEST_SKIP() << "no X display";
        if (access("/dev/uinput", W_OK) != 0)
            GTEST_SKIP() << "no writable /dev/uinput to make a gamepad with: "
                         << std::strerror(errno);
        std::string g = BinaryDir() + "/data/graphics/";
        ASSERT_TRUE(LoadPng(g + "1.png", ship_));
        ASSERT_TRUE(LoadPng(g + "7.png", title_));
    }
    bool TitleShown(XWindow w) {
        return SpriteMatch(x_.Capture(w), title_, 0, 0, title_.Width, title_.Height, 192, 210) >
               0.95;
    }
    // The ship's x on the row y, or -1 when it is not there (the game ended).
    int ShipX(XWindow w, int y) {
        Picture shot = x_.Capture(w);
        for (int frame = 0; frame < 2; ++frame) {
            auto [x, m] = FindSpriteOnRow(shot, ship_, frame * 64, 0, 64, 64, y, 0, 576);
            if (m > 0.9)
                return x;
        }
        return -1;
    }
    XSession x_;
    Picture ship_, title_;
};

} // namespace

TEST_F(GamepadPlay, APadPluggedInOnTheTitleScreenPlaysTheGame) {
    GameProcess game(BinaryDir() + "/vorlane", {"SDL_AUDIODRIVER=dummy"}, {}, "", {"--no-music"});
    XWindow w = x_.WaitForWindow(GameTitle, 10.0, game.Pid());
    ASSERT_NE(w, 0u) << "no game window: " << game.Stderr();
    ASSERT_TRUE(WaitUntil([&] { return TitleShown(w); }, 5.0)) << "no title screen";
    x_.Focus(w); // SDL takes a pad's presses only for the focused window

    UinputPad pad;
    if (!pad.Failure().empty())
        GTEST_SKIP() << pad.Failure();
    // Each try: the south button starts a game (once SDL has found the pad),
    // then the pad moves the ship; an enemy may end a game early.
    bool played = false;
    for (int attempt = 0; attempt < 8 && !played; ++attempt) {
        bool started = WaitUntil(
            [&] {
                pad.Press(BTN_SOUTH);
                return ShipX(w, 380) == 288;
            },
            5.0);
        ASSERT_TRUE(started) << "the south button started no game: " << game.Stderr();
        pad.Emit(EV_ABS, ABS_HAT0X, 1); // D-pad right
        SleepSeconds(0.4);
        pad.Emit(EV_ABS, ABS_HAT0X, 0);
        SleepSeconds(0.05);
        int right = ShipX(w, 380);
        if (right < 0)
            continue;
        EXPECT_GT(right, 288 + 30) << "the D-pad did not move the ship right";
        pad.Emit(EV_ABS, ABS_X, 3000); // inside the dead zone
        SleepSeconds(0.3);
        int still = ShipX(w, 380);
        if (still < 0)
            continue;
        EXPECT_EQ(still, right) << "the stick moved the ship inside its dead zone";
        pad.Emit(EV_ABS, ABS_X, -32768); // the stick full left
        SleepSeconds(0.3);
        pad.Emit(EV_ABS, ABS_X, 0);
        SleepSeconds(0.05);
        int left = ShipX(w, 380);
        if (left < 0)
            continue;
        EXPECT_LT(left, still - 30) << "the stick did not move the ship left";
        played = true;
    }
    ASSERT_TRUE(played) << "every game ended before the pad had moved the ship";

    // Pulled out while it holds right: the ship stops.
    pad.Emit(EV_ABS, ABS_HAT0X, 1);
    SleepSeconds(0.2);
    pad.Unplug();
    SleepSeconds(0.3);
    int a = ShipX(w, 380);
    SleepSeconds(0.4);
    int b = ShipX(w, 380);
    if (a >= 0 && b >= 0) {
        EXPECT_EQ(a, b) << "the ship moved on after the pad was pulled out";
    }
    EXPECT_TRUE(game.Running());
    x_.RequestClose(w);
    EXPECT_EQ(game.WaitExit(2.0).value_or(-1), 0);
}
