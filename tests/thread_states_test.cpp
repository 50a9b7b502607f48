// The plug-in's thread states, read the way a watchdog reads them, at the moments the host sees:
// inside its own fetches, inside the services it performs for a worker, and between requests; and
// the watchdog itself, in a child run of this program that stalls on purpose.
#include "emulated_host/emulated_host.h"
#include "tests/support/plugin_folder.h"
#include "tests/support/stall_watchdog.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <stdlib.h>
#include <string>
#include <vector>

using test_support::FolderSpec;
using test_support::PluginFolder;

namespace {

const int TRACK_RADIUS = 0;

struct Snapshot {
    uint32_t words[STATE_ENTRIES];
};

Snapshot take(const ThreadStateTable* table) {
    Snapshot snapshot;
    for (int entry = 0; entry < STATE_ENTRIES; ++entry) {
        snapshot.words[entry] = table->entries[entry].word.load(std::memory_order_relaxed);
    }
    return snapshot;
}

struct Recorder {
    const ThreadStateTable* table = nullptr;
    std::vector<Snapshot> snapshots;
};

// Runs inside every get_ycp_filtering_cache_ex the host performs, on the host's thread.
void record_states(void* context, int) {
    Recorder* recorder = static_cast<Recorder*>(context);
    recorder->snapshots.push_back(take(recorder->table));
}

uint32_t word(ThreadStateKind kind, int argument) {
    return thread_state(kind, argument);
}

emuhost::ClipGeometry small_clip(int n) {
    emuhost::ClipGeometry geometry;
    geometry.w = 64;
    geometry.h = 48;
    geometry.frame_n = 3 * n;
    return geometry;
}

class ThreadStates : public ::testing::TestWithParam<int> {
protected:
    ThreadStates() : folder_(spec()), host(small_clip(GetParam())) {}

    static FolderSpec spec() {
        FolderSpec folder;
        folder.instance_count = GetParam();
        return folder;
    }

    void SetUp() override {
        n = GetParam();
        ASSERT_TRUE(host.load(folder_.plugin_path().c_str()));
        ASSERT_NE(host.get_table(), nullptr);
        table = test_support::thread_state_table(host.module());
        ASSERT_NE(table, nullptr) << "no thread states in the plug-in's module";
        host.init();
        host.update(emuhost::UPDATE_STATUS_ALL);
        host.set_track(TRACK_RADIUS, 1);  // the body fetches its neighbours: requests to serve
        // After a change the body filters its first two frames alone (its cache request, its
        // cost); the runs the tests look at come after them.
        host.proc(3 * n - 2);
        host.proc(3 * n - 1);
    }

    // The host always ends a filter with func_exit before it unloads it; without it a worker may
    // still be on its way back into its wait when the module goes.
    void TearDown() override {
        if (!exited) host.exit();
    }

    void expect_at_rest(const char* when) {
        EXPECT_EQ(table->entries[HOST_STATE_ENTRY].word.load(), word(STATE_IDLE, 0)) << when;
        for (int k = 0; k < n; ++k) {
            EXPECT_EQ(table->entries[worker_state_entry(k)].word.load(), word(STATE_IDLE, 0)) << when << ", instance " << k;
        }
    }

    PluginFolder folder_;
    emuhost::Host host;
    int n = 0;
    const ThreadStateTable* table = nullptr;
    bool exited = false;
};

TEST_P(ThreadStates, EveryThreadHasItsOwnIdAndIsIdleBetweenRequests) {
    EXPECT_EQ(static_cast<int>(table->instance_count), n);
    EXPECT_EQ(table->entries[HOST_STATE_ENTRY].thread_id.load(), GetCurrentThreadId());
    std::vector<uint32_t> ids;
    for (int k = 0; k < n; ++k) {
        uint32_t id = table->entries[worker_state_entry(k)].thread_id.load();
        EXPECT_NE(id, 0u) << "instance " << k;
        EXPECT_NE(id, GetCurrentThreadId()) << "instance " << k;
        for (uint32_t other : ids) EXPECT_NE(id, other) << "instance " << k;
        ids.push_back(id);
    }
    expect_at_rest("after func_init");
    host.proc(0);
    expect_at_rest("after a parallel run");
    host.proc(3 * n - 1);
    expect_at_rest("after a frame filtered alone");
    host.exit();
    exited = true;
    EXPECT_EQ(table->entries[HOST_STATE_ENTRY].word.load(), word(STATE_IDLE, 0));
    for (int k = 0; k < n; ++k) {
        EXPECT_EQ(table->entries[worker_state_entry(k)].word.load(), word(STATE_DONE, 0)) << "instance " << k;
    }
}

// Inside a service the host performs, the host's thread is either fetching for the plug-in or
// serving one instance, which then waits for exactly that service; every other worker filters
// its own frame of the run, waits for an answer (its cache request too), or has finished.
TEST_P(ThreadStates, InsideTheHostsServicesTheStatesNameTheFetchOrTheInstanceServed) {
    Recorder recorder;
    recorder.table = table;
    host.set_service_hook(SLOT_GET_CACHE_EX, &record_states, &recorder);
    const int first = n;  // a run of its own, not the one that settled the cache
    host.proc(first);
    host.set_service_hook(SLOT_GET_CACHE_EX, nullptr, nullptr);
    ASSERT_FALSE(recorder.snapshots.empty());

    int fetches = 0;
    int served = 0;
    for (const Snapshot& snapshot : recorder.snapshots) {
        uint32_t host_word = snapshot.words[HOST_STATE_ENTRY];
        int served_instance = -1;
        if (state_kind(host_word) == STATE_FETCHING) {
            ++fetches;
            EXPECT_GE(state_argument(host_word), first);
        } else {
            ASSERT_EQ(state_kind(host_word), STATE_SERVING) << std::hex << host_word;
            served_instance = state_argument(host_word) & 0xff;
            EXPECT_EQ(state_argument(host_word) >> 8, CHANNEL_GET_CACHE_EX);
            ASSERT_LT(served_instance, n);
            EXPECT_EQ(snapshot.words[worker_state_entry(served_instance)], word(STATE_WAITING_ANSWER, SLOT_GET_CACHE_EX));
            ++served;
        }
        for (int k = 0; k < n; ++k) {
            uint32_t worker = snapshot.words[worker_state_entry(k)];
            // The first run after a change is a history check run: the last instance filters the
            // run's first frame too.
            int frame = k == n - 1 ? first : first + k;
            bool expected = worker == word(STATE_FILTERING, frame) || worker == word(STATE_IDLE, 0) ||
                            state_kind(worker) == STATE_WAITING_ANSWER;
            EXPECT_TRUE(expected) << "instance " << k << ": 0x" << std::hex << worker;
        }
    }
    EXPECT_GT(fetches, 0);
    EXPECT_GT(served, 0);
    expect_at_rest("after the run");
}

TEST_P(ThreadStates, NearTheEndTheHostsThreadFiltersAlone) {
    Recorder recorder;
    recorder.table = table;
    const int last = 3 * n - 1;
    host.set_service_hook(SLOT_GET_CACHE_EX, &record_states, &recorder);
    host.proc(last);
    host.set_service_hook(SLOT_GET_CACHE_EX, nullptr, nullptr);
    bool alone_seen = false;
    for (const Snapshot& snapshot : recorder.snapshots) {
        uint32_t host_word = snapshot.words[HOST_STATE_ENTRY];
        alone_seen = alone_seen || host_word == word(STATE_FILTERING, last);
        EXPECT_TRUE(host_word == word(STATE_FILTERING, last) || host_word == word(STATE_FETCHING, last))
            << std::hex << host_word;
    }
    EXPECT_TRUE(alone_seen);
}

INSTANTIATE_TEST_SUITE_P(AllBuilds, ThreadStates, ::testing::ValuesIn(test_support::instance_counts()),
                         [](const ::testing::TestParamInfo<int>& info) { return "N" + std::to_string(info.param); });

// ---------------------------------------------------------------------------------------------
// The watchdog, in a child run of this program that stalls where the scenario says.

const char SCENARIO_VARIABLE[] = "TANDREL_STALL_SCENARIO";

// Stops the host's thread for good once it serves a worker's request (the plug-in's own fetches
// pass).
void stall_when_serving(void* context, int) {
    const ThreadStateTable* table = static_cast<const ThreadStateTable*>(context);
    if (state_kind(table->entries[HOST_STATE_ENTRY].word.load()) == STATE_SERVING) Sleep(INFINITE);
}

// Only in a child run: the host's thread stops for good, with the plug-in at work ("inside":
// inside a service for a worker) or at rest ("outside": between two steps of a loaded host).
TEST(StallScenario, HostsThreadStopsWhereTheScenarioSays) {
    const char* scenario = getenv(SCENARIO_VARIABLE);
    if (scenario == nullptr) GTEST_SKIP() << "run by the Watchdog tests only";
    FolderSpec spec;
    PluginFolder folder(spec);
    emuhost::Host host(small_clip(spec.instance_count));
    ASSERT_TRUE(host.load(folder.plugin_path().c_str()));
    ASSERT_NE(host.get_table(), nullptr);
    host.init();
    host.update(emuhost::UPDATE_STATUS_ALL);
    host.set_track(TRACK_RADIUS, 1);
    // The body's first frame alone (its cache request); then runs.
    host.proc(0);
    if (std::string(scenario) == "inside") {
        const ThreadStateTable* table = test_support::thread_state_table(host.module());
        ASSERT_NE(table, nullptr);
        host.set_service_hook(SLOT_GET_CACHE_EX, &stall_when_serving, const_cast<ThreadStateTable*>(table));
        host.proc(spec.instance_count);
    } else {
        Sleep(INFINITE);
    }
    FAIL() << "the stall ended";
}

struct ChildRun {
    bool started = false;
    bool ended = false;
    DWORD exit_code = 0;
    std::string output;
};

ChildRun run_scenario(const char* scenario) {
    ChildRun run;
    char program[MAX_PATH];
    GetModuleFileNameA(nullptr, program, sizeof(program));
    std::string command = std::string("\"") + program + "\" --gtest_filter=StallScenario.*";
    SetEnvironmentVariableA(SCENARIO_VARIABLE, scenario);
    SetEnvironmentVariableA("TANDREL_WATCHDOG_SECONDS", "2");
    SetEnvironmentVariableA("TANDREL_WATCHDOG_NO_DEBUGGER", "1");

    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    CreatePipe(&read_end, &write_end, &inherit, 0);
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = write_end;
    startup.hStdError = write_end;
    PROCESS_INFORMATION process = {};
    std::vector<char> line(command.begin(), command.end());
    line.push_back('\0');
    run.started = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
    SetEnvironmentVariableA(SCENARIO_VARIABLE, nullptr);
    SetEnvironmentVariableA("TANDREL_WATCHDOG_SECONDS", nullptr);
    SetEnvironmentVariableA("TANDREL_WATCHDOG_NO_DEBUGGER", nullptr);
    CloseHandle(write_end);
    if (!run.started) {
        CloseHandle(read_end);
        return run;
    }
    // Read while it runs, so that a full pipe never holds the child up; give up after 50 s.
    DWORD started = GetTickCount();
    char buffer[4096];
    for (;;) {
        DWORD available = 0;
        DWORD got = 0;
        if (PeekNamedPipe(read_end, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
            if (ReadFile(read_end, buffer, sizeof(buffer), &got, nullptr) && got > 0) run.output.append(buffer, got);
            continue;
        }
        if (WaitForSingleObject(process.hProcess, 50) == WAIT_OBJECT_0) {
            while (ReadFile(read_end, buffer, sizeof(buffer), &got, nullptr) && got > 0) run.output.append(buffer, got);
            run.ended = true;
            break;
        }
        if (GetTickCount() - started > 50000) {
            TerminateProcess(process.hProcess, 1);
            break;
        }
    }
    GetExitCodeProcess(process.hProcess, &run.exit_code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    CloseHandle(read_end);
    return run;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(Watchdog, AStallInsideThePluginNamesTheServedInstanceAndFailsTheProgram) {
    ChildRun run = run_scenario("inside");
    ASSERT_TRUE(run.started);
    ASSERT_TRUE(run.ended) << "the watchdog did not end the stalled program:\n" << run.output;
    EXPECT_EQ(run.exit_code, test_support::STALL_EXIT_CODE) << run.output;
    EXPECT_TRUE(contains(run.output, START_LINE)) << run.output;
    EXPECT_TRUE(contains(run.output, "the host's thread")) << run.output;
    EXPECT_TRUE(contains(run.output, "is in: func_proc frame")) << run.output;
    EXPECT_TRUE(contains(run.output, "host's thread      thread")) << run.output;
    EXPECT_TRUE(contains(run.output, "serving instance ")) << run.output;
    EXPECT_TRUE(contains(run.output, "waiting for the answer to its call of service slot 50")) << run.output;
    EXPECT_TRUE(contains(run.output, STALL_INSIDE_LINE)) << run.output;
    EXPECT_FALSE(contains(run.output, STALL_OUTSIDE_LINE)) << run.output;
    EXPECT_TRUE(contains(run.output, "threads in process")) << run.output;
}

TEST(Watchdog, AStallWithEveryThreadAtRestIsNamedOutsideThePlugin) {
    ChildRun run = run_scenario("outside");
    ASSERT_TRUE(run.started);
    ASSERT_TRUE(run.ended) << "the watchdog did not end the stalled program:\n" << run.output;
    EXPECT_EQ(run.exit_code, test_support::STALL_EXIT_CODE) << run.output;
    EXPECT_TRUE(contains(run.output, "no step (between steps)")) << run.output;
    EXPECT_TRUE(contains(run.output, "thread states of")) << run.output;
    EXPECT_TRUE(contains(run.output, STALL_OUTSIDE_LINE)) << run.output;
    EXPECT_FALSE(contains(run.output, STALL_INSIDE_LINE)) << run.output;
}

}  // namespace
