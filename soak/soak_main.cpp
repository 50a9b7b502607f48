// soak: plays a long run of frame requests with jumps and settings changes through each build of
// the plug-in, samples memory, handles and threads as it goes, and fails when they grow.
#include "emulated_host/emulated_host.h"
#include "soak/process_figures.h"

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

const char USAGE[] =
    "usage: soak <dist-folder> [--frames N] [--every N] [--builds 4,2,3] [--seed S]\n"
    "  plays N frame requests (10000) per build of <dist-folder>\\n<N>\\Tandrel.auf: forward play,\n"
    "  steps back, repeats, jumps, the clip's end and settings changes drawn from seed S (1);\n"
    "  samples memory, handles and threads every N requests (500) and fails when they grow\n"
    "  --builds: the instance counts (default: the builds of this tree)\n"
    "  --help: this text\n";

// The sample body's settings, by index.
const int TRACK_RADIUS = 0, TRACK_STRENGTH = 1, TRACK_PASSES = 2;
const int CHECK_CHROMA = 0, CHECK_CROP = 1, CHECK_ALTERNATE = 2;

// The first sample comes after the first interval, once the caches have reached their size; from
// there nothing may grow but heap noise.
const soak::GrowthLimits LIMITS = {256 * 1024, 256 * 1024, 256 * 1024, 0, 0};

// A small generator of its own, so that a seed plays the same run everywhere.
class Draw {
public:
    explicit Draw(unsigned seed) : state_(seed * 2654435761u + 1) {}
    int below(int bound) {
        state_ = state_ * 1664525u + 1013904223u;
        return static_cast<int>((state_ >> 8) % static_cast<unsigned>(bound));
    }

private:
    unsigned state_;
};

// Mostly forward play, with steps back, repeats, jumps, the clip's end and settings changes mixed in.
int next_frame(Draw& draw, int frame, int frame_n) {
    int roll = draw.below(100);
    if (roll < 80) return frame + 1 < frame_n ? frame + 1 : 0;
    if (roll < 88) return frame > 3 ? frame - 1 - draw.below(3) : 0;
    if (roll < 92) return frame;
    if (roll < 95) return frame_n - 1 - draw.below(3);
    return draw.below(frame_n);
}

void change_a_setting(Draw& draw, emuhost::Host& host) {
    switch (draw.below(6)) {
    case 0: host.set_track(TRACK_RADIUS, draw.below(4)); break;
    case 1: host.set_track(TRACK_STRENGTH, draw.below(101)); break;
    case 2: host.set_track(TRACK_PASSES, 1 + draw.below(3)); break;
    case 3: host.set_check(CHECK_CHROMA, draw.below(2)); break;
    case 4: host.set_check(CHECK_CROP, draw.below(2)); break;
    default: host.set_check(CHECK_ALTERNATE, draw.below(2)); break;
    }
}

bool soak_build(const std::string& dist, int count, int frames, int every, unsigned seed) {
    std::string plugin = emuhost::windows_path(dist) + "\\n" + std::to_string(count) + "\\Tandrel.auf";
    printf("n%d: %d frame requests through %s, seed %u\n", count, frames, plugin.c_str(), seed);
    emuhost::ClipGeometry geometry;
    geometry.w = 192;
    geometry.h = 108;
    geometry.frame_n = 300;
    emuhost::Host host(geometry);
    if (!host.load(plugin.c_str()) || host.get_table() == nullptr) {
        printf("cannot load %s\n", plugin.c_str());
        return false;
    }
    host.init();
    host.update(emuhost::UPDATE_STATUS_ALL);
    // The widest radius first: the plug-in's cache request only grows, so the host's cache has its
    // final size before the first sample, and what the host keeps of emptied caches stays out of
    // the figures.
    host.set_track(TRACK_RADIUS, 3);

    Draw draw(seed);
    int frame = 0;
    int unfiltered = 0;
    soak::ProcessFigures first = {};
    for (int request = 1; request <= frames; ++request) {
        if (draw.below(50) == 0) change_a_setting(draw, host);
        emuhost::ProcResult result = host.proc(frame);
        if (!result.called || !result.value) ++unfiltered;
        host.clear_calls();  // the host's record of service calls would grow for ever
        frame = next_frame(draw, frame, geometry.frame_n);
        if (request % every == 0 || request == frames) {
            soak::ProcessFigures figures = soak::sample_process_figures();
            std::string label = "  frame " + std::to_string(request);
            soak::print_figures(label.c_str(), figures);
            if (request == every) first = figures;
            if (request == frames) {
                host.exit();
                host.unload();
                bool fatal = emuhost::fatal_capture().box_count != 0;
                if (fatal) printf("  the plug-in showed a fatal box: %s\n", emuhost::fatal_capture().message.c_str());
                if (unfiltered != 0) printf("  %d requests were not filtered\n", unfiltered);
                bool flat = soak::check_growth(first, figures, LIMITS, (frames - every) / 1000.0, "1000 frames");
                return flat && !fatal && unfiltered == 0;
            }
        }
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            fputs(USAGE, stdout);
            return 0;
        }
    }
    std::vector<int> builds = soak::option_builds(argc, argv);
    int frames = soak::option_int(argc, argv, "--frames", 10000);
    int every = soak::option_int(argc, argv, "--every", 500);
    unsigned seed = static_cast<unsigned>(soak::option_int(argc, argv, "--seed", 1));
    if (argc < 2 || argv[1][0] == '-' || builds.empty() || every < 1 || frames < 2 * every) {
        fputs(USAGE, stderr);
        return 2;
    }
    bool all_flat = true;
    for (int count : builds) {
        all_flat = soak_build(argv[1], count, frames, every, seed) && all_flat;
    }
    printf("private memory from %s\n", soak::private_bytes_source());
    printf("%s\n", all_flat ? "soak: flat" : "soak: GROWTH");
    return all_flat ? 0 : 1;
}
