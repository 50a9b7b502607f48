// Starting, updating and ending every instance: the steps the func_init, func_update and
// func_exit hooks carry to the instances.
#pragma once

#include "host_interface/host_interface.h"

// True from the end of start_instances to the start of stop_instances: the instances can filter.
bool instances_ready();

// Starts and prepares every instance, in index order, instance 0 from the host's table and each
// copy from its numbered file; a second call does nothing.
void start_instances(FILTER_DLL* fp);

// Carries a settings change to every copy, one at a time, each awaited, with the body's extended
// data delivered first.
void update_copies(FILTER_DLL* fp, int status);

// Copies the body's extended data (the host's record's) into every copy's own, while the workers
// are idle; true when it differs from what was delivered last, so that frames filtered ahead with
// the old data are stale.
bool deliver_extended_data(const FILTER_DLL* fp);
// Whether the body's extended data differs from what was delivered last, without delivering it.
bool extended_data_changed(const FILTER_DLL* fp);

// Stops every worker, releases every copy and destroys every instance.
void stop_instances();
