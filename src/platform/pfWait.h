// How long a thread that waits for another of this process spins before it
// sleeps. Spinning saves the wake-up only while the other thread is running
// and about to finish; where it cannot run at once (one CPU, or more runnable
// threads than CPUs) every spin is a core's time lost. So a waiter spins only
// as long as its own recent waits show it pays, and sleeps at once otherwise.
#pragma once

#include <cstdint>

// What one thread has learned from its latest waits of one kind.
struct WaitHistory {
    static constexpr unsigned Kept = 8;
    int64_t WaitNs[Kept] = {}; // the latest waits, from their start until the other thread's change
    unsigned Waits = 0;        // waits noted so far
    int64_t WakeNs = 0; // how long a sleeper took to run again once told, smoothed; 0: unknown
    int Cpus = 0;       // the CPUs the thread may run on
};

// The longest the next wait should spin before it sleeps, in nanoseconds.
int64_t SpinLimitNs(const WaitHistory& history);

// Notes a finished wait: how long the other thread took to make its change,
// and, for a wait that slept, how long it then took to wake (else negative).
void NoteWait(WaitHistory& history, int64_t waitedNs, int64_t wakeNs);

// How many CPUs the calling thread may run on (its affinity set, which
// taskset and cpusets narrow), at least 1.
int AvailableCpus();
