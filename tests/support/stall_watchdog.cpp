// A watchdog for every test program that plays frames: a start line first, so that a program that
// never reached its own code is recognisable; then, while an emulated host lives, a thread that
// notices when no host step has finished for a while and names what every thread waits for.
#include "tests/support/stall_watchdog.h"

#include "emulated_host/emulated_host.h"
#include "relay/thread_states.h"

#include <windows.h>
#include <tlhelp32.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace test_support {

namespace {

using emuhost::HostActivity;
using emuhost::host_activity;

// Applies when TANDREL_WATCHDOG_SECONDS is not set; a value of 0 there leaves the program without
// a watchdog thread.
const DWORD DEFAULT_QUIET_SECONDS = 20;
// Time between two looks at the host's activity, so a stall is noticed up to about this much after
// the quiet time is over.
const DWORD POLL_MS = 250;
const DWORD WATCHDOG_LEAVE_MS = 2000;
const DWORD DEBUGGER_MS = 20000;
const int MAX_TABLES = 4;
// Size of a fixed array on the stack; threads beyond it are left out of the report.
const int MAX_THREADS = 64;

DWORD watchdog_thread_id = 0;
// Set when the program ends: the watchdog leaves before the process exits, since Wine now and then
// crashes (SIGSEGV) ending a process whose other thread is still asleep in the system.
HANDLE watchdog_stop = nullptr;
HANDLE watchdog_thread = nullptr;

}  // namespace

// Read straight from the module's mapped headers: no call into the system, which may be what is
// stuck.
const ThreadStateTable* thread_state_table(HMODULE module) {
    // Null comes in when no plug-in is loaded; it means "no table" here, as every failed check
    // below does.
    if (module == nullptr) return nullptr;
    const uint8_t* base = reinterpret_cast<const uint8_t*>(module);
    const IMAGE_DOS_HEADER* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) return nullptr;
    const IMAGE_NT_HEADERS* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    if (nt->Signature != IMAGE_NT_SIGNATURE) return nullptr;
    const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
    // The section headers follow the NT headers as one array, so the walk needs nothing but the
    // module's base address.
    for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
        // A section name of exactly eight characters has no terminating zero in the header; the
        // extra zero byte here lets strcmp end.
        char name[IMAGE_SIZEOF_SHORT_NAME + 1] = {};
        memcpy(name, section->Name, IMAGE_SIZEOF_SHORT_NAME);
        // A section too small for the whole table is passed over, since reading its entries would
        // run past its end.
        if (strcmp(name, TANDREL_STATE_SECTION) != 0 || section->Misc.VirtualSize < sizeof(ThreadStateTable)) {
            continue;
        }
        // VirtualAddress counts from the loaded base and is not a position in the file, so the sum
        // points at the live table that the plug-in's threads write.
        const ThreadStateTable* table = reinterpret_cast<const ThreadStateTable*>(base + section->VirtualAddress);
        // The name alone is not enough: a section without the magic is passed over and the search
        // goes on with the next one.
        if (memcmp(table->magic, TANDREL_STATE_MAGIC, STATE_MAGIC_BYTES) == 0) return table;
    }
    return nullptr;
}

// Only STATE_FILTERING counts, so a worker waiting for an answer gives false, and so does a module
// without a table. Every possible slot is looked at, whatever the table's instance count.
bool some_worker_filters(HMODULE module) {
    const ThreadStateTable* table = thread_state_table(module);
    if (table == nullptr) return false;
    for (int k = 0; k < MAX_INSTANCES; ++k) {
        // Paired with a releasing store by the worker, acquire lets the caller see what the worker
        // wrote before it left the state. The printed reports only show the word and read it
        // relaxed.
        uint32_t word = table->entries[worker_state_entry(k)].word.load(std::memory_order_acquire);
        if (state_kind(word) == STATE_FILTERING) return true;
    }
    return false;
}

bool wait_until_no_worker_filters(HMODULE module, DWORD timeout_ms) {
    const DWORD start = GetTickCount();
    while (some_worker_filters(module)) {
        // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFF00 to
        // 0x00000100 gives 0x200, which is 512 ms.
        if (GetTickCount() - start > timeout_ms) return false;
        Sleep(1);
    }
    return true;
}

namespace {

// The state word packs a kind and one argument, and the kind decides what the argument means: a
// frame, a slot, a command, a mask of instances or a packed pair.
std::string describe_state(uint32_t word) {
    int a = state_argument(word);
    char text[160];
    switch (state_kind(word)) {
    case STATE_NOT_STARTED: return "not started";
    case STATE_IDLE: return "idle";
    case STATE_DONE: return "done";
    case STATE_FILTERING: snprintf(text, sizeof(text), "filtering frame %d", a); break;
    case STATE_RUNNING_COMMAND: snprintf(text, sizeof(text), "running command %d (3 update, 4 init, 10 copying its picture to the host)", a); break;
    case STATE_WAITING_ANSWER:
        snprintf(text, sizeof(text), "waiting for the answer to its call of service slot %d", a);
        break;
    case STATE_IN_FRAME_PROC: snprintf(text, sizeof(text), "in func_proc for frame %d", a); break;
    case STATE_FETCHING: snprintf(text, sizeof(text), "inside the host's fetch of frame %d", a); break;
    case STATE_WAITING_FOR_INSTANCES: {
        std::string which;
        // The argument is a bit mask with bit k for instance k: 5 is binary 101 and prints "0,2".
        for (int k = 0; k < MAX_INSTANCES; ++k) {
            if ((a & (1 << k)) != 0) which += (which.empty() ? "" : ",") + std::to_string(k);
        }
        snprintf(text, sizeof(text), "waiting for instance %s", which.c_str());
        break;
    }
    // Two values share the argument, the instance in the low byte and the channel code above it:
    // 0x302 is instance 2 with code 3.
    case STATE_SERVING:
        snprintf(text, sizeof(text), "serving instance %d's request (channel code %d)", a & 0xff, a >> 8);
        break;
    // A kind without a case above still shows up with its raw word, so the report never leaves a
    // thread out for it.
    default: snprintf(text, sizeof(text), "unknown state word 0x%08x", static_cast<unsigned>(word)); break;
    }
    return text;
}

// Decides the verdict. The host's fetch and every kind of waiting count as not at rest, so a
// thread stuck in one of them makes the stall one inside the plug-in.
bool at_rest(uint32_t word) {
    ThreadStateKind kind = state_kind(word);
    return kind == STATE_NOT_STARTED || kind == STATE_IDLE || kind == STATE_DONE;
}

// A null module gives the path of the test program itself.
std::string module_name(HMODULE module) {
    char path[MAX_PATH] = "?";
    GetModuleFileNameA(module, path, sizeof(path));
    return path;
}

// Prints every state of one table; true when every thread is idle, done or not started.
bool print_states(const char* owner, const ThreadStateTable* table) {
    fprintf(stderr, "TANDREL WATCHDOG: thread states of %s (%u instances)\n", owner, table->instance_count);
    bool every_at_rest = true;
    // The count comes from the module's memory, so it is capped before it is used as an index.
    // With 2 instances the loop covers the host's entry and then the entries of workers 0 and 1.
    unsigned count = table->instance_count <= MAX_INSTANCES ? table->instance_count : MAX_INSTANCES;
    for (unsigned entry = 0; entry < 1 + count; ++entry) {
        uint32_t word = table->entries[entry].word.load(std::memory_order_relaxed);
        uint32_t id = table->entries[entry].thread_id.load(std::memory_order_relaxed);
        std::string who = entry == HOST_STATE_ENTRY ? std::string("host's thread") :
                                                      "instance " + std::to_string(entry - 1) + " worker";
        fprintf(stderr, "TANDREL WATCHDOG:   %-18s thread %5u: %s\n", who.c_str(), id, describe_state(word).c_str());
        // Judged from the same word that was printed, so the line and the verdict agree even if
        // the thread moves on meanwhile.
        every_at_rest = every_at_rest && at_rest(word);
    }
    return every_at_rest;
}

// eip means something only when context_read is true; it stays false for the watchdog's own thread
// and for one that could not be opened, suspended or read.
struct ThreadSnapshot {
    DWORD id;
    DWORD eip;
    bool context_read;
};

// Turns an address into a module's file name and offset: 0x10001234 in a module loaded at
// 0x10000000 ends in "+0x1234". The lookup takes no reference on the module, so there is none to
// release. It goes through the loader, so print_threads calls it only after every thread runs
// again.
std::string where(DWORD address) {
    HMODULE module = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(address)), &module)) {
        return "outside any module";
    }
    std::string name = module_name(module);
    size_t slash = name.find_last_of("\\/");
    char offset[32];
    snprintf(offset, sizeof(offset), "+0x%lx", static_cast<unsigned long>(address - reinterpret_cast<uintptr_t>(module)));
    return name.substr(slash == std::string::npos ? 0 : slash + 1) + offset;
}

// Every thread of the process and where it stands. Each is suspended only while its context is
// read, and nothing is printed meanwhile: a suspended thread may hold the stream's lock.
void print_threads(const ThreadStateTable* const* tables, int table_count) {
    // Filled without any allocation while a thread is suspended, because that thread may hold the
    // heap's lock. The tables serve only to name each thread's role; with a count of 0 the pointer
    // is not touched.
    ThreadSnapshot threads[MAX_THREADS];
    int count = 0;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        fprintf(stderr, "TANDREL WATCHDOG: no thread list (error %lu)\n", GetLastError());
        return;
    }
    THREADENTRY32 entry;
    // The size has to be set before Thread32First, which fails without it.
    entry.dwSize = sizeof(entry);
    for (BOOL more = Thread32First(snapshot, &entry); more && count < MAX_THREADS;
         more = Thread32Next(snapshot, &entry)) {
        // The snapshot holds the threads of the whole system, whatever process id it was asked
        // for.
        if (entry.th32OwnerProcessID != GetCurrentProcessId()) continue;
        ThreadSnapshot& thread = threads[count++];
        thread.id = entry.th32ThreadID;
        thread.eip = 0;
        thread.context_read = false;
        // A thread that suspended itself here would never come to its own ResumeThread. It is
        // already counted, so it is still listed, without an address.
        if (thread.id == GetCurrentThreadId()) continue;
        HANDLE handle = OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_QUERY_INFORMATION, FALSE,
                                   thread.id);
        if (handle == nullptr) continue;
        // After a failed suspend there must be no resume, which could undo a suspension that
        // somebody else made.
        if (SuspendThread(handle) != static_cast<DWORD>(-1)) {
            CONTEXT context;
            memset(&context, 0, sizeof(context));
            context.ContextFlags = CONTEXT_CONTROL;
            if (GetThreadContext(handle, &context)) {
                // Eip exists only in the 32-bit x86 context, which ties this code to 32-bit
                // builds.
                thread.eip = context.Eip;
                thread.context_read = true;
            }
            // Also reached when the context could not be read, so each suspend made here has its
            // resume.
            ResumeThread(handle);
        }
        CloseHandle(handle);
    }
    CloseHandle(snapshot);
    fprintf(stderr, "TANDREL WATCHDOG: %d threads in process %lu\n", count, GetCurrentProcessId());
    // By now every thread has been resumed, so printing and looking up modules can no longer wait
    // for a lock that a suspended thread holds.
    for (int i = 0; i < count; ++i) {
        const ThreadSnapshot& thread = threads[i];
        std::string role = thread.id == GetCurrentThreadId() ? " (this watchdog)" : "";
        for (int t = 0; t < table_count; ++t) {
            for (int entry = 0; entry < STATE_ENTRIES; ++entry) {
                if (tables[t]->entries[entry].thread_id.load(std::memory_order_relaxed) != thread.id) continue;
                role = entry == HOST_STATE_ENTRY ? " (the host's thread)" :
                                                   " (instance " + std::to_string(entry - 1) + " worker)";
            }
        }
        if (thread.context_read) {
            fprintf(stderr, "TANDREL WATCHDOG:   thread %5lu%s: eip 0x%08lx in %s\n", thread.id, role.c_str(),
                    thread.eip, where(thread.eip).c_str());
        } else {
            fprintf(stderr, "TANDREL WATCHDOG:   thread %5lu%s\n", thread.id, role.c_str());
        }
    }
}

// Best effort: Wine's debugger attached to this process prints every thread's stack, then detaches.
void print_backtraces() {
    char script[MAX_PATH];
    char folder[MAX_PATH];
    if (GetTempPathA(sizeof(folder), folder) == 0) return;
    // The process id keeps test programs that run side by side from overwriting each other's
    // script.
    snprintf(script, sizeof(script), "%standrel_watchdog_%lu.txt", folder, GetCurrentProcessId());
    FILE* file = fopen(script, "w");
    if (file == nullptr) return;
    // This process's threads only: "bt all" walks every process of the prefix first, which under
    // load takes longer than the debugger is given.
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot != INVALID_HANDLE_VALUE) {
        THREADENTRY32 entry;
        entry.dwSize = sizeof(entry);
        for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
            if (entry.th32OwnerProcessID == GetCurrentProcessId()) fprintf(file, "bt 0x%lx\n", entry.th32ThreadID);
        }
        CloseHandle(snapshot);
    }
    // Lets go of the process after the last backtrace. A debugger that ends while attached
    // normally takes its process with it, and the caller of print_thread_report wants to go on.
    fputs("detach\n", file);
    fclose(file);
    char command[2 * MAX_PATH];
    snprintf(command, sizeof(command), "winedbg --file \"%s\" %lu", script, GetCurrentProcessId());
    fprintf(stderr, "TANDREL WATCHDOG: backtraces (%s):\n", command);
    // The debugger writes to the same stream from its own process, so the heading has to be out
    // first.
    fflush(stderr);
    STARTUPINFOA startup;
    memset(&startup, 0, sizeof(startup));
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    // The debugger's normal output goes to stderr too, beside the rest of the report. These
    // handles reach it only because CreateProcessA is told to let handles be inherited.
    startup.hStdOutput = GetStdHandle(STD_ERROR_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process;
    if (CreateProcessA(nullptr, command, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        if (WaitForSingleObject(process.hProcess, DEBUGGER_MS) == WAIT_TIMEOUT) {
            TerminateProcess(process.hProcess, 1);
            fprintf(stderr, "TANDREL WATCHDOG: the debugger gave no answer within %lu s\n", DEBUGGER_MS / 1000);
        }
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    } else {
        fprintf(stderr, "TANDREL WATCHDOG: no debugger (error %lu)\n", GetLastError());
    }
    // Only now, since the debugger reads the script while it runs.
    DeleteFileA(script);
}

}  // namespace

void print_thread_report() {
    // Without tables the threads are listed without their roles. Unlike report_stall, this gives
    // no verdict and lets the program go on.
    print_threads(nullptr, 0);
    fflush(stderr);
    if (getenv("TANDREL_WATCHDOG_NO_DEBUGGER") == nullptr) print_backtraces();
    fflush(stderr);
}

namespace {

[[noreturn]] void report_stall(const HostActivity& activity, DWORD quiet_seconds) {
    fprintf(stderr,
            "TANDREL WATCHDOG: no host step finished for %lu s in process %lu; the host's thread %lu is in: %s",
            quiet_seconds, GetCurrentProcessId(), activity.host_thread,
            activity.in_step ? activity.step : "no step (between steps)");
    // A negative frame marks a step that belongs to no frame.
    if (activity.in_step && activity.frame >= 0) fprintf(stderr, " frame %d", activity.frame);
    fprintf(stderr, "; %ld steps finished\n", activity.steps_ended);

    // The program's own module holds a table when the plug-in's code is linked into it.
    const ThreadStateTable* tables[MAX_TABLES];
    std::string owners[MAX_TABLES];
    int table_count = 0;
    HMODULE modules[] = {GetModuleHandleA(nullptr), activity.module};
    for (HMODULE module : modules) {
        const ThreadStateTable* table = thread_state_table(module);
        if (table != nullptr && table_count < MAX_TABLES) {
            owners[table_count] = module_name(module);
            tables[table_count++] = table;
        }
    }
    bool every_at_rest = true;
    for (int i = 0; i < table_count; ++i) {
        // print_states stands first so that && cannot skip it: the second table is printed even
        // when the first already had a busy thread.
        every_at_rest = print_states(owners[i].c_str(), tables[i]) && every_at_rest;
    }
    if (table_count == 0) fprintf(stderr, "TANDREL WATCHDOG: no plug-in loaded: no thread states\n");
    // With no table at all every_at_rest is still true, so the stall counts as outside the
    // plug-in. The verdict is flushed before the threads are suspended and the debugger starts, so
    // it is known even if one of those hangs.
    fprintf(stderr, "%s\n", every_at_rest ? STALL_OUTSIDE_LINE : STALL_INSIDE_LINE);
    fflush(stderr);

    print_threads(tables, table_count);
    fflush(stderr);
    if (getenv("TANDREL_WATCHDOG_NO_DEBUGGER") == nullptr) print_backtraces();
    fprintf(stderr, "TANDREL WATCHDOG: ending the test program with status %u\n", STALL_EXIT_CODE);
    fflush(stderr);
    // Not ExitProcess: the stuck thread may hold the loader lock that the exit would wait for.
    TerminateProcess(GetCurrentProcess(), STALL_EXIT_CODE);
    for (;;) Sleep(INFINITE);
}

DWORD WINAPI watch(void* argument) {
    // The quiet time travels in the pointer's own value, so there is no memory to keep alive or to
    // free.
    const DWORD quiet_ms = static_cast<DWORD>(reinterpret_cast<uintptr_t>(argument));
    // No count of finished steps is -1, so the first poll starts the clock afresh.
    long last_steps = -1;
    DWORD last_change = GetTickCount();
    for (;;) {
        // This wait is both the pause between polls and the way out: setting the event ends it at
        // once instead of after the rest of the pause.
        if (WaitForSingleObject(watchdog_stop, POLL_MS) == WAIT_OBJECT_0) return 0;
        HostActivity activity = host_activity();
        DWORD now = GetTickCount();
        // Only a living host, or a step under way, has something to finish.
        if (!(activity.host_alive || activity.in_step) || activity.steps_ended != last_steps) {
            last_steps = activity.steps_ended;
            // This is the time of the poll that saw the change, not of the step itself. With a
            // quiet time of 2000 ms and the last change seen at 1000, the report comes at the
            // first poll from 3000 on.
            last_change = now;
            continue;
        }
        if (now - last_change >= quiet_ms) report_stall(activity, quiet_ms / 1000);
    }
}

bool command_line_has(const char* flag) {
    // Finds the flag anywhere in the command line, so a form with "=value" after it matches too.
    return strstr(GetCommandLineA(), flag) != nullptr;
}

// The one object of this type is a global, so its constructor runs before main and its destructor
// after it. A test program gets its start line, watchdog and end line just by linking this in.
struct Starter {
    Starter() {
        // GoogleTest's listing is read by CTest, and a death test's child has its stderr matched.
        if (command_line_has("--gtest_list_tests") || command_line_has("--gtest_internal_run_death_test")) return;
        char program[MAX_PATH] = "?";
        GetModuleFileNameA(nullptr, program, sizeof(program));
        fprintf(stderr, "%s %s, process %lu\n", START_LINE, program, GetCurrentProcessId());
        fflush(stderr);
        // Set before the watchdog is decided on, so the end line is printed even when the watchdog
        // is turned off or could not be created.
        started = true;
        DWORD seconds = DEFAULT_QUIET_SECONDS;
        if (const char* text = getenv("TANDREL_WATCHDOG_SECONDS")) seconds = static_cast<DWORD>(atoi(text));
        if (seconds == 0) return;
        // A manual-reset event, not yet set: once the destructor sets it, it stays set, whether
        // watch is waiting at that moment or comes to its wait later.
        watchdog_stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        if (watchdog_stop == nullptr) return;
        watchdog_thread = CreateThread(nullptr, 0, &watch,
                                       reinterpret_cast<void*>(static_cast<uintptr_t>(seconds * 1000)), 0,
                                       &watchdog_thread_id);
    }
    // Runs once the program's own code is over (main has returned, or exit was called): what
    // fails after the end line is the process's end, not the test.
    ~Starter() {
        if (!started) return;
        fprintf(stderr, "%s process %lu\n", END_LINE, GetCurrentProcessId());
        fflush(stderr);
        if (watchdog_thread == nullptr) return;
        // The order matters: set the event, give watch time to return, and only then close the
        // handles. Closing the event first would take away the handle that watch waits on.
        SetEvent(watchdog_stop);
        WaitForSingleObject(watchdog_thread, WATCHDOG_LEAVE_MS);
        CloseHandle(watchdog_thread);
        CloseHandle(watchdog_stop);
    }
    // Stays false when the constructor returns early for a listing or a death test's child, which
    // keeps the end line out of their output as well.
    bool started = false;
} starter;

}  // namespace

}  // namespace test_support
