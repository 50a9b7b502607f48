// The lookahead cache of the 4-instance build: slots 1 to 3, their page buffers, storing and serving.
#include "parallel/lookahead_cache.h"

#include <gtest/gtest.h>

#include <string.h>
#include <vector>

namespace {

const int MAX_H = 20;
const int LINE_SIZE = 64 * 6;
// Works out as (20 + 8) * 384 = 10752 bytes: the tallest picture plus 8 spare rows. With the
// picture starting four rows in, four more rows remain after row MAX_H.
const uint32_t BUFFER_BYTES = (MAX_H + 8) * LINE_SIZE;

// The tests share one global lookahead_cache, so what a test stores or resizes is still there when
// the next one begins.
class LookaheadCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Brings back the small geometry after a test that enlarged the buffers. With the geometry
        // unchanged the buffers are kept, so the invalidate below is what drops frames an earlier
        // test stored.
        ASSERT_TRUE(lookahead_cache.prepare_buffers(MAX_H, LINE_SIZE));
        lookahead_cache.invalidate();
    }

    // Fills slot s's edit or temp picture with a byte pattern, as a body would.
    static void paint(PIXEL_YC* picture, int rows, uint8_t value) {
        memset(picture, value, static_cast<size_t>(rows) * LINE_SIZE);
    }

    // The record points into the caller's vector, which must outlive it and must not be resized
    // while it is in use.
    FILTER_PROC_INFO host_record(std::vector<uint8_t>& edit) {
        // The 64 bytes past the last row are a guard: a copy of one row too many overwrites 0xEE
        // there and still shows up when MAX_H rows are served.
        edit.assign(static_cast<size_t>(MAX_H) * LINE_SIZE + 64, 0xEE);
        FILTER_PROC_INFO fpip = {};
        fpip.ycp_edit = reinterpret_cast<PIXEL_YC*>(edit.data());
        fpip.max_h = MAX_H;
        fpip.line_size = LINE_SIZE;
        return fpip;
    }
};

// No fixture here, so neither prepare_buffers nor invalidate runs for this test: find_frame has to
// answer -1 without them.
TEST(LookaheadCacheFresh, FindsNothingBeforeAnythingIsStored) {
    for (int frame : {0, 1, 2, 100, -1}) {
        if (frame == -1) continue;  // the host never asks for a negative frame
        EXPECT_EQ(lookahead_cache.find_frame(frame), -1) << frame;
    }
}

TEST_F(LookaheadCacheTest, PreparedBuffersAreZeroedPagesForTheBuildsSlotsOnly) {
    // Slots are numbered from 1 but the array from 0, so slot 3 lives in slots[2].
    for (int slot = 1; slot <= 3; ++slot) {
        for (FrameBuffer* buffer : {&lookahead_cache.slots[slot - 1].primary, &lookahead_cache.slots[slot - 1].secondary}) {
            ASSERT_NE(buffer->pointer, nullptr);
            EXPECT_EQ(buffer->size, BUFFER_BYTES);
            std::vector<uint8_t> zeros(BUFFER_BYTES, 0);
            EXPECT_EQ(memcmp(buffer->pointer, zeros.data(), BUFFER_BYTES), 0);
        }
    }
    // The array has places for slots 4 to 7 as well; with four instances they must stay
    // unallocated.
    for (int slot = 4; slot <= 7; ++slot) {
        EXPECT_EQ(lookahead_cache.slots[slot - 1].primary.pointer, nullptr);
        EXPECT_EQ(lookahead_cache.slots[slot - 1].secondary.pointer, nullptr);
    }
}

TEST_F(LookaheadCacheTest, SlotPicturesStartFourRowsIntoTheirBuffers) {
    PIXEL_YC* edit;
    PIXEL_YC* temp;
    lookahead_cache.slot_pictures(2, LINE_SIZE, &edit, &temp);
    // Slot 2 is slots[1], and four rows are 4 * 384 = 1536 bytes.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(edit), lookahead_cache.slots[1].primary.pointer + 4 * LINE_SIZE);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(temp), lookahead_cache.slots[1].secondary.pointer + 4 * LINE_SIZE);
}

TEST_F(LookaheadCacheTest, ServesExactlyTheStoredRowsAndSizeAndStaysValid) {
    PIXEL_YC* edit;
    PIXEL_YC* temp;
    lookahead_cache.slot_pictures(1, LINE_SIZE, &edit, &temp);
    paint(edit, 10, 0x11);
    // Stores frame 7 as 50 x 10 with the body's result FALSE. That FALSE comes back from
    // serve_slot as the frame's answer, so it does not mean that serving failed.
    lookahead_cache.store_slot(1, 7, 50, 10, edit, LINE_SIZE, FALSE);
    EXPECT_EQ(lookahead_cache.find_frame(7), 1);

    // Serving twice shows that a slot is not used up by it. Each round gets a fresh host record,
    // so bytes copied in the first cannot pass for the second's.
    for (int serving = 0; serving < 2; ++serving) {
        std::vector<uint8_t> host_edit;
        FILTER_PROC_INFO fpip = host_record(host_edit);
        EXPECT_EQ(lookahead_cache.serve_slot(1, &fpip), FALSE) << "the body's own result for the frame";
        EXPECT_EQ(fpip.w, 50);
        EXPECT_EQ(fpip.h, 10);
        // Ten rows are 3840 bytes: byte 3839 is the last one copied and byte 3840 must keep the
        // fill.
        EXPECT_EQ(host_edit[10 * LINE_SIZE - 1], 0x11);
        EXPECT_EQ(host_edit[10 * LINE_SIZE], 0xEE) << "one row too many copied";
    }
    EXPECT_EQ(lookahead_cache.find_frame(7), 1);
}

TEST_F(LookaheadCacheTest, AnExchangedResultIsServedFromTheSecondaryBuffer) {
    PIXEL_YC* edit;
    PIXEL_YC* temp;
    lookahead_cache.slot_pictures(3, LINE_SIZE, &edit, &temp);
    paint(edit, MAX_H, 0x22);
    paint(temp, MAX_H, 0x33);
    // Saved before storing, because store_slot exchanges the slot's two buffers when it is handed
    // the temp picture, and the old primary pages become the secondary ones.
    uint8_t* primary_before = lookahead_cache.slots[2].primary.pointer;
    // The body swapped ycp_edit and ycp_temp once: its result is the temp picture.
    lookahead_cache.store_slot(3, 9, 64, MAX_H, temp, LINE_SIZE, TRUE);
    EXPECT_EQ(lookahead_cache.slots[2].secondary.pointer, primary_before);
    EXPECT_EQ(lookahead_cache.slots[2].primary.size, BUFFER_BYTES);
    std::vector<uint8_t> host_edit;
    FILTER_PROC_INFO fpip = host_record(host_edit);
    EXPECT_EQ(lookahead_cache.serve_slot(3, &fpip), TRUE);
    EXPECT_EQ(host_edit[0], 0x33);

    // Swapped twice, or never: the result is the edit picture and nothing is exchanged.
    lookahead_cache.slot_pictures(3, LINE_SIZE, &edit, &temp);
    // The pictures were fetched again above because the exchange left the old edit pointer inside
    // the secondary buffer; passing that one would count as the temp picture.
    uint8_t* primary_now = lookahead_cache.slots[2].primary.pointer;
    lookahead_cache.store_slot(3, 10, 64, MAX_H, edit, LINE_SIZE, TRUE);
    EXPECT_EQ(lookahead_cache.slots[2].primary.pointer, primary_now);
}

TEST_F(LookaheadCacheTest, TheLowerSlotWinsWhenTwoHoldTheSameFrame) {
    PIXEL_YC* edit;
    PIXEL_YC* temp;
    // Slot 3 is stored first, so the answer 2 cannot come from the earliest store winning.
    for (int slot : {3, 2}) {
        lookahead_cache.slot_pictures(slot, LINE_SIZE, &edit, &temp);
        lookahead_cache.store_slot(slot, 5, 64, 4, edit, LINE_SIZE, TRUE);
    }
    EXPECT_EQ(lookahead_cache.find_frame(5), 2);
}

TEST_F(LookaheadCacheTest, InvalidateEmptiesTheSlotsButLeavesSizesAndPictures) {
    PIXEL_YC* edit;
    PIXEL_YC* temp;
    lookahead_cache.slot_pictures(1, LINE_SIZE, &edit, &temp);
    paint(edit, 3, 0x44);
    lookahead_cache.store_slot(1, 12, 33, 3, edit, LINE_SIZE, TRUE);
    lookahead_cache.invalidate();
    EXPECT_EQ(lookahead_cache.find_frame(12), -1);
    // Width, height and pixels outlive invalidate, so they do not tell whether a slot holds a
    // frame; find_frame does.
    EXPECT_EQ(lookahead_cache.slot(1).w, 33);
    EXPECT_EQ(lookahead_cache.slot(1).h, 3);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(edit)[0], 0x44);
}

TEST_F(LookaheadCacheTest, AHeightAboveMaxHCopiesNoMoreThanMaxHRows) {
    PIXEL_YC* edit;
    PIXEL_YC* temp;
    lookahead_cache.slot_pictures(1, LINE_SIZE, &edit, &temp);
    paint(edit, MAX_H, 0x55);
    // Stores a height of 70 where the host's picture has 20 rows. Serving reports all 70 but
    // copies 20, so the byte at 20 * 384 = 7680, the first guard byte, stays 0xEE.
    lookahead_cache.store_slot(1, 3, 64, MAX_H + 50, edit, LINE_SIZE, TRUE);
    std::vector<uint8_t> host_edit;
    FILTER_PROC_INFO fpip = host_record(host_edit);
    lookahead_cache.serve_slot(1, &fpip);
    EXPECT_EQ(fpip.h, MAX_H + 50);
    EXPECT_EQ(host_edit[MAX_H * LINE_SIZE - 1], 0x55);
    EXPECT_EQ(host_edit[MAX_H * LINE_SIZE], 0xEE);
}

TEST_F(LookaheadCacheTest, ANewGeometryResizesTheBuffersAndDropsTheFramesHeld) {
    PIXEL_YC* edit;
    PIXEL_YC* temp;
    lookahead_cache.slot_pictures(1, LINE_SIZE, &edit, &temp);
    lookahead_cache.store_slot(1, 4, 64, 4, edit, LINE_SIZE, TRUE);
    // Doubling both gives (40 + 8) * 768 = 36864 bytes per buffer. Picture pointers fetched before
    // this call must not be used after it.
    ASSERT_TRUE(lookahead_cache.prepare_buffers(MAX_H * 2, LINE_SIZE * 2));
    EXPECT_EQ(lookahead_cache.find_frame(4), -1);
    EXPECT_EQ(lookahead_cache.slots[0].primary.size, static_cast<uint32_t>((MAX_H * 2 + 8) * LINE_SIZE * 2));
    // The same geometry again changes nothing.
    uint8_t* pointer = lookahead_cache.slots[0].primary.pointer;
    ASSERT_TRUE(lookahead_cache.prepare_buffers(MAX_H * 2, LINE_SIZE * 2));
    EXPECT_EQ(lookahead_cache.slots[0].primary.pointer, pointer);
}

TEST_F(LookaheadCacheTest, AnImpossibleGeometryPreparesNothing) {
    EXPECT_FALSE(lookahead_cache.prepare_buffers(MAX_H, 0));
    // This height times 384 bytes goes far beyond 32 bits, so the call has to refuse it and not go
    // on with a wrapped, much smaller size.
    EXPECT_FALSE(lookahead_cache.prepare_buffers(0x7fff0000, LINE_SIZE));
}

TEST(FrameBufferTest, ResetToZeroFreesAndResetToASizeAllocatesZeroedPages) {
    FrameBuffer buffer;
    buffer.reset(10000);
    ASSERT_NE(buffer.pointer, nullptr);
    EXPECT_EQ(buffer.size, 10000u);
    // Dirties the pages first, so the zero found at byte 4999 after the smaller reset shows that
    // old contents do not survive.
    memset(buffer.pointer, 0x5A, 10000);
    buffer.reset(5000);
    ASSERT_NE(buffer.pointer, nullptr);
    EXPECT_EQ(buffer.size, 5000u);
    EXPECT_EQ(buffer.pointer[4999], 0);
    buffer.reset(0);
    EXPECT_EQ(buffer.pointer, nullptr);
    EXPECT_EQ(buffer.size, 0u);
}

}  // namespace
