// The host's EXFUNC: every live slot records its call; a few also do the host's real job.
#include "emulated_host/service_state.h"

#include "emulated_host/cpu_work.h"

#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <utility>

// Answers the service calls a filter makes through the EXFUNC table and keeps a record of them.
// Templates generate one function per live slot; each packs its arguments into an array for serve,
// which spoils the last slot 42 picture, lets serve_slot log and answer the call, and then runs a
// test's hook. What the calls share sits in the single ServiceState, which the Host methods at the
// end set and read under the same lock. reset_service_state starts a new Host's state, and
// know_filter_record has to name the loaded filter before services that check the record will
// answer it. Hooks, violation handlers and worker functions run with the lock released, since they
// may call services themselves.
static_assert(sizeof(void*) == 4, "the host's services pass pointers as 32-bit values");

namespace emuhost {

namespace {



const int MULTI_THREAD_COUNT = 2;
// What the host leaves in memory that holds no picture of the frame asked for: every value far
// outside the picture ranges, so that a filter reading it shows it.
const uint8_t STALE_BYTE = 0xa7;
// A request above this is refused rather than taking the test program down.
const unsigned long long MAX_CACHE_BYTES = 1ULL << 30;

// Holds the state's critical section for the enclosing scope, so early returns release it too. The
// bare blocks in the functions below exist to end that scope before something slow or foreign is
// called.
class Lock {
public:
    Lock() { EnterCriticalSection(&service_state().lock); }
    ~Lock() { LeaveCriticalSection(&service_state().lock); }
};

// With 12 frames, 12 and 40 become 11, and -3 becomes 0. The upper bound goes first so that a clip
// of no frames, which gives -1 there, still ends at 0.
int clamped_frame(const Clip& clip, int frame) {
    if (frame >= clip.frame_n()) {
        frame = clip.frame_n() - 1;
    }
    return frame < 0 ? 0 : frame;
}

// Slots 45 and 50: frame n out of filter fp's cache, null until that filter asked for one. A
// hit gives the same buffer untouched; a miss refills the least recently used buffer in place,
// with the picture the chain made in the host's own frame buffer.
PIXEL_YC* cache_fetch(uint32_t fp, int frame) {
    ServiceState& state = service_state();
    PIXEL_YC* picture = nullptr;
    LARGE_INTEGER miss_start;
    {
        Lock lock;
        if (state.clip == nullptr) {
            return nullptr;
        }
        frame = clamped_frame(*state.clip, frame);
        std::map<uint32_t, FilterCache>::iterator found = state.caches.find(fp);
        if (found == state.caches.end() || found->second.buffers.empty() || state.missing_frames.count(frame) != 0) {
            return nullptr;
        }
        FilterCache& cache = found->second;
        ++state.cache_clock;
        for (CacheBuffer& buffer : cache.buffers) {
            if (buffer.frame == frame) {
                buffer.last_use = state.cache_clock;
                return reinterpret_cast<PIXEL_YC*>(buffer.pixels.data());
            }
        }
        CacheBuffer* target = &cache.buffers[0];
        for (CacheBuffer& buffer : cache.buffers) {
            if (buffer.last_use < target->last_use) {
                target = &buffer;
            }
        }
        QueryPerformanceCounter(&miss_start);
        target->frame = frame;
        target->last_use = state.cache_clock;
        picture = reinterpret_cast<PIXEL_YC*>(target->pixels.data());
        if (state.chain_picture.size() < target->pixels.size()) state.chain_picture.resize(target->pixels.size());
        state.clip->render_rows(frame, reinterpret_cast<PIXEL_YC*>(state.chain_picture.data()),
                                cache.w * static_cast<int>(sizeof(PIXEL_YC)), cache.w, cache.h);
        memcpy(picture, state.chain_picture.data(), target->pixels.size());
        state.cache_copy_bytes += target->pixels.size();
    }
    spend_chain_cost();
    LARGE_INTEGER miss_end;
    QueryPerformanceCounter(&miss_end);
    {
        Lock lock;
        state.miss_ticks += miss_end.QuadPart - miss_start.QuadPart;
    }
    return picture;
}

// Slot 44. The same size again keeps everything; another one empties the cache, and what the
// old pointers show becomes garbage.
BOOL32 set_cache_size(uint32_t fp, int w, int h, int depth) {
    ServiceState& state = service_state();
    Lock lock;
    FilterCache& cache = state.caches[fp];
    if (cache.w == w && cache.h == h && cache.depth == depth) {
        state.cache_depth = depth;
        return TRUE;
    }
    // Making the cache anew is the host's work, not its caller's.
    struct Timed {
        long long& ticks;
        LARGE_INTEGER start;
        explicit Timed(long long& into) : ticks(into) { QueryPerformanceCounter(&start); }
        ~Timed() {
            LARGE_INTEGER end;
            QueryPerformanceCounter(&end);
            ticks += end.QuadPart - start.QuadPart;
        }
    } timed(state.cache_making_ticks);
    const bool holds_frames = depth > 0 && w > 0 && h > 0;
    const unsigned long long buffer_bytes = holds_frames ? 1ULL * w * h * sizeof(PIXEL_YC) : 0;
    const unsigned long long request_bytes = buffer_bytes * (holds_frames ? depth : 0);
    const bool refused = request_bytes > MAX_CACHE_BYTES ||
                         (state.cache_limit_bytes != 0 && request_bytes > state.cache_limit_bytes);
    // The old buffers go first, so a refused request leaves the filter no cache at all: nothing
    // says the real host keeps the old one when it cannot have the new.
    for (CacheBuffer& buffer : cache.buffers) {
        memset(buffer.pixels.data(), STALE_BYTE, buffer.pixels.size());
        state.retired.push_back(std::move(buffer.pixels));
    }
    cache.buffers.clear();
    if (refused) {
        cache.w = 0;
        cache.h = 0;
        cache.depth = 0;
        return FALSE;
    }
    cache.w = w;
    cache.h = h;
    cache.depth = depth;
    state.cache_depth = depth;
    if (holds_frames) {
        cache.buffers.resize(static_cast<size_t>(depth));
        for (CacheBuffer& buffer : cache.buffers) {
            buffer.frame = -1;
            buffer.last_use = 0;
            buffer.pixels.assign(static_cast<size_t>(buffer_bytes), STALE_BYTE);
        }
    }
    return TRUE;
}

// Slot 42: frame n filtered up to this filter, in a buffer of its own (rows line_size apart)
// that the next service call overwrites. Not behind the cache size.
PIXEL_YC* filtering_picture(int frame) {
    ServiceState& state = service_state();
    PIXEL_YC* picture = nullptr;
    {
        Lock lock;
        if (state.clip == nullptr || frame < 0 || frame >= state.clip->frame_n() ||
            state.missing_frames.count(frame) != 0) {
            return nullptr;
        }
        state.filtering_picture.resize(static_cast<size_t>(state.clip->line_size()) * state.clip->h());
        picture = reinterpret_cast<PIXEL_YC*>(state.filtering_picture.data());
        state.clip->render(frame, picture);
        state.filtering_picture_live = true;
    }
    spend_chain_cost();
    return picture;
}

// What one worker is given. It lives on the stack of exec_multi_thread, which does not return
// before the workers have finished with it.
struct MultiThreadStart {
    MULTI_THREAD_FUNC func;
    int index;
    void* param1;
    void* param2;
};

DWORD WINAPI multi_thread_main(void* parameter) {
    MultiThreadStart* start = static_cast<MultiThreadStart*>(parameter);
    start->func(start->index, MULTI_THREAD_COUNT, start->param1, start->param2);
    return 0;
}

// Runs func once for each index and returns when all are done. The lock must not be held here: a
// worker that calls a service would wait for it while this thread waits for the worker. Services
// called from a worker are logged with that worker's thread id.
BOOL32 exec_multi_thread(MULTI_THREAD_FUNC func, void* param1, void* param2) {
    MultiThreadStart starts[MULTI_THREAD_COUNT];
    HANDLE threads[MULTI_THREAD_COUNT];
    for (int i = 0; i < MULTI_THREAD_COUNT; ++i) {
        starts[i] = MultiThreadStart{func, i, param1, param2};
        threads[i] = CreateThread(nullptr, 0, multi_thread_main, &starts[i], 0, nullptr);
        if (threads[i] == nullptr) {
            // Without a thread, this index runs on the caller's own, so that no share of the work
            // is left out.
            multi_thread_main(&starts[i]);
        }
    }
    for (int i = 0; i < MULTI_THREAD_COUNT; ++i) {
        if (threads[i] != nullptr) {
            WaitForSingleObject(threads[i], INFINITE);
            CloseHandle(threads[i]);
        }
    }
    return TRUE;
}

BOOL32 fill_file_info(FILE_INFO* info) {
    const Clip* clip = service_state().clip;
    if (info == nullptr || clip == nullptr) {
        return FALSE;
    }
    memset(info, 0, sizeof(*info));
    info->name = "emulated_clip.avi";
    info->w = clip->w();
    info->h = clip->h();
    info->video_rate = VIDEO_RATE;
    info->video_scale = VIDEO_SCALE;
    info->audio_rate = AUDIO_RATE;
    info->audio_ch = AUDIO_CHANNELS;
    info->frame_n = clip->frame_n();
    return TRUE;
}

template <typename T>
T* as_pointer(uint32_t value) {
    return reinterpret_cast<T*>(static_cast<uintptr_t>(value));
}

// The inverse of as_pointer. No address bits are lost, because the assertion at the top requires
// 32-bit pointers.
uint32_t as_value(const void* pointer) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

uint32_t serve_slot(int slot, const uint32_t* args, int arg_count);

// The records the host gave: the loaded filter's and its own filter's.
bool known_record(uint32_t fp) {
    ServiceState& state = service_state();
    Lock lock;
    // Zero is ruled out first: while no filter is loaded filter_record is null, and a null fp
    // would otherwise match it.
    return fp != 0 && (fp == as_value(state.filter_record) || fp == as_value(&state.other_filter));
}

// The slots where an unknown record is reported as a violation; the other checked slots just
// answer 0.
bool is_picture_service(int slot) {
    return slot == SLOT_GET_YCP_FILTERING || slot == SLOT_SET_CACHE_SIZE || slot == SLOT_GET_CACHE ||
           slot == SLOT_GET_CACHE_EX;
}

// Outside the lock: the handler may fail a test, which may read the host's state.
void report_violation(int slot, uint32_t fp) {
    char line[160];
    snprintf(line, sizeof(line),
             "emulated host: service slot %d was called with record 0x%08x, which the host never gave "
             "(the real host crashes here)",
             slot, static_cast<unsigned>(fp));
    // Copied under the lock, so that it can be called once the lock is released.
    ViolationHandler handler = nullptr;
    {
        Lock lock;
        service_state().violations.push_back(line);
        handler = service_state().violation_handler;
    }
    if (handler != nullptr) {
        handler(line);
        return;
    }
    // With no handler set, the process ends here. The flush comes first because abort need not
    // write out buffered output.
    fprintf(stderr, "%s\n", line);
    fflush(stderr);
    abort();
}

// Reads through fp, so the record must have passed known_record, as serve_slot sees to.
BOOL32 is_active(uint32_t fp) {
    const FILTER_DLL* record = as_pointer<const FILTER_DLL>(fp);
    return (record->flag & FILTER_FLAG_ACTIVE) != 0 ? TRUE : FALSE;
}

BOOL32 add_menu_entry(uint32_t fp, const char* name, int id) {
    Lock lock;
    service_state().menu_entries.push_back(MenuEntry{as_pointer<const FILTER_DLL>(fp), name != nullptr ? name : "", id});
    return TRUE;
}

// Index 0 is the host's own filter and 1 the loaded one, which is null while none is known.
FILTER_DLL* filter_by_index(int index) {
    ServiceState& state = service_state();
    Lock lock;
    if (index == 0) return &state.other_filter;
    if (index == 1) return state.filter_record;
    return nullptr;
}

// Every call goes through here, so that a test's hook can run inside any service.
uint32_t serve(int slot, const uint32_t* args, int arg_count) {
    ServiceState& state = service_state();
    {
        Lock lock;
        // Done before the slot runs and for whichever slot is called, so a filter that holds on to
        // slot 42's picture across another service call reads STALE_BYTE.
        if (state.filtering_picture_live) {
            memset(state.filtering_picture.data(), STALE_BYTE, state.filtering_picture.size());
            state.filtering_picture_live = false;
        }
    }
    uint32_t result = serve_slot(slot, args, arg_count);
    ServiceHook hook = nullptr;
    void* context = nullptr;
    {
        Lock lock;
        // The hook runs after the service has done its work but before the caller gets the result,
        // which it cannot change. A hook that calls the same slot comes back here and is run
        // again, so it needs its own guard against endless recursion.
        if (state.service_hook_slot == slot) {
            hook = state.service_hook;
            context = state.service_hook_context;
        }
    }
    // Outside the lock: the hook may call back into the filter, which may call services.
    if (hook != nullptr) {
        hook(context, slot);
    }
    return result;
}

uint32_t serve_slot(int slot, const uint32_t* args, int arg_count) {
    ServiceState& state = service_state();
    {
        ServiceCall call;
        // Arguments the slot does not take are logged as zero.
        memset(&call, 0, sizeof(call));
        call.slot = slot;
        call.arg_count = arg_count;
        memcpy(call.args, args, sizeof(uint32_t) * arg_count);
        call.thread_id = GetCurrentThreadId();
        Lock lock;
        // Logged before the record is checked, so calls that are turned away appear in the log
        // too.
        state.log.push_back(call);
    }
    // For these slots args[0] is the record. A menu entry is accepted with whatever record it
    // names.
    if (service_takes_record(slot) && slot != SLOT_ADD_MENU_ITEM && !known_record(args[0])) {
        if (is_picture_service(slot)) {
            report_violation(slot, args[0]);
        }
        return 0;  // an unknown filter: FALSE, or no picture
    }
    switch (slot) {
    case SLOT_IS_SAVING:
        return state.saving ? TRUE : FALSE;
    case SLOT_GET_FILE_INFO:
        return fill_file_info(as_pointer<FILE_INFO>(args[1]));
    case SLOT_IS_FILTER_ACTIVE:
        return is_active(args[0]);
    case 41:  // get_filterp
        return as_value(filter_by_index(static_cast<int>(args[0])));
    case SLOT_ADD_MENU_ITEM:
        return add_menu_entry(args[0], as_pointer<const char>(args[1]), static_cast<int>(args[3]));
    case SLOT_GET_YCP_FILTERING:
        return as_value(filtering_picture(static_cast<int>(args[2])));
    case SLOT_SET_CACHE_SIZE:
        return set_cache_size(args[0], static_cast<int>(args[1]), static_cast<int>(args[2]), static_cast<int>(args[3]));
    case SLOT_GET_CACHE: {
        // Fetched before the hook runs: if the hook changes the cache size, the filter gets a
        // pointer to a retired buffer.
        PIXEL_YC* picture = cache_fetch(args[0], static_cast<int>(args[2]));
        CacheHook hook = nullptr;
        void* context = nullptr;
        {
            Lock lock;
            hook = state.cache_hook;
            context = state.cache_hook_context;
        }
        // Outside the lock: the hook may call back into the filter, which may call services.
        if (hook != nullptr) {
            // The hook gets the frame number as asked for, before clamping, and runs even when
            // there is no picture.
            hook(context, static_cast<int>(args[2]));
        }
        return as_value(picture);
    }
    case SLOT_GET_CACHE_EX: {
        PIXEL_YC* picture = cache_fetch(args[0], static_cast<int>(args[2]));
        // The size at this filter's input, whether or not there is a picture.
        int* w = as_pointer<int>(args[3]);
        int* h = as_pointer<int>(args[4]);
        if (state.clip != nullptr && w != nullptr) {
            *w = state.clip->w();
        }
        if (state.clip != nullptr && h != nullptr) {
            *h = state.clip->h();
        }
        return as_value(picture);
    }
    case SLOT_EXEC_MULTI_THREAD:
        return exec_multi_thread(reinterpret_cast<MULTI_THREAD_FUNC>(static_cast<uintptr_t>(args[0])),
                                 as_pointer<void>(args[1]), as_pointer<void>(args[2]));
    // Slots without behaviour of their own answer a number made from the slot and its arguments,
    // which a caller can check.
    default:
        return distinctive_result(slot, args, arg_count);
    }
}

// Ignores its index, so that expanding Arg<I>... over n indexes gives n parameters of type
// uint32_t.
template <size_t>
using Arg = uint32_t;

// One distinct cdecl function per slot, taking exactly that slot's arguments.
template <int Slot, typename Indexes>
struct SlotFunction;

template <int Slot, size_t... I>
struct SlotFunction<Slot, std::index_sequence<I...>> {
    static uint32_t __cdecl call(Arg<I>... args) {
        // The extra 0 keeps the array from being empty for a slot without arguments. A slot of
        // three gives {a, b, c, 0} and a count of 3.
        const uint32_t values[MAX_SERVICE_ARGS + 1] = {args..., 0};
        return serve(Slot, values, static_cast<int>(sizeof...(I)));
    }
};

// Slots past the end of S are left null by the initializer. The memcpy relies on EXFUNC being
// exactly EXFUNC_SLOT_COUNT function pointers in slot order.
template <size_t... S>
EXFUNC make_table(std::index_sequence<S...>) {
    AnyService slots[EXFUNC_SLOT_COUNT] = {
        reinterpret_cast<AnyService>(&SlotFunction<S, std::make_index_sequence<EXFUNC_ARGUMENT_COUNTS[S]>>::call)...};
    EXFUNC table;
    memcpy(&table, slots, sizeof(table));
    return table;
}

const EXFUNC HOST_EXFUNC = make_table(std::make_index_sequence<EXFUNC_LIVE_SLOT_COUNT>());

// Calls function with as many arguments as there are indexes. That number must match the
// function's real signature, since the cast removes the compiler's check.
template <size_t... I>
uint32_t call_with(AnyService function, const uint32_t* args, std::index_sequence<I...>) {
    typedef uint32_t(__cdecl * Typed)(Arg<I>...);
    (void)args;
    return reinterpret_cast<Typed>(function)(args[I]...);
}

// Turns a count known only at run time into one of the compiled calls: callers[n] passes n
// arguments. The count must be below the number of indexes, which call_service ensures by giving
// MAX_SERVICE_ARGS + 1 of them.
template <size_t... N>
uint32_t call_with_count(int count, AnyService function, const uint32_t* args, std::index_sequence<N...>) {
    typedef uint32_t (*Caller)(AnyService, const uint32_t*);
    static const Caller callers[] = {[](AnyService f, const uint32_t* a) {
        return call_with(f, a, std::make_index_sequence<N>());
    }...};
    return callers[count](function, args);
}

double seconds_of(long long ticks) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(ticks) / static_cast<double>(frequency.QuadPart);
}

}  // namespace

// Created on first use, which the language makes safe between threads, and never deleted, so the
// lock stays usable until the process ends.
ServiceState& service_state() {
    static ServiceState* state = [] {
        ServiceState* created = new ServiceState;
        InitializeCriticalSection(&created->lock);
        return created;
    }();
    return *state;
}

void spend_chain_cost() {
    ServiceState& state = service_state();
    double cost = 0;
    double rate = 0;
    {
        Lock lock;
        ++state.chain_runs;
        cost = state.fetch_cost_ms;
        rate = state.work_units_per_ms;
    }
    cpu_work::spend_ms(cost, rate);
}

void reset_service_state(const Clip* clip) {
    ServiceState& state = service_state();
    Lock lock;
    state.clip = clip;
    state.saving = false;
    state.filter_active = true;
    state.filter_record = nullptr;
    memset(&state.other_filter, 0, sizeof(state.other_filter));
    state.other_filter.name = "emulated host's own filter";
    state.other_filter.information = "a filter of the host's, switched off";
    state.menu_entries.clear();
    state.violations.clear();
    state.cache_hook = nullptr;
    state.cache_hook_context = nullptr;
    state.service_hook = nullptr;
    state.service_hook_slot = -1;
    state.service_hook_context = nullptr;
    state.missing_frames.clear();
    state.cache_depth = 0;
    state.cache_limit_bytes = 0;
    state.caches.clear();
    state.retired.clear();
    state.retired.shrink_to_fit();
    state.cache_clock = 0;
    state.fetch_cost_ms = 0;
    state.chain_runs = 0;
    state.chain_picture.clear();
    state.chain_picture.shrink_to_fit();
    // The host's frame buffer is there from the start, whatever the filter fetches, as the real
    // host's are: a play's memory figures do not count it.
    if (clip != nullptr) state.chain_picture.assign(static_cast<size_t>(clip->line_size()) * clip->max_h(), 0);
    state.cache_copy_bytes = 0;
    state.miss_ticks = 0;
    state.cache_making_ticks = 0;
    state.filtering_picture.clear();
    state.filtering_picture.shrink_to_fit();
    state.filtering_picture_live = false;
    state.log.clear();
}

// -1 marks a slot outside the live range, as 0 is a real count.
int service_arg_count(int slot) {
    if (slot < 0 || slot >= EXFUNC_LIVE_SLOT_COUNT) {
        return -1;
    }
    return EXFUNC_ARGUMENT_COUNTS[slot];
}

// Slot 3 with arguments 1 and 2 gives 0x5030003. The sum does not depend on the order of the
// arguments, so swapped ones give the same result.
uint32_t distinctive_result(int slot, const uint32_t* args, int arg_count) {
    uint32_t sum = 0;
    for (int i = 0; i < arg_count; ++i) {
        sum += args[i];
    }
    return 0x5000000U + static_cast<uint32_t>(slot) * 0x10000U + (sum & 0xffffU);
}

const EXFUNC* recording_exfunc() {
    return &HOST_EXFUNC;
}

// args must hold as many values as the slot takes. The range is checked before the table is read;
// a slot out of range or a null entry gives 0, which a service may also answer.
uint32_t call_service(const EXFUNC* table, int slot, const uint32_t* args) {
    int count = service_arg_count(slot);
    AnyService function = count < 0 ? nullptr : exfunc_slot(table, slot);
    if (function == nullptr) {
        return 0;
    }
    return call_with_count(count, function, args, std::make_index_sequence<MAX_SERVICE_ARGS + 1>());
}

void Host::set_saving(bool saving) {
    Lock lock;
    service_state().saving = saving;
}

// Also rewrites the active bit in the filter's own record, leaving its other flags alone. Null
// makes the host forget the filter.
void know_filter_record(FILTER_DLL* fp) {
    ServiceState& state = service_state();
    Lock lock;
    state.filter_record = fp;
    if (fp != nullptr) {
        fp->flag = state.filter_active ? (fp->flag | FILTER_FLAG_ACTIVE) : (fp->flag & ~FILTER_FLAG_ACTIVE);
    }
}

void set_violation_handler(ViolationHandler handler) {
    Lock lock;
    service_state().violation_handler = handler;
}

void Host::set_filter_active(bool active) {
    {
        Lock lock;
        // Stored first, because know_filter_record takes the bit from it. That call locks for
        // itself.
        service_state().filter_active = active;
    }
    know_filter_record(table_);
}

FILTER_DLL* Host::other_filter() const {
    return &service_state().other_filter;
}

// Returns a copy, so the caller can go through it without the lock while services add entries.
std::vector<MenuEntry> Host::menu_entries() const {
    Lock lock;
    return service_state().menu_entries;
}

std::vector<std::string> Host::violations() const {
    Lock lock;
    return service_state().violations;
}

void Host::clear_violations() {
    Lock lock;
    service_state().violations.clear();
}

void Host::set_service_hook(int slot, ServiceHook hook, void* context) {
    Lock lock;
    service_state().service_hook = hook;
    // A null hook also resets the slot to -1, which no service call matches.
    service_state().service_hook_slot = hook != nullptr ? slot : -1;
    service_state().service_hook_context = context;
}

void Host::set_cache_limit_bytes(unsigned long long bytes) {
    Lock lock;
    service_state().cache_limit_bytes = bytes;
}

void Host::set_cache_hook(CacheHook hook, void* context) {
    Lock lock;
    service_state().cache_hook = hook;
    service_state().cache_hook_context = context;
}

// Frames are compared after clamping, so only numbers within the clip have an effect on the cache.
// Buffers are not emptied: a frame no longer missing can be a hit again.
void Host::set_missing_frame(int frame, bool missing) {
    Lock lock;
    if (missing) {
        service_state().missing_frames.insert(frame);
    } else {
        service_state().missing_frames.erase(frame);
    }
}

int Host::cache_depth() const {
    Lock lock;
    return service_state().cache_depth;
}

int Host::cache_depth(const FILTER_DLL* fp) const {
    Lock lock;
    const ServiceState& state = service_state();
    // Looked up with find, so that asking does not create an entry. A filter without a request and
    // one whose last request was refused both give 0.
    std::map<uint32_t, FilterCache>::const_iterator found = state.caches.find(as_value(fp));
    return found == state.caches.end() ? 0 : found->second.depth;
}

void Host::set_fetch_cost_ms(double ms) {
    // Calibrated here, on the caller's thread before any fetch, not inside a fetch that may share
    // its core with a worker.
    double rate = ms > 0 ? cpu_work::units_per_ms() : 0;
    // Both values change under one lock, so a fetch never pairs a new cost with an old rate.
    Lock lock;
    service_state().fetch_cost_ms = ms;
    service_state().work_units_per_ms = rate;
}

long Host::chain_runs() const {
    Lock lock;
    return service_state().chain_runs;
}

unsigned long long Host::cache_copy_bytes() const {
    Lock lock;
    return service_state().cache_copy_bytes;
}

double Host::miss_seconds() const {
    Lock lock;
    return seconds_of(service_state().miss_ticks);
}

double Host::cache_making_seconds() const {
    Lock lock;
    return seconds_of(service_state().cache_making_ticks);
}

std::vector<ServiceCall> Host::calls() const {
    Lock lock;
    return service_state().log;
}

void Host::clear_calls() {
    Lock lock;
    service_state().log.clear();
}

// True for an empty log. A single service call from a worker of exec_multi_thread makes it false
// until the log is cleared.
bool Host::all_calls_on_host_thread() const {
    Lock lock;
    for (const ServiceCall& call : service_state().log) {
        if (call.thread_id != host_thread_) {
            return false;
        }
    }
    return true;
}

}  // namespace emuhost
