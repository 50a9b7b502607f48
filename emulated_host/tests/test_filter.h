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

// The test filter's record of its callbacks, in order, and what a test sets to steer it. Reached
// through the module's test_filter_record export; emptied when the module is loaded.
enum TestEventKind {
    TEST_EVENT_GET_TABLE = 1,
    TEST_EVENT_INIT,
    TEST_EVENT_EXIT,
    TEST_EVENT_UPDATE,       // value: status
    TEST_EVENT_PROC,         // value: frame
    TEST_EVENT_WNDPROC,      // value: message
    TEST_EVENT_SAVE_START,   // value: end frame
    TEST_EVENT_SAVE_END,
    TEST_EVENT_MODIFY_TITLE  // value: frame
};

struct TestEvent {
    int kind;
    int value;
    int saving;  // is_saving as func_proc saw it
    void* ycp_edit;
    void* ycp_temp;
    unsigned long thread_id;
    void* fp;  // the record the callback was given
    // func_proc with fetch_current set: the cache's picture of the frame being filtered, and
    // whether it held the same pixels as ycp_edit on entry.
    void* current;
    int current_equals_edit;
};

const int TEST_RECORD_CAPACITY = 1024;

struct TestFilterRecord {
    // Set by a test.
    int answer_true_to_update;  // answer TRUE to WM_FILTER_UPDATE (every other host message: FALSE)
    int fetch_current;          // func_proc fetches its own frame from the cache before filtering
    int cache_w, cache_h, cache_depth;  // ... after asking for this cache when cache_depth > 0
    int set_no_init_data;  // func_proc sets FILTER_FLAG_NO_INIT_DATA in its record (1), clears it (2)
    // Filled by the filter.
    int count;
    TestEvent events[TEST_RECORD_CAPACITY];
};

typedef TestFilterRecord*(__cdecl* TestFilterRecordFunc)();
