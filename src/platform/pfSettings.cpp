// The settings file: found in the configuration folder, read as outside
// input (small, plain lines, known keys and values only), and written whole
// and renamed into place when the player changes a setting.
#include "pfSettings.h"
#include "pfSettingsTesting.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

// Set by LoadSettings and never cleared. Until then RememberFullscreen returns at once, so
// built-in defaults are not saved over a file that has not been read.
bool Loaded = false;
Settings FileSettings; // as the file has them, without the command line's
// When set, runs once the temporary file is complete and closed but the old settings file is still
// in place.
void (*BeforeRename)() = nullptr;

// The result is a view into the caller's text, which must outlive it. Stripping '\r' at the end
// lets files with CRLF line ends parse.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Matches exact lower case, so "Yes" is refused; out is left alone on failure.
bool ParseSwitch(std::string_view value, bool& out) {
    if (value == "yes" || value == "on" || value == "true") {
        out = true;
        return true;
    }
    if (value == "no" || value == "off" || value == "false") {
        out = false;
        return true;
    }
    return false;
}

bool ParseLine(std::string_view key, std::string_view value, Settings& s, std::string& reason) {
    bool ok = false;
    if (key == "fullscreen")
        ok = ParseSwitch(value, s.Fullscreen);
    else if (key == "low-power")
        ok = ParseSwitch(value, s.LowPower);
    else if (key == "music")
        ok = ParseSwitch(value, s.Music);
    else if (key == "scale") {
        // Exactly one digit: "10" fails on its length and "9" on its range, while "3" gives '3' -
        // '0' = 3.
        ok = value.size() == 1 && value[0] >= '1' && value[0] <= '8';
        if (ok)
            s.Scale = value[0] - '0';
    } else {
        reason = "unknown setting '" + std::string(key) + "'";
        return false;
    }
    if (!ok)
        reason = "'" + std::string(value) + "' is not a value of " + std::string(key);
    return ok;
}

// Why the file at path cannot be read as settings, or empty; its text in text.
std::string ReadSettingsFile(const std::string& path, std::string& text, bool& missing) {
    missing = false;
    // Without O_NONBLOCK, opening a FIFO would wait for a writer before fstat could refuse it.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        // LoadSettings takes an absent file as normal and stays silent; other errors are reported.
        missing = errno == ENOENT;
        return std::strerror(errno);
    }
    struct stat st {};
    std::string why;
    if (fstat(fd, &st) != 0)
        why = std::strerror(errno);
    else if (!S_ISREG(st.st_mode))
        why = "it is not a regular file";
    else if (st.st_size > MaxSettingsBytes)
        why = "it is larger than " + std::to_string(MaxSettingsBytes) + " bytes";
    if (why.empty()) {
        // The extra byte reveals a file that grew past the limit after fstat: it reads as
        // MaxSettingsBytes + 1 instead of being cut short unnoticed.
        char buffer[MaxSettingsBytes + 1];
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0)
            why = std::strerror(errno);
        else if (n > MaxSettingsBytes)
            why = "it is larger than " + std::to_string(MaxSettingsBytes) + " bytes";
        else
            text.assign(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return why;
}

// One write may take only part of the text, so the loop goes on from done. A return of 0 counts as
// failure, which keeps it from spinning.
bool WriteWhole(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Makes the folder and its parents, as far as they are missing.
bool MakeFolders(const std::string& dir) {
    // Starts at 1 to step over the leading slash: "/a/b" makes "/a", then "/a/b". The end of the
    // string is tested before dir[at] is looked at.
    for (size_t at = 1; at <= dir.size(); ++at) {
        if (at != dir.size() && dir[at] != '/')
            continue;
        std::string part = dir.substr(0, at);
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

// Writes the file whole beside its place, then renames it there; the reason
// when it could not.
std::string SaveSettings(const std::string& path, const Settings& settings) {
    const std::string dir = path.substr(0, path.rfind('/'));
    if (!MakeFolders(dir))
        return std::strerror(errno);
    const std::string temporary = path + ".new";
    // O_TRUNC discards what an interrupted save left behind, and O_NOFOLLOW makes the open fail if
    // a symbolic link has the temporary name.
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return std::strerror(errno);
    // The data must reach the disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    bool written = WriteWhole(fd, SettingsText(settings)) && fsync(fd) == 0;
    // Kept now because close and unlink may change errno.
    const int error = errno;
    close(fd);
    if (!written) {
        unlink(temporary.c_str());
        return std::strerror(error);
    }
    if (BeforeRename)
        BeforeRename();
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        const std::string why = std::strerror(errno);
        unlink(temporary.c_str());
        return why;
    }
    return "";
}

} // namespace

// A variable that is unset or not an absolute path is passed over; the result is empty when
// neither serves. A non-empty result therefore always has the slash SaveSettings cuts at.
std::string SettingsPath() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/')
        return std::string(config) + "/vorlane/settings.conf";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return std::string(home) + "/.config/vorlane/settings.conf";
    return "";
}

bool ParseSettings(const std::string& text, Settings& out, std::string& reason) {
    // Parsing fills a copy, so out changes only if the whole text is accepted. Keys not named keep
    // their value from out, and of duplicates the last wins.
    Settings s = out;
    size_t lineNumber = 0;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string_view line = Trim(std::string_view(text).substr(at, end - at));
        // Without a final newline this lands one past the size, which ends the loop.
        at = end + 1;
        ++lineNumber;
        // Comment lines are checked too. The cast matters where char is signed: UTF-8 bytes would
        // otherwise be negative and pass for control characters.
        for (char c : line)
            if (static_cast<unsigned char>(c) < 0x20 && c != '\t') {
                reason = "line " + std::to_string(lineNumber) + " holds a control character";
                return false;
            }
        if (line.empty() || line[0] == '#')
            continue;
        size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            reason = "line " + std::to_string(lineNumber) + " is not 'key = value'";
            return false;
        }
        std::string why;
        if (!ParseLine(Trim(line.substr(0, equals)), Trim(line.substr(equals + 1)), s, why)) {
            reason = "line " + std::to_string(lineNumber) + ": " + why;
            return false;
        }
    }
    out = s;
    return true;
}

// The keys and words must stay ones ParseLine accepts, since LoadSettings reads this text back.
std::string SettingsText(const Settings& s) {
    auto yesNo = [](bool on) { return on ? "yes" : "no"; };
    return std::string("# Vorlane's settings; the command line wins for its run.\n") +
           "fullscreen = " + yesNo(s.Fullscreen) + "\nscale = " + std::to_string(s.Scale) +
           "\nlow-power = " + yesNo(s.LowPower) + "\nmusic = " + yesNo(s.Music) + "\n";
}

Settings LoadSettings() {
    Loaded = true;
    FileSettings = Settings{};
    const std::string path = SettingsPath();
    if (path.empty())
        return FileSettings;
    std::string text;
    bool missing = false;
    std::string why = ReadSettingsFile(path, text, missing);
    if (missing)
        return FileSettings;
    Settings read;
    // ParseSettings runs only if the read succeeded and puts its reason in the same why, so one
    // message serves both failures.
    if (why.empty() && ParseSettings(text, read, why))
        FileSettings = read;
    else
        std::fprintf(stderr, "vorlane: the settings file %s is not used (%s); the defaults are\n",
                     path.c_str(), why.c_str());
    return FileSettings;
}

void RememberFullscreen(bool on) {
    if (!Loaded || FileSettings.Fullscreen == on)
        return;
    // Changing FileSettings rather than the running settings keeps command line overrides out of
    // the saved file.
    FileSettings.Fullscreen = on;
    const std::string path = SettingsPath();
    const std::string why =
        path.empty() ? "no home folder is known" : SaveSettings(path, FileSettings);
    if (!why.empty())
        std::fprintf(stderr, "vorlane: cannot save the settings to %s: %s\n",
                     path.empty() ? "the settings file" : path.c_str(), why.c_str());
}

void SetTestBeforeSettingsRename(void (*hook)()) {
    BeforeRename = hook;
}
