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
    MEASURING_ALONE,  // the body alone until a frame alone of a forward play was measured
    PROBING,          // runs, to see what they cost
    PARALLEL,         // runs pay
    ALONE,            // runs do not pay: the body alone, until the next try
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
Phase phase = MEASURING_ALONE;
Estimate alone_cost;
Estimate parallel_cost;
int probe_runs_started = 0;
int alone_frames_since_try = 0;
int retry_frames = FIRST_RETRY_FRAMES;

// The miss before this one, which tells whether a frame's cost is that of a forward play: an alone
// frame right after one alone, a run right after the run before it (whose inputs it fetched ahead).
Path last_miss_path = NO_PATH;
int last_miss_frame = -1;
int last_run_frames = 0;  // the frames the last run gave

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
}

// A finished try decides, from the median of at least TRY_CYCLES cycles of a forward play, so that
// one run the machine held up does not decide; a run that costs no less than the body alone per
// frame does not pay.
void decide_after_try() {
    if (parallel_cost.held() < TRY_CYCLES) return;  // try on
    if (alone_cost.known() && parallel_cost.ticks() >= alone_cost.ticks()) {
        settle_alone();
        return;
    }
    phase = PARALLEL;
    retry_frames = FIRST_RETRY_FRAMES;
}

void close_cycle() {
    if (!cycle_open) return;
    cycle_open = false;
    if (!cycle_counts || cycle_frames == 0) return;
    parallel_cost.add(cycle_ticks / cycle_frames);
    if (phase == PARALLEL && alone_cost.known() && parallel_cost.ticks() > alone_cost.ticks()) {
        settle_alone();
    }
}

}  // namespace

void forget_body_measurements() {
    depth_known = false;
    phase = MEASURING_ALONE;
    alone_cost.forget();
    parallel_cost.forget();
    retry_frames = FIRST_RETRY_FRAMES;
    alone_frames_since_try = 0;
    cycle_open = false;
    last_miss_path = NO_PATH;
    restart_history_checks();
}

void note_geometry(int max_w, int max_h, int line_size) {
    if (max_w == geometry_max_w && max_h == geometry_max_h && line_size == geometry_line_size) return;
    geometry_max_w = max_w;
    geometry_max_h = max_h;
    geometry_line_size = line_size;
    forget_body_measurements();
}

bool run_in_parallel(int frame, bool possible) {
    (void)frame;
    close_cycle();
    if (phase == PROBING && probe_runs_started >= PROBE_RUNS) {
        decide_after_try();
    }
    if (!history_allows_runs() || !possible || !depth_known) return false;
    switch (phase) {
    case MEASURING_ALONE:
        if (!alone_cost.known()) return false;
        start_try();
        return true;
    case ALONE:
        if (alone_frames_since_try < retry_frames) return false;
        if (retry_frames < LAST_RETRY_FRAMES) retry_frames *= 2;
        start_try();
        return true;
    case PROBING:
    case PARALLEL:
        return true;
    }
    return false;
}

void note_alone_call(int frame, int64_t ticks, bool body_ran) {
    report_path(ALONE_PATH, frame);
    bool forward = last_miss_path == ALONE_PATH && frame == last_miss_frame + 1;
    last_miss_path = ALONE_PATH;
    last_miss_frame = frame;
    if (!body_ran) return;
    // The first frame after a change pays for what the change costs once (the request, a cache
    // filled anew, the body's own first allocations): it tells the depth, not the cost. The next
    // one of a forward play costs what every frame alone does.
    if (depth_known && forward) alone_cost.add(static_cast<double>(ticks));
    depth_known = true;
    // The whole plan now, inside this frame, so that the host makes its cache anew here and not
    // in the next frame, which tells what a frame alone costs.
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

void note_served_call(int64_t ticks) {
    if (!cycle_open) return;
    cycle_ticks += static_cast<double>(ticks);
    ++cycle_frames;
}

void note_run_thrown_away(int frame) {
    char line[80];
    wsprintfA(line, "Tandrel: run from frame %d filtered again", frame);
    log_line(line);
}
