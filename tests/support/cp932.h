// Expected texts written in UTF-8 in the tests, turned into the code page 932 bytes the plug-in shows.
#pragma once

#include <string>

namespace test_support {

std::string cp932(const char* utf8);

}  // namespace test_support
