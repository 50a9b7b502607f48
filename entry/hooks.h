// The hooks the plug-in's record carries in place of the body's callbacks, and their installation.
#pragma once

#include "host_interface/host_interface.h"
#include "parallel/frame_procedure.h"
#include "parallel/settings_changes.h"

// Puts the hooks into the plug-in's record (a copy of the body's table), saving what they
// replace in BodyCallbacks.
void install_hooks(FILTER_DLL* table);

BOOL32 __cdecl hook_func_init(FILTER_DLL* fp);
BOOL32 __cdecl hook_func_exit(FILTER_DLL* fp);
BOOL32 __cdecl hook_func_WndProc(void* hwnd, unsigned message, uintptr_t wparam, intptr_t lparam, void* editp,
                                 FILTER_DLL* fp);
BOOL32 __cdecl hook_func_save_start(FILTER_DLL* fp, int start, int end, void* editp);
BOOL32 __cdecl hook_func_save_end(FILTER_DLL* fp, void* editp);
BOOL32 __cdecl hook_func_is_saveframe(FILTER_DLL* fp, void* editp, int saveno, int frame, int fps, int edit_flag,
                                      int inter);
BOOL32 __cdecl hook_func_project_load(FILTER_DLL* fp, void* editp, void* data, int size);
BOOL32 __cdecl hook_func_project_save(FILTER_DLL* fp, void* editp, void* data, int* size);
BOOL32 __cdecl hook_func_modify_title(FILTER_DLL* fp, void* editp, int frame, char* title, int max_title);
// A sound filter's func_proc in place of the frame procedure: the body's own, passed through.
BOOL32 __cdecl hook_sound_func_proc(FILTER_DLL* fp, FILTER_PROC_INFO* fpip);
