#include "pfDirectMusic.h"

#include "pfSystem.h"

#include <SDL.h>
#include <fluidsynth.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <mutex>
#include <vector>

namespace {

constexpr int32_t DeviceSampleRate = 44100;
constexpr int32_t MidiChannels = 16;
// FluidSynth renders in blocks of this many frames and starts voices only at
// a block's start, so events are dispatched at the nearest block boundary.
constexpr uint64_t SynthBlock = 64;
// Gain at 0 hundredths of a dB; the game's setting (+12 dB) gives about 4 times
// this, which leaves the game tune peaking near half of full scale.
constexpr double BaseGain = 0.1;
constexpr double MaxGain = 10.0; // FluidSynth's own limit
const char* const DefaultSoundFont = "/usr/share/sounds/sf2/default-GM.sf2";

// However dense a file is, the synthesizer takes at most this many events at
// once, and this many more for each block rendered (about 22000 a second,
// more than any tune sends): a flood of events is spread out over time
// instead of stalling one audio callback. Real tunes never reach it.
constexpr uint64_t MaxEventBudget = 2048;
constexpr uint64_t EventsPerBlock = 32;

uint64_t NearestBlock(uint64_t frame) {
    return (frame + SynthBlock / 2) / SynthBlock * SynthBlock;
}
uint64_t NextBlock(uint64_t frame) {
    return (frame + SynthBlock - 1) / SynthBlock * SynthBlock;
}

} // namespace

// One segment prepared for playing at the synthesizer's rate.
struct MusicSchedule {
    struct Event {
        uint64_t Frame;
        uint8_t Status, Data1, Data2;
    };
    std::vector<Event> Events;
    uint64_t LengthFrames = 0;
    uint64_t LoopStartFrame = 0;
    uint64_t LoopEndFrame = 0;
    uint32_t Repeats = 0;
};

struct MusicEngine {
    fluid_settings_t* Settings = nullptr;
    fluid_synth_t* Synth = nullptr;
    int32_t Rate = DeviceSampleRate;

    // Requests from the game thread, taken by the audio thread at the start
    // of each render. The lock is held only to swap these.
    std::mutex Lock;
    std::shared_ptr<const MusicSchedule> PendingPlay;
    bool PendingStop = false;
    bool PendingGain = false;
    float Gain = 0.0f;
    std::shared_ptr<const MusicSchedule> Retired; // freed by the game thread

    // Owned by the rendering thread.
    std::shared_ptr<const MusicSchedule> Current;
    bool Active = false;
    uint64_t Stream = 0; // frames rendered since the synthesizer was made
    uint64_t Origin = 0; // stream frame of the current play's segment frame 0
    size_t Cursor = 0;
    uint32_t RepeatsLeft = 0;
    // Events that may still be dispatched before more frames are rendered.
    uint64_t Budget = MaxEventBudget;
    uint64_t BudgetStream = 0; // stream frame up to which the budget was credited
    std::atomic<bool> Playing{false};

    ~MusicEngine() {
        if (Synth)
            delete_fluid_synth(Synth);
        if (Settings)
            delete_fluid_settings(Settings);
    }

    void Post(std::shared_ptr<const MusicSchedule> play, bool stop) {
        std::shared_ptr<const MusicSchedule> retired;
        {
            std::lock_guard<std::mutex> guard(Lock);
            if (stop) {
                PendingPlay.reset();
                PendingStop = true;
            }
            if (play)
                PendingPlay = std::move(play);
            retired = std::move(Retired);
        }
    }

    bool IsPlaying() {
        std::lock_guard<std::mutex> guard(Lock);
        return PendingPlay != nullptr || (!PendingStop && Playing);
    }

    void PostGain(float gain) {
        std::lock_guard<std::mutex> guard(Lock);
        Gain = gain;
        PendingGain = true;
    }

    // Takes the game thread's requests under the lock, then acts on them
    // outside it, so the game thread never waits on the synthesizer.
    void TakeRequests() {
        bool gainChanged, stop;
        float gain;
        std::shared_ptr<const MusicSchedule> play;
        {
            std::lock_guard<std::mutex> guard(Lock);
            gainChanged = PendingGain;
            gain = Gain;
            stop = PendingStop;
            play = std::move(PendingPlay);
            PendingGain = false;
            PendingStop = false;
            PendingPlay.reset();
            if (play || stop)
                Playing = play != nullptr; // so IsPlaying holds while the play starts
        }
        if (gainChanged)
            fluid_synth_set_gain(Synth, gain);
        if (stop) {
            SilenceAll();
            Active = false;
        }
        if (play) {
            std::shared_ptr<const MusicSchedule> retired = std::move(Current);
            Current = std::move(play);
            StartPlay();
            std::lock_guard<std::mutex> guard(Lock);
            std::swap(Retired, retired); // an older one not yet taken goes here
        }
    }

    // A stop: cuts every sounding voice at once and resets the controllers;
    // only the reverberation's tail rings on for a moment.
    void SilenceAll() {
        fluid_synth_all_sounds_off(Synth, -1);
        for (int ch = 0; ch < MidiChannels; ++ch)
            fluid_synth_cc(Synth, ch, 121, 0);
    }

    // At a loop boundary or the end, the notes still held are released (they
    // fade out with their envelopes) and the controllers reset.
    void ReleaseAll() {
        for (int ch = 0; ch < MidiChannels; ++ch)
            fluid_synth_cc(Synth, ch, 121, 0); // also lifts the sustain pedal
        fluid_synth_all_notes_off(Synth, -1);
    }

    // A new segment: the system reset releases the notes still sounding (they
    // fade out with their own release, they are not cut) and resets every
    // channel's program and controllers.
    void StartPlay() {
        fluid_synth_system_reset(Synth);
        Origin = NextBlock(Stream);
        Cursor = 0;
        RepeatsLeft = Current->Repeats;
        Active = true;
        Playing = true;
    }

    void Dispatch(const MusicSchedule::Event& e) {
        int ch = e.Status & 0x0F;
        switch (e.Status & 0xF0) {
        case 0x80:
            fluid_synth_noteoff(Synth, ch, e.Data1);
            break;
        case 0x90:
            if (e.Data2 == 0)
                fluid_synth_noteoff(Synth, ch, e.Data1);
            else
                fluid_synth_noteon(Synth, ch, e.Data1, e.Data2);
            break;
        case 0xA0:
            fluid_synth_key_pressure(Synth, ch, e.Data1, e.Data2);
            break;
        case 0xB0:
            fluid_synth_cc(Synth, ch, e.Data1, e.Data2);
            break;
        case 0xC0:
            fluid_synth_program_change(Synth, ch, e.Data1);
            break;
        case 0xD0:
            fluid_synth_channel_pressure(Synth, ch, e.Data1);
            break;
        case 0xE0:
            fluid_synth_pitch_bend(Synth, ch, e.Data1 | (e.Data2 << 7));
            break;
        default:
            break;
        }
    }

    // Takes one event from the dispatch budget, crediting it first for the
    // frames rendered since the last credit.
    bool TakeBudget() {
        uint64_t blocks = (Stream - BudgetStream) / SynthBlock;
        Budget = std::min<uint64_t>(MaxEventBudget, Budget + blocks * EventsPerBlock);
        BudgetStream += blocks * SynthBlock;
        if (Budget == 0)
            return false;
        --Budget;
        return true;
    }

    void Write(float* out, uint64_t frames) {
        fluid_synth_write_float(Synth, static_cast<int>(frames), out, 0, 2, out, 1, 2);
        Stream += frames;
    }

    // Handles the end of the loop or of the segment at its boundary.
    void Boundary(uint64_t end) {
        ReleaseAll();
        const MusicSchedule& s = *Current;
        if (RepeatsLeft > 0) {
            --RepeatsLeft;
            Origin += end - s.LoopStartFrame;
            auto it = std::lower_bound(
                s.Events.begin(), s.Events.end(), s.LoopStartFrame,
                [](const MusicSchedule::Event& e, uint64_t frame) { return e.Frame < frame; });
            Cursor = static_cast<size_t>(it - s.Events.begin());
        } else {
            Active = false;
            Playing = false;
        }
    }

    // Fills frames of interleaved stereo, splitting the synthesizer's
    // rendering at each event's dispatch point.
    void Render(float* out, size_t frames) {
        if (!Synth) {
            std::fill(out, out + 2 * frames, 0.0f);
            return;
        }
        TakeRequests();
        uint64_t stop = Stream + frames;
        while (Stream < stop) {
            uint64_t target = stop;
            if (Active) {
                const MusicSchedule& s = *Current;
                uint64_t end = RepeatsLeft > 0 ? s.LoopEndFrame : s.LengthFrames;
                bool late = false;
                if (Cursor < s.Events.size() && s.Events[Cursor].Frame < end) {
                    uint64_t due = NearestBlock(Origin + s.Events[Cursor].Frame);
                    if (due <= Stream) {
                        if (TakeBudget()) {
                            Dispatch(s.Events[Cursor++]);
                            continue;
                        }
                        // Out of budget: the event waits for the next credit, and the
                        // pass does not end before its last event is out.
                        late = true;
                        target = std::min(target, BudgetStream + SynthBlock);
                    } else {
                        target = std::min(target, due);
                    }
                }
                uint64_t boundary = NearestBlock(Origin + end);
                if (!late && boundary <= Stream) {
                    Boundary(end);
                    continue;
                }
                if (!late)
                    target = std::min(target, boundary);
            }
            float* at = out + 2 * (frames - (stop - Stream));
            Write(at, std::min<uint64_t>(target - Stream, 1u << 16));
        }
    }
};

namespace {

DirectMusicTestHooks TestHooks;

std::shared_ptr<const MusicSchedule> BuildSchedule(const DirectMusicSegment8& segment,
                                                   int32_t rate) {
    const MidiSong& song = segment.GetSong();
    auto frameOf = [&](uint64_t tick) {
        return static_cast<uint64_t>(std::llround(MidiTickToSeconds(song, tick) * rate));
    };
    auto s = std::make_shared<MusicSchedule>();
    s->Events.reserve(song.Events.size());
    for (const MidiEvent& e : song.Events)
        s->Events.push_back({frameOf(e.Tick), e.Status, e.Data1, e.Data2});
    s->LengthFrames = frameOf(song.EndTick);
    s->LoopStartFrame = frameOf(segment.LoopStart());
    s->LoopEndFrame = segment.LoopEnd() == 0 ? s->LengthFrames : frameOf(segment.LoopEnd());
    // A loop without length cannot repeat.
    s->Repeats = s->LoopEndFrame > s->LoopStartFrame ? segment.Repeats() : 0;
    return s;
}

bool MentionsBusy(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text.find("busy") != std::string::npos || text.find("in use") != std::string::npos;
}

void AudioCallback(void* user, Uint8* stream, int length) {
    auto* engine = static_cast<MusicEngine*>(user);
    engine->Render(reinterpret_cast<float*>(stream),
                   static_cast<size_t>(length) / (2 * sizeof(float)));
}

void QuietFluidSynthLog() {
    static bool done = false;
    if (!done) {
        fluid_set_log_function(FLUID_WARN, nullptr, nullptr);
        fluid_set_log_function(FLUID_INFO, nullptr, nullptr);
        fluid_set_log_function(FLUID_DBG, nullptr, nullptr);
        done = true;
    }
}

int LoadSoundFont(fluid_synth_t* synth, const char* path) {
    return RegularFileExists(path) ? fluid_synth_sfload(synth, path, 1) : FLUID_FAILED;
}

// The system's General MIDI SoundFont, else the one FluidSynth was built to use.
int LoadDefaultSoundFont(fluid_synth_t* synth, fluid_settings_t* settings) {
    int font = LoadSoundFont(synth, DefaultSoundFont);
    if (font == FLUID_FAILED) {
        char* fallback = nullptr;
        if (fluid_settings_dupstr(settings, "synth.default-soundfont", &fallback) == FLUID_OK &&
            fallback) {
            font = LoadSoundFont(synth, fallback);
            fluid_free(fallback);
        }
    }
    return font;
}

} // namespace

DirectMusicTestHooks& DirectMusicTest() {
    return TestHooks;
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
    while (SearchDirectory.size() > 1 && SearchDirectory.back() == '/')
        SearchDirectory.pop_back();
    return D3D_OK;
}

std::string DirectMusicLoader8::PathOf(const std::string& fileName) const {
    return SearchDirectory + "/" + fileName;
}

HRESULT DirectMusicLoader8::LoadSegment(const std::string& fileName,
                                        DirectMusicSegment8Ref& segment) {
    segment.reset();
    // Only names inside the search directory: no absolute path, no "..".
    bool escapes = fileName.empty() || fileName.front() == '/';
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
    if (start < 0 || end <= start || static_cast<uint64_t>(end) > Song.EndTick)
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
    if (Device != 0)
        SDL_CloseAudioDevice(Device); // waits for the callback to finish
    if (AudioSubsystem)
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    Engine.reset();
}

HRESULT DirectMusicPerformance8::CreateEngine(int32_t sampleRate) {
    QuietFluidSynthLog();
    auto engine = std::make_shared<MusicEngine>();
    engine->Rate = sampleRate;
    engine->Settings = new_fluid_settings();
    if (!engine->Settings)
        return E_FAIL;
    fluid_settings_setnum(engine->Settings, "synth.sample-rate", sampleRate);
    // Only the rendering thread touches the synthesizer once it is made.
    fluid_settings_setint(engine->Settings, "synth.threadsafe-api", 0);
    engine->Synth = new_fluid_synth(engine->Settings);
    if (!engine->Synth)
        return E_FAIL;
    int font = TestHooks.SoundFont.empty()
                   ? LoadDefaultSoundFont(engine->Synth, engine->Settings)
                   : LoadSoundFont(engine->Synth, TestHooks.SoundFont.c_str());
    if (font == FLUID_FAILED)
        return DMUS_E_NO_SOUNDFONT;
    fluid_synth_set_gain(engine->Synth, Gain());
    Engine = std::move(engine);
    return D3D_OK;
}

HRESULT DirectMusicPerformance8::InitAudio(HWND, uint32_t, DMUS_AUDIOPARAMS*, void*, uint32_t,
                                           uint32_t) {
    if (TestHooks.ForceInitAudioResult != 0)
        return TestHooks.ForceInitAudioResult;
    if (TestHooks.OfflineInitAudio)
        return InitAudioOffline(TestHooks.OfflineSampleRate);
    if (Engine)
        return DMUS_E_ALREADY_INITED;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
        return DMUS_E_DRIVER_FAILED;
    AudioSubsystem = true;
    HRESULT hr = CreateEngine(DeviceSampleRate);
    if (hr < 0) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        AudioSubsystem = false;
        return hr;
    }
    SDL_AudioSpec want{};
    want.freq = DeviceSampleRate;
    want.format = AUDIO_F32SYS;
    want.channels = 2;
    want.samples = 1024;
    want.callback = AudioCallback;
    want.userdata = Engine.get();
    SDL_AudioSpec have{};
    Device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (Device == 0) {
        bool busy = MentionsBusy(SDL_GetError());
        Engine.reset();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        AudioSubsystem = false;
        return busy ? DMUS_E_DEVICE_IN_USE : E_FAIL;
    }
    SDL_PauseAudioDevice(Device, 0);
    return D3D_OK;
}

HRESULT DirectMusicPerformance8::InitAudioOffline(int32_t sampleRate) {
    if (Engine)
        return DMUS_E_ALREADY_INITED;
    if (sampleRate < 8000 || sampleRate > 192000)
        return DMUS_E_OUT_OF_RANGE;
    return CreateEngine(sampleRate);
}

float DirectMusicPerformance8::Gain() const {
    double gain = BaseGain * std::pow(10.0, MasterVolume / 2000.0);
    return static_cast<float>(std::min(gain, MaxGain));
}

HRESULT DirectMusicPerformance8::SetMasterVolume(int32_t hundredthsOfDb) {
    MasterVolume = std::clamp(hundredthsOfDb, -10000, 2000);
    if (Engine)
        Engine->PostGain(Gain());
    return D3D_OK;
}

HRESULT DirectMusicPerformance8::SetMasterAutoDownload(bool enabled) {
    // The whole SoundFont is in the synthesizer from the start, so every
    // instrument a segment uses is always there.
    AutoDownload = enabled;
    return D3D_OK;
}

HRESULT DirectMusicPerformance8::PlaySegmentEx(const DirectMusicSegment8Ref& segment, uint32_t,
                                               int64_t, void*, void*) {
    if (!Engine)
        return DMUS_E_NOT_INIT;
    if (!segment)
        return E_FAIL;
    PlayingSegment = segment;
    Engine->Post(BuildSchedule(*segment, Engine->Rate), false);
    return D3D_OK;
}

HRESULT DirectMusicPerformance8::StopEx(const DirectMusicSegment8Ref& segment, int64_t, uint32_t) {
    if (!Engine)
        return DMUS_E_NOT_INIT;
    if (segment && segment != PlayingSegment.lock())
        return D3D_OK; // that segment is not playing
    PlayingSegment.reset();
    Engine->Post(nullptr, true);
    return D3D_OK;
}

HRESULT DirectMusicPerformance8::RenderOffline(float* interleavedStereo, size_t frames) {
    if (!Engine || Device != 0)
        return DMUS_E_NOT_INIT;
    Engine->Render(interleavedStereo, frames);
    return D3D_OK;
}

bool DirectMusicPerformance8::IsPlaying() const {
    return Engine && Engine->IsPlaying();
}

int32_t DirectMusicPerformance8::SampleRate() const {
    return Engine ? Engine->Rate : 0;
}
