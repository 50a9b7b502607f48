// The identity value of a filter's name and information texts, and the values the plug-in
// expects of every body copy: fixed at build time from one filter's texts, or, in the build for
// any filter (TANDREL_IDENTITY_FROM_BODY), taken from the body the plug-in loaded.
#pragma once

#include "host_interface/host_interface.h"

#include <stdint.h>

const uint32_t IDENTITY_START = 0x6A09E667u;
const int IDENTITY_ROTATION = 5;

constexpr uint32_t rotate_left(uint32_t value, int bits) {
    return (value << bits) | (value >> (32 - bits));
}

// Each byte is added as a signed 8-bit value, then the accumulator turns by the rotation.
constexpr uint32_t identity_value(const char* text) {
    uint32_t accumulator = IDENTITY_START;
    for (const char* p = text; *p != '\0'; ++p) {
        accumulator += static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*p)));
        accumulator = rotate_left(accumulator, IDENTITY_ROTATION);
    }
    return accumulator;
}

// The body's table as it stands after the body's own func_init, the same point of its start-up
// at which each copy is checked: a filter that renames itself (from its settings file, in DllMain
// or in func_init) is compared in the same state as its copies. Only the build for any filter
// keeps it; the build for one filter ignores it.
void expect_identity_of_body(const FILTER_DLL* body_table);

// False for an empty or missing text, and for every text while the expected one is empty: a
// body without a name or information cannot be told from any other filter, so no copy passes.
bool has_expected_name(const char* text);
bool has_expected_information(const char* text);
