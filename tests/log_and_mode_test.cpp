// Tandrel.log beside the plug-in: what it says, how it is kept small, and a folder where it
// cannot be written; Tandrel.ini's mode, and what the log says of it.
#include "emulated_host/emulated_host.h"
#include "front/plugin_log.h"
#include "sample_body/history_filters.h"
#include "tests/support/plugin_folder.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <string.h>
#include <sstream>
#include <string>
#include <vector>

using test_support::FolderSpec;
using test_support::PluginFolder;

namespace {

emuhost::ClipGeometry small_clip(int frame_n) {
    emuhost::ClipGeometry geometry;
    geometry.w = 48;
    geometry.h = 32;
    geometry.frame_n = frame_n;
    return geometry;
}

// Plays frames 0 .. count-1 forward through a DLL and gives every frame's picture.
std::vector<std::vector<uint8_t>> play_forward(const std::string& dll, int count) {
    std::vector<std::vector<uint8_t>> pictures;
    emuhost::Host host(small_clip(count + 8));
    EXPECT_TRUE(host.load(dll.c_str())) << dll;
    EXPECT_NE(host.get_table(), nullptr);
    host.init();
    for (int f = 0; f < count; ++f) pictures.push_back(host.proc(f).picture);
    host.exit();
    host.unload();
    return pictures;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start) + "<no line end>");
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

bool has_line_starting(const std::vector<std::string>& lines, const std::string& start) {
    for (const std::string& line : lines) {
        if (line.compare(0, start.size(), start) == 0) return true;
    }
    return false;
}

// Numbered lines of an earlier session, together `bytes` long at least.
std::string old_lines(size_t bytes, int* last_number) {
    std::string text;
    int number = 0;
    while (text.size() < bytes) {
        char line[64];
        snprintf(line, sizeof(line), "earlier session line %06d\r\n", ++number);
        text += line;
    }
    *last_number = number;
    return text;
}

TEST(Log, PathChoicesGoIntoTandrelLogBesideThePlugin) {
    PluginFolder folder{FolderSpec()};
    play_forward(folder.plugin_path(), 24);
    std::vector<std::string> lines = lines_of(read_file(folder.file("Tandrel.log")));
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(has_line_starting(lines, "Tandrel: alone from frame 0 ("));
    EXPECT_TRUE(has_line_starting(lines, "Tandrel: parallel from frame "));
    for (const std::string& line : lines) {
        EXPECT_EQ(line.compare(0, 9, "Tandrel: "), 0) << line;
    }
}

struct TrimCase {
    const char* name;
    size_t earlier_bytes;  // an earlier session's log
    bool trimmed;
};

const TrimCase TRIM_CASES[] = {
    {"NoLogYet", 0, false},
    {"SmallLogGrows", 1000, false},
    {"LogNearTheLimitIsCutToItsLastHalf", LOG_LIMIT_BYTES - 40, true},
    {"LogFarOverTheLimitIsCutToItsLastHalf", 5 * LOG_LIMIT_BYTES, true},
};

class LogTrim : public ::testing::TestWithParam<TrimCase> {};

TEST_P(LogTrim, KeepsTheLastLinesWholeAndAtMost64KB) {
    const TrimCase& row = GetParam();
    int last_old = 0;
    std::string earlier = old_lines(row.earlier_bytes, &last_old);
    FolderSpec spec;
    if (!earlier.empty()) spec.files["Tandrel.log"] = earlier;
    PluginFolder folder(spec);
    play_forward(folder.plugin_path(), 24);

    std::string text = read_file(folder.file("Tandrel.log"));
    std::vector<std::string> lines = lines_of(text);
    EXPECT_LE(text.size(), LOG_LIMIT_BYTES);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().compare(0, 9, "Tandrel: "), 0) << lines.back();
    EXPECT_TRUE(has_line_starting(lines, "Tandrel: alone from frame 0 ("));
    if (earlier.empty()) return;
    // Whole lines only, the newest of the earlier ones kept, the oldest gone when trimmed.
    char newest[64];
    snprintf(newest, sizeof(newest), "earlier session line %06d", last_old);
    EXPECT_TRUE(has_line_starting(lines, newest));
    EXPECT_EQ(has_line_starting(lines, "earlier session line 000001"), !row.trimmed);
    for (const std::string& line : lines) {
        bool known = line.compare(0, 21, "earlier session line ") == 0 || line.compare(0, 9, "Tandrel: ") == 0;
        EXPECT_TRUE(known) << line;
    }
    if (row.trimmed) {
        EXPECT_GE(text.size(), LOG_KEEP_BYTES - 64);
        EXPECT_LE(text.size(), LOG_KEEP_BYTES + 1024);
    } else {
        EXPECT_EQ(text.compare(0, earlier.size(), earlier), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, LogTrim, ::testing::ValuesIn(TRIM_CASES),
                         [](const ::testing::TestParamInfo<TrimCase>& info) { return std::string(info.param.name); });

// Where the log cannot be written (here a folder stands in its place), the frames are as alone.
TEST(Log, AnUnwritableLogCostsOnlyTheLog) {
    PluginFolder folder{FolderSpec()};
    ASSERT_TRUE(CreateDirectoryA(folder.file("Tandrel.log").c_str(), nullptr));
    std::vector<std::vector<uint8_t>> plugged = play_forward(folder.plugin_path(), 24);
    std::vector<std::vector<uint8_t>> alone = play_forward(test_support::body_path(""), 24);
    ASSERT_EQ(plugged.size(), alone.size());
    for (size_t f = 0; f < alone.size(); ++f) EXPECT_EQ(plugged[f], alone[f]) << "frame " << f;
    EXPECT_EQ(GetFileAttributesA(folder.file("Tandrel.log").c_str()) & FILE_ATTRIBUTE_DIRECTORY,
              static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
    RemoveDirectoryA(folder.file("Tandrel.log").c_str());
}

long calls_of(const std::string& module_path) {
    HMODULE module = GetModuleHandleA(module_path.c_str());
    if (module == nullptr) return -1;
    auto calls = reinterpret_cast<HistoryFilterCallsFunc>(
        reinterpret_cast<void*>(GetProcAddress(module, "history_filter_calls")));
    return calls != nullptr ? calls() : -1;
}

// A play of the running average (a filter that keeps history) through one build: the pictures,
// and how many frames the copies filtered.
struct ModePlay {
    std::vector<std::vector<uint8_t>> pictures;
    long copy_calls = 0;
    int copies_loaded = 0;
};

ModePlay play_average(const PluginFolder& folder, int n, int count) {
    ModePlay played;
    emuhost::Host host(small_clip(count + 8));
    EXPECT_TRUE(host.load(folder.plugin_path().c_str()));
    EXPECT_NE(host.get_table(), nullptr);
    host.init();
    for (int f = 0; f < count; ++f) played.pictures.push_back(host.proc(f).picture);
    for (int k = 2; k <= n; ++k) {
        long calls = calls_of(folder.file("korvane-" + std::to_string(k) + ".dll"));
        if (calls < 0) continue;  // not loaded
        ++played.copies_loaded;
        played.copy_calls += calls;
    }
    host.exit();
    host.unload();
    return played;
}

enum ModeSeen { SEEN_AUTO, SEEN_ALONE, SEEN_PARALLEL };

struct ModeCase {
    const char* name;
    bool has_ini;
    std::string ini;   // Tandrel.ini's bytes
    const char* line;  // the start of the log's line about it
    ModeSeen mode;
};

const char GARBAGE[] = "\xff\xfe\x00\x01[Tan\x00drel]\x80\x81mode\r\n=\r\n";

const ModeCase MODE_CASES[] = {
    {"Missing", false, "", "Tandrel: no Tandrel.ini: mode=auto", SEEN_AUTO},
    {"Auto", true, "[Tandrel]\r\nmode=auto\r\n", "Tandrel: Tandrel.ini: mode=auto (", SEEN_AUTO},
    {"Alone", true, "; the body alone\r\n[Tandrel]\r\nmode=alone\r\n", "Tandrel: Tandrel.ini: mode=alone (", SEEN_ALONE},
    {"AloneInOtherCaseAndSpaces", true, "[tandrel]\r\n  MODE = Alone  \r\n", "Tandrel: Tandrel.ini: mode=alone (",
     SEEN_ALONE},
    {"Parallel", true, "[Tandrel]\nmode=parallel\n", "Tandrel: Tandrel.ini: mode=parallel (", SEEN_PARALLEL},
    {"UnknownMode", true, "[Tandrel]\r\nmode=fast\r\n",
     "Tandrel: Tandrel.ini: mode=fast is none of auto, alone, parallel: mode=auto", SEEN_AUTO},
    {"ModeInAnotherSection", true, "[Other]\r\nmode=alone\r\n",
     "Tandrel: Tandrel.ini has no mode in [Tandrel]: mode=auto", SEEN_AUTO},
    {"EmptyFile", true, "", "Tandrel: Tandrel.ini has no mode in [Tandrel]: mode=auto", SEEN_AUTO},
    {"Garbage", true, std::string(GARBAGE, sizeof(GARBAGE) - 1),
     "Tandrel: Tandrel.ini has no mode in [Tandrel]: mode=auto", SEEN_AUTO},
};

class RunModes : public ::testing::TestWithParam<std::tuple<int, ModeCase>> {};

TEST_P(RunModes, TheModeReadIsSaidInTheLogAndKept) {
    const int n = std::get<0>(GetParam());
    const ModeCase& row = std::get<1>(GetParam());
    const int count = 40;
    FolderSpec spec;
    spec.instance_count = n;
    spec.body = "average";
    if (row.has_ini) spec.files["Tandrel.ini"] = row.ini;
    PluginFolder folder(spec);
    ModePlay plugged = play_average(folder, n, count);
    std::vector<std::vector<uint8_t>> alone = play_forward(test_support::body_path("average"), count);

    std::vector<std::string> lines = lines_of(read_file(folder.file("Tandrel.log")));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().compare(0, strlen(row.line), row.line), 0) << "read first: " << lines.front();
    int mode_lines = 0;
    for (const std::string& line : lines) mode_lines += line.find("Tandrel.ini") != std::string::npos ? 1 : 0;
    EXPECT_EQ(mode_lines, 1) << "read once";
    bool ran_parallel = has_line_starting(lines, "Tandrel: parallel from frame ");
    bool found = false;
    for (const std::string& line : lines) found = found || line.find("differ (the filter keeps history") != std::string::npos;

    int differing = 0;
    for (size_t f = 0; f < alone.size(); ++f) differing += plugged.pictures[f] != alone[f] ? 1 : 0;
    switch (row.mode) {
    case SEEN_AUTO:  // the check finds the history: the body's own pictures
        EXPECT_EQ(plugged.copies_loaded, n - 1);
        EXPECT_TRUE(found);
        EXPECT_EQ(differing, 0);
        EXPECT_LE(plugged.copy_calls, n - 1) << "the copies filter the check run only";
        break;
    case SEEN_ALONE:  // no copy is even loaded
        EXPECT_FALSE(found);
        EXPECT_FALSE(ran_parallel);
        EXPECT_EQ(differing, 0);
        EXPECT_EQ(plugged.copies_loaded, 0);
        break;
    case SEEN_PARALLEL:  // trusted: runs without any check, so the copies' other histories show
        // (at least the try of runs; on a loaded machine the runs may not pay and stop there)
        EXPECT_FALSE(found);
        EXPECT_TRUE(ran_parallel);
        EXPECT_GE(plugged.copy_calls, n - 1);
        EXPECT_GT(differing, 0);
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(AllBuilds, RunModes,
                         ::testing::Combine(::testing::ValuesIn(test_support::instance_counts()),
                                            ::testing::ValuesIn(MODE_CASES)),
                         [](const ::testing::TestParamInfo<std::tuple<int, ModeCase>>& info) {
                             return std::string(std::get<1>(info.param).name) + "_N" +
                                    std::to_string(std::get<0>(info.param));
                         });

}  // namespace
