// The per-instance service tables: a body running in instance k reaches the host through table k,
// whose relayed slots send the call over instance k's channel to the host's thread.
#include "relay/relay_state.h"

#include "instances/filter_instance.h"

namespace {

// The instance follows from the table's index alone, whatever fp the body passes.
template <int K>
struct RelayStubs {
    static BOOL32 __cdecl is_saving(void* editp) {
        return instance_at(K).filter.relay_is_saving(editp);
    }
    static BOOL32 __cdecl get_file_info(void* editp, FILE_INFO* fip) {
        return instance_at(K).filter.relay_file_info(editp, fip);
    }
    static BOOL32 __cdecl is_filter_active(FILTER_DLL* fp) {
        return instance_at(K).filter.relay_is_filter_active(fp);
    }
    static void* __cdecl get_ycp_filtering(FILTER_DLL* fp, void* editp, int n, void*) {
        return instance_at(K).filter.relay_ycp_filtering_cache(fp, editp, n);
    }
    static void* __cdecl get_ycp_filtering_cache(FILTER_DLL* fp, void* editp, int n) {
        return instance_at(K).filter.relay_ycp_filtering_cache(fp, editp, n);
    }
    static void* __cdecl get_ycp_filtering_cache_ex(FILTER_DLL* fp, void* editp, int n, int* w, int* h) {
        return instance_at(K).filter.relay_ycp_filtering_cache_ex(fp, editp, n, w, h);
    }
};

// The host's cache depth is the frame procedure's to set; an instance's request changes nothing.
BOOL32 __cdecl answer_set_ycp_filtering_cache_size(FILTER_DLL*, int, int, int, int) {
    return TRUE;
}

// The host's own multi-thread service may not be called from a worker; run the work here instead.
BOOL32 __cdecl answer_exec_multi_thread_func(MULTI_THREAD_FUNC func, void* param1, void* param2) {
    func(0, 1, param1, param2);
    return TRUE;
}

template <int K>
constexpr EXFUNC make_service_table() {
    EXFUNC table{};
    table.is_saving = &RelayStubs<K>::is_saving;
    table.get_file_info = &RelayStubs<K>::get_file_info;
    table.is_filter_active = &RelayStubs<K>::is_filter_active;
    table.get_ycp_filtering = &RelayStubs<K>::get_ycp_filtering;
    table.set_ycp_filtering_cache_size = &answer_set_ycp_filtering_cache_size;
    table.get_ycp_filtering_cache = &RelayStubs<K>::get_ycp_filtering_cache;
    table.get_ycp_filtering_cache_ex = &RelayStubs<K>::get_ycp_filtering_cache_ex;
    table.exec_multi_thread_func = &answer_exec_multi_thread_func;
    return table;
}

constexpr EXFUNC service_tables[MAX_INSTANCES] = {
    make_service_table<0>(), make_service_table<1>(), make_service_table<2>(), make_service_table<3>(),
    make_service_table<4>(), make_service_table<5>(), make_service_table<6>(), make_service_table<7>(),
};

}  // namespace

const EXFUNC* service_table(int k) {
    return &service_tables[k];
}

uintptr_t serve_host_request(int code, uintptr_t payload, FILTER_DLL* fp, void* editp) {
    EXFUNC* host = host_proxy_table();
    switch (code) {
    case CHANNEL_GET_CACHE:
        return reinterpret_cast<uintptr_t>(host->get_ycp_filtering_cache(fp, editp, static_cast<int>(payload)));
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
    default:
        return 0;
    }
}
