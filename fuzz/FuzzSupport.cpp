// The fuzz targets' shared scratch directory and software device.
#include "FuzzSupport.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace fuzz {

namespace {

std::string MakeScratchDir() {
    namespace fs = std::filesystem;
    std::error_code ec;
    // The error_code overload makes a missing /dev/shm an ordinary false instead of an exception.
    fs::path base =
        fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string templ = (base / "vorlane-fuzz-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer with its own
    // terminating zero.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        Fail("cannot make the scratch directory");
    std::string dir = buf.data();
    fs::create_directories(dir + "/data/graphics");
    fs::create_directories(dir + "/data/music");
    return dir;
}

// Removes its directory when the process exits normally.
struct Scratch {
    std::string Dir;
    // A process stopped by Fail aborts without running this, so its directory stays behind. The
    // error_code keeps a failed removal from throwing out of the destructor.
    ~Scratch() {
        std::error_code ec;
        std::filesystem::remove_all(Dir, ec);
    }
};

} // namespace

const std::string& ScratchDir() {
    static const Scratch scratch{MakeScratchDir()};
    return scratch.Dir;
}

void WriteInput(const std::string& path, const uint8_t* data, size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        Fail("cannot write the input file");
    // An empty input skips fwrite, as its data pointer may be null, and still leaves an empty
    // file.
    bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
    // fclose is tested first so that it runs even after a short write; buffered bytes may also
    // fail only here.
    if (std::fclose(f) != 0 || !ok)
        Fail("cannot write the input file");
}

const DeviceRef& SharedDevice() {
    static const DeviceRef device = [] {
        D3DPRESENT_PARAMETERS params{};
        params.BackBufferWidth = 640;
        params.BackBufferHeight = 480;
        params.BackBufferFormat = D3DFMT_X8R8G8B8;
        params.BackBufferCount = 1;
        params.SwapEffect = D3DSWAPEFFECT_COPY;
        params.Windowed = -1;
        return std::make_shared<Direct3DDevice8>(0, D3DCREATE_SOFTWARE_VERTEXPROCESSING, params);
    }();
    return device;
}

void Fail(const char* what) {
    std::fprintf(stderr, "fuzz target: %s\n", what);
    std::abort();
}

} // namespace fuzz
