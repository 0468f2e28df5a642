// Lays a segment's song out in frames for one play: its loop in frames and
// the instruments it needs read before it starts.
#include "pfMusicSchedule.h"

#include <set>

namespace {

constexpr int DrumChannel = 9;

// The (bank, program) pairs a schedule's channels select, as FluidSynth's
// default bank-select style sees them: bank select (CC 0) sets the bank of a
// melodic channel, the drum channel keeps the drum bank, and a program change
// selects the program in the channel's bank. The reset at the segment's start
// selects program 0 on every channel, so those two come first. The channels
// keep their banks over a loop boundary, so the loop is walked twice: its
// second pass starts from the banks the first one left.
std::vector<std::pair<int, int>> PresetsSelected(const MusicSchedule& s) {
    std::vector<std::pair<int, int>> presets = {{0, 0}, {DrumBank, 0}};
    std::set<std::pair<int, int>> seen(presets.begin(), presets.end());
    int banks[MidiChannels] = {};
    auto walk = [&](uint64_t from, uint64_t to) {
        for (size_t i = s.FirstEventAt(from), last = s.FirstEventAt(to); i < last; ++i) {
            const MidiEvent& e = s.EventAt(i);
            int ch = e.Status & 0x0F;
            if ((e.Status & 0xF0) == 0xB0 && e.Data1 == 0 && ch != DrumChannel)
                banks[ch] = e.Data2;
            if ((e.Status & 0xF0) == 0xC0) {
                std::pair<int, int> preset{ch == DrumChannel ? DrumBank : banks[ch], e.Data1};
                if (seen.insert(preset).second)
                    presets.push_back(preset);
            }
        }
    };
    if (s.Repeats == 0) {
        walk(0, s.LengthFrames);
    } else {
        walk(0, s.LoopEndFrame);
        walk(s.LoopStartFrame, s.LoopEndFrame);
        walk(s.LoopStartFrame, s.LoopEndFrame);
        walk(s.LoopStartFrame, s.LengthFrames);
    }
    return presets;
}

} // namespace

std::shared_ptr<const MusicSchedule> BuildSchedule(std::shared_ptr<const MidiSong> song,
                                                   uint64_t loopStart, uint64_t loopEnd,
                                                   uint32_t repeats, int32_t rate) {
    auto s = std::make_shared<MusicSchedule>();
    s->Song = std::move(song);
    s->Rate = rate;
    s->LengthFrames = s->FrameOfTick(s->Song->EndTick);
    s->LoopStartFrame = s->FrameOfTick(loopStart);
    s->LoopEndFrame = loopEnd == 0 ? s->LengthFrames : s->FrameOfTick(loopEnd);
    s->LoopStartEvent = s->FirstEventAt(s->LoopStartFrame);
    // A loop without length cannot repeat.
    s->Repeats = s->LoopEndFrame > s->LoopStartFrame ? repeats : 0;
    s->Presets = PresetsSelected(*s);
    return s;
}
