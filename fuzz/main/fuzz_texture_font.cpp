// libFuzzer entry point for FuzzTextureFont.
#include "FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return FuzzTextureFont(data, size);
}
