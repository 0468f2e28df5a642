// libFuzzer entry point for FuzzMidi.
#include "FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return FuzzMidi(data, size);
}
