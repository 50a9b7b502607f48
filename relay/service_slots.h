// The host's service slots the plug-in gives a job of its own, and how many 4-byte arguments
// every live slot takes.
#pragma once

#include "host_interface/host_interface.h"

enum ServiceSlot {
    SLOT_IS_SAVING = 5,
    SLOT_GET_FILE_INFO = 23,
    SLOT_IS_FILTER_ACTIVE = 25,
    SLOT_GET_YCP_FILTERING = 42,
    SLOT_SET_CACHE_SIZE = 44,
    SLOT_GET_CACHE = 45,
    SLOT_GET_CACHE_EX = 50,
    SLOT_EXEC_MULTI_THREAD = 51,
};

// Slots 0 to 57, as the host's service table declares them.
constexpr int SERVICE_ARGUMENT_COUNTS[EXFUNC_LIVE_SLOT_COUNT] = {
    3, 2, 2, 3, 1, 1, 1, 1, 3, 2,  // 0 to 9
    2, 3, 3, 3, 4, 3, 3, 3, 2, 2,  // 10 to 19
    2, 1, 1, 2, 2, 1, 5, 3, 3, 3,  // 20 to 29
    3, 3, 3, 3, 3, 3, 4, 3, 3, 4,  // 30 to 39
    2, 1, 4, 4, 5, 3, 3, 2, 4, 6,  // 40 to 49
    5, 3, 0, 1, 5, 8, 9, 11,       // 50 to 57
};
