// The per-instance service tables: a body running in instance k reaches the host through table k,
// whose slots send the call over instance k's channel to the host's thread.
#include "relay/relay_state.h"

#include "front/fatal_error.h"
#include "relay/cache_plan.h"
#include "relay/service_requests.h"

#include <type_traits>
#include <utility>

namespace {

HostServiceRequests* service_owners[MAX_INSTANCES] = {};

// The instance's own requests, through the interface it gave when it was prepared. The picture
// services of an instance not yet prepared give no picture; the others have nothing to answer with.
void* relay_ycp_filtering_cache(int k, FILTER_DLL* fp, void* editp, int n) {
    HostServiceRequests* owner = service_owners[k];
    return owner != nullptr ? owner->request_ycp_filtering_cache(fp, editp, n) : nullptr;
}

void* relay_ycp_filtering_cache_ex(int k, FILTER_DLL* fp, void* editp, int n, int* w, int* h) {
    HostServiceRequests* owner = service_owners[k];
    return owner != nullptr ? owner->request_ycp_filtering_cache_ex(fp, editp, n, w, h) : nullptr;
}

BOOL32 relay_is_saving(int k, void* editp) {
    if (service_owners[k] == nullptr) fatal_error(FATAL_IS_SAVING_WITHOUT_OWNER, nullptr);
    return service_owners[k]->request_is_saving(editp);
}

BOOL32 relay_file_info(int k, void* editp, FILE_INFO* fip) {
    if (service_owners[k] == nullptr) fatal_error(FATAL_FILE_INFO_WITHOUT_OWNER, nullptr);
    return service_owners[k]->request_file_info(editp, fip);
}

BOOL32 relay_is_filter_active(int k, FILTER_DLL* fp) {
    if (service_owners[k] == nullptr) fatal_error(FATAL_IS_FILTER_ACTIVE_WITHOUT_OWNER, nullptr);
    return service_owners[k]->request_is_filter_active(fp);
}

uintptr_t relay_service(int k, int slot, const uintptr_t* args) {
    if (service_owners[k] == nullptr) fatal_error(FATAL_SERVICE_WITHOUT_OWNER, nullptr);
    return service_owners[k]->request_service(slot, args);
}

template <size_t>
using Word = uintptr_t;  // every service argument and result is one 32-bit word

// Any slot without a request of its own: the call travels whole, slot and arguments.
template <int K, int Slot, typename Indexes>
struct ServiceStub;

template <int K, int Slot, size_t... I>
struct ServiceStub<K, Slot, std::index_sequence<I...>> {
    static uintptr_t __cdecl call(Word<I>... arguments) {
        const uintptr_t args[MAX_SERVICE_ARGUMENTS + 1] = {arguments..., 0};
        return relay_service(K, Slot, args);
    }
};

// Slot by slot, what table K does: most slots relay the whole call, a few have requests of their
// own. The instance follows from the table's index alone, whatever fp the body passes.
template <int K, int Slot>
struct SlotEntry : ServiceStub<K, Slot, std::make_index_sequence<EXFUNC_ARGUMENT_COUNTS[Slot]>> {};

template <int K>
struct SlotEntry<K, SLOT_IS_SAVING> {
    static BOOL32 __cdecl call(void* editp) { return relay_is_saving(K, editp); }
};

template <int K>
struct SlotEntry<K, SLOT_GET_FILE_INFO> {
    static BOOL32 __cdecl call(void* editp, FILE_INFO* fip) { return relay_file_info(K, editp, fip); }
};

template <int K>
struct SlotEntry<K, SLOT_IS_FILTER_ACTIVE> {
    static BOOL32 __cdecl call(FILTER_DLL* fp) { return relay_is_filter_active(K, fp); }
};

// Served from the host's filtering cache, whose pictures stay put while other instances are
// served, unlike the host's own buffer for this service.
template <int K>
struct SlotEntry<K, SLOT_GET_YCP_FILTERING> {
    static void* __cdecl call(FILTER_DLL* fp, void* editp, int n, void*) {
        return relay_ycp_filtering_cache(K, fp, editp, n);
    }
};

template <int K>
struct SlotEntry<K, SLOT_GET_CACHE_EX> {
    static void* __cdecl call(FILTER_DLL* fp, void* editp, int n, int* w, int* h) {
        return relay_ycp_filtering_cache_ex(K, fp, editp, n, w, h);
    }
};

// The host's own multi-thread service may not be called from a worker; run the work here instead.
template <int K>
struct SlotEntry<K, SLOT_EXEC_MULTI_THREAD> {
    static BOOL32 __cdecl call(MULTI_THREAD_FUNC func, void* param1, void* param2) {
        func(0, 1, param1, param2);
        return TRUE;
    }
};

// Answered on the spot with TRUE, whatever the arguments.
template <typename Indexes>
struct AnsweredTrue;

template <size_t... I>
struct AnsweredTrue<std::index_sequence<I...>> {
    static uintptr_t __cdecl call(Word<I>...) { return TRUE; }
};

// A menu entry is the filter's, added once: the body's call reaches the host, a copy's is answered
// as the host would answer it, so that the host does not list the same filter once per copy.
template <int K>
struct SlotEntry<K, SLOT_ADD_MENU_ITEM>
    : std::conditional_t<K == 0, ServiceStub<K, SLOT_ADD_MENU_ITEM, std::make_index_sequence<EXFUNC_ARGUMENT_COUNTS[SLOT_ADD_MENU_ITEM]>>,
                         AnsweredTrue<std::make_index_sequence<EXFUNC_ARGUMENT_COUNTS[SLOT_ADD_MENU_ITEM]>>> {};

template <int K, typename Slots>
struct ServiceTableSlots;

template <int K, size_t... S>
struct ServiceTableSlots<K, std::index_sequence<S...>> {
    static const AnyService slots[EXFUNC_SLOT_COUNT];
};

// Slots 59 to 63 do not exist in the host and stay null.
template <int K, size_t... S>
const AnyService ServiceTableSlots<K, std::index_sequence<S...>>::slots[EXFUNC_SLOT_COUNT] = {
    reinterpret_cast<AnyService>(&SlotEntry<K, static_cast<int>(S)>::call)...};

template <int K>
using TableSlots = ServiceTableSlots<K, std::make_index_sequence<EXFUNC_LIVE_SLOT_COUNT>>;

const AnyService* const service_tables[MAX_INSTANCES] = {
    TableSlots<0>::slots, TableSlots<1>::slots, TableSlots<2>::slots, TableSlots<3>::slots,
    TableSlots<4>::slots, TableSlots<5>::slots, TableSlots<6>::slots, TableSlots<7>::slots,
};
static_assert(sizeof(TableSlots<0>::slots) == sizeof(EXFUNC), "a service table is laid out like EXFUNC");

}  // namespace

void set_service_owner(int k, HostServiceRequests* owner) {
    service_owners[k] = owner;
}

HostServiceRequests* service_owner(int k) {
    return service_owners[k];
}

bool is_request_code(int code) {
    return code == CHANNEL_GET_CACHE || code == CHANNEL_GET_CACHE_EX || code == CHANNEL_IS_SAVING ||
           code == CHANNEL_GET_FILE_INFO || code == CHANNEL_IS_FILTER_ACTIVE || code == CHANNEL_SERVICE;
}

const EXFUNC* service_table(int k) {
    return reinterpret_cast<const EXFUNC*>(service_tables[k]);
}

uintptr_t serve_host_request(int code, uintptr_t payload, FILTER_DLL* fp, void* editp) {
    EXFUNC* host = host_proxy_table();
    switch (code) {
    case CHANNEL_GET_CACHE: {
        // The body's get_ycp_filtering: the host gives it a picture whether or not a cache was
        // asked for, so this bypasses the proxy's rule for the cache services.
        int n = static_cast<int>(payload);
        count_fetched_frame(n);
        HostRecordRestored restored;
        return reinterpret_cast<uintptr_t>(host_services()->get_ycp_filtering_cache(host_fp(), editp, n));
    }
    case CHANNEL_GET_CACHE_EX: {
        const CacheExRequest* request = reinterpret_cast<const CacheExRequest*>(payload);
        return reinterpret_cast<uintptr_t>(
            host->get_ycp_filtering_cache_ex(fp, editp, request->n, request->w, request->h));
    }
    case CHANNEL_IS_SAVING:
        return static_cast<uintptr_t>(host->is_saving(reinterpret_cast<void*>(payload)));
    case CHANNEL_GET_FILE_INFO: {
        const FileInfoRequest* request = reinterpret_cast<const FileInfoRequest*>(payload);
        return static_cast<uintptr_t>(host->get_file_info(request->editp, request->fip));
    }
    case CHANNEL_IS_FILTER_ACTIVE:
        return static_cast<uintptr_t>(host->is_filter_active(reinterpret_cast<FILTER_DLL*>(payload)));
    case CHANNEL_SERVICE: {
        const ServiceRequest* request = reinterpret_cast<const ServiceRequest*>(payload);
        return call_service(host, request->slot, request->args);
    }
    default:
        return 0;
    }
}

uintptr_t perform_service(int slot, const uintptr_t* args) {
    return call_service(host_proxy_table(), slot, args);
}
