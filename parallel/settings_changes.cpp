// The func_update hook: a settings change reaches the body, then every copy, and empties the
// frames filtered or fetched with the old settings; one that comes mid-way waits.
#include "parallel/settings_changes.h"

#include "front/body.h"
#include "instances/lifecycle.h"
#include "parallel/frame_procedure.h"
#include "parallel/history_check.h"
#include "parallel/lookahead_cache.h"
#include "relay/cache_plan.h"
#include "parallel/path_choice.h"
#include "relay/relay_state.h"

namespace {

int hold_depth = 0;

// Statuses held back, each once, in the order they first came. A repeat adds nothing: the body
// reads the settings when the change is delivered.
const int HELD_UPDATE_CAPACITY = 256;
int held_statuses[HELD_UPDATE_CAPACITY];
int held_count = 0;

void hold_update(int status) {
    for (int i = 0; i < held_count; ++i) {
        if (held_statuses[i] == status) return;
    }
    if (held_count < HELD_UPDATE_CAPACITY) {
        held_statuses[held_count++] = status;
    } else {
        // No room to tell the changes apart: one status that says everything changed.
        held_statuses[0] = 0;
        held_count = 1;
    }
}

BOOL32 deliver_update(FILTER_DLL* fp, int status) {
    HostProxyScope scope(fp);
    UpdateHold hold(fp);
    // The run ahead was filtered with the old settings, and the body is one of its instances.
    drop_run_ahead();
    lookahead_cache.invalidate();
    // The new settings may need less memory: the instances get another chance.
    lookahead_cache.retry_after_shortage();
    retry_after_shortage();
    // New settings may give the body another cache request and another cost, and another history.
    forget_body_measurements();
    forget_history();
    if (BodyCallbacks.func_update == nullptr) {
        return TRUE;
    }
    BOOL32 result = BodyCallbacks.func_update(fp, status);
    update_copies(fp, status);
    return result;
}

}  // namespace

UpdateHold::UpdateHold(FILTER_DLL* fp) : fp_(fp) {
    ++hold_depth;
}

UpdateHold::~UpdateHold() {
    if (--hold_depth != 0) {
        return;
    }
    while (held_count > 0) {
        int status = held_statuses[0];
        --held_count;
        for (int i = 0; i < held_count; ++i) held_statuses[i] = held_statuses[i + 1];
        deliver_update(fp_, status);
    }
}

void drop_held_updates() {
    held_count = 0;
}

BOOL32 __cdecl hook_func_update(FILTER_DLL* fp, int status) {
    // The plug-in is driving the instances (the host called back from inside a service): the
    // change waits until they are done, so that none filters with half-changed settings.
    if (hold_depth > 0) {
        hold_update(status);
        return TRUE;
    }
    return deliver_update(fp, status);
}
