// A worker thread and its channel to the host's thread: two manual-reset events and four value
// slots, each slot with a single writer, each event with one setting and one waiting side.
#pragma once

#include "relay/service_requests.h"
#include "relay/thread_states.h"

#include <windows.h>
#include <stdint.h>


class Runnable {
public:
    // Carries out the command in down_code/down_value on the worker; ends with signal_up.
    virtual void run() = 0;

protected:
    ~Runnable() = default;
};

struct WorkerThread {
    HANDLE up_event = INVALID_HANDLE_VALUE;    // set by the worker only
    HANDLE down_event = INVALID_HANDLE_VALUE;  // set by the host's thread only
    HANDLE thread = INVALID_HANDLE_VALUE;
    int down_code;        // written by the host's thread only
    int up_code;          // written by the worker only
    uintptr_t down_value;
    uintptr_t up_value;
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
    void post(int code, uintptr_t value);

    // Either side, for the entry of this worker.
    void note_state(uint32_t word) const {
        if (state_entry >= 0) set_thread_state(state_entry, word);
    }
};
