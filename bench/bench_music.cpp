// Offline rendering speed of the game tune, as seconds of audio per second of
// CPU, with its peak and RMS level at the game's volume.
#include "pfDirectMusic.h"
#include "pfSystem.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <vector>

namespace {

double CpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void BM_RenderTune(benchmark::State& state) {
    DirectMusicLoader8Ref loader;
    CreateDirectMusicLoader(loader);
    loader->SetSearchDirectory(std::string(VORLANE_SOURCE_DIR) + "/data/music");
    DirectMusicSegment8Ref segment;
    if (loader->LoadSegment("music.mid", segment) < 0) {
        state.SkipWithError(("music.mid: " + loader->LastError()).c_str());
        return;
    }
    const int32_t rate = 44100;
    size_t frames = static_cast<size_t>(segment->LengthSeconds() * rate);
    std::vector<float> out(2 * frames);
    double audio = 0, cpu = 0, peak = 0, sum = 0;
    for (auto _ : state) {
        DirectMusicPerformance8Ref perf;
        CreateDirectMusicPerformance(perf);
        if (perf->InitAudioOffline(rate) < 0) {
            state.SkipWithError("no synthesizer");
            return;
        }
        perf->SetMasterVolume(1200);
        segment->SetRepeats(0);
        perf->PlaySegmentEx(segment, DMUS_SEGF_DEFAULT, 0);
        double start = CpuSeconds();
        perf->RenderOffline(out.data(), frames);
        cpu += CpuSeconds() - start;
        audio += segment->LengthSeconds();
        benchmark::DoNotOptimize(out.data());
        peak = 0;
        sum = 0;
        for (float v : out) {
            peak = std::max(peak, double{std::fabs(v)});
            sum += double{v} * v;
        }
    }
    state.counters["realtime_factor"] = audio / cpu;
    state.counters["tune_seconds"] = segment->LengthSeconds();
    state.counters["peak"] = peak;
    state.counters["rms"] = std::sqrt(sum / static_cast<double>(out.size()));
}
BENCHMARK(BM_RenderTune)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
