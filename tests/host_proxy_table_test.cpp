// The table that stands in for the host's EXFUNC during a frame procedure, driven against the
// emulated host's recording EXFUNC.
#include "relay/relay_state.h"

#include "emulated_host/emulated_host.h"

#include <gtest/gtest.h>

namespace {

FILTER_DLL* const FRAME_FP = reinterpret_cast<FILTER_DLL*>(0x00F00F00);
FILTER_DLL* const OTHER_FP = reinterpret_cast<FILTER_DLL*>(0x00ABCDE0);

class HostProxyTableTest : public ::testing::Test {
protected:
    HostProxyTableTest() : host(emuhost::ClipGeometry()) {}
    void SetUp() override {
        saved_exfunc = const_cast<EXFUNC*>(emuhost::recording_exfunc());
        saved_fp = FRAME_FP;
        in_frame_proc = false;
        last_cache_depth = 0;
        host.clear_calls();
    }
    emuhost::Host host;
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
    if (slot != 5 && slot != 23 && slot != 25 && slot != 42 && slot != 50 && slot != 51) {
        EXPECT_EQ(result, emuhost::distinctive_result(slot, args, argc));
    }
}

std::vector<int> forwarding_slots() {
    std::vector<int> slots;
    for (int slot = 0; slot < EXFUNC_LIVE_SLOT_COUNT; ++slot) {
        // 42 reads a picture, 50 writes through its size pointers, 51 runs a function: their
        // real jobs are covered where they are used; 44 and 45 have their own behaviour.
        if (slot != 42 && slot != 44 && slot != 45 && slot != 50 && slot != 51 && slot != 23) slots.push_back(slot);
    }
    return slots;
}

INSTANTIATE_TEST_SUITE_P(Slots, ForwardingSlot, ::testing::ValuesIn(forwarding_slots()));

TEST_F(HostProxyTableTest, TheEmptySlotsAreNull) {
    for (int slot = EXFUNC_LIVE_SLOT_COUNT; slot < EXFUNC_SLOT_COUNT; ++slot) {
        EXPECT_EQ(exfunc_slot(host_proxy_table(), slot), nullptr) << slot;
    }
}

TEST_F(HostProxyTableTest, ThePictureServicesForwardWithTheirOwnFpAndEveryArgument) {
    EXFUNC* proxy = host_proxy_table();
    int w = 0, h = 0;
    void* picture = proxy->get_ycp_filtering_cache_ex(OTHER_FP, emuhost::FAKE_EDITP, 3, &w, &h);
    EXPECT_NE(picture, nullptr);
    EXPECT_EQ(w, host.clip().w());
    EXPECT_EQ(h, host.clip().h());
    void* same = proxy->get_ycp_filtering(OTHER_FP, emuhost::FAKE_EDITP, 3, reinterpret_cast<void*>(0x77));
    EXPECT_EQ(same, picture);
    std::vector<emuhost::ServiceCall> calls = host.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].slot, 50);
    EXPECT_EQ(calls[0].args[0], reinterpret_cast<uintptr_t>(OTHER_FP));
    EXPECT_EQ(calls[0].args[3], reinterpret_cast<uintptr_t>(&w));
    EXPECT_EQ(calls[0].args[4], reinterpret_cast<uintptr_t>(&h));
    EXPECT_EQ(calls[1].slot, 42);
    EXPECT_EQ(calls[1].args[3], 0x77u);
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

TEST_F(HostProxyTableTest, CacheSizeRequestsReachTheHostWithTheSavedFpOnlyWhenTheDepthChanges) {
    EXFUNC* proxy = host_proxy_table();
    struct { int w, h, d, flag; bool reaches_host; } requests[] = {
        {64, 64, 0, 0, false},  // the starting depth is 0
        {64, 64, 6, 0, true},
        {32, 16, 6, 1, false},  // only the depth counts
        {64, 64, 2, 0, true},
        {64, 64, 6, 0, true},
    };
    for (const auto& request : requests) {
        host.clear_calls();
        EXPECT_EQ(proxy->set_ycp_filtering_cache_size(OTHER_FP, request.w, request.h, request.d, request.flag), TRUE);
        std::vector<emuhost::ServiceCall> calls = host.calls();
        ASSERT_EQ(calls.size(), request.reaches_host ? 1u : 0u) << "depth " << request.d;
        if (request.reaches_host) {
            EXPECT_EQ(calls[0].slot, 44);
            EXPECT_EQ(calls[0].args[0], reinterpret_cast<uintptr_t>(FRAME_FP));
            EXPECT_EQ(calls[0].args[1], static_cast<uint32_t>(request.w));
            EXPECT_EQ(calls[0].args[3], static_cast<uint32_t>(request.d));
            EXPECT_EQ(host.cache_depth(), request.d);
        }
    }
}

bool flag_inside_fetch = false;
void observe_flag(void*, int) { flag_inside_fetch = in_frame_proc; }

TEST_F(HostProxyTableTest, CacheFetchSetsTheFlagForItsHostCallAndLeavesItCleared) {
    host.set_cache_hook(&observe_flag, nullptr);
    in_frame_proc = true;
    void* picture = host_proxy_table()->get_ycp_filtering_cache(OTHER_FP, emuhost::FAKE_EDITP, 2);
    EXPECT_NE(picture, nullptr);
    EXPECT_TRUE(flag_inside_fetch);
    EXPECT_FALSE(in_frame_proc);
    std::vector<emuhost::ServiceCall> calls = host.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].slot, 45);
    EXPECT_EQ(calls[0].args[0], reinterpret_cast<uintptr_t>(FRAME_FP));
    EXPECT_EQ(calls[0].args[1], reinterpret_cast<uintptr_t>(emuhost::FAKE_EDITP));
    EXPECT_EQ(calls[0].args[2], 2u);
}

}  // namespace
