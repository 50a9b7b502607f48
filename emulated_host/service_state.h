// State behind the recording EXFUNC, shared by its slot functions and the Host that owns the clip.
#pragma once

#include "emulated_host/emulated_host.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace emuhost {

// One buffer of a filter's filtering cache: w x h pixels, rows w x 6 bytes apart.
struct CacheBuffer {
    int frame;  // -1 while it holds no frame
    uint32_t last_use;
    std::vector<uint8_t> pixels;
};

// The filtering cache the host keeps for one filter, sized by its last request.
struct FilterCache {
    int w = 0;
    int h = 0;
    int depth = 0;
    std::vector<CacheBuffer> buffers;  // exactly depth of them
};

struct ServiceState {
    CRITICAL_SECTION lock;  // guards everything below; never held while calling out
    const Clip* clip = nullptr;  // null while no Host exists
    bool saving = false;
    bool filter_active = true;  // what the loaded filter's record shows in its FILTER_FLAG_ACTIVE bit
    // The host knows a filter only by the very record it was given: the loaded filter's table,
    // and the record of a filter of the host's own.
    FILTER_DLL* filter_record = nullptr;
    FILTER_DLL other_filter;
    std::vector<MenuEntry> menu_entries;
    std::vector<std::string> violations;
    ViolationHandler violation_handler = nullptr;
    CacheHook cache_hook = nullptr;
    void* cache_hook_context = nullptr;
    ServiceHook service_hook = nullptr;  // with the slot it runs inside
    int service_hook_slot = -1;
    void* service_hook_context = nullptr;
    std::set<int> missing_frames;
    int cache_depth = 0;  // d of the last request from any filter
    unsigned long long cache_limit_bytes = 0;  // a request for more is refused; 0: only the built-in bound
    std::map<uint32_t, FilterCache> caches;  // by the fp given to the service
    // Memory of emptied caches: kept mapped, so that a stale pointer reads garbage, not a fault.
    std::vector<std::vector<uint8_t>> retired;
    uint32_t cache_clock = 0;
    double fetch_cost_ms = 0;
    double work_units_per_ms = 0;  // the process's calibration of the fetch cost's arithmetic
    long chain_runs = 0;  // times the filters before this one ran for a frame
    // A miss is made in the host's own frame buffer and copied into the cache, as the real host
    // does (a fetched input costs it about one picture copy more than one drawn into ycp_edit).
    std::vector<uint8_t> chain_picture;
    unsigned long long cache_copy_bytes = 0;  // copied from chain_picture into caches
    long long miss_ticks = 0;  // QueryPerformanceCounter ticks spent making cache misses
    long long cache_making_ticks = 0;  // and making caches anew for size requests
    std::vector<uint8_t> filtering_picture;  // slot 42's answer, valid until the next service call
    bool filtering_picture_live = false;
    std::vector<ServiceCall> log;
};

ServiceState& service_state();

// The filters before this one ran for a frame (its picture was just drawn): the fetch cost,
// spent on the calling thread outside the lock, and counted.
void spend_chain_cost();

// Empties the frame caches, the log and the settable flags, for a new Host.
void reset_service_state(const Clip* clip);

// The record the loaded filter's GetFilterTable gave (null: none any more); its
// FILTER_FLAG_ACTIVE bit is set from the filter's state.
void know_filter_record(FILTER_DLL* fp);

}  // namespace emuhost
