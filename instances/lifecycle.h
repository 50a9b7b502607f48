// Settings changes that arrive while a parallel run is in progress wait for its end.
#pragma once

#include "front/host_interface.h"

// Called by the frame procedure once its run has completed and the host's EXFUNC is back.
void deliver_held_updates(FILTER_DLL* fp);
