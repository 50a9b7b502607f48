// The table of thread states, in its own section of the module.
#include "relay/thread_states.h"

#if TANDREL_IDENTITY_FROM_BODY
#define BUILT_INSTANCE_COUNT 1  // until GetFilterTable has counted the copies beside the plug-in
#elif defined(INSTANCE_COUNT)
#define BUILT_INSTANCE_COUNT INSTANCE_COUNT
#else
#error "INSTANCE_COUNT must be given by the build"
#endif

static_assert(sizeof(TANDREL_STATE_MAGIC) == STATE_MAGIC_BYTES + 1, "the magic fills its field exactly");
static_assert(sizeof(ThreadStateEntry) == 64, "one entry per cache line");

TANDREL_IN_STATE_SECTION ThreadStateTable thread_states = {
    {'T', 'a', 'n', 'd', 'r', 'e', 'l', 'S', 't', 'a', 't', 'e', 's', ' ', 'v', '1'},
    BUILT_INSTANCE_COUNT,
    {},
};
