// What the soak and reload commands watch in their own process, and their shared option parsing.
#pragma once

#include <stdint.h>

#include <vector>

namespace soak {

struct ProcessFigures {
    int64_t private_bytes;    // -1 when unreadable
    int64_t heap_bytes;       // bytes in use in every heap of the process; -1 when unreadable
    int64_t committed_bytes;  // committed pages of the address space; -1 when unreadable
    int handles;              // -1 when unreadable
    int threads;              // -1 when unreadable
};

// Most a figure may grow from the first sample to the last before the run fails.
struct GrowthLimits {
    int64_t private_bytes;
    int64_t heap_bytes;
    int64_t committed_bytes;
    int handles;
    int threads;
};

ProcessFigures sample_process_figures();
// Where private_bytes comes from: "PrivateUsage", or "PagefileUsage" where the system leaves
// PrivateUsage at 0 (Wine).
const char* private_bytes_source();

// "<label>: private 1234 KB, heap 345678 bytes, committed 2345 KB, handles 56, threads 7"
void print_figures(const char* label, const ProcessFigures& figures);
// Prints each figure's growth against its limit, and per step over `steps` steps (loads, frames);
// false when one is over its limit or could not be read.
bool check_growth(const ProcessFigures& first, const ProcessFigures& last, const GrowthLimits& limits, double steps,
                  const char* step_name);

// "--name value" after the first argument; the fallback when absent.
int option_int(int argc, char** argv, const char* name, int fallback);
bool option_flag(int argc, char** argv, const char* name);
// "--builds 4,2,3": the instance counts to run, 4, 2 and 3 when absent; empty when malformed.
std::vector<int> option_builds(int argc, char** argv);

}  // namespace soak
