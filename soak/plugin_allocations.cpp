// Counting allocation functions, put into msvcrt's export table. Wine's loader, like Windows',
// resolves a module's imports from the export table in memory, so the modules loaded after the
// change call these; each block is kept in a fixed table (no heap of its own, so counting never
// allocates) until it is freed.
#include "soak/plugin_allocations.h"

#include <windows.h>

#include <stddef.h>
#include <string.h>

namespace soak {

namespace {

typedef void*(__cdecl* MallocFunction)(size_t);
typedef void*(__cdecl* CallocFunction)(size_t, size_t);
typedef void*(__cdecl* ReallocFunction)(void*, size_t);
typedef void(__cdecl* FreeFunction)(void*);

MallocFunction real_malloc = nullptr;
CallocFunction real_calloc = nullptr;
ReallocFunction real_realloc = nullptr;
FreeFunction real_free = nullptr;

// Open addressing with linear probing; removal shifts the run back, so no tombstones pile up
// over thousands of loads.
const size_t SLOTS = 1 << 16;
struct Block {
    void* pointer;
    size_t size;
};
Block table[SLOTS];
int64_t held_bytes = 0;
int held_count = 0;
bool table_overflow = false;
CRITICAL_SECTION table_lock;

size_t slot_of(const void* pointer) {
    uintptr_t value = reinterpret_cast<uintptr_t>(pointer);
    return static_cast<size_t>((value >> 4) * 2654435761u) & (SLOTS - 1);
}

void note_block(void* pointer, size_t size) {
    EnterCriticalSection(&table_lock);
    if (static_cast<size_t>(held_count) >= SLOTS / 2) {
        table_overflow = true;
    } else {
        size_t slot = slot_of(pointer);
        while (table[slot].pointer != nullptr) slot = (slot + 1) & (SLOTS - 1);
        table[slot].pointer = pointer;
        table[slot].size = size;
        held_bytes += static_cast<int64_t>(size);
        ++held_count;
    }
    LeaveCriticalSection(&table_lock);
}

// A block this table never saw (allocated before the change, or by msvcrt itself) is left alone.
void forget_block(void* pointer) {
    EnterCriticalSection(&table_lock);
    size_t slot = slot_of(pointer);
    while (table[slot].pointer != nullptr && table[slot].pointer != pointer) slot = (slot + 1) & (SLOTS - 1);
    if (table[slot].pointer != nullptr) {
        held_bytes -= static_cast<int64_t>(table[slot].size);
        --held_count;
        table[slot].pointer = nullptr;
        // Every later entry of the run that would no longer be found moves into the gap.
        size_t gap = slot;
        for (size_t next = (slot + 1) & (SLOTS - 1); table[next].pointer != nullptr; next = (next + 1) & (SLOTS - 1)) {
            size_t home = slot_of(table[next].pointer);
            bool stays = gap <= next ? (gap < home && home <= next) : (gap < home || home <= next);
            if (!stays) {
                table[gap] = table[next];
                table[next].pointer = nullptr;
                gap = next;
            }
        }
    }
    LeaveCriticalSection(&table_lock);
}

void* __cdecl counting_malloc(size_t size) {
    void* block = real_malloc(size);
    if (block != nullptr) note_block(block, size);
    return block;
}

void* __cdecl counting_calloc(size_t count, size_t size) {
    void* block = real_calloc(count, size);
    if (block != nullptr) note_block(block, count * size);
    return block;
}

void* __cdecl counting_realloc(void* old_block, size_t size) {
    void* block = real_realloc(old_block, size);
    // A failed realloc keeps the old block; one to size 0 frees it.
    if (block == nullptr && size != 0) return block;
    if (old_block != nullptr) forget_block(old_block);
    if (block != nullptr) note_block(block, size);
    return block;
}

void __cdecl counting_free(void* block) {
    if (block != nullptr) forget_block(block);
    real_free(block);
}

// Sets the export's address to `replacement`; returns the address it had, or null.
void* replace_export(HMODULE module, const char* name, void* replacement) {
    const uint8_t* base = reinterpret_cast<const uint8_t*>(module);
    const IMAGE_DOS_HEADER* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const IMAGE_NT_HEADERS* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    if (directory.VirtualAddress == 0) return nullptr;
    const IMAGE_EXPORT_DIRECTORY* exports =
        reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + directory.VirtualAddress);
    const DWORD* names = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    const WORD* ordinals = reinterpret_cast<const WORD*>(base + exports->AddressOfNameOrdinals);
    DWORD* functions = reinterpret_cast<DWORD*>(const_cast<uint8_t*>(base) + exports->AddressOfFunctions);
    for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
        if (strcmp(reinterpret_cast<const char*>(base + names[i]), name) != 0) continue;
        DWORD* entry = &functions[ordinals[i]];
        void* previous = const_cast<uint8_t*>(base) + *entry;
        DWORD protection = 0;
        if (!VirtualProtect(entry, sizeof(*entry), PAGE_READWRITE, &protection)) return nullptr;
        // In a 32-bit process an address relative to the module wraps around to any address.
        *entry = static_cast<DWORD>(reinterpret_cast<uintptr_t>(replacement) - reinterpret_cast<uintptr_t>(base));
        VirtualProtect(entry, sizeof(*entry), protection, &protection);
        return previous;
    }
    return nullptr;
}

}  // namespace

bool count_allocations_of_modules_loaded_from_now() {
    static bool done = false;
    if (done) return true;
    HMODULE msvcrt = GetModuleHandleA("msvcrt.dll");
    if (msvcrt == nullptr) return false;
    InitializeCriticalSection(&table_lock);
    // The real functions are known before any export points elsewhere.
    real_malloc = reinterpret_cast<MallocFunction>(reinterpret_cast<void*>(GetProcAddress(msvcrt, "malloc")));
    real_calloc = reinterpret_cast<CallocFunction>(reinterpret_cast<void*>(GetProcAddress(msvcrt, "calloc")));
    real_realloc = reinterpret_cast<ReallocFunction>(reinterpret_cast<void*>(GetProcAddress(msvcrt, "realloc")));
    real_free = reinterpret_cast<FreeFunction>(reinterpret_cast<void*>(GetProcAddress(msvcrt, "free")));
    if (real_malloc == nullptr || real_calloc == nullptr || real_realloc == nullptr || real_free == nullptr) {
        return false;
    }
    // free first: a block allocated by a counting malloc is always freed by the counting free.
    done = replace_export(msvcrt, "free", reinterpret_cast<void*>(&counting_free)) != nullptr &&
           replace_export(msvcrt, "realloc", reinterpret_cast<void*>(&counting_realloc)) != nullptr &&
           replace_export(msvcrt, "calloc", reinterpret_cast<void*>(&counting_calloc)) != nullptr &&
           replace_export(msvcrt, "malloc", reinterpret_cast<void*>(&counting_malloc)) != nullptr;
    return done;
}

HeldBlocks held_blocks() {
    HeldBlocks held;
    EnterCriticalSection(&table_lock);
    held.bytes = held_bytes;
    held.blocks = held_count;
    held.overflow = table_overflow;
    LeaveCriticalSection(&table_lock);
    return held;
}

}  // namespace soak
