// The host's service slots the plug-in gives a job of its own.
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
