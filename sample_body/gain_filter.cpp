// Small real filters whose tables put a wrapper to the test; one source, built three ways:
//   GAIN_FILTER_CONST_TABLE  a gain on the picture, its table const and so in a read-only
//                            section, as filters built with a modern SDK declare it;
//   GAIN_FILTER_JUNK_EX_DATA the same gain, its table writable and holding junk in ex_data_ptr,
//                            ex_data_size and ex_data_def without FILTER_FLAG_EX_DATA, as an
//                            uninitialised table does;
//   GAIN_FILTER_SOUND        a sound filter (FILTER_FLAG_AUDIO_FILTER): a gain on the samples.
// Each carries the sample body's texts, so that every build of the plug-in takes its copies.
#include "host_interface/host_interface.h"
#include "sample_body/body_texts.h"
#include "sample_body/gain_filter.h"

#include <windows.h>

namespace {

GainFilterProbe probe = {0, nullptr, 0};

void note_frame(FILTER_DLL* fp) {
    InterlockedIncrement(&probe.frames);
    probe.last_fp = fp;
    probe.last_flag = fp->flag;
}

// Track bars: the gain in percent and an offset; a check box that applies the gain to chroma too.
const int TRACK_COUNT = 2;
const char* track_names[TRACK_COUNT] = {"Gain", "Offset"};
int track_defaults[TRACK_COUNT] = {150, 20};
int track_starts[TRACK_COUNT] = {0, -500};
int track_ends[TRACK_COUNT] = {400, 500};
const int CHECK_COUNT = 1;
const char* check_names[CHECK_COUNT] = {"Chroma"};
int check_defaults[CHECK_COUNT] = {1};

short scaled(int value, int percent, int offset, int low, int high) {
    int result = value * percent / 100 + offset;
    return static_cast<short>(result < low ? low : result > high ? high : result);
}

#if defined(GAIN_FILTER_SOUND)

// Interleaved samples, audio_n per channel.
BOOL32 __cdecl func_proc(FILTER_DLL* fp, FILTER_PROC_INFO* fpip) {
    note_frame(fp);
    if (fpip->audiop == nullptr) return FALSE;
    int count = fpip->audio_n * fpip->audio_ch;
    for (int i = 0; i < count; ++i) {
        fpip->audiop[i] = scaled(fpip->audiop[i], fp->track[0], fp->track[1], -32768, 32767);
    }
    return TRUE;
}

const int TABLE_FLAG = FILTER_FLAG_AUDIO_FILTER;

#else

BOOL32 __cdecl func_proc(FILTER_DLL* fp, FILTER_PROC_INFO* fpip) {
    note_frame(fp);
    int percent = fp->track[0];
    int offset = fp->track[1];
    bool chroma = fp->check[0] != 0;
    for (int y = 0; y < fpip->h; ++y) {
        PIXEL_YC* row = reinterpret_cast<PIXEL_YC*>(reinterpret_cast<char*>(fpip->ycp_edit) + y * fpip->line_size);
        for (int x = 0; x < fpip->w; ++x) {
            row[x].y = scaled(row[x].y, percent, offset, -32768, 32767);
            if (chroma) {
                row[x].cb = scaled(row[x].cb, percent, 0, -32768, 32767);
                row[x].cr = scaled(row[x].cr, percent, 0, -32768, 32767);
            }
        }
    }
    return TRUE;
}

const int TABLE_FLAG = 0;

#endif

#if defined(GAIN_FILTER_JUNK_EX_DATA)
// What an uninitialised table leaves there: nothing that may be read or written.
void* const JUNK_POINTER = reinterpret_cast<void*>(static_cast<uintptr_t>(0xcdcdcdcdu));
const int JUNK_SIZE = 0x00cdcdcd;
#else
void* const JUNK_POINTER = nullptr;
const int JUNK_SIZE = 0;
#endif

#if defined(GAIN_FILTER_CONST_TABLE)
const
#endif
FILTER_DLL filter_table = {
    TABLE_FLAG, 0, 0, BODY_FILTER_NAME,
    TRACK_COUNT, track_names, track_defaults, track_starts, track_ends,
    CHECK_COUNT, check_names, check_defaults,
    func_proc, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, JUNK_POINTER, JUNK_SIZE,
    BODY_FILTER_INFORMATION,
    nullptr, nullptr, nullptr, nullptr, nullptr, JUNK_POINTER,
    nullptr, nullptr, nullptr, nullptr, nullptr, {0, 0},
};

}  // namespace

extern "C" FILTER_DLL* __cdecl GetFilterTable() {
    // The host reads the table and never writes into it.
    return const_cast<FILTER_DLL*>(&filter_table);
}

extern "C" GainFilterProbe* __cdecl gain_filter_probe() {
    return &probe;
}
