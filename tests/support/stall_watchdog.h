// The lines and the status by which a test program's start and its watchdog's verdict are known;
// tools/test.sh and tools/stress.sh look for the same texts.
#pragma once

#include "relay/thread_states.h"

#include <windows.h>

namespace test_support {

// Every thread of the process with where it stands, then Wine's debugger's backtraces (best
// effort), on stderr: for a test's own stall report.
void print_thread_report();

// The plug-in's table of thread states in a loaded module, null when it holds none.
const ThreadStateTable* thread_state_table(HMODULE module);

// Whether some worker of the plug-in in module is filtering a frame now.
bool some_worker_filters(HMODULE module);

// Waits (at most timeout_ms) until no worker of the plug-in in module is filtering a frame: a run
// the plug-in started ahead of the host's requests goes on after the call that started it, and a
// test that reads what the bodies did must first let it end. A worker that waits for the host's
// answer stays so until the host's thread is back in the plug-in: that ends the wait too. False on
// the timeout.
bool wait_until_no_worker_filters(HMODULE module, DWORD timeout_ms = 20000);

// First line on stderr of every watched program, before anything of the program itself runs.
#define START_LINE "TANDREL TEST START:"
// Last line on stderr once the program's own code is over; a failure after it is the process's end.
#define END_LINE "TANDREL TEST END:"
// The watchdog's verdict: every thread of the plug-in idle or done (or none loaded), so that the
// stall is not the plug-in's; or some thread was inside the plug-in's work.
#define STALL_OUTSIDE_LINE "TANDREL WATCHDOG VERDICT: stall outside the plug-in (every thread state idle or done)"
#define STALL_INSIDE_LINE "TANDREL WATCHDOG VERDICT: stall inside the plug-in (a thread state is not idle or done)"
// The status a stalled program ends with.
const unsigned STALL_EXIT_CODE = 97;

}  // namespace test_support
