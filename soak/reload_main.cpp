// reload: loads each build of the plug-in, runs a short session and unloads it, many times in one
// process, and fails when the plug-in keeps a block of memory past its unload, or when memory,
// handles or threads grow from load to load.
#include "emulated_host/emulated_host.h"
#include "soak/plugin_allocations.h"
#include "soak/process_figures.h"

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

const char USAGE[] =
    "usage: reload <dist-folder> [--cycles N] [--builds 4,2,3] [--no-callbacks]\n"
    "  loads each build's <dist-folder>\\n<N>\\Tandrel.auf, runs a session and unloads it, N times (200)\n"
    "  in one process, and fails when the blocks the plug-in and its bodies allocate are not all freed\n"
    "  by the unload, or when the heaps' bytes in use, committed memory, private memory, handles or\n"
    "  threads grow from the first cycle after the warm-up to the last.\n"
    "  each cycle: load, GetFilterTable, func_init, func_update, frames, a settings change, more\n"
    "  frames and a step back, func_exit, unload; --no-callbacks: only LoadLibrary and FreeLibrary\n"
    "  --builds: the instance counts (default: the builds of this tree)\n"
    "  --help: this text\n";

// Loads that fill the process's heaps and Wine's caches first. Wine's heaps and its bookkeeping of
// mapped regions grow in one step at some load within about the first fifty (7 KB of heap, 64 to
// 128 KB committed, seen on two cores with the plug-in holding nothing) and stay flat for hundreds
// of loads after it: a baseline taken before that step reads a one-off as growth per load.
const int WARM_UP_CYCLES = 40;
const int FRAMES_PER_CYCLE = 6;
const int SAMPLE_EVERY = 50;  // cycles between the figures printed on the way, to show a trend
// Nothing may stay behind per load. The blocks the plug-in's modules allocate are counted one by
// one and must all be freed by the unload: a leak of one byte fails. The process's heaps are
// walked too, but Wine's own bookkeeping moves them now and then (seen: one 7 KB block with 128 KB
// less committed, when several processes ran at once), and private and committed memory move by
// whole pages: their limits cover that noise only.
const soak::GrowthLimits LIMITS = {64 * 1024, 16 * 1024, 64 * 1024, 0, 0};

// The plug-in's own blocks against the first figure: the growth, and false on any.
bool check_plugin_blocks(const soak::HeldBlocks& first, const soak::HeldBlocks& last, int cycles) {
    int64_t bytes = last.bytes - first.bytes;
    int blocks = last.blocks - first.blocks;
    bool ok = !last.overflow && bytes == 0 && blocks == 0;
    printf("  plug-in   %+lld bytes in %+d blocks (limit 0, %+.2f bytes per load)%s: %s\n",
           static_cast<long long>(bytes), blocks, static_cast<double>(bytes) / cycles,
           last.overflow ? ", more blocks than the count holds" : "", ok ? "ok" : "FAIL");
    fflush(stdout);
    return ok;
}

bool play(emuhost::Host& host, int first, int last) {
    for (int frame = first; frame <= last; ++frame) {
        emuhost::ProcResult result = host.proc(frame);
        if (!result.called || !result.value) {
            printf("frame %d was not filtered\n", frame);
            return false;
        }
    }
    return true;
}

bool session(const std::string& plugin, bool with_callbacks) {
    emuhost::ClipGeometry geometry;
    geometry.w = 160;
    geometry.h = 120;
    geometry.frame_n = 30;
    emuhost::Host host(geometry);
    if (!host.load(plugin.c_str())) {
        printf("cannot load %s (error %lu)\n", plugin.c_str(), GetLastError());
        return false;
    }
    if (with_callbacks) {
        if (host.get_table() == nullptr) {
            printf("%s gives no filter table\n", plugin.c_str());
            return false;
        }
        host.init();
        host.update(emuhost::UPDATE_STATUS_ALL);
        host.set_track(0, 2);
        if (!play(host, 0, FRAMES_PER_CYCLE - 1)) return false;
        // A change while the copies hold frames filtered ahead, then play on and step back.
        host.set_track(1, 40);
        if (!play(host, FRAMES_PER_CYCLE, 2 * FRAMES_PER_CYCLE - 1)) return false;
        if (!play(host, 3, 3)) return false;
        host.exit();
    }
    host.unload();
    if (emuhost::fatal_capture().box_count != 0) {
        printf("the plug-in showed a fatal box: %s\n", emuhost::fatal_capture().message.c_str());
        return false;
    }
    return true;
}

bool reload_build(const std::string& dist, int count, int cycles, bool with_callbacks) {
    std::string plugin = emuhost::windows_path(dist) + "\\n" + std::to_string(count) + "\\Tandrel.auf";
    printf("n%d: %d cycles of %s\n", count, cycles, plugin.c_str());
    soak::ProcessFigures first = {};
    soak::HeldBlocks first_blocks = {};
    for (int cycle = 1; cycle <= WARM_UP_CYCLES + cycles; ++cycle) {
        if (!session(plugin, with_callbacks)) return false;
        if (cycle == WARM_UP_CYCLES) {
            first = soak::sample_process_figures();
            first_blocks = soak::held_blocks();
            soak::print_figures("  after warm-up", first);
        } else if (cycle > WARM_UP_CYCLES && cycle < WARM_UP_CYCLES + cycles &&
                   (cycle - WARM_UP_CYCLES) % SAMPLE_EVERY == 0) {
            std::string label = "  after " + std::to_string(cycle - WARM_UP_CYCLES);
            soak::print_figures(label.c_str(), soak::sample_process_figures());
        }
    }
    soak::ProcessFigures last = soak::sample_process_figures();
    std::string label = "  after " + std::to_string(cycles) + " more";
    soak::print_figures(label.c_str(), last);
    bool flat = soak::check_growth(first, last, LIMITS, cycles, "load");
    return check_plugin_blocks(first_blocks, soak::held_blocks(), cycles) && flat;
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
    int cycles = soak::option_int(argc, argv, "--cycles", 200);
    if (argc < 2 || argv[1][0] == '-' || builds.empty() || cycles < 1) {
        fputs(USAGE, stderr);
        return 2;
    }
    bool with_callbacks = !soak::option_flag(argc, argv, "--no-callbacks");
    // Before the first load, so that the plug-in and every body bind to the counting functions.
    if (!soak::count_allocations_of_modules_loaded_from_now()) {
        printf("cannot count the plug-in's allocations: msvcrt's exports could not be changed\n");
        return 1;
    }
    bool all_flat = true;
    for (int count : builds) {
        all_flat = reload_build(argv[1], count, cycles, with_callbacks) && all_flat;
    }
    printf("private memory from %s\n", soak::private_bytes_source());
    printf("%s\n", all_flat ? "reload: flat" : "reload: GROWTH");
    return all_flat ? 0 : 1;
}
