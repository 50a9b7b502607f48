// Filters whose tables put the plug-in to the test, each wrapped in every build against the same
// filter alone, request by request: a table in a read-only section (nothing of the plug-in may
// write into a module's own table), junk where extended data would be without
// FILTER_FLAG_EX_DATA, and a filter for sound, whose every call is its own alone.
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
        EXPECT_TRUE(wrapped[i].audio == alone[i].audio) << "other samples than the filter alone's";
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

bool filters_sound(const std::string& body) { return body == "sound"; }

class WrappedFixture : public ::testing::TestWithParam<std::tuple<int, const char*, bool>> {};

// Frame by frame, the wrapped filter's pictures, samples, sizes and results are the filter alone's,
// through forward play, settings changes, a jump back, backward steps and the clip's end. The host
// sees the filter's own flags, with FILTER_FLAG_NO_INIT_DATA added for a filter of pictures.
TEST_P(WrappedFixture, FiltersFrameByFrameAsAlone) {
    const int n = std::get<0>(GetParam());
    const std::string body = std::get<1>(GetParam());
    const bool any_filter = std::get<2>(GetParam());
    if (any_filter && !test_support::plugins_fetch_ahead()) {
        GTEST_SKIP() << "the build for any filter comes in one kind";
    }
    Played alone = play(test_support::body_path(body), nullptr);
    ASSERT_FALSE(alone.results.empty());
    FolderSpec spec = folder_of(n, body);
    spec.any_filter = any_filter;
    PluginFolder folder(spec);
    Played wrapped = play(folder.plugin_path(), nullptr);
    expect_same_results(wrapped.results, alone.results);
    int added = filters_sound(body) ? 0 : FILTER_FLAG_NO_INIT_DATA;
    EXPECT_EQ(wrapped.record.flag, alone.record.flag | added);
    if (filters_sound(body)) {
        emuhost::Clip source(clip());
        std::vector<short> unfiltered(static_cast<size_t>(source.audio_samples(0)) * emuhost::AUDIO_CHANNELS);
        source.render_audio(0, unfiltered.data());
        ASSERT_EQ(alone.results[0].audio.size(), unfiltered.size()) << "the host gave the sound filter no samples";
        EXPECT_FALSE(alone.results[0].audio == unfiltered) << "the samples came back unfiltered";
    }
}

std::string wrapped_case_name(const ::testing::TestParamInfo<WrappedFixture::ParamType>& info) {
    return std::string(std::get<1>(info.param)) + (std::get<2>(info.param) ? "_AnyFilter" : "_OneFilter") + "_N" +
           std::to_string(std::get<0>(info.param));
}

INSTANTIATE_TEST_SUITE_P(AllBuilds, WrappedFixture,
                         ::testing::Combine(::testing::ValuesIn(test_support::instance_counts()),
                                            ::testing::Values("const_table", "junk_ex_data", "sound"),
                                            ::testing::Bool()),
                         wrapped_case_name);

std::string fixture_case_name(const ::testing::TestParamInfo<std::tuple<int, const char*>>& info) {
    return std::string(std::get<1>(info.param)) + "_N" + std::to_string(std::get<0>(info.param));
}

// The fixture shows something only while its tables really are read-only: the body's and every
// copy's, as loaded beside the plug-in.
class ReadOnlyTable : public ::testing::TestWithParam<int> {};

TEST_P(ReadOnlyTable, TheBodysAndEveryCopysTableLieInReadOnlySections) {
    const int n = GetParam();
    PluginFolder folder(folder_of(n, "const_table"));
    emuhost::Host host(clip());
    ASSERT_TRUE(host.load(folder.plugin_path().c_str()));
    ASSERT_NE(host.get_table(), nullptr);
    ASSERT_EQ(host.init().value, TRUE);
    for (int k = 0; k < n; ++k) {
        HMODULE module = GetModuleHandleA(folder.file(module_file(k)).c_str());
        ASSERT_NE(module, nullptr) << module_file(k);
        const FILTER_DLL* own_table = own_table_of(module);
        ASSERT_NE(own_table, nullptr) << module_file(k);
        EXPECT_TRUE(emuhost::is_in_read_only_section(module, own_table)) << module_file(k);
    }
    host.exit();
}

class CopiesOfFixture : public ::testing::TestWithParam<std::tuple<int, const char*>> {};

// The copies take part: after a forward play each module has filtered frames of its own.
TEST_P(CopiesOfFixture, EveryCopyFilters) {
    const int n = std::get<0>(GetParam());
    PluginFolder folder(folder_of(n, std::get<1>(GetParam())));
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

INSTANTIATE_TEST_SUITE_P(AllBuilds, CopiesOfFixture,
                         ::testing::Combine(::testing::ValuesIn(test_support::instance_counts()),
                                            ::testing::Values("const_table", "junk_ex_data")),
                         fixture_case_name);

class SoundFilter : public ::testing::TestWithParam<int> {};

// A filter for sound is left to itself: no copy is loaded, every frame reaches the body's own
// func_proc with the host's record and the flags it declared, and the log says so once.
TEST_P(SoundFilter, IsNeverCopiedAndEveryCallIsTheBodysOwnWithTheHostsRecord) {
    const int n = GetParam();
    PluginFolder folder(folder_of(n, "sound"));
    emuhost::Host host(clip());
    ASSERT_TRUE(host.load(folder.plugin_path().c_str()));
    FILTER_DLL* fp = host.get_table();
    ASSERT_NE(fp, nullptr);
    ASSERT_EQ(host.init().value, TRUE);
    host.update(emuhost::UPDATE_STATUS_ALL);
    GainFilterProbe* probe = probe_of(GetModuleHandleA(folder.file("korvane.dll").c_str()));
    ASSERT_NE(probe, nullptr);
    for (int frame = 0; frame < FRAME_COUNT; ++frame) {
        ASSERT_EQ(host.proc(frame).value, TRUE) << "frame " << frame;
        EXPECT_EQ(probe->frames, frame + 1) << "frame " << frame;
        EXPECT_EQ(probe->last_fp, static_cast<void*>(fp)) << "frame " << frame << ": not the host's record";
        EXPECT_EQ(probe->last_flag, FILTER_FLAG_AUDIO_FILTER | FILTER_FLAG_ACTIVE) << "frame " << frame;
    }
    for (int k = 1; k < n; ++k) {
        EXPECT_EQ(GetModuleHandleA(folder.file(module_file(k)).c_str()), nullptr) << module_file(k) << " was loaded";
    }
    host.exit();
    host.unload();

    std::string log;
    HANDLE file = CreateFileA(folder.file("Tandrel.log").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << "no Tandrel.log";
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(file, buffer, sizeof(buffer), &read, nullptr) && read > 0) log.append(buffer, read);
    CloseHandle(file);
    const std::string said = "for sound";
    size_t first = log.find(said);
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find(said, first + 1), std::string::npos) << "said more than once: " << log;
}

std::string build_name(const ::testing::TestParamInfo<int>& info) { return "N" + std::to_string(info.param); }

INSTANTIATE_TEST_SUITE_P(AllBuilds, ReadOnlyTable, ::testing::ValuesIn(test_support::instance_counts()),
                         build_name);
INSTANTIATE_TEST_SUITE_P(AllBuilds, SoundFilter, ::testing::ValuesIn(test_support::instance_counts()), build_name);

}  // namespace
