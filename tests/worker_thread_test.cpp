// The worker's channel: commands and replies, requests within a command, start and stop.
#include "instances/worker_thread.h"

#include <gtest/gtest.h>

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

}  // namespace
