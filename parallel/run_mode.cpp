// Tandrel.ini: [Tandrel] mode=auto|alone|parallel.
#include "parallel/run_mode.h"

#include "front/plugin_log.h"
#include "front/plugin_module.h"

#include <windows.h>

const wchar_t RUN_MODE_FILE_NAME[] = L"Tandrel.ini";

namespace {

bool mode_read = false;
RunMode mode = MODE_AUTO;

const int MAX_VALUE_CHARS = 64;

struct ModeName {
    const wchar_t* name;
    RunMode mode;
    const char* meaning;
};

const ModeName MODE_NAMES[] = {
    {L"auto", MODE_AUTO, "runs where they pay, checked for history"},
    {L"alone", MODE_ALONE, "the body filters every frame alone"},
    {L"parallel", MODE_PARALLEL, "runs where they pay, never checked for history"},
};

RunMode read_mode() {
    wchar_t path[MAX_PATH * 4];
    if (!path_beside_plugin(RUN_MODE_FILE_NAME, path, sizeof(path) / sizeof(path[0]))) {
        log_line("Tandrel: no Tandrel.ini (its path is too long): mode=auto");
        return MODE_AUTO;
    }
    DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        log_line("Tandrel: no Tandrel.ini: mode=auto");
        return MODE_AUTO;
    }
    wchar_t value[MAX_VALUE_CHARS];
    DWORD length = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                       ? 0
                       : GetPrivateProfileStringW(L"Tandrel", L"mode", L"", value, MAX_VALUE_CHARS, path);
    if (length == 0) {
        log_line("Tandrel: Tandrel.ini has no mode in [Tandrel]: mode=auto");
        return MODE_AUTO;
    }
    char line[200];
    for (const ModeName& known : MODE_NAMES) {
        if (lstrcmpiW(value, known.name) == 0) {
            char name[16];
            WideCharToMultiByte(CP_ACP, 0, known.name, -1, name, sizeof(name), nullptr, nullptr);
            wsprintfA(line, "Tandrel: Tandrel.ini: mode=%s (%s)", name, known.meaning);
            log_line(line);
            return known.mode;
        }
    }
    char shown[MAX_VALUE_CHARS * 2];
    if (WideCharToMultiByte(CP_ACP, 0, value, -1, shown, sizeof(shown), nullptr, nullptr) == 0) shown[0] = '\0';
    wsprintfA(line, "Tandrel: Tandrel.ini: mode=%s is none of auto, alone, parallel: mode=auto", shown);
    log_line(line);
    return MODE_AUTO;
}

}  // namespace

RunMode run_mode() {
    if (!mode_read) {
        mode = read_mode();
        mode_read = true;
    }
    return mode;
}
