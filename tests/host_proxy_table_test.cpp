// The table that stands in for the host's EXFUNC during a frame procedure, driven against the
// emulated host's recording EXFUNC.
#include "relay/relay_state.h"

#include "emulated_host/emulated_host.h"

#include <gtest/gtest.h>

namespace {

FILTER_DLL* const OTHER_FP = reinterpret_cast<FILTER_DLL*>(0x00ABCDE0);

// The proxy in force for a record whose services are the emulated host's.
class HostProxyTableTest : public ::testing::Test {
protected:
    HostProxyTableTest() : host(emuhost::ClipGeometry()), record(host_record()), scope(&record) {}
    void SetUp() override { host.clear_calls(); }

    static FILTER_DLL host_record() {
        FILTER_DLL table = {};
        table.exfunc = const_cast<EXFUNC*>(emuhost::recording_exfunc());
        return table;
    }

    emuhost::Host host;
    FILTER_DLL record;
    HostProxyScope scope;
};

class ForwardingSlot : public HostProxyTableTest, public ::testing::WithParamInterface<int> {};

TEST_P(ForwardingSlot, PassesEveryArgumentInOrderAndTheResultUnchanged) {
    int slot = GetParam();
    int argc = emuhost::service_arg_count(slot);
    ASSERT_GE(argc, 0);
    uint32_t args[emuhost::MAX_SERVICE_ARGS] = {};
    for (int i = 0; i < argc; ++i) args[i] = 0x1000u * static_cast<uint32_t>(slot + 1) + 17u * static_cast<uint32_t>(i + 1);
    uint32_t result = emuhost::call_service(host_proxy_table(), slot, args);

    std::vector<emuhost::ServiceCall> calls = host.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].slot, slot);
    ASSERT_EQ(calls[0].arg_count, argc);
    for (int i = 0; i < argc; ++i) EXPECT_EQ(calls[0].args[i], args[i]) << "argument " << i;
    EXPECT_EQ(calls[0].thread_id, GetCurrentThreadId());
    if (slot != 5 && slot != 23 && slot != 25 && slot != 42 && slot != 51) {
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

TEST_F(HostProxyTableTest, TheEmptySlotsAreNull) {
    for (int slot = EXFUNC_LIVE_SLOT_COUNT; slot < EXFUNC_SLOT_COUNT; ++slot) {
        EXPECT_EQ(exfunc_slot(host_proxy_table(), slot), nullptr) << slot;
    }
}

TEST_F(HostProxyTableTest, GetYcpFilteringForwardsWithItsOwnFpAndEveryArgument) {
    EXFUNC* proxy = host_proxy_table();
    void* picture = proxy->get_ycp_filtering(OTHER_FP, emuhost::FAKE_EDITP, 3, reinterpret_cast<void*>(0x77));
    EXPECT_NE(picture, nullptr);
    std::vector<emuhost::ServiceCall> calls = host.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].slot, 42);
    EXPECT_EQ(calls[0].args[0], reinterpret_cast<uintptr_t>(OTHER_FP));
    EXPECT_EQ(calls[0].args[2], 3u);
    EXPECT_EQ(calls[0].args[3], 0x77u);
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
