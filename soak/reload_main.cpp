// reload: loads each build of the plug-in, runs a short session and unloads it, many times in one
// process, and fails when memory, handles or threads grow from load to load.
#include "emulated_host/emulated_host.h"
#include "soak/process_figures.h"

#include <stdio.h>

#include <string>
#include <vector>

namespace {

const char USAGE[] =
    "usage: reload <dist-folder> [--cycles N] [--builds 4,2,3] [--no-callbacks]\n"
    "  each cycle: load Tandrel.auf, GetFilterTable, func_init, func_update, a few frames, func_exit, unload;\n"
    "  --no-callbacks: only LoadLibrary and FreeLibrary of Tandrel.auf\n";

// The first sample is taken after these loads, so what they allocate once and keep does not count
// as growth.
const int WARM_UP_CYCLES = 5;  // loads that fill the process's heaps and Wine's caches first
const int FRAMES_PER_CYCLE = 6;
// Nothing may stay behind per load; the memory limit covers page-sized heap noise only.
const soak::GrowthLimits LIMITS = {64 * 1024, 0, 0};

// One whole life of the plug-in in a host of its own. The calls follow the order a filter expects:
// table, init, update, frames, exit, unload. With with_callbacks false only the load and the
// unload remain, which tells growth caused by loading from growth caused by the callbacks.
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
        for (int frame = 0; frame < FRAMES_PER_CYCLE; ++frame) {
            emuhost::ProcResult result = host.proc(frame);
            // The plug-in must have been called and must have answered true; a skipped frame would
            // make the cycle prove less than it claims.
            if (!result.called || !result.value) {
                printf("frame %d was not filtered\n", frame);
                return false;
            }
        }
        host.exit();
    }
    host.unload();
    // Looked at after the unload, so that a box shown during exit or unload is caught too.
    if (emuhost::fatal_capture().box_count != 0) {
        printf("the plug-in showed a fatal box: %s\n", emuhost::fatal_capture().message.c_str());
        return false;
    }
    return true;
}

// A failed session ends this build at once, with no verdict on growth.
bool reload_build(const std::string& dist, int count, int cycles, bool with_callbacks) {
    std::string plugin = emuhost::windows_path(dist) + "\\n" + std::to_string(count) + "\\Tandrel.auf";
    printf("n%d: %d cycles of %s\n", count, cycles, plugin.c_str());
    soak::ProcessFigures first = {};
    // With 200 cycles this makes 205 sessions; the samples are taken after the 5th and the 205th,
    // so the growth is divided by 200 loads.
    for (int cycle = 1; cycle <= WARM_UP_CYCLES + cycles; ++cycle) {
        if (!session(plugin, with_callbacks)) return false;
        if (cycle == WARM_UP_CYCLES) {
            first = soak::sample_process_figures();
            soak::print_figures("  after warm-up", first);
        }
    }
    soak::ProcessFigures last = soak::sample_process_figures();
    std::string label = "  after " + std::to_string(cycles) + " more";
    soak::print_figures(label.c_str(), last);
    return soak::check_growth(first, last, LIMITS, cycles, "load");
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> builds = soak::option_builds(argc, argv);
    int cycles = soak::option_int(argc, argv, "--cycles", 200);
    // The argc test comes first because argv[1] may not exist. A leading dash means an option
    // stands where the folder belongs, and cycles below 1 would leave no loads to measure.
    if (argc < 2 || argv[1][0] == '-' || builds.empty() || cycles < 1) {
        fputs(USAGE, stderr);
        return 2;
    }
    bool with_callbacks = !soak::option_flag(argc, argv, "--no-callbacks");
    bool all_flat = true;
    for (int count : builds) {
        // reload_build stands on the left of &&, so the remaining builds still run after one has
        // failed.
        all_flat = reload_build(argv[1], count, cycles, with_callbacks) && all_flat;
    }
    // Printed after the builds because the source is known only once a sample has been taken.
    printf("private memory from %s\n", soak::private_bytes_source());
    printf("%s\n", all_flat ? "reload: flat" : "reload: GROWTH");
    return all_flat ? 0 : 1;
}
