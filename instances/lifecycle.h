// The instances' state between func_init and func_exit, and settings changes held back while the
// plug-in is in the middle of driving the instances.
#pragma once

#include "host_interface/host_interface.h"

// True from the end of func_init to the start of func_exit: the instances can filter.
bool instances_ready();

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
