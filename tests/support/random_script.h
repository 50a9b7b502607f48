// Seeded random playback: a clip, a body and a list of host operations drawn from a seed, played
// through a build of the plug-in and through the body alone, request by request.
#pragma once

#include "emulated_host/emulated_host.h"

#include <stdint.h>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace random_playback {

// splitmix64, so that a seed draws the same script with every compiler and library.
class Random {
public:
    explicit Random(uint64_t seed) : state_(seed) {}
    uint64_t next();
    int below(int bound);            // 0 .. bound - 1
    int between(int low, int high);  // low .. high
    bool percent(int chance);

private:
    uint64_t state_;
};

// The sample body's settings.
const int TRACK_RADIUS = 0, TRACK_STRENGTH = 1, TRACK_PASSES = 2;
const int CHECK_CHROMA = 0, CHECK_CROP = 1, CHECK_ALTERNATE = 2, CHECK_PROBE = 3;

struct Change {
    bool track;  // a track bar, else a check box
    int index;
    int value;
};

// One thing the host does.
struct Op {
    enum Kind {
        PROC,         // asks for a frame
        SET,          // changes a setting between requests
        PROC_INSIDE,  // asks for a frame and makes the change from inside a service it calls
    };
    Kind kind;
    int frame;      // PROC, PROC_INSIDE
    Change change;  // SET, PROC_INSIDE
    int slot;       // PROC_INSIDE: the service (45 goes through the host's cache hook)
};

bool operator==(const Op& a, const Op& b);

struct Script {
    uint64_t seed = 0;
    std::string body;  // sample body variant, "" for the plain one
    emuhost::ClipGeometry clip;
    std::vector<Op> ops;
};

// Which settings the host changes from inside a service. The plug-in lets the frame being
// filtered see a change made inside its own fetches (it copies the settings after them), so by
// default only Strength, which the body reads in func_update alone, is changed there.
enum class InsideChanges { STRENGTH, EVERY_SETTING };

Script draw_script(uint64_t seed, InsideChanges inside = InsideChanges::STRENGTH);

// "p7" asks for frame 7; "t1=40" / "c2=1" set track bar 1 / check box 2; "h50:t1=40:p7" asks for
// frame 7 and sets track bar 1 to 40 from inside the first call of service 50 it leads to.
std::string ops_text(const std::vector<Op>& ops);
bool parse_ops(const std::string& text, std::vector<Op>* ops, std::string* error);
// The seed, the body and the clip on one line.
std::string script_line(const Script& script);
size_t request_count(const std::vector<Op>& ops);

// What the host got back for one request.
struct Request {
    size_t op;  // index into the ops
    int frame;
    emuhost::ProcResult result;
};

struct Playback {
    bool loaded = false;
    std::vector<Request> requests;
    // By op: a PROC_INSIDE whose change the host made from inside a service.
    std::vector<bool> changed_inside;
};

// The plug-in (or a plain filter) at dll in the emulated host, changes inside services made by the
// host's hooks.
Playback run_plugin(const std::string& dll, const emuhost::ClipGeometry& clip, const std::vector<Op>& ops);
// The body alone: a change the plug-in's run made inside a service is made right after that
// request, where the plug-in promises it takes effect.
Playback run_body_alone(const std::string& dll, const emuhost::ClipGeometry& clip, const std::vector<Op>& ops,
                   const std::vector<bool>& changed_inside);

// Empty when every request matches, else what differs at the first one that does not.
std::string first_difference(const Playback& plugin, const Playback& alone, const std::vector<Op>& ops);

// Plays ops through one build and through the body alone; body-alone runs are kept per pattern
// of changes made inside, since most builds lead to the same.
class BuildCheck {
public:
    explicit BuildCheck(const Script& script) : script_(script) {}
    // Empty when the build gives the body alone's answers to every request.
    std::string difference(int instance_count, const std::vector<Op>& ops);
    size_t requests_run() const { return requests_run_; }

private:
    const Script& script_;
    std::map<std::string, Playback> alone_runs_;  // by ops and changes made inside
    size_t requests_run_ = 0;
};

// Drops operations while still_fails holds (chunks, then single ones), at most max_checks calls.
std::vector<Op> shorten(std::vector<Op> ops, const std::function<bool(const std::vector<Op>&)>& still_fails,
                        int max_checks);

}  // namespace random_playback
