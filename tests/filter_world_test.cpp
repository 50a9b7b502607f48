// A wrapped filter lives in its own world as it does alone: its own module in dll_hinst (its
// settings file, its resources), the host's answers about itself, the host's state in its record,
// one menu entry, its extended data, and a func_init that may refuse. Pictures are compared frame
// by frame with the filter run alone in the emulated host.
#include "emulated_host/emulated_host.h"
#include "sample_body/world_probe.h"
#include "tests/support/plugin_folder.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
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
    geometry.max_h = 30;
    geometry.line_padding = 12;
    geometry.frame_n = frame_n;
    return geometry;
}

// What the host does, in order.
struct Step {
    enum Kind { PROC, COMMAND, PROJECT_LOAD, ACTIVE, UPDATE } kind;
    int value;  // frame, chosen entry, loaded choice, on (1) or off (0), func_update status
};

std::vector<Step> forward(int first, int end) {
    std::vector<Step> steps;
    for (int frame = first; frame < end; ++frame) steps.push_back({Step::PROC, frame});
    return steps;
}

std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Loads `dll` (the plug-in or the filter alone), starts it, plays the steps, ends it; the
// results of every PROC step, in order.
std::vector<emuhost::ProcResult> play(const std::string& dll, int frame_n, const std::vector<Step>& steps) {
    std::vector<emuhost::ProcResult> results;
    emuhost::Host host(clip_of(frame_n));
    EXPECT_TRUE(host.load(dll.c_str())) << dll;
    if (host.get_table() == nullptr) {
        ADD_FAILURE() << "no table from " << dll;
        return results;
    }
    host.init();
    host.update(emuhost::UPDATE_STATUS_ALL);
    for (const Step& step : steps) {
        if (step.kind == Step::PROC) {
            results.push_back(host.proc(step.value));
        } else if (step.kind == Step::COMMAND) {
            host.send_message(WM_COMMAND, static_cast<uintptr_t>(step.value));
        } else if (step.kind == Step::PROJECT_LOAD) {
            ChoiceData data = {step.value, {0, 0, 0}};
            EXPECT_TRUE(host.load_project_ex_data(&data, sizeof(data)));
        } else if (step.kind == Step::ACTIVE) {
            host.set_filter_active(step.value != 0);
        } else {
            host.update(step.value);
        }
    }
    host.exit();
    host.unload();
    return results;
}

// Every frame of the wrapped filter is the filter alone's.
void expect_same_frames(const std::vector<emuhost::ProcResult>& wrapped, const std::vector<emuhost::ProcResult>& alone) {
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

WorldProbeRecord* record_of(HMODULE module) {
    WorldProbeRecordFunc record = reinterpret_cast<WorldProbeRecordFunc>(
        reinterpret_cast<void*>(GetProcAddress(module, "world_probe_record")));
    return record != nullptr ? record() : nullptr;
}

FolderSpec folder_of(int n, const std::string& body) {
    FolderSpec spec;
    spec.instance_count = n;
    spec.body = body;
    return spec;
}

const int LUMA_AT_LOAD = 40;
const int LUMA_AT_INIT = 300;

// Each module's own settings file beside it, as tools/wrap.sh lays them out.
void write_settings_files(const PluginFolder& folder, int n) {
    for (int k = 0; k < n; ++k) {
        std::string ini = folder.file(module_file(k) + ".ini");
        ASSERT_TRUE(WritePrivateProfileStringA(SETTINGS_FILE_SECTION, SETTINGS_FILE_LOAD_KEY,
                                               std::to_string(LUMA_AT_LOAD).c_str(), ini.c_str()));
        ASSERT_TRUE(WritePrivateProfileStringA(SETTINGS_FILE_SECTION, SETTINGS_FILE_INIT_KEY,
                                               std::to_string(LUMA_AT_INIT).c_str(), ini.c_str()));
    }
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, nullptr);  // written through, not cached
}

class FilterWorld : public ::testing::TestWithParam<int> {
protected:
    int n = GetParam();
};

// Each instance names its settings file through dll_hinst (in func_init) and through its DllMain
// handle: every one reads its own module's file, and every frame, filtered in parallel or alone
// near the end, is the filter alone's. Every callback of every instance saw its own module.
TEST_P(FilterWorld, EveryInstanceReadsItsOwnSettingsFileAndFiltersAsTheFilterAlone) {
    PluginFolder folder(folder_of(n, "settings_file"));
    ASSERT_NO_FATAL_FAILURE(write_settings_files(folder, n));
    const int frame_n = 3 * n + 1;
    std::vector<emuhost::ProcResult> wrapped;
    {
        // Held here too, so that every record outlives the plug-in's func_exit.
        std::vector<HMODULE> modules;
        for (int k = 0; k < n; ++k) {
            modules.push_back(LoadLibraryA(folder.file(module_file(k)).c_str()));
            ASSERT_NE(modules.back(), nullptr) << module_file(k);
        }
        emuhost::Host host(clip_of(frame_n));
        ASSERT_TRUE(host.load(folder.plugin_path().c_str()));
        emuhost::SessionResult session = host.run_session(1);
        ASSERT_NE(session.table, nullptr);
        wrapped = session.saved;
        wrapped.push_back(session.shown_before);
        wrapped.push_back(session.shown_after);
        host.unload();
        for (int k = 0; k < n; ++k) {
            SCOPED_TRACE(module_file(k));
            const WorldProbeRecord* record = record_of(modules[k]);
            ASSERT_NE(record, nullptr);
            std::string own_ini = folder.file(module_file(k)) + ".ini";
            EXPECT_EQ(lstrcmpiA(record->load_path, own_ini.c_str()), 0) << "DllMain read " << record->load_path;
            EXPECT_EQ(lstrcmpiA(record->init_path, own_ini.c_str()), 0) << "func_init read " << record->init_path;
            EXPECT_EQ(record->load_offset, LUMA_AT_LOAD);
            EXPECT_EQ(record->init_offset, LUMA_AT_INIT);
            EXPECT_GT(record->callbacks, 0);
            EXPECT_EQ(record->hinst_mismatches, 0) << "callbacks whose record named another module";
        }
        for (HMODULE module : modules) FreeLibrary(module);
    }
    emuhost::Host alone(clip_of(frame_n));
    ASSERT_TRUE(alone.load(folder.file("korvane.dll").c_str()));
    emuhost::SessionResult session = alone.run_session(1);
    ASSERT_NE(session.table, nullptr);
    std::vector<emuhost::ProcResult> expected = session.saved;
    expected.push_back(session.shown_before);
    expected.push_back(session.shown_after);
    alone.unload();
    expect_same_frames(wrapped, expected);
}

// What the host finds in its record whenever control is back with it: from inside a service the
// body called (in parallel or alone), after a callback it made from inside that service, and
// after every callback.
struct RecordWatch {
    emuhost::Host* host;
    int checks = 0;
    int not_the_hosts = 0;
    bool nested_update = false;

    void check() {
        ++checks;
        const FILTER_DLL* fp = host->table();
        if (fp->dll_hinst != host->module() || fp->exfunc != emuhost::recording_exfunc() ||
            fp->dll_path == nullptr || std::string(fp->dll_path) == "") {
            ++not_the_hosts;
        }
    }
};
RecordWatch* watch = nullptr;

void watch_inside_service(void*, int) {
    watch->check();
    if (watch->nested_update) {
        watch->host->update(emuhost::UPDATE_STATUS_ALL);  // a callback from inside the service
        watch->check();
    }
}

TEST_P(FilterWorld, TheHostsRecordIsTheHostsOwnWheneverControlIsWithTheHost) {
    PluginFolder folder(folder_of(n, "settings_file"));
    const int frame_n = 2 * n + 1;
    HMODULE body = nullptr;
    emuhost::Host host(clip_of(frame_n));
    ASSERT_TRUE(host.load(folder.plugin_path().c_str()));
    ASSERT_NE(host.get_table(), nullptr);
    RecordWatch seen{&host};
    watch = &seen;
    host.init();
    seen.check();
    body = GetModuleHandleA(folder.file("korvane.dll").c_str());
    ASSERT_NE(body, nullptr);
    // The body's get_frame_n in func_proc (forwarded), the plug-in's own fetches and its cache
    // request, each with and without a callback from inside it.
    for (int slot : {7, static_cast<int>(SLOT_GET_CACHE_EX), static_cast<int>(SLOT_SET_CACHE_SIZE)}) {
        host.set_service_hook(slot, &watch_inside_service, nullptr);
        for (bool nested : {false, true}) {
            seen.nested_update = nested;
            for (int frame = 0; frame < frame_n; ++frame) {
                host.proc(frame);
                seen.check();
            }
            host.update(emuhost::UPDATE_STATUS_ALL);
            seen.check();
        }
        host.set_service_hook(slot, nullptr, nullptr);
    }
    // The pass-through callbacks, each followed by a look at the record.
    char data[16] = {};
    int size = sizeof(data);
    char title[64] = "clip";
    host.send_message(emuhost::WM_FILTER_FILE_OPEN);
    seen.check();
    host.save_start(host.table(), 0, frame_n - 1, emuhost::FAKE_EDITP);
    seen.check();
    host.save_end(host.table(), emuhost::FAKE_EDITP);
    seen.check();
    host.project_load(host.table(), emuhost::FAKE_EDITP, data, size);
    seen.check();
    host.project_save(host.table(), emuhost::FAKE_EDITP, data, &size);
    seen.check();
    host.modify_title(host.table(), emuhost::FAKE_EDITP, 0, title, sizeof(title));
    seen.check();
    EXPECT_GT(seen.checks, 12 * frame_n);
    EXPECT_EQ(seen.not_the_hosts, 0) << "times the host found the plug-in's values in its record";
    const WorldProbeRecord* record = record_of(body);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->hinst_mismatches, 0) << "the body's callbacks, nested ones too, saw another module";
    host.exit();
}

// The host's state in every instance's record: its FILTER_FLAG_ACTIVE bit as the host's record
// has it now, its window and its path.
TEST_P(FilterWorld, EveryInstancesRecordCarriesTheHostsActiveBitWindowAndPath) {
    PluginFolder folder(folder_of(n, "settings_file"));
    emuhost::Host host(clip_of(2 * n + 4));
    ASSERT_TRUE(host.load(folder.plugin_path().c_str()));
    FILTER_DLL* fp = host.get_table();
    ASSERT_NE(fp, nullptr);
    host.init();
    std::vector<WorldProbeRecord*> records;
    for (int k = 0; k < n; ++k) {
        records.push_back(record_of(GetModuleHandleA(folder.file(module_file(k)).c_str())));
        ASSERT_NE(records.back(), nullptr) << module_file(k);
    }
    struct Row {
        const char* when;
        bool active;
        bool by_update;  // the change reaches the instances by func_update, else by a frame
    };
    const Row rows[] = {{"first frames", true, false}, {"switched off", false, true}, {"on again", true, false}};
    int frame = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.when);
        host.set_filter_active(row.active);
        if (row.by_update) {
            host.update(emuhost::UPDATE_STATUS_ALL);
        } else {
            // After a start or a change the body filters two frames alone (its cache request, its
            // cost); then a run: every instance filters a frame.
            host.proc(frame);
            host.proc(frame + 1);
            host.proc(frame + 2);
            frame += 2 + n;
        }
        for (int k = 0; k < n; ++k) {
            SCOPED_TRACE(module_file(k));
            EXPECT_EQ(records[k]->last_flag & FILTER_FLAG_ACTIVE, row.active ? FILTER_FLAG_ACTIVE : 0);
            // The filter declares no flag of its own; the host's record shows the plug-in's.
            EXPECT_EQ(records[k]->last_flag & ~(FILTER_FLAG_ACTIVE | FILTER_FLAG_NO_INIT_DATA), 0);
            EXPECT_EQ(records[k]->last_hwnd, fp->hwnd);
            EXPECT_EQ(records[k]->last_dll_path, fp->dll_path);
        }
    }
    host.exit();
}

// The user's choice, set from the filter's window and by a project load, reaches every frame
// whichever instance filters it; so do the host's answers about this filter and about the host's
// own filter.
TEST_P(FilterWorld, TheChoiceFromTheWindowAndFromAProjectLoadReachesEveryFrameAsAlone) {
    PluginFolder folder(folder_of(n, "choice"));
    const int frame_n = 5 * n + 2;
    // A load while frames filtered ahead wait (they are stale), a choice in the window (the host
    // redraws), a load followed by a settings change (each copy's func_update reads the new data),
    // and the filter switched off and on.
    std::vector<Step> steps = forward(0, 2 * n + 1) + std::vector<Step>{{Step::PROJECT_LOAD, 5}} +
                              forward(2 * n + 1, 3 * n + 1) + std::vector<Step>{{Step::COMMAND, 3}} +
                              forward(3 * n + 1, 4 * n) +
                              std::vector<Step>{{Step::PROJECT_LOAD, 4}, {Step::UPDATE, emuhost::UPDATE_STATUS_ALL}} +
                              forward(4 * n, frame_n) + std::vector<Step>{{Step::ACTIVE, 0}} + forward(0, 2 * n) +
                              std::vector<Step>{{Step::ACTIVE, 1}, {Step::COMMAND, 2}} + forward(n, frame_n);
    std::vector<emuhost::ProcResult> wrapped = play(folder.plugin_path(), frame_n, steps);
    std::vector<emuhost::ProcResult> alone = play(folder.file("korvane.dll"), frame_n, steps);
    expect_same_frames(wrapped, alone);
}

// One menu entry for the filter, added with the host's record, whatever the copies ask for.
TEST_P(FilterWorld, TheMenuEntryIsAddedOnceWithTheHostsRecord) {
    PluginFolder folder(folder_of(n, "choice"));
    emuhost::Host host(clip_of(2 * n));
    ASSERT_TRUE(host.load(folder.plugin_path().c_str()));
    ASSERT_NE(host.get_table(), nullptr);
    EXPECT_EQ(host.init().value, TRUE);
    std::vector<emuhost::MenuEntry> entries = host.menu_entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].fp, host.table());
    EXPECT_EQ(entries[0].name, CHOICE_MENU_NAME);
    EXPECT_EQ(entries[0].id, CHOICE_MENU_ID);
    for (int k = 0; k < n; ++k) {
        const WorldProbeRecord* record = record_of(GetModuleHandleA(folder.file(module_file(k)).c_str()));
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->menu_result, TRUE) << module_file(k) << " was answered as alone";
    }
    host.exit();
}

// A body whose func_init refuses is dropped by the host, and the user's work goes on: whatever
// frames are asked for anyway are the filter alone's.
TEST_P(FilterWorld, ABodyThatRefusesToStartFiltersEveryFrameAsAlone) {
    PluginFolder folder(folder_of(n, "init_false"));
    const int frame_n = 2 * n + 1;
    std::vector<Step> steps = forward(0, frame_n) + forward(0, 2);
    std::vector<emuhost::ProcResult> wrapped = play(folder.plugin_path(), frame_n, steps);
    std::vector<emuhost::ProcResult> alone = play(folder.file("korvane.dll"), frame_n, steps);
    expect_same_frames(wrapped, alone);
}

std::string build_name(const ::testing::TestParamInfo<int>& info) { return "N" + std::to_string(info.param); }

INSTANTIATE_TEST_SUITE_P(AllBuilds, FilterWorld, ::testing::ValuesIn(test_support::instance_counts()), build_name);

}  // namespace
