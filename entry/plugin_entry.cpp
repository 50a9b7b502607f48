// The DLL entry point and GetFilterTable, the plug-in's only export.
#include "entry/hooks.h"

#include "front/body.h"
#include "front/fatal_error.h"
#include "front/instance_count.h"
#include "front/plugin_log.h"
#include "front/plugin_module.h"
#include "instances/filter_instance.h"
#include "relay/relay_state.h"
#include "relay/thread_states.h"

HMODULE plugin_module = nullptr;

// What GetFilterTable hands the host: the host copies it into a record of its own, but a host
// that wrote into it would write here, never into the body.
static FILTER_DLL plugin_record;

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    // Under the loader lock: no thread and no DLL load here, only plain records.
    if (reason == DLL_PROCESS_ATTACH) {
        plugin_module = instance;
        construct_instances();
    }
    // Unloaded without func_exit (a process that ends frees everything anyway).
    if (reason == DLL_PROCESS_DETACH && reserved == nullptr) {
        destroy_unstarted_instances();
    }
    return TRUE;
}

// Saves the body's member and puts the hook in its place; "always" hooks go in even where the
// body has none, because they carry the step to every instance.
template <typename Callback>
static void replace_callback(Callback& member, Callback& saved, Callback hook, bool always) {
    saved = member;
    if (always || member != nullptr) {
        member = hook;
    }
}

void install_hooks(FILTER_DLL* table) {
    BodyCallbackSet& saved = BodyCallbacks;
    // A sound filter's frames are its own alone, passed straight through.
    FuncProc proc_hook = BodyModule.filters_sound ? &hook_sound_func_proc : &hook_func_proc;
    replace_callback(table->func_proc, saved.func_proc, proc_hook, false);
    replace_callback(table->func_init, saved.func_init, &hook_func_init, true);
    replace_callback(table->func_exit, saved.func_exit, &hook_func_exit, true);
    replace_callback(table->func_update, saved.func_update, &hook_func_update, true);
    replace_callback(table->func_WndProc, saved.func_WndProc, &hook_func_WndProc, false);
    replace_callback(table->func_save_start, saved.func_save_start, &hook_func_save_start, false);
    replace_callback(table->func_save_end, saved.func_save_end, &hook_func_save_end, false);
    replace_callback(table->func_is_saveframe, saved.func_is_saveframe, &hook_func_is_saveframe, false);
    replace_callback(table->func_project_load, saved.func_project_load, &hook_func_project_load, false);
    replace_callback(table->func_project_save, saved.func_project_save, &hook_func_project_save, false);
    replace_callback(table->func_modify_title, saved.func_modify_title, &hook_func_modify_title, false);
}

extern "C" FILTER_DLL* __cdecl GetFilterTable() {
    if (BodyModule.loaded) {
        fatal_error(FATAL_SECOND_TABLE_REQUEST, nullptr);
    }
    note_host_thread();
    // The loader reports its own failures: a module always comes back.
    HMODULE module = load_body_dll(BODY_FILE_NAME);
    BodyModule.module = module;
    BodyModule.entry = reinterpret_cast<GetFilterTableFunc>(
        reinterpret_cast<void*>(GetProcAddress(module, FILTER_TABLE_EXPORT)));
    if (BodyModule.entry == nullptr) {
        fatal_error(FATAL_BODY_NO_ENTRY, nullptr);
    }
    BodyModule.loaded = true;

    // The host gets a record of the plug-in's own, the body's table copied with the hooks in it:
    // the body's table is the body's, and may lie in a read-only section.
    const FILTER_DLL* table = BodyModule.entry();
    if (table == nullptr) {
        fatal_error(FATAL_BODY_NULL_TABLE, nullptr);
    }
    BodyModule.table = table;
    BodyModule.filters_sound = (table->flag & FILTER_FLAG_AUDIO_FILTER) != 0;
    plugin_record = *table;
    install_hooks(&plugin_record);
    if (BodyModule.filters_sound) {
        // Sound, not pictures: the flags stay as the filter declared them, and no copy is started.
        log_line("Tandrel: a filter for sound (FILTER_FLAG_AUDIO_FILTER): every call is its own, alone");
    } else {
        // Until the plug-in knows better, every input comes through its own fetches; from the
        // first frame on it decides the bit one frame ahead in the host's record (see the frame
        // procedure).
        BodyModule.fetches_own_input = (table->flag & FILTER_FLAG_NO_INIT_DATA) != 0;
        plugin_record.flag |= FILTER_FLAG_NO_INIT_DATA;
        // Here, not in DllMain: looking for the copies is file work, never done under the loader lock.
        count_instances_beside();
        thread_states.instance_count = static_cast<uint32_t>(instance_count());
    }
    return &plugin_record;
}
