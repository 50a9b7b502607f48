// The identity value of a filter's name and information texts, and the values the plug-in
// expects of every body copy, derived at build time from the body's own texts.
#pragma once

#include <stdint.h>

#ifndef TANDREL_BODY_TEXTS
#define TANDREL_BODY_TEXTS "sample_body/body_texts.h"
#endif
#include TANDREL_BODY_TEXTS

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

constexpr uint32_t EXPECTED_NAME_IDENTITY = identity_value(BODY_FILTER_NAME);
constexpr uint32_t EXPECTED_INFORMATION_IDENTITY = identity_value(BODY_FILTER_INFORMATION);
