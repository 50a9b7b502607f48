// Reading and writing YUV4MPEG2 clips, converted between 8-bit video levels and PIXEL_YC.
#include "emulated_host/y4m.h"

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace emuhost {

namespace {

// Converts clips between planar 8-bit files and frames of one PIXEL_YC per pixel. Reading parses
// the header, then expands each frame's planes, repeating 4:2:0 chroma over 2x2 pixels; writing
// goes the other way and averages those pixels. Both directions share the level formulas, which
// rest on this division: it rounds to nearest with halves away from zero, so -7 / 2 gives -4 and 7
// / 2 gives 4. Failures put a message in error and return false.
int divide_rounded(int numerator, int denominator) {
    return numerator >= 0 ? (numerator + denominator / 2) / denominator : -((-numerator + denominator / 2) / denominator);
}

// Filtered values can lie outside 8 bits, and a bare cast to unsigned char would wrap them around.
int clamp_8bit(int value) {
    return value < 0 ? 0 : (value > 255 ? 255 : value);
}

// Bounds the plane buffer: 16384 x 16384 in 4:4:4 takes 805306368 bytes, which still fits a 32-bit
// size_t.
const int MAX_SIDE = 16384;

bool fail(std::string* error, const std::string& text) {
    *error = text;
    return false;
}

// One header or frame line, up to the line feed, which is consumed.
bool read_line(FILE* file, std::string* line) {
    line->clear();
    for (;;) {
        int c = fgetc(file);
        if (c == EOF) return false;
        if (c == '\n') return true;
        // Stops a file without line feeds from being read whole into memory.
        if (line->size() > 4096) return false;
        line->push_back(static_cast<char>(c));
    }
}

}  // namespace

// Maps 16 to 0 and 235 to 4096. Levels beyond that range are kept, so 0 becomes -299 and converts
// back to 0.
short yc_luma(int y8) { return static_cast<short>(divide_rounded((y8 - 16) * 4096, 219)); }
// Centred on 128: 16 gives -2048 and 240 gives 2048.
short yc_chroma(int c8) { return static_cast<short>(divide_rounded((c8 - 128) * 4096, 224)); }
// Inverse of yc_luma, with clamping: 4096 gives 235, while 5000 would give 283 and ends at 255.
int luma_8bit(int y) { return clamp_8bit(16 + divide_rounded(y * 219, 4096)); }
int chroma_8bit(int c) { return clamp_8bit(128 + divide_rounded(c * 224, 4096)); }

// Builds the clip in a local and moves it out only at the end, so a failed read leaves *clip
// untouched.
bool read_y4m(const std::string& path, YcClip* clip, std::string* error) {
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) return fail(error, path + ": cannot be opened (missing or unreadable)");
    std::string header;
    bool ok = read_line(file, &header);
    if (!ok || header.compare(0, 10, "YUV4MPEG2 ") != 0) {
        fclose(file);
        return fail(error, path + ": not a YUV4MPEG2 file (no YUV4MPEG2 header line)");
    }
    YcClip result;
    // Stands when the header has no C field.
    std::string colour = "420";
    size_t at = 10;
    while (at < header.size()) {
        size_t end = header.find(' ', at);
        if (end == std::string::npos) end = header.size();
        std::string field = header.substr(at, end - at);
        at = end + 1;
        // Consecutive spaces give an empty field, which has no tag letter to look at.
        if (field.empty()) continue;
        std::string value = field.substr(1);
        switch (field[0]) {
        // atoi gives 0 for text that isn't a number, and the size check after the loop rejects it.
        case 'W': result.w = atoi(value.c_str()); break;
        case 'H': result.h = atoi(value.c_str()); break;
        case 'F': result.rate = value; break;
        case 'A': result.aspect = value; break;
        case 'C': colour = value; break;
        case 'I':
            if (value != "p" && value != "?") {
                fclose(file);
                return fail(error, path + ": interlaced (I" + value + ") clips are not supported, only progressive");
            }
            break;
        default: break;  // X comments and fields of no use here
        }
    }
    if (result.w <= 0 || result.h <= 0 || result.w > MAX_SIDE || result.h > MAX_SIDE) {
        fclose(file);
        return fail(error, path + ": malformed header: no valid W and H");
    }
    // Whole names are compared, so a variant such as 420p10, whose samples take more than one
    // byte, is refused.
    if (colour == "444") {
        result.chroma = ChromaLayout::YUV444;
    } else if (colour == "420" || colour == "420jpeg" || colour == "420paldv" || colour == "420mpeg2") {
        result.chroma = ChromaLayout::YUV420;
    } else {
        fclose(file);
        return fail(error, path + ": colour space C" + colour + " is not supported (only 8-bit C420 and C444)");
    }

    // Odd sizes round up: a 5-pixel row has 3 chroma samples, the last covering one column.
    int cw = result.chroma == ChromaLayout::YUV444 ? result.w : (result.w + 1) / 2;
    int ch = result.chroma == ChromaLayout::YUV444 ? result.h : (result.h + 1) / 2;
    size_t luma_bytes = static_cast<size_t>(result.w) * result.h;
    size_t chroma_bytes = static_cast<size_t>(cw) * ch;
    std::vector<unsigned char> planes(luma_bytes + 2 * chroma_bytes);
    std::string frame_line;
    for (;;) {
        // Peeks one byte to tell a clean end after a whole frame from a damaged frame line.
        int first = fgetc(file);
        if (first == EOF) break;
        ungetc(first, file);
        // Only the first five characters are checked, so parameters after FRAME are ignored.
        if (!read_line(file, &frame_line) || frame_line.compare(0, 5, "FRAME") != 0) {
            fclose(file);
            return fail(error, path + ": malformed frame " + std::to_string(result.frames.size()) + " (no FRAME line)");
        }
        // One read takes the luma, Cb and Cr planes, which lie back to back.
        if (fread(planes.data(), 1, planes.size(), file) != planes.size()) {
            fclose(file);
            return fail(error, path + ": frame " + std::to_string(result.frames.size()) + " is cut short");
        }
        std::vector<PIXEL_YC> frame(luma_bytes);
        const unsigned char* u = planes.data() + luma_bytes;
        const unsigned char* v = u + chroma_bytes;
        for (int y = 0; y < result.h; ++y) {
            int cy = result.chroma == ChromaLayout::YUV444 ? y : y / 2;
            for (int x = 0; x < result.w; ++x) {
                int cx = result.chroma == ChromaLayout::YUV444 ? x : x / 2;
                PIXEL_YC& pixel = frame[static_cast<size_t>(y) * result.w + x];
                pixel.y = yc_luma(planes[static_cast<size_t>(y) * result.w + x]);
                pixel.cb = yc_chroma(u[static_cast<size_t>(cy) * cw + cx]);
                pixel.cr = yc_chroma(v[static_cast<size_t>(cy) * cw + cx]);
            }
        }
        result.frames.push_back(std::move(frame));
    }
    fclose(file);
    if (result.frames.empty()) return fail(error, path + ": holds no frame");
    *clip = std::move(result);
    return true;
}

// Takes size, rate, aspect and chroma from layout but ignores its own frames. The data goes to a
// .part file that is renamed at the end, so path never holds a half-written clip.
bool write_y4m(const std::string& path, const YcClip& layout, const std::vector<std::vector<PIXEL_YC>>& frames,
               std::string* error) {
    std::string part = path + ".part";
    // Removes an earlier clip first, so a failed write can't leave it to pass for the new result.
    DeleteFileA(path.c_str());
    FILE* file = fopen(part.c_str(), "wb");
    if (file == nullptr) return fail(error, part + ": cannot be written");
    const bool full = layout.chroma == ChromaLayout::YUV444;
    int w = layout.w, h = layout.h;
    int cw = full ? w : (w + 1) / 2;
    int ch = full ? h : (h + 1) / 2;
    bool ok = fprintf(file, "YUV4MPEG2 W%d H%d F%s Ip A%s C%s\n", w, h, layout.rate.c_str(), layout.aspect.c_str(),
                      full ? "444" : "420jpeg") > 0;
    std::vector<unsigned char> planes(static_cast<size_t>(w) * h + 2 * static_cast<size_t>(cw) * ch);
    for (const std::vector<PIXEL_YC>& frame : frames) {
        if (!ok) break;
        // The loops below index by w and h, so a shorter frame would be read past its end.
        if (frame.size() != static_cast<size_t>(w) * h) {
            ok = false;
            break;
        }
        unsigned char* u = planes.data() + static_cast<size_t>(w) * h;
        unsigned char* v = u + static_cast<size_t>(cw) * ch;
        for (size_t i = 0; i < frame.size(); ++i) planes[i] = static_cast<unsigned char>(luma_8bit(frame[i].y));
        for (int cy = 0; cy < ch; ++cy) {
            for (int cx = 0; cx < cw; ++cx) {
                int sum_cb = 0, sum_cr = 0, count = 0;
                int step = full ? 1 : 2;
                for (int dy = 0; dy < step; ++dy) {
                    for (int dx = 0; dx < step; ++dx) {
                        int x = cx * step + dx, y = cy * step + dy;
                        // At an odd edge the block is cut: with w = 5, cx = 2 covers x = 4 and
                        // skips 5. The block's first pixel is always inside, so count is at least
                        // 1 for the division.
                        if (x >= w || y >= h) continue;
                        sum_cb += frame[static_cast<size_t>(y) * w + x].cb;
                        sum_cr += frame[static_cast<size_t>(y) * w + x].cr;
                        ++count;
                    }
                }
                // Averages at PIXEL_YC precision and drops to 8 bits once, which avoids rounding
                // each pixel separately.
                u[static_cast<size_t>(cy) * cw + cx] = static_cast<unsigned char>(chroma_8bit(divide_rounded(sum_cb, count)));
                v[static_cast<size_t>(cy) * cw + cx] = static_cast<unsigned char>(chroma_8bit(divide_rounded(sum_cr, count)));
            }
        }
        ok = fputs("FRAME\n", file) >= 0 && fwrite(planes.data(), 1, planes.size(), file) == planes.size();
    }
    // fclose stands first so that it runs even after a failure. Its result counts because buffered
    // data may only reach the disk here, and the file must be closed before the rename.
    ok = fclose(file) == 0 && ok;
    if (!ok || !MoveFileExA(part.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        DeleteFileA(part.c_str());
        return fail(error, path + ": writing the clip failed");
    }
    return true;
}

}  // namespace emuhost
