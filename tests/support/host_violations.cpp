// A service call the real host would crash on (a record it never gave, to a picture service) fails
// the test that made it, in every test program.
#include "emulated_host/emulated_host.h"

#include <gtest/gtest.h>

namespace {

void fail_the_test(const char* what) {
    ADD_FAILURE() << what;
}

struct Installer {
    Installer() { emuhost::set_violation_handler(&fail_the_test); }
} installer;

}  // namespace
