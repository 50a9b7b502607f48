// Tandrel.log beside the plug-in, and the same lines on the debugger's channel.
#include "front/plugin_log.h"

#include "front/plugin_module.h"

#include <string.h>

namespace {

const wchar_t LOG_FILE_NAME[] = L"Tandrel.log";
const int MAX_LINE_BYTES = 1024;
// Another AviUtl in the same folder may be writing: its hold lasts one line.
const int OPEN_ATTEMPTS = 20;

// Log lines come from the host's thread, but a line written from elsewhere must not interleave.
volatile LONG log_lock = 0;

char tail[LOG_KEEP_BYTES];

void write_all(HANDLE file, const char* bytes, DWORD size) {
    DWORD written = 0;
    WriteFile(file, bytes, size, &written, nullptr);
}

// Keeps the last LOG_KEEP_BYTES, starting at a line, at the head of the file.
void trim(HANDLE file, DWORD size) {
    DWORD keep = size < LOG_KEEP_BYTES ? size : LOG_KEEP_BYTES;
    if (SetFilePointer(file, static_cast<LONG>(size - keep), nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) {
        return;
    }
    DWORD read = 0;
    if (!ReadFile(file, tail, keep, &read, nullptr)) return;
    DWORD first = 0;
    while (first < read && tail[first] != '\n') ++first;
    first = first < read ? first + 1 : read;
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    write_all(file, tail + first, read - first);
    SetEndOfFile(file);
}

HANDLE open_log() {
    wchar_t path[MAX_PATH * 4];
    if (!path_beside_plugin(LOG_FILE_NAME, path, sizeof(path) / sizeof(path[0]))) return INVALID_HANDLE_VALUE;
    for (int attempt = 1;; ++attempt) {
        // Readers may look while it is open; writers take turns.
        HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION || attempt == OPEN_ATTEMPTS) {
            return file;
        }
        Sleep(1);
    }
}

void append_to_file(const char* text, DWORD size) {
    HANDLE file = open_log();
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD file_size = GetFileSize(file, nullptr);
    if (file_size != INVALID_FILE_SIZE) {
        if (file_size + size > LOG_LIMIT_BYTES) trim(file, file_size);
        SetFilePointer(file, 0, nullptr, FILE_END);
        write_all(file, text, size);
    }
    CloseHandle(file);
}

}  // namespace

bool path_beside_plugin(const wchar_t* file_name, wchar_t* path, DWORD capacity) {
    DWORD length = GetModuleFileNameW(plugin_module, path, capacity);
    // A path that fills the whole buffer was cut short: it names some other folder.
    if (length == 0 || length >= capacity) return false;
    DWORD folder = length;
    while (folder > 0 && path[folder - 1] != L'\\' && path[folder - 1] != L'/') --folder;
    size_t name_length = wcslen(file_name);
    if (folder + name_length >= capacity) return false;
    memcpy(path + folder, file_name, (name_length + 1) * sizeof(wchar_t));
    return true;
}

void log_line(const char* line) {
    char text[MAX_LINE_BYTES + 3];
    size_t length = strlen(line);
    if (length > MAX_LINE_BYTES) length = MAX_LINE_BYTES;
    memcpy(text, line, length);
    text[length] = '\n';
    text[length + 1] = '\0';
    OutputDebugStringA(text);

    // The file's lines end as a Windows editor expects.
    text[length] = '\r';
    text[length + 1] = '\n';
    while (InterlockedCompareExchange(&log_lock, 1, 0) != 0) Sleep(0);
    append_to_file(text, static_cast<DWORD>(length + 2));
    InterlockedExchange(&log_lock, 0);
}
