// Private memory from the process counters, the heaps' bytes in use from walking every heap,
// committed memory from walking the address space, handles from probing this process's own handle
// table, threads from a Toolhelp snapshot.
#include "soak/process_figures.h"

#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace soak {

namespace {

// GetProcessHandleCount answers 0 under Wine, so handles are counted one by one in this process's
// own table. Not from the system's handle list (NtQuerySystemInformation): that makes Wine's server
// walk every process's table, and Wine 8's server crashed there (SIGSEGV) while other processes
// started and ended, stranding every program of the prefix. A handle value names a slot of the
// table (multiples of 4), the lowest free one taken first, so the handles lie together from the
// first value and the count ends after a long run of free slots.
const uintptr_t HANDLE_STEP = 4;
const int FREE_SLOTS_AT_THE_END = 4096;

// Set by each successful private_bytes call and read by private_bytes_source, whose answer is
// therefore "PrivateUsage" until a sample has been taken.
bool uses_pagefile_usage = false;

int count_own_handles() {
    int count = 0;
    int free_run = 0;
    for (uintptr_t value = HANDLE_STEP; free_run < FREE_SLOTS_AT_THE_END; value += HANDLE_STEP) {
        DWORD flags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) {
            ++count;
            free_run = 0;
        } else {
            ++free_run;
        }
    }
    return count;
}

int count_own_threads() {
    // A thread snapshot covers the whole system whatever process id is passed, hence the owner
    // check in the loop.
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    THREADENTRY32 entry;
    // Thread32First fails unless dwSize is set beforehand.
    entry.dwSize = sizeof(entry);
    DWORD self = GetCurrentProcessId();
    int count = 0;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == self) ++count;
    }
    // A snapshot left open would itself show up as one more handle in the next sample.
    CloseHandle(snapshot);
    return count;
}

// The size in cb tells the system that the longer EX structure is meant, which is the one that has
// PrivateUsage. On failure the result is -1 and the noted source stays as it was.
int64_t private_bytes() {
    PROCESS_MEMORY_COUNTERS_EX counters;
    memset(&counters, 0, sizeof(counters));
    counters.cb = sizeof(counters);
    if (!GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                              sizeof(counters))) {
        return -1;
    }
    // Windows gives both the same commit charge; Wine fills only PagefileUsage.
    uses_pagefile_usage = counters.PrivateUsage == 0;
    return static_cast<int64_t>(uses_pagefile_usage ? counters.PagefileUsage : counters.PrivateUsage);
}

// The heaps' bytes in use: what a leak of a few bytes per load shows in, long before it fills a
// page of private memory. The walk holds each heap's lock, and allocates nothing itself.
int64_t heap_bytes_in_use() {
    HANDLE heaps[256];
    DWORD heap_count = GetProcessHeaps(256, heaps);
    if (heap_count == 0 || heap_count > 256) return -1;
    int64_t in_use = 0;
    for (DWORD i = 0; i < heap_count; ++i) {
        if (!HeapLock(heaps[i])) return -1;
        PROCESS_HEAP_ENTRY entry;
        entry.lpData = nullptr;
        while (HeapWalk(heaps[i], &entry)) {
            if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0) in_use += entry.cbData;
        }
        DWORD walk_error = GetLastError();
        HeapUnlock(heaps[i]);
        if (walk_error != ERROR_NO_MORE_ITEMS) return -1;
    }
    return in_use;
}

// Every committed page of the address space, whatever holds it (heaps, stacks, mapped views,
// modules): what neither heap nor handles show, such as a thread's stack never given back.
int64_t committed_bytes() {
    int64_t committed = 0;
    const char* address = nullptr;
    MEMORY_BASIC_INFORMATION region;
    while (VirtualQuery(address, &region, sizeof(region)) == sizeof(region)) {
        if (region.State == MEM_COMMIT) committed += static_cast<int64_t>(region.RegionSize);
        const char* next = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
        if (next <= address) break;
        address = next;
    }
    return committed;
}

bool check_one(const char* name, int64_t first, int64_t last, int64_t limit, int64_t scale, const char* unit,
               double steps, const char* step_name) {
    if (first < 0 || last < 0) {
        printf("  %-9s unreadable: FAIL\n", name);
        return false;
    }
    int64_t growth = last - first;
    bool ok = growth <= limit;
    printf("  %-9s %+lld%s (limit %+lld%s, %+.2f%s per %s): %s\n", name, static_cast<long long>(growth / scale), unit,
           static_cast<long long>(limit / scale), unit, static_cast<double>(growth) / static_cast<double>(scale) / steps, unit, step_name,
           ok ? "ok" : "FAIL");
    return ok;
}

}  // namespace

ProcessFigures sample_process_figures() {
    ProcessFigures figures;
    figures.private_bytes = private_bytes();
    figures.heap_bytes = heap_bytes_in_use();
    figures.committed_bytes = committed_bytes();
    figures.handles = count_own_handles();
    figures.threads = count_own_threads();
    return figures;
}

const char* private_bytes_source() {
    return uses_pagefile_usage ? "PagefileUsage" : "PrivateUsage";
}

void print_figures(const char* label, const ProcessFigures& figures) {
    printf("%s: private %lld KB, heap %lld bytes, committed %lld KB, handles %d, threads %d\n", label,
           static_cast<long long>(figures.private_bytes / 1024), static_cast<long long>(figures.heap_bytes),
           static_cast<long long>(figures.committed_bytes / 1024), figures.handles, figures.threads);
    fflush(stdout);
}

bool check_growth(const ProcessFigures& first, const ProcessFigures& last, const GrowthLimits& limits, double steps,
                  const char* step_name) {
    bool ok = check_one("private", first.private_bytes, last.private_bytes, limits.private_bytes, 1024, " KB", steps,
                        step_name);
    ok = check_one("heap", first.heap_bytes, last.heap_bytes, limits.heap_bytes, 1, " bytes", steps, step_name) && ok;
    ok = check_one("committed", first.committed_bytes, last.committed_bytes, limits.committed_bytes, 1024, " KB", steps,
                   step_name) && ok;
    ok = check_one("handles", first.handles, last.handles, limits.handles, 1, "", steps, step_name) && ok;
    ok = check_one("threads", first.threads, last.threads, limits.threads, 1, "", steps, step_name) && ok;
    fflush(stdout);
    return ok;
}

// The search starts at 2 because argv[1] is the dist folder. The first match wins, a name with no
// value after it counts as absent, and text that is not a number gives 0, which callers must catch
// with their own range checks.
int option_int(int argc, char** argv, const char* name, int fallback) {
    for (int i = 2; i + 1 < argc; ++i) {
        if (strcmp(argv[i], name) == 0) return atoi(argv[i + 1]);
    }
    return fallback;
}

bool option_flag(int argc, char** argv, const char* name) {
    for (int i = 2; i < argc; ++i) {
        if (strcmp(argv[i], name) == 0) return true;
    }
    return false;
}

// Unlike option_int, the last --builds wins. For "4,2,3" strtol stops at each comma and the text
// moves on past it. "4,,2", "4x" and "0" give an empty list, while a comma at the very end is
// accepted: "4," gives just 4.
std::vector<int> option_builds(int argc, char** argv) {
    std::vector<int> builds;
    const char* text = TANDREL_SOAK_COUNTS;
    for (int i = 2; i + 1 < argc; ++i) {
        if (strcmp(argv[i], "--builds") == 0) text = argv[i + 1];
    }
    while (*text != '\0') {
        char* end = nullptr;
        long count = strtol(text, &end, 10);
        if (end == text || count < 1 || (*end != ',' && *end != '\0')) return {};
        builds.push_back(static_cast<int>(count));
        text = *end == ',' ? end + 1 : end;
    }
    return builds;
}

}  // namespace soak
