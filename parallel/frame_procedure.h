// The func_proc hook: the host's frame requests, answered from the lookahead cache, by the
// instances filtering at once, or by the body alone near the end of the clip.
#pragma once

#include "host_interface/host_interface.h"

BOOL32 __cdecl hook_func_proc(FILTER_DLL* fp, FILTER_PROC_INFO* fpip);
