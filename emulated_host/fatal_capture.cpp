// Fatal box capture: a module's MessageBoxA and ExitProcess replaced by recorders, and the report.
#include "emulated_host/emulated_host.h"

#include <stdio.h>

namespace emuhost {

namespace {

// The lock guards the three fields after it, and the functions here that touch them enter it
// first; write_report relies on its caller for that. The two recorders fill the capture,
// add_report_line fills the lines, and write_report reads both.
struct CaptureState {
    CRITICAL_SECTION lock;
    FatalCapture capture;
    std::string report_path;
    std::vector<std::string> lines;
};

// Built on the first call and never deleted, so a recorder called while the process shuts down
// still finds a valid lock.
CaptureState& capture_state() {
    static CaptureState* state = [] {
        CaptureState* created = new CaptureState;
        InitializeCriticalSection(&created->lock);
        return created;
    }();
    return *state;
}

// Two digits per byte keep each value on one report line even when it holds line breaks: "A\n"
// becomes "410a". The unsigned char matters, since a negative byte would index outside the digits.
std::string to_hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char byte : bytes) {
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    return hex;
}

// Called with the lock held.
void write_report(bool end_reached) {
    CaptureState& state = capture_state();
    if (state.report_path.empty()) {
        return;
    }
    FILE* file = fopen(state.report_path.c_str(), "wb");
    if (file == nullptr) {
        return;
    }
    const FatalCapture& capture = state.capture;
    fprintf(file, "emuhost-report 1\n");
    fprintf(file, "box_shown %d\n", capture.box_count > 0 ? 1 : 0);
    fprintf(file, "box_count %d\n", capture.box_count);
    fprintf(file, "caption %s\n", to_hex(capture.caption).c_str());
    fprintf(file, "message %s\n", to_hex(capture.message).c_str());
    fprintf(file, "style 0x%08x\n", capture.style);
    fprintf(file, "exit_called %d\n", capture.exit_called ? 1 : 0);
    fprintf(file, "exit_status %u\n", capture.exit_status);
    fprintf(file, "end_reached %d\n", end_reached ? 1 : 0);
    for (const std::string& line : state.lines) {
        fprintf(file, "line %s\n", to_hex(line).c_str());
    }
    for (const std::string& path : loaded_library_paths()) {
        fprintf(file, "library %s\n", to_hex(path).c_str());
    }
    fclose(file);
}

int WINAPI capturing_message_box(HWND, LPCSTR text, LPCSTR caption, UINT style) {
    CaptureState& state = capture_state();
    EnterCriticalSection(&state.lock);
    // The first box's text and style are kept and later boxes only raise the count: boxes "A" then
    // "B" leave the message "A" and box_count 2.
    if (state.capture.box_count == 0) {
        state.capture.caption = caption != nullptr ? caption : "";
        state.capture.message = text != nullptr ? text : "";
        state.capture.style = style;
    }
    ++state.capture.box_count;
    LeaveCriticalSection(&state.lock);
    fprintf(stderr, "emulated host: message box \"%s\": %s\n", caption != nullptr ? caption : "",
            text != nullptr ? text : "");
    // No window is shown, so nothing waits for a user; the module carries on as if OK had been
    // pressed.
    return IDOK;
}

typedef void(WINAPI* ExitProcessFunc)(UINT);

const UINT UNEXPECTED_FATAL_EXIT_STATUS = 86;

void WINAPI capturing_exit_process(UINT status) {
    CaptureState& state = capture_state();
    EnterCriticalSection(&state.lock);
    // A second call leaves the first status and the written report alone, but still goes on to end
    // the process.
    if (!state.capture.exit_called) {
        state.capture.exit_called = true;
        state.capture.exit_status = status;
        // Written here because real_exit does not return; end_reached is therefore 0 in this
        // report.
        write_report(false);
    }
    // Outside a child run nobody reads a report: a fatal end there is a failure of the test
    // program, never the status 0 a plug-in ends with, which would pass for success.
    bool in_child_run = !state.report_path.empty();
    LeaveCriticalSection(&state.lock);
    if (!in_child_run) {
        fprintf(stderr, "emulated host: the plug-in ended the process outside a child run\n");
        // Only the process status changes: after ExitProcess(0) the process ends with 86 while the
        // capture keeps 0.
        status = UNEXPECTED_FATAL_EXIT_STATUS;
    }
    fflush(stdout);
    fflush(stderr);
    // Looked up in kernel32 itself, so the call cannot land in a patched import entry and come
    // back here.
    ExitProcessFunc real_exit = reinterpret_cast<ExitProcessFunc>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "ExitProcess")));
    real_exit(status);
}

}  // namespace

// Both patches are tried before the results are combined, so a module that lacks one import still
// gets the other recorder, although the answer is false.
bool capture_fatal_box(HMODULE module) {
    bool box = patch_import(module, "USER32.dll", "MessageBoxA", reinterpret_cast<void*>(capturing_message_box)) != nullptr;
    bool exit = patch_import(module, "KERNEL32.dll", "ExitProcess", reinterpret_cast<void*>(capturing_exit_process)) != nullptr;
    return box && exit;
}

FatalCapture fatal_capture() {
    CaptureState& state = capture_state();
    EnterCriticalSection(&state.lock);
    FatalCapture copy = state.capture;
    LeaveCriticalSection(&state.lock);
    return copy;
}

// The report path stays set, so a reset does not turn a child run into an ordinary one.
void reset_fatal_capture() {
    CaptureState& state = capture_state();
    EnterCriticalSection(&state.lock);
    state.capture = FatalCapture();
    state.lines.clear();
    LeaveCriticalSection(&state.lock);
}

void set_report_path(const char* path) {
    CaptureState& state = capture_state();
    EnterCriticalSection(&state.lock);
    // Null counts as empty, which also makes capturing_exit_process treat the process as being
    // outside a child run.
    state.report_path = path != nullptr ? path : "";
    LeaveCriticalSection(&state.lock);
}

void add_report_line(const std::string& line) {
    CaptureState& state = capture_state();
    EnterCriticalSection(&state.lock);
    state.lines.push_back(line);
    LeaveCriticalSection(&state.lock);
}

void write_report_at_end() {
    CaptureState& state = capture_state();
    EnterCriticalSection(&state.lock);
    write_report(true);
    LeaveCriticalSection(&state.lock);
}

}  // namespace emuhost
