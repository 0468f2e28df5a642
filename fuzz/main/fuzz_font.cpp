// libFuzzer entry point for FuzzFont.
#include "FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return FuzzFont(data, size);
}
