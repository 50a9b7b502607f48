// Reading the call record of a loaded tracing body (korvane_trace.dll copied into a plug-in folder).
#pragma once

#include "sample_body/korvane_trace.h"

#include <string>
#include <vector>

namespace test_support {

// The record of the module loaded from that path, or null when it is not loaded.
KorvaneTrace* body_trace(const std::string& dll_path);

// The entries of one kind, in the order they were made.
std::vector<KorvaneTraceEntry> trace_entries(const KorvaneTrace* trace, int kind);

}  // namespace test_support
