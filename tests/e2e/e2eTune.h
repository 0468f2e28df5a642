// What the e2e tests need of the tune: it rendered offline as the game
// plays it, the level of a recording over time, and where in the tune a
// recording fits.
#pragma once

#include <vector>

constexpr int Rate = 44100;        // frames a second, as the game plays
using Stereo = std::vector<float>; // interleaved left and right

// The level in windows of 10 ms over a mono mix.
std::vector<double> Envelope(const Stereo& s);
double Rms(const Stereo& s);

// The tune as the game plays it, rendered offline: two passes and a bit.
struct Tune {
    double Length = 0; // seconds of one pass
    Stereo Samples;
    std::vector<double> Env;
};
const Tune& OfflineTune();

// Where in the tune a recording's envelope fits best, searched from `from`
// to `to` seconds into it (wrapping at the tune's length), and how well
// (Pearson's correlation).
struct Fit {
    double At = 0;
    double Correlation = -1;
};
Fit FitInTune(const std::vector<double>& recording, double from, double to);

// The first window from which the music sounds: level above a tenth of the
// tune's own; -1 when never.
double MusicFrom(const std::vector<double>& env);
