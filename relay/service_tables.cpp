// The per-instance service tables: a body running in instance k reaches the host through table k,
// whose slots send the call over instance k's channel to the host's thread.
#include "relay/relay_state.h"

#include "instances/filter_instance.h"
#include "relay/cache_plan.h"
#include "relay/service_slots.h"

#include <utility>

namespace {

template <size_t>
using Word = uintptr_t;  // every service argument and result is one 32-bit word

// Any slot without a request of its own: the call travels whole, slot and arguments.
template <int K, int Slot, typename Indexes>
struct ServiceStub;

template <int K, int Slot, size_t... I>
struct ServiceStub<K, Slot, std::index_sequence<I...>> {
    static uintptr_t __cdecl call(Word<I>... arguments) {
        const uintptr_t args[MAX_SERVICE_ARGUMENTS + 1] = {arguments..., 0};
        return instance_at(K).filter.relay_service(Slot, args);
    }
};

// Slot by slot, what table K does: most slots relay the whole call, a few have requests of their
// own. The instance follows from the table's index alone, whatever fp the body passes.
template <int K, int Slot>
struct SlotEntry : ServiceStub<K, Slot, std::make_index_sequence<SERVICE_ARGUMENT_COUNTS[Slot]>> {};

template <int K>
struct SlotEntry<K, SLOT_IS_SAVING> {
    static BOOL32 __cdecl call(void* editp) { return instance_at(K).filter.relay_is_saving(editp); }
};

template <int K>
struct SlotEntry<K, SLOT_GET_FILE_INFO> {
    static BOOL32 __cdecl call(void* editp, FILE_INFO* fip) { return instance_at(K).filter.relay_file_info(editp, fip); }
};

template <int K>
struct SlotEntry<K, SLOT_IS_FILTER_ACTIVE> {
    static BOOL32 __cdecl call(FILTER_DLL* fp) { return instance_at(K).filter.relay_is_filter_active(fp); }
};

// Served from the host's filtering cache, whose pictures stay put while other instances are
// served, unlike the host's own buffer for this service.
template <int K>
struct SlotEntry<K, SLOT_GET_YCP_FILTERING> {
    static void* __cdecl call(FILTER_DLL* fp, void* editp, int n, void*) {
        return instance_at(K).filter.relay_ycp_filtering_cache(fp, editp, n);
    }
};

template <int K>
struct SlotEntry<K, SLOT_GET_CACHE_EX> {
    static void* __cdecl call(FILTER_DLL* fp, void* editp, int n, int* w, int* h) {
        return instance_at(K).filter.relay_ycp_filtering_cache_ex(fp, editp, n, w, h);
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

template <int K, typename Slots>
struct ServiceTableSlots;

template <int K, size_t... S>
struct ServiceTableSlots<K, std::index_sequence<S...>> {
    static const AnyService slots[EXFUNC_SLOT_COUNT];
};

// Slots 58 to 63 do not exist in the host and stay null.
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
        return reinterpret_cast<uintptr_t>(saved_exfunc->get_ycp_filtering_cache(saved_fp, editp, n));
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
