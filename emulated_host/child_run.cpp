// Child runs of emuhost.exe, for tests whose subject ends the process, and reading their report.
#include "emulated_host/emulated_host.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace emuhost {

namespace {

bool file_exists(const std::string& path) {
    // Only the attributes are queried, so the file is never opened; a directory counts as existing
    // too.
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Lower-case digits only: '9' gives 9 and 'f' gives 15, while 'F' gives -1 and so makes from_hex
// fail.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// Two digits make one byte, high digit first: "4f" becomes 4 * 16 + 15 = 79. An odd length leaves
// bytes empty, but a bad digit further on leaves the bytes decoded before it, so callers that
// ignore the result may hold a partial value. An empty string is a success.
bool from_hex(const std::string& hex, std::string* bytes) {
    bytes->clear();
    if (hex.size() % 2 != 0) {
        return false;
    }
    for (size_t i = 0; i < hex.size(); i += 2) {
        int high = hex_digit(hex[i]);
        int low = hex_digit(hex[i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        *bytes += static_cast<char>(high * 16 + low);
    }
    return true;
}

// A file that cannot be opened and an empty one both give an empty string, which parse_report
// turns down for lack of its header.
std::string read_file(const std::string& path) {
    std::string text;
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return text;
    }
    char buffer[4096];
    size_t count;
    while ((count = fread(buffer, 1, sizeof(buffer), file)) > 0) {
        text.append(buffer, count);
    }
    fclose(file);
    return text;
}

std::string quoted(const std::string& argument) {
    return "\"" + argument + "\"";
}

}  // namespace

// Only a path that starts with '/' is changed: "/tmp/a.dll" becomes "Z:\tmp\a.dll", as Wine maps
// Z: to the Unix root by default. Relative paths and those with a drive letter come back as they
// are.
std::string windows_path(const std::string& path) {
    if (path.empty() || path[0] != '/') {
        return path;
    }
    std::string converted = "Z:" + path;
    for (char& c : converted) {
        if (c == '/') {
            c = '\\';
        }
    }
    return converted;
}

std::string emuhost_exe_path() {
    char own[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, own, sizeof(own));
    // A length equal to the buffer size means that the path was cut off, so it is not used.
    if (length != 0 && length < sizeof(own)) {
        std::string beside(own);
        // The text up to the last separator is kept. Without a separator, npos + 1 wraps to 0 and
        // the bare file name remains.
        beside = beside.substr(0, beside.find_last_of("\\/") + 1) + "emuhost.exe";
        if (file_exists(beside)) {
            return beside;
        }
    }
#ifdef EMUHOST_BUILD_PATH
    return windows_path(EMUHOST_BUILD_PATH);
#else
    return "emuhost.exe";
#endif
}

// Fills only the fields whose keys occur in the text; unknown keys, the header line among them,
// match no branch and are skipped. Lines must end in a bare '\n', since a '\r' would stay in the
// value and "1\r" is not "1".
bool parse_report(const std::string& text, ChildReport* report) {
    if (text.compare(0, 16, "emuhost-report 1") != 0) {
        return false;
    }
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            // A last line without a newline is still read; start then lies past the end and stops
            // the loop.
            end = text.size();
        }
        std::string line = text.substr(start, end - start);
        start = end + 1;
        size_t space = line.find(' ');
        std::string key = line.substr(0, space);
        std::string value = space == std::string::npos ? std::string() : line.substr(space + 1);
        std::string bytes;
        if (key == "box_shown") {
            report->box_shown = value == "1";
        } else if (key == "caption") {
            from_hex(value, &report->caption);
        } else if (key == "message") {
            from_hex(value, &report->message);
        } else if (key == "style") {
            // Base 0 accepts "0x10" as well as "16"; the exit status below is read as decimal
            // only.
            report->style = static_cast<unsigned>(strtoul(value.c_str(), nullptr, 0));
        } else if (key == "exit_called") {
            report->exit_called = value == "1";
        } else if (key == "exit_status") {
            report->exit_status = static_cast<unsigned>(strtoul(value.c_str(), nullptr, 10));
        } else if (key == "end_reached") {
            report->end_reached = value == "1";
        } else if (key == "line" && from_hex(value, &bytes)) {
            // Hex keeps spaces and newlines inside a reported line from breaking the report's own
            // lines. An entry that does not decode is dropped.
            report->lines.push_back(bytes);
        } else if (key == "library" && from_hex(value, &bytes)) {
            report->library_paths.push_back(bytes);
        }
    }
    report->report_found = true;
    return true;
}

// A report with started still false means that no child ran. Otherwise the caller checks timed_out
// and report_found before relying on the parsed fields.
ChildReport run_emuhost_script(const std::string& target, const std::vector<std::string>& arguments,
                               DWORD timeout_ms) {
    ChildReport report;
    char directory[MAX_PATH];
    char report_path[MAX_PATH];
    if (GetTempPathA(sizeof(directory), directory) == 0 || GetTempFileNameA(directory, "emh", 0, report_path) == 0) {
        return report;
    }
    // An empty file until the child writes: a child that dies early leaves no report.
    std::string command = quoted(emuhost_exe_path()) + " script " + quoted(target) + " --report " + quoted(report_path);
    // The caller's options must come before its steps, because the child stops reading options at
    // the first argument without "--".
    for (const std::string& argument : arguments) {
        command += " " + quoted(argument);
    }
    // CreateProcessA takes a non-const command line, so it gets a terminated copy of its own.
    std::vector<char> command_line(command.begin(), command.end());
    command_line.push_back('\0');

    STARTUPINFOA startup;
    memset(&startup, 0, sizeof(startup));
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process;
    if (!CreateProcessA(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        DeleteFileA(report_path);
        return report;
    }
    report.started = true;
    if (WaitForSingleObject(process.hProcess, timeout_ms) != WAIT_OBJECT_0) {
        report.timed_out = true;
        TerminateProcess(process.hProcess, 0xdead);
        // TerminateProcess returns before the child is gone. This wait makes the exit code final
        // and the child's file handles closed before the report is read and deleted.
        WaitForSingleObject(process.hProcess, INFINITE);
    }
    GetExitCodeProcess(process.hProcess, &report.process_exit_code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);

    parse_report(read_file(report_path), &report);
    DeleteFileA(report_path);
    return report;
}

}  // namespace emuhost
