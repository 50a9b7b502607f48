/* The record kept by service_probe.dll, a filter with the sample body's texts that asks the host
   for a wide set of services from every callback. A test reads it through the module's
   service_probe_record export. Plain C so that any test can include it. */
#ifndef SERVICE_PROBE_H
#define SERVICE_PROBE_H

#include <stdint.h>

#if !defined(_MSC_VER) && !defined(__cdecl)
#define __cdecl __attribute__((cdecl))
#endif

#define SERVICE_PROBE_CAPACITY 2048
#define SERVICE_PROBE_MAX_ARGS 11

enum ServiceProbeCallback {
    SERVICE_PROBE_IN_INIT = 1,
    SERVICE_PROBE_IN_UPDATE = 2,
    SERVICE_PROBE_IN_PROC = 3,
    SERVICE_PROBE_IN_EXIT = 4,
    SERVICE_PROBE_IN_WNDPROC = 5
};

typedef struct ServiceProbeCall {
    int callback;       /* ServiceProbeCallback */
    int slot;
    uint32_t thread_id; /* of the caller */
    void* fp;           /* the fp the callback was given */
    int arg_count;
    uintptr_t args[SERVICE_PROBE_MAX_ARGS];
    uintptr_t result;
    /* Out-parameters as the call left them: get_file_info's record, the size of
       get_ycp_filtering_cache_ex. */
    int out_w;
    int out_h;
    int out_frame_n;
    /* A picture's first pixels (y, cb, cr each), read at once: the pointer is the host's and
       may show another frame later. */
    short first_pixels[4][3];
} ServiceProbeCall;

typedef struct ServiceProbeRecord {
    volatile long count;
    ServiceProbeCall calls[SERVICE_PROBE_CAPACITY];
} ServiceProbeRecord;

typedef ServiceProbeRecord*(__cdecl* ServiceProbeRecordFunc)(void);

#endif
