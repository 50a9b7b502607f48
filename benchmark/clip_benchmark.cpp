// Plays a generated clip through the sample body alone, as AviUtl runs a plain filter, and through
// each build of the plug-in, and prints frames per second, the speed-up and whether every frame
// came out identical.
#include "emulated_host/emulated_host.h"

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

struct Settings {
    emuhost::ClipGeometry geometry;
    int radius = 1;
    int passes = 6;
};

// What identifies a filtered frame: its result, size and a 64-bit hash of its picture.
struct FrameDigest {
    BOOL32 result;
    int w;
    int h;
    uint64_t hash;
    bool operator==(const FrameDigest& other) const {
        return result == other.result && w == other.w && h == other.h && hash == other.hash;
    }
};

// FNV-1a over 32-bit words (the picture is whole pixels, 6 bytes each, so whole words but for
// at most the last two bytes): cheap next to the filtering it checks.
uint64_t picture_hash(const std::vector<uint8_t>& bytes) {
    uint64_t hash = 14695981039346656037ull;
    size_t words = bytes.size() / 4;
    const uint8_t* data = bytes.data();
    for (size_t i = 0; i < words; ++i) {
        uint32_t word;
        memcpy(&word, data + 4 * i, 4);
        hash = (hash ^ word) * 1099511628211ull;
    }
    for (size_t i = words * 4; i < bytes.size(); ++i) hash = (hash ^ data[i]) * 1099511628211ull;
    return hash;
}

struct Run {
    bool ok = false;
    double seconds = 0;
    std::vector<FrameDigest> frames;
};

// Loads the DLL, sets the body to real work and plays every frame forward.
Run play(const std::string& dll_path, const Settings& settings) {
    Run run;
    emuhost::Host host(settings.geometry);
    if (!host.load(dll_path.c_str()) || host.get_table() == nullptr) {
        fprintf(stderr, "cannot load %s\n", dll_path.c_str());
        return run;
    }
    host.init();
    host.set_track(0, settings.radius);
    host.set_track(2, settings.passes);
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    for (int frame = 0; frame < settings.geometry.frame_n; ++frame) {
        emuhost::ProcResult result = host.proc(frame);
        run.frames.push_back({result.value, result.w, result.h, picture_hash(result.picture)});
    }
    QueryPerformanceCounter(&end);
    host.exit();
    host.unload();
    run.seconds = static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
    run.ok = true;
    return run;
}

int int_option(int argc, char** argv, const char* name, int fallback) {
    for (int i = 2; i + 1 < argc; ++i) {
        if (strcmp(argv[i], name) == 0) return atoi(argv[i + 1]);
    }
    return fallback;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr,
                "usage: clip_benchmark <build-folder> [--width W] [--height H] [--frames N] [--passes P] "
                "[--radius R]\n");
        return 2;
    }
    std::string build = argv[1];
    Settings settings;
    settings.geometry.w = int_option(argc, argv, "--width", 1280);
    settings.geometry.h = int_option(argc, argv, "--height", 720);
    settings.geometry.frame_n = int_option(argc, argv, "--frames", 300);
    settings.passes = int_option(argc, argv, "--passes", settings.passes);
    settings.radius = int_option(argc, argv, "--radius", settings.radius);

    printf("clip %dx%d, %d frames, radius %d, passes %d\n", settings.geometry.w, settings.geometry.h,
           settings.geometry.frame_n, settings.radius, settings.passes);
    fflush(stdout);

    Run alone = play(build + "\\sample_body\\korvane.dll", settings);
    if (!alone.ok) return 1;
    double alone_fps = settings.geometry.frame_n / alone.seconds;

    printf("\n%-12s %10s %10s  %s\n", "build", "frames/s", "speed-up", "identical to the body alone");
    printf("%-12s %10.2f %10.2f  %s\n", "body alone", alone_fps, 1.0, "(reference)");
    fflush(stdout);
    bool all_identical = true;
    for (int count : {4, 2, 3}) {
        std::string plugin = build + "\\dist\\n" + std::to_string(count) + "\\Tandrel.auf";
        Run run = play(plugin, settings);
        if (!run.ok) return 1;
        int differing = 0;
        for (size_t f = 0; f < run.frames.size(); ++f) {
            if (!(run.frames[f] == alone.frames[f])) ++differing;
        }
        all_identical = all_identical && differing == 0;
        double fps = settings.geometry.frame_n / run.seconds;
        std::string identical = differing == 0 ? "yes, all " + std::to_string(run.frames.size()) + " frames"
                                               : "NO: " + std::to_string(differing) + " frames differ";
        printf("%-12s %10.2f %10.2f  %s\n", ("n" + std::to_string(count)).c_str(), fps, fps / alone_fps,
               identical.c_str());
        fflush(stdout);
    }
    return all_identical ? 0 : 1;
}
