// Reading images ahead: the PNG files the start-up draws decoded on a thread
// of their own while the window comes up, for the loads that ask for them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Starts decoding the files at these paths, in turn, on a thread of its own
// (dropping what an earlier call left). Nothing happens when the thread
// cannot start.
void ReadImagesAhead(std::vector<std::string> paths);
// The image at path as read ahead, waited for: true, with its pixels as
// DecodePng gives them, when it decoded and the file is still the one it
// decoded. Otherwise false, and the caller decodes the file itself, with
// every check and message of that. An image is taken once.
bool TakeImageReadAhead(const std::string& path, uint32_t& width, uint32_t& height,
                        std::vector<uint32_t>& pixels);
// Waits until a read-ahead under way has finished; what it decoded stays for
// TakeImageReadAhead.
void FinishImageReadAhead();
