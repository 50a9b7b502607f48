// Filters whose pictures depend on the frames they filtered before, or on the clock, played
// through every build against the filter alone: the history check finds them and the body filters
// alone with its own pictures.
#include "emulated_host/emulated_host.h"
#include "parallel/history_check.h"
#include "sample_body/history_filters.h"
#include "tests/support/plugin_folder.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using test_support::FolderSpec;
using test_support::PluginFolder;

namespace {

emuhost::ClipGeometry clip_of(int frame_n) {
    emuhost::ClipGeometry geometry;
    geometry.w = 40;
    geometry.h = 24;
    geometry.max_w = 48;
    geometry.max_h = 28;
    geometry.line_padding = 4;
    geometry.frame_n = frame_n;
    return geometry;
}

struct Step {
    enum Kind { PROC, TRACK, CHECK } kind;
    int index;
    int value;
};

std::vector<Step> frames_from_to(int first, int last) {
    std::vector<Step> steps;
    for (int f = first; first <= last ? f <= last : f >= last; f += first <= last ? 1 : -1) {
        steps.push_back({Step::PROC, f, 0});
    }
    return steps;
}

std::vector<Step> frame_list(std::initializer_list<int> frames) {
    std::vector<Step> steps;
    for (int f : frames) steps.push_back({Step::PROC, f, 0});
    return steps;
}

std::vector<Step> joined(std::initializer_list<std::vector<Step>> parts) {
    std::vector<Step> steps;
    for (const std::vector<Step>& part : parts) steps.insert(steps.end(), part.begin(), part.end());
    return steps;
}

struct Played {
    std::vector<emuhost::ProcResult> results;
    std::vector<long> calls;  // func_proc calls by module: korvane.dll, then korvane-2.dll ...
};

long calls_of(const std::string& module_path) {
    HMODULE module = GetModuleHandleA(module_path.c_str());
    if (module == nullptr) return -1;
    auto calls = reinterpret_cast<HistoryFilterCallsFunc>(
        reinterpret_cast<void*>(GetProcAddress(module, "history_filter_calls")));
    return calls != nullptr ? calls() : -1;
}

// Plays the steps through a DLL (the filter alone, or Tandrel.auf in `folder`) in the emulated host,
// whose picture services answer null for the missing frames.
Played play(const std::string& dll, const emuhost::ClipGeometry& geometry, const std::vector<Step>& steps,
            const PluginFolder* folder = nullptr, int n = 0, std::initializer_list<int> missing = {}) {
    Played played;
    emuhost::Host host(geometry);
    for (int frame : missing) host.set_missing_frame(frame, true);
    EXPECT_TRUE(host.load(dll.c_str())) << dll;
    EXPECT_NE(host.get_table(), nullptr);
    host.init();
    for (const Step& step : steps) {
        if (step.kind == Step::PROC) {
            played.results.push_back(host.proc(step.index));
        } else if (step.kind == Step::TRACK) {
            host.set_track(step.index, step.value);
        } else {
            host.set_check(step.index, step.value);
        }
    }
    if (folder != nullptr) {
        played.calls.push_back(calls_of(folder->file("korvane.dll")));
        for (int k = 2; k <= n; ++k) played.calls.push_back(calls_of(folder->file("korvane-" + std::to_string(k) + ".dll")));
    }
    host.exit();
    host.unload();
    return played;
}

std::string read_log(const PluginFolder& folder) {
    std::ifstream in(folder.file("Tandrel.log"), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The frame of the log's "alone from frame F: the copies' pictures of frame F differ" line, -1
// when there is none.
int history_found_at(const std::string& log) {
    size_t at = log.find("Tandrel: alone from frame ");
    while (at != std::string::npos) {
        int frame = -1, same = -1;
        size_t line_end = log.find('\n', at);
        std::string line = log.substr(at, line_end - at);
        if (sscanf(line.c_str(), "Tandrel: alone from frame %d: the copies' pictures of frame %d differ", &frame,
                   &same) == 2 && frame == same) {
            return frame;
        }
        at = log.find("Tandrel: alone from frame ", at + 1);
    }
    return -1;
}

int frames_differing(const Played& a, const Played& b, int* last_differing) {
    int differing = 0;
    *last_differing = -1;
    for (size_t i = 0; i < a.results.size() && i < b.results.size(); ++i) {
        const emuhost::ProcResult& x = a.results[i];
        const emuhost::ProcResult& y = b.results[i];
        if (x.picture != y.picture || x.value != y.value || x.w != y.w || x.h != y.h) {
            ++differing;
            *last_differing = static_cast<int>(i);
        }
    }
    return differing;
}

struct Playing {
    const char* name;
    std::vector<Step> (*steps)();
};

std::vector<Step> forward_play() { return frames_from_to(0, 89); }
std::vector<Step> jumps() {
    return frame_list({5, 6, 7, 8, 9, 10, 0, 17, 18, 19, 20, 3, 60, 61, 62, 63, 64, 65, 66, 22, 21, 9, 9, 10, 70, 71});
}
std::vector<Step> backward_steps() { return frames_from_to(80, 0); }

const Playing PLAYINGS[] = {
    {"Forward", forward_play},
    {"Jumps", jumps},
    {"Backward", backward_steps},
};

struct Fixture {
    const char* name;
    const char* variant;
    bool exact;  // false for the late one: frames before its history shows come from runs
};

const Fixture FIXTURES[] = {
    {"HoldAndRelease", "envelope", true},
    {"RunningAverage", "average", true},
    {"HistoryAfter50Frames", "late", false},
};

class HistoryFixtures : public ::testing::TestWithParam<std::tuple<int, Fixture, Playing>> {};

TEST_P(HistoryFixtures, EveryFrameIsTheFiltersAlone) {
    const int n = std::get<0>(GetParam());
    const Fixture& fixture = std::get<1>(GetParam());
    const Playing& playing = std::get<2>(GetParam());
    emuhost::ClipGeometry geometry = clip_of(100);
    std::vector<Step> steps = playing.steps();

    Played alone = play(test_support::body_path(fixture.variant), geometry, steps);
    FolderSpec spec;
    spec.instance_count = n;
    spec.body = fixture.variant;
    PluginFolder folder(spec);
    Played plugged = play(folder.plugin_path(), geometry, steps, &folder, n);
    ASSERT_EQ(plugged.results.size(), alone.results.size());
    int found_at = history_found_at(read_log(folder));
    // Steps back are each filtered alone (a frame alone of a forward play never showed its cost),
    // so no run, and no check, is made there.
    if (fixture.exact && playing.steps != backward_steps) {
        EXPECT_NE(found_at, -1) << read_log(folder);
    }

    int last_differing = -1;
    int differing = frames_differing(plugged, alone, &last_differing);
    if (fixture.exact) {
        EXPECT_EQ(differing, 0) << "the last at request " << last_differing;
    } else {
        // The frames from runs between the history showing and the check that finds it, and the
        // one the check is made on, are not the filter's alone: at most four runs of them.
        std::cout << "frames unlike alone: " << differing << " (the last at request " << last_differing
                  << "), history found at frame " << found_at << "\n";
        EXPECT_LE(differing, 4 * n);
        // Where runs go on (they pay) until the history shows, the check finds it within four runs;
        // on a loaded machine runs may stop before, and the body alone gives its own pictures.
        if (found_at != -1 && playing.steps == forward_play) {
            EXPECT_GE(found_at, HISTORY_LATE_FROM_FRAME);
            EXPECT_LT(found_at, HISTORY_LATE_FROM_FRAME + 4 * n);
        }
    }
    if (fixture.exact && playing.steps == forward_play) {
        // Every frame of a forward play filtered by the body once: the check run's first frame is
        // the body's, and nothing of the copies reached the host.
        EXPECT_EQ(plugged.calls[0], static_cast<long>(steps.size()));
    }
}

INSTANTIATE_TEST_SUITE_P(
    AllBuilds, HistoryFixtures,
    ::testing::Combine(::testing::ValuesIn(test_support::instance_counts()), ::testing::ValuesIn(FIXTURES),
                       ::testing::ValuesIn(PLAYINGS)),
    [](const ::testing::TestParamInfo<std::tuple<int, Fixture, Playing>>& info) {
        return std::string(std::get<1>(info.param).name) + "_" + std::get<2>(info.param).name + "_N" +
               std::to_string(std::get<0>(info.param));
    });

class HistoryOfOneBuild : public ::testing::TestWithParam<int> {};

// Noise seeded from the clock differs from call to call, so no two plays agree: what shows that the
// host gets the body's own pictures is that the body filtered every frame of the play once, and
// the copies nothing but the check run's frames.
TEST_P(HistoryOfOneBuild, ClockSeededNoiseIsFoundAtTheFirstCheckAndFilteredByTheBody) {
    const int n = GetParam();
    FolderSpec spec;
    spec.instance_count = n;
    spec.body = "noise";
    PluginFolder folder(spec);
    for (const Playing& playing : PLAYINGS) {
        SCOPED_TRACE(playing.name);
        std::vector<Step> steps = playing.steps();
        Played plugged = play(folder.plugin_path(), clip_of(100), steps, &folder, n);
        std::string log = read_log(folder);
        if (playing.steps != backward_steps) {
            EXPECT_NE(history_found_at(log), -1) << log;
        }
        EXPECT_EQ(log.find("Tandrel: parallel from frame "), std::string::npos) << log;
        long body_calls = plugged.calls[0];
        if (playing.steps == forward_play) {
            EXPECT_EQ(body_calls, static_cast<long>(steps.size()));
        }
        for (int k = 1; k < n; ++k) {
            EXPECT_LE(plugged.calls[static_cast<size_t>(k)], 1) << "copy " << k + 1;
        }
        DeleteFileA(folder.file("Tandrel.log").c_str());
    }
}

// The hold is a setting: without it the filter keeps nothing and runs in parallel; turned on, the
// next check finds it; turned off again, runs come back.
TEST_P(HistoryOfOneBuild, HistoryIsJudgedPerSettings) {
    const int n = GetParam();
    const int RELEASE = 400;  // a held peak is gone after 11 frames
    std::vector<Step> steps = joined({{{Step::TRACK, HISTORY_TRACK_RELEASE, RELEASE}, {Step::CHECK, HISTORY_CHECK_HOLD, 0}},
                                      frames_from_to(0, 29),
                                      {{Step::CHECK, HISTORY_CHECK_HOLD, 1}},
                                      frames_from_to(30, 59),
                                      {{Step::CHECK, HISTORY_CHECK_HOLD, 0}},
                                      frames_from_to(60, 89)});
    emuhost::ClipGeometry geometry = clip_of(100);
    Played alone = play(test_support::body_path("envelope"), geometry, steps);
    FolderSpec spec;
    spec.instance_count = n;
    spec.body = "envelope";
    PluginFolder folder(spec);
    Played plugged = play(folder.plugin_path(), geometry, steps, &folder, n);
    ASSERT_EQ(plugged.results.size(), 90u);

    std::string log = read_log(folder);
    int found_at = history_found_at(log);
    // At the first run after the change, which comes by its third frame.
    EXPECT_GE(found_at, 30) << log;
    EXPECT_LE(found_at, 32) << log;
    size_t parallel_first = log.find("Tandrel: parallel from frame ");
    ASSERT_NE(parallel_first, std::string::npos) << log;
    EXPECT_LT(parallel_first, log.find("Tandrel: alone from frame " + std::to_string(found_at) + ":"));
    EXPECT_NE(log.find("Tandrel: parallel from frame ", log.find("differ")), std::string::npos)
        << "runs again once the hold is off\n" << log;
    for (int k = 1; k < n; ++k) EXPECT_GT(plugged.calls[static_cast<size_t>(k)], 0) << "copy " << k + 1;

    // With the hold off every frame is the filter's alone. The body's memory when the hold comes on
    // is of the last frame it filtered in a run, not of frame 29: the first frames after it are
    // unlike alone until the held peaks are released; then the body's own pictures again.
    for (size_t i = 0; i < 90; ++i) {
        const bool held_from_runs = i >= 30 && i < 30 + 12;
        if (held_from_runs) continue;
        EXPECT_TRUE(plugged.results[i].picture == alone.results[i].picture) << "frame " << i;
    }
}

// A check run given up (an input it needs is missing) leaves the check to the next run: no run's
// frame reaches the host unchecked, so the copies of the noise filter filter only in the run
// given up and in the check run.
TEST_P(HistoryOfOneBuild, ARunGivenUpLeavesItsCheckToTheNextRun) {
    const int n = GetParam();
    FolderSpec spec;
    spec.instance_count = n;
    spec.body = "noise";
    PluginFolder folder(spec);
    Played plugged = play(folder.plugin_path(), clip_of(40), frames_from_to(0, 39), &folder, n, {3});
    std::string log = read_log(folder);
    EXPECT_NE(history_found_at(log), -1) << log;
    for (int k = 1; k < n; ++k) {
        EXPECT_LE(plugged.calls[static_cast<size_t>(k)], 2) << "copy " << k + 1 << "\n" << log;
    }
}

INSTANTIATE_TEST_SUITE_P(AllBuilds, HistoryOfOneBuild, ::testing::ValuesIn(test_support::instance_counts()),
                         [](const ::testing::TestParamInfo<int>& info) { return "N" + std::to_string(info.param); });

}  // namespace
