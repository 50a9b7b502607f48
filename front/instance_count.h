// How many instances filter at once: the body and its copies, each frame of a run on its own.
#pragma once

const int MAX_INSTANCES = 8;  // service tables, state entries, instance slots, lookahead slots + 1

// The plug-in's own code; readers of its records from outside (the tests' watchdog) see only the bound.
#if TANDREL_IDENTITY_FROM_BODY
// The plug-in for any filter: 1 plus the copies korvane-2.dll, korvane-3.dll, ... found one after
// another beside it when the host asks for its table, at most MAX_INSTANCES; 1 until then.
int instance_count();
// Counts the copies beside the plug-in (a file look-up each, so never under the loader lock) and
// says on the log what it found when that is not a whole layout: none, or a gap before others.
void count_instances_beside();
// Constructed at attach, before the count is known: as many as may be found.
const int CONSTRUCTED_INSTANCES = MAX_INSTANCES;
#elif defined(INSTANCE_COUNT)
static_assert(INSTANCE_COUNT >= 1 && INSTANCE_COUNT <= MAX_INSTANCES, "INSTANCE_COUNT is 1 to 8");

// Fixed by the build.
inline int instance_count() { return INSTANCE_COUNT; }
inline void count_instances_beside() {}
const int CONSTRUCTED_INSTANCES = INSTANCE_COUNT;
#endif
