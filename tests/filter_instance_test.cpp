// A filter instance driven directly: its settings copy, the body's service calls relayed over its
// channel through the service table of its index, and the fatal ends of its checks.
#include "front/body.h"
#include "instances/filter_identity.h"
#include "instances/filter_instance.h"
#include "relay/relay_state.h"

#include "tests/support/box_to_stderr.h"

#include <gtest/gtest.h>

#include <vector>

#include <process.h>

namespace {

// Made-up addresses that are passed along and compared but not read through. They differ from each
// other, so swapped arguments show.
FILTER_DLL* const OTHER_FP = reinterpret_cast<FILTER_DLL*>(0x00ABCDE0);
void* const EDITP = reinterpret_cast<void*>(0x00ED1700);

// What the body saw of its services, on its worker.
struct BodyView {
    // The pointers tell whose storage the body was given; track_copy keeps the values as they
    // stood during the call.
    FILTER_DLL* fp;
    int* track;
    int* check;
    int track_copy[3];
    void* cache;
    void* filtering;
    void* cache_ex;
    int w, h;
    BOOL32 saving, info, active, cache_size, multi;
    uintptr_t ini;
    FILE_INFO info_record;
    DWORD thread;
    int multi_args[2];
    DWORD multi_thread;
};
// Global because a frame procedure gets no pointer of the test's. The worker writes it, and the
// test reads it after run_frame has seen the end of the frame.
BodyView seen;

// Counts its runs through param1 and notes its thread, so the test can tell a call made on the
// worker from one sent elsewhere.
void record_multi(int thread_id, int thread_num, void* param1, void*) {
    seen.multi_args[0] = thread_id;
    seen.multi_args[1] = thread_num;
    seen.multi_thread = GetCurrentThreadId();
    *static_cast<int*>(param1) += 1;
}
int multi_runs = 0;

// Calls the services in a fixed order, which the list of codes in RelayByIndex repeats; a call
// added or moved here has to be changed there too.
BOOL32 __cdecl probing_proc(FILTER_DLL* fp, FILTER_PROC_INFO*) {
    seen.fp = fp;
    seen.thread = GetCurrentThreadId();
    seen.track = fp->track;
    seen.check = fp->check;
    for (int i = 0; i < 3; ++i) seen.track_copy[i] = fp->track[i];
    EXFUNC* services = fp->exfunc;
    // The frame numbers 11, 12 and 13 differ, so each answer can be traced to its call.
    seen.cache = services->get_ycp_filtering_cache(OTHER_FP, EDITP, 11);
    seen.filtering = services->get_ycp_filtering(OTHER_FP, EDITP, 12, reinterpret_cast<void*>(0xBAD));
    seen.cache_ex = services->get_ycp_filtering_cache_ex(OTHER_FP, EDITP, 13, &seen.w, &seen.h);
    seen.saving = services->is_saving(EDITP);
    seen.info = services->get_file_info(EDITP, &seen.info_record);
    seen.active = services->is_filter_active(fp);
    seen.cache_size = services->set_ycp_filtering_cache_size(fp, 1, 2, 3, 4);
    // The entry is cast to the signature used here before the call, and its result is kept at
    // pointer width.
    typedef uintptr_t(__cdecl * IniLoadInt)(FILTER_DLL*, const char*, int);
    seen.ini = reinterpret_cast<IniLoadInt>(services->ini_load_int)(fp, "key", 0x3434);
    seen.multi = services->exec_multi_thread_func(&record_multi, &multi_runs, nullptr);
    // A value no other answer uses, so the test can see that the body's result comes back through
    // the channel.
    return 77;
}

struct Request {
    int code;
    uintptr_t payload;
};

// The test's thread plays the host's side of the channel and the instance's worker runs the body's
// procedure. place() must come before run_frame(), which needs a running worker.
class FilterInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        memset(&seen, 0, sizeof(seen));
        multi_runs = 0;
        memset(&host_table, 0, sizeof(host_table));
        host_table.track_n = 3;
        host_table.track = host_track;
        host_table.check_n = 2;
        host_table.check = host_check;
    }
    void TearDown() override {
        // Stopped first, while the tables the worker may use still lead to the instance. Some
        // tests never start the worker, so stop() is also called on an idle one.
        instance.worker.stop();
        // The instance dies with the fixture; an entry left behind would point at freed memory in
        // the next test.
        for (FilterInstance*& entry : instance_table) {
            if (entry == &instance) entry = nullptr;
        }
        // Clears every owner, not just the one place() set. The tests of unprepared instances rely
        // on finding tables 5 and 6 without one.
        for (int k = 0; k < MAX_INSTANCES; ++k) set_service_owner(k, nullptr);
    }

    // Puts the instance in entry k with a body func_proc, as preparation would.
    void place(int k, FuncProc proc) {
        instance_table[k] = &instance;
        instance.filter.table.func_proc = proc;
        instance.filter.table.exfunc = const_cast<EXFUNC*>(service_table(k));
        set_service_owner(k, &instance);
        // Started last, so that the worker finds the procedure, the service table and the owner
        // already in place.
        instance.worker.start(&instance);
    }

    // Runs one frame on the worker and answers its requests as the frame procedure would, with
    // values a test can recognise; `wrong_code` answers with that code instead.
    BOOL32 run_frame(int wrong_code = -1) {
        // start_proc hands the frame to the worker and returns; the loop then serves one request
        // per pass until CHANNEL_PROC reports that the body is done.
        FILTER_PROC_INFO fpip = {};
        instance.start_proc(&host_table, &fpip);
        for (;;) {
            instance.worker.wait_up();
            int code = instance.worker.up_code;
            uintptr_t payload = instance.worker.up_value;
            // Not recorded as a request: up_value now holds the body's return value, which is
            // passed back after the loop.
            if (code == CHANNEL_PROC) break;
            requests.push_back({code, payload});
            uintptr_t answer = 0;
            switch (code) {
            // The payload is the frame number, so a request for frame 12 is answered with 0x100C.
            case CHANNEL_GET_CACHE: answer = 0x1000 + payload; break;
            case CHANNEL_GET_CACHE_EX: {
                // The request carries pointers to the body's own width and height. They are filled
                // before signal_down, because the body goes on as soon as it is answered.
                CacheExRequest* request = reinterpret_cast<CacheExRequest*>(payload);
                *request->w = 640;
                *request->h = 480;
                answer = 0x5000 + static_cast<uintptr_t>(request->n);
                break;
            }
            // Answers 6 only if the edit pointer arrived unchanged; a damaged one shows as 0 in
            // the body's result.
            case CHANNEL_IS_SAVING: answer = payload == reinterpret_cast<uintptr_t>(EDITP) ? 6 : 0; break;
            case CHANNEL_GET_FILE_INFO: {
                FileInfoRequest* request = reinterpret_cast<FileInfoRequest*>(payload);
                request->fip->w = 99;
                answer = request->editp == EDITP ? 7 : 0;
                break;
            }
            case CHANNEL_IS_FILTER_ACTIVE: answer = payload; break;
            case CHANNEL_SERVICE: {
                ServiceRequest* request = reinterpret_cast<ServiceRequest*>(payload);
                // Keeps a copy of the request, so its slot and arguments can be compared after the
                // worker has moved on.
                services.push_back(*request);
                // The slot is part of the answer: slot 45 gives 0x902D, so a service sent under
                // another number is noticed.
                answer = 0x9000 + static_cast<uintptr_t>(request->slot);
                break;
            }
            }
            // An answer must carry the code of its request. The default of -1 echoes that code,
            // and zero or above replaces it to provoke the mismatch.
            instance.worker.signal_down(wrong_code >= 0 ? wrong_code : code, answer);
        }
        return static_cast<BOOL32>(instance.worker.up_value);
    }

    FilterInstance instance;
    FILTER_DLL host_table;
    int host_track[3] = {5, 6, 7};
    int host_check[2] = {1, 0};
    std::vector<Request> requests;
    std::vector<ServiceRequest> services;
};

// The parameter is the index of both the service table and the instance. As one table alone has an
// owner, a relay bound to another index cannot reach this instance.
class RelayByIndex : public FilterInstanceTest, public ::testing::WithParamInterface<int> {};

TEST_P(RelayByIndex, EveryServiceOfTableKReachesInstanceKOverItsChannel) {
    int k = GetParam();
    place(k, &probing_proc);
    EXPECT_EQ(run_frame(), 77);

    // The body gets the instance's own table, not the host table given to start_proc.
    EXPECT_EQ(seen.fp, &instance.filter.table);
    EXPECT_NE(seen.thread, GetCurrentThreadId());
    EXPECT_EQ(seen.cache, reinterpret_cast<void*>(0x9000 + 45)) << "the cache fetch travels whole";
    EXPECT_EQ(seen.filtering, reinterpret_cast<void*>(0x1000 + 12)) << "get_ycp_filtering is served from the cache";
    EXPECT_EQ(seen.cache_ex, reinterpret_cast<void*>(0x5000 + 13));
    EXPECT_EQ(seen.w, 640);
    EXPECT_EQ(seen.h, 480);
    EXPECT_EQ(seen.saving, 6);
    EXPECT_EQ(seen.info, 7);
    EXPECT_EQ(seen.info_record.w, 99);
    // The payload was the table's address and was sent straight back, so this proves which table
    // the relay passed on.
    EXPECT_EQ(seen.active, static_cast<BOOL32>(reinterpret_cast<uintptr_t>(&instance.filter.table)));
    EXPECT_EQ(seen.cache_size, 0x9000 + 44);
    EXPECT_EQ(seen.ini, 0x9000u + 34);
    // Answered on the spot, on the worker: no request for it.
    EXPECT_EQ(seen.multi, TRUE);
    EXPECT_EQ(multi_runs, 1);
    EXPECT_EQ(seen.multi_args[0], 0);
    EXPECT_EQ(seen.multi_args[1], 1);
    EXPECT_EQ(seen.multi_thread, seen.thread);

    std::vector<int> codes;
    for (const Request& request : requests) codes.push_back(request.code);
    // Seven of the services called in probing_proc appear as eight requests would not: the codes
    // must match in number and order, and exec_multi_thread_func leaves no entry.
    EXPECT_EQ(codes, (std::vector<int>{CHANNEL_SERVICE, CHANNEL_GET_CACHE, CHANNEL_GET_CACHE_EX, CHANNEL_IS_SAVING,
                                       CHANNEL_GET_FILE_INFO, CHANNEL_IS_FILTER_ACTIVE, CHANNEL_SERVICE,
                                       CHANNEL_SERVICE}));
    // Every argument of a relayed service arrives as the body passed it.
    ASSERT_EQ(services.size(), 3u);
    const uintptr_t fp_value = reinterpret_cast<uintptr_t>(&instance.filter.table);
    EXPECT_EQ(services[0].slot, 45);
    EXPECT_EQ(services[0].args[0], reinterpret_cast<uintptr_t>(OTHER_FP));
    EXPECT_EQ(services[0].args[1], reinterpret_cast<uintptr_t>(EDITP));
    EXPECT_EQ(services[0].args[2], 11u);
    EXPECT_EQ(services[1].slot, 44);
    EXPECT_EQ(services[1].args[0], fp_value);
    EXPECT_EQ(services[1].args[1], 1u);
    EXPECT_EQ(services[1].args[2], 2u);
    EXPECT_EQ(services[1].args[3], 3u);
    EXPECT_EQ(services[1].args[4], 4u);
    EXPECT_EQ(services[2].slot, 34);
    EXPECT_EQ(services[2].args[0], fp_value);
    // Only the pointer crosses the channel. It leads to a string literal, so it can still be read
    // after the frame has ended.
    EXPECT_STREQ(reinterpret_cast<const char*>(services[2].args[1]), "key");
    EXPECT_EQ(services[2].args[2], 0x3434u);
}

// Range leaves out its end, so the indices run from 0 to MAX_INSTANCES - 1.
INSTANTIATE_TEST_SUITE_P(AllTables, RelayByIndex, ::testing::Range(0, MAX_INSTANCES));

TEST_F(FilterInstanceTest, EachFramePointsTheTableAtTheInstancesOwnCopyOfTheSettings) {
    place(1, &probing_proc);
    run_frame();
    EXPECT_EQ(seen.track, instance.filter.track_values);
    EXPECT_EQ(seen.check, instance.filter.check_values);
    EXPECT_EQ(seen.track_copy[0], 5);
    EXPECT_EQ(seen.track_copy[2], 7);
    EXPECT_EQ(instance.filter.check_values[0], 1);

    // Changed between two frames: a copy taken only at the first one would still show 7.
    host_track[2] = 70;
    run_frame();
    EXPECT_EQ(seen.track_copy[2], 70) << "the settings are copied at every frame";
}

// With counts of zero the host's arrays may be null and must not be read. The body still gets
// valid pointers instead of the host's null ones.
TEST_F(FilterInstanceTest, NoSettingsCopyNothingButStillPointTheTableAtTheStorage) {
    host_table.track_n = 0;
    host_table.check_n = 0;
    host_table.track = nullptr;
    host_table.check = nullptr;
    instance.filter.refresh_settings(&host_table);
    EXPECT_EQ(instance.filter.table.track, instance.filter.track_values);
    EXPECT_EQ(instance.filter.table.check, instance.filter.check_values);
}

int exits_called = 0;
BOOL32 __cdecl counting_exit(FILTER_DLL*) {
    ++exits_called;
    return TRUE;
}

// Instance 0 works from the host's table and has no module of its own, so release() must leave
// func_exit uncalled and source_table set.
TEST_F(FilterInstanceTest, ReleaseOfInstanceZeroCallsAndUnloadsNothing) {
    host_table.func_exit = &counting_exit;
    instance.filter.source_table = &host_table;
    instance.filter.release();
    EXPECT_EQ(exits_called, 0);
    EXPECT_EQ(instance.filter.source_table, &host_table);
}

// No one owns table 5 here. These two relays then answer null, whereas the services in
// OWNERLESS_CASES end the process.
TEST_F(FilterInstanceTest, ThePictureRelaysOfAnUnpreparedInstanceAnswerNull) {
    int w = 0, h = 0;
    const EXFUNC* table = service_table(5);
    EXPECT_EQ(table->get_ycp_filtering(OTHER_FP, EDITP, 1, nullptr), nullptr);
    EXPECT_EQ(table->get_ycp_filtering_cache_ex(OTHER_FP, EDITP, 1, &w, &h), nullptr);
}

// Two procedures with different addresses: one is the body's, the other stands in the host's table
// in its place. The tests compare the addresses and do not call them.
BOOL32 __cdecl bodys_own_proc(FILTER_DLL*, FILTER_PROC_INFO*) { return TRUE; }
BOOL32 __cdecl the_hook(FILTER_DLL*, FILTER_PROC_INFO*) { return FALSE; }

// Instance 0 from a host table at `address`: the body's own frame procedure and service table 0
// in the instance's copy, the host's table left as it was.
void expect_prepared_from_host_table(FilterInstance& instance, FILTER_DLL* host) {
    EXFUNC host_services = {};
    host->exfunc = &host_services;
    host->func_proc = &the_hook;
    host->name = "host";
    host->flag = 0x00040000 | FILTER_FLAG_ACTIVE;
    host->hwnd = reinterpret_cast<void*>(0x00BEE000);
    host->dll_path = "C:\\plugins\\Tandrel.auf";
    BodyCallbacks.func_proc = &bodys_own_proc;
    // The first argument is the host table's address as a number; the same parameter can also
    // carry an instance index, which the test with the high address depends on.
    EXPECT_EQ(instance.filter.prepare(reinterpret_cast<uintptr_t>(host), &instance, host), TRUE);
    EXPECT_EQ(instance.filter.source_table, host);
    EXPECT_EQ(service_owner(0), &instance);
    EXPECT_EQ(instance.filter.module, nullptr);
    // Had the hook been copied along with the rest of the table, the instance's frames would enter
    // the hook instead of the body.
    EXPECT_EQ(instance.filter.table.func_proc, &bodys_own_proc);
    EXPECT_EQ(instance.filter.table.exfunc, service_table(0));
    EXPECT_STREQ(instance.filter.table.name, "host");
    EXPECT_EQ(instance.filter.table.flag, 0x00040000 | FILTER_FLAG_ACTIVE);
    EXPECT_EQ(instance.filter.table.hwnd, host->hwnd);
    EXPECT_EQ(instance.filter.table.dll_path, host->dll_path);
    EXPECT_EQ(instance.filter.table.dll_hinst, BodyModule.module) << "the body's own module";
    // The replacements belong in the instance's copy; the host must find its own table unchanged.
    EXPECT_EQ(host->func_proc, &the_hook);
    EXPECT_EQ(host->exfunc, &host_services);
}

TEST_F(FilterInstanceTest, InstanceZeroIsPreparedFromTheHostsTableWithTheBodysOwnFrameProcedure) {
    expect_prepared_from_host_table(instance, &host_table);
}

TEST_F(FilterInstanceTest, AHostTableAboveTwoGigabytesIsNotTakenForAnInstanceIndex) {
    // MEM_TOP_DOWN asks for the highest free address, the likeliest way to get one with the top
    // bit set.
    void* high = VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE | MEM_TOP_DOWN, PAGE_READWRITE);
    ASSERT_NE(high, nullptr);
    // From 0x80000000 on, an address read as a signed 32-bit number is negative, so a signed
    // comparison would take it for a small index. Where the process gets no such memory, the case
    // cannot be tried and is skipped.
    if (reinterpret_cast<uintptr_t>(high) < 0x80000000u) {
        VirtualFree(high, 0, MEM_RELEASE);
        GTEST_SKIP() << "no memory above 2 GB for this process";
    }
    FILTER_DLL* host = static_cast<FILTER_DLL*>(high);
    expect_prepared_from_host_table(instance, host);
    VirtualFree(high, 0, MEM_RELEASE);
}

// The fatal ends: each runs in a child process, whose box text goes to stderr.

struct MismatchCase {
    const char* name;
    FuncProc proc;
    // EXPECT_EXIT matches this as a pattern against the child's error output, so a part of the
    // box's text is enough.
    const char* box;
};

// Like the other procedures of this group, it makes a single service call, so the first answer is
// already the wrong one.
BOOL32 __cdecl asks_cache(FILTER_DLL* fp, FILTER_PROC_INFO*) {
    fp->exfunc->get_ycp_filtering(fp, EDITP, 1, nullptr);
    return TRUE;
}
// get_frame_n has no channel code of its own and travels as a CHANNEL_SERVICE request, so it
// stands for the services relayed that way.
BOOL32 __cdecl asks_frame_count(FILTER_DLL* fp, FILTER_PROC_INFO*) {
    typedef int(__cdecl * GetFrameN)(void*);
    return reinterpret_cast<GetFrameN>(fp->exfunc->get_frame_n)(EDITP);
}
BOOL32 __cdecl asks_cache_ex(FILTER_DLL* fp, FILTER_PROC_INFO*) {
    int w, h;
    fp->exfunc->get_ycp_filtering_cache_ex(fp, EDITP, 1, &w, &h);
    return TRUE;
}
BOOL32 __cdecl asks_saving(FILTER_DLL* fp, FILTER_PROC_INFO*) { return fp->exfunc->is_saving(EDITP); }
BOOL32 __cdecl asks_file_info(FILTER_DLL* fp, FILTER_PROC_INFO*) {
    FILE_INFO info;
    return fp->exfunc->get_file_info(EDITP, &info);
}
BOOL32 __cdecl asks_active(FILTER_DLL* fp, FILTER_PROC_INFO*) { return fp->exfunc->is_filter_active(fp); }

// Five requests have a code of their own for a mismatched answer; those sent as CHANNEL_SERVICE
// share 2145.
const MismatchCase MISMATCH_CASES[] = {
    {"Cache", &asks_cache, "007 - 2067"},
    {"CacheEx", &asks_cache_ex, "007 - 2092"},
    {"IsSaving", &asks_saving, "007 - 2103"},
    {"FileInfo", &asks_file_info, "007 - 2123"},
    {"IsFilterActive", &asks_active, "007 - 2134"},
    {"AnyOtherService", &asks_frame_count, "007 - 2145"},
};

class AnswerMismatch : public FilterInstanceTest, public ::testing::WithParamInterface<MismatchCase> {};

TEST_P(AnswerMismatch, AnAnswerWithAnotherCodeEndsTheProcessWithTheRequestsCode) {
    // CHANNEL_GET_CACHE for every request but the first, CHANNEL_GET_CACHE_EX for that one.
    int wrong = GetParam().proc == &asks_cache ? CHANNEL_GET_CACHE_EX : CHANNEL_GET_CACHE;
    // The block runs in a child process, so the worker and the table entries it sets up do not
    // exist in the parent. Status 0 and the code in the box must both match.
    EXPECT_EXIT(
        {
            test_support::expect_fatal_box();
            place(2, GetParam().proc);
            run_frame(wrong);
        },
        ::testing::ExitedWithCode(0), GetParam().box);
}

INSTANTIATE_TEST_SUITE_P(Requests, AnswerMismatch, ::testing::ValuesIn(MISMATCH_CASES),
                         [](const ::testing::TestParamInfo<MismatchCase>& info) { return info.param.name; });

// Handed over in a global, since the thread is started with a null argument.
FILTER_DLL* service_fp = nullptr;
unsigned __stdcall call_saving_from_own_thread(void*) {
    service_fp->exfunc->is_saving(EDITP);
    return 0;
}

// The body starts a thread of its own that calls a service: that call may not cross the worker's
// traffic on the one channel.
BOOL32 __cdecl asks_from_its_own_thread(FILTER_DLL* fp, FILTER_PROC_INFO*) {
    service_fp = fp;
    HANDLE thread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &call_saving_from_own_thread, nullptr, 0, nullptr));
    // The worker is held here until the other thread returns. If that thread waited for an answer
    // instead of ending the process, both would stay blocked.
    WaitForSingleObject(thread, INFINITE);
    return TRUE;
}

// 2140 differs from 2103, the mismatch code of the same service, so the box proves that the
// calling thread was the reason.
TEST_F(FilterInstanceTest, ARequestFromAThreadOfTheBodysOwnEndsTheProcessInsteadOfWaiting) {
    EXPECT_EXIT(
        {
            test_support::expect_fatal_box();
            place(1, &asks_from_its_own_thread);
            run_frame();
        },
        ::testing::ExitedWithCode(0), "007 - 2140");
}

FilterInstance* signalling_instance = nullptr;
BOOL32 __cdecl signals_an_unknown_code(FILTER_DLL*, FILTER_PROC_INFO*) {
    // 77 is none of the codes answer_request serves, and it is sent without any service call.
    signalling_instance->worker.post(77, 0);
    return TRUE;
}

TEST_F(FilterInstanceTest, AnUnknownCodeFromTheWorkerEndsTheProcessInsteadOfLeavingItWaiting) {
    // Goes through the steps by hand, because run_frame answers requests itself and would not
    // reach the check in answer_request. wait_up comes first, so that the worker's code has
    // arrived.
    EXPECT_EXIT(
        {
            test_support::expect_fatal_box();
            signalling_instance = &instance;
            place(1, &signals_an_unknown_code);
            FILTER_PROC_INFO fpip = {};
            instance.start_proc(&host_table, &fpip);
            instance.worker.wait_up();
            instance.answer_request();
        },
        ::testing::ExitedWithCode(0), "007 - 2380");
}

struct CommandCase {
    int code;
    const char* box;
};

class WrongCommand : public FilterInstanceTest, public ::testing::WithParamInterface<CommandCase> {};

// The command is sent to the worker directly, without start_proc. The body's procedure is only
// there to complete the setup, as none of these codes asks for a frame.
TEST_P(WrongCommand, ACommandTheInstanceDoesNotTakeEndsTheProcess) {
    EXPECT_EXIT(
        {
            test_support::expect_fatal_box();
            place(1, &asks_saving);
            instance.worker.send(GetParam().code, 0);
        },
        ::testing::ExitedWithCode(0), GetParam().box);
}

// CHANNEL_GET_CACHE has a code of its own, 2034; the other commands, the bare 9 included, end in
// 2057.
INSTANTIATE_TEST_SUITE_P(Codes, WrongCommand,
                         ::testing::Values(CommandCase{CHANNEL_GET_CACHE, "007 - 2034"},
                                           CommandCase{CHANNEL_GET_CACHE_EX, "007 - 2057"},
                                           CommandCase{CHANNEL_IS_FILTER_ACTIVE, "007 - 2057"},
                                           CommandCase{9, "007 - 2057"}));

struct OwnerlessCase {
    const char* name;
    // The lambdas capture nothing, so they convert to this plain function pointer.
    void (*call)(const EXFUNC*);
    const char* box;
};

// Through the table of an instance that was never prepared.
const OwnerlessCase OWNERLESS_CASES[] = {
    {"IsSaving", [](const EXFUNC* table) { table->is_saving(EDITP); }, "007 - 1839"},
    {"FileInfo", [](const EXFUNC* table) { FILE_INFO info; table->get_file_info(EDITP, &info); }, "007 - 1848"},
    {"IsFilterActive", [](const EXFUNC* table) { table->is_filter_active(OTHER_FP); }, "007 - 1856"},
    {"AnyOtherService",
     [](const EXFUNC* table) { reinterpret_cast<int(__cdecl*)(void*)>(table->get_frame_n)(EDITP); }, "007 - 1862"},
};

class OwnerlessRelay : public FilterInstanceTest, public ::testing::WithParamInterface<OwnerlessCase> {};

// Table 6 has no owner, and these services have no answer that would mean "not available", so the
// call must end the process instead of returning.
TEST_P(OwnerlessRelay, ARelayOfAnUnpreparedInstanceEndsTheProcess) {
    EXPECT_EXIT(
        {
            test_support::expect_fatal_box();
            GetParam().call(service_table(6));
        },
        ::testing::ExitedWithCode(0), GetParam().box);
}

INSTANTIATE_TEST_SUITE_P(Relays, OwnerlessRelay, ::testing::ValuesIn(OWNERLESS_CASES),
                         [](const ::testing::TestParamInfo<OwnerlessCase>& info) { return info.param.name; });

}  // namespace

// The identity of a text: from 0x6A09E667, each byte added as a signed 8-bit value, then the sum
// turned left by 5 bits. The values were worked out by hand from that rule, so that a change of
// the rule (bytes of 0x80 and above taken unsigned, say) shows here even though the expected
// values of a build come from the same function.
struct IdentityCase {
    const char* text;
    uint32_t identity;
};

// "\xff" counts as -1: 0x6A09E667 becomes 0x6A09E666, and the turn by 5 bits gives 0x413CCCCD.
// Taken as 255 it would give 0x413CECCD. In "A\x80z" the escape stops before z, which is no hex
// digit, so the text has three bytes.
const IdentityCase IDENTITY_CASES[] = {
    {"Korvane", 0xfbe17a4fu},
    {"\x83\x4a\x83\x8b\x83\x6f\x81\x5b\x83\x6c", 0x2dee00e1u},  // カルバーネ in code page 932
    {"\xff", 0x413ccccdu},
    {"A\x80z", 0xf3524444u},
};

class Identity : public ::testing::TestWithParam<IdentityCase> {};

// Fixed numbers are compared here, so a changed rule cannot alter both sides at once.
TEST_P(Identity, BytesAreAddedAsSignedValues) {
    EXPECT_EQ(identity_value(GetParam().text), GetParam().identity);
}

INSTANTIATE_TEST_SUITE_P(Texts, Identity, ::testing::ValuesIn(IDENTITY_CASES));
