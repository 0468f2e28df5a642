// The world's digest, FNV-1a over the world variables as numbers.
#include "modDigest.h"

#include "modMain.h"
#include "modUDT.h"

namespace {

// The order of the Add calls is part of the result: the same values added in another order give
// another digest.
struct Digest {
    uint64_t Value = 0xCBF29CE484222325ull;
    void Add(int64_t v) {
        for (int i = 0; i < 8; ++i) {
            // Bytes go in lowest first: 258 feeds 2, 1, then six zeros. The unsigned cast comes
            // after sign extension, so -1 feeds eight 0xFF bytes.
            Value ^= static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i));
            Value *= 0x100000001B3ull;
        }
    }
};

} // namespace

uint64_t WorldDigest() {
    Digest d;
    for (int64_t v :
         {int64_t{TitleScreen}, int64_t{Score}, int64_t{FinalScore}, int64_t{FramesPerSecond},
          int64_t{PlayerFrame}, int64_t{Player.X}, int64_t{Player.Y}})
        d.Add(v);
    for (int32_t i = 1; i <= 5; ++i) {
        const Enemy& e = Enemies(i);
        // The braces widen the flag to int32_t because the list needs a single element type.
        for (int64_t v : {e.X, e.Y, e.LastShot, int32_t{e.Alive}, e.SpeedX, e.SpeedY})
            d.Add(v);
    }
    for (int32_t i = 1; i <= 1000; ++i) {
        const Bullet& b = Bullets(i);
        for (int64_t v : {b.X, b.Y, int32_t{b.Owner}, int32_t{b.Active}, b.Speed})
            d.Add(v);
    }
    for (int32_t i = 1; i <= 200; ++i) {
        const Star& s = Stars(i);
        for (int64_t v : {s.X, s.Y, s.Speed, int32_t{s.Active}, int32_t{s.Size}})
            d.Add(v);
    }
    return d.Value;
}
