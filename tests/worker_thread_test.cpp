// The worker's channel: commands and replies, requests within a command, start and stop.
#include "instances/worker_thread.h"
#include "tests/support/stall_watchdog.h"

#include <gtest/gtest.h>

#include <stdio.h>

#include <atomic>
#include <vector>

namespace {

// Replies to every command with its own code and value + 1, after posting `requests` cache
// requests and keeping their answers; a gate, when set, holds the reply back.
struct ScriptedRunnable : Runnable {
    WorkerThread* worker = nullptr;
    int runs = 0;
    int requests = 0;
    DWORD thread_id = 0;
    HANDLE gate = nullptr;
    std::vector<uintptr_t> answers;
    std::vector<int> answer_codes;

    void run() override {
        ++runs;
        thread_id = GetCurrentThreadId();
        int code = worker->down_code;
        uintptr_t value = worker->down_value;
        for (int i = 0; i < requests; ++i) {
            worker->post(CHANNEL_GET_CACHE, static_cast<uintptr_t>(100 + i));
            answer_codes.push_back(worker->down_code);
            answers.push_back(worker->down_value);
        }
        if (gate != nullptr) WaitForSingleObject(gate, INFINITE);
        worker->signal_up(code, value + 1);
    }
};

class WorkerThreadTest : public ::testing::Test {
protected:
    void SetUp() override { runnable.worker = &worker; }
    void TearDown() override { worker.stop(); }
    WorkerThread worker;
    ScriptedRunnable runnable;
};

TEST_F(WorkerThreadTest, SynchronousCommandsRunOnTheWorkerAndReplyWithTheirOwnCode) {
    worker.start(&runnable);
    struct { int code; uintptr_t value; } commands[] = {{CHANNEL_INIT, 0}, {CHANNEL_UPDATE, 41}, {CHANNEL_INIT, 7}};
    for (const auto& command : commands) {
        worker.send(command.code, command.value);
        EXPECT_EQ(worker.up_code, command.code);
        EXPECT_EQ(worker.up_value, command.value + 1);
    }
    EXPECT_EQ(runnable.runs, 3);
    EXPECT_NE(runnable.thread_id, GetCurrentThreadId());
}

TEST_F(WorkerThreadTest, ProcSignalReturnsAtOnceAndTheReplyIsSeenOnlyByTheCallersWait) {
    runnable.gate = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    worker.start(&runnable);
    worker.signal_down(CHANNEL_PROC, 5);
    // The worker is held at its gate: no reply can have been signalled yet.
    EXPECT_EQ(WaitForSingleObject(worker.up_event, 50), static_cast<DWORD>(WAIT_TIMEOUT));
    SetEvent(runnable.gate);
    worker.wait_up();
    EXPECT_EQ(worker.up_code, CHANNEL_PROC);
    EXPECT_EQ(worker.up_value, 6u);
    EXPECT_EQ(WaitForSingleObject(worker.up_event, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "wait_up resets";
    CloseHandle(runnable.gate);
}

TEST_F(WorkerThreadTest, ManyRequestsWithinOneCommandAreAnsweredInOrder) {
    runnable.requests = 5;
    worker.start(&runnable);
    worker.signal_down(CHANNEL_PROC, 0);
    std::vector<uintptr_t> payloads;
    for (;;) {
        worker.wait_up();
        if (worker.up_code == CHANNEL_PROC) break;
        ASSERT_EQ(worker.up_code, CHANNEL_GET_CACHE);
        payloads.push_back(worker.up_value);
        worker.signal_down(CHANNEL_GET_CACHE, worker.up_value * 10);
    }
    EXPECT_EQ(payloads, (std::vector<uintptr_t>{100, 101, 102, 103, 104}));
    EXPECT_EQ(runnable.answers, (std::vector<uintptr_t>{1000, 1010, 1020, 1030, 1040}));
    EXPECT_EQ(runnable.answer_codes, std::vector<int>(5, CHANNEL_GET_CACHE));
}

TEST_F(WorkerThreadTest, StopOnAnIdleWorkerEndsTheThreadWithExitCodeZeroAndClosesTheHandles) {
    worker.start(&runnable);
    worker.send(CHANNEL_INIT, 0);
    HANDLE thread_copy = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), worker.thread, GetCurrentProcess(), &thread_copy, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    worker.stop();
    EXPECT_EQ(WaitForSingleObject(thread_copy, 0), static_cast<DWORD>(WAIT_OBJECT_0));
    DWORD exit_code = 1;
    EXPECT_TRUE(GetExitCodeThread(thread_copy, &exit_code));
    EXPECT_EQ(exit_code, 0u);
    CloseHandle(thread_copy);
    EXPECT_EQ(worker.up_event, INVALID_HANDLE_VALUE);
    EXPECT_EQ(worker.down_event, INVALID_HANDLE_VALUE);
    EXPECT_EQ(worker.thread, INVALID_HANDLE_VALUE);
    // The quit never reached run(), and left the last reply's code in place.
    EXPECT_EQ(runnable.runs, 1);
    EXPECT_EQ(worker.up_code, CHANNEL_INIT);
}

TEST_F(WorkerThreadTest, StoppingAWorkerThatNeverStartedReturnsAtOnce) {
    worker.stop();
    EXPECT_EQ(worker.thread, INVALID_HANDLE_VALUE);
    EXPECT_EQ(runnable.runs, 0);
}

TEST_F(WorkerThreadTest, StartRaisesTheHostThreadAboveNormalAndLeavesTheWorkerAtNormal) {
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL);
    worker.start(&runnable);
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_ABOVE_NORMAL);
    EXPECT_EQ(GetThreadPriority(worker.thread), THREAD_PRIORITY_NORMAL);
    WorkerThread second;
    ScriptedRunnable second_runnable;
    second_runnable.worker = &second;
    second.start(&second_runnable);
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_ABOVE_NORMAL);
    second.stop();
}


// A spinning receiver holds its core: with no more processors than instances it would take one
// from a worker, so there a channel only blocks.
TEST_F(WorkerThreadTest, ChannelsSpinOnlyWhereEveryWorkerAndTheHostsThreadHaveAProcessor) {
    DWORD_PTR process_mask = 0, system_mask = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask));
    int processors = 0;
    DWORD_PTR few = 0;  // the lowest INSTANCE_COUNT processors of the process's own
    for (DWORD_PTR bit = 1; bit != 0; bit <<= 1) {
        if ((process_mask & bit) == 0) continue;
        if (processors < INSTANCE_COUNT) few |= bit;
        ++processors;
    }
    ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), few));
    worker.start(&runnable);
    EXPECT_EQ(worker.spin_ticks, 0) << "with " << INSTANCE_COUNT << " processors for " << INSTANCE_COUNT << " instances";
    worker.stop();
    ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), process_mask));
    if (processors > INSTANCE_COUNT) {
        WorkerThread roomy;
        ScriptedRunnable roomy_runnable;
        roomy_runnable.worker = &roomy;
        roomy.start(&roomy_runnable);
        EXPECT_GT(roomy.spin_ticks, 0) << "with " << processors << " processors";
        roomy.send(CHANNEL_INIT, 0);
        EXPECT_EQ(roomy.up_code, CHANNEL_INIT);
        roomy.stop();
    }
}

// The hand-over hammered: several workers post requests as fast as they can, with pauses drawn
// so that the sides meet spinning, blocking and everywhere between, while the host's thread
// serves them through the multi-wait with every kind of timeout. A lost wake-up is a hang: a
// watchdog then names the thread that waits and for what, and ends the program.
const int HAMMER_WORKERS = 4;
const int HAMMER_FRAMES = 4;

uint32_t next_random(uint32_t* state) {
    *state = *state * 1664525u + 1013904223u;
    return *state >> 8;
}

// Between hand-overs: nothing, a few pauses, about a spin's length, or a yield of the core.
void hammer_pause(uint32_t* state) {
    uint32_t kind = next_random(state) % 8;
    if (kind < 3) return;
    if (kind == 7) {
        Sleep(0);
        return;
    }
    int pauses = kind < 5 ? static_cast<int>(next_random(state) % 16) : static_cast<int>(next_random(state) % 4000);
    for (int i = 0; i < pauses; ++i) YieldProcessor();
}

uintptr_t hammer_answer(uintptr_t payload) {
    return payload * 3 + 1;
}

struct HammerWorker : Runnable {
    WorkerThread worker;
    int index = 0;
    int requests = 0;
    std::atomic<int> done{0};         // requests answered so far in this frame
    std::atomic<bool> asking{false};  // inside post, waiting for an answer
    int wrong_answers = 0;
    uint32_t random = 1;

    void run() override {
        for (int i = 0; i < requests; ++i) {
            uintptr_t payload = static_cast<uintptr_t>(index) << 24 | static_cast<uintptr_t>(i);
            hammer_pause(&random);
            asking.store(true);
            worker.post(CHANNEL_GET_CACHE, payload);
            asking.store(false);
            if (worker.down_code != CHANNEL_GET_CACHE || worker.down_value != hammer_answer(payload)) ++wrong_answers;
            done.store(i + 1);
        }
        hammer_pause(&random);
        worker.signal_up(CHANNEL_PROC, static_cast<uintptr_t>(wrong_answers));
    }
};

struct HammerCase {
    const char* name;
    int64_t spin_ticks;  // -1: what start chose for this machine
    int requests;        // per worker and frame
};

void PrintTo(const HammerCase& hammer, std::ostream* out) {
    *out << hammer.name;
}

class ChannelHammer : public ::testing::TestWithParam<HammerCase> {};

const char* state_name(const HandOver& hand_over) {
    switch (hand_over.state.load()) {
    case HAND_OVER_EMPTY: return "empty";
    case HAND_OVER_POSTED: return "posted";
    case HAND_OVER_BLOCKED: return "blocked on by its receiver";
    default: return "in no known state";
    }
}

struct Watchdog {
    HammerWorker* workers;
    std::atomic<const char*> host_state{"starting"};
    std::atomic<int> host_serving{-1};
    HANDLE finished = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = nullptr;
    // A stall is a time without any hand-over, not a slow run: on a loaded machine the whole
    // hammer takes many times its calm time, and still every request is answered.
    DWORD quiet_limit_ms = 20000;

    int progress() const {
        int sum = 0;
        for (int k = 0; k < HAMMER_WORKERS; ++k) sum += workers[k].done.load();
        return sum;
    }

    static DWORD WINAPI watch(void* argument) {
        Watchdog* self = static_cast<Watchdog*>(argument);
        int last = -1;
        DWORD quiet_since = GetTickCount();
        for (;;) {
            if (WaitForSingleObject(self->finished, 250) == WAIT_OBJECT_0) return 0;
            int now = self->progress();
            if (now != last) {
                last = now;
                quiet_since = GetTickCount();
            } else if (GetTickCount() - quiet_since >= self->quiet_limit_ms) {
                break;
            }
        }
        fprintf(stderr, "hand-over stalled: no request answered for %lu s; the host's thread is %s (worker %d)\n",
                self->quiet_limit_ms / 1000, self->host_state.load(), self->host_serving.load());
        for (int k = 0; k < HAMMER_WORKERS; ++k) {
            const HammerWorker& w = self->workers[k];
            fprintf(stderr, "  worker %d: %s after %d of %d requests; up %s, down %s\n", k,
                    w.asking.load() ? "waits for the answer to its request" : "is not in a request", w.done.load(),
                    w.requests, state_name(w.worker.up), state_name(w.worker.down));
        }
        fflush(stderr);
        // Where each thread stands, so that a stall inside a system call shows as one.
        test_support::print_thread_report();
        ExitProcess(3);
    }
};

TEST_P(ChannelHammer, EveryRequestOfEveryWorkerIsAnsweredWithItsOwnAnswerAndNothingHangs) {
    const HammerCase& hammer = GetParam();
    HammerWorker workers[HAMMER_WORKERS];
    Watchdog watchdog;
    watchdog.workers = workers;
    watchdog.thread = CreateThread(nullptr, 0, &Watchdog::watch, &watchdog, 0, nullptr);
    WorkerThread* channels[HAMMER_WORKERS];
    for (int k = 0; k < HAMMER_WORKERS; ++k) {
        workers[k].index = k;
        workers[k].requests = hammer.requests;
        workers[k].random = 12345u + 977u * static_cast<uint32_t>(k);
        workers[k].worker.start(&workers[k]);
        if (hammer.spin_ticks >= 0) workers[k].worker.spin_ticks = hammer.spin_ticks;
        channels[k] = &workers[k].worker;
    }
    const DWORD timeouts[] = {0, 1, INFINITE, INFINITE};
    uint32_t random = 99;
    int served = 0;
    for (int frame = 0; frame < HAMMER_FRAMES; ++frame) {
        for (int k = 0; k < HAMMER_WORKERS; ++k) {
            workers[k].done.store(0);
            workers[k].worker.signal_down(CHANNEL_PROC, 0);
        }
        int completed = 0;
        while (completed < HAMMER_WORKERS) {
            watchdog.host_state.store("waiting for any worker's signal");
            DWORD timeout = timeouts[next_random(&random) % 4];
            DWORD signalled = wait_for_any_up(channels, HAMMER_WORKERS, timeout);
            if (signalled == WAIT_TIMEOUT) {
                ASSERT_NE(timeout, INFINITE);
                continue;
            }
            ASSERT_LT(signalled, WAIT_OBJECT_0 + HAMMER_WORKERS);
            int k = static_cast<int>(signalled - WAIT_OBJECT_0);
            watchdog.host_serving.store(k);
            watchdog.host_state.store("taking the signal it was told of");
            workers[k].worker.wait_up();
            if (workers[k].worker.up_code == CHANNEL_PROC) {
                EXPECT_EQ(workers[k].worker.up_value, 0u) << "worker " << k << " got wrong answers";
                EXPECT_EQ(workers[k].done.load(), hammer.requests);
                ++completed;
                continue;
            }
            ASSERT_EQ(workers[k].worker.up_code, CHANNEL_GET_CACHE);
            ++served;
            hammer_pause(&random);
            workers[k].worker.signal_down(CHANNEL_GET_CACHE, hammer_answer(workers[k].worker.up_value));
        }
    }
    EXPECT_EQ(served, HAMMER_WORKERS * HAMMER_FRAMES * hammer.requests);
    for (int k = 0; k < HAMMER_WORKERS; ++k) {
        workers[k].worker.stop();
    }
    SetEvent(watchdog.finished);
    WaitForSingleObject(watchdog.thread, INFINITE);
    CloseHandle(watchdog.thread);
    CloseHandle(watchdog.finished);
}

// No spin at all (every hand-over blocks), a spin that ends around the moment the other side
// publishes, and this machine's own.
INSTANTIATE_TEST_SUITE_P(Spins, ChannelHammer,
                         ::testing::Values(HammerCase{"BlockingOnly", 0, 400}, HammerCase{"SpinOfOneTick", 1, 800},
                                           HammerCase{"SpinOfAFewMicroseconds", 30, 1000},
                                           HammerCase{"SpinOfThisMachine", -1, 3000}),
                         [](const ::testing::TestParamInfo<HammerCase>& info) { return std::string(info.param.name); });

}  // namespace
