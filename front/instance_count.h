// How many instances filter at once: the body and its copies, each frame of a run on its own.
#pragma once

const int MAX_INSTANCES = 8;  // service tables, state entries, instance slots, lookahead slots + 1

// The plug-in's own code; readers of its records from outside (the tests' watchdog) see only the bound.
#ifdef INSTANCE_COUNT
static_assert(INSTANCE_COUNT >= 1 && INSTANCE_COUNT <= MAX_INSTANCES, "INSTANCE_COUNT is 1 to 8");

// Fixed by the build.
inline int instance_count() { return INSTANCE_COUNT; }
#endif
