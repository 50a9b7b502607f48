// Frames filtered ahead, waiting for the host to ask for them: one slot per instance after the
// first, each with its frame number, picture size and two page-allocated picture buffers.
#pragma once

#include "front/host_interface.h"
#include "instances/filter_instance.h"
#include "relay/cache_plan.h"

#include <stdint.h>

// A block of committed read-write pages.
struct FrameBuffer {
    uint8_t* pointer = nullptr;
    uint32_t size = 0;

    FrameBuffer() = default;
    FrameBuffer(const FrameBuffer&) = delete;
    FrameBuffer& operator=(const FrameBuffer&) = delete;
    ~FrameBuffer() { free_pages(); }

    void reset(uint32_t bytes);  // exactly bytes zeroed bytes afterwards, or nothing
    void free_pages();
};

const int LOOKAHEAD_SLOTS = MAX_INSTANCES - 1;
const int PICTURE_FIRST_ROW = 4;  // spare rows before the picture in a slot buffer
const int BUFFER_SPARE_ROWS = 8;  // spare rows in all, before and after

// Both arrays live in static storage; each is freed by its own clean-up at unload.
extern FrameBuffer lookahead_primary[LOOKAHEAD_SLOTS];    // the filtered picture of slot s at s-1
extern FrameBuffer lookahead_secondary[LOOKAHEAD_SLOTS];  // the body's scratch picture while filtering
extern FrameBuffer fetched_ahead[MAX_INSTANCES];           // input i of the next run

struct LookaheadCache {
    int frames[LOOKAHEAD_SLOTS];  // slot s at s-1; -1 is empty
    int widths[MAX_INSTANCES];    // cell 0 is the frame asked for, cell s slot s
    int heights[MAX_INSTANCES];
    BOOL32 results[MAX_INSTANCES];  // cell s: the body's own result for slot s's frame
    bool buffers_stale;
    int sized_max_h;      // the geometry the buffers were last sized for
    int sized_line_size;

    // Inputs of the next run, frames ahead_first .. ahead_first + ahead_count - 1; none while
    // ahead_first is -1. Kept across misses, unlike the slots.
    int ahead_first;
    int ahead_count;
    int ahead_widths[MAX_INSTANCES];
    int ahead_heights[MAX_INSTANCES];

    int find_frame(int frame) const;
    void invalidate();
    void drop_fetched_ahead();
    PIXEL_YC* ahead_picture(int i, int line_size) const;
    // Makes fetched input i slot j's picture by exchanging the two buffers; nothing is copied.
    void take_ahead_into_slot(int i, int slot);
    // True when every slot of the build has its buffers for this geometry.
    bool prepare_buffers(int max_h, int line_size);
    void slot_pictures(int slot, int line_size, PIXEL_YC** edit, PIXEL_YC** temp) const;
    void store_slot(int slot, int frame, int w, int h, const PIXEL_YC* edit, int line_size, BOOL32 result);
    // Copies the slot's picture and size into the host's record and gives the body's result.
    BOOL32 serve_slot(int slot, FILTER_PROC_INFO* fpip) const;
};

extern LookaheadCache lookahead_cache;

// Copies whole rows, at most max_rows of them, and none from a missing picture or for a
// negative height.
void copy_rows(void* destination, const void* source, int rows, int line_size, int max_rows);

// Copies a picture of w x h pixels between two row pitches, at most max_rows rows.
void copy_picture(void* destination, int destination_pitch, const void* source, int source_pitch, int w, int h,
                  int max_rows);
