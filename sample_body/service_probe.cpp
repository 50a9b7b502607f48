// service_probe.dll: a filter with the sample body's texts whose callbacks each ask the host for a
// wide set of services, recording every answer; for tests that a copy reaches every service.
#include "host_interface/host_interface.h"
#include "sample_body/body_texts.h"
#include "sample_body/service_probe.h"

#include <windows.h>

#include <string.h>

namespace {

// One record serves every callback, and nothing in this code resets it, so entries pile up in call
// order until the capacity is reached. It starts with a count of 0 and all entries zeroed.
ServiceProbeRecord record = {0, {}};

// Slots without a job of the plug-in's own, of every argument count the host has. The first
// names the calling instance by its fp (a slot that takes no record, so the fp arrives as it is),
// for tests of the order in which requests are served.
const int PROBED_SLOTS[] = {7, 52, 34, 24, 16, 35, 36, 54, 49, 55, 56, 57};

// One type for each argument count that a probed slot has, so there is none for 7 or 10. Under
// __cdecl the caller removes the arguments, and each uintptr_t takes one whole machine word.
typedef uintptr_t(__cdecl* Service0)();
typedef uintptr_t(__cdecl* Service1)(uintptr_t);
typedef uintptr_t(__cdecl* Service2)(uintptr_t, uintptr_t);
typedef uintptr_t(__cdecl* Service3)(uintptr_t, uintptr_t, uintptr_t);
typedef uintptr_t(__cdecl* Service4)(uintptr_t, uintptr_t, uintptr_t, uintptr_t);
typedef uintptr_t(__cdecl* Service5)(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t);
typedef uintptr_t(__cdecl* Service6)(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t);
typedef uintptr_t(__cdecl* Service8)(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t,
                                     uintptr_t);
typedef uintptr_t(__cdecl* Service9)(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t,
                                     uintptr_t, uintptr_t);
typedef uintptr_t(__cdecl* Service11)(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t,
                                      uintptr_t, uintptr_t, uintptr_t, uintptr_t);

// Gives -1 for a slot it does not know; probe then fills no arguments and call_slot calls nothing.
// A slot added to PROBED_SLOTS therefore needs a case here, and a count not yet in use needs a
// ServiceN type and a case in call_slot as well.
int argument_count(int slot) {
    switch (slot) {
    case 52: return 0;
    case 7: return 1;
    case 24: return 2;
    case 16: case 34: case 35: return 3;
    case 36: return 4;
    case 54: return 5;
    case 49: return 6;
    case 55: return 8;
    case 56: return 9;
    case 57: return 11;
    default: return -1;
    }
}

// Reads the service table as a plain array of function pointers, so the slot is an index and not a
// byte offset. The array a must hold at least argument_count(slot) values; the args of a
// ServiceProbeCall hold 11, the largest count. For an unknown slot the answer is 0 and no call is
// made.
uintptr_t call_slot(const EXFUNC* table, int slot, const uintptr_t* a) {
    void* f = reinterpret_cast<void*>(reinterpret_cast<const AnyService*>(table)[slot]);
    switch (argument_count(slot)) {
    case 0: return reinterpret_cast<Service0>(f)();
    case 1: return reinterpret_cast<Service1>(f)(a[0]);
    case 2: return reinterpret_cast<Service2>(f)(a[0], a[1]);
    case 3: return reinterpret_cast<Service3>(f)(a[0], a[1], a[2]);
    case 4: return reinterpret_cast<Service4>(f)(a[0], a[1], a[2], a[3]);
    case 5: return reinterpret_cast<Service5>(f)(a[0], a[1], a[2], a[3], a[4]);
    case 6: return reinterpret_cast<Service6>(f)(a[0], a[1], a[2], a[3], a[4], a[5]);
    case 8: return reinterpret_cast<Service8>(f)(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]);
    case 9: return reinterpret_cast<Service9>(f)(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8]);
    case 11:
        return reinterpret_cast<Service11>(f)(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10]);
    default: return 0;
    }
}

// Claims an entry by raising the count atomically, so callbacks on different threads get different
// entries. With the count at 2047 the caller gets index 2047, the last; the next caller gets 2048,
// takes its increment back and receives nullptr. The count rises before the entry is filled, so a
// reader should wait until the callbacks have returned. Fields that the caller does not set stay
// 0.
ServiceProbeCall* next_call(int callback, FILTER_DLL* fp, int slot) {
    long index = InterlockedIncrement(&record.count) - 1;
    if (index >= SERVICE_PROBE_CAPACITY) {
        InterlockedDecrement(&record.count);
        return nullptr;
    }
    ServiceProbeCall* call = &record.calls[index];
    memset(call, 0, sizeof(*call));
    call->callback = callback;
    call->slot = slot;
    call->thread_id = GetCurrentThreadId();
    call->fp = fp;
    return call;
}

// Arguments the test can tell apart: the callback, the slot and the position, and the fp first
// where the host's service takes one.
void probe(int callback, FILTER_DLL* fp, void* editp) {
    // Without a service table nothing can be asked, and the callback then leaves no trace in the
    // record.
    if (fp == nullptr || fp->exfunc == nullptr) return;
    for (int slot : PROBED_SLOTS) {
        ServiceProbeCall* call = next_call(callback, fp, slot);
        // A full record also ends the calls to the host: no service in this loop is called without
        // an entry for it.
        if (call == nullptr) return;
        call->arg_count = argument_count(slot);
        for (int i = 0; i < call->arg_count; ++i) {
            // For callback 3, slot 24 and position 1 this gives 0x03000000 + 0x18000 + 1 =
            // 0x03018001. The parts cannot run into each other, as the highest slot, 57, gives
            // 0x39000 and the highest position is 10.
            call->args[i] = 0x01000000u * static_cast<uintptr_t>(callback) + 0x1000u * static_cast<uintptr_t>(slot) +
                            static_cast<uintptr_t>(i);
        }
        // Replaced before the call, so the entry shows what was really passed; a test that checks
        // the number pattern has to leave out args[0] of these four slots.
        if (slot == 7 || slot == 34 || slot == 35 || slot == 36) call->args[0] = reinterpret_cast<uintptr_t>(fp);
        call->result = call_slot(fp->exfunc, slot, call->args);
    }
    // Slot 23 is kept out of the loop because it needs a real FILE_INFO to write to, where the
    // loop passes made-up numbers.
    ServiceProbeCall* info_call = next_call(callback, fp, 23);
    if (info_call != nullptr) {
        FILE_INFO info;
        // Zeroed first, so that the out fields read 0 when the host writes nothing, for instance
        // if it refuses the null editp that init, exit and update pass.
        memset(&info, 0, sizeof(info));
        info_call->arg_count = 2;
        info_call->args[0] = reinterpret_cast<uintptr_t>(editp);
        // The address of a local: it can be compared with what the host received, but must not be
        // followed once probe has returned.
        info_call->args[1] = reinterpret_cast<uintptr_t>(&info);
        info_call->result = static_cast<uintptr_t>(fp->exfunc->get_file_info(editp, &info));
        info_call->out_w = info.w;
        info_call->out_h = info.h;
        info_call->out_frame_n = info.frame_n;
    }
}

BOOL32 __cdecl func_init(FILTER_DLL* fp) {
    probe(SERVICE_PROBE_IN_INIT, fp, nullptr);
    return TRUE;
}

BOOL32 __cdecl func_exit(FILTER_DLL* fp) {
    probe(SERVICE_PROBE_IN_EXIT, fp, nullptr);
    return TRUE;
}

BOOL32 __cdecl func_update(FILTER_DLL* fp, int) {
    probe(SERVICE_PROBE_IN_UPDATE, fp, nullptr);
    return TRUE;
}

// Copies the pixels while the pointer is fresh. A picture that is not null must have at least four
// readable pixels; for a null one the entry keeps its zeros.
void keep_first_pixels(ServiceProbeCall* call, const void* picture) {
    if (picture == nullptr) return;
    const PIXEL_YC* pixels = static_cast<const PIXEL_YC*>(picture);
    for (int i = 0; i < 4; ++i) {
        call->first_pixels[i][0] = pixels[i].y;
        call->first_pixels[i][1] = pixels[i].cb;
        call->first_pixels[i][2] = pixels[i].cr;
    }
}

// The three ways to the picture of a frame, after asking for a cache of one frame.
void probe_pictures(FILTER_DLL* fp, FILTER_PROC_INFO* fpip) {
    fp->exfunc->set_ycp_filtering_cache_size(fp, fpip->max_w, fpip->max_h, 1, 0);
    const int slots[] = {50, 45, 42};
    for (int slot : slots) {
        ServiceProbeCall* call = next_call(SERVICE_PROBE_IN_PROC, fp, slot);
        if (call == nullptr) return;
        // These three arguments are common to all three ways. For slot 50 the addresses of w and h
        // are not recorded, so args[3] and args[4] stay 0 although arg_count is 5; for slot 42 the
        // 0 in args[3] is the null that was passed.
        call->args[0] = reinterpret_cast<uintptr_t>(fp);
        call->args[1] = reinterpret_cast<uintptr_t>(fpip->editp);
        call->args[2] = static_cast<uintptr_t>(fpip->frame);
        void* picture = nullptr;
        if (slot == 50) {
            int w = 0, h = 0;
            call->arg_count = 5;
            picture = fp->exfunc->get_ycp_filtering_cache_ex(fp, fpip->editp, fpip->frame, &w, &h);
            call->out_w = w;
            call->out_h = h;
        } else if (slot == 45) {
            call->arg_count = 3;
            picture = fp->exfunc->get_ycp_filtering_cache(fp, fpip->editp, fpip->frame);
        } else {
            call->arg_count = 4;
            picture = fp->exfunc->get_ycp_filtering(fp, fpip->editp, fpip->frame, nullptr);
        }
        call->result = reinterpret_cast<uintptr_t>(picture);
        keep_first_pixels(call, picture);
    }
}

// The picture is left as the host gave it: the probe filters nothing.
BOOL32 __cdecl func_proc(FILTER_DLL* fp, FILTER_PROC_INFO* fpip) {
    // One frame takes 12 entries from the slot loop, 1 for slot 23 and 3 for the pictures, 16 in
    // all, so 128 frames alone would fill the 2048 entries.
    probe(SERVICE_PROBE_IN_PROC, fp, fpip->editp);
    probe_pictures(fp, fpip);
    return TRUE;
}

// Each message handled here takes up to 13 entries, so a busy window uses up the record quickly.
BOOL32 __cdecl func_WndProc(void*, unsigned, uintptr_t, intptr_t, void* editp, FILTER_DLL* fp) {
    probe(SERVICE_PROBE_IN_WNDPROC, fp, editp);
    return FALSE;
}

// The values are matched to the members of FILTER_DLL by position alone, so one added or dropped
// shifts all that follow.
FILTER_DLL filter_table = {
    0, 0, 0, BODY_FILTER_NAME,
    0, nullptr, nullptr, nullptr, nullptr,
    0, nullptr, nullptr,
    func_proc, func_init, func_exit, func_update, func_WndProc,
    nullptr, nullptr, nullptr, 0,
    BODY_FILTER_INFORMATION,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, {0, 0},
};

}  // namespace

extern "C" FILTER_DLL* __cdecl GetFilterTable() {
    return &filter_table;
}

// Hands out the live record, not a copy: it goes on changing with later callbacks, and the pointer
// is dead once the module is unloaded.
extern "C" ServiceProbeRecord* __cdecl service_probe_record() {
    return &record;
}
