// The emulated AviUtl host: a generated clip, a recording EXFUNC, the callback driver, import
// patching for failure injection and fatal-box capture, and child runs of emuhost.exe.
#pragma once

#include "host_interface/host_interface.h"

#include <windows.h>

#include <stdint.h>
#include <string>
#include <vector>

namespace emuhost {

// Fake but non-null values the host hands out; tests may check they arrive unchanged.
void* const FAKE_HWND = reinterpret_cast<void*>(0x00BEE000);
void* const FAKE_EDITP = reinterpret_cast<void*>(0x00ED1700);

// Window messages the host sends to func_WndProc: WM_USER + 100 + k, k in the host's own order.
const unsigned FILTER_MESSAGE_BASE = 0x400 + 100;
enum FilterMessage : unsigned {
    WM_FILTER_UPDATE = FILTER_MESSAGE_BASE + 0,
    WM_FILTER_FILE_OPEN = FILTER_MESSAGE_BASE + 1,
    WM_FILTER_FILE_CLOSE = FILTER_MESSAGE_BASE + 2,
    WM_FILTER_INIT = FILTER_MESSAGE_BASE + 3,
    WM_FILTER_EXIT = FILTER_MESSAGE_BASE + 4,
};

// func_update status values, as the host passes them for a settings change.
const int UPDATE_STATUS_ALL = 0;
const int UPDATE_STATUS_TRACK = 0x10000;  // plus the track bar index
const int UPDATE_STATUS_CHECK = 0x20000;  // plus the check box index

// ---------------------------------------------------------------------------------------------
// Clip: deterministic generated pictures, rendered on demand.

struct ClipGeometry {
    int w = 320;
    int h = 240;
    int frame_n = 30;
    int max_w = 0;        // 0: same as w
    int max_h = 0;        // 0: same as h
    int line_padding = 0; // bytes added to max_w * 6 per row
};

class Clip {
public:
    explicit Clip(const ClipGeometry& geometry);
    int w() const { return w_; }
    int h() const { return h_; }
    int frame_n() const { return frame_n_; }
    int max_w() const { return max_w_; }
    int max_h() const { return max_h_; }
    int line_size() const { return line_size_; }
    // Writes h rows of frame n, line_size bytes apart; bytes past w pixels in a row are left alone.
    void render(int frame, PIXEL_YC* out) const;
    // The same for a buffer of another layout: the first `rows` rows and `columns` pixels of each
    // (at most h and w), rows row_bytes apart.
    void render_rows(int frame, PIXEL_YC* out, int row_bytes, int columns, int rows) const;
    // One pixel of frame n, for tests that check a picture without rendering all of it.
    PIXEL_YC pixel(int frame, int x, int y) const;
    // The clip's sound: AUDIO_CHANNELS interleaved 16-bit channels at AUDIO_RATE. Frame n holds
    // the samples that fall in its time (1601 or 1602 at 29.97 frames/s), per channel.
    int audio_samples(int frame) const;
    void render_audio(int frame, short* out) const;  // audio_samples(frame) x AUDIO_CHANNELS values

private:
    int w_, h_, frame_n_, max_w_, max_h_, line_size_;
};

// The clip's rates, as get_file_info tells them.
const int VIDEO_RATE = 30000;
const int VIDEO_SCALE = 1001;
const int AUDIO_RATE = 48000;
const int AUDIO_CHANNELS = 2;

// A well-mixed 32-bit value from another: the noise of the generated clips.
uint32_t mix_bits(uint32_t value);

// Copies h rows of w pixels out of a picture with rows line_size bytes apart, without padding.
std::vector<uint8_t> pack_picture(const PIXEL_YC* picture, int w, int h, int line_size);

// ---------------------------------------------------------------------------------------------
// Recording EXFUNC: slots 0 to 58, each a cdecl function of the slot's own argument count.

const int MAX_SERVICE_ARGS = 11;

struct ServiceCall {
    int slot;
    int arg_count;
    uint32_t args[MAX_SERVICE_ARGS];  // unused ones are 0
    DWORD thread_id;
};

// Argument count of a live slot (0 to 58), -1 for the others.
int service_arg_count(int slot);
// What a slot without a real job returns: 0x5000000 + slot * 0x10000 + (sum of args & 0xffff).
uint32_t distinctive_result(int slot, const uint32_t* args, int arg_count);
// The host's table, complete from start-up; nothing writes into it.
const EXFUNC* recording_exfunc();
// Calls slot `slot` of any EXFUNC-shaped table with its own argument count.
uint32_t call_service(const EXFUNC* table, int slot, const uint32_t* args);

// A service that takes a record, called with one the host never gave: the other services answer
// FALSE or null, the picture services (42, 44, 45, 50) also report it, since the real host
// crashes there. The handler gets a line that names the slot and the record; without one the
// line goes to stderr and the process ends, as the real host would.
typedef void (*ViolationHandler)(const char* what);
void set_violation_handler(ViolationHandler handler);

// One add_menu_item call: the host adds an entry for every call, whatever the record.
struct MenuEntry {
    const FILTER_DLL* fp;
    std::string name;
    int id;
};

// ---------------------------------------------------------------------------------------------
// Host: loads a plug-in or a plain filter DLL and drives its callbacks on one thread.

struct CallResult {
    bool called;   // false when the table has no such callback
    BOOL32 value;  // the callback's result, TRUE when not called
};

struct ProcResult {
    bool called;   // false when the table has no func_proc (the picture is then the input)
    BOOL32 value;
    int w;
    int h;
    std::vector<uint8_t> picture;  // h rows of w * 6 bytes, from ycp_edit after the call
    std::vector<short> audio;      // a sound filter's samples after the call; empty for the others
    FILTER_PROC_INFO fpip;         // the record as func_proc left it
};

// What the host did with one message and the answers it led to. A TRUE answer makes the host
// redraw at once (func_proc for the displayed frame, then func_modify_title) and post one
// WM_FILTER_UPDATE; the real host never stops when WM_FILTER_UPDATE itself is answered TRUE, the
// emulated one stops after MAX_REDRAWS_PER_DISPATCH redraws and says so.
const int MAX_REDRAWS_PER_DISPATCH = 100;

struct DispatchReport {
    CallResult answer{false, FALSE};  // func_WndProc's answer to the message itself
    int redraws = 0;                  // func_proc + func_modify_title runs the answers asked for
    int updates_delivered = 0;        // posted WM_FILTER_UPDATE messages delivered
    bool endless_loop = false;        // stopped at the bound: the real host would loop for ever
};

// The callbacks of a whole session in the order the real host makes them (see Host::run_session).
struct SessionResult {
    FILTER_DLL* table = nullptr;  // null: GetFilterTable gave none and nothing else ran
    CallResult init{false, TRUE};
    CallResult update{false, TRUE};
    DispatchReport init_message;   // WM_FILTER_INIT
    DispatchReport open_message;   // WM_FILTER_FILE_OPEN
    ProcResult shown_before;       // the displayed frame, once the file is open
    CallResult save_start{false, TRUE};
    std::vector<ProcResult> saved;  // frame 0 to frame_n - 1, is_saving true
    CallResult save_end{false, TRUE};
    ProcResult shown_after;        // the displayed frame again, after the save
    DispatchReport close_message;  // WM_FILTER_FILE_CLOSE
    DispatchReport exit_message;   // WM_FILTER_EXIT
    CallResult exit{false, TRUE};
    bool endless_loop = false;     // any of the dispatches above hit the bound
};

typedef void (*CacheHook)(void* context, int frame);
typedef void (*ServiceHook)(void* context, int slot);

// Only one Host may exist at a time: the EXFUNC slots are plain functions that reach it.
class Host {
public:
    explicit Host(const ClipGeometry& geometry);
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // LoadLibraryA by full path, then patches the module's MessageBoxA and ExitProcess imports
    // (fatal capture). False when the load fails (GetLastError tells why).
    bool load(const char* path);
    // GetFilterTable, then copies the table it returned into the host's own record, as the host
    // does, and sets up that record: settings arrays with the defaults, exfunc, hwnd, dll_hinst
    // (the loaded module), dll_path (the path loaded) and the FILTER_FLAG_ACTIVE bit while the
    // filter is on. The returned table is never written. Null when the export is missing or
    // returns null. From then on the host's record is the filter's, and no other: every callback
    // gets it, and every callback pointer and the flag are read from it.
    FILTER_DLL* get_table();
    CallResult init();
    CallResult exit();
    CallResult update(int status);
    CallResult set_track(int index, int value);  // stores the value, then func_update
    CallResult set_check(int index, int value);
    // func_proc for frame n, as the displayed frame (or the frame being saved while saving).
    // ycp_edit and ycp_temp are the host's pair, rows line_size apart. Without
    // FILTER_FLAG_NO_INIT_DATA ycp_edit gets the input picture first (draw_input); with it
    // ycp_edit is left as the filter left it last time (zeroed before the first call). ycp_temp
    // is filled with garbage. A sound filter (FILTER_FLAG_AUDIO_FILTER) gets frame n's samples
    // in audiop, audio_n and audio_ch; the others get none.
    ProcResult proc(int frame);
    // What the host does for ycp_edit before func_proc: unless the record fp shows
    // FILTER_FLAG_NO_INIT_DATA now, the filters before this one run for frame n (the fetch cost,
    // one chain run) and draw it into edit (rows line_size apart). False when nothing was drawn.
    bool draw_input(const FILTER_DLL* fp, int frame, PIXEL_YC* edit);
    // func_proc for frame n as run from inside a later filter's fetch of n: same thread, same
    // rules, but a pair of buffers of its own; the host's pair and the displayed frame stay.
    ProcResult proc_from_later_filter(int frame);
    // Delivers the message to func_WndProc and then does what its answer asks for (see
    // DispatchReport); the result is the answer to this message, last_dispatch() tells the rest.
    CallResult wnd_proc(void* hwnd, unsigned message, uintptr_t wparam, intptr_t lparam, void* editp,
                        FILTER_DLL* fp);
    // The same with the host's own window, editp and table.
    DispatchReport send_message(unsigned message, uintptr_t wparam = 0, intptr_t lparam = 0);
    const DispatchReport& last_dispatch() const { return last_dispatch_; }
    int endless_loops() const { return endless_loops_; }  // dispatches stopped at the bound so far
    // The frame a redraw filters: that of the last proc() made while not saving, 0 before any.
    int displayed_frame() const { return displayed_frame_; }
    void set_displayed_frame(int frame) { displayed_frame_ = frame; }
    // A whole session on a loaded module, all on this thread: GetFilterTable, func_init,
    // func_update(0), WM_FILTER_INIT, WM_FILTER_FILE_OPEN, func_proc for the displayed frame,
    // func_save_start(0, frame_n - 1), func_proc for every frame in order with is_saving true,
    // func_save_end, func_proc for the displayed frame, WM_FILTER_FILE_CLOSE, WM_FILTER_EXIT,
    // func_exit. is_saving is true from func_save_start until func_save_end has returned.
    SessionResult run_session(int displayed_frame);
    CallResult save_start(FILTER_DLL* fp, int start, int end, void* editp);
    CallResult save_end(FILTER_DLL* fp, void* editp);
    CallResult is_saveframe(FILTER_DLL* fp, void* editp, int saveno, int frame, int fps, int edit_flag,
                            int inter);
    CallResult project_load(FILTER_DLL* fp, void* editp, void* data, int size);
    CallResult project_save(FILTER_DLL* fp, void* editp, void* data, int* size);
    CallResult modify_title(FILTER_DLL* fp, void* editp, int frame, char* title, int max_title);
    void unload();  // FreeLibrary; the table is gone afterwards

    HMODULE module() const { return module_; }
    FILTER_DLL* table() const { return table_; }  // the host's record, null before get_table
    // The table the filter's GetFilterTable returned, as it stands (the host reads it once).
    const FILTER_DLL* returned_table() const { return returned_table_; }
    const Clip& clip() const { return clip_; }
    DWORD host_thread() const { return host_thread_; }
    const int* track_values() const { return track_; }
    const int* check_values() const { return check_; }

    // Service state and test hooks.
    void set_saving(bool saving);
    // Switches the filter on or off: its record's FILTER_FLAG_ACTIVE bit, which is_filter_active reads.
    void set_filter_active(bool active);
    // A filter of the host's own, off, that get_filterp(0) gives (get_filterp(1) is the loaded one).
    FILTER_DLL* other_filter() const;
    // A project load: writes the bytes into the filter's extended data (at most ex_data_size of
    // them), when its table declares FILTER_FLAG_EX_DATA; false when it has none. Nothing else is
    // called: the next func_proc finds the new data.
    bool load_project_ex_data(const void* data, int size);
    std::vector<MenuEntry> menu_entries() const;
    std::vector<std::string> violations() const;  // every one so far, in order
    void clear_violations();
    void set_cache_hook(CacheHook hook, void* context);  // runs inside slot 45 before it returns
    // Runs inside the given slot, after its job, before it returns; null removes it.
    void set_service_hook(int slot, ServiceHook hook, void* context);
    void set_missing_frame(int frame, bool missing);     // the picture services answer null for it
    // A set_ycp_filtering_cache_size for more than this many bytes of pictures (w x h x 6 x d) is
    // refused: it returns FALSE and the filter is left with no cache at all. 0: no limit of its own.
    void set_cache_limit_bytes(unsigned long long bytes);
    // d of the last set_ycp_filtering_cache_size from any filter, 0 before any. Each filter (fp)
    // has a cache of its own holding exactly the d frames it asked for, and none before it asks.
    int cache_depth() const;
    int cache_depth(const FILTER_DLL* fp) const;  // that filter's last d, 0 before it asked
    // Processor work inside every chain run (see chain_runs) on the calling thread, as long as
    // it takes on one free core (calibrated once per process), for the benchmark: decoding and the
    // filters before this one. Threads sharing a core take longer. 0 by default.
    void set_fetch_cost_ms(double ms);
    // How many times the filters before this one ran for a frame, each at the fetch cost: every
    // input drawn into ycp_edit, every cache miss of slots 45 and 50, every slot 42 picture. The
    // host never reuses one run for another.
    long chain_runs() const;
    // Bytes the host copied into filters' caches: a cache miss is made in the host's own frame
    // buffer and copied in (w x h x 6 of the cache), a hit and a drawn input copy nothing.
    unsigned long long cache_copy_bytes() const;
    // Seconds spent making cache misses (the chain run, the picture and its copy into the cache):
    // what fetching costs the host's thread, for telling it from the caller's own work.
    double miss_seconds() const;
    // Seconds spent making caches anew for size requests (a new size empties the cache and makes
    // every buffer; the same size again keeps it and costs nothing here).
    double cache_making_seconds() const;

    std::vector<ServiceCall> calls() const;
    void clear_calls();
    bool all_calls_on_host_thread() const;

private:
    void require_host_thread() const;
    ProcResult run_proc(int frame, std::vector<uint8_t>& edit, std::vector<uint8_t>& temp);
    // Acts on func_WndProc's answer: redraws and posted WM_FILTER_UPDATE messages until none is left.
    void follow_answer(BOOL32 answer);
    void redraw();

    Clip clip_;
    DWORD host_thread_;
    HMODULE module_ = nullptr;
    std::string path_;  // what dll_path shows
    FILTER_DLL* table_ = nullptr;  // &record_ once a table was returned
    FILTER_DLL record_ = {};
    const FILTER_DLL* returned_table_ = nullptr;
    int track_[64] = {};
    int check_[64] = {};
    std::vector<uint8_t> edit_buffer_;
    std::vector<uint8_t> temp_buffer_;
    std::vector<uint8_t> later_edit_buffer_;  // the pair of a run from inside a later filter's fetch
    std::vector<uint8_t> later_temp_buffer_;
    std::vector<short> audio_buffer_;
    int displayed_frame_ = 0;
    DispatchReport last_dispatch_;
    int endless_loops_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Activity: what the host's thread is doing, for a watchdog in the test program. Written by the
// host's thread only, readable from any thread at any time (a torn read names a neighbouring step).

struct HostActivity {
    bool host_alive = false;  // a Host exists
    bool in_step = false;     // a step (a callback, a load or an unload) is under way
    long steps_ended = 0;     // steps finished since the program started
    const char* step = "";    // the last step begun: "func_proc", "load", ...
    int frame = -1;           // its frame, for func_proc
    DWORD host_thread = 0;
    HMODULE module = nullptr;  // the module loaded, null when none
};
HostActivity host_activity();

// ---------------------------------------------------------------------------------------------
// Import patching: rewrites one entry of a module's import address table.

// Returns the entry's previous value, or null when the module does not import dll!function by
// name (dll_name compares without case, e.g. "KERNEL32.dll").
void* patch_import(HMODULE module, const char* dll_name, const char* function_name, void* replacement);

// A patch undone by its destructor.
class ScopedImportPatch {
public:
    ScopedImportPatch(HMODULE module, const char* dll_name, const char* function_name, void* replacement);
    ~ScopedImportPatch();
    ScopedImportPatch(const ScopedImportPatch&) = delete;
    ScopedImportPatch& operator=(const ScopedImportPatch&) = delete;
    bool active() const { return original_ != nullptr; }
    void* original() const { return original_; }

private:
    HMODULE module_;
    std::string dll_name_;
    std::string function_name_;
    void* original_;
};

// Failure injection into a loaded module's imports. Each returns false when the import is absent.
bool inject_fake_module_path(HMODULE module, const char* fake_path);  // GetModuleFileNameA of module
bool inject_module_path_failure(HMODULE module);                      // ... returns 0
bool inject_create_event_failure(HMODULE module);                     // CreateEventA returns NULL
bool inject_beginthreadex_failure(HMODULE module);                    // msvcrt _beginthreadex returns 0
bool inject_wait_failure(HMODULE module);                             // WaitForMultipleObjects fails
bool record_load_library(HMODULE module);                             // LoadLibraryA, passed through
std::vector<std::string> loaded_library_paths();                     // paths given to it, in order

// True when the address lies in a section of the loaded module that is not writable
// (IMAGE_SCN_MEM_WRITE clear in its section header); false outside every section.
bool is_in_read_only_section(HMODULE module, const void* address);

// ---------------------------------------------------------------------------------------------
// Fatal box capture: MessageBoxA and ExitProcess of a module replaced by recorders.

struct FatalCapture {
    int box_count = 0;  // boxes shown; the fields below are the first one's
    std::string caption;
    std::string message;  // exact bytes
    unsigned style = 0;
    bool exit_called = false;
    unsigned exit_status = 0;
};

// Patches module's user32 MessageBoxA and kernel32 ExitProcess. The replacement ExitProcess
// writes the report (when a path is set) and then really ends the process with the status.
bool capture_fatal_box(HMODULE module);
FatalCapture fatal_capture();
void reset_fatal_capture();
void set_report_path(const char* path);         // empty: no report
void add_report_line(const std::string& line);  // step results carried in the report
// Writes the report now, as at a normal end: box_shown 0 unless a box was captured.
void write_report_at_end();

// ---------------------------------------------------------------------------------------------
// Child runs of emuhost.exe for tests that end the process.

struct ChildReport {
    bool started = false;  // CreateProcessA succeeded
    bool timed_out = false;  // the child was still running at the time-out and was terminated
    DWORD process_exit_code = 0;
    bool report_found = false;  // the child wrote a report
    bool box_shown = false;
    std::string caption;
    std::string message;  // exact bytes
    unsigned style = 0;
    bool exit_called = false;  // ExitProcess reached the capture
    unsigned exit_status = 0;
    bool end_reached = false;  // the script ran to its end (a box without ExitProcess allows that)
    std::vector<std::string> lines;          // one per step result
    std::vector<std::string> library_paths;  // LoadLibraryA paths the plug-in tried
};

// Where emuhost.exe is: beside the running program if there, else where the build put it.
std::string emuhost_exe_path();
// A Windows path for a Unix one ("/a/b" -> "Z:\a\b"); other paths unchanged.
std::string windows_path(const std::string& path);
// Runs `emuhost script <target> <arguments>` with --report set to a fresh temp file, waits up to
// timeout_ms, and reads the report back.
ChildReport run_emuhost_script(const std::string& target, const std::vector<std::string>& arguments,
                               DWORD timeout_ms = 120000);
bool parse_report(const std::string& text, ChildReport* report);

}  // namespace emuhost
