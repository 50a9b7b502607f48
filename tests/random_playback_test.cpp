// Random playback from fixed seeds through each build against the body alone, request by request;
// a failure prints its seed and a shortened list of operations that replays it.
#include "tests/support/random_script.h"
#include "tests/support/plugin_folder.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <vector>

using namespace random_playback;

namespace {

// The seeds CTest runs per build: SEED_BATCHES tests of SEEDS_PER_BATCH seeds, each test short.
const int SEED_BATCHES = 8;
const int SEEDS_PER_BATCH = 5;
// Plug-in runs the first failure of a test may take to shorten its operations, within the
// test's time; later ones print all of theirs.
const int SHORTENING_CHECKS = 40;

// TANDREL_RANDOM_SEEDS (a comma list) replays those seeds instead, TANDREL_RANDOM_OPS with the
// operations a failure printed.
std::vector<uint64_t> replayed_seeds() {
    std::vector<uint64_t> seeds;
    const char* list = getenv("TANDREL_RANDOM_SEEDS");
    std::string text = list != nullptr ? list : "";
    size_t at = 0;
    while (at < text.size()) {
        size_t comma = text.find(',', at);
        if (comma == std::string::npos) comma = text.size();
        if (comma > at) seeds.push_back(strtoull(text.substr(at, comma - at).c_str(), nullptr, 0));
        at = comma + 1;
    }
    return seeds;
}

std::vector<uint64_t> batch_seeds(int batch) {
    std::vector<uint64_t> seeds = replayed_seeds();
    if (!seeds.empty()) {
        if (batch != 0) seeds.clear();
        return seeds;
    }
    for (int k = 0; k < SEEDS_PER_BATCH; ++k) seeds.push_back(static_cast<uint64_t>(batch * SEEDS_PER_BATCH + k + 1));
    return seeds;
}

// TANDREL_RANDOM_INSIDE=strength: changes of Strength only from inside services, not of every setting.
InsideChanges inside_changes() {
    const char* inside = getenv("TANDREL_RANDOM_INSIDE");
    return inside != nullptr && std::string(inside) == "strength" ? InsideChanges::STRENGTH
                                                                   : InsideChanges::EVERY_SETTING;
}

class RandomPlayback : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(RandomPlayback, EveryRequestGetsTheBodyAlonesPictureSizeAndResult) {
    const int n = std::get<0>(GetParam());
    const char* replayed_ops = getenv("TANDREL_RANDOM_OPS");
    bool shortened_one = false;
    for (uint64_t seed : batch_seeds(std::get<1>(GetParam()))) {
        Script script = draw_script(seed, inside_changes());
        if (replayed_ops != nullptr) {
            std::string error;
            ASSERT_TRUE(parse_ops(replayed_ops, &script.ops, &error)) << error;
        }
        // A crash or a hang leaves this line as the last one.
        printf("n%d %s\n", n, script_line(script).c_str());
        fflush(stdout);
        BuildCheck check(script);
        std::string difference = check.difference(n, script.ops);
        if (difference.empty()) continue;
        printf("n%d seed %llu fails: %s\n  operations: %s\n", n, static_cast<unsigned long long>(seed),
               difference.c_str(), ops_text(script.ops).c_str());
        fflush(stdout);
        std::vector<Op> shortened = script.ops;
        if (!shortened_one) {
            shortened = shorten(
                script.ops, [&](const std::vector<Op>& ops) { return !check.difference(n, ops).empty(); },
                SHORTENING_CHECKS);
            shortened_one = true;
        }
        ADD_FAILURE() << "n" << n << " " << script_line(script) << "\n  " << check.difference(n, shortened)
                      << "\n  replay: TANDREL_RANDOM_SEEDS=" << seed
                      << (inside_changes() == InsideChanges::STRENGTH ? " TANDREL_RANDOM_INSIDE=strength" : "")
                      << " TANDREL_RANDOM_OPS=\""
                      << ops_text(shortened) << "\"";
    }
}

std::string playback_name(const ::testing::TestParamInfo<RandomPlayback::ParamType>& info) {
    return "N" + std::to_string(std::get<0>(info.param)) + "_Batch" + std::to_string(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(AllBuilds, RandomPlayback,
                         ::testing::Combine(::testing::ValuesIn(test_support::instance_counts()),
                                            ::testing::Range(0, SEED_BATCHES)),
                         playback_name);

class InsideChange : public ::testing::TestWithParam<int> {};

// The host changes Chroma and tells the plug-in from inside the first neighbour fetch of a frame;
// the change takes effect after that frame, which is filtered with the settings it started with.
// Both paths: a parallel run from frame 0, the body alone on the last frame.
TEST_P(InsideChange, TheFrameBeingFilteredKeepsTheSettingsItStartedWith) {
    const int n = GetParam();
    emuhost::ClipGeometry clip;
    clip.w = 48;
    clip.h = 32;
    clip.max_w = 56;
    clip.max_h = 40;
    clip.line_padding = 12;
    clip.frame_n = 4 * n + 1;
    for (int frame : {0, clip.frame_n - 1}) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        std::vector<Op> ops;
        std::string error;
        std::string f = std::to_string(frame);
        ASSERT_TRUE(parse_ops("h50:c0=0:p" + f + " p" + f, &ops, &error)) << error;
        test_support::FolderSpec spec;
        spec.instance_count = n;
        Playback plugin;
        {
            test_support::PluginFolder folder(spec);
            plugin = run_plugin(folder.plugin_path(), clip, ops);
        }
        ASSERT_TRUE(plugin.changed_inside[0]) << "the host never called the service";
        Playback alone = run_body_alone(test_support::body_path(""), clip, ops, plugin.changed_inside);
        EXPECT_EQ(first_difference(plugin, alone, ops), "");
    }
}

INSTANTIATE_TEST_SUITE_P(AllBuilds, InsideChange, ::testing::ValuesIn(test_support::instance_counts()),
                         [](const ::testing::TestParamInfo<int>& info) { return "N" + std::to_string(info.param); });

// A seed must mean the same script on every machine: the generator's first numbers are the
// published splitmix64 ones, and a script's text reads back as the same operations.
TEST(RandomScript, ASeedDrawsTheSameScriptEverywhereAndItsTextReadsBack) {
    Random random(1234567);
    EXPECT_EQ(random.next(), 6457827717110365317ull);
    EXPECT_EQ(random.next(), 3203168211198807973ull);
    for (uint64_t seed = 1; seed <= 50; ++seed) {
        Script script = draw_script(seed);
        Script again = draw_script(seed);
        ASSERT_EQ(ops_text(script.ops), ops_text(again.ops));
        EXPECT_EQ(script.clip.frame_n, again.clip.frame_n);
        std::vector<Op> read;
        std::string error;
        ASSERT_TRUE(parse_ops(ops_text(script.ops), &read, &error)) << error;
        EXPECT_TRUE(read == script.ops) << "seed " << seed;
        for (const Op& op : script.ops) {
            if (op.kind != Op::SET) {
                ASSERT_GE(op.frame, 0);
                ASSERT_LT(op.frame, script.clip.frame_n);
            }
        }
    }
    std::vector<Op> read;
    std::string error;
    EXPECT_FALSE(parse_ops("p1 x2", &read, &error));
    EXPECT_FALSE(parse_ops("h50:t1=3", &read, &error));
}

// Shortening keeps exactly the operations the failure needs.
TEST(RandomScript, ShorteningKeepsOnlyWhatTheFailureNeeds) {
    std::vector<Op> ops = draw_script(7).ops;
    ASSERT_GT(ops.size(), 100u);
    const Op first = ops[ops.size() / 3], second = ops[ops.size() - 2];
    auto needs_both = [&](const std::vector<Op>& candidate) {
        bool has_first = false, has_second = false;
        for (const Op& op : candidate) {
            has_first = has_first || op == first;
            has_second = has_second || op == second;
        }
        return has_first && has_second;
    };
    std::vector<Op> shortened = shorten(ops, needs_both, 1000);
    EXPECT_TRUE(needs_both(shortened));
    EXPECT_LE(shortened.size(), 2u + (first.kind == Op::SET && second.kind == Op::SET ? 1u : 0u));
}

// The comparison names a wrong result, size or picture at the request where it happens.
TEST(RandomScript, TheComparisonNamesTheFirstRequestThatDiffers) {
    std::vector<Op> ops;
    std::string error;
    ASSERT_TRUE(parse_ops("t0=1 p0 p1 p2", &ops, &error)) << error;
    Playback alone;
    alone.loaded = true;
    for (size_t i = 1; i < ops.size(); ++i) {
        Request request;
        request.op = i;
        request.frame = ops[i].frame;
        request.result.called = true;
        request.result.value = TRUE;
        request.result.w = 2;
        request.result.h = 1;
        request.result.picture.assign(12, static_cast<uint8_t>(i));
        alone.requests.push_back(request);
    }
    EXPECT_EQ(first_difference(alone, alone, ops), "");
    struct { void (*spoil)(emuhost::ProcResult&); const char* named; } rows[] = {
        {[](emuhost::ProcResult& r) { r.value = FALSE; }, "result 0"},
        {[](emuhost::ProcResult& r) { r.h = 2; }, "size 2x2"},
        {[](emuhost::ProcResult& r) { r.picture[7] ^= 1; }, "pixel 1"},
    };
    for (const auto& row : rows) {
        Playback plugin = alone;
        row.spoil(plugin.requests[1].result);
        std::string difference = first_difference(plugin, alone, ops);
        EXPECT_NE(difference.find("request 2 (operation 3, p1)"), std::string::npos) << difference;
        EXPECT_NE(difference.find(row.named), std::string::npos) << difference;
    }
}

}  // namespace
