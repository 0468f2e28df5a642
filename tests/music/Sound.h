// Measuring offline renders (interleaved left/right floats), and the General
// MIDI SoundFonts installed on this machine, each of which the music tests
// run against.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <set>
#include <string>
#include <vector>

constexpr int32_t Rate = 44100;

using Stereo = std::vector<float>;

inline size_t FrameAt(double seconds) {
    return static_cast<size_t>(seconds * Rate);
}

// Root mean square over both channels (channel 0 left, 1 right, -1 both).
inline double Rms(const Stereo& s, double from, double to, int channel = -1) {
    size_t a = FrameAt(from), b = std::min(FrameAt(to), s.size() / 2);
    double sum = 0;
    size_t n = 0;
    for (size_t i = a; i < b; ++i)
        for (int c = 0; c < 2; ++c)
            if (channel < 0 || channel == c) {
                sum += double{s[2 * i + c]} * s[2 * i + c];
                ++n;
            }
    return n == 0 ? 0.0 : std::sqrt(sum / static_cast<double>(n));
}

inline double Db(double ratio) {
    return 20 * std::log10(std::max(ratio, 1e-12));
}

// Level of the left channel against the right one, in dB.
inline double Balance(const Stereo& s, double from, double to) {
    return Db(Rms(s, from, to, 0) / std::max(Rms(s, from, to, 1), 1e-12));
}

// How far one render differs from another, sample by sample: the level of
// their difference against the level of `b`, in dB.
inline double Difference(const Stereo& a, const Stereo& b) {
    double diff = 0, ref = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        diff += (double{a[i]} - b[i]) * (double{a[i]} - b[i]);
        ref += double{b[i]} * b[i];
    }
    return Db(std::sqrt(diff / std::max(ref, 1e-24)));
}

inline float Peak(const Stereo& s, double from, double to) {
    float p = 0;
    for (size_t i = 2 * FrameAt(from); i < std::min(2 * FrameAt(to), s.size()); ++i)
        p = std::max(p, std::fabs(s[i]));
    return p;
}

// The first frame from `fromFrame` on whose level rises above `floor`; -1 if none.
inline int64_t Onset(const Stereo& s, size_t fromFrame = 0, float floor = 1e-4f) {
    for (size_t i = fromFrame; i < s.size() / 2; ++i)
        if (std::fabs(s[2 * i]) > floor || std::fabs(s[2 * i + 1]) > floor)
            return static_cast<int64_t>(i);
    return -1;
}

// The frequency between `low` and `high` Hz with the most energy in the
// window, in 0.5 Hz steps over a Hann-windowed mono mix.
inline double SpectralPeak(const Stereo& s, double from, double to, double low, double high) {
    size_t a = FrameAt(from), n = std::min(FrameAt(to), s.size() / 2) - a;
    std::vector<double> x(n);
    for (size_t i = 0; i < n; ++i) {
        double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) /
                                        static_cast<double>(n - 1));
        x[i] = w * (double{s[2 * (a + i)]} + s[2 * (a + i) + 1]);
    }
    double best = low, bestPower = -1;
    for (double f = low; f <= high; f += 0.5) {
        // Goertzel's recurrence for the one frequency.
        double k = 2 * std::cos(2 * std::numbers::pi * f / Rate), s1 = 0, s2 = 0;
        for (double v : x) {
            double s0 = v + k * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        double power = s1 * s1 + s2 * s2 - k * s1 * s2;
        if (power > bestPower) {
            bestPower = power;
            best = f;
        }
    }
    return best;
}

// ---- SoundFonts ----

const char* const SoundFontFolders[] = {"/usr/share/sounds/sf2", "/usr/share/sounds/sf3",
                                        "/usr/share/soundfonts"};

// Every .sf2 and .sf3 file in the system's SoundFont folders, each file once
// however many links lead to it. An empty name stands for "none found", so
// that the tests fail saying so instead of running nothing.
inline std::vector<std::string> InstalledSoundFonts() {
    namespace fs = std::filesystem;
    std::set<std::string> found;
    for (const char* folder : SoundFontFolders) {
        std::error_code ec;
        for (const fs::directory_entry& e : fs::directory_iterator(folder, ec)) {
            std::string ext = e.path().extension().string();
            std::transform(ext.begin(), ext.end(), ext.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            fs::path real = fs::canonical(e.path(), ec);
            if ((ext == ".sf2" || ext == ".sf3") && !ec && fs::is_regular_file(real))
                found.insert(real.string());
        }
    }
    if (found.empty())
        return {""};
    return {found.begin(), found.end()};
}

// A test name for each SoundFont: its file name without the extension.
struct SoundFontName {
    std::string operator()(const ::testing::TestParamInfo<std::string>& info) const {
        std::string name = std::filesystem::path(info.param).stem().string();
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name.empty() ? "NoSoundFont" : name;
    }
};

// What a test says when no SoundFont was found.
const char* const NoSoundFontMessage =
    "A General MIDI SoundFont is needed: a .sf2 or .sf3 file in /usr/share/sounds/sf2, "
    "/usr/share/sounds/sf3 or /usr/share/soundfonts (Debian: timgm6mb-soundfont or "
    "fluid-soundfont-gm)";

// The presets of a SoundFont as (bank, program) pairs, each with the samples
// (by index) its instruments play, read from the "pdta" list without loading
// the sample data.
inline std::map<std::pair<int, int>, std::set<int>>
SoundFontPresetSamples(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    auto bytes = [&](uint64_t at, size_t n) {
        std::string b(n, '\0');
        in.seekg(static_cast<std::streamoff>(at));
        in.read(b.data(), static_cast<std::streamsize>(n));
        return b;
    };
    auto u16 = [](const std::string& b, size_t at) {
        return static_cast<int>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
    };
    auto u32 = [&](uint64_t at) {
        std::string b = bytes(at, 4);
        return static_cast<uint64_t>(u16(b, 0)) | static_cast<uint64_t>(u16(b, 2)) << 16;
    };
    std::map<std::string, std::string> chunks; // pdta's sub-chunks by name
    uint64_t end = 8 + u32(4);
    for (uint64_t pos = 12; in && pos + 12 <= end; pos += 8 + ((u32(pos + 4) + 1) & ~1ull)) {
        if (bytes(pos, 4) != "LIST" || bytes(pos + 8, 4) != "pdta")
            continue;
        uint64_t listEnd = pos + 8 + u32(pos + 4);
        for (uint64_t sub = pos + 12; in && sub + 8 <= listEnd;
             sub += 8 + ((u32(sub + 4) + 1) & ~1ull))
            chunks[bytes(sub, 4)] = bytes(sub + 8, static_cast<size_t>(u32(sub + 4)));
    }
    const std::string &phdr = chunks["phdr"], &pbag = chunks["pbag"], &pgen = chunks["pgen"],
                      &inst = chunks["inst"], &ibag = chunks["ibag"], &igen = chunks["igen"];
    // Generator 41 names a zone's instrument, 53 its sample; a record's
    // zones (bags) run to the next record's first one.
    auto zoneItems = [&](const std::string& headers, size_t size, size_t bagAt, size_t i,
                         const std::string& bags, const std::string& gens, int oper) {
        std::set<int> items;
        if ((i + 2) * size > headers.size())
            return items;
        for (int bag = u16(headers, i * size + bagAt); bag < u16(headers, (i + 1) * size + bagAt);
             ++bag) {
            if ((static_cast<size_t>(bag) + 2) * 4 > bags.size())
                break;
            for (int g = u16(bags, static_cast<size_t>(bag) * 4);
                 g < u16(bags, static_cast<size_t>(bag + 1) * 4) &&
                 (static_cast<size_t>(g) + 1) * 4 <= gens.size();
                 ++g)
                if (u16(gens, static_cast<size_t>(g) * 4) == oper)
                    items.insert(u16(gens, static_cast<size_t>(g) * 4 + 2));
        }
        return items;
    };
    std::map<std::pair<int, int>, std::set<int>> presets;
    for (size_t i = 0; (i + 2) * 38 <= phdr.size(); ++i) {
        std::set<int>& samples = presets[{u16(phdr, i * 38 + 22), u16(phdr, i * 38 + 20)}];
        for (int instrument : zoneItems(phdr, 38, 24, i, pbag, pgen, 41))
            for (int sample :
                 zoneItems(inst, 22, 20, static_cast<size_t>(instrument), ibag, igen, 53))
                samples.insert(sample);
    }
    return presets;
}

inline std::set<std::pair<int, int>> SoundFontPresets(const std::string& path) {
    std::set<std::pair<int, int>> presets;
    for (const auto& entry : SoundFontPresetSamples(path))
        presets.insert(entry.first);
    return presets;
}

// Writes a copy of the SoundFont whose sample data is all zeros (a sparse
// file: only its headers take space), so that an instrument read from it is
// silent.
inline bool WriteSilentCopy(const std::string& font, const std::string& copy) {
    std::ifstream in(font, std::ios::binary);
    auto u32 = [&](uint64_t at) {
        uint8_t b[4] = {};
        in.seekg(static_cast<std::streamoff>(at));
        in.read(reinterpret_cast<char*>(b), 4);
        return uint64_t{b[0]} | uint64_t{b[1]} << 8 | uint64_t{b[2]} << 16 | uint64_t{b[3]} << 24;
    };
    auto id = [&](uint64_t at) {
        char b[5] = {};
        in.seekg(static_cast<std::streamoff>(at));
        in.read(b, 4);
        return std::string(b);
    };
    uint64_t size = std::filesystem::file_size(font), from = 0, to = 0;
    for (uint64_t pos = 12; in && pos + 12 <= size; pos += 8 + ((u32(pos + 4) + 1) & ~1ull))
        if (id(pos) == "LIST" && id(pos + 8) == "sdta") {
            from = pos + 12;
            to = std::min(size, pos + 8 + u32(pos + 4));
        }
    if (from == 0)
        return false;
    auto copyRange = [&](std::ofstream& out, uint64_t a, uint64_t b) {
        std::vector<char> data(b - a);
        in.seekg(static_cast<std::streamoff>(a));
        in.read(data.data(), static_cast<std::streamsize>(data.size()));
        out.seekp(static_cast<std::streamoff>(a));
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
    };
    std::ofstream out(copy, std::ios::binary | std::ios::trunc);
    copyRange(out, 0, from);
    // The sample chunks' own headers stay; their data becomes zeros.
    for (uint64_t sub = from; in && sub + 8 <= to; sub += 8 + ((u32(sub + 4) + 1) & ~1ull))
        copyRange(out, sub, sub + 8);
    copyRange(out, to, size);
    out.close();
    std::filesystem::resize_file(copy, size);
    return static_cast<bool>(in);
}
