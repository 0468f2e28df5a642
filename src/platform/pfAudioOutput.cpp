// Audio output: the SDL2 device and its callback rendering the engine, which
// a benchmark may time.
#include "pfAudioOutput.h"

#include "pfAudioOutputTesting.h"
#include "pfMusicEngine.h"
#include "pfSoundFont.h"

#include <SDL.h>

#include <chrono>
#include <string>

namespace {

// Called after each audio callback, for the benchmark that asks.
void (*CallbackDone)(const float* interleavedStereo, size_t frames, double seconds) = nullptr;

bool MentionsBusy(const std::string& text) {
    std::string lower = LowerCase(text);
    return lower.find("busy") != std::string::npos || lower.find("in use") != std::string::npos;
}

void AudioCallback(void* user, Uint8* stream, int length) {
    auto* engine = static_cast<MusicEngine*>(user);
    auto* out = reinterpret_cast<float*>(stream);
    size_t frames = static_cast<size_t>(length) / (2 * sizeof(float));
    if (!CallbackDone) {
        engine->RenderLive(out, frames);
        return;
    }
    // Measured only for the benchmark that asks.
    auto start = std::chrono::steady_clock::now();
    engine->RenderLive(out, frames);
    CallbackDone(out, frames,
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

} // namespace

void SetAudioCallbackDone(void (*done)(const float* interleavedStereo, size_t frames,
                                       double seconds)) {
    CallbackDone = done;
}

bool StartAudioSubsystem() {
    return SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
}

void StopAudioSubsystem() {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

uint32_t OpenAudioDevice(MusicEngine* engine, bool& busy) {
    SDL_AudioSpec want{};
    want.freq = DeviceSampleRate;
    want.format = AUDIO_F32SYS;
    want.channels = 2;
    want.samples = 1024;
    want.callback = AudioCallback;
    want.userdata = engine;
    SDL_AudioSpec have{};
    SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device == 0) {
        busy = MentionsBusy(SDL_GetError());
        return 0;
    }
    SDL_PauseAudioDevice(device, 0);
    return device;
}

void CloseAudioDevice(uint32_t device) {
    SDL_CloseAudioDevice(device);
}
