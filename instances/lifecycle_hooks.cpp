// The func_init, func_update and func_exit hooks: each runs the body's own callback on the host's
// thread, then carries the same step to every instance.
#include "front/body.h"
#include "instances/filter_instance.h"
#include "instances/lifecycle.h"
#include "parallel/lookahead_cache.h"
#include "relay/relay_state.h"

namespace {

// Statuses held back during a parallel run, each once, in the order they first came. A repeat
// adds nothing: the body reads the settings when the change is delivered.
const int HELD_UPDATE_CAPACITY = 256;
int held_statuses[HELD_UPDATE_CAPACITY];
int held_count = 0;

void hold_update(int status) {
    for (int i = 0; i < held_count; ++i) {
        if (held_statuses[i] == status) return;
    }
    if (held_count < HELD_UPDATE_CAPACITY) {
        held_statuses[held_count++] = status;
    }
}

BOOL32 deliver_update(FILTER_DLL* fp, int status) {
    lookahead_cache.invalidate();
    if (BodyCallbacks.func_update == nullptr) {
        return TRUE;
    }
    BOOL32 result = BodyCallbacks.func_update(fp, status);
    // One copy at a time: each waits until its worker has taken the settings.
    for (int k = 1; k < INSTANCE_COUNT; ++k) {
        instance_at(k).send_update(fp, status);
    }
    return result;
}

}  // namespace

BOOL32 __cdecl hook_func_init(FILTER_DLL* fp) {
    BOOL32 result = BodyCallbacks.func_init != nullptr ? BodyCallbacks.func_init(fp) : TRUE;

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
    return result;
}

BOOL32 __cdecl hook_func_update(FILTER_DLL* fp, int status) {
    // The host called back from inside a service of the frame procedure: nothing may change now.
    if (in_frame_proc) {
        return TRUE;
    }
    // The workers are filtering with the old settings: no change may reach them before they finish.
    if (serving_requests) {
        hold_update(status);
        return TRUE;
    }
    return deliver_update(fp, status);
}

void deliver_held_updates(FILTER_DLL* fp) {
    for (int i = 0; i < held_count; ++i) {
        deliver_update(fp, held_statuses[i]);
    }
    held_count = 0;
}

BOOL32 __cdecl hook_func_exit(FILTER_DLL* fp) {
    BOOL32 result = BodyCallbacks.func_exit != nullptr ? BodyCallbacks.func_exit(fp) : TRUE;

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

    if (BodyModule.module != nullptr) {
        FreeLibrary(BodyModule.module);
        BodyModule.module = nullptr;
    }
    return result;
}
