// The func_init and func_exit hooks: each runs the body's own callback on the host's thread,
// then carries the same step to every instance.
#include "entry/hooks.h"

#include "front/body.h"
#include "instances/lifecycle.h"
#include "parallel/frame_procedure.h"
#include "parallel/path_choice.h"
#include "parallel/run_mode.h"
#include "parallel/settings_changes.h"
#include "relay/relay_state.h"

BOOL32 __cdecl hook_func_init(FILTER_DLL* fp) {
    note_host_thread();
    HostProxyScope scope(fp);
    UpdateHold hold(fp);
    BOOL32 result = BodyCallbacks.func_init != nullptr ? BodyCallbacks.func_init(fp) : TRUE;
    // A body that refuses to start is dropped by the host, which goes on without it: no copy is
    // started to refuse the same way and end the process; a frame asked for anyway is the body's.
    // A sound filter needs none: its frames are its own alone; nor does a user's mode=alone.
    if (result != FALSE && !BodyModule.filters_sound && run_mode() != MODE_ALONE) {
        start_instances(fp);
    }
    forget_body_measurements();
    // The first frame is always the body's alone, so the host draws its input as for the filter
    // alone; from then on the frame procedure decides the bit one frame ahead.
    if (!BodyModule.filters_sound && !BodyModule.fetches_own_input) {
        fp->flag &= ~FILTER_FLAG_NO_INIT_DATA;
    }
    return result;
}

BOOL32 __cdecl hook_func_exit(FILTER_DLL* fp) {
    BOOL32 result;
    {
        // Both end before the body is unloaded: the host's record is as the host left it then.
        HostProxyScope scope(fp);
        UpdateHold hold(fp);
        drop_run_ahead();
        result = BodyCallbacks.func_exit != nullptr ? BodyCallbacks.func_exit(fp) : TRUE;
        stop_instances();
        drop_held_updates();
    }
    if (BodyModule.module != nullptr) {
        FreeLibrary(BodyModule.module);
        BodyModule.module = nullptr;
    }
    return result;
}
