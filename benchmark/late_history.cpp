// The late-history filter (sample_body/history_filters.cpp: it mixes in the last picture it
// filtered from frame 50 on) through each build, against the filter alone.
#include "benchmark/late_history.h"

#include "sample_body/history_filters.h"

#include <windows.h>

#include <stdio.h>

#include <fstream>
#include <sstream>

namespace bench {

namespace {

// Every frame's result, size and picture, played forward from a fresh start.
bool play_forward(const std::string& dll, const emuhost::ClipGeometry& geometry, int frames,
                  std::vector<std::vector<uint8_t>>* pictures) {
    // The host is local to the call, so each playback loads the DLL anew and no picture history
    // carries over from an earlier one.
    emuhost::Host host(geometry);
    if (!host.load(dll.c_str()) || host.get_table() == nullptr) {
        fprintf(stderr, "cannot load %s\n", dll.c_str());
        return false;
    }
    host.init();
    pictures->clear();
    for (int f = 0; f < frames; ++f) {
        emuhost::ProcResult result = host.proc(f);
        std::vector<uint8_t> picture = result.picture;
        // The return value travels as one extra byte behind the picture, so a single vector
        // comparison later covers both. Only its low 8 bits are kept.
        picture.push_back(static_cast<uint8_t>(result.value));
        pictures->push_back(picture);
    }
    host.exit();
    host.unload();
    return true;
}

// The frame of the log's "alone from frame G: the copies' pictures of frame G differ", or -1.
int found_at(const std::string& log_path) {
    std::ifstream in(log_path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        int frame = -1, same = -1;
        // sscanf yields 2 only when both numbers were read, so a line that goes alone for another
        // reason stops at 1 and is passed over. The words after the second number do not affect
        // the count.
        if (sscanf(line.c_str(), "Tandrel: alone from frame %d: the copies' pictures of frame %d differ", &frame,
                   &same) == 2) {
            return frame;
        }
    }
    // Also the answer when the log does not exist, since getline then fails at once.
    return -1;
}

// Puts the plug-in beside `count` copies of the body: a count of 3 gives korvane.dll,
// korvane-2.dll and korvane-3.dll. Only the file copies decide success, because CreateDirectoryA
// also fails when the folder is already there.
bool lay_out(const std::string& folder, const std::string& plugin, const std::string& body, int count) {
    CreateDirectoryA(folder.c_str(), nullptr);
    // A log left by an earlier run would let found_at report that run's frame.
    DeleteFileA((folder + "\\Tandrel.log").c_str());
    bool ok = CopyFileA(plugin.c_str(), (folder + "\\Tandrel.auf").c_str(), FALSE) &&
              CopyFileA(body.c_str(), (folder + "\\korvane.dll").c_str(), FALSE);
    for (int k = 2; ok && k <= count; ++k) {
        ok = CopyFileA(body.c_str(), (folder + "\\korvane-" + std::to_string(k) + ".dll").c_str(), FALSE);
    }
    if (!ok) fprintf(stderr, "cannot lay out %s (error %lu)\n", folder.c_str(), GetLastError());
    return ok;
}

}  // namespace

bool print_late_history(const std::string& build_dir, const std::vector<int>& counts,
                        const emuhost::ClipGeometry& geometry, int frames) {
    emuhost::ClipGeometry clip = geometry;
    // At least 8 clip frames follow the last one played: 100 frames need a clip of 108. Both sides
    // play this same clip, or their pictures could not be compared.
    if (clip.frame_n < frames + 8) clip.frame_n = frames + 8;
    const std::string body = build_dir + "\\sample_body\\korvane_late.dll";
    std::vector<std::vector<uint8_t>> alone;
    if (!play_forward(body, clip, frames, &alone)) return false;
    printf("\na history that shows only from frame %d (the late-history filter), %d frames forward from a fresh "
           "start,\n%dx%d: frames unlike the filter alone (all of them served from runs before the history was "
           "found, or the check's own frame), against four runs of frames\n",
           HISTORY_LATE_FROM_FRAME, frames, clip.w, clip.h);
    printf("%-13s %10s %10s %12s\n", "build", "unlike", "4 runs", "found at");
    bool ok = true;
    // CreateDirectoryA makes one level only, so this parent has to exist before lay_out creates a
    // folder per build.
    CreateDirectoryA((build_dir + "\\benchmark\\folders").c_str(), nullptr);
    for (bool ahead : {true, false}) {
        for (int count : counts) {
            const std::string name = "n" + std::to_string(count);
            const std::string plugin = build_dir + (ahead ? "\\dist\\" : "\\in_order\\") + name + "\\Tandrel.auf";
            const std::string folder =
                build_dir + "\\benchmark\\folders\\late_" + (ahead ? "ahead_" : "in_order_") + name;
            std::vector<std::vector<uint8_t>> plugged;
            if (!lay_out(folder, plugin, body, count) || !play_forward(folder + "\\Tandrel.auf", clip, frames, &plugged)) {
                // A build that cannot be played fails the whole result, yet the remaining builds
                // still get their row.
                ok = false;
                continue;
            }
            int unlike = 0;
            // Both lists hold exactly `frames` entries after a successful playback, so one index
            // serves both.
            for (size_t f = 0; f < alone.size(); ++f) unlike += plugged[f] != alone[f] ? 1 : 0;
            const std::string label = name + (ahead ? " ahead" : " in order");
            // The limit is inclusive: with a count of 3, 12 unlike frames pass and 13 fail. The
            // log is read after play_forward has unloaded the plug-in, and a -1 here does not fail
            // the build by itself.
            printf("%-13s %10d %10d %12d%s\n", label.c_str(), unlike, 4 * count, found_at(folder + "\\Tandrel.log"),
                   unlike > 4 * count ? "  MORE THAN FOUR RUNS" : "");
            ok = ok && unlike <= 4 * count;
        }
    }
    fflush(stdout);
    return ok;
}

}  // namespace bench
