/*
 * Checks TryStrToInt and StrToInt against a table of integer text. The accepted form is optional
 * leading spaces, then either signed decimal within the int32 range or one of five hex prefixes
 * with one to eight digits taken as the 32 bits. Anything else, trailing blanks, tabs and an
 * embedded NUL included, gives nullopt from TryStrToInt, while StrToInt raises EConvertError
 * quoting the text.
 */
#include "platform/ConvertError.h"
#include "app/core/IntText.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>

namespace {

using spectr::StrToInt;
using spectr::TryStrToInt;

// An empty expected value means the text is not integer text.
struct Case {
    const char* text;
    std::optional<std::int32_t> expected;
};

// Worked rows: "$FFFFFFFF" sets all 32 bits and reads -1, and "$80000000" reads INT32_MIN; decimal
// has no such wrap, so "2147483648" and "4294967296" are rejected.
const Case kCases[] = {
    // Decimal, with blanks and signs in front.
    {"0", 0},
    {"7", 7},
    {"   42", 42},
    {"+5", 5},
    {"-5", -5},
    {" -17", -17},
    {"-0", 0},
    {"007", 7},
    {"2147483647", INT32_MAX},
    {"-2147483648", INT32_MIN},
    {"+2147483647", INT32_MAX},
    {"2147483648", std::nullopt},
    {"-2147483649", std::nullopt},
    {"4294967296", std::nullopt},
    {"99999999999999999999999", std::nullopt},
    // Hex: the five prefixes, one to eight digits, taken as the 32 bits.
    {"0x1F4", 500},
    {"0X1f4", 500},
    {"x10", 16},
    {"X10", 16},
    {"$10", 16},
    {"  $ff", 255},
    {"$FFFFFFFF", -1},
    {"$80000000", INT32_MIN},
    {"0x7FFFFFFF", INT32_MAX},
    {"$00000010", 16},
    {"$000000010", std::nullopt}, // nine digits
    {"$123456789", std::nullopt},
    {"$", std::nullopt},
    {"0x", std::nullopt},
    {"$1G", std::nullopt},
    {"00x5", std::nullopt},
    // A sign belongs to decimal digits only.
    {" -0x10", std::nullopt},
    {"-$10", std::nullopt},
    {"+x10", std::nullopt},
    // Not integer text at all.
    {"", std::nullopt},
    {"   ", std::nullopt},
    {"+", std::nullopt},
    {"-", std::nullopt},
    {"+-5", std::nullopt},
    {"500px", std::nullopt},
    {"12 ", std::nullopt},
    {"1 2", std::nullopt},
    {"\t5", std::nullopt},
    {"1e3", std::nullopt},
    {"yes", std::nullopt},
    {"3z", std::nullopt},
};

TEST(IntText, TableOfCases)
{
    for (const Case& c : kCases) {
        EXPECT_EQ(TryStrToInt(c.text), c.expected) << "text: [" << c.text << "]";
    }
}

TEST(IntText, EmbeddedNulIsNotIntegerText)
{
    // The length-4 string keeps the NUL and the "3" after it, which a C string would drop; the
    // whole text must still be rejected.
    EXPECT_EQ(TryStrToInt(std::string("12\0" "3", 4)), std::nullopt);
}

TEST(IntText, StrToIntRaisesConversionErrorWithTheText)
{
    const char* const texts[] = {"abc", "", "500px"};
    for (const char* text : texts) {
        try {
            StrToInt(text);
            ADD_FAILURE() << "no exception for [" << text << "]";
        } catch (const spectr::EConvertError& e) {
            EXPECT_EQ(std::string(e.what()), "'" + std::string(text) + "' is not a valid integer value.");
        }
    }
    // StrToInt takes what TryStrToInt takes, here a leading blank with a hex prefix.
    EXPECT_EQ(StrToInt(" 0x1F4"), 500);
}

} // namespace
