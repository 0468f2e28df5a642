// SoundFont access: FluidSynth's log silenced, the system's SoundFont found,
// and its file read through our callbacks, the sample data in pieces.
#include "pfSoundFont.h"

#include "pfMusicEngine.h"
#include "pfSystem.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <iterator>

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

struct SoundFontFile {
    std::FILE* File;
    MusicEngine* Engine; // null on the game thread
};

void* OpenSoundFontFile(const char* name) {
    std::string path(name);
    if (!path.starts_with(OwnLoaderPrefix))
        return nullptr;
    path.erase(0, OwnLoaderPrefix.size());
    if (!RegularFileExists(path))
        return nullptr;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return nullptr;
    return new (std::nothrow) SoundFontFile{f, LoadingFor};
}

int ReadSoundFontFile(void* buffer, fluid_long_long_t count, void* handle) {
    auto* file = static_cast<SoundFontFile*>(handle);
    auto* at = static_cast<char*>(buffer);
    for (fluid_long_long_t done = 0; done < count;) {
        size_t piece = static_cast<size_t>(std::min<fluid_long_long_t>(
            count - done, static_cast<fluid_long_long_t>(SampleReadPiece)));
        if (file->Engine && !file->Engine->MayRead())
            return FLUID_FAILED;
        if (std::fread(at + done, 1, piece, file->File) != piece)
            return FLUID_FAILED;
        done += static_cast<fluid_long_long_t>(piece);
    }
    return FLUID_OK;
}

int SeekSoundFontFile(void* handle, fluid_long_long_t offset, int origin) {
    auto* file = static_cast<SoundFontFile*>(handle);
    return fseeko(file->File, static_cast<off_t>(offset), origin) == 0 ? FLUID_OK : FLUID_FAILED;
}

fluid_long_long_t TellSoundFontFile(void* handle) {
    return ftello(static_cast<SoundFontFile*>(handle)->File);
}

int CloseSoundFontFile(void* handle) {
    auto* file = static_cast<SoundFontFile*>(handle);
    std::fclose(file->File);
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
