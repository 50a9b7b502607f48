// What the emulated host's test filter does, shared by the filter and its tests.
#pragma once

// func_update statuses that make the test filter call one patched import; the callback's result
// tells what the import gave.
const int ACTION_FATAL_BOX = 0x7001;           // MessageBoxA, then ExitProcess(FATAL_EXIT_STATUS)
const int ACTION_LOAD_LIBRARY = 0x7002;        // LoadLibraryA(MISSING_LIBRARY): TRUE if loaded
const int ACTION_CREATE_EVENT = 0x7003;        // CreateEventA: TRUE if it gave an event
const int ACTION_BEGIN_THREAD = 0x7004;        // _beginthreadex: TRUE if it started a thread
const int ACTION_MODULE_PATH_LENGTH = 0x7005;  // GetModuleFileNameA of the filter: its result

const unsigned FATAL_EXIT_STATUS = 5;
const unsigned FATAL_STYLE = 0x2010;
// Code page 932 bytes, a line feed and a byte above 0x7f that must survive the report.
const char FATAL_TEXT[] = "\x82\xa0 test box\n[ 0 - 1 ]\xff";
const char MISSING_LIBRARY[] = "emuhost_no_such_library.dll";

const int TEST_TRACK_N = 2;
const int TEST_CHECK_N = 1;
