/* The call record kept by the tracing builds of the sample body (korvane_trace.dll and
   korvane_init_false.dll). A test finds it through the module's korvane_trace export and reads
   it directly; korvane_trace_clear empties it. Plain C so that any test can include it. */
#ifndef KORVANE_TRACE_H
#define KORVANE_TRACE_H

#include <stdint.h>

#if !defined(_MSC_VER) && !defined(__cdecl)
#define __cdecl __attribute__((cdecl))
#endif

#define KORVANE_TRACE_CAPACITY 4096
#define KORVANE_TRACE_MAX_ARGS 16
/* The trace build's fifth check box, "Slow frames": func_proc sleeps this long first, so that a
   run on several instances clearly pays whatever the machine's load, for tests that follow runs. */
#define KORVANE_CHECK_SLOW_FRAMES 4
#define KORVANE_SLOW_FRAME_MS 40

/* What an entry records. Arguments go into args[] in the order listed; fp and the fields read
   through it (exfunc, track, check, hwnd, dll_hinst) have their own members. */
enum KorvaneCallKind {
    KORVANE_CALL_GET_FILTER_TABLE = 1,  /* result: the table */
    KORVANE_CALL_FUNC_INIT = 2,         /* no args */
    KORVANE_CALL_FUNC_EXIT = 3,         /* no args */
    KORVANE_CALL_FUNC_UPDATE = 4,       /* status */
    KORVANE_CALL_FUNC_PROC = 5,         /* see KORVANE_PROC_ARG_... */
    KORVANE_CALL_FUNC_WNDPROC = 6,      /* hwnd, message, wparam, lparam, editp */
    KORVANE_CALL_FUNC_SAVE_START = 7,   /* start, end, editp */
    KORVANE_CALL_FUNC_SAVE_END = 8,     /* editp */
    KORVANE_CALL_FUNC_IS_SAVEFRAME = 9, /* editp, saveno, frame, fps, edit_flag, inter */
    KORVANE_CALL_FUNC_PROJECT_LOAD = 10,  /* editp, data, size */
    KORVANE_CALL_FUNC_PROJECT_SAVE = 11,  /* editp, data, size pointer, *size (0 if null) */
    KORVANE_CALL_FUNC_MODIFY_TITLE = 12,  /* editp, frame, title, max_title */

    /* Host services called from func_proc; fp is the fp passed to the service. */
    KORVANE_CALL_GET_YCP_FILTERING_CACHE_EX = 20, /* editp, n, w, h (as written); result: picture */
    KORVANE_CALL_IS_SAVING = 21,                  /* editp */
    KORVANE_CALL_GET_FILE_INFO = 22,              /* editp, &fi, fi.w, fi.h, fi.frame_n */
    KORVANE_CALL_IS_FILTER_ACTIVE = 23,           /* (fp only) */
    KORVANE_CALL_GET_YCP_FILTERING = 24,          /* editp, n, reserve (0xDEADBEEF) */
    KORVANE_CALL_GET_YCP_FILTERING_CACHE = 25,    /* editp, n */
    KORVANE_CALL_SET_YCP_FILTERING_CACHE_SIZE = 26, /* w 64, h 64, d 7, flag 0 */
    KORVANE_CALL_EXEC_MULTI_THREAD_FUNC = 27,     /* func, param1, param2 */
    /* Made by the func given to exec_multi_thread_func, from inside it; thread_id is the
       thread it runs on, fp and the fields behind it are null. */
    KORVANE_CALL_MULTI_THREAD_WORK = 28           /* thread_id, thread_num, param1, param2 */
};

/* args[] of a KORVANE_CALL_FUNC_PROC entry: the record on entry, then as the call left it. */
enum KorvaneProcArg {
    KORVANE_PROC_ARG_FPIP = 0,
    KORVANE_PROC_ARG_FRAME = 1,
    KORVANE_PROC_ARG_FRAME_N = 2,
    KORVANE_PROC_ARG_W = 3,
    KORVANE_PROC_ARG_H = 4,
    KORVANE_PROC_ARG_MAX_W = 5,
    KORVANE_PROC_ARG_MAX_H = 6,
    KORVANE_PROC_ARG_LINE_SIZE = 7,
    KORVANE_PROC_ARG_EDITP = 8,
    KORVANE_PROC_ARG_YCP_EDIT = 9,
    KORVANE_PROC_ARG_YCP_TEMP = 10,
    KORVANE_PROC_ARG_W_OUT = 11,
    KORVANE_PROC_ARG_H_OUT = 12,
    KORVANE_PROC_ARG_YCP_EDIT_OUT = 13,
    KORVANE_PROC_ARG_YCP_TEMP_OUT = 14,
    KORVANE_PROC_ARG_COUNT = 15
};

typedef struct KorvaneTraceEntry {
    int kind;                 /* KorvaneCallKind */
    uint32_t thread_id;       /* GetCurrentThreadId() of the caller */
    void* fp;
    void* exfunc;             /* fp->exfunc, fp->track ... as seen on entry; null without fp */
    void* track;
    void* check;
    void* hwnd;
    void* dll_hinst;
    int arg_count;
    intptr_t args[KORVANE_TRACE_MAX_ARGS];
    intptr_t result;          /* the value returned (pointers as integers) */
    /* func_proc and func_update: the first settings, read through fp on entry (0 when null). */
    int track_values[3];      /* Radius, Strength, Passes */
    int check_values[4];      /* Chroma, Crop border, Alternate buffers, Probe services */
    int lut_strength;         /* the Strength the weight table holds after the call, -1 if none */
    int procs_running;        /* this module's func_proc calls in progress when the call began */
} KorvaneTraceEntry;

typedef struct KorvaneTrace {
    volatile long count;      /* entries[0 .. count-1] are filled; never above capacity */
    volatile long dropped;    /* calls not recorded because the record was full */
    int capacity;             /* KORVANE_TRACE_CAPACITY */
    KorvaneTraceEntry entries[KORVANE_TRACE_CAPACITY];
} KorvaneTrace;

/* The pass-through callbacks' answer, never TRUE nor FALSE: 0x4B000000 + (kind << 16) plus the
   low 16 bits of the sum of the call's int arguments (wndproc: message + wparam + lparam;
   save_start: start + end; save_end: 0; is_saveframe: saveno + frame + fps + edit_flag +
   inter; project_load: size; project_save: *size or 0; modify_title: frame + max_title). */
#define KORVANE_PASS_RESULT(kind, int_sum) \
    ((int)(0x4B000000u + ((unsigned)(kind) << 16) + ((unsigned)(int_sum) & 0xFFFFu)))

typedef KorvaneTrace*(__cdecl* KorvaneTraceFunc)(void);
typedef void(__cdecl* KorvaneTraceClearFunc)(void);

#endif
