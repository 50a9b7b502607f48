// Reading the call record of a loaded tracing body (korvane_trace.dll copied into a plug-in folder).
#pragma once

#include "sample_body/korvane_trace.h"

#include <windows.h>

#include <string>
#include <vector>

namespace test_support {

// The record of a loaded tracing body, or null when the module is not one.
KorvaneTrace* body_trace(HMODULE module);
// The same for the module loaded from that path; null when it is not loaded.
KorvaneTrace* body_trace(const std::string& dll_path);
// Empties a loaded tracing body's record.
void clear_body_trace(HMODULE module);

// The entries of one kind, in the order they were made.
std::vector<KorvaneTraceEntry> trace_entries(const KorvaneTrace* trace, int kind);

}  // namespace test_support
