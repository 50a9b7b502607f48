// Loading the body and its numbered copies from the plug-in's own directory.
#include "front/body.h"
#include "front/fatal_error.h"
#include "front/fixed_texts.h"
#include "front/plugin_module.h"

#include <shlwapi.h>
#include <stdio.h>
#include <string.h>

BodyModuleState BodyModule = {nullptr, nullptr, nullptr, false, false, false};
BodyCallbackSet BodyCallbacks = {};

const char BODY_FILE_NAME[] = "korvane.dll";
const char FILTER_TABLE_EXPORT[] = "GetFilterTable";

void path_beside_plugin(const char* file_name, char* path) {
    DWORD length = GetModuleFileNameA(plugin_module, path, PLUGIN_PATH_BYTES);
    // A path that fills the whole buffer was cut short: it names some other folder.
    if (length == 0 || length >= PLUGIN_PATH_BYTES) {
        fatal_error(FATAL_NO_MODULE_PATH, nullptr);
    }
    path[PLUGIN_PATH_BYTES - 1] = '\0';

    // Always beside the plug-in: the system's search path need not include its folder.
    char* name_part = PathFindFileNameA(path);
    size_t directory_length = static_cast<size_t>(name_part - path);
    size_t new_length = directory_length + strlen(file_name);
    if (new_length >= 2047) {
        fatal_error(FATAL_PATH_TOO_LONG, nullptr);
    }
    memcpy(name_part, file_name, strlen(file_name) + 1);
}

HMODULE load_body_dll(const char* file_name) {
    char path[PLUGIN_PATH_BYTES];
    path_beside_plugin(file_name, path);

    HMODULE module = LoadLibraryA(path);
    if (module != nullptr) {
        return module;
    }

    DWORD error = GetLastError();
    char error_text[1024];
    format_system_error(error, error_text, sizeof(error_text));
    char detail[2048];
    detail[sizeof(detail) - 1] = '\0';
    _snprintf(detail, sizeof(detail) - 1, LOAD_FAILURE_DETAIL, file_name, path, error_text);
    fatal_error(FATAL_LOAD_LIBRARY_FAILED, detail);
}
