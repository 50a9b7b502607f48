// main_job: plays a clip (a .y4m file, or a generated one) through the sample body alone and
// through each build, and writes the filtered clip, a frame before and after, and a chart of
// frames per second.
#include "emulated_host/emulated_host.h"
#include "emulated_host/png_output.h"
#include "emulated_host/y4m.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

using namespace emuhost;

namespace {

const char USAGE[] =
    "usage: main_job <build-dir> [--input clip.y4m] [--out DIR] [--size WxH] [--frames N] [--radius R]\n"
    "                [--dist DIR]\n"
    "Plays the clip (without --input a generated one, --size and --frames long) through the sample body\n"
    "alone and through DIST/n<N>/Tandrel.auf for each build (DIST defaults to <build-dir>/dist), and\n"
    "writes DIR/filtered.y4m, DIR/before_after.png and DIR/fps.png (DIR defaults to <build-dir>/main_job).\n"
    "The generated clip is 640x360, 48 frames; --radius sets the sample body's radius (2).\n"
    "--help: this text.\n";

// ---------------------------------------------------------------------------------------------
// The clip's pictures in place of the emulated host's own: the table's exfunc is a copy of the
// host's with the cache services passed through and their buffers then filled with this clip's
// frame, and func_proc gets the frame in ycp_edit where the host fills it (without
// FILTER_FLAG_NO_INIT_DATA). The host keeps deciding what is held, evicted or null.

struct CacheShape {
    int w;
    int h;
};

// State behind the replaced services, which are plain functions and get no context of their own.
// There is one such state, so only one filter can be played at a time. The table must outlive the
// filter's use of it, since fp->exfunc points into it.
struct InputPictures {
    const YcClip* clip = nullptr;
    const EXFUNC* host = nullptr;
    EXFUNC table;
    FuncProc proc = nullptr;
    // The size each filter last set for its cache, needed because the plain cache call returns a
    // buffer without its dimensions.
    std::map<const FILTER_DLL*, CacheShape> caches;
    int pictures_given = 0;
};
InputPictures input;

// Copies as much of one clip frame as both sides can hold. The pitch is the destination's row
// distance in bytes, while columns counts pixels; clip rows lie clip.w pixels apart.
void copy_frame(int frame, void* out, int pitch, int columns, int rows) {
    const YcClip& clip = *input.clip;
    int last = static_cast<int>(clip.frames.size()) - 1;
    // Requests beyond either end get the nearest frame. In a clip of 48 frames, -1 gives frame 0
    // and 50 gives frame 47, so a filter that looks at neighbouring frames gets a picture at the
    // ends too.
    frame = frame < 0 ? 0 : (frame > last ? last : frame);
    columns = columns < clip.w ? columns : clip.w;
    rows = rows < clip.h ? rows : clip.h;
    for (int y = 0; y < rows; ++y) {
        memcpy(static_cast<uint8_t*>(out) + static_cast<size_t>(y) * pitch,
               &clip.frames[static_cast<size_t>(frame)][static_cast<size_t>(y) * clip.w],
               static_cast<size_t>(columns) * sizeof(PIXEL_YC));
    }
    // play checks this count at the end to prove that the filter was fed from the clip.
    ++input.pictures_given;
}

void fill_cache_buffer(FILTER_DLL* fp, int frame, void* picture) {
    // A null from the host is passed on unfilled, so the filter has to cope with it just as it
    // would without the clip.
    if (picture == nullptr) return;
    std::map<const FILTER_DLL*, CacheShape>::const_iterator shape = input.caches.find(fp);
    if (shape == input.caches.end()) return;  // the host gave a picture without a cache: leave it
    // Rows of the cache are its own width apart.
    copy_frame(frame, picture, shape->second.w * static_cast<int>(sizeof(PIXEL_YC)), shape->second.w,
               shape->second.h);
}

BOOL32 __cdecl input_set_cache_size(FILTER_DLL* fp, int w, int h, int d, int flag) {
    BOOL32 result = input.host->set_ycp_filtering_cache_size(fp, w, h, d, flag);
    // Recorded only when the host accepted the size; after a refusal the earlier shape stays, and
    // with it the row distance used for filling.
    if (result) input.caches[fp] = CacheShape{w, h};
    return result;
}

// The buffer is filled on each call, even if the host already held the frame, because the host's
// copy may contain its own picture.
void* __cdecl input_cache(FILTER_DLL* fp, void* editp, int n) {
    void* picture = input.host->get_ycp_filtering_cache(fp, editp, n);
    fill_cache_buffer(fp, n, picture);
    return picture;
}

void* __cdecl input_cache_ex(FILTER_DLL* fp, void* editp, int n, int* w, int* h) {
    void* picture = input.host->get_ycp_filtering_cache_ex(fp, editp, n, w, h);
    fill_cache_buffer(fp, n, picture);
    return picture;
}

// Runs in place of the filter's func_proc. The frame must be in ycp_edit before the real function
// starts. A filter with FILTER_FLAG_NO_INIT_DATA gets no frame there and has to fetch its pictures
// through the cache services.
BOOL32 __cdecl input_proc(FILTER_DLL* fp, FILTER_PROC_INFO* fpip) {
    if ((fp->flag & FILTER_FLAG_NO_INIT_DATA) == 0) {
        copy_frame(fpip->frame, fpip->ycp_edit, fpip->line_size, fpip->w, fpip->h);
    }
    return input.proc(fp, fpip);
}

// Call once for each freshly loaded table, before init, so that a cache size set during init is
// seen. A second call on the same table would save input_proc as the real function, and it would
// then call itself without end. Only a pointer to the clip is kept, so the clip must outlive the
// run.
void give_clip_pictures(FILTER_DLL* fp, const YcClip& clip) {
    input.clip = &clip;
    input.host = fp->exfunc;
    // The host's table is copied whole first, so the services not replaced below keep working as
    // before.
    input.table = *fp->exfunc;
    input.table.set_ycp_filtering_cache_size = &input_set_cache_size;
    input.table.get_ycp_filtering_cache = &input_cache;
    input.table.get_ycp_filtering_cache_ex = &input_cache_ex;
    input.caches.clear();
    input.pictures_given = 0;
    fp->exfunc = &input.table;
    input.proc = fp->func_proc;
    if (fp->func_proc != nullptr) fp->func_proc = &input_proc;
}

// ---------------------------------------------------------------------------------------------
// The generated clip: a few shapes moving over a gradient, under noise.

YcClip generated_clip(int w, int h, int frame_n) {
    struct Shape {
        bool disc;
        int size;
        int x0, y0, dx, dy;
        short y, cb, cr;
    };
    // size is a disc's radius or half the side of a square: at height 360 the first disc has
    // radius 90. x0 and y0 give the centre in frame 0, dx and dy its movement per frame. Where
    // shapes overlap, the later one in the list covers the earlier.
    const Shape shapes[] = {
        {true, h / 4, w / 5, h / 3, 5, 2, 3300, -900, 1400},
        {false, h / 5, w / 2, h / 2, -3, 4, 1200, 1500, -500},
        {true, h / 7, 3 * w / 4, h / 5, -6, -3, 3800, 300, -1600},
    };
    YcClip clip;
    clip.w = w;
    clip.h = h;
    clip.chroma = ChromaLayout::YUV420;
    for (int f = 0; f < frame_n; ++f) {
        std::vector<PIXEL_YC> frame(static_cast<size_t>(w) * h);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                PIXEL_YC pixel;
                // In a 640x360 picture the brightness rises from 600 at the top left to 600 + 1597
                // + 797 = 2994 at the bottom right.
                pixel.y = static_cast<short>(600 + x * 1600 / w + y * 800 / h);
                pixel.cb = static_cast<short>(-300 + y * 600 / h);
                pixel.cr = static_cast<short>(-200 + x * 400 / w);
                for (const Shape& s : shapes) {
                    int cx = s.x0 + s.dx * f, cy = s.y0 + s.dy * f;
                    // Bounce within the picture.
                    int span_x = 2 * w, span_y = 2 * h;
                    // The position is folded into a range twice as wide as the picture, and the
                    // second half is mirrored. At width 640, 700 becomes 1279 - 700 = 579. The
                    // extra addition is needed since % keeps the sign: -3 becomes 1277 and then 2.
                    cx = ((cx % span_x) + span_x) % span_x;
                    cy = ((cy % span_y) + span_y) % span_y;
                    if (cx >= w) cx = span_x - 1 - cx;
                    if (cy >= h) cy = span_y - 1 - cy;
                    int ox = x - cx, oy = y - cy;
                    bool inside = s.disc ? ox * ox + oy * oy <= s.size * s.size
                                         : (ox >= -s.size && ox <= s.size && oy >= -s.size && oy <= s.size);
                    if (inside) {
                        pixel.y = s.y;
                        pixel.cb = s.cb;
                        pixel.cr = s.cr;
                    }
                }
                // One mixed value per pixel and frame supplies all three noises from separate
                // bits: -128 to 127 for y and -32 to 31 for cb and cr. The noise is added after
                // the shapes, so it covers them as well.
                uint32_t n = emuhost::mix_bits(static_cast<uint32_t>(f) * 0x9e3779b9U ^ static_cast<uint32_t>(y) * 0x85ebca6bU ^
                                      static_cast<uint32_t>(x));
                pixel.y = static_cast<short>(pixel.y + static_cast<int>(n & 255) - 128);
                pixel.cb = static_cast<short>(pixel.cb + static_cast<int>((n >> 8) & 63) - 32);
                pixel.cr = static_cast<short>(pixel.cr + static_cast<int>((n >> 16) & 63) - 32);
                frame[static_cast<size_t>(y) * w + x] = pixel;
            }
        }
        clip.frames.push_back(std::move(frame));
    }
    return clip;
}

// ---------------------------------------------------------------------------------------------
// Runs.

struct Run {
    std::string label;
    double seconds = 0;
    std::vector<std::vector<PIXEL_YC>> frames;
};

void show_progress(const std::string& label, int done, int total) {
    const int width = 30;
    // With 48 frames and 30 cells, frame 2 fills 60 / 48 = 1 cell and is shown; frame 3 gives 90 /
    // 48 = 1 again and is skipped. The first and last frames are shown in any case.
    int filled = total > 0 ? done * width / total : width;
    int before = total > 0 ? (done - 1) * width / total : 0;
    if (done != 1 && done != total && filled == before) return;  // a line only when the bar grows
    fprintf(stderr, "\r%-10s [%s%s] %d/%d frames", label.c_str(), std::string(static_cast<size_t>(filled), '#').c_str(),
            std::string(static_cast<size_t>(width - filled), '.').c_str(), done, total);
    if (done == total) fprintf(stderr, "\n");
    fflush(stderr);
}

double now_seconds() {
    LARGE_INTEGER counter, frequency;
    QueryPerformanceCounter(&counter);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// Plays the whole clip through one filter file and collects its pictures in run. On false, error
// holds the reason and run may be partly filled, so it must not be used.
bool play(const std::string& label, const std::string& path, const YcClip& clip, int radius, Run* run,
          std::string* error) {
    ClipGeometry geometry;
    geometry.w = clip.w;
    geometry.h = clip.h;
    geometry.frame_n = static_cast<int>(clip.frames.size());
    Host host(geometry);
    if (!host.load(path.c_str())) {
        *error = label + ": " + path + " cannot be loaded (Windows error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    FILTER_DLL* fp = host.get_table();
    if (fp == nullptr || fp->func_proc == nullptr) {
        *error = label + ": " + path + " gives no filter table with a func_proc";
        return false;
    }
    // The pictures are hooked in before init, and the track is set after it, so that init cannot
    // overwrite the radius. Neither step is part of the measured time.
    give_clip_pictures(fp, clip);
    host.init();
    if (fp->track_n > 0) host.set_track(0, radius);
    run->label = label;
    run->frames.clear();
    double start = now_seconds();
    for (int f = 0; f < geometry.frame_n; ++f) {
        ProcResult result = host.proc(f);
        // The size check also guards the copy below, which writes result.picture.size() bytes into
        // a frame of the clip's size.
        if (!result.called || !result.value || result.picture.size() != clip.frames[0].size() * sizeof(PIXEL_YC)) {
            *error = label + ": func_proc failed at frame " + std::to_string(f);
            return false;
        }
        std::vector<PIXEL_YC> frame(clip.frames[0].size());
        memcpy(frame.data(), result.picture.data(), result.picture.size());
        run->frames.push_back(std::move(frame));
        show_progress(label, f + 1, geometry.frame_n);
    }
    // The time covers the copying of results and the progress bar as well as the filter, equally
    // for the body and the builds.
    run->seconds = now_seconds() - start;
    host.exit();
    host.unload();
    // Without this check, a filter fed only with the host's own pictures could still match the
    // body, and the comparison would say nothing about the clip.
    if (input.pictures_given == 0) {
        *error = label + ": the filter got none of the clip's pictures (the host's services changed?)";
        return false;
    }
    return true;
}

// Each digit in the text is a count of its own and other characters merely separate: "1,2,4" gives
// 1, 2 and 4, while "12" would give 1 and 2.
std::vector<int> instance_counts() {
    std::vector<int> counts;
    for (const char* p = MAIN_JOB_INSTANCE_COUNTS; *p != '\0'; ++p) {
        if (*p >= '0' && *p <= '9') counts.push_back(*p - '0');
    }
    return counts;
}

// Adds a backslash only where the folder does not already end in a separator. An empty folder
// gives the bare name.
std::string joined(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') return folder + "\\" + name;
    return folder + name;
}

// Returns 1 so that main can report and leave in one statement; wrong usage exits with 2 instead.
int refuse(const std::string& error) {
    fprintf(stderr, "main_job: %s\n", error.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            fputs(USAGE, stdout);
            return 0;
        }
    }
    if (argc < 2 || strncmp(argv[1], "--", 2) == 0) {
        fputs(USAGE, stderr);
        return 2;
    }
    std::string build = windows_path(argv[1]);
    std::string input_path, out = joined(build, "main_job"), dist = joined(build, "dist");
    int w = 640, h = 360, frame_n = 48, radius = 2;
    for (int i = 2; i < argc; ++i) {
        bool has_value = i + 1 < argc;
        if (strcmp(argv[i], "--input") == 0 && has_value) {
            input_path = windows_path(argv[++i]);
        } else if (strcmp(argv[i], "--out") == 0 && has_value) {
            out = windows_path(argv[++i]);
        } else if (strcmp(argv[i], "--dist") == 0 && has_value) {
            dist = windows_path(argv[++i]);
        } else if (strcmp(argv[i], "--size") == 0 && has_value && sscanf(argv[i + 1], "%dx%d", &w, &h) == 2) {
            ++i;
        } else if (strcmp(argv[i], "--frames") == 0 && has_value) {
            frame_n = atoi(argv[++i]);
        } else if (strcmp(argv[i], "--radius") == 0 && has_value) {
            radius = atoi(argv[++i]);
        } else {
            fprintf(stderr, "main_job: unknown option %s\n%s", argv[i], USAGE);
            return 2;
        }
    }
    if (w < 16 || h < 16 || w > 4096 || h > 4096 || frame_n < 1 || frame_n > 10000) {
        return refuse("--size must be 16x16 to 4096x4096 and --frames 1 to 10000");
    }

    // Earlier outputs go first: after a failure nothing here looks like this run's result.
    const std::string clip_out = joined(out, "filtered.y4m"), pair_out = joined(out, "before_after.png"),
                      chart_out = joined(out, "fps.png");
    CreateDirectoryA(out.c_str(), nullptr);
    for (const std::string& file : {clip_out, pair_out, chart_out}) DeleteFileA(file.c_str());

    YcClip clip;
    std::string error;
    if (!input_path.empty()) {
        if (!read_y4m(input_path, &clip, &error)) return refuse(error);
    } else {
        clip = generated_clip(w, h, frame_n);
    }
    printf("clip: %s, %dx%d, %d frames, radius %d\n", input_path.empty() ? "generated" : input_path.c_str(), clip.w,
           clip.h, static_cast<int>(clip.frames.size()), radius);

    std::vector<Run> runs(1);
    if (!play("body", joined(joined(build, "sample_body"), "korvane.dll"), clip, radius, &runs[0], &error)) {
        return refuse(error);
    }
    for (int count : instance_counts()) {
        Run run;
        std::string folder = joined(dist, "n" + std::to_string(count));
        if (!play("n" + std::to_string(count), joined(folder, "Tandrel.auf"), clip, radius, &run, &error)) {
            return refuse(error);
        }
        for (size_t f = 0; f < run.frames.size(); ++f) {
            if (memcmp(run.frames[f].data(), runs[0].frames[f].data(), run.frames[f].size() * sizeof(PIXEL_YC)) != 0) {
                return refuse(run.label + " gives another picture than the body alone at frame " + std::to_string(f));
            }
        }
        runs.push_back(std::move(run));
    }

    int shown = static_cast<int>(clip.frames.size()) / 2;
    std::vector<ChartBar> bars;
    for (const Run& run : runs) bars.push_back(ChartBar{run.label, run.frames.size() / run.seconds});
    if (!write_y4m(clip_out, clip, runs[0].frames, &error) ||
        !write_side_by_side_png(pair_out, clip.frames[static_cast<size_t>(shown)],
                                runs[0].frames[static_cast<size_t>(shown)], clip.w, clip.h, &error) ||
        !write_bar_chart_png(chart_out, "frames per second", bars, &error)) {
        for (const std::string& file : {clip_out, pair_out, chart_out}) DeleteFileA(file.c_str());
        return refuse(error);
    }

    printf("%-6s %9s %9s %9s  %s\n", "run", "seconds", "fps", "speed-up", "pictures");
    for (const Run& run : runs) {
        printf("%-6s %9.3f %9.1f %8.2fx  %s\n", run.label.c_str(), run.seconds, run.frames.size() / run.seconds,
               runs[0].seconds / run.seconds, &run == &runs[0] ? "reference" : "same as the body alone");
    }
    printf("filtered clip:      %s\n", clip_out.c_str());
    printf("before | after:     %s (frame %d)\n", pair_out.c_str(), shown);
    printf("frames per second:  %s\n", chart_out.c_str());
    return 0;
}
