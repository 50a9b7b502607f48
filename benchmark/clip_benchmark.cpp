// Plays a generated clip through the sample body alone and through every build of the plug-in,
// both kinds, for light to heavy settings of the body, with and without a fetch cost, and prints
// the medians of alternating runs: frames per second, speed-up, efficiency, memory, the overhead
// of a near-zero body, and whether every frame came out identical.
#include "benchmark/call_log.h"
#include "benchmark/late_history.h"
#include "benchmark/timed_playback.h"
#include "emulated_host/cpu_work.h"

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using bench::BodySettings;
using bench::FrameDigest;
using bench::PlaybackSetup;
using bench::PlaybackTimes;

// Fetch cost at 1280x720 that models decoding an H.264 frame and the filters before this one;
// other sizes scale it by their pixel count.
const double FETCH_COST_MS_AT_720P = 20.0;
// A near-zero body plays this many times the frames, so that its runs last long enough to time.
const int NEAR_ZERO_FRAME_FACTOR = 8;
// The plug-in filters its first frame alone (its body's cache request is then known), then tries
// this many runs before it settles on a path; both are played untimed unless --fresh.
const int PLUGIN_FIRST_ALONE_FRAMES = 1;
const int PLUGIN_TRIED_RUNS = 4;
// Timed frames of a play from a fresh start (--fresh), as a user who opens a clip and plays.
const int FRESH_PLAY_FRAMES = 120;
const int MOST_INSTANCES = 8;  // the largest instance count a build can have

struct Body {
    BodySettings settings;
    bool model_body;  // the benchmark's body of known cost (Strength ms) instead of the sample body
    bool near_zero;  // measured for the plug-in's overhead (without a fetch cost), on more frames
};

struct Options {
    emuhost::ClipGeometry geometry;
    int timed_frames = 0;
    int rounds = 3;
    bool progress = false;  // a line on stderr after every run
    bool skip_memory = false;  // no peak memory at 1920x1080
    int change_every = 0;      // a settings change every so many timed frames (0: none)
    bool check_cost = false;   // the history checks' cost: each build with and without them
    int late_history = 0;      // frames of the late-history filter played (0: not played)
    bool fresh = false;        // every frame from the start timed, in a clip longer than the play
    bool frame_times = false;  // each frame's time and path of the last round, on stderr
    double fetch_cost_ms = -1;  // -1: scaled from FETCH_COST_MS_AT_720P
    std::vector<Body> bodies;
};

// The bodies by name: the sample body from light to heavy and at its cheapest (one luma pass, no
// neighbours); the model body doing nothing, spending as long as the medium sample body, and
// chatty: 40 ms of work with 100 cheap service calls spread through it.
bool named_body(const std::string& name, Body* body) {
    const Body known[] = {
        {{"light", 1, 2, 50, true}, false, false},
        {{"medium", 1, 6, 50, true}, false, false},
        {{"heavy", 2, 14, 50, true}, false, false},
        {{"cheapest", 0, 1, 0, false}, false, true},
        {{"null", 0, 0, 0, false}, true, true},
        {{"model", 1, 0, 90, false}, true, false},
        // Reading no neighbours, the body alone has the chain before it run once a frame (its
        // input drawn), as the bound (F+B)/max(F, B/N) assumes; the others at radius 1 have it run
        // twice, for ycp_edit and for the next frame they fetch.
        {{"model40", 0, 0, 40, false}, true, false},
        {{"model90", 0, 0, 90, false}, true, false},
        {{"chatty", 1, 100, 40, false}, true, false},
    };
    for (const Body& candidate : known) {
        if (candidate.settings.name == name) {
            *body = candidate;
            return true;
        }
    }
    return false;
}

// The instance counts to play: those the build was configured with, e.g. "4,2,3", or of them
// those --counts names.
std::string counts_asked;
std::vector<int> built_counts() {
    std::vector<int> counts;
    for (const char* p = TANDREL_BENCHMARK_COUNTS; *p != '\0'; ++p) {
        if (*p < '2' || *p > '8') continue;
        if (!counts_asked.empty() && counts_asked.find(*p) == std::string::npos) continue;
        counts.push_back(*p - '0');
    }
    return counts;
}
bool ahead_only = false;  // --ahead-only: the in-order builds are not played

int least_common_multiple(const std::vector<int>& counts) {
    int result = 1;
    for (int count : counts) {
        int a = result, b = count;
        while (b != 0) {
            int r = a % b;
            a = b;
            b = r;
        }
        result = result / a * count;
    }
    return result;
}

bool copy_file(const std::string& from, const std::string& to) {
    if (!CopyFileA(from.c_str(), to.c_str(), FALSE)) {
        fprintf(stderr, "cannot copy %s to %s (error %lu)\n", from.c_str(), to.c_str(), GetLastError());
        return false;
    }
    return true;
}

// A plug-in folder of the benchmark's own: the plug-in with `body` as korvane.dll and as each
// numbered copy. The in-order plug-ins are built without bodies beside them, and the model body
// goes beside both kinds.
bool lay_out_folder(const std::string& folder, const std::string& plugin, const std::string& body, int count) {
    for (size_t slash = folder.find('\\', 3); slash != std::string::npos; slash = folder.find('\\', slash + 1)) {
        CreateDirectoryA(folder.substr(0, slash).c_str(), nullptr);
    }
    CreateDirectoryA(folder.c_str(), nullptr);
    if (!copy_file(plugin, folder + "\\Tandrel.auf") || !copy_file(body, folder + "\\korvane.dll")) return false;
    for (int k = 2; k <= count; ++k) {
        if (!copy_file(body, folder + "\\korvane-" + std::to_string(k) + ".dll")) return false;
    }
    return true;
}

int processor_count() {
    DWORD_PTR process_mask = 0, system_mask = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) || process_mask == 0) {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        return static_cast<int>(info.dwNumberOfProcessors);
    }
    int count = 0;
    for (DWORD_PTR mask = process_mask; mask != 0; mask &= mask - 1) ++count;
    return count;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// What the rounds of one player (the body alone or one build) gave in one case.
struct Player {
    std::string label;
    std::string dll;
    int count = 1;  // 1 for the body alone
    std::vector<double> frame_ms;     // per round: mean timed ms per frame
    std::vector<double> input_ms;     // per round: of which producing the host's input
    std::vector<double> use_ms;       // per round: of which the host reading the filtered picture
    std::vector<double> host_ms;      // per round: processor time of the host's thread a frame
    std::vector<double> fetch_ms;     // per round: of the timed time, the host making its cache and misses
    std::vector<double> own_ms;       // per round: host_ms less drawing, fetching and reading
    std::vector<double> run_call_ms;  // per round: mean of the calls that started a parallel run
    std::vector<double> served_ms;    // per round: mean of the calls served from the lookahead
    std::vector<float> call_us;       // every round: each cheap service call the model body timed
    std::vector<double> alone_frames;     // per round: timed frames the plug-in filtered alone
    std::vector<double> parallel_frames;  // per round: timed frames of runs (started or served)
    std::vector<double> runs_again;       // per round: runs filtered again, untimed frames included
    unsigned long long peak_bytes = 0;
    int differing_frames = 0;
    bool failed = false;
};

// Of the timed frames, the calls that start a parallel run and the calls served from what a run
// stored, from the path the plug-in said each call left it on: a run starts at the first frame on
// the parallel path and every N frames after it, or N-1 after it (a history check run gives one
// frame fewer) where that call takes over twice what a served call takes (the lower quartile of
// the parallel calls, most of which are served). Frames filtered alone count in neither.
void split_calls(const PlaybackTimes& times, int first_timed, int count, double* run_ms, double* served_ms,
                 int* alone_frames, int* parallel_frames) {
    std::vector<double> parallel_ms;
    for (size_t f = 0; f < times.frame_ms.size(); ++f) {
        if (times.frame_parallel[f]) parallel_ms.push_back(times.frame_ms[f]);
    }
    std::sort(parallel_ms.begin(), parallel_ms.end());
    const double served_like_ms = parallel_ms.empty() ? 0 : parallel_ms[parallel_ms.size() / 4];
    double run_sum = 0, served_sum = 0;
    int runs = 0, served = 0;
    *alone_frames = 0;
    *parallel_frames = 0;
    const int frame_n = static_cast<int>(times.frame_ms.size());
    int run_start = -1;
    for (int frame = 0; frame < frame_n; ++frame) {
        const bool parallel = times.frame_parallel[static_cast<size_t>(frame)];
        const double frame_ms = times.frame_ms[static_cast<size_t>(frame)];
        const bool after_check_run = run_start >= 0 && frame - run_start == count - 1 && frame_ms > 2 * served_like_ms;
        const bool starts_run = parallel && (run_start < 0 || frame - run_start >= count || after_check_run);
        if (!parallel) {
            run_start = -1;
        } else if (starts_run) {
            run_start = frame;
        }
        if (frame < first_timed) continue;
        if (!parallel) {
            ++*alone_frames;
        } else {
            ++*parallel_frames;
            if (starts_run) {
                run_sum += frame_ms;
                ++runs;
            } else {
                served_sum += frame_ms;
                ++served;
            }
        }
    }
    *run_ms = runs > 0 ? run_sum / runs : 0;
    *served_ms = served > 0 ? served_sum / served : 0;
}

struct CaseResult {
    Body body;
    double fetch_cost_ms;
    std::vector<Player> players;  // the body alone first
};

// Alternating rounds of every player in one process, so that a noisy spell of the shared machine
// spreads over all of them instead of spoiling one.
CaseResult run_case(const Options& options, const Body& body, double fetch_cost_ms,
                    const std::vector<Player>& players_template, bench::TimedPlayback* playback) {
    CaseResult result{body, fetch_cost_ms, players_template};
    PlaybackSetup setup;
    const int timed_frames = options.timed_frames * (body.near_zero && !options.fresh ? NEAR_ZERO_FRAME_FACTOR : 1);
    setup.geometry = options.geometry;
    setup.untimed_frames = options.fresh ? 0 : options.geometry.frame_n - options.timed_frames;
    // A clip that goes on past the play: its last frames, which the body filters alone where no
    // whole run is left, are not part of a play that a user stops anywhere.
    setup.played_frames = setup.untimed_frames + timed_frames;
    setup.geometry.frame_n = setup.played_frames + 2 * MOST_INSTANCES;
    setup.body = body.settings;
    setup.fetch_cost_ms = fetch_cost_ms;
    setup.change_every = options.change_every;
    std::vector<FrameDigest> reference;
    std::vector<FrameDigest> digests;
    const double frame_n = timed_frames;
    call_log::CallLog* log = call_log::published();
    for (int round = 0; round < options.rounds; ++round) {
        for (size_t p = 0; p < result.players.size(); ++p) {
            Player& player = result.players[p];
            if (player.failed) continue;
            if (log != nullptr) log->count = 0;
            PlaybackTimes times = playback->play(player.dll, setup, &digests);
            if (log != nullptr) {
                const LONG count = log->count;
                const LONG noted = std::min<LONG>(count, call_log::CAPACITY);
                player.call_us.insert(player.call_us.end(), log->microseconds, log->microseconds + noted);
            }
            if (options.progress) {
                fprintf(stderr, "round %d, %s: %.2f ms a frame\n", round + 1, player.label.c_str(),
                        1000.0 * times.seconds / timed_frames);
            }
            if (!times.ok) {
                player.failed = true;
                continue;
            }
            if (options.frame_times && round == options.rounds - 1) {
                for (size_t f = static_cast<size_t>(setup.untimed_frames); f < times.frame_ms.size(); ++f) {
                    fprintf(stderr, "%s frame %u %.2f ms %s\n", player.label.c_str(), static_cast<unsigned>(f),
                            times.frame_ms[f], times.frame_parallel[f] ? "parallel" : "alone");
                }
            }
            if (p == 0 && reference.empty()) {
                reference = digests;
            }
            int differing = 0;
            for (size_t f = 0; f < digests.size(); ++f) {
                if (f >= reference.size() || !(digests[f] == reference[f])) ++differing;
            }
            player.differing_frames = std::max(player.differing_frames, differing);
            player.frame_ms.push_back(1000.0 * times.seconds / frame_n);
            player.input_ms.push_back(1000.0 * times.input_seconds / frame_n);
            player.use_ms.push_back(1000.0 * times.use_seconds / frame_n);
            player.host_ms.push_back(1000.0 * times.host_thread_seconds / frame_n);
            player.fetch_ms.push_back(1000.0 * times.fetch_seconds / frame_n);
            player.own_ms.push_back(1000.0 *
                                    (times.host_thread_seconds - times.input_seconds - times.use_seconds -
                                     times.fetch_seconds) /
                                    frame_n);
            double run_ms = 0, served_ms = 0;
            int alone_frames = 0, parallel_frames = 0;
            split_calls(times, setup.untimed_frames, player.count, &run_ms, &served_ms, &alone_frames,
                        &parallel_frames);
            player.run_call_ms.push_back(run_ms);
            player.served_ms.push_back(served_ms);
            player.alone_frames.push_back(alone_frames);
            player.parallel_frames.push_back(parallel_frames);
            player.runs_again.push_back(times.runs_filtered_again);
            player.peak_bytes = std::max(player.peak_bytes, times.peak_bytes);
        }
    }
    return result;
}

// The best any design can do over the body alone: the host's thread fetches every frame once, the
// workers share the filtering, and both are processor work, which the cores share.
double speed_bound(double fetch_ms, double body_ms, int workers, int cores) {
    double per_frame = std::max(std::max(fetch_ms, body_ms / workers), (fetch_ms + body_ms) / cores);
    return per_frame > 0 ? (fetch_ms + body_ms) / per_frame : 0;
}

// The value below which `share` of the values lie (nearest rank).
double percentile(std::vector<float> values, double share) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    size_t rank = static_cast<size_t>(share * static_cast<double>(values.size()) + 0.5);
    rank = rank == 0 ? 0 : rank - 1;
    return values[std::min(rank, values.size() - 1)];
}

// How long one cheap service call took inside the body: a direct call for the body alone, a call
// relayed from a worker to the host's thread and back in every build.
// The plug-in's channels spin only where the process may use more processors than instances.
void print_call_times(const CaseResult& result, int cores) {
    if (result.players[0].call_us.empty()) return;
    printf("each cheap service call (get_frame_status) as the body saw it, microseconds:\n");
    printf("  %-12s %10s %10s %10s %9s  %s\n", "build", "median", "p99", "highest", "calls", "channels");
    for (const Player& player : result.players) {
        if (player.failed || player.call_us.empty()) continue;
        const char* channels = player.count == 1 ? "(a direct call)" : cores > player.count ? "spin, then block" : "block";
        printf("  %-12s %10.1f %10.1f %10.1f %9zu  %s\n", player.label.c_str(), percentile(player.call_us, 0.5),
               percentile(player.call_us, 0.99), percentile(player.call_us, 1.0), player.call_us.size(), channels);
    }
}

// One line of the table at the end: a build with one body and fetch cost.
struct SummaryRow {
    std::string body;
    double fetch_ms;
    std::string build;
    double ms;
    double speed_up;
    double of_bound;
    double host_beyond_fetch_ms;  // the host's thread's processor time a frame, less the fetch cost
    double fetching_ms;           // of the timed time a frame, the host making its cache and the misses
    double own_ms;                // what is left of the host's thread's time for the plug-in itself
    double alone_frames;
    double parallel_frames;
    double runs_again;
};
std::vector<SummaryRow> summary;

void print_summary() {
    if (summary.empty()) return;
    printf("\nsummary: per body, fetch cost F and build; \"host beyond F\": processor time of the host's thread a\n"
           "frame less what every frame costs it in any design (its input: F and the drawing of the clip's picture,\n"
           "which every fetch makes too; reading the filtered picture; spinning is included); of the host's\n"
           "thread's time a frame, \"fetching\": the host making its cache and the misses of it (each a drawing\n"
           "of the clip's picture, F and the host's copy into the cache), and \"the rest\": what is left once\n"
           "the drawing, the fetching and the reading are taken out (for the body alone its filtering; for a\n"
           "build the plug-in's own copies, hand-offs and bookkeeping, spinning included); frames alone and in\n"
           "runs of the timed frames; runs filtered again,\n"
           "all frames (medians of the rounds)\n");
    printf("%-8s %6s %-12s %9s %8s %8s %13s %8s %8s %6s %6s %6s\n", "body", "F ms", "build", "ms/frame", "speed-up",
           "of bound", "host beyond F", "fetching", "the rest", "alone", "runs", "again");
    for (const SummaryRow& row : summary) {
        printf("%-8s %6.1f %-12s %9.2f %8.2f %7.0f%% %13.2f %8.2f %8.2f %6.0f %6.0f %6.0f\n", row.body.c_str(),
               row.fetch_ms, row.build.c_str(), row.ms, row.speed_up, 100.0 * row.of_bound, row.host_beyond_fetch_ms,
               row.fetching_ms, row.own_ms, row.alone_frames, row.parallel_frames, row.runs_again);
    }
    fflush(stdout);
}

// The bound from the body alone's own rounds of this case, played between the builds' rounds: F is
// what the host's thread does for every frame whatever the design: its input, as the host drew it
// (the fetch cost and the clip's picture, which every fetch makes too), and reading the filtered
// picture; B the rest.
void print_case(const CaseResult& result, int cores) {
    const BodySettings& body = result.body.settings;
    const Player& alone = result.players[0];
    const double alone_ms = median(alone.frame_ms);
    if (result.body.model_body) {
        printf("\n== %s model body (radius %d, %d ms of work, %d cheap calls a frame), fetch cost %.1f ms\n",
               body.name.c_str(), body.radius, body.strength, body.passes, result.fetch_cost_ms);
    } else {
        printf("\n== %s body (radius %d, passes %d, strength %d, chroma %s), fetch cost %.1f ms\n", body.name.c_str(),
               body.radius, body.passes, body.strength, body.chroma ? "on" : "off", result.fetch_cost_ms);
    }
    printf("%-13s %9s %9s %8s %6s %6s %7s %8s %8s %8s  %s\n", "build", "frames/s", "ms/frame", "speed-up", "spread",
           "min(N,", "effi-", "bound", "of bound", "peak MB", "identical to the body alone");
    printf("%-13s %9s %9s %8s %6s %6s %7s %8s %8s %8s\n", "", "", "", "", "", "cores)", "ciency", "", "", "");
    for (const Player& player : result.players) {
        if (player.failed || player.frame_ms.empty()) {
            printf("%-13s  failed\n", player.label.c_str());
            continue;
        }
        const double ms = median(player.frame_ms);
        const double lowest = *std::min_element(player.frame_ms.begin(), player.frame_ms.end());
        const double highest = *std::max_element(player.frame_ms.begin(), player.frame_ms.end());
        const double speed_up = alone_ms / ms;
        const int workers = std::min(player.count, cores);
        const double frame_input_ms = median(alone.input_ms) + median(alone.use_ms);
        // The body alone draws and filters one after the other on one thread: its own bound is 1.
        const double bound =
            player.count == 1 ? 1.0 : speed_bound(frame_input_ms, alone_ms - frame_input_ms, workers, cores);
        std::string identical = &player == &alone ? "(reference)"
                                : player.differing_frames == 0
                                    ? "yes"
                                    : "NO: " + std::to_string(player.differing_frames) + " frames differ";
        summary.push_back(SummaryRow{body.name, result.fetch_cost_ms, player.label, ms, speed_up, speed_up / bound,
                                     median(player.host_ms) - frame_input_ms, median(player.fetch_ms),
                                     median(player.own_ms),
                                     player.alone_frames.empty() ? 0 : median(player.alone_frames),
                                     player.parallel_frames.empty() ? 0 : median(player.parallel_frames),
                                     player.runs_again.empty() ? 0 : median(player.runs_again)});
        printf("%-13s %9.2f %9.2f %8.2f %5.1f%% %6d %6.0f%% %8.2f %7.0f%% %8.1f  %s\n", player.label.c_str(), 1000.0 / ms,
               ms, speed_up, 100.0 * (highest - lowest) / ms, workers, 100.0 * speed_up / workers, bound,
               100.0 * speed_up / bound, static_cast<double>(player.peak_bytes) / (1024.0 * 1024.0), identical.c_str());
    }
    printf("one cycle of N frames, median ms: the body alone's input (drawn by the host) %.2f, filter %.2f and the\n"
           "host reading the picture %.2f a frame\n",
           median(alone.input_ms), alone_ms - median(alone.input_ms) - median(alone.use_ms), median(alone.use_ms));
    for (size_t p = 1; p < result.players.size(); ++p) {
        const Player& player = result.players[p];
        if (player.failed || player.frame_ms.empty()) continue;
        const double run_ms = median(player.run_call_ms);
        const double served_ms = median(player.served_ms);
        printf("  %-12s call starting the run %7.2f, each served call %5.2f, cycle %7.2f (body alone: %7.2f)\n",
               player.label.c_str(), run_ms, served_ms, run_ms + (player.count - 1) * served_ms,
               player.count * alone_ms);
    }
    print_call_times(result, cores);
    printf("path the plug-in took, timed frames (median of the rounds), and runs it filtered again (all frames):\n");
    for (size_t p = 1; p < result.players.size(); ++p) {
        const Player& player = result.players[p];
        if (player.failed || player.frame_ms.empty()) continue;
        printf("  %-12s alone %5.0f, parallel %5.0f, runs filtered again %.0f\n", player.label.c_str(),
               median(player.alone_frames), median(player.parallel_frames), median(player.runs_again));
    }
    fflush(stdout);
}

// The plug-in's cost beyond the body alone with a near-zero body, per frame and in block copies.
void print_overhead(const CaseResult& result, double copy_ms) {
    const double alone_ms = median(result.players[0].frame_ms);
    printf("\noverhead with the %s body, beyond the body alone (%.2f ms a frame); one block copy of a frame is %.3f ms\n",
           result.body.settings.name.c_str(), alone_ms, copy_ms);
    printf("%-13s %12s %12s   %s\n", "build", "ms/frame", "block copies",
           "a run's own, per frame of its cycles: ms, block copies");
    for (size_t p = 1; p < result.players.size(); ++p) {
        const Player& player = result.players[p];
        if (player.failed || player.frame_ms.empty()) continue;
        const double extra = median(player.frame_ms) - alone_ms;
        printf("%-13s %12.3f %12.2f", player.label.c_str(), extra, copy_ms > 0 ? extra / copy_ms : 0);
        const double run_ms = median(player.run_call_ms);
        if (run_ms > 0) {
            const double run_extra = (run_ms + (player.count - 1) * median(player.served_ms)) / player.count - alone_ms;
            printf("   %8.3f %8.2f", run_extra, copy_ms > 0 ? run_extra / copy_ms : 0);
        } else {
            printf("   (no run in the timed frames)");
        }
        printf("\n");
    }
    fflush(stdout);
}

// The timed frames and, untimed before them, the plug-in's first frame alone and then a whole
// number of runs of each instance count, at least its first try of runs in every build.
int clip_frames(int timed_frames) {
    const std::vector<int> counts = built_counts();
    const int every_count = least_common_multiple(counts);
    const int largest_count = *std::max_element(counts.begin(), counts.end());
    const int tried_frames = PLUGIN_TRIED_RUNS * largest_count;
    return timed_frames + PLUGIN_FIRST_ALONE_FRAMES + (tried_frames + every_count - 1) / every_count * every_count;
}

// Peak memory per build at a large picture, since the host is a 32-bit process: the model body
// reading one neighbour on each side (the cache request of the sample body at radius 1) and
// costing nothing, one round; and what fetching ahead holds beyond the same count in order.
bool print_memory(const Options& options, const std::vector<Player>& players, int w, int h) {
    Options large = options;
    large.geometry = emuhost::ClipGeometry();
    large.geometry.w = w;
    large.geometry.h = h;
    large.timed_frames = 2 * least_common_multiple(built_counts());
    large.geometry.frame_n = clip_frames(large.timed_frames);
    large.rounds = 1;
    const Body body{{"memory", 1, 1, 0, false}, true, false};
    bench::TimedPlayback playback(large.geometry);
    CaseResult result = run_case(large, body, 0, players, &playback);
    const double frame_mb = static_cast<double>(w) * h * sizeof(PIXEL_YC) / (1024.0 * 1024.0);
    printf("\npeak memory at %dx%d (one picture %.1f MB), %s body at radius 1, one round\n", w, h, frame_mb,
           body.settings.name.c_str());
    printf("%-13s %8s %14s %8s\n", "build", "peak MB", "beyond in order", "pictures");
    bool ok = true;
    for (const Player& player : result.players) {
        if (player.failed) {
            printf("%-13s  failed\n", player.label.c_str());
            ok = false;
            continue;
        }
        const double mb = static_cast<double>(player.peak_bytes) / (1024.0 * 1024.0);
        const Player* in_order = nullptr;
        if (player.label.find(" ahead") != std::string::npos) {
            for (const Player& other : result.players) {
                if (other.count == player.count && other.label.find(" in order") != std::string::npos) in_order = &other;
            }
        }
        if (in_order != nullptr && !in_order->failed) {
            const double beyond = mb - static_cast<double>(in_order->peak_bytes) / (1024.0 * 1024.0);
            printf("%-13s %8.1f %14.1f %8.1f\n", player.label.c_str(), mb, beyond, beyond / frame_mb);
        } else {
            printf("%-13s %8.1f\n", player.label.c_str(), mb);
        }
        ok = ok && player.differing_frames == 0;
    }
    fflush(stdout);
    return ok;
}

// The plug-in for any filter (build/dist-any) at every count TandrelWrap lays out, each beside the
// model body and its copies: the peak memory it adds at a large picture, one round, the same body
// as print_memory's. Its runs are as long as its count, so its clip is as long as the largest needs.
bool print_any_filter_memory(const Options& options, const std::string& build_dir, int w, int h) {
    const int LARGEST = 8;
    const std::string body = build_dir + "\\benchmark\\model_body.dll";
    std::vector<Player> players(1);
    players[0].label = "body alone";
    players[0].dll = body;
    for (int count = 2; count <= LARGEST; ++count) {
        const std::string folder = build_dir + "\\benchmark\\folders\\any_n" + std::to_string(count);
        if (!lay_out_folder(folder, build_dir + "\\dist-any\\Tandrel.auf", body, count)) return false;
        Player player;
        player.label = "any n" + std::to_string(count);
        player.dll = folder + "\\Tandrel.auf";
        player.count = count;
        players.push_back(player);
    }
    Options large = options;
    large.geometry = emuhost::ClipGeometry();
    large.geometry.w = w;
    large.geometry.h = h;
    large.timed_frames = 2 * LARGEST;
    large.geometry.frame_n = PLUGIN_FIRST_ALONE_FRAMES + PLUGIN_TRIED_RUNS * LARGEST + large.timed_frames;
    large.rounds = 1;
    const Body memory_body{{"memory", 1, 1, 0, false}, true, false};
    bench::TimedPlayback playback(large.geometry);
    CaseResult result = run_case(large, memory_body, 0, players, &playback);
    const double frame_mb = static_cast<double>(w) * h * sizeof(PIXEL_YC) / (1024.0 * 1024.0);
    printf("\npeak memory of the plug-in for any filter at %dx%d by the copies beside it, %s body, one round\n", w, h,
           memory_body.settings.name.c_str());
    printf("%-13s %8s %16s %8s\n", "build", "peak MB", "beyond alone MB", "pictures");
    bool ok = true;
    const double alone_mb = static_cast<double>(result.players[0].peak_bytes) / (1024.0 * 1024.0);
    for (const Player& player : result.players) {
        if (player.failed) {
            printf("%-13s  failed\n", player.label.c_str());
            ok = false;
            continue;
        }
        const double mb = static_cast<double>(player.peak_bytes) / (1024.0 * 1024.0);
        if (player.count == 1) {
            printf("%-13s %8.1f\n", player.label.c_str(), mb);
        } else {
            printf("%-13s %8.1f %16.1f %8.1f\n", player.label.c_str(), mb, mb - alone_mb, (mb - alone_mb) / frame_mb);
        }
        ok = ok && player.differing_frames == 0;
    }
    fflush(stdout);
    return ok;
}

// The last value given for an option, so that a command's own arguments override its defaults.
const char* option_value(int argc, char** argv, const char* name) {
    const char* value = nullptr;
    for (int i = 2; i + 1 < argc; ++i) {
        if (strcmp(argv[i], name) == 0) value = argv[i + 1];
    }
    return value;
}

int int_option(int argc, char** argv, const char* name, int fallback) {
    const char* value = option_value(argc, argv, name);
    return value != nullptr ? atoi(value) : fallback;
}

const char USAGE[] =
    "usage: clip_benchmark <build-folder> [--width W] [--height H] [--frames N] [--rounds R]\n"
    "       [--fetch-cost MS] [--bodies light,medium,heavy,cheapest,null,model,model40,model90,chatty]\n"
    "       [--passes P] [--radius R] [--strength S] [--progress] [--no-memory] [--change-every N]\n"
    "       [--check-cost] [--late-history FRAMES] [--fresh] [--frame-times] [--counts 42]\n"
    "       [--ahead-only]\n"
    "Plays a generated clip (W x H, 1280x720) through the body alone and through both kinds of every\n"
    "build under <build-folder>, in R alternating rounds (3) of N timed frames (36), checks that every\n"
    "picture is the body alone's, and prints frames/s, speed-up, efficiency and memory per build.\n"
    "  --bodies       the bodies to play (medium,null); --passes, --radius, --strength add a sample\n"
    "                 body of those settings\n"
    "  --fetch-cost   processor work in every miss of the host's cache (20 ms at 1280x720, scaled)\n"
    "  --change-every a settings change every N timed frames\n"
    "  --fresh        also times a play from a fresh start (120 frames of a longer clip)\n"
    "  --progress     a line on stderr after every run; --no-memory: no memory table at 1920x1080\n"
    "  --frame-times  each timed frame's ms and path in the last round, on stderr\n"
    "  --counts       only the builds of these instance counts (digits, e.g. 42); --ahead-only: not\n"
    "                 the in-order builds\n"
    "  --check-cost   instead of the table: each build with and without the history checks\n"
    "  --late-history instead of the table: the frames unlike alone before a history found that late\n"
    "  --help         this text\n";

bool asks_for_help(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) return true;
    }
    return false;
}

// The default is the main job's short run; tools/benchmark.sh asks for more.
const char DEFAULT_BODIES[] = "medium,null";
const int DEFAULT_TIMED_FRAMES = 36;

bool parse_options(int argc, char** argv, Options* options) {
    options->geometry.w = int_option(argc, argv, "--width", 1280);
    options->geometry.h = int_option(argc, argv, "--height", 720);
    options->timed_frames = int_option(argc, argv, "--frames", DEFAULT_TIMED_FRAMES);
    options->rounds = int_option(argc, argv, "--rounds", 3);
    options->change_every = int_option(argc, argv, "--change-every", 0);
    options->late_history = int_option(argc, argv, "--late-history", 0);
    for (int i = 2; i < argc; ++i) {
        if (strcmp(argv[i], "--progress") == 0) options->progress = true;
        if (strcmp(argv[i], "--no-memory") == 0) options->skip_memory = true;
        if (strcmp(argv[i], "--check-cost") == 0) options->check_cost = true;
        if (strcmp(argv[i], "--fresh") == 0) options->fresh = true;
        if (strcmp(argv[i], "--frame-times") == 0) options->frame_times = true;
        if (strcmp(argv[i], "--ahead-only") == 0) ahead_only = true;
    }
    if (options->fresh) options->timed_frames = int_option(argc, argv, "--frames", FRESH_PLAY_FRAMES);
    options->geometry.frame_n = clip_frames(options->timed_frames);
    const char* fetch = option_value(argc, argv, "--fetch-cost");
    options->fetch_cost_ms = fetch != nullptr ? atof(fetch) : -1;
    if (options->fetch_cost_ms < 0) {
        options->fetch_cost_ms = FETCH_COST_MS_AT_720P * options->geometry.w * options->geometry.h / (1280.0 * 720.0);
    }
    const char* list = option_value(argc, argv, "--bodies");
    std::string names = list != nullptr ? list : DEFAULT_BODIES;
    // Explicit settings make a body of their own, measured like the named ones.
    const char* counts = option_value(argc, argv, "--counts");
    if (counts != nullptr) counts_asked = counts;
    const char* passes = option_value(argc, argv, "--passes");
    const char* radius = option_value(argc, argv, "--radius");
    const char* strength = option_value(argc, argv, "--strength");
    if (passes != nullptr || radius != nullptr || strength != nullptr) {
        Body custom{{"custom", 1, 6, 50, true}, false, false};
        if (passes != nullptr) custom.settings.passes = atoi(passes);
        if (radius != nullptr) custom.settings.radius = atoi(radius);
        if (strength != nullptr) custom.settings.strength = atoi(strength);
        options->bodies.push_back(custom);
        if (list == nullptr) names = "";
    }
    size_t start = 0;
    while (start < names.size()) {
        size_t comma = names.find(',', start);
        std::string name = names.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        Body body;
        if (!named_body(name, &body)) {
            fprintf(stderr, "unknown body '%s' (light, medium, heavy, cheapest, null, model, model40, model90, chatty)\n", name.c_str());
            return false;
        }
        options->bodies.push_back(body);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return options->timed_frames > 0 && options->rounds > 0 && !options->bodies.empty();
}

// The body alone and every build of the plug-in with one body: the sample body laid out in the
// dist folders, or the model body in folders of the benchmark's own.
bool make_players(const std::string& build_dir, bool model_body, std::vector<Player>* players) {
    const std::string body =
        model_body ? build_dir + "\\benchmark\\model_body.dll" : build_dir + "\\sample_body\\korvane.dll";
    players->assign(1, Player());
    (*players)[0].label = "body alone";
    (*players)[0].dll = body;
    for (bool ahead : {true, false}) {
        if (!ahead && ahead_only) continue;
        for (int count : built_counts()) {
            const std::string name = "n" + std::to_string(count);
            const std::string plugin = build_dir + (ahead ? "\\dist\\" : "\\in_order\\") + name + "\\Tandrel.auf";
            std::string folder = build_dir + "\\dist\\" + name;
            if (model_body || !ahead) {
                folder = build_dir + "\\benchmark\\folders\\" + (model_body ? "model_" : "sample_") +
                         (ahead ? "ahead_" : "in_order_") + name;
                if (!lay_out_folder(folder, plugin, body, count)) return false;
            }
            Player player;
            player.label = name + (ahead ? " ahead" : " in order");
            player.dll = folder + "\\Tandrel.auf";
            player.count = count;
            players->push_back(player);
        }
    }
    return true;
}

// The history checks' cost beside the runs: every build fetching ahead as shipped (mode=auto, its
// runs checked after the start and now and then) and in a folder whose Tandrel.ini says
// mode=parallel (no check), in alternating rounds, with the sample body and the model body, or the
// bodies --bodies names.
bool print_check_cost(const Options& options, const std::string& build_dir, bench::TimedPlayback* playback,
                      bool bodies_named) {
    bool ok = true;
    std::vector<Body> bodies = options.bodies;
    if (!bodies_named) {
        bodies.assign(2, Body());
        named_body("medium", &bodies[0]);
        named_body("model", &bodies[1]);
    }
    for (const Body& body : bodies) {
        const bool model_body = body.model_body;
        const std::string body_dll =
            model_body ? build_dir + "\\benchmark\\model_body.dll" : build_dir + "\\sample_body\\korvane.dll";
        std::vector<Player> players(1);
        players[0].label = "body alone";
        players[0].dll = body_dll;
        for (int count : built_counts()) {
            const std::string name = "n" + std::to_string(count);
            const std::string plugin = build_dir + "\\dist\\" + name + "\\Tandrel.auf";
            for (bool checked : {true, false}) {
                const std::string folder = build_dir + "\\benchmark\\folders\\" + body.settings.name + "_" +
                                           (checked ? "checked_" : "trusted_") + name;
                if (!lay_out_folder(folder, plugin, body_dll, count)) return false;
                const std::string ini = folder + "\\Tandrel.ini";
                const char* text = checked ? "[Tandrel]\r\nmode=auto\r\n" : "[Tandrel]\r\nmode=parallel\r\n";
                HANDLE file = CreateFileA(ini.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
                DWORD written = 0;
                if (file == INVALID_HANDLE_VALUE || !WriteFile(file, text, static_cast<DWORD>(strlen(text)), &written, nullptr)) {
                    fprintf(stderr, "cannot write %s\n", ini.c_str());
                    return false;
                }
                CloseHandle(file);
                Player player;
                player.label = name + (checked ? " checks" : " no checks");
                player.dll = folder + "\\Tandrel.auf";
                player.count = count;
                players.push_back(player);
            }
        }
        CaseResult result = run_case(options, body, 0, players, playback);
        printf("\nhistory checks' cost, %s body, %d timed frames after %d untimed (checks at the first run, at 24, 52 and\n"
               "120 frames and every 64 frames from there), fetching ahead: ms/frame with the checks and without them\n",
               body.settings.name.c_str(), options.timed_frames,
               options.fresh ? 0 : options.geometry.frame_n - options.timed_frames);
        printf("%-6s %10s %10s %10s %10s %8s %12s  %s\n", "build", "checks", "no checks", "speed-up", "without", "cost",
               "alone frames", "identical to the body alone");
        const double alone_ms = median(result.players[0].frame_ms);
        for (size_t p = 1; p + 1 < result.players.size(); p += 2) {
            const Player& checked = result.players[p];
            const Player& trusted = result.players[p + 1];
            if (checked.failed || trusted.failed || checked.frame_ms.empty() || trusted.frame_ms.empty()) {
                printf("n%-5d failed\n", checked.count);
                ok = false;
                continue;
            }
            const double with_ms = median(checked.frame_ms), without_ms = median(trusted.frame_ms);
            // Timed frames the plug-in filtered alone (runs did not pay on the machine then), each way.
            const std::string alone_frames = std::to_string(static_cast<int>(median(checked.alone_frames))) + "/" +
                                             std::to_string(static_cast<int>(median(trusted.alone_frames)));
            printf("n%-5d %10.2f %10.2f %10.2f %10.2f %7.1f%% %12s  %s\n", checked.count, with_ms, without_ms,
                   alone_ms / with_ms, alone_ms / without_ms, 100.0 * (with_ms - without_ms) / without_ms,
                   alone_frames.c_str(), checked.differing_frames == 0 && trusted.differing_frames == 0 ? "yes" : "NO");
            ok = ok && checked.differing_frames == 0 && trusted.differing_frames == 0;
        }
        fflush(stdout);
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (asks_for_help(argc, argv)) {
        fputs(USAGE, stdout);
        return 0;
    }
    Options options;
    if (argc < 2 || argv[1][0] == '-' || !parse_options(argc, argv, &options)) {
        fputs(USAGE, stderr);
        return 2;
    }
    const std::string build_dir = argv[1];
    const int cores = processor_count();
    std::vector<Player> sample_players, model_players;
    if (!make_players(build_dir, false, &sample_players) || !make_players(build_dir, true, &model_players)) return 1;

    // The model body and the fetch cost spend calibrated arithmetic: calibrated here, on the main
    // thread before anything else runs, and published to every module of the process.
    const double units_per_ms = cpu_work::units_per_ms();
    static call_log::CallLog log;
    call_log::publish(&log);
    const double copy_ms = bench::block_copy_ms(options.geometry);
    printf("clip %dx%d; %d timed frames (%d with a near-zero body) after %d untimed; %d alternating rounds;\n"
           "%d processors; medians of the rounds; %.0f units of arithmetic a millisecond\n",
           options.geometry.w, options.geometry.h, options.timed_frames, options.timed_frames * NEAR_ZERO_FRAME_FACTOR,
           options.geometry.frame_n - options.timed_frames, options.rounds, cores, units_per_ms);
    printf("timed: every frame whole, producing its input, the filter call and the host reading the filtered\n"
           "picture (hashing it). \"ahead\" builds fetch the next run's inputs while the workers filter and may\n"
           "start a run before the host asks for it, \"in order\" builds fetch every input before their run starts.\n"
           "bound: the best any design can do, (F+B) / max(F, B/min(N,cores), (F+B)/cores), F what the host's thread\n"
           "does for every frame (the body alone's input: the fetch cost and the drawing of the clip's picture,\n"
           "and reading the picture), B the rest of the body alone's ms/frame, both from the same case's rounds\n");
    if (options.change_every > 0) {
        printf("a settings change (Strength to its own value) every %d timed frames\n", options.change_every);
    }
    fflush(stdout);

    bench::TimedPlayback playback(options.geometry);
    bool all_identical = true;
    bool all_ran = true;
    // Either alone replaces the usual table: each is a question of its own.
    if (options.check_cost || options.late_history > 0) {
        bool ok = true;
        if (options.check_cost) {
            ok = print_check_cost(options, build_dir, &playback, option_value(argc, argv, "--bodies") != nullptr) && ok;
        }
        if (options.late_history > 0) {
            ok = bench::print_late_history(build_dir, built_counts(), options.geometry, options.late_history) && ok;
        }
        return ok ? 0 : 1;
    }
    for (const Body& body : options.bodies) {
        std::vector<double> costs{0.0};
        if (options.fetch_cost_ms > 0) costs.push_back(options.fetch_cost_ms);
        for (double cost : costs) {
            CaseResult result =
                run_case(options, body, cost, body.model_body ? model_players : sample_players, &playback);
            print_case(result, cores);
            if (body.near_zero && cost == 0 && !options.fresh) print_overhead(result, copy_ms);
            for (const Player& player : result.players) {
                all_identical = all_identical && player.differing_frames == 0;
                all_ran = all_ran && !player.failed;
            }
        }
    }
    print_summary();
    if (!options.skip_memory) {
        all_identical = print_memory(options, model_players, 1920, 1080) && all_identical;
        all_identical = print_any_filter_memory(options, build_dir, 1920, 1080) && all_identical;
    }
    if (!all_identical) printf("\nSOME FRAMES DIFFER from the body alone's\n");
    return all_identical && all_ran ? 0 : 1;
}
