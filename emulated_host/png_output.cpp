// PNG pictures of the main job, drawn into RGB buffers and written with stb_image_write.
#include "emulated_host/png_output.h"

#include "emulated_host/y4m.h"

#include <windows.h>

#include <stdio.h>
#include <string.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include "stb_image_write.h"

namespace emuhost {

namespace {

// Builds RGB pictures in memory and turns them into PNG files. Each public function sizes a
// Canvas, draws on it and hands it to write_png, which encodes it into a byte vector through
// append_bytes and then writes that vector by way of a ".part" file. Pixels are three bytes in R,
// G, B order, in rows packed from the top down, and the stride given to the encoder relies on
// that. Drawing ends in put, so shapes and text that reach past the edge are clipped.
struct Canvas {
    int w;
    int h;
    std::vector<unsigned char> rgb;
    Canvas(int width, int height, unsigned char shade)
        : w(width), h(height), rgb(static_cast<size_t>(width) * height * 3, shade) {}
    // The casts keep only the low eight bits, so callers pass levels already within 0 to 255.
    void put(int x, int y, int r, int g, int b) {
        if (x < 0 || y < 0 || x >= w || y >= h) return;
        unsigned char* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
        p[0] = static_cast<unsigned char>(r);
        p[1] = static_cast<unsigned char>(g);
        p[2] = static_cast<unsigned char>(b);
    }
    // x1 and y1 are exclusive: a rectangle whose ends meet, such as a bar of height 0, draws
    // nothing.
    void fill(int x0, int y0, int x1, int y1, int r, int g, int b) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) put(x, y, r, g, b);
    }
};

int clamp_255(int value) {
    return value < 0 ? 0 : (value > 255 ? 255 : value);
}

// Limited-range BT.601 to RGB, through the 8-bit levels the clip is written with.
void to_rgb(const PIXEL_YC& pixel, int* r, int* g, int* b) {
    // The factors are scaled by 256, and the + 128 below rounds before the shift. Level 235
    // without colour gives 219 * 298 = 65262, and (65262 + 128) >> 8 = 255; level 16 gives 0.
    int y = (luma_8bit(pixel.y) - 16) * 298;
    int u = chroma_8bit(pixel.cb) - 128;
    int v = chroma_8bit(pixel.cr) - 128;
    *r = clamp_255((y + 409 * v + 128) >> 8);
    *g = clamp_255((y - 100 * u - 208 * v + 128) >> 8);
    *b = clamp_255((y + 516 * u + 128) >> 8);
}

// A 5 x 7 font of what the chart's labels use; each row's five bits, high bit on the left.
struct Glyph {
    char c;
    unsigned char rows[7];
};
const Glyph GLYPHS[] = {
    {'0', {14, 17, 19, 21, 25, 17, 14}}, {'1', {4, 12, 4, 4, 4, 4, 14}},   {'2', {14, 17, 1, 2, 4, 8, 31}},
    {'3', {31, 2, 4, 2, 1, 17, 14}},     {'4', {2, 6, 10, 18, 31, 2, 2}},  {'5', {31, 16, 30, 1, 1, 17, 14}},
    {'6', {6, 8, 16, 30, 17, 17, 14}},   {'7', {31, 1, 2, 4, 8, 8, 8}},    {'8', {14, 17, 17, 14, 17, 17, 14}},
    {'9', {14, 17, 17, 15, 1, 2, 12}},   {'.', {0, 0, 0, 0, 0, 12, 12}},   {'a', {0, 0, 14, 1, 15, 17, 15}},
    {'b', {16, 16, 22, 25, 17, 17, 30}}, {'c', {0, 0, 14, 16, 16, 17, 14}}, {'d', {1, 1, 13, 19, 17, 17, 15}},
    {'e', {0, 0, 14, 17, 31, 16, 14}},   {'f', {6, 9, 8, 28, 8, 8, 8}},    {'h', {16, 16, 22, 25, 17, 17, 17}},
    {'i', {4, 0, 12, 4, 4, 4, 14}},      {'l', {12, 4, 4, 4, 4, 4, 14}},   {'m', {0, 0, 26, 21, 21, 17, 17}},
    {'n', {0, 0, 22, 25, 17, 17, 17}},   {'o', {0, 0, 14, 17, 17, 17, 14}}, {'p', {0, 0, 30, 17, 30, 16, 16}},
    {'r', {0, 0, 22, 25, 16, 16, 16}},   {'s', {0, 0, 14, 16, 14, 1, 30}}, {'t', {8, 8, 28, 8, 8, 9, 6}},
    {'u', {0, 0, 17, 17, 17, 19, 13}},   {'x', {0, 0, 17, 10, 4, 10, 17}}, {'y', {0, 0, 17, 17, 15, 1, 14}},
    {'/', {1, 1, 2, 4, 8, 16, 16}},      {'-', {0, 0, 0, 31, 0, 0, 0}},
};

// x and y are the top left corner of the first character. A character without a glyph, such as a
// space, draws nothing but still takes its place, and long text is not wrapped.
void draw_text(Canvas& canvas, int x, int y, const std::string& text, int scale) {
    for (char c : text) {
        for (const Glyph& glyph : GLYPHS) {
            if (glyph.c != c) continue;
            // 16 >> column tests the leftmost column with bit 16 and the last with bit 1; each set
            // bit becomes a square of scale x scale pixels.
            for (int row = 0; row < 7; ++row)
                for (int column = 0; column < 5; ++column)
                    if (glyph.rows[row] & (16 >> column))
                        canvas.fill(x + column * scale, y + row * scale, x + (column + 1) * scale,
                                    y + (row + 1) * scale, 20, 20, 20);
        }
        // Five columns and one of space: at scale 2 a character takes 12 pixels.
        x += 6 * scale;
    }
}

// The encoder's output callback; context is the vector given to stbi_write_png_to_func. Appending
// keeps the result right however many pieces arrive.
void append_bytes(void* context, void* data, int size) {
    std::vector<unsigned char>* out = static_cast<std::vector<unsigned char>*>(context);
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

bool write_png(const std::string& path, const Canvas& canvas, std::string* error) {
    std::vector<unsigned char> png;
    if (!stbi_write_png_to_func(&append_bytes, &png, canvas.w, canvas.h, 3, canvas.rgb.data(), canvas.w * 3)) {
        *error = path + ": the picture could not be encoded";
        return false;
    }
    std::string part = path + ".part";
    // Removed before the write, so that when the write fails an earlier picture is not taken for
    // this one.
    DeleteFileA(path.c_str());
    FILE* file = fopen(part.c_str(), "wb");
    bool ok = file != nullptr && fwrite(png.data(), 1, png.size(), file) == png.size();
    // fclose stands before ok so that the file is closed after a short write too. Its result
    // counts because buffered bytes may reach the disk only here.
    ok = file != nullptr && fclose(file) == 0 && ok;
    if (!ok || !MoveFileExA(part.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        DeleteFileA(part.c_str());
        *error = path + ": cannot be written";
        return false;
    }
    return true;
}

}  // namespace

// Both pictures need at least w * h pixels in rows of exactly w, without padding. With w = 40 the
// canvas is 88 wide and the after picture starts at column 48.
bool write_side_by_side_png(const std::string& path, const std::vector<PIXEL_YC>& before,
                            const std::vector<PIXEL_YC>& after, int w, int h, std::string* error) {
    const int gap = 8;
    Canvas canvas(2 * w + gap, h, 255);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int r, g, b;
            to_rgb(before[static_cast<size_t>(y) * w + x], &r, &g, &b);
            canvas.put(x, y, r, g, b);
            to_rgb(after[static_cast<size_t>(y) * w + x], &r, &g, &b);
            canvas.put(w + gap + x, y, r, g, b);
        }
    }
    return write_png(path, canvas, error);
}

bool write_bar_chart_png(const std::string& path, const std::string& title, const std::vector<ChartBar>& bars,
                         std::string* error) {
    const int scale = 2, bar_w = 90, spacing = 40, top = 50, chart_h = 300, bottom = 60;
    // Three bars give 40 + 3 * 130 = 430 pixels; one or two would give less than 400, which is
    // kept as the minimum.
    int w = spacing + static_cast<int>(bars.size()) * (bar_w + spacing);
    if (w < 400) w = 400;
    Canvas canvas(w, top + chart_h + bottom, 255);
    double highest = 0;
    for (const ChartBar& bar : bars) highest = bar.value > highest ? bar.value : highest;
    draw_text(canvas, spacing, 15, title, scale);
    canvas.fill(spacing / 2, top + chart_h, w - spacing / 2, top + chart_h + 2, 20, 20, 20);
    for (size_t i = 0; i < bars.size(); ++i) {
        int x = spacing + static_cast<int>(i) * (bar_w + spacing);
        // The highest bar gets 270 of the 300 pixels, leaving room for the number above it. Values
        // 60 and 45 give 270 and 202. With no value above 0 the bars are flat, and nothing is
        // divided by zero.
        int bar_h = highest > 0 ? static_cast<int>(bars[i].value / highest * (chart_h - 30)) : 0;
        bool first = i == 0;
        // The first bar is grey and the later ones blue, which sets it apart as the one to compare
        // with.
        canvas.fill(x, top + chart_h - bar_h, x + bar_w, top + chart_h, first ? 150 : 40, first ? 150 : 110,
                    first ? 150 : 200);
        char value[32];
        snprintf(value, sizeof(value), "%.1f", bars[i].value);
        draw_text(canvas, x, top + chart_h - bar_h - 20, value, scale);
        draw_text(canvas, x, top + chart_h + 12, bars[i].label, scale);
    }
    return write_png(path, canvas, error);
}

}  // namespace emuhost
