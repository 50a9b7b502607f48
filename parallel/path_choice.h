// Which way the frame procedure filters a frame the cache does not hold: in a run on every
// instance, or by the body alone in instance 0, chosen from what each way was seen to cost per
// frame since the settings last changed; and the notes it leaves on the debugger's channel.
#pragma once

#include <stdint.h>

// The settings or the instances changed: the body's cache request and its costs are not known
// any more, so the next frames are filtered alone until they are.
void forget_body_measurements();

// A new picture geometry forgets them as well; the same one changes nothing.
void note_geometry(int max_w, int max_h, int line_size);

// For a frame the cache does not hold: whether it starts a run (possible: the instances and the
// buffers are ready and a whole run is left to the end). False while the body's own cache request
// is not known (until it has filtered a frame alone), and while a run has cost more per frame than
// the body alone.
bool run_in_parallel(int frame, bool possible);

// The same answer for the next frame, without acting on it: whether that frame, a miss, would
// start a run. The frame procedure asks for the next frame's input this way, one frame ahead.
bool next_miss_runs(int frame, bool possible);

// What each frame procedure call cost from entry to return, in QueryPerformanceCounter ticks.
// body_ran: the body filtered the frame (it had its input), so any cache request it makes per
// frame has been made. drawn: the host drew its input into ycp_edit before the call, so the call
// did not pay for it; the frame alone costs what the host's fetch of a frame costs on top.
// one_off: ticks of the call spent on the host making its cache anew, which the next frames do
// not pay.
void note_alone_call(int frame, int64_t ticks, bool body_ran, bool drawn, int64_t one_off);
// run_frames: the frames the run gives the host (one fewer in a history check run).
void note_run_call(int frame, int64_t ticks, int run_frames);
void note_served_call(int frame, int64_t ticks);

// One fetch of a frame not fetched before (a miss in the host's cache, as far as the plug-in can
// tell): what the host's thread pays for a frame's input, drawn or fetched.
void note_new_frame_fetch(int64_t ticks);

// A history check found a difference at frame, whose picture the body gave (the history check
// has said so in the log): the body filters alone from here on.
void note_history_found(int frame);

// A run was filtered again, or given up for the body alone, because the instances needed more of
// the host's cache than it held: the pictures it read may have been replaced under it.
// needed: the frames the host's cache is asked to hold now; held: what it held during the run.
void note_run_thrown_away(int frame, int needed, int held);

// How many alone frames pass before parallel is tried again, at first; it doubles each time a
// try shows that it still does not pay.
const int FIRST_RETRY_FRAMES = 64;
const int LAST_RETRY_FRAMES = 4096;
// Runs of one try; the first does not count, as the frame before it was filtered alone, and a
// try goes on until it has seen this many cycles of a forward play (a run and the frames served
// from it).
const int PROBE_RUNS = 4;
const int TRY_CYCLES = PROBE_RUNS - 1;
// A try that only knows the first frame alone after a change takes runs when they cost less than
// this share of it; a closer call filters one frame alone after the try to see what a frame alone
// costs. The host making its cache anew is taken out of that frame; what may be left is the
// body's own first allocations after a start.
const double CLEAR_WIN_SHARE = 0.9;
// Frames on the parallel path, chosen against that first frame only, after which one frame is
// filtered alone to see that runs still pay.
const int VERIFY_AFTER_FRAMES = 256;
