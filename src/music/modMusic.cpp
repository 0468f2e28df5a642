// The background music: start-up, play, stop and release.
#include "modMusic.h"

#include "frmMain.h"
#include "modD3D8.h"
#include "pfMessageBox.h"
#include "pfSystem.h"
#include "pfWindow.h"

#include <cctype>

DirectMusicPerformance8Ref Performance;
DirectMusicSegment8Ref Segment;
DirectMusicLoader8Ref Loader;
// True only after every start-up step has succeeded; PlayMusic and StopMusic do nothing without
// it.
VbBool MusicEnabled = VbFalse;
int16_t MusicVolume = 0;
// The name PlayMusic last started, or "0" after StopMusic, so that the same file can be started
// again.
std::string CurrentMusic;
bool MusicTurnedOff = false;
HWND (*MusicWindowHandle)() = frmMain_hWnd;

namespace {

// Any failing step leaves by an exception, which InitMusic turns into a message. Objects made
// before the failure stay held until ReleaseMusic.
void InitMusicSteps() {
    if (!DX)
        RaiseError(ErrObjectNotSet, "Object variable not set");
    CheckHr(DX->DirectMusicLoaderCreate(Loader), "DirectMusicLoaderCreate");
    CheckHr(Loader->SetSearchDirectory(AppPath() + "/data/music/"), "SetSearchDirectory");
    MusicVolume = 100;
    CheckHr(DX->DirectMusicPerformanceCreate(Performance), "DirectMusicPerformanceCreate");
    DMUS_AUDIOPARAMS params{};
    CheckHr(Performance->InitAudio(MusicWindowHandle(), DMUS_AUDIOF_ALL, &params, nullptr,
                                   DMUS_APATH_DYNAMIC_STEREO, 128),
            "InitAudio");
    // Hundredths of a decibel: 100 gives 100 * 42 - 3000 = 1200, and 0 would give -3000. The
    // 16-bit product has room for volumes up to 780.
    CheckHr(Performance->SetMasterVolume(Sub16(Mul16(MusicVolume, 42), 3000)), "SetMasterVolume");
    CheckHr(Performance->SetMasterAutoDownload(true), "SetMasterAutoDownload");
    MusicEnabled = VbTrue;
}

// The number 0, passed for failures that carry no code, gets the last text.
std::string InitMusicMessage(int32_t number) {
    if (number == DMUS_E_DRIVER_FAILED)
        return "An unexpected error was returned from a device driver, indicating possible "
               "failure of the driver or hardware. ";
    if (number == DMUS_E_DEVICE_IN_USE)
        return "Device is already in use (possibly by a non-DirectMusic client) and cannot be "
               "opened again.";
    return "Unknown error has occured. Music is disabled.";
}

bool EndsWithMid(const std::string& FileName) {
    // A name shorter than four characters is taken whole, as the subtraction would wrap around.
    // "A.MID" gives ".mid" after lowering.
    std::string tail = FileName.size() < 4 ? FileName : FileName.substr(FileName.size() - 4);
    for (char& c : tail)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".mid";
}

} // namespace

void InitMusic() {
    if (MusicTurnedOff) {
        MusicEnabled = VbFalse;
        return;
    }
    try {
        InitMusicSteps();
    } catch (const VbError& e) {
        MsgBox(InitMusicMessage(e.Number), MsgBoxStyle::Critical, "vorlane");
        MusicEnabled = VbFalse;
    } catch (...) {
        // Any other failure of the start-up (the synthesizer running out of
        // memory, say) disables the music the same way.
        MsgBox(InitMusicMessage(0), MsgBoxStyle::Critical, "vorlane");
        MusicEnabled = VbFalse;
    }
}

void PlayMusic(const std::string& FileName) {
    if (!MusicEnabled)
        return;
    // Asking again for the current music lets it play on instead of starting it over.
    if (FileName == CurrentMusic)
        return;
    // Loaded into a local first, so a failed load leaves the old segment and its name in place.
    DirectMusicSegment8Ref loaded;
    HRESULT hr = Loader->LoadSegment(FileName, loaded);
    if (hr < 0)
        RaiseError(
            hr, "Could not load the music " + Loader->PathOf(FileName) + ": " + Loader->LastError(),
            Loader->PathOf(FileName));
    Segment = loaded;
    // This has to come before PlaySegmentEx, since automatic download fetches the instruments when
    // the segment is played.
    if (EndsWithMid(FileName))
        CheckHr(Segment->SetStandardMidiFile(), "SetStandardMidiFile");
    // Zero for both points loops the whole segment; 100 repeats make 101 passes.
    CheckHr(Segment->SetLoopPoints(0, 0), "SetLoopPoints");
    CheckHr(Segment->SetRepeats(100), "SetRepeats");
    CheckHr(Performance->PlaySegmentEx(Segment, DMUS_SEGF_DEFAULT, 0), "PlaySegmentEx");
    // Set last: if a step above raises an error, the same name can be tried again.
    CurrentMusic = FileName;
}

void StopMusic() {
    if (!MusicEnabled)
        return;
    // There is no segment until the first successful load.
    if (Segment)
        CheckHr(Performance->StopEx(Segment, 0, DMUS_SEGF_DEFAULT), "StopEx");
    // The text "0"; assigning the literal trips a false -Wrestrict in GCC 12.
    CurrentMusic.assign(1, '0');
}

void ReleaseMusic() {
    // The performance goes before the segment it plays. After a failed start-up some of these are
    // still empty.
    Performance.reset();
    Segment.reset();
    Loader.reset();
}
