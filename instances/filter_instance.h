// One parallel runner of the filter body: its filter record, its worker and the two interfaces
// through which the worker runs commands and asks the host's thread for services.
#pragma once

#include "host_interface/host_interface.h"
#include "instances/worker_thread.h"
#include "relay/service_requests.h"

#include <windows.h>

#include <atomic>

const int MAX_SETTING_VALUES = 100;  // track bars, and check boxes, an instance can hold

struct ProcRequest {
    FILTER_DLL* fp;  // the settings to filter with: the host's record as the frame procedure found it
    FILTER_PROC_INFO* fpip;
    // The input picture the worker copies into fpip->ycp_edit before filtering (fpip->w x fpip->h
    // pixels, rows input_pitch bytes apart, at most fpip->max_h rows), so that the host's thread
    // does not copy every input itself; null when ycp_edit holds the input already. It must stay
    // valid until the worker has copied it: a picture of the host's cache that the run's frames
    // cannot evict.
    const PIXEL_YC* input;
    int input_pitch;
};

// The host's buffer a worker copies its filtered picture into before it replies, when the host's
// thread asked for that while the body still filtered: the host's thread then fetches meanwhile
// instead of copying after the reply. Posting and the worker's closing are each one atomic step,
// so exactly one of the two sides copies.
enum DeliveryState { DELIVERY_CLOSED = 0, DELIVERY_OPEN = 1, DELIVERY_POSTED = 2 };

struct PictureDelivery {
    std::atomic<int> state{DELIVERY_CLOSED};
    void* destination = nullptr;  // written by the host's thread before it posts
    int max_rows = 0;             // whole rows of line_size bytes the destination holds
    // A CHANNEL_DELIVER command's block: bytes from source to destination.
    const void* source = nullptr;
    size_t bytes = 0;
};

struct UpdateRequest {
    FILTER_DLL* fp;  // the host's table
    int status;
};

// The filter record one instance's body receives as fp, and what came with it.
struct BodyFilter {
    FILTER_DLL table;  // first: its address is the instance's fp
    HMODULE module = nullptr;  // the numbered copy; none for instance 0
    const FILTER_DLL* source_table = nullptr;  // only ever read: a module's table is its own
    int track_values[MAX_SETTING_VALUES];
    int check_values[MAX_SETTING_VALUES];

    // source: the host's table for instance 0, else the instance index; host: the host's record,
    // whose state the instance's record carries.
    BOOL32 prepare(uintptr_t source, HostServiceRequests* requests, const FILTER_DLL* host);
    void refresh_settings(const FILTER_DLL* fp);
    // The host's state in this instance's record: its FILTER_FLAG_ACTIVE bit, its window and path.
    void take_host_state(const FILTER_DLL* host);
    // A copy's extended data becomes the body's (host's record), as far as both buffers reach.
    void take_extended_data(const FILTER_DLL* host);
    void call_init();
    BOOL32 call_update(FILTER_DLL* fp, int status);
    BOOL32 call_proc(FILTER_DLL* fp, FILTER_PROC_INFO* fpip);
    void release();
};

class FilterInstance : public HostServiceRequests, public Runnable {
public:
    WorkerThread worker;
    BodyFilter filter;
    ProcRequest proc_request;  // lives here: the host's thread does not wait for CHANNEL_PROC
    // QueryPerformanceCounter ticks of the last CHANNEL_PROC on the worker, its input's copy
    // included: written before the reply, read by the host's thread after it.
    int64_t proc_ticks = 0;
    // QueryPerformanceCounter when the body's last func_proc on the worker returned: written before
    // the reply, read by the host's thread after it.
    int64_t proc_finished_at = 0;
    PictureDelivery delivery;  // open from start_proc until the body's func_proc returns, else closed

    FilterInstance();
    FilterInstance(const FilterInstance&) = delete;
    FilterInstance& operator=(const FilterInstance&) = delete;
    virtual ~FilterInstance() = default;

    // Host's thread.
    void send_init();
    BOOL32 send_update(FILTER_DLL* fp, int status);
    void start_proc(FILTER_DLL* fp, FILTER_PROC_INFO* fpip, const PIXEL_YC* input = nullptr, int input_pitch = 0);
    // While the body still filters the frame of the last start_proc, asks the worker to copy the
    // picture it leaves (h rows, at most max_rows, of the record's line_size) into destination
    // before it replies. False when the body has finished already: the caller copies it then.
    bool deliver_picture(PIXEL_YC* destination, int max_rows);
    // To an idle worker (its last reply taken): copies bytes from source to destination, then
    // replies CHANNEL_DELIVER.
    void start_copy(void* destination, const void* source, size_t bytes);
    // Answers the request the worker has just signalled up; anything else there ends the process.
    void answer_request();

    // Worker.
    void run() override;
    void* request_ycp_filtering_cache(FILTER_DLL* fp, void* editp, int n) override;
    void* request_ycp_filtering_cache_ex(FILTER_DLL* fp, void* editp, int n, int* w, int* h) override;
    BOOL32 request_is_saving(void* editp) override;
    BOOL32 request_file_info(void* editp, FILE_INFO* fip) override;
    BOOL32 request_is_filter_active(FILTER_DLL* fp) override;
    uintptr_t request_service(int slot, const uintptr_t* args) override;

private:
    // Which instance this is, and its bit in a mask of instances, from its worker's state entry.
    int instance_index() const { return worker.state_entry - worker_state_entry(0); }
    int instance_mask() const { return worker.state_entry >= worker_state_entry(0) ? 1 << instance_index() : 0; }
    // Sends a command and serves the worker's requests until its reply comes.
    void send_awaiting_reply(int code, uintptr_t value);
    // Posts a request from the worker, or performs the service at once on the host's thread.
    uintptr_t relay(int code, uintptr_t payload, int mismatch_code, int slot, const uintptr_t* args);
};

// Entry k is instance k for k below instance_count(); the array owns them.
extern FilterInstance* instance_table[MAX_INSTANCES];

// At process attach: every instance, in index order. No thread, no DLL load.
void construct_instances();

// At an unload without func_exit: the instances whose worker never started are destroyed (one
// that runs is left: its thread still holds it).
void destroy_unstarted_instances();

// Entry k, which a hook needs; one that could not be constructed ends the process.
FilterInstance& instance_at(int k);
