// Import address table patching, the replacements used to inject failures into a module, and
// which of a module's sections an address lies in.
#include "emulated_host/emulated_host.h"

#include <errno.h>
#include <string.h>

namespace emuhost {

namespace {

// Every IAT entry of module that imports dll!function by name; the module's own import
// descriptors are walked, so only that module's calls are redirected.
std::vector<void**> find_import_entries(HMODULE module, const char* dll_name, const char* function_name) {
    // An empty result means nothing matched or the headers were not those of a PE image. Otherwise
    // the pointers lead into the module's own table, so they stay valid only while it is loaded.
    std::vector<void**> entries;
    uint8_t* base = reinterpret_cast<uint8_t*>(module);
    if (base == nullptr) {
        return entries;
    }
    IMAGE_DOS_HEADER* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) {
        return entries;
    }
    IMAGE_NT_HEADERS* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    if (nt->Signature != IMAGE_NT_SIGNATURE) {
        return entries;
    }
    const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (directory.VirtualAddress == 0) {
        return entries;
    }
    IMAGE_IMPORT_DESCRIPTOR* descriptor = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
    // The descriptor array ends with a zeroed one, hence the stop at Name 0. The walk goes on
    // after a match, because a DLL may be listed in more than one descriptor.
    for (; descriptor->Name != 0; ++descriptor) {
        // DLL names are compared without case, so "KERNEL32.dll" also finds "kernel32.dll".
        // Function names further down must match exactly.
        if (_stricmp(reinterpret_cast<const char*>(base + descriptor->Name), dll_name) != 0) {
            continue;
        }
        IMAGE_THUNK_DATA* addresses = reinterpret_cast<IMAGE_THUNK_DATA*>(base + descriptor->FirstThunk);
        if (descriptor->OriginalFirstThunk == 0) {
            // No name table: recognise the entry by the address it was bound to.
            HMODULE target = GetModuleHandleA(dll_name);
            void* bound = target != nullptr ? reinterpret_cast<void*>(GetProcAddress(target, function_name)) : nullptr;
            // With bound null the loop never starts, so a DLL that is not loaded or lacks the
            // function adds nothing. A zero slot ends the table.
            for (int i = 0; bound != nullptr && addresses[i].u1.Function != 0; ++i) {
                if (reinterpret_cast<void*>(addresses[i].u1.Function) == bound) {
                    entries.push_back(reinterpret_cast<void**>(&addresses[i].u1.Function));
                }
            }
            continue;
        }
        IMAGE_THUNK_DATA* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + descriptor->OriginalFirstThunk);
        // The two tables run in parallel: names[i] tells which function the address in
        // addresses[i] belongs to. The end is looked for in the name table, since the loader
        // overwrites only the address table.
        for (int i = 0; names[i].u1.AddressOfData != 0; ++i) {
            // An import by ordinal has no name record, and its value must not be used as an offset
            // into the image.
            if (IMAGE_SNAP_BY_ORDINAL(names[i].u1.Ordinal)) {
                continue;
            }
            IMAGE_IMPORT_BY_NAME* by_name = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names[i].u1.AddressOfData);
            if (strcmp(reinterpret_cast<const char*>(by_name->Name), function_name) == 0) {
                entries.push_back(reinterpret_cast<void**>(&addresses[i].u1.Function));
            }
        }
    }
    return entries;
}

// The page holding the table may be read-only after loading, so it is made writable for the one
// store and then gets its former protection back.
void write_entry(void** entry, void* value) {
    DWORD old_protection = 0;
    VirtualProtect(entry, sizeof(void*), PAGE_READWRITE, &old_protection);
    *entry = value;
    // VirtualProtect fails without a place for the previous protection, so old_protection is
    // passed again although its new value is not used.
    VirtualProtect(entry, sizeof(void*), old_protection, &old_protection);
    FlushInstructionCache(GetCurrentProcess(), entry, sizeof(void*));
}

// The real functions behind the replacements, found by name so that a second patch of the
// same entry cannot make a replacement call itself.
template <typename Function>
Function real_function(const char* dll_name, const char* function_name) {
    HMODULE dll = GetModuleHandleA(dll_name);
    if (dll == nullptr) {
        dll = LoadLibraryA(dll_name);
    }
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(dll, function_name)));
}

// Created on first use and never deleted, so a replacement called late, even while the process
// shuts down, still finds a working lock.
CRITICAL_SECTION* injection_lock() {
    static CRITICAL_SECTION* lock = [] {
        CRITICAL_SECTION* created = new CRITICAL_SECTION;
        InitializeCriticalSection(created);
        return created;
    }();
    return lock;
}

// These settings are written without the lock, so set them while no thread of the module can be
// asking for its path. There is one set: naming another module sends the earlier one's queries
// back to the real function.
HMODULE path_module = nullptr;  // the module whose own path is faked or fails
bool path_fails = false;
std::string fake_module_path;
// Guarded by injection_lock() and never freed, for calls that arrive during shutdown.
std::vector<std::string>* library_paths = new std::vector<std::string>;

typedef DWORD(WINAPI* GetModuleFileNameAFunc)(HMODULE, LPSTR, DWORD);
typedef HMODULE(WINAPI* LoadLibraryAFunc)(LPCSTR);

DWORD WINAPI replacement_get_module_file_name(HMODULE module, LPSTR buffer, DWORD size) {
    // Only a query about the chosen module is answered here. The same patched entry also serves
    // queries about other modules, such as the executable with a null handle, and those need the
    // real answer.
    if (module != path_module) {
        return real_function<GetModuleFileNameAFunc>("kernel32.dll", "GetModuleFileNameA")(module, buffer, size);
    }
    if (path_fails) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    // As the system does: a path that does not fit is cut, terminated and reported by size.
    DWORD length = static_cast<DWORD>(fake_module_path.size());
    if (size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // The terminator needs room too. A path of 10 characters with size 11 is copied whole and
    // returns 10; with size 10 it is cut to 9 characters plus the terminator and returns 10, which
    // equals size and so tells the caller it was cut.
    if (length < size) {
        memcpy(buffer, fake_module_path.c_str(), length + 1);
        return length;
    }
    memcpy(buffer, fake_module_path.c_str(), size - 1);
    buffer[size - 1] = '\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
}

HANDLE WINAPI failing_create_event(LPSECURITY_ATTRIBUTES, BOOL, BOOL, LPCSTR) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
}

DWORD WINAPI failing_wait_for_multiple_objects(DWORD, const HANDLE*, BOOL, DWORD) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
}

// Zero is the failure value of _beginthreadex; -1 would be that of _beginthread.
uintptr_t __cdecl failing_beginthreadex(void*, unsigned, unsigned(__stdcall*)(void*), void*, unsigned, unsigned*) {
    errno = EAGAIN;
    return 0;
}

// The path is recorded before the load is tried, so failed loads are listed as well. The lock is
// released first, because loading runs other DLLs' startup code, which should not run while it is
// held. A null path is recorded as an empty string but passed on as null.
HMODULE WINAPI recording_load_library(LPCSTR path) {
    EnterCriticalSection(injection_lock());
    library_paths->push_back(path != nullptr ? path : "");
    LeaveCriticalSection(injection_lock());
    return real_function<LoadLibraryAFunc>("kernel32.dll", "LoadLibraryA")(path);
}

bool patch(HMODULE module, const char* dll_name, const char* function_name, void* replacement) {
    return patch_import(module, dll_name, function_name, replacement) != nullptr;
}

}  // namespace

// Returns the value the first matching entry held, or null when nothing matched. All matching
// entries get the replacement.
void* patch_import(HMODULE module, const char* dll_name, const char* function_name, void* replacement) {
    void* original = nullptr;
    for (void** entry : find_import_entries(module, dll_name, function_name)) {
        if (original == nullptr) {
            original = *entry;
        }
        write_entry(entry, replacement);
    }
    return original;
}

ScopedImportPatch::ScopedImportPatch(HMODULE module, const char* dll_name, const char* function_name,
                                     void* replacement)
    : module_(module), dll_name_(dll_name), function_name_(function_name) {
    original_ = patch_import(module, dll_name, function_name, replacement);
}

ScopedImportPatch::~ScopedImportPatch() {
    // A null original_ means that the constructor changed nothing, so there is nothing to put
    // back.
    if (original_ != nullptr) {
        patch_import(module_, dll_name_.c_str(), function_name_.c_str(), original_);
    }
}

bool inject_fake_module_path(HMODULE module, const char* fake_path) {
    path_module = module;
    path_fails = false;
    fake_module_path = fake_path;
    return patch(module, "KERNEL32.dll", "GetModuleFileNameA", reinterpret_cast<void*>(replacement_get_module_file_name));
}

// Uses the same replacement as inject_fake_module_path; path_fails picks the behaviour, so the
// later of the two calls decides.
bool inject_module_path_failure(HMODULE module) {
    path_module = module;
    path_fails = true;
    return patch(module, "KERNEL32.dll", "GetModuleFileNameA", reinterpret_cast<void*>(replacement_get_module_file_name));
}

bool inject_create_event_failure(HMODULE module) {
    return patch(module, "KERNEL32.dll", "CreateEventA", reinterpret_cast<void*>(failing_create_event));
}

bool inject_wait_failure(HMODULE module) {
    return patch(module, "KERNEL32.dll", "WaitForMultipleObjects",
                 reinterpret_cast<void*>(failing_wait_for_multiple_objects));
}

// Finds the entry only in a module that imports _beginthreadex from msvcrt.dll; with another C
// runtime the result is false and nothing is patched.
bool inject_beginthreadex_failure(HMODULE module) {
    return patch(module, "msvcrt.dll", "_beginthreadex", reinterpret_cast<void*>(failing_beginthreadex));
}

bool record_load_library(HMODULE module) {
    return patch(module, "KERNEL32.dll", "LoadLibraryA", reinterpret_cast<void*>(recording_load_library));
}

// Hands out a copy made under the lock, so the caller can read it while the module goes on loading
// libraries.
std::vector<std::string> loaded_library_paths() {
    EnterCriticalSection(injection_lock());
    std::vector<std::string> paths = *library_paths;
    LeaveCriticalSection(injection_lock());
    return paths;
}

// The module's section headers, as the loader mapped them.
bool is_in_read_only_section(HMODULE module, const void* address) {
    const uint8_t* base = reinterpret_cast<const uint8_t*>(module);
    const IMAGE_DOS_HEADER* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const IMAGE_NT_HEADERS* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
    uintptr_t offset = reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(base);
    for (int i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
        uintptr_t start = section->VirtualAddress;
        uintptr_t size = section->Misc.VirtualSize != 0 ? section->Misc.VirtualSize : section->SizeOfRawData;
        if (offset >= start && offset < start + size) {
            return (section->Characteristics & IMAGE_SCN_MEM_WRITE) == 0;
        }
    }
    return false;
}

}  // namespace emuhost
