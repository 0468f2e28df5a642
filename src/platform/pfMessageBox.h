// Modal message boxes, which end the program on SIGTERM or SIGINT while shown.
#pragma once

#include <string>

// A modal message box. The caption and text also go to standard error, since a
// box may fail without saying so. SIGTERM or SIGINT while it is up ends the
// program with status 128 plus the signal's number.
enum class MsgBoxStyle { OkOnly, Critical };
void MsgBox(const std::string& text, MsgBoxStyle style, const std::string& caption);
