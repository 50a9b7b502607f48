// The test program's own MessageBoxA import, replaced by one that writes the box to stderr.
#include "tests/support/box_to_stderr.h"

#include "emulated_host/emulated_host.h"

#include <windows.h>

#include <stdio.h>

namespace test_support {

static int WINAPI box_to_stderr(HWND, LPCSTR text, LPCSTR caption, UINT style) {
    fprintf(stderr, "BOX caption=%s style=%x text=%s\n", caption, style, text);
    fflush(stderr);
    return IDOK;
}

void show_boxes_on_stderr() {
    emuhost::patch_import(GetModuleHandleA(nullptr), "USER32.dll", "MessageBoxA",
                          reinterpret_cast<void*>(&box_to_stderr));
}

}  // namespace test_support
