// func_init, func_update and func_exit as they reach the body and every copy, per build, seen
// through the tracing body's call record.
#include "emulated_host/emulated_host.h"
#include "tests/support/body_trace.h"
#include "tests/support/plugin_folder.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <tlhelp32.h>

#include <map>
#include <sstream>
#include <set>
#include <string>
#include <vector>

using test_support::body_trace;
using test_support::FolderSpec;
using test_support::PluginFolder;
using test_support::trace_entries;

namespace {

const int STRENGTH = 1;

emuhost::ClipGeometry small_clip() {
    emuhost::ClipGeometry geometry;
    geometry.w = 48;
    geometry.h = 32;
    geometry.frame_n = 30;
    return geometry;
}

class Lifecycle : public ::testing::TestWithParam<int> {
public:
    Lifecycle() : host(small_clip()) {}

    // Loads the plug-in with the tracing body (or `body`) as korvane.dll and the tracing body as
    // every copy, and gets the table.
    void load(const std::string& body = "trace") {
        n = GetParam();
        FolderSpec spec;
        spec.instance_count = n;
        spec.body = body;
        for (int k = 2; k <= n; ++k) spec.copies[k] = "trace";
        test_support::trust_copies(&spec);
        folder.reset(new PluginFolder(spec));
        ASSERT_TRUE(host.load(folder->plugin_path().c_str()));
        fp = host.get_table();
        ASSERT_NE(fp, nullptr);
    }

    std::string copy_path(int k) const { return folder->file("korvane-" + std::to_string(k) + ".dll"); }
    KorvaneTrace* copy_trace(int k) const { return body_trace(copy_path(k)); }
    KorvaneTrace* body() const { return body_trace(folder->file("korvane.dll")); }

    // The calls of one kind recorded so far in all instances.
    size_t count_in_all(int kind) const {
        size_t count = trace_entries(body(), kind).size();
        for (int k = 2; k <= n; ++k) count += trace_entries(copy_trace(k), kind).size();
        return count;
    }
    size_t proc_count() const { return count_in_all(KORVANE_CALL_FUNC_PROC); }
    size_t update_count() const { return count_in_all(KORVANE_CALL_FUNC_UPDATE); }

    // After a start or a settings change the body filters its first frame alone, which tells its
    // cache request, and the next one of a forward play, which tells its cost; this plays them at
    // the clip's end, so that frame 0 starts a run.
    void play_first_frames_alone() {
        host.proc(small_clip().frame_n - 2);
        host.proc(small_clip().frame_n - 1);
    }

    int n = 0;
    // Before the host, so that the host has unloaded the plug-in when the folder is removed.
    std::unique_ptr<PluginFolder> folder;
    emuhost::Host host;
    FILTER_DLL* fp = nullptr;
};

TEST_P(Lifecycle, InitRunsTheBodyOnceWithTheHostsTableAndEachCopyTwiceWithItsOwn) {
    load();
    EXPECT_EQ(host.init().value, TRUE);

    std::vector<KorvaneTraceEntry> body_inits = trace_entries(body(), KORVANE_CALL_FUNC_INIT);
    ASSERT_EQ(body_inits.size(), 1u);
    EXPECT_EQ(body_inits[0].fp, static_cast<void*>(fp));
    EXPECT_EQ(body_inits[0].thread_id, host.host_thread());
    EXPECT_EQ(body_inits[0].dll_hinst, static_cast<void*>(GetModuleHandleA(folder->file("korvane.dll").c_str())))
        << "the body finds its own module in the host's record";
    EXPECT_EQ(fp->dll_hinst, static_cast<void*>(host.module())) << "and the host finds its own value again";

    std::set<void*> copy_tables;
    std::set<void*> copy_services;
    for (int k = 2; k <= n; ++k) {
        SCOPED_TRACE("korvane-" + std::to_string(k) + ".dll");
        EXPECT_EQ(trace_entries(copy_trace(k), KORVANE_CALL_GET_FILTER_TABLE).size(), 1u);
        std::vector<KorvaneTraceEntry> inits = trace_entries(copy_trace(k), KORVANE_CALL_FUNC_INIT);
        ASSERT_EQ(inits.size(), 2u);
        EXPECT_EQ(inits[0].thread_id, host.host_thread()) << "first while it is prepared";
        EXPECT_NE(inits[1].thread_id, host.host_thread()) << "then on its worker";
        for (const KorvaneTraceEntry& init : inits) {
            EXPECT_EQ(init.fp, inits[0].fp) << "the instance's own table both times";
            EXPECT_NE(init.fp, static_cast<void*>(fp));
            EXPECT_NE(init.exfunc, nullptr);
            EXPECT_NE(init.exfunc, static_cast<void*>(fp->exfunc)) << "a service table, not the host's";
            EXPECT_EQ(init.hwnd, fp->hwnd) << "the host's window";
            EXPECT_EQ(init.dll_hinst, static_cast<void*>(GetModuleHandleA(copy_path(k).c_str()))) << "its own module";
            EXPECT_EQ(init.track, nullptr);
            EXPECT_EQ(init.check, nullptr);
        }
        copy_tables.insert(inits[0].fp);
        copy_services.insert(inits[0].exfunc);
    }
    EXPECT_EQ(copy_tables.size(), static_cast<size_t>(n - 1));
    EXPECT_EQ(copy_services.size(), static_cast<size_t>(n - 1)) << "each copy its own service table";
    EXPECT_EQ(fp->exfunc, emuhost::recording_exfunc()) << "the host's table keeps the host's EXFUNC";
    host.exit();
}

// The host drops a filter that refuses to start and goes on: no copy is loaded to refuse the same
// way and end the process, and a frame asked for anyway is the body's alone, on the host's thread.
TEST_P(Lifecycle, ABodyInitReturningFalseStartsNoCopyAndLeavesEveryFrameToTheBody) {
    load("init_false");
    EXPECT_EQ(host.init().value, FALSE);
    for (int k = 2; k <= n; ++k) {
        EXPECT_EQ(GetModuleHandleA(copy_path(k).c_str()), nullptr) << "korvane-" << k << ".dll was loaded";
        EXPECT_TRUE(trace_entries(copy_trace(k), KORVANE_CALL_FUNC_INIT).empty());
    }
    for (int frame = 0; frame < n + 1; ++frame) {
        EXPECT_TRUE(host.proc(frame).called);
    }
    host.set_track(STRENGTH, 64);
    std::vector<KorvaneTraceEntry> procs = trace_entries(body(), KORVANE_CALL_FUNC_PROC);
    ASSERT_EQ(procs.size(), static_cast<size_t>(n + 1)) << "every frame once, none ahead";
    for (const KorvaneTraceEntry& proc : procs) {
        EXPECT_EQ(proc.thread_id, host.host_thread());
        EXPECT_EQ(proc.fp, static_cast<void*>(fp));
    }
    std::vector<KorvaneTraceEntry> updates = trace_entries(body(), KORVANE_CALL_FUNC_UPDATE);
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].thread_id, host.host_thread());
    HMODULE held = LoadLibraryA(folder->file("korvane.dll").c_str());  // its record outlives the unload
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(host.exit().value, TRUE);
    EXPECT_EQ(trace_entries(body(), KORVANE_CALL_FUNC_EXIT).size(), 1u);
    FreeLibrary(held);
}

TEST_P(Lifecycle, UpdateReachesTheBodyOnTheHostsThreadAndEachCopyOnceOnItsWorkerWithTheNewSettings) {
    load();
    host.init();
    play_first_frames_alone();
    host.proc(0);  // the workers' threads become known from their frames
    EXPECT_EQ(host.set_track(STRENGTH, 77).value, TRUE);

    std::vector<KorvaneTraceEntry> body_updates = trace_entries(body(), KORVANE_CALL_FUNC_UPDATE);
    ASSERT_EQ(body_updates.size(), 1u);
    EXPECT_EQ(body_updates[0].fp, static_cast<void*>(fp));
    EXPECT_EQ(body_updates[0].thread_id, host.host_thread());
    EXPECT_EQ(body_updates[0].args[0], emuhost::UPDATE_STATUS_TRACK + STRENGTH);
    for (int k = 2; k <= n; ++k) {
        SCOPED_TRACE("korvane-" + std::to_string(k) + ".dll");
        std::vector<KorvaneTraceEntry> updates = trace_entries(copy_trace(k), KORVANE_CALL_FUNC_UPDATE);
        std::vector<KorvaneTraceEntry> procs = trace_entries(copy_trace(k), KORVANE_CALL_FUNC_PROC);
        ASSERT_EQ(updates.size(), 1u);
        ASSERT_FALSE(procs.empty());
        EXPECT_EQ(updates[0].thread_id, procs[0].thread_id) << "on the copy's own worker";
        EXPECT_NE(updates[0].thread_id, host.host_thread());
        EXPECT_EQ(updates[0].fp, procs[0].fp);
        EXPECT_EQ(updates[0].args[0], emuhost::UPDATE_STATUS_TRACK + STRENGTH);
        EXPECT_EQ(updates[0].track_values[STRENGTH], 77) << "the settings are copied before the call";
        EXPECT_EQ(updates[0].lut_strength, 77);
    }
    host.exit();
}

TEST_P(Lifecycle, UpdateEmptiesTheCacheSoTheNextFrameIsFilteredAgain) {
    load();
    host.init();
    play_first_frames_alone();
    host.proc(0);
    size_t after_run = proc_count();
    host.proc(1);
    EXPECT_EQ(proc_count(), after_run) << "frame 1 comes from the cache";
    host.set_track(STRENGTH, 60);
    host.proc(2);
    EXPECT_GT(proc_count(), after_run) << "frame 2 was filtered ahead with the old settings";
    host.exit();
}

TEST_P(Lifecycle, WithoutABodyUpdateTheHookAnswersTrueAndStillEmptiesTheCache) {
    n = GetParam();
    FolderSpec spec;
    spec.instance_count = n;
    spec.body = "no_update";
    folder.reset(new PluginFolder(spec));
    ASSERT_TRUE(host.load(folder->plugin_path().c_str()));
    fp = host.get_table();
    ASSERT_NE(fp, nullptr);
    ASSERT_NE(fp->func_update, nullptr) << "the hook is there even without the body's";
    host.init();
    host.proc(0);
    host.clear_calls();
    EXPECT_EQ(host.set_track(STRENGTH, 70).value, TRUE);
    host.proc(1);
    bool fetched = false;
    for (const emuhost::ServiceCall& call : host.calls()) fetched = fetched || call.slot == 50;
    EXPECT_EQ(fetched, n > 1) << "frame 1 must be filtered again, not served from the cache";
    host.exit();
}

FILTER_DLL* hooked_table = nullptr;
int updates_from_inside = 0;
const int NEW_STRENGTH = 85;

// The host changes a setting and tells the filter from inside a cache fetch, as the real host may.
void update_from_inside(void*, int) {
    ++updates_from_inside;
    hooked_table->track[STRENGTH] = NEW_STRENGTH;
    EXPECT_EQ(hooked_table->func_update(hooked_table, emuhost::UPDATE_STATUS_TRACK + STRENGTH), TRUE);
}

int neighbour_fetches = 0;

// The first frame after the start has its input drawn by the host: every fetch of its frame
// procedure is the body's, from inside its func_proc.
void update_from_inside_a_neighbour_fetch(void* context, int slot) {
    if (++neighbour_fetches == 1) update_from_inside(context, slot);
}

// On either path the change waits for the frame procedure's end, reaches the body and every copy
// once, and empties the cache; the frame being filtered is filtered with the old settings.
void expect_update_from_inside_delivered_after(Lifecycle& test, bool near_end) {
    test.host.init();
    test.host.set_check(3, 1);  // the body asks for get_ycp_filtering_cache from func_proc
    int frame = near_end ? small_clip().frame_n - 1 : 0;
    hooked_table = test.fp;
    updates_from_inside = 0;
    neighbour_fetches = 0;
    if (!near_end) test.play_first_frames_alone();
    size_t updates_before = test.update_count();
    if (near_end) {
        test.host.set_service_hook(SLOT_GET_CACHE_EX, &update_from_inside_a_neighbour_fetch, nullptr);
    } else {
        test.host.set_cache_hook(&update_from_inside, nullptr);
    }
    test.host.proc(frame);
    test.host.set_cache_hook(nullptr, nullptr);
    test.host.set_service_hook(SLOT_GET_CACHE_EX, nullptr, nullptr);
    ASSERT_GT(updates_from_inside, 0);

    EXPECT_EQ(test.update_count(), updates_before + static_cast<size_t>(test.n)) << "delivered once to each instance";
    std::vector<KorvaneTraceEntry> procs = trace_entries(test.body(), KORVANE_CALL_FUNC_PROC);
    ASSERT_FALSE(procs.empty());
    EXPECT_NE(procs.back().lut_strength, NEW_STRENGTH) << "the body's func_update ran inside its own func_proc";
    std::vector<KorvaneTraceEntry> body_updates = trace_entries(test.body(), KORVANE_CALL_FUNC_UPDATE);
    EXPECT_EQ(body_updates.back().lut_strength, NEW_STRENGTH);

    size_t after = test.proc_count();
    test.host.proc(near_end ? frame - 1 : 1);
    EXPECT_GT(test.proc_count(), after) << "a frame filtered with the old settings was served";
    EXPECT_EQ(trace_entries(test.body(), KORVANE_CALL_FUNC_PROC).back().lut_strength, NEW_STRENGTH);
    test.host.exit();
}

TEST_P(Lifecycle, AnUpdateFromInsideAParallelRunIsDeliveredWhenTheFrameProcedureEnds) {
    load();
    expect_update_from_inside_delivered_after(*this, false);
}

TEST_P(Lifecycle, AnUpdateFromInsideTheBodyAloneIsDeliveredWhenTheFrameProcedureEnds) {
    load();
    expect_update_from_inside_delivered_after(*this, true);
}

// A host that delivers a settings change from inside a neighbour fetch, after a cache fetch has
// cleared the in-frame flag: the change must wait until every instance has finished its frame.
struct LateUpdate {
    Lifecycle* test;
    bool cache_fetch_seen = false;
    bool delivered = false;
    size_t updates_seen_inside = 0;
};
LateUpdate* late_update = nullptr;

void note_cache_fetch(void*, int) { late_update->cache_fetch_seen = true; }

TEST_P(Lifecycle, AnUpdateDuringAParallelRunIsHeldBackUntilEveryInstanceHasFinished) {
    load();
    host.init();
    host.set_check(3, 1);  // each worker fetches through get_ycp_filtering_cache, then its neighbours
    play_first_frames_alone();
    LateUpdate state{this};
    late_update = &state;
    host.set_cache_hook(&note_cache_fetch, nullptr);
    host.set_service_hook(50, [](void*, int) {
        LateUpdate& late = *late_update;
        if (!late.cache_fetch_seen || late.delivered) return;
        late.delivered = true;
        late.test->host.set_track(STRENGTH, 90);
        late.updates_seen_inside = late.test->update_count();
    }, nullptr);
    size_t updates_before = update_count();

    host.proc(0);
    host.set_service_hook(50, nullptr, nullptr);
    host.set_cache_hook(nullptr, nullptr);

    ASSERT_TRUE(state.delivered);
    EXPECT_EQ(state.updates_seen_inside, updates_before) << "a change reached an instance during its frame";
    EXPECT_EQ(update_count(), updates_before + static_cast<size_t>(n)) << "the change was delivered afterwards";
    std::vector<KorvaneTrace*> traces = {body()};
    for (int k = 2; k <= n; ++k) traces.push_back(copy_trace(k));
    for (KorvaneTrace* trace : traces) {
        const KorvaneTraceEntry& last = trace->entries[trace->count - 1];
        EXPECT_EQ(last.kind, KORVANE_CALL_FUNC_UPDATE) << "after the instance's frame";
        EXPECT_EQ(last.track_values[STRENGTH], 90);
    }
    size_t after_run = proc_count();
    host.proc(1);
    if (n > 1) {
        EXPECT_GT(proc_count(), after_run) << "the frames filtered with the old settings were dropped";
    }
    host.exit();
}

bool thread_running(DWORD id) {
    HANDLE thread = OpenThread(SYNCHRONIZE, FALSE, id);
    if (thread == nullptr) return false;
    bool running = WaitForSingleObject(thread, 0) == WAIT_TIMEOUT;
    CloseHandle(thread);
    return running;
}

// The worker of each copy, by the copy's module, and what the plug-in's unloads saw of them.
std::map<HMODULE, DWORD> worker_of_copy;
int copies_unloaded = 0;
int copies_unloaded_with_worker_running = 0;

BOOL WINAPI checking_free_library(HMODULE module) {
    auto found = worker_of_copy.find(module);
    if (found != worker_of_copy.end()) {
        ++copies_unloaded;
        if (thread_running(found->second)) ++copies_unloaded_with_worker_running;
    }
    return FreeLibrary(module);
}

TEST_P(Lifecycle, ExitRunsEveryFuncExitOnceEndsTheWorkersAndUnloadsEveryCopyAndTheBody) {
    load();
    host.init();
    play_first_frames_alone();
    host.proc(0);
    // Our own references keep the records readable after the plug-in has let go.
    std::vector<HMODULE> held;
    held.push_back(LoadLibraryA(folder->file("korvane.dll").c_str()));
    for (int k = 2; k <= n; ++k) held.push_back(LoadLibraryA(copy_path(k).c_str()));
    std::vector<DWORD> workers;
    for (int k = 2; k <= n; ++k) {
        DWORD worker = trace_entries(copy_trace(k), KORVANE_CALL_FUNC_PROC)[0].thread_id;
        workers.push_back(worker);
        worker_of_copy[held[k - 1]] = worker;
    }
    // The body's last frame was instance 0's in the run; its first, alone, on the host's thread.
    if (n > 1) workers.push_back(trace_entries(body(), KORVANE_CALL_FUNC_PROC).back().thread_id);

    copies_unloaded = 0;
    copies_unloaded_with_worker_running = 0;
    {
        emuhost::ScopedImportPatch unloads(host.module(), "KERNEL32.dll", "FreeLibrary",
                                           reinterpret_cast<void*>(&checking_free_library));
        ASSERT_TRUE(unloads.active());
        EXPECT_EQ(host.exit().value, TRUE);
    }
    EXPECT_EQ(copies_unloaded, n - 1);
    EXPECT_EQ(copies_unloaded_with_worker_running, 0) << "a copy was released before its worker had stopped";
    worker_of_copy.clear();

    std::vector<KorvaneTraceEntry> body_exits = trace_entries(body(), KORVANE_CALL_FUNC_EXIT);
    ASSERT_EQ(body_exits.size(), 1u);
    EXPECT_EQ(body_exits[0].fp, static_cast<void*>(fp));
    for (int k = 2; k <= n; ++k) {
        std::vector<KorvaneTraceEntry> exits = trace_entries(copy_trace(k), KORVANE_CALL_FUNC_EXIT);
        ASSERT_EQ(exits.size(), 1u) << k;
        EXPECT_EQ(exits[0].thread_id, host.host_thread());
        EXPECT_EQ(exits[0].fp, trace_entries(copy_trace(k), KORVANE_CALL_FUNC_INIT)[0].fp);
    }
    for (DWORD worker : workers) {
        HANDLE thread = OpenThread(SYNCHRONIZE, FALSE, worker);
        if (thread != nullptr) {
            EXPECT_EQ(WaitForSingleObject(thread, 0), static_cast<DWORD>(WAIT_OBJECT_0)) << "worker still running";
            CloseHandle(thread);
        }
    }
    // Once our references go, nothing may keep a body module loaded.
    for (HMODULE module : held) FreeLibrary(module);
    EXPECT_EQ(GetModuleHandleA(folder->file("korvane.dll").c_str()), nullptr);
    for (int k = 2; k <= n; ++k) EXPECT_EQ(GetModuleHandleA(copy_path(k).c_str()), nullptr) << k;
}

// The host's calls in an order a host should not use: each token is i (func_init), x (func_exit),
// uN (func_update with a Strength change) or pN (func_proc of frame N).
struct UnusualOrder {
    const char* name;
    const char* script;
};

const UnusualOrder UNUSUAL_ORDERS[] = {
    {"FramesAndUpdatesBeforeInit", "u60 p0 p1 p5 u70 p6 i p7 p8 x"},
    {"FramesAndUpdatesAfterExit", "i p0 p1 x u65 p2 p3 p9"},
    {"SecondInit", "i p0 i p1 p2 u75 p3 p4 p5 p6 p7 p8 x"},
};

struct ScriptResult {
    std::vector<emuhost::ProcResult> frames;
    std::vector<BOOL32> updates;
};

// Plays the script through a DLL. The folder's body stays mapped for the whole script (as if the
// host held it), so that a call after func_exit still finds the table it was given.
ScriptResult play_script(const std::string& dll, const std::string& keep_mapped, const char* script) {
    ScriptResult result;
    emuhost::Host host(small_clip());
    EXPECT_TRUE(host.load(dll.c_str())) << dll;
    HMODULE kept = LoadLibraryA(keep_mapped.c_str());
    EXPECT_NE(host.get_table(), nullptr);
    std::istringstream tokens(script);
    std::string token;
    while (tokens >> token) {
        int value = token.size() > 1 ? std::stoi(token.substr(1)) : 0;
        switch (token[0]) {
        case 'i': host.init(); break;
        case 'x': host.exit(); break;
        case 'u': result.updates.push_back(host.set_track(STRENGTH, value).value); break;
        case 'p': result.frames.push_back(host.proc(value)); break;
        }
    }
    host.unload();
    FreeLibrary(kept);
    return result;
}

class UnusualOrderOfCalls : public ::testing::TestWithParam<std::tuple<int, UnusualOrder>> {};

// Nothing hangs or ends the process: frames outside func_init..func_exit are filtered alone and
// updates reach the body, a second func_init starts nothing new, and every frame is the body's own.
TEST_P(UnusualOrderOfCalls, EveryFrameIsTheBodysOwnAndNothingWaitsForEver) {
    int n = std::get<0>(GetParam());
    const UnusualOrder& order = std::get<1>(GetParam());
    std::string body = test_support::body_path("");
    ScriptResult alone = play_script(body, body, order.script);
    FolderSpec spec;
    spec.instance_count = n;
    PluginFolder folder(spec);
    ScriptResult plugged = play_script(folder.plugin_path(), folder.file("korvane.dll"), order.script);
    ASSERT_EQ(plugged.frames.size(), alone.frames.size());
    for (size_t i = 0; i < alone.frames.size(); ++i) {
        SCOPED_TRACE("request " + std::to_string(i));
        EXPECT_EQ(plugged.frames[i].value, alone.frames[i].value);
        EXPECT_TRUE(plugged.frames[i].picture == alone.frames[i].picture) << "the pictures differ";
    }
    EXPECT_EQ(plugged.updates, alone.updates);
}

size_t thread_count() {
    size_t count = 0;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    THREADENTRY32 entry;
    entry.dwSize = sizeof(entry);
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
    }
    CloseHandle(snapshot);
    return count;
}

// A copy that asks the host for a service in its func_init, once on the host's thread and once
// on its worker, is answered both times; the body's own call reaches the host directly.
TEST_P(Lifecycle, ACopyAskingTheHostInItsInitIsAnsweredOnTheHostsThread) {
    n = GetParam();
    FolderSpec spec;
    spec.instance_count = n;
    spec.body = "relay_in_init";
    folder.reset(new PluginFolder(spec));
    ASSERT_TRUE(host.load(folder->plugin_path().c_str()));
    ASSERT_NE(host.get_table(), nullptr);
    host.set_saving(true);
    EXPECT_EQ(host.init().value, TRUE);
    size_t asked = 0;
    for (const emuhost::ServiceCall& call : host.calls()) {
        if (call.slot == SLOT_IS_SAVING) ++asked;
    }
    EXPECT_EQ(asked, static_cast<size_t>(1 + 2 * (n - 1)));
    EXPECT_TRUE(host.all_calls_on_host_thread());
    host.exit();
}

TEST_P(Lifecycle, ASecondInitStartsNoSecondSetOfWorkers) {
    load();
    host.init();
    host.proc(0);
    size_t threads = thread_count();
    EXPECT_EQ(host.init().value, TRUE);
    EXPECT_EQ(thread_count(), threads);
    for (int k = 2; k <= n; ++k) {
        EXPECT_EQ(trace_entries(copy_trace(k), KORVANE_CALL_FUNC_INIT).size(), 2u) << "copy " << k << " again";
    }
    EXPECT_EQ(trace_entries(body(), KORVANE_CALL_FUNC_INIT).size(), 2u) << "the body's own func_init is the host's call";
    host.exit();
    EXPECT_LT(thread_count(), threads) << "the workers end with the one func_exit";
}

INSTANTIATE_TEST_SUITE_P(AllBuilds, Lifecycle, ::testing::ValuesIn(test_support::instance_counts()));

INSTANTIATE_TEST_SUITE_P(AllBuilds, UnusualOrderOfCalls,
                         ::testing::Combine(::testing::ValuesIn(test_support::instance_counts()), ::testing::ValuesIn(UNUSUAL_ORDERS)),
                         [](const ::testing::TestParamInfo<UnusualOrderOfCalls::ParamType>& info) {
                             return std::string(std::get<1>(info.param).name) + "_N" +
                                    std::to_string(std::get<0>(info.param));
                         });

}  // namespace
