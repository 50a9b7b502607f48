// The allocation functions the shipped DLLs use, on the C runtime's malloc and free.
//
// The C++ runtime's own nothrow new is built with exceptions: linking it brings in the exception
// allocator, the unwinder and, through their locks, the thread library, whose per-load state is
// never released when the DLL is unloaded. Replacing these functions keeps all of that out.
// A plain (throwing) new is deliberately not defined: code in the DLLs allocates with nothrow new.
#include <new>
#include <stdlib.h>

void* operator new(size_t size, const std::nothrow_t&) noexcept {
    return malloc(size != 0 ? size : 1);
}

void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    return malloc(size != 0 ? size : 1);
}

void operator delete(void* block) noexcept {
    free(block);
}

void operator delete[](void* block) noexcept {
    free(block);
}

void operator delete(void* block, size_t) noexcept {
    free(block);
}

void operator delete[](void* block, size_t) noexcept {
    free(block);
}

void operator delete(void* block, const std::nothrow_t&) noexcept {
    free(block);
}

void operator delete[](void* block, const std::nothrow_t&) noexcept {
    free(block);
}
