// A body of known cost under the sample body's texts: it fetches its neighbours as the sample body
// does, then spends Strength milliseconds of calibrated arithmetic (as long as that takes on one
// free core; longer where threads share a core) and leaves the picture as it is. Its third
// setting makes it chatty: that many cheap service calls (get_frame_status) spread through the
// work, each timed into the benchmark's call log. With Strength 0 and Radius 0 it costs nothing,
// and the benchmark sees the plug-in's own cost per frame; with a cost, the workers' compute no
// longer depends on how the machine's cores share its memory.
#include "benchmark/call_log.h"
#include "emulated_host/cpu_work.h"
#include "host_interface/host_interface.h"

#include <windows.h>

#ifndef TANDREL_BODY_TEXTS
#error "TANDREL_BODY_TEXTS names the header with the body's texts"
#endif
#include TANDREL_BODY_TEXTS

namespace {

// The sample body's settings, so that one benchmark run sets both alike; Strength is the cost.
const char* track_names[3] = {"Radius", "Strength", "Calls"};
int track_defaults[3] = {1, 50, 0};
int track_mins[3] = {0, 0, 0};
int track_maxs[3] = {3, 100, 1000};
const char* check_names[1] = {"Chroma"};
int check_defaults[1] = {1};

enum { TRACK_RADIUS, TRACK_COST_MS, TRACK_CALLS };
const int MAX_RADIUS = 3;

int asked_cache_depth = 0;  // the filtering cache depth this copy asked the host for
double work_units_per_ms = 0;  // this process's calibration, taken at func_init on the host's thread
LARGE_INTEGER counter_frequency;

// The host writes a frame's status record (a few ints) into the caller's memory.
typedef BOOL32(__cdecl* GetFrameStatus)(void* editp, int n, void* status);
const int FRAME_STATUS_WORDS = 32;

// `calls` cheap calls spread through the work, each timed: the body's cost then shows how much a
// call costs where it runs.
bool spend_with_calls(FILTER_DLL* fp, FILTER_PROC_INFO* fpip, double cost_ms, int calls) {
    GetFrameStatus get_frame_status = reinterpret_cast<GetFrameStatus>(fp->exfunc->get_frame_status);
    if (get_frame_status == nullptr) return false;
    call_log::CallLog* log = call_log::published();
    for (int i = 0; i < calls; ++i) {
        cpu_work::spend_ms(cost_ms / calls, work_units_per_ms);
        int status[FRAME_STATUS_WORDS] = {};
        LARGE_INTEGER start, end;
        QueryPerformanceCounter(&start);
        get_frame_status(fpip->editp, fpip->frame, status);
        QueryPerformanceCounter(&end);
        if (log != nullptr) {
            call_log::note(log, static_cast<float>(1e6 * static_cast<double>(end.QuadPart - start.QuadPart) /
                                                   static_cast<double>(counter_frequency.QuadPart)));
        }
    }
    return true;
}

BOOL32 __cdecl func_proc(FILTER_DLL* fp, FILTER_PROC_INFO* fpip) {
    if (fp->track == nullptr || fp->exfunc == nullptr) return FALSE;
    int radius = fp->track[TRACK_RADIUS];
    radius = radius < 0 ? 0 : (radius > MAX_RADIUS ? MAX_RADIUS : radius);
    if (radius > 0 && asked_cache_depth != 2 * radius + 1) {
        if (!fp->exfunc->set_ycp_filtering_cache_size(fp, fpip->max_w, fpip->max_h, 2 * radius + 1, 0)) return FALSE;
        asked_cache_depth = 2 * radius + 1;
    }
    const int last = fpip->frame_n > 0 ? fpip->frame_n - 1 : 0;
    for (int d = 1; d <= radius; ++d) {
        for (int side = -1; side <= 1; side += 2) {
            int n = fpip->frame + side * d;
            n = n < 0 ? 0 : (n > last ? last : n);
            if (n == fpip->frame) continue;
            int w = 0, h = 0;
            if (fp->exfunc->get_ycp_filtering_cache_ex(fp, fpip->editp, n, &w, &h) == nullptr) return FALSE;
        }
    }
    const int calls = fp->track[TRACK_CALLS];
    if (calls > 0) return spend_with_calls(fp, fpip, fp->track[TRACK_COST_MS], calls) ? TRUE : FALSE;
    cpu_work::spend_ms(fp->track[TRACK_COST_MS], work_units_per_ms);
    return TRUE;
}

BOOL32 __cdecl func_init(FILTER_DLL*) {
    asked_cache_depth = 0;
    // The benchmark calibrates before anything runs; a body loaded elsewhere calibrates here.
    work_units_per_ms = cpu_work::units_per_ms();
    QueryPerformanceFrequency(&counter_frequency);
    return TRUE;
}

FILTER_DLL filter_table = {
    0,  // flag
    0,  // x
    0,  // y
    BODY_FILTER_NAME,
    3,
    track_names,
    track_defaults,
    track_mins,
    track_maxs,
    1,
    check_names,
    check_defaults,
    func_proc,
    func_init,
    nullptr,  // func_exit
    nullptr,  // func_update
    nullptr,  // func_WndProc
    nullptr,  // track, set by the host
    nullptr,  // check, set by the host
    nullptr,  // ex_data_ptr
    0,        // ex_data_size
    BODY_FILTER_INFORMATION,
    nullptr,  // func_save_start
    nullptr,  // func_save_end
    nullptr,  // exfunc
    nullptr,  // hwnd
    nullptr,  // dll_hinst
    nullptr,  // ex_data_def
    nullptr,  // func_is_saveframe
    nullptr,  // func_project_load
    nullptr,  // func_project_save
    nullptr,  // func_modify_title
    nullptr,  // dll_path
    {0, 0},   // reserve
};

}  // namespace

extern "C" FILTER_DLL* __cdecl GetFilterTable() {
    return &filter_table;
}
