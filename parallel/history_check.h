// Whether the filter keeps history: two instances that reached the same frame through different
// earlier frames must give the same picture, size and result, or the copies cannot stand in for
// the body. Checked in the first run after a start, a settings or extended-data change or a new
// geometry, and again now and then during parallel play; a difference keeps the body alone until
// the settings or the extended data change.
#pragma once

#include "host_interface/host_interface.h"

// False with mode=alone, and once a check found a difference, until forget_history.
bool history_allows_runs();

// Whether the run about to start is a check run: the first run after a change (no frame of a run
// reaches the host before one has passed), then at CHECK_DUE_FRAMES frames after the change, and
// every CHECK_LAST_GAP frames from the last of them. Never with mode=parallel.
bool history_check_due();
// The same for a run whose first frame comes once more_frames further frames have been answered.
bool history_check_due_after(int more_frames);

// Frames answered since the change, counted at the end of every frame procedure.
void note_frame_answered();

// True when two instances' pictures of one frame are the same: the results, the sizes, and the
// w x h picture (w * 6 bytes of each row, rows line_size apart; at most max_h rows).
bool same_frame(const FILTER_PROC_INFO& a, BOOL32 result_a, const FILTER_PROC_INFO& b, BOOL32 result_b);

// A check run made at frame, and its outcome; a difference is said in the log and stops runs.
void note_history_check(int frame, bool same);

// A new geometry or new instances: the next run is checked, as after a change; a verdict stands.
void restart_history_checks();
// The settings or the extended data changed: a filter may keep history for some settings only.
void forget_history();

// Frames since the change at which checks are due after the first, then the gap between checks:
// dense early, so that a history that shows only after k frames is found within about k frames
// (after 50, within four runs of any build), and one check in 64 frames, 1.6 % of a long play.
const int CHECK_DUE_FRAMES[] = {24, 52, 120};
const int CHECK_LAST_GAP = 64;
