// Work that costs processor time, not clock time: a fixed chain of integer arithmetic, calibrated
// once on a free core, so that threads sharing a core take longer, as real filtering and decoding
// do. Header only: the model body, a DLL of its own, runs the same work as the emulated host.
#pragma once

#include <windows.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

namespace cpu_work {

// The process's one calibration, shared by every module through the environment block: the first
// to calibrate publishes it, so that the body alone, its copies and the host's fetches agree.
const char UNITS_PER_MS_VARIABLE[] = "TANDREL_CPU_UNITS_PER_MS";

// One unit: a dependent chain of xorshift steps, all in registers, which no compiler shortens.
inline uint32_t run_units(uint32_t units, uint32_t state) {
    const int steps_per_unit = 256;
    for (uint32_t u = 0; u < units; ++u) {
        for (int i = 0; i < steps_per_unit; ++i) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
        }
    }
    return state;
}

inline double milliseconds_between(const LARGE_INTEGER& start, const LARGE_INTEGER& end) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return 1000.0 * static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// Units per millisecond on the calling thread: the fastest of several short trials after a warm-up,
// so that a moment of sharing the core makes the work longer later, never shorter.
inline double measure_units_per_ms() {
    volatile uint32_t sink = 0;
    uint32_t units = 16;
    double trial_ms = 0;
    LARGE_INTEGER start, end;
    // Grows the trial to about 2 ms; the first, short ones also wake the core up to speed.
    for (;;) {
        QueryPerformanceCounter(&start);
        sink = sink + run_units(units, 0x9e3779b9u);
        QueryPerformanceCounter(&end);
        trial_ms = milliseconds_between(start, end);
        if (trial_ms >= 2.0 || units >= (1u << 30)) break;
        units *= 2;
    }
    double best = units / (trial_ms > 0 ? trial_ms : 1e-3);
    for (int trial = 0; trial < 9; ++trial) {
        QueryPerformanceCounter(&start);
        sink = sink + run_units(units, 0x9e3779b9u + trial);
        QueryPerformanceCounter(&end);
        trial_ms = milliseconds_between(start, end);
        if (trial_ms > 0 && units / trial_ms > best) best = units / trial_ms;
    }
    return best;
}

// The process's calibration: the published one, else measured here and published.
inline double units_per_ms() {
    char text[64];
    DWORD length = GetEnvironmentVariableA(UNITS_PER_MS_VARIABLE, text, sizeof(text));
    if (length > 0 && length < sizeof(text)) {
        double published = atof(text);
        if (published > 0) return published;
    }
    double measured = measure_units_per_ms();
    snprintf(text, sizeof(text), "%.3f", measured);
    SetEnvironmentVariableA(UNITS_PER_MS_VARIABLE, text);
    return measured;
}

// Spends `ms` milliseconds of one free core's arithmetic at `rate` units per millisecond: the
// calibrated amount, topped up with more where the core ran it faster than the calibration (so
// never less than `ms`), and longer where threads share the core.
inline void spend_ms(double ms, double rate) {
    if (ms <= 0 || rate <= 0) return;
    volatile uint32_t sink = 0;
    LARGE_INTEGER start, now;
    QueryPerformanceCounter(&start);
    sink = sink + run_units(static_cast<uint32_t>(ms * rate + 0.5), 0x2545f491u);
    const uint32_t top_up_units = static_cast<uint32_t>(rate / 100) + 1;  // about 10 microseconds
    for (;;) {
        QueryPerformanceCounter(&now);
        if (milliseconds_between(start, now) >= ms) break;
        sink = sink + run_units(top_up_units, sink);
    }
}

}  // namespace cpu_work
