// The plug-in's one request for the host's filtering cache, grown from what the body asks for and
// from how many frames a parallel run was seen to hold at once.
#include "relay/cache_plan.h"

#include "front/plugin_log.h"
#include "relay/relay_state.h"

#include <windows.h>
#include <stdint.h>

namespace {

struct CacheRequest {
    int w;
    int h;
    int d;
    int flag;
};

// The largest width, height and depth the body ever asked for, with its last flag: the plan only
// ever grows, so a body that alternates its requests cannot make the host reallocate each time.
CacheRequest body_largest = {0, 0, 0, 0};
int body_last_depth = 0;
bool body_asked = false;
bool body_seen_alone = false;
bool input_drawn = false;
bool whole_plan_asked = false;

const int COUNTED_FRAMES_CAPACITY = 256;
int counted_frames[COUNTED_FRAMES_CAPACITY];
int counted_frame_total = 0;
bool counting = false;
int counting_frame_n = 0;
int largest_run_count = 0;

CacheRequest issued = {0, 0, 0, 0};
bool any_issued = false;
int known_max_w = 0;
int known_max_h = 0;
// The host refused the instances' request (no memory for it): until the geometry or a setting
// changes, the plug-in asks only for what the body alone needs, and filters alone.
bool instances_refused = false;

int clamp_depth(int64_t depth) {
    return depth > 0x7fffffff ? 0x7fffffff : static_cast<int>(depth);
}

// N instances each holding the d frames around their own, shifted by one frame each, hold
// d + N - 1 frames at once; the plug-in itself needs N + 1. Fetching ahead adds the frames the
// next run reads that this one does not: N, its inputs and those its last instance reads beyond
// them, less the ones this run reads too.
CacheRequest planned_request() {
    if (whole_plan_waits()) {
        return CacheRequest{known_max_w, known_max_h, input_drawn ? 0 : 1, 0};
    }
    int ahead = fetch_ahead_frames();
    int d = clamp_depth(static_cast<int64_t>(instance_count()) + 1 + ahead);
    if (body_largest.d > 0) {
        int body_run = clamp_depth(static_cast<int64_t>(body_largest.d) + instance_count() - 1 + ahead);
        if (body_run > d) d = body_run;
    }
    if (largest_run_count > d) d = largest_run_count;
    // The body reads its pictures with the row pitch it asked for, so its width and height stand.
    if (body_largest.w > 0 && body_largest.h > 0) {
        return CacheRequest{body_largest.w, body_largest.h, d, body_largest.flag};
    }
    return CacheRequest{known_max_w, known_max_h, d, 0};
}

// What the body filtering alone needs: its own request, and at least the one frame the plug-in
// fetches its input through.
CacheRequest alone_request() {
    int d = body_largest.d > 1 ? body_largest.d : 1;
    if (body_largest.w > 0 && body_largest.h > 0) {
        return CacheRequest{body_largest.w, body_largest.h, d, body_largest.flag};
    }
    return CacheRequest{known_max_w, known_max_h, d, 0};
}

int64_t request_ticks = 0;

// Sends one request; false when the host refused it.
bool send_request(const CacheRequest& request) {
    issued = request;
    any_issued = true;
    LARGE_INTEGER start, end;
    QueryPerformanceCounter(&start);
    BOOL32 granted;
    {
        HostRecordRestored restored;
        granted = host_services()->set_ycp_filtering_cache_size(host_fp(), request.w, request.h, request.d,
                                                                 request.flag);
    }
    QueryPerformanceCounter(&end);
    request_ticks += end.QuadPart - start.QuadPart;
    return granted != FALSE;
}

}  // namespace

void note_body_cache_request(int w, int h, int d, int flag) {
    if (w > body_largest.w) body_largest.w = w;
    if (h > body_largest.h) body_largest.h = h;
    if (d > body_largest.d) body_largest.d = d;
    body_largest.flag = flag;
    body_last_depth = d;
    body_asked = true;
}

bool whole_plan_waits() {
    return !body_asked && !body_seen_alone && !whole_plan_asked;
}

void issue_whole_plan() {
    whole_plan_asked = true;
    issue_cache_request(0, 0, false);
}

void note_input_drawn(bool drawn) {
    input_drawn = drawn;
}

void note_body_filtered_alone() {
    body_seen_alone = true;
}

bool body_has_cache() {
    return body_asked && body_last_depth >= 1;
}

int body_reach() {
    return body_largest.d > 1 ? (body_largest.d - 1) / 2 : 0;
}

void begin_run_count(int frame_n) {
    counting = true;
    counted_frame_total = 0;
    counting_frame_n = frame_n;
}

void count_fetched_frame(int n) {
    if (!counting) return;
    // The host holds a frame under its clamped number.
    if (n >= counting_frame_n) n = counting_frame_n - 1;
    if (n < 0) n = 0;
    int stored = counted_frame_total < COUNTED_FRAMES_CAPACITY ? counted_frame_total : COUNTED_FRAMES_CAPACITY;
    for (int i = 0; i < stored; ++i) {
        if (counted_frames[i] == n) return;
    }
    if (counted_frame_total < COUNTED_FRAMES_CAPACITY) counted_frames[counted_frame_total] = n;
    // Past the capacity only the total goes on growing, which is all the plan needs.
    ++counted_frame_total;
}

void end_run_count() {
    counting = false;
    if (counted_frame_total > largest_run_count) largest_run_count = counted_frame_total;
}

bool issue_cache_request(int max_w, int max_h, bool repeat) {
    if (max_w > 0 && max_h > 0) {
        if (max_w != known_max_w || max_h != known_max_h) instances_refused = false;  // a new geometry
        known_max_w = max_w;
        known_max_h = max_h;
    }
    // With no copy beside it the body always filters alone.
    CacheRequest request = instances_refused || instance_count() < 2 ? alone_request() : planned_request();
    if (request.w <= 0 || request.h <= 0 || host_services() == nullptr) {
        return false;  // no picture size known yet: the first frame procedure asks
    }
    if (request.d <= 0) {
        return false;  // nothing to hold yet: a request made now would be made anew at once
    }
    // The host keeps its cache for a repeated (w, h, d) and empties it for any other.
    bool reallocates = !any_issued || request.w != issued.w || request.h != issued.h || request.d != issued.d;
    if (!reallocates && !repeat && request.flag == issued.flag) {
        return false;
    }
    if (!send_request(request) && !instances_refused) {
        // A refused request leaves no cache behind; the body alone's needs are far smaller.
        instances_refused = true;
        char line[200];
        wsprintfA(line,
                  "Tandrel: the host has no memory for a cache of %d pictures of %dx%d for %d instances: the body "
                  "filters alone until the settings or the picture size change",
                  request.d, request.w, request.h, instance_count());
        log_line(line);
        send_request(alone_request());
        return true;
    }
    return reallocates;
}

bool host_cache_refused() {
    return instances_refused;
}

void retry_after_shortage() {
    instances_refused = false;
}

int cache_depth_issued() {
    return any_issued ? issued.d : 0;
}

int cache_row_bytes() {
    return any_issued ? issued.w * static_cast<int>(sizeof(PIXEL_YC)) : 0;
}

int64_t cache_request_ticks() {
    return request_ticks;
}
