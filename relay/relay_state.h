// What the host's thread knows about the callback in progress, shared by the proxy table, the
// service relay and the hooks; kept in the proxy table's file, touched on the host's thread only.
#pragma once

#include "host_interface/host_interface.h"
#include "relay/service_requests.h"

#include <windows.h>
#include <stdint.h>

// The host's fp of the current (or last) callback, and the host's own EXFUNC behind every proxy
// slot: both set by a HostProxyScope.
FILTER_DLL* host_fp();
EXFUNC* host_services();

// The editp of the last frame procedure; it serves requests made outside one.
void note_frame_editp(void* editp);
void* frame_editp();

// The thread the host calls the plug-in on, noted by the first callbacks.
void note_host_thread();
bool on_host_thread();

// While one lives the instances filter a run at once: a body's cache request then only shapes
// the next one, since the host would reallocate under the pictures they read.
// A run that outlives the frame procedure that started it says so by the two calls.
void begin_workers_filtering();
void end_workers_filtering();
class WorkersFiltering {
public:
    WorkersFiltering();
    ~WorkersFiltering();
    WorkersFiltering(const WorkersFiltering&) = delete;
    WorkersFiltering& operator=(const WorkersFiltering&) = delete;
};

// While it lives, the host's record carries the proxy table, so that every host service the
// plug-in or the body calls on the host's thread passes through it, and the body's own module as
// dll_hinst, as a filter alone finds there; the host's values are back when it ends. Nested scopes
// leave the outer one in force.
class HostProxyScope {
public:
    explicit HostProxyScope(FILTER_DLL* fp);
    ~HostProxyScope();
    HostProxyScope(const HostProxyScope&) = delete;
    HostProxyScope& operator=(const HostProxyScope&) = delete;

private:
    FILTER_DLL* fp_;
    EXFUNC* previous_;
    bool installed_;
};

// While it lives, the host's record is exactly as the host left it: around every call the plug-in
// makes to the host, so that a host service, or a callback the host makes from inside one, sees
// the host's own values.
class HostRecordRestored {
public:
    HostRecordRestored();
    ~HostRecordRestored();
    HostRecordRestored(const HostRecordRestored&) = delete;
    HostRecordRestored& operator=(const HostRecordRestored&) = delete;

private:
    FILTER_DLL* fp_;  // null when the record carried nothing of the plug-in's
};

// The records instance k's body receives: its instance's table and, for a copy, the copy's own
// table (null for none). A service the body calls with one of them is meant for the filter itself.
void note_instance_records(int k, const FILTER_DLL* instance_record, const FILTER_DLL* own_table);

// The record a service that takes one passes to the host: the host's record for any record the
// plug-in gave a body (and the host's own), since the host knows the filter by that record only;
// another filter's record unchanged.
FILTER_DLL* record_for_host(FILTER_DLL* fp);

// The EXFUNC-shaped table put into the host's record while the plug-in or the body works.
EXFUNC* host_proxy_table();

// The per-instance tables a body running in instance k calls the host through.
const EXFUNC* service_table(int k);

// Argument count of service slot 0 to 58, -1 for the others.
int service_argument_count(int slot);

// Calls slot `slot` of an EXFUNC-shaped table with that slot's own argument count.
uintptr_t call_service(const EXFUNC* table, int slot, const uintptr_t* args);

// Performs one worker's request on the host's thread and gives the value for its answer.
uintptr_t serve_host_request(int code, uintptr_t payload, FILTER_DLL* fp, void* editp);

// A body's service call made on the host's thread itself (a copy's func_init or func_exit):
// performed at once, with the same rules as a relayed one.
uintptr_t perform_service(int slot, const uintptr_t* args);
