// The emulated host's own tricky parts: import patching, the frame cache, the recording EXFUNC,
// the callback driver and child runs.
#include "emulated_host/emulated_host.h"
#include "emulated_host/tests/test_filter.h"

#include <gtest/gtest.h>

#include <set>
#include <string.h>

using namespace emuhost;

namespace {

std::string test_filter_path() {
    return windows_path(TEST_FILTER_PATH);
}

ClipGeometry small_clip() {
    ClipGeometry geometry;
    geometry.w = 40;
    geometry.h = 24;
    geometry.frame_n = 60;
    geometry.max_w = 48;
    geometry.max_h = 30;
    geometry.line_padding = 12;
    return geometry;
}

// A loaded test filter with its table set up; the Host unloads it again.
struct LoadedFilter {
    Host host{small_clip()};
    FILTER_DLL* fp = nullptr;
    LoadedFilter() {
        if (host.load(test_filter_path().c_str())) {
            fp = host.get_table();
        }
    }
};

std::vector<uint8_t> input_picture(const Clip& clip, int frame) {
    std::vector<uint8_t> rows(static_cast<size_t>(clip.line_size()) * clip.h());
    clip.render(frame, reinterpret_cast<PIXEL_YC*>(rows.data()));
    return pack_picture(reinterpret_cast<PIXEL_YC*>(rows.data()), clip.w(), clip.h(), clip.line_size());
}

DWORD WINAPI fake_tick_count() {
    return 0x1234567;
}

DWORD tick_count_through_import() {
    return GetTickCount();
}

// Called through a volatile pointer so that every call reads the import entry afresh: the
// compiler may otherwise reuse one load of it, as it takes import entries to be constant.
DWORD (*volatile read_tick_count)() = tick_count_through_import;

TEST(ImportPatch, RedirectsTheProgramsOwnImportUntilThePatchEnds) {
    typedef DWORD(WINAPI * TickCount)();
    TickCount real = reinterpret_cast<TickCount>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetTickCount")));
    {
        ScopedImportPatch patch(GetModuleHandleA(nullptr), "KERNEL32.dll", "GetTickCount",
                                reinterpret_cast<void*>(fake_tick_count));
        ASSERT_TRUE(patch.active());
        EXPECT_EQ(read_tick_count(), fake_tick_count());
    }
    DWORD before = real();
    DWORD now = read_tick_count();
    DWORD after = real();
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);
}

TEST(ImportPatch, AnImportTheModuleLacksIsNotPatched) {
    ScopedImportPatch patch(GetModuleHandleA(nullptr), "KERNEL32.dll", "NoSuchFunction",
                            reinterpret_cast<void*>(fake_tick_count));
    EXPECT_FALSE(patch.active());
}

const char FAKE_PATH[] = "C:\\elsewhere\\Renamed.auf";

struct InjectionCase {
    const char* name;
    bool (*inject)(HMODULE module);
    int action;
    BOOL32 injected_value;
};

bool fake_path(HMODULE module) {
    return inject_fake_module_path(module, FAKE_PATH);
}

const InjectionCase INJECTION_CASES[] = {
    {"CreateEventA", inject_create_event_failure, ACTION_CREATE_EVENT, FALSE},
    {"BeginThreadEx", inject_beginthreadex_failure, ACTION_BEGIN_THREAD, FALSE},
    {"ModulePathFailure", inject_module_path_failure, ACTION_MODULE_PATH_LENGTH, 0},
    {"FakeModulePath", fake_path, ACTION_MODULE_PATH_LENGTH, static_cast<BOOL32>(sizeof(FAKE_PATH) - 1)},
};

class Injection : public ::testing::TestWithParam<InjectionCase> {};

TEST_P(Injection, ChangesWhatTheFiltersImportGives) {
    const InjectionCase& row = GetParam();
    LoadedFilter filter;
    ASSERT_NE(filter.fp, nullptr);
    CallResult plain = filter.host.update(row.action);
    ASSERT_TRUE(plain.called);
    EXPECT_NE(plain.value, row.injected_value);
    ASSERT_TRUE(row.inject(filter.host.module()));
    EXPECT_EQ(filter.host.update(row.action).value, row.injected_value);
}

INSTANTIATE_TEST_SUITE_P(Imports, Injection, ::testing::ValuesIn(INJECTION_CASES),
                         [](const ::testing::TestParamInfo<InjectionCase>& info) { return info.param.name; });

TEST(Injection, LoadLibraryCallsAreRecordedAndPassedThrough) {
    LoadedFilter filter;
    ASSERT_NE(filter.fp, nullptr);
    ASSERT_TRUE(record_load_library(filter.host.module()));
    EXPECT_EQ(filter.host.update(ACTION_LOAD_LIBRARY).value, FALSE);
    std::vector<std::string> paths = loaded_library_paths();
    ASSERT_FALSE(paths.empty());
    EXPECT_EQ(paths.back(), MISSING_LIBRARY);
}

struct CacheCase {
    int depth;
    int kept;  // frames whose pictures must all stay valid together
};

const CacheCase CACHE_CASES[] = {{0, 16}, {5, 16}, {16, 16}, {24, 24}};

class FrameCache : public ::testing::TestWithParam<CacheCase> {};

TEST_P(FrameCache, KeepsEveryReturnedPictureValidWhileWithinItsCapacity) {
    const CacheCase& row = GetParam();
    Host host(small_clip());
    const EXFUNC* exfunc = recording_exfunc();
    FILTER_DLL* fp = reinterpret_cast<FILTER_DLL*>(0x100);
    exfunc->set_ycp_filtering_cache_size(fp, 48, 30, row.depth, 0);
    EXPECT_EQ(host.cache_capacity(), row.kept);

    // Start past frame 0 so that the last frames of the clip are reached as well.
    int first = host.clip().frame_n() - row.kept;
    std::vector<PIXEL_YC*> pictures;
    for (int n = first; n < host.clip().frame_n(); ++n) {
        int w = 0;
        int h = 0;
        pictures.push_back(static_cast<PIXEL_YC*>(exfunc->get_ycp_filtering_cache_ex(fp, FAKE_EDITP, n, &w, &h)));
        ASSERT_NE(pictures.back(), nullptr);
        EXPECT_EQ(w, host.clip().w());
        EXPECT_EQ(h, host.clip().h());
    }
    for (int i = 0; i < row.kept; ++i) {
        EXPECT_EQ(pack_picture(pictures[i], host.clip().w(), host.clip().h(), host.clip().line_size()),
                  input_picture(host.clip(), first + i))
            << "frame " << first + i;
        EXPECT_EQ(exfunc->get_ycp_filtering_cache(fp, FAKE_EDITP, first + i), pictures[i]);
        EXPECT_EQ(exfunc->get_ycp_filtering(fp, FAKE_EDITP, first + i, nullptr), pictures[i]);
    }
}

INSTANTIATE_TEST_SUITE_P(Depths, FrameCache, ::testing::ValuesIn(CACHE_CASES));

TEST(FrameCache, FramesOutsideTheClipOrMadeMissingHaveNoPicture) {
    Host host(small_clip());
    const EXFUNC* exfunc = recording_exfunc();
    host.set_missing_frame(7, true);
    int w = -1;
    int h = -1;
    for (int n : {-1, host.clip().frame_n(), 7}) {
        EXPECT_EQ(exfunc->get_ycp_filtering_cache_ex(nullptr, FAKE_EDITP, n, &w, &h), nullptr) << n;
        EXPECT_EQ(exfunc->get_ycp_filtering_cache(nullptr, FAKE_EDITP, n), nullptr) << n;
        EXPECT_EQ(exfunc->get_ycp_filtering(nullptr, FAKE_EDITP, n, nullptr), nullptr) << n;
    }
    EXPECT_EQ(w, -1);
    EXPECT_EQ(h, -1);
    host.set_missing_frame(7, false);
    EXPECT_NE(exfunc->get_ycp_filtering_cache(nullptr, FAKE_EDITP, 7), nullptr);
}

// Slots whose job needs real arguments; every other slot just records and answers.
bool has_real_job(int slot) {
    return slot == 5 || slot == 23 || slot == 25 || slot == 42 || slot == 44 || slot == 45 || slot == 50 ||
           slot == 51;
}

TEST(RecordingExfunc, EveryLiveSlotIsItsOwnFunctionAndTheRestAreNull) {
    std::set<AnyService> functions;
    for (int slot = 0; slot < EXFUNC_SLOT_COUNT; ++slot) {
        AnyService function = exfunc_slot(recording_exfunc(), slot);
        if (slot < EXFUNC_LIVE_SLOT_COUNT) {
            EXPECT_NE(function, nullptr) << slot;
            functions.insert(function);
        } else {
            EXPECT_EQ(function, nullptr) << slot;
        }
    }
    EXPECT_EQ(functions.size(), static_cast<size_t>(EXFUNC_LIVE_SLOT_COUNT));
}

TEST(RecordingExfunc, RecordsSlotArgumentsInOrderAndTheCallingThread) {
    Host host(small_clip());
    std::vector<int> slots;
    for (int slot = 0; slot < EXFUNC_LIVE_SLOT_COUNT; ++slot) {
        if (has_real_job(slot)) {
            continue;
        }
        uint32_t args[MAX_SERVICE_ARGS];
        for (int i = 0; i < MAX_SERVICE_ARGS; ++i) {
            args[i] = 0x1000u * slot + 0x11u * (i + 1);
        }
        EXPECT_EQ(call_service(recording_exfunc(), slot, args),
                  distinctive_result(slot, args, service_arg_count(slot)))
            << slot;
        slots.push_back(slot);
    }
    std::vector<ServiceCall> calls = host.calls();
    ASSERT_EQ(calls.size(), slots.size());
    for (size_t k = 0; k < calls.size(); ++k) {
        int slot = slots[k];
        EXPECT_EQ(calls[k].slot, slot);
        ASSERT_EQ(calls[k].arg_count, service_arg_count(slot));
        for (int i = 0; i < MAX_SERVICE_ARGS; ++i) {
            uint32_t expected = i < calls[k].arg_count ? 0x1000u * slot + 0x11u * (i + 1) : 0;
            EXPECT_EQ(calls[k].args[i], expected) << "slot " << slot << " argument " << i;
        }
        EXPECT_EQ(calls[k].thread_id, host.host_thread());
    }
    EXPECT_TRUE(host.all_calls_on_host_thread());
    host.clear_calls();
    EXPECT_TRUE(host.calls().empty());
}

DWORD WINAPI call_is_saving(void*) {
    recording_exfunc()->is_saving(FAKE_EDITP);
    return 0;
}

TEST(RecordingExfunc, ACallFromAnotherThreadIsNoticed) {
    Host host(small_clip());
    HANDLE thread = CreateThread(nullptr, 0, call_is_saving, nullptr, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    ASSERT_EQ(host.calls().size(), 1u);
    EXPECT_NE(host.calls()[0].thread_id, host.host_thread());
    EXPECT_FALSE(host.all_calls_on_host_thread());
}

TEST(RecordingExfunc, SettableFlagsAndFileInfoAnswerFromTheHost) {
    Host host(small_clip());
    const EXFUNC* exfunc = recording_exfunc();
    host.set_saving(true);
    host.set_filter_active(false);
    EXPECT_EQ(exfunc->is_saving(FAKE_EDITP), TRUE);
    EXPECT_EQ(exfunc->is_filter_active(nullptr), FALSE);
    host.set_saving(false);
    host.set_filter_active(true);
    EXPECT_EQ(exfunc->is_saving(FAKE_EDITP), FALSE);
    EXPECT_EQ(exfunc->is_filter_active(nullptr), TRUE);

    FILE_INFO info;
    memset(&info, 0x77, sizeof(info));
    EXPECT_EQ(exfunc->get_file_info(FAKE_EDITP, &info), TRUE);
    EXPECT_EQ(info.w, host.clip().w());
    EXPECT_EQ(info.h, host.clip().h());
    EXPECT_EQ(info.frame_n, host.clip().frame_n());
}

struct MultiThreadRecord {
    LONG calls;
    LONG index_mask;
    LONG counts_seen;
    DWORD thread_ids[2];
};

void __cdecl record_multi_thread(int index, int count, void* param1, void* param2) {
    MultiThreadRecord* record = static_cast<MultiThreadRecord*>(param1);
    InterlockedIncrement(&record->calls);
    InterlockedOr(&record->index_mask, 1 << index);
    if (count == 2 && param2 == FAKE_EDITP) {
        InterlockedIncrement(&record->counts_seen);
    }
    record->thread_ids[index & 1] = GetCurrentThreadId();
}

TEST(RecordingExfunc, MultiThreadFuncRunsOncePerHostWorkerThread) {
    Host host(small_clip());
    MultiThreadRecord record = {0, 0, 0, {0, 0}};
    EXPECT_EQ(recording_exfunc()->exec_multi_thread_func(record_multi_thread, &record, FAKE_EDITP), TRUE);
    EXPECT_EQ(record.calls, 2);
    EXPECT_EQ(record.index_mask, 3);
    EXPECT_EQ(record.counts_seen, 2);
    EXPECT_NE(record.thread_ids[0], host.host_thread());
    EXPECT_NE(record.thread_ids[1], host.host_thread());
    EXPECT_NE(record.thread_ids[0], record.thread_ids[1]);
}

struct HookRecord {
    Host* host;
    int frame;
    size_t calls_logged;
};

void record_hook(void* context, int frame) {
    HookRecord* record = static_cast<HookRecord*>(context);
    record->frame = frame;
    record->calls_logged = record->host->calls().size();
}

TEST(RecordingExfunc, CacheHookRunsInsideTheCacheService) {
    Host host(small_clip());
    HookRecord record = {&host, -1, 0};
    host.set_cache_hook(record_hook, &record);
    EXPECT_NE(recording_exfunc()->get_ycp_filtering_cache(nullptr, FAKE_EDITP, 9), nullptr);
    EXPECT_EQ(record.frame, 9);
    EXPECT_EQ(record.calls_logged, 1u);
}

TEST(Host, SetsUpTheTableAsTheHostDoes) {
    LoadedFilter filter;
    ASSERT_NE(filter.fp, nullptr);
    EXPECT_EQ(filter.fp->exfunc, recording_exfunc());
    EXPECT_EQ(filter.fp->hwnd, FAKE_HWND);
    EXPECT_EQ(filter.fp->dll_hinst, FAKE_DLL_HINST);
    for (int i = 0; i < filter.fp->track_n; ++i) {
        EXPECT_EQ(filter.fp->track[i], filter.fp->track_default[i]);
    }
    for (int i = 0; i < filter.fp->check_n; ++i) {
        EXPECT_EQ(filter.fp->check[i], filter.fp->check_default[i]);
    }
    EXPECT_TRUE(filter.host.init().called);
    EXPECT_TRUE(filter.host.exit().called);
}

// The picture the test filter makes of frame n: the input with track bar 0 added to luma.
std::vector<uint8_t> filtered_picture(const Clip& clip, int frame, int gain) {
    std::vector<uint8_t> picture = input_picture(clip, frame);
    PIXEL_YC* pixels = reinterpret_cast<PIXEL_YC*>(picture.data());
    for (size_t i = 0; i < picture.size() / sizeof(PIXEL_YC); ++i) {
        pixels[i].y = static_cast<short>(pixels[i].y + gain);
    }
    return picture;
}

TEST(Host, ProcFillsTheInputUnlessTheTableAsksNotTo) {
    LoadedFilter filter;
    ASSERT_NE(filter.fp, nullptr);
    const Clip& clip = filter.host.clip();
    ProcResult plain = filter.host.proc(11);
    EXPECT_TRUE(plain.called);
    EXPECT_EQ(plain.value, TRUE);
    EXPECT_EQ(plain.w, clip.w());
    EXPECT_EQ(plain.h, clip.h());
    EXPECT_EQ(plain.fpip.frame, 11);
    EXPECT_EQ(plain.fpip.frame_n, clip.frame_n());
    EXPECT_EQ(plain.fpip.max_w, clip.max_w());
    EXPECT_EQ(plain.fpip.max_h, clip.max_h());
    EXPECT_EQ(plain.fpip.line_size, clip.line_size());
    EXPECT_EQ(plain.fpip.editp, FAKE_EDITP);
    EXPECT_EQ(plain.picture, filtered_picture(clip, 11, filter.fp->track_default[0]));

    EXPECT_TRUE(filter.host.set_track(0, 40).called);
    EXPECT_EQ(filter.host.track_values()[0], 40);
    EXPECT_EQ(filter.host.proc(12).picture, filtered_picture(clip, 12, 40));

    filter.fp->flag |= FILTER_FLAG_NO_INIT_DATA;
    ProcResult unfilled = filter.host.proc(12);
    EXPECT_NE(unfilled.picture, filtered_picture(clip, 12, 40));
    EXPECT_EQ(unfilled.picture.size(), plain.picture.size());
}

TEST(Host, ProcWithoutAFilterGivesTheInput) {
    LoadedFilter filter;
    ASSERT_NE(filter.fp, nullptr);
    filter.fp->func_proc = nullptr;
    ProcResult result = filter.host.proc(3);
    EXPECT_FALSE(result.called);
    EXPECT_EQ(result.picture, input_picture(filter.host.clip(), 3));
}

TEST(Host, OtherCallbacksReceiveTheirArgumentsUnchanged) {
    LoadedFilter filter;
    ASSERT_NE(filter.fp, nullptr);
    FILTER_DLL* fp = filter.fp;
    uintptr_t fp_bits = reinterpret_cast<uintptr_t>(fp);
    uintptr_t editp = reinterpret_cast<uintptr_t>(FAKE_EDITP);
    char title[16];
    int size = 0;
    struct Row {
        const char* name;
        CallResult result;
        uintptr_t sum;
    } rows[] = {
        {"WndProc", filter.host.wnd_proc(FAKE_HWND, 0x111, 2, 3, FAKE_EDITP, fp),
         reinterpret_cast<uintptr_t>(FAKE_HWND) + 0x111 + 2 + 3 + editp + fp_bits},
        {"save_start", filter.host.save_start(fp, 4, 90, FAKE_EDITP), fp_bits + 4 + 90 + editp},
        {"save_end", filter.host.save_end(fp, FAKE_EDITP), fp_bits + editp},
        {"is_saveframe", filter.host.is_saveframe(fp, FAKE_EDITP, 1, 2, 3, 4, 5), fp_bits + editp + 15},
        {"project_load", filter.host.project_load(fp, FAKE_EDITP, title, 16),
         fp_bits + editp + reinterpret_cast<uintptr_t>(title) + 16},
        {"project_save", filter.host.project_save(fp, FAKE_EDITP, title, &size),
         fp_bits + editp + reinterpret_cast<uintptr_t>(title) + reinterpret_cast<uintptr_t>(&size)},
        {"modify_title", filter.host.modify_title(fp, FAKE_EDITP, 6, title, 16),
         fp_bits + editp + 6 + reinterpret_cast<uintptr_t>(title) + 16},
    };
    for (const Row& row : rows) {
        EXPECT_TRUE(row.result.called) << row.name;
        EXPECT_EQ(row.result.value, static_cast<BOOL32>(row.sum & 0x7fffffff)) << row.name;
    }
}

TEST(ChildRun, AFatalBoxIsReportedWithItsExactBytesAndTheExitStatus) {
    ChildReport report = run_emuhost_script(test_filter_path(), {"table", "init", "update:28673", "exit"});
    ASSERT_TRUE(report.started);
    ASSERT_TRUE(report.report_found);
    EXPECT_TRUE(report.box_shown);
    EXPECT_EQ(report.message, FATAL_TEXT);
    EXPECT_EQ(report.caption, "emuhost_test_filter.dll");
    EXPECT_EQ(report.style, FATAL_STYLE);
    EXPECT_TRUE(report.exit_called);
    EXPECT_EQ(report.exit_status, FATAL_EXIT_STATUS);
    EXPECT_EQ(report.process_exit_code, FATAL_EXIT_STATUS);
    EXPECT_FALSE(report.end_reached);
    EXPECT_EQ(report.lines.size(), 2u);  // table and init; the update never returned
}

TEST(ChildRun, AFakeModulePathReachesTheBoxCaption) {
    ChildReport report =
        run_emuhost_script(test_filter_path(), {"--fake-module-path", FAKE_PATH, "table", "update:28673"});
    ASSERT_TRUE(report.report_found);
    EXPECT_TRUE(report.box_shown);
    EXPECT_EQ(report.caption, "Renamed.auf");
}

TEST(ChildRun, AScriptThatEndsNormallySaysSoAndListsItsSteps) {
    ChildReport report = run_emuhost_script(
        test_filter_path(), {"--size", "64x32", "--frames", "5", "--fail-import", "CreateEventA", "table", "init",
                             "proc:4", "track:0=9", "update:28675", "update:28674", "exit"});
    ASSERT_TRUE(report.started);
    ASSERT_TRUE(report.report_found);
    EXPECT_FALSE(report.box_shown);
    EXPECT_TRUE(report.end_reached);
    EXPECT_EQ(report.process_exit_code, 0u);
    ASSERT_EQ(report.lines.size(), 7u);
    EXPECT_EQ(report.lines[0].compare(0, 6, "table "), 0) << report.lines[0];
    EXPECT_EQ(report.lines[1], "init called 1 value 1");
    EXPECT_EQ(report.lines[2].compare(0, 31, "proc 4 called 1 value 1 w 64 h "), 0) << report.lines[2];
    EXPECT_EQ(report.lines[3], "track called 1 value 1");
    EXPECT_EQ(report.lines[4], "update called 1 value 0");  // CreateEventA made to fail
    EXPECT_EQ(report.lines[5], "update called 1 value 0");  // the missing library
    ASSERT_EQ(report.library_paths.size(), 1u);
    EXPECT_EQ(report.library_paths[0], MISSING_LIBRARY);
}

}  // namespace
