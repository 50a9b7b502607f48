// What a body running in an instance asks of the host's thread: the codes that travel over an
// instance's channel, the request records, and the interface through which the relay reaches the
// instance that asks.
#pragma once

#include "front/instance_count.h"
#include "host_interface/host_interface.h"

#include <stdint.h>

// Down: host's thread to worker. Up: worker to host's thread.
enum ChannelCode {
    CHANNEL_QUIT = 0,              // down, awaited; the worker leaves its loop
    CHANNEL_GET_CACHE = 1,         // up request: frame number
    CHANNEL_PROC = 2,              // down, not awaited: ProcRequest*; reply: func_proc's BOOL
    CHANNEL_UPDATE = 3,            // down, awaited: UpdateRequest*; reply: func_update's BOOL
    CHANNEL_INIT = 4,              // down, awaited: 0; reply 0
    CHANNEL_GET_CACHE_EX = 5,      // up request: CacheExRequest*
    CHANNEL_IS_SAVING = 6,         // up request: editp
    CHANNEL_GET_FILE_INFO = 7,     // up request: FileInfoRequest*
    CHANNEL_IS_FILTER_ACTIVE = 8,  // up request: the fp the body passed
    CHANNEL_SERVICE = 9,           // up request: ServiceRequest*, any other service slot
    CHANNEL_DELIVER = 10,          // down, not awaited: 0, a block copy the instance holds (source, bytes); reply 0
};

// An up signal that asks the host's thread for a service, not a command's reply.
bool is_request_code(int code);

const int MAX_SERVICE_ARGUMENTS = 11;  // draw_text takes the most

struct CacheExRequest {
    int n;
    int* w;
    int* h;
};

struct FileInfoRequest {
    void* editp;
    FILE_INFO* fip;
};

// Any other service: the slot and every argument, as the body passed them.
struct ServiceRequest {
    int slot;
    uintptr_t args[MAX_SERVICE_ARGUMENTS + 1];
};

// A body's host-service calls, made on its worker and answered by the host's thread.
class HostServiceRequests {
public:
    virtual void* request_ycp_filtering_cache(FILTER_DLL* fp, void* editp, int n) = 0;
    virtual void* request_ycp_filtering_cache_ex(FILTER_DLL* fp, void* editp, int n, int* w, int* h) = 0;
    virtual BOOL32 request_is_saving(void* editp) = 0;
    virtual BOOL32 request_file_info(void* editp, FILE_INFO* fip) = 0;
    virtual BOOL32 request_is_filter_active(FILTER_DLL* fp) = 0;
    virtual uintptr_t request_service(int slot, const uintptr_t* args) = 0;

protected:
    ~HostServiceRequests() = default;
};

// Where service table k sends the body's calls: set when instance k is prepared, null before.
void set_service_owner(int k, HostServiceRequests* owner);
HostServiceRequests* service_owner(int k);
