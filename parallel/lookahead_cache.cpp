// The lookahead cache and its page-allocated frame buffers.
#include "parallel/lookahead_cache.h"

#include "front/instance_count.h"
#include "front/plugin_log.h"

#include <windows.h>
#include <string.h>

// In static storage: the buffers' pages go back when the plug-in is unloaded.
LookaheadCache lookahead_cache;

// MEM_RELEASE takes only the base address VirtualAlloc returned and a size of 0, so pointer must
// stay the start of the pages, never the first picture row inside them.
void FrameBuffer::free_pages() {
    if (pointer != nullptr && VirtualFree(pointer, 0, MEM_RELEASE)) {
        pointer = nullptr;
        size = 0;
    }
}

// The old pages go back before the new ones are asked for, so both sizes are not held at once and
// the contents are lost. reset(0) only releases. After a refusal pointer is null, which is what
// callers test.
void FrameBuffer::reset(uint32_t bytes) {
    free_pages();
    if (bytes == 0) {
        pointer = nullptr;
        size = 0;
        return;
    }
    // Fresh pages come zeroed.
    pointer = static_cast<uint8_t*>(VirtualAlloc(nullptr, bytes, MEM_COMMIT, PAGE_READWRITE));
    if (pointer != nullptr) {
        size = bytes;
    }
}

// No pixels are copied. A picture pointer taken earlier stays valid, but its pages now belong to
// the other buffer.
void FrameBuffer::swap_pages(FrameBuffer& other) {
    uint8_t* pointer_kept = pointer;
    uint32_t size_kept = size;
    pointer = other.pointer;
    size = other.size;
    other.pointer = pointer_kept;
    other.size = size_kept;
}

int LookaheadCache::find_frame(int frame) const {
    // Slots start at 1 because instance 0 is the body, which has no slot here.
    for (int s = 1; s < instance_count(); ++s) {
        if (slot(s).frame == frame) {
            return s;
        }
    }
    return -1;
}

void LookaheadCache::invalidate() {
    for (int s = 1; s < instance_count(); ++s) {
        // -1 marks an empty slot, so find_frame must not be asked for -1. The pages stay allocated
        // for the next pictures.
        slot(s).frame = -1;
    }
}

// True means each slot has both buffers for this geometry. Any actual rebuild empties all slots
// first, so no frame number outlives its pixels.
bool LookaheadCache::prepare_buffers(int max_h, int line_size) {
    const bool same_geometry = max_h == sized_max_h && line_size == sized_line_size;
    if (!buffers_stale && same_geometry) {
        return true;
    }
    // The memory was refused for this geometry: no new attempt on every frame, only after a
    // change that may make it fit.
    if (allocation_refused && same_geometry) {
        return false;
    }
    allocation_refused = false;
    // A new geometry: the pictures already held are laid out for the old one.
    invalidate();
    // The ahead sets trade pages with the slots and must match them in size, so they cannot
    // survive a resize; prepare_ahead_buffers builds them again on demand.
    free_ahead_buffers();
    ahead_refused = false;
    // Computed in 64 bits, since the product of two ints could overflow before the limit below is
    // tested.
    int64_t bytes = (static_cast<int64_t>(max_h) + BUFFER_SPARE_ROWS) * line_size;
    if (max_h < 0 || line_size <= 0 || bytes > 0x7fffffff) {
        buffers_stale = true;
        return false;
    }
    // Every buffer the same size, so that exchanging two of them keeps both sizes right.
    bool complete = true;
    for (int s = 1; s < instance_count(); ++s) {
        slot(s).primary.reset(static_cast<uint32_t>(bytes));
        slot(s).secondary.reset(static_cast<uint32_t>(bytes));
        complete = complete && slot(s).primary.pointer != nullptr && slot(s).secondary.pointer != nullptr;
    }
    // Without every buffer the frame procedure filters alone, and what it got goes back to a
    // host short of memory.
    if (!complete) {
        for (int s = 1; s < instance_count(); ++s) {
            slot(s).primary.reset(0);
            slot(s).secondary.reset(0);
        }
        allocation_refused = true;
        char line[200];
        wsprintfA(line,
                  "Tandrel: no memory for %d buffers of %d KB for the frames %d instances filter ahead: the body "
                  "filters alone until the settings or the picture size change",
                  2 * (instance_count() - 1), static_cast<int>(bytes / 1024), instance_count());
        log_line(line);
    }
    buffers_stale = !complete;
    // The geometry is remembered after a refusal too: the early return for allocation_refused
    // compares against it.
    sized_max_h = max_h;
    sized_line_size = line_size;
    return complete;
}

// Only lifts the refusals; the next prepare_buffers or prepare_ahead_buffers call makes the new
// attempt.
void LookaheadCache::retry_after_shortage() {
    allocation_refused = false;
    ahead_refused = false;
}

void LookaheadCache::free_ahead_buffers() {
    // Walks the whole array rather than instance_count() entries, so the sets go back whatever the
    // count is now.
    for (LookaheadSlot& set : ahead) {
        set.primary.reset(0);
        set.secondary.reset(0);
    }
    set_aside.primary.reset(0);
    set_aside.secondary.reset(0);
    ahead_ready = false;
}

// Runs after prepare_buffers has succeeded, because the size is taken from slot 1; stale buffers
// or a lone instance end it early.
bool LookaheadCache::prepare_ahead_buffers() {
    if (ahead_ready) return true;
    if (ahead_refused || buffers_stale || instance_count() < 2) return false;
    const uint32_t bytes = slot(1).primary.size;
    bool complete = true;
    // One turn more than there are instances: the last one fills set_aside. Unlike the slots, the
    // ahead sets include index 0, so 4 instances need 5 sets, or 10 buffers.
    for (int i = 0; i <= instance_count(); ++i) {
        LookaheadSlot& set = i < instance_count() ? ahead[i] : set_aside;
        set.primary.reset(bytes);
        set.secondary.reset(bytes);
        complete = complete && set.primary.pointer != nullptr && set.secondary.pointer != nullptr;
    }
    if (!complete) {
        // All or nothing: a partial set is given back, and ahead_refused prevents an attempt on
        // every call until retry_after_shortage or a new geometry.
        free_ahead_buffers();
        ahead_refused = true;
        char line[200];
        wsprintfA(line,
                  "Tandrel: no memory for %d more buffers of %d KB: no run starts before the host asks for its "
                  "first frame",
                  2 * (instance_count() + 1), static_cast<int>(bytes / 1024));
        log_line(line);
        return false;
    }
    ahead_ready = true;
    return true;
}

// Valid only once prepare_ahead_buffers has returned true, and with the line_size the buffers were
// made for, as the offset is counted in rows.
void LookaheadCache::ahead_pictures(int i, int line_size, PIXEL_YC** edit, PIXEL_YC** temp) const {
    size_t first_row = static_cast<size_t>(PICTURE_FIRST_ROW) * static_cast<size_t>(line_size);
    *edit = reinterpret_cast<PIXEL_YC*>(ahead[i].primary.pointer + first_row);
    *temp = reinterpret_cast<PIXEL_YC*>(ahead[i].secondary.pointer + first_row);
}

void LookaheadCache::take_ahead(int s, int i, int frame, int w, int h, const PIXEL_YC* edit, int line_size,
                                BOOL32 result) {
    // The exchange must come before store_slot, which compares edit with the slot's own pages to
    // learn which buffer holds the result. edit still points at the right pixels, since only
    // ownership moved. The slot's former pages become ahead[i]'s, ready to be filled again.
    slot(s).primary.swap_pages(ahead[i].primary);
    slot(s).secondary.swap_pages(ahead[i].secondary);
    store_slot(s, frame, w, h, edit, line_size, result);
}

// Frees ahead[i] for new pictures without losing the old ones: they stay readable through pointers
// already held until set_aside is reused or freed.
void LookaheadCache::put_aside(int i) {
    set_aside.primary.swap_pages(ahead[i].primary);
    set_aside.secondary.swap_pages(ahead[i].secondary);
}

int LookaheadCache::rows_for(const FILTER_PROC_INFO& fpip) const {
    // Guards the division below.
    if (fpip.line_size <= 0) return 0;
    // Every buffer has the size of slot 1's (see prepare_buffers).
    int buffer_rows = static_cast<int>(slot(1).primary.size / static_cast<uint32_t>(fpip.line_size)) - PICTURE_FIRST_ROW;
    return fpip.max_h < buffer_rows ? fpip.max_h : buffer_rows;
}

// The caller passes edit because the picture may be in either set_aside buffer, and it must keep
// the filter's result itself, as only the pixels and size are delivered here.
void LookaheadCache::serve_set_aside(const PIXEL_YC* edit, int w, int h, FILTER_PROC_INFO* fpip, RowCopy copy) const {
    copy(fpip->ycp_edit, edit, h, fpip->line_size, rows_for(*fpip));
    fpip->w = w;
    fpip->h = h;
}

void LookaheadCache::slot_pictures(int s, int line_size, PIXEL_YC** edit, PIXEL_YC** temp) const {
    size_t first_row = static_cast<size_t>(PICTURE_FIRST_ROW) * static_cast<size_t>(line_size);
    *edit = reinterpret_cast<PIXEL_YC*>(slot(s).primary.pointer + first_row);
    *temp = reinterpret_cast<PIXEL_YC*>(slot(s).secondary.pointer + first_row);
}

// From here find_frame can report the slot, so the picture must be finished before the call.
void LookaheadCache::store_slot(int s, int frame, int w, int h, const PIXEL_YC* edit, int line_size,
                                BOOL32 result) {
    LookaheadSlot& stored = slot(s);
    stored.frame = frame;
    stored.w = w;
    stored.h = h;
    stored.result = result;
    PIXEL_YC* primary_picture;
    PIXEL_YC* secondary_picture;
    slot_pictures(s, line_size, &primary_picture, &secondary_picture);
    // Any pointer other than the primary picture is taken to mean the secondary one. Afterwards
    // primary always holds the result, which serve_slot relies on. Exchanging the pointers alone
    // is enough, as both sizes are equal.
    if (edit != primary_picture) {
        // The body exchanged ycp_edit and ycp_temp: its result is in the secondary buffer.
        uint8_t* pointer = stored.primary.pointer;
        stored.primary.pointer = stored.secondary.pointer;
        stored.secondary.pointer = pointer;
    }
}

// The slot stays filled, so the same frame can be served again. The line_size must be the one the
// picture was stored with.
BOOL32 LookaheadCache::serve_slot(int s, FILTER_PROC_INFO* fpip, RowCopy copy) const {
    const LookaheadSlot& served = slot(s);
    int line_size = fpip->line_size;
    // A body may report more rows than max_h; neither our buffer nor the host's holds them.
    copy(fpip->ycp_edit, served.primary.pointer + static_cast<size_t>(PICTURE_FIRST_ROW) * line_size, served.h, line_size,
         rows_for(*fpip));
    // The size goes out as the filter reported it, even when fewer rows were copied.
    fpip->w = served.w;
    fpip->h = served.h;
    return served.result;
}

// Copies whole rows, padding included, in one block, so both sides must share line_size and must
// not overlap. With 500 rows, a limit of 480 and a line_size of 3840, 480 * 3840 = 1843200 bytes
// are copied.
void copy_rows(void* destination, const void* source, int rows, int line_size, int max_rows) {
    if (source == nullptr || destination == nullptr || rows <= 0 || line_size <= 0) {
        return;
    }
    if (rows > max_rows) {
        rows = max_rows;
    }
    // Tested again because max_rows may be zero or negative, and a negative count cast to size_t
    // would be enormous.
    if (rows > 0) {
        memcpy(destination, source, static_cast<size_t>(rows) * static_cast<size_t>(line_size));
    }
}

void copy_picture(void* destination, int destination_pitch, const void* source, int source_pitch, int w, int h,
                  int max_rows) {
    // With equal pitches w plays no part: padding is copied along with the pixels.
    if (source_pitch == destination_pitch) {
        copy_rows(destination, source, h, destination_pitch, max_rows);
        return;
    }
    if (source == nullptr || destination == nullptr || w <= 0 || h <= 0 || source_pitch <= 0 ||
        destination_pitch <= 0) {
        return;
    }
    int rows = h < max_rows ? h : max_rows;
    size_t row_bytes = static_cast<size_t>(w) * sizeof(PIXEL_YC);
    // Clipped to the narrower pitch, so a wide w cannot run into the next row. At w = 100 with
    // pitches 640 and 608, 600 bytes are copied and the destination's last 8 are left alone; at w
    // = 110 the 660 bytes are cut to 608.
    if (row_bytes > static_cast<size_t>(source_pitch)) row_bytes = static_cast<size_t>(source_pitch);
    if (row_bytes > static_cast<size_t>(destination_pitch)) row_bytes = static_cast<size_t>(destination_pitch);
    const uint8_t* from = static_cast<const uint8_t*>(source);
    uint8_t* to = static_cast<uint8_t*>(destination);
    for (int y = 0; y < rows; ++y) {
        memcpy(to + static_cast<size_t>(y) * destination_pitch, from + static_cast<size_t>(y) * source_pitch,
               row_bytes);
    }
}
