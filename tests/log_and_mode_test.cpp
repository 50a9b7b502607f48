// Tandrel.log beside the plug-in: what it says, how it is kept small, and a folder where it
// cannot be written.
#include "emulated_host/emulated_host.h"
#include "front/plugin_log.h"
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

}  // namespace
