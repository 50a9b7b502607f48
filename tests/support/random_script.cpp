// Drawing random playback scripts from a seed, playing them, comparing and shortening them.
#include "tests/support/random_script.h"

#include "tests/support/plugin_folder.h"

#include <stdio.h>
#include <stdlib.h>
#include <algorithm>

namespace random_playback {

// Draws a playback script from a seed, plays it through the plug-in and through the body alone,
// and describes the first request whose outcome differs. Each choice comes from Random, so a seed
// gives the same script again. The plug-in has to be played first, because its run records which
// changes were really made inside a service, and the body alone is replayed with that pattern.
// Scripts can be written as text and read back, and a failing one can be shortened by repeated
// checking.
uint64_t Random::next() {
    // This is SplitMix64: the state moves by a fixed step, wrapping modulo 2^64, and the result is
    // mixed from a copy. Changing a constant changes the script behind each seed.
    state_ += 0x9E3779B97F4A7C15ull;
    uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

int Random::below(int bound) {
    // A bound of 1 or less gives 0 without drawing, so the state does not move.
    return bound <= 1 ? 0 : static_cast<int>(next() % static_cast<uint64_t>(bound));
}

int Random::between(int low, int high) {
    // Both ends are included: between(1, 3) adds 0, 1 or 2 to 1. A high below low gives low.
    return low + below(high - low + 1);
}

bool Random::percent(int chance) {
    return below(100) < chance;
}

bool operator==(const Op& a, const Op& b) {
    if (a.kind != b.kind) return false;
    // Fields that a kind does not use are left out of the comparison: a SET ignores its frame, a
    // PROC its change, and the slot matters for PROC_INSIDE alone.
    bool asks = a.kind != Op::SET;
    bool changes = a.kind != Op::PROC;
    if (asks && a.frame != b.frame) return false;
    if (changes && (a.change.track != b.change.track || a.change.index != b.change.index ||
                    a.change.value != b.change.value)) {
        return false;
    }
    return a.kind != Op::PROC_INSIDE || a.slot == b.slot;
}

namespace {

Op proc(int frame) {
    Op op = {Op::PROC, frame, {true, 0, 0}, 0};
    return op;
}

Op set(const Change& change) {
    Op op = {Op::SET, 0, change, 0};
    return op;
}

Op proc_inside(int frame, const Change& change, int slot) {
    Op op = {Op::PROC_INSIDE, frame, change, slot};
    return op;
}

Change track(int index, int value) {
    Change change = {true, index, value};
    return change;
}

Change check(int index, int value) {
    Change change = {false, index, value};
    return change;
}

Change random_change(Random& random, const std::string& body) {
    const bool probing = body == "trace";
    // The loop is there for the refused Strength draw: continue leaves the switch and draws again.
    // The default case is reached with the tracing body alone, as the others draw from 0 to 5.
    for (;;) {
        switch (random.below(probing ? 7 : 6)) {
        case 0:
            return track(TRACK_RADIUS, random.between(0, 3));
        case 1:
            // Without func_update each copy builds its weights from the Strength of its own first
            // frame, which no plug-in can make the body alone's: Strength stays as it starts.
            if (body == "no_update") continue;
            return track(TRACK_STRENGTH, random.between(0, 100));
        case 2:
            return track(TRACK_PASSES, random.between(1, 3));
        case 3:
            return check(CHECK_CHROMA, random.below(2));
        case 4:
            return check(CHECK_CROP, random.below(2));
        case 5:
            return check(CHECK_ALTERNATE, random.below(2));
        default:
            return check(CHECK_PROBE, random.below(2));
        }
    }
}

// The services the plug-in calls during a frame procedure, the neighbour fetch most of all; the
// others only when the probing body asks for them from its workers.
int random_slot(Random& random) {
    int pick = random.below(100);
    if (pick < 50) return SLOT_GET_CACHE_EX;
    if (pick < 65) return SLOT_GET_CACHE;
    if (pick < 80) return SLOT_SET_CACHE_SIZE;
    const int others[] = {SLOT_IS_SAVING, SLOT_GET_FILE_INFO, SLOT_IS_FILTER_ACTIVE,
                          SLOT_GET_YCP_FILTERING};
    // The remaining 20 percent are shared evenly, about 5 percent for each of the four.
    return others[random.below(4)];
}

emuhost::ClipGeometry random_clip(Random& random, bool probing) {
    emuhost::ClipGeometry clip;
    if (probing) {
        // The probe asks for a 64 x 64 cache on every frame, and the body reads its neighbours
        // with rows max_w apart: alone, it gets its own neighbours only from a clip that fits.
        clip.max_w = 64;
        clip.w = random.between(1, 64);
        clip.max_h = random.between(1, 64);
        clip.h = random.between(1, clip.max_h);
    } else {
        clip.w = random.between(1, 96);
        // Half the clips fill their buffer exactly; the others leave 1 to 24 unused columns. The
        // height is drawn the same way.
        clip.max_w = clip.w + (random.percent(50) ? 0 : random.between(1, 24));
        clip.h = random.between(1, 64);
        clip.max_h = clip.h + (random.percent(50) ? 0 : random.between(1, 24));
    }
    // The padding is 0 or an even number from 2 to 64.
    clip.line_padding = random.percent(40) ? 0 : 2 * random.between(1, 32);
    int length = random.below(100);
    // About 15 percent of clips have 1 to 8 frames, 55 percent 9 to 48, and the rest up to 300.
    clip.frame_n = length < 15 ? random.between(1, 8) : length < 70 ? random.between(9, 48) : random.between(49, 300);
    return clip;
}

}  // namespace

// The order of the draws is part of what a seed means: body, clip, starting settings, then
// requests. Adding, removing or moving a draw gives existing seeds other scripts.
Script draw_script(uint64_t seed, InsideChanges inside) {
    Random random(seed);
    Script script;
    script.seed = seed;
    int body = random.below(100);
    // The shares are 45 percent plain body, 25 trace, 15 fail_frames and 15 no_update.
    script.body = body < 45 ? "" : body < 70 ? "trace" : body < 85 ? "fail_frames" : "no_update";
    const bool probing = script.body == "trace";
    script.clip = random_clip(random, probing);
    const int last = script.clip.frame_n - 1;

    std::vector<Op>& ops = script.ops;
    // Settings first, each most of the time, so that runs do not all start from the defaults.
    if (random.percent(70)) ops.push_back(set(track(TRACK_RADIUS, random.between(0, 3))));
    // Strength may be set here even for no_update, since this comes before the first request.
    // Later changes leave it out for that body.
    if (random.percent(70)) ops.push_back(set(track(TRACK_STRENGTH, random.between(0, 100))));
    if (random.percent(70)) ops.push_back(set(track(TRACK_PASSES, random.between(1, 3))));
    if (random.percent(50)) ops.push_back(set(check(CHECK_CHROMA, random.below(2))));
    if (random.percent(50)) ops.push_back(set(check(CHECK_CROP, random.below(2))));
    if (random.percent(50)) ops.push_back(set(check(CHECK_ALTERNATE, random.below(2))));
    if (probing && random.percent(70)) ops.push_back(set(check(CHECK_PROBE, 1)));

    // The target is tested between choices, not within one, so a script can run past it: a forward
    // run of 30 begun at 399 of 400 ends at 429.
    const size_t target = static_cast<size_t>(random.between(100, 400));
    int at = 0;  // the frame asked for last
    auto ask = [&](int frame) {
        // at keeps the frame after clamping, so stepping back three times from frame 1 asks for
        // frame 0 three times.
        at = std::min(std::max(frame, 0), last);
        ops.push_back(proc(at));
    };
    while (ops.size() < target) {
        int pick = random.below(100);
        if (pick < 35) {  // playing forward, on from here or from anywhere
            int start = random.percent(60) ? at + 1 : random.between(0, last);
            // Playing on from the last frame starts again at 0.
            if (start > last) start = 0;
            int length = random.between(1, 30);
            for (int f = start; f < start + length && f <= last; ++f) ask(f);
        } else if (pick < 47) {  // a jump
            ask(random.between(0, last));
        } else if (pick < 57) {  // stepping back
            for (int steps = random.between(1, 8); steps > 0; --steps) ask(at - 1);
        } else if (pick < 64) {  // the same frame again
            for (int times = random.between(1, 2); times > 0; --times) ask(at);
        } else if (pick < 74) {  // near the end
            // With last at 20 and a draw of 5, this starts at frame 15 and stops at 20 or when the
            // count runs out.
            int start = std::max(0, last - random.between(0, 12));
            for (int f = start, count = random.between(1, 14); f <= last && count > 0; ++f, --count) ask(f);
        } else if (pick < 88) {  // settings changed between requests
            for (int changes = random.between(1, 2); changes > 0; --changes) {
                ops.push_back(set(random_change(random, script.body)));
            }
        } else {  // a change from inside a service the next request leads to
            int frame = random.percent(50) ? at + 1 : random.between(0, last);
            // Going on from the last frame asks for it again here, where forward playing would
            // return to 0.
            at = std::min(std::max(frame, 0), last);
            if (inside == InsideChanges::EVERY_SETTING) {
                // The change is drawn into a local before the slot. As arguments of one call, the
                // two draws could happen in either order, and a seed would no longer fix the
                // script.
                Change change = random_change(random, script.body);
                ops.push_back(proc_inside(at, change, random_slot(random)));
            } else if (script.body != "no_update") {
                Change change = track(TRACK_STRENGTH, random.between(0, 100));
                ops.push_back(proc_inside(at, change, random_slot(random)));
            } else {
                // Strength is the one setting allowed inside in this mode, and no_update cannot
                // take it, so a plain request stands in.
                ops.push_back(proc(at));
            }
        }
    }
    return script;
}

static std::string change_text(const Change& change) {
    return std::string(change.track ? "t" : "c") + std::to_string(change.index) + "=" + std::to_string(change.value);
}

// Writes one token per operation, in the form parse_ops reads: p12 asks for frame 12, t1=40 sets
// track 1, c0=1 sets check 0, and h5:t1=40:p12 makes the track change from inside service 5 while
// frame 12 is asked for.
std::string ops_text(const std::vector<Op>& ops) {
    std::string text;
    for (const Op& op : ops) {
        if (!text.empty()) text += ' ';
        if (op.kind == Op::PROC) {
            text += "p" + std::to_string(op.frame);
        } else if (op.kind == Op::SET) {
            text += change_text(op.change);
        } else {
            text += "h" + std::to_string(op.slot) + ":" + change_text(op.change) + ":p" + std::to_string(op.frame);
        }
    }
    return text;
}

namespace {

bool parse_number(const std::string& text, int* value) {
    // Nine digits at most keep the value within an int. Signs are refused, so a negative value
    // written by ops_text does not read back.
    if (text.empty() || text.size() > 9) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    *value = atoi(text.c_str());
    return true;
}

bool parse_change(const std::string& text, Change* change) {
    size_t equals = text.find('=');
    // The shortest change has four characters, as in t0=1. A missing index, as in t=12, passes
    // here and is refused by parse_number as empty text.
    if (text.size() < 4 || (text[0] != 't' && text[0] != 'c') || equals == std::string::npos) return false;
    change->track = text[0] == 't';
    return parse_number(text.substr(1, equals - 1), &change->index) && change->index < 64 &&
           parse_number(text.substr(equals + 1), &change->value);
}

bool parse_op(const std::string& token, Op* op) {
    // Reading the first character relies on parse_ops, which does not pass empty tokens.
    if (token[0] == 'p') {
        *op = proc(0);
        return parse_number(token.substr(1), &op->frame);
    }
    if (token[0] == 't' || token[0] == 'c') {
        *op = set(track(0, 0));
        return parse_change(token, &op->change);
    }
    // The first and last colons frame the change: in h5:t1=40:p12 they stand at 2 and 8, giving
    // slot 5, change t1=40 and frame 12. A further colon between them ends up in the change and
    // makes it fail.
    size_t first = token.find(':'), second = token.rfind(':');
    if (token[0] != 'h' || first == std::string::npos || second == first || token.compare(second, 2, ":p") != 0) {
        return false;
    }
    *op = proc_inside(0, track(0, 0), 0);
    return parse_number(token.substr(1, first - 1), &op->slot) &&
           parse_change(token.substr(first + 1, second - first - 1), &op->change) &&
           parse_number(token.substr(second + 2), &op->frame);
}

}  // namespace

// Blanks, commas, tabs and newlines separate tokens, and several in a row are skipped. Empty text
// succeeds with no operations. On failure ops still holds what was read before the bad token, so
// callers must go by the result.
bool parse_ops(const std::string& text, std::vector<Op>* ops, std::string* error) {
    ops->clear();
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find_first_of(" ,\t\n", at);
        if (end == std::string::npos) end = text.size();
        if (end > at) {
            std::string token = text.substr(at, end - at);
            Op op;
            if (!parse_op(token, &op)) {
                *error = "not an operation: " + token;
                return false;
            }
            ops->push_back(op);
        }
        // After the last token this passes the end of the text, which ends the loop.
        at = end + 1;
    }
    return true;
}

std::string script_line(const Script& script) {
    char line[200];
    // snprintf cuts a line that would not fit the buffer, and it stays terminated.
    snprintf(line, sizeof(line), "seed %llu: body %s, clip %dx%d in %dx%d, row padding %d, %d frames, %u operations",
             static_cast<unsigned long long>(script.seed), script.body.empty() ? "korvane" : script.body.c_str(),
             script.clip.w, script.clip.h, script.clip.max_w, script.clip.max_h, script.clip.line_padding,
             script.clip.frame_n, static_cast<unsigned>(script.ops.size()));
    return line;
}

size_t request_count(const std::vector<Op>& ops) {
    size_t count = 0;
    for (const Op& op : ops) {
        // Both kinds that ask for a frame count. shorten uses this to pass over candidates that
        // would leave nothing to compare.
        if (op.kind != Op::SET) ++count;
    }
    return count;
}

namespace {

void make_change(emuhost::Host& host, const Change& change) {
    if (change.track) {
        host.set_track(change.index, change.value);
    } else {
        host.set_check(change.index, change.value);
    }
}

// Lives on play's stack for a single request while a hook holds its address, so the hook must be
// cleared before it goes out of scope.
struct InsideChange {
    emuhost::Host* host;
    Change change;
    bool made;
};

// The host changes the setting and tells the filter from inside the service, once per request.
void change_inside(void* context, int) {
    InsideChange* inside = static_cast<InsideChange*>(context);
    if (inside->made) return;
    // Marked before the change is made, so that if the change itself leads back into the service,
    // the hook returns at once instead of recursing.
    inside->made = true;
    make_change(*inside->host, inside->change);
}

// changed_inside null: the host's hooks make the changes; else they follow that pattern.
Playback play(const std::string& dll, const emuhost::ClipGeometry& clip, const std::vector<Op>& ops,
         const std::vector<bool>* changed_inside) {
    Playback run;
    // One flag per operation, not per request, so the pattern can be indexed by the position in
    // ops.
    run.changed_inside.assign(ops.size(), false);
    emuhost::Host host(clip);
    // The result returned here has loaded still false, which first_difference reports before it
    // looks at requests.
    if (!host.load(dll.c_str()) || host.get_table() == nullptr) return run;
    run.loaded = true;
    // As the host starts a filter: func_init, then func_update for every setting.
    host.init();
    host.update(emuhost::UPDATE_STATUS_ALL);
    for (size_t i = 0; i < ops.size(); ++i) {
        const Op& op = ops[i];
        if (op.kind == Op::SET) {
            make_change(host, op.change);
            continue;
        }
        if (op.kind == Op::PROC_INSIDE && changed_inside == nullptr) {
            InsideChange inside = {&host, op.change, false};
            // The cache service has a hook setter of its own; the other slots share
            // set_service_hook.
            if (op.slot == SLOT_GET_CACHE) {
                host.set_cache_hook(&change_inside, &inside);
            } else {
                host.set_service_hook(op.slot, &change_inside, &inside);
            }
            Request request = {i, op.frame, host.proc(op.frame)};
            // Both hooks are cleared, whichever was set, so that no later call reaches the local
            // that ends with this block.
            host.set_cache_hook(nullptr, nullptr);
            host.set_service_hook(op.slot, nullptr, nullptr);
            run.requests.push_back(request);
            // Stays false when the request never reached the service. The change was then not
            // made, and the replay must leave it out too.
            run.changed_inside[i] = inside.made;
            continue;
        }
        Request request = {i, op.frame, host.proc(op.frame)};
        run.requests.push_back(request);
        // In the replay the change follows the request that carried it, so that request runs with
        // the old setting and the next with the new one. For p3 h5:t1=40:p4 p5 with pattern 010,
        // frame 4 is asked for first, then track 1 becomes 40, then frame 5 is asked for. With 000
        // the change is skipped.
        if (op.kind == Op::PROC_INSIDE && (*changed_inside)[i]) {
            make_change(host, op.change);
            run.changed_inside[i] = true;
        }
    }
    host.exit();
    host.unload();
    return run;
}

std::string changed_pattern(const std::vector<bool>& changed) {
    std::string pattern;
    for (bool made : changed) pattern += made ? '1' : '0';
    return pattern;
}

}  // namespace

Playback run_plugin(const std::string& dll, const emuhost::ClipGeometry& clip, const std::vector<Op>& ops) {
    // The null pattern makes play set hooks and record what they did.
    return play(dll, clip, ops, nullptr);
}

// changed_inside must hold a flag for each operation, as run_plugin returned it for the same ops,
// because play indexes it by operation.
Playback run_body_alone(const std::string& dll, const emuhost::ClipGeometry& clip, const std::vector<Op>& ops,
                   const std::vector<bool>& changed_inside) {
    return play(dll, clip, ops, &changed_inside);
}

// Returns an empty string when both runs agree. Within a request the checks go from coarse to
// fine, so a differing picture is described only once call, result and size match.
std::string first_difference(const Playback& plugin, const Playback& alone, const std::vector<Op>& ops) {
    if (!plugin.loaded) return "the plug-in did not load";
    if (!alone.loaded) return "the body alone did not load";
    if (plugin.requests.size() != alone.requests.size()) {
        return std::to_string(plugin.requests.size()) + " requests run, the body alone " +
               std::to_string(alone.requests.size());
    }
    for (size_t k = 0; k < plugin.requests.size(); ++k) {
        const Request& actual = plugin.requests[k];
        const emuhost::ProcResult& got = actual.result;
        const emuhost::ProcResult& expected = alone.requests[k].result;
        std::string what;
        if (got.called != expected.called) {
            what = got.called ? "func_proc called, not by the body alone" : "func_proc not called";
        } else if (got.value != expected.value) {
            what = "result " + std::to_string(got.value) + ", the body alone " + std::to_string(expected.value);
        } else if (got.w != expected.w || got.h != expected.h) {
            what = "size " + std::to_string(got.w) + "x" + std::to_string(got.h) + ", the body alone " +
                   std::to_string(expected.w) + "x" + std::to_string(expected.h);
        } else if (got.picture != expected.picture) {
            // Finds the first differing byte, or the end of the shorter picture when one is the
            // beginning of the other.
            size_t byte = 0;
            while (byte < got.picture.size() && byte < expected.picture.size() &&
                   got.picture[byte] == expected.picture[byte]) {
                ++byte;
            }
            // A pixel takes 6 bytes. At width 10 a row has 60, so byte 135 lies in row 2, pixel 2,
            // both counted from 0. The lower bound of 1 avoids dividing by zero at width 0.
            int row_bytes = std::max(1, got.w * 6);
            what = "picture differs from row " + std::to_string(byte / row_bytes) + ", pixel " +
                   std::to_string(byte % row_bytes / 6);
        }
        if (!what.empty()) {
            // Requests and operations are counted from 1 in the message, unlike rows and pixels.
            return "request " + std::to_string(k + 1) + " (operation " + std::to_string(actual.op + 1) + ", " +
                   ops_text({ops[actual.op]}) + "): " + what;
        }
    }
    return "";
}

std::string BuildCheck::difference(int instance_count, const std::vector<Op>& ops) {
    test_support::FolderSpec spec;
    spec.instance_count = instance_count;
    spec.body = script_.body;
    Playback plugin;
    {
        // The block ends the folder's life as soon as the run is over; the comparison needs just
        // the playback held in memory.
        test_support::PluginFolder folder(spec);
        plugin = run_plugin(folder.plugin_path(), script_.clip, ops);
    }
    requests_run_ += plugin.requests.size();
    // The body alone depends on the operations and on which inside changes took effect, while its
    // clip and variant are fixed by script_. Builds with other instance counts that made the same
    // changes therefore share one stored run.
    std::string key = ops_text(ops) + "|" + changed_pattern(plugin.changed_inside);
    auto found = alone_runs_.find(key);
    if (found == alone_runs_.end()) {
        Playback alone = run_body_alone(test_support::body_path(script_.body), script_.clip, ops, plugin.changed_inside);
        found = alone_runs_.insert(std::make_pair(key, alone)).first;
    }
    return first_difference(plugin, found->second, ops);
}

// Drops stretches of operations as long as still_fails holds for what is left, with at most
// max_checks calls to it. It does not test the list it is given, and returns it unchanged when
// nothing can be dropped. Stretches start at half the list and get smaller: for 8 operations that
// all have to stay, 4, 2, then 1.
std::vector<Op> shorten(std::vector<Op> ops, const std::function<bool(const std::vector<Op>&)>& still_fails,
                        int max_checks) {
    int checks = 0;
    size_t chunk = std::max<size_t>(ops.size() / 2, 1);
    while (checks < max_checks) {
        bool dropped = false;
        for (size_t start = 0; start < ops.size() && checks < max_checks;) {
            std::vector<Op> candidate(ops.begin(), ops.begin() + start);
            candidate.insert(candidate.end(), ops.begin() + std::min(start + chunk, ops.size()), ops.end());
            bool fails = false;
            // A candidate without requests is turned down without spending a check.
            if (request_count(candidate) > 0) {
                ++checks;
                fails = still_fails(candidate);
            }
            if (fails) {
                // start stays where it is, because the operations after the dropped stretch have
                // moved up to it.
                ops.swap(candidate);
                dropped = true;
            } else {
                start += chunk;
            }
        }
        if (chunk > 1) {
            // The next size is also held to half of what is left: if 101 operations lose two
            // stretches of 50, the size goes from 50 straight to 1.
            chunk = std::min(chunk / 2, std::max<size_t>(ops.size() / 2, 1));
        } else if (!dropped) {
            // Single operations are tried again after a pass that dropped one, since that may make
            // others droppable; a pass without a drop ends the search.
            break;
        }
    }
    return ops;
}

}  // namespace random_playback
