// A scratch directory of the test process, removed when it ends, and whole
// files read and written as bytes.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

// The directory comes into being on the first ScratchDir call, through a function-local static,
// and its name carries the process id so that test processes running side by side do not share it.
inline std::filesystem::path ScratchDir() {
    struct Dir {
        std::filesystem::path Path = std::filesystem::temp_directory_path() /
                                     ("vorlane-scratch-" + std::to_string(getpid()));
        Dir() { std::filesystem::create_directories(Path); }
        ~Dir() {
            // With an error_code, a failed removal is reported there instead of being thrown out
            // of the destructor, which would terminate the process.
            std::error_code ignored;
            std::filesystem::remove_all(Path, ignored);
        }
    };
    static const Dir dir;
    return dir.Path;
}

inline std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
    // A file that cannot be opened reads as an empty vector.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}
