// libFuzzer entry point for FuzzTape.
#include "FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return FuzzTape(data, size);
}
