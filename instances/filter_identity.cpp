// The texts every body copy must carry.
#include "instances/filter_identity.h"

#if !TANDREL_IDENTITY_FROM_BODY
#ifndef TANDREL_BODY_TEXTS
#define TANDREL_BODY_TEXTS "sample_body/body_texts.h"
#endif
#include TANDREL_BODY_TEXTS
#endif

namespace {

struct ExpectedText {
    bool known;  // false: the text it stands for was empty or missing, and nothing matches
    uint32_t identity;
};

ExpectedText expected_text_of(const char* text) {
    if (text == nullptr || text[0] == '\0') {
        return ExpectedText{false, 0};
    }
    return ExpectedText{true, identity_value(text)};
}

#if TANDREL_IDENTITY_FROM_BODY
ExpectedText expected_name = {false, 0};
ExpectedText expected_information = {false, 0};
#else
const ExpectedText expected_name = {true, identity_value(BODY_FILTER_NAME)};
const ExpectedText expected_information = {true, identity_value(BODY_FILTER_INFORMATION)};
#endif

// Both sides must be known, so an empty text matches nothing, not even another empty one, although
// both carry identity 0. What is compared is the 32-bit identity, not the text itself.
bool matches(const char* text, const ExpectedText& expected) {
    ExpectedText actual = expected_text_of(text);
    return expected.known && actual.known && actual.identity == expected.identity;
}

}  // namespace

// Instance 0's prepare calls this before a copy is prepared, so both values are set by the time
// prepare checks a copy's texts. Until then known is false in this build and every text fails.
void expect_identity_of_body(const FILTER_DLL* body_table) {
#if TANDREL_IDENTITY_FROM_BODY
    expected_name = expected_text_of(body_table->name);
    expected_information = expected_text_of(body_table->information);
#else
    (void)body_table;
#endif
}

bool has_expected_name(const char* text) { return matches(text, expected_name); }

bool has_expected_information(const char* text) { return matches(text, expected_information); }
