// What the host sees of the plug-in, in process through the emulated host: the table that
// GetFilterTable hands out, the hooks in it, the callbacks that pass straight through to the
// body, and the DLL's exports.
#include "emulated_host/emulated_host.h"
#include "tests/support/body_trace.h"
#include "tests/support/plugin_folder.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <stddef.h>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

using test_support::FolderSpec;
using test_support::PluginFolder;

namespace {


// Loads built plug-in folders into an emulated host and checks the surface the host meets: table
// contents, callback forwarding and the export directory. Each suite is repeated for the instance
// counts the test support supplies. The table and pass-through tests go through LoadedPlugin,
// which loads, fetches the table, initialises and finally exits; the other two drive a Host
// directly. Whether a pointer belongs to the plug-in or to the body is decided by the address
// ranges of their mapped images. The pass-through cases share file-level buffers, whose addresses
// serve as recognisable arguments, and the body's trace must be cleared between start-up and the
// call under test.
uintptr_t address_of(const void* pointer) { return reinterpret_cast<uintptr_t>(pointer); }

// The handle of a loaded module is its base address, and e_lfanew is the distance from there to
// the NT headers. This holds for a module mapped for execution, not for one opened as a data file.
const IMAGE_NT_HEADERS* nt_headers(HMODULE module) {
    const uint8_t* base = reinterpret_cast<const uint8_t*>(module);
    const IMAGE_DOS_HEADER* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    return reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
}

// True when the address lies in the module's mapped image.
bool inside_image(HMODULE module, const void* address) {
    // Compared as integers, because ordering pointers into unrelated objects is unspecified in
    // C++. The range is half open: with base 0x10000000 and size 0x5000, 0x10004FFF is inside and
    // 0x10005000 is not.
    uintptr_t base = address_of(module);
    uintptr_t size = nt_headers(module)->OptionalHeader.SizeOfImage;
    return address_of(address) >= base && address_of(address) < base + size;
}

// The callback member at a byte offset of a table, read without its type.
const void* member_at(const FILTER_DLL* table, size_t offset) {
    const void* value;
    // Copying the bytes avoids casting each differently typed function pointer to an object
    // pointer. It relies on both kinds having the same size, as they do on Windows.
    memcpy(&value, reinterpret_cast<const uint8_t*>(table) + offset, sizeof(value));
    return value;
}

// The callback members of the table; init, exit and update get their hooks even where the body
// has none, because those steps must reach every instance.
struct CallbackMember {
    const char* name;
    size_t offset;
    bool always_hooked;
};

// The table test sees just the members listed here, so a callback added to FILTER_DLL goes
// unchecked until it has a row.
const CallbackMember CALLBACK_MEMBERS[] = {
    {"func_proc", offsetof(FILTER_DLL, func_proc), false},
    {"func_init", offsetof(FILTER_DLL, func_init), true},
    {"func_exit", offsetof(FILTER_DLL, func_exit), true},
    {"func_update", offsetof(FILTER_DLL, func_update), true},
    {"func_WndProc", offsetof(FILTER_DLL, func_WndProc), false},
    {"func_save_start", offsetof(FILTER_DLL, func_save_start), false},
    {"func_save_end", offsetof(FILTER_DLL, func_save_end), false},
    {"func_is_saveframe", offsetof(FILTER_DLL, func_is_saveframe), false},
    {"func_project_load", offsetof(FILTER_DLL, func_project_load), false},
    {"func_project_save", offsetof(FILTER_DLL, func_project_save), false},
    {"func_modify_title", offsetof(FILTER_DLL, func_modify_title), false},
};

// A plug-in folder with one body variant in every instance, loaded and initialised by the host.
class LoadedPlugin {
public:
    LoadedPlugin(int instance_count, const std::string& body)
        : folder_(spec(instance_count, body)), host_(emuhost::ClipGeometry()) {}
    // Runs also when a failed assertion leaves the test early. The flag keeps func_exit from being
    // called on a plug-in whose func_init was never reached.
    ~LoadedPlugin() {
        if (initialised_) host_.exit();
    }

    // Loads and initialises; a step that fails ends the test there.
    void start() {
        // ASSERT macros return from this function only, and need it to return void, which is why
        // this work is not in the constructor. Callers wrap the call in ASSERT_NO_FATAL_FAILURE so
        // that a failure here stops them too.
        ASSERT_TRUE(host_.load(folder_.plugin_path().c_str())) << GetLastError();
        ASSERT_NE(host_.get_table(), nullptr);
        // Looked up after the table was fetched, when the body must already be in the process.
        // GetModuleHandleA takes no reference, so the handle is good only while something else
        // keeps the module loaded. With several instances this is the first one's module.
        body_ = GetModuleHandleA(folder_.file("korvane.dll").c_str());
        ASSERT_NE(body_, nullptr);
        emuhost::CallResult init = host_.init();
        // Set before the answer is checked, so that the destructor still pairs this func_init with
        // a func_exit when the checks below fail.
        initialised_ = true;
        ASSERT_TRUE(init.called);
        ASSERT_EQ(init.value, TRUE);
    }

    emuhost::Host& host() { return host_; }
    HMODULE body() const { return body_; }

private:
    // Static because it runs in the initialiser list, before any member exists.
    static FolderSpec spec(int instance_count, const std::string& body) {
        FolderSpec s;
        s.instance_count = instance_count;
        s.body = body;
        return s;
    }

    // Declared before host_, so it is built first and destroyed last: the folder object outlives
    // the host that loaded from it.
    PluginFolder folder_;
    emuhost::Host host_;
    HMODULE body_ = nullptr;
    bool initialised_ = false;
};

// ---------------------------------------------------------------------------------------------
// The table.

class FilterTable : public ::testing::TestWithParam<std::tuple<int, const char*>> {};

TEST_P(FilterTable, IsThePluginsOwnRecordOfTheBodysTableFlaggedAndHookedWhereTheBodyHasCallbacks) {
    int n = std::get<0>(GetParam());
    std::string variant = std::get<1>(GetParam());
    bool body_has_callbacks = variant != "no_callbacks";
    LoadedPlugin plugin(n, variant);
    ASSERT_NO_FATAL_FAILURE(plugin.start());
    const FILTER_DLL* table = plugin.host().returned_table();
    HMODULE plugin_module = plugin.host().module();
    GetFilterTableFunc body_entry = reinterpret_cast<GetFilterTableFunc>(
        reinterpret_cast<void*>(GetProcAddress(plugin.body(), "GetFilterTable")));
    ASSERT_NE(body_entry, nullptr);
    const FILTER_DLL* body_table = body_entry();

    EXPECT_TRUE(inside_image(plugin_module, table)) << "not a record of the plug-in's own";
    EXPECT_EQ(table->name, body_table->name) << "the body's texts, as the body's table has them";
    EXPECT_EQ(table->track_n, body_table->track_n);
    EXPECT_EQ(table->flag, body_table->flag | FILTER_FLAG_NO_INIT_DATA);
    EXPECT_EQ(body_table->flag & FILTER_FLAG_NO_INIT_DATA, 0) << "the body's own table was written";

    std::set<const void*> hooks;
    for (const CallbackMember& member : CALLBACK_MEMBERS) {
        const void* value = member_at(table, member.offset);
        const void* body_value = member_at(body_table, member.offset);
        if (body_has_callbacks) {
            EXPECT_TRUE(body_value != nullptr && inside_image(plugin.body(), body_value))
                << member.name << " of the body's own table is no longer the body's";
        } else {
            EXPECT_EQ(body_value, nullptr) << member.name << " of the body's own table was written";
        }
        if (body_has_callbacks || member.always_hooked) {
            ASSERT_NE(value, nullptr) << member.name;
            EXPECT_TRUE(inside_image(plugin_module, value)) << member.name << " is not a hook of the plug-in";
            EXPECT_TRUE(hooks.insert(value).second) << member.name << " shares its hook with another member";
        } else {
            EXPECT_EQ(value, nullptr) << member.name << " got a hook although the body has none";
        }
    }
}

std::string build_name(const ::testing::TestParamInfo<int>& info) { return "N" + std::to_string(info.param); }

// Every non-empty variant gets the label NoCallbacks, so a further one needs its own label: gtest
// requires unique names within a suite.
std::string table_case_name(const ::testing::TestParamInfo<FilterTable::ParamType>& info) {
    std::string variant = std::get<1>(info.param);
    return (variant.empty() ? std::string("PlainBody") : std::string("NoCallbacks")) + "_N" +
           std::to_string(std::get<0>(info.param));
}

INSTANTIATE_TEST_SUITE_P(AllBuilds, FilterTable,
                         ::testing::Combine(::testing::ValuesIn(test_support::instance_counts()), ::testing::Values("", "no_callbacks")),
                         table_case_name);

// ---------------------------------------------------------------------------------------------
// The pass-through callbacks.

void* const HWND_ARG = reinterpret_cast<void*>(0x00AB0010);
// An arbitrary value, used in this test for comparison and never dereferenced here.
void* const EDITP_ARG = reinterpret_cast<void*>(0x00ED2200);
char project_data[64];
char title_buffer[256];
// Passed by address. The ProjectSave row expects the body to record both the pointer and the 444
// behind it, and uses 444 as its sum, so the three must change together.
int project_size = 444;
FILTER_DLL other_fp;  // an fp of the host's choosing: it must arrive as it was given

// Signed, unlike address_of, so that pointers and plain int arguments fit in one list of expected
// values.
intptr_t value_of(const void* pointer) { return reinterpret_cast<intptr_t>(pointer); }

// One pass-through callback: how the host calls it, what the body must record as its arguments
// (in order), and the sum of int arguments the body's answer is made from.
struct PassThroughCase {
    const char* name;
    int kind;
    // A plain function pointer, so the lambdas cannot capture; that is why the objects they pass
    // live at file level.
    emuhost::CallResult (*call)(emuhost::Host& host);
    // The fp argument is not listed, since the test compares it separately with other_fp.
    std::vector<intptr_t> body_args;
    // Pointer arguments are left out of the sum. IsSaveframe gives 3 + 55 + 30 + 17 + 2 = 107, and
    // SaveEnd, which has no int argument, gives 0.
    int int_sum;
};

const PassThroughCase PASS_THROUGH_CASES[] = {
    {"WndProc", KORVANE_CALL_FUNC_WNDPROC,
     [](emuhost::Host& host) { return host.wnd_proc(HWND_ARG, 0x0111, 0x2345, 0x6789, EDITP_ARG, &other_fp); },
     {value_of(HWND_ARG), 0x0111, 0x2345, 0x6789, value_of(EDITP_ARG)}, 0x0111 + 0x2345 + 0x6789},
    {"SaveStart", KORVANE_CALL_FUNC_SAVE_START,
     [](emuhost::Host& host) { return host.save_start(&other_fp, 17, 4242, EDITP_ARG); },
     {17, 4242, value_of(EDITP_ARG)}, 17 + 4242},
    {"SaveEnd", KORVANE_CALL_FUNC_SAVE_END,
     [](emuhost::Host& host) { return host.save_end(&other_fp, EDITP_ARG); },
     {value_of(EDITP_ARG)}, 0},
    {"IsSaveframe", KORVANE_CALL_FUNC_IS_SAVEFRAME,
     [](emuhost::Host& host) { return host.is_saveframe(&other_fp, EDITP_ARG, 3, 55, 30, 0x11, 2); },
     {value_of(EDITP_ARG), 3, 55, 30, 0x11, 2}, 3 + 55 + 30 + 0x11 + 2},
    {"ProjectLoad", KORVANE_CALL_FUNC_PROJECT_LOAD,
     [](emuhost::Host& host) { return host.project_load(&other_fp, EDITP_ARG, project_data, 333); },
     {value_of(EDITP_ARG), value_of(project_data), 333}, 333},
    {"ProjectSave", KORVANE_CALL_FUNC_PROJECT_SAVE,
     [](emuhost::Host& host) { return host.project_save(&other_fp, EDITP_ARG, project_data, &project_size); },
     {value_of(EDITP_ARG), value_of(project_data), value_of(&project_size), 444}, 444},
    {"ModifyTitle", KORVANE_CALL_FUNC_MODIFY_TITLE,
     [](emuhost::Host& host) { return host.modify_title(&other_fp, EDITP_ARG, 99, title_buffer, 256); },
     {value_of(EDITP_ARG), 99, value_of(title_buffer), 256}, 99 + 256},
};

// Failure messages name the case rather than dumping its bytes.
void PrintTo(const PassThroughCase& row, std::ostream* out) { *out << row.name; }

class PassThrough : public ::testing::TestWithParam<std::tuple<int, PassThroughCase>> {};

TEST_P(PassThrough, ForwardsEveryArgumentInOrderAndReturnsTheBodysResult) {
    int n = std::get<0>(GetParam());
    const PassThroughCase& row = std::get<1>(GetParam());
    LoadedPlugin plugin(n, "trace");
    ASSERT_NO_FATAL_FAILURE(plugin.start());
    const KorvaneTrace* trace = test_support::body_trace(plugin.body());
    ASSERT_NE(trace, nullptr);
    // Start-up may already have left entries, and the count below must cover this one call. The
    // trace pointer taken above is still used afterwards.
    test_support::clear_body_trace(plugin.body());

    emuhost::CallResult result = row.call(plugin.host());
    ASSERT_TRUE(result.called) << "the table has no hook for it";
    EXPECT_EQ(result.value, KORVANE_PASS_RESULT(row.kind, row.int_sum));

    // An answer of TRUE from func_WndProc makes the host redraw and post WM_FILTER_UPDATE, which
    // reach the body as calls of their own: only the call made here counts.
    std::vector<KorvaneTraceEntry> calls;
    // For func_WndProc, args[1] is the message, so entries with a message other than 0x0111 are
    // dropped. For the other kinds every entry counts, and a second call would fail the test.
    for (const KorvaneTraceEntry& entry : test_support::trace_entries(trace, row.kind)) {
        if (row.kind != KORVANE_CALL_FUNC_WNDPROC || entry.args[1] == row.body_args[1]) calls.push_back(entry);
    }
    // Fatal, because calls[0] is read next.
    ASSERT_EQ(calls.size(), 1u) << "the body's callback must run exactly once";
    const KorvaneTraceEntry& entry = calls[0];
    EXPECT_EQ(entry.kind, row.kind);
    EXPECT_EQ(entry.fp, &other_fp);
    // The hook must run the body's callback on the host's own thread, not on a worker.
    EXPECT_EQ(entry.thread_id, plugin.host().host_thread());
    // Fatal on a mismatch, so the loop compares only arguments that were recorded.
    ASSERT_EQ(entry.arg_count, static_cast<int>(row.body_args.size()));
    for (size_t i = 0; i < row.body_args.size(); ++i) {
        EXPECT_EQ(entry.args[i], row.body_args[i]) << "argument " << i;
    }
}

// Gives names such as SaveStart_N2 for two instances.
std::string pass_case_name(const ::testing::TestParamInfo<PassThrough::ParamType>& info) {
    return std::string(std::get<1>(info.param).name) + "_N" + std::to_string(std::get<0>(info.param));
}

INSTANTIATE_TEST_SUITE_P(AllBuilds, PassThrough,
                         ::testing::Combine(::testing::ValuesIn(test_support::instance_counts()), ::testing::ValuesIn(PASS_THROUGH_CASES)),
                         pass_case_name);

// ---------------------------------------------------------------------------------------------
// A body without callbacks.

class BodyWithoutCallbacks : public ::testing::TestWithParam<int> {};

TEST_P(BodyWithoutCallbacks, InitUpdateAndExitAreStillAnsweredTrue) {
    FolderSpec spec;
    spec.instance_count = GetParam();
    spec.body = "no_callbacks";
    PluginFolder folder(spec);
    emuhost::Host host{emuhost::ClipGeometry()};
    ASSERT_TRUE(host.load(folder.plugin_path().c_str()));
    ASSERT_NE(host.get_table(), nullptr);

    emuhost::CallResult init = host.init();
    ASSERT_TRUE(init.called);
    EXPECT_EQ(init.value, TRUE);
    // Elements of a braced list are evaluated in order, so the calls happen here, with exit last,
    // and the loop below only inspects their results. A wrong answer from one step therefore does
    // not stop the later ones.
    struct {
        const char* what;
        emuhost::CallResult result;
    } steps[] = {
        {"update of everything", host.update(emuhost::UPDATE_STATUS_ALL)},
        {"track bar change", host.set_track(0, 2)},
        {"check box change", host.set_check(1, 1)},
        {"exit", host.exit()},
    };
    for (const auto& step : steps) {
        EXPECT_TRUE(step.result.called) << step.what;
        EXPECT_EQ(step.result.value, TRUE) << step.what;
    }
}

INSTANTIATE_TEST_SUITE_P(AllBuilds, BodyWithoutCallbacks, ::testing::ValuesIn(test_support::instance_counts()), build_name);

// ---------------------------------------------------------------------------------------------
// Exports.

class Exports : public ::testing::TestWithParam<int> {};

TEST_P(Exports, TheOnlyExportIsGetFilterTable) {
    FolderSpec spec;
    spec.instance_count = GetParam();
    PluginFolder folder(spec);
    // Loading is enough here: the export directory can be read without fetching the table or
    // calling func_init.
    emuhost::Host host{emuhost::ClipGeometry()};
    ASSERT_TRUE(host.load(folder.plugin_path().c_str()));
    HMODULE module = host.module();

    const uint8_t* base = reinterpret_cast<const uint8_t*>(module);
    const IMAGE_DATA_DIRECTORY& directory =
        nt_headers(module)->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    // Zero means the image has no export directory; adding it to the base would make the code
    // below read the DOS header as one.
    ASSERT_NE(directory.VirtualAddress, 0u);
    const IMAGE_EXPORT_DIRECTORY* exports =
        reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + directory.VirtualAddress);
    // This count includes functions exported by ordinal alone, which NumberOfNames would miss.
    // Both must be 1.
    EXPECT_EQ(exports->NumberOfFunctions, 1u);
    ASSERT_EQ(exports->NumberOfNames, 1u);
    const DWORD* names = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    EXPECT_STREQ(reinterpret_cast<const char*>(base + names[0]), "GetFilterTable");

    // A name's index selects an entry in the ordinal array, and that entry is the index into the
    // function array. These are offsets from the module base, like the directory's other
    // addresses.
    const WORD* ordinals = reinterpret_cast<const WORD*>(base + exports->AddressOfNameOrdinals);
    const DWORD* functions = reinterpret_cast<const DWORD*>(base + exports->AddressOfFunctions);
    const void* exported = base + functions[ordinals[0]];
    // The two would differ for a forwarded export, whose entry points at a string naming another
    // DLL's function instead of at code.
    EXPECT_EQ(reinterpret_cast<const void*>(GetProcAddress(module, "GetFilterTable")), exported);
}

INSTANTIATE_TEST_SUITE_P(AllBuilds, Exports, ::testing::ValuesIn(test_support::instance_counts()), build_name);

}  // namespace
