// The start-up's images decoded ahead on a thread of their own, each taken by
// the first load that asks for its file, if that file has not changed since.
#include "pfImageReadAhead.h"

#include "pfPng.h"
#include "pfSystem.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

struct Image {
    std::string Path;
    bool Done = false;    // decoded or refused (under Lock)
    bool Decoded = false; // and the file did not change while it was
    FileIdentity Identity;
    uint32_t Width = 0, Height = 0;
    std::vector<uint32_t> Pixels;
};

// The images read ahead; the thread decodes them in order and says when each
// is done. What is left of them at exit is freed then.
struct ReadAhead {
    std::thread Thread;
    std::mutex Lock;
    std::condition_variable Changed;
    std::vector<Image> Images;

    ReadAhead() = default;
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;
    ~ReadAhead() { Wait(); }
    void Wait() {
        if (Thread.joinable())
            Thread.join();
    }
} Ahead;

// Decodes one image; the file must be the same before and after.
void Decode(Image& image) {
    FileIdentity before, after;
    std::string reason;
    uint32_t width = 0, height = 0;
    std::vector<uint32_t> pixels;
    const bool decoded = IdentifyFile(image.Path, before) &&
                         DecodePng(image.Path, width, height, pixels, reason) &&
                         IdentifyFile(image.Path, after) && before == after;
    std::lock_guard<std::mutex> guard(Ahead.Lock);
    image.Decoded = decoded;
    image.Identity = before;
    image.Width = width;
    image.Height = height;
    image.Pixels = std::move(pixels);
    image.Done = true;
    Ahead.Changed.notify_all();
}

} // namespace

void ReadImagesAhead(std::vector<std::string> paths) {
    Ahead.Wait();
    Ahead.Images.clear();
    Ahead.Images.resize(paths.size());
    for (size_t i = 0; i < paths.size(); ++i)
        Ahead.Images[i].Path = std::move(paths[i]);
    try {
        // The vector stays as it is until the thread has been waited for.
        Ahead.Thread = std::thread([] {
            for (Image& image : Ahead.Images)
                Decode(image);
        });
    } catch (const std::system_error&) {
        Ahead.Images.clear(); // no thread: every load decodes its own file
    }
}

bool TakeImageReadAhead(const std::string& path, uint32_t& width, uint32_t& height,
                        std::vector<uint32_t>& pixels) {
    for (Image& image : Ahead.Images) {
        if (image.Path != path)
            continue;
        std::unique_lock<std::mutex> guard(Ahead.Lock);
        Ahead.Changed.wait(guard, [&] { return image.Done; });
        FileIdentity now;
        if (!image.Decoded || !IdentifyFile(path, now) || !(now == image.Identity))
            return false;
        image.Decoded = false; // taken
        width = image.Width;
        height = image.Height;
        pixels = std::move(image.Pixels);
        return true;
    }
    return false;
}

void FinishImageReadAhead() {
    Ahead.Wait();
}
