// settings_file.dll: a filter that reads "<its module>.ini" twice, as many real filters do: in
// DllMain through the handle the loader gives it, and in func_init through fp->dll_hinst; it adds
// both values to every luma value, so a filter that read another file gives other pictures. Every
// callback counts whether fp->dll_hinst was its own module.
#include "host_interface/host_interface.h"
#include "sample_body/body_texts.h"
#include "sample_body/world_probe.h"

#include <windows.h>

#include <string.h>

namespace {

WorldProbeRecord record = {0, 0, {0}, {0}, 0, 0, 0, nullptr, nullptr, -1};
HMODULE own_module = nullptr;

// <module file>.ini, read as the filter alone would; 0 when the module has no path.
int read_offset(HMODULE module, const char* key, char* path_out) {
    char path[MAX_PATH + 8];
    DWORD length = GetModuleFileNameA(module, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return 0;
    strcat(path, ".ini");
    strcpy(path_out, path);
    return static_cast<int>(GetPrivateProfileIntA(SETTINGS_FILE_SECTION, key, 0, path));
}

void note_callback(const FILTER_DLL* fp) {
    InterlockedIncrement(&record.callbacks);
    if (fp == nullptr || fp->dll_hinst != own_module) InterlockedIncrement(&record.hinst_mismatches);
}

void note_host_state(const FILTER_DLL* fp) {
    record.last_flag = fp->flag;
    record.last_hwnd = fp->hwnd;
    record.last_dll_path = fp->dll_path;
}

BOOL32 __cdecl func_init(FILTER_DLL* fp) {
    note_callback(fp);
    record.init_offset = read_offset(static_cast<HMODULE>(fp->dll_hinst), SETTINGS_FILE_INIT_KEY, record.init_path);
    return TRUE;
}

BOOL32 __cdecl func_exit(FILTER_DLL* fp) {
    note_callback(fp);
    return TRUE;
}

BOOL32 __cdecl func_update(FILTER_DLL* fp, int) {
    note_callback(fp);
    note_host_state(fp);
    return TRUE;
}

typedef int(__cdecl* GetFrameN)(void* editp);

BOOL32 __cdecl func_proc(FILTER_DLL* fp, FILTER_PROC_INFO* fpip) {
    note_callback(fp);
    note_host_state(fp);
    // Any service will do: a test looks at the host's record from inside it.
    reinterpret_cast<GetFrameN>(fp->exfunc->get_frame_n)(fpip->editp);
    const int offset = record.load_offset + record.init_offset;
    for (int y = 0; y < fpip->h; ++y) {
        PIXEL_YC* row = reinterpret_cast<PIXEL_YC*>(reinterpret_cast<char*>(fpip->ycp_edit) + y * fpip->line_size);
        for (int x = 0; x < fpip->w; ++x) row[x].y = static_cast<short>(row[x].y + offset);
    }
    return TRUE;
}

BOOL32 __cdecl func_WndProc(void*, unsigned, uintptr_t, intptr_t, void*, FILTER_DLL* fp) {
    note_callback(fp);
    return FALSE;
}

BOOL32 __cdecl func_save_start(FILTER_DLL* fp, int, int, void*) {
    note_callback(fp);
    return TRUE;
}

BOOL32 __cdecl func_save_end(FILTER_DLL* fp, void*) {
    note_callback(fp);
    return TRUE;
}

BOOL32 __cdecl func_project_load(FILTER_DLL* fp, void*, void*, int) {
    note_callback(fp);
    return TRUE;
}

BOOL32 __cdecl func_project_save(FILTER_DLL* fp, void*, void*, int* size) {
    note_callback(fp);
    if (size != nullptr) *size = 0;
    return TRUE;
}

BOOL32 __cdecl func_modify_title(FILTER_DLL* fp, void*, int, char*, int) {
    note_callback(fp);
    return TRUE;
}

FILTER_DLL filter_table = {
    0, 0, 0, BODY_FILTER_NAME,
    0, nullptr, nullptr, nullptr, nullptr,
    0, nullptr, nullptr,
    func_proc, func_init, func_exit, func_update, func_WndProc,
    nullptr, nullptr, nullptr, 0,
    BODY_FILTER_INFORMATION,
    func_save_start, func_save_end, nullptr, nullptr, nullptr, nullptr,
    nullptr, func_project_load, func_project_save, func_modify_title, nullptr, {0, 0},
};

}  // namespace

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        own_module = instance;
        record.load_offset = read_offset(instance, SETTINGS_FILE_LOAD_KEY, record.load_path);
    }
    return TRUE;
}

extern "C" FILTER_DLL* __cdecl GetFilterTable() {
    return &filter_table;
}

extern "C" WorldProbeRecord* __cdecl world_probe_record() {
    return &record;
}
