// Host services asked for by the body while it filters on the workers, end to end: the tracing
// body in every instance probes each service an instance may use, a short clip is played
// through the plug-in, and what each instance got back is compared with what the host saw.
#include "emulated_host/emulated_host.h"
#include "tests/support/body_trace.h"
#include "sample_body/service_probe.h"
#include "tests/support/plugin_folder.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using test_support::FolderSpec;
using test_support::PluginFolder;

namespace {

const int PROBE_CHECK = 3;  // the trace body's "Probe services" check box
const int BODY_CACHE_DEPTH = 7;  // what the probe asks for

emuhost::ClipGeometry small_clip(int n) {
    emuhost::ClipGeometry geometry;
    geometry.w = 64;
    geometry.h = 48;
    geometry.frame_n = 3 * n;  // whole runs only: every frame is filtered on a worker
    return geometry;
}

uintptr_t value_of(const void* pointer) { return reinterpret_cast<uintptr_t>(pointer); }


typedef std::vector<KorvaneTraceEntry> Entries;

Entries of_kind(const Entries& entries, int kind) {
    Entries found;
    for (const KorvaneTraceEntry& entry : entries) {
        if (entry.kind == kind) found.push_back(entry);
    }
    return found;
}

std::vector<emuhost::ServiceCall> of_slot(const std::vector<emuhost::ServiceCall>& calls, int slot) {
    std::vector<emuhost::ServiceCall> found;
    for (const emuhost::ServiceCall& call : calls) {
        if (call.slot == slot) found.push_back(call);
    }
    return found;
}

class ServiceRelay : public ::testing::TestWithParam<int> {
protected:
    ServiceRelay() : folder_(test_support::traced_folder(GetParam())), host(small_clip(GetParam())) {}

    void SetUp() override {
        n = GetParam();
        ASSERT_TRUE(host.load(folder_.plugin_path().c_str())) << GetLastError();
        ASSERT_NE(host.get_table(), nullptr);
        emuhost::CallResult init = host.init();
        initialised_ = true;
        ASSERT_EQ(init.value, TRUE);
        ASSERT_EQ(host.set_check(PROBE_CHECK, 1).value, TRUE);
        // Frames that cost the body time, so that runs pay for all the relayed calls and the
        // plug-in keeps to them.
        ASSERT_EQ(host.set_check(KORVANE_CHECK_SLOW_FRAMES, 1).value, TRUE);
        // The body filters its first frame alone, which tells its cache request; the checks below
        // look at the runs after that.
        host.proc(0);
        for (int k = 0; k < n; ++k) {
            std::string name = k == 0 ? "korvane.dll" : "korvane-" + std::to_string(k + 1) + ".dll";
            HMODULE module = GetModuleHandleA(folder_.file(name).c_str());
            ASSERT_NE(module, nullptr) << name << " is not loaded";
            ASSERT_NE(test_support::body_trace(module), nullptr);
            modules_.push_back(module);
        }
    }

    void TearDown() override {
        // The copies' records go with the copies, so everything is read before this.
        if (initialised_) host.exit();
    }

    // Plays the whole clip forward from a clean record and keeps what every instance and the
    // host recorded.
    void play() {
        for (HMODULE module : modules_) test_support::clear_body_trace(module);
        host.clear_calls();
        for (int frame = 0; frame < host.clip().frame_n(); ++frame) {
            emuhost::ProcResult result = host.proc(frame);
            ASSERT_TRUE(result.called);
            ASSERT_EQ(result.value, TRUE) << "frame " << frame;
        }
        traces.assign(n, Entries());
        for (int k = 0; k < n; ++k) {
            const KorvaneTrace* trace = test_support::body_trace(modules_[k]);
            long dropped = trace->dropped;
            ASSERT_EQ(dropped, 0) << "instance " << k;
            traces[k].assign(trace->entries, trace->entries + trace->count);
            // Every frame of the instance must have probed, or the checks below see nothing.
            // (Seen once on a loaded machine: instance 0 with one frame more; the log tells whether
            // the plug-in chose the body alone or filtered a run again.)
            ASSERT_EQ(of_kind(traces[k], KORVANE_CALL_FUNC_PROC).size(),
                      static_cast<size_t>(host.clip().frame_n() / n))
                << "instance " << k << "; Tandrel.log:\n" << log_text();
        }
        calls = host.calls();
    }

    std::string log_text() const {
        std::ifstream in(folder_.file("Tandrel.log"), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // The fp the body was given in instance k's func_proc calls, the same for all of them.
    FILTER_DLL* instance_fp(int k) const {
        Entries procs = of_kind(traces[k], KORVANE_CALL_FUNC_PROC);
        return procs.empty() ? nullptr : static_cast<FILTER_DLL*>(procs[0].fp);
    }


    int n = 0;
    PluginFolder folder_;
    emuhost::Host host;
    std::vector<Entries> traces;  // by instance index
    std::vector<emuhost::ServiceCall> calls;

private:

    bool initialised_ = false;
    std::vector<HMODULE> modules_;  // by instance index
};

TEST_P(ServiceRelay, IsSavingAnswersWhatTheHostSaysForTheBodysEditp) {
    for (bool saving : {false, true}) {
        SCOPED_TRACE(saving ? "saving" : "not saving");
        host.set_saving(saving);
        ASSERT_NO_FATAL_FAILURE(play());
        size_t probes = 0;
        for (int k = 0; k < n; ++k) {
            for (const KorvaneTraceEntry& entry : of_kind(traces[k], KORVANE_CALL_IS_SAVING)) {
                EXPECT_EQ(entry.result, saving ? TRUE : FALSE) << "instance " << k;
                ++probes;
            }
        }
        std::vector<emuhost::ServiceCall> asked = of_slot(calls, SLOT_IS_SAVING);
        EXPECT_EQ(asked.size(), probes) << "each probe reaches the host once";
        for (const emuhost::ServiceCall& call : asked) {
            EXPECT_EQ(call.args[0], value_of(emuhost::FAKE_EDITP));
        }
    }
}

TEST_P(ServiceRelay, FileInfoIsWrittenIntoTheBodysOwnRecord) {
    ASSERT_NO_FATAL_FAILURE(play());
    const emuhost::Clip& clip = host.clip();
    std::vector<emuhost::ServiceCall> asked = of_slot(calls, SLOT_GET_FILE_INFO);
    size_t probes = 0;
    for (int k = 0; k < n; ++k) {
        for (const KorvaneTraceEntry& entry : of_kind(traces[k], KORVANE_CALL_GET_FILE_INFO)) {
            SCOPED_TRACE("instance " + std::to_string(k));
            ++probes;
            EXPECT_EQ(entry.result, TRUE);
            EXPECT_EQ(entry.args[0], static_cast<intptr_t>(value_of(emuhost::FAKE_EDITP)));
            EXPECT_EQ(entry.args[2], clip.w());
            EXPECT_EQ(entry.args[3], clip.h());
            EXPECT_EQ(entry.args[4], clip.frame_n());
            bool reached_with_its_record = false;
            for (const emuhost::ServiceCall& call : asked) {
                if (call.args[0] == value_of(emuhost::FAKE_EDITP) &&
                    call.args[1] == static_cast<uintptr_t>(entry.args[1])) {
                    reached_with_its_record = true;
                }
            }
            EXPECT_TRUE(reached_with_its_record) << "the host did not get the body's FILE_INFO pointer";
        }
    }
    EXPECT_EQ(asked.size(), probes);
}

// The host knows the filter by its own record only: every instance's question reaches it with that
// record, and each gets the host's answer for the filter (alone: TRUE while it is on).
TEST_P(ServiceRelay, IsFilterActiveReachesTheHostWithTheHostsOwnRecord) {
    for (bool active : {true, false}) {
        SCOPED_TRACE(active ? "active" : "inactive");
        host.set_filter_active(active);
        ASSERT_NO_FATAL_FAILURE(play());
        std::vector<emuhost::ServiceCall> asked = of_slot(calls, SLOT_IS_FILTER_ACTIVE);
        size_t probes = 0;
        std::set<FILTER_DLL*> instance_fps;
        for (int k = 0; k < n; ++k) {
            FILTER_DLL* fp = instance_fp(k);
            ASSERT_NE(fp, nullptr);
            EXPECT_NE(fp, host.table()) << "instance " << k << " runs with the host's own record";
            EXPECT_TRUE(instance_fps.insert(fp).second) << "instance " << k << " shares its record";
            Entries probed = of_kind(traces[k], KORVANE_CALL_IS_FILTER_ACTIVE);
            EXPECT_FALSE(probed.empty()) << "instance " << k;
            for (const KorvaneTraceEntry& entry : probed) {
                EXPECT_EQ(entry.fp, fp);
                EXPECT_EQ(entry.result, active ? TRUE : FALSE) << "instance " << k;
            }
            probes += probed.size();
        }
        EXPECT_EQ(asked.size(), probes);
        for (const emuhost::ServiceCall& call : asked) {
            EXPECT_EQ(call.args[0], value_of(host.table()));
        }
    }
}

TEST_P(ServiceRelay, CacheFetchesAnswerForTheFrameProceduresOwnRecord) {
    ASSERT_NO_FATAL_FAILURE(play());
    size_t fetches = 0;
    for (int k = 0; k < n; ++k) {
        SCOPED_TRACE("instance " + std::to_string(k));
        Entries filtering = of_kind(traces[k], KORVANE_CALL_GET_YCP_FILTERING);
        Entries cached = of_kind(traces[k], KORVANE_CALL_GET_YCP_FILTERING_CACHE);
        ASSERT_EQ(filtering.size(), cached.size());
        for (size_t i = 0; i < filtering.size(); ++i) {
            int frame = static_cast<int>(filtering[i].args[1]);
            ASSERT_EQ(cached[i].args[1], frame);
            ASSERT_NE(filtering[i].result, 0) << "frame " << frame;
            EXPECT_EQ(filtering[i].result, cached[i].result) << "frame " << frame;
        }
        fetches += filtering.size() + cached.size();

        for (const KorvaneTraceEntry& entry : of_kind(traces[k], KORVANE_CALL_GET_YCP_FILTERING_CACHE_EX)) {
            int frame = static_cast<int>(entry.args[1]);
            ASSERT_NE(entry.result, 0) << "neighbour " << frame;
            EXPECT_EQ(entry.args[2], host.clip().w());
            EXPECT_EQ(entry.args[3], host.clip().h());
        }
    }
    // Slot 42 with its fourth argument never reaches the host: an instance's request for it
    // arrives as slot 45, and always with the record and editp of the frame procedure.
    EXPECT_TRUE(of_slot(calls, SLOT_GET_YCP_FILTERING).empty());
    std::vector<emuhost::ServiceCall> asked = of_slot(calls, SLOT_GET_CACHE);
    EXPECT_EQ(asked.size(), fetches);
    for (const emuhost::ServiceCall& call : asked) {
        EXPECT_EQ(call.args[0], value_of(host.table()));
        EXPECT_EQ(call.args[1], value_of(emuhost::FAKE_EDITP));
    }
    for (const emuhost::ServiceCall& call : of_slot(calls, SLOT_GET_CACHE_EX)) {
        EXPECT_EQ(call.args[0], value_of(host.table()));
        EXPECT_EQ(call.args[1], value_of(emuhost::FAKE_EDITP));
    }
}

// The instances' cache requests shape the plug-in's one request: the host is asked for the
// probe's depth plus a frame for every other instance, once, and never while the workers filter.
TEST_P(ServiceRelay, CacheSizeRequestsFromTheInstancesGrowTheHostsCacheOnceAndOnlyBetweenRuns) {
    ASSERT_NO_FATAL_FAILURE(play());
    for (int k = 0; k < n; ++k) {
        Entries requests = of_kind(traces[k], KORVANE_CALL_SET_YCP_FILTERING_CACHE_SIZE);
        EXPECT_EQ(requests.size(), of_kind(traces[k], KORVANE_CALL_FUNC_PROC).size()) << "instance " << k;
        for (const KorvaneTraceEntry& entry : requests) {
            EXPECT_EQ(entry.args[2], BODY_CACHE_DEPTH);
            EXPECT_EQ(entry.result, TRUE) << "instance " << k;
        }
    }
    // Fetching ahead holds the next run's frames that this run does not read: n more.
    int depth = BODY_CACHE_DEPTH + n - 1 + (test_support::plugins_fetch_ahead() ? n : 0);
    EXPECT_EQ(host.cache_depth(), depth);
    for (const emuhost::ServiceCall& call : of_slot(calls, SLOT_SET_CACHE_SIZE)) {
        EXPECT_EQ(call.args[3], static_cast<uint32_t>(depth)) << "the request changed once settled";
    }
}

TEST_P(ServiceRelay, MultiThreadFuncRunsOnceOnTheRequestingWorker) {
    ASSERT_NO_FATAL_FAILURE(play());
    for (int k = 0; k < n; ++k) {
        SCOPED_TRACE("instance " + std::to_string(k));
        Entries requests = of_kind(traces[k], KORVANE_CALL_EXEC_MULTI_THREAD_FUNC);
        Entries runs = of_kind(traces[k], KORVANE_CALL_MULTI_THREAD_WORK);
        EXPECT_EQ(requests.size(), of_kind(traces[k], KORVANE_CALL_FUNC_PROC).size());
        EXPECT_EQ(runs.size(), requests.size());
        for (const KorvaneTraceEntry& request : requests) {
            EXPECT_EQ(request.result, TRUE);
            int matching = 0;
            for (const KorvaneTraceEntry& run : runs) {
                if (run.args[3] != request.args[2]) continue;  // param2 names the frame
                ++matching;
                EXPECT_EQ(run.thread_id, request.thread_id) << "not run on the worker that asked";
                EXPECT_EQ(run.args[0], 0) << "thread index";
                EXPECT_EQ(run.args[1], 1) << "thread count";
                EXPECT_EQ(run.args[2], request.args[1]) << "param1";
            }
            EXPECT_EQ(matching, 1);
        }
    }
    EXPECT_TRUE(of_slot(calls, SLOT_EXEC_MULTI_THREAD).empty()) << "the host's own service was used";
}

TEST_P(ServiceRelay, OnlyTheHostsThreadCallsTheHostWhileEachInstanceFiltersOnItsOwnWorker) {
    ASSERT_NO_FATAL_FAILURE(play());
    EXPECT_FALSE(calls.empty());
    EXPECT_TRUE(host.all_calls_on_host_thread());

    std::set<uint32_t> worker_threads;
    for (int k = 0; k < n; ++k) {
        SCOPED_TRACE("instance " + std::to_string(k));
        Entries procs = of_kind(traces[k], KORVANE_CALL_FUNC_PROC);
        ASSERT_FALSE(procs.empty());
        uint32_t thread = procs[0].thread_id;
        EXPECT_NE(thread, host.host_thread());
        EXPECT_TRUE(worker_threads.insert(thread).second) << "shares its thread with another instance";
        for (const KorvaneTraceEntry& proc : procs) {
            EXPECT_EQ(proc.thread_id, thread);
            // Frame f of each run of n goes to instance 0, f + k to instance k.
            EXPECT_EQ(proc.args[KORVANE_PROC_ARG_FRAME] % n, k);
        }
        // Every probe of the instance was made on that same worker.
        for (const KorvaneTraceEntry& entry : traces[k]) {
            if (entry.kind >= KORVANE_CALL_GET_YCP_FILTERING_CACHE_EX) {
                EXPECT_EQ(entry.thread_id, thread) << "call kind " << entry.kind;
            }
        }
    }
}

struct RecordSeen {
    emuhost::Host* host;
    int checks = 0;
    int not_the_hosts = 0;
};

void check_hosts_record(void* context, int) {
    RecordSeen& seen = *static_cast<RecordSeen*>(context);
    ++seen.checks;
    const FILTER_DLL* fp = seen.host->table();
    if (fp->dll_hinst != seen.host->module() || fp->exfunc != emuhost::recording_exfunc()) ++seen.not_the_hosts;
}

// Every request served for a worker reaches a host whose record is as the host left it: its own
// service table and module, not the plug-in's proxy and the body's module.
TEST_P(ServiceRelay, EveryServedRequestFindsTheHostsRecordAsTheHostLeftIt) {
    RecordSeen seen{&host};
    for (int slot : {static_cast<int>(SLOT_IS_SAVING), static_cast<int>(SLOT_GET_FILE_INFO),
                     static_cast<int>(SLOT_IS_FILTER_ACTIVE), static_cast<int>(SLOT_GET_CACHE),
                     static_cast<int>(SLOT_GET_CACHE_EX)}) {
        SCOPED_TRACE("slot " + std::to_string(slot));
        int before = seen.checks;
        host.set_service_hook(slot, &check_hosts_record, &seen);
        ASSERT_NO_FATAL_FAILURE(play());
        host.set_service_hook(slot, nullptr, nullptr);
        EXPECT_GT(seen.checks, before);
    }
    EXPECT_EQ(seen.not_the_hosts, 0);
}

std::string build_name(const ::testing::TestParamInfo<int>& info) { return "N" + std::to_string(info.param); }

INSTANTIATE_TEST_SUITE_P(AllBuilds, ServiceRelay, ::testing::ValuesIn(test_support::instance_counts()), build_name);

// The host saw a call of that slot with exactly these arguments.
bool host_saw(const std::vector<emuhost::ServiceCall>& calls, const ServiceProbeCall& probe) {
    for (const emuhost::ServiceCall& call : calls) {
        if (call.slot != probe.slot || call.arg_count != probe.arg_count) continue;
        bool same = true;
        for (int i = 0; i < probe.arg_count; ++i) same = same && call.args[i] == probe.args[i];
        if (same) return true;
    }
    return false;
}

FolderSpec probe_folder(int n) {
    FolderSpec spec;
    spec.instance_count = n;
    spec.body = "service_probe";
    return spec;
}

// The service-probing filter as the body and as every copy, loaded and initialised.
class EveryService : public ::testing::TestWithParam<int> {
protected:
    EveryService() : n(GetParam()), folder(probe_folder(GetParam())), host(small_clip(GetParam())) {}

    void SetUp() override {
        ASSERT_TRUE(host.load(folder.plugin_path().c_str()));
        ASSERT_NE(host.get_table(), nullptr);
        host.init();
    }

    std::string instance_file(int k) const {
        return folder.file(k == 0 ? "korvane.dll" : "korvane-" + std::to_string(k + 1) + ".dll");
    }

    static const ServiceProbeRecord* record_of(HMODULE module) {
        ServiceProbeRecordFunc record = reinterpret_cast<ServiceProbeRecordFunc>(
            reinterpret_cast<void*>(GetProcAddress(module, "service_probe_record")));
        return record != nullptr ? record() : nullptr;
    }

    int n;
    PluginFolder folder;
    emuhost::Host host;
};

// A filter that asks for a wide set of services from every callback, run as the body and as every
// copy: each answer and out-parameter is the host's, and every call reached the host on its thread.
TEST_P(EveryService, EachCallbackOfEveryInstanceGetsTheHostsAnswers) {
    // Held here too, so that each record outlives the plug-in's func_exit.
    std::vector<HMODULE> modules;
    for (int k = 0; k < n; ++k) {
        modules.push_back(LoadLibraryA(instance_file(k).c_str()));
        ASSERT_NE(modules.back(), nullptr) << instance_file(k);
    }
    host.update(0);
    for (int frame = 0; frame < host.clip().frame_n(); ++frame) host.proc(frame);
    host.wnd_proc(emuhost::FAKE_HWND, 0x0111, 0, 0, emuhost::FAKE_EDITP, host.table());
    host.exit();
    std::vector<emuhost::ServiceCall> calls = host.calls();
    EXPECT_TRUE(host.all_calls_on_host_thread());

    for (int k = 0; k < n; ++k) {
        SCOPED_TRACE("instance " + std::to_string(k));
        const ServiceProbeRecord* record = record_of(modules[k]);
        ASSERT_NE(record, nullptr);
        ASSERT_LT(record->count, SERVICE_PROBE_CAPACITY);
        std::set<int> callbacks;
        std::set<uint32_t> init_threads;
        for (long i = 0; i < record->count; ++i) {
            const ServiceProbeCall& probe = record->calls[i];
            SCOPED_TRACE("slot " + std::to_string(probe.slot) + " in callback " + std::to_string(probe.callback));
            callbacks.insert(probe.callback);
            if (probe.callback == SERVICE_PROBE_IN_INIT) init_threads.insert(probe.thread_id);
            if (probe.slot == SLOT_GET_FILE_INFO) {
                EXPECT_EQ(probe.result, static_cast<uintptr_t>(TRUE));
                EXPECT_EQ(probe.out_w, host.clip().w());
                EXPECT_EQ(probe.out_h, host.clip().h());
                EXPECT_EQ(probe.out_frame_n, host.clip().frame_n());
                EXPECT_TRUE(host_saw(calls, probe)) << "the host did not fill the caller's own record";
            } else if (probe.slot == SLOT_GET_CACHE_EX || probe.slot == SLOT_GET_CACHE ||
                       probe.slot == SLOT_GET_YCP_FILTERING) {
                ASSERT_NE(probe.result, 0u);
                for (int x = 0; x < 4; ++x) {
                    PIXEL_YC pixel = host.clip().pixel(static_cast<int>(probe.args[2]), x, 0);
                    EXPECT_EQ(probe.first_pixels[x][0], pixel.y) << "pixel " << x << " is not the frame's own";
                    EXPECT_EQ(probe.first_pixels[x][1], pixel.cb);
                    EXPECT_EQ(probe.first_pixels[x][2], pixel.cr);
                }
                if (probe.slot == SLOT_GET_CACHE_EX) {
                    EXPECT_EQ(probe.out_w, host.clip().w());
                    EXPECT_EQ(probe.out_h, host.clip().h());
                }
            } else {
                // A service that takes a record reaches the host with the host's own, whatever
                // record the instance passed; every other argument unchanged.
                ServiceProbeCall reaching = probe;
                if (service_takes_record(probe.slot)) reaching.args[0] = value_of(host.table());
                uint32_t args[emuhost::MAX_SERVICE_ARGS] = {};
                for (int a = 0; a < probe.arg_count; ++a) args[a] = static_cast<uint32_t>(reaching.args[a]);
                EXPECT_EQ(probe.result, emuhost::distinctive_result(probe.slot, args, probe.arg_count));
                EXPECT_TRUE(host_saw(calls, reaching)) << "not passed on with every argument as the host needs it";
            }
        }
        std::set<int> expected = {SERVICE_PROBE_IN_INIT, SERVICE_PROBE_IN_UPDATE, SERVICE_PROBE_IN_PROC,
                                  SERVICE_PROBE_IN_EXIT};
        if (k == 0) expected.insert(SERVICE_PROBE_IN_WNDPROC);
        EXPECT_EQ(callbacks, expected);
        // A copy is initialised on the host's thread and again on its worker.
        if (k > 0) {
            EXPECT_EQ(init_threads.size(), 2u);
        }
    }
    for (HMODULE module : modules) FreeLibrary(module);
}

const int FIRST_PROBED_SLOT = 7;  // get_frame_n, with the instance's fp as its argument
int first_requests_held = 0;

// The first request of a run is held long enough that every other worker's first request is
// waiting by the time the host's thread comes back for them.
void hold_first_request(void*, int) {
    if (first_requests_held++ == 0) Sleep(500);
}

TEST_P(EveryService, RequestsWaitingTogetherAreServedLowestInstanceFirst) {
    if (n < 3) GTEST_SKIP() << "needs two requests waiting behind the first";
    std::map<uint32_t, int> instance_of_fp;
    for (int k = 1; k < n; ++k) {
        const ServiceProbeRecord* record = record_of(GetModuleHandleA(instance_file(k).c_str()));
        ASSERT_NE(record, nullptr);
        // The copies' func_init calls carry their own table (the body's carry the host's).
        instance_of_fp[static_cast<uint32_t>(value_of(record->calls[0].fp))] = k;
    }
    // The body's first two frames are filtered alone, which tells its cache request and its cost;
    // runs follow.
    host.proc(host.clip().frame_n() - 2);
    host.proc(host.clip().frame_n() - 1);
    host.clear_calls();
    first_requests_held = 0;
    host.set_service_hook(FIRST_PROBED_SLOT, &hold_first_request, nullptr);
    host.proc(0);
    host.set_service_hook(FIRST_PROBED_SLOT, nullptr, nullptr);

    std::vector<int> order;
    for (const emuhost::ServiceCall& call : of_slot(host.calls(), FIRST_PROBED_SLOT)) {
        auto found = instance_of_fp.find(call.args[0]);
        order.push_back(found != instance_of_fp.end() ? found->second : 0);
    }
    ASSERT_EQ(order.size(), static_cast<size_t>(n));
    std::vector<int> waiting(order.begin() + 1, order.end());
    std::vector<int> ascending = waiting;
    std::sort(ascending.begin(), ascending.end());
    EXPECT_EQ(waiting, ascending) << "first served: instance " << order[0];
    host.exit();
}

INSTANTIATE_TEST_SUITE_P(AllBuilds, EveryService, ::testing::ValuesIn(test_support::instance_counts()), build_name);

}  // namespace
