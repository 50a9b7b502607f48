// The plug-in for any filter counts the copies laid out beside it, so that one Tandrel.auf serves
// every count TandrelWrap.exe was asked for.
#include "front/instance_count.h"

#include "front/body.h"
#include "front/plugin_log.h"

#include <windows.h>

#include <stdio.h>

#if TANDREL_IDENTITY_FROM_BODY

namespace {

int counted_instances = 1;

bool copy_beside(int number) {
    char name[32];
    wsprintfA(name, "korvane-%d.dll", number);
    char path[PLUGIN_PATH_BYTES];
    path_beside_plugin(name, path);
    DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

int instance_count() {
    return counted_instances;
}

void count_instances_beside() {
    int found = 1;
    while (found < MAX_INSTANCES && copy_beside(found + 1)) ++found;
    counted_instances = found;

    // A later copy after a gap: the user's layout is broken, and the copies before it still serve.
    int later = 0;
    for (int number = found + 2; number <= MAX_INSTANCES && later == 0; ++number) {
        if (copy_beside(number)) later = number;
    }
    char line[300];
    if (later != 0) {
        _snprintf(line, sizeof(line) - 1,
                  "Tandrel: korvane-%d.dll is missing while korvane-%d.dll is there: %d instance%s, korvane.dll and "
                  "the copies before the missing one (drop the filter on TandrelWrap.exe again to lay them all out)",
                  found + 1, later, found, found == 1 ? "" : "s");
    } else if (found == 1) {
        _snprintf(line, sizeof(line) - 1,
                  "Tandrel: no korvane-2.dll beside the plug-in: korvane.dll filters alone (drop the filter on "
                  "TandrelWrap.exe to lay out its copies)");
    } else if (found == MAX_INSTANCES && copy_beside(MAX_INSTANCES + 1)) {
        _snprintf(line, sizeof(line) - 1,
                  "Tandrel: %d instances, korvane.dll to korvane-%d.dll; korvane-%d.dll and later are not used (%d at "
                  "most)",
                  found, found, found + 1, MAX_INSTANCES);
    } else {
        _snprintf(line, sizeof(line) - 1, "Tandrel: %d instances, korvane.dll to korvane-%d.dll", found, found);
    }
    line[sizeof(line) - 1] = '\0';
    log_line(line);
}

#endif
