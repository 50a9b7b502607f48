// Every condition that ends the host process: the plug-in is run by emuhost.exe in a child
// process, whose replaced MessageBoxA and ExitProcess report the box and the exit status.
#include "emulated_host/emulated_host.h"
#include "tests/support/cp932.h"
#include "tests/support/plugin_folder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using test_support::cp932;
using test_support::FolderSpec;
using test_support::PluginFolder;

namespace {

// MB_OK is zero, so the value is MB_TASKMODAL 0x2000 plus MB_ICONERROR 0x10. expect_box compares
// it for equality, so one flag more or less fails.
const unsigned EXPECTED_STYLE = 0x2010;  // MB_OK | MB_ICONERROR | MB_TASKMODAL

// The whole text of a box that carries nothing but a code; for 2774 it holds "[ 007 - 2774 ]".
// Tests compare it for equality, so the line breaks at its end count too.
std::string plain_message(int code) {
    return cp932("想定外のエラーを検出しました。\n処理を続行できないので強制終了します。\n\n[ 007 - ") +
           std::to_string(code) + cp932(" ] ← この数字を作者に知らせてください。\n\n");
}

// The detail stands where plain_message asks for the number to be reported, and the first sentence
// differs as well. Callers that compare only a prefix cut the two closing line breaks off again.
std::string detail_message(int code, const std::string& detail) {
    return cp932("エラーを検出しました。\n処理を続行できないので強制終了します。\n\n[ 007 - ") + std::to_string(code) +
           " ] " + detail + "\n\n";
}

// The error stands last, so an empty error gives the text up to the point where the system's own
// answer begins. The missing-file tests use that as their prefix.
std::string load_failure_detail(const std::string& file_name, const std::string& full_path, const std::string& error) {
    return cp932("フィルタ本体のDLLを読込めません。\n対象のDLLのファイル名 = ") + file_name +
           cp932("\n対象のDLLのフルパス = ") + full_path + cp932("\nエラーコード = ") + error;
}

// An ASSERT leaves only this helper, not the test that called it, so the caller's own checks still
// run after a failure here.
void expect_box(const emuhost::ChildReport& report, const std::string& caption) {
    ASSERT_TRUE(report.started);
    ASSERT_TRUE(report.report_found);
    EXPECT_TRUE(report.box_shown);
    EXPECT_EQ(report.caption, caption);
    EXPECT_EQ(report.style, EXPECTED_STYLE);
    EXPECT_TRUE(report.exit_called);
    EXPECT_EQ(report.exit_status, 0u);
    EXPECT_EQ(report.process_exit_code, 0u);
    EXPECT_FALSE(report.end_reached);
}

// One row: what the folder holds, what the host does, which code the box must carry.
struct PlainFatalCase {
    const char* name;
    int code;
    // A function instead of a finished spec, because the instance count comes from the other half
    // of the test's parameter.
    FolderSpec (*folder)(int n);
    // Switches such as --fail-import come first, each followed by its value if it takes one, then
    // the host's steps in order.
    std::vector<std::string> arguments;
};

FolderSpec plain_folder(int n) { FolderSpec spec; spec.instance_count = n; return spec; }
FolderSpec body_without_entry(int n) { FolderSpec spec = plain_folder(n); spec.body = "no_export"; spec.copies.clear(); return spec; }
FolderSpec body_with_null_table(int n) { FolderSpec spec = plain_folder(n); spec.body = "null_table"; return spec; }
// Alters the copy with the highest number alone: with n = 3, copies[3] gets the variant while the
// body and copy 2 stay ordinary. The plug-in has to carry its check through to the last copy to
// find it.
FolderSpec last_copy(int n, const char* variant) {
    FolderSpec spec = plain_folder(n);
    spec.copies[n] = variant;
    return spec;
}
FolderSpec last_copy_without_entry(int n) { return last_copy(n, "no_export"); }
FolderSpec last_copy_with_null_table(int n) { return last_copy(n, "null_table"); }
FolderSpec last_copy_with_wrong_name(int n) { return last_copy(n, "wrong_name"); }
FolderSpec last_copy_with_empty_name(int n) { return last_copy(n, "empty_name"); }
FolderSpec last_copy_with_wrong_information(int n) { return last_copy(n, "wrong_information"); }
FolderSpec last_copy_with_empty_information(int n) { return last_copy(n, "empty_information"); }
FolderSpec last_copy_failing_init(int n) { return last_copy(n, "init_false"); }
FolderSpec body_with_many_tracks(int n) {
    FolderSpec spec = plain_folder(n);
    spec.body = "many_tracks";
    return spec;
}

// Wrong and empty share a code: 2729 for the name, 2745 for the information. A body that fails on
// its own needs no more than the table request, while the rows about copies also run init.
const PlainFatalCase PLAIN_FATAL_CASES[] = {
    {"SecondTableRequest", 2774, plain_folder, {"table", "table"}},
    {"BodyWithoutEntry", 2772, body_without_entry, {"table"}},
    {"BodyWithNullTable", 2776, body_with_null_table, {"table"}},
    {"CopyWithoutEntry", 2751, last_copy_without_entry, {"table", "init"}},
    {"CopyWithNullTable", 2753, last_copy_with_null_table, {"table", "init"}},
    {"CopyWithWrongName", 2729, last_copy_with_wrong_name, {"table", "init"}},
    {"CopyWithEmptyName", 2729, last_copy_with_empty_name, {"table", "init"}},
    {"CopyWithWrongInformation", 2745, last_copy_with_wrong_information, {"table", "init"}},
    {"CopyWithEmptyInformation", 2745, last_copy_with_empty_information, {"table", "init"}},
    {"CopyInitReturningFalse", 2714, last_copy_failing_init, {"table", "init"}},
    {"MoreTrackBarsThanAnInstanceHolds", 2758, body_with_many_tracks, {"table", "init"}},
    {"EventNotCreated", 1702, plain_folder, {"--fail-import", "CreateEventA", "table", "init"}},
    {"ThreadNotCreated", 1701, plain_folder, {"--fail-import", "_beginthreadex", "table", "init"}},
    // The first two frames are the body's alone, so that its cache request and its cost are known;
    // the third starts a run.
    {"WaitForInstancesFailed", 2375, plain_folder,
     {"--fail-import", "WaitForMultipleObjects", "--frames", "20", "table", "init", "proc:0", "proc:1", "proc:2"}},
};

class PlainFatal : public ::testing::TestWithParam<std::tuple<int, PlainFatalCase>> {};

// The message is compared whole, so a box with the right code but an added detail fails as well.
TEST_P(PlainFatal, ShowsTheCodeInTheBoxAndEndsWithStatusZero) {
    int n = std::get<0>(GetParam());
    const PlainFatalCase& row = std::get<1>(GetParam());
    PluginFolder folder(row.folder(n));
    emuhost::ChildReport report = emuhost::run_emuhost_script(folder.plugin_path(), row.arguments);
    expect_box(report, "Tandrel.auf");
    EXPECT_EQ(report.message, plain_message(row.code));
}

// gtest wants unique names of letters, digits and underscores, hence the count as a suffix:
// "EventNotCreated_N4" for n = 4.
std::string plain_case_name(const ::testing::TestParamInfo<PlainFatal::ParamType>& info) {
    return std::string(std::get<1>(info.param).name) + "_N" + std::to_string(std::get<0>(info.param));
}

// Combine pairs every instance count with every row, so a new row is run for each count without
// further work.
INSTANTIATE_TEST_SUITE_P(AllBuilds, PlainFatal,
                         ::testing::Combine(::testing::ValuesIn(test_support::instance_counts()), ::testing::ValuesIn(PLAIN_FATAL_CASES)),
                         plain_case_name);

// The parameter is the instance count. These boxes carry a detail, part of which is the system's
// text and cannot be compared with a fixed string.
class LoadFailure : public ::testing::TestWithParam<int> {};

// The last line of the detail: error 126, eight hex digits, then the system's own text.
void expect_module_not_found(const std::string& message) {
    std::string marker = cp932("エラーコード = ");
    // Searched from the end, because the error is the last item of the detail.
    size_t at = message.rfind(marker);
    ASSERT_NE(at, std::string::npos);
    std::string error = message.substr(at + marker.size());
    // Nine characters of "0000007e(" and three of ")" with two line breaks make 12; anything
    // shorter could not hold both ends checked below.
    ASSERT_GE(error.size(), 12u);
    // 7e in hex is 126, Windows' code for a module that was not found.
    EXPECT_EQ(error.substr(0, 9), "0000007e(");
    // The last bracket, since the system's text may contain brackets of its own.
    size_t close = error.rfind(')');
    ASSERT_NE(close, std::string::npos);
    EXPECT_GT(close, 9u) << "the system's text is missing";
    // Nothing but the two closing line breaks may follow the bracket.
    EXPECT_EQ(error.substr(close), ")\n\n");
    std::string text = error.substr(9, close - 9);
    EXPECT_EQ(text.find("126"), std::string::npos) << "a numeric form instead of the system's text: " << text;
    // System messages usually end in a carriage return and line feed, which must be gone before
    // the text is put in brackets.
    EXPECT_EQ(text.find("\r\n"), std::string::npos);
}

// The script stops at the table request, so the body must be loaded, and its absence reported, by
// then.
TEST_P(LoadFailure, MissingBodyNamesTheFileThePathAndTheSystemError) {
    FolderSpec spec;
    spec.instance_count = GetParam();
    spec.without_body = true;
    PluginFolder folder(spec);
    emuhost::ChildReport report = emuhost::run_emuhost_script(folder.plugin_path(), {"table"});
    expect_box(report, "Tandrel.auf");
    std::string path = folder.file("korvane.dll");
    // The empty error leaves the expected text ending in the error label and two line breaks; the
    // real message has the code in that place.
    std::string prefix = detail_message(2588, load_failure_detail("korvane.dll", path, ""));
    prefix = prefix.substr(0, prefix.size() - 2);  // without the closing blank line
    EXPECT_EQ(report.message.substr(0, prefix.size()), prefix);
    expect_module_not_found(report.message);
}

// The body is present here, so the script goes on to init, where the copies are needed. For n = 3
// the box must name korvane-3.dll and its full path, not the body's.
TEST_P(LoadFailure, MissingLastCopyIsReportedWithItsNumberedName) {
    int n = GetParam();
    FolderSpec spec;
    spec.instance_count = n;
    spec.copies[n] = "missing";
    PluginFolder folder(spec);
    emuhost::ChildReport report = emuhost::run_emuhost_script(folder.plugin_path(), {"table", "init"});
    expect_box(report, "Tandrel.auf");
    std::string name = "korvane-" + std::to_string(n) + ".dll";
    std::string prefix = detail_message(2588, load_failure_detail(name, folder.file(name), ""));
    // Drops the closing line breaks, as the real message goes on with the error code at this
    // point.
    prefix = prefix.substr(0, prefix.size() - 2);
    EXPECT_EQ(report.message.substr(0, prefix.size()), prefix);
    expect_module_not_found(report.message);
}

// The missing body is just a quick way to a box; what counts is that the caption follows the
// plug-in's file name and is no fixed text.
TEST_P(LoadFailure, RenamedPlugInFileIsTheCaption) {
    FolderSpec spec;
    spec.instance_count = GetParam();
    spec.without_body = true;
    spec.plugin_name = "MySmoother.auf";
    PluginFolder folder(spec);
    emuhost::ChildReport report = emuhost::run_emuhost_script(folder.plugin_path(), {"table"});
    expect_box(report, "MySmoother.auf");
}

// With no naming function given, gtest names these cases by position, so a suffix of 0 means the
// first instance count and not a count of zero.
INSTANTIATE_TEST_SUITE_P(AllBuilds, LoadFailure, ::testing::ValuesIn(test_support::instance_counts()));

// One instance count is enough for these tests, since the path is worked out before any copy
// matters. The empty library_paths shows that no load was even tried.
TEST(ModulePath, WithoutAModulePathTheBodyIsNotLoadedAndTheCaptionFallsBack) {
    PluginFolder folder(plain_folder(test_support::instance_counts().front()));
    emuhost::ChildReport report =
        emuhost::run_emuhost_script(folder.plugin_path(), {"--fail-module-path", "table"});
    expect_box(report, "Plexa_for_XXXX");
    EXPECT_EQ(report.message, plain_message(2596));
    EXPECT_TRUE(report.library_paths.empty());
}

// A folder name that makes "<folder>\korvane.dll" exactly `length` characters long.
std::string plugin_path_for_body_path_length(size_t length) {
    std::string directory = "C:\\";
    size_t body_length = std::string("korvane.dll").size();
    // Each pass adds at least one character and no more than the room left, so the loop ends
    // exactly on `length`. For 2046, ten folders of 200 characters bring "C:\" to 2003, the room
    // is then 32, and 31 letters with a backslash fill it.
    while (directory.size() + body_length < length) {
        size_t room = length - body_length - directory.size();
        // One character of the room goes to the backslash. Names stop at 199 letters, below the
        // 255 that Windows allows for one folder.
        size_t part = room > 200 ? 199 : room - 1;
        // With room for one character, a new folder would be a bare backslash, so the last
        // folder's name grows by one letter instead. A room of 201 leads here: 200 are used, one
        // is left.
        if (part == 0) {
            directory.insert(directory.size() - 1, "x");
            continue;
        }
        directory += std::string(part, 'd') + "\\";
    }
    // "Tandrel.auf" and "korvane.dll" both have 11 characters, so the plug-in's path comes out at
    // the same length as the body's.
    return directory + "Tandrel.auf";
}

TEST(ModulePath, ABodyPathOf2046CharactersIsTriedAndTheLongMessageIsCut) {
    PluginFolder folder(plain_folder(test_support::instance_counts().front()));
    std::string fake = plugin_path_for_body_path_length(2046);
    // Same folder, other file name: the path the plug-in is expected to build from its own.
    std::string body = fake.substr(0, fake.size() - std::string("Tandrel.auf").size()) + "korvane.dll";
    ASSERT_EQ(body.size(), 2046u);
    emuhost::ChildReport report =
        emuhost::run_emuhost_script(folder.plugin_path(), {"--fake-module-path", fake, "table"});
    expect_box(report, "Tandrel.auf");
    ASSERT_EQ(report.library_paths.size(), 1u);
    EXPECT_EQ(report.library_paths[0], body);
    // The detail holds the path, so the message exceeds the box's buffer: its first 2047 bytes.
    std::string full = detail_message(2588, load_failure_detail("korvane.dll", body, "0000007e(x)"));
    // Without this the comparison below could pass on a message that was not cut at all.
    ASSERT_GT(full.size(), 2047u);
    EXPECT_EQ(report.message.size(), 2047u);
    // The cut falls inside the 2046-character path, so the "x" that stands for the system's text
    // is not compared.
    EXPECT_EQ(report.message, full.substr(0, 2047));
}

// One character beyond the test above: the code is now 2592 and nothing is handed to the loader.
// The caption is still the plug-in's name, as its own path was read in full.
TEST(ModulePath, ABodyPathOf2047CharactersIsRefusedWithoutTrying) {
    PluginFolder folder(plain_folder(test_support::instance_counts().front()));
    std::string fake = plugin_path_for_body_path_length(2047);
    emuhost::ChildReport report =
        emuhost::run_emuhost_script(folder.plugin_path(), {"--fake-module-path", fake, "table"});
    expect_box(report, "Tandrel.auf");
    EXPECT_EQ(report.message, plain_message(2592));
    EXPECT_TRUE(report.library_paths.empty());
}

// The system cuts a path that does not fit and answers with the buffer's size: what is left
// names some other folder, so neither the loader nor the box's caption may use it.
TEST(ModulePath, APathThatFillsTheWholeBufferIsNotUsed) {
    PluginFolder folder(plain_folder(test_support::instance_counts().front()));
    std::string fake = plugin_path_for_body_path_length(2100);
    // Makes sure the path really is longer than 2048 characters, or the case would turn into the
    // one above.
    ASSERT_GT(fake.size(), 2048u);
    emuhost::ChildReport report =
        emuhost::run_emuhost_script(folder.plugin_path(), {"--fake-module-path", fake, "table"});
    // Same caption and code as when the system gives no path at all.
    expect_box(report, "Plexa_for_XXXX");
    EXPECT_EQ(report.message, plain_message(2596));
    EXPECT_TRUE(report.library_paths.empty());
}

// The counterpart of the fatal cases: it shows that a script can reach its end without a box, so
// their checks do not pass merely because every run stops early.
TEST(FatalBox, APlainRunEndsWithoutABox) {
    PluginFolder folder(plain_folder(test_support::instance_counts().front()));
    emuhost::ChildReport report =
        emuhost::run_emuhost_script(folder.plugin_path(), {"table", "init", "proc:0", "proc:1", "proc:2", "exit"});
    ASSERT_TRUE(report.report_found);
    EXPECT_FALSE(report.box_shown);
    EXPECT_TRUE(report.end_reached);
}

}  // namespace
