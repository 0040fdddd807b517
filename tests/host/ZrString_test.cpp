// String walks under the character sets, the plain helpers, truncating
// conversions, IntToText and the 128-bit arithmetic.
#include "ZrString.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fenv.h>
#include <limits.h>
#include <math.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

using namespace Zorvik;
using ZorvikTest::CharSetScope;

namespace {

// "表" and "ソ" in Shift-JIS: both end in 0x5C, the backslash.
const char HYOU[] = "\x95\x5C";
const char SO[] = "\x83\x5C";

} // namespace

TEST(CharSetTest, LeadBytesPerSet)
{
    struct Case {
        unsigned char byte;
        int charSet;
        int lead;
    };
    // The cases sit on both sides of each range edge. Under set 1 the lead bytes start at 0x81 and
    // end at 0x9F, then run again from 0xE0 to 0xFC, so 0x80, 0xA0, 0xDF and 0xFD give 0. Sets 2
    // to 4 take 0xA4 as a lead byte, which under set 1 is a character by itself.
    const Case cases[] = {
        {0xA4, 1, 0}, {0xA4, 2, 1}, {0xA4, 3, 1}, {0xA4, 4, 1}, {0xA4, 0, 0},
        {0x80, 1, 0}, {0x81, 1, 1}, {0x9F, 1, 1}, {0xA0, 1, 0}, {0xDF, 1, 0},
        {0xE0, 1, 1}, {0xFC, 1, 1}, {0xFD, 1, 0}, {0x80, 2, 1}, {0xFF, 4, 1},
        {0x7F, 3, 0}, {0x5C, 1, 0}, {0x81, 0, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsLeadByte(c.byte, c.charSet), c.lead) << std::hex << int(c.byte) << " set " << c.charSet;
}

TEST(CharSetTest, ChoiceFromTheCodePage)
{
    struct Case {
        int codePage;
        int charSet;
        int charCodePage;
    };
    // Pages 437 and 1252 fall back to set 1 but leave CharCodePage at 0, so the set alone does not
    // tell a real 932 page from the fallback.
    const Case cases[] = {{932, 1, 932}, {936, 4, 936}, {949, 2, 949}, {950, 3, 950}, {437, 1, 0}, {1252, 1, 0}};
    for (const Case& c : cases) {
        // Each case needs an unset character set: a set kept from the case before would be
        // returned again, whatever the page.
        CharSetScope scope(CHARSET_UNSET);
        EXPECT_EQ(ChooseCharSetFromCodePage(c.codePage), c.charSet);
        EXPECT_EQ(CharCodePage, c.charCodePage);
    }
    CharSetScope scope(CHARSET_HANGEUL); // a choice made before the start stays
    CharCodePage = 949;
    EXPECT_EQ(ChooseCharSetFromCodePage(932), CHARSET_HANGEUL);
    EXPECT_EQ(CharCodePage, 949);
}

TEST(CharSetTest, CharKindsInShiftJisText)
{
    // a 表 \ b <lone lead byte>
    const std::string text = std::string("a") + HYOU + "\\b\x83";
    // 0 is a single byte, 1 the first byte of a pair, 2 its second, -1 no character. The 0x5C at
    // position 2 is the tail of a pair, the one at 3 a real backslash. The lone lead byte at 5
    // still counts as 1 although only the terminator follows. Position 7 lies past the terminator
    // at 6, so the walk has to end there and not read on.
    const int expected[] = {0, 1, 2, 0, 0, 1, -1, -1};
    for (int position = 0; position < 8; ++position)
        EXPECT_EQ(GetCharKindAt(text.c_str(), position, 1), expected[position]) << position;
    EXPECT_EQ(GetCharKindAt(text.c_str(), -1, 1), -1);
    EXPECT_EQ(GetCharKindAt("", 0, 1), -1);
}

TEST(CharSetTest, CharKindsDependOnTheSet)
{
    const char* text = "\xA4\xA2x";
    // The same two bytes are one pair under set 2 and two single-byte characters under set 1.
    const int korean[] = {1, 2, 0};
    const int japanese[] = {0, 0, 0};
    for (int position = 0; position < 3; ++position) {
        EXPECT_EQ(GetCharKindAt(text, position, 2), korean[position]);
        EXPECT_EQ(GetCharKindAt(text, position, 1), japanese[position]);
    }
    // A double-byte character under set 2 can hide a following byte from the walk.
    EXPECT_EQ(GetCharKindAt("\xB0\x5C\\", 2, 2), 0);
    EXPECT_EQ(GetCharKindAt("\xB0\x5C\\", 1, 2), 2);
}

TEST(CharSetTest, FindCharSkipsDoubleByteCharacters)
{
    CharSetScope scope(CHARSET_SHIFTJIS);
    const std::string noSlash = std::string(HYOU) + SO + "abc";
    // A plain byte search would stop at offset 1, on the second byte of the first character.
    EXPECT_EQ(FindChar(noSlash.c_str(), '\\'), nullptr);
    const std::string path = std::string("dir") + HYOU + "\\file";
    // "dir" takes 3 bytes and the pair 2, so the real separator is at 5; the 0x5C at 4 must be
    // passed over.
    EXPECT_EQ(FindChar(path.c_str(), '\\'), path.c_str() + 5);
    EXPECT_EQ(FindChar(path.c_str(), 0x95), nullptr); // a lead byte is no character of its own
    // Looking for 0 finds the terminator, as strchr does.
    EXPECT_EQ(FindChar(path.c_str(), 0), path.c_str() + path.size());
    // Under set 2 the Shift-JIS single byte 0xA4 leads a character that swallows the '\\'.
    EXPECT_EQ(FindChar("\xA4\\x", '\\', 2), nullptr);
    EXPECT_STREQ(FindChar("\xA4\\x", '\\', 1), "\\x");
}

TEST(CharSetTest, UpperCaseLeavesDoubleByteCharactersAlone)
{
    CharSetScope scope(CHARSET_SHIFTJIS);
    // 0x83 0x61 is one character whose second byte is 'a'.
    std::string text = std::string("ab") + HYOU + "\x83\x61" + "yz\x83";
    // The change is made in place, so the call gets the string's own buffer. The lone 0x83 at the
    // end must not make the walk step over the terminator.
    UpperCase(&text[0]);
    EXPECT_EQ(text, std::string("AB") + HYOU + "\x83\x61" + "YZ\x83");
    // The literal is split because 'b' is a hex digit and would otherwise become part of the \x61
    // escape.
    std::string korean = "\xB0\x61" "b";
    // The set passed here wins over the scope's Shift-JIS, where 0xB0 is a single byte and the 'a'
    // after it would become 'A'.
    UpperCase(&korean[0], 2);
    EXPECT_EQ(korean, "\xB0\x61" "B");
}

// UTF-8 text as the program gives it: one character of each width, then
// bytes that begin no well-formed sequence, each a character of its own.
struct Utf8Case {
    const char* text;
    std::vector<uint32_t> codePoints; // one per character, U+FFFD for an invalid byte
    std::vector<int> lengths;
};

// The three tests that loop over this table rely on the lengths of an entry adding up to the byte
// count of its text, and on one code point for each length.
const Utf8Case UTF8_CASES[] = {
    {u8"aé€😀", {0x61, 0xE9, 0x20AC, 0x1F600}, {1, 2, 3, 4}},
    {u8"Жж中한", {0x416, 0x436, 0x4E2D, 0xD55C}, {2, 2, 3, 3}},
    {"\x80" "a", {0xFFFD, 0x61}, {1, 1}},                       // a lone continuation byte
    {"\xC3" "a", {0xFFFD, 0x61}, {1, 1}},                       // a lead without its continuation
    {"\xC0\xAF", {0xFFFD, 0xFFFD}, {1, 1}},                     // an overlong '/'
    {"\xE0\x80\xAF", {0xFFFD, 0xFFFD, 0xFFFD}, {1, 1, 1}},      // overlong in three bytes
    {"\xED\xA0\x80", {0xFFFD, 0xFFFD, 0xFFFD}, {1, 1, 1}},      // a surrogate
    {"\xF4\x90\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}, {1, 1, 1, 1}}, // beyond U+10FFFF
    {"\xF0\x9F\x98", {0xFFFD, 0xFFFD, 0xFFFD}, {1, 1, 1}},      // cut by the terminator
    {"\xFF\xFE", {0xFFFD, 0xFFFD}, {1, 1}},
    {"\xF4\x8F\xBF\xBF", {0x10FFFF}, {4}},
};

TEST(Utf8Test, CharactersAreOneToFourBytesAndInvalidBytesStandAlone)
{
    for (const Utf8Case& c : UTF8_CASES) {
        std::vector<uint32_t> codePoints;
        std::vector<int> lengths;
        // The step is the length the decoder reports, so a length of 0 would never end the loop
        // and one too long would jump the terminator. For "\xF0\x9F\x98" the fourth byte is the
        // terminator, so the walk takes three steps of 1 and not one of 4.
        for (const char* p = c.text; *p != 0;) {
            int length = 0;
            codePoints.push_back(DecodeUtf8Char(p, &length));
            EXPECT_EQ(CharLength(p, CHARSET_UTF8), length) << c.text;
            lengths.push_back(length);
            p += length;
        }
        EXPECT_EQ(codePoints, c.codePoints) << c.text;
        EXPECT_EQ(lengths, c.lengths) << c.text;
    }
}

TEST(Utf8Test, CharKindsMarkEveryFollowingByte)
{
    for (const Utf8Case& c : UTF8_CASES) {
        // The expected kinds are built from the lengths: 1, 2, 3, 4 become 0, then 1 2, then 1 2
        // 2, then 1 2 2 2.
        std::vector<int> expected;
        for (int length : c.lengths) {
            expected.push_back(length > 1 ? 1 : 0);
            for (int i = 1; i < length; ++i) expected.push_back(2);
        }
        const int size = static_cast<int>(strlen(c.text));
        // This has to stop the test on a mismatch, since the loop below indexes expected by byte
        // position.
        ASSERT_EQ(static_cast<int>(expected.size()), size) << c.text;
        for (int position = 0; position < size; ++position)
            EXPECT_EQ(GetCharKindAt(c.text, position, CHARSET_UTF8), expected[position]) << c.text << " @" << position;
        EXPECT_EQ(GetCharKindAt(c.text, size, CHARSET_UTF8), -1);
    }
}

TEST(Utf8Test, EncodingGivesBackTheSameBytes)
{
    for (const Utf8Case& c : UTF8_CASES) {
        std::string encoded;
        for (uint32_t codePoint : c.codePoints) {
            // Four bytes hold the longest sequence but no terminator, so the returned length
            // decides how much is appended.
            char bytes[4];
            encoded.append(bytes, static_cast<size_t>(EncodeUtf8Char(codePoint, bytes)));
        }
        // An invalid byte cannot come back: it was decoded to U+FFFD, which encodes as three other
        // bytes. Only entries without it are compared.
        if (std::find(c.codePoints.begin(), c.codePoints.end(), 0xFFFDu) == c.codePoints.end())
            EXPECT_EQ(encoded, c.text);
    }
    char bytes[4];
    EXPECT_EQ(EncodeUtf8Char(0xD800, bytes), 3); // a surrogate is no character: U+FFFD
    EXPECT_EQ(std::string(bytes, 3), "\xEF\xBF\xBD");
}

TEST(Utf8Test, WalksNeverTakeAContinuationByteForACharacter)
{
    // U+0100 is 0xC4 0x80 and U+0161 is 0xC5 0xA1: no continuation byte is
    // ever a letter or a separator, so the walks see only the ASCII ones.
    std::string text = u8"aĀšz\\é";
    // Only the ASCII letters a and z change; š and é keep their case.
    const std::string upper = u8"AĀšZ\\é";
    UpperCase(&text[0], CHARSET_UTF8);
    EXPECT_EQ(text, upper);
    std::string invalid = "\xC3" "a\xE2\x82" "b";
    UpperCase(&invalid[0], CHARSET_UTF8); // cut sequences are single bytes: the letters after them count
    EXPECT_EQ(invalid, "\xC3" "A\xE2\x82" "B");
    const std::string path = u8"données\\Ωλ\\é";
    // The é takes two bytes, so "données" fills offsets 0 to 7 and the first separator is at 8.
    EXPECT_EQ(FindChar(path.c_str(), '\\', CHARSET_UTF8), path.c_str() + 8);
    const char* cut = "\xC3" "a";
    EXPECT_EQ(FindChar(cut, 0xC3, CHARSET_UTF8), cut); // a byte that begins no character is one of its own
    EXPECT_EQ(FindChar(path.c_str(), 0xA9, CHARSET_UTF8), nullptr); // no byte of é is one
    const char* emoji = u8"a😀b";
    // The emoji fills offsets 1 to 4. Offset 3 is inside it and moves back to 1, while 5 is
    // already the start of 'b' and stays.
    EXPECT_EQ(CharBoundaryBefore(emoji, 3, CHARSET_UTF8), 1); // the emoji stays whole
    EXPECT_EQ(CharBoundaryBefore(emoji, 5, CHARSET_UTF8), 5);
    EXPECT_EQ(CharBoundaryBefore("\x95\x5C" "a", 1, CHARSET_SHIFTJIS), 0);
}

TEST(Utf8Test, TheCodePageSwitchesTheWalks)
{
    CharSetScope scope(CHARSET_UNSET);
    SetCharCodePage(65001);
    EXPECT_EQ(CharSet, CHARSET_UTF8);
    EXPECT_EQ(IsUtf8Mode(), 1);
    EXPECT_EQ(ChooseCharSetFromCodePage(932), CHARSET_UTF8); // the start keeps the program's choice
    EXPECT_EQ(CharCodePage, 65001);
    // The current set is UTF-8 here, so a new page has to bring its own set along; the same call
    // made under Shift-JIS further down does not.
    SetCharCodePage(949);
    EXPECT_EQ(CharSet, CHARSET_HANGEUL);
    SetCharSet(CHARSET_UTF8);
    EXPECT_EQ(CharCodePage, 65001);
    SetCharSet(CHARSET_SHIFTJIS);
    SetCharCodePage(949); // outside UTF-8 the page alone leaves the set as it is
    EXPECT_EQ(CharSet, CHARSET_SHIFTJIS);
    EXPECT_EQ(IsUtf8Mode(), 0);
}

TEST(PlainStringTest, CopyAppendLength)
{
    char buffer[32];
    char* end = CopyString(buffer, "abc");
    EXPECT_EQ(end, buffer + 3);
    EXPECT_EQ(*end, '\0');
    AppendString(buffer, "de");
    EXPECT_STREQ(buffer, "abcde");
    EXPECT_EQ(StringLength(buffer), 5);
    // The buffer still holds "abcde", so a copy that left out the terminator after 3 characters
    // would read "123de".
    EXPECT_STREQ(CopyStringN(buffer, "123456", 3), "123");
    EXPECT_STREQ(CopyStringN(buffer, "12", 5), "12");
    wchar_t wide[16] = L"ab";
    AppendStringW(wide, L"cd");
    EXPECT_STREQ(wide, L"abcd");
    EXPECT_EQ(FormatString(buffer, "%s-%03d", "x", 7), 5);
    EXPECT_STREQ(buffer, "x-007");
    // The size of 4 includes the terminator, so three digits are stored, while the result is the
    // full length of 6, as with snprintf.
    EXPECT_EQ(FormatStringN(buffer, 4, "%d", 123456), 6);
    EXPECT_STREQ(buffer, "123");
}

TEST(PlainStringTest, FindString)
{
    struct Case {
        const char* text;
        const char* pattern;
        int at; // -1: not found
    };
    // An empty pattern is found at 0 in "hello" but not in an empty text, where strstr would find
    // it. In "aaab" the try at 0 fails on its third character, and the search must go on from 1,
    // not from behind the partial match.
    const Case cases[] = {
        {"hello", "ll", 2}, {"hello", "hello", 0}, {"hello", "", 0}, {"", "", -1},
        {"", "a", -1},      {"hello", "lo!", -1},  {"aaab", "aab", 1},
    };
    for (const Case& c : cases) {
        const char* found = FindString(c.text, c.pattern);
        EXPECT_EQ(found == nullptr ? -1 : static_cast<int>(found - c.text), c.at) << c.text << " / " << c.pattern;
    }
}

TEST(PlainStringTest, Equality)
{
    // The result is 0 for equal strings, as with strcmp, so it must not be read as a yes or no
    // answer to the name.
    EXPECT_EQ(IsSameString("abc", "abc"), 0);
    // Only equal or not: both orders give 1.
    EXPECT_EQ(IsSameString("abc", "abd"), 1);
    EXPECT_EQ(IsSameString("abd", "abc"), 1);
    EXPECT_EQ(IsSameString("", ""), 0);
    EXPECT_EQ(IsSameStringN("abc", "abd", 2), 0);
    EXPECT_EQ(IsSameStringN("abc", "abd", 3), 1);
    EXPECT_EQ(IsSameStringN("ab", "ab", 10), 0); // stops after the shared terminator
    // The count reaches past the terminators, but the bytes behind them are not compared.
    EXPECT_EQ(IsSameStringN("ab\0x", "ab\0y", 4), 0);
    EXPECT_EQ(IsSameStringN("ab", "abc", 3), 1);
}

TEST(PlainMemoryTest, FillCopyMoveCompare)
{
    unsigned char bytes[16] = {};
    // Three 32-bit values fill bytes 1 to 12, lowest byte first: 0x44 comes at 1 and 0x11 at 12.
    // Bytes 0 and 13 show that nothing outside was written.
    MemFill32(bytes + 1, 0x11223344u, 3); // unaligned
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(bytes[1], 0x44);
    EXPECT_EQ(bytes[12], 0x11);
    EXPECT_EQ(bytes[13], 0);
    MemFill(bytes, 7, 4);
    EXPECT_EQ(bytes[3], 7);
    char text[] = "abcdef";
    // A simple forward copy would read bytes it had just written and give "ababab".
    MemMove(text + 2, text, 4); // overlapping
    EXPECT_STREQ(text, "ababcd");
    MemCopy(text, "XY", 2);
    EXPECT_STREQ(text, "XYabcd");
    EXPECT_EQ(IsSameMemory("abc", "abd", 2), 0);
    EXPECT_EQ(IsSameMemory("abc", "abd", 3), 1);
    EXPECT_EQ(IsSameMemory("a", "b", 0), 0);
}

TEST(NumberTest, ConversionsCutTowardZeroInEveryRoundingMode)
{
    const int modes[] = {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO};
    // The rounding mode outlives the test, so it is put back after the loop; otherwise later
    // floating-point work would run in the last mode set.
    const int saved = fegetround();
    for (int mode : modes) {
        fesetround(mode);
        // Rounding to nearest or downward would give -3 here, so passing in all four modes shows
        // that the current mode has no influence.
        EXPECT_EQ(DoubleToInt(-2.7), -2);
        EXPECT_EQ(DoubleToInt(2.7), 2);
        EXPECT_EQ(DoubleToInt(-0.5), 0);
        EXPECT_EQ(FloatToInt(-2.7f), -2);
        EXPECT_EQ(FloatToInt(2.5f), 2);
        const float four[4] = {1.9f, -1.9f, 0.2f, -1000.75f};
        int out[4];
        FloatToInt4(four, out);
        EXPECT_EQ(out[0], 1);
        EXPECT_EQ(out[1], -1);
        EXPECT_EQ(out[2], 0);
        EXPECT_EQ(out[3], -1000);
    }
    fesetround(saved);
    // Values outside int are held at its ends and NaN gives 0; a plain cast is undefined for them.
    EXPECT_EQ(DoubleToInt(1e20), INT_MAX);
    EXPECT_EQ(DoubleToInt(-1e20), INT_MIN);
    EXPECT_EQ(DoubleToInt(NAN), 0);
    EXPECT_EQ(DoubleToInt(-2147483648.0), INT_MIN);
}

TEST(NumberTest, IntToText)
{
    struct Case {
        int value;
        int base;
        const char* text;
    };
    // Negative values are written as a sign and a magnitude in every base, so -5 in base 2 is
    // "-101". INT_MIN is the hard case, because its magnitude 2147483648 does not fit in an int.
    const Case cases[] = {
        {255, 16, "ff"},          {-10, 10, "-10"}, {0, 10, "0"},  {0, 2, "0"},
        {INT_MIN, 10, "-2147483648"}, {INT_MAX, 16, "7fffffff"}, {35, 36, "z"}, {-5, 2, "-101"},
        {INT_MIN, 2, "-10000000000000000000000000000000"},
    };
    for (const Case& c : cases) {
        // The longest text, INT_MIN in base 2, needs 34 bytes: the sign, 32 digits and the
        // terminator.
        char out[40];
        EXPECT_EQ(IntToText(c.value, out, c.base), out);
        EXPECT_STREQ(out, c.text);
    }
    // The buffer starts as "x" to show that a refused base also empties the text.
    char out[8] = "x";
    EXPECT_EQ(IntToText(5, out, 1), nullptr);
    EXPECT_STREQ(out, "");
}

namespace {
// Joins four words, lowest first, into one value: {1, 2, 0, 0} gives 2 * 2^32 + 1 = 8589934593.
unsigned __int128 FromWords(const uint32_t words[4])
{
    unsigned __int128 value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 32) | words[i];
    return value;
}
} // namespace

TEST(NumberTest, MultiplyAndDivideMatch128BitArithmetic)
{
    // The fixed seed makes each run draw the same pairs, so a failure can be repeated.
    std::mt19937_64 random(12345);
    const uint64_t edges[] = {0, 1, 2, 0xFFFFFFFFull, 0x100000000ull, 1000000, 0x8000000000000000ull, UINT64_MAX};
    std::vector<std::pair<uint64_t, uint64_t>> pairs;
    for (uint64_t a : edges)
        for (uint64_t b : edges) pairs.push_back({a, b});
    // The extra shift of 0 to 63 bits varies the size of the operands; unshifted draws would
    // nearly all be close to 64 bits long.
    for (int i = 0; i < 2000; ++i) pairs.push_back({random() >> (random() % 64), random() >> (random() % 64)});

    for (const auto& pair : pairs) {
        uint32_t product[4];
        MultiplyU128(pair.first, pair.second, product);
        // One operand is widened before the multiplication, or the product would wrap at 64 bits.
        const unsigned __int128 expected = static_cast<unsigned __int128>(pair.first) * pair.second;
        ASSERT_TRUE(FromWords(product) == expected) << pair.first << " * " << pair.second;

        const uint64_t divisor = pair.second;
        // The starting value is a marker: a failed division must leave the quotient untouched.
        uint64_t quotient = 12345;
        const int result = DivideU128(product, divisor, &quotient);
        // The product is divided by one of its own factors, so the quotient is pair.first and fits
        // in 64 bits. What brings -1 here is a zero divisor; quotients that are too large come up
        // in the second division.
        if (divisor == 0 || (expected / (divisor ? divisor : 1)) >> 64 != 0) {
            EXPECT_EQ(result, -1);
            EXPECT_EQ(quotient, 12345u);
        } else {
            ASSERT_EQ(result, 0);
            EXPECT_EQ(quotient, pair.first) << pair.first << " * " << divisor;
        }
        // Divisors that leave a remainder and need the long path.
        const uint64_t odd = (random() | 1) >> (random() % 48);
        // Adding odd - 1 leaves the largest possible remainder whenever the product is a multiple
        // of odd. Even the largest product, (2^64 - 1) squared, leaves room for it in 128 bits.
        const unsigned __int128 dividend = expected + (odd - 1);
        uint32_t words[4];
        // Splits the value lowest word first, the order FromWords reads and DivideU128 expects.
        for (int w = 0; w < 4; ++w) words[w] = static_cast<uint32_t>(dividend >> (32 * w));
        if ((dividend / odd) >> 64 == 0) {
            ASSERT_EQ(DivideU128(words, odd, &quotient), 0);
            EXPECT_TRUE(quotient == static_cast<uint64_t>(dividend / odd));
        } else {
            EXPECT_EQ(DivideU128(words, odd, &quotient), -1);
        }
    }
}

TEST(NumberTest, MicrosecondConversionBeyond64Bits)
{
    // counter * 1000000 overflows 64 bits; the 128-bit route stays exact.
    const uint64_t counter = 0x0123456789ABCDEFull, frequency = 10000000;
    uint32_t product[4];
    MultiplyU128(counter, 1000000, product);
    uint64_t micro = 0;
    ASSERT_EQ(DivideU128(product, frequency, &micro), 0);
    EXPECT_EQ(micro, static_cast<uint64_t>(static_cast<unsigned __int128>(counter) * 1000000 / frequency));
}

TEST(NumberTest, SinglePrecisionWrappers)
{
    float sine = 0, cosine = 0;
    SinCosF(0.5f, &sine, &cosine);
    EXPECT_FLOAT_EQ(sine, sinf(0.5f));
    EXPECT_FLOAT_EQ(cosine, cosf(0.5f));
    EXPECT_FLOAT_EQ(PowF(2.0f, 10.0f), 1024.0f);
    // The signs of both arguments choose the quadrant: an arctangent of the ratio -1 alone would
    // give minus a quarter of pi.
    EXPECT_FLOAT_EQ(Atan2F(1.0f, -1.0f), 3.0f * static_cast<float>(M_PI) / 4.0f);
    EXPECT_FLOAT_EQ(AcosF(-1.0f), static_cast<float>(M_PI));
    EXPECT_FLOAT_EQ(LogF(1.0f), 0.0f);
    EXPECT_FLOAT_EQ(SqrtF(2.25f), 1.5f);
    EXPECT_EQ(AbsInt(-7), 7);
    // INT_MIN has no positive counterpart in an int, so it comes back negative and callers cannot
    // count on a result of at least 0.
    EXPECT_EQ(AbsInt(INT_MIN), INT_MIN);
    EXPECT_FLOAT_EQ(AbsF(-0.25f), 0.25f);
}
