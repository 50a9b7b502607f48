// The user's choice of how the plug-in filters, read from Tandrel.ini beside Tandrel.auf.
#pragma once

enum RunMode {
    MODE_AUTO,      // runs where they pay, each run's pictures checked now and then for history
    MODE_ALONE,     // the body filters every frame alone: no copy is even loaded
    MODE_PARALLEL,  // the user trusts the filter: runs without history checks
};

// Read once, at the first call (func_init, never under the loader lock); a missing or broken file
// is MODE_AUTO. The log says what was read.
RunMode run_mode();

// The file's name, and its section and key.
extern const wchar_t RUN_MODE_FILE_NAME[];
