// F12's picture: the pictures folder found as xdg-user-dir finds it, a free
// name in it, and the frame written with libpng.
#include "pfPicture.h"

#include "pfSystem.h"

#include <png.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

constexpr int32_t Width = 640, Height = 480;
// user-dirs.dirs is a few lines; more than this is not read.
constexpr size_t MaxUserDirsBytes = 64 * 1024;
constexpr int MaxSuffix = 1000;

PictureFrame (*Frame)() = nullptr;

std::string Home() {
    const char* home = std::getenv("HOME");
    return home && *home ? home : "/";
}

// The value of XDG_PICTURES_DIR in the file's text: a quoted path, absolute
// or starting with $HOME; empty when there is none.
std::string PicturesEntry(const std::string& text) {
    std::string found;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        std::string line = text.substr(at, end == std::string::npos ? end : end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line.compare(start, 18, "XDG_PICTURES_DIR=\"") != 0)
            continue;
        size_t close = line.find('"', start + 18);
        if (close == std::string::npos)
            continue;
        std::string value = line.substr(start + 18, close - start - 18);
        if (value.compare(0, 5, "$HOME") == 0)
            found = Home() + value.substr(5);
        else if (!value.empty() && value[0] == '/')
            found = value;
    }
    return found;
}

// A file made anew, never one that was there: O_EXCL.
int CreateFree(const std::string& folder, std::string& path) {
    char stamp[32];
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    for (int n = 1; n <= MaxSuffix; ++n) {
        path = folder + "/vorlane-" + stamp + (n == 1 ? "" : "-" + std::to_string(n)) + ".png";
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

// libpng's errors end the write through its jump, with the reason kept.
[[noreturn]] void WriteFailed(png_structp png, png_const_charp message) {
    *static_cast<std::string*>(png_get_error_ptr(png)) = message;
    png_longjmp(png, 1);
}
void IgnoreWarning(png_structp, png_const_charp) {}

// The frame as an 8-bit RGB PNG; false, with why, when it cannot be written.
bool WritePng(std::FILE* file, const PictureFrame& frame, std::string& why) {
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &why, WriteFailed, IgnoreWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        why = "out of memory";
        return false;
    }
    std::vector<png_byte> row(Width * 3);
    bool good = false;
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_set_compression_level(png, 1);
        png_set_IHDR(png, info, Width, Height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int32_t y = 0; y < Height; ++y) {
            for (int32_t x = 0; x < Width; ++x) {
                uint32_t p = frame.Pixels[y * Width + x];
                if (frame.Dim)
                    p = (p >> 1) & 0x7F7F7Fu; // as the pause shows it
                row[x * 3] = static_cast<png_byte>(p >> 16);
                row[x * 3 + 1] = static_cast<png_byte>(p >> 8);
                row[x * 3 + 2] = static_cast<png_byte>(p);
            }
            png_write_row(png, row.data());
        }
        png_write_end(png, nullptr);
        good = true;
    }
    png_destroy_write_struct(&png, &info);
    return good;
}

} // namespace

void SetPictureFrame(PictureFrame (*frame)()) {
    Frame = frame;
}

std::string PicturesFolder() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string dirs = (config && config[0] == '/' ? std::string(config) : Home() + "/.config") +
                       "/user-dirs.dirs";
    std::vector<uint8_t> bytes;
    std::string folder;
    if (ReadBinaryFile(dirs, MaxUserDirsBytes, bytes))
        folder = PicturesEntry(std::string(bytes.begin(), bytes.end()));
    // xdg-user-dir gives the home itself for a folder set to $HOME: so do we.
    return folder.empty() ? Home() + "/Pictures" : folder;
}

void SaveFramePicture() {
    const PictureFrame frame = Frame ? Frame() : PictureFrame{nullptr, false};
    if (!frame.Pixels) {
        std::fputs("vorlane: no frame to save yet\n", stderr);
        return;
    }
    const std::string folder = PicturesFolder();
    mkdir(folder.c_str(), 0755); // the usual folder, where it is not there yet
    std::string path;
    int fd = CreateFree(folder, path);
    if (fd < 0) {
        std::fprintf(stderr, "vorlane: cannot save the frame in '%s': %s\n", folder.c_str(),
                     std::strerror(errno));
        return;
    }
    std::FILE* file = fdopen(fd, "wb");
    std::string why;
    bool good = file && WritePng(file, frame, why);
    if (file && std::fclose(file) != 0 && good)
        why = std::strerror(errno), good = false;
    if (!file)
        close(fd);
    if (!good) {
        unlink(path.c_str());
        std::fprintf(stderr, "vorlane: cannot save the frame as '%s': %s\n", path.c_str(),
                     why.empty() ? "it could not be written" : why.c_str());
        return;
    }
    std::fprintf(stderr, "vorlane: saved the frame as %s\n", path.c_str());
}
