// Windows error codes as text for the fatal box's detail.
#include "front/fatal_error.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The '#' fill leaves no terminator inside the buffer beforehand, so the text returned ends where
// format_system_error wrote its own.
std::string formatted(uint32_t code, int out_size = 1024) {
    std::string out(static_cast<size_t>(out_size), '#');
    format_system_error(code, &out[0], out_size);
    return std::string(out.c_str());
}

TEST(SystemError, AKnownCodeGivesEightHexDigitsAndTheSystemTextWithoutItsLineEnd) {
    std::string text = formatted(126);
    // Digits and parentheses alone make 10 characters, so passing 11 proves there is system text
    // between them; it also keeps back() off an empty string.
    ASSERT_GT(text.size(), 11u);
    EXPECT_EQ(text.substr(0, 9), "0000007e(");
    EXPECT_EQ(text.back(), ')');
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_EQ(text.find('\n'), std::string::npos);
}

TEST(SystemError, ACodeWithoutTextAndTheTopBitSetPrintsAsANegativeDecimal) {
    // As a signed 32-bit value, 0xE0001234 is 3758101044 - 4294967296 = -536866252.
    EXPECT_EQ(formatted(0xE0001234u), "e0001234(-536866252)");
}

TEST(SystemError, ATextWithInsertSequencesIsFetchedWithoutFillingThem) {
    // ERROR_BAD_EXE_FORMAT reads "%1 is not a valid ..." and has no value for %1.
    std::string text = formatted(193);
    EXPECT_EQ(text.substr(0, 9), "000000c1(");
    EXPECT_NE(text.find("%1"), std::string::npos) << text;
}

TEST(SystemError, TheResultNeverExceedsTheBuffer) {
    std::string out(16, '#');
    // The size counts the terminator: 10 leaves room for eight digits and the "(", and the six '#'
    // from index 10 on must survive.
    format_system_error(126, &out[0], 10);
    EXPECT_EQ(std::string(out.c_str()), "0000007e(");
    EXPECT_EQ(out.substr(10), "######");
}

struct CrlfCase {
    const char* text;
    const char* expected;
};

class StripTrailingCrlf : public ::testing::TestWithParam<CrlfCase> {};

TEST_P(StripTrailingCrlf, RemovesAtMostOneFinalPair) {
    // The stripping works in place, so each case needs a writable copy of its literal.
    std::string text = GetParam().text;
    strip_trailing_crlf(&text[0]);
    EXPECT_EQ(std::string(text.c_str()), GetParam().expected);
}

// A doubled pair loses only its last half, a lone '\r' or '\n' stays, and "" and "\n" are shorter
// than a pair.
INSTANTIATE_TEST_SUITE_P(Texts, StripTrailingCrlf,
                         ::testing::Values(CrlfCase{"text\r\n", "text"}, CrlfCase{"text\r\n\r\n", "text\r\n"},
                                           CrlfCase{"\r\n", ""}, CrlfCase{"text\n", "text\n"},
                                           CrlfCase{"text\r", "text\r"}, CrlfCase{"", ""},
                                           CrlfCase{"\n", "\n"}));

}  // namespace
