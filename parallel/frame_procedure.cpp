// The frame procedure: a frame from the lookahead cache, or instance_count() frames filtered at
// once on the workers, or, near the end of the clip, the body alone on the host's thread.
#include "parallel/frame_procedure.h"

#include "front/body.h"
#include "front/fatal_error.h"
#include "front/instance_count.h"
#include "instances/filter_instance.h"
#include "instances/lifecycle.h"
#include "parallel/history_check.h"
#include "parallel/lookahead_cache.h"
#include "parallel/path_choice.h"
#include "parallel/settings_changes.h"
#include "relay/cache_plan.h"
#include "relay/relay_state.h"
#include "relay/thread_states.h"

#include <string.h>

namespace {

// A run is filtered again after the host's cache had to grow for it; a body whose needs keep
// changing past this many runs gets its frame filtered alone instead.
const int MAX_RUN_ATTEMPTS = 3;

// The settings as the frame procedure found them. The host may change its own values from inside
// a service the procedure calls (its own fetches come before the body reads any), and a frame is
// filtered with the settings it started with; the change reaches the body after the procedure.
struct SettingsAtStart {
    FILTER_DLL view;  // the host's record, its track and check pointing at the copies below
    int track[MAX_SETTING_VALUES];
    int check[MAX_SETTING_VALUES];

    SettingsAtStart() : view(), track(), check() {}
    explicit SettingsAtStart(const FILTER_DLL* fp) { take(fp); }

    void take(const FILTER_DLL* fp) {
        view = *fp;
        view.track_n = copy_values(track, fp->track, fp->track_n);
        view.check_n = copy_values(check, fp->check, fp->check_n);
        view.track = fp->track != nullptr ? track : nullptr;
        view.check = fp->check != nullptr ? check : nullptr;
    }

    static int copy_values(int* to, const int* from, int count) {
        if (from == nullptr || count <= 0) return 0;
        if (count > MAX_SETTING_VALUES) count = MAX_SETTING_VALUES;
        memcpy(to, from, sizeof(int) * static_cast<size_t>(count));
        return count;
    }
};

// How long no worker may have asked for anything before the host's thread fetches ahead.
const DWORD FETCH_AHEAD_QUIET_MS = 2;
// How long the body's first frame alone after a start may have asked for nothing before the host's
// thread asks for the whole plan beside it: a body asks for its cache at its start, and one asking
// after the plan has the host make its cache twice.
const DWORD WHOLE_PLAN_QUIET_MS = 5;

// The highest frame the plug-in fetched, for telling a fetch the host's cache cannot hold yet.
int highest_fetched = -1;
// Further back than this from the highest, a frame is taken to have left the host's cache.
const int FETCHES_REMEMBERED = 64;

// The input picture of a frame, for the plug-in itself: the host's cache holds it because of the
// plug-in's own request, whatever the body asked for. A frame not fetched before is timed: that
// is what a frame's input costs the host.
PIXEL_YC* fetch_input(const FILTER_PROC_INFO* fpip, int frame, int* w, int* h) {
    ThreadStateScope fetching(HOST_STATE_ENTRY, thread_state(STATE_FETCHING, frame));
    count_fetched_frame(frame);
    const bool new_frame = frame > highest_fetched || frame + FETCHES_REMEMBERED < highest_fetched;
    LARGE_INTEGER start;
    QueryPerformanceCounter(&start);
    PIXEL_YC* picture;
    {
        HostRecordRestored restored;
        picture = static_cast<PIXEL_YC*>(host_services()->get_ycp_filtering_cache_ex(host_fp(), fpip->editp, frame, w, h));
    }
    if (new_frame && picture != nullptr) {
        highest_fetched = frame;
        LARGE_INTEGER end;
        QueryPerformanceCounter(&end);
        note_new_frame_fetch(end.QuadPart - start.QuadPart);
    }
    return picture;
}

// The cache lays its pictures out with its own row pitch; the host's records use line_size.
void copy_input(PIXEL_YC* destination, const PIXEL_YC* picture, int w, int h, const FILTER_PROC_INFO* fpip) {
    int pitch = cache_row_bytes();
    copy_picture(destination, fpip->line_size, picture, pitch > 0 ? pitch : fpip->line_size, w, h, fpip->max_h);
}

// How far the host's thread has come with the next run's inputs while the workers filter.
struct FetchAhead {
    int next_first;   // the next run's first frame
    int inputs = 0;   // its inputs next_first .. next_first + inputs - 1 are in the host's cache
    int beyond = 0;   // and this many frames past them, which that run's last instance reads
    bool plan_first = false;  // the whole plan of the host's cache is asked for before any fetch
    int64_t last_fetch_end = 0;  // QueryPerformanceCounter when the latest of those fetches returned
};

// QueryPerformanceCounter ticks of the whole plan asked for beside the body's first frame alone:
// the host's thread's own work, not the body's.
int64_t plan_ticks_beside_body = 0;

void note_fetch_end(FetchAhead* ahead) {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    ahead->last_fetch_end = now.QuadPart;
}

// Brings the next input of the next run into the host's cache, and then the frames that run's
// last instance reads beyond it (so that neither is a slow fetch then); they stay there, as the
// plug-in's request holds them with the pictures of the run in progress, and that run copies them
// out when it starts. False when nothing is left to fetch (all are there, or one could not be
// fetched: that run fetches it again itself, and filters alone if it is still missing).
bool fetch_one_ahead(const FILTER_PROC_INFO* fpip, FetchAhead* ahead) {
    if (ahead->plan_first) {
        ahead->plan_first = false;
        const int64_t before = cache_request_ticks();
        issue_whole_plan();
        plan_ticks_beside_body += cache_request_ticks() - before;
        return ahead->next_first >= 0 && !host_cache_refused();
    }
    // A cache the host refused holds only what the body alone needs: no room for more.
    if (host_cache_refused()) {
        return false;
    }
    int w = 0, h = 0;
    if (ahead->inputs < instance_count()) {
        if (fetch_input(fpip, ahead->next_first + ahead->inputs, &w, &h) == nullptr) {
            return false;
        }
        ++ahead->inputs;
        note_fetch_end(ahead);
        return true;
    }
    int beyond = ahead->next_first + instance_count() + ahead->beyond;
    if (ahead->beyond >= body_reach() || beyond >= fpip->frame_n) {
        return false;
    }
    fetch_input(fpip, beyond, &w, &h);
    ++ahead->beyond;
    note_fetch_end(ahead);
    return true;
}

// Where a run stands: the instances started, those still filtering (bit i), those copying their
// picture into the host's record after it, the result each gave, and how many host-service
// requests their bodies made.
struct RunProgress {
    int started = 0;
    int running = 0;
    int delivering = 0;
    int requests = 0;
    BOOL32 results[MAX_INSTANCES] = {};

    void begin(int count) {
        started = count;
        running = (1 << count) - 1;
        delivering = 0;
        requests = 0;
        for (BOOL32& result : results) result = FALSE;
    }
};

// The last run made asked the host's thread for nothing. Its bodies then need no answer while they
// filter, so fetching ahead need not wait for their first requests, and the next run may start
// before the host asks for its first frame.
bool last_run_asked_nothing = false;

// One signal of instance index: its completion, or a request, which is answered.
void take_signal(RunProgress* run, DWORD signalled) {
    if (signalled >= WAIT_OBJECT_0 + static_cast<DWORD>(run->started)) {
        fatal_error(FATAL_INSTANCE_WAIT_FAILED, nullptr);
    }
    int index = static_cast<int>(signalled - WAIT_OBJECT_0);
    FilterInstance& instance = instance_at(index);
    instance.worker.wait_up();
    if (instance.worker.up_code == CHANNEL_PROC) {
        run->running &= ~(1 << index);
        run->results[index] = static_cast<BOOL32>(instance.worker.up_value);
    } else if (instance.worker.up_code == CHANNEL_DELIVER) {
        run->delivering &= ~(1 << index);
    } else {
        ++run->requests;
        instance.answer_request();
    }
}

void list_workers(const RunProgress& run, WorkerThread** workers) {
    for (int i = 0; i < run.started; ++i) {
        workers[i] = &instance_at(i).worker;
    }
}

// Answers the workers' host-service requests until every started instance has finished its
// frame, and keeps each one's result. Between requests it fetches the next run's inputs (ahead
// not null), one at a time, so that a request waits for at most one fetch.
void serve_until_completed(RunProgress* run, const FILTER_PROC_INFO* fpip, FetchAhead* ahead) {
    WorkerThread* workers[MAX_INSTANCES];
    list_workers(*run, workers);
    bool fetching_ahead = ahead != nullptr;
    // The first fetch ahead waits for a short quiet spell: the workers ask for their neighbours
    // right after they start, and a request that comes during a fetch waits for all of it.
    bool quiet_seen = last_run_asked_nothing && !(ahead != nullptr && ahead->plan_first);
    while ((run->running | run->delivering) != 0) {
        set_thread_state(HOST_STATE_ENTRY, thread_state(STATE_WAITING_FOR_INSTANCES, run->running | run->delivering));
        // With several signalled, the lowest index comes first.
        DWORD timeout = !fetching_ahead    ? INFINITE
                        : quiet_seen       ? 0
                        : ahead->plan_first ? WHOLE_PLAN_QUIET_MS
                                            : FETCH_AHEAD_QUIET_MS;
        DWORD signalled = wait_for_any_up(workers, run->started, timeout);
        if (signalled == WAIT_TIMEOUT && fetching_ahead) {
            quiet_seen = true;
            fetching_ahead = fetch_one_ahead(fpip, ahead);
            continue;
        }
        take_signal(run, signalled);
    }
}

// Answers what the workers of a run have signalled so far, without waiting.
void serve_signalled(RunProgress* run) {
    WorkerThread* workers[MAX_INSTANCES];
    list_workers(*run, workers);
    while (run->running != 0) {
        DWORD signalled = wait_for_any_up(workers, run->started, 0);
        if (signalled == WAIT_TIMEOUT) return;
        take_signal(run, signalled);
    }
}

// The frame instance i filters in a run from f. In a check run the last instance filters f as
// well, beside instance 0: each reaches it through other frames before (in a forward play the
// last instance filtered f-1 in the run before, instance 0 f-N), so a filter that keeps history
// shows it there. That run gives one frame fewer.
int run_frame(int f, int i, bool check) {
    return check && i == instance_count() - 1 ? f : f + i;
}

// The frames a run from f gives the host.
int run_length(bool check) {
    return check ? instance_count() - 1 : instance_count();
}

// A run started before the host asked for its first frame: when a run's frames wait in the slots
// and the host's thread has time to spare, the instances filter the next N frames into the
// second set of buffers while the host is served, with the settings of the call that started it.
// The host's thread answers their requests whenever it is in the plug-in, and waits for them
// before the body's own callbacks run there.
struct RunAhead {
    bool started = false;    // its frames are neither taken nor dropped
    bool filtering = false;  // its instances may still be at work
    bool check = false;      // a history check run: nothing of it counts before it passed
    int first = -1;
    int frame_n = 0;
    int max_w = 0;
    int max_h = 0;
    int line_size = 0;
    SettingsAtStart settings;
    FILTER_PROC_INFO records[MAX_INSTANCES];
    RunProgress progress;
};
RunAhead run_ahead;

// The host's thread was still fetching the next run's inputs when instance 0 of the last run ahead
// it took had finished its frame: the host's thread, not the workers, sets the pace. Instance 0's
// worker then copies its own picture into the host's record, while the host's thread fetches,
// instead of the host's thread copying it afterwards. Where the workers set the pace the host's
// thread copies it after the next run has started, so that instance 0 starts that run at once.
bool host_behind_workers = false;

bool run_ahead_covers(int frame) {
    return run_ahead.started && frame == run_ahead.first;
}

// Gives each instance its input, frame f into the host's record and frame f+j into lookahead
// record j (f into the last one in a check run), out of the host's cache (a hit for the inputs
// fetched ahead; the worker copies it), and starts it: at once when fetching ahead, else once every
// input is fetched. Frame f is there already when the host drew it. Gives the number started:
// fewer than N when an input picture is missing.
int start_run(FILTER_DLL* settings, FILTER_PROC_INFO* fpip, FILTER_PROC_INFO* lookahead, bool check, bool drawn) {
    LookaheadCache& cache = lookahead_cache;
    const int f = fpip->frame;
    // Each worker copies its own input out of the host's cache, which holds every picture of the
    // run until it ends (the plug-in's request is sized for that).
    const int pitch = cache_row_bytes() > 0 ? cache_row_bytes() : fpip->line_size;
    const PIXEL_YC* inputs[MAX_INSTANCES];
    for (int i = 0; i < instance_count(); ++i) {
        FILTER_PROC_INFO* record = fpip;
        if (i > 0) {
            record = &lookahead[i];
            *record = *fpip;
            record->frame = run_frame(f, i, check);
            cache.slot_pictures(i, fpip->line_size, &record->ycp_edit, &record->ycp_temp);
        }
        inputs[i] = nullptr;
        if (i > 0 || !drawn) {
            inputs[i] = fetch_input(fpip, record->frame, &record->w, &record->h);
            if (inputs[i] == nullptr) {
                return TANDREL_FETCH_AHEAD ? i : 0;
            }
        }
        if (TANDREL_FETCH_AHEAD) {
            instance_at(i).start_proc(settings, record, inputs[i], pitch);
        }
    }
    if (!TANDREL_FETCH_AHEAD) {
        instance_at(0).start_proc(settings, fpip, inputs[0], pitch);
        for (int j = 1; j < instance_count(); ++j) {
            instance_at(j).start_proc(settings, &lookahead[j], inputs[j], pitch);
        }
    }
    return instance_count();
}

enum RunOutcome {
    RUN_NOT_MADE,       // an input was missing or the host's cache would not settle: nothing stored
    RUN_MADE,           // frame f is in the host's record, the others in the lookahead cache
    RUN_HISTORY_FOUND,  // a check run's two pictures of f differ: only instance 0's f is kept
};

// Frames f to f+N-1 on the N instances (to f+N-2 in a check run, which keeps none of them unless
// both pictures of f are the same). When no run is made, the frame is filtered alone instead. drawn:
// the host drew frame f into its ycp_edit.
RunOutcome run_parallel(SettingsAtStart& settings, FILTER_PROC_INFO* fpip, bool drawn, BOOL32* result, bool check) {
    LookaheadCache& cache = lookahead_cache;
    cache.invalidate();
    // Instance 0 works in the host's record and may exchange its pictures; a second attempt
    // starts from the host's own again.
    PIXEL_YC* const host_edit = fpip->ycp_edit;
    PIXEL_YC* const host_temp = fpip->ycp_temp;
    const int next_first = fpip->frame + run_length(check);
    const bool fetch_ahead = TANDREL_FETCH_AHEAD &&
                             static_cast<int64_t>(next_first) + (instance_count() - 1) < static_cast<int64_t>(fpip->frame_n);
    FILTER_PROC_INFO lookahead[MAX_INSTANCES];
    RunProgress run;
    const BOOL32* const results = run.results;

    for (int attempt = 1;; ++attempt) {
        fpip->ycp_edit = host_edit;
        fpip->ycp_temp = host_temp;
        begin_run_count(fpip->frame_n);
        int started;
        {
            // From before the first CHANNEL_PROC signal to after the last reply.
            WorkersFiltering filtering;
            started = start_run(&settings.view, fpip, lookahead, check, drawn && attempt == 1);
            run.begin(started);
            FetchAhead ahead{next_first};
            serve_until_completed(&run, fpip, fetch_ahead ? &ahead : nullptr);
        }
        end_run_count();
        last_run_asked_nothing = run.requests == 0;
        if (started < instance_count()) {
            fpip->ycp_edit = host_edit;
            fpip->ycp_temp = host_temp;
            return RUN_NOT_MADE;
        }
        // The instances needed more of the host's cache than it held (they asked for more, or held
        // more frames at once): a picture may have been replaced under them, so the run does not
        // count. The cache is now deep enough for the same run.
        const int held = cache_depth_issued();
        if (!issue_cache_request(fpip->max_w, fpip->max_h, false)) {
            break;
        }
        note_run_thrown_away(fpip->frame, cache_depth_issued(), held);
        if (host_cache_refused()) {
            // No memory for the frames the instances held: the run does not count.
            fpip->ycp_edit = host_edit;
            fpip->ycp_temp = host_temp;
            return RUN_NOT_MADE;
        }
        if (attempt == MAX_RUN_ATTEMPTS) {
            fpip->ycp_edit = host_edit;
            fpip->ycp_temp = host_temp;
            return RUN_NOT_MADE;
        }
    }

    *result = results[0];
    if (check) {
        const int last = instance_count() - 1;
        bool same = same_frame(*fpip, results[0], lookahead[last], results[last]);
        note_history_check(fpip->frame, same);
        // The body's own picture goes to the host either way: it filtered f right after the frames
        // it filtered before, as alone, and filtering f again would change its history.
        if (!same) return RUN_HISTORY_FOUND;
    }
    for (int j = 1; j < run_length(check); ++j) {
        const FILTER_PROC_INFO& record = lookahead[j];
        cache.store_slot(j, record.frame, record.w, record.h, record.ycp_edit, fpip->line_size, results[j]);
    }
    return RUN_MADE;
}

// The body's first frame alone after a start, when a run can follow it: on instance 0's worker,
// while the host's thread asks for the whole plan of the host's cache (the host makes every
// picture of a new cache, a cost like a heavy body's frame) and fetches the first run's inputs,
// instead of doing both after the body. The plan waits for a short quiet spell first, so that a
// body asking for its cache at its start has the host make it once; a request of the body's is
// sent at once, as alone. beside: the ticks the host's thread spent past the body's own.
BOOL32 filter_alone_beside_plan(FILTER_DLL* settings, FILTER_PROC_INFO* fpip, int64_t* beside) {
    FilterInstance& body = instance_at(0);
    LARGE_INTEGER start;
    QueryPerformanceCounter(&start);
    body.start_proc(settings, fpip);
    RunProgress progress;
    progress.begin(1);
    // Only a cache sized for fetching ahead has room for the next run's inputs beside the body's.
    FetchAhead ahead{TANDREL_FETCH_AHEAD ? fpip->frame + 1 : -1};
    ahead.plan_first = true;
    serve_until_completed(&progress, fpip, &ahead);
    const BOOL32 result = progress.results[0];
    LARGE_INTEGER end;
    QueryPerformanceCounter(&end);
    const int64_t waited = end.QuadPart - start.QuadPart;
    *beside = waited > body.proc_ticks ? waited - body.proc_ticks : 0;
    return result;
}

// The body alone on the host's thread. Once the instances are ready it filters in instance 0's own
// record, with the settings the procedure started with, as in a run; the host's record, whose
// values the host may write at any time, is never pointed elsewhere.
// With its input drawn by the host it filters in place: nothing fetched, nothing copied.
// beside_plan: the first frame after a start, filtered beside the whole plan (above).
BOOL32 run_alone(FILTER_DLL* fp, SettingsAtStart& settings, FILTER_PROC_INFO* fpip, bool drawn, bool* body_ran,
                 bool beside_plan, int64_t* beside) {
    lookahead_cache.invalidate();
    if (!drawn) {
        PIXEL_YC* picture = fetch_input(fpip, fpip->frame, &fpip->w, &fpip->h);
        if (picture == nullptr) {
            return FALSE;  // nothing to filter; ycp_edit is left as it was
        }
        copy_input(fpip->ycp_edit, picture, fpip->w, fpip->h, fpip);
    }
    set_thread_state(HOST_STATE_ENTRY, thread_state(STATE_FILTERING, fpip->frame));
    *body_ran = true;
    if (instances_ready()) {
        if (beside_plan) return filter_alone_beside_plan(&settings.view, fpip, beside);
        return instance_at(0).filter.call_proc(&settings.view, fpip);
    }
    return BodyCallbacks.func_proc(fp, fpip);
}

// A whole run from this frame can start: the instances and their buffers are ready, the host's
// cache is theirs and the clip has N frames left.
bool run_possible(int frame, int frame_n, bool buffers_ready) {
    return instance_count() > 1 && instances_ready() && buffers_ready && !host_cache_refused() &&
           static_cast<int64_t>(frame) + (instance_count() - 1) < static_cast<int64_t>(frame_n);
}

// Waits until the instances of the run ahead are done, answering their requests (and fetching
// the next run's inputs meanwhile, ahead not null); its frames stay.
void finish_filtering_ahead(const FILTER_PROC_INFO* fpip, FetchAhead* ahead) {
    if (!run_ahead.filtering) return;
    serve_until_completed(&run_ahead.progress, fpip, ahead);
    end_run_count();
    end_workers_filtering();
    run_ahead.filtering = false;
    last_run_asked_nothing = run_ahead.progress.requests == 0;
}

// Starts the run from `first` ahead of the host's request for it, after the run that gave the
// frames now in the slots, when nothing of it will need the host's thread: the last run asked the
// host for nothing, the path choice would run it anyway, and the clip has all its frames. It is a
// history check run where one is due when the host asks for `first`. Each instance starts once
// its input is there (most were fetched while the last run was filtered); with one missing, those
// started finish and the run does not count.
void start_run_ahead(const SettingsAtStart& settings, FILTER_PROC_INFO* fpip, int first, bool buffers_ready) {
    const int count = instance_count();
    if (!TANDREL_FETCH_AHEAD || !last_run_asked_nothing || run_ahead.started) return;
    if (!run_possible(first, fpip->frame_n, buffers_ready) || !next_miss_runs(first, true)) return;
    if (!lookahead_cache.prepare_ahead_buffers()) return;
    RunAhead& run = run_ahead;
    run.settings.take(&settings.view);
    run.check = history_check_due_after(first - fpip->frame);
    run.started = true;
    run.filtering = true;
    run.first = first;
    run.frame_n = fpip->frame_n;
    run.max_w = fpip->max_w;
    run.max_h = fpip->max_h;
    run.line_size = fpip->line_size;
    run.progress.begin(0);
    const int pitch = cache_row_bytes() > 0 ? cache_row_bytes() : fpip->line_size;
    begin_run_count(fpip->frame_n);
    begin_workers_filtering();
    for (int i = 0; i < count; ++i) {
        FILTER_PROC_INFO* record = &run.records[i];
        *record = *fpip;
        record->frame = run_frame(first, i, run.check);
        lookahead_cache.ahead_pictures(i, fpip->line_size, &record->ycp_edit, &record->ycp_temp);
        const PIXEL_YC* input = fetch_input(fpip, record->frame, &record->w, &record->h);
        if (input == nullptr) break;
        run.progress.started = i + 1;
        run.progress.running |= 1 << i;
        instance_at(i).start_proc(&run.settings.view, record, input, pitch);
    }
}

// Has instance 0's worker copy its picture into the host's record while the host's thread goes on:
// at the end of its frame if the body still filters, else at once. False in the moment between
// the body's end and its reply, which the host's thread then copies itself.
bool deliver_own_picture(RunProgress* run, FILTER_PROC_INFO* fpip) {
    FilterInstance& own = instance_at(0);
    const int max_rows = lookahead_cache.rows_for(*fpip);
    if (own.deliver_picture(fpip->ycp_edit, max_rows)) return true;
    serve_signalled(run);
    if ((run->running & 1) != 0) return false;
    const FILTER_PROC_INFO& record = run_ahead.records[0];
    const int rows = record.h < max_rows ? record.h : max_rows;
    if (rows > 0 && record.line_size > 0 && record.ycp_edit != nullptr) {
        own.start_copy(fpip->ycp_edit, record.ycp_edit, static_cast<size_t>(rows) * static_cast<size_t>(record.line_size));
        run->delivering |= 1;
    }
    return true;
}

// Answers the workers until every block handed out is copied; a run's instances go on meanwhile.
void serve_until_delivered(RunProgress* run) {
    WorkerThread* workers[MAX_INSTANCES];
    list_workers(*run, workers);
    while (run->delivering != 0) {
        set_thread_state(HOST_STATE_ENTRY, thread_state(STATE_WAITING_FOR_INSTANCES, run->delivering));
        take_signal(run, wait_for_any_up(workers, run->started, INFINITE));
    }
}

// A worker's block is at least this large: waking an idle worker and taking its reply costs about
// what copying a tenth of it does, and a 640x360 picture (1.4 MB) gains nothing by being shared.
const size_t SHARED_COPY_BLOCK_BYTES = 1024 * 1024;

// Copies whole rows as copy_rows does, in blocks shared with the workers that have nothing to do
// (all of them, or those of a run going on ahead that are done): the host waits for every copy of
// a served picture (5.5 MB at 720p), which the host's thread would otherwise make alone.
void copy_rows_shared(void* destination, const void* source, int rows, int line_size, int max_rows) {
    if (rows > max_rows) rows = max_rows;
    const size_t row_bytes = line_size > 0 ? static_cast<size_t>(line_size) : 0;
    const size_t blocks = rows > 0 ? static_cast<size_t>(rows) * row_bytes / SHARED_COPY_BLOCK_BYTES : 0;
    // Under two blocks (a light filter's pictures) nobody is woken: the host's thread copies alone.
    if (blocks < 2 || source == nullptr || destination == nullptr) {
        copy_rows(destination, source, rows, line_size, max_rows);
        return;
    }
    RunProgress all_idle;
    RunProgress* run = &run_ahead.progress;
    if (run_ahead.filtering) {
        serve_signalled(run);
    } else {
        all_idle.begin(instances_ready() ? instance_count() : 0);
        all_idle.running = 0;
        run = &all_idle;
    }
    int helpers[MAX_INSTANCES];
    int helper_count = 0;
    for (int i = 0; i < run->started && static_cast<size_t>(helper_count) + 1 < blocks; ++i) {
        if (((run->running | run->delivering) & (1 << i)) == 0) helpers[helper_count++] = i;
    }
    // Block k of helper_count + 1: the host's thread copies the last one.
    const int shares = helper_count + 1;
    uint8_t* to = static_cast<uint8_t*>(destination);
    const uint8_t* from = static_cast<const uint8_t*>(source);
    for (int k = 0; k < shares; ++k) {
        const int first = rows * k / shares;
        const size_t offset = static_cast<size_t>(first) * row_bytes;
        const size_t bytes = static_cast<size_t>(rows * (k + 1) / shares - first) * row_bytes;
        if (k < helper_count) {
            instance_at(helpers[k]).start_copy(to + offset, from + offset, bytes);
            run->delivering |= 1 << helpers[k];
        } else {
            memcpy(to + offset, from + offset, bytes);
        }
    }
    serve_until_delivered(run);
}

// The run ahead for this call's geometry and extended data, which its frames were filtered with.
bool run_ahead_fits(const FILTER_DLL* fp, const FILTER_PROC_INFO* fpip) {
    return fpip->max_w == run_ahead.max_w && fpip->max_h == run_ahead.max_h && fpip->line_size == run_ahead.line_size &&
           fpip->frame_n == run_ahead.frame_n && !extended_data_changed(fp);
}

// The host asks for the run ahead's first frame: once its instances are done, its frames go into
// the slots and the first to the host, and the next run may start ahead. RUN_NOT_MADE when it
// does not count (an input was missing, or the host's cache had to grow under it): the frame is
// then a miss like any other. A check run's two pictures of its first frame decide first, as in a
// run made when asked for. drawn: the host drew the frame's input into its ycp_edit.
RunOutcome take_run_ahead(const SettingsAtStart& settings, FILTER_PROC_INFO* fpip, bool drawn, BOOL32* result) {
    RunAhead& run = run_ahead;
    const int count = instance_count();
    const int next_first = run.first + run_length(run.check);
    const bool fetch = static_cast<int64_t>(next_first) + (count - 1) < static_cast<int64_t>(fpip->frame_n);
    FetchAhead ahead{next_first};
    // Where the run does not count, the frame gets a run or the body alone next, which may use an
    // input the host drew into ycp_edit: the worker writes there only where the host drew nothing.
    const bool delivered =
        !drawn && host_behind_workers && run.progress.started > 0 && deliver_own_picture(&run.progress, fpip);
    finish_filtering_ahead(fpip, fetch ? &ahead : nullptr);
    if (fetch) host_behind_workers = ahead.last_fetch_end > instance_at(0).proc_finished_at;
    run.started = false;
    if (run.progress.started < count) return RUN_NOT_MADE;  // an input was missing
    const int held = cache_depth_issued();
    if (issue_cache_request(fpip->max_w, fpip->max_h, false)) {
        note_run_thrown_away(run.first, cache_depth_issued(), held);
        return RUN_NOT_MADE;
    }
    if (host_cache_refused()) return RUN_NOT_MADE;
    lookahead_cache.invalidate();
    bool same = true;
    if (run.check) {
        const FILTER_PROC_INFO& last = run.records[count - 1];
        same = same_frame(run.records[0], run.progress.results[0], last, run.progress.results[count - 1]);
        note_history_check(run.first, same);
    }
    for (int j = 1; same && j < run_length(run.check); ++j) {
        const FILTER_PROC_INFO& record = run.records[j];
        lookahead_cache.take_ahead(j, j, record.frame, record.w, record.h, record.ycp_edit, fpip->line_size,
                                   run.progress.results[j]);
    }
    // Instance 0's picture, unless its worker copied it already, waits aside, so that the next run
    // can start before it is copied.
    if (!delivered) lookahead_cache.put_aside(0);
    const FILTER_PROC_INFO own = run.records[0];
    *result = run.progress.results[0];
    // The body's own picture goes to the host either way (see run_parallel).
    // A run ahead was made, so the buffers are ready.
    if (same) start_run_ahead(settings, fpip, next_first, true);
    if (delivered) {
        fpip->w = own.w;
        fpip->h = own.h;
    } else {
        lookahead_cache.serve_set_aside(own.ycp_edit, own.w, own.h, fpip, copy_rows_shared);
    }
    return same ? RUN_MADE : RUN_HISTORY_FOUND;
}

// The host reads FILTER_FLAG_NO_INIT_DATA from its record at every frame: the bit set now decides
// how the next frame's input comes. A forward play's next frame, if the body will filter it alone,
// is best drawn by the host (it costs what it costs the filter alone, and the body filters it in
// place); one served from the cache or starting a run is best not drawn at all, the run fetching
// its inputs. A wrong guess costs time, never a picture: the procedure looks at the bit the host
// saw.
void ask_for_next_input(FILTER_DLL* fp, const FILTER_PROC_INFO* fpip, bool buffers_ready) {
    const int next = fpip->frame + 1;
    bool alone = !BodyModule.fetches_own_input && next < fpip->frame_n && lookahead_cache.find_frame(next) == -1 &&
                 !run_ahead_covers(next) && !next_miss_runs(next, run_possible(next, fpip->frame_n, buffers_ready));
    if (alone) {
        fp->flag &= ~FILTER_FLAG_NO_INIT_DATA;
    } else {
        fp->flag |= FILTER_FLAG_NO_INIT_DATA;
    }
}

int64_t ticks_since(const LARGE_INTEGER& start) {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart - start.QuadPart;
}

// What a call answered by a run tells the path choice and the history checks, and the bit for
// the next frame; gives the body's result for the frame.
BOOL32 answered_by_run(FILTER_DLL* fp, const FILTER_PROC_INFO* fpip, RunOutcome outcome, bool check,
                       const LARGE_INTEGER& entry, bool buffers_ready, BOOL32 result) {
    if (outcome == RUN_MADE) {
        note_run_call(fpip->frame, ticks_since(entry), run_length(check));
    } else {
        note_history_found(fpip->frame);
    }
    note_frame_answered();
    ask_for_next_input(fp, fpip, buffers_ready);
    return result;
}

// The same for a frame served from the lookahead cache.
BOOL32 served_from_slot(FILTER_DLL* fp, FILTER_PROC_INFO* fpip, int slot, const LARGE_INTEGER& entry,
                        bool buffers_ready) {
    BOOL32 served = lookahead_cache.serve_slot(slot, fpip, copy_rows_shared);
    note_served_call(fpip->frame, ticks_since(entry));
    note_frame_answered();
    ask_for_next_input(fp, fpip, buffers_ready);
    return served;
}

}  // namespace

BOOL32 __cdecl hook_func_proc(FILTER_DLL* fp, FILTER_PROC_INFO* fpip) {
    // Outermost, so that the host's thread reads as outside the plug-in only once all is done.
    ThreadStateScope in_procedure(HOST_STATE_ENTRY, thread_state(STATE_IN_FRAME_PROC, fpip->frame));
    LARGE_INTEGER entry;
    QueryPerformanceCounter(&entry);
    // What the host read from its record for this frame: whether it drew the input into ycp_edit.
    const bool drawn = (fp->flag & FILTER_FLAG_NO_INIT_DATA) == 0;
    const int64_t requests_before = cache_request_ticks();
    // Declared first, so a held settings change is delivered after the host's table is back.
    UpdateHold hold(fp);
    SettingsAtStart settings(fp);
    HostProxyScope scope(fp);
    note_frame_editp(fpip->editp);
    const int frame = fpip->frame;
    if (run_ahead.started) {
        // The run ahead goes on while the host is served the frames of the slots; anything else
        // waits until its instances are done.
        const bool fits = run_ahead_fits(fp, fpip);
        int slot = fits ? lookahead_cache.find_frame(frame) : -1;
        if (slot != -1) {
            serve_signalled(&run_ahead.progress);
            return served_from_slot(fp, fpip, slot, entry, true);
        }
        if (fits && frame == run_ahead.first) {
            run_in_parallel(frame, true);  // closes the last cycle; the run is made already
            BOOL32 result = FALSE;
            const bool check = run_ahead.check;
            RunOutcome outcome = take_run_ahead(settings, fpip, drawn, &result);
            if (outcome != RUN_NOT_MADE) return answered_by_run(fp, fpip, outcome, check, entry, true, result);
        }
        drop_run_ahead();
    }
    if (deliver_extended_data(fp)) {
        lookahead_cache.invalidate();  // the copies filter with the body's choice
        forget_history();              // which may keep history where the last did not
    }
    note_geometry(fpip->max_w, fpip->max_h, fpip->line_size);
    note_input_drawn(drawn);
    issue_cache_request(fpip->max_w, fpip->max_h, true);
    bool buffers_ready = lookahead_cache.prepare_buffers(fpip->max_h, fpip->line_size);

    int slot = lookahead_cache.find_frame(frame);
    if (slot != -1) return served_from_slot(fp, fpip, slot, entry, buffers_ready);
    BOOL32 result = FALSE;
    const bool tried_run = run_in_parallel(frame, run_possible(frame, fpip->frame_n, buffers_ready));
    if (tried_run) {
        bool check = history_check_due();
        RunOutcome outcome = run_parallel(settings, fpip, drawn, &result, check);
        if (outcome == RUN_MADE) start_run_ahead(settings, fpip, frame + run_length(check), buffers_ready);
        if (outcome != RUN_NOT_MADE) return answered_by_run(fp, fpip, outcome, check, entry, buffers_ready, result);
    }
    // A run given up may have filtered in the host's ycp_edit already: the input is fetched again.
    const bool in_place = drawn && !tried_run;
    bool body_ran = false;
    const bool beside_plan = whole_plan_waits() && history_allows_runs() &&
                             run_possible(frame + 1, fpip->frame_n, buffers_ready);
    int64_t beside = 0;
    plan_ticks_beside_body = 0;
    result = run_alone(fp, settings, fpip, in_place, &body_ran, beside_plan, &beside);
    // What the host's thread did beside the body is not what a frame alone costs.
    note_alone_call(frame, ticks_since(entry) - beside, body_ran, in_place,
                    cache_request_ticks() - requests_before - plan_ticks_beside_body);
    note_frame_answered();
    ask_for_next_input(fp, fpip, buffers_ready);
    return result;
}

void finish_run_ahead() {
    finish_filtering_ahead(nullptr, nullptr);
}

void drop_run_ahead() {
    finish_run_ahead();
    run_ahead.started = false;
}
