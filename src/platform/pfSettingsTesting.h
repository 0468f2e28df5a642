// Tests only: a stop between writing the new settings file and renaming it
// into place, where a crash would come.
#pragma once

// Called after the new file is written and before it is renamed (nullptr: none).
void SetTestBeforeSettingsRename(void (*hook)());
