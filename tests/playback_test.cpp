// Playing clips through each build of the plug-in: every picture, size and result against the
// body run alone, and which instance on which thread filtered which frame.
#include "emulated_host/emulated_host.h"
#include "parallel/path_choice.h"
#include "tests/support/body_trace.h"
#include "tests/support/plugin_folder.h"
#include "tests/support/stall_watchdog.h"

#include <gtest/gtest.h>

#include <stdio.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

using test_support::FolderSpec;
using test_support::PluginFolder;

namespace {

const int RADIUS = 0, STRENGTH = 1, PASSES = 2;
const int CHROMA = 0, CROP_BORDER = 1, ALTERNATE_BUFFERS = 2, SLOW_FRAMES = KORVANE_CHECK_SLOW_FRAMES;

emuhost::ClipGeometry small_clip(int frame_n) {
    emuhost::ClipGeometry geometry;
    geometry.w = 72;
    geometry.h = 40;
    geometry.max_w = 80;
    geometry.max_h = 48;
    geometry.line_padding = 12;
    geometry.frame_n = frame_n;
    return geometry;
}

// Pictures of over three megabytes, which the plug-in copies out to the host in blocks with the
// workers' help.
emuhost::ClipGeometry large_clip(int frame_n) {
    emuhost::ClipGeometry geometry = small_clip(frame_n);
    geometry.w = 720;
    geometry.h = 720;
    geometry.max_w = 728;
    geometry.max_h = 728;
    return geometry;
}

// What the host does, in order: ask for a frame, or change a setting.
struct Step {
    enum Kind { PROC, TRACK, CHECK } kind;
    int index;
    int value;
};

Step proc(int frame) { return {Step::PROC, frame, 0}; }
Step track(int index, int value) { return {Step::TRACK, index, value}; }
Step check(int index, int value) { return {Step::CHECK, index, value}; }

std::vector<Step> frames(std::initializer_list<int> list) {
    std::vector<Step> steps;
    for (int frame : list) steps.push_back(proc(frame));
    return steps;
}

std::vector<Step> forward(int frame_n) {
    std::vector<Step> steps;
    for (int f = 0; f < frame_n; ++f) steps.push_back(proc(f));
    return steps;
}

std::vector<Step> backward(int frame_n) {
    std::vector<Step> steps;
    for (int f = frame_n - 1; f >= 0; --f) steps.push_back(proc(f));
    return steps;
}

// Runs the steps through a DLL in the emulated host and keeps every frame's result.
// fetch_cost_ms: the host's work for every frame it draws or fetches.
std::vector<emuhost::ProcResult> run_steps(const std::string& dll, const emuhost::ClipGeometry& geometry,
                                           const std::vector<Step>& setup, const std::vector<Step>& steps,
                                           double fetch_cost_ms = 0) {
    std::vector<emuhost::ProcResult> results;
    emuhost::Host host(geometry);
    EXPECT_TRUE(host.load(dll.c_str())) << dll;
    EXPECT_NE(host.get_table(), nullptr);
    host.init();
    host.set_fetch_cost_ms(fetch_cost_ms);
    std::vector<Step> all = setup;
    all.insert(all.end(), steps.begin(), steps.end());
    for (const Step& step : all) {
        if (step.kind == Step::PROC) {
            results.push_back(host.proc(step.index));
        } else if (step.kind == Step::TRACK) {
            host.set_track(step.index, step.value);
        } else {
            host.set_check(step.index, step.value);
        }
    }
    host.exit();
    host.unload();
    return results;
}

struct PlaybackCase {
    const char* name;
    const char* body;  // variant, "" for the plain body
    std::vector<Step> settings;
    std::vector<Step> (*steps)(int frame_n);
    double fetch_cost_ms = 0;
    emuhost::ClipGeometry (*clip)(int frame_n) = small_clip;
};

std::vector<Step> forward_23(int) { return forward(23); }
std::vector<Step> backward_23(int) { return backward(23); }
std::vector<Step> forward_from_1(int) {
    std::vector<Step> steps = forward(23);
    steps.erase(steps.begin());
    return steps;
}
std::vector<Step> jumps(int) { return frames({5, 6, 0, 17, 18, 3, 22, 21, 9, 9, 10, 9, 20, 1, 2}); }
std::vector<Step> repeats(int) { return frames({0, 1, 1, 2, 2, 0, 3, 3, 4}); }
std::vector<Step> settings_changed_during_playback(int) {
    std::vector<Step> steps = frames({0, 1, 2});
    steps.push_back(track(STRENGTH, 85));
    for (Step step : frames({3, 4, 5, 6, 7})) steps.push_back(step);
    steps.push_back(check(ALTERNATE_BUFFERS, 1));
    steps.push_back(track(PASSES, 3));
    for (Step step : frames({8, 9, 10, 11, 12, 13})) steps.push_back(step);
    return steps;
}

const PlaybackCase PLAYBACK_CASES[] = {
    {"Radius0", "", {track(RADIUS, 0)}, forward_23},
    {"Radius1", "", {track(RADIUS, 1)}, forward_23},
    {"Radius3", "", {track(RADIUS, 3)}, forward_23},
    {"Forward", "", {track(RADIUS, 2)}, forward_23},
    {"Backward", "", {track(RADIUS, 2)}, backward_23},
    {"Jumps", "", {track(RADIUS, 3)}, jumps},
    {"SameFrameTwice", "", {}, repeats},
    {"ExchangedBuffers", "", {check(ALTERNATE_BUFFERS, 1)}, forward_23},
    {"ExchangedBuffersBackward", "", {check(ALTERNATE_BUFFERS, 1)}, backward_23},
    {"ResizingBody", "", {check(CROP_BORDER, 1)}, forward_23},
    {"ResizingBodyJumps", "", {check(CROP_BORDER, 1), check(ALTERNATE_BUFFERS, 1)}, jumps},
    {"LumaOnlyMorePasses", "", {check(CHROMA, 0), track(PASSES, 4)}, forward_23},
    {"SettingsChangedDuringPlayback", "", {}, settings_changed_during_playback},
    {"BodyWithoutUpdate", "no_update", {track(RADIUS, 2)}, forward_23},
    // The host's fetches take longer than the body's frames: the first frame of a run filtered
    // ahead reaches the host's record from its worker while the host's thread fetches. The body
    // exchanges its buffers on odd frames: from frame 1 the runs of every build start on odd ones.
    {"HostSlowerThanTheBody", "trace",
     {track(RADIUS, 0), check(SLOW_FRAMES, 1), check(ALTERNATE_BUFFERS, 1), check(CROP_BORDER, 1)}, forward_23, 25},
    {"HostSlowerThanTheBodyFromFrame1", "trace",
     {track(RADIUS, 0), check(SLOW_FRAMES, 1), check(ALTERNATE_BUFFERS, 1), check(CROP_BORDER, 1)}, forward_from_1,
     25},
    // Served pictures large enough to be copied in blocks by the workers with nothing to do: all
    // of them after a run made when asked for (the body reads its neighbours), or those of a run
    // going on ahead that are done.
    {"LargePictures", "", {track(RADIUS, 1), check(CROP_BORDER, 1), check(ALTERNATE_BUFFERS, 1)}, forward_23, 0,
     large_clip},
    {"LargePicturesHostSlowerThanTheBody", "trace",
     {track(RADIUS, 0), check(SLOW_FRAMES, 1), check(ALTERNATE_BUFFERS, 1), check(CROP_BORDER, 1)}, forward_23, 25,
     large_clip},
};

class Playback : public ::testing::TestWithParam<std::tuple<int, PlaybackCase>> {};

TEST_P(Playback, EveryFrameIsTheOneTheBodyAloneGives) {
    int n = std::get<0>(GetParam());
    const PlaybackCase& row = std::get<1>(GetParam());
    emuhost::ClipGeometry geometry = row.clip(23);
    std::vector<Step> steps = row.steps(geometry.frame_n);

    std::vector<emuhost::ProcResult> alone =
        run_steps(test_support::body_path(row.body), geometry, row.settings, steps, row.fetch_cost_ms);
    FolderSpec spec;
    spec.instance_count = n;
    spec.body = row.body;
    PluginFolder folder(spec);
    std::vector<emuhost::ProcResult> plugged =
        run_steps(folder.plugin_path(), geometry, row.settings, steps, row.fetch_cost_ms);

    ASSERT_EQ(plugged.size(), alone.size());
    size_t request = 0;
    for (const Step& step : steps) {
        if (step.kind != Step::PROC) continue;
        const emuhost::ProcResult& expected = alone[request];
        const emuhost::ProcResult& actual = plugged[request];
        ++request;
        SCOPED_TRACE("request " + std::to_string(request) + ", frame " + std::to_string(step.index));
        ASSERT_TRUE(expected.called);
        EXPECT_EQ(actual.value, expected.value);
        EXPECT_EQ(actual.w, expected.w);
        EXPECT_EQ(actual.h, expected.h);
        ASSERT_FALSE(actual.picture.empty());
        EXPECT_TRUE(actual.picture == expected.picture) << "the pictures differ";
    }
}

std::string playback_name(const ::testing::TestParamInfo<Playback::ParamType>& info) {
    return std::string(std::get<1>(info.param).name) + "_N" + std::to_string(std::get<0>(info.param));
}

INSTANTIATE_TEST_SUITE_P(AllBuilds, Playback,
                         ::testing::Combine(::testing::ValuesIn(test_support::instance_counts()), ::testing::ValuesIn(PLAYBACK_CASES)),
                         playback_name);

class BuildPlayback : public ::testing::TestWithParam<int> {};

// Every frame's answer is the body's own for it, whether it started a run, came from the cache
// or was filtered alone near the end.
TEST_P(BuildPlayback, ResultIsTheBodysOwnForEveryFrame) {
    int n = GetParam();
    emuhost::ClipGeometry geometry = small_clip(23);
    std::vector<Step> steps = forward(geometry.frame_n);
    std::vector<emuhost::ProcResult> alone = run_steps(test_support::body_path("fail_frames"), geometry, {}, steps);
    FolderSpec spec;
    spec.instance_count = n;
    spec.body = "fail_frames";
    PluginFolder folder(spec);
    std::vector<emuhost::ProcResult> plugged = run_steps(folder.plugin_path(), geometry, {}, steps);
    ASSERT_EQ(plugged.size(), alone.size());
    int false_answers = 0;
    for (int f = 0; f < geometry.frame_n; ++f) {
        EXPECT_EQ(plugged[f].value, alone[f].value) << "frame " << f;
        EXPECT_TRUE(plugged[f].picture == alone[f].picture) << "frame " << f;
        if (plugged[f].value == FALSE) ++false_answers;
    }
    EXPECT_GT(false_answers, 0) << "the body's FALSE never reached the host";
}

// Who filtered what, from the tracing body in every instance.
struct ProcSeen {
    int instance;
    int frame;
    DWORD thread;
    void* fp;
};

// The plug-in with the tracing body in every instance, loaded, initialised and ended again.
class TracedPlugin {
public:
    // settle: play one frame first (see below); a test that changes the plug-in's conditions
    // before its first frame passes false.
    TracedPlugin(int n, const emuhost::ClipGeometry& geometry, bool settle = true)
        : TracedPlugin(test_support::traced_folder(n), geometry, settle, true) {}
    // slow_frames: every frame costs the body time (see below); the copies' builds are those the folder names.
    TracedPlugin(const FolderSpec& spec, const emuhost::ClipGeometry& geometry, bool settle, bool slow_frames)
        : folder_(spec), host(geometry) {
        const int n = spec.instance_count;
        EXPECT_TRUE(host.load(folder_.plugin_path().c_str()));
        fp = host.get_table();
        EXPECT_NE(fp, nullptr);
        host.init();
        paths_.push_back(folder_.file("korvane.dll"));
        for (int k = 2; k <= n; ++k) paths_.push_back(folder_.file("korvane-" + std::to_string(k) + ".dll"));
        counts_.assign(paths_.size(), 0);
        // Frames that cost the body time, so that runs pay and the plug-in keeps to them.
        if (slow_frames) host.set_check(KORVANE_CHECK_SLOW_FRAMES, 1);
        // A frame first: the body filters it alone, which tells its cache request; the tests
        // below look at the runs after that.
        if (settle) host.proc(0);
        new_procs();
    }
    ~TracedPlugin() {
        host.exit();
        host.unload();
    }

    // The func_proc calls made in any instance since the last look, a run started ahead of the
    // host's requests included once it is done.
    std::vector<ProcSeen> new_procs() {
        EXPECT_TRUE(test_support::wait_until_no_worker_filters(host.module())) << "a run that never ends";
        std::vector<ProcSeen> procs;
        for (size_t i = 0; i < paths_.size(); ++i) {
            KorvaneTrace* trace = test_support::body_trace(paths_[i]);
            if (trace == nullptr) continue;
            for (long e = counts_[i]; e < trace->count; ++e) {
                const KorvaneTraceEntry& entry = trace->entries[e];
                if (entry.kind == KORVANE_CALL_FUNC_PROC) {
                    procs.push_back({static_cast<int>(i), static_cast<int>(entry.args[KORVANE_PROC_ARG_FRAME]),
                                     entry.thread_id, entry.fp});
                }
            }
            counts_[i] = trace->count;
        }
        return procs;
    }

    std::string folder_file(const std::string& name) const { return folder_.file(name); }
    // Instance 0's module, the body itself.
    const std::string& body_file() const { return paths_[0]; }

    // What the plug-in has written to Tandrel.log beside itself.
    std::string log_text() const {
        std::string text;
        FILE* file = fopen(folder_.file("Tandrel.log").c_str(), "rb");
        if (file == nullptr) return text;
        char chunk[4096];
        size_t got;
        while ((got = fread(chunk, 1, sizeof(chunk), file)) > 0) text.append(chunk, got);
        fclose(file);
        return text;
    }

private:
    PluginFolder folder_;
    std::vector<std::string> paths_;
    std::vector<long> counts_;

public:
    emuhost::Host host;
    FILTER_DLL* fp = nullptr;
};

class InstanceWork : public ::testing::TestWithParam<int> {};

// Playing a clip of 23 frames forward, by build: the frames that start a run on every instance,
// and the first frame from which every frame is filtered alone; the others come from the cache.
struct ForwardPlay {
    int n;
    std::set<int> runs;
    int alone_from;
};

const ForwardPlay FORWARD_PLAYS[] = {
    {2, {0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20}, 22},
    {3, {0, 3, 6, 9, 12, 15, 18}, 21},
    {4, {0, 4, 8, 12, 16}, 20},
    {5, {0, 5, 10, 15}, 20},
    {6, {0, 6, 12}, 18},
    {7, {0, 7, 14}, 21},
    {8, {0, 8}, 16},
};

TEST_P(InstanceWork, RunsOfNFramesOnNWorkersThenTheCacheThenTheBodyAloneNearTheEnd) {
    int n = GetParam();
    const ForwardPlay* play = nullptr;
    for (const ForwardPlay& row : FORWARD_PLAYS) {
        if (row.n == n) play = &row;
    }
    ASSERT_NE(play, nullptr) << "no expected play for " << n << " instances";
    emuhost::ClipGeometry geometry = small_clip(23);
    TracedPlugin plugin(n, geometry);
    std::set<DWORD> workers_of_instance[8];
    void* instance_zero_fp = nullptr;
    for (int f = 0; f < geometry.frame_n; ++f) {
        SCOPED_TRACE("frame " + std::to_string(f));
        plugin.host.proc(f);
        EXPECT_EQ(plugin.fp->exfunc, emuhost::recording_exfunc()) << "the host's EXFUNC is back after every frame";
        std::vector<ProcSeen> procs = plugin.new_procs();
        for (const ProcSeen& seen : procs) {
            if (seen.instance == 0 && instance_zero_fp == nullptr) instance_zero_fp = seen.fp;
        }
        if (play->runs.count(f) != 0) {
            ASSERT_EQ(procs.size(), static_cast<size_t>(n));
            std::set<DWORD> threads;
            for (const ProcSeen& seen : procs) {
                EXPECT_EQ(seen.frame, f + seen.instance) << "instance " << seen.instance;
                EXPECT_NE(seen.thread, plugin.host.host_thread());
                EXPECT_NE(seen.fp, static_cast<void*>(plugin.fp)) << "an instance filters with its own table";
                threads.insert(seen.thread);
                workers_of_instance[seen.instance].insert(seen.thread);
            }
            EXPECT_EQ(threads.size(), static_cast<size_t>(n)) << "each instance on its own thread";
        } else if (f < play->alone_from) {
            EXPECT_TRUE(procs.empty()) << "a frame filtered ahead is served without a body call";
        } else {
            ASSERT_EQ(procs.size(), 1u);
            EXPECT_EQ(procs[0].instance, 0);
            EXPECT_EQ(procs[0].frame, f);
            EXPECT_EQ(procs[0].thread, plugin.host.host_thread());
            EXPECT_EQ(procs[0].fp, instance_zero_fp) << "alone, the body filters in instance 0's own record";
        }
    }
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(workers_of_instance[i].size(), 1u) << "instance " << i << " keeps its worker";
    }
    EXPECT_TRUE(plugin.host.all_calls_on_host_thread());
}

// While the body's own cache request is not known (after a start, a settings change, or a first
// request in the middle of a clip), the frame is the body's alone, in instance 0 on the host's
// thread; runs start at the next frame and are filtered once: no frame is filtered twice, so a
// body that keeps history in its globals sees each frame once. A body that never asks is known to
// need nothing after one frame alone.
struct FirstFrameAfterChange {
    const char* name;
    bool settle;      // a frame played before the change (and runs up to `first`)
    int radius;       // set after the start; -1 leaves the default
    int strength;     // set next; -1 leaves it
    int first;        // the first frame asked for after that
};

const FirstFrameAfterChange FIRST_FRAMES_AFTER_CHANGE[] = {
    {"FirstRequestInTheMiddleOfTheClip", false, 2, -1, 10},
    {"ASettingThatGrowsTheRequest", true, 3, -1, 5},
    {"ASettingThatKeepsTheRequest", true, -1, 80, 5},
    {"ABodyThatNeverAsks", false, 0, -1, 3},
};

TEST_P(InstanceWork, AfterAChangeTheBodyFiltersAloneFirstAndNoRunIsFilteredTwice) {
    int n = GetParam();
    emuhost::ClipGeometry geometry = small_clip(23);
    for (const FirstFrameAfterChange& row : FIRST_FRAMES_AFTER_CHANGE) {
        SCOPED_TRACE(row.name);
        TracedPlugin plugin(n, geometry, row.settle);
        if (row.settle) {
            for (int f = 1; f < row.first; ++f) plugin.host.proc(f);
        }
        if (row.radius >= 0) plugin.host.set_track(RADIUS, row.radius);
        if (row.strength >= 0) plugin.host.set_track(STRENGTH, row.strength);
        plugin.new_procs();

        plugin.host.proc(row.first);
        std::vector<ProcSeen> alone = plugin.new_procs();
        ASSERT_EQ(alone.size(), 1u) << "no run before the body's request is known";
        EXPECT_EQ(alone[0].instance, 0);
        EXPECT_EQ(alone[0].frame, row.first);
        // After a settings change on the host's thread; after the start on instance 0's worker,
        // while the host's thread makes the host's cache for the runs.
        EXPECT_EQ(alone[0].thread == plugin.host.host_thread(), row.settle);

        plugin.host.proc(row.first + 1);
        std::vector<ProcSeen> run = plugin.new_procs();
        // A run from the second frame, and perhaps the next one started ahead of the host's request.
        ASSERT_TRUE(run.size() == static_cast<size_t>(n) || run.size() == static_cast<size_t>(2 * n))
            << "a run from the second frame: " << run.size() << " frames filtered";
        for (const ProcSeen& seen : run) {
            const int offset = seen.frame - (row.first + 1);
            EXPECT_TRUE(offset >= 0 && offset < static_cast<int>(run.size()) && offset % n == seen.instance)
                << "frame " << seen.frame << " on instance " << seen.instance;
            EXPECT_NE(seen.thread, plugin.host.host_thread());
            if (seen.instance == 0 && !row.settle) {
                EXPECT_EQ(seen.thread, alone[0].thread) << "instance 0's worker";
            }
        }
        // The rest of the clip: every frame filtered exactly once, by one instance.
        std::vector<int> times_filtered(static_cast<size_t>(geometry.frame_n), 0);
        times_filtered[static_cast<size_t>(row.first)] = 1;
        for (const ProcSeen& seen : run) ++times_filtered[static_cast<size_t>(seen.frame)];
        for (int f = row.first + 2; f < geometry.frame_n; ++f) {
            plugin.host.proc(f);
            for (const ProcSeen& seen : plugin.new_procs()) ++times_filtered[static_cast<size_t>(seen.frame)];
        }
        for (int f = row.first; f < geometry.frame_n; ++f) {
            EXPECT_EQ(times_filtered[static_cast<size_t>(f)], 1) << "frame " << f;
        }
    }
}

// The host's drawing of a frame's input, decided one frame ahead in the host's record: in a
// forward play from a fresh start every frame's input is made exactly once (the chain before the
// plug-in runs once per frame), fetched by the plug-in for the runs, drawn by the host for the
// frames the body filters alone (the first after the start, those at the clip's end), which the
// plug-in then never fetches; while the body filters the first frame, the host's thread fetches
// the first run's inputs in order; a jump makes a guess wrong and costs time only, never a picture.
TEST_P(InstanceWork, EachFramesInputIsMadeOnceAndAFrameAloneIsDrawnByTheHost) {
    const int n = GetParam();
    emuhost::ClipGeometry geometry = small_clip(5 * n + 2);
    const int alone_from = 1 + ((geometry.frame_n - 1) / n) * n;  // no whole run left from here
    std::vector<Step> steps = forward(geometry.frame_n);
    for (int f : {alone_from, 1, geometry.frame_n - 1, 0}) steps.push_back(proc(f));  // jumps
    std::vector<Step> setup = {check(KORVANE_CHECK_SLOW_FRAMES, 1), track(RADIUS, 0)};
    std::vector<emuhost::ProcResult> alone = run_steps(test_support::body_path("trace"), geometry, setup, steps);

    TracedPlugin plugin(test_support::traced_folder(n), geometry, false, true);
    plugin.host.set_track(RADIUS, 0);  // the body fetches nothing: every fetch is the plug-in's
    const long chain_before = plugin.host.chain_runs();
    bool ahead_taken = false;  // the call before started the run this call's frame begins
    int runs_ahead = 0;
    for (size_t i = 0; i < steps.size(); ++i) {
        const int f = steps[i].index;
        SCOPED_TRACE("request " + std::to_string(i) + ", frame " + std::to_string(f));
        const bool forward_play = i < static_cast<size_t>(geometry.frame_n);
        plugin.host.clear_calls();
        const bool drawn = (plugin.fp->flag & FILTER_FLAG_NO_INIT_DATA) == 0;
        emuhost::ProcResult result = plugin.host.proc(f);
        EXPECT_TRUE(result.picture == alone[i].picture) << "the pictures differ";
        EXPECT_EQ(result.value, alone[i].value);
        std::vector<ProcSeen> procs = plugin.new_procs();
        std::vector<int> fetched;
        for (const emuhost::ServiceCall& call : plugin.host.calls()) {
            if (call.slot == SLOT_GET_CACHE_EX) fetched.push_back(static_cast<int>(call.args[2]));
        }
        if (!forward_play) continue;
        if (f == 0 || f >= alone_from) {
            ASSERT_EQ(procs.size(), 1u) << "the body alone";
            EXPECT_TRUE(drawn) << "drawn by the host";
            if (f == 0) {
                // As many of them as the body's frame left time for; none where the host's cache
                // has no room for them beside the body's pictures.
                ASSERT_LE(fetched.size(), test_support::plugins_fetch_ahead() ? static_cast<size_t>(n) : 0u);
                for (size_t j = 0; j < fetched.size(); ++j) EXPECT_EQ(fetched[j], static_cast<int>(j) + 1);
            } else {
                EXPECT_EQ(fetched, std::vector<int>{}) << "a drawn frame is not fetched";
            }
        } else {
            EXPECT_FALSE(drawn) << "a frame of a run or served from one is not drawn";
            if ((f - 1) % n == 0) {
                // This run, unless it was started ahead in the call before, and perhaps the next
                // run, started ahead now: each filtered on its own instance.
                std::set<int> frames;
                for (const ProcSeen& seen : procs) {
                    frames.insert(seen.frame);
                    EXPECT_EQ((seen.frame - f) % n, seen.instance) << "frame " << seen.frame;
                }
                EXPECT_EQ(frames.size(), procs.size()) << "a frame filtered twice";
                const bool run_here = frames.count(f) != 0;
                const bool next_ahead = frames.count(f + n) != 0;
                EXPECT_EQ(procs.size(), static_cast<size_t>(n) * ((run_here ? 1 : 0) + (next_ahead ? 1 : 0)))
                    << "whole runs only";
                EXPECT_TRUE(run_here || ahead_taken) << "frame " << f << " was filtered nowhere";
                // This run's inputs in order (fetched ahead, they are hits now), then the next
                // run's while the instances filter, then those again for the run started ahead.
                // The test waits for every run to end before the next call: a run started ahead
                // is done when the host asks for it, and nothing is fetched while waiting for it.
                std::vector<int> expected;
                if (run_here) {
                    for (int j = 0; j < n; ++j) expected.push_back(f + j);
                }
                if (run_here && test_support::plugins_fetch_ahead() && f + 2 * n - 1 < geometry.frame_n) {
                    for (int j = 0; j < n; ++j) expected.push_back(f + n + j);
                }
                if (next_ahead) {
                    EXPECT_TRUE(test_support::plugins_fetch_ahead()) << "only the builds fetching ahead run ahead";
                    for (int j = 0; j < n; ++j) expected.push_back(f + n + j);
                }
                EXPECT_EQ(fetched, expected) << "the order of fetches";
                ahead_taken = next_ahead;
            } else {
                EXPECT_TRUE(procs.empty()) << "served from the cache";
                EXPECT_TRUE(fetched.empty());
            }
        }
        if (i + 1 == static_cast<size_t>(geometry.frame_n)) {
            EXPECT_EQ(plugin.host.chain_runs() - chain_before, geometry.frame_n) << "every input made once";
        }
        if (ahead_taken) ++runs_ahead;
    }
    // A body that asks the host nothing, slower than fetching its inputs: the next run starts while
    // the host is served, in every build that fetches ahead.
    if (test_support::plugins_fetch_ahead()) {
        EXPECT_GT(runs_ahead, 0) << "no run started ahead";
    }
}

// What the host does while a run goes on ahead of its requests.
enum Interruption { TITLE, MESSAGE, CHANGE, JUMP, NONE };

// A run started ahead goes on after the call that started it. Whatever the host does meanwhile
// that reaches the body waits for it: the body's callbacks never run while its func_proc does (it
// is instance 0 of that run), a settings change reaches every later frame, a jump gets its own
// frame, and the end finds every worker done. The pictures are the body alone's throughout.
TEST_P(InstanceWork, ARunGoingOnAheadEndsBeforeTheBodysCallbacksAChangeOrAJump) {
    const int n = GetParam();
    if (!test_support::plugins_fetch_ahead()) GTEST_SKIP() << "only the builds fetching ahead run ahead";
    emuhost::ClipGeometry geometry = small_clip(10 * n + 3);
    // After each whole run from frame 1 + k n, one thing the host does while the next goes on.
    const Interruption plan[] = {NONE, TITLE, MESSAGE, CHANGE, NONE, JUMP, NONE};
    std::vector<Step> steps;
    std::vector<Interruption> after;  // per step: what follows it
    steps.push_back(proc(0));
    after.push_back(NONE);
    int next = 1;
    for (Interruption interruption : plan) {
        for (int j = 0; j < n; ++j) {
            steps.push_back(proc(next++));
            after.push_back(j == 0 ? interruption : NONE);
            // Right after the call that started the next run: it goes on, whatever the machine.
            if (j == 0 && interruption == CHANGE) {
                steps.push_back(track(STRENGTH, 70));
                after.push_back(NONE);
            }
        }
        if (interruption == JUMP) next = 2;
    }
    // The end comes right after a run started ahead too.
    steps.push_back(proc(next));
    after.push_back(NONE);
    std::vector<Step> setup = {check(KORVANE_CHECK_SLOW_FRAMES, 1), track(RADIUS, 0)};
    std::vector<emuhost::ProcResult> alone = run_steps(test_support::body_path("trace"), geometry, setup, steps);

    {
        TracedPlugin plugin(test_support::traced_folder(n), geometry, false, true);
        plugin.host.set_track(RADIUS, 0);
        size_t picture = 0;
        int interrupted = 0;
        for (size_t i = 0; i < steps.size(); ++i) {
            if (steps[i].kind == Step::TRACK) {
                ASSERT_TRUE(test_support::some_worker_filters(plugin.host.module())) << "the change comes while a run goes on ahead";
                plugin.host.set_track(steps[i].index, steps[i].value);
                ++interrupted;
                continue;
            }
            SCOPED_TRACE("frame " + std::to_string(steps[i].index));
            emuhost::ProcResult result = plugin.host.proc(steps[i].index);
            EXPECT_TRUE(result.picture == alone[picture].picture) << "the pictures differ";
            EXPECT_EQ(result.value, alone[picture].value);
            ++picture;
            if (after[i] == NONE || after[i] == CHANGE) continue;
            ASSERT_TRUE(test_support::some_worker_filters(plugin.host.module())) << "a run goes on ahead";
            ++interrupted;
            if (after[i] == TITLE) {
                char title[64] = "title";
                plugin.host.modify_title(plugin.fp, emuhost::FAKE_EDITP, steps[i].index, title, sizeof(title));
            } else if (after[i] == MESSAGE) {
                plugin.host.send_message(WM_COMMAND, 1);
            } else if (after[i] == JUMP) {
                // The next steps go back to frame 2: the run ahead is not the one asked for.
            }
        }
        EXPECT_EQ(interrupted, 4);
        // Every callback of the body's other than func_proc began while none of its func_proc ran.
        KorvaneTrace* trace = test_support::body_trace(plugin.folder_file("korvane.dll"));
        ASSERT_NE(trace, nullptr);
        int callbacks = 0;
        for (long e = 0; e < trace->count; ++e) {
            const KorvaneTraceEntry& entry = trace->entries[e];
            if (entry.kind == KORVANE_CALL_FUNC_PROC || entry.kind >= KORVANE_CALL_GET_YCP_FILTERING_CACHE_EX) continue;
            EXPECT_EQ(entry.procs_running, 0) << "callback kind " << entry.kind << " while the body filtered";
            if (entry.kind == KORVANE_CALL_FUNC_MODIFY_TITLE || entry.kind == KORVANE_CALL_FUNC_WNDPROC ||
                entry.kind == KORVANE_CALL_FUNC_UPDATE) {
                ++callbacks;
            }
        }
        EXPECT_GE(callbacks, 3);
        ASSERT_TRUE(test_support::some_worker_filters(plugin.host.module())) << "the end comes while a run goes on ahead";
    }  // the end: func_exit, unload
}

// Whether instance 0's body was inside its func_proc at each of the host's cache requests: its
// trace entry has no result until it returns, and the traced body returns TRUE for every frame of
// these clips.
struct RequestsBesideBody {
    std::string body_file;
    int requests = 0;
    int inside_body = 0;
};
RequestsBesideBody* requests_beside_body = nullptr;

void note_request_beside_body(void*, int) {
    RequestsBesideBody& seen = *requests_beside_body;
    ++seen.requests;
    KorvaneTrace* trace = test_support::body_trace(seen.body_file);
    if (trace == nullptr) return;
    for (long e = trace->count - 1; e >= 0; --e) {
        if (trace->entries[e].kind != KORVANE_CALL_FUNC_PROC) continue;
        if (trace->entries[e].result == 0) ++seen.inside_body;
        break;
    }
}

// After the start, the host makes its cache for the runs once, while the body filters the first
// frame on instance 0's worker (a new cache costs the host about as much as a heavy body's frame):
// from the host's thread after a quiet spell for a body that never asks, inside the body's own
// request for one that asks at its start. The pictures stay the body's own, the next frame starts
// a run, and no run is filtered again. Without a run to follow, the first frame stays on the
// host's thread and the plan comes after it.
TEST_P(InstanceWork, AfterTheStartTheHostMakesItsCacheWhileTheBodyFiltersTheFirstFrame) {
    const int n = GetParam();
    struct Row {
        const char* name;
        int radius;
        bool slow;   // the body sleeps at the start of each frame, before it asks for anything
        int frames;  // of the clip
        bool run_follows;
    } rows[] = {
        {"ABodyThatNeverAsks", 0, true, 3 * n, true},
        {"ABodyThatAsksAtItsStart", 2, false, 3 * n, true},
        {"NoWholeRunAfterTheFirstFrame", 0, true, n, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        emuhost::ClipGeometry geometry = small_clip(row.frames);
        std::vector<Step> steps = forward(row.frames);
        std::vector<emuhost::ProcResult> alone =
            run_steps(test_support::body_path("trace"), geometry,
                      {check(KORVANE_CHECK_SLOW_FRAMES, row.slow ? 1 : 0), track(RADIUS, row.radius)}, steps);
        TracedPlugin plugin(test_support::traced_folder(n), geometry, false, row.slow);
        plugin.host.set_track(RADIUS, row.radius);
        RequestsBesideBody seen;
        seen.body_file = plugin.body_file();
        requests_beside_body = &seen;
        plugin.host.set_service_hook(SLOT_SET_CACHE_SIZE, &note_request_beside_body, nullptr);
        emuhost::ProcResult first = plugin.host.proc(0);
        plugin.host.set_service_hook(SLOT_SET_CACHE_SIZE, nullptr, nullptr);
        requests_beside_body = nullptr;
        EXPECT_TRUE(first.picture == alone[0].picture) << "the pictures differ";
        std::vector<ProcSeen> procs = plugin.new_procs();
        ASSERT_EQ(procs.size(), 1u) << "the body alone";
        EXPECT_EQ(procs[0].instance, 0);
        EXPECT_EQ(procs[0].thread != plugin.host.host_thread(), row.run_follows) << "on instance 0's worker";
        // Once; twice only for a body whose request came after the quiet spell (see above).
        EXPECT_TRUE(seen.requests == 1 || (row.radius > 1 && seen.requests == 2)) << seen.requests << " requests";
        EXPECT_EQ(seen.inside_body, row.run_follows ? seen.requests : 0) << "the requests came while the body filtered";
        const int depth = plugin.host.cache_depth(plugin.fp);
        const int ahead = test_support::plugins_fetch_ahead() ? n : 0;
        EXPECT_EQ(depth, std::max(n + 1, 2 * row.radius + n) + ahead);

        for (int f = 1; f < row.frames; ++f) {
            SCOPED_TRACE("frame " + std::to_string(f));
            emuhost::ProcResult result = plugin.host.proc(f);
            EXPECT_TRUE(result.picture == alone[f].picture) << "the pictures differ";
            std::vector<ProcSeen> later = plugin.new_procs();
            if (f == 1 && row.run_follows) {
                // The run from the second frame (the next may have started ahead of its request).
                int run_frames = 0;
                for (const ProcSeen& run : later) {
                    if (run.frame > n) continue;
                    ++run_frames;
                    EXPECT_EQ(run.frame, 1 + run.instance);
                    if (run.instance == 0) {
                        EXPECT_EQ(run.thread, procs[0].thread) << "instance 0 keeps its worker";
                    }
                }
                EXPECT_EQ(run_frames, n) << "a run from the second frame";
            }
        }
        EXPECT_EQ(plugin.host.cache_depth(plugin.fp), depth) << "the cache was made anew";
        EXPECT_EQ(plugin.log_text().find("filtered again"), std::string::npos) << plugin.log_text();
    }
}

// Copies slower than the body (the `slow` build beside the fast tracing body): a run costs more
// per frame than the body alone, so after one try the body filters alone, in instance 0 on the
// host's thread, with its own pictures; after a while alone, runs are tried again, and a settings
// change tries them again at once, after the frame that tells the body's request.
TEST_P(InstanceWork, WhileARunCostsMoreThanTheBodyAloneTheBodyFiltersAloneAndTriesRunsAgainNowAndThen) {
    int n = GetParam();
    // Frame 0 alone, the try's runs, and one frame alone that shows the body alone is cheaper.
    const int tried_until = 1 + PROBE_RUNS * n;
    const int alone_until = tried_until + FIRST_RETRY_FRAMES;
    const int changed_at = alone_until + n;
    emuhost::ClipGeometry geometry = small_clip(changed_at + n + 3);
    std::vector<Step> steps = forward(changed_at);
    steps.push_back(track(STRENGTH, 70));
    for (int f = changed_at; f < changed_at + n + 2; ++f) steps.push_back(proc(f));
    std::vector<emuhost::ProcResult> alone = run_steps(test_support::body_path("trace"), geometry, {}, steps);

    FolderSpec spec = test_support::traced_folder(n);
    for (int k = 2; k <= n; ++k) spec.copies[k] = "slow";
    TracedPlugin plugin(spec, geometry, false, false);
    size_t request = 0;
    for (const Step& step : steps) {
        if (step.kind == Step::TRACK) {
            plugin.host.set_track(step.index, step.value);
            continue;
        }
        const int f = step.index;
        SCOPED_TRACE("frame " + std::to_string(f));
        emuhost::ProcResult result = plugin.host.proc(f);
        EXPECT_TRUE(result.picture == alone[request].picture) << "the pictures differ";
        EXPECT_EQ(result.value, alone[request].value);
        ++request;
        std::vector<ProcSeen> procs = plugin.new_procs();
        bool starts_run = (f >= 1 && f < tried_until && (f - 1) % n == 0) || f == alone_until ||
                          f == changed_at + 1;
        bool alone_frame = f < 1 || (f >= tried_until && f < alone_until) || f == changed_at;
        if (starts_run) {
            EXPECT_EQ(procs.size(), static_cast<size_t>(n)) << "a run";
        } else if (alone_frame) {
            ASSERT_EQ(procs.size(), 1u) << "the body alone";
            EXPECT_EQ(procs[0].instance, 0);
            // The first after the start on instance 0's worker, beside the host making its cache.
            EXPECT_EQ(procs[0].thread == plugin.host.host_thread(), f != 0);
        }
    }
}

TEST_P(InstanceWork, AClipShorterThanTheInstanceCountIsFilteredAloneOnTheHostsThread) {
    int n = GetParam();
    TracedPlugin plugin(n, small_clip(n - 1));
    for (int f = 0; f < n - 1; ++f) {
        plugin.host.proc(f);
        std::vector<ProcSeen> procs = plugin.new_procs();
        ASSERT_EQ(procs.size(), 1u) << "frame " << f;
        EXPECT_EQ(procs[0].instance, 0);
        EXPECT_EQ(procs[0].thread, plugin.host.host_thread());
    }
}

// The body asks for 2 x radius + 1 frames; N instances each holding that many around their own
// frame hold radius + N + radius at once, and the plug-in itself needs N + 1; fetching the next
// run's inputs ahead, and the radius beyond them its last instance will read, takes N frames more
// (the radius before them is this run's).
TEST_P(InstanceWork, TheHostIsAskedForAsManyFramesAsTheInstancesHoldAtOnce) {
    int n = GetParam();
    struct { int radius; int depth; } rows[] = {{0, n + 1}, {1, n + 2}, {2, n + 4}, {3, n + 6}};
    for (const auto& row : rows) {
        SCOPED_TRACE("radius " + std::to_string(row.radius));
        FolderSpec spec;
        spec.instance_count = n;
        PluginFolder folder(spec);
        emuhost::Host host(small_clip(3 * n));
        ASSERT_TRUE(host.load(folder.plugin_path().c_str()));
        ASSERT_NE(host.get_table(), nullptr);
        host.init();
        host.set_track(RADIUS, row.radius);
        const int ahead = test_support::plugins_fetch_ahead() ? n : 0;
        const uint32_t planned = static_cast<uint32_t>(row.depth + ahead);
        // The host makes its cache in the first frame, and never again: that frame's input is drawn
        // by the host, as for the filter alone, so nothing is asked for before the body has filtered
        // a while (on instance 0's worker) without asking, or has asked; then the whole plan. Only
        // a body whose request reaches the host's thread after that quiet spell (a loaded machine
        // may hold its worker up that long) has it made twice: first for a body that asks for no
        // more than 2 frames.
        const uint32_t planned_before_asking = static_cast<uint32_t>(n + 1 + ahead);
        std::vector<uint32_t> depths;
        for (int f = 0; f < 2 * n; ++f) {
            SCOPED_TRACE("frame " + std::to_string(f));
            if (f == 0) {
                EXPECT_EQ(host.table()->flag & FILTER_FLAG_NO_INIT_DATA, 0) << "the first input is not drawn";
            }
            host.clear_calls();
            host.proc(f);
            for (const emuhost::ServiceCall& call : host.calls()) {
                if (call.slot == SLOT_GET_CACHE_EX && f == 0) {
                    EXPECT_NE(call.args[2], 0u) << "a drawn frame is fetched";
                }
                if (call.slot != SLOT_SET_CACHE_SIZE) continue;
                if (depths.empty() || depths.back() != call.args[3]) depths.push_back(call.args[3]);
            }
            if (f == 0) {
                const bool once = depths == std::vector<uint32_t>{planned};
                const bool late = depths == std::vector<uint32_t>{planned_before_asking, planned};
                EXPECT_TRUE(once || late) << "the first frame's requests: " << ::testing::PrintToString(depths);
                depths = {planned};
            }
        }
        EXPECT_EQ(host.cache_depth(), static_cast<int>(planned));
        EXPECT_EQ(depths, std::vector<uint32_t>{planned});
        host.exit();
    }
}

// A missing input picture, from the host's cache, on either path.
TEST_P(InstanceWork, AMissingPictureOfTheFrameAskedForFailsItWithoutFilteringAnything) {
    int n = GetParam();
    emuhost::ClipGeometry geometry = small_clip(12);
    TracedPlugin plugin(n, geometry);
    for (int frame : {0, geometry.frame_n - 1}) {  // a parallel run, then the near end
        plugin.host.set_missing_frame(frame, true);
        emuhost::ProcResult result = plugin.host.proc(frame);
        EXPECT_EQ(result.value, FALSE) << frame;
        EXPECT_TRUE(plugin.new_procs().empty()) << frame;
        plugin.host.set_missing_frame(frame, false);
    }
}

TEST_P(InstanceWork, AMissingPictureAheadFiltersTheFrameAloneAndLosesNothing) {
    int n = GetParam();
    emuhost::ClipGeometry geometry = small_clip(12);
    std::vector<emuhost::ProcResult> alone =
        run_steps(test_support::body_path(""), geometry, {track(RADIUS, 0)}, forward(geometry.frame_n));
    TracedPlugin plugin(n, geometry);
    plugin.host.set_track(RADIUS, 0);
    // The last frame of the first run cannot be fetched while frame 0 is asked for; the body
    // without neighbours never needs it for frame 0.
    plugin.host.set_missing_frame(n - 1, true);
    emuhost::ProcResult first = plugin.host.proc(0);
    plugin.host.set_missing_frame(n - 1, false);
    // Instances whose inputs came before the missing one may have started; the frame's answer is
    // the body's own, filtered alone.
    std::vector<ProcSeen> alone_procs;
    for (const ProcSeen& seen : plugin.new_procs()) {
        if (seen.thread == plugin.host.host_thread()) alone_procs.push_back(seen);
    }
    ASSERT_EQ(alone_procs.size(), 1u);
    EXPECT_EQ(alone_procs[0].instance, 0);
    EXPECT_EQ(alone_procs[0].frame, 0);
    EXPECT_EQ(first.value, alone[0].value);
    EXPECT_TRUE(first.picture == alone[0].picture);
    for (int f = 1; f < geometry.frame_n; ++f) {
        EXPECT_TRUE(plugin.host.proc(f).picture == alone[f].picture) << "frame " << f;
    }
}

LPVOID WINAPI no_pages(LPVOID, SIZE_T, DWORD, DWORD) { return nullptr; }

TEST_P(InstanceWork, WithoutPagesForTheCacheEveryFrameIsFilteredAloneAndIdentical) {
    int n = GetParam();
    emuhost::ClipGeometry geometry = small_clip(9);
    std::vector<emuhost::ProcResult> alone =
        run_steps(test_support::body_path(""), geometry, {}, forward(geometry.frame_n));
    TracedPlugin plugin(n, geometry, false);
    // Declared after the plug-in, so undone while it is still loaded.
    emuhost::ScopedImportPatch failing_alloc(plugin.host.module(), "KERNEL32.dll", "VirtualAlloc",
                                             reinterpret_cast<void*>(&no_pages));
    ASSERT_TRUE(failing_alloc.active());
    for (int f = 0; f < geometry.frame_n; ++f) {
        EXPECT_TRUE(plugin.host.proc(f).picture == alone[f].picture) << "frame " << f;
        std::vector<ProcSeen> procs = plugin.new_procs();
        ASSERT_EQ(procs.size(), 1u) << "frame " << f;
        EXPECT_EQ(procs[0].thread, plugin.host.host_thread());
    }
}

// Bytes the host's cache needs for d frames of the clip's largest picture.
unsigned long long cache_bytes(const emuhost::ClipGeometry& geometry, int d) {
    return 1ULL * geometry.max_w * geometry.max_h * sizeof(PIXEL_YC) * static_cast<unsigned long long>(d);
}

// A 32-bit host short of memory: room for the frames the body alone asks for (2 x radius + 1),
// not for those the instances hold at once. Every frame is then the body alone's, filtered alone,
// with no fatal box, until a settings change lets the instances ask again.
TEST_P(InstanceWork, WhenTheHostRefusesTheInstancesCacheFramesAreFilteredAloneUntilASettingChanges) {
    int n = GetParam();
    emuhost::ClipGeometry geometry = small_clip(4 * n);
    const std::vector<Step> radius_1 = {track(RADIUS, 1)};
    std::vector<emuhost::ProcResult> alone =
        run_steps(test_support::body_path(""), geometry, radius_1, forward(geometry.frame_n));
    TracedPlugin plugin(n, geometry, false);
    plugin.host.set_track(RADIUS, 1);
    plugin.host.set_cache_limit_bytes(cache_bytes(geometry, 3));
    for (int f = 0; f < geometry.frame_n; ++f) {
        emuhost::ProcResult result = plugin.host.proc(f);
        EXPECT_EQ(result.value, alone[f].value) << "frame " << f;
        EXPECT_TRUE(result.picture == alone[f].picture) << "frame " << f;
        std::vector<ProcSeen> procs = plugin.new_procs();
        int on_host_thread = 0;
        for (const ProcSeen& seen : procs) on_host_thread += seen.thread == plugin.host.host_thread() ? 1 : 0;
        // The first frame is filtered on instance 0's worker, beside the host's thread asking for the
        // cache that is refused; after that nothing is tried per frame.
        EXPECT_EQ(on_host_thread, f > 0 ? 1 : 0) << "frame " << f;
        ASSERT_EQ(procs.size(), 1u) << "frame " << f;
        EXPECT_EQ(procs[0].instance, 0) << "frame " << f;
    }
    EXPECT_EQ(plugin.host.cache_depth(plugin.fp), 3);
    EXPECT_EQ(emuhost::fatal_capture().box_count, 0);
    std::string said = "Tandrel: the host has no memory for a cache of ";
    EXPECT_NE(plugin.log_text().find(said), std::string::npos) << plugin.log_text();

    // Memory again, but nothing changed that the plug-in could know of: still alone.
    plugin.host.set_cache_limit_bytes(0);
    EXPECT_TRUE(plugin.host.proc(0).picture == alone[0].picture);
    std::vector<ProcSeen> procs = plugin.new_procs();
    ASSERT_EQ(procs.size(), 1u);
    EXPECT_EQ(procs[0].thread, plugin.host.host_thread());

    // A settings change (the same value again: the pictures stay comparable) asks for all again:
    // the body's two frames alone after the change, then a run.
    plugin.host.set_track(RADIUS, 1);
    for (int f = 0; f < n + 2; ++f) {
        EXPECT_TRUE(plugin.host.proc(f).picture == alone[f].picture) << "frame " << f;
    }
    procs = plugin.new_procs();
    int on_workers = 0;
    for (const ProcSeen& seen : procs) on_workers += seen.thread != plugin.host.host_thread() ? 1 : 0;
    EXPECT_GE(on_workers, n);
    EXPECT_GT(plugin.host.cache_depth(plugin.fp), 3);
}

int page_requests = 0;
LPVOID WINAPI counted_no_pages(LPVOID, SIZE_T, DWORD, DWORD) {
    ++page_requests;
    return nullptr;
}

// The lookahead buffers cannot be had: the frames are filtered alone, the plug-in does not ask
// for the pages again on every frame, and asks again after a settings change.
TEST_P(InstanceWork, LookaheadBuffersThatCannotBeHadAreAskedForAgainOnlyAfterASettingChanges) {
    int n = GetParam();
    emuhost::ClipGeometry geometry = small_clip(4 * n);
    std::vector<emuhost::ProcResult> alone =
        run_steps(test_support::body_path(""), geometry, {}, forward(geometry.frame_n));
    TracedPlugin plugin(n, geometry, false);
    page_requests = 0;
    {
        emuhost::ScopedImportPatch failing_alloc(plugin.host.module(), "KERNEL32.dll", "VirtualAlloc",
                                                 reinterpret_cast<void*>(&counted_no_pages));
        ASSERT_TRUE(failing_alloc.active());
        EXPECT_TRUE(plugin.host.proc(0).picture == alone[0].picture);
        const int first_attempt = page_requests;
        EXPECT_GT(first_attempt, 0);
        for (int f = 1; f < geometry.frame_n; ++f) {
            EXPECT_TRUE(plugin.host.proc(f).picture == alone[f].picture) << "frame " << f;
        }
        EXPECT_EQ(page_requests, first_attempt) << "the pages were asked for again without a change";
        std::string said = "Tandrel: no memory for " + std::to_string(2 * (n - 1)) + " buffers of ";
        EXPECT_NE(plugin.log_text().find(said), std::string::npos) << plugin.log_text();
        plugin.host.set_track(STRENGTH, plugin.host.track_values()[STRENGTH]);  // a change to the same value
        EXPECT_TRUE(plugin.host.proc(0).picture == alone[0].picture);
        EXPECT_GT(page_requests, first_attempt) << "a settings change did not ask for the pages again";
        for (const ProcSeen& seen : plugin.new_procs()) {
            EXPECT_EQ(seen.thread, plugin.host.host_thread()) << "frame " << seen.frame;
        }
    }
    // Pages again: after the next change (and the body's two frames alone) the instances filter.
    plugin.host.set_track(STRENGTH, plugin.host.track_values()[STRENGTH]);
    for (int f = 0; f < n + 2; ++f) {
        EXPECT_TRUE(plugin.host.proc(f).picture == alone[f].picture) << "frame " << f;
    }
    int on_workers = 0;
    for (const ProcSeen& seen : plugin.new_procs()) on_workers += seen.thread != plugin.host.host_thread() ? 1 : 0;
    EXPECT_GE(on_workers, n);
    EXPECT_EQ(emuhost::fatal_capture().box_count, 0);
}

INSTANTIATE_TEST_SUITE_P(AllBuilds, BuildPlayback, ::testing::ValuesIn(test_support::instance_counts()));
INSTANTIATE_TEST_SUITE_P(AllBuilds, InstanceWork, ::testing::ValuesIn(test_support::instance_counts()));

}  // namespace
