// Frames filtered ahead, waiting for the host to ask for them: one slot per instance after the
// first, each with its frame number, picture size, result and two page-allocated picture buffers.
#pragma once

#include "host_interface/host_interface.h"
#include "instances/filter_instance.h"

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
    void swap_pages(FrameBuffer& other);  // each takes the other's pages
};

const int LOOKAHEAD_SLOTS = MAX_INSTANCES - 1;
const int PICTURE_FIRST_ROW = 4;  // spare rows before the picture in a buffer
const int BUFFER_SPARE_ROWS = 8;  // spare rows in all, before and after

// A frame filtered ahead: its number (-1 while empty), the size and result the body gave, and its
// two buffers: the filtered picture, and the body's scratch picture while it filtered.
struct LookaheadSlot {
    int frame = -1;
    int w = 0;
    int h = 0;
    BOOL32 result = FALSE;
    FrameBuffer primary;
    FrameBuffer secondary;
};

// Copies whole rows, at most max_rows of them, and none from a missing picture or for a
// negative height.
typedef void (*RowCopy)(void* destination, const void* source, int rows, int line_size, int max_rows);
void copy_rows(void* destination, const void* source, int rows, int line_size, int max_rows);

struct LookaheadCache {
    LookaheadSlot slots[LOOKAHEAD_SLOTS];  // slot s (1 to N-1) through slot(s)
    bool buffers_stale = true;
    bool allocation_refused = false;  // the buffers for the sized geometry could not be had
    int sized_max_h = 0;  // the geometry the buffers were last sized for
    int sized_line_size = 0;
    // A second set, one per instance, for a run filtered ahead while the host is served the
    // frames of the slots: allocated the first time such a run is wanted, of the slots' size.
    LookaheadSlot ahead[MAX_INSTANCES];
    // Where instance 0's frame of such a run waits for its copy into the host's record, so that
    // the next run may start in its set first.
    LookaheadSlot set_aside;
    bool ahead_ready = false;
    bool ahead_refused = false;  // for the sized geometry, until retry_after_shortage

    LookaheadSlot& slot(int s) { return slots[s - 1]; }
    const LookaheadSlot& slot(int s) const { return slots[s - 1]; }

    int find_frame(int frame) const;
    void invalidate();
    // True when every slot of the build has its buffers for this geometry. When the memory is
    // refused, none is kept, and no new attempt is made for the same geometry until
    // retry_after_shortage.
    bool prepare_buffers(int max_h, int line_size);
    void retry_after_shortage();
    void slot_pictures(int s, int line_size, PIXEL_YC** edit, PIXEL_YC** temp) const;
    void store_slot(int s, int frame, int w, int h, const PIXEL_YC* edit, int line_size, BOOL32 result);
    // Copies the slot's picture (with copy) and size into the host's record and gives the body's
    // result.
    BOOL32 serve_slot(int s, FILTER_PROC_INFO* fpip, RowCopy copy = copy_rows) const;

    // The second set for the sized geometry; false when its memory is refused (said once).
    bool prepare_ahead_buffers();
    void free_ahead_buffers();
    void ahead_pictures(int i, int line_size, PIXEL_YC** edit, PIXEL_YC** temp) const;
    // Slot s takes the pages of ahead set i, which its instance filtered into (edit: where the body
    // left its picture), and gives its own in exchange, for the next run ahead.
    void take_ahead(int s, int i, int frame, int w, int h, const PIXEL_YC* edit, int line_size, BOOL32 result);
    // Ahead set i's pages go aside, where a picture the body left in them stays for serve_set_aside,
    // and the set takes the pages that were there.
    void put_aside(int i);
    // The rows of a picture both the host's record and a buffer of the sized geometry hold.
    int rows_for(const FILTER_PROC_INFO& fpip) const;
    // Copies the picture at edit, in the pages set aside, into the host's record.
    void serve_set_aside(const PIXEL_YC* edit, int w, int h, FILTER_PROC_INFO* fpip, RowCopy copy = copy_rows) const;
};

extern LookaheadCache lookahead_cache;

// Copies a picture of w x h pixels between two row pitches, at most max_rows rows.
void copy_picture(void* destination, int destination_pitch, const void* source, int source_pitch, int w, int h,
                  int max_rows);
