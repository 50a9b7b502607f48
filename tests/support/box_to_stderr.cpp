// The test program's own MessageBoxA and ExitProcess imports, replaced for the plug-in code linked
// into it.
#include "tests/support/box_to_stderr.h"

#include "emulated_host/emulated_host.h"

#include <windows.h>

#include <stdio.h>

namespace test_support {

namespace {

bool fatal_expected = false;
bool box_shown = false;
void* real_exit_process = nullptr;

int WINAPI box_to_stderr(HWND, LPCSTR text, LPCSTR caption, UINT style) {
    box_shown = true;
    fprintf(stderr, "BOX caption=%s style=%x text=%s\n", caption, style, text);
    fflush(stderr);
    return IDOK;
}

// The plug-in ends with status 0 after its box, which would pass for success.
void WINAPI exit_after_box(UINT status) {
    if (box_shown && !fatal_expected) {
        fprintf(stderr, "unexpected fatal box: failing the test program\n");
        fflush(stderr);
        status = 86;
    }
    reinterpret_cast<void(WINAPI*)(UINT)>(real_exit_process)(status);
}

struct Installer {
    Installer() {
        HMODULE program = GetModuleHandleA(nullptr);
        emuhost::patch_import(program, "USER32.dll", "MessageBoxA", reinterpret_cast<void*>(&box_to_stderr));
        real_exit_process = reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "ExitProcess"));
        emuhost::patch_import(program, "KERNEL32.dll", "ExitProcess", reinterpret_cast<void*>(&exit_after_box));
    }
} installer;

}  // namespace

void expect_fatal_box() {
    fatal_expected = true;
}

}  // namespace test_support
