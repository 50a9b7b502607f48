// choice.dll: a filter that keeps the user's choice in its extended data, as real filters keep a
// selected logo or a curve: the host writes it on a project load, the filter's window sets it on
// a WM_COMMAND. Every frame is marked with it, with what func_update last built from it, and with
// what the host says about whether this filter, and the host's own filter, are on. Its func_init
// adds a menu entry.
#include "host_interface/host_interface.h"
#include "sample_body/body_texts.h"
#include "sample_body/world_probe.h"

#include <windows.h>

namespace {

const unsigned COMMAND_MESSAGE = 0x0111;  // WM_COMMAND: LOWORD(wparam) is the chosen entry

WorldProbeRecord record = {0, 0, {0}, {0}, 0, 0, 0, nullptr, nullptr, -1};
HMODULE own_module = nullptr;
ChoiceData choice = {CHOICE_DEFAULT, {0, 0, 0}};
ChoiceData choice_default = {CHOICE_DEFAULT, {0, 0, 0}};
// What func_update builds from the choice, as filters build their tables from their data there;
// func_proc builds it only if it never was.
int applied_choice = -1;

void note_callback(const FILTER_DLL* fp) {
    InterlockedIncrement(&record.callbacks);
    if (fp == nullptr || fp->dll_hinst != own_module) InterlockedIncrement(&record.hinst_mismatches);
}

BOOL32 __cdecl func_init(FILTER_DLL* fp) {
    note_callback(fp);
    record.menu_result = fp->exfunc->add_menu_item(fp, CHOICE_MENU_NAME, fp->hwnd, CHOICE_MENU_ID, 0, 0);
    return TRUE;
}

BOOL32 __cdecl func_update(FILTER_DLL* fp, int) {
    note_callback(fp);
    applied_choice = choice.choice;
    return TRUE;
}

typedef FILTER_DLL*(__cdecl* GetFilterp)(int filter_id);

// The choice as this module's own global holds it: a copy reads its own, as a filter does.
BOOL32 __cdecl func_proc(FILTER_DLL* fp, FILTER_PROC_INFO* fpip) {
    note_callback(fp);
    FILTER_DLL* host_filter = reinterpret_cast<GetFilterp>(fp->exfunc->get_filterp)(0);
    if (applied_choice < 0) applied_choice = choice.choice;
    int mark = choice.choice * CHOICE_LUMA_STEP + applied_choice * CHOICE_APPLIED_STEP;
    if (!fp->exfunc->is_filter_active(fp)) mark += CHOICE_INACTIVE_MARK;
    if (host_filter != nullptr && fp->exfunc->is_filter_active(host_filter)) mark += CHOICE_OTHER_ACTIVE_MARK;
    for (int y = 0; y < fpip->h; ++y) {
        PIXEL_YC* row = reinterpret_cast<PIXEL_YC*>(reinterpret_cast<char*>(fpip->ycp_edit) + y * fpip->line_size);
        for (int x = 0; x < fpip->w; ++x) row[x].y = static_cast<short>(row[x].y + mark);
    }
    return TRUE;
}

// The user picks an entry in the filter's window: the new choice, and a redraw.
BOOL32 __cdecl func_WndProc(void*, unsigned message, uintptr_t wparam, intptr_t, void*, FILTER_DLL* fp) {
    note_callback(fp);
    if (message != COMMAND_MESSAGE) return FALSE;
    choice.choice = static_cast<int>(wparam & 0xffff);
    return TRUE;
}

FILTER_DLL filter_table = {
    FILTER_FLAG_EX_DATA, 0, 0, BODY_FILTER_NAME,
    0, nullptr, nullptr, nullptr, nullptr,
    0, nullptr, nullptr,
    func_proc, func_init, nullptr, func_update, func_WndProc,
    nullptr, nullptr, &choice, static_cast<int>(sizeof(choice)),
    BODY_FILTER_INFORMATION,
    nullptr, nullptr, nullptr, nullptr, nullptr, &choice_default,
    nullptr, nullptr, nullptr, nullptr, nullptr, {0, 0},
};

}  // namespace

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) own_module = instance;
    return TRUE;
}

extern "C" FILTER_DLL* __cdecl GetFilterTable() {
    return &filter_table;
}

extern "C" WorldProbeRecord* __cdecl world_probe_record() {
    return &record;
}
