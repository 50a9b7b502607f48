// Where the model body notes how long each of its cheap service calls took, for the benchmark:
// one record in the benchmark's memory, its address in the environment block, shared by the body
// alone and every copy in the process.
#pragma once

#include <windows.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

namespace call_log {

const char ADDRESS_VARIABLE[] = "TANDREL_MODEL_CALL_LOG";
const int CAPACITY = 1 << 18;

struct CallLog {
    volatile LONG count;       // calls noted so far; past CAPACITY they are counted, not kept
    float microseconds[CAPACITY];
};

// The benchmark's record, or null when no one asked for the calls to be noted.
inline CallLog* published() {
    char text[32];
    DWORD length = GetEnvironmentVariableA(ADDRESS_VARIABLE, text, sizeof(text));
    if (length == 0 || length >= sizeof(text)) return nullptr;
    return reinterpret_cast<CallLog*>(static_cast<uintptr_t>(strtoul(text, nullptr, 16)));
}

inline void publish(CallLog* log) {
    char text[32];
    snprintf(text, sizeof(text), "%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(log)));
    SetEnvironmentVariableA(ADDRESS_VARIABLE, log != nullptr ? text : nullptr);
}

// Safe from any thread: each call takes its own entry.
inline void note(CallLog* log, float microseconds) {
    LONG index = InterlockedIncrement(&log->count) - 1;
    if (index < CAPACITY) log->microseconds[index] = microseconds;
}

}  // namespace call_log
