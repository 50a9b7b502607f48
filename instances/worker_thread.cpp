// The worker's loop and both ends of its channel.
#include "instances/worker_thread.h"

#include "front/fatal_error.h"

#include <process.h>

static unsigned __stdcall worker_main(void* argument) {
    WorkerThread* worker = static_cast<WorkerThread*>(argument);
    for (;;) {
        worker->note_state(thread_state(STATE_IDLE, 0));
        worker->wait_down();
        if (worker->down_code == CHANNEL_QUIT) {
            break;
        }
        worker->runnable->run();
    }
    worker->note_state(thread_state(STATE_DONE, 0));
    // The quit reply carries nothing: stop() only needs to know the loop has ended.
    SetEvent(worker->up_event);
    return 0;
}

void WorkerThread::start(Runnable* target) {
    runnable = target;
    down_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    up_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // Without both events every later wait would be on an invalid handle and return at once.
    if (down_event == nullptr || up_event == nullptr) {
        fatal_error(FATAL_EVENT_NOT_CREATED, nullptr);
    }
    ResetEvent(down_event);
    ResetEvent(up_event);

    // The run-time's call, so that its per-thread state is set up for the body running there.
    unsigned id = 0;
    uintptr_t handle = _beginthreadex(nullptr, 0, &worker_main, this, 0, &id);
    if (handle == 0) {
        fatal_error(FATAL_THREAD_NOT_CREATED, nullptr);
    }
    thread = reinterpret_cast<HANDLE>(handle);
    thread_id = id;
    if (state_entry >= 0) set_state_thread_id(state_entry, id);
    // The host's thread serves every worker's requests, so it must not be starved by them.
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_ABOVE_NORMAL);
}

void WorkerThread::stop() {
    if (thread == INVALID_HANDLE_VALUE) {
        return;  // never started: there is no loop to end
    }
    {
        int instance_mask = state_entry >= worker_state_entry(0) ? 1 << (state_entry - worker_state_entry(0)) : 0;
        ThreadStateScope waiting(HOST_STATE_ENTRY, thread_state(STATE_WAITING_FOR_INSTANCES, instance_mask));
        send(CHANNEL_QUIT, 0);
        WaitForSingleObject(thread, INFINITE);
    }
    CloseHandle(thread);
    thread = INVALID_HANDLE_VALUE;
    thread_id = 0;
    CloseHandle(down_event);
    down_event = INVALID_HANDLE_VALUE;
    CloseHandle(up_event);
    up_event = INVALID_HANDLE_VALUE;
}

// The slots are written before the event is set, and read only after the wait on it returned:
// SetEvent and the wait order the accesses, so no lock is needed.
void WorkerThread::signal_down(int code, uintptr_t value) {
    down_code = code;
    down_value = value;
    SetEvent(down_event);
}

void WorkerThread::wait_up() {
    WaitForSingleObject(up_event, INFINITE);
    ResetEvent(up_event);
}

void WorkerThread::send(int code, uintptr_t value) {
    signal_down(code, value);
    wait_up();
}

void WorkerThread::signal_up(int code, uintptr_t value) {
    up_code = code;
    up_value = value;
    SetEvent(up_event);
}

void WorkerThread::wait_down() {
    WaitForSingleObject(down_event, INFINITE);
    ResetEvent(down_event);
}

void WorkerThread::post(int code, uintptr_t value) {
    signal_up(code, value);
    wait_down();
}
