// The table that stands in for the host's EXFUNC while the plug-in or the body works on the host's
// thread: every slot passes the call on to the host's own table, the cache slots with a little more.
#include "relay/relay_state.h"

#include "front/body.h"
#include "relay/cache_plan.h"
#include "relay/thread_states.h"

#include <utility>

namespace {

FILTER_DLL* saved_fp = nullptr;
EXFUNC* saved_exfunc = nullptr;
void* saved_dll_hinst = nullptr;  // the host's, while the body's module stands in its record
// Per instance: its table and the copy's own table, the records a body may pass for itself.
const FILTER_DLL* instance_records[MAX_INSTANCES][2] = {};
void* saved_editp = nullptr;
DWORD host_thread_id = 0;
bool filtering = false;

}  // namespace

FILTER_DLL* host_fp() {
    return saved_fp;
}

EXFUNC* host_services() {
    return saved_exfunc;
}

void note_frame_editp(void* editp) {
    saved_editp = editp;
}

void* frame_editp() {
    return saved_editp;
}

void note_host_thread() {
    host_thread_id = GetCurrentThreadId();
    set_state_thread_id(HOST_STATE_ENTRY, host_thread_id);
    set_thread_state(HOST_STATE_ENTRY, thread_state(STATE_IDLE, 0));
}

bool on_host_thread() {
    return host_thread_id != 0 && GetCurrentThreadId() == host_thread_id;
}

void begin_workers_filtering() {
    filtering = true;
}

void end_workers_filtering() {
    filtering = false;
}

WorkersFiltering::WorkersFiltering() {
    begin_workers_filtering();
}

WorkersFiltering::~WorkersFiltering() {
    end_workers_filtering();
}

// A filter names its settings file and loads its resources through dll_hinst: the body finds its
// own module there, as it would alone, not the plug-in's.
static void put_body_module(FILTER_DLL* fp) {
    if (BodyModule.module != nullptr) {
        fp->dll_hinst = BodyModule.module;
    }
}

HostProxyScope::HostProxyScope(FILTER_DLL* fp)
    : fp_(fp), previous_(fp->exfunc), installed_(fp->exfunc != host_proxy_table()) {
    if (installed_) {
        saved_fp = fp;
        saved_exfunc = previous_;
        saved_dll_hinst = fp->dll_hinst;
        fp->exfunc = host_proxy_table();
        put_body_module(fp);
    }
}

HostProxyScope::~HostProxyScope() {
    fp_->exfunc = previous_;
    if (installed_) {
        fp_->dll_hinst = saved_dll_hinst;
    }
}

HostRecordRestored::HostRecordRestored()
    : fp_(saved_fp != nullptr && saved_fp->exfunc == host_proxy_table() ? saved_fp : nullptr) {
    if (fp_ != nullptr) {
        fp_->exfunc = saved_exfunc;
        fp_->dll_hinst = saved_dll_hinst;
    }
}

HostRecordRestored::~HostRecordRestored() {
    if (fp_ != nullptr) {
        fp_->exfunc = host_proxy_table();
        put_body_module(fp_);
    }
}

void note_instance_records(int k, const FILTER_DLL* instance_record, const FILTER_DLL* own_table) {
    instance_records[k][0] = instance_record;
    instance_records[k][1] = own_table;
}

FILTER_DLL* record_for_host(FILTER_DLL* fp) {
    if (fp == nullptr || saved_fp == nullptr) {
        return fp;
    }
    for (const FILTER_DLL* const* records : instance_records) {
        if (fp == records[0] || fp == records[1]) {
            return saved_fp;
        }
    }
    return fp;
}

namespace {

template <size_t>
using Word = uintptr_t;  // every service argument and result is one 32-bit word

template <int Slot, typename Indexes>
struct Forwarder;

// Argument `position` of a call to slot Slot, as the host must receive it.
template <int Slot>
uintptr_t for_host(size_t position, uintptr_t argument) {
    if (position != 0 || !service_takes_record(Slot)) {
        return argument;
    }
    return reinterpret_cast<uintptr_t>(record_for_host(reinterpret_cast<FILTER_DLL*>(argument)));
}

template <int Slot, size_t... I>
struct Forwarder<Slot, std::index_sequence<I...>> {
    static uintptr_t __cdecl call(Word<I>... arguments) {
        typedef uintptr_t(__cdecl * Service)(Word<I>...);
        Service service = reinterpret_cast<Service>(exfunc_slot(saved_exfunc, Slot));
        HostRecordRestored restored;
        return service(for_host<Slot>(I, arguments)...);
    }
};

// The body's request only shapes the plug-in's own: while instances filter, a new request would
// make the host reallocate under the pictures they read, so it waits for the run's end.
BOOL32 __cdecl proxy_set_ycp_filtering_cache_size(FILTER_DLL*, int w, int h, int d, int flag) {
    note_body_cache_request(w, h, d, flag);
    if (!filtering) {
        issue_cache_request(0, 0, false);
    }
    return TRUE;
}

// The plug-in's own request keeps the host's cache filled; a body that never asked for one gets
// no pictures, as the host alone would give it none.
void* __cdecl proxy_get_ycp_filtering_cache(FILTER_DLL*, void* editp, int n) {
    if (!body_has_cache()) {
        return nullptr;
    }
    count_fetched_frame(n);
    HostRecordRestored restored;
    return saved_exfunc->get_ycp_filtering_cache(saved_fp, editp, n);
}

void* __cdecl proxy_get_ycp_filtering_cache_ex(FILTER_DLL*, void* editp, int n, int* w, int* h) {
    // The host writes the size even when it has no picture to give.
    void* picture;
    {
        HostRecordRestored restored;
        picture = saved_exfunc->get_ycp_filtering_cache_ex(saved_fp, editp, n, w, h);
    }
    if (!body_has_cache()) {
        return nullptr;
    }
    count_fetched_frame(n);
    return picture;
}

}  // namespace

#define FORWARD(slot) \
    reinterpret_cast<AnyService>(&Forwarder<slot, std::make_index_sequence<EXFUNC_ARGUMENT_COUNTS[slot]>>::call)
#define OWN(function) reinterpret_cast<AnyService>(&function)

static const AnyService host_proxy_slots[EXFUNC_SLOT_COUNT] = {
    FORWARD(0),   // get_ycp_ofs
    FORWARD(1),   // get_ycp
    FORWARD(2),   // get_pixelp
    FORWARD(3),   // get_audio
    FORWARD(4),   // is_editing
    FORWARD(5),   // is_saving
    FORWARD(6),   // get_frame
    FORWARD(7),   // get_frame_n
    FORWARD(8),   // get_frame_size
    FORWARD(9),   // set_frame
    FORWARD(10),  // set_frame_n
    FORWARD(11),  // copy_frame
    FORWARD(12),  // copy_video
    FORWARD(13),  // copy_audio
    FORWARD(14),  // copy_clip
    FORWARD(15),  // paste_clip
    FORWARD(16),  // get_frame_status
    FORWARD(17),  // set_frame_status
    FORWARD(18),  // is_saveframe
    FORWARD(19),  // is_keyframe
    FORWARD(20),  // is_recompress
    FORWARD(21),  // filter_window_update
    FORWARD(22),  // is_filter_window_disp
    FORWARD(23),  // get_file_info
    FORWARD(24),  // get_config_name
    FORWARD(25),  // is_filter_active
    FORWARD(26),  // get_pixel_filtered
    FORWARD(27),  // get_audio_filtered
    FORWARD(28),  // get_select_frame
    FORWARD(29),  // set_select_frame
    FORWARD(30),  // rgb2yc
    FORWARD(31),  // yc2rgb
    FORWARD(32),  // dlg_get_load_name
    FORWARD(33),  // dlg_get_save_name
    FORWARD(34),  // ini_load_int
    FORWARD(35),  // ini_save_int
    FORWARD(36),  // ini_load_str
    FORWARD(37),  // ini_save_str
    FORWARD(38),  // get_source_file_info
    FORWARD(39),  // get_source_video_number
    FORWARD(40),  // get_sys_info
    FORWARD(41),  // get_filterp
    FORWARD(42),  // get_ycp_filtering
    FORWARD(43),  // get_audio_filtering
    OWN(proxy_set_ycp_filtering_cache_size),  // 44
    OWN(proxy_get_ycp_filtering_cache),       // 45
    FORWARD(46),  // get_ycp_source_cache
    FORWARD(47),  // get_disp_pixelp
    FORWARD(48),  // get_pixel_source
    FORWARD(49),  // get_pixel_filtered_ex
    OWN(proxy_get_ycp_filtering_cache_ex),    // 50
    FORWARD(51),  // exec_multi_thread_func
    FORWARD(52),  // create_yc
    FORWARD(53),  // delete_yc
    FORWARD(54),  // load_image
    FORWARD(55),  // resize_yc
    FORWARD(56),  // copy_yc
    FORWARD(57),  // draw_text
    FORWARD(58),  // add_menu_item
    nullptr, nullptr, nullptr, nullptr, nullptr,  // 59 to 63
};
static_assert(sizeof(host_proxy_slots) == sizeof(EXFUNC), "the proxy table is laid out like EXFUNC");

EXFUNC* host_proxy_table() {
    return reinterpret_cast<EXFUNC*>(const_cast<AnyService*>(host_proxy_slots));
}

int service_argument_count(int slot) {
    return slot >= 0 && slot < EXFUNC_LIVE_SLOT_COUNT ? EXFUNC_ARGUMENT_COUNTS[slot] : -1;
}

namespace {

template <size_t... I>
uintptr_t call_with(AnyService function, const uintptr_t* args, std::index_sequence<I...>) {
    typedef uintptr_t(__cdecl * Typed)(Word<I>...);
    (void)args;
    return reinterpret_cast<Typed>(function)(args[I]...);
}

typedef uintptr_t (*Caller)(AnyService, const uintptr_t*);

template <size_t... N>
constexpr Caller caller_for(size_t count, std::index_sequence<N...>) {
    constexpr Caller callers[] = {[](AnyService f, const uintptr_t* a) {
        return call_with(f, a, std::make_index_sequence<N>());
    }...};
    return callers[count];
}

}  // namespace

uintptr_t call_service(const EXFUNC* table, int slot, const uintptr_t* args) {
    int count = service_argument_count(slot);
    AnyService function = count < 0 ? nullptr : exfunc_slot(table, slot);
    if (function == nullptr) {
        return 0;
    }
    return caller_for(static_cast<size_t>(count), std::make_index_sequence<MAX_SERVICE_ARGUMENTS + 1>())(function,
                                                                                                       args);
}
