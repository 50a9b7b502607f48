// The callback driver: loads a filter module and calls its table the way the host does.
#include "emulated_host/service_state.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace emuhost {

namespace {

// Must equal the length of track_ and check_ in Host, because the loops and bounds checks below
// index those arrays up to this count.
const int MAX_SETTINGS = 64;
// Garbage the host leaves in ycp_temp, so a filter that reads it before writing shows it.
const uint8_t UNFILLED_TEMP_BYTE = 0xa5;
const int TITLE_SIZE = 256;
const char CLIP_TITLE[] = "emulated_clip.avi";

// The value is TRUE, so a caller that looks at the value alone takes a missing callback for
// success; only the called field tells the two apart.
CallResult not_called() {
    return CallResult{false, TRUE};
}

CallResult called(BOOL32 value) {
    return CallResult{true, value};
}

// Keeps a table's declared count within the arrays: -1 gives 0, 70 gives 64.
int clamp_count(int count) {
    if (count < 0) {
        return 0;
    }
    return count < MAX_SETTINGS ? count : MAX_SETTINGS;
}

// Read by a watchdog thread while the host's thread writes: each field on its own, no lock, so
// that a stuck step never holds the reader up.
volatile LONG activity_alive = 0;
volatile LONG activity_depth = 0;  // steps under way, one inside the other
volatile LONG activity_steps_ended = 0;
// The pointer itself is volatile. Step is given string literals in this file, so a reader may
// still use a name after its step has ended.
const char* volatile activity_step = "";
volatile LONG activity_frame = -1;
volatile DWORD activity_thread = 0;
HMODULE volatile activity_module = nullptr;

// One step of the host's thread, from its start to its end; a step inside another (a load's
// unload, a redraw's func_proc) gives the outer one its name back when it ends.
class Step {
public:
    // The outer name and frame are saved before they are overwritten. The depth goes up last, so
    // the new step's name is already in place when it is counted.
    explicit Step(const char* name, int frame = -1) : outer_step_(activity_step), outer_frame_(activity_frame) {
        activity_step = name;
        activity_frame = frame;
        activity_thread = GetCurrentThreadId();
        InterlockedIncrement(&activity_depth);
    }
    // During a load, the inner unload ends first and puts "load" back, then the load ends:
    // steps_ended has risen by two. The outermost step restores whatever stood there before it.
    ~Step() {
        InterlockedDecrement(&activity_depth);
        InterlockedIncrement(&activity_steps_ended);
        activity_step = outer_step_;
        activity_frame = outer_frame_;
    }
    Step(const Step&) = delete;
    Step& operator=(const Step&) = delete;

private:
    const char* outer_step_;
    LONG outer_frame_;
};

}  // namespace

// Two snapshots with the same steps_ended mean that no step has ended between them; with in_step
// true in both, the thread may be stuck in a callback.
HostActivity host_activity() {
    HostActivity activity;
    activity.host_alive = activity_alive != 0;
    activity.in_step = activity_depth > 0;
    activity.steps_ended = activity_steps_ended;
    activity.step = activity_step;
    activity.frame = activity_frame;
    activity.host_thread = activity_thread;
    activity.module = activity_module;
    return activity;
}

// The constructing thread becomes the one allowed to drive the callbacks. The service state gets
// the address of clip_, which the destructor takes back before that member goes away.
Host::Host(const ClipGeometry& geometry) : clip_(geometry), host_thread_(GetCurrentThreadId()) {
    // The cast comes before the product so that it is computed as size_t. Rows count with their
    // padding and up to max_h: the default geometry gives 1920 * 240 = 460800 bytes.
    size_t picture_bytes = static_cast<size_t>(clip_.line_size()) * clip_.max_h();
    // Zeroed: with FILTER_FLAG_NO_INIT_DATA a filter finds zeros in ycp_edit on its first call.
    edit_buffer_.assign(picture_bytes, 0);
    temp_buffer_.assign(picture_bytes, 0);
    later_edit_buffer_.assign(picture_bytes, 0);
    later_temp_buffer_.assign(picture_bytes, 0);
    reset_service_state(&clip_);
    InterlockedExchange(&activity_alive, 1);
    InterlockedIncrement(&activity_steps_ended);
}

// The module goes first, because FreeLibrary can run its detach code, and the service state is
// still set up for it then. Since unload checks the thread, a Host must be destroyed on the thread
// that made it.
Host::~Host() {
    unload();
    reset_service_state(nullptr);
    InterlockedExchange(&activity_alive, 0);
    InterlockedIncrement(&activity_steps_ended);
}

// Ends the process instead of returning an error. The public callback drivers call it before they
// change any state.
void Host::require_host_thread() const {
    if (GetCurrentThreadId() != host_thread_) {
        fprintf(stderr, "emulated host: a callback was driven from thread %lu, not the host's %lu\n",
                GetCurrentThreadId(), host_thread_);
        abort();
    }
}

bool Host::load(const char* path) {
    require_host_thread();
    Step step("load");
    // The old module goes before the new one is tried, so after a failed load the Host holds no
    // module and no table.
    unload();
    module_ = LoadLibraryA(path);
    activity_module = module_;
    if (module_ == nullptr) {
        return false;
    }
    path_ = path;
    // DllMain has already run inside LoadLibraryA, so calls it made there were not captured. The
    // result is ignored: a module without these imports still counts as loaded.
    capture_fatal_box(module_);
    return true;
}

FILTER_DLL* Host::get_table() {
    require_host_thread();
    Step step("GetFilterTable");
    if (module_ == nullptr) {
        return nullptr;
    }
    GetFilterTableFunc get_filter_table =
        reinterpret_cast<GetFilterTableFunc>(reinterpret_cast<void*>(GetProcAddress(module_, "GetFilterTable")));
    if (get_filter_table == nullptr) {
        return nullptr;
    }
    const FILTER_DLL* returned = get_filter_table();
    returned_table_ = returned;
    table_ = nullptr;
    if (returned == nullptr) {
        return nullptr;
    }
    // The host copies the table and never writes into the filter's own (it may be read-only):
    // from here on the filter is known by this record only, and every callback gets it.
    record_ = *returned;
    FILTER_DLL* fp = &record_;
    table_ = fp;
    int track_n = clamp_count(fp->track_n);
    int check_n = clamp_count(fp->check_n);
    for (int i = 0; i < MAX_SETTINGS; ++i) {
        track_[i] = (i < track_n && fp->track_default != nullptr) ? fp->track_default[i] : 0;
        check_[i] = (i < check_n && fp->check_default != nullptr) ? fp->check_default[i] : 0;
    }
    fp->track = track_;
    fp->check = check_;
    fp->exfunc = const_cast<EXFUNC*>(recording_exfunc());
    fp->hwnd = FAKE_HWND;
    fp->dll_hinst = module_;
    fp->dll_path = path_.c_str();
    know_filter_record(fp);
    return fp;
}

CallResult Host::init() {
    require_host_thread();
    Step step("func_init");
    if (table_ == nullptr || table_->func_init == nullptr) {
        return not_called();
    }
    return called(table_->func_init(table_));
}

CallResult Host::exit() {
    require_host_thread();
    Step step("func_exit");
    if (table_ == nullptr || table_->func_exit == nullptr) {
        return not_called();
    }
    return called(table_->func_exit(table_));
}

CallResult Host::update(int status) {
    require_host_thread();
    Step step("func_update");
    if (table_ == nullptr || table_->func_update == nullptr) {
        return not_called();
    }
    return called(table_->func_update(table_, status));
}

// The value is stored before func_update runs, so the callback already reads the new one. Index 3
// gives status 0x10003. An index outside 0 to 63 stores nothing, but the callback is still made.
CallResult Host::set_track(int index, int value) {
    require_host_thread();
    if (index >= 0 && index < MAX_SETTINGS) {
        track_[index] = value;
    }
    return update(UPDATE_STATUS_TRACK + index);
}

CallResult Host::set_check(int index, int value) {
    require_host_thread();
    if (index >= 0 && index < MAX_SETTINGS) {
        check_[index] = value;
    }
    return update(UPDATE_STATUS_CHECK + index);
}

ProcResult Host::proc(int frame) {
    require_host_thread();
    Step step("func_proc", frame);
    // A save runs through all frames; skipping the assignment then keeps redraw on the frame that
    // was shown before the save.
    if (!service_state().saving) {
        displayed_frame_ = frame;
    }
    return run_proc(frame, edit_buffer_, temp_buffer_);
}

ProcResult Host::proc_from_later_filter(int frame) {
    require_host_thread();
    Step step("func_proc from a later filter", frame);
    // The outer func_proc may still be working in the host's pair when this runs, so sharing those
    // buffers would overwrite its picture.
    return run_proc(frame, later_edit_buffer_, later_temp_buffer_);
}

ProcResult Host::run_proc(int frame, std::vector<uint8_t>& edit, std::vector<uint8_t>& temp) {
    ProcResult result;
    result.called = false;
    result.value = TRUE;

    FILTER_PROC_INFO& fpip = result.fpip;
    memset(&fpip, 0, sizeof(fpip));
    fpip.ycp_edit = reinterpret_cast<PIXEL_YC*>(edit.data());
    fpip.ycp_temp = reinterpret_cast<PIXEL_YC*>(temp.data());
    fpip.w = clip_.w();
    fpip.h = clip_.h();
    fpip.max_w = clip_.max_w();
    fpip.max_h = clip_.max_h();
    fpip.frame = frame;
    fpip.frame_n = clip_.frame_n();
    fpip.org_w = clip_.w();
    fpip.org_h = clip_.h();
    fpip.editp = FAKE_EDITP;
    fpip.yc_size = sizeof(PIXEL_YC);
    fpip.line_size = clip_.line_size();

    bool has_proc = table_ != nullptr && table_->func_proc != nullptr;
    memset(temp.data(), UNFILLED_TEMP_BYTE, temp.size());
    if (!has_proc) {
        clip_.render(frame, fpip.ycp_edit);
        spend_chain_cost();
    } else {
        draw_input(table_, frame, fpip.ycp_edit);
    }
    bool sound = table_ != nullptr && (table_->flag & FILTER_FLAG_AUDIO_FILTER) != 0;
    if (sound) {
        int samples = clip_.audio_samples(frame);
        audio_buffer_.assign(static_cast<size_t>(samples) * AUDIO_CHANNELS, 0);
        clip_.render_audio(frame, audio_buffer_.data());
        fpip.audiop = audio_buffer_.data();
        fpip.audio_n = samples;
        fpip.audio_ch = AUDIO_CHANNELS;
    }

    if (has_proc) {
        result.called = true;
        result.value = table_->func_proc(table_, &fpip);
    }

    if (sound) {
        result.audio = audio_buffer_;
    }
    result.w = fpip.w;
    result.h = fpip.h;
    if (fpip.ycp_edit != nullptr && fpip.w >= 0 && fpip.w <= clip_.max_w() && fpip.h >= 0 &&
        fpip.h <= clip_.max_h()) {
        result.picture = pack_picture(fpip.ycp_edit, fpip.w, fpip.h, fpip.line_size);
    }
    return result;
}

// Read from the record at every frame, as the real host does: a filter that changes the bit
// during one frame gets the next one that way.
bool Host::draw_input(const FILTER_DLL* fp, int frame, PIXEL_YC* edit) {
    if ((fp->flag & FILTER_FLAG_NO_INIT_DATA) != 0) {
        return false;
    }
    clip_.render(frame, edit);
    spend_chain_cost();
    return true;
}

// The arguments reach the filter unchanged, so a test may pass a foreign window or record. The
// redraws and updates that follow use the host's own values instead.
CallResult Host::wnd_proc(void* hwnd, unsigned message, uintptr_t wparam, intptr_t lparam, void* editp,
                          FILTER_DLL* fp) {
    require_host_thread();
    Step step("func_WndProc");
    // Cleared first, so that the counts cover this message alone and nothing remains from the one
    // before when there is no func_WndProc.
    last_dispatch_ = DispatchReport();
    if (table_ == nullptr || table_->func_WndProc == nullptr) {
        last_dispatch_.answer = not_called();
        return last_dispatch_.answer;
    }
    last_dispatch_.answer = called(table_->func_WndProc(hwnd, message, wparam, lparam, editp, fp));
    follow_answer(last_dispatch_.answer.value);
    return last_dispatch_.answer;
}

DispatchReport Host::send_message(unsigned message, uintptr_t wparam, intptr_t lparam) {
    wnd_proc(FAKE_HWND, message, wparam, lparam, FAKE_EDITP, table_);
    return last_dispatch_;
}

void Host::redraw() {
    ++last_dispatch_.redraws;
    proc(displayed_frame_);
    if (table_ != nullptr && table_->func_modify_title != nullptr) {
        char title[TITLE_SIZE];
        // Copied afresh for each redraw, since the filter may write into the buffer. The title
        // filter's result is not used.
        strcpy(title, CLIP_TITLE);
        table_->func_modify_title(table_, FAKE_EDITP, displayed_frame_, title, TITLE_SIZE);
    }
}

// Any answer but FALSE counts as TRUE, as a C test of a BOOL does.
void Host::follow_answer(BOOL32 answer) {
    // Stands in for the message queue: each redraw posts one update. TRUE to the message, TRUE to
    // the first update and FALSE to the second give 2 redraws and 2 updates delivered.
    int posted_updates = 0;
    if (answer != FALSE) {
        redraw();
        ++posted_updates;
    }
    while (posted_updates > 0 && table_ != nullptr && table_->func_WndProc != nullptr) {
        --posted_updates;
        ++last_dispatch_.updates_delivered;
        if (table_->func_WndProc(FAKE_HWND, WM_FILTER_UPDATE, 0, 0, FAKE_EDITP, table_) == FALSE) {
            continue;
        }
        // Tested after the answer, so the last TRUE gets no redraw. A filter that always answers
        // TRUE stops at 100 redraws and 100 updates delivered, the first redraw having come from
        // the message itself.
        if (last_dispatch_.redraws >= MAX_REDRAWS_PER_DISPATCH) {
            last_dispatch_.endless_loop = true;
            ++endless_loops_;
            fprintf(stderr,
                    "emulated host: func_WndProc answered TRUE to WM_FILTER_UPDATE %d times in a row; the real "
                    "host loops for ever here\n",
                    last_dispatch_.updates_delivered);
            return;
        }
        redraw();
        ++posted_updates;
    }
}

// Needs a module loaded beforehand and does not unload it. When there is no table, the other
// fields keep their "not called" defaults.
SessionResult Host::run_session(int displayed_frame) {
    require_host_thread();
    SessionResult session;
    session.table = get_table();
    if (session.table == nullptr) {
        return session;
    }
    session.init = init();
    session.update = update(UPDATE_STATUS_ALL);
    session.init_message = send_message(WM_FILTER_INIT);
    session.open_message = send_message(WM_FILTER_FILE_OPEN);
    session.shown_before = proc(displayed_frame);

    set_saving(true);
    // The end frame is inclusive: a clip of 30 frames passes 0 and 29, matching the loop below.
    session.save_start = save_start(table_, 0, clip_.frame_n() - 1, FAKE_EDITP);
    for (int frame = 0; frame < clip_.frame_n(); ++frame) {
        session.saved.push_back(proc(frame));
    }
    session.save_end = save_end(table_, FAKE_EDITP);
    set_saving(false);

    session.shown_after = proc(displayed_frame);
    session.close_message = send_message(WM_FILTER_FILE_CLOSE);
    session.exit_message = send_message(WM_FILTER_EXIT);
    session.exit = exit();
    session.endless_loop = session.init_message.endless_loop || session.open_message.endless_loop ||
                           session.close_message.endless_loop || session.exit_message.endless_loop;
    return session;
}

// The function comes from the loaded table but receives the caller's fp, so a test can hand over a
// different record. The other methods with an fp parameter work the same way.
CallResult Host::save_start(FILTER_DLL* fp, int start, int end, void* editp) {
    require_host_thread();
    Step step("func_save_start");
    if (table_ == nullptr || table_->func_save_start == nullptr) {
        return not_called();
    }
    return called(table_->func_save_start(fp, start, end, editp));
}

CallResult Host::save_end(FILTER_DLL* fp, void* editp) {
    require_host_thread();
    Step step("func_save_end");
    if (table_ == nullptr || table_->func_save_end == nullptr) {
        return not_called();
    }
    return called(table_->func_save_end(fp, editp));
}

// Opens no Step, so host_activity keeps showing the surrounding step, if there is one. The project
// and title callbacks below do the same.
CallResult Host::is_saveframe(FILTER_DLL* fp, void* editp, int saveno, int frame, int fps, int edit_flag,
                              int inter) {
    require_host_thread();
    if (table_ == nullptr || table_->func_is_saveframe == nullptr) {
        return not_called();
    }
    return called(table_->func_is_saveframe(fp, editp, saveno, frame, fps, edit_flag, inter));
}

CallResult Host::project_load(FILTER_DLL* fp, void* editp, void* data, int size) {
    require_host_thread();
    if (table_ == nullptr || table_->func_project_load == nullptr) {
        return not_called();
    }
    return called(table_->func_project_load(fp, editp, data, size));
}

// The size pointer is passed on without being read here, so the caller and the filter must agree
// on what it holds.
CallResult Host::project_save(FILTER_DLL* fp, void* editp, void* data, int* size) {
    require_host_thread();
    if (table_ == nullptr || table_->func_project_save == nullptr) {
        return not_called();
    }
    return called(table_->func_project_save(fp, editp, data, size));
}

CallResult Host::modify_title(FILTER_DLL* fp, void* editp, int frame, char* title, int max_title) {
    require_host_thread();
    if (table_ == nullptr || table_->func_modify_title == nullptr) {
        return not_called();
    }
    return called(table_->func_modify_title(fp, editp, frame, title, max_title));
}

bool Host::load_project_ex_data(const void* data, int size) {
    require_host_thread();
    if (table_ == nullptr || (table_->flag & FILTER_FLAG_EX_DATA) == 0 || table_->ex_data_ptr == nullptr) {
        return false;
    }
    // The smaller size wins: 20 bytes for an area of 16 copy 16, while 8 bytes replace the first 8
    // and leave the rest as it was. A size of zero or less copies nothing and still returns true.
    int count = size < table_->ex_data_size ? size : table_->ex_data_size;
    if (count > 0) {
        memcpy(table_->ex_data_ptr, data, static_cast<size_t>(count));
    }
    return true;
}

void Host::unload() {
    require_host_thread();
    Step step("unload");
    table_ = nullptr;
    returned_table_ = nullptr;
    know_filter_record(nullptr);
    if (module_ != nullptr) {
        activity_module = nullptr;  // before: a reader must not look into a module going away
        FreeLibrary(module_);
        module_ = nullptr;
    }
}

}  // namespace emuhost
