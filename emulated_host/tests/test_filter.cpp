// A small plain filter for the emulated host's own tests: adds track bar 0 to luma, records its
// callbacks, and calls the imports that the host patches when a test asks through func_update.
#include "emulated_host/tests/test_filter.h"
#include "host_interface/host_interface.h"

#include <windows.h>
#include <process.h>
#include <string.h>

namespace {

// A single static table hands the host the callbacks, and a single static record carries data both
// ways: a test sets its steering fields, and the callbacks read them and append events through
// add_event. Return values are a second channel, giving either an import's outcome or a checksum
// of the arguments. DllMain has to store the module handle before test_update runs, because two of
// its actions ask for this module's own path.
HMODULE own_module = nullptr;
// Static storage starts zeroed, so a fresh load has no events and every steering field off.
TestFilterRecord record;

// The host's window messages: WM_USER + 100 + k.
const unsigned FIRST_HOST_MESSAGE = WM_USER + 100;
const unsigned LAST_HOST_MESSAGE = WM_USER + 100 + 14;
const unsigned HOST_UPDATE_MESSAGE = WM_USER + 100;

TestEvent* add_event(int kind, int value, FILTER_DLL* fp) {
    if (record.count >= TEST_RECORD_CAPACITY) {
        return nullptr;
    }
    TestEvent* event = &record.events[record.count++];
    memset(event, 0, sizeof(*event));
    event->kind = kind;
    event->value = value;
    event->thread_id = GetCurrentThreadId();
    event->fp = fp;
    return event;
}

// Compares row by row because the two pictures may have different strides, both in bytes. Only the
// w visible pixels count, so padding can differ.
bool same_pixels(const FILTER_PROC_INFO* fpip, const void* picture, int pitch) {
    for (int y = 0; y < fpip->h; ++y) {
        const char* edit_row = reinterpret_cast<const char*>(fpip->ycp_edit) + y * fpip->line_size;
        const char* cache_row = static_cast<const char*>(picture) + y * pitch;
        if (memcmp(edit_row, cache_row, fpip->w * sizeof(PIXEL_YC)) != 0) {
            return false;
        }
    }
    return true;
}

const char* TRACK_NAMES[TEST_TRACK_N] = {"gain", "offset"};
// Indexed like TRACK_NAMES: gain starts at 3 within 0 to 100, offset at -1 within -10 to 10.
int TRACK_DEFAULT[TEST_TRACK_N] = {3, -1};
int TRACK_S[TEST_TRACK_N] = {0, -10};
int TRACK_E[TEST_TRACK_N] = {100, 10};
const char* CHECK_NAMES[TEST_CHECK_N] = {"invert"};
int CHECK_DEFAULT[TEST_CHECK_N] = {1};

BOOL32 __cdecl test_proc(FILTER_DLL* fp, FILTER_PROC_INFO* fpip) {
    TestEvent* event = add_event(TEST_EVENT_PROC, fpip->frame, fp);
    if (event != nullptr) {
        event->saving = fp->exfunc->is_saving(fpip->editp);
        event->ycp_edit = fpip->ycp_edit;
        event->ycp_temp = fpip->ycp_temp;
    }
    if (record.cache_depth > 0) {
        fp->exfunc->set_ycp_filtering_cache_size(fp, record.cache_w, record.cache_h, record.cache_depth, 0);
    }
    if (record.fetch_current && event != nullptr) {
        int w = 0;
        int h = 0;
        event->current = fp->exfunc->get_ycp_filtering_cache_ex(fp, fpip->editp, fpip->frame, &w, &h);
        event->current_equals_edit =
            event->current != nullptr && same_pixels(fpip, event->current, record.cache_w * sizeof(PIXEL_YC));
    }
    for (int y = 0; y < fpip->h; ++y) {
        PIXEL_YC* row = reinterpret_cast<PIXEL_YC*>(reinterpret_cast<char*>(fpip->ycp_edit) + y * fpip->line_size);
        for (int x = 0; x < fpip->w; ++x) {
            row[x].y = static_cast<short>(row[x].y + fp->track[0]);
        }
    }
    if (record.set_no_init_data == 1) fp->flag |= FILTER_FLAG_NO_INIT_DATA;
    if (record.set_no_init_data == 2) fp->flag &= ~FILTER_FLAG_NO_INIT_DATA;
    return TRUE;
}

BOOL32 __cdecl test_init(FILTER_DLL* fp) {
    add_event(TEST_EVENT_INIT, 0, fp);
    return TRUE;
}

BOOL32 __cdecl test_exit(FILTER_DLL* fp) {
    add_event(TEST_EVENT_EXIT, 0, fp);
    return TRUE;
}

unsigned __stdcall empty_thread(void*) {
    return 0;
}

BOOL32 __cdecl test_update(FILTER_DLL* fp, int status) {
    add_event(TEST_EVENT_UPDATE, status, fp);
    switch (status) {
    case ACTION_FATAL_BOX: {
        char path[MAX_PATH] = "";
        GetModuleFileNameA(own_module, path, sizeof(path));
        const char* name = strrchr(path, '\\');
        MessageBoxA(nullptr, FATAL_TEXT, name != nullptr ? name + 1 : path, FATAL_STYLE);
        ExitProcess(FATAL_EXIT_STATUS);
    }
    case ACTION_LOAD_LIBRARY: {
        HMODULE module = LoadLibraryA(MISSING_LIBRARY);
        if (module != nullptr) {
            FreeLibrary(module);
        }
        return module != nullptr;
    }
    case ACTION_CREATE_EVENT: {
        HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        if (event != nullptr) {
            CloseHandle(event);
        }
        return event != nullptr;
    }
    case ACTION_BEGIN_THREAD: {
        uintptr_t thread = _beginthreadex(nullptr, 0, empty_thread, nullptr, 0, nullptr);
        if (thread != 0) {
            WaitForSingleObject(reinterpret_cast<HANDLE>(thread), INFINITE);
            CloseHandle(reinterpret_cast<HANDLE>(thread));
        }
        return thread != 0;
    }
    case ACTION_MODULE_PATH_LENGTH: {
        char path[MAX_PATH];
        return static_cast<BOOL32>(GetModuleFileNameA(own_module, path, sizeof(path)));
    }
    default:
        return TRUE;
    }
}

// The other callbacks answer the sum of their arguments, so a test sees that each arrived; the
// host's own messages are answered FALSE, as a filter that handles none of them does.
int sum(uintptr_t a, uintptr_t b = 0, uintptr_t c = 0, uintptr_t d = 0, uintptr_t e = 0, uintptr_t f = 0,
        uintptr_t g = 0) {
    // Keeping the low 31 bits makes the answer non-negative and the same for 32-bit and 64-bit
    // sums. A negative argument wraps: 5 and -1 give 4.
    return static_cast<int>((a + b + c + d + e + f + g) & 0x7fffffff);
}

uintptr_t bits(const void* pointer) {
    return reinterpret_cast<uintptr_t>(pointer);
}

BOOL32 __cdecl test_wnd_proc(void* hwnd, unsigned message, uintptr_t wparam, intptr_t lparam, void* editp,
                             FILTER_DLL* fp) {
    add_event(TEST_EVENT_WNDPROC, static_cast<int>(message), fp);
    if (message == HOST_UPDATE_MESSAGE) {
        return record.answer_true_to_update ? TRUE : FALSE;
    }
    if (message >= FIRST_HOST_MESSAGE && message <= LAST_HOST_MESSAGE) {
        return FALSE;
    }
    return sum(bits(hwnd), message, wparam, static_cast<uintptr_t>(lparam), bits(editp), bits(fp));
}

BOOL32 __cdecl test_save_start(FILTER_DLL* fp, int start, int end, void* editp) {
    add_event(TEST_EVENT_SAVE_START, end, fp);
    return sum(bits(fp), start, end, bits(editp));
}

BOOL32 __cdecl test_save_end(FILTER_DLL* fp, void* editp) {
    add_event(TEST_EVENT_SAVE_END, 0, fp);
    return sum(bits(fp), bits(editp));
}

BOOL32 __cdecl test_is_saveframe(FILTER_DLL* fp, void* editp, int saveno, int frame, int fps, int edit_flag,
                                 int inter) {
    return sum(bits(fp), bits(editp), saveno, frame, fps, edit_flag, inter);
}

BOOL32 __cdecl test_project_load(FILTER_DLL* fp, void* editp, void* data, int size) {
    return sum(bits(fp), bits(editp), bits(data), size);
}

BOOL32 __cdecl test_project_save(FILTER_DLL* fp, void* editp, void* data, int* size) {
    // Sums the address in size, not the number it points to, and writes nothing to data or size.
    return sum(bits(fp), bits(editp), bits(data), bits(size));
}

BOOL32 __cdecl test_modify_title(FILTER_DLL* fp, void* editp, int frame, char* title, int max_title) {
    add_event(TEST_EVENT_MODIFY_TITLE, frame, fp);
    return sum(bits(fp), bits(editp), frame, bits(title), max_title);
}

// Initialised by position, so the entries must follow the member order of FILTER_DLL; a null
// leaves that entry unset.
FILTER_DLL table = {
    0, 0, 0, "EmuHostTest", TEST_TRACK_N, TRACK_NAMES, TRACK_DEFAULT, TRACK_S, TRACK_E, TEST_CHECK_N,
    CHECK_NAMES, CHECK_DEFAULT, test_proc, test_init, test_exit, test_update, test_wnd_proc, nullptr, nullptr,
    nullptr, 0, "Emulated host test filter", test_save_start, test_save_end, nullptr, nullptr, nullptr, nullptr,
    test_is_saveframe, test_project_load, test_project_save, test_modify_title, nullptr, {0, 0},
};

}  // namespace

extern "C" FILTER_DLL* __cdecl GetFilterTable() {
    add_event(TEST_EVENT_GET_TABLE, 0, nullptr);
    return &table;
}

extern "C" TestFilterRecord* __cdecl test_filter_record() {
    return &record;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        own_module = instance;
    }
    return TRUE;
}
