/* What the two fixture filters that live off their own environment record: settings_file.dll,
   which reads "<its module>.ini" in DllMain and in func_init and filters by it, and choice.dll,
   which keeps a choice in its extended data. A test reads the record through the module's
   world_probe_record export. Plain C so that any test can include it. */
#ifndef WORLD_PROBE_H
#define WORLD_PROBE_H

#include <stdint.h>

#if !defined(_MSC_VER) && !defined(__cdecl)
#define __cdecl __attribute__((cdecl))
#endif

/* The settings file: section and keys, and how much each value moves luma. */
#define SETTINGS_FILE_SECTION "korvane"
#define SETTINGS_FILE_LOAD_KEY "luma_at_load"  /* read in DllMain through its module handle */
#define SETTINGS_FILE_INIT_KEY "luma_at_init"  /* read in func_init through fp->dll_hinst */

/* choice.dll: its extended data, what its window's WM_COMMAND sets, and its menu entry. */
typedef struct ChoiceData {
    int choice;
    int spare[3];
} ChoiceData;
#define CHOICE_DEFAULT 1
#define CHOICE_MENU_NAME "Korvane choice"
#define CHOICE_MENU_ID 7
#define CHOICE_LUMA_STEP 16          /* luma added per unit of the choice */
#define CHOICE_APPLIED_STEP 2        /* ... and per unit of the choice as func_update last saw it */
#define CHOICE_INACTIVE_MARK 1000    /* added when is_filter_active(fp) answers FALSE */
#define CHOICE_OTHER_ACTIVE_MARK 500 /* added when the host's own filter (get_filterp(0)) is said to be on */

typedef struct WorldProbeRecord {
    volatile long callbacks;          /* every callback with an fp */
    volatile long hinst_mismatches;   /* ... whose fp->dll_hinst was not this module */
    char load_path[260];              /* the file DllMain read */
    char init_path[260];              /* the file the last func_init read */
    int load_offset;
    int init_offset;
    int last_flag;                    /* fp->flag, hwnd and dll_path in the last func_proc or func_update */
    void* last_hwnd;
    const char* last_dll_path;
    int menu_result;                  /* add_menu_item's answer in func_init, -1 before */
} WorldProbeRecord;

typedef WorldProbeRecord*(__cdecl* WorldProbeRecordFunc)(void);

#endif
