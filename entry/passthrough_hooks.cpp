// Hooks for the callbacks the plug-in leaves unchanged: each forwards to the body's own, with the
// proxy table in the host's record so that what the body asks of the host there is seen, once the
// body is done with any run filtered ahead (it is instance 0 there, on its worker).
#include "entry/hooks.h"

#include "front/body.h"
#include "parallel/frame_procedure.h"
#include "relay/relay_state.h"

BOOL32 __cdecl hook_func_WndProc(void* hwnd, unsigned message, uintptr_t wparam, intptr_t lparam, void* editp,
                                 FILTER_DLL* fp) {
    if (BodyCallbacks.func_WndProc == nullptr) return TRUE;
    HostProxyScope scope(fp);
    finish_run_ahead();
    return BodyCallbacks.func_WndProc(hwnd, message, wparam, lparam, editp, fp);
}

BOOL32 __cdecl hook_func_save_start(FILTER_DLL* fp, int start, int end, void* editp) {
    if (BodyCallbacks.func_save_start == nullptr) return TRUE;
    HostProxyScope scope(fp);
    finish_run_ahead();
    return BodyCallbacks.func_save_start(fp, start, end, editp);
}

BOOL32 __cdecl hook_func_save_end(FILTER_DLL* fp, void* editp) {
    if (BodyCallbacks.func_save_end == nullptr) return TRUE;
    HostProxyScope scope(fp);
    finish_run_ahead();
    return BodyCallbacks.func_save_end(fp, editp);
}

BOOL32 __cdecl hook_func_is_saveframe(FILTER_DLL* fp, void* editp, int saveno, int frame, int fps, int edit_flag,
                                      int inter) {
    if (BodyCallbacks.func_is_saveframe == nullptr) return TRUE;
    HostProxyScope scope(fp);
    finish_run_ahead();
    return BodyCallbacks.func_is_saveframe(fp, editp, saveno, frame, fps, edit_flag, inter);
}

BOOL32 __cdecl hook_func_project_load(FILTER_DLL* fp, void* editp, void* data, int size) {
    if (BodyCallbacks.func_project_load == nullptr) return TRUE;
    HostProxyScope scope(fp);
    finish_run_ahead();
    return BodyCallbacks.func_project_load(fp, editp, data, size);
}

BOOL32 __cdecl hook_func_project_save(FILTER_DLL* fp, void* editp, void* data, int* size) {
    if (BodyCallbacks.func_project_save == nullptr) return TRUE;
    HostProxyScope scope(fp);
    finish_run_ahead();
    return BodyCallbacks.func_project_save(fp, editp, data, size);
}

BOOL32 __cdecl hook_func_modify_title(FILTER_DLL* fp, void* editp, int frame, char* title, int max_title) {
    if (BodyCallbacks.func_modify_title == nullptr) return TRUE;
    HostProxyScope scope(fp);
    finish_run_ahead();
    return BodyCallbacks.func_modify_title(fp, editp, frame, title, max_title);
}

// A sound filter's func_proc: the body's own, with the host's record, as alone.
BOOL32 __cdecl hook_sound_func_proc(FILTER_DLL* fp, FILTER_PROC_INFO* fpip) {
    HostProxyScope scope(fp);
    return BodyCallbacks.func_proc(fp, fpip);
}
