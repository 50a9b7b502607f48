// The frame procedure: a frame from the lookahead cache, or INSTANCE_COUNT frames filtered at
// once on the workers, or, near the end of the clip, the body alone on the host's thread.
#include "front/body.h"
#include "front/fatal_error.h"
#include "instances/filter_instance.h"
#include "instances/lifecycle.h"
#include "parallel/lookahead_cache.h"
#include "relay/cache_plan.h"
#include "relay/relay_state.h"

namespace {

// A run is filtered again after the host's cache had to grow for it; a body whose needs keep
// changing past this many runs gets its frame filtered alone instead.
const int MAX_RUN_ATTEMPTS = 3;

// The input picture of a frame, for the plug-in itself: the host's cache holds it because of the
// plug-in's own request, whatever the body asked for.
PIXEL_YC* fetch_input(const FILTER_PROC_INFO* fpip, int frame, int* w, int* h) {
    count_fetched_frame(frame);
    return static_cast<PIXEL_YC*>(saved_exfunc->get_ycp_filtering_cache_ex(saved_fp, fpip->editp, frame, w, h));
}

// The cache lays its pictures out with its own row pitch; the host's records use line_size.
void copy_input(PIXEL_YC* destination, const PIXEL_YC* picture, int w, int h, const FILTER_PROC_INFO* fpip) {
    int pitch = cache_row_bytes();
    copy_picture(destination, fpip->line_size, picture, pitch > 0 ? pitch : fpip->line_size, w, h, fpip->max_h);
}

// Answers the workers' host-service requests until every instance has finished its frame, and
// keeps each one's result.
void serve_until_completed(BOOL32* results) {
    HANDLE up_events[MAX_INSTANCES];
    for (int i = 0; i < INSTANCE_COUNT; ++i) {
        up_events[i] = instance_at(i).worker.up_event;
    }
    int completed = 0;
    while (completed < INSTANCE_COUNT) {
        // With several signalled, the lowest index comes first.
        DWORD signalled = WaitForMultipleObjects(INSTANCE_COUNT, up_events, FALSE, INFINITE);
        if (signalled >= WAIT_OBJECT_0 + INSTANCE_COUNT) {
            fatal_error(FATAL_INSTANCE_WAIT_FAILED, nullptr);
        }
        int index = static_cast<int>(signalled - WAIT_OBJECT_0);
        FilterInstance& instance = instance_at(index);
        instance.worker.wait_up();
        if (instance.worker.up_code == CHANNEL_PROC) {
            ++completed;
            results[index] = static_cast<BOOL32>(instance.worker.up_value);
        } else {
            instance.answer_request();
        }
    }
}

// Fetches frames f to f+N-1: f into the host's record, the others into the lookahead records.
bool fetch_run_inputs(FILTER_PROC_INFO* fpip, FILTER_PROC_INFO* lookahead) {
    LookaheadCache& cache = lookahead_cache;
    int f = fpip->frame;
    PIXEL_YC* picture = fetch_input(fpip, f, &cache.widths[0], &cache.heights[0]);
    if (picture == nullptr) {
        return false;
    }
    fpip->w = cache.widths[0];
    fpip->h = cache.heights[0];
    copy_input(fpip->ycp_edit, picture, fpip->w, fpip->h, fpip);

    for (int j = 1; j < INSTANCE_COUNT; ++j) {
        FILTER_PROC_INFO& record = lookahead[j];
        record = *fpip;
        cache.slot_pictures(j, fpip->line_size, &record.ycp_edit, &record.ycp_temp);
        record.frame = f + j;
        picture = fetch_input(fpip, f + j, &cache.widths[j], &cache.heights[j]);
        if (picture == nullptr) {
            return false;
        }
        record.w = cache.widths[j];
        record.h = cache.heights[j];
        copy_input(record.ycp_edit, picture, record.w, record.h, fpip);
    }
    return true;
}

// Frames f to f+N-1 on the N instances. False when an input picture is missing or the host's
// cache would not settle: then nothing is stored and the frame is filtered alone instead.
bool run_parallel(FILTER_DLL* fp, FILTER_PROC_INFO* fpip, BOOL32* result) {
    LookaheadCache& cache = lookahead_cache;
    cache.invalidate();
    // Instance 0 works in the host's record and may exchange its pictures; a second attempt
    // starts from the host's own again.
    PIXEL_YC* const host_edit = fpip->ycp_edit;
    PIXEL_YC* const host_temp = fpip->ycp_temp;
    FILTER_PROC_INFO lookahead[MAX_INSTANCES];
    BOOL32 results[MAX_INSTANCES] = {};

    for (int attempt = 1;; ++attempt) {
        fpip->ycp_edit = host_edit;
        fpip->ycp_temp = host_temp;
        begin_run_count(fpip->frame_n);
        bool fetched = fetch_run_inputs(fpip, lookahead);
        if (fetched) {
            // Set before the CHANNEL_PROC signals, cleared after the last reply: while it is set a
            // body's cache request only shapes the next one.
            workers_filtering = true;
            instance_at(0).start_proc(fp, fpip);
            for (int j = 1; j < INSTANCE_COUNT; ++j) {
                instance_at(j).start_proc(fp, &lookahead[j]);
            }
            serve_until_completed(results);
            workers_filtering = false;
        }
        end_run_count();
        if (!fetched) {
            fpip->ycp_edit = host_edit;
            fpip->ycp_temp = host_temp;
            return false;
        }
        // The instances needed more of the host's cache than it held (they asked for more, or held
        // more frames at once): a picture may have been replaced under them, so the run does not
        // count. The cache is now deep enough for the same run.
        if (!issue_cache_request(fpip->max_w, fpip->max_h, false)) {
            break;
        }
        if (attempt == MAX_RUN_ATTEMPTS) {
            fpip->ycp_edit = host_edit;
            fpip->ycp_temp = host_temp;
            return false;
        }
    }

    for (int j = 1; j < INSTANCE_COUNT; ++j) {
        const FILTER_PROC_INFO& record = lookahead[j];
        cache.store_slot(j, record.frame, record.w, record.h, record.ycp_edit, fpip->line_size, results[j]);
    }
    *result = results[0];
    return true;
}

BOOL32 run_alone(FILTER_DLL* fp, FILTER_PROC_INFO* fpip) {
    lookahead_cache.invalidate();
    PIXEL_YC* picture = fetch_input(fpip, fpip->frame, &fpip->w, &fpip->h);
    if (picture == nullptr) {
        return FALSE;  // nothing to filter; ycp_edit is left as it was
    }
    copy_input(fpip->ycp_edit, picture, fpip->w, fpip->h, fpip);
    return BodyCallbacks.func_proc(fp, fpip);
}

}  // namespace

BOOL32 __cdecl hook_func_proc(FILTER_DLL* fp, FILTER_PROC_INFO* fpip) {
    // Declared first, so a held settings change is delivered after the host's table is back.
    UpdateHold hold(fp);
    HostProxyScope scope(fp);
    saved_editp = fpip->editp;
    issue_cache_request(fpip->max_w, fpip->max_h, true);
    bool buffers_ready = lookahead_cache.prepare_buffers(fpip->max_h, fpip->line_size);

    int slot = lookahead_cache.find_frame(fpip->frame);
    if (slot != -1) {
        return lookahead_cache.serve_slot(slot, fpip);
    }
    bool parallel = instances_ready() && buffers_ready &&
                    static_cast<int64_t>(fpip->frame) + (INSTANCE_COUNT - 1) < static_cast<int64_t>(fpip->frame_n);
    BOOL32 result = FALSE;
    if (!parallel || !run_parallel(fp, fpip, &result)) {
        result = run_alone(fp, fpip);
    }
    return result;
}
