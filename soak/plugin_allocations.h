// What the plug-in's modules keep of the C runtime's heap: every block that Tandrel.auf, the
// bodies it loads and whatever they bring in allocate through msvcrt, until they free it.
#pragma once

#include <stdint.h>

namespace soak {

struct HeldBlocks {
    int64_t bytes;
    int blocks;
    bool overflow;  // more blocks at once than the record holds: the figures are not to be trusted
};

// Points msvcrt's exports of malloc, calloc, realloc and free at counting versions, so that every
// module loaded from now on binds to them when it loads, before its own entry point runs; the
// program itself and the system modules already loaded keep the real ones. False when msvcrt's
// exports cannot be changed.
bool count_allocations_of_modules_loaded_from_now();
// The blocks allocated through the counting versions and not yet freed.
HeldBlocks held_blocks();

}  // namespace soak
