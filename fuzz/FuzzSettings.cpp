// The settings file's reader: any text is taken or refused with a reason,
// and whatever it takes is written back as text that reads the same.
#include "FuzzSupport.h"
#include "FuzzTargets.h"
#include "pfSettings.h"

#include <string>

int FuzzSettings(const uint8_t* data, size_t size) {
    if (size > static_cast<size_t>(MaxSettingsBytes))
        return 0; // the game refuses a larger file before reading it
    const std::string text(reinterpret_cast<const char*>(data), size);
    Settings read;
    std::string reason;
    if (!ParseSettings(text, read, reason)) {
        if (reason.empty())
            fuzz::Fail("a refused settings text gave no reason");
        return 0;
    }
    if (read.Scale < 1 || read.Scale > 8)
        fuzz::Fail("a scale out of range was taken");
    Settings again{!read.Fullscreen, 0, !read.LowPower, !read.Music};
    if (!ParseSettings(SettingsText(read), again, reason) || again.Fullscreen != read.Fullscreen ||
        again.Scale != read.Scale || again.LowPower != read.LowPower || again.Music != read.Music)
        fuzz::Fail("the settings written back do not read the same");
    return 0;
}
