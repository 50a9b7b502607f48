// The emulated host's own tricky parts: import patching, the frame cache, the recording EXFUNC,
// the callback driver and child runs.
#include "emulated_host/emulated_host.h"
#include "emulated_host/tests/test_filter.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <set>
#include <string.h>
#include <utility>

using namespace emuhost;

namespace {

std::string test_filter_path() {
    return windows_path(TEST_FILTER_PATH);
}

// The three row lengths differ on purpose: 40 pixels take 240 bytes, 48 take 288, and with 12
// bytes of padding line_size is 300. Code that takes one pitch for another then reads shifted
// pixels, and a picture comparison fails. Changing max_w or line_padding so that two of them meet
// would weaken the cache tests below.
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
    // Stays null when the library does not load, so a test has to check it with ASSERT_NE before
    // it touches the table.
    FILTER_DLL* fp = nullptr;
    LoadedFilter() {
        if (host.load(test_filter_path().c_str())) {
            fp = host.get_table();
        }
    }
    // Finds the record through the function the filter exports and sets its event count back to
    // zero. The constructor's get_table has already left an event there, so counting starts with
    // whatever the test does next. The switches in the record are left as they are. Gives null
    // when the export is absent.
    TestFilterRecord* record() {
        // GetProcAddress returns a general function pointer type; going through void* keeps
        // compilers from warning about a cast between unrelated function types.
        TestFilterRecordFunc record_of = reinterpret_cast<TestFilterRecordFunc>(
            reinterpret_cast<void*>(GetProcAddress(host.module(), "test_filter_record")));
        if (record_of == nullptr) {
            return nullptr;
        }
        TestFilterRecord* filter_record = record_of();
        filter_record->count = 0;
        return filter_record;
    }
};

// The reference for the picture comparisons: renders the frame into rows of line_size and then
// packs the rows tightly. For small_clip that is 300 x 24 = 7200 bytes rendered and 40 x 6 x 24 =
// 5760 bytes returned, so padding never takes part in a comparison.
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

// Reads the tick count through the import entry while the patch is alive and again after its scope
// has closed. The address in real comes from GetProcAddress, not from the import entry, so it
// stays the true function throughout and can judge the restored import.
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
    // The restored import is read between two direct calls, so its value must lie between theirs.
    // The fake value, 0x1234567 ms or about 5.3 hours, would lie outside them unless the machine
    // had been up for just that long.
    DWORD before = real();
    DWORD now = read_tick_count();
    DWORD after = real();
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);
}

// The patch object does not fail on a name it cannot find; it reports this through active(), which
// is why the test above asserts active() before it relies on the patch.
TEST(ImportPatch, AnImportTheModuleLacksIsNotPatched) {
    ScopedImportPatch patch(GetModuleHandleA(nullptr), "KERNEL32.dll", "NoSuchFunction",
                            reinterpret_cast<void*>(fake_tick_count));
    EXPECT_FALSE(patch.active());
}

// An array and not a pointer, so that sizeof gives its length: 25 bytes with the terminating zero,
// hence the 24 that INJECTION_CASES expects from the filter.
const char FAKE_PATH[] = "C:\\elsewhere\\Renamed.auf";

// One import to replace. inject patches the module it is given, and action is the update code that
// makes the test filter call that import and answer with its outcome.
struct InjectionCase {
    const char* name;
    bool (*inject)(HMODULE module);
    int action;
    // What update must return once the import is replaced. It has to differ from the answer
    // without the patch, which the test checks first.
    BOOL32 injected_value;
};

// Binds FAKE_PATH, so that the function with two arguments fits the one-argument inject pointer of
// InjectionCase.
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

// Asks the same action before and after the patch. The first answer must differ from
// injected_value; otherwise the second check would pass even if the patch did nothing.
TEST_P(Injection, ChangesWhatTheFiltersImportGives) {
    const InjectionCase& row = GetParam();
    LoadedFilter filter;
    ASSERT_NE(filter.fp, nullptr);
    CallResult plain = filter.host.update(row.action);
    ASSERT_TRUE(plain.called);
    EXPECT_NE(plain.value, row.injected_value);
    // The import table patched here belongs to the filter's module, not to the test program, so
    // the filter must be loaded already.
    ASSERT_TRUE(row.inject(filter.host.module()));
    EXPECT_EQ(filter.host.update(row.action).value, row.injected_value);
}

// The row's name becomes the end of the test name. GoogleTest wants these to be unique and made of
// letters and digits, so a new row needs a name of that kind.
INSTANTIATE_TEST_SUITE_P(Imports, Injection, ::testing::ValuesIn(INJECTION_CASES),
                         [](const ::testing::TestParamInfo<InjectionCase>& info) { return info.param.name; });

// The library asked for does not exist, so the filter answers FALSE, yet the path it asked for
// must still be in the list: the request is noted whether or not the load succeeds. The list is
// asked for without naming a Host, so the test looks at its last entry and does not count on being
// the first to add one.
TEST(Injection, LoadLibraryCallsAreRecordedAndPassedThrough) {
    LoadedFilter filter;
    ASSERT_NE(filter.fp, nullptr);
    ASSERT_TRUE(record_load_library(filter.host.module()));
    EXPECT_EQ(filter.host.update(ACTION_LOAD_LIBRARY).value, FALSE);
    std::vector<std::string> paths = loaded_library_paths();
    ASSERT_FALSE(paths.empty());
    EXPECT_EQ(paths.back(), MISSING_LIBRARY);
}

// ---------------------------------------------------------------------------------------------
// The filtering cache, driven through the EXFUNC as a filter would.

const int CACHE_W = 48;  // the clip is 40 x 24 in rows of line_size 300: another pitch than 48 x 6
const int CACHE_H = 30;

// The host keeps a cache per filter, known by its record: here one of the host's own filters.
class FilterCache : public ::testing::Test {
protected:
    Host host{small_clip()};
    const EXFUNC* exfunc = recording_exfunc();
    // Initialised from host, so it must stay declared after it: members are initialised in the
    // order of their declaration.
    FILTER_DLL* const CACHE_FP = host.other_filter();

    // A null fp stands for CACHE_FP, since a default argument cannot name a non-static member.
    // ASSERT_EQ in a helper leaves the helper alone, not the test that called it; a refused
    // request therefore marks the test as failed but lets it run on.
    void request(int depth, int w = CACHE_W, int h = CACHE_H, FILTER_DLL* fp = nullptr) {
        ASSERT_EQ(exfunc->set_ycp_filtering_cache_size(fp != nullptr ? fp : CACHE_FP, w, h, depth, 0), TRUE);
    }
    // Fetches through slot 50 and checks the reported size at each call, also when no picture
    // comes back. The size is that of the clip, 40 x 24, and not the 48 x 30 of the buffers. The
    // result may be null, so a test that expects a picture has to check it before reading.
    PIXEL_YC* fetch(int frame, FILTER_DLL* fp = nullptr) {
        if (fp == nullptr) fp = CACHE_FP;
        int w = 0;
        int h = 0;
        PIXEL_YC* picture = static_cast<PIXEL_YC*>(exfunc->get_ycp_filtering_cache_ex(fp, FAKE_EDITP, frame, &w, &h));
        EXPECT_EQ(w, host.clip().w());
        EXPECT_EQ(h, host.clip().h());
        return picture;
    }
    // Whether a cache buffer with rows `w` pixels apart shows frame n.
    bool shows(const PIXEL_YC* picture, int frame, int w = CACHE_W) {
        // Only the visible 40 x 24 pixels are compared; what lies to the right of them or below is
        // ignored. With the default width the rows are 48 x 6 = 288 bytes apart, while
        // input_picture renders at 300 and packs, so both sides end up in the same tight form.
        return pack_picture(picture, host.clip().w(), host.clip().h(), w * static_cast<int>(sizeof(PIXEL_YC))) ==
               input_picture(host.clip(), frame);
    }
};

const short MARK = 0x7abc;  // written into a buffer to see whether the host refills it

TEST_F(FilterCache, GivesNothingBeforeARequestNorWhileTheDepthIsZeroButStillTellsTheSize) {
    const int n = host.clip().frame_n();
    // Step 0 has had no request, step 1 a request for depth 0, step 2 runs with the depth of 1
    // asked for at the end of step 1, and step 3 goes back to depth 0. A picture must come in step
    // 2 alone.
    for (int step = 0; step < 4; ++step) {
        if (step == 1) request(0);
        if (step == 3) request(0);
        // The last two numbers lie outside the clip. They are clamped and not refused, so in step
        // 2 they give a picture too.
        for (int frame : {0, 7, n - 1, -2, n + 1}) {
            // The clip never has a size of -1, so finding its true size here proves that the
            // service wrote both values even though it returned null.
            int w = -1;
            int h = -1;
            void* picture = exfunc->get_ycp_filtering_cache_ex(CACHE_FP, FAKE_EDITP, frame, &w, &h);
            if (step == 2) {
                EXPECT_NE(picture, nullptr) << "frame " << frame;
            } else {
                EXPECT_EQ(picture, nullptr) << "step " << step << " frame " << frame;
                EXPECT_EQ(exfunc->get_ycp_filtering_cache(CACHE_FP, FAKE_EDITP, frame), nullptr) << frame;
            }
            EXPECT_EQ(w, host.clip().w()) << "step " << step << " frame " << frame;
            EXPECT_EQ(h, host.clip().h()) << "step " << step << " frame " << frame;
        }
        // Placed after the checks of step 1, so that depth 0 is looked at before a buffer exists.
        if (step == 1) request(1);
    }
    EXPECT_EQ(host.cache_depth(), 0);
}

TEST_F(FilterCache, EachFilterHasItsOwnCache) {
    ASSERT_TRUE(host.load(test_filter_path().c_str()));
    FILTER_DLL* const OTHER_FP = host.get_table();
    ASSERT_NE(OTHER_FP, nullptr);
    request(2);
    EXPECT_NE(fetch(3), nullptr);
    // Frame 3 is already held for CACHE_FP. A cache shared by all filters would give that buffer
    // here instead of null.
    EXPECT_EQ(fetch(3, OTHER_FP), nullptr) << "another filter has asked for nothing";
    request(1, CACHE_W, CACHE_H, OTHER_FP);
    PIXEL_YC* other = fetch(3, OTHER_FP);
    ASSERT_NE(other, nullptr);
    // Both filters now hold frame 3, each in a buffer of its own.
    EXPECT_NE(other, fetch(3));
    EXPECT_EQ(host.cache_depth(CACHE_FP), 2);
    EXPECT_EQ(host.cache_depth(OTHER_FP), 1);
    // Without an argument cache_depth gives the depth of the latest request from any filter.
    // OTHER_FP asked last, with 1, so the answer is 1 although CACHE_FP still has 2.
    EXPECT_EQ(host.cache_depth(), 1);
}

class FilterCacheDepth : public FilterCache, public ::testing::WithParamInterface<int> {};

// d frames stay, each fetched once and then refetched as hits; frame d + 1 takes the first one's
// buffer, which from then on shows the new frame.
TEST_P(FilterCacheDepth, HoldsExactlyTheFramesAskedFor) {
    const int depth = GetParam();
    request(depth);
    EXPECT_EQ(host.cache_depth(), depth);
    // Far enough inside the clip of 60 frames that nothing is clamped: the largest depth, 17,
    // reaches frame 27. Clamping would make two numbers share a buffer and spoil the counts.
    const int first = 10;
    std::vector<PIXEL_YC*> pictures;
    for (int i = 0; i < depth; ++i) {
        pictures.push_back(fetch(first + i));
        ASSERT_NE(pictures.back(), nullptr);
        // Damages one pixel of the buffer. If a later fetch drew the frame again the mark would be
        // gone, so a surviving mark proves a hit.
        pictures.back()[0].y = MARK;
    }
    // A pointer that came back twice would leave the set smaller than depth, which would mean that
    // a frame was evicted too early.
    EXPECT_EQ(std::set<PIXEL_YC*>(pictures.begin(), pictures.end()).size(), static_cast<size_t>(depth));
    // Fetching the frames again in the same order also renews their order of use, so frame 10 is
    // once more the one used longest ago when the next frame comes.
    for (int i = 0; i < depth; ++i) {
        EXPECT_EQ(fetch(first + i), pictures[i]) << "a held frame is a hit";
        EXPECT_EQ(pictures[i][0].y, MARK) << "a hit is not refilled";
        // Takes the mark out again, since shows compares the complete picture.
        pictures[i][0] = host.clip().pixel(first + i, 0, 0);
        EXPECT_TRUE(shows(pictures[i], first + i)) << "frame " << first + i;
    }

    PIXEL_YC* newest = fetch(first + depth);
    EXPECT_EQ(newest, pictures[0]) << "the least recently used buffer is refilled in place";
    EXPECT_TRUE(shows(pictures[0], first + depth)) << "the evicted pointer shows the new frame";
    // With depth 1 there is no second buffer: frame 11 is then the newest frame itself and sits in
    // pictures[0].
    if (depth > 1) {
        EXPECT_EQ(fetch(first + 1), pictures[1]);
    }
}

INSTANTIATE_TEST_SUITE_P(Depths, FilterCacheDepth, ::testing::Values(1, 2, 5, 17));

// From the oldest use to the latest the order is 1, 2, 3; the hit on 1 makes it 2, 3, 1, so frame
// 4 takes the buffer of 2. Then 3, 1, 4 becomes 3, 4, 1 by another hit, and frame 5 takes the
// buffer of 3. A cache that evicted by age of filling would give up frame 1 first.
TEST_F(FilterCache, AHitCountsAsAUse) {
    request(3);
    PIXEL_YC* one = fetch(1);
    PIXEL_YC* two = fetch(2);
    PIXEL_YC* three = fetch(3);
    EXPECT_EQ(fetch(1), one);
    EXPECT_EQ(fetch(4), two) << "2 is the least recently used now, not 1";
    EXPECT_TRUE(shows(two, 4));
    EXPECT_EQ(fetch(1), one);
    EXPECT_TRUE(shows(one, 1));
    EXPECT_EQ(fetch(5), three);
    EXPECT_TRUE(shows(three, 5));
}

TEST_F(FilterCache, TheSameRequestKeepsEverything) {
    const double making_before = host.cache_making_seconds();
    request(3);
    const double making_first = host.cache_making_seconds();
    EXPECT_GT(making_first, making_before) << "a new cache is made";
    PIXEL_YC* pictures[3] = {fetch(1), fetch(2), fetch(3)};
    pictures[0][0].y = MARK;
    request(3);
    // The doubles may be compared exactly: the second reading comes from the same counter, and
    // equal values mean that nothing was added to it.
    EXPECT_EQ(host.cache_making_seconds(), making_first) << "nothing made anew";
    EXPECT_EQ(fetch(1), pictures[0]);
    EXPECT_EQ(pictures[0][0].y, MARK) << "still held, not refilled";
    EXPECT_EQ(fetch(2), pictures[1]);
    EXPECT_EQ(fetch(3), pictures[2]);
}

// A second request made after one for 3 frames of 48 x 30.
struct Rerequest {
    const char* name;
    int depth;
    int w;
    int h;
};

// Each row changes one of the three values and keeps the other two, so it shows that this value
// alone is enough to empty the cache. The depth is tried both upwards and downwards.
const Rerequest REREQUESTS[] = {
    {"OtherDepth", 4, CACHE_W, CACHE_H},
    {"FewerFrames", 2, CACHE_W, CACHE_H},
    {"OtherWidth", 3, 44, CACHE_H},
    {"OtherHeight", 3, CACHE_W, 26},
};

class FilterCacheRerequest : public FilterCache, public ::testing::WithParamInterface<Rerequest> {};

// The old pointers stay readable but show other data, and every frame is fetched afresh into
// buffers of the new width's pitch.
TEST_P(FilterCacheRerequest, AnotherSizeEmptiesTheCache) {
    // The old buffers are read after the request that replaced them, which works because the host
    // keeps the memory of emptied caches mapped. Their content must no longer be the frames, so
    // that a filter holding on to a pointer shows up in a picture comparison.
    const Rerequest& row = GetParam();
    request(3);
    PIXEL_YC* old[3] = {fetch(1), fetch(2), fetch(3)};
    old[0][0].y = MARK;
    request(row.depth, row.w, row.h);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(shows(old[i], i + 1)) << "an old pointer still shows frame " << i + 1;
    }
    EXPECT_EQ(host.cache_depth(), row.depth);
    PIXEL_YC* again = fetch(1);
    ASSERT_NE(again, nullptr);
    // The mark was written into the old buffer of frame 1. Not finding it here means that the
    // frame was drawn again and not carried over.
    EXPECT_NE(again[0].y, MARK);
    // For the row of width 44 the pitch is 44 x 6 = 264 bytes; reading with the old 288 would give
    // a slanted picture.
    EXPECT_TRUE(shows(again, 1, row.w)) << "rows are the requested width apart";
    std::vector<PIXEL_YC*> held = {again};
    // Fills the cache to its new depth. For depth 2 that is frames 1 and 2, and frame 3 must then
    // take the buffer of frame 1. A greater real depth would give a new buffer, a smaller one
    // would have evicted frame 1 before.
    for (int frame = 2; frame <= row.depth; ++frame) held.push_back(fetch(frame));
    EXPECT_EQ(fetch(row.depth + 1), held[0]) << "exactly the new depth is held";
}

INSTANTIATE_TEST_SUITE_P(Sizes, FilterCacheRerequest, ::testing::ValuesIn(REREQUESTS),
                         [](const ::testing::TestParamInfo<Rerequest>& info) { return info.param.name; });

// With 60 frames, -5 becomes 0, while 63 and 60 both become 59. The number is clamped before the
// cache is searched, so all of these need two buffers, and depth 4 leaves room enough that no
// eviction can hide a second copy.
TEST_F(FilterCache, FrameNumbersAreClampedAndHeldUnderTheClampedNumber) {
    const int n = host.clip().frame_n();
    request(4);
    PIXEL_YC* before_start = fetch(-5);
    ASSERT_NE(before_start, nullptr);
    EXPECT_TRUE(shows(before_start, 0));
    before_start[0].y = MARK;
    EXPECT_EQ(fetch(0), before_start);
    EXPECT_EQ(before_start[0].y, MARK) << "frame 0 was already held";
    PIXEL_YC* past_end = fetch(n + 3);
    EXPECT_TRUE(shows(past_end, n - 1));
    EXPECT_EQ(fetch(n - 1), past_end);
    EXPECT_EQ(fetch(n), past_end);
    // Slot 45 clamps in the same way and finds the buffer that slot 50 filled.
    EXPECT_EQ(exfunc->get_ycp_filtering_cache(CACHE_FP, FAKE_EDITP, -1), before_start);
}

// Frame 6 is brought in through slot 45 and must be a hit for slot 50. Frame 7 then fills the
// second of the two buffers and frame 8 evicts 6, so the pointer that slot 45 gave now shows frame
// 8.
TEST_F(FilterCache, SlotFortyFiveSharesTheCacheOfSlotFifty) {
    request(2);
    PIXEL_YC* picture = static_cast<PIXEL_YC*>(exfunc->get_ycp_filtering_cache(CACHE_FP, FAKE_EDITP, 6));
    ASSERT_NE(picture, nullptr);
    EXPECT_TRUE(shows(picture, 6));
    EXPECT_EQ(fetch(6), picture);
    fetch(7);
    fetch(8);
    EXPECT_TRUE(shows(picture, 8));
}

// Asks slots 50, 45 and 42 in turn. The cache has room, so the null comes from the frame being
// marked as missing. Once the mark is removed the same number gives a picture, which shows that
// the failed fetches left nothing behind in the cache.
TEST_F(FilterCache, AMissingFrameHasNoPictureInAnyService) {
    request(4);
    host.set_missing_frame(7, true);
    EXPECT_EQ(fetch(7), nullptr);
    EXPECT_EQ(exfunc->get_ycp_filtering_cache(CACHE_FP, FAKE_EDITP, 7), nullptr);
    EXPECT_EQ(exfunc->get_ycp_filtering(CACHE_FP, FAKE_EDITP, 7, nullptr), nullptr);
    host.set_missing_frame(7, false);
    PIXEL_YC* picture = fetch(7);
    ASSERT_NE(picture, nullptr);
    EXPECT_TRUE(shows(picture, 7));
}

// Slot 42 needs no cache request; its picture lasts only until the next service call.
TEST_F(FilterCache, GetYcpFilteringGivesAPictureValidUntilTheNextServiceCall) {
    const Clip& clip = host.clip();
    PIXEL_YC* picture = static_cast<PIXEL_YC*>(exfunc->get_ycp_filtering(CACHE_FP, FAKE_EDITP, 5, nullptr));
    ASSERT_NE(picture, nullptr);
    // The rows of this picture are line_size apart, 300 bytes, unlike those of a cache buffer.
    EXPECT_EQ(pack_picture(picture, clip.w(), clip.h(), clip.line_size()), input_picture(clip, 5));
    // Any service will do; this one has nothing to do with pictures, yet it ends the life of the
    // one just given.
    exfunc->is_saving(FAKE_EDITP);
    EXPECT_NE(pack_picture(picture, clip.w(), clip.h(), clip.line_size()), input_picture(clip, 5));
    // Slot 42 does not clamp: -1 and 60 give null here, where the cache services would give the
    // first and the last frame.
    EXPECT_EQ(exfunc->get_ycp_filtering(CACHE_FP, FAKE_EDITP, -1, nullptr), nullptr);
    EXPECT_EQ(exfunc->get_ycp_filtering(CACHE_FP, FAKE_EDITP, clip.frame_n(), nullptr), nullptr);
}

double seconds_now() {
    LARGE_INTEGER frequency;
    LARGE_INTEGER now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// Only a lower limit is checked, since a busy machine may take any amount of time longer than the
// 30 ms asked for.
TEST_F(FilterCache, AMissCostsTheSetFetchTime) {
    request(2);
    host.set_fetch_cost_ms(30);
    double start = seconds_now();
    ASSERT_NE(fetch(3), nullptr);
    EXPECT_GE(seconds_now() - start, 0.030);
}

// The argument and the result of one thread that makes a single fetch. The creator owns it and
// must keep it alive, and leave start and end unread, until it has waited for the thread.
struct PinnedFetch {
    const EXFUNC* exfunc;
    FILTER_DLL* fp;
    int frame;
    // An affinity mask with one bit set, not the number of a processor.
    DWORD_PTR core;
    // Null for a fetch that runs alone. Otherwise it points to a counter shared by all fetches
    // that start together, which must be zero before the first thread is created.
    volatile LONG* arrived = nullptr;  // fetches that start together count themselves in here
    LONG together = 1;
    double start = 0;
    double end = 0;

    static DWORD WINAPI run(void* argument) {
        PinnedFetch* self = static_cast<PinnedFetch*>(argument);
        SetThreadAffinityMask(GetCurrentThread(), self->core);
        Sleep(1);  // so that the thread is on its core before the clock starts
        // Holds the thread back until as many threads as together says have arrived, so that the
        // measured fetches overlap. SwitchToThread gives the shared core away while waiting;
        // spinning without it would keep the other thread from arriving until the time slice ran
        // out.
        if (self->arrived != nullptr) {
            InterlockedIncrement(self->arrived);
            while (*self->arrived < self->together) SwitchToThread();
        }
        self->start = seconds_now();
        int w = 0, h = 0;
        self->exfunc->get_ycp_filtering_cache_ex(self->fp, FAKE_EDITP, self->frame, &w, &h);
        self->end = seconds_now();
        return 0;
    }
    double seconds() const { return end - start; }
};

// The fetch cost is processor work, not a wait on the clock: two misses sharing one core take
// about twice as long as the cost, as decoding would.
TEST_F(FilterCache, TwoMissesSharingOneCoreTakeAboutTwiceTheCost) {
    DWORD_PTR process_mask = 0, system_mask = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask));
    // Negating a number in two's complement leaves its lowest set bit in common with the original.
    // A mask of 1100 in binary gives 0100 after ~ and + 1, and the AND keeps just that bit.
    const DWORD_PTR core = process_mask & (~process_mask + 1);  // the lowest usable processor
    // Room for frames 1, 2 and 3 at once. Each is fetched for the first time below, so each fetch
    // is a miss and pays the cost.
    request(8);
    host.set_fetch_cost_ms(40);
    PinnedFetch alone{exfunc, CACHE_FP, 1, core};
    HANDLE thread = CreateThread(nullptr, 0, &PinnedFetch::run, &alone, 0, nullptr);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    volatile LONG arrived = 0;
    // Two different frames, so that the second fetch cannot become a hit on the first. Both share
    // the counter and wait until it reaches 2.
    PinnedFetch shared[2] = {{exfunc, CACHE_FP, 2, core, &arrived, 2}, {exfunc, CACHE_FP, 3, core, &arrived, 2}};
    HANDLE threads[2];
    for (int i = 0; i < 2; ++i) threads[i] = CreateThread(nullptr, 0, &PinnedFetch::run, &shared[i], 0, nullptr);
    WaitForMultipleObjects(2, threads, TRUE, INFINITE);
    for (HANDLE t : threads) CloseHandle(t);
    // From the first start to the last end, against the set cost, not the time alone: two costs of
    // processor work on one core, however the two threads were scheduled (on a loaded machine one
    // may get its turn only once the other has finished; a wait on the clock would overlap).
    const double both = std::max(shared[0].end, shared[1].end) - std::min(shared[0].start, shared[1].start);
    EXPECT_GE(alone.seconds(), 0.040);
    // Two costs of 40 ms in a row take 80 ms, while two waits on the clock would overlap and take
    // about 40. The limit of 64 ms lies between the two.
    EXPECT_GE(both, 1.6 * 0.040) << "alone " << alone.seconds() << " s, the two sharing a core " << both << " s ("
                                 << shared[0].seconds() << " s and " << shared[1].seconds() << " s each)";
}

// Makes a cache of four frames in the clip's own size for fp, so that a later fetch with that
// record has a buffer to return.
void exfunc_request_cache(FILTER_DLL* fp) {
    recording_exfunc()->set_ycp_filtering_cache_size(fp, 40, 24, 4, 0);
}

// Slots whose job needs real arguments; every other slot just records and answers.
bool has_real_job(int slot) {
    return slot == 5 || slot == 23 || slot == 25 || slot == 41 || slot == 42 || slot == 44 || slot == 45 ||
           slot == 50 || slot == 51 || slot == SLOT_ADD_MENU_ITEM;
}

TEST(RecordingExfunc, EveryLiveSlotIsItsOwnFunctionAndTheRestAreNull) {
    std::set<AnyService> functions;
    for (int slot = 0; slot < EXFUNC_SLOT_COUNT; ++slot) {
        AnyService function = exfunc_slot(recording_exfunc(), slot);
        if (slot < EXFUNC_LIVE_SLOT_COUNT) {
            EXPECT_NE(function, nullptr) << slot;
            // Two slots sharing one function would collapse into a single entry, and the size
            // compared at the end would come out too small. The services have to be separate for
            // the log to tell by which slot a call came in.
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
            // Slot and position can both be read from the value: the second argument of slot 3 is
            // 0x3000 + 0x22 = 0x3022. A swapped argument, or one taken from another slot, is
            // therefore noticed.
            args[i] = 0x1000u * slot + 0x11u * (i + 1);
        }
        // The arguments name no record the host gave: a service that takes one answers as for an
        // unknown filter.
        uint32_t expected = service_takes_record(slot) ? 0 : distinctive_result(slot, args, service_arg_count(slot));
        EXPECT_EQ(call_service(recording_exfunc(), slot, args), expected) << slot;
        slots.push_back(slot);
    }
    std::vector<ServiceCall> calls = host.calls();
    // One log entry per call, no more and no fewer; the loop below relies on this when it pairs
    // calls[k] with slots[k].
    ASSERT_EQ(calls.size(), slots.size());
    for (size_t k = 0; k < calls.size(); ++k) {
        int slot = slots[k];
        EXPECT_EQ(calls[k].slot, slot);
        ASSERT_EQ(calls[k].arg_count, service_arg_count(slot));
        for (int i = 0; i < MAX_SERVICE_ARGS; ++i) {
            // Entries past the slot's own argument count must be zero although call_service was
            // given values for all of them.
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

// The thread has ended before the log is read, so its entry is there. A single call from elsewhere
// is enough to turn all_calls_on_host_thread to false.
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
    LoadedFilter filter;
    ASSERT_NE(filter.fp, nullptr);
    Host& host = filter.host;
    const EXFUNC* exfunc = recording_exfunc();
    host.set_saving(true);
    host.set_filter_active(false);
    EXPECT_EQ(exfunc->is_saving(FAKE_EDITP), TRUE);
    EXPECT_EQ(exfunc->is_filter_active(filter.fp), FALSE);
    // The record and the service must agree in both directions: the setter changes the bit that
    // is_filter_active reads, so a filter that looks at its own flag sees the same state.
    EXPECT_EQ(filter.fp->flag & FILTER_FLAG_ACTIVE, 0) << "the host clears the bit of a filter switched off";
    host.set_saving(false);
    host.set_filter_active(true);
    EXPECT_EQ(exfunc->is_saving(FAKE_EDITP), FALSE);
    EXPECT_EQ(exfunc->is_filter_active(filter.fp), TRUE);
    EXPECT_EQ(filter.fp->flag & FILTER_FLAG_ACTIVE, FILTER_FLAG_ACTIVE);
    // is_filter_active reads the record's bit, as the real host keeps its state there.
    filter.fp->flag &= ~FILTER_FLAG_ACTIVE;
    EXPECT_EQ(exfunc->is_filter_active(filter.fp), FALSE);
    filter.fp->flag |= FILTER_FLAG_ACTIVE;

    FILE_INFO info;
    // Fills the structure with a pattern first, so that the sizes checked below can only be right
    // if the service wrote them.
    memset(&info, 0x77, sizeof(info));
    EXPECT_EQ(exfunc->get_file_info(FAKE_EDITP, &info), TRUE);
    EXPECT_EQ(info.w, host.clip().w());
    EXPECT_EQ(info.h, host.clip().h());
    EXPECT_EQ(info.frame_n, host.clip().frame_n());
}

// Filled by two threads at the same time, hence the LONG counters, which the Interlocked functions
// need. thread_ids needs no such care, as each thread writes its own element.
struct MultiThreadRecord {
    LONG calls;
    LONG index_mask;
    LONG counts_seen;
    DWORD thread_ids[2];
};

void __cdecl record_multi_thread(int index, int count, void* param1, void* param2) {
    MultiThreadRecord* record = static_cast<MultiThreadRecord*>(param1);
    InterlockedIncrement(&record->calls);
    // Index 0 sets bit 0 and index 1 sets bit 1, which together make the 3 that the test expects.
    // Running the same index twice would leave 1 or 2 even though two calls were counted.
    InterlockedOr(&record->index_mask, 1 << index);
    if (count == 2 && param2 == FAKE_EDITP) {
        InterlockedIncrement(&record->counts_seen);
    }
    // The & 1 keeps an unexpected index inside the array of two.
    record->thread_ids[index & 1] = GetCurrentThreadId();
}

TEST(RecordingExfunc, MultiThreadFuncRunsOncePerHostWorkerThread) {
    Host host(small_clip());
    MultiThreadRecord record = {0, 0, 0, {0, 0}};
    // The record lives on this stack frame and is read directly after the call, so the service
    // must not return before both workers are done.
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

// Looks into the host's log while the service call is still running. The one entry that the test
// expects shows that a call is logged before its hook is run, and that the hook may ask the Host
// without getting stuck.
void record_hook(void* context, int frame) {
    HookRecord* record = static_cast<HookRecord*>(context);
    record->frame = frame;
    record->calls_logged = record->host->calls().size();
}

TEST(RecordingExfunc, CacheHookRunsInsideTheCacheService) {
    Host host(small_clip());
    HookRecord record = {&host, -1, 0};
    host.set_cache_hook(record_hook, &record);
    // No cache was requested, so the answer is null; the hook is run all the same and is told the
    // frame asked for.
    EXPECT_EQ(recording_exfunc()->get_ycp_filtering_cache(host.other_filter(), FAKE_EDITP, 9), nullptr);
    EXPECT_EQ(record.frame, 9);
    EXPECT_EQ(record.calls_logged, 1u);
}

TEST(Host, SetsUpTheTableAsTheHostDoes) {
    LoadedFilter filter;
    ASSERT_NE(filter.fp, nullptr);
    EXPECT_EQ(filter.fp->exfunc, recording_exfunc());
    EXPECT_EQ(filter.fp->hwnd, FAKE_HWND);
    EXPECT_EQ(filter.fp->dll_hinst, filter.host.module()) << "the filter's own module";
    char module_path[MAX_PATH] = {};
    ASSERT_NE(GetModuleFileNameA(static_cast<HMODULE>(filter.fp->dll_hinst), module_path, MAX_PATH), 0u);
    // Windows may report the path in another letter case than it was loaded with, so this
    // comparison ignores case.
    EXPECT_EQ(lstrcmpiA(module_path, test_filter_path().c_str()), 0) << module_path;
    ASSERT_NE(filter.fp->dll_path, nullptr);
    EXPECT_STREQ(filter.fp->dll_path, test_filter_path().c_str());
    EXPECT_EQ(filter.fp->flag & FILTER_FLAG_ACTIVE, FILTER_FLAG_ACTIVE) << "a filter that is on";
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
    // The picture is packed, so its size divided by the 6 bytes of a pixel gives the pixel count:
    // 5760 / 6 = 960 for small_clip.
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

    // Track 0 is the filter's gain, so frame 12 must come out with 40 added to luma where frame 11
    // had the default.
    EXPECT_TRUE(filter.host.set_track(0, 40).called);
    EXPECT_EQ(filter.host.track_values()[0], 40);
    EXPECT_EQ(filter.host.proc(12).picture, filtered_picture(clip, 12, 40));
}

// The test filter adds the gain to luma: in a buffer the host neither fills nor clears, luma
// grows by the gain with every call, starting from zero.
std::vector<uint8_t> accumulated_picture(const Clip& clip, int gain, int calls) {
    std::vector<uint8_t> picture(static_cast<size_t>(clip.w()) * clip.h() * sizeof(PIXEL_YC), 0);
    PIXEL_YC* pixels = reinterpret_cast<PIXEL_YC*>(picture.data());
    for (size_t i = 0; i < picture.size() / sizeof(PIXEL_YC); ++i) {
        // Chroma stays at the zero it was created with, because the filter changes luma alone.
        // After two calls luma is twice the gain, whatever frames were asked for.
        pixels[i].y = static_cast<short>(gain * calls);
    }
    return picture;
}

TEST(Host, WithoutInitDataTheEditBufferIsZeroedOnceAndThenKeepsWhatTheFilterLeft) {
    LoadedFilter filter;
    ASSERT_NE(filter.fp, nullptr);
    const Clip& clip = filter.host.clip();
    // The flag is set in the record before the first frame, so the host never draws into this
    // buffer during the test.
    filter.fp->flag |= FILTER_FLAG_NO_INIT_DATA;
    const int gain = filter.fp->track_default[0];
    ProcResult first = filter.host.proc(12);
    EXPECT_EQ(first.picture, accumulated_picture(clip, gain, 1));
    // A different frame number on purpose: frame 30 must show nothing of its own, just the first
    // result with the gain added once more.
    ProcResult second = filter.host.proc(30);
    EXPECT_EQ(second.picture, accumulated_picture(clip, gain, 2));
    EXPECT_EQ(second.fpip.ycp_edit, first.fpip.ycp_edit);
}

TEST(Host, ARunFromALaterFiltersFetchHasBuffersOfItsOwn) {
    LoadedFilter filter;
    ASSERT_NE(filter.fp, nullptr);
    const Clip& clip = filter.host.clip();
    const int gain = filter.fp->track_default[0];
    TestFilterRecord* record = filter.record();
    ASSERT_NE(record, nullptr);

    ProcResult shown = filter.host.proc(5);
    ProcResult inner = filter.host.proc_from_later_filter(9);
    EXPECT_TRUE(inner.called);
    EXPECT_EQ(inner.picture, filtered_picture(clip, 9, gain));
    EXPECT_EQ(inner.fpip.frame, 9);
    // The later filter's run must share neither its edit buffer nor its temporary one with the
    // displayed run, so all four pairings are compared.
    EXPECT_NE(inner.fpip.ycp_edit, shown.fpip.ycp_edit);
    EXPECT_NE(inner.fpip.ycp_edit, shown.fpip.ycp_temp);
    EXPECT_NE(inner.fpip.ycp_temp, shown.fpip.ycp_edit);
    EXPECT_NE(inner.fpip.ycp_temp, shown.fpip.ycp_temp);
    ASSERT_EQ(record->count, 2);
    EXPECT_EQ(record->events[1].thread_id, filter.host.host_thread());
    // A fetch by a later filter does not count as showing a frame: 5 stays the one a redraw would
    // use.
    EXPECT_EQ(filter.host.displayed_frame(), 5);

    // Neither pair touches the other's content.
    filter.fp->flag |= FILTER_FLAG_NO_INIT_DATA;
    // With the input no longer drawn, each run continues on what its own buffer holds: the
    // displayed pair still has frame 5 and the other one frame 9, each with the gain added once.
    // The second run makes it twice and the third displayed run three times; a shared buffer would
    // mix the frames or the counts.
    EXPECT_EQ(filter.host.proc(1).picture, filtered_picture(clip, 5, 2 * gain));
    EXPECT_EQ(filter.host.proc_from_later_filter(2).picture, filtered_picture(clip, 9, 2 * gain));
    EXPECT_EQ(filter.host.proc(3).picture, filtered_picture(clip, 5, 3 * gain));
}

// Inside func_proc: nothing for the current frame before a request; after one, a buffer of the
// cache's own with the same pixels as ycp_edit.
TEST(Host, TheCurrentFrameFromTheCacheIsAMissIntoACacheBuffer) {
    LoadedFilter filter;
    ASSERT_NE(filter.fp, nullptr);
    TestFilterRecord* record = filter.record();
    ASSERT_NE(record, nullptr);
    // Makes the filter fetch, from inside func_proc, the frame it is working on.
    record->fetch_current = 1;
    filter.host.proc(4);
    ASSERT_EQ(record->count, 1);
    EXPECT_EQ(record->events[0].current, nullptr);

    // From the next frame on the filter asks for a cache of this size itself. It repeats the
    // request at frame 6, which keeps the cache since nothing in it has changed.
    record->cache_w = 48;
    record->cache_h = 30;
    record->cache_depth = 1;
    filter.host.proc(4);
    filter.host.proc(6);
    ASSERT_EQ(record->count, 3);
    for (int i = 1; i < 3; ++i) {
        const TestEvent& event = record->events[i];
        EXPECT_NE(event.current, nullptr);
        EXPECT_NE(event.current, event.ycp_edit);
        // The comparison was made by the filter while the frame was being processed. It could not
        // be made here, because the single buffer that held frame 4 has been refilled with frame
        // 6.
        EXPECT_TRUE(event.current_equals_edit) << "frame " << event.value;
    }
    EXPECT_EQ(record->events[1].current, record->events[2].current) << "one buffer, refilled";
}

// What the filters before this one run for, per frame: for ycp_edit unless the record declares
// FILTER_FLAG_NO_INIT_DATA, and again for a fetch of the same frame through the cache (the host
// does not reuse its run); each run costs the fetch cost. A fetched picture is copied into the
// cache on top of its run; a drawn one is not copied. The time a miss takes is counted apart.
struct ChainCase {
    bool no_init_data;
    bool fetch_current;
    long chain_runs;
    bool drawn;  // ycp_edit held the input on entry
};

const ChainCase CHAIN_CASES[] = {
    {true, false, 0, false},
    {true, true, 1, false},
    {false, false, 1, true},
    {false, true, 2, true},
};

class ChainRuns : public ::testing::TestWithParam<ChainCase> {};

TEST_P(ChainRuns, TheChainRunsForEveryPictureTheHostMakes) {
    const ChainCase& c = GetParam();
    LoadedFilter filter;
    ASSERT_NE(filter.fp, nullptr);
    const Clip& clip = filter.host.clip();
    TestFilterRecord* record = filter.record();
    ASSERT_NE(record, nullptr);
    if (c.no_init_data) filter.fp->flag |= FILTER_FLAG_NO_INIT_DATA;
    record->fetch_current = c.fetch_current ? 1 : 0;
    record->cache_w = 48;
    record->cache_h = 30;
    record->cache_depth = 1;
    // Every chain run costs a millisecond; only a miss's counts as the host's fetching.
    filter.host.set_fetch_cost_ms(1.0);
    // The host's counters are running totals, so the test takes the difference around one frame.
    const long before = filter.host.chain_runs();
    const unsigned long long copied_before = filter.host.cache_copy_bytes();
    const double missing_before = filter.host.miss_seconds();
    ProcResult result = filter.host.proc(7);
    EXPECT_EQ(filter.host.chain_runs() - before, c.chain_runs);
    // The complete buffer is copied and not just the visible part: 48 x 30 x 6 = 8640 bytes, where
    // 40 x 24 would make 5760.
    const unsigned long long one_picture = 48ULL * 30 * sizeof(PIXEL_YC);
    EXPECT_EQ(filter.host.cache_copy_bytes() - copied_before, c.fetch_current ? one_picture : 0);
    const double missing = filter.host.miss_seconds() - missing_before;
    if (c.fetch_current) {
        EXPECT_GE(missing, 0.001) << "a miss's chain run is the host's fetching";
    } else {
        // Exact equality holds because nothing is added to the counter when there is no miss, not
        // even for the millisecond spent on a drawn input.
        EXPECT_EQ(missing, 0.0) << "a drawn input is not a fetch";
    }
    const int gain = filter.fp->track_default[0];
    // Fetching the frame through the cache does not fill ycp_edit. With the flag set the result is
    // therefore the gain on a zeroed buffer, whether the filter fetched or not.
    EXPECT_EQ(result.picture, c.drawn ? filtered_picture(clip, 7, gain) : accumulated_picture(clip, gain, 1));
}

INSTANTIATE_TEST_SUITE_P(Flags, ChainRuns, ::testing::ValuesIn(CHAIN_CASES),
                         [](const ::testing::TestParamInfo<ChainCase>& info) {
                             return std::string(info.param.no_init_data ? "NoInitData" : "InitData") +
                                    (info.param.fetch_current ? "AndAFetch" : "");
                         });

// The host reads the bit from the record at every frame: set or cleared during func_proc for one
// frame, it decides the next one, and the host never puts it back.
TEST(Host, TheNoInitDataBitChangedDuringAFrameDecidesTheNext) {
    LoadedFilter filter;
    ASSERT_NE(filter.fp, nullptr);
    const Clip& clip = filter.host.clip();
    const int gain = filter.fp->track_default[0];
    TestFilterRecord* record = filter.record();
    ASSERT_NE(record, nullptr);
    filter.fp->flag |= FILTER_FLAG_NO_INIT_DATA;
    // The switch tells the filter what to do with the bit during func_proc: 2 clears it, 1 sets it
    // and 0 leaves it alone.
    record->set_no_init_data = 2;
    EXPECT_EQ(filter.host.proc(3).picture, accumulated_picture(clip, gain, 1)) << "the bit as it was";
    EXPECT_EQ(filter.fp->flag & FILTER_FLAG_NO_INIT_DATA, 0);
    record->set_no_init_data = 0;
    EXPECT_EQ(filter.host.proc(4).picture, filtered_picture(clip, 4, gain));
    EXPECT_EQ(filter.host.proc(5).picture, filtered_picture(clip, 5, gain)) << "left clear";
    record->set_no_init_data = 1;
    // Frames 4 and 5 were drawn and frame 3 was not, as the bit was still set when it began.
    EXPECT_EQ(filter.host.chain_runs(), 2);
    filter.host.proc(6);
    EXPECT_EQ(filter.host.chain_runs(), 3) << "frame 6 still drawn";
    ProcResult next = filter.host.proc(7);
    EXPECT_EQ(filter.host.chain_runs(), 3) << "frame 7 not drawn";
    // ycp_edit keeps frame 6's filtered picture, and the filter adds its gain once more.
    EXPECT_EQ(next.picture, filtered_picture(clip, 6, 2 * gain));
}

// ---------------------------------------------------------------------------------------------
// func_WndProc's answer and the session.

std::vector<std::pair<int, int>> events_of(const TestFilterRecord* record) {
    std::vector<std::pair<int, int>> events;
    for (int i = 0; i < record->count; ++i) {
        events.push_back(std::make_pair(record->events[i].kind, record->events[i].value));
    }
    return events;
}

const int WM_COMMAND_MESSAGE = 0x0111;

TEST(Dispatch, ATrueAnswerRedrawsTheDisplayedFrameOnceAndPostsOneUpdate) {
    LoadedFilter filter;
    ASSERT_NE(filter.fp, nullptr);
    TestFilterRecord* record = filter.record();
    ASSERT_NE(record, nullptr);
    // Makes 7 the displayed frame, which is the one the redraw has to repeat. The events of this
    // run are dropped by the next line, so that the list starts with the message.
    filter.host.proc(7);
    record->count = 0;
    CallResult answer = filter.host.wnd_proc(FAKE_HWND, WM_COMMAND_MESSAGE, 0, 0, FAKE_EDITP, filter.fp);
    ASSERT_TRUE(answer.called);
    EXPECT_NE(answer.value, FALSE);
    const DispatchReport& report = filter.host.last_dispatch();
    EXPECT_EQ(report.redraws, 1);
    EXPECT_EQ(report.updates_delivered, 1);
    EXPECT_FALSE(report.endless_loop);
    // The message is answered with TRUE, so frame 7 is filtered again, its title is asked for and
    // WM_FILTER_UPDATE is delivered. The filter answers that one with FALSE, which ends the chain.
    std::vector<std::pair<int, int>> expected = {
        {TEST_EVENT_WNDPROC, WM_COMMAND_MESSAGE},
        {TEST_EVENT_PROC, 7},
        {TEST_EVENT_MODIFY_TITLE, 7},
        {TEST_EVENT_WNDPROC, static_cast<int>(WM_FILTER_UPDATE)},
    };
    EXPECT_EQ(events_of(record), expected);
}

TEST(Dispatch, AFalseAnswerIsLeftAtThat) {
    LoadedFilter filter;
    ASSERT_NE(filter.fp, nullptr);
    TestFilterRecord* record = filter.record();
    ASSERT_NE(record, nullptr);
    for (unsigned message : {static_cast<unsigned>(WM_FILTER_UPDATE), static_cast<unsigned>(WM_FILTER_INIT)}) {
        record->count = 0;
        DispatchReport report = filter.host.send_message(message);
        EXPECT_TRUE(report.answer.called);
        EXPECT_EQ(report.answer.value, FALSE);
        EXPECT_EQ(report.redraws, 0);
        EXPECT_EQ(report.updates_delivered, 0);
        // Just the message itself was delivered: a FALSE answer leads to no redraw and to no
        // further message.
        ASSERT_EQ(record->count, 1) << message;
        EXPECT_EQ(record->events[0].value, static_cast<int>(message));
    }
}

TEST(Dispatch, TrueToTheUpdateItselfIsReportedAsAnEndlessLoop) {
    LoadedFilter filter;
    ASSERT_NE(filter.fp, nullptr);
    TestFilterRecord* record = filter.record();
    ASSERT_NE(record, nullptr);
    // Each TRUE causes a redraw and another update, and that update is answered with TRUE again.
    // The host gives up after MAX_REDRAWS_PER_DISPATCH redraws, so the test ends even though the
    // filter never stops asking.
    record->answer_true_to_update = 1;
    EXPECT_EQ(filter.host.endless_loops(), 0);
    DispatchReport report = filter.host.send_message(WM_FILTER_UPDATE);
    EXPECT_EQ(report.answer.value, TRUE);
    EXPECT_TRUE(report.endless_loop);
    EXPECT_EQ(report.redraws, MAX_REDRAWS_PER_DISPATCH);
    EXPECT_EQ(filter.host.endless_loops(), 1);

    record->answer_true_to_update = 0;
    EXPECT_FALSE(filter.host.send_message(WM_FILTER_UPDATE).endless_loop);
    // endless_loops is a total over the host's life, so a message that ends well leaves it at 1.
    EXPECT_EQ(filter.host.endless_loops(), 1);
}

TEST(Session, RunsTheCallbacksInTheHostsOrderOnOneThread) {
    ClipGeometry geometry = small_clip();
    geometry.frame_n = 5;
    Host host(geometry);
    ASSERT_TRUE(host.load(test_filter_path().c_str()));
    TestFilterRecordFunc record_of = reinterpret_cast<TestFilterRecordFunc>(
        reinterpret_cast<void*>(GetProcAddress(host.module(), "test_filter_record")));
    ASSERT_NE(record_of, nullptr);
    // Taken directly and not through LoadedFilter, whose constructor would already have fetched
    // the table. Here run_session makes that call, so it is the first event in the list.
    const TestFilterRecord* record = record_of();

    SessionResult session = host.run_session(3);
    ASSERT_NE(session.table, nullptr);
    EXPECT_FALSE(session.endless_loop);
    std::vector<std::pair<int, int>> expected = {
        {TEST_EVENT_GET_TABLE, 0},
        {TEST_EVENT_INIT, 0},
        {TEST_EVENT_UPDATE, 0},
        {TEST_EVENT_WNDPROC, static_cast<int>(WM_FILTER_INIT)},
        {TEST_EVENT_WNDPROC, static_cast<int>(WM_FILTER_FILE_OPEN)},
        {TEST_EVENT_PROC, 3},
        {TEST_EVENT_SAVE_START, 4},
        {TEST_EVENT_PROC, 0},
        {TEST_EVENT_PROC, 1},
        {TEST_EVENT_PROC, 2},
        {TEST_EVENT_PROC, 3},
        {TEST_EVENT_PROC, 4},
        {TEST_EVENT_SAVE_END, 0},
        {TEST_EVENT_PROC, 3},
        {TEST_EVENT_WNDPROC, static_cast<int>(WM_FILTER_FILE_CLOSE)},
        {TEST_EVENT_WNDPROC, static_cast<int>(WM_FILTER_EXIT)},
        {TEST_EVENT_EXIT, 0},
    };
    ASSERT_EQ(events_of(record), expected);
    for (int i = 0; i < record->count; ++i) {
        const TestEvent& event = record->events[i];
        EXPECT_EQ(event.thread_id, host.host_thread()) << "event " << i;
        if (event.kind == TEST_EVENT_PROC) {
            // Counted from 0, events 7 to 11 are the five frames between SAVE_START and SAVE_END.
            // Events 5 and 13 show frame 3 before and after saving, where is_saving must answer
            // FALSE. A change to the expected list moves these numbers too.
            EXPECT_EQ(event.saving, i >= 7 && i <= 11 ? TRUE : FALSE) << "event " << i;
        }
    }
    EXPECT_TRUE(host.all_calls_on_host_thread());

    const int gain = session.table->track_default[0];
    EXPECT_EQ(session.shown_before.picture, filtered_picture(host.clip(), 3, gain));
    EXPECT_EQ(session.shown_after.picture, filtered_picture(host.clip(), 3, gain));
    ASSERT_EQ(session.saved.size(), 5u);
    for (int frame = 0; frame < 5; ++frame) {
        EXPECT_EQ(session.saved[frame].fpip.frame, frame);
        EXPECT_EQ(session.saved[frame].picture, filtered_picture(host.clip(), frame, gain)) << frame;
    }
    EXPECT_EQ(recording_exfunc()->is_saving(FAKE_EDITP), FALSE);
}

// The host copies the table the filter returns into a record of its own and never writes into
// the filter's: every callback gets the host's record, and the filter's table stays as it was.
TEST(Host, KeepsARecordOfItsOwnAndNeverWritesTheFiltersTable) {
    ClipGeometry geometry = small_clip();
    geometry.frame_n = 4;
    Host host(geometry);
    ASSERT_TRUE(host.load(test_filter_path().c_str()));
    TestFilterRecordFunc record_of = reinterpret_cast<TestFilterRecordFunc>(
        reinterpret_cast<void*>(GetProcAddress(host.module(), "test_filter_record")));
    GetFilterTableFunc filters_table = reinterpret_cast<GetFilterTableFunc>(
        reinterpret_cast<void*>(GetProcAddress(host.module(), "GetFilterTable")));
    ASSERT_NE(record_of, nullptr);
    ASSERT_NE(filters_table, nullptr);
    const FILTER_DLL* own_table = filters_table();
    // A copy taken before the host has asked for the table, to be compared byte by byte at the
    // end.
    const FILTER_DLL before = *own_table;
    TestFilterRecord* record = record_of();
    record->count = 0;

    SessionResult session = host.run_session(2);
    ASSERT_NE(session.table, nullptr);
    // These two calls change a flag and a track value, which gives the host further reasons to
    // write after the session itself.
    host.set_filter_active(false);
    host.set_track(0, 9);

    EXPECT_EQ(host.returned_table(), own_table);
    EXPECT_NE(static_cast<const FILTER_DLL*>(session.table), own_table);
    EXPECT_EQ(memcmp(own_table, &before, sizeof(before)), 0) << "the host wrote into the filter's table";
    // Without this the loop below could pass by having almost nothing to look at.
    ASSERT_GT(record->count, 10);
    for (int i = 0; i < record->count; ++i) {
        const TestEvent& event = record->events[i];
        // The filter is only handing out its table at this point, so there is no host record yet
        // that it could have been given.
        if (event.kind == TEST_EVENT_GET_TABLE) continue;
        EXPECT_EQ(event.fp, static_cast<void*>(session.table)) << "event " << i << " (kind " << event.kind << ")";
    }
}

// A table the filter keeps in a read-only section loads, and the filter filters with it.
TEST(Host, LoadsAFilterWhoseTableIsReadOnly) {
    ClipGeometry geometry = small_clip();
    geometry.frame_n = 3;
    Host host(geometry);
    ASSERT_TRUE(host.load(windows_path(KORVANE_CONST_TABLE_PATH).c_str()));
    GetFilterTableFunc filters_table = reinterpret_cast<GetFilterTableFunc>(
        reinterpret_cast<void*>(GetProcAddress(host.module(), "GetFilterTable")));
    ASSERT_NE(filters_table, nullptr);
    // Checks the fixture and not the host: with a writable table the rest would pass even if the
    // host wrote into it.
    EXPECT_TRUE(is_in_read_only_section(host.module(), filters_table())) << "the fixture's table is writable";

    SessionResult session = host.run_session(1);
    ASSERT_NE(session.table, nullptr);
    EXPECT_TRUE(session.init.value);
    ASSERT_EQ(session.saved.size(), 3u);
    const int gain = session.table->track_default[0];
    const int offset = session.table->track_default[1];
    for (int frame = 0; frame < 3; ++frame) {
        std::vector<uint8_t> expected = input_picture(host.clip(), frame);
        PIXEL_YC* pixels = reinterpret_cast<PIXEL_YC*>(expected.data());
        for (size_t i = 0; i < expected.size() / sizeof(PIXEL_YC); ++i) {
            // This filter takes the gain as a percentage: a luma of 300 with gain 50 and offset 10
            // gives 150 + 10 = 160. The integer division drops the fraction towards zero, so a
            // chroma of -3 with gain 50 gives -1, and the expected values have to be rounded in
            // the same way.
            pixels[i].y = static_cast<short>(pixels[i].y * gain / 100 + offset);
            pixels[i].cb = static_cast<short>(pixels[i].cb * gain / 100);
            pixels[i].cr = static_cast<short>(pixels[i].cr * gain / 100);
        }
        EXPECT_EQ(session.saved[frame].value, TRUE);
        EXPECT_TRUE(session.saved[frame].picture == expected) << "frame " << frame;
        EXPECT_EQ(session.saved[frame].fpip.audiop, nullptr) << "samples for a filter of pictures";
        EXPECT_TRUE(session.saved[frame].audio.empty());
    }
}

TEST(Host, ProcWithoutAFilterGivesTheInput) {
    LoadedFilter filter;
    ASSERT_NE(filter.fp, nullptr);
    // Clears the callback in the host's record, which is where the host looks it up, so the frame
    // passes through with nothing added.
    filter.fp->func_proc = nullptr;
    ProcResult result = filter.host.proc(3);
    EXPECT_FALSE(result.called);
    EXPECT_EQ(result.picture, input_picture(filter.host.clip(), 3));
}

// The test filter answers each of these callbacks with the sum of its arguments, so a value lost
// or altered on the way changes the answer. title and size serve by their addresses alone.
TEST(Host, OtherCallbacksReceiveTheirArgumentsUnchanged) {
    LoadedFilter filter;
    ASSERT_NE(filter.fp, nullptr);
    FILTER_DLL* fp = filter.fp;
    uintptr_t fp_bits = reinterpret_cast<uintptr_t>(fp);
    uintptr_t editp = reinterpret_cast<uintptr_t>(FAKE_EDITP);
    char title[16];
    int size = 0;
    // The calls are made while the array is being initialised, in the order of the rows, and the
    // loop afterwards just compares. In the row for is_saveframe, 15 is 1 + 2 + 3 + 4 + 5.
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
        // The filter's answer keeps the low 31 bits of the sum, so the expected value is cut in
        // the same way and never turns negative.
        EXPECT_EQ(row.result.value, static_cast<BOOL32>(row.sum & 0x7fffffff)) << row.name;
    }
}

// Run in a child process because the fatal box is followed by the end of the process. The update
// step is the one that raises it, so the exit step of the script is not reached and end_reached
// stays false, while the exit status is found both in the report and as the code of the process.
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
    // Only the file name of FAKE_PATH appears, as the caption leaves the directories out.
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
    // Seven steps make seven lines; the options before "table" are settings and leave no line.
    ASSERT_EQ(report.lines.size(), 7u);
    EXPECT_EQ(report.lines[0].compare(0, 6, "table "), 0) << report.lines[0];
    EXPECT_EQ(report.lines[1], "init called 1 value 1");
    // Only the 31 characters up to "h " are compared, so the check covers the width of 64 given by
    // --size and leaves the rest of the line open.
    EXPECT_EQ(report.lines[2].compare(0, 31, "proc 4 called 1 value 1 w 64 h "), 0) << report.lines[2];
    EXPECT_EQ(report.lines[3], "track called 1 value 1");
    EXPECT_EQ(report.lines[4], "update called 1 value 0");  // CreateEventA made to fail
    EXPECT_EQ(report.lines[5], "update called 1 value 0");  // the missing library
    ASSERT_EQ(report.library_paths.size(), 1u);
    EXPECT_EQ(report.library_paths[0], MISSING_LIBRARY);
}

// ---------------------------------------------------------------------------------------------
// The host knows a filter by the very record it gave it.

std::vector<std::string> reported_violations;
// A violation handler gets the text and no context pointer, so what it keeps has to go into a
// variable outside the test.
void keep_violation(const char* what) {
    reported_violations.push_back(what);
}

// Installs a handler that only keeps what is reported, for the tests that make violations on purpose.
struct ViolationsKept {
    ViolationsKept() {
        reported_violations.clear();
        set_violation_handler(&keep_violation);
    }
    ~ViolationsKept() { set_violation_handler(nullptr); }
};

struct RecordService {
    int slot;
    // When true, a call with a foreign record must leave exactly one violation behind as well as
    // answering 0.
    bool picture;  // the real host crashes here with another record
};

const RecordService RECORD_SERVICES[] = {
    {21, false}, {22, false}, {SLOT_IS_FILTER_ACTIVE, false}, {34, false}, {35, false}, {36, false}, {37, false},
    {SLOT_GET_YCP_FILTERING, true}, {43, false}, {SLOT_SET_CACHE_SIZE, true}, {SLOT_GET_CACHE, true},
    {SLOT_GET_CACHE_EX, true},
};

class KnownRecord : public ::testing::TestWithParam<RecordService> {};

// A byte-for-byte copy of the record is not the record: the service answers as for an unknown
// filter, and a picture service reports it (the real host crashes); the record itself is served.
TEST_P(KnownRecord, AServiceCalledWithACopyOfTheRecordAnswersAsForAnUnknownFilter) {
    const RecordService& row = GetParam();
    LoadedFilter filter;
    ASSERT_NE(filter.fp, nullptr);
    ASSERT_TRUE(service_takes_record(row.slot));
    FILTER_DLL copy = *filter.fp;
    int w = 0, h = 0;
    // The arguments that suit most rows: the record is filled in later, and 2 is the frame for the
    // picture services. Pointers are passed as 32-bit values, which fits a 32-bit process.
    uint32_t args[MAX_SERVICE_ARGS] = {0, reinterpret_cast<uintptr_t>(FAKE_EDITP), 2, 2, 1, 0};
    // Slot 50 takes two pointers to int here and writes the size through them, so the plain
    // numbers above must not reach it.
    if (row.slot == SLOT_GET_CACHE_EX) {
        args[3] = reinterpret_cast<uintptr_t>(&w);
        args[4] = reinterpret_cast<uintptr_t>(&h);
    }
    if (row.slot == SLOT_SET_CACHE_SIZE) {
        // The order is width, height, depth and flag: two frames of 40 x 24.
        args[1] = 40, args[2] = 24, args[3] = 2, args[4] = 0;
    }
    ViolationsKept kept;
    args[0] = reinterpret_cast<uintptr_t>(&copy);
    EXPECT_EQ(call_service(recording_exfunc(), row.slot, args), 0u) << "with the copy";
    EXPECT_EQ(filter.host.violations().size(), row.picture ? 1u : 0u);
    EXPECT_EQ(reported_violations.size(), row.picture ? 1u : 0u);
    // The violations are cleared after each call so that the next check counts from zero.
    filter.host.clear_violations();

    // The table the filter's GetFilterTable returned is no record of the host's either.
    args[0] = reinterpret_cast<uintptr_t>(filter.host.returned_table());
    EXPECT_EQ(call_service(recording_exfunc(), row.slot, args), 0u) << "with the filter's own table";
    EXPECT_EQ(filter.host.violations().size(), row.picture ? 1u : 0u);
    filter.host.clear_violations();

    // Without a cache even the right record would get null from these two, which could not be told
    // apart from the answer for an unknown filter.
    if (row.slot == SLOT_GET_CACHE || row.slot == SLOT_GET_CACHE_EX) {
        exfunc_request_cache(filter.fp);
    }
    args[0] = reinterpret_cast<uintptr_t>(filter.fp);
    EXPECT_NE(call_service(recording_exfunc(), row.slot, args), 0u) << "with the record itself";
    EXPECT_TRUE(filter.host.violations().empty());
}

INSTANTIATE_TEST_SUITE_P(Services, KnownRecord, ::testing::ValuesIn(RECORD_SERVICES),
                         [](const ::testing::TestParamInfo<RecordService>& info) {
                             return "Slot" + std::to_string(info.param.slot);
                         });

// A filter asking about another filter gets that filter's answer: the host's own filter is off.
TEST(KnownRecordOfAnotherFilter, GetFilterpGivesTheHostsRecordsAndIsFilterActiveAnswersForEach) {
    LoadedFilter filter;
    ASSERT_NE(filter.fp, nullptr);
    typedef FILTER_DLL*(__cdecl * GetFilterp)(int);
    GetFilterp get_filterp = reinterpret_cast<GetFilterp>(recording_exfunc()->get_filterp);
    // Index 0 is the host's own filter, 1 the loaded one, and the first index past them gives
    // null, which is how a filter finds the end of the list.
    EXPECT_EQ(get_filterp(0), filter.host.other_filter());
    EXPECT_EQ(get_filterp(1), filter.fp);
    EXPECT_EQ(get_filterp(2), nullptr);
    EXPECT_EQ(recording_exfunc()->is_filter_active(get_filterp(0)), FALSE);
    EXPECT_EQ(recording_exfunc()->is_filter_active(get_filterp(1)), TRUE);
}

// Every call adds an entry, whatever record it names, as the real host was seen to do.
TEST(MenuEntries, EveryAddMenuItemAddsAnEntry) {
    LoadedFilter filter;
    ASSERT_NE(filter.fp, nullptr);
    FILTER_DLL copy = *filter.fp;
    EXPECT_EQ(recording_exfunc()->add_menu_item(filter.fp, "first", FAKE_HWND, 3, 0, 0), TRUE);
    EXPECT_EQ(recording_exfunc()->add_menu_item(&copy, "second", FAKE_HWND, 4, 0, 0), TRUE);
    std::vector<MenuEntry> entries = filter.host.menu_entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].fp, filter.fp);
    EXPECT_EQ(entries[0].name, "first");
    EXPECT_EQ(entries[0].id, 3);
    // The entry keeps the pointer as it was passed, so the copy's address comes back although it
    // is no record of the host's.
    EXPECT_EQ(entries[1].fp, &copy);
    EXPECT_EQ(entries[1].id, 4);
}

// A project load writes the filter's extended data, never past its size, and only for a filter
// that declares it.
TEST(ProjectLoad, WritesTheExtendedDataOfAFilterThatHasSome) {
    LoadedFilter filter;
    ASSERT_NE(filter.fp, nullptr);
    unsigned char own[4] = {1, 2, 3, 4};
    unsigned char beyond[4] = {9, 9, 9, 9};
    filter.fp->ex_data_ptr = own;
    // One less than the array, so that own[3] serves as a guard: of the 8 bytes offered 3 are
    // written, and own becomes 0x51, 0x52, 0x53, 4.
    filter.fp->ex_data_size = 3;
    const unsigned char loaded[8] = {0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58};
    // The pointer and the size are set already; the missing flag alone makes the load answer false
    // and leave the bytes as they are.
    EXPECT_FALSE(filter.host.load_project_ex_data(loaded, 8)) << "no FILTER_FLAG_EX_DATA";
    EXPECT_EQ(own[0], 1);
    filter.fp->flag |= FILTER_FLAG_EX_DATA;
    EXPECT_TRUE(filter.host.load_project_ex_data(loaded, 8));
    EXPECT_EQ(own[0], 0x51);
    EXPECT_EQ(own[2], 0x53);
    EXPECT_EQ(own[3], 4) << "past ex_data_size";
    EXPECT_EQ(beyond[0], 9);
    // own is destroyed before filter, whose host still has this record, so the pointer is taken
    // out before it would dangle.
    filter.fp->ex_data_ptr = nullptr;
}

}  // namespace
