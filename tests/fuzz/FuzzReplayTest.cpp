// Every committed fuzz input (the seed corpora and the regression cases of
// faults found and fixed) through its target once more, without libFuzzer.
#include "FuzzTargets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Runs one parameterized test per row of a table that pairs a folder name with a fuzz entry
// function. The test lists the files of that name's two folders, reads each one whole and passes
// its bytes to the function, which must return 0.
struct Target {
    const char* Name; // the folder under fuzz/corpus and fuzz/regressions
    int (*Run)(const uint8_t*, size_t);
};

// GoogleTest finds this by argument-dependent lookup; without it a failure would show the struct's
// raw bytes, which are pointers.
void PrintTo(const Target& target, std::ostream* out) {
    *out << target.Name;
}

const Target Targets[] = {
    {"texture_sprite", FuzzTextureSprite},
    {"texture_font", FuzzTextureFont},
    {"midi", FuzzMidi},
    {"font", FuzzFont},
    {"settings", FuzzSettings},
    {"tape", FuzzTape},
};

// A missing folder gives an empty list, so a target needs no regressions folder. Directory order
// is unspecified, hence the sort.
std::vector<fs::path> FilesUnder(const fs::path& dir) {
    std::vector<fs::path> files;
    if (fs::is_directory(dir))
        for (const auto& entry : fs::recursive_directory_iterator(dir))
            if (entry.is_regular_file())
                files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<uint8_t> ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class FuzzReplay : public ::testing::TestWithParam<Target> {};

TEST_P(FuzzReplay, EveryCommittedInputRunsCleanly) {
    const fs::path root = fs::path(VORLANE_SOURCE_DIR) / "fuzz";
    std::vector<fs::path> corpus = FilesUnder(root / "corpus" / GetParam().Name);
    // Catches a missing or misnamed folder, which would otherwise pass with nothing run; the
    // regressions still run after it fails.
    EXPECT_FALSE(corpus.empty()) << "no seeds for " << GetParam().Name;
    std::vector<fs::path> inputs = FilesUnder(root / "regressions" / GetParam().Name);
    inputs.insert(inputs.end(), corpus.begin(), corpus.end());
    for (const fs::path& path : inputs) {
        SCOPED_TRACE(path.string());
        std::vector<uint8_t> bytes = ReadAll(path);
        // For an empty file the size is 0 and the pointer may be null.
        EXPECT_EQ(GetParam().Run(bytes.data(), bytes.size()), 0);
    }
}

// The suffix must be unique and hold only letters, digits and underscores, so table names must
// too: "midi" ends its test's name in "/midi".
INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay, ::testing::ValuesIn(Targets),
                         [](const auto& info) { return std::string(info.param.Name); });

} // namespace
