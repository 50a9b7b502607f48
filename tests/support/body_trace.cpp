// Finds a loaded tracing body's record through its export.
#include "tests/support/body_trace.h"

#include <windows.h>

namespace test_support {

// Reaches a tracing body through exports looked up by name at run time, so nothing here links
// against it. A module without the exports gives a null record and ignores a clear. trace_entries
// returns copies of the matching entries, and a null record gives an empty list.
KorvaneTrace* body_trace(HMODULE module) {
    if (module == nullptr) return nullptr;
    KorvaneTraceFunc trace = reinterpret_cast<KorvaneTraceFunc>(
        reinterpret_cast<void*>(GetProcAddress(module, "korvane_trace")));
    return trace != nullptr ? trace() : nullptr;
}

KorvaneTrace* body_trace(const std::string& dll_path) {
    // A path that is not loaded gives a null handle, which the other overload turns into null.
    return body_trace(GetModuleHandleA(dll_path.c_str()));
}

void clear_body_trace(HMODULE module) {
    KorvaneTraceClearFunc clear = reinterpret_cast<KorvaneTraceClearFunc>(
        reinterpret_cast<void*>(GetProcAddress(module, "korvane_trace_clear")));
    if (clear != nullptr) clear();
}

std::vector<KorvaneTraceEntry> trace_entries(const KorvaneTrace* trace, int kind) {
    std::vector<KorvaneTraceEntry> entries;
    if (trace == nullptr) return entries;
    for (long i = 0; i < trace->count; ++i) {
        if (trace->entries[i].kind == kind) entries.push_back(trace->entries[i]);
    }
    return entries;
}

}  // namespace test_support
