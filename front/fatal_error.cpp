// The fatal error box: the one way the plug-in reports a condition it cannot handle.
#include "front/fatal_error.h"

#include "front/fixed_texts.h"
#include "front/plugin_module.h"

#include <windows.h>
#include <shlwapi.h>
#include <stdio.h>
#include <string.h>

// Shows a fatal code in a modal message box and then ends the process; the helpers below it turn a
// Windows error code into text that a caller can pass in as the detail. The caption is the
// plug-in's own file name, or a fixed text when its path cannot be read in full. Messages are
// built in fixed stack buffers and cut to fit.
void fatal_error(int code, const char* detail) {
    char path[2048];
    const char* caption = FALLBACK_CAPTION;
    DWORD length = GetModuleFileNameA(plugin_module, path, sizeof(path));
    // A return equal to the buffer size means the path was cut short, so the fallback caption
    // stays.
    if (length != 0 && length < sizeof(path)) {
        path[sizeof(path) - 1] = '\0';
        // caption now points into path, so path must stay in scope until the box closes.
        caption = PathFindFileNameA(path);
    }

    char message[2048];
    message[sizeof(message) - 1] = '\0';
    if (detail != nullptr) {
        // _snprintf adds no terminator when the text fills its limit; the zero stored beforehand
        // in the last byte ends a cut message.
        _snprintf(message, sizeof(message) - 1, FATAL_MESSAGE_WITH_DETAIL, FATAL_SOURCE_TAG, code, detail);
    } else {
        _snprintf(message, sizeof(message) - 1, FATAL_MESSAGE_PLAIN, FATAL_SOURCE_TAG, code);
    }

    MessageBoxA(nullptr, message, caption, MB_OK | MB_ICONERROR | MB_TASKMODAL);
    // Reached once the user has dismissed the box. ExitProcess does not return, which keeps the
    // [[noreturn]] promise callers rely on.
    ExitProcess(0);
}

void strip_trailing_crlf(char* text) {
    size_t length = strlen(text);
    // The length test comes first because length - 2 would wrap around on a shorter string.
    if (length >= 2 && text[length - 2] == '\r' && text[length - 1] == '\n') {
        text[length - 2] = '\0';
    }
}

void format_system_error(uint32_t code, char* out, int out_size) {
    if (out == nullptr || out_size <= 0) {
        return;
    }
    char text[1024];
    text[sizeof(text) - 1] = '\0';
    // The texts of some codes hold insert sequences (%1) with no values to fill them.
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                  text, sizeof(text) - 1, nullptr);
    // Set before printing, so a cut result is still terminated; with out_size 1 the result is an
    // empty string.
    out[out_size - 1] = '\0';
    if (length != 0) {
        strip_trailing_crlf(text);
        _snprintf(out, out_size - 1, "%08x(%s)", code, text);
    } else {
        // Code 126 would give 0000007e(126); a code with the top bit set shows as negative in the
        // brackets.
        _snprintf(out, out_size - 1, "%08x(%d)", code, static_cast<int>(code));
    }
}
