// The build for any filter (build/dist-any) against the build for one filter: which copies each
// accepts, a filter renamed through its own settings file included, and a wrapped filter played
// frame for frame as it filters alone.
#include "emulated_host/emulated_host.h"
#include "tests/support/plugin_folder.h"
#include "tests/support/stall_watchdog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using test_support::FolderSpec;
using test_support::PluginFolder;

namespace {

const char RENAMED[] = "Korvane renamed";

std::string ini_naming(const std::string& name) { return "[Korvane]\r\nname=" + name + "\r\n"; }

// The settings files beside the modules: none, the same one beside each, the last copy's unlike
// the others, or one beside the body only.
enum IniFiles { NO_INI, SAME_INI, LAST_INI_OTHER, BODY_INI_ONLY };

void add_ini_files(FolderSpec* spec, IniFiles ini) {
    if (ini == NO_INI) return;
    int n = spec->instance_count;
    spec->files["korvane.dll.ini"] = ini_naming(RENAMED);
    if (ini == BODY_INI_ONLY) return;
    for (int k = 2; k <= n; ++k) {
        std::string name = "korvane-" + std::to_string(k) + ".dll.ini";
        spec->files[name] = ini_naming(k == n && ini == LAST_INI_OTHER ? "Korvane other" : RENAMED);
    }
}

// One row: the body and its copies, their settings files, and what each build answers: 0 when
// it starts (and then the name the host shows), else the code of its box.
struct IdentityCase {
    const char* name;
    const char* body;       // variant of korvane.dll
    const char* copies;     // variant of every copy, null for the body's
    const char* last_copy;  // variant of the last copy, null for the other copies
    IniFiles ini;
    int code_for_one_filter;
    int code_for_any_filter;
    const char* shown_name;
};

const IdentityCase IDENTITY_CASES[] = {
    {"SampleBody", "", nullptr, nullptr, NO_INI, 0, 0, "Korvane"},
    {"OtherFilter", "other_texts", nullptr, nullptr, NO_INI, 2729, 0, "Korvane \202\261\202\352"},
    {"LastCopyOfOtherName", "", nullptr, "wrong_name", NO_INI, 2729, 2729, nullptr},
    {"LastCopyOfOtherInformation", "", nullptr, "wrong_information", NO_INI, 2745, 2745, nullptr},
    {"LastCopyOfEmptyName", "", nullptr, "empty_name", NO_INI, 2729, 2729, nullptr},
    {"LastCopyOfEmptyInformation", "", nullptr, "empty_information", NO_INI, 2745, 2745, nullptr},
    {"OtherFilterWithCopiesOfTheSampleBody", "other_texts", "", nullptr, NO_INI, 0, 2729, "Korvane \202\261\202\352"},
    // A body without a name or information is no filter its copies can be told by.
    {"BodyAndCopiesOfEmptyName", "empty_name", nullptr, nullptr, NO_INI, 2729, 2729, nullptr},
    {"BodyAndCopiesOfEmptyInformation", "empty_information", nullptr, nullptr, NO_INI, 2745, 2745, nullptr},
    {"IniNamingFilterWithoutIni", "ini_name", nullptr, nullptr, NO_INI, 0, 0, "Korvane"},
    {"RenamedThroughItsIni", "ini_name", nullptr, nullptr, SAME_INI, 2729, 0, RENAMED},
    {"LastCopysIniNamesAnother", "ini_name", nullptr, nullptr, LAST_INI_OTHER, 2729, 2729, nullptr},
    {"IniBesideTheBodyOnly", "ini_name", nullptr, nullptr, BODY_INI_ONLY, 0, 2729, RENAMED},
    // Renamed only in func_init: the host saw the name before, the copies are checked after theirs.
    {"RenamedInItsFuncInit", "ini_name_in_init", nullptr, nullptr, SAME_INI, 2729, 0, "Korvane"},
    {"RenamedInItsFuncInitBesideTheBodyOnly", "ini_name_in_init", nullptr, nullptr, BODY_INI_ONLY, 0, 2729, "Korvane"},
};

// The body, its settings files and the plug-in of one kind, for n instances.
FolderSpec folder_of(int n, bool any_filter, const char* body, IniFiles ini) {
    FolderSpec spec;
    spec.instance_count = n;
    spec.any_filter = any_filter;
    spec.body = body;
    add_ini_files(&spec, ini);
    return spec;
}

class CopyIdentity : public ::testing::TestWithParam<std::tuple<int, bool, IdentityCase>> {};

TEST_P(CopyIdentity, StartsOrShowsTheCodeOfTheFirstCopyThatIsNotTheBody) {
    int n = std::get<0>(GetParam());
    bool any_filter = std::get<1>(GetParam());
    const IdentityCase& row = std::get<2>(GetParam());
    FolderSpec spec = folder_of(n, any_filter, row.body, row.ini);
    for (int k = 2; k <= n; ++k) {
        if (row.copies != nullptr) spec.copies[k] = row.copies;
    }
    if (row.last_copy != nullptr) spec.copies[n] = row.last_copy;
    PluginFolder folder(spec);

    emuhost::ChildReport report = emuhost::run_emuhost_script(folder.plugin_path(), {"table", "init", "exit"});
    ASSERT_TRUE(report.started);
    ASSERT_TRUE(report.report_found);
    int code = any_filter ? row.code_for_any_filter : row.code_for_one_filter;
    if (code == 0) {
        EXPECT_FALSE(report.box_shown) << report.message;
        EXPECT_TRUE(report.end_reached);
        ASSERT_EQ(report.lines.size(), 3u);
        EXPECT_EQ(report.lines[0].substr(report.lines[0].find(" name ")), std::string(" name ") + row.shown_name);
        EXPECT_EQ(report.lines[1], "init called 1 value 1");
    } else {
        EXPECT_TRUE(report.box_shown);
        EXPECT_TRUE(report.exit_called);
        EXPECT_FALSE(report.end_reached);
        std::string marker = " - " + std::to_string(code) + " ]";
        EXPECT_NE(report.message.find(marker), std::string::npos) << "expected " << code << ": " << report.message;
    }
}

std::string identity_case_name(const ::testing::TestParamInfo<CopyIdentity::ParamType>& info) {
    return std::string(std::get<2>(info.param).name) + (std::get<1>(info.param) ? "_AnyFilter" : "_OneFilter") +
           "_N" + std::to_string(std::get<0>(info.param));
}

INSTANTIATE_TEST_SUITE_P(AllBuilds, CopyIdentity,
                         ::testing::Combine(::testing::ValuesIn(test_support::instance_counts()), ::testing::Bool(),
                                            ::testing::ValuesIn(IDENTITY_CASES)),
                         identity_case_name);

emuhost::ClipGeometry small_clip() {
    emuhost::ClipGeometry geometry;
    geometry.w = 64;
    geometry.h = 36;
    geometry.max_w = 72;
    geometry.max_h = 40;
    geometry.frame_n = 19;
    return geometry;
}

// Every frame's picture and answer, forward and then a few jumps, with a change of Radius between.
std::vector<emuhost::ProcResult> play(const std::string& dll, std::string* shown_name) {
    std::vector<emuhost::ProcResult> results;
    emuhost::Host host(small_clip());
    EXPECT_TRUE(host.load(dll.c_str())) << dll;
    FILTER_DLL* table = host.get_table();
    EXPECT_NE(table, nullptr);
    if (table == nullptr) return results;
    *shown_name = table->name != nullptr ? table->name : "";
    EXPECT_EQ(host.init().value, TRUE);
    for (int f = 0; f < host.clip().frame_n(); ++f) results.push_back(host.proc(f));
    host.set_track(0, 2);
    for (int f : {7, 8, 9, 2, 15, 16, 17, 18}) results.push_back(host.proc(f));
    host.exit();
    host.unload();
    return results;
}

struct WrappedCase {
    const char* name;
    const char* body;
    IniFiles ini;
    const char* shown_name;
};

const WrappedCase WRAPPED_CASES[] = {
    {"OtherFilter", "other_texts", NO_INI, "Korvane \202\261\202\352"},
    {"RenamedThroughItsIni", "ini_name", SAME_INI, RENAMED},
};

class AnyFilterPlayback : public ::testing::TestWithParam<std::tuple<int, WrappedCase>> {};

// The body alone is the very korvane.dll of the folder, beside its own settings file.
TEST_P(AnyFilterPlayback, EveryFrameIsTheWrappedFiltersOwn) {
    int n = std::get<0>(GetParam());
    const WrappedCase& row = std::get<1>(GetParam());
    PluginFolder folder(folder_of(n, true, row.body, row.ini));

    std::string alone_name, wrapped_name;
    std::vector<emuhost::ProcResult> alone = play(folder.file("korvane.dll"), &alone_name);
    std::vector<emuhost::ProcResult> wrapped = play(folder.plugin_path(), &wrapped_name);
    EXPECT_EQ(alone_name, row.shown_name);
    EXPECT_EQ(wrapped_name, row.shown_name);
    ASSERT_EQ(wrapped.size(), alone.size());
    ASSERT_FALSE(alone.empty());
    for (size_t i = 0; i < alone.size(); ++i) {
        EXPECT_EQ(wrapped[i].value, alone[i].value) << "request " << i;
        EXPECT_EQ(wrapped[i].w, alone[i].w) << "request " << i;
        EXPECT_TRUE(wrapped[i].picture == alone[i].picture) << "request " << i;
    }
}

std::string wrapped_case_name(const ::testing::TestParamInfo<AnyFilterPlayback::ParamType>& info) {
    return std::string(std::get<1>(info.param).name) + "_N" + std::to_string(std::get<0>(info.param));
}

INSTANTIATE_TEST_SUITE_P(AllBuilds, AnyFilterPlayback,
                         ::testing::Combine(::testing::ValuesIn(test_support::instance_counts()),
                                            ::testing::ValuesIn(WRAPPED_CASES)),
                         wrapped_case_name);

}  // namespace

namespace {

// What the plug-in said on the debugger's channel while it was patched in.
std::vector<std::string> debug_lines;
void WINAPI note_debug_line(LPCSTR line) { debug_lines.push_back(line != nullptr ? line : ""); }

// One layout beside the plug-in for any filter: the copies there (the highest number, and the
// ones left out), the count it must run with, and what its log must say about the layout.
struct CountCase {
    const char* name;
    int highest_copy;  // korvane-2.dll to this one (1: none)
    int missing_copy;  // left out of them (0: none)
    int expected_count;
    const char* said;
};

const CountCase COUNT_CASES[] = {
    {"NoCopies", 1, 0, 1, "Tandrel: no korvane-2.dll beside the plug-in: korvane.dll filters alone"},
    {"TwoInstances", 2, 0, 2, "Tandrel: 2 instances, korvane.dll to korvane-2.dll"},
    {"FiveInstances", 5, 0, 5, "Tandrel: 5 instances, korvane.dll to korvane-5.dll"},
    {"EightInstances", 8, 0, 8, "Tandrel: 8 instances, korvane.dll to korvane-8.dll"},
    {"NineCopiesUseEight", 9, 0, 8, "korvane-9.dll and later are not used (8 at most)"},
    {"GapAfterTheSecond", 4, 3, 2, "Tandrel: korvane-3.dll is missing while korvane-4.dll is there: 2 instances"},
    {"GapBeforeTheLast", 8, 7, 6, "Tandrel: korvane-7.dll is missing while korvane-8.dll is there: 6 instances"},
    {"OnlyALaterCopy", 3, 2, 1, "Tandrel: korvane-2.dll is missing while korvane-3.dll is there: 1 instance,"},
};

class CountFromCopies : public ::testing::TestWithParam<CountCase> {};

// The count found at GetFilterTable, said on the log, each of that many instances started at
// func_init and none more, and every frame the body alone's.
TEST_P(CountFromCopies, RunsTheCopiesFoundOneAfterAnotherAndSaysWhatItFound) {
    const CountCase& row = GetParam();
    FolderSpec spec;
    spec.any_filter = true;
    spec.instance_count = row.highest_copy;
    if (row.missing_copy != 0) spec.copies[row.missing_copy] = "missing";
    PluginFolder folder(spec);

    std::string alone_name;
    std::vector<emuhost::ProcResult> alone = play(folder.file("korvane.dll"), &alone_name);

    emuhost::Host host(small_clip());
    ASSERT_TRUE(host.load(folder.plugin_path().c_str()));
    debug_lines.clear();
    std::vector<emuhost::ProcResult> wrapped;
    {
        emuhost::ScopedImportPatch notes(host.module(), "KERNEL32.dll", "OutputDebugStringA",
                                         reinterpret_cast<void*>(&note_debug_line));
        ASSERT_TRUE(notes.active());
        ASSERT_NE(host.get_table(), nullptr);
        const ThreadStateTable* states = test_support::thread_state_table(host.module());
        ASSERT_NE(states, nullptr);
        EXPECT_EQ(static_cast<int>(states->instance_count), row.expected_count);
        EXPECT_EQ(host.init().value, TRUE);
        for (int k = 0; k < MAX_INSTANCES; ++k) {
            bool started = states->entries[worker_state_entry(k)].thread_id.load() != 0;
            EXPECT_EQ(started, k < row.expected_count) << "instance " << k;
        }
        for (int f = 0; f < host.clip().frame_n(); ++f) wrapped.push_back(host.proc(f));
        host.set_track(0, 2);
        for (int f : {7, 8, 9, 2, 15, 16, 17, 18}) wrapped.push_back(host.proc(f));
        host.exit();
    }
    host.unload();

    ASSERT_FALSE(debug_lines.empty());
    EXPECT_NE(debug_lines[0].find(row.said), std::string::npos) << debug_lines[0];
    EXPECT_EQ(debug_lines[0].back(), '\n');
    if (row.expected_count == 1) {
        for (const std::string& line : debug_lines) EXPECT_EQ(line.find("parallel from"), std::string::npos) << line;
    }
    ASSERT_EQ(wrapped.size(), alone.size());
    for (size_t i = 0; i < alone.size(); ++i) {
        EXPECT_EQ(wrapped[i].value, alone[i].value) << "request " << i;
        EXPECT_TRUE(wrapped[i].picture == alone[i].picture) << "request " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, CountFromCopies, ::testing::ValuesIn(COUNT_CASES),
                         [](const ::testing::TestParamInfo<CountCase>& info) { return std::string(info.param.name); });

}  // namespace
