// Filters whose tables put the plug-in to the test, each wrapped in every build against the same
// filter alone, request by request: a table in a read-only section (nothing of the plug-in may
// write into a module's own table).
#include "emulated_host/emulated_host.h"
#include "sample_body/gain_filter.h"
#include "tests/support/plugin_folder.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

using test_support::FolderSpec;
using test_support::PluginFolder;

namespace {

const int FRAME_COUNT = 48;

emuhost::ClipGeometry clip() {
    emuhost::ClipGeometry geometry;
    geometry.w = 40;
    geometry.h = 24;
    geometry.max_w = 48;
    geometry.max_h = 30;
    geometry.line_padding = 12;
    geometry.frame_n = FRAME_COUNT;
    return geometry;
}

// What the host does, in order: a frame, or a new value for a track bar.
struct Step {
    enum Kind { PROC, TRACK } kind;
    int value;  // the frame, or the track bar's value
    int index;  // the track bar
};

// Forward play far enough for runs on every build, a change, a jump back, steps backwards,
// another change and the clip's end.
std::vector<Step> playback() {
    std::vector<Step> steps;
    for (int frame = 0; frame < 30; ++frame) steps.push_back({Step::PROC, frame, 0});
    steps.push_back({Step::TRACK, 230, 0});
    for (int frame = 5; frame < 24; ++frame) steps.push_back({Step::PROC, frame, 0});
    for (int frame = 23; frame > 18; --frame) steps.push_back({Step::PROC, frame, 0});
    steps.push_back({Step::TRACK, -70, 1});
    for (int frame = 36; frame < FRAME_COUNT; ++frame) steps.push_back({Step::PROC, frame, 0});
    return steps;
}

struct Played {
    FILTER_DLL record;  // the host's record as GetFilterTable gave it the values
    std::vector<emuhost::ProcResult> results;
};

// Loads the DLL (the plug-in or the filter alone), starts it, runs `started` on the host, plays
// the steps and ends it.
Played play(const std::string& dll, const std::function<void(emuhost::Host&)>& started) {
    Played played = {};
    emuhost::Host host(clip());
    EXPECT_TRUE(host.load(dll.c_str())) << dll;
    FILTER_DLL* fp = host.get_table();
    if (fp == nullptr) {
        ADD_FAILURE() << "no table from " << dll;
        return played;
    }
    played.record = *fp;
    EXPECT_EQ(host.init().value, TRUE);
    host.update(emuhost::UPDATE_STATUS_ALL);
    if (started) started(host);
    for (const Step& step : playback()) {
        if (step.kind == Step::PROC) {
            played.results.push_back(host.proc(step.value));
        } else {
            host.set_track(step.index, step.value);
        }
    }
    host.exit();
    host.unload();
    return played;
}

void expect_same_results(const std::vector<emuhost::ProcResult>& wrapped,
                         const std::vector<emuhost::ProcResult>& alone) {
    ASSERT_EQ(wrapped.size(), alone.size());
    for (size_t i = 0; i < wrapped.size(); ++i) {
        SCOPED_TRACE("request " + std::to_string(i) + ", frame " + std::to_string(alone[i].fpip.frame));
        EXPECT_EQ(wrapped[i].value, alone[i].value);
        EXPECT_EQ(wrapped[i].w, alone[i].w);
        EXPECT_EQ(wrapped[i].h, alone[i].h);
        EXPECT_TRUE(wrapped[i].picture == alone[i].picture) << "another picture than the filter alone's";
    }
}

std::string module_file(int k) {
    return k == 0 ? "korvane.dll" : "korvane-" + std::to_string(k + 1) + ".dll";
}

FolderSpec folder_of(int n, const std::string& body) {
    FolderSpec spec;
    spec.instance_count = n;
    spec.body = body;
    return spec;
}

GainFilterProbe* probe_of(HMODULE module) {
    GainFilterProbeFunc probe = reinterpret_cast<GainFilterProbeFunc>(
        reinterpret_cast<void*>(GetProcAddress(module, "gain_filter_probe")));
    return probe != nullptr ? probe() : nullptr;
}

const FILTER_DLL* own_table_of(HMODULE module) {
    GetFilterTableFunc entry =
        reinterpret_cast<GetFilterTableFunc>(reinterpret_cast<void*>(GetProcAddress(module, "GetFilterTable")));
    return entry != nullptr ? entry() : nullptr;
}

class ReadOnlyTable : public ::testing::TestWithParam<int> {};

// A filter built with a modern SDK keeps its table const: the plug-in loads it (a write into it
// would fault at once), and the body and each copy filter with it, frame by frame as alone.
TEST_P(ReadOnlyTable, LoadsAndFiltersFrameByFrameAsAlone) {
    const int n = GetParam();
    Played alone = play(test_support::body_path("const_table"), nullptr);
    ASSERT_FALSE(alone.results.empty());

    PluginFolder folder(folder_of(n, "const_table"));
    std::vector<long> frames_before_exit(static_cast<size_t>(n), 0);
    Played wrapped = play(folder.plugin_path(), [&](emuhost::Host&) {
        for (int k = 0; k < n; ++k) {
            HMODULE module = GetModuleHandleA(folder.file(module_file(k)).c_str());
            ASSERT_NE(module, nullptr) << module_file(k);
            const FILTER_DLL* own_table = own_table_of(module);
            ASSERT_NE(own_table, nullptr) << module_file(k);
            EXPECT_TRUE(emuhost::is_in_read_only_section(module, own_table))
                << module_file(k) << ": the fixture's table is writable, so it shows nothing";
        }
    });
    expect_same_results(wrapped.results, alone.results);
    EXPECT_EQ(wrapped.record.flag, alone.record.flag | FILTER_FLAG_NO_INIT_DATA);
}

// The copies take part: after a forward play each module has filtered frames of its own.
TEST_P(ReadOnlyTable, EveryCopyFilters) {
    const int n = GetParam();
    PluginFolder folder(folder_of(n, "const_table"));
    emuhost::Host host(clip());
    ASSERT_TRUE(host.load(folder.plugin_path().c_str()));
    ASSERT_NE(host.get_table(), nullptr);
    ASSERT_EQ(host.init().value, TRUE);
    host.update(emuhost::UPDATE_STATUS_ALL);
    for (int frame = 0; frame < FRAME_COUNT; ++frame) {
        EXPECT_EQ(host.proc(frame).value, TRUE) << "frame " << frame;
    }
    for (int k = 0; k < n; ++k) {
        GainFilterProbe* probe = probe_of(GetModuleHandleA(folder.file(module_file(k)).c_str()));
        ASSERT_NE(probe, nullptr) << module_file(k);
        EXPECT_GT(probe->frames, 0) << module_file(k) << " filtered nothing";
    }
    host.exit();
}

std::string build_name(const ::testing::TestParamInfo<int>& info) { return "N" + std::to_string(info.param); }

INSTANTIATE_TEST_SUITE_P(AllBuilds, ReadOnlyTable, ::testing::ValuesIn(test_support::instance_counts()),
                         build_name);

}  // namespace
