// Tests only: message boxes captured instead of shown.
#pragma once

#include "pfMessageBox.h"

#include <functional>
#include <string>

// Every message box goes to the hook instead (an empty hook shows them again).
void SetTestMessageBoxHook(
    std::function<void(const std::string& text, MsgBoxStyle style, const std::string& caption)>
        hook);
