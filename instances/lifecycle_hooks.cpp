// The func_init, func_update and func_exit hooks: each runs the body's own callback on the host's
// thread, then carries the same step to every instance.
#include "front/body.h"
#include "instances/filter_instance.h"
#include "instances/lifecycle.h"
#include "parallel/lookahead_cache.h"
#include "relay/relay_state.h"

namespace {

bool ready = false;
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
    lookahead_cache.invalidate();
    lookahead_cache.drop_fetched_ahead();
    if (BodyCallbacks.func_update == nullptr) {
        return TRUE;
    }
    BOOL32 result = BodyCallbacks.func_update(fp, status);
    if (ready) {
        // One copy at a time: each waits until its worker has taken the settings.
        for (int k = 1; k < INSTANCE_COUNT; ++k) {
            instance_at(k).send_update(fp, status);
        }
    }
    return result;
}

}  // namespace

bool instances_ready() {
    return ready;
}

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

BOOL32 __cdecl hook_func_init(FILTER_DLL* fp) {
    host_thread_id = GetCurrentThreadId();
    HostProxyScope scope(fp);
    UpdateHold hold(fp);
    BOOL32 result = BodyCallbacks.func_init != nullptr ? BodyCallbacks.func_init(fp) : TRUE;
    if (ready || instance_table[0] == nullptr) {
        return result;  // a second func_init, or one after func_exit: the instances stay as they are
    }

    FilterInstance& body = instance_at(0);
    body.worker.start(&body);
    body.filter.prepare(reinterpret_cast<uintptr_t>(fp), &body);

    // Every copy is started, loaded, checked and initialised before the next one is touched.
    for (int k = 1; k < INSTANCE_COUNT; ++k) {
        FilterInstance& copy = instance_at(k);
        copy.worker.start(&copy);
        copy.filter.prepare(static_cast<uintptr_t>(k), &copy);
        copy.send_init();
    }
    ready = true;
    return result;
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

BOOL32 __cdecl hook_func_exit(FILTER_DLL* fp) {
    BOOL32 result;
    {
        // Both end before the body is unloaded: the host's record lies in the body's module.
        HostProxyScope scope(fp);
        UpdateHold hold(fp);
        ready = false;
        result = BodyCallbacks.func_exit != nullptr ? BodyCallbacks.func_exit(fp) : TRUE;

        for (int k = 0; k < INSTANCE_COUNT; ++k) {
            FilterInstance* instance = instance_table[k];
            if (instance == nullptr) {
                continue;  // nothing was started for it
            }
            // Stopped first, so no callback runs on the worker while the copy's func_exit does.
            instance->worker.stop();
            instance->filter.release();
            delete instance;
            instance_table[k] = nullptr;
        }
        held_count = 0;  // nothing is left to carry a change to
    }

    if (BodyModule.module != nullptr) {
        FreeLibrary(BodyModule.module);
        BodyModule.module = nullptr;
    }
    return result;
}
