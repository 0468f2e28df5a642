// libFuzzer entry point for FuzzSettings.
#include "FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return FuzzSettings(data, size);
}
