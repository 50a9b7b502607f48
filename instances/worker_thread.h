// A worker thread and its channel to the host's thread: two manual-reset events and four value
// slots, each slot with a single writer, each event with one setting and one waiting side.
#pragma once

#include <windows.h>
#include <stdint.h>

// Down: host's thread to worker. Up: worker to host's thread.
enum ChannelCode {
    CHANNEL_QUIT = 0,              // down, awaited; the worker leaves its loop
    CHANNEL_GET_CACHE = 1,         // up request: frame number
    CHANNEL_PROC = 2,              // down, not awaited: ProcRequest*; reply: func_proc's BOOL
    CHANNEL_UPDATE = 3,            // down, awaited: UpdateRequest*; reply: func_update's BOOL
    CHANNEL_INIT = 4,              // down, awaited: 0; reply 0
    CHANNEL_GET_CACHE_EX = 5,      // up request: CacheExRequest*
    CHANNEL_IS_SAVING = 6,         // up request: editp
    CHANNEL_GET_FILE_INFO = 7,     // up request: FileInfoRequest*
    CHANNEL_IS_FILTER_ACTIVE = 8,  // up request: the fp the body passed
    CHANNEL_SERVICE = 9,           // up request: ServiceRequest*, any other service slot
};

// An up signal that asks the host's thread for a service, not a command's reply.
bool is_request_code(int code);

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
};
