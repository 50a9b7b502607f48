// The AviUtl host's filter plug-in interface: its records, laid out byte for byte as the 32-bit
// host reads them, the service table and the callbacks. Shared by the plug-in, the sample body and
// the emulated host.
#pragma once

#include <stddef.h>
#include <stdint.h>

#if !defined(_MSC_VER) && !defined(__cdecl)
#define __cdecl __attribute__((cdecl))
#endif

typedef int BOOL32;  // the host's BOOL: 32 bits, TRUE is 1
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

struct FILTER_DLL;
struct FILTER_PROC_INFO;
struct FILE_INFO;

// Any service slot, seen without its signature; cast to the slot's own type before calling.
typedef void(__cdecl* AnyService)();

typedef void(__cdecl* MULTI_THREAD_FUNC)(int thread_id, int thread_num, void* param1, void* param2);

// One pixel of the host's working format: luma and two chroma values, signed 16 bits each.
struct PIXEL_YC {
    short y;
    short cb;
    short cr;
};
static_assert(sizeof(PIXEL_YC) == 6, "PIXEL_YC is 6 bytes");

// What get_file_info fills. The plug-in only passes the pointer on; the layout is the emulated
// host's and the sample body's common ground.
struct FILE_INFO {
    int flag;
    const char* name;
    int w;
    int h;
    int video_rate;
    int video_scale;
    int audio_rate;
    int audio_ch;
    int frame_n;
    int reserve[7];
};
static_assert(sizeof(FILE_INFO) == 64, "FILE_INFO is 64 bytes");

// The host's service table, one 4-byte function pointer per slot, 64 slots.
struct EXFUNC {
    AnyService get_ycp_ofs;                 // 0
    AnyService get_ycp;                     // 1
    AnyService get_pixelp;                  // 2
    AnyService get_audio;                   // 3
    AnyService is_editing;                  // 4
    BOOL32(__cdecl* is_saving)(void* editp);  // 5
    AnyService get_frame;                   // 6
    AnyService get_frame_n;                 // 7
    AnyService get_frame_size;              // 8
    AnyService set_frame;                   // 9
    AnyService set_frame_n;                 // 10
    AnyService copy_frame;                  // 11
    AnyService copy_video;                  // 12
    AnyService copy_audio;                  // 13
    AnyService copy_clip;                   // 14
    AnyService paste_clip;                  // 15
    AnyService get_frame_status;            // 16
    AnyService set_frame_status;            // 17
    AnyService is_saveframe;                // 18
    AnyService is_keyframe;                 // 19
    AnyService is_recompress;               // 20
    AnyService filter_window_update;        // 21
    AnyService is_filter_window_disp;       // 22
    BOOL32(__cdecl* get_file_info)(void* editp, FILE_INFO* fip);  // 23
    AnyService get_config_name;             // 24
    BOOL32(__cdecl* is_filter_active)(FILTER_DLL* fp);  // 25
    AnyService get_pixel_filtered;          // 26
    AnyService get_audio_filtered;          // 27
    AnyService get_select_frame;            // 28
    AnyService set_select_frame;            // 29
    AnyService rgb2yc;                      // 30
    AnyService yc2rgb;                      // 31
    AnyService dlg_get_load_name;           // 32
    AnyService dlg_get_save_name;           // 33
    AnyService ini_load_int;                // 34
    AnyService ini_save_int;                // 35
    AnyService ini_load_str;                // 36
    AnyService ini_save_str;                // 37
    AnyService get_source_file_info;        // 38
    AnyService get_source_video_number;     // 39
    AnyService get_sys_info;                // 40
    AnyService get_filterp;                 // 41
    void*(__cdecl* get_ycp_filtering)(FILTER_DLL* fp, void* editp, int n, void* reserve);  // 42
    AnyService get_audio_filtering;         // 43
    BOOL32(__cdecl* set_ycp_filtering_cache_size)(FILTER_DLL* fp, int w, int h, int d, int flag);  // 44
    void*(__cdecl* get_ycp_filtering_cache)(FILTER_DLL* fp, void* editp, int n);  // 45
    AnyService get_ycp_source_cache;        // 46
    AnyService get_disp_pixelp;             // 47
    AnyService get_pixel_source;            // 48
    AnyService get_pixel_filtered_ex;       // 49
    void*(__cdecl* get_ycp_filtering_cache_ex)(FILTER_DLL* fp, void* editp, int n, int* w, int* h);  // 50
    BOOL32(__cdecl* exec_multi_thread_func)(MULTI_THREAD_FUNC func, void* param1, void* param2);  // 51
    AnyService create_yc;                   // 52
    AnyService delete_yc;                   // 53
    AnyService load_image;                  // 54
    AnyService resize_yc;                   // 55
    AnyService copy_yc;                     // 56
    AnyService draw_text;                   // 57
    // The first slot past draw_text in this project's host interface: a filter's own menu entry.
    BOOL32(__cdecl* add_menu_item)(FILTER_DLL* fp, const char* name, void* hwnd, int id, int def_key, int flag);  // 58
    AnyService reserve[5];                  // 59 to 63, never offered
};
static_assert(sizeof(EXFUNC) == 256, "EXFUNC is 64 slots of 4 bytes");
static_assert(offsetof(EXFUNC, is_saving) == 20, "EXFUNC slot 5");
static_assert(offsetof(EXFUNC, get_file_info) == 92, "EXFUNC slot 23");
static_assert(offsetof(EXFUNC, is_filter_active) == 100, "EXFUNC slot 25");
static_assert(offsetof(EXFUNC, get_ycp_filtering) == 168, "EXFUNC slot 42");
static_assert(offsetof(EXFUNC, set_ycp_filtering_cache_size) == 176, "EXFUNC slot 44");
static_assert(offsetof(EXFUNC, get_ycp_filtering_cache) == 180, "EXFUNC slot 45");
static_assert(offsetof(EXFUNC, get_ycp_filtering_cache_ex) == 200, "EXFUNC slot 50");
static_assert(offsetof(EXFUNC, exec_multi_thread_func) == 204, "EXFUNC slot 51");
static_assert(offsetof(EXFUNC, draw_text) == 228, "EXFUNC slot 57");
static_assert(offsetof(EXFUNC, add_menu_item) == 232, "EXFUNC slot 58");

const int EXFUNC_SLOT_COUNT = 64;
const int EXFUNC_LIVE_SLOT_COUNT = 59;  // slots 0 to 58 exist in the host

// The slots whose services a filter's pictures and settings depend on, by number.
enum ServiceSlot {
    SLOT_IS_SAVING = 5,
    SLOT_GET_FILE_INFO = 23,
    SLOT_IS_FILTER_ACTIVE = 25,
    SLOT_GET_YCP_FILTERING = 42,
    SLOT_SET_CACHE_SIZE = 44,
    SLOT_GET_CACHE = 45,
    SLOT_GET_CACHE_EX = 50,
    SLOT_EXEC_MULTI_THREAD = 51,
    SLOT_ADD_MENU_ITEM = 58,
};

// How many 4-byte arguments each live slot takes, as the host's service table declares them.
constexpr int EXFUNC_ARGUMENT_COUNTS[EXFUNC_LIVE_SLOT_COUNT] = {
    3, 2, 2, 3, 1, 1, 1, 1, 3, 2,  // 0 to 9
    2, 3, 3, 3, 4, 3, 3, 3, 2, 2,  // 10 to 19
    2, 1, 1, 2, 2, 1, 5, 3, 3, 3,  // 20 to 29
    3, 3, 3, 3, 3, 3, 4, 3, 3, 4,  // 30 to 39
    2, 1, 4, 4, 5, 3, 3, 2, 4, 6,  // 40 to 49
    5, 3, 0, 1, 5, 8, 9, 11, 6,    // 50 to 58
};

// The services whose first argument is a filter's record: the host knows a filter only by the very
// record it gave it, and answers any other as an unknown filter (or crashes).
constexpr bool service_takes_record(int slot) {
    return slot == 21 || slot == 22 || slot == SLOT_IS_FILTER_ACTIVE || (slot >= 34 && slot <= 37) ||
           slot == SLOT_GET_YCP_FILTERING || slot == 43 || slot == SLOT_SET_CACHE_SIZE || slot == SLOT_GET_CACHE ||
           slot == SLOT_GET_CACHE_EX || slot == SLOT_ADD_MENU_ITEM;
}

// Slot i of any EXFUNC-shaped table, by number.
inline AnyService exfunc_slot(const EXFUNC* table, int slot) {
    return reinterpret_cast<const AnyService*>(table)[slot];
}

// The frame in progress, as the host hands it to func_proc.
struct FILTER_PROC_INFO {
    int flag;
    PIXEL_YC* ycp_edit;  // the picture to filter, and the result
    PIXEL_YC* ycp_temp;  // scratch picture of the same size
    int w;
    int h;
    int max_w;
    int max_h;
    int frame;
    int frame_n;
    int org_w;
    int org_h;
    short* audiop;  // a sound filter's samples, interleaved: audio_n per channel
    int audio_n;
    int audio_ch;
    void* pixelp;
    void* editp;
    int yc_size;
    int line_size;  // bytes from one row to the next
    int reserve[8];
};
static_assert(sizeof(FILTER_PROC_INFO) == 104, "FILTER_PROC_INFO is 104 bytes");
static_assert(offsetof(FILTER_PROC_INFO, ycp_edit) == 4, "FILTER_PROC_INFO::ycp_edit");
static_assert(offsetof(FILTER_PROC_INFO, ycp_temp) == 8, "FILTER_PROC_INFO::ycp_temp");
static_assert(offsetof(FILTER_PROC_INFO, w) == 12, "FILTER_PROC_INFO::w");
static_assert(offsetof(FILTER_PROC_INFO, h) == 16, "FILTER_PROC_INFO::h");
static_assert(offsetof(FILTER_PROC_INFO, max_w) == 20, "FILTER_PROC_INFO::max_w");
static_assert(offsetof(FILTER_PROC_INFO, max_h) == 24, "FILTER_PROC_INFO::max_h");
static_assert(offsetof(FILTER_PROC_INFO, frame) == 28, "FILTER_PROC_INFO::frame");
static_assert(offsetof(FILTER_PROC_INFO, frame_n) == 32, "FILTER_PROC_INFO::frame_n");
static_assert(offsetof(FILTER_PROC_INFO, audiop) == 44, "FILTER_PROC_INFO::audiop");
static_assert(offsetof(FILTER_PROC_INFO, audio_n) == 48, "FILTER_PROC_INFO::audio_n");
static_assert(offsetof(FILTER_PROC_INFO, audio_ch) == 52, "FILTER_PROC_INFO::audio_ch");
static_assert(offsetof(FILTER_PROC_INFO, editp) == 60, "FILTER_PROC_INFO::editp");
static_assert(offsetof(FILTER_PROC_INFO, line_size) == 68, "FILTER_PROC_INFO::line_size");

typedef BOOL32(__cdecl* FuncProc)(FILTER_DLL* fp, FILTER_PROC_INFO* fpip);
typedef BOOL32(__cdecl* FuncInit)(FILTER_DLL* fp);
typedef BOOL32(__cdecl* FuncExit)(FILTER_DLL* fp);
typedef BOOL32(__cdecl* FuncUpdate)(FILTER_DLL* fp, int status);
typedef BOOL32(__cdecl* FuncWndProc)(void* hwnd, unsigned message, uintptr_t wparam, intptr_t lparam,
                                     void* editp, FILTER_DLL* fp);
typedef BOOL32(__cdecl* FuncSaveStart)(FILTER_DLL* fp, int start, int end, void* editp);
typedef BOOL32(__cdecl* FuncSaveEnd)(FILTER_DLL* fp, void* editp);
typedef BOOL32(__cdecl* FuncIsSaveframe)(FILTER_DLL* fp, void* editp, int saveno, int frame, int fps,
                                         int edit_flag, int inter);
typedef BOOL32(__cdecl* FuncProjectLoad)(FILTER_DLL* fp, void* editp, void* data, int size);
typedef BOOL32(__cdecl* FuncProjectSave)(FILTER_DLL* fp, void* editp, void* data, int* size);
typedef BOOL32(__cdecl* FuncModifyTitle)(FILTER_DLL* fp, void* editp, int frame, char* title, int max_title);

// The filter's own record: its texts, settings and callbacks.
struct FILTER_DLL {
    int flag;
    int x;
    int y;
    const char* name;
    int track_n;
    const char** track_name;
    int* track_default;
    int* track_s;
    int* track_e;
    int check_n;
    const char** check_name;
    int* check_default;
    FuncProc func_proc;
    FuncInit func_init;
    FuncExit func_exit;
    FuncUpdate func_update;
    FuncWndProc func_WndProc;
    int* track;  // the current track bar values, track_n of them
    int* check;  // the current check box values, check_n of them
    void* ex_data_ptr;
    int ex_data_size;
    const char* information;
    FuncSaveStart func_save_start;
    FuncSaveEnd func_save_end;
    EXFUNC* exfunc;
    void* hwnd;
    void* dll_hinst;
    void* ex_data_def;
    FuncIsSaveframe func_is_saveframe;
    FuncProjectLoad func_project_load;
    FuncProjectSave func_project_save;
    FuncModifyTitle func_modify_title;
    const char* dll_path;
    int reserve[2];
};
static_assert(sizeof(FILTER_DLL) == 140, "FILTER_DLL is 140 bytes");
static_assert(offsetof(FILTER_DLL, flag) == 0, "FILTER_DLL::flag");
static_assert(offsetof(FILTER_DLL, name) == 12, "FILTER_DLL::name");
static_assert(offsetof(FILTER_DLL, track_n) == 16, "FILTER_DLL::track_n");
static_assert(offsetof(FILTER_DLL, check_n) == 36, "FILTER_DLL::check_n");
static_assert(offsetof(FILTER_DLL, func_proc) == 48, "FILTER_DLL::func_proc");
static_assert(offsetof(FILTER_DLL, func_init) == 52, "FILTER_DLL::func_init");
static_assert(offsetof(FILTER_DLL, func_exit) == 56, "FILTER_DLL::func_exit");
static_assert(offsetof(FILTER_DLL, func_update) == 60, "FILTER_DLL::func_update");
static_assert(offsetof(FILTER_DLL, func_WndProc) == 64, "FILTER_DLL::func_WndProc");
static_assert(offsetof(FILTER_DLL, track) == 68, "FILTER_DLL::track");
static_assert(offsetof(FILTER_DLL, check) == 72, "FILTER_DLL::check");
static_assert(offsetof(FILTER_DLL, ex_data_ptr) == 76, "FILTER_DLL::ex_data_ptr");
static_assert(offsetof(FILTER_DLL, ex_data_size) == 80, "FILTER_DLL::ex_data_size");
static_assert(offsetof(FILTER_DLL, information) == 84, "FILTER_DLL::information");
static_assert(offsetof(FILTER_DLL, func_save_start) == 88, "FILTER_DLL::func_save_start");
static_assert(offsetof(FILTER_DLL, func_save_end) == 92, "FILTER_DLL::func_save_end");
static_assert(offsetof(FILTER_DLL, exfunc) == 96, "FILTER_DLL::exfunc");
static_assert(offsetof(FILTER_DLL, hwnd) == 100, "FILTER_DLL::hwnd");
static_assert(offsetof(FILTER_DLL, dll_hinst) == 104, "FILTER_DLL::dll_hinst");
static_assert(offsetof(FILTER_DLL, func_is_saveframe) == 112, "FILTER_DLL::func_is_saveframe");
static_assert(offsetof(FILTER_DLL, func_project_load) == 116, "FILTER_DLL::func_project_load");
static_assert(offsetof(FILTER_DLL, func_project_save) == 120, "FILTER_DLL::func_project_save");
static_assert(offsetof(FILTER_DLL, func_modify_title) == 124, "FILTER_DLL::func_modify_title");
static_assert(offsetof(FILTER_DLL, dll_path) == 128, "FILTER_DLL::dll_path");

const int FILTER_FLAG_ACTIVE = 0x1;  // set by the host in its record while the filter is on
const int FILTER_FLAG_EX_DATA = 0x400;  // the host saves and loads ex_data_size bytes at ex_data_ptr
const int FILTER_FLAG_AUDIO_FILTER = 0x200000;  // the filter filters sound, not pictures
const int FILTER_FLAG_NO_INIT_DATA = 0x8000000;  // the host leaves ycp_edit unfilled before func_proc

typedef FILTER_DLL*(__cdecl* GetFilterTableFunc)();
