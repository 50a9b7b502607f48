// How many frames of its input the plug-in asks the host to keep: enough that no picture a body
// holds is evicted while the instances filter at once, in one request that only ever grows.
#pragma once

#include "front/instance_count.h"
#include "host_interface/host_interface.h"

#include <stdint.h>

// While the workers filter one run, the host's thread fetches the inputs of the next one; a build
// without it fetches every run's inputs before the run starts.
#ifndef TANDREL_FETCH_AHEAD
#define TANDREL_FETCH_AHEAD 1
#endif
inline int fetch_ahead_frames() { return TANDREL_FETCH_AHEAD ? instance_count() : 0; }

// A set_ycp_filtering_cache_size the body or a copy made, from any callback.
void note_body_cache_request(int w, int h, int d, int flag);

// The body has asked for at least one frame: until then the host would give it no pictures.
bool body_has_cache();

// The body has filtered a frame alone, so what it asks for per frame has been asked. Until then,
// unless it asked, the plan holds only the one input that frame needs: the whole plan comes
// once, with the body's request in it, instead of a plan the host would make anew at once.
void note_body_filtered_alone();

// Whether the host drew this frame's input into ycp_edit: before the body's first frame alone the
// plan then holds nothing, as that frame needs no picture of the host's cache.
void note_input_drawn(bool drawn);

// True until the whole plan has been asked for: the body has neither asked for a cache nor
// filtered a frame alone.
bool whole_plan_waits();
// Asks the host for the whole plan before the body's first frame alone is over, while the body
// filters on its worker; a request the body makes later grows it at once.
void issue_whole_plan();

// How far beyond its own frame the body reads, from the depth it asked for (d = 2 x reach + 1):
// the frames past a run that its last instance will ask for.
int body_reach();

// Counting of the distinct frames fetched while the instances filter one run at once.
void begin_run_count(int frame_n);
void count_fetched_frame(int n);
void end_run_count();

// Sends the planned request to the host through its own table when it differs from the last one
// sent, or always when `repeat` is set; true when the host was given a new request (it then
// reallocated its cache, and every picture fetched before is gone).
bool issue_cache_request(int max_w, int max_h, bool repeat);

// True while the host has refused the request the instances need: the body then filters alone
// on the request it needs alone, until the geometry changes or retry_after_shortage is called.
bool host_cache_refused();
// A settings change may change what the instances need: the next request asks for all again.
void retry_after_shortage();

// The depth of the last request sent to the host, 0 before any.
int cache_depth_issued();

// Bytes from one row to the next in a picture of the host's filtering cache.
int cache_row_bytes();

// QueryPerformanceCounter ticks spent in the host's set_ycp_filtering_cache_size so far: a request
// that makes the host's cache anew is a one-off cost of the frame it falls in.
int64_t cache_request_ticks();
