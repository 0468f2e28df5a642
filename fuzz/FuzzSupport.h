// What the fuzz targets share: a scratch directory on tmpfs to hand inputs to
// loaders that take a path, and one software device per process.
#pragma once

#include "pfD3D8.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

// A directory of this process, laid out like the program's (data/graphics,
// data/music), on /dev/shm where there is one; removed at exit.
const std::string& ScratchDir();

// Replaces the file at path with exactly these bytes; aborts if it cannot.
void WriteInput(const std::string& path, const uint8_t* data, size_t size);

// A windowless 640 x 480 device, made once.
const DeviceRef& SharedDevice();

// Stops the process the way a sanitizer would, naming the broken expectation.
[[noreturn]] void Fail(const char* what);

} // namespace fuzz
