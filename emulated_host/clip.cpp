// The generated clip: moving gradients plus pseudo-noise, a pure function of frame and position.
#include "emulated_host/emulated_host.h"

#include <string.h>

#include <vector>

namespace emuhost {

// Each step can be undone (a xor with a right shift, a multiplication by an odd number modulo
// 2^32), so different inputs never give the same output. 0 stays 0.
uint32_t mix_bits(uint32_t value) {
    value ^= value >> 16;
    value *= 0x7feb352dU;
    value ^= value >> 15;
    value *= 0x846ca68bU;
    value ^= value >> 16;
    return value;
}

namespace {

// Periods a little longer than the nominal ranges, so a few values fall outside them.
const int Y_PERIOD = 4400;
const int C_PERIOD = 4400;

// The reference formula for one pixel. render_rows computes the same values in another way, so a
// change to either must be made in both, or pixel() and render() disagree.
PIXEL_YC make_pixel(int frame, int x, int y, int w, int h) {
    uint32_t noise = mix_bits(static_cast<uint32_t>(frame) * 0x9e3779b9U ^ static_cast<uint32_t>(y) * 0x85ebca6bU ^
                         static_cast<uint32_t>(x));
    // For frames from 0 on, the remainder is 0 to 4399 and the noise adds -32 to 31, so luma runs
    // from -182 to 4280 and fits a short.
    int luma = (x * 4096 / w + y * 512 / h + frame * 53) % Y_PERIOD - 150 + static_cast<int>(noise & 63) - 32;
    int cb = (y * 4096 / h + frame * 29) % C_PERIOD - 2200 + static_cast<int>((noise >> 8) & 31) - 16;
    int cr = ((x + frame * 7) % 2200) * 2 - 2200 + static_cast<int>((noise >> 16) & 127) - 64;
    PIXEL_YC pixel;
    pixel.y = static_cast<short>(luma);
    pixel.cb = static_cast<short>(cb);
    pixel.cr = static_cast<short>(cr);
    return pixel;
}

}  // namespace

Clip::Clip(const ClipGeometry& geometry)
    : w_(geometry.w),
      h_(geometry.h),
      frame_n_(geometry.frame_n),
      max_w_(geometry.max_w > geometry.w ? geometry.max_w : geometry.w),
      max_h_(geometry.max_h > geometry.h ? geometry.max_h : geometry.h),
      line_size_(0) {
    // max_w_ is never below w_, so a line holds at least the picture's width; line_padding is in
    // bytes, not pixels.
    line_size_ = max_w_ * static_cast<int>(sizeof(PIXEL_YC)) + geometry.line_padding;
}

// The same values as make_pixel, with the divisions taken out of the inner loop: the benchmark
// renders every input frame on the host's thread, where it would otherwise cost more than a
// light filter does.
void Clip::render(int frame, PIXEL_YC* out) const {
    render_rows(frame, out, line_size_, w_, h_);
}

// Writes the top left columns x rows pixels, cut to the clip's size, and leaves the rest of out
// alone. The gradients still scale by w_ and h_, so a partial picture equals that corner of the
// full one. row_bytes is the stride of the caller's buffer.
void Clip::render_rows(int frame, PIXEL_YC* out, int row_bytes, int columns, int rows) const {
    if (columns > w_) columns = w_;
    if (rows > h_) rows = h_;
    if (columns <= 0 || rows <= 0) {
        return;
    }
    std::vector<int> column_luma(static_cast<size_t>(columns));
    std::vector<int> column_cr(static_cast<size_t>(columns));
    // Taking the remainder early keeps the sums below small. It agrees with make_pixel for frames
    // from 0 on; a negative frame gives a negative remainder and can differ.
    int frame_luma = (frame * 53) % Y_PERIOD;
    int frame_cr = (frame * 7) % 2200;
    for (int x = 0; x < columns; ++x) {
        column_luma[x] = x * 4096 / w_;
        column_cr[x] = (x + frame_cr) % 2200;
    }
    for (int y = 0; y < rows; ++y) {
        PIXEL_YC* row = reinterpret_cast<PIXEL_YC*>(reinterpret_cast<uint8_t*>(out) + static_cast<size_t>(y) * row_bytes);
        int row_luma = y * 512 / h_ + frame_luma;
        int cb = (y * 4096 / h_ + frame * 29) % C_PERIOD - 2200;
        // Multiplication binds tighter than xor, so xoring x in later gives the same seed as
        // make_pixel's single expression.
        uint32_t row_seed = static_cast<uint32_t>(frame) * 0x9e3779b9U ^ static_cast<uint32_t>(y) * 0x85ebca6bU;
        for (int x = 0; x < columns; ++x) {
            uint32_t noise = mix_bits(row_seed ^ static_cast<uint32_t>(x));
            // At most 4095 + 511 + 4399 = 9005, so two subtractions of the period are enough to
            // replace a division.
            int luma = column_luma[x] + row_luma;
            while (luma >= Y_PERIOD) luma -= Y_PERIOD;
            row[x].y = static_cast<short>(luma - 150 + static_cast<int>(noise & 63) - 32);
            row[x].cb = static_cast<short>(cb + static_cast<int>((noise >> 8) & 31) - 16);
            row[x].cr = static_cast<short>(column_cr[x] * 2 - 2200 + static_cast<int>((noise >> 16) & 127) - 64);
        }
    }
}

// Unlike render_rows, this does not cut x and y to the clip; the formula is evaluated for whatever
// position is given.
PIXEL_YC Clip::pixel(int frame, int x, int y) const {
    return make_pixel(frame, x, y, w_, h_);
}

namespace {

// The first sample of frame n: n frames of VIDEO_SCALE / VIDEO_RATE seconds.
int64_t first_sample(int frame) {
    return static_cast<int64_t>(frame) * AUDIO_RATE * VIDEO_SCALE / VIDEO_RATE;
}

}  // namespace

int Clip::audio_samples(int frame) const {
    return static_cast<int>(first_sample(frame + 1) - first_sample(frame));
}

// A sawtooth per channel under noise, loud enough that a gain saturates some samples.
void Clip::render_audio(int frame, short* out) const {
    int64_t first = first_sample(frame);
    int count = audio_samples(frame);
    for (int i = 0; i < count; ++i) {
        int64_t t = first + i;
        for (int channel = 0; channel < AUDIO_CHANNELS; ++channel) {
            uint32_t noise = mix_bits(static_cast<uint32_t>(t) * 0x9e3779b9U ^ static_cast<uint32_t>(channel));
            int period = 200 + 73 * channel;
            int saw = static_cast<int>(t % period) * 50000 / period - 25000;
            out[i * AUDIO_CHANNELS + channel] = static_cast<short>(saw + static_cast<int>(noise & 1023) - 512);
        }
    }
}

// Drops the padding after each row, so pictures held with different line sizes can be compared
// byte for byte.
std::vector<uint8_t> pack_picture(const PIXEL_YC* picture, int w, int h, int line_size) {
    size_t row_bytes = static_cast<size_t>(w) * sizeof(PIXEL_YC);
    std::vector<uint8_t> packed(row_bytes * static_cast<size_t>(h));
    const uint8_t* source = reinterpret_cast<const uint8_t*>(picture);
    for (int y = 0; y < h; ++y) {
        memcpy(packed.data() + row_bytes * y, source + static_cast<size_t>(line_size) * y, row_bytes);
    }
    return packed;
}

}  // namespace emuhost
