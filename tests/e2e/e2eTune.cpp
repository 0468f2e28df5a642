// The tune for the e2e tests: rendered offline through the game's own music
// objects, its envelope, and the fit of a recording in it.
#include "e2eTune.h"

#include "e2eHarness.h"
#include "pfDirectMusic.h"

#include <algorithm>
#include <cmath>

namespace {

// The envelope averaged over 50 ms: a recording starts at any point within a
// 10 ms window of the render's, and the attacks of short notes would otherwise
// make the fit depend on that phase.
std::vector<double> Smoothed(const std::vector<double>& env) {
    constexpr size_t Width = 5;
    std::vector<double> out;
    for (size_t i = 0; i + Width <= env.size(); ++i) {
        double sum = 0;
        for (size_t j = i; j < i + Width; ++j)
            sum += env[j];
        out.push_back(sum / Width);
    }
    return out;
}

} // namespace

// The level in windows of 10 ms over a mono mix.
std::vector<double> Envelope(const Stereo& s) {
    const size_t w = Rate / 100;
    std::vector<double> env;
    for (size_t i = 0; (i + w) * 2 <= s.size(); i += w) {
        double sum = 0;
        for (size_t j = i; j < i + w; ++j) {
            double m = (double{s[2 * j]} + s[2 * j + 1]) / 2;
            sum += m * m;
        }
        env.push_back(std::sqrt(sum / w));
    }
    return env;
}

double Rms(const Stereo& s) {
    double sum = 0;
    for (float v : s)
        sum += double{v} * v;
    return s.empty() ? 0 : std::sqrt(sum / static_cast<double>(s.size()));
}

const Tune& OfflineTune() {
    static Tune tune = [] {
        Tune t;
        DirectMusicLoader8Ref loader;
        DirectMusicSegment8Ref segment;
        DirectMusicPerformance8Ref performance;
        CreateDirectMusicLoader(loader);
        loader->SetSearchDirectory(BinaryDir() + "/data/music");
        if (loader->LoadSegment("music.mid", segment) < 0)
            return t;
        segment->SetStandardMidiFile();
        segment->SetLoopPoints(0, 0);
        segment->SetRepeats(100);
        CreateDirectMusicPerformance(performance);
        if (performance->InitAudioOffline(Rate) < 0)
            return t;
        performance->SetMasterVolume(1200);
        performance->PlaySegmentEx(segment, DMUS_SEGF_DEFAULT, 0);
        t.Length = segment->LengthSeconds();
        size_t frames = static_cast<size_t>((2 * t.Length + 5) * Rate);
        t.Samples.resize(2 * frames);
        performance->RenderOffline(t.Samples.data(), frames);
        t.Env = Envelope(t.Samples);
        return t;
    }();
    return tune;
}

Fit FitInTune(const std::vector<double>& recording, double from, double to) {
    const Tune& t = OfflineTune();
    static const std::vector<double> tuneEnv = Smoothed(t.Env);
    const std::vector<double> rec = Smoothed(recording);
    size_t pass = static_cast<size_t>(t.Length * 100);
    Fit best;
    if (rec.size() < 20 || pass == 0)
        return best;
    double rm = 0;
    for (double v : rec)
        rm += v;
    rm /= static_cast<double>(rec.size());
    for (long lag = std::lround(from * 100); lag <= std::lround(to * 100); ++lag) {
        size_t start = static_cast<size_t>((lag % static_cast<long>(pass) + pass) % pass);
        if (start + rec.size() > tuneEnv.size())
            continue;
        double tm = 0;
        for (size_t i = 0; i < rec.size(); ++i)
            tm += tuneEnv[start + i];
        tm /= static_cast<double>(rec.size());
        double sxy = 0, sxx = 0, syy = 0;
        for (size_t i = 0; i < rec.size(); ++i) {
            double x = rec[i] - rm, y = tuneEnv[start + i] - tm;
            sxy += x * y;
            sxx += x * x;
            syy += y * y;
        }
        double c = sxy / std::sqrt(std::max(sxx * syy, 1e-30));
        if (c > best.Correlation)
            best = {static_cast<double>(start) / 100, c};
    }
    return best;
}

// The first window from which the music sounds: level above a tenth of the
// tune's own; -1 when never.
double MusicFrom(const std::vector<double>& env) {
    double level = Rms(OfflineTune().Samples) / 10;
    for (size_t i = 0; i + 5 <= env.size(); ++i) {
        bool sounds = true;
        for (size_t j = i; j < i + 5 && sounds; ++j)
            sounds = env[j] > level / 3;
        double mean = 0;
        for (size_t j = i; j < i + 5; ++j)
            mean += env[j] / 5;
        if (sounds && mean > level)
            return static_cast<double>(i) / 100;
    }
    return -1;
}
