#include "pfDirectMusic.h"

#include "pfSystem.h"

#include <SDL.h>
#include <fluidsynth.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

constexpr int32_t DeviceSampleRate = 44100;
constexpr int32_t MidiChannels = 16;
constexpr int DrumChannel = 9;
constexpr int DrumBank = 128;
// FluidSynth renders in blocks of this many frames and starts voices only at
// a block's start, so events are dispatched at the nearest block boundary.
constexpr uint64_t SynthBlock = 64;
// Gain at 0 hundredths of a dB; the game's setting (+12 dB) gives about 4 times
// this, which leaves the game tune peaking near half of full scale.
constexpr double BaseGain = 0.1;
constexpr double MaxGain = 10.0; // FluidSynth's own limit
// Where distributions install General MIDI SoundFonts.
const char* const SoundFontFolders[] = {"/usr/share/sounds/sf2", "/usr/share/sounds/sf3",
                                        "/usr/share/soundfonts"};
// Sample data is read in pieces of this size, so that loading can stop
// between two of them when the performance is released.
constexpr size_t SampleReadPiece = 256 * 1024;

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

// One segment prepared for playing at the synthesizer's rate. It plays the
// song's own events, each at the frame its tick falls on, worked out as it
// is needed rather than stored: a copy of a dense file's events would cost as
// much again as the song.
struct MusicSchedule {
    std::shared_ptr<const MidiSong> Song;
    int32_t Rate = DeviceSampleRate;
    uint64_t LengthFrames = 0;
    uint64_t LoopStartFrame = 0;
    uint64_t LoopEndFrame = 0;
    size_t LoopStartEvent = 0; // the first event at or after LoopStartFrame
    uint32_t Repeats = 0;
    // The instruments its channels select, as (bank, program) in the order
    // they are first needed; drum kits in bank 128.
    std::vector<std::pair<int, int>> Presets;

    size_t EventCount() const { return Song->Events.size(); }
    const MidiEvent& EventAt(size_t i) const { return Song->Events[i]; }
    uint64_t FrameOfTick(uint64_t tick) const {
        return static_cast<uint64_t>(std::llround(MidiTickToSeconds(*Song, tick) * Rate));
    }
    uint64_t FrameOf(size_t event) const { return FrameOfTick(MidiEventTick(*Song, event)); }
    // The first event at or after the frame (the events are in time order).
    size_t FirstEventAt(uint64_t frame) const {
        size_t low = 0, high = EventCount();
        while (low < high) {
            size_t mid = low + (high - low) / 2;
            if (FrameOf(mid) < frame)
                low = mid + 1;
            else
                high = mid;
        }
        return low;
    }
};

struct MusicEngine {
    fluid_settings_t* Settings = nullptr;
    fluid_synth_t* Synth = nullptr;
    int SoundFont = FLUID_FAILED;
    int32_t Rate = DeviceSampleRate;
    std::chrono::milliseconds SlowSampleReads{0};
    void (*SlowReadWaiting)() = nullptr;

    // Requests from the game thread, taken by the rendering thread at the
    // start of each render and by the loader. The lock is held only to swap
    // these, never while the synthesizer works.
    std::mutex Lock;
    std::condition_variable Changed;
    std::shared_ptr<const MusicSchedule> PendingPlay;
    bool PendingLoaded = false; // the loader has read PendingPlay's instruments
    bool PendingStop = false;
    bool PendingGain = false;
    float Gain = 0.0f;
    std::shared_ptr<const MusicSchedule> Retired; // freed by the game thread
    bool Quiet = true;                            // the rendering thread plays no segment
    bool Cancelled = false;                       // the performance is going away: loading stops
    // FluidSynth could not load an instrument at all (the SoundFont gone, cut
    // short or replaced by something else since its headers were read). It
    // then leaves samples marked as read whose data is missing, and a note on
    // one of them would crash the audio callback, so no segment is played
    // again: the music stays silent for the rest of the run.
    bool LoadFailed = false;
    std::thread Loader;

    // Whoever sends the synthesizer anything holds this: the rendering thread
    // while it takes requests and dispatches events, the loader while it
    // reads a preset's samples. The audio callback only tries it, so it never
    // waits for a disk; the loader works only while no segment plays.
    std::mutex SynthUse;

    // Owned by the rendering thread.
    std::shared_ptr<const MusicSchedule> Current;
    bool Active = false;
    uint64_t Stream = 0; // frames rendered since the synthesizer was made
    uint64_t Origin = 0; // stream frame of the current play's segment frame 0
    size_t Cursor = 0;
    uint32_t RepeatsLeft = 0;
    bool ClearEffects = false;     // a stop's reset of the effects is due
    uint64_t EffectsClearedAt = 0; // at this stream frame
    // Events that may still be dispatched before more frames are rendered.
    uint64_t Budget = MaxEventBudget;
    uint64_t BudgetStream = 0; // stream frame up to which the budget was credited
    std::atomic<bool> Playing{false};

    ~MusicEngine() {
        StopLoader();
        if (Synth)
            delete_fluid_synth(Synth);
        if (Settings)
            delete_fluid_settings(Settings);
    }

    void StopLoader() {
        {
            std::lock_guard<std::mutex> guard(Lock);
            Cancelled = true;
        }
        Changed.notify_all();
        if (Loader.joinable())
            Loader.join();
    }

    void Post(std::shared_ptr<const MusicSchedule> play, bool stop) {
        std::shared_ptr<const MusicSchedule> retired;
        {
            std::lock_guard<std::mutex> guard(Lock);
            if (stop) {
                PendingPlay.reset();
                PendingStop = true;
            }
            if (play) {
                PendingPlay = std::move(play);
                PendingLoaded = false;
            }
            retired = std::move(Retired);
        }
        Changed.notify_all();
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

    // ---- The loader thread ----

    // Reads the instruments of each segment played, one segment at a time,
    // while no segment plays.
    void LoadLoop() {
        std::unique_lock<std::mutex> guard(Lock);
        for (;;) {
            Changed.wait(guard,
                         [&] { return Cancelled || (PendingPlay && !PendingLoaded && Quiet); });
            if (Cancelled)
                return;
            std::shared_ptr<const MusicSchedule> play = PendingPlay;
            bool loaded = false;
            if (!LoadFailed) {
                guard.unlock();
                loaded = LoadPresets(*play);
                guard.lock();
            }
            LoadFailed = !loaded;
            // A segment played meanwhile is loaded next; after a failed load
            // none is played again.
            if (PendingPlay == play && LoadFailed)
                PendingPlay.reset();
            else if (PendingPlay == play)
                PendingLoaded = true;
            Changed.notify_all();
        }
    }

    // Pins each preset the segment selects, which reads its samples into
    // memory and keeps them there until the performance is released, so that
    // no program change in the audio callback reads the disk. A single sample
    // that cannot be read FluidSynth disables (its notes are silent); false
    // when a preset could not be loaded at all.
    bool LoadPresets(const MusicSchedule& play) {
        for (auto [bank, program] : play.Presets) {
            if (!StillWanted(play))
                return true;
            std::lock_guard<std::mutex> use(SynthUse);
            std::pair<int, int> preset = PresetSelected(bank, program);
            if (preset.first >= 0 &&
                fluid_synth_pin_preset(Synth, SoundFont, preset.first, preset.second) != FLUID_OK)
                return false;
        }
        return true;
    }

    // False once the performance is going away, or the segment was stopped or
    // replaced before it started.
    bool StillWanted(const MusicSchedule& play) {
        std::lock_guard<std::mutex> guard(Lock);
        return !Cancelled && PendingPlay.get() == &play;
    }

    // The preset FluidSynth selects for the bank and program: the same
    // program in bank 0 when the bank lacks it, then bank 0's program 0; for
    // a drum kit that is missing, kit 0. (-1, -1) when there is none.
    std::pair<int, int> PresetSelected(int bank, int program) {
        fluid_sfont_t* font = fluid_synth_get_sfont_by_id(Synth, SoundFont);
        auto has = [&](int b, int p) {
            return font && fluid_sfont_get_preset(font, b, p) != nullptr;
        };
        std::pair<int, int> tries[] = {{bank, program}, {0, program}, {0, 0}};
        if (bank == DrumBank) {
            tries[1] = {DrumBank, 0};
            tries[2] = {DrumBank, 0};
        }
        for (auto [b, p] : tries)
            if (has(b, p))
                return {b, p};
        return {-1, -1};
    }

    // Before each piece of sample data the loader reads: false once the
    // performance is going away.
    bool MayRead() {
        std::unique_lock<std::mutex> guard(Lock);
        if (SlowSampleReads.count() > 0) {
            if (SlowReadWaiting && !Cancelled)
                SlowReadWaiting();
            Changed.wait_for(guard, SlowSampleReads, [&] { return Cancelled; });
        }
        return !Cancelled;
    }

    // ---- The rendering thread ----

    // Takes the game thread's requests under the lock, then acts on them
    // outside it, so the game thread never waits on the synthesizer.
    void TakeRequests() {
        bool gainChanged, stop, replaced;
        float gain;
        {
            std::lock_guard<std::mutex> guard(Lock);
            gainChanged = PendingGain;
            gain = Gain;
            stop = PendingStop;
            replaced = PendingPlay != nullptr && Active;
            PendingGain = false;
            PendingStop = false;
        }
        if (gainChanged)
            fluid_synth_set_gain(Synth, gain);
        if (stop) {
            SilenceAll();
            Active = false;
        }
        if (replaced) {
            ReleaseAll();
            Active = false;
        }
        std::shared_ptr<const MusicSchedule> play;
        bool quietened = false;
        {
            std::lock_guard<std::mutex> guard(Lock);
            if (!Active) {
                Playing = false;
                quietened = !Quiet;
                Quiet = true;
            }
            if (PendingPlay && PendingLoaded) {
                play = std::move(PendingPlay);
                PendingLoaded = false;
                Quiet = false;
                Playing = true; // so IsPlaying holds while the play starts
            }
        }
        if (quietened)
            Changed.notify_all(); // the loader may read the next segment's instruments
        if (play) {
            std::shared_ptr<const MusicSchedule> retired = std::move(Current);
            Current = std::move(play);
            StartPlay();
            std::lock_guard<std::mutex> guard(Lock);
            std::swap(Retired, retired); // an older one not yet taken goes here
        }
    }

    // A stop is immediate: it cuts every voice and resets the controllers,
    // and once the synthesizer has rendered a block without those voices a
    // system reset empties the reverberation and chorus, whose tails ring for
    // seconds with some FluidSynth versions. (A reset while the voices still
    // sound would only release them.)
    void SilenceAll() {
        fluid_synth_all_sounds_off(Synth, -1);
        for (int ch = 0; ch < MidiChannels; ++ch)
            fluid_synth_cc(Synth, ch, 121, 0);
        EffectsClearedAt = NextBlock(Stream) + SynthBlock;
        ClearEffects = true;
    }

    // At a loop boundary, at the end, and when a new segment replaces this
    // one, the notes still held are released (they fade out with their
    // envelopes) and the controllers reset.
    void ReleaseAll() {
        for (int ch = 0; ch < MidiChannels; ++ch)
            fluid_synth_cc(Synth, ch, 121, 0); // also lifts the sustain pedal
        fluid_synth_all_notes_off(Synth, -1);
    }

    // A new segment: the system reset resets every channel's program and
    // controllers, and releases whatever still sounds, so the notes of the
    // segment it replaces fade out with their release.
    void StartPlay() {
        fluid_synth_system_reset(Synth);
        ClearEffects = false;
        Origin = NextBlock(Stream);
        Cursor = 0;
        RepeatsLeft = Current->Repeats;
        Active = true;
        Playing = true;
    }

    void Dispatch(const MidiEvent& e) {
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
            Cursor = s.LoopStartEvent;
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
            if (ClearEffects) {
                if (Stream >= EffectsClearedAt) {
                    fluid_synth_system_reset(Synth);
                    ClearEffects = false;
                } else {
                    target = std::min(target, EffectsClearedAt);
                }
            }
            if (Active) {
                const MusicSchedule& s = *Current;
                uint64_t end = RepeatsLeft > 0 ? s.LoopEndFrame : s.LengthFrames;
                bool late = false;
                uint64_t frame = Cursor < s.EventCount() ? s.FrameOf(Cursor) : end;
                if (frame < end) {
                    uint64_t due = NearestBlock(Origin + frame);
                    if (due <= Stream) {
                        if (TakeBudget()) {
                            Dispatch(s.EventAt(Cursor++));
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

    // The audio callback. While the loader reads samples (which it does only
    // while no segment plays) the voices still sounding are rendered and the
    // requests wait for the next callback.
    void RenderLive(float* out, size_t frames) {
        std::unique_lock<std::mutex> use(SynthUse, std::try_to_lock);
        if (Synth && !use.owns_lock()) {
            Write(out, frames);
            return;
        }
        Render(out, frames);
    }

    // Offline, a segment just played starts once its instruments are read, at
    // the frame where it would have started without loading.
    void RenderAfterLoading(float* out, size_t frames) {
        {
            std::lock_guard<std::mutex> use(SynthUse);
            if (Synth)
                TakeRequests(); // ends a replaced segment, so that the loader may go on
        }
        {
            std::unique_lock<std::mutex> guard(Lock);
            Changed.wait(guard,
                         [&] { return Active || !PendingPlay || PendingLoaded || Cancelled; });
        }
        std::lock_guard<std::mutex> use(SynthUse);
        Render(out, frames);
    }
};

namespace {

DirectMusicTestHooks TestHooks;

// The (bank, program) pairs a schedule's channels select, as FluidSynth's
// default bank-select style sees them: bank select (CC 0) sets the bank of a
// melodic channel, the drum channel keeps the drum bank, and a program change
// selects the program in the channel's bank. The reset at the segment's start
// selects program 0 on every channel, so those two come first. The channels
// keep their banks over a loop boundary, so the loop is walked twice: its
// second pass starts from the banks the first one left.
std::vector<std::pair<int, int>> PresetsSelected(const MusicSchedule& s) {
    std::vector<std::pair<int, int>> presets = {{0, 0}, {DrumBank, 0}};
    std::set<std::pair<int, int>> seen(presets.begin(), presets.end());
    int banks[MidiChannels] = {};
    auto walk = [&](uint64_t from, uint64_t to) {
        for (size_t i = s.FirstEventAt(from), last = s.FirstEventAt(to); i < last; ++i) {
            const MidiEvent& e = s.EventAt(i);
            int ch = e.Status & 0x0F;
            if ((e.Status & 0xF0) == 0xB0 && e.Data1 == 0 && ch != DrumChannel)
                banks[ch] = e.Data2;
            if ((e.Status & 0xF0) == 0xC0) {
                std::pair<int, int> preset{ch == DrumChannel ? DrumBank : banks[ch], e.Data1};
                if (seen.insert(preset).second)
                    presets.push_back(preset);
            }
        }
    };
    if (s.Repeats == 0) {
        walk(0, s.LengthFrames);
    } else {
        walk(0, s.LoopEndFrame);
        walk(s.LoopStartFrame, s.LoopEndFrame);
        walk(s.LoopStartFrame, s.LoopEndFrame);
        walk(s.LoopStartFrame, s.LengthFrames);
    }
    return presets;
}

std::shared_ptr<const MusicSchedule> BuildSchedule(const DirectMusicSegment8& segment,
                                                   int32_t rate) {
    auto s = std::make_shared<MusicSchedule>();
    s->Song = segment.SharedSong();
    s->Rate = rate;
    s->LengthFrames = s->FrameOfTick(s->Song->EndTick);
    s->LoopStartFrame = s->FrameOfTick(segment.LoopStart());
    s->LoopEndFrame = segment.LoopEnd() == 0 ? s->LengthFrames : s->FrameOfTick(segment.LoopEnd());
    s->LoopStartEvent = s->FirstEventAt(s->LoopStartFrame);
    // A loop without length cannot repeat.
    s->Repeats = s->LoopEndFrame > s->LoopStartFrame ? segment.Repeats() : 0;
    s->Presets = PresetsSelected(*s);
    return s;
}

std::string LowerCase(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool MentionsBusy(const std::string& text) {
    std::string lower = LowerCase(text);
    return lower.find("busy") != std::string::npos || lower.find("in use") != std::string::npos;
}

void AudioCallback(void* user, Uint8* stream, int length) {
    auto* engine = static_cast<MusicEngine*>(user);
    auto* out = reinterpret_cast<float*>(stream);
    size_t frames = static_cast<size_t>(length) / (2 * sizeof(float));
    if (!TestHooks.AudioCallbackDone) {
        engine->RenderLive(out, frames);
        return;
    }
    // Measured only for the benchmark that asks.
    auto start = std::chrono::steady_clock::now();
    engine->RenderLive(out, frames);
    TestHooks.AudioCallbackDone(
        out, frames,
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

// The program prints nothing of FluidSynth's: every level of its log goes
// nowhere, from before the first call that could write one.
void QuietFluidSynthLog() {
    static const bool done = [] {
        for (int level = FLUID_PANIC; level < LAST_LOG_LEVEL; ++level)
            fluid_set_log_function(level, nullptr, nullptr);
        return true;
    }();
    (void)done;
}

// ---- Reading the SoundFont ----

// FluidSynth reads the SoundFont through these: the instrument headers on the
// game thread in InitAudio, the sample data on the loader thread, which reads
// it in pieces and stops when the performance goes away.
thread_local MusicEngine* LoadingFor = nullptr; // set on the loader thread

// FluidSynth hands the name it was given to its other loaders when ours
// fails: its own, and where it is built with libinstpatch the DLS loader,
// which prints GLib warnings for a file it cannot read. So it is given the
// path under this prefix: no file can be opened under /dev/null, and only our
// callbacks map the name back to the path.
const std::string OwnLoaderPrefix = "/dev/null/";

struct SoundFontFile {
    std::FILE* File;
    MusicEngine* Engine; // null on the game thread
};

void* OpenSoundFontFile(const char* name) {
    std::string path(name);
    if (!path.starts_with(OwnLoaderPrefix))
        return nullptr;
    path.erase(0, OwnLoaderPrefix.size());
    if (!RegularFileExists(path))
        return nullptr;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return nullptr;
    return new (std::nothrow) SoundFontFile{f, LoadingFor};
}

int ReadSoundFontFile(void* buffer, fluid_long_long_t count, void* handle) {
    auto* file = static_cast<SoundFontFile*>(handle);
    auto* at = static_cast<char*>(buffer);
    for (fluid_long_long_t done = 0; done < count;) {
        size_t piece = static_cast<size_t>(std::min<fluid_long_long_t>(
            count - done, static_cast<fluid_long_long_t>(SampleReadPiece)));
        if (file->Engine && !file->Engine->MayRead())
            return FLUID_FAILED;
        if (std::fread(at + done, 1, piece, file->File) != piece)
            return FLUID_FAILED;
        done += static_cast<fluid_long_long_t>(piece);
    }
    return FLUID_OK;
}

int SeekSoundFontFile(void* handle, fluid_long_long_t offset, int origin) {
    auto* file = static_cast<SoundFontFile*>(handle);
    return fseeko(file->File, static_cast<off_t>(offset), origin) == 0 ? FLUID_OK : FLUID_FAILED;
}

fluid_long_long_t TellSoundFontFile(void* handle) {
    return ftello(static_cast<SoundFontFile*>(handle)->File);
}

int CloseSoundFontFile(void* handle) {
    auto* file = static_cast<SoundFontFile*>(handle);
    std::fclose(file->File);
    delete file;
    return FLUID_OK;
}

} // namespace

std::string FindSoundFont(const std::string& fluidSynthDefault,
                          const std::vector<std::string>& folders) {
    namespace fs = std::filesystem;
    if (!fluidSynthDefault.empty() && RegularFileExists(fluidSynthDefault))
        return fluidSynthDefault;
    for (const std::string& folder : folders) {
        std::vector<std::string> names;
        std::error_code ec;
        for (const fs::directory_entry& e : fs::directory_iterator(folder, ec)) {
            std::string ext = LowerCase(e.path().extension().string());
            if ((ext == ".sf2" || ext == ".sf3") && RegularFileExists(e.path().string()))
                names.push_back(e.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        std::stable_partition(names.begin(), names.end(), [](const std::string& name) {
            return LowerCase(name).starts_with("default");
        });
        if (!names.empty())
            return folder + "/" + names.front();
    }
    return "";
}

std::string SystemSoundFont() {
    QuietFluidSynthLog();
    std::string fluidSynthDefault;
    if (fluid_settings_t* settings = new_fluid_settings()) {
        char* path = nullptr;
        if (fluid_settings_dupstr(settings, "synth.default-soundfont", &path) == FLUID_OK && path) {
            fluidSynthDefault = path;
            fluid_free(path);
        }
        delete_fluid_settings(settings);
    }
    return FindSoundFont(fluidSynthDefault, std::vector<std::string>(std::begin(SoundFontFolders),
                                                                     std::end(SoundFontFolders)));
}

namespace {

// Reads the SoundFont's instrument headers; its sample data stays on disk
// until a segment needs it.
int LoadSoundFont(fluid_synth_t* synth, fluid_settings_t* settings, const std::string& path) {
    if (path.empty())
        return FLUID_FAILED;
    fluid_sfloader_t* loader = new_fluid_defsfloader(settings);
    if (!loader)
        return FLUID_FAILED;
    fluid_sfloader_set_callbacks(loader, OpenSoundFontFile, ReadSoundFontFile, SeekSoundFontFile,
                                 TellSoundFontFile, CloseSoundFontFile);
    fluid_synth_add_sfloader(synth, loader); // tried before FluidSynth's own loader
    // Without a preset reset: the channels get their presets when the first
    // segment starts, after the loader has read them.
    return fluid_synth_sfload(synth, (OwnLoaderPrefix + path).c_str(), 0);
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
    engine->SlowSampleReads = TestHooks.SlowSampleReads;
    engine->SlowReadWaiting = TestHooks.SlowReadWaiting;
    engine->Settings = new_fluid_settings();
    if (!engine->Settings)
        return E_FAIL;
    fluid_settings_setnum(engine->Settings, "synth.sample-rate", sampleRate);
    // The rendering thread and the loader take turns (SynthUse); FluidSynth's
    // own lock guards its state between them.
    fluid_settings_setint(engine->Settings, "synth.threadsafe-api", 1);
    // Only the presets a segment selects are read into memory, by the loader.
    fluid_settings_setint(engine->Settings, "synth.dynamic-sample-loading", 1);
    engine->Synth = new_fluid_synth(engine->Settings);
    if (!engine->Synth)
        return E_FAIL;
    std::string path = TestHooks.SoundFont.empty() ? SystemSoundFont() : TestHooks.SoundFont;
    engine->SoundFont = LoadSoundFont(engine->Synth, engine->Settings, path);
    if (engine->SoundFont == FLUID_FAILED)
        return DMUS_E_NO_SOUNDFONT;
    fluid_synth_set_gain(engine->Synth, Gain());
    try {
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
    Engine->RenderAfterLoading(interleavedStereo, frames);
    return D3D_OK;
}

bool DirectMusicPerformance8::IsPlaying() const {
    return Engine && Engine->IsPlaying();
}

int32_t DirectMusicPerformance8::SampleRate() const {
    return Engine ? Engine->Rate : 0;
}
