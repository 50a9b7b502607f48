// The path choice driven directly with the costs a play would show it.
#include "parallel/path_choice.h"

#include "front/instance_count.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct FirstFrameCase {
    const char* name;
    int64_t fetch;  // what the host's fetch of a frame cost, known only from the runs' fetches
    bool keeps_to_runs;
};

// The first frame after a change is drawn by the host before any fetch was timed (100 ticks of
// the body's own), and the try's runs cost 120 a frame, their inputs' fetches included. Once a
// fetch is known, the first frame counts it on top, as the runs count theirs: a clear win keeps
// to the runs at once; a closer call filters one frame alone first.
const FirstFrameCase FIRST_FRAME_CASES[] = {
    {"FetchMakesItAClearWin", 50, true},
    {"ACloserCall", 5, false},
};

class FirstFrameDrawn : public ::testing::TestWithParam<FirstFrameCase> {};

TEST_P(FirstFrameDrawn, CountsTheHostsFetchOnceOneIsKnown) {
    const FirstFrameCase& row = GetParam();
    const int n = instance_count();
    static int geometry = 100;
    note_geometry(++geometry, 64, 64 * 6);  // a new geometry: nothing known, no fetch cost either
    ASSERT_FALSE(run_in_parallel(0, true)) << "the first frame is the body's alone";
    note_alone_call(0, 100, true, true, 0);
    int frame = 1;
    for (int run = 0; run < PROBE_RUNS; ++run, frame += n) {
        ASSERT_TRUE(run_in_parallel(frame, true)) << "run " << run << " of the try";
        for (int i = 0; i < n; ++i) note_new_frame_fetch(row.fetch);
        note_run_call(frame, 120 * n, n);
        for (int i = 1; i < n; ++i) note_served_call(frame + i, 0);
    }
    EXPECT_EQ(run_in_parallel(frame, true), row.keeps_to_runs);
}

INSTANTIATE_TEST_SUITE_P(PathChoice, FirstFrameDrawn, ::testing::ValuesIn(FIRST_FRAME_CASES),
                         [](const ::testing::TestParamInfo<FirstFrameCase>& info) { return std::string(info.param.name); });

}  // namespace
