// What each of the plug-in's threads is doing: one word per thread, which any other thread (a
// watchdog, a debugger) may read at any time to name the thread a stall waits in. The table lives
// in a section of its own, found through the loaded module's section headers, so the plug-in needs
// no export for it and a reader needs no call into the plug-in.
#pragma once

#include "relay/service_requests.h"

#include <atomic>
#include <stdint.h>

#define TANDREL_STATE_SECTION ".tstate"
#if defined(_MSC_VER)
#pragma section(".tstate", read, write)
#define TANDREL_IN_STATE_SECTION __declspec(allocate(".tstate"))
#else
#define TANDREL_IN_STATE_SECTION __attribute__((section(".tstate")))
#endif

// The table's first bytes, so that a reader knows it found this table and not a namesake.
#define TANDREL_STATE_MAGIC "TandrelStates v1"
const int STATE_MAGIC_BYTES = 16;

// A word is the kind in its top byte and a 24-bit argument below it.
enum ThreadStateKind : uint32_t {
    STATE_NOT_STARTED = 0,          // no thread behind the entry yet
    STATE_IDLE = 1,                 // worker: waiting for a command; host's thread: outside the plug-in
    STATE_DONE = 2,                 // worker: its loop has ended
    STATE_FILTERING = 3,            // the body's func_proc for frame a (the host's thread: the body alone)
    STATE_RUNNING_COMMAND = 4,      // worker: the command with channel code a (init, update, deliver)
    STATE_WAITING_ANSWER = 5,       // worker: posted its call of service slot a, waits for the answer
    STATE_IN_FRAME_PROC = 6,        // host's thread: inside func_proc for frame a
    STATE_FETCHING = 7,             // host's thread: inside the host's fetch of frame a
    STATE_WAITING_FOR_INSTANCES = 8,  // host's thread: waits for a reply from the instances in mask a
    STATE_SERVING = 9,              // host's thread: serves instance (a & 0xff)'s request with code a >> 8
};

const uint32_t STATE_ARGUMENT_MASK = 0x00ffffff;

inline uint32_t thread_state(ThreadStateKind kind, int argument) {
    return (static_cast<uint32_t>(kind) << 24) | (static_cast<uint32_t>(argument) & STATE_ARGUMENT_MASK);
}
inline ThreadStateKind state_kind(uint32_t word) {
    return static_cast<ThreadStateKind>(word >> 24);
}
// Signed again: a frame number may be negative.
inline int state_argument(uint32_t word) {
    uint32_t argument = word & STATE_ARGUMENT_MASK;
    return (argument & 0x00800000) != 0 ? static_cast<int>(argument | 0xff000000) : static_cast<int>(argument);
}

// Apart from each other, so that one thread's stores never slow another's.
struct alignas(64) ThreadStateEntry {
    std::atomic<uint32_t> word{0};
    std::atomic<uint32_t> thread_id{0};
};

const int HOST_STATE_ENTRY = 0;
const int STATE_ENTRIES = 1 + MAX_INSTANCES;
inline int worker_state_entry(int k) {
    return 1 + k;
}

struct ThreadStateTable {
    char magic[STATE_MAGIC_BYTES];  // TANDREL_STATE_MAGIC without its terminator
    uint32_t instance_count;
    ThreadStateEntry entries[STATE_ENTRIES];
};

extern ThreadStateTable thread_states;

// Plain relaxed stores: a reader wants a recent word, not an ordering, and each costs a move.
inline void set_thread_state(int entry, uint32_t word) {
    thread_states.entries[entry].word.store(word, std::memory_order_relaxed);
}
inline void set_state_thread_id(int entry, uint32_t id) {
    thread_states.entries[entry].thread_id.store(id, std::memory_order_relaxed);
}

// Sets an entry for the scope and gives it back its word at the end, for a step inside another;
// entry -1 (a worker without one) keeps nothing.
class ThreadStateScope {
public:
    ThreadStateScope(int entry, uint32_t word) : entry_(entry), previous_(0) {
        if (entry_ < 0) return;
        previous_ = thread_states.entries[entry_].word.load(std::memory_order_relaxed);
        set_thread_state(entry_, word);
    }
    ~ThreadStateScope() {
        if (entry_ >= 0) set_thread_state(entry_, previous_);
    }
    ThreadStateScope(const ThreadStateScope&) = delete;
    ThreadStateScope& operator=(const ThreadStateScope&) = delete;

private:
    int entry_;
    uint32_t previous_;
};
