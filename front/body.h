// The filter body as the plug-in holds it: its module and its own callbacks, saved before the
// hooks took their places in the table the host receives.
#pragma once

#include "host_interface/host_interface.h"

#include <windows.h>

struct BodyModuleState {
    HMODULE module;
    GetFilterTableFunc entry;
    const FILTER_DLL* table;  // what the body's GetFilterTable returned: only ever read
    bool loaded;  // set once the entry is found; never cleared, so the table is copied once
    // FILTER_FLAG_AUDIO_FILTER: the body filters sound, every call is its own alone, no copy runs.
    bool filters_sound;
    // The body declares FILTER_FLAG_NO_INIT_DATA itself: it fetches its own input, so the host
    // drawing one for it would only be paid twice.
    bool fetches_own_input;
};

// The body table's own callbacks, saved before the hooks replaced them; null where the body has none.
struct BodyCallbackSet {
    FuncProc func_proc;
    FuncInit func_init;
    FuncExit func_exit;
    FuncUpdate func_update;
    FuncWndProc func_WndProc;
    FuncSaveStart func_save_start;
    FuncSaveEnd func_save_end;
    FuncIsSaveframe func_is_saveframe;
    FuncProjectLoad func_project_load;
    FuncProjectSave func_project_save;
    FuncModifyTitle func_modify_title;
};

extern BodyModuleState BodyModule;
extern BodyCallbackSet BodyCallbacks;

extern const char BODY_FILE_NAME[];
extern const char FILTER_TABLE_EXPORT[];

const int PLUGIN_PATH_BYTES = 2048;
// The full path of file_name beside the plug-in, into path (PLUGIN_PATH_BYTES); a path the
// plug-in cannot have ends the process with its own code.
void path_beside_plugin(const char* file_name, char* path);

// Loads a DLL that lies beside the plug-in; every failure ends the process with its own code, so
// it never returns null.
HMODULE load_body_dll(const char* file_name);
