// The frame procedure: a frame from the lookahead cache, or INSTANCE_COUNT frames filtered at
// once on the workers, or, near the end of the clip, the body alone on the host's thread.
#include "front/body.h"
#include "front/fatal_error.h"
#include "instances/filter_instance.h"
#include "instances/lifecycle.h"
#include "parallel/lookahead_cache.h"
#include "relay/relay_state.h"

namespace {

PIXEL_YC* fetch_input(FILTER_DLL* fp, FILTER_PROC_INFO* fpip, int frame, int* w, int* h) {
    return static_cast<PIXEL_YC*>(fp->exfunc->get_ycp_filtering_cache_ex(fp, fpip->editp, frame, w, h));
}

bool is_request(int code) {
    return code == CHANNEL_GET_CACHE || code == CHANNEL_GET_CACHE_EX || code == CHANNEL_IS_SAVING ||
           code == CHANNEL_GET_FILE_INFO || code == CHANNEL_IS_FILTER_ACTIVE;
}

// Answers the workers' host-service requests until every instance has finished its frame, and
// gives instance 0's result, the body's own for the frame asked for.
BOOL32 serve_until_completed(FILTER_DLL* fp, FILTER_PROC_INFO* fpip) {
    HANDLE up_events[MAX_INSTANCES];
    for (int i = 0; i < INSTANCE_COUNT; ++i) {
        up_events[i] = instance_at(i).worker.up_event;
    }
    BOOL32 result = FALSE;
    int completed = 0;
    while (completed < INSTANCE_COUNT) {
        DWORD signalled = WaitForMultipleObjects(INSTANCE_COUNT, up_events, FALSE, INFINITE);
        if (signalled >= WAIT_OBJECT_0 + INSTANCE_COUNT) {
            fatal_error(FATAL_INSTANCE_WAIT_FAILED, nullptr);
        }
        WorkerThread& worker = instance_at(static_cast<int>(signalled - WAIT_OBJECT_0)).worker;
        worker.wait_up();
        int code = worker.up_code;
        uintptr_t value = worker.up_value;
        if (code == CHANNEL_PROC) {
            ++completed;
            if (signalled == WAIT_OBJECT_0) {
                result = static_cast<BOOL32>(value);
            }
        } else if (is_request(code)) {
            worker.signal_down(code, serve_host_request(code, value, fp, fpip->editp));
        }
    }
    return result;
}

// Frames f to f+N-1 on the N instances. False when an input picture is missing: then nothing
// has been started and the frame is filtered alone instead.
bool run_parallel(FILTER_DLL* fp, FILTER_PROC_INFO* fpip, BOOL32* result) {
    LookaheadCache& cache = lookahead_cache;
    cache.invalidate();
    int f = fpip->frame;
    int line_size = fpip->line_size;

    PIXEL_YC* picture = fetch_input(fp, fpip, f, &cache.widths[0], &cache.heights[0]);
    if (picture == nullptr) {
        return false;
    }
    fpip->w = cache.widths[0];
    fpip->h = cache.heights[0];
    copy_rows(fpip->ycp_edit, picture, fpip->h, line_size, fpip->max_h);

    FILTER_PROC_INFO lookahead[MAX_INSTANCES];
    FILTER_PROC_INFO* requests[MAX_INSTANCES] = {fpip};
    for (int j = 1; j < INSTANCE_COUNT; ++j) {
        FILTER_PROC_INFO& record = lookahead[j];
        record = *fpip;
        cache.slot_pictures(j, line_size, &record.ycp_edit, &record.ycp_temp);
        record.frame = f + j;
        picture = fetch_input(fp, fpip, f + j, &cache.widths[j], &cache.heights[j]);
        if (picture == nullptr) {
            return false;
        }
        record.w = cache.widths[j];
        record.h = cache.heights[j];
        copy_rows(record.ycp_edit, picture, record.h, line_size, fpip->max_h);
        requests[j] = &record;
    }

    // Written before the CHANNEL_PROC signals, cleared after the last reply: the events order it
    // for the workers that read it.
    serving_requests = true;
    for (int i = 0; i < INSTANCE_COUNT; ++i) {
        instance_at(i).start_proc(fp, requests[i]);
    }
    *result = serve_until_completed(fp, fpip);
    serving_requests = false;

    for (int j = 1; j < INSTANCE_COUNT; ++j) {
        const FILTER_PROC_INFO& record = lookahead[j];
        cache.store_slot(j, record.frame, record.w, record.h, record.ycp_edit, line_size);
    }
    return true;
}

BOOL32 run_alone(FILTER_DLL* fp, FILTER_PROC_INFO* fpip) {
    lookahead_cache.invalidate();
    PIXEL_YC* picture = fetch_input(fp, fpip, fpip->frame, &fpip->w, &fpip->h);
    if (picture == nullptr) {
        return FALSE;  // nothing to filter; ycp_edit is left as it was
    }
    copy_rows(fpip->ycp_edit, picture, fpip->h, fpip->line_size, fpip->max_h);
    return BodyCallbacks.func_proc(fp, fpip);
}

}  // namespace

BOOL32 __cdecl hook_func_proc(FILTER_DLL* fp, FILTER_PROC_INFO* fpip) {
    EXFUNC* host_exfunc = fp->exfunc;
    // Through the host's own table: this request is the plug-in's, not the body's.
    host_exfunc->set_ycp_filtering_cache_size(fp, fpip->max_w, fpip->max_h, INSTANCE_COUNT + 1, 0);
    bool buffers_ready = lookahead_cache.prepare_buffers(fpip->max_h, fpip->line_size);

    saved_fp = fp;
    saved_exfunc = host_exfunc;
    fp->exfunc = host_proxy_table();
    in_frame_proc = true;

    BOOL32 result = FALSE;
    int slot = lookahead_cache.find_frame(fpip->frame);
    if (slot != -1) {
        lookahead_cache.serve_slot(slot, fpip);
        result = TRUE;
    } else {
        bool parallel = buffers_ready &&
                        static_cast<int64_t>(fpip->frame) + (INSTANCE_COUNT - 1) < static_cast<int64_t>(fpip->frame_n);
        if (!parallel || !run_parallel(fp, fpip, &result)) {
            result = run_alone(fp, fpip);
        }
    }

    fp->exfunc = saved_exfunc;
    in_frame_proc = false;
    deliver_held_updates(fp);
    return result;
}
