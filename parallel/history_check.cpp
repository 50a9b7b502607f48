// The history check's schedule, comparison and verdict.
#include "parallel/history_check.h"

#include "front/plugin_log.h"
#include "parallel/run_mode.h"

#include <windows.h>

#include <string.h>

namespace {

// The verdict is separate from the counters below: restart_history_checks clears the counters and
// leaves it, and only forget_history clears both.
bool history_found = false;
int frames_answered = 0;   // since the last change
int checks_made = 0;       // since the last change
int next_check_due = 0;    // frames since the change

// The result is strictly later than frames, so a check made exactly on a due frame moves on: 24
// gives 52, 120 gives 120 + (0 / 64 + 1) * 64 = 184, and 184 gives 248.
int due_after(int frames) {
    for (int due : CHECK_DUE_FRAMES) {
        if (frames < due) return due;
    }
    const int last = CHECK_DUE_FRAMES[sizeof(CHECK_DUE_FRAMES) / sizeof(CHECK_DUE_FRAMES[0]) - 1];
    return last + ((frames - last) / CHECK_LAST_GAP + 1) * CHECK_LAST_GAP;
}

}  // namespace

bool history_allows_runs() {
    return run_mode() != MODE_ALONE && !history_found;
}

bool history_check_due() {
    return history_check_due_after(0);
}

bool history_check_due_after(int more_frames) {
    if (run_mode() == MODE_PARALLEL) return false;
    return checks_made == 0 || frames_answered + more_frames >= next_check_due;
}

void note_frame_answered() {
    ++frames_answered;
}

bool same_frame(const FILTER_PROC_INFO& a, BOOL32 result_a, const FILTER_PROC_INFO& b, BOOL32 result_b) {
    if (result_a != result_b || a.w != b.w || a.h != b.h) return false;
    int rows = a.h < a.max_h ? a.h : a.max_h;
    int row_bytes = a.w * static_cast<int>(sizeof(PIXEL_YC));
    if (row_bytes > a.line_size) row_bytes = a.line_size;
    // Nothing visible to compare; results and sizes have already matched.
    if (rows <= 0 || row_bytes <= 0) return true;
    if (a.ycp_edit == nullptr || b.ycp_edit == nullptr) return a.ycp_edit == b.ycp_edit;
    const char* row_a = reinterpret_cast<const char*>(a.ycp_edit);
    const char* row_b = reinterpret_cast<const char*>(b.ycp_edit);
    // Bytes past the picture width are skipped, as padding may differ between equal pictures: w =
    // 100 compares 600 bytes a row.
    for (int y = 0; y < rows; ++y) {
        if (memcmp(row_a, row_b, static_cast<size_t>(row_bytes)) != 0) return false;
        row_a += a.line_size;
        row_b += b.line_size;
    }
    return true;
}

void note_history_check(int frame, bool same) {
    // Counted only once made: a run given up (an input missing) leaves the check due.
    ++checks_made;
    // Counted from the frames answered, not from the missed due point, so a late check leaves no
    // backlog: one made at 60 sets 120.
    next_check_due = due_after(frames_answered);
    if (same) return;
    history_found = true;
    char line[240];
    wsprintfA(line,
              "Tandrel: alone from frame %d: the copies' pictures of frame %d differ (the filter keeps history, or "
              "its pictures change from call to call); runs again after a settings change",
              frame, frame);
    log_line(line);
}

void restart_history_checks() {
    frames_answered = 0;
    // Zero here makes the next run a check run whatever the frame count.
    checks_made = 0;
    next_check_due = 0;
}

void forget_history() {
    history_found = false;
    restart_history_checks();
}
