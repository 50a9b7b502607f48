// The filter body as the plug-in holds it: its module, its own callbacks, and the hooks put in
// their place in the table the host receives.
#pragma once

#include "host_interface/host_interface.h"

#include <windows.h>

struct BodyModuleState {
    HMODULE module;
    GetFilterTableFunc entry;
    bool loaded;  // set once the entry is found; never cleared, so the table is patched once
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

// Loads a DLL that lies beside the plug-in; every failure ends the process with its own code, so
// it never returns null.
HMODULE load_body_dll(const char* file_name);

// Puts the hooks into the body's table, saving what they replace in BodyCallbacks.
void install_hooks(FILTER_DLL* table);

BOOL32 __cdecl hook_func_proc(FILTER_DLL* fp, FILTER_PROC_INFO* fpip);
BOOL32 __cdecl hook_func_init(FILTER_DLL* fp);
BOOL32 __cdecl hook_func_exit(FILTER_DLL* fp);
BOOL32 __cdecl hook_func_update(FILTER_DLL* fp, int status);
BOOL32 __cdecl hook_func_WndProc(void* hwnd, unsigned message, uintptr_t wparam, intptr_t lparam, void* editp,
                                 FILTER_DLL* fp);
BOOL32 __cdecl hook_func_save_start(FILTER_DLL* fp, int start, int end, void* editp);
BOOL32 __cdecl hook_func_save_end(FILTER_DLL* fp, void* editp);
BOOL32 __cdecl hook_func_is_saveframe(FILTER_DLL* fp, void* editp, int saveno, int frame, int fps, int edit_flag,
                                      int inter);
BOOL32 __cdecl hook_func_project_load(FILTER_DLL* fp, void* editp, void* data, int size);
BOOL32 __cdecl hook_func_project_save(FILTER_DLL* fp, void* editp, void* data, int* size);
BOOL32 __cdecl hook_func_modify_title(FILTER_DLL* fp, void* editp, int frame, char* title, int max_title);
