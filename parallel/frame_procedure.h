// The func_proc hook: the host's frame requests, answered from the lookahead cache, by the
// instances filtering at once, or by the body alone near the end of the clip.
#pragma once

#include "host_interface/host_interface.h"

BOOL32 __cdecl hook_func_proc(FILTER_DLL* fp, FILTER_PROC_INFO* fpip);

// A run may be filtered ahead of the host's request for its first frame, while the host is served
// the frames before it. Before the body's own callbacks run on the host's thread (the body is
// instance 0 of that run), and before its settings change or it ends, the host's thread waits for
// its instances, answering their requests: finish_run_ahead keeps its frames for the frame
// procedure that asks for the first of them, drop_run_ahead forgets them.
void finish_run_ahead();
void drop_run_ahead();
