// filter_texts: reads a filter DLL's own name and information from its table and writes them as a
// header of code page 932 bytes for building Tandrel for that filter; refuses what cannot be run.
#include "host_interface/host_interface.h"
#include "release/filter_file_check.h"

#include <windows.h>

#include <stdio.h>
#include <string.h>

#include <string>

namespace {

// The host shows the name in menus and window titles, the information in a list: texts longer
// than these are not a filter's name or information, and a table of unterminated bytes ends here.
const size_t MAX_NAME_BYTES = 255;
const size_t MAX_INFORMATION_BYTES = 1023;
const int MAX_SETTINGS = 100;  // track bars, and check boxes, a Tandrel instance holds

int refuse(const char* path, const char* format, const char* detail = "") {
    fprintf(stderr, "wrap: %s: ", path);
    fprintf(stderr, format, detail);
    fprintf(stderr, "\n");
    return 1;
}

// The text's length, or max + 1 when it has no terminator within max bytes.
size_t bounded_length(const char* text, size_t max) {
    size_t length = 0;
    while (length <= max && text[length] != '\0') ++length;
    return length;
}

std::string octal_literal(const char* text, size_t length) {
    std::string literal = "\"";
    for (size_t i = 0; i < length; ++i) {
        char escape[8];
        snprintf(escape, sizeof(escape), "\\%03o", static_cast<unsigned>(static_cast<unsigned char>(text[i])));
        literal += escape;
    }
    return literal + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        fprintf(stderr, "usage: filter_texts <filter.auf> <header-to-write> [name-in-messages]\n");
        return 2;
    }
    const char* path = argc == 4 ? argv[3] : argv[1];
    // The file's own bytes first, as TandrelWrap.exe reads them: only then is it loaded and run.
    FilterFileCheck check = check_filter_file(argv[1]);
    if (check.verdict != FILTER_FILE_OK) {
        fprintf(stderr, "wrap: %s\n", describe_filter_file(check, path, false).c_str());
        return 1;
    }

    // No message box of the system's: a missing dependency is reported here instead.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE module = LoadLibraryA(argv[1]);
    if (module == nullptr) {
        char text[64];
        snprintf(text, sizeof(text), "%lu", GetLastError());
        return refuse(path, "cannot be loaded (Windows error %s; does it need DLLs that are missing?)", text);
    }
    GetFilterTableFunc entry = reinterpret_cast<GetFilterTableFunc>(
        reinterpret_cast<void*>(GetProcAddress(module, "GetFilterTable")));
    if (entry == nullptr) return refuse(path, "exports no GetFilterTable: it is not an AviUtl filter");
    const FILTER_DLL* table = entry();
    if (table == nullptr) return refuse(path, "GetFilterTable returned no table");
    if (table->func_proc == nullptr) {
        return refuse(path, "its table has no func_proc: the filter filters no pictures, so there is "
                            "nothing to run in parallel");
    }
    if (table->track_n > MAX_SETTINGS || table->check_n > MAX_SETTINGS) {
        return refuse(path, "has more than 100 track bars or check boxes, more than Tandrel holds");
    }

    struct Text {
        const char* what;
        const char* value;
        size_t max;
    } texts[] = {{"name", table->name, MAX_NAME_BYTES}, {"information", table->information, MAX_INFORMATION_BYTES}};
    std::string header =
        "// The wrapped filter's name and information, as its table gives them (code page 932 bytes),\n"
        "// written by tools/wrap.sh.\n"
        "#pragma once\n\n";
    const char* macros[] = {"BODY_FILTER_NAME", "BODY_FILTER_INFORMATION"};
    for (int i = 0; i < 2; ++i) {
        const Text& text = texts[i];
        if (text.value == nullptr || text.value[0] == '\0') {
            return refuse(path, "its %s is empty: Tandrel tells the copies of a filter by its name and information",
                          text.what);
        }
        size_t length = bounded_length(text.value, text.max);
        if (length > text.max) {
            char detail[160];
            snprintf(detail, sizeof(detail), "its %s is longer than %u bytes, more than a filter's %s can be",
                     text.what, static_cast<unsigned>(text.max), text.what);
            return refuse(path, "%s", detail);
        }
        header += std::string("#define ") + macros[i] + " " + octal_literal(text.value, length) + "\n";
    }

    FILE* out = fopen(argv[2], "wb");
    if (out == nullptr) return refuse(argv[2], "cannot be written");
    bool written = fwrite(header.data(), 1, header.size(), out) == header.size();
    written = fclose(out) == 0 && written;
    if (!written) {
        DeleteFileA(argv[2]);
        return refuse(argv[2], "cannot be written");
    }
    printf("%s", header.c_str());
    return 0;
}
