/* What the gain filters (gain_filter.cpp) record, read by a test through the module's
   gain_filter_probe export. Plain C so that any test can include it. */
#ifndef GAIN_FILTER_H
#define GAIN_FILTER_H

#if !defined(_MSC_VER) && !defined(__cdecl)
#define __cdecl __attribute__((cdecl))
#endif

typedef struct GainFilterProbe {
    volatile long frames;  /* func_proc calls */
    void* last_fp;         /* the record the last one was given */
    int last_flag;         /* ... and its flag then */
} GainFilterProbe;

typedef GainFilterProbe*(__cdecl* GainFilterProbeFunc)(void);

#endif
