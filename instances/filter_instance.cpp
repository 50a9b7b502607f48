// Filter instances: their commands on the worker, their requests to the host's thread, and the
// body's callbacks run with the instance's own filter record.
#include "instances/filter_instance.h"

#include "front/fatal_error.h"
#include "front/instance_count.h"
#include "relay/relay_state.h"

#include <new>
#include <string.h>

// Splits filtering between the host's thread and one worker per instance over a two-way channel:
// commands and answers go down, replies and service requests come up, told apart by their code.
// The host's thread either waits in send_awaiting_reply, serving requests meanwhile, or returns at
// once, as start_proc and start_copy do. On the worker, run carries the command out through
// BodyFilter, and a service the body asks for there passes through relay, which blocks until it is
// answered. An atomic state settles which side copies a filtered picture. An instance must be
// prepared before it filters, and its worker stopped before release.
FilterInstance* instance_table[MAX_INSTANCES] = {};

void construct_instances() {
    for (int k = 0; k < CONSTRUCTED_INSTANCES; ++k) {
        // A failed allocation leaves the entry null instead of throwing; instance_at reports it
        // when the entry is first needed.
        instance_table[k] = new (std::nothrow) FilterInstance();
        if (instance_table[k] != nullptr) {
            // instance_index and instance_mask are computed from this pointer, so it has to be set
            // before the first command is sent.
            instance_table[k]->worker.state_entry = worker_state_entry(k);
        }
    }
}

void destroy_unstarted_instances() {
    // Iterates by reference, so that clearing the entry changes the table and leaves no pointer to
    // a deleted instance.
    for (FilterInstance*& instance : instance_table) {
        if (instance != nullptr && instance->worker.thread == INVALID_HANDLE_VALUE) {
            delete instance;
            instance = nullptr;
        }
    }
}

// k is not range-checked: the caller keeps it from 0 to MAX_INSTANCES - 1.
FilterInstance& instance_at(int k) {
    FilterInstance* instance = instance_table[k];
    if (instance == nullptr) {
        fatal_error(FATAL_INSTANCE_MISSING, nullptr);
    }
    return *instance;
}

FilterInstance::FilterInstance() : proc_request{nullptr, nullptr, nullptr, 0} {
    // The table and the two arrays have no initialisers of their own; zeroed, they hold null
    // callbacks and no settings until prepare fills the record.
    memset(&filter.table, 0, sizeof(filter.table));
    memset(filter.track_values, 0, sizeof(filter.track_values));
    memset(filter.check_values, 0, sizeof(filter.check_values));
}

void FilterInstance::send_awaiting_reply(int code, uintptr_t value) {
    ThreadStateScope waiting(HOST_STATE_ENTRY, thread_state(STATE_WAITING_FOR_INSTANCES, instance_mask()));
    worker.signal_down(code, value);
    for (;;) {
        worker.wait_up();
        // The reply to a command carries the command's own code. Any other code is a request the
        // body made while running it, so it is answered and the wait goes on; one command may
        // bring several.
        if (worker.up_code == code) {
            return;
        }
        answer_request();
    }
}

void FilterInstance::send_init() {
    send_awaiting_reply(CHANNEL_INIT, 0);
}

BOOL32 FilterInstance::send_update(FILTER_DLL* fp, int status) {
    // On this stack frame, which is enough because the call returns only after the worker has
    // replied and is done with the pointer.
    UpdateRequest request = {fp, status};
    send_awaiting_reply(CHANNEL_UPDATE, reinterpret_cast<uintptr_t>(&request));
    return static_cast<BOOL32>(worker.up_value);
}

void FilterInstance::answer_request() {
    int code = worker.up_code;
    if (!is_request_code(code)) {
        fatal_error(FATAL_UNKNOWN_REQUEST, nullptr);
    }
    // The index sits in the low eight bits and the request code above them: instance 3 serving
    // code 5 gives 3 | 1280 = 1283.
    ThreadStateScope serving(HOST_STATE_ENTRY, thread_state(STATE_SERVING, instance_index() | (code << 8)));
    // The answer repeats the request's code, which relay compares on the worker.
    worker.signal_down(code, serve_host_request(code, worker.up_value, host_fp(), frame_editp()));
}

namespace {

// The request's input picture into its ycp_edit, row by row between the two pitches.
void copy_input(const ProcRequest& request) {
    const FILTER_PROC_INFO* fpip = request.fpip;
    // The smaller height wins: h 1088 with max_h 1080 copies 1080 rows. A zero or negative count
    // copies nothing.
    int rows = fpip->h < fpip->max_h ? fpip->h : fpip->max_h;
    size_t row_bytes = static_cast<size_t>(fpip->w > 0 ? fpip->w : 0) * sizeof(PIXEL_YC);
    // A row is cut to the shorter of the two pitches, so that it neither reads into the next input
    // row nor writes over the next one in ycp_edit. With 600 bytes of pixels, an input pitch of
    // 640 and a line_size of 512, each row copies 512.
    if (row_bytes > static_cast<size_t>(request.input_pitch)) row_bytes = static_cast<size_t>(request.input_pitch);
    if (fpip->line_size > 0 && row_bytes > static_cast<size_t>(fpip->line_size)) row_bytes = static_cast<size_t>(fpip->line_size);
    const uint8_t* from = reinterpret_cast<const uint8_t*>(request.input);
    uint8_t* to = reinterpret_cast<uint8_t*>(fpip->ycp_edit);
    for (int y = 0; y < rows; ++y) {
        memcpy(to + static_cast<size_t>(y) * fpip->line_size, from + static_cast<size_t>(y) * request.input_pitch,
               row_bytes);
    }
}

// The body's picture, as its record points at it after func_proc, into the buffer the host's
// thread posted: whole rows, as many as the body reported and the buffer holds.
void copy_delivered(const FILTER_PROC_INFO* fpip, const PictureDelivery& delivery) {
    int rows = fpip->h < delivery.max_rows ? fpip->h : delivery.max_rows;
    if (fpip->ycp_edit == nullptr || delivery.destination == nullptr || rows <= 0 || fpip->line_size <= 0) return;
    // One block is enough because source and destination both use the record's line_size; padding
    // at the row ends is copied along.
    memcpy(delivery.destination, fpip->ycp_edit, static_cast<size_t>(rows) * static_cast<size_t>(fpip->line_size));
}

}  // namespace

bool FilterInstance::deliver_picture(PIXEL_YC* destination, int max_rows) {
    // Filled in before the exchange below: a worker that finds DELIVERY_POSTED also sees these two
    // values. When the exchange fails because the worker has closed, they go unread.
    delivery.destination = destination;
    delivery.max_rows = max_rows;
    int expected = DELIVERY_OPEN;
    return delivery.state.compare_exchange_strong(expected, DELIVERY_POSTED);
}

// Returns without waiting, so both buffers must stay valid until the CHANNEL_DELIVER reply. It
// borrows the delivery's destination but leaves its state alone.
void FilterInstance::start_copy(void* destination, const void* source, size_t bytes) {
    delivery.destination = destination;
    delivery.source = source;
    delivery.bytes = bytes;
    worker.note_state(thread_state(STATE_RUNNING_COMMAND, CHANNEL_DELIVER));
    worker.signal_down(CHANNEL_DELIVER, 0);
}

void FilterInstance::start_proc(FILTER_DLL* fp, FILTER_PROC_INFO* fpip, const PIXEL_YC* input, int input_pitch) {
    proc_request.fp = fp;
    proc_request.fpip = fpip;
    proc_request.input = input;
    proc_request.input_pitch = input_pitch;
    // Filtering from the moment it is asked to: a reader of the states who sees the host's thread
    // leave the plug-in with a run still going finds it here, not an idle worker.
    worker.note_state(thread_state(STATE_FILTERING, fpip->frame));
    // Opened before the signal. Opened after it, a quick worker might already have closed the
    // delivery, and a picture posted then would be copied by neither side.
    delivery.state.store(DELIVERY_OPEN);
    worker.signal_down(CHANNEL_PROC, reinterpret_cast<uintptr_t>(&proc_request));
}

void FilterInstance::run() {
    switch (worker.down_code) {
    case CHANNEL_PROC: {
        const ProcRequest* request = reinterpret_cast<const ProcRequest*>(worker.down_value);
        worker.note_state(thread_state(STATE_FILTERING, request->fpip->frame));
        LARGE_INTEGER start, end;
        QueryPerformanceCounter(&start);
        if (request->input != nullptr) copy_input(*request);
        BOOL32 result = filter.call_proc(request->fp, request->fpip);
        // Taken before any delivery, so proc_ticks leaves out the copy into the host's buffer.
        QueryPerformanceCounter(&end);
        proc_ticks = end.QuadPart - start.QuadPart;
        proc_finished_at = end.QuadPart;
        // Closes and learns the outcome in one step. If still open, later posts fail and the
        // host's thread copies; if posted, the copy happens here, before the reply tells the
        // host's thread that its buffer is filled.
        if (delivery.state.exchange(DELIVERY_CLOSED) == DELIVERY_POSTED) copy_delivered(request->fpip, delivery);
        // Before the reply: once the host's thread has it, this worker must already read as idle.
        worker.note_state(thread_state(STATE_IDLE, 0));
        worker.signal_up(CHANNEL_PROC, static_cast<uintptr_t>(result));
        break;
    }
    case CHANNEL_UPDATE: {
        const UpdateRequest* request = reinterpret_cast<const UpdateRequest*>(worker.down_value);
        worker.note_state(thread_state(STATE_RUNNING_COMMAND, CHANNEL_UPDATE));
        BOOL32 result = filter.call_update(request->fp, request->status);
        worker.note_state(thread_state(STATE_IDLE, 0));
        worker.signal_up(CHANNEL_UPDATE, static_cast<uintptr_t>(result));
        break;
    }
    case CHANNEL_DELIVER:  // a block of a picture the host's thread shares out
        worker.note_state(thread_state(STATE_RUNNING_COMMAND, CHANNEL_DELIVER));
        memcpy(delivery.destination, delivery.source, delivery.bytes);
        worker.note_state(thread_state(STATE_IDLE, 0));
        worker.signal_up(CHANNEL_DELIVER, 0);
        break;
    case CHANNEL_INIT:
        worker.note_state(thread_state(STATE_RUNNING_COMMAND, CHANNEL_INIT));
        filter.call_init();
        worker.note_state(thread_state(STATE_IDLE, 0));
        worker.signal_up(CHANNEL_INIT, 0);
        break;
    // This code belongs to a request, whose answer relay collects itself. Arriving here, it came
    // as a command with no request waiting for it.
    case CHANNEL_GET_CACHE:
        fatal_error(FATAL_CACHE_REQUEST_AS_COMMAND, nullptr);
    default:
        fatal_error(FATAL_UNKNOWN_COMMAND, nullptr);
    }
}

// The request in two forms: payload is what crosses the channel from the worker, args what
// perform_service takes when the caller is already the host's thread, which could not wait for
// itself.
uintptr_t FilterInstance::relay(int code, uintptr_t payload, int mismatch_code, int slot, const uintptr_t* args) {
    DWORD caller = GetCurrentThreadId();
    if (caller == worker.thread_id) {
        // The host's thread is waiting for this worker whenever it runs a command, and serves it.
        {
            ThreadStateScope waiting(worker.state_entry, thread_state(STATE_WAITING_ANSWER, slot));
            worker.post(code, payload);
        }
        // Checked before the value is used, since an answer to some other request could be taken
        // for a pointer.
        if (worker.down_code != code) {
            fatal_error(mismatch_code, nullptr);
        }
        return worker.down_value;
    }
    if (on_host_thread()) {
        return perform_service(slot, args);  // a copy's func_init or func_exit, on the host's thread
    }
    // A thread of the body's own: its request would cross the worker's on the one channel.
    fatal_error(FATAL_REQUEST_OUTSIDE_FRAME, nullptr);
}

void* FilterInstance::request_ycp_filtering_cache(FILTER_DLL* fp, void* editp, int n) {
    const uintptr_t args[] = {reinterpret_cast<uintptr_t>(fp), reinterpret_cast<uintptr_t>(editp),
                              static_cast<uintptr_t>(n), 0};
    // Only n crosses the channel: answer_request passes host_fp() and frame_editp() to the
    // service, so the instance's own fp and editp count only in a direct call.
    uintptr_t answer = relay(CHANNEL_GET_CACHE, static_cast<uintptr_t>(n), FATAL_CACHE_ANSWER_MISMATCH,
                             SLOT_GET_YCP_FILTERING, args);
    return reinterpret_cast<void*>(answer);
}

void* FilterInstance::request_ycp_filtering_cache_ex(FILTER_DLL* fp, void* editp, int n, int* w, int* h) {
    // The request and the caller's w and h stay valid while the host's thread uses them, because
    // relay does not return before the answer.
    CacheExRequest request = {n, w, h};
    const uintptr_t args[] = {reinterpret_cast<uintptr_t>(fp), reinterpret_cast<uintptr_t>(editp),
                              static_cast<uintptr_t>(n), reinterpret_cast<uintptr_t>(w),
                              reinterpret_cast<uintptr_t>(h)};
    uintptr_t answer = relay(CHANNEL_GET_CACHE_EX, reinterpret_cast<uintptr_t>(&request),
                             FATAL_CACHE_EX_ANSWER_MISMATCH, SLOT_GET_CACHE_EX, args);
    return reinterpret_cast<void*>(answer);
}

BOOL32 FilterInstance::request_is_saving(void* editp) {
    const uintptr_t args[] = {reinterpret_cast<uintptr_t>(editp)};
    return static_cast<BOOL32>(relay(CHANNEL_IS_SAVING, args[0], FATAL_IS_SAVING_ANSWER_MISMATCH, SLOT_IS_SAVING,
                                     args));
}

BOOL32 FilterInstance::request_file_info(void* editp, FILE_INFO* fip) {
    FileInfoRequest request = {editp, fip};
    const uintptr_t args[] = {reinterpret_cast<uintptr_t>(editp), reinterpret_cast<uintptr_t>(fip)};
    return static_cast<BOOL32>(relay(CHANNEL_GET_FILE_INFO, reinterpret_cast<uintptr_t>(&request),
                                     FATAL_FILE_INFO_ANSWER_MISMATCH, SLOT_GET_FILE_INFO, args));
}

BOOL32 FilterInstance::request_is_filter_active(FILTER_DLL* fp) {
    const uintptr_t args[] = {reinterpret_cast<uintptr_t>(fp)};
    return static_cast<BOOL32>(relay(CHANNEL_IS_FILTER_ACTIVE, args[0], FATAL_IS_FILTER_ACTIVE_ANSWER_MISMATCH,
                                     SLOT_IS_FILTER_ACTIVE, args));
}

uintptr_t FilterInstance::request_service(int slot, const uintptr_t* args) {
    ServiceRequest request;
    request.slot = slot;
    // Copies the full array whatever the slot needs, so args must have at least as many entries as
    // request.args.
    memcpy(request.args, args, sizeof(request.args));
    return relay(CHANNEL_SERVICE, reinterpret_cast<uintptr_t>(&request), FATAL_SERVICE_ANSWER_MISMATCH, slot,
                 args);
}

void BodyFilter::refresh_settings(const FILTER_DLL* fp) {
    // prepare refuses a body with more settings than an instance holds; the bound here only
    // keeps a host table that changed its counts from writing past the storage.
    int track_n = fp->track_n < MAX_SETTING_VALUES ? fp->track_n : MAX_SETTING_VALUES;
    int check_n = fp->check_n < MAX_SETTING_VALUES ? fp->check_n : MAX_SETTING_VALUES;
    if (track_n > 0) memcpy(track_values, fp->track, sizeof(int) * static_cast<size_t>(track_n));
    if (check_n > 0) memcpy(check_values, fp->check, sizeof(int) * static_cast<size_t>(check_n));
    // Set on each refresh: prepare leaves these pointers null in a copy and aimed at the host's
    // arrays in instance 0. From here on the body reads and writes the instance's own values.
    table.track = track_values;
    table.check = check_values;
    take_host_state(fp);
}

void BodyFilter::call_init() {
    if (source_table != nullptr && source_table->func_init != nullptr) {
        source_table->func_init(&table);
    }
}

BOOL32 BodyFilter::call_update(FILTER_DLL* fp, int status) {
    // Done even when the body has no func_update, so the record still takes the new settings.
    refresh_settings(fp);
    if (source_table->func_update == nullptr) return TRUE;
    return source_table->func_update(&table, status);
}

BOOL32 BodyFilter::call_proc(FILTER_DLL* fp, FILTER_PROC_INFO* fpip) {
    refresh_settings(fp);
    // Called from table, not source_table: for instance 0, prepare puts BodyCallbacks.func_proc
    // there, while source_table is the host's record.
    return table.func_proc(&table, fpip);
}

void BodyFilter::release() {
    if (module == nullptr) {
        return;  // instance 0: the body is the host's, unloaded last by the exit hook
    }
    if (source_table != nullptr && source_table->func_exit != nullptr) {
        source_table->func_exit(&table);
    }
    // The table lies in the module, so func_exit runs while it is loaded and the pointer is
    // dropped before unloading. With module null, a second release does nothing.
    source_table = nullptr;
    FreeLibrary(module);
    module = nullptr;
}
