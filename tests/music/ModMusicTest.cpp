// The music module: start-up and its messages, the play/stop state table,
// load failures, and the game tune at the game's volume. The synthesizer
// renders offline and the window handle is a stand-in, so no test here opens
// a window or a sound device.
#include "modMusic.h"
#include "MidiBuilder.h"
#include "Sound.h"
#include "modD3D8.h"
#include "pfDirectMusicTesting.h"
#include "pfMessageBoxTesting.h"
#include "pfSystem.h"
#include "pfSystemTesting.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <optional>
#include <thread>

namespace {

const char* const DriverFailedText = "An unexpected error was returned from a device driver, "
                                     "indicating possible failure of the driver or hardware. ";
const char* const InUseText =
    "Device is already in use (possibly by a non-DirectMusic client) and cannot be opened again.";
const char* const UnknownText = "Unknown error has occured. Music is disabled.";

// The smallest installed SoundFont, which loads fastest; empty when there is none.
std::string SmallestSoundFont() {
    std::vector<std::string> fonts = InstalledSoundFonts();
    return *std::min_element(fonts.begin(), fonts.end(), [](const auto& a, const auto& b) {
        return a.empty() ||
               (!b.empty() && std::filesystem::file_size(a) < std::filesystem::file_size(b));
    });
}

// SDL_AUDIODRIVER set for one test, and put back as it was afterwards.
class ScopedAudioDriver {
  public:
    explicit ScopedAudioDriver(const char* driver) {
        const char* saved = std::getenv("SDL_AUDIODRIVER");
        Saved = saved ? std::optional<std::string>(saved) : std::nullopt;
        Set(driver);
    }
    ~ScopedAudioDriver() {
        if (Saved)
            setenv("SDL_AUDIODRIVER", Saved->c_str(), 1);
        else
            unsetenv("SDL_AUDIODRIVER");
    }
    void Set(const char* driver) { setenv("SDL_AUDIODRIVER", driver, 1); }

  private:
    std::optional<std::string> Saved;
};

struct Shown {
    std::string Text;
    MsgBoxStyle Style;
    std::string Caption;
};

class MusicTest : public ::testing::Test {
  protected:
    void SetUp() override { SetUpMusic(SmallestSoundFont()); }
    void SetUpMusic(const std::string& soundFont) {
        ASSERT_FALSE(soundFont.empty()) << NoSoundFontMessage;
        SavedWindowHandle = MusicWindowHandle;
        MusicWindowHandle = [] { return HWND{1}; };
        // A parameterised test's name holds a slash: one folder all the same.
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '_');
        Dir = std::filesystem::temp_directory_path() /
              ("vorlane_music_" + std::to_string(getpid()) + "_" + name);
        std::filesystem::create_directories(Dir / "data" / "music");
        TrackBuilder t;
        t.Ev(0, {0xC0, 0}).Ev(0, {0x90, 60, 100}).Ev(48, {0x80, 60, 0}).End(48);
        for (const char* name : {"a.mid", "A.MID", "b.midi", "c"})
            WriteFile((Dir / "data" / "music" / name).string(), Smf(0, 96, {t}));
        SetTestAppPath(Dir.string());
        SetTestMessageBoxHook(
            [this](const std::string& text, MsgBoxStyle style, const std::string& caption) {
                Messages.push_back({text, style, caption});
            });
        DX = std::make_shared<DirectX8>();
        DirectMusicTest() = DirectMusicTestHooks{};
        DirectMusicTest().OfflineInitAudio = true;
        DirectMusicTest().SoundFont = soundFont;
    }
    void TearDown() override {
        EXPECT_EQ(MainWindowHandle(), 0) << "the music made a window";
        if (SavedWindowHandle)
            MusicWindowHandle = SavedWindowHandle;
        ReleaseMusic();
        MusicEnabled = VbFalse;
        MusicVolume = 0;
        CurrentMusic.clear();
        MusicTurnedOff = false;
        DX.reset();
        DirectMusicTest() = DirectMusicTestHooks{};
        SetTestMessageBoxHook(nullptr);
        SetTestAppPath(std::nullopt);
        std::filesystem::remove_all(Dir);
    }
    std::filesystem::path Dir;
    std::vector<Shown> Messages;
    HWND (*SavedWindowHandle)() = nullptr;
};

// The game tune with each installed SoundFont.
class GameTuneTest : public MusicTest, public ::testing::WithParamInterface<std::string> {
  protected:
    void SetUp() override { SetUpMusic(GetParam()); }
};

INSTANTIATE_TEST_SUITE_P(SoundFonts, GameTuneTest, ::testing::ValuesIn(InstalledSoundFonts()),
                         SoundFontName());

} // namespace

TEST_F(MusicTest, InitMusicMakesTheMusicReady) {
    InitMusic();
    EXPECT_TRUE(Messages.empty());
    EXPECT_EQ(MusicEnabled, VbTrue);
    EXPECT_EQ(MusicVolume, 100);
    ASSERT_TRUE(Performance);
    ASSERT_TRUE(Loader);
    EXPECT_FALSE(Segment);
    EXPECT_EQ(CurrentMusic, "");
    DirectMusicPerformance8Ref reference;
    ASSERT_EQ(CreateDirectMusicPerformance(reference), D3D_OK);
    reference->SetMasterVolume(1200);
    EXPECT_FLOAT_EQ(Performance->Gain(), reference->Gain());
    EXPECT_EQ(Loader->PathOf("music.mid"), Dir.string() + "/data/music/music.mid");
}

TEST_F(MusicTest, PlayAndStopFollowTheStateTable) {
    InitMusic();
    StopMusic(); // before any play: no stop call, but the name becomes "0"
    EXPECT_EQ(CurrentMusic, "0");
    EXPECT_FALSE(Segment);

    PlayMusic("a.mid");
    EXPECT_EQ(CurrentMusic, "a.mid");
    ASSERT_TRUE(Segment);
    EXPECT_TRUE(Segment->IsStandardMidiFile());
    EXPECT_EQ(Segment->Repeats(), 100u);
    EXPECT_TRUE(Performance->IsPlaying());
    DirectMusicSegment8Ref first = Segment;

    PlayMusic("a.mid"); // the same name: not restarted
    EXPECT_EQ(Segment, first);

    PlayMusic("A.MID"); // differs in case: loaded again, marked in any case
    EXPECT_NE(Segment, first);
    EXPECT_TRUE(Segment->IsStandardMidiFile());
    EXPECT_EQ(CurrentMusic, "A.MID");

    for (const char* other : {"b.midi", "c"}) {
        PlayMusic(other);
        EXPECT_EQ(CurrentMusic, other);
        EXPECT_FALSE(Segment->IsStandardMidiFile()) << other;
    }

    StopMusic();
    EXPECT_EQ(CurrentMusic, "0");
    EXPECT_FALSE(Performance->IsPlaying());
    DirectMusicSegment8Ref stopped = Segment;
    PlayMusic("c"); // after a stop the earlier name plays again
    EXPECT_NE(Segment, stopped);
    EXPECT_TRUE(Performance->IsPlaying());
    EXPECT_EQ(CurrentMusic, "c");

    ReleaseMusic();
    EXPECT_FALSE(Performance);
    EXPECT_FALSE(Segment);
    EXPECT_FALSE(Loader);
    EXPECT_EQ(MusicEnabled, VbTrue);
    EXPECT_EQ(CurrentMusic, "c");
}

TEST_F(MusicTest, EachStartUpFailureShowsItsMessageOnce) {
    struct Case {
        HRESULT Error;
        const char* Text;
    } cases[] = {
        {DMUS_E_DRIVER_FAILED, DriverFailedText},
        {DMUS_E_DEVICE_IN_USE, InUseText},
        {E_FAIL, UnknownText},
        {DMUS_E_NO_SOUNDFONT, UnknownText},
    };
    for (const Case& c : cases) {
        Messages.clear();
        DirectMusicTest().ForceInitAudioResult = c.Error;
        InitMusic();
        ASSERT_EQ(Messages.size(), 1u);
        EXPECT_EQ(Messages[0].Text, c.Text);
        EXPECT_EQ(Messages[0].Style, MsgBoxStyle::Critical);
        EXPECT_EQ(Messages[0].Caption, "vorlane");
        EXPECT_EQ(MusicEnabled, VbFalse);
        EXPECT_TRUE(Loader); // objects made before the failure stay until released
        EXPECT_TRUE(Performance);
        // Disabled: play and stop do nothing, and no file is opened.
        PlayMusic("missing.mid");
        StopMusic();
        EXPECT_EQ(CurrentMusic, "");
        EXPECT_FALSE(Segment);
        ReleaseMusic();
    }
}

TEST_F(MusicTest, NoRootObjectGivesTheUnknownError) {
    DX.reset();
    InitMusic();
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0].Text, UnknownText);
    EXPECT_EQ(MusicEnabled, VbFalse);
    EXPECT_FALSE(Performance);
}

// A failure that is not one of the game's own errors (memory running out in
// the middle of the start-up, say) disables the music the same way.
TEST_F(MusicTest, AnyOtherFailureOfTheStartUpGivesTheUnknownError) {
    MusicWindowHandle = []() -> HWND { throw std::bad_alloc(); };
    InitMusic();
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0].Text, UnknownText);
    EXPECT_EQ(MusicEnabled, VbFalse);
    PlayMusic("a.mid");
    EXPECT_EQ(CurrentMusic, "");
}

TEST_F(MusicTest, RealAudioDriverFailureAndDummyDevice) {
    DirectMusicTest().OfflineInitAudio = false;
    ScopedAudioDriver driver("no-such-audio-driver");
    InitMusic();
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0].Text, DriverFailedText);
    ReleaseMusic();

    // The dummy driver plays in real time on its own thread; releasing the
    // performance closes the device and stops that thread.
    Messages.clear();
    driver.Set("dummy");
    InitMusic();
    EXPECT_TRUE(Messages.empty());
    EXPECT_EQ(MusicEnabled, VbTrue);
    PlayMusic("a.mid");
    SDL_Delay(100);
    StopMusic();
    ReleaseMusic();
    EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
}

// --no-music: whatever the audio driver and the SoundFont, InitMusic opens no
// device, reads no SoundFont and shows no message; the music then does what
// disabled music does, also with a tune that cannot be loaded.
TEST_F(MusicTest, TurnedOffOpensNothingAndSaysNothing) {
    DirectMusicTest().OfflineInitAudio = false;
    DirectMusicTest().SoundFont = (Dir / "no-such.sf2").string();
    for (const char* audio : {"dummy", "no-such-audio-driver"}) {
        SCOPED_TRACE(audio);
        ScopedAudioDriver driver(audio);
        MusicTurnedOff = true;
        MusicEnabled = VbTrue; // as a start-up that had worked would leave it
        InitMusic();
        EXPECT_TRUE(Messages.empty());
        EXPECT_EQ(MusicEnabled, VbFalse);
        EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
        EXPECT_FALSE(Performance);
        EXPECT_FALSE(Loader);
        PlayMusic("no-such.mid");
        PlayMusic("a.mid");
        EXPECT_FALSE(Segment);
        EXPECT_EQ(CurrentMusic, "");
        StopMusic();
        EXPECT_EQ(CurrentMusic, "");
        ReleaseMusic();
        EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
    }
}

TEST_F(MusicTest, AFileThatCannotBeLoadedEndsWithItsPath) {
    InitMusic();
    WriteFile((Dir / "data" / "music" / "bad.mid").string(), Bytes{'M', 'T', 'h', 'd', 0, 0});
    struct Case {
        const char* Name;
        HRESULT Error;
    } cases[] = {{"music.mid", DMUS_E_LOADER_FAILEDOPEN}, {"bad.mid", DMUS_E_INVALIDFILE}};
    for (const Case& c : cases) {
        std::string path = Dir.string() + "/data/music/" + c.Name;
        try {
            PlayMusic(c.Name);
            ADD_FAILURE() << c.Name << " loaded";
        } catch (const VbError& e) {
            EXPECT_EQ(e.Number, c.Error) << c.Name;
            EXPECT_EQ(e.File, path);
            EXPECT_NE(e.Description.find(path), std::string::npos) << e.Description;
        }
        EXPECT_EQ(CurrentMusic, "");
    }
}

TEST_P(GameTuneTest, IsAudibleAndUnclipped) {
    SetTestAppPath(VORLANE_SOURCE_DIR);
    InitMusic();
    PlayMusic("music.mid");
    ASSERT_TRUE(Segment);
    // The whole tune and the start of its first repeat, where tails overlap.
    double seconds = Segment->LengthSeconds() + 5;
    Stereo out(2 * FrameAt(seconds));
    ASSERT_EQ(Performance->RenderOffline(out.data(), out.size() / 2), D3D_OK);
    // Against full scale: well above the floor of hearing, and never clipped.
    EXPECT_GT(Db(Rms(out, 0, seconds)), -40);
    EXPECT_LT(Peak(out, 0, seconds), 1.0f);
}

// A SoundFont that is missing, empty, cut short or not a SoundFont at all: the
// music start-up's message once, then a game without music.
TEST_F(MusicTest, ABrokenSoundFontDisablesTheMusicWithOneMessage) {
    std::vector<uint8_t> whole;
    ASSERT_TRUE(ReadBinaryFile(SmallestSoundFont(), 1u << 30, whole, nullptr));
    struct Case {
        const char* Name;
        std::optional<Bytes> Data; // none: no file
    } cases[] = {
        {"missing", std::nullopt},
        {"empty", Bytes{}},
        {"cut in half", Bytes(whole.begin(), whole.begin() + whole.size() / 2)},
        {"cut short at the end", Bytes(whole.begin(), whole.end() - 100)},
        {"a MIDI file", Smf(0, 96, {TrackBuilder().End(0)})},
        {"a RIFF file of another kind", Bytes{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'}},
    };
    std::string font = (Dir / "font.sf2").string();
    for (const Case& c : cases) {
        std::filesystem::remove(font);
        if (c.Data)
            WriteFile(font, *c.Data);
        DirectMusicTest().SoundFont = font;
        Messages.clear();
        InitMusic();
        ASSERT_EQ(Messages.size(), 1u) << c.Name;
        EXPECT_EQ(Messages[0].Text, UnknownText) << c.Name;
        EXPECT_EQ(MusicEnabled, VbFalse) << c.Name;
        PlayMusic("a.mid");
        StopMusic();
        EXPECT_EQ(CurrentMusic, "") << c.Name;
        ReleaseMusic();
    }
}

// Nothing of FluidSynth's reaches standard error, whatever goes wrong with
// the SoundFont: no SoundFont at start-up, one gone before the instruments are
// read, and a close while they load. Each case runs in a fresh process, so
// that the log is silenced before the first thing that could write to it.
TEST_F(MusicTest, NothingIsPrintedWhenTheSoundFontFails) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::filesystem::path font = Dir / "font.sf2";
    auto playBriefly = [&] {
        PlayMusic("a.mid");
        if (Performance) {
            Stereo out(2 * FrameAt(0.5));
            Performance->RenderOffline(out.data(), out.size() / 2);
        }
    };
    struct Case {
        const char* Name;
        std::function<void()> Run;
    } cases[] = {
        {"no SoundFont at start-up",
         [&] {
             std::ofstream(font) << "RIFF";
             DirectMusicTest().SoundFont = font.string();
             InitMusic();
             playBriefly();
         }},
        {"the SoundFont gone before the instruments are read",
         [&] {
             std::filesystem::create_symlink(SmallestSoundFont(), font);
             DirectMusicTest().SoundFont = font.string();
             InitMusic();
             std::filesystem::remove(font);
             playBriefly();
         }},
        {"closed while the instruments load",
         [&] {
             static std::atomic<bool> reading{false};
             DirectMusicTest().SlowSampleReads = std::chrono::hours(1);
             DirectMusicTest().SlowReadWaiting = [] { reading = true; };
             InitMusic();
             PlayMusic("a.mid");
             while (!reading)
                 std::this_thread::yield();
         }},
    };
    for (const Case& c : cases)
        EXPECT_EXIT(
            {
                c.Run();
                StopMusic();
                ReleaseMusic();
                std::filesystem::remove_all(Dir);
                std::_Exit(0);
            },
            ::testing::ExitedWithCode(0), ::testing::Matcher<const std::string&>(std::string()))
            << c.Name;
}

// A SoundFont so slow to read that the tune's instruments are still loading
// when the game closes: the close (stop, then release) still ends at once,
// with the audio device closed.
TEST_F(MusicTest, ClosingWhileTheInstrumentsLoadEndsAtOnce) {
    DirectMusicTest().OfflineInitAudio = false;
    DirectMusicTest().SlowSampleReads = std::chrono::hours(1);
    ScopedAudioDriver driver("dummy");
    InitMusic();
    EXPECT_TRUE(Messages.empty());
    PlayMusic("a.mid");
    EXPECT_TRUE(Performance->IsPlaying()); // waiting for its instruments
    StopMusic();
    ReleaseMusic();
    EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
}
