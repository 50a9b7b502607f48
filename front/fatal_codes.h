// Every fatal code of the plug-in, one per raising site; the number is what the user reports.
#pragma once

// One entry per code: X(name, number, what it means, what the user can do). The enum below is
// made from it, and the release readme's table of codes is generated from it.
#define TANDREL_FATAL_CODES(X) \
    X(FATAL_THREAD_NOT_CREATED, 1701, \
      "A worker thread for a filter instance could not be started.", \
      "Close other programs to free memory and restart AviUtl; if it persists, use fewer instances (drop the filter on TandrelWrap.exe again with a smaller number after it, or use a build of a smaller count).") \
    X(FATAL_EVENT_NOT_CREATED, 1702, \
      "The events a worker thread waits on could not be created.", \
      "Restart AviUtl or Windows; the system has run out of handles.") \
    X(FATAL_IS_SAVING_WITHOUT_OWNER, 1839, \
      "The filter asked whether a file is being saved from an instance that was not yet prepared.", \
      "Report the code with the name of the filter wrapped.") \
    X(FATAL_FILE_INFO_WITHOUT_OWNER, 1848, \
      "The filter asked for the file information from an instance that was not yet prepared.", \
      "Report the code with the name of the filter wrapped.") \
    X(FATAL_IS_FILTER_ACTIVE_WITHOUT_OWNER, 1856, \
      "The filter asked whether a filter is active from an instance that was not yet prepared.", \
      "Report the code with the name of the filter wrapped.") \
    X(FATAL_SERVICE_WITHOUT_OWNER, 1862, \
      "The filter called a host service from an instance that was not yet prepared.", \
      "Report the code with the name of the filter wrapped.") \
    X(FATAL_INSTANCE_MISSING, 2010, \
      "A filter instance could not be allocated when the plug-in was loaded.", \
      "Close other programs to free memory and restart AviUtl.") \
    X(FATAL_CACHE_REQUEST_AS_COMMAND, 2034, \
      "A worker received a cache request where it waited for a command.", \
      "Report the code; this is a fault of the plug-in.") \
    X(FATAL_UNKNOWN_COMMAND, 2057, \
      "A worker received a command it does not know.", \
      "Report the code; this is a fault of the plug-in.") \
    X(FATAL_CACHE_ANSWER_MISMATCH, 2067, \
      "The answer to a request for a filtering cache frame was not the answer to that request.", \
      "Report the code; this is a fault of the plug-in.") \
    X(FATAL_CACHE_EX_ANSWER_MISMATCH, 2092, \
      "The answer to a request for a filtering cache frame with its size was not the answer to that request.", \
      "Report the code; this is a fault of the plug-in.") \
    X(FATAL_IS_SAVING_ANSWER_MISMATCH, 2103, \
      "The answer to a question whether a file is being saved was not the answer to that question.", \
      "Report the code; this is a fault of the plug-in.") \
    X(FATAL_FILE_INFO_ANSWER_MISMATCH, 2123, \
      "The answer to a request for the file information was not the answer to that request.", \
      "Report the code; this is a fault of the plug-in.") \
    X(FATAL_IS_FILTER_ACTIVE_ANSWER_MISMATCH, 2134, \
      "The answer to a question whether a filter is active was not the answer to that question.", \
      "Report the code; this is a fault of the plug-in.") \
    X(FATAL_REQUEST_OUTSIDE_FRAME, 2140, \
      "The filter called the host from a thread of its own, neither AviUtl's nor an instance's worker.", \
      "The filter cannot be run in parallel this way; use it without Tandrel.") \
    X(FATAL_SERVICE_ANSWER_MISMATCH, 2145, \
      "The answer to a host service call was not the answer to that call.", \
      "Report the code; this is a fault of the plug-in.") \
    X(FATAL_INSTANCE_WAIT_FAILED, 2375, \
      "Waiting for the instances to finish their frames failed.", \
      "Restart AviUtl; if it persists, report the code.") \
    X(FATAL_UNKNOWN_REQUEST, 2380, \
      "An instance sent a request the plug-in does not know.", \
      "Report the code; this is a fault of the plug-in.") \
    X(FATAL_LOAD_LIBRARY_FAILED, 2588, \
      "The filter body korvane.dll or one of its numbered copies could not be loaded; the box names the file and the system's reason.", \
      "Put korvane.dll and every numbered copy beside Tandrel.auf, unblock them, and install what the filter itself needs.") \
    X(FATAL_PATH_TOO_LONG, 2592, \
      "The path of the filter body beside the plug-in is too long.", \
      "Move AviUtl to a folder with a shorter path.") \
    X(FATAL_NO_MODULE_PATH, 2596, \
      "The plug-in could not read its own path, or the path is longer than it can hold.", \
      "Move AviUtl to a folder with a shorter path.") \
    X(FATAL_COPY_INIT_FAILED, 2714, \
      "A numbered copy of the filter refused to start (its func_init failed).", \
      "Check that the copies are the same file as korvane.dll and that the filter itself starts.") \
    X(FATAL_COPY_NAME_MISMATCH, 2729, \
      "A numbered copy shows another filter name than the one this Tandrel.auf was built for; in the build for any filter, than korvane.dll beside it (a korvane.dll without a name lets no copy pass).", \
      "Copy korvane.dll over every numbered copy (TandrelWrap.exe does, with the filter's settings file), or wrap the filter anew.") \
    X(FATAL_COPY_INFORMATION_MISMATCH, 2745, \
      "A numbered copy shows other filter information than the one this Tandrel.auf was built for; in the build for any filter, than korvane.dll beside it (a korvane.dll without information lets no copy pass).", \
      "Copy korvane.dll over every numbered copy (TandrelWrap.exe does, with the filter's settings file), or wrap the filter anew.") \
    X(FATAL_COPY_NO_ENTRY, 2751, \
      "A numbered copy has no GetFilterTable: it is not an AviUtl filter.", \
      "Copy korvane.dll over every numbered copy.") \
    X(FATAL_COPY_NULL_TABLE, 2753, \
      "A numbered copy returned no filter table.", \
      "Copy korvane.dll over every numbered copy; the filter may not be usable this way.") \
    X(FATAL_TOO_MANY_SETTINGS, 2758, \
      "The filter has more than 100 track bars or check boxes, more than an instance holds.", \
      "This filter cannot be run through Tandrel.") \
    X(FATAL_BODY_NO_ENTRY, 2772, \
      "korvane.dll has no GetFilterTable: it is not an AviUtl filter.", \
      "Save the filter you want to run as korvane.dll beside Tandrel.auf.") \
    X(FATAL_SECOND_TABLE_REQUEST, 2774, \
      "The host asked this Tandrel.auf for its filter table a second time.", \
      "Report the code with the version of AviUtl.") \
    X(FATAL_BODY_NULL_TABLE, 2776, \
      "korvane.dll returned no filter table.", \
      "The filter cannot be used this way; check it works on its own.")

// Turns one list entry into one enumerator: X(FATAL_PATH_TOO_LONG, 2592, ...) becomes
// "FATAL_PATH_TOO_LONG = 2592,". The meaning and action texts are dropped during preprocessing, so
// the enum adds no strings to the program. Commas inside those texts do not split the arguments,
// because they stand within string literals. The parameter count must match the entries: a fifth
// field in the list needs a fifth parameter here, or the expansion fails to compile. The comma at
// the end separates one entry from the next, and the one left after the last entry is allowed
// before the closing brace of an enum.
#define TANDREL_FATAL_CODE_ENUMERATOR(name, number, meaning, action) name = number,
// The list is expanded here, so the helper macro must still be defined at this point and can be
// dropped right after. Each value is written out, so adding, moving or removing an entry leaves
// the other numbers as they were; the list runs in ascending order from 1701 to 2776, but nothing
// here depends on that. A repeated name stops the build, while a repeated number compiles without
// complaint and would make two failures look the same in a user's report. The enum is unscoped, so
// a code converts to the int that fatal_error takes without a cast: FATAL_NO_MODULE_PATH arrives
// as 2596.
enum FatalCode { TANDREL_FATAL_CODES(TANDREL_FATAL_CODE_ENUMERATOR) };
#undef TANDREL_FATAL_CODE_ENUMERATOR
