// One timed playback of the generated clip through a filter DLL: each frame is timed whole, from
// the host producing its input to the host having read the filtered picture (hashed here, as a
// display or an encoder reads it), so that work the plug-in leaves running between calls cannot
// hide in an untimed gap.
#pragma once

#include "emulated_host/emulated_host.h"

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace bench {

// The sample body's settings for a run (its track bars 0 to 2 and check box 0).
struct BodySettings {
    std::string name;
    int radius;
    int passes;
    int strength;
    bool chroma;
};

struct PlaybackSetup {
    emuhost::ClipGeometry geometry;
    BodySettings body;
    double fetch_cost_ms = 0;  // busy time of every miss in the host's filtering cache
    // Frames played first and left out of the times: the first parallel runs settle the host's
    // cache size, a one-off that a real clip's thousands of frames spread thin.
    int untimed_frames = 0;
    // Every so many timed frames the host changes a setting to the value it has (0: never), as a
    // user's change would; it is timed with the frame it comes before, as the next frames pay for it.
    int change_every = 0;
    // Frames played from frame 0 (0: the whole clip); a clip longer than that has no end of the
    // clip among them, where the body alone filters the last frames.
    int played_frames = 0;
};

// What identifies a filtered frame: its result, size and a 64-bit hash of its picture.
struct FrameDigest {
    BOOL32 result = FALSE;
    int w = 0;
    int h = 0;
    uint64_t hash = 0;
    bool operator==(const FrameDigest& other) const {
        return result == other.result && w == other.w && h == other.h && hash == other.hash;
    }
};

struct PlaybackTimes {
    bool ok = false;
    double seconds = 0;                // the timed regions of the timed frames together
    double input_seconds = 0;          // of which drawing the inputs the host gave in ycp_edit
    double use_seconds = 0;            // and the host reading each filtered picture (and its memory)
    // The processor time the host's thread spent in the timed regions (GetThreadTimes: a few
    // milliseconds' resolution, spinning included); beyond the fetch cost, what the plug-in has it do.
    double host_thread_seconds = 0;
    double fetch_seconds = 0;          // of the timed regions, the host making its cache and the misses
    std::vector<double> frame_ms;      // each frame's time, the untimed frames included
    unsigned long long peak_bytes = 0;  // highest commit seen beyond the process's before the load
    // What the plug-in said on the debugger's channel (nothing for a plain filter): per frame,
    // whether the call left it on the parallel path (a run, or a frame served from one), and how
    // many runs it filtered again, the untimed frames included.
    std::vector<bool> frame_parallel;
    int runs_filtered_again = 0;
};

// Plays every frame forward through one DLL as the host's normal pass does: a filter whose record
// does not show FILTER_FLAG_NO_INIT_DATA at that frame gets its input drawn into ycp_edit, the
// chain before it run at the fetch cost (Host::draw_input); the buffers are the benchmark's,
// allocated once.
class TimedPlayback {
public:
    explicit TimedPlayback(const emuhost::ClipGeometry& geometry);
    // digests gets one entry per frame of the clip (geometry.frame_n of them).
    PlaybackTimes play(const std::string& dll_path, const PlaybackSetup& setup, std::vector<FrameDigest>* digests);

private:
    int line_size_;
    int buffer_rows_;
    std::vector<uint8_t> edit_;
    std::vector<uint8_t> temp_;
};

// The time of one block copy of a frame (line_size x h bytes), in milliseconds: the median of
// several copies between two buffers allocated once.
double block_copy_ms(const emuhost::ClipGeometry& geometry);

}  // namespace bench
