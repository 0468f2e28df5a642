// The program's entry point: runs Main and reports any error that reaches it.
#include "modMain.h"
#include "pfWindow.h"

#include <cstdio>
#include <exception>
#include <string>
#include <unistd.h>

int main() {
    std::string text;
    try {
        Main();
        return 0;
    } catch (const VbError& e) {
        text = "Run-time error " + std::to_string(e.Number) + ":\n\n" + e.Description;
        if (!e.File.empty())
            text += "\n\nFile: " + e.File;
    } catch (const std::exception& e) {
        text = std::string("Run-time error:\n\n") + e.what();
    }
    MsgBox(text, MsgBoxStyle::Critical, "vorlane");
    std::fflush(stderr);
    // An error ends the program at once, without the orderly clean-up.
    _exit(1);
}
