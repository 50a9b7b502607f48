// emuhost: shows a plug-in's table, or runs a script of host callbacks against a plug-in or filter.
#include "emulated_host/emulated_host.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

using namespace emuhost;

namespace {

const char USAGE[] =
    "usage: emuhost show <plugin-folder>\n"
    "       emuhost script <plugin-or-dll> [--report FILE] [--fake-module-path PATH] [--fail-module-path]\n"
    "                      [--fail-import CreateEventA|_beginthreadex|WaitForMultipleObjects] [--size WxH] [--frames N] step...\n"
    "steps: table init proc:F update:S track:I=V check:I=V exit unload\n"
    "show: loads <plugin-folder>\\Tandrel.auf and prints the filter it presents (name, settings, flags).\n"
    "script: loads the plug-in or filter DLL and runs the steps in order, one result line each;\n"
    "  --report FILE writes the results and any fatal box there, --fail-* inject failures.\n"
    "       emuhost --help: this text\n";

// A step's result goes to stdout and into the report.
void step_line(const char* format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    _vsnprintf(line, sizeof(line) - 1, format, args);
    va_end(args);
    // _vsnprintf writes no terminator when the text fills the space it was given, so the last byte
    // is set here; longer lines are cut to 1023 characters.
    line[sizeof(line) - 1] = '\0';
    printf("%s\n", line);
    // A later step may end the process abruptly, and output still in the buffer would be lost with
    // it.
    fflush(stdout);
    add_report_line(line);
}

// Strings in a filter's table may be null, which printf's %s does not allow.
const char* text_or_empty(const char* text) {
    return text != nullptr ? text : "";
}

// FNV-1a over the picture's bytes: lets a parent compare pictures across processes.
uint32_t picture_hash(const std::vector<uint8_t>& picture) {
    // A picture without bytes hashes to this start value and is printed as 811c9dc5.
    uint32_t hash = 2166136261U;
    for (uint8_t byte : picture) {
        hash = (hash ^ byte) * 16777619U;
    }
    return hash;
}

// Prints the table as it stands before init runs, then calls init and exit once each. Returns 1
// when the file does not load or has no table, else 0, whatever the two callbacks returned.
int show(const char* folder) {
    std::string path = windows_path(folder);
    // The folder may come with or without its final separator: "/opt/host" becomes "Z:\opt\host"
    // and then "Z:\opt\host\Tandrel.auf".
    if (!path.empty() && path.back() != '\\' && path.back() != '/') {
        path += '\\';
    }
    path += "Tandrel.auf";
    Host host{ClipGeometry()};
    if (!host.load(path.c_str())) {
        // The error code belongs to the thread and any later Windows call may replace it, so
        // nothing should come between the failed load and this read.
        printf("cannot load %s: error %lu\n", path.c_str(), GetLastError());
        return 1;
    }
    FILTER_DLL* fp = host.get_table();
    if (fp == nullptr) {
        printf("%s: no filter table\n", path.c_str());
        return 1;
    }
    printf("flag 0x%08x\n", static_cast<unsigned>(fp->flag));
    printf("name %s\n", text_or_empty(fp->name));
    printf("information %s\n", text_or_empty(fp->information));
    printf("track_n %d\n", fp->track_n);
    for (int i = 0; i < fp->track_n; ++i) {
        // Each array is tested by itself: a table may give a count and leave out some arrays,
        // whose entries then print as 0 or as empty text.
        printf("track %d %s default %d min %d max %d\n", i, fp->track_name ? text_or_empty(fp->track_name[i]) : "",
               fp->track_default ? fp->track_default[i] : 0, fp->track_s ? fp->track_s[i] : 0,
               fp->track_e ? fp->track_e[i] : 0);
    }
    printf("check_n %d\n", fp->check_n);
    for (int i = 0; i < fp->check_n; ++i) {
        printf("check %d %s default %d\n", i, fp->check_name ? text_or_empty(fp->check_name[i]) : "",
               fp->check_default ? fp->check_default[i] : 0);
    }
    CallResult init = host.init();
    printf("init called %d value %d\n", init.called ? 1 : 0, init.value);
    CallResult exit = host.exit();
    printf("exit called %d value %d\n", exit.called ? 1 : 0, exit.value);
    host.unload();
    return 0;
}

void print_call(const char* step, const CallResult& result) {
    step_line("%s called %d value %d", step, result.called ? 1 : 0, result.value);
}

// Returns false only for a step it cannot read. A callback that was not called or that returned 0
// still counts as a step done; its outcome is in the printed line.
bool run_step(Host& host, const char* step) {
    int a = 0;
    int b = 0;
    if (strcmp(step, "table") == 0) {
        FILTER_DLL* fp = host.get_table();
        if (fp == nullptr) {
            step_line("table null");
        } else {
            step_line("table flag 0x%08x name %s", static_cast<unsigned>(fp->flag), text_or_empty(fp->name));
        }
    } else if (strcmp(step, "init") == 0) {
        print_call("init", host.init());
    } else if (strcmp(step, "exit") == 0) {
        // sscanf's count of converted numbers picks the branch: "track:1=5" gives 2, with a = 1
        // and b = 5, while "track:1" gives 1, fails every test and ends as an unknown step.
        print_call("exit", host.exit());
    } else if (sscanf(step, "proc:%d", &a) == 1) {
        ProcResult result = host.proc(a);
        // The hash stands in for the picture, so a parent process can compare results from the
        // report lines alone.
        step_line("proc %d called %d value %d w %d h %d hash %08x", a, result.called ? 1 : 0, result.value, result.w,
                  result.h, picture_hash(result.picture));
    } else if (sscanf(step, "update:%d", &a) == 1) {
        print_call("update", host.update(a));
    } else if (sscanf(step, "track:%d=%d", &a, &b) == 2) {
        print_call("track", host.set_track(a, b));
    } else if (sscanf(step, "check:%d=%d", &a, &b) == 2) {
        print_call("check", host.set_check(a, b));
    } else if (strcmp(step, "unload") == 0) {
        host.unload();
        step_line("unload");
    } else {
        step_line("unknown step %s", step);
        return false;
    }
    return true;
}

// Works in a fixed order: options, load, import patches, steps. Returns 0 when every step was
// read, 2 for a bad option, a failed load or a failed patch, and 3 for an unknown step.
int script(int argc, char** argv) {
    std::string target = windows_path(argv[2]);
    ClipGeometry geometry;
    const char* fake_path = nullptr;
    bool fail_path = false;
    std::vector<std::string> failing_imports;
    // Arguments 0 to 2 are the program, "script" and the target. i is kept after the option loop,
    // where it points at the first step.
    int i = 3;
    for (; i < argc && strncmp(argv[i], "--", 2) == 0; ++i) {
        // An option that lacks its value matches no branch below and is turned down as unknown.
        bool has_value = i + 1 < argc;
        if (strcmp(argv[i], "--report") == 0 && has_value) {
            set_report_path(argv[++i]);
        } else if (strcmp(argv[i], "--fake-module-path") == 0 && has_value) {
            fake_path = argv[++i];
        } else if (strcmp(argv[i], "--fail-module-path") == 0) {
            fail_path = true;
        } else if (strcmp(argv[i], "--fail-import") == 0 && has_value) {
            // Names are only collected here; they are checked after the load, since patching needs
            // the loaded module.
            failing_imports.push_back(argv[++i]);
        } else if (strcmp(argv[i], "--size") == 0 && has_value &&
                   sscanf(argv[i + 1], "%dx%d", &geometry.w, &geometry.h) == 2) {
            // The size is parsed before its argument is consumed: "640x480" converts two numbers
            // and is skipped here, while "640" converts one and is reported as an unknown option.
            ++i;
        } else if (strcmp(argv[i], "--frames") == 0 && has_value) {
            geometry.frame_n = atoi(argv[++i]);
        } else {
            fprintf(stderr, "unknown option %s\n%s", argv[i], USAGE);
            return 2;
        }
    }

    // Never destroyed: a script may end with the plug-in's workers still running, and unloading
    // it under them would crash the process instead of ending it.
    Host* host = new Host(geometry);
    if (!host->load(target.c_str())) {
        step_line("load failed error %lu", GetLastError());
        write_report_at_end();
        return 2;
    }
    record_load_library(host->module());
    // Patches go in after the load and before the first step, so every callback the steps make
    // runs with them. After one fails, the && skips the remaining ones.
    bool injected = true;
    if (fake_path != nullptr) {
        injected = injected && inject_fake_module_path(host->module(), fake_path);
    }
    if (fail_path) {
        injected = injected && inject_module_path_failure(host->module());
    }
    for (const std::string& name : failing_imports) {
        if (name == "CreateEventA") {
            injected = injected && inject_create_event_failure(host->module());
        } else if (name == "_beginthreadex") {
            injected = injected && inject_beginthreadex_failure(host->module());
        } else if (name == "WaitForMultipleObjects") {
            injected = injected && inject_wait_failure(host->module());
        } else {
            // An import name without an injector counts as a failed patch, so a misspelt name
            // stops the run.
            injected = false;
        }
    }
    // Without the requested failure in place, the steps would test a different case, so none of
    // them runs.
    if (!injected) {
        step_line("injection failed: the module lacks an import to patch");
        write_report_at_end();
        return 2;
    }

    // Steps run in command-line order on the same host, so each sees the state left by those
    // before it. The first unknown one ends the run, with the earlier lines already reported.
    for (; i < argc; ++i) {
        if (!run_step(*host, argv[i])) {
            write_report_at_end();
            return 3;
        }
    }
    write_report_at_end();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            fputs(USAGE, stdout);
            return 0;
        }
    }
    if (argc == 3 && strcmp(argv[1], "show") == 0) {
        return show(argv[2]);
    }
    if (argc >= 3 && strcmp(argv[1], "script") == 0) {
        return script(argc, argv);
    }
    fputs(USAGE, stderr);
    return 2;
}
