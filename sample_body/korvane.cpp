// Korvane: an edge-preserving temporal and spatial smoother for the host's YC pictures, the
// sample body that Tandrel runs in parallel. Test builds of this same source differ only in one
// KORVANE_VARIANT_... definition (see README).
#include "host_interface/host_interface.h"
#include "sample_body/body_texts.h"

#include <windows.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#if defined(KORVANE_VARIANT_TRACE) || defined(KORVANE_VARIANT_INIT_FALSE) || defined(KORVANE_VARIANT_SLOW)
#define KORVANE_WITH_TRACE 1
#include "sample_body/korvane_trace.h"
#else
#define KORVANE_WITH_TRACE 0
#endif

// ---------------------------------------------------------------------------------------------
// Identity texts and settings.

#if defined(KORVANE_VARIANT_WRONG_NAME)
#define KORVANE_NAME BODY_FILTER_NAME "2"
#elif defined(KORVANE_VARIANT_EMPTY_NAME)
#define KORVANE_NAME ""
#elif defined(KORVANE_VARIANT_OTHER_TEXTS)
// A filter of other texts than the sample body's, for wrapping: with bytes of 0x80 and above.
#define KORVANE_NAME "Korvane \202\261\202\352"
#else
#define KORVANE_NAME BODY_FILTER_NAME
#endif

#if defined(KORVANE_VARIANT_LONG_INFORMATION)
// Longer than a wrapped filter's information may be.
#define KORVANE_TEXT_16 "0123456789abcdef"
#define KORVANE_TEXT_256 KORVANE_TEXT_16 KORVANE_TEXT_16 KORVANE_TEXT_16 KORVANE_TEXT_16 \
    KORVANE_TEXT_16 KORVANE_TEXT_16 KORVANE_TEXT_16 KORVANE_TEXT_16 KORVANE_TEXT_16 KORVANE_TEXT_16 \
    KORVANE_TEXT_16 KORVANE_TEXT_16 KORVANE_TEXT_16 KORVANE_TEXT_16 KORVANE_TEXT_16 KORVANE_TEXT_16
#endif

#if defined(KORVANE_VARIANT_WRONG_INFORMATION)
#define KORVANE_INFORMATION BODY_FILTER_INFORMATION " (patched)"
#elif defined(KORVANE_VARIANT_EMPTY_INFORMATION)
#define KORVANE_INFORMATION ""
#elif defined(KORVANE_VARIANT_OTHER_TEXTS)
#define KORVANE_INFORMATION "Korvane wrapped as another filter \"2.0\""
#elif defined(KORVANE_VARIANT_LONG_INFORMATION)
#define KORVANE_INFORMATION KORVANE_TEXT_256 KORVANE_TEXT_256 KORVANE_TEXT_256 KORVANE_TEXT_256 KORVANE_TEXT_256
#else
#define KORVANE_INFORMATION BODY_FILTER_INFORMATION
#endif

enum { TRACK_RADIUS, TRACK_STRENGTH, TRACK_PASSES, USED_TRACKS };
enum { CHECK_CHROMA, CHECK_CROP, CHECK_ALTERNATE, CHECK_PROBE };

#if defined(KORVANE_VARIANT_MANY_TRACKS)
const int TRACK_N = 101;  // more than a Tandrel instance can hold; the spare ones do nothing
#else
const int TRACK_N = USED_TRACKS;
#endif

#if KORVANE_WITH_TRACE && !defined(KORVANE_VARIANT_INIT_FALSE)
const int CHECK_N = 5;
#else
const int CHECK_N = 3;
#endif

static const char* track_names[TRACK_N] = {"Radius", "Strength", "Passes"};
static int track_defaults[TRACK_N] = {1, 50, 2};
static int track_mins[TRACK_N] = {0, 0, 1};
static int track_maxs[TRACK_N] = {3, 100, 16};

static const char* check_names[5] = {"Chroma", "Crop border", "Alternate buffers", "Probe services", "Slow frames"};
static int check_defaults[5] = {1, 0, 0, 0, 0};

const int MAX_RADIUS = 3;
const int CROP = 8;  // pixels removed on every side by "Crop border"
const int LUT_SIZE = 4097;

// ---------------------------------------------------------------------------------------------
// Module state. Each copy of the DLL has its own, which is why Tandrel runs copies at all.

static int weight_lut[LUT_SIZE];  // blend weight 0..256 by absolute difference
static int lut_strength = -1;     // Strength the table was built from; -1 before any build

// The filtering cache depth this copy last asked the host for; 0 before it asked.
static int asked_cache_depth = 0;

static short* work = nullptr;  // two sets of Y, Cb, Cr planes of w*h values, then the band scratch
static size_t work_pixels = 0;

// The blur runs band by band, every pass over one band before the next, so that its rows stay in
// the processor's cache instead of streaming whole planes through memory for every pass.
const int BAND_ROWS = 64;
const int MAX_PASSES = 16;
const size_t BAND_SCRATCH_ROWS = 2 * (BAND_ROWS + 2 * MAX_PASSES);

static void build_lut(int strength) {
    if (strength < 0) strength = 0;
    if (strength > 100) strength = 100;
    const long long reach = 40LL * strength;  // differences at or past it are edges, kept as they are
    for (int d = 0; d < LUT_SIZE; ++d) {
        if (d >= reach) {
            weight_lut[d] = 0;
        } else {
            const long long closeness = reach - d;
            weight_lut[d] = (int)(256 * closeness * closeness / (reach * reach));
        }
    }
    lut_strength = strength;
}

static void free_work() {
    free(work);
    work = nullptr;
    work_pixels = 0;
}

static bool reserve_work(size_t pixels) {
    if (pixels <= work_pixels) return true;
    short* grown = static_cast<short*>(malloc(pixels * 6 * sizeof(short) + BAND_SCRATCH_ROWS * 8192 * sizeof(short)));
    if (!grown) return false;
    free(work);
    work = grown;
    work_pixels = pixels;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Trace record.

#if KORVANE_WITH_TRACE
static KorvaneTrace trace = {0, 0, KORVANE_TRACE_CAPACITY, {}};
/* A filter's callbacks come one at a time on the host's thread: any other callback made while
   func_proc runs (on whatever thread) shows in its entry. */
static volatile long procs_in_progress = 0;

// Takes the next free entry; calls may come from several threads when the host runs a
// multi-thread function, hence the exchange.
static KorvaneTraceEntry* trace_begin(int kind, FILTER_DLL* fp) {
    for (;;) {
        const long index = trace.count;
        if (index >= KORVANE_TRACE_CAPACITY) {
            InterlockedIncrement(&trace.dropped);
            return nullptr;
        }
        if (InterlockedCompareExchange(&trace.count, index + 1, index) == index) {
            KorvaneTraceEntry* e = &trace.entries[index];
            memset(e, 0, sizeof(*e));
            e->kind = kind;
            e->thread_id = GetCurrentThreadId();
            e->fp = fp;
            if (fp) {
                e->exfunc = fp->exfunc;
                e->track = fp->track;
                e->check = fp->check;
                e->hwnd = fp->hwnd;
                e->dll_hinst = fp->dll_hinst;
            }
            e->lut_strength = lut_strength;
            e->procs_running = (int)procs_in_progress;
            return e;
        }
    }
}

static void trace_arg(KorvaneTraceEntry* e, intptr_t value) {
    if (e && e->arg_count < KORVANE_TRACE_MAX_ARGS) e->args[e->arg_count++] = value;
}

static void trace_settings(KorvaneTraceEntry* e, FILTER_DLL* fp) {
    if (!e) return;
    for (int i = 0; i < 3; ++i) e->track_values[i] = fp->track ? fp->track[i] : 0;
    for (int i = 0; i < CHECK_N && i < 4; ++i) e->check_values[i] = fp->check ? fp->check[i] : 0;
}

static intptr_t trace_end(KorvaneTraceEntry* e, intptr_t result) {
    if (e) {
        e->result = result;
        e->lut_strength = lut_strength;
    }
    return result;
}

extern "C" KorvaneTrace* __cdecl korvane_trace() { return &trace; }

extern "C" void __cdecl korvane_trace_clear() {
    trace.count = 0;
    trace.dropped = 0;
}
#define TRACE_BEGIN(kind, fp) KorvaneTraceEntry* entry = trace_begin(kind, fp)
#define TRACE_ARG(value) trace_arg(entry, (intptr_t)(value))
#define TRACE_RETURN(value) return (BOOL32)trace_end(entry, (value))
#else
#define TRACE_BEGIN(kind, fp) (void)0
#define TRACE_ARG(value) (void)0
#define TRACE_RETURN(value) return (value)
#endif

// ---------------------------------------------------------------------------------------------
// Filtering.

static inline int clamp_int(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

static inline int difference(int a, int b) {
    const int d = a > b ? a - b : b - a;
    return d < LUT_SIZE ? d : LUT_SIZE - 1;
}

// Floor of v / 256, for negative values too.
static inline int scale_down(int v) { return v >= 0 ? v / 256 : -((-v + 255) / 256); }

static inline short pixel_channel(const PIXEL_YC& p, int c) { return c == 0 ? p.y : (c == 1 ? p.cb : p.cr); }

struct Neighbour {
    const uint8_t* picture;  // rows `pitch` bytes apart: the cache's own layout, not line_size
    int pitch;
    int w;
    int h;
};

// Weighted mean of the centre and its neighbours, each neighbour weighted by how close it is
// to the centre, into the first plane set.
static void temporal_pass(const FILTER_PROC_INFO* fpip, const Neighbour* nb, int nb_count, int channels,
                          short* planes) {
    const int w = fpip->w, h = fpip->h, line = fpip->line_size;
    const uint8_t* base = reinterpret_cast<const uint8_t*>(fpip->ycp_edit);
    for (int y = 0; y < h; ++y) {
        const PIXEL_YC* centre = reinterpret_cast<const PIXEL_YC*>(base + (size_t)y * line);
        const PIXEL_YC* rows[2 * MAX_RADIUS];
        for (int i = 0; i < nb_count; ++i) {
            const int ny = y < nb[i].h ? y : nb[i].h - 1;
            rows[i] = reinterpret_cast<const PIXEL_YC*>(nb[i].picture + (size_t)ny * nb[i].pitch);
        }
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < channels; ++c) {
                const int v0 = pixel_channel(centre[x], c);
                int sum = v0 * 256, weight = 256;
                for (int i = 0; i < nb_count; ++i) {
                    const int v = pixel_channel(rows[i][x < nb[i].w ? x : nb[i].w - 1], c);
                    const int wt = weight_lut[difference(v, v0)];
                    sum += v * wt;
                    weight += wt;
                }
                const int half = weight / 2;
                planes[(size_t)c * w * h + (size_t)y * w + x] = (short)((sum >= 0 ? sum + half : sum - half) / weight);
            }
        }
    }
}

// One 3x3 binomial blur of a plane, edges repeated.
static void blur_plane(const short* src, short* dst, int w, int h) {
    for (int y = 0; y < h; ++y) {
        const short* up = src + (size_t)(y > 0 ? y - 1 : 0) * w;
        const short* mid = src + (size_t)y * w;
        const short* down = src + (size_t)(y < h - 1 ? y + 1 : h - 1) * w;
        short* out = dst + (size_t)y * w;
        for (int x = 0; x < w; ++x) {
            const int l = x > 0 ? x - 1 : 0, r = x < w - 1 ? x + 1 : w - 1;
            const int s = up[l] + 2 * up[x] + up[r] + 2 * (mid[l] + 2 * mid[x] + mid[r]) + down[l] + 2 * down[x] +
                          down[r];
            out[x] = (short)((s >= 0 ? s + 8 : s - 8) / 16);
        }
    }
}

// `passes` blurs of a plane, the same as running blur_plane that often over the whole plane: each
// band is blurred with `passes` rows of margin on both sides, and a pass spoils only one row of
// margin at a side that is not the picture's own edge.
static void blur_repeated(const short* src, short* dst, int w, int h, int passes, short* scratch) {
    for (int y0 = 0; y0 < h; y0 += BAND_ROWS) {
        const int y1 = y0 + BAND_ROWS < h ? y0 + BAND_ROWS : h;
        const int e0 = y0 - passes > 0 ? y0 - passes : 0;
        const int e1 = y1 + passes < h ? y1 + passes : h;
        const int rows = e1 - e0;
        short* buffers[2] = {scratch, scratch + (size_t)rows * w};
        memcpy(buffers[0], src + (size_t)e0 * w, (size_t)rows * w * sizeof(short));
        int current = 0;
        for (int pass = 0; pass < passes; ++pass) {
            blur_plane(buffers[current], buffers[1 - current], w, rows);
            current = 1 - current;
        }
        memcpy(dst + (size_t)y0 * w, buffers[current] + (size_t)(y0 - e0) * w, (size_t)(y1 - y0) * w * sizeof(short));
    }
}

// Ordered dither for the blend's rounding, shifted by the frame number so that the rounding
// pattern moves with time.
static const unsigned char BAYER4[16] = {0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5};

// Blends the smoothed planes into the original by the weight table and writes the (possibly
// cropped) result. Rows are written top down and each output pixel lies no later in memory
// than its source, so dst may be the original picture itself.
static void blend_out(const FILTER_PROC_INFO* fpip, const short* planes, int channels, int crop, PIXEL_YC* dst) {
    const int w = fpip->w, h = fpip->h, line = fpip->line_size;
    const uint8_t* base = reinterpret_cast<const uint8_t*>(fpip->ycp_edit);
    uint8_t* out_base = reinterpret_cast<uint8_t*>(dst);
    const int out_w = w - 2 * crop, out_h = h - 2 * crop;
    for (int y = 0; y < out_h; ++y) {
        const int sy = y + crop;
        const PIXEL_YC* src = reinterpret_cast<const PIXEL_YC*>(base + (size_t)sy * line);
        PIXEL_YC* out = reinterpret_cast<PIXEL_YC*>(out_base + (size_t)y * line);
        for (int x = 0; x < out_w; ++x) {
            const int sx = x + crop;
            const PIXEL_YC original = src[sx];
            const int bias = BAYER4[(y & 3) * 4 + ((x + fpip->frame) & 3)] * 16 + 8;
            short result[3] = {original.y, original.cb, original.cr};
            for (int c = 0; c < channels; ++c) {
                const int o = pixel_channel(original, c);
                const int s = planes[(size_t)c * w * h + (size_t)sy * w + sx];
                const int v = o + scale_down((s - o) * weight_lut[difference(s, o)] + bias);
                result[c] = (short)clamp_int(v, -32768, 32767);
            }
            out[x].y = result[0];
            out[x].cb = result[1];
            out[x].cr = result[2];
        }
    }
}

static BOOL32 filter_frame(FILTER_DLL* fp, FILTER_PROC_INFO* fpip) {
    if (!fp->track || !fp->check || !fp->exfunc || !fp->exfunc->get_ycp_filtering_cache_ex) return FALSE;
    if (lut_strength < 0) build_lut(fp->track[TRACK_STRENGTH]);

    const int radius = clamp_int(fp->track[TRACK_RADIUS], 0, MAX_RADIUS);
    const int passes = clamp_int(fp->track[TRACK_PASSES], 1, 16);
    const int channels = fp->check[CHECK_CHROMA] ? 3 : 1;
    const int w = fpip->w, h = fpip->h, f = fpip->frame;
    if (w <= 0 || h <= 0) return FALSE;

    // Neighbours only through the filtering cache: the host alone knows what this filter's
    // input is for another frame. The host keeps no frame for a filter that has not asked for a
    // cache, and exactly as many as it asked for: all 2r neighbours must stay valid together.
    if (radius > 0 && asked_cache_depth != 2 * radius + 1) {
        if (!fp->exfunc->set_ycp_filtering_cache_size ||
            !fp->exfunc->set_ycp_filtering_cache_size(fp, fpip->max_w, fpip->max_h, 2 * radius + 1, 0)) {
            return FALSE;
        }
        asked_cache_depth = 2 * radius + 1;
    }
    const int cache_pitch = fpip->max_w * (int)sizeof(PIXEL_YC);
    Neighbour nb[2 * MAX_RADIUS];
    int nb_count = 0;
    for (int d = 1; d <= radius; ++d) {
        for (int side = -1; side <= 1; side += 2) {
            const int n = clamp_int(f + side * d, 0, fpip->frame_n > 0 ? fpip->frame_n - 1 : 0);
            if (n == f) continue;
            int nw = 0, nh = 0;
            TRACE_BEGIN(KORVANE_CALL_GET_YCP_FILTERING_CACHE_EX, fp);
            void* picture = fp->exfunc->get_ycp_filtering_cache_ex(fp, fpip->editp, n, &nw, &nh);
            TRACE_ARG(fpip->editp);
            TRACE_ARG(n);
            TRACE_ARG(nw);
            TRACE_ARG(nh);
#if KORVANE_WITH_TRACE
            trace_end(entry, (intptr_t)picture);
#endif
            if (!picture || nw <= 0 || nh <= 0) return FALSE;
            nb[nb_count].picture = static_cast<const uint8_t*>(picture);
            nb[nb_count].pitch = cache_pitch;
            nb[nb_count].w = nw;
            nb[nb_count].h = nh;
            ++nb_count;
        }
    }

    if (!reserve_work((size_t)w * h)) return FALSE;
    short* planes[2] = {work, work + (size_t)3 * w * h};
    temporal_pass(fpip, nb, nb_count, channels, planes[0]);
    short* band_scratch = work + (size_t)6 * w * h;
    const bool banded = w <= 8192;
    int current = 0;
    if (banded) {
        for (int c = 0; c < channels; ++c) {
            blur_repeated(planes[0] + (size_t)c * w * h, planes[1] + (size_t)c * w * h, w, h, passes, band_scratch);
        }
        current = 1;
    } else {
        for (int pass = 0; pass < passes; ++pass) {
            for (int c = 0; c < channels; ++c) {
                blur_plane(planes[current] + (size_t)c * w * h, planes[1 - current] + (size_t)c * w * h, w, h);
            }
            current = 1 - current;
        }
    }

    const int crop = fp->check[CHECK_CROP] && w > 2 * CROP && h > 2 * CROP ? CROP : 0;
    const bool exchange = fp->check[CHECK_ALTERNATE] && (f & 1) && fpip->ycp_temp;
    PIXEL_YC* dst = exchange ? fpip->ycp_temp : fpip->ycp_edit;
    blend_out(fpip, planes[current], channels, crop, dst);
    if (exchange) {
        fpip->ycp_temp = fpip->ycp_edit;
        fpip->ycp_edit = dst;
    }
    fpip->w = w - 2 * crop;
    fpip->h = h - 2 * crop;
    return TRUE;
}

#if KORVANE_WITH_TRACE && !defined(KORVANE_VARIANT_INIT_FALSE)
static void __cdecl probe_work(int thread_id, int thread_num, void* param1, void* param2) {
    TRACE_BEGIN(KORVANE_CALL_MULTI_THREAD_WORK, nullptr);
    TRACE_ARG(thread_id);
    TRACE_ARG(thread_num);
    TRACE_ARG(param1);
    TRACE_ARG(param2);
}

// Calls each service a body may use from an instance, recording what comes back.
static void probe_services(FILTER_DLL* fp, FILTER_PROC_INFO* fpip) {
    EXFUNC* ex = fp->exfunc;
    if (!ex) return;
    void* editp = fpip->editp;
    const int f = fpip->frame;
    if (ex->is_saving) {
        TRACE_BEGIN(KORVANE_CALL_IS_SAVING, fp);
        TRACE_ARG(editp);
        trace_end(entry, ex->is_saving(editp));
    }
    if (ex->get_file_info) {
        FILE_INFO fi;
        memset(&fi, 0, sizeof(fi));
        TRACE_BEGIN(KORVANE_CALL_GET_FILE_INFO, fp);
        const BOOL32 ok = ex->get_file_info(editp, &fi);
        TRACE_ARG(editp);
        TRACE_ARG(&fi);
        TRACE_ARG(fi.w);
        TRACE_ARG(fi.h);
        TRACE_ARG(fi.frame_n);
        trace_end(entry, ok);
    }
    if (ex->is_filter_active) {
        TRACE_BEGIN(KORVANE_CALL_IS_FILTER_ACTIVE, fp);
        trace_end(entry, ex->is_filter_active(fp));
    }
    if (ex->get_ycp_filtering) {
        void* const reserve = reinterpret_cast<void*>(0xDEADBEEF);
        TRACE_BEGIN(KORVANE_CALL_GET_YCP_FILTERING, fp);
        TRACE_ARG(editp);
        TRACE_ARG(f);
        TRACE_ARG(reserve);
        trace_end(entry, (intptr_t)ex->get_ycp_filtering(fp, editp, f, reserve));
    }
    if (ex->get_ycp_filtering_cache) {
        TRACE_BEGIN(KORVANE_CALL_GET_YCP_FILTERING_CACHE, fp);
        TRACE_ARG(editp);
        TRACE_ARG(f);
        trace_end(entry, (intptr_t)ex->get_ycp_filtering_cache(fp, editp, f));
    }
    if (ex->set_ycp_filtering_cache_size) {
        TRACE_BEGIN(KORVANE_CALL_SET_YCP_FILTERING_CACHE_SIZE, fp);
        TRACE_ARG(64);
        TRACE_ARG(64);
        TRACE_ARG(7);
        TRACE_ARG(0);
        trace_end(entry, ex->set_ycp_filtering_cache_size(fp, 64, 64, 7, 0));
    }
    if (ex->exec_multi_thread_func) {
        void* const param2 = reinterpret_cast<void*>(static_cast<uintptr_t>(0xC0DE0000u + (unsigned)f));
        TRACE_BEGIN(KORVANE_CALL_EXEC_MULTI_THREAD_FUNC, fp);
        TRACE_ARG(&probe_work);
        TRACE_ARG(fp);
        TRACE_ARG(param2);
        trace_end(entry, ex->exec_multi_thread_func(probe_work, fp, param2));
    }
}
#endif

// ---------------------------------------------------------------------------------------------
// Callbacks.

static BOOL32 __cdecl func_proc(FILTER_DLL* fp, FILTER_PROC_INFO* fpip) {
    TRACE_BEGIN(KORVANE_CALL_FUNC_PROC, fp);
#if KORVANE_WITH_TRACE
    InterlockedIncrement(&procs_in_progress);
    trace_settings(entry, fp);
    TRACE_ARG(fpip);
    TRACE_ARG(fpip->frame);
    TRACE_ARG(fpip->frame_n);
    TRACE_ARG(fpip->w);
    TRACE_ARG(fpip->h);
    TRACE_ARG(fpip->max_w);
    TRACE_ARG(fpip->max_h);
    TRACE_ARG(fpip->line_size);
    TRACE_ARG(fpip->editp);
    TRACE_ARG(fpip->ycp_edit);
    TRACE_ARG(fpip->ycp_temp);
#if !defined(KORVANE_VARIANT_INIT_FALSE)
    if (fp->check && fp->check[CHECK_PROBE]) probe_services(fp, fpip);
#if defined(KORVANE_VARIANT_SLOW)
    Sleep(KORVANE_SLOW_FRAME_MS);
#else
    if (fp->check && fp->check[KORVANE_CHECK_SLOW_FRAMES]) Sleep(KORVANE_SLOW_FRAME_MS);
#endif
#endif
#endif
    BOOL32 result = filter_frame(fp, fpip);
#if defined(KORVANE_VARIANT_FAIL_FRAMES)
    if (fpip->frame % 5 == 3) result = FALSE;
#endif
    TRACE_ARG(fpip->w);
    TRACE_ARG(fpip->h);
    TRACE_ARG(fpip->ycp_edit);
    TRACE_ARG(fpip->ycp_temp);
#if KORVANE_WITH_TRACE
    InterlockedDecrement(&procs_in_progress);
#endif
    TRACE_RETURN(result);
}

// Must not read fp->track or fp->check: a copy is initialised before its settings exist.
#if defined(KORVANE_VARIANT_INI_NAME) || defined(KORVANE_VARIANT_INI_NAME_IN_INIT)
static void rename_from_ini(HMODULE module);
#endif

static BOOL32 __cdecl func_init(FILTER_DLL* fp) {
    TRACE_BEGIN(KORVANE_CALL_FUNC_INIT, fp);
#if defined(KORVANE_VARIANT_INI_NAME_IN_INIT)
    rename_from_ini(static_cast<HMODULE>(fp->dll_hinst));
#endif
    free_work();
    lut_strength = -1;
    asked_cache_depth = 0;
#if defined(KORVANE_VARIANT_RELAY_IN_INIT)
    if (fp->exfunc && fp->exfunc->is_saving) fp->exfunc->is_saving(nullptr);
#else
    (void)fp;
#endif
#if defined(KORVANE_VARIANT_INIT_FALSE)
    TRACE_RETURN(FALSE);
#else
    TRACE_RETURN(TRUE);
#endif
}

static BOOL32 __cdecl func_exit(FILTER_DLL* fp) {
    TRACE_BEGIN(KORVANE_CALL_FUNC_EXIT, fp);
    (void)fp;
    free_work();
    TRACE_RETURN(TRUE);
}

#if !defined(KORVANE_VARIANT_NO_UPDATE)
// Every settings change rebuilds the weight table; a copy that misses one keeps the old table.
static BOOL32 __cdecl func_update(FILTER_DLL* fp, int status) {
    TRACE_BEGIN(KORVANE_CALL_FUNC_UPDATE, fp);
    TRACE_ARG(status);
#if KORVANE_WITH_TRACE
    trace_settings(entry, fp);
#else
    (void)status;
#endif
    if (fp->track) build_lut(fp->track[TRACK_STRENGTH]);
    TRACE_RETURN(TRUE);
}
#endif

#if KORVANE_WITH_TRACE
// The host's window messages (WM_USER + 100 + k). A TRUE answer makes the host redraw and post
// WM_FILTER_UPDATE, so answering TRUE to WM_FILTER_UPDATE itself would make it loop for ever.
const unsigned WM_FILTER_UPDATE = WM_USER + 100 + 0;
const unsigned WM_FILTER_FILE_OPEN = WM_USER + 100 + 1;
const unsigned WM_FILTER_FILE_CLOSE = WM_USER + 100 + 2;
const unsigned WM_FILTER_INIT = WM_USER + 100 + 3;
const unsigned WM_FILTER_EXIT = WM_USER + 100 + 4;

// Messages the tracing build answers FALSE like the plain body: the update, and those the host
// sends in every session. Any other is answered with the pass-through value.
static bool is_session_message(unsigned message) {
    return message == WM_FILTER_UPDATE || message == WM_FILTER_FILE_OPEN || message == WM_FILTER_FILE_CLOSE ||
           message == WM_FILTER_INIT || message == WM_FILTER_EXIT;
}
#endif

// The remaining callbacks have nothing to do; the tracing build records them and answers with a
// value made from the arguments, so that a test sees them pass through unchanged. func_WndProc
// answers FALSE: the body handles no message.
static BOOL32 __cdecl func_WndProc(void* hwnd, unsigned message, uintptr_t wparam, intptr_t lparam, void* editp,
                                   FILTER_DLL* fp) {
    TRACE_BEGIN(KORVANE_CALL_FUNC_WNDPROC, fp);
    TRACE_ARG(hwnd);
    TRACE_ARG(message);
    TRACE_ARG(wparam);
    TRACE_ARG(lparam);
    TRACE_ARG(editp);
#if KORVANE_WITH_TRACE
    if (is_session_message(message)) TRACE_RETURN(FALSE);
    TRACE_RETURN(KORVANE_PASS_RESULT(KORVANE_CALL_FUNC_WNDPROC, message + wparam + lparam));
#else
    (void)hwnd, (void)message, (void)wparam, (void)lparam, (void)editp, (void)fp;
    return FALSE;
#endif
}

static BOOL32 __cdecl func_save_start(FILTER_DLL* fp, int start, int end, void* editp) {
    TRACE_BEGIN(KORVANE_CALL_FUNC_SAVE_START, fp);
    TRACE_ARG(start);
    TRACE_ARG(end);
    TRACE_ARG(editp);
#if KORVANE_WITH_TRACE
    TRACE_RETURN(KORVANE_PASS_RESULT(KORVANE_CALL_FUNC_SAVE_START, start + end));
#else
    (void)fp, (void)start, (void)end, (void)editp;
    return TRUE;
#endif
}

static BOOL32 __cdecl func_save_end(FILTER_DLL* fp, void* editp) {
    TRACE_BEGIN(KORVANE_CALL_FUNC_SAVE_END, fp);
    TRACE_ARG(editp);
#if KORVANE_WITH_TRACE
    TRACE_RETURN(KORVANE_PASS_RESULT(KORVANE_CALL_FUNC_SAVE_END, 0));
#else
    (void)fp, (void)editp;
    return TRUE;
#endif
}

static BOOL32 __cdecl func_is_saveframe(FILTER_DLL* fp, void* editp, int saveno, int frame, int fps, int edit_flag,
                                        int inter) {
    TRACE_BEGIN(KORVANE_CALL_FUNC_IS_SAVEFRAME, fp);
    TRACE_ARG(editp);
    TRACE_ARG(saveno);
    TRACE_ARG(frame);
    TRACE_ARG(fps);
    TRACE_ARG(edit_flag);
    TRACE_ARG(inter);
#if KORVANE_WITH_TRACE
    TRACE_RETURN(KORVANE_PASS_RESULT(KORVANE_CALL_FUNC_IS_SAVEFRAME, saveno + frame + fps + edit_flag + inter));
#else
    (void)fp, (void)editp, (void)saveno, (void)frame, (void)fps, (void)edit_flag, (void)inter;
    return TRUE;
#endif
}

static BOOL32 __cdecl func_project_load(FILTER_DLL* fp, void* editp, void* data, int size) {
    TRACE_BEGIN(KORVANE_CALL_FUNC_PROJECT_LOAD, fp);
    TRACE_ARG(editp);
    TRACE_ARG(data);
    TRACE_ARG(size);
#if KORVANE_WITH_TRACE
    TRACE_RETURN(KORVANE_PASS_RESULT(KORVANE_CALL_FUNC_PROJECT_LOAD, size));
#else
    (void)fp, (void)editp, (void)data, (void)size;
    return TRUE;
#endif
}

static BOOL32 __cdecl func_project_save(FILTER_DLL* fp, void* editp, void* data, int* size) {
    TRACE_BEGIN(KORVANE_CALL_FUNC_PROJECT_SAVE, fp);
    TRACE_ARG(editp);
    TRACE_ARG(data);
    TRACE_ARG(size);
#if KORVANE_WITH_TRACE
    const int saved = size ? *size : 0;
    TRACE_ARG(saved);
    TRACE_RETURN(KORVANE_PASS_RESULT(KORVANE_CALL_FUNC_PROJECT_SAVE, saved));
#else
    (void)fp, (void)editp, (void)data, (void)size;
    return TRUE;
#endif
}

static BOOL32 __cdecl func_modify_title(FILTER_DLL* fp, void* editp, int frame, char* title, int max_title) {
    TRACE_BEGIN(KORVANE_CALL_FUNC_MODIFY_TITLE, fp);
    TRACE_ARG(editp);
    TRACE_ARG(frame);
    TRACE_ARG(title);
    TRACE_ARG(max_title);
#if KORVANE_WITH_TRACE
    TRACE_RETURN(KORVANE_PASS_RESULT(KORVANE_CALL_FUNC_MODIFY_TITLE, frame + max_title));
#else
    (void)fp, (void)editp, (void)frame, (void)title, (void)max_title;
    return TRUE;
#endif
}

// ---------------------------------------------------------------------------------------------
// The table and its export.

#if defined(KORVANE_VARIANT_NO_UPDATE)
#define KORVANE_UPDATE nullptr
#else
#define KORVANE_UPDATE func_update
#endif

static FILTER_DLL filter_table = {
    0,  // flag
    0,  // x
    0,  // y
    KORVANE_NAME,
    TRACK_N,
    track_names,
    track_defaults,
    track_mins,
    track_maxs,
    CHECK_N,
    check_names,
    check_defaults,
    func_proc,
    func_init,
    func_exit,
    KORVANE_UPDATE,
    func_WndProc,
    nullptr,  // track, set by the host
    nullptr,  // check, set by the host
    nullptr,  // ex_data_ptr
    0,        // ex_data_size
    KORVANE_INFORMATION,
    func_save_start,
    func_save_end,
    nullptr,  // exfunc
    nullptr,  // hwnd
    nullptr,  // dll_hinst
    nullptr,  // ex_data_def
    func_is_saveframe,
    func_project_load,
    func_project_save,
    func_modify_title,
    nullptr,  // dll_path
    {0, 0},   // reserve
};

// Without the export the entry still exists, under a name the host does not look for.
#if defined(KORVANE_VARIANT_NO_EXPORT)
#define KORVANE_TABLE_ENTRY korvane_unexported_table
#else
#define KORVANE_TABLE_ENTRY GetFilterTable
#endif

extern "C" FILTER_DLL* __cdecl KORVANE_TABLE_ENTRY() {
#if defined(KORVANE_VARIANT_MANY_TRACKS)
    for (int i = USED_TRACKS; i < TRACK_N; ++i) {
        track_names[i] = "Spare";
        track_maxs[i] = 255;
    }
#endif
#if defined(KORVANE_VARIANT_NO_CALLBACKS)
    filter_table.func_proc = nullptr;
    filter_table.func_init = nullptr;
    filter_table.func_exit = nullptr;
    filter_table.func_update = nullptr;
    filter_table.func_WndProc = nullptr;
    filter_table.func_save_start = nullptr;
    filter_table.func_save_end = nullptr;
    filter_table.func_is_saveframe = nullptr;
    filter_table.func_project_load = nullptr;
    filter_table.func_project_save = nullptr;
    filter_table.func_modify_title = nullptr;
#endif
    TRACE_BEGIN(KORVANE_CALL_GET_FILTER_TABLE, &filter_table);
    FILTER_DLL* table = &filter_table;
#if defined(KORVANE_VARIANT_NULL_TABLE)
    table = nullptr;
#endif
#if KORVANE_WITH_TRACE
    trace_end(entry, (intptr_t)table);
#endif
    return table;
}

#if defined(KORVANE_VARIANT_INI_NAME) || defined(KORVANE_VARIANT_INI_NAME_IN_INIT)
// A filter renamed through its own settings file, as several filters are: it reads
// [Korvane] name= from "<its module file>.ini", found through a module handle (DllMain's, or
// dll_hinst in func_init), and keeps the sample body's name when there is none.
static char ini_name[256];

static void rename_from_ini(HMODULE module) {
    char path[MAX_PATH + 8];
    DWORD length = GetModuleFileNameA(module, path, MAX_PATH);
    if (length > 0 && length < MAX_PATH) {
        strcpy(path + length, ".ini");
        GetPrivateProfileStringA("Korvane", "name", BODY_FILTER_NAME, ini_name, sizeof(ini_name), path);
        filter_table.name = ini_name;
    }
}
#endif

#if defined(KORVANE_VARIANT_INI_NAME)
BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) rename_from_ini(module);
    return TRUE;
}
#endif

#if defined(KORVANE_VARIANT_TABLE_LIST)
// A file holding several filters exports their list instead of one table.
extern "C" FILTER_DLL** __cdecl GetFilterTableList() {
    static FILTER_DLL* tables[] = {&filter_table, &filter_table, nullptr};
    return tables;
}
#endif
