// The DirectMusic-style objects the game uses: the loader that reads MIDI
// files into segments, and the performance that plays them through the engine.
#include "pfDirectMusic.h"

#include "pfAudioOutput.h"
#include "pfDirectMusicTesting.h"
#include "pfMusicEngine.h"
#include "pfMusicReadAhead.h"
#include "pfSoundFont.h"
#include "pfSystem.h"

#include <fluidsynth.h>

#include <algorithm>
#include <cmath>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// Loads MIDI files into segments and turns a played segment into a schedule posted to a
// MusicEngine, which the audio output and a loader thread work on too. InitAudio or
// InitAudioOffline has to make that engine first: until then playing, stopping and rendering
// return DMUS_E_NOT_INIT. Failures come back as HRESULTs, and the loader also keeps a reason as
// text. The test hooks are one process-wide object, read when a read-ahead starts, in InitAudio
// and as an engine is made, so they must be set before those calls.
DirectMusicTestHooks TestHooks;

// Gain at 0 hundredths of a dB; the game's setting (+12 dB) gives about 4 times
// this, which leaves the game tune peaking near half of full scale.
constexpr double BaseGain = 0.1;
constexpr double MaxGain = 10.0; // FluidSynth's own limit

} // namespace

DirectMusicTestHooks& DirectMusicTest() {
    return TestHooks;
}

void ReadMusicAhead() {
    // The same rate and SoundFont that InitAudio asks TakeReadAhead for; the two places have to
    // agree for the synthesizer made early to be of use.
    StartReadAhead(DeviceSampleRate, TestHooks.SoundFont);
}

HRESULT CreateDirectMusicLoader(DirectMusicLoader8Ref& loader) {
    loader = std::make_shared<DirectMusicLoader8>();
    return D3D_OK;
}

HRESULT CreateDirectMusicPerformance(DirectMusicPerformance8Ref& performance) {
    performance = std::make_shared<DirectMusicPerformance8>();
    return D3D_OK;
}

// ---- Loader ----

HRESULT DirectMusicLoader8::SetSearchDirectory(const std::string& path) {
    SearchDirectory = path;
    // The size check keeps the root directory "/" whole, while "music//" becomes "music".
    while (SearchDirectory.size() > 1 && SearchDirectory.back() == '/')
        SearchDirectory.pop_back();
    return D3D_OK;
}

std::string DirectMusicLoader8::PathOf(const std::string& fileName) const {
    return SearchDirectory + "/" + fileName;
}

HRESULT DirectMusicLoader8::LoadSegment(const std::string& fileName,
                                        DirectMusicSegment8Ref& segment) {
    // Emptied first, so a failed load never leaves the caller holding an earlier segment.
    segment.reset();
    // Only names inside the search directory: no absolute path, no "..".
    bool escapes = fileName.empty() || fileName.front() == '/';
    // Compares one path component at a time, so only a component that is exactly ".." is refused:
    // "a/../b" stops at its second component, while "a..b" passes.
    for (size_t start = 0; !escapes && start <= fileName.size();) {
        size_t slash = fileName.find('/', start);
        if (slash == std::string::npos)
            slash = fileName.size();
        escapes = fileName.compare(start, slash - start, "..") == 0;
        start = slash + 1;
    }
    if (escapes) {
        LastErrorText = "the name is not a file in the music directory";
        return DMUS_E_LOADER_BADPATH;
    }
    std::vector<uint8_t> data;
    std::string why;
    if (!ReadBinaryFile(PathOf(fileName), MaxMidiFileBytes + 1, data, &why)) {
        LastErrorText = "the file cannot be read (" + why + ")";
        return DMUS_E_LOADER_FAILEDOPEN;
    }
    MidiSong song;
    std::string reason;
    if (!ParseMidiFile(data, song, reason)) {
        LastErrorText = "not a playable MIDI file: " + reason;
        return DMUS_E_INVALIDFILE;
    }
    segment = std::make_shared<DirectMusicSegment8>(std::move(song));
    LastErrorText.clear();
    return D3D_OK;
}

// ---- Segment ----

HRESULT DirectMusicSegment8::SetStandardMidiFile() {
    StandardMidiFile = true;
    return D3D_OK;
}

HRESULT DirectMusicSegment8::SetLoopPoints(int64_t start, int64_t end) {
    if (start == 0 && end == 0) {
        LoopStartTick = LoopEndTick = 0;
        return D3D_OK;
    }
    // A refused pair leaves the earlier loop points in force. With an EndTick of 960, (0, 960) is
    // accepted, but (480, 480) and (0, 961) are not. Past the first two tests end is positive, so
    // the cast cannot turn a negative value into a huge one.
    if (start < 0 || end <= start || static_cast<uint64_t>(end) > Song->EndTick)
        return DMUS_E_OUT_OF_RANGE;
    LoopStartTick = static_cast<uint64_t>(start);
    LoopEndTick = static_cast<uint64_t>(end);
    return D3D_OK;
}

HRESULT DirectMusicSegment8::SetRepeats(uint32_t repeats) {
    RepeatCount = repeats;
    return D3D_OK;
}

// ---- Performance ----

DirectMusicPerformance8::DirectMusicPerformance8() = default;

DirectMusicPerformance8::~DirectMusicPerformance8() {
    // The output goes before the engine, because its callback draws samples from that engine.
    StopAudioOutput(Output); // waits for the callback to finish, a bounded time
    Output.reset();
    Engine.reset();
}

// Builds the engine in a local and stores it in the member only once its loader thread has
// started. Any failure therefore leaves Engine empty, and initialisation can be tried again
// without DMUS_E_ALREADY_INITED.
HRESULT DirectMusicPerformance8::CreateEngine(int32_t sampleRate, bool readAhead) {
    auto engine = std::make_shared<MusicEngine>();
    engine->Rate = sampleRate;
    engine->SlowSampleReads = TestHooks.SlowSampleReads;
    engine->SlowReadWaiting = TestHooks.SlowReadWaiting;
    MadeSynth made;
    if (!readAhead || !TakeReadAhead(sampleRate, TestHooks.SoundFont, made))
        made = MakeSynth(sampleRate, TestHooks.SoundFont);
    // The engine takes the handles before they are checked, so the early returns below drop them
    // together with it.
    engine->Settings = made.Settings;
    engine->Synth = made.Synth;
    engine->SoundFont = made.SoundFont;
    if (!engine->Settings || !engine->Synth)
        return E_FAIL;
    if (engine->SoundFont == FLUID_FAILED)
        return DMUS_E_NO_SOUNDFONT;
    fluid_synth_set_gain(engine->Synth, Gain());
    try {
        // The thread gets a plain pointer: a captured shared_ptr would keep the engine alive for
        // as long as its own loop ran. The engine must therefore outlive the thread.
        MusicEngine* e = engine.get();
        engine->Loader = std::thread([e] {
            LoadingFor = e;
            e->LoadLoop();
        });
    } catch (const std::system_error&) {
        return E_FAIL;
    }
    Engine = std::move(engine);
    return D3D_OK;
}

HRESULT DirectMusicPerformance8::InitAudio(HWND, uint32_t, DMUS_AUDIOPARAMS*, void*, uint32_t,
                                           uint32_t) {
    // Tested before anything else, so a forced result creates neither an engine nor a device.
    if (TestHooks.ForceInitAudioResult != 0)
        return TestHooks.ForceInitAudioResult;
    if (TestHooks.OfflineInitAudio)
        return InitAudioOffline(TestHooks.OfflineSampleRate);
    if (Engine)
        return DMUS_E_ALREADY_INITED;
    QuietSoundLibraries();
    HRESULT hr = CreateEngine(DeviceSampleRate, true);
    if (hr < 0)
        return hr;
    // A sound server that does not answer in time holds up no more than
    // that: the music starts once it answers.
    AudioStart start = AudioStart::Failed;
    Output = StartAudioOutput(Engine, start);
    if (!Output) {
        // Without this, the next InitAudio would report DMUS_E_ALREADY_INITED although no device
        // was opened.
        Engine.reset();
        if (start == AudioStart::NoDriver)
            return DMUS_E_DRIVER_FAILED;
        return start == AudioStart::Busy ? DMUS_E_DEVICE_IN_USE : E_FAIL;
    }
    return D3D_OK;
}

HRESULT DirectMusicPerformance8::InitAudioOffline(int32_t sampleRate) {
    if (Engine)
        return DMUS_E_ALREADY_INITED;
    if (sampleRate < 8000 || sampleRate > 192000)
        return DMUS_E_OUT_OF_RANGE;
    return CreateEngine(sampleRate, false);
}

float DirectMusicPerformance8::Gain() const {
    // Amplitude is 10^(dB/20), and the volume is in hundredths of a dB, hence 2000. A volume of
    // 1200 gives 0.1 * 3.98, about 0.4; the highest volume SetMasterVolume stores, 2000, gives
    // 1.0.
    double gain = BaseGain * std::pow(10.0, MasterVolume / 2000.0);
    return static_cast<float>(std::min(gain, MaxGain));
}

HRESULT DirectMusicPerformance8::SetMasterVolume(int32_t hundredthsOfDb) {
    // Kept even with no engine yet, since CreateEngine applies Gain() to the synthesizer it makes.
    MasterVolume = std::clamp(hundredthsOfDb, -10000, 2000);
    if (Engine)
        Engine->PostGain(Gain());
    return D3D_OK;
}

HRESULT DirectMusicPerformance8::SetMasterAutoDownload(bool enabled) {
    // Every segment played has its instruments read before it starts, as
    // automatic download asks; there is no explicit download to do instead.
    AutoDownload = enabled;
    return D3D_OK;
}

HRESULT DirectMusicPerformance8::PlaySegmentEx(const DirectMusicSegment8Ref& segment, uint32_t,
                                               int64_t, void*, void*) {
    if (!Engine)
        return DMUS_E_NOT_INIT;
    if (!segment)
        return E_FAIL;
    // Only a weak reference, for StopEx to compare with; the schedule is built from the shared
    // song, so the caller may drop the segment while it plays.
    PlayingSegment = segment;
    // Loop points and repeats are read here, so changing them on the segment later has no effect
    // until it is played again.
    Engine->Post(BuildSchedule(segment->SharedSong(), segment->LoopStart(), segment->LoopEnd(),
                               segment->Repeats(), Engine->Rate),
                 false);
    return D3D_OK;
}

HRESULT DirectMusicPerformance8::StopEx(const DirectMusicSegment8Ref& segment, int64_t, uint32_t) {
    if (!Engine)
        return DMUS_E_NOT_INIT;
    // Once the caller has dropped the playing segment, lock() gives null and no other segment
    // matches; only an empty reference then stops the music.
    if (segment && segment != PlayingSegment.lock())
        return D3D_OK; // that segment is not playing
    PlayingSegment.reset();
    Engine->Post(nullptr, true);
    return D3D_OK;
}

HRESULT DirectMusicPerformance8::RenderOffline(float* interleavedStereo, size_t frames) {
    // Refused while there is an audio output, whose callback renders from the same engine.
    if (!Engine || Output)
        return DMUS_E_NOT_INIT;
    Engine->RenderAfterLoading(interleavedStereo, frames);
    return D3D_OK;
}

HRESULT DirectMusicPerformance8::SkipOffline(size_t frames) {
    if (!Engine || Output)
        return DMUS_E_NOT_INIT;
    Engine->SkipFrames(frames);
    return D3D_OK;
}

bool DirectMusicPerformance8::IsPlaying() const {
    return Engine && Engine->IsPlaying();
}

int32_t DirectMusicPerformance8::SampleRate() const {
    return Engine ? Engine->Rate : 0;
}
