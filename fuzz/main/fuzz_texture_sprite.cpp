// libFuzzer entry point for FuzzTextureSprite.
#include "FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return FuzzTextureSprite(data, size);
}
