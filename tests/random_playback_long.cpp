// The long random playback: seeds one after another through every build of one kind until each
// build has answered a number of requests; prints the requests run, the failures and their seeds.
#include "tests/support/random_script.h"
#include "tests/support/plugin_folder.h"

#include <stdio.h>
#include <string.h>
#include <stdlib.h>
#include <string>
#include <vector>

using namespace random_playback;

namespace {

// Reads the command line into one Options, then main() loops over seeds: each seed gives one
// script, which one BuildCheck compares on every instance count in turn. Per-build request totals
// decide when the loop ends, and they are looked at only between seeds, so a seed once begun is
// run on all builds. A build that differs has its operations shortened and printed with a replay
// command before the next build runs. The exit code is 0 with no failures, 1 with failures and 2
// for unusable arguments.
struct Options {
    unsigned long long requests = 100000;  // per build
    // The CTest batches use seeds 1 to 40, so the default range shares none with them.
    uint64_t first_seed = 1000000;
    bool one_seed = false;  // --seed: that seed only
    std::string ops;        // --ops: its operations instead of the drawn ones
    int shortening_checks = 300;
    unsigned long seconds = 0;  // --seconds: stop after the seed running then, whatever the requests
    InsideChanges inside = InsideChanges::EVERY_SETTING;
};

void usage(FILE* out) {
    fprintf(out,
            "usage: random_playback_long.exe [--requests N] [--first-seed S] [--inside-changes strength|all]\n"
            "       random_playback_long.exe --seed S [--ops \"p0 t1=40 h50:c2=1:p3 ...\"] [--inside-changes ...]\n"
            "       random_playback_long.exe --seconds T ...: stops after T seconds, once the seed then running ends\n"
            "Plays seeds S, S+1, ... through every build until each has answered N requests\n"
            "(default 100000, from seed 1000000); TANDREL_PLUGIN_KIND=in_order picks the other kind.\n"
            "--inside-changes strength: the host changes only Strength from inside a service (default: any setting).\n"
            "--help: this text.\n");
}

// Every flag takes a value, so a flag left last without one is refused. Numbers are read with base
// 0, which accepts 0x10 as 16 but also takes a leading zero as octal: 010 is 8.
bool parse_options(int argc, char** argv, Options* options) {
    for (int i = 1; i < argc; ++i) {
        std::string flag = argv[i];
        if (i + 1 >= argc) return false;
        const char* value = argv[++i];
        if (flag == "--requests") {
            options->requests = strtoull(value, nullptr, 0);
        } else if (flag == "--first-seed") {
            options->first_seed = strtoull(value, nullptr, 0);
        } else if (flag == "--seed") {
            // Shares first_seed with --first-seed; if both are given, the later one on the command
            // line wins.
            options->first_seed = strtoull(value, nullptr, 0);
            options->one_seed = true;
        } else if (flag == "--ops") {
            options->ops = value;
        } else if (flag == "--inside-changes") {
            if (std::string(value) != "all" && std::string(value) != "strength") return false;
            options->inside = std::string(value) == "all" ? InsideChanges::EVERY_SETTING : InsideChanges::STRENGTH;
        } else if (flag == "--seconds") {
            options->seconds = strtoul(value, nullptr, 0);
        } else if (flag == "--shortening-checks") {
            options->shortening_checks = atoi(value);
        } else {
            return false;
        }
    }
    // Operations alone are not a whole script: the clip still comes from the seed, so --ops needs
    // --seed. Text that is no number reads as 0, which --requests refuses here.
    return options->requests > 0 && (options->ops.empty() || options->one_seed);
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            usage(stdout);
            return 0;
        }
    }
    Options options;
    if (!parse_options(argc, argv, &options)) {
        usage(stderr);
        return 2;
    }
    const std::vector<int>& counts = test_support::instance_counts();
    const char* kind = test_support::plugins_fetch_ahead() ? "fetching ahead" : "in order";
    std::vector<unsigned long long> requests(counts.size(), 0);
    std::vector<uint64_t> failing_seeds;
    int failures = 0;
    uint64_t seed = options.first_seed;
    unsigned long long seeds_run = 0;
    DWORD started = GetTickCount();
    for (;; ++seed) {
        unsigned long long least = requests[0];
        for (unsigned long long r : requests) least = r < least ? r : least;
        if (options.one_seed ? seeds_run == 1 : least >= options.requests) break;
        if (options.seconds != 0 && GetTickCount() - started >= options.seconds * 1000) break;

        Script script = draw_script(seed, options.inside);
        if (!options.ops.empty()) {
            std::string error;
            if (!parse_ops(options.ops, &script.ops, &error)) {
                fprintf(stderr, "%s\n", error.c_str());
                return 2;
            }
        }
        BuildCheck check(script);
        bool seed_failed = false;
        for (size_t b = 0; b < counts.size(); ++b) {
            const int n = counts[b];
            size_t before = check.requests_run();
            std::string difference = check.difference(n, script.ops);
            requests[b] += check.requests_run() - before;
            if (difference.empty()) continue;
            ++failures;
            seed_failed = true;
            printf("FAIL n%d %s\n  %s\n", n, script_line(script).c_str(), difference.c_str());
            fflush(stdout);
            std::vector<Op> shortened = shorten(
                script.ops, [&](const std::vector<Op>& ops) { return !check.difference(n, ops).empty(); },
                options.shortening_checks);
            printf("  shortened to %u operations: %s\n  replay: random_playback_long.exe --seed %llu%s --ops \"%s\"\n",
                   static_cast<unsigned>(shortened.size()), check.difference(n, shortened).c_str(),
                   static_cast<unsigned long long>(seed),
                   options.inside == InsideChanges::STRENGTH ? " --inside-changes strength" : "",
                   ops_text(shortened).c_str());
            fflush(stdout);
        }
        if (seed_failed) failing_seeds.push_back(seed);
        ++seeds_run;
        if (seeds_run % 25 == 0) {
            fprintf(stderr, "%llu seeds, %llu requests in n%d, %d failures, %lu s\n", seeds_run, requests[0], counts[0],
                    failures, static_cast<unsigned long>((GetTickCount() - started) / 1000));
        }
    }

    printf("plug-ins %s, changes inside services: %s, seeds %llu to %llu (%llu seeds), %lu s\n", kind,
           options.inside == InsideChanges::EVERY_SETTING ? "every setting" : "Strength",
           static_cast<unsigned long long>(options.first_seed), static_cast<unsigned long long>(seed - 1), seeds_run,
           static_cast<unsigned long>((GetTickCount() - started) / 1000));
    for (size_t b = 0; b < counts.size(); ++b) printf("  n%d: %llu requests\n", counts[b], requests[b]);
    printf("failures: %d\n", failures);
    if (!failing_seeds.empty()) {
        printf("failing seeds:");
        for (uint64_t failing : failing_seeds) printf(" %llu", static_cast<unsigned long long>(failing));
        printf("\n");
    }
    return failures == 0 ? 0 : 1;
}
