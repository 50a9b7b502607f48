// State behind the recording EXFUNC, shared by its slot functions and the Host that owns the clip.
#pragma once

#include "emulated_host/emulated_host.h"

#include <set>
#include <vector>

namespace emuhost {

struct CachedFrame {
    int frame;
    uint32_t last_use;
    std::vector<uint8_t> picture;  // h rows of line_size bytes
};

struct ServiceState {
    CRITICAL_SECTION lock;  // guards everything below; never held while calling out
    const Clip* clip = nullptr;  // null while no Host exists
    bool saving = false;
    bool filter_active = true;
    CacheHook cache_hook = nullptr;
    void* cache_hook_context = nullptr;
    ServiceHook service_hook = nullptr;  // with the slot it runs inside
    int service_hook_slot = -1;
    void* service_hook_context = nullptr;
    std::set<int> missing_frames;
    int cache_depth = 0;
    std::vector<CachedFrame> cache;
    uint32_t cache_clock = 0;
    std::vector<ServiceCall> log;
};

ServiceState& service_state();

// Empties the frame cache, the log and the settable flags, for a new Host.
void reset_service_state(const Clip* clip);

}  // namespace emuhost
