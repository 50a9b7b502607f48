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
// is not known (until it has filtered a frame alone), until a frame alone of a forward play has
// shown what the body costs, and while a run has cost more per frame than the body alone.
bool run_in_parallel(int frame, bool possible);

// What each frame procedure call cost from entry to return, in QueryPerformanceCounter ticks.
// body_ran: the body filtered the frame (it had its input), so any cache request it makes per
// frame has been made.
void note_alone_call(int frame, int64_t ticks, bool body_ran);
// run_frames: the frames the run gives the host (one fewer in a history check run).
void note_run_call(int frame, int64_t ticks, int run_frames);
void note_served_call(int64_t ticks);

// A history check found a difference at frame, whose picture the body gave (the history check
// has said so in the log): the body filters alone from here on.
void note_history_found(int frame);

// A run was filtered again, or given up for the body alone, because the instances needed more of
// the host's cache than it held: the pictures it read may have been replaced under it.
void note_run_thrown_away(int frame);

// How many alone frames pass before parallel is tried again, at first; it doubles each time a
// try shows that it still does not pay.
const int FIRST_RETRY_FRAMES = 64;
const int LAST_RETRY_FRAMES = 4096;
// Runs of one try; the first does not count, as its inputs were not fetched ahead, and a try goes
// on until it has seen this many cycles of a forward play (a run and the frames served from it).
const int PROBE_RUNS = 4;
const int TRY_CYCLES = PROBE_RUNS - 1;
