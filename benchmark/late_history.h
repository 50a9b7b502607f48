// How many frames reach the host from runs before a history that shows only late is found: the
// late-history filter played forward through every build, frame by frame against it alone.
#pragma once

#include "emulated_host/emulated_host.h"

#include <string>
#include <vector>

namespace bench {

// Plays `frames` frames; prints, per build, the frames unlike alone and where the history was
// found. False when a build cannot be played.
bool print_late_history(const std::string& build_dir, const std::vector<int>& counts,
                        const emuhost::ClipGeometry& geometry, int frames);

}  // namespace bench
