// The choice between a run on every instance and the body alone, from the cost per frame each way
// was seen to have; the first frame after a change is always the body's alone, so that its cache
// request is known before any run.
#include "parallel/path_choice.h"

#include "front/instance_count.h"
#include "front/plugin_log.h"
#include "parallel/history_check.h"
#include "relay/cache_plan.h"

#include <windows.h>

namespace {

enum Phase {
    FIRST_ALONE,  // the body alone until its cache request is known: one frame after a change
    PROBING,      // runs, to see what they cost
    VERIFYING,    // one frame alone, to see what a frame alone costs against the runs seen
    PARALLEL,     // runs pay
    ALONE,        // runs do not pay: the body alone, until the next try
};

enum Path { NO_PATH, ALONE_PATH, PARALLEL_PATH };

// A cost per frame in ticks: the median of the last few samples, so that a run or a frame that
// the machine held up once does not decide, while a lasting change of the machine's load or the
// body's cost does.
struct Estimate {
    static const int SAMPLES = 5;
    double samples[SAMPLES];
    int count = 0;  // samples held, at most SAMPLES
    int next = 0;

    bool known() const { return count > 0; }
    int held() const { return count; }
    void forget() { count = next = 0; }
    void add(double sample) {
        samples[next] = sample;
        next = (next + 1) % SAMPLES;
        if (count < SAMPLES) ++count;
    }
    double ticks() const {
        double sorted[SAMPLES];
        for (int i = 0; i < count; ++i) {
            int j = i;
            for (; j > 0 && sorted[j - 1] > samples[i]; --j) sorted[j] = sorted[j - 1];
            sorted[j] = samples[i];
        }
        return count % 2 == 1 ? sorted[count / 2] : (sorted[count / 2 - 1] + sorted[count / 2]) / 2;
    }
};

bool depth_known = false;
Phase phase = FIRST_ALONE;
// Frames alone of a forward play after the first one after a change: what a frame alone costs.
Estimate alone_cost;
// The first frame alone after a change, less the host making its cache anew: it may still pay
// for the body's own first allocations, so it only decides a clear win; -1 while unknown.
double first_alone_ticks = -1;
// That frame's input was drawn by the host before any fetch was timed: what the host paid for it
// is added once a fetch is known.
bool first_alone_lacks_fetch = false;
Estimate parallel_cost;
// The host's thread fetching one frame it had not fetched before: what a frame drawn for the
// body alone costs the host before the call.
Estimate fetch_cost;
int probe_runs_started = 0;
int alone_frames_since_try = 0;
int retry_frames = FIRST_RETRY_FRAMES;
// Runs chosen against the first frame alone only: frames on the parallel path since.
bool parallel_unverified = false;
int unverified_frames = 0;

// The call before this one, which tells whether a frame's cost is that of a forward play: a frame
// alone right after the frame before it, a run right after the run before it (whose inputs it
// fetched ahead).
Path last_miss_path = NO_PATH;
int last_miss_frame = -1;
int last_run_frames = 0;  // the frames the last run gave
int last_call_frame = -1;

// A run and the calls served from it, until the next miss.
bool cycle_open = false;
bool cycle_counts = false;
double cycle_ticks = 0;
int cycle_frames = 0;

int geometry_max_w = -1;
int geometry_max_h = -1;
int geometry_line_size = -1;

Path reported_path = NO_PATH;

int microseconds(double ticks) {
    LARGE_INTEGER frequency;
    if (!QueryPerformanceFrequency(&frequency) || frequency.QuadPart <= 0) return 0;
    return static_cast<int>(ticks * 1000000.0 / static_cast<double>(frequency.QuadPart));
}

// One line in the log whenever the path changes, with the costs that chose it.
void report_path(Path path, int frame) {
    if (path == reported_path) return;
    reported_path = path;
    char line[160];
    wsprintfA(line, "Tandrel: %s from frame %d (a frame alone %d us, in parallel %d us)",
              path == ALONE_PATH ? "alone" : "parallel", frame, alone_cost.known() ? microseconds(alone_cost.ticks()) : -1,
              parallel_cost.known() ? microseconds(parallel_cost.ticks()) : -1);
    log_line(line);
}

void start_try() {
    phase = PROBING;
    parallel_cost.forget();
    probe_runs_started = 0;
}

void settle_alone() {
    phase = ALONE;
    alone_frames_since_try = 0;
    parallel_unverified = false;
}

void settle_parallel(bool verified) {
    phase = PARALLEL;
    retry_frames = FIRST_RETRY_FRAMES;
    parallel_unverified = !verified;
    unverified_frames = 0;
}

// Where a finished try leads, from the median of at least TRY_CYCLES cycles of a forward play, so
// that one run the machine held up does not decide: a run that costs no less per frame than the
// body alone does not pay. Known only from the first frame after the change, the body alone's
// cost decides a clear win; a closer call looks at one frame alone first.
Phase phase_after_try() {
    if (parallel_cost.held() < TRY_CYCLES) return PROBING;  // try on
    if (alone_cost.known()) return parallel_cost.ticks() < alone_cost.ticks() ? PARALLEL : ALONE;
    if (first_alone_ticks >= 0) {
        double first = first_alone_ticks + (first_alone_lacks_fetch && fetch_cost.known() ? fetch_cost.ticks() : 0);
        if (parallel_cost.ticks() < CLEAR_WIN_SHARE * first) return PARALLEL;
    }
    return VERIFYING;
}

void decide_after_try() {
    Phase next = phase_after_try();
    if (next == PARALLEL) {
        settle_parallel(alone_cost.known());
    } else if (next == ALONE) {
        settle_alone();
    } else {
        phase = next;
    }
}

void close_cycle() {
    if (!cycle_open) return;
    cycle_open = false;
    if (phase == PARALLEL && parallel_unverified) {
        unverified_frames += cycle_frames;
        if (unverified_frames >= VERIFY_AFTER_FRAMES) phase = VERIFYING;
    }
    if (!cycle_counts || cycle_frames == 0) return;
    parallel_cost.add(cycle_ticks / cycle_frames);
    if (phase == PARALLEL && alone_cost.known() && parallel_cost.ticks() > alone_cost.ticks()) {
        settle_alone();
    }
}

// What run_in_parallel answers in a phase, once the instances could run.
bool runs_in(Phase in) {
    switch (in) {
    case FIRST_ALONE:  // the request is known: runs from the second frame after a change
    case PROBING:
    case PARALLEL:
        return true;
    case VERIFYING:
        return false;
    case ALONE:
        return alone_frames_since_try >= retry_frames;
    }
    return false;
}

}  // namespace

void forget_body_measurements() {
    depth_known = false;
    phase = FIRST_ALONE;
    alone_cost.forget();
    first_alone_ticks = -1;
    first_alone_lacks_fetch = false;
    parallel_cost.forget();
    retry_frames = FIRST_RETRY_FRAMES;
    alone_frames_since_try = 0;
    parallel_unverified = false;
    cycle_open = false;
    last_miss_path = NO_PATH;
    restart_history_checks();
    last_call_frame = -1;
}

void note_geometry(int max_w, int max_h, int line_size) {
    if (max_w == geometry_max_w && max_h == geometry_max_h && line_size == geometry_line_size) return;
    geometry_max_w = max_w;
    geometry_max_h = max_h;
    geometry_line_size = line_size;
    fetch_cost.forget();
    forget_body_measurements();
}

bool run_in_parallel(int frame, bool possible) {
    (void)frame;
    close_cycle();
    if (phase == PROBING && probe_runs_started >= PROBE_RUNS) {
        decide_after_try();
    }
    if (!history_allows_runs() || !possible || !depth_known) return false;
    if (!runs_in(phase)) return false;
    if (phase == FIRST_ALONE) {
        start_try();
    } else if (phase == ALONE) {
        if (retry_frames < LAST_RETRY_FRAMES) retry_frames *= 2;
        start_try();
    }
    return true;
}

bool next_miss_runs(int frame, bool possible) {
    (void)frame;
    if (!history_allows_runs() || !possible || !depth_known) return false;
    Phase next = phase;
    if (next == PARALLEL && parallel_unverified && cycle_open && unverified_frames + cycle_frames >= VERIFY_AFTER_FRAMES) {
        next = VERIFYING;
    }
    if (next == PROBING && probe_runs_started >= PROBE_RUNS) {
        // The cycle still open counts in the decision.
        Estimate seen = parallel_cost;
        if (cycle_open && cycle_counts && cycle_frames > 0) parallel_cost.add(cycle_ticks / cycle_frames);
        next = phase_after_try();
        parallel_cost = seen;
    }
    return runs_in(next);
}

void note_alone_call(int frame, int64_t ticks, bool body_ran, bool drawn, int64_t one_off) {
    report_path(ALONE_PATH, frame);
    bool forward = last_call_frame >= 0 && frame == last_call_frame + 1;
    last_miss_path = ALONE_PATH;
    last_miss_frame = frame;
    last_call_frame = frame;
    if (!body_ran) return;
    // A frame drawn by the host cost it a fetch's worth before the call.
    double cost = static_cast<double>(ticks) + (drawn && fetch_cost.known() ? fetch_cost.ticks() : 0);
    if (!depth_known) {
        // The first frame after a change tells the body's request; it also pays for what the
        // change costs once (the host's cache made anew, the body's own first allocations).
        double without = cost - static_cast<double>(one_off);
        first_alone_ticks = without > 0 ? without : 0;
        first_alone_lacks_fetch = drawn && !fetch_cost.known();
    } else if (forward) {
        alone_cost.add(cost);
        parallel_unverified = false;
        if (phase == VERIFYING) {
            if (parallel_cost.known() && parallel_cost.ticks() < alone_cost.ticks()) {
                settle_parallel(true);
            } else {
                settle_alone();
            }
        }
    }
    depth_known = true;
    // The whole plan now, inside this frame, so that the host makes its cache anew here and not
    // in the next frame.
    note_body_filtered_alone();
    issue_cache_request(0, 0, false);
    if (phase == ALONE) ++alone_frames_since_try;
}

void note_run_call(int frame, int64_t ticks, int run_frames) {
    report_path(PARALLEL_PATH, frame);
    bool forward = last_miss_path == PARALLEL_PATH && frame == last_miss_frame + last_run_frames;
    last_miss_path = PARALLEL_PATH;
    last_miss_frame = frame;
    last_run_frames = run_frames;
    last_call_frame = frame;
    if (phase == PROBING) ++probe_runs_started;
    cycle_open = true;
    cycle_counts = forward;
    cycle_ticks = static_cast<double>(ticks);
    cycle_frames = 1;
}

void note_history_found(int frame) {
    reported_path = ALONE_PATH;
    last_miss_path = ALONE_PATH;
    last_miss_frame = frame;
    cycle_open = false;
}

void note_served_call(int frame, int64_t ticks) {
    last_call_frame = frame;
    if (!cycle_open) return;
    cycle_ticks += static_cast<double>(ticks);
    ++cycle_frames;
}

void note_new_frame_fetch(int64_t ticks) {
    fetch_cost.add(static_cast<double>(ticks));
}

void note_run_thrown_away(int frame, int needed, int held) {
    char line[160];
    wsprintfA(line,
              "Tandrel: run from frame %d filtered again (the instances needed %d frames of the host's cache, it "
              "held %d)",
              frame, needed, held);
    log_line(line);
}
