// SoundFont access: FluidSynth's log silenced, the system's SoundFont found,
// and its file read through our callbacks, the sample data in pieces.
#include "pfSoundFont.h"

#include "pfMusicEngine.h"
#include "pfSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <limits>
#include <memory>

void QuietFluidSynthLog() {
    static const bool done = [] {
        for (int level = FLUID_PANIC; level < LAST_LOG_LEVEL; ++level)
            fluid_set_log_function(level, nullptr, nullptr);
        return true;
    }();
    (void)done;
}

std::string LowerCase(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// FluidSynth reads the SoundFont through these: the instrument headers on the
// game thread in InitAudio, the sample data on the loader thread, which reads
// it in pieces and stops when the performance goes away.
thread_local MusicEngine* LoadingFor = nullptr;

namespace {

// Where distributions install General MIDI SoundFonts.
const char* const SoundFontFolders[] = {"/usr/share/sounds/sf2", "/usr/share/sounds/sf3",
                                        "/usr/share/soundfonts"};
// Sample data is read in pieces of this size, so that loading can stop
// between two of them when the performance is released.
constexpr size_t SampleReadPiece = 256 * 1024;

// FluidSynth hands the name it was given to its other loaders when ours
// fails: its own, and where it is built with libinstpatch the DLS loader,
// which prints GLib warnings for a file it cannot read. So it is given the
// path under this prefix: no file can be opened under /dev/null, and only our
// callbacks map the name back to the path.
const std::string OwnLoaderPrefix = "/dev/null/";

// The headers are read in many small reads between seeks (some thousands
// for a large SoundFont); a window of the file kept here serves them without
// a system call each. Reads larger than the window go straight to the file.
constexpr size_t ReadWindow = 64 * 1024;

struct SoundFontFile {
    int Fd;
    MusicEngine* Engine; // null on the game thread
    off_t Size;
    off_t At = 0;          // where the next read starts
    off_t WindowStart = 0; // the file's bytes from here on are in Window
    size_t WindowBytes = 0;
    std::unique_ptr<char[]> Window;
};

// Reads count bytes at the file's offset from into buffer, all or nothing.
bool ReadAt(const SoundFontFile& file, char* buffer, size_t count, off_t from) {
    for (size_t done = 0; done < count;) {
        const ssize_t n =
            pread(file.Fd, buffer + done, count - done, from + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

void* OpenSoundFontFile(const char* name) {
    std::string path(name);
    if (!path.starts_with(OwnLoaderPrefix))
        return nullptr;
    path.erase(0, OwnLoaderPrefix.size());
    if (!RegularFileExists(path))
        return nullptr;
    // Not blocking on a file swapped for a pipe since the look: such is refused.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return nullptr;
    struct stat st = {};
    std::unique_ptr<char[]> window(new (std::nothrow) char[ReadWindow]);
    auto* file = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && window
                     ? new (std::nothrow)
                           SoundFontFile{fd, LoadingFor, st.st_size, 0, 0, 0, std::move(window)}
                     : nullptr;
    if (!file) {
        close(fd);
        return nullptr;
    }
    return file;
}

// A small read from the window, which moves to the read's start when the
// read does not lie inside it.
bool ReadThroughWindow(SoundFontFile& file, char* buffer, size_t count) {
    if (file.At > file.Size || static_cast<off_t>(count) > file.Size - file.At)
        return false; // past the file's end
    const off_t end = file.At + static_cast<off_t>(count);
    if (file.At < file.WindowStart ||
        end > file.WindowStart + static_cast<off_t>(file.WindowBytes)) {
        file.WindowBytes = static_cast<size_t>(
            std::min<off_t>(static_cast<off_t>(ReadWindow), file.Size - file.At));
        file.WindowStart = file.At;
        if (!ReadAt(file, file.Window.get(), file.WindowBytes, file.At)) {
            file.WindowBytes = 0;
            return false;
        }
    }
    std::memcpy(buffer, file.Window.get() + (file.At - file.WindowStart), count);
    return true;
}

int ReadSoundFontFile(void* buffer, fluid_long_long_t count, void* handle) {
    auto* file = static_cast<SoundFontFile*>(handle);
    auto* at = static_cast<char*>(buffer);
    if (count <= 0)
        return count == 0 ? FLUID_OK : FLUID_FAILED;
    if (static_cast<unsigned long long>(count) <= ReadWindow) {
        if (file->Engine && !file->Engine->MayRead())
            return FLUID_FAILED;
        if (!ReadThroughWindow(*file, at, static_cast<size_t>(count)))
            return FLUID_FAILED;
        file->At += static_cast<off_t>(count);
        return FLUID_OK;
    }
    for (fluid_long_long_t done = 0; done < count;) {
        size_t piece = static_cast<size_t>(std::min<fluid_long_long_t>(
            count - done, static_cast<fluid_long_long_t>(SampleReadPiece)));
        if (file->Engine && !file->Engine->MayRead())
            return FLUID_FAILED;
        if (!ReadAt(*file, at + done, piece, file->At))
            return FLUID_FAILED;
        file->At += static_cast<off_t>(piece);
        done += static_cast<fluid_long_long_t>(piece);
    }
    return FLUID_OK;
}

int SeekSoundFontFile(void* handle, fluid_long_long_t offset, int origin) {
    auto* file = static_cast<SoundFontFile*>(handle);
    fluid_long_long_t base = origin == SEEK_SET   ? 0
                             : origin == SEEK_CUR ? file->At
                             : origin == SEEK_END ? file->Size
                                                  : -1;
    if (base < 0 || (offset > 0 && base > std::numeric_limits<off_t>::max() - offset) ||
        base + offset < 0)
        return FLUID_FAILED;
    file->At = static_cast<off_t>(base + offset);
    return FLUID_OK;
}

fluid_long_long_t TellSoundFontFile(void* handle) {
    return static_cast<SoundFontFile*>(handle)->At;
}

int CloseSoundFontFile(void* handle) {
    auto* file = static_cast<SoundFontFile*>(handle);
    close(file->Fd);
    delete file;
    return FLUID_OK;
}

} // namespace

std::string FindSoundFont(const std::string& fluidSynthDefault,
                          const std::vector<std::string>& folders) {
    namespace fs = std::filesystem;
    if (!fluidSynthDefault.empty() && RegularFileExists(fluidSynthDefault))
        return fluidSynthDefault;
    for (const std::string& folder : folders) {
        std::vector<std::string> names;
        std::error_code ec;
        for (const fs::directory_entry& e : fs::directory_iterator(folder, ec)) {
            std::string ext = LowerCase(e.path().extension().string());
            if ((ext == ".sf2" || ext == ".sf3") && RegularFileExists(e.path().string()))
                names.push_back(e.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        std::stable_partition(names.begin(), names.end(), [](const std::string& name) {
            return LowerCase(name).starts_with("default");
        });
        if (!names.empty())
            return folder + "/" + names.front();
    }
    return "";
}

std::string SystemSoundFont() {
    QuietFluidSynthLog();
    std::string fluidSynthDefault;
    if (fluid_settings_t* settings = new_fluid_settings()) {
        char* path = nullptr;
        if (fluid_settings_dupstr(settings, "synth.default-soundfont", &path) == FLUID_OK && path) {
            fluidSynthDefault = path;
            fluid_free(path);
        }
        delete_fluid_settings(settings);
    }
    return FindSoundFont(fluidSynthDefault, std::vector<std::string>(std::begin(SoundFontFolders),
                                                                     std::end(SoundFontFolders)));
}

int LoadSoundFont(fluid_synth_t* synth, fluid_settings_t* settings, const std::string& path) {
    if (path.empty())
        return FLUID_FAILED;
    fluid_sfloader_t* loader = new_fluid_defsfloader(settings);
    if (!loader)
        return FLUID_FAILED;
    fluid_sfloader_set_callbacks(loader, OpenSoundFontFile, ReadSoundFontFile, SeekSoundFontFile,
                                 TellSoundFontFile, CloseSoundFontFile);
    fluid_synth_add_sfloader(synth, loader); // tried before FluidSynth's own loader
    // Without a preset reset: the channels get their presets when the first
    // segment starts, after the loader has read them.
    return fluid_synth_sfload(synth, (OwnLoaderPrefix + path).c_str(), 0);
}
