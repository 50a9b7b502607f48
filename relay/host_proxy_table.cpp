// The table that stands in for the host's EXFUNC during a frame procedure: every slot passes the
// call on to the host's own table, two of them with a little more.
#include "relay/relay_state.h"

#include <utility>

FILTER_DLL* saved_fp = nullptr;
EXFUNC* saved_exfunc = nullptr;
bool in_frame_proc = false;
int last_cache_depth = 0;
bool serving_requests = false;

namespace {

template <size_t>
using Word = uintptr_t;  // every service argument and result is one 32-bit word

template <int Slot, typename Indexes>
struct Forwarder;

template <int Slot, size_t... I>
struct Forwarder<Slot, std::index_sequence<I...>> {
    static uintptr_t __cdecl call(Word<I>... arguments) {
        typedef uintptr_t(__cdecl * Service)(Word<I>...);
        return reinterpret_cast<Service>(exfunc_slot(saved_exfunc, Slot))(arguments...);
    }
};

// A body that asks for the same depth again need not make the host reallocate its cache.
BOOL32 __cdecl proxy_set_ycp_filtering_cache_size(FILTER_DLL*, int w, int h, int d, int flag) {
    if (d == last_cache_depth) {
        return TRUE;
    }
    last_cache_depth = d;
    return saved_exfunc->set_ycp_filtering_cache_size(saved_fp, w, h, d, flag);
}

// The host may filter frames for this fetch and call back into the plug-in meanwhile; while it
// does, a func_update from it must not act.
void* __cdecl proxy_get_ycp_filtering_cache(FILTER_DLL*, void* editp, int n) {
    in_frame_proc = true;
    void* picture = saved_exfunc->get_ycp_filtering_cache(saved_fp, editp, n);
    in_frame_proc = false;
    return picture;
}

}  // namespace

#define FORWARD(slot, argc) reinterpret_cast<AnyService>(&Forwarder<slot, std::make_index_sequence<argc>>::call)
#define OWN(function) reinterpret_cast<AnyService>(&function)

static const AnyService host_proxy_slots[EXFUNC_SLOT_COUNT] = {
    FORWARD(0, 3),   // get_ycp_ofs
    FORWARD(1, 2),   // get_ycp
    FORWARD(2, 2),   // get_pixelp
    FORWARD(3, 3),   // get_audio
    FORWARD(4, 1),   // is_editing
    FORWARD(5, 1),   // is_saving
    FORWARD(6, 1),   // get_frame
    FORWARD(7, 1),   // get_frame_n
    FORWARD(8, 3),   // get_frame_size
    FORWARD(9, 2),   // set_frame
    FORWARD(10, 2),  // set_frame_n
    FORWARD(11, 3),  // copy_frame
    FORWARD(12, 3),  // copy_video
    FORWARD(13, 3),  // copy_audio
    FORWARD(14, 4),  // copy_clip
    FORWARD(15, 3),  // paste_clip
    FORWARD(16, 3),  // get_frame_status
    FORWARD(17, 3),  // set_frame_status
    FORWARD(18, 2),  // is_saveframe
    FORWARD(19, 2),  // is_keyframe
    FORWARD(20, 2),  // is_recompress
    FORWARD(21, 1),  // filter_window_update
    FORWARD(22, 1),  // is_filter_window_disp
    FORWARD(23, 2),  // get_file_info
    FORWARD(24, 2),  // get_config_name
    FORWARD(25, 1),  // is_filter_active
    FORWARD(26, 5),  // get_pixel_filtered
    FORWARD(27, 3),  // get_audio_filtered
    FORWARD(28, 3),  // get_select_frame
    FORWARD(29, 3),  // set_select_frame
    FORWARD(30, 3),  // rgb2yc
    FORWARD(31, 3),  // yc2rgb
    FORWARD(32, 3),  // dlg_get_load_name
    FORWARD(33, 3),  // dlg_get_save_name
    FORWARD(34, 3),  // ini_load_int
    FORWARD(35, 3),  // ini_save_int
    FORWARD(36, 4),  // ini_load_str
    FORWARD(37, 3),  // ini_save_str
    FORWARD(38, 3),  // get_source_file_info
    FORWARD(39, 4),  // get_source_video_number
    FORWARD(40, 2),  // get_sys_info
    FORWARD(41, 1),  // get_filterp
    FORWARD(42, 4),  // get_ycp_filtering
    FORWARD(43, 4),  // get_audio_filtering
    OWN(proxy_set_ycp_filtering_cache_size),  // 44
    OWN(proxy_get_ycp_filtering_cache),       // 45
    FORWARD(46, 3),  // get_ycp_source_cache
    FORWARD(47, 2),  // get_disp_pixelp
    FORWARD(48, 4),  // get_pixel_source
    FORWARD(49, 6),  // get_pixel_filtered_ex
    FORWARD(50, 5),  // get_ycp_filtering_cache_ex
    FORWARD(51, 3),  // exec_multi_thread_func
    FORWARD(52, 0),  // create_yc
    FORWARD(53, 1),  // delete_yc
    FORWARD(54, 5),  // load_image
    FORWARD(55, 8),  // resize_yc
    FORWARD(56, 9),  // copy_yc
    FORWARD(57, 11), // draw_text
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,  // 58 to 63
};
static_assert(sizeof(host_proxy_slots) == sizeof(EXFUNC), "the proxy table is laid out like EXFUNC");

EXFUNC* host_proxy_table() {
    return reinterpret_cast<EXFUNC*>(const_cast<AnyService*>(host_proxy_slots));
}
