// Settings changes from the host: the func_update hook, and the changes held back while the
// plug-in is in the middle of driving the instances, beside the cache a change empties.
#pragma once

#include "host_interface/host_interface.h"

// While one lives, a func_update from the host (it may come from inside any host service) is
// held; the outermost one delivers what was held when it ends, each change once, in order.
class UpdateHold {
public:
    explicit UpdateHold(FILTER_DLL* fp);
    ~UpdateHold();
    UpdateHold(const UpdateHold&) = delete;
    UpdateHold& operator=(const UpdateHold&) = delete;

private:
    FILTER_DLL* fp_;
};

// Changes held so far are dropped: nothing is left to carry them to.
void drop_held_updates();

BOOL32 __cdecl hook_func_update(FILTER_DLL* fp, int status);
