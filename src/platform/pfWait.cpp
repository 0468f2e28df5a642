// The spin-then-sleep policy of threads that wait for one another.
#include "pfWait.h"

#include <sched.h>

#include <algorithm>

namespace {

// A spin never lasts longer than this, however slow a wake-up: past it the
// wait costs more of a core than the frame it might win is worth.
constexpr int64_t MaxSpinNs = 20'000;

} // namespace

int64_t SpinLimitNs(const WaitHistory& history) {
    // On one CPU the other thread runs only once this one stops; and before
    // its first sleep the thread knows no wake-up to weigh a spin against.
    if (history.Cpus <= 1 || history.WakeNs <= 0)
        return 0;
    // Spinning longer than a wake-up takes cannot win more than it costs.
    const int64_t limit = std::min(history.WakeNs, MaxSpinNs);
    const unsigned kept = std::min(history.Waits, WaitHistory::Kept);
    unsigned caught = 0;
    for (unsigned i = 0; i < kept; ++i)
        caught += history.WaitNs[i] <= limit;
    // Worth it only when most recent waits ended within the spin: a spin
    // that runs out costs its whole length on top of the sleep.
    return kept > 0 && caught * 4 >= kept * 3 ? limit : 0;
}

void NoteWait(WaitHistory& history, int64_t waitedNs, int64_t wakeNs) {
    history.WaitNs[history.Waits % WaitHistory::Kept] = std::max<int64_t>(waitedNs, 0);
    ++history.Waits;
    if (wakeNs >= 0)
        history.WakeNs =
            history.WakeNs > 0 ? (3 * history.WakeNs + wakeNs) / 4 : std::max<int64_t>(wakeNs, 1);
}

int AvailableCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    return std::max(1, CPU_COUNT(&set));
}
