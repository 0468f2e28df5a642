// Audio output: the SDL2 device and its callback rendering the engine (which
// a benchmark may time), and the thread that opens the device, watches it
// and reopens it after the sound server has gone away.
#include "pfAudioOutput.h"

#include "pfAudioOutputTesting.h"
#include "pfMusicEngine.h"
#include "pfSoundFont.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <dlfcn.h>
#include <mutex>
#include <string>

struct AudioOutput {
    std::shared_ptr<MusicEngine> Engine; // kept for as long as a device may call back
    MusicEngine* Render = nullptr;       // the same, for the callback
    // Steady-clock nanoseconds at the end of the last callback (0 before the
    // first), and when the device now open was started.
    std::atomic<int64_t> LastCallback{0};
    std::atomic<int64_t> OpenedAt{0};
    // The audio thread's: when the last skip was, and the frames rendered since.
    int64_t SkippedAt = 0;
    uint64_t RenderedSinceSkip = 0;
    // Set on the output thread when a device opens: the playback devices
    // SDL listed then, and whether its driver reports a lost server.
    int DevicesAtOpen = 0;
    bool ReportsLoss = false;

    std::mutex Lock;
    std::condition_variable Changed;
    bool Answered = false; // the first open came to an end, or the game stopped waiting
    AudioStart Result = AudioStart::Pending;
    bool Stopping = false; // the performance is going away
    bool Ended = false;    // the thread has closed everything
};

namespace {

// Called after each audio callback, for the benchmark that asks.
void (*CallbackDone)(const float* interleavedStereo, size_t frames, double seconds) = nullptr;

int64_t Now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool MentionsBusy(const std::string& text) {
    std::string lower = LowerCase(text);
    return lower.find("busy") != std::string::npos || lower.find("in use") != std::string::npos;
}

// The time in which the callbacks did not come, beyond the frames this one
// plays (a device away and reopened, a stopped server, a new stream whose
// first callbacks wait), is skipped rather than played late: the music goes
// on where it would be had it played all along. Before the first callback
// there is nothing to skip: the music starts then.
void SkipMissedTime(AudioOutput* output, size_t frames) {
    int64_t now = Now();
    int64_t last = output->LastCallback.load(std::memory_order_relaxed);
    int64_t missed = now - last - static_cast<int64_t>(frames) * 1000000000 / output->Render->Rate;
    if (last == 0 || missed <= std::chrono::nanoseconds(MissedAfter).count())
        return;
    output->Render->TrySkipFrames(
        static_cast<uint64_t>(missed / 1000 * output->Render->Rate / 1000000));
    output->SkippedAt = now;
    output->RenderedSinceSkip = 0;
}

// For a while after a skip, a server that asks for more than the time since
// allows (a null sink catching up on the time it stood still takes it all at
// once) gets silence for what would be ahead: the music stays with the clock.
bool AheadOfTheClock(AudioOutput* output, size_t frames) {
    if (output->SkippedAt == 0)
        return false;
    int64_t since = Now() - output->SkippedAt;
    if (since > std::chrono::nanoseconds(CatchUpWindow).count()) {
        output->SkippedAt = 0;
        return false;
    }
    int64_t allowed = std::chrono::nanoseconds(AheadAllowed).count();
    auto due = static_cast<uint64_t>((since + allowed) / 1000 * output->Render->Rate / 1000000);
    if (output->RenderedSinceSkip + frames > due)
        return true;
    output->RenderedSinceSkip += frames;
    return false;
}

void AudioCallback(void* user, Uint8* stream, int length) {
    auto* output = static_cast<AudioOutput*>(user);
    auto* out = reinterpret_cast<float*>(stream);
    size_t frames = static_cast<size_t>(length) / (2 * sizeof(float));
    SkipMissedTime(output, frames);
    if (AheadOfTheClock(output, frames)) {
        std::fill(out, out + 2 * frames, 0.0f);
        output->LastCallback.store(Now(), std::memory_order_relaxed);
        return;
    }
    if (!CallbackDone) {
        output->Render->RenderLive(out, frames);
        output->LastCallback.store(Now(), std::memory_order_relaxed);
        return;
    }
    // Measured only for the benchmark that asks.
    auto start = std::chrono::steady_clock::now();
    output->Render->RenderLive(out, frames);
    CallbackDone(out, frames,
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    output->LastCallback.store(Now(), std::memory_order_relaxed);
}

// The default output, paused; 0 when it cannot be opened.
SDL_AudioDeviceID OpenDevice(AudioOutput* output, AudioStart& result) {
    SDL_AudioSpec want{};
    want.freq = DeviceSampleRate;
    want.format = AUDIO_F32SYS;
    want.channels = 2;
    want.samples = 1024;
    want.callback = AudioCallback;
    want.userdata = output;
    SDL_AudioSpec have{};
    SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device == 0)
        result = MentionsBusy(SDL_GetError()) ? AudioStart::Busy : AudioStart::Failed;
    else
        result = AudioStart::Opened;
    return device;
}

// The subsystem and the device; on a failure neither is left open.
SDL_AudioDeviceID StartDevice(AudioOutput* output, AudioStart& result) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        result = AudioStart::NoDriver;
        return 0;
    }
    SDL_AudioDeviceID device = OpenDevice(output, result);
    if (device == 0)
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return device;
}

// Tells the game thread how the first open went, unless it stopped waiting;
// true when it did stop waiting (the output then keeps trying).
bool Answer(AudioOutput* output, AudioStart result) {
    std::lock_guard<std::mutex> guard(output->Lock);
    if (output->Answered)
        return true;
    output->Answered = true;
    output->Result = result;
    output->Changed.notify_all();
    return false;
}

// Waits the retry interval; false once the performance is going away.
bool WaitToRetry(AudioOutput* output) {
    std::unique_lock<std::mutex> guard(output->Lock);
    return !output->Changed.wait_for(guard, RetryInterval, [&] { return output->Stopping; });
}

// Starts a device just opened; its first callback skips the time away.
void Resume(AudioOutput* output, SDL_AudioDeviceID device) {
    output->OpenedAt.store(Now(), std::memory_order_relaxed);
    output->DevicesAtOpen = SDL_GetNumAudioDevices(0);
    const char* driver = SDL_GetCurrentAudioDriver();
    output->ReportsLoss = driver && std::string(driver) == "pulseaudio";
    SDL_PauseAudioDevice(device, 0);
}

// How a lost device shows differs: SDL 2 reports it stopped (PulseAudio);
// SDL 3 keeps a lost default device playing to nothing, for a later default
// to take over, and lists no device once the server has gone; with
// PipeWire the callback just stops coming. PulseAudio's driver reports a
// lost server, and a new stream on its null sink may wait for its
// callbacks for up to 2 s: there a silence is no loss.
bool Lost(AudioOutput* output, SDL_AudioDeviceID device) {
    if (SDL_GetAudioDeviceStatus(device) == SDL_AUDIO_STOPPED)
        return true;
    if (output->DevicesAtOpen > 0 && SDL_GetNumAudioDevices(0) == 0)
        return true;
    if (output->ReportsLoss)
        return false;
    int64_t silent = Now() - std::max(output->LastCallback.load(std::memory_order_relaxed),
                                      output->OpenedAt.load(std::memory_order_relaxed));
    return silent > std::chrono::nanoseconds(LostAfter).count();
}

// Closes the device and the subsystem: the drivers keep the connection to
// the sound server they made when the subsystem started, of no use once
// that server has gone, so every new device comes with a new start.
void EndDevice(SDL_AudioDeviceID device) {
    SDL_CloseAudioDevice(device); // waits for the callback to finish
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void RunOutput(const std::shared_ptr<AudioOutput>& output) {
    AudioStart result = AudioStart::Pending;
    SDL_AudioDeviceID device = StartDevice(output.get(), result);
    if (!Answer(output.get(), result) && device == 0)
        return; // failed in time: the performance reports it
    if (device != 0)
        Resume(output.get(), device);
    // Keeps a device playing: one lost is closed, and a new one started as
    // soon as a sound server answers.
    while (WaitToRetry(output.get())) {
        if (device == 0) {
            if ((device = StartDevice(output.get(), result)) != 0)
                Resume(output.get(), device);
        } else if (Lost(output.get(), device)) {
            EndDevice(device);
            device = 0;
        }
    }
    if (device != 0)
        EndDevice(device);
    std::lock_guard<std::mutex> guard(output->Lock);
    output->Ended = true;
    output->Changed.notify_all();
}

// The thread's entry; an SDL thread, so that SDL frees what it keeps for it.
int OutputThread(void* data) {
    std::unique_ptr<std::shared_ptr<AudioOutput>> output(
        static_cast<std::shared_ptr<AudioOutput>*>(data));
    RunOutput(*output);
    return 0;
}

// ALSA's messages, dropped.
void IgnoreAlsaError(const char*, int, const char*, int, const char*, ...) {}

} // namespace

void SetAudioCallbackDone(void (*done)(const float* interleavedStereo, size_t frames,
                                       double seconds)) {
    CallbackDone = done;
}

void QuietSoundLibraries() {
    // SDL loads libasound itself; FluidSynth has usually loaded it already,
    // and then its error handler can be set before SDL's ALSA driver starts.
    if (void* alsa = dlopen("libasound.so.2", RTLD_LAZY | RTLD_NOLOAD)) {
        using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
        using SetHandler = int (*)(Handler);
        if (auto set = reinterpret_cast<SetHandler>(dlsym(alsa, "snd_lib_error_set_handler")))
            set(IgnoreAlsaError);
        dlclose(alsa);
    }
    // libpulse writes its errors (a cookie it cannot read or make, say) to
    // standard error unless told to log elsewhere; a user's own choice stays.
    if (!std::getenv("PULSE_LOG") && !std::getenv("PULSE_LOG_SYSLOG") &&
        !std::getenv("PULSE_LOG_JOURNAL"))
        setenv("PULSE_LOG_JOURNAL", "1", 0);
}

std::shared_ptr<AudioOutput> StartAudioOutput(std::shared_ptr<MusicEngine> engine,
                                              AudioStart& result) {
    auto output = std::make_shared<AudioOutput>();
    output->Render = engine.get();
    output->Engine = std::move(engine);
    // The game's thread takes SDL's events. Under sdl2-compat, taking an
    // audio device event waits for the lock that an open holds for as long
    // as the server keeps it waiting (PipeWire with no session manager); the
    // game needs none of them, so none is queued.
    SDL_EventState(SDL_AUDIODEVICEADDED, SDL_IGNORE);
    SDL_EventState(SDL_AUDIODEVICEREMOVED, SDL_IGNORE);
    // Detached: a thread held up inside a sound server cannot be cancelled,
    // and must not hold up the end of the program.
    auto* shared = new std::shared_ptr<AudioOutput>(output);
    SDL_Thread* thread = SDL_CreateThread(OutputThread, "vorlane-output", shared);
    if (!thread) {
        delete shared;
        result = AudioStart::Failed;
        return nullptr;
    }
    SDL_DetachThread(thread);
    std::unique_lock<std::mutex> guard(output->Lock);
    output->Changed.wait_for(guard, OpenWait, [&] { return output->Answered; });
    output->Answered = true; // a later answer finds the game gone on
    result = output->Result;
    return result == AudioStart::Opened || result == AudioStart::Pending ? output : nullptr;
}

void StopAudioOutput(const std::shared_ptr<AudioOutput>& output) {
    if (!output)
        return;
    std::unique_lock<std::mutex> guard(output->Lock);
    output->Stopping = true;
    output->Changed.notify_all();
    output->Changed.wait_for(guard, CloseWait, [&] { return output->Ended; });
}
