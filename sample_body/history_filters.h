/* What the fixtures of history_filters.cpp show a test: the frame from which the late one mixes in
   the last picture it filtered, and each module's count of func_proc calls (its export
   history_filter_calls). Plain C so that any test can include it. */
#ifndef HISTORY_FILTERS_H
#define HISTORY_FILTERS_H

#if !defined(_MSC_VER) && !defined(__cdecl)
#define __cdecl __attribute__((cdecl))
#endif

#define HISTORY_LATE_FROM_FRAME 50
#define HISTORY_TRACK_RELEASE 0
#define HISTORY_CHECK_HOLD 0

typedef long(__cdecl* HistoryFilterCallsFunc)(void);

#endif
