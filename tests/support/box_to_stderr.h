// For test programs that link the plug-in's code: its fatal box goes to stderr, and a fatal end
// that no death test expects fails the program instead of ending it with status 0.
#pragma once

namespace test_support {

// Called inside a death test's statement: the fatal end that follows is the expected one.
void expect_fatal_box();

}  // namespace test_support
