// For death tests of code linked into the test program: the fatal box is written to stderr, where
// the test's expectation can read its code.
#pragma once

namespace test_support {

void show_boxes_on_stderr();

}  // namespace test_support
