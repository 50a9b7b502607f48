// The table that stands in for the host's EXFUNC during a frame procedure, driven against the
// emulated host's recording EXFUNC.
#include "relay/relay_state.h"

#include "emulated_host/emulated_host.h"
#include "front/body.h"

#include <gtest/gtest.h>

#include <string>

namespace {

FILTER_DLL* const OTHER_FP = reinterpret_cast<FILTER_DLL*>(0x00ABCDE0);

// The proxy in force for a record the emulated host knows (one of its own filters), whose
// services are the emulated host's.
class HostProxyTableTest : public ::testing::Test {
protected:
    HostProxyTableTest() : host(emuhost::ClipGeometry()), record(host_record(host)), scope(record) {}
    void SetUp() override { host.clear_calls(); }

    static FILTER_DLL* host_record(emuhost::Host& host) {
        FILTER_DLL* table = host.other_filter();
        table->exfunc = const_cast<EXFUNC*>(emuhost::recording_exfunc());
        return table;
    }

    emuhost::Host host;
    FILTER_DLL* record;
    HostProxyScope scope;
};

class ForwardingSlot : public HostProxyTableTest, public ::testing::WithParamInterface<int> {};

TEST_P(ForwardingSlot, PassesEveryArgumentInOrderAndTheResultUnchanged) {
    int slot = GetParam();
    int argc = emuhost::service_arg_count(slot);
    ASSERT_GE(argc, 0);
    uint32_t args[emuhost::MAX_SERVICE_ARGS] = {};
    for (int i = 0; i < argc; ++i) args[i] = 0x1000u * static_cast<uint32_t>(slot + 1) + 17u * static_cast<uint32_t>(i + 1);
    if (service_takes_record(slot)) args[0] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(record));
    uint32_t result = emuhost::call_service(host_proxy_table(), slot, args);

    std::vector<emuhost::ServiceCall> calls = host.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].slot, slot);
    ASSERT_EQ(calls[0].arg_count, argc);
    for (int i = 0; i < argc; ++i) EXPECT_EQ(calls[0].args[i], args[i]) << "argument " << i;
    EXPECT_EQ(calls[0].thread_id, GetCurrentThreadId());
    if (slot != 5 && slot != 23 && slot != 25 && slot != 41 && slot != 42 && slot != 51 && slot != SLOT_ADD_MENU_ITEM) {
        EXPECT_EQ(result, emuhost::distinctive_result(slot, args, argc));
    }
}

std::vector<int> forwarding_slots() {
    std::vector<int> slots;
    for (int slot = 0; slot < EXFUNC_LIVE_SLOT_COUNT; ++slot) {
        // 42 reads a picture, 51 runs a function: their real jobs are covered where they are used;
        // the cache slots 44, 45 and 50 have their own behaviour, seen through the plug-in.
        if (slot != 42 && slot != 44 && slot != 45 && slot != 50 && slot != 51 && slot != 23) slots.push_back(slot);
    }
    return slots;
}

INSTANTIATE_TEST_SUITE_P(Slots, ForwardingSlot, ::testing::ValuesIn(forwarding_slots()));

TEST(HostProxyScopeTest, PutsTheProxyInTheRecordAndTheHostsTableBackWhenItEndsNestedOrNot) {
    FILTER_DLL record = {};
    EXFUNC* host_table = const_cast<EXFUNC*>(emuhost::recording_exfunc());
    record.exfunc = host_table;
    {
        HostProxyScope outer(&record);
        EXPECT_EQ(record.exfunc, host_proxy_table());
        EXPECT_EQ(host_services(), host_table);
        EXPECT_EQ(host_fp(), &record);
        {
            HostProxyScope inner(&record);  // a hook called from inside a host service
            EXPECT_EQ(record.exfunc, host_proxy_table());
            EXPECT_EQ(host_services(), host_table) << "the proxy must never forward to itself";
        }
        EXPECT_EQ(record.exfunc, host_proxy_table()) << "the outer scope is still in force";
    }
    EXPECT_EQ(record.exfunc, host_table);
}

// The body finds its own module in the host's record while it works; the host finds its own
// values whenever the plug-in calls it, and when a callback the host made from inside a service
// returns to it.
TEST(HostProxyScopeTest, TheBodysModuleStandsInTheRecordOnlyUntilControlGoesBackToTheHost) {
    HMODULE host_plugin = reinterpret_cast<HMODULE>(0x00A10000);
    HMODULE body = reinterpret_cast<HMODULE>(0x00B20000);
    HMODULE saved_body = BodyModule.module;
    BodyModule.module = body;
    FILTER_DLL record = {};
    EXFUNC* host_table = const_cast<EXFUNC*>(emuhost::recording_exfunc());
    record.exfunc = host_table;
    record.dll_hinst = host_plugin;
    {
        HostProxyScope hook(&record);
        EXPECT_EQ(record.dll_hinst, body) << "the body's callback";
        {
            HostRecordRestored call;  // a service the body called, on its way to the host
            EXPECT_EQ(record.dll_hinst, host_plugin);
            EXPECT_EQ(record.exfunc, host_table);
            {
                HostProxyScope nested(&record);  // the host calls back from inside that service
                EXPECT_EQ(record.dll_hinst, body);
                EXPECT_EQ(record.exfunc, host_proxy_table());
                {
                    HostRecordRestored inner;
                    EXPECT_EQ(record.dll_hinst, host_plugin);
                    EXPECT_EQ(record.exfunc, host_table);
                }
                EXPECT_EQ(record.dll_hinst, body);
            }
            EXPECT_EQ(record.dll_hinst, host_plugin) << "the nested callback returns to the host";
            EXPECT_EQ(record.exfunc, host_table);
        }
        EXPECT_EQ(record.dll_hinst, body);
        EXPECT_EQ(record.exfunc, host_proxy_table());
    }
    EXPECT_EQ(record.dll_hinst, host_plugin);
    EXPECT_EQ(record.exfunc, host_table);
    {
        HostRecordRestored outside;  // no callback in progress: nothing to restore
        EXPECT_EQ(record.dll_hinst, host_plugin);
    }
    EXPECT_EQ(record.dll_hinst, host_plugin);
    BodyModule.module = saved_body;
}

TEST_F(HostProxyTableTest, TheEmptySlotsAreNull) {
    for (int slot = EXFUNC_LIVE_SLOT_COUNT; slot < EXFUNC_SLOT_COUNT; ++slot) {
        EXPECT_EQ(exfunc_slot(host_proxy_table(), slot), nullptr) << slot;
    }
}

TEST_F(HostProxyTableTest, GetYcpFilteringForwardsWithItsFpAndEveryArgument) {
    EXFUNC* proxy = host_proxy_table();
    void* picture = proxy->get_ycp_filtering(record, emuhost::FAKE_EDITP, 3, reinterpret_cast<void*>(0x77));
    EXPECT_NE(picture, nullptr);
    std::vector<emuhost::ServiceCall> calls = host.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].slot, 42);
    EXPECT_EQ(calls[0].args[0], reinterpret_cast<uintptr_t>(record));
    EXPECT_EQ(calls[0].args[2], 3u);
    EXPECT_EQ(calls[0].args[3], 0x77u);
}

// The host knows the filter by its own record only: any record the plug-in gave a body reaches
// it as that record, another filter's passes as it is. Slot by slot, for every service that
// takes a record (the picture services with their own behaviour are seen through the plug-in).
TEST_F(HostProxyTableTest, ARecordTheBodyWasGivenReachesTheHostAsTheHostsOwnAndAnotherFiltersAsItIs) {
    FILTER_DLL instance_record = {};
    FILTER_DLL copys_own_table = {};
    note_instance_records(3, &instance_record, &copys_own_table);
    struct Row {
        const char* name;
        FILTER_DLL* passed;
        FILTER_DLL* reaching;
    };
    const Row rows[] = {
        {"an instance's table", &instance_record, record},
        {"a copy's own table", &copys_own_table, record},
        {"the host's record", record, record},
        {"another filter's record", OTHER_FP, OTHER_FP},
    };
    for (int slot = 0; slot < EXFUNC_LIVE_SLOT_COUNT; ++slot) {
        if (!service_takes_record(slot) || slot == SLOT_GET_YCP_FILTERING || slot == SLOT_SET_CACHE_SIZE ||
            slot == SLOT_GET_CACHE || slot == SLOT_GET_CACHE_EX) {
            continue;
        }
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.name) + ", slot " + std::to_string(slot));
            host.clear_calls();
            static const char entry_name[] = "entry";  // add_menu_item reads its second argument as text
            uint32_t args[emuhost::MAX_SERVICE_ARGS] = {static_cast<uint32_t>(reinterpret_cast<uintptr_t>(row.passed)),
                                                        static_cast<uint32_t>(reinterpret_cast<uintptr_t>(entry_name)),
                                                        0x22, 0x23, 0x24, 0x25};
            emuhost::call_service(host_proxy_table(), slot, args);
            std::vector<emuhost::ServiceCall> calls = host.calls();
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].args[0], reinterpret_cast<uintptr_t>(row.reaching));
            for (int i = 1; i < calls[0].arg_count; ++i) EXPECT_EQ(calls[0].args[i], args[i]) << "argument " << i;
        }
    }
    note_instance_records(3, nullptr, nullptr);
}

int multi_thread_calls = 0;
int multi_thread_count = 0;
void count_threads(int, int thread_num, void* param1, void*) {
    InterlockedIncrement(reinterpret_cast<LONG*>(param1));
    multi_thread_count = thread_num;
}

TEST_F(HostProxyTableTest, FileInfoAndMultiThreadReachTheHostsOwnServices) {
    EXFUNC* proxy = host_proxy_table();
    FILE_INFO info = {};
    EXPECT_EQ(proxy->get_file_info(emuhost::FAKE_EDITP, &info), TRUE);
    EXPECT_EQ(info.w, host.clip().w());
    EXPECT_EQ(info.frame_n, host.clip().frame_n());
    EXPECT_EQ(proxy->exec_multi_thread_func(&count_threads, &multi_thread_calls, nullptr), TRUE);
    EXPECT_EQ(multi_thread_calls, 2) << "the host's own service runs on its threads";
    EXPECT_EQ(multi_thread_count, 2);
    std::vector<emuhost::ServiceCall> calls = host.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].slot, 23);
    EXPECT_EQ(calls[0].args[1], reinterpret_cast<uintptr_t>(&info));
    EXPECT_EQ(calls[1].slot, 51);
}

}  // namespace
