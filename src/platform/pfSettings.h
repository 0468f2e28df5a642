// The player's settings that stay chosen from run to run: a small text file
// of "key = value" lines in the configuration folder.
#pragma once

#include <cstdint>
#include <string>

struct Settings {
    bool Fullscreen = false;
    int32_t Scale = 1;
    bool LowPower = false;
    bool Music = true;
};

// The largest settings file read; a larger one is refused.
constexpr int64_t MaxSettingsBytes = 4096;

// $XDG_CONFIG_HOME/vorlane/settings.conf, or ~/.config/vorlane/settings.conf
// where XDG_CONFIG_HOME is unset or not an absolute path; empty without a home.
std::string SettingsPath();

// The settings as the file has them. A missing file gives the defaults
// silently; any other file that cannot be used (not a regular file,
// unreadable, too large, damaged, an unknown key or value) gives the
// defaults and one line on standard error naming it and why. From then on
// RememberFullscreen writes to that file.
Settings LoadSettings();

// Reads the settings from a file's text; false, with the reason, when the
// text cannot be used (then out is left as it was).
bool ParseSettings(const std::string& text, Settings& out, std::string& reason);
// The text of a settings file that holds these settings.
std::string SettingsText(const Settings& settings);

// The player chose fullscreen on or off: written to the file LoadSettings
// read, with the file's other settings, never the command line's. The file
// is written whole beside and renamed into place, so a crash leaves the old
// one. A folder that cannot be written gets one line on standard error, and
// play goes on. Does nothing where LoadSettings was never called.
void RememberFullscreen(bool on);
