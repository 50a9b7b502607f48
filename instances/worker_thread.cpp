// The worker's loop and both ends of its channel.
#include "instances/worker_thread.h"

#include "front/fatal_error.h"
#include "front/instance_count.h"

#include <process.h>

namespace {

// A relayed call answered while both sides spin costs well under this; a wait longer than this
// is a fetch or a body's work, and blocking costs little beside it.
const int64_t SPIN_MICROSECONDS = 200;
// The host's thread, with several workers filtering, spins longer: their requests come from all of
// them, and each one it meets spinning saves both sides a block.
const int64_t HOST_SPIN_FACTOR = 3;

int64_t counter_now() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

int usable_processors() {
    DWORD_PTR process_mask = 0, system_mask = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) || process_mask == 0) {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        return static_cast<int>(info.dwNumberOfProcessors);
    }
    int count = 0;
    for (DWORD_PTR mask = process_mask; mask != 0; mask &= mask - 1) ++count;
    return count;
}

bool is_posted(const HandOver& hand_over) {
    return hand_over.state.load(std::memory_order_acquire) == HAND_OVER_POSTED;
}

// Spins until the post is seen or `ticks` have passed; the pause keeps the spinning core's
// sibling and the bus quiet, and the clock is read only now and then.
bool spin_for_post(const HandOver& hand_over, int64_t ticks) {
    if (ticks <= 0) return false;
    const int64_t end = counter_now() + ticks;
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            if (is_posted(hand_over)) return true;
            YieldProcessor();
        }
        if (counter_now() >= end) return false;
    }
}

// The slots are written before this, and the exchange releases them. A sender that finds the
// receiver blocked owes it the event; the exchange is the one step that both posts and looks, so
// no receiver can block after a post it missed, nor take a post before the event owed for it.
void publish(HandOver& hand_over, HANDLE event) {
    if (hand_over.state.exchange(HAND_OVER_POSTED, std::memory_order_acq_rel) == HAND_OVER_BLOCKED) {
        SetEvent(event);
    }
}

// Says the receiver will block: false when the post came first.
bool announce_block(HandOver& hand_over) {
    int expected = HAND_OVER_EMPTY;
    return hand_over.state.compare_exchange_strong(expected, HAND_OVER_BLOCKED, std::memory_order_acq_rel);
}

// A receiver that said it would block and then did not wait for this channel takes it back; if the
// sender posted first, it saw the block and its SetEvent is owed, so the (auto-reset) event is
// consumed here: every set meets exactly one wait, and none is left for the next hand-over.
void withdraw_block(HandOver& hand_over, HANDLE event) {
    int expected = HAND_OVER_BLOCKED;
    if (!hand_over.state.compare_exchange_strong(expected, HAND_OVER_EMPTY, std::memory_order_acq_rel)) {
        WaitForSingleObject(event, INFINITE);
    }
}

// Cleared once the slots are read: the sender posts again only after this side has answered.
void take_post(HandOver& hand_over) {
    hand_over.state.store(HAND_OVER_EMPTY, std::memory_order_relaxed);
}

// Waits for the sender's post, spinning first.
void receive(HandOver& hand_over, HANDLE event, int64_t spin_ticks) {
    if (!spin_for_post(hand_over, spin_ticks) && announce_block(hand_over)) {
        WaitForSingleObject(event, INFINITE);  // set by the sender's post, which found the block
        while (!is_posted(hand_over)) {
            YieldProcessor();  // posted before the set; the wait already ordered it
        }
    }
    take_post(hand_over);
}

unsigned __stdcall worker_main(void* argument) {
    WorkerThread* worker = static_cast<WorkerThread*>(argument);
    for (;;) {
        worker->note_state(thread_state(STATE_IDLE, 0));
        worker->wait_command();
        if (worker->down_code == CHANNEL_QUIT) {
            break;
        }
        worker->runnable->run();
    }
    worker->note_state(thread_state(STATE_DONE, 0));
    // The quit reply carries nothing: stop() only needs to know the loop has ended.
    worker->publish_up();
    return 0;
}

}  // namespace

void WorkerThread::start(Runnable* target) {
    runnable = target;
    // Auto-reset: a set is consumed by the one wait it was made for, without a reset call, which
    // under Wine is a round trip to its server.
    down_event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    up_event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    // Without both events every later wait would be on an invalid handle and return at once.
    if (down_event == nullptr || up_event == nullptr) {
        fatal_error(FATAL_EVENT_NOT_CREATED, nullptr);
    }
    ResetEvent(down_event);
    ResetEvent(up_event);
    up.state.store(HAND_OVER_EMPTY);
    down.state.store(HAND_OVER_EMPTY);
    // A spinning thread holds its core: only where every worker and the host's thread have one
    // of their own does a spin cost nobody else's work.
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    spin_ticks = usable_processors() > instance_count() ? frequency.QuadPart * SPIN_MICROSECONDS / 1000000 : 0;

    // Idle from the start, before the new thread first runs: it has no command yet, and a reader
    // (a test right after func_init, the watchdog) must not find a worker that reads as nothing.
    note_state(thread_state(STATE_IDLE, 0));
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

void WorkerThread::signal_down(int code, uintptr_t value) {
    down_code = code;
    down_value = value;
    publish(down, down_event);
}

void WorkerThread::wait_up() {
    receive(up, up_event, spin_ticks);
}

void WorkerThread::send(int code, uintptr_t value) {
    signal_down(code, value);
    wait_up();
}

void WorkerThread::signal_up(int code, uintptr_t value) {
    up_code = code;
    up_value = value;
    publish(up, up_event);
}

void WorkerThread::publish_up() {
    publish(up, up_event);
}

void WorkerThread::wait_down() {
    receive(down, down_event, spin_ticks);
}

void WorkerThread::wait_command() {
    receive(down, down_event, 0);
}

void WorkerThread::post(int code, uintptr_t value) {
    signal_up(code, value);
    wait_down();
}

DWORD wait_for_any_up(WorkerThread* const* workers, int count, DWORD timeout_ms) {
    if (count <= 0 || count > MAX_INSTANCES) return WAIT_FAILED;
    auto lowest_posted = [&]() -> int {
        for (int i = 0; i < count; ++i) {
            if (is_posted(workers[i]->up)) return i;
        }
        return -1;
    };
    int found = lowest_posted();
    if (found >= 0) return WAIT_OBJECT_0 + static_cast<DWORD>(found);

    // Spins while the workers filter, for at most the host's spin and never past the timeout,
    // which the block then shortens by the time spun.
    int64_t spin_ticks = workers[0]->spin_ticks * HOST_SPIN_FACTOR;
    int64_t ticks_per_ms = 0;
    if (timeout_ms != INFINITE) {
        LARGE_INTEGER frequency;
        QueryPerformanceFrequency(&frequency);
        ticks_per_ms = frequency.QuadPart / 1000;
        const int64_t timeout_ticks = ticks_per_ms * static_cast<int64_t>(timeout_ms);
        if (timeout_ticks < spin_ticks) spin_ticks = timeout_ticks;
    }
    if (spin_ticks > 0) {
        const int64_t end = counter_now() + spin_ticks;
        do {
            for (int round = 0; round < 16; ++round) {
                found = lowest_posted();
                if (found >= 0) return WAIT_OBJECT_0 + static_cast<DWORD>(found);
                YieldProcessor();
            }
        } while (counter_now() < end);
        if (timeout_ms != INFINITE && ticks_per_ms > 0) {
            const DWORD spun_ms = static_cast<DWORD>(spin_ticks / ticks_per_ms);
            timeout_ms = spun_ms < timeout_ms ? timeout_ms - spun_ms : 0;
        }
    }
    if (timeout_ms == 0) return WAIT_TIMEOUT;

    // Every channel is told, in order, until one turns out to be posted already.
    HANDLE events[MAX_INSTANCES];
    int announced = 0;
    while (announced < count && announce_block(workers[announced]->up)) {
        events[announced] = workers[announced]->up_event;
        ++announced;
    }
    DWORD signalled = WAIT_TIMEOUT;
    if (announced == count) {
        signalled = WaitForMultipleObjects(static_cast<DWORD>(count), events, FALSE, timeout_ms);
    }
    // Every other block is taken back, and every event a worker set for one consumed (the wait
    // consumed the one it returned for), so that no channel is left with a set event or a block
    // that nobody waits in.
    for (int i = 0; i < announced; ++i) {
        if (signalled != WAIT_OBJECT_0 + static_cast<DWORD>(i)) {
            withdraw_block(workers[i]->up, events[i]);
        }
    }
    if (signalled == WAIT_FAILED) return WAIT_FAILED;
    found = lowest_posted();
    return found >= 0 ? WAIT_OBJECT_0 + static_cast<DWORD>(found) : WAIT_TIMEOUT;
}
