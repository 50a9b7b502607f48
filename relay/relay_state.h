// What the host's thread knows about the frame procedure in progress, shared by the proxy table,
// the service relay and the hooks. Plain variables: all but one are touched on the host's thread only.
#pragma once

#include "front/host_interface.h"

#include <stdint.h>

extern FILTER_DLL* saved_fp;    // the fp of the current (or last) frame procedure
extern EXFUNC* saved_exfunc;    // the host's own EXFUNC, behind every proxy slot
extern bool in_frame_proc;      // while set, a func_update from the host does nothing
extern int last_cache_depth;    // the last cache depth a body's request passed on to the host

// Set while the frame procedure's loop answers the workers' requests. Workers read it too: it is
// written only before the CHANNEL_PROC signal and after the last reply, so the events order it.
extern bool serving_requests;

// The EXFUNC-shaped table put into the host's record during a frame procedure.
EXFUNC* host_proxy_table();

// The per-instance tables a body running in instance k calls the host through.
const EXFUNC* service_table(int k);

// Performs one worker's request on the host's thread and gives the value for its answer.
uintptr_t serve_host_request(int code, uintptr_t payload, FILTER_DLL* fp, void* editp);
