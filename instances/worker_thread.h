// A worker thread and its channel to the host's thread: two one-way hand-overs, each a state word
// and an auto-reset event, and four value slots, each slot with a single writer.
#pragma once

#include "relay/service_requests.h"
#include "relay/thread_states.h"

#include <windows.h>
#include <stdint.h>

#include <atomic>

class Runnable {
public:
    // Carries out the command in down_code/down_value on the worker; ends with signal_up.
    virtual void run() = 0;

protected:
    ~Runnable() = default;
};

// One direction of the channel, as one word: empty, posted by the sender, or blocked on by the
// receiver. The sender writes its slots, then posts; the receiver spins briefly for the post and
// only then blocks on the event. Posting and seeing whether the receiver blocks are one atomic
// exchange, and the event is set only for a receiver that blocks, so a hand-over met while
// spinning costs no system call on either side.
enum HandOverState { HAND_OVER_EMPTY = 0, HAND_OVER_POSTED = 1, HAND_OVER_BLOCKED = 2 };

struct HandOver {
    std::atomic<int> state{HAND_OVER_EMPTY};
};

struct WorkerThread {
    HANDLE up_event = INVALID_HANDLE_VALUE;    // set by the worker only
    HANDLE down_event = INVALID_HANDLE_VALUE;  // set by the host's thread only
    HANDLE thread = INVALID_HANDLE_VALUE;
    int down_code;        // written by the host's thread only
    int up_code;          // written by the worker only
    uintptr_t down_value;
    uintptr_t up_value;
    HandOver up;
    HandOver down;
    // How long a receiver on this channel spins before it blocks, in performance-counter ticks:
    // set by start from the processors the process may use, 0 where spinning would take a core
    // from a worker.
    int64_t spin_ticks = 0;
    Runnable* runnable = nullptr;
    DWORD thread_id = 0;  // the worker's, so a call can tell whether it runs there
    int state_entry = -1;  // the worker's entry in thread_states; -1 keeps none

    WorkerThread() = default;
    WorkerThread(const WorkerThread&) = delete;  // the thread holds this record's address
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Host's thread.
    void start(Runnable* target);
    void stop();
    void signal_down(int code, uintptr_t value);
    void wait_up();
    void send(int code, uintptr_t value);

    // Worker.
    void signal_up(int code, uintptr_t value);
    void wait_down();
    // An idle worker's wait: the next command is a frame or a settings change away, too far to
    // spin for.
    void wait_command();
    void post(int code, uintptr_t value);

    // Either side, for the entry of this worker.
    void note_state(uint32_t word) const {
        if (state_entry >= 0) set_thread_state(state_entry, word);
    }
    // The quit reply: publishes without touching the slots, which keep the last reply.
    void publish_up();
};

// Host's thread: waits until one of the workers has signalled up, or `timeout_ms` has passed, and
// answers like WaitForMultipleObjects: WAIT_OBJECT_0 + the lowest index that signalled, WAIT_TIMEOUT
// or WAIT_FAILED. It leaves that signal to the worker's wait_up, which then returns at once.
DWORD wait_for_any_up(WorkerThread* const* workers, int count, DWORD timeout_ms);
