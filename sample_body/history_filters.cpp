// Filters whose picture of a frame depends on more than that frame's input: what a filter keeps
// between frames (its history) or a clock it reads. Each is built once per kind, with one
// HISTORY_KIND_... definition, under the sample body's texts so that Tandrel takes it as a body:
//   ENVELOPE  a peak hold: each pixel's luma peak is held and released by Release per frame, and
//             the picture lifted halfway towards it; with Hold off it keeps nothing
//   AVERAGE   a running average of its own earlier outputs
//   LATE      mixes in the last picture it filtered, for frames numbered LATE_FROM_FRAME and later
//   NOISE     adds noise seeded from the performance counter at every call
// Each frame costs FRAME_MS of waiting besides, so that runs pay and the plug-in keeps to them.
#include "host_interface/host_interface.h"
#include "sample_body/body_texts.h"
#include "sample_body/history_filters.h"

#include <windows.h>

#include <stdlib.h>
#include <string.h>

namespace {

const int LATE_FROM_FRAME = HISTORY_LATE_FROM_FRAME;
const DWORD FRAME_MS = 2;
volatile long proc_calls = 0;

#if defined(HISTORY_KIND_ENVELOPE)
const char* track_names[] = {"Release"};
int track_defaults[] = {40};
int track_mins[] = {0};
int track_maxs[] = {4096};
const char* check_names[] = {"Hold"};
int check_defaults[] = {1};
#endif

// The state a filter of this kind keeps: one luma value per pixel of the last picture.
short* kept = nullptr;
int kept_w = 0;
int kept_h = 0;
bool kept_valid = false;

bool keep_size(int w, int h) {
    if (kept != nullptr && kept_w == w && kept_h == h) return true;
    free(kept);
    kept = static_cast<short*>(malloc(static_cast<size_t>(w) * static_cast<size_t>(h) * sizeof(short)));
    kept_w = w;
    kept_h = h;
    kept_valid = false;
    return kept != nullptr;
}

PIXEL_YC* row_of(FILTER_PROC_INFO* fpip, int y) {
    return reinterpret_cast<PIXEL_YC*>(reinterpret_cast<char*>(fpip->ycp_edit) + y * fpip->line_size);
}

BOOL32 __cdecl func_proc(FILTER_DLL* fp, FILTER_PROC_INFO* fpip) {
    (void)fp;
    InterlockedIncrement(&proc_calls);
    const int w = fpip->w, h = fpip->h;
    if (w <= 0 || h <= 0 || !keep_size(w, h)) return FALSE;
#if defined(HISTORY_KIND_NOISE)
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    unsigned seed = static_cast<unsigned>(now.QuadPart) * 2654435761u;
#endif
    for (int y = 0; y < h; ++y) {
        PIXEL_YC* row = row_of(fpip, y);
        short* memory = kept + static_cast<size_t>(y) * w;
        for (int x = 0; x < w; ++x) {
            int luma = row[x].y;
#if defined(HISTORY_KIND_ENVELOPE)
            int peak = luma;
            if (fp->check[HISTORY_CHECK_HOLD] != 0 && kept_valid) {
                int released = memory[x] - fp->track[HISTORY_TRACK_RELEASE];
                if (released > peak) peak = released;
            }
            memory[x] = static_cast<short>(peak);
            row[x].y = static_cast<short>(luma + (peak - luma) / 2);
#elif defined(HISTORY_KIND_AVERAGE)
            int average = kept_valid ? (luma + 3 * memory[x]) / 4 : luma;
            memory[x] = static_cast<short>(average);
            row[x].y = static_cast<short>(average);
#elif defined(HISTORY_KIND_LATE)
            if (fpip->frame >= LATE_FROM_FRAME && kept_valid) row[x].y = static_cast<short>((luma + memory[x]) / 2);
            memory[x] = static_cast<short>(luma);
#elif defined(HISTORY_KIND_NOISE)
            (void)memory;
            seed = seed * 1103515245u + 12345u;
            row[x].y = static_cast<short>(luma + static_cast<int>((seed >> 16) & 15) - 8);
#endif
        }
    }
    kept_valid = true;
    Sleep(FRAME_MS);
    return TRUE;
}

FILTER_DLL filter_table = {
    0, 0, 0, BODY_FILTER_NAME,
#if defined(HISTORY_KIND_ENVELOPE)
    1, track_names, track_defaults, track_mins, track_maxs,
    1, check_names, check_defaults,
#else
    0, nullptr, nullptr, nullptr, nullptr,
    0, nullptr, nullptr,
#endif
    func_proc, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, 0,
    BODY_FILTER_INFORMATION,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, {0, 0},
};

}  // namespace

extern "C" FILTER_DLL* __cdecl GetFilterTable() {
    return &filter_table;
}

extern "C" long __cdecl history_filter_calls() {
    return proc_calls;
}
