// The lookahead cache and its page-allocated frame buffers.
#include "parallel/lookahead_cache.h"

#include <windows.h>
#include <string.h>

FrameBuffer lookahead_primary[LOOKAHEAD_SLOTS];
FrameBuffer lookahead_secondary[LOOKAHEAD_SLOTS];
FrameBuffer fetched_ahead[MAX_INSTANCES];

LookaheadCache lookahead_cache = {
    {-1, -1, -1, -1, -1, -1, -1}, {}, {}, {}, true, 0, 0, -1, 0, {}, {},
};

void FrameBuffer::free_pages() {
    if (pointer != nullptr && VirtualFree(pointer, 0, MEM_RELEASE)) {
        pointer = nullptr;
        size = 0;
    }
}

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

int LookaheadCache::find_frame(int frame) const {
    for (int slot = 1; slot < INSTANCE_COUNT; ++slot) {
        if (frames[slot - 1] == frame) {
            return slot;
        }
    }
    return -1;
}

void LookaheadCache::invalidate() {
    for (int slot = 1; slot < INSTANCE_COUNT; ++slot) {
        frames[slot - 1] = -1;
    }
}

void LookaheadCache::drop_fetched_ahead() {
    ahead_first = -1;
    ahead_count = 0;
}

PIXEL_YC* LookaheadCache::ahead_picture(int i, int line_size) const {
    return reinterpret_cast<PIXEL_YC*>(fetched_ahead[i].pointer +
                                       static_cast<size_t>(PICTURE_FIRST_ROW) * static_cast<size_t>(line_size));
}

void LookaheadCache::take_ahead_into_slot(int i, int slot) {
    FrameBuffer& primary = lookahead_primary[slot - 1];
    uint8_t* pointer = primary.pointer;
    primary.pointer = fetched_ahead[i].pointer;
    fetched_ahead[i].pointer = pointer;
}

bool LookaheadCache::prepare_buffers(int max_h, int line_size) {
    if (!buffers_stale && max_h == sized_max_h && line_size == sized_line_size) {
        return true;
    }
    // A new geometry: the pictures already held are laid out for the old one.
    invalidate();
    drop_fetched_ahead();
    int64_t bytes = (static_cast<int64_t>(max_h) + BUFFER_SPARE_ROWS) * line_size;
    if (max_h < 0 || line_size <= 0 || bytes > 0x7fffffff) {
        buffers_stale = true;
        return false;
    }
    bool complete = true;
    for (int slot = 1; slot < INSTANCE_COUNT; ++slot) {
        lookahead_primary[slot - 1].reset(static_cast<uint32_t>(bytes));
        lookahead_secondary[slot - 1].reset(static_cast<uint32_t>(bytes));
        complete = complete && lookahead_primary[slot - 1].pointer != nullptr &&
                   lookahead_secondary[slot - 1].pointer != nullptr;
    }
    for (int i = 0; i < FETCH_AHEAD_FRAMES; ++i) {
        fetched_ahead[i].reset(static_cast<uint32_t>(bytes));
        complete = complete && fetched_ahead[i].pointer != nullptr;
    }
    // Without every buffer the frame procedure filters alone; the next call tries again.
    buffers_stale = !complete;
    sized_max_h = max_h;
    sized_line_size = line_size;
    return complete;
}

void LookaheadCache::slot_pictures(int slot, int line_size, PIXEL_YC** edit, PIXEL_YC** temp) const {
    size_t first_row = static_cast<size_t>(PICTURE_FIRST_ROW) * static_cast<size_t>(line_size);
    *edit = reinterpret_cast<PIXEL_YC*>(lookahead_primary[slot - 1].pointer + first_row);
    *temp = reinterpret_cast<PIXEL_YC*>(lookahead_secondary[slot - 1].pointer + first_row);
}

void LookaheadCache::store_slot(int slot, int frame, int w, int h, const PIXEL_YC* edit, int line_size,
                                BOOL32 result) {
    frames[slot - 1] = frame;
    widths[slot] = w;
    heights[slot] = h;
    results[slot] = result;
    PIXEL_YC* primary_picture;
    PIXEL_YC* secondary_picture;
    slot_pictures(slot, line_size, &primary_picture, &secondary_picture);
    if (edit != primary_picture) {
        // The body exchanged ycp_edit and ycp_temp: its result is in the secondary buffer.
        FrameBuffer& primary = lookahead_primary[slot - 1];
        FrameBuffer& secondary = lookahead_secondary[slot - 1];
        uint8_t* pointer = primary.pointer;
        primary.pointer = secondary.pointer;
        secondary.pointer = pointer;
    }
}

BOOL32 LookaheadCache::serve_slot(int slot, FILTER_PROC_INFO* fpip) const {
    const FrameBuffer& primary = lookahead_primary[slot - 1];
    int line_size = fpip->line_size;
    // A body may report more rows than max_h; neither our buffer nor the host's holds them.
    int buffer_rows = static_cast<int>(primary.size / static_cast<uint32_t>(line_size)) - PICTURE_FIRST_ROW;
    int max_rows = fpip->max_h < buffer_rows ? fpip->max_h : buffer_rows;
    copy_rows(fpip->ycp_edit, primary.pointer + static_cast<size_t>(PICTURE_FIRST_ROW) * line_size, heights[slot],
              line_size, max_rows);
    fpip->w = widths[slot];
    fpip->h = heights[slot];
    return results[slot];
}

void copy_rows(void* destination, const void* source, int rows, int line_size, int max_rows) {
    if (source == nullptr || destination == nullptr || rows <= 0 || line_size <= 0) {
        return;
    }
    if (rows > max_rows) {
        rows = max_rows;
    }
    if (rows > 0) {
        memcpy(destination, source, static_cast<size_t>(rows) * static_cast<size_t>(line_size));
    }
}

void copy_picture(void* destination, int destination_pitch, const void* source, int source_pitch, int w, int h,
                  int max_rows) {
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
    if (row_bytes > static_cast<size_t>(source_pitch)) row_bytes = static_cast<size_t>(source_pitch);
    if (row_bytes > static_cast<size_t>(destination_pitch)) row_bytes = static_cast<size_t>(destination_pitch);
    const uint8_t* from = static_cast<const uint8_t*>(source);
    uint8_t* to = static_cast<uint8_t*>(destination);
    for (int y = 0; y < rows; ++y) {
        memcpy(to + static_cast<size_t>(y) * destination_pitch, from + static_cast<size_t>(y) * source_pitch,
               row_bytes);
    }
}
