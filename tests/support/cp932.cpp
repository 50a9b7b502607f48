// UTF-8 to code page 932 through the system's own tables.
#include "tests/support/cp932.h"

#include <windows.h>

#include <vector>

namespace test_support {

// Converts by way of UTF-16, asking the system for each length first and filling a buffer of that
// size second. The -1 makes both lengths include the terminating zero, which the returned string
// needs to find its end.
std::string cp932(const char* utf8) {
    int wide_length = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
    std::vector<wchar_t> wide(static_cast<size_t>(wide_length));
    MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide.data(), wide_length);
    int length = WideCharToMultiByte(932, 0, wide.data(), -1, nullptr, 0, nullptr, nullptr);
    std::vector<char> bytes(static_cast<size_t>(length));
    WideCharToMultiByte(932, 0, wide.data(), -1, bytes.data(), length, nullptr, nullptr);
    return std::string(bytes.data());
}

}  // namespace test_support
