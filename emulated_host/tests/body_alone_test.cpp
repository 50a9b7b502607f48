// The sample body alone under the strict host: it asks for the cache it needs, its pictures do
// not depend on the order frames are asked for nor on the host's row layout, and it answers
// FALSE to the host's messages.
#include "emulated_host/emulated_host.h"
#include "sample_body/korvane_trace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace emuhost;

namespace {

const int RADIUS_TRACK = 0;
const int PASSES_TRACK = 2;
const int FRAMES = 12;

// The picture inside rows of another size than its width, and in a larger maximum picture, so
// that line_size, max_w x 6 and w x 6 all differ.
ClipGeometry padded_clip() {
    ClipGeometry geometry;
    geometry.w = 40;
    geometry.h = 24;
    geometry.frame_n = FRAMES;
    geometry.max_w = 52;
    geometry.max_h = 30;
    geometry.line_padding = 36;
    return geometry;
}

// The same pictures where every row pitch is the same.
ClipGeometry tight_clip() {
    ClipGeometry geometry = padded_clip();
    geometry.max_w = 0;
    geometry.max_h = 0;
    geometry.line_padding = 0;
    return geometry;
}

struct Body {
    Host host;
    FILTER_DLL* fp = nullptr;
    Body(const ClipGeometry& geometry, const char* path) : host(geometry) {
        if (host.load(windows_path(path).c_str())) {
            fp = host.get_table();
        }
        if (fp != nullptr) {
            host.init();
            host.update(UPDATE_STATUS_ALL);
        }
    }
    ~Body() {
        if (fp != nullptr) {
            host.exit();
        }
    }
    void set_radius(int radius) {
        host.set_track(RADIUS_TRACK, radius);
        host.set_track(PASSES_TRACK, 1);
    }
    std::vector<uint8_t> frame(int n) {
        ProcResult result = host.proc(n);
        EXPECT_TRUE(result.called);
        EXPECT_EQ(result.value, TRUE) << "frame " << n;
        return result.picture;
    }
};

std::vector<ServiceCall> cache_requests(const Host& host) {
    std::vector<ServiceCall> requests;
    for (const ServiceCall& call : host.calls()) {
        if (call.slot == SLOT_SET_CACHE_SIZE) {
            requests.push_back(call);
        }
    }
    return requests;
}

// Right after the body's own request, asks for a deep cache for it: every neighbour then stays
// present whatever the body asked for, which makes a reference picture.
const int DEEP_CACHE = 16;

struct Deepening {
    FILTER_DLL* fp;
    int max_w;
    int max_h;
    bool inside;
};

void deepen_cache(void* context, int) {
    Deepening* deepening = static_cast<Deepening*>(context);
    if (deepening->inside) {
        return;
    }
    deepening->inside = true;
    recording_exfunc()->set_ycp_filtering_cache_size(deepening->fp, deepening->max_w, deepening->max_h, DEEP_CACHE, 0);
    deepening->inside = false;
}

class BodyAlone : public ::testing::TestWithParam<int> {};

// In order, then backwards in the same host (whose cache then holds the later frames), then in
// a host of the plain layout whose cache keeps every neighbour: every frame the same picture
// each time. One host at a time: they share the EXFUNC, and the body's module.
TEST_P(BodyAlone, GivesTheSamePicturesInAnyOrderAndAnyRowLayout) {
    const int radius = GetParam();
    std::vector<std::vector<uint8_t>> forward;
    {
        Body padded(padded_clip(), KORVANE_PATH);
        ASSERT_NE(padded.fp, nullptr);
        padded.set_radius(radius);
        for (int n = 0; n < FRAMES; ++n) {
            forward.push_back(padded.frame(n));
        }
        for (int n = FRAMES - 1; n >= 0; --n) {
            EXPECT_EQ(padded.frame(n), forward[n]) << "frame " << n << " played backwards";
        }
    }
    Body tight(tight_clip(), KORVANE_PATH);
    ASSERT_NE(tight.fp, nullptr);
    Deepening deepening = {tight.fp, tight.host.clip().max_w(), tight.host.clip().max_h(), false};
    tight.host.set_service_hook(SLOT_SET_CACHE_SIZE, deepen_cache, &deepening);
    tight.set_radius(radius);
    for (int n : {5, 0, 11, 6, 4, 9}) {
        EXPECT_EQ(tight.frame(n), forward[n]) << "frame " << n << " in the plain layout";
    }
    EXPECT_EQ(tight.host.cache_depth(tight.fp), DEEP_CACHE);
    tight.set_radius(0);
    EXPECT_NE(tight.frame(5), forward[5]) << "the neighbours made no difference";
}

// One request of max_w x max_h x (2r + 1) frames, made once while the radius stays.
TEST_P(BodyAlone, AsksForTheCacheItNeedsOnce) {
    const int radius = GetParam();
    Body body(padded_clip(), KORVANE_PATH);
    ASSERT_NE(body.fp, nullptr);
    body.set_radius(radius);
    body.host.clear_calls();
    for (int n = 0; n < FRAMES; ++n) {
        body.frame(n);
    }
    std::vector<ServiceCall> requests = cache_requests(body.host);
    ASSERT_EQ(requests.size(), 1u);
    const uint32_t expected[] = {static_cast<uint32_t>(reinterpret_cast<uintptr_t>(body.fp)), 52, 30,
                                 static_cast<uint32_t>(2 * radius + 1), 0};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(requests[0].args[i], expected[i]) << "argument " << i;
    }
    EXPECT_EQ(body.host.cache_depth(body.fp), 2 * radius + 1);
}

INSTANTIATE_TEST_SUITE_P(Radius, BodyAlone, ::testing::Values(1, 2, 3));

TEST(BodyAloneRadius, ZeroNeedsNoCacheAndAChangeAsksAgain) {
    Body body(padded_clip(), KORVANE_PATH);
    ASSERT_NE(body.fp, nullptr);
    body.set_radius(0);
    body.host.clear_calls();
    body.frame(3);
    EXPECT_TRUE(cache_requests(body.host).empty());
    body.set_radius(2);
    body.frame(3);
    body.set_radius(1);
    body.frame(4);
    body.frame(5);
    std::vector<ServiceCall> requests = cache_requests(body.host);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].args[3], 5u);
    EXPECT_EQ(requests[1].args[3], 3u);
}

TEST(BodyMessages, ThePlainBodyAnswersFalseToEveryMessage) {
    Body body(padded_clip(), KORVANE_PATH);
    ASSERT_NE(body.fp, nullptr);
    for (unsigned message : {0x0111u, static_cast<unsigned>(WM_FILTER_UPDATE), static_cast<unsigned>(WM_FILTER_INIT),
                             0x0400u + 100 + 10, 0x0400u + 100 + 11}) {
        DispatchReport report = body.host.send_message(message);
        EXPECT_TRUE(report.answer.called);
        EXPECT_EQ(report.answer.value, FALSE) << message;
        EXPECT_EQ(report.redraws, 0) << message;
    }
}

// The tracing body's session ends; another message still gets the pass-through answer, which
// the host takes as TRUE: one redraw, one update answered FALSE.
TEST(BodyMessages, TheTracingBodysSessionEndsAndOtherMessagesPassThrough) {
    Host host(padded_clip());
    ASSERT_TRUE(host.load(windows_path(KORVANE_TRACE_PATH).c_str()));
    SessionResult session = host.run_session(2);
    ASSERT_NE(session.table, nullptr);
    EXPECT_FALSE(session.endless_loop);
    EXPECT_EQ(host.endless_loops(), 0);
    for (const DispatchReport* report :
         {&session.init_message, &session.open_message, &session.close_message, &session.exit_message}) {
        EXPECT_TRUE(report->answer.called);
        EXPECT_EQ(report->answer.value, FALSE);
    }
    ASSERT_EQ(session.saved.size(), static_cast<size_t>(FRAMES));
    for (const ProcResult& frame : session.saved) {
        EXPECT_EQ(frame.value, TRUE) << "frame " << frame.fpip.frame;
    }

    host.get_table();
    host.init();
    CallResult answer = host.wnd_proc(FAKE_HWND, 0x0111, 2, 3, FAKE_EDITP, host.table());
    EXPECT_EQ(answer.value, KORVANE_PASS_RESULT(KORVANE_CALL_FUNC_WNDPROC, 0x0111 + 2 + 3));
    EXPECT_EQ(host.last_dispatch().redraws, 1);
    EXPECT_EQ(host.last_dispatch().updates_delivered, 1);
    EXPECT_FALSE(host.last_dispatch().endless_loop);
    host.exit();
}

}  // namespace
