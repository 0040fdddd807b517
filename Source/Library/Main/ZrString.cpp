// ZrString: string walks under the four character sets, plain byte-string
// and memory helpers, truncating conversions, IntToText, 128-bit multiply
// and divide for the microsecond clock, single-precision maths. Depends on
// the C library only (no locale-dependent calls).
#include "ZrString.h"

#include <limits.h>
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

namespace Zorvik {

// Holds the process-wide character set with its code page, and the walks that step through text
// under a given set. The walks classify bytes with IsLeadByte and advance with CharLength, so they
// stay on character boundaries only when they begin on one. FindChar and UpperCase also come
// without a set argument and then read CharSet at the time of the call. The byte-string, memory,
// conversion and 128-bit helpers keep no state and ignore CharSet.
int CharSet = CHARSET_UNSET;
int CharCodePage = 0;

int GetCharSet() { return CharSet; }
void SetCharSet(int charSet)
{
    // The code page follows the set so conversions agree with the walks.
    static const int codePages[] = {0, 932, 949, 950, 936, CODEPAGE_UTF8};
    CharSet = charSet;
    if (charSet >= CHARSET_SHIFTJIS && charSet <= CHARSET_UTF8) CharCodePage = codePages[charSet];
}
int GetCharCodePage() { return CharCodePage; }

static int CharSetOfCodePage(int codePage)
{
    switch (codePage) {
    case 936: return CHARSET_GB2312;
    case 949: return CHARSET_HANGEUL;
    case 950: return CHARSET_BIG5;
    case CODEPAGE_UTF8: return CHARSET_UTF8;
    default: return CHARSET_SHIFTJIS;
    }
}

void SetCharCodePage(int codePage)
{
    CharCodePage = codePage;
    // The walks follow the code page into and out of UTF-8 only; the
    // double-byte pages keep the set the program or the start chose.
    if (codePage == CODEPAGE_UTF8 || CharSet == CHARSET_UTF8) CharSet = CharSetOfCodePage(codePage);
}

int IsUtf8Mode() { return CharSet == CHARSET_UTF8; }

int ChooseCharSetFromCodePage(int oemCodePage)
{
    // An earlier choice wins, and its code page is kept with it.
    if (CharSet != CHARSET_UNSET) return CharSet;
    switch (oemCodePage) {
    case 932: CharSet = CHARSET_SHIFTJIS; CharCodePage = 932; break;
    case 936: CharSet = CHARSET_GB2312; CharCodePage = 936; break;
    case 949: CharSet = CHARSET_HANGEUL; CharCodePage = 949; break;
    case 950: CharSet = CHARSET_BIG5; CharCodePage = 950; break;
    default: CharSet = CHARSET_SHIFTJIS; CharCodePage = 0; break;
    }
    return CharSet;
}

int IsLeadByte(unsigned char byte, int charSet)
{
    if (charSet == CHARSET_UTF8) return byte >= 0xC2 && byte <= 0xF4 ? 1 : 0;
    if (charSet >= CHARSET_HANGEUL && charSet <= CHARSET_GB2312) return byte >= 0x80 ? 1 : 0;
    return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC) ? 1 : 0;
}

static int IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// A well-formed sequence only: no overlong forms, no surrogates, nothing
// above U+10FFFF. The terminator is never a continuation byte, so a
// sequence cut by the end of the string is one invalid byte.
static int Utf8Length(const unsigned char* p)
{
    const unsigned char c = p[0];
    if (c < 0xC2 || c > 0xF4) return 1;
    if (c < 0xE0) return IsContinuation(p[1]) ? 2 : 1;
    const unsigned char low = c == 0xE0 ? 0xA0 : c == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = c == 0xED ? 0x9F : c == 0xF4 ? 0x8F : 0xBF;
    if (p[1] < low || p[1] > high) return 1;
    if (!IsContinuation(p[2])) return 1;
    if (c < 0xF0) return 3;
    return IsContinuation(p[3]) ? 4 : 1;
}

// A lead byte right before the terminator is a character of its own, so the
// terminator is never skipped.
int CharLength(const char* text, int charSet)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    if (charSet == CHARSET_UTF8) return Utf8Length(p);
    return IsLeadByte(p[0], charSet) && p[1] != '\0' ? 2 : 1;
}

uint32_t DecodeUtf8Char(const char* text, int* length)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    const int n = Utf8Length(p);
    if (length != nullptr) *length = n;
    if (n == 1) return p[0] < 0x80 ? p[0] : 0xFFFD;
    static const unsigned char leadMask[] = {0, 0, 0x1F, 0x0F, 0x07};
    uint32_t code = p[0] & leadMask[n];
    for (int i = 1; i < n; ++i) code = (code << 6) | (p[i] & 0x3F);
    return code;
}

int EncodeUtf8Char(uint32_t codePoint, char* out)
{
    unsigned char* o = reinterpret_cast<unsigned char*>(out);
    if (codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) codePoint = 0xFFFD;
    if (codePoint < 0x80) {
        o[0] = static_cast<unsigned char>(codePoint);
        return 1;
    }
    if (codePoint < 0x800) {
        o[0] = static_cast<unsigned char>(0xC0 | (codePoint >> 6));
        o[1] = static_cast<unsigned char>(0x80 | (codePoint & 0x3F));
        return 2;
    }
    if (codePoint < 0x10000) {
        o[0] = static_cast<unsigned char>(0xE0 | (codePoint >> 12));
        o[1] = static_cast<unsigned char>(0x80 | ((codePoint >> 6) & 0x3F));
        o[2] = static_cast<unsigned char>(0x80 | (codePoint & 0x3F));
        return 3;
    }
    o[0] = static_cast<unsigned char>(0xF0 | (codePoint >> 18));
    o[1] = static_cast<unsigned char>(0x80 | ((codePoint >> 12) & 0x3F));
    o[2] = static_cast<unsigned char>(0x80 | ((codePoint >> 6) & 0x3F));
    o[3] = static_cast<unsigned char>(0x80 | (codePoint & 0x3F));
    return 4;
}

static int CharLength(const unsigned char* p, int charSet)
{
    return CharLength(reinterpret_cast<const char*>(p), charSet);
}

int GetCharKindAt(const char* text, int position, int charSet)
{
    if (text == nullptr || position < 0) return -1;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    int at = 0;
    while (p[at] != '\0') {
        const int length = CharLength(p + at, charSet);
        // A double-byte lead before the terminator still reads as a first byte.
        const bool first = charSet == CHARSET_UTF8 ? length > 1 : IsLeadByte(p[at], charSet) != 0;
        if (position == at) return first ? 1 : 0;
        if (position < at + length) return 2;
        at += length;
    }
    return -1;
}

int CharBoundaryBefore(const char* text, int limit, int charSet)
{
    int at = 0;
    while (at < limit && text[at] != '\0') {
        const int length = CharLength(text + at, charSet);
        if (at + length > limit) break;
        at += length;
    }
    return at;
}

const char* FindChar(const char* text, int c, int charSet)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    const unsigned char wanted = static_cast<unsigned char>(c);
    for (;;) {
        if (*p == '\0') return wanted == '\0' ? reinterpret_cast<const char*>(p) : nullptr;
        const int length = CharLength(p, charSet);
        // No byte of a multi-byte character matches; nor does a double-byte
        // lead before the terminator, while a UTF-8 byte that begins no
        // character is one of its own.
        if (length > 1 || (charSet != CHARSET_UTF8 && IsLeadByte(*p, charSet))) {
            p += length;
            continue;
        }
        if (*p == wanted) return reinterpret_cast<const char*>(p);
        ++p;
    }
}

const char* FindChar(const char* text, int c) { return FindChar(text, c, CharSet); }

void UpperCase(char* text, int charSet)
{
    unsigned char* p = reinterpret_cast<unsigned char*>(text);
    while (*p != '\0') {
        const int length = CharLength(p, charSet);
        // The length test protects second bytes that fall in the letter range: under Shift-JIS
        // 0x83 0x61 stays as it is, though 0x61 is 'a'.
        if (length == 1 && *p >= 'a' && *p <= 'z') *p = static_cast<unsigned char>(*p - 'a' + 'A');
        p += length;
    }
}

void UpperCase(char* text) { UpperCase(text, CharSet); }

char* CopyString(char* dest, const char* src)
{
    while ((*dest = *src++) != '\0') ++dest;
    return dest;
}

// Unlike strncpy it does not pad with zeros: n = 3 with "abcdef" writes "abc" and the terminator,
// four bytes. n counts bytes, so the cut can fall inside a double-byte character.
char* CopyStringN(char* dest, const char* src, size_t n)
{
    size_t i = 0;
    for (; i < n && src[i] != '\0'; ++i) dest[i] = src[i];
    dest[i] = '\0';
    return dest;
}

void AppendString(char* dest, const char* src) { CopyString(dest + strlen(dest), src); }

void AppendStringW(wchar_t* dest, const wchar_t* src)
{
    while (*dest != L'\0') ++dest;
    while ((*dest++ = *src++) != L'\0') {
    }
}

int StringLength(const char* text) { return static_cast<int>(strlen(text)); }

const char* FindString(const char* text, const char* pattern)
{
    // Tested before the pattern, so two empty strings give null, where strstr would give the text.
    if (text[0] == '\0') return nullptr;
    if (pattern[0] == '\0') return text;
    return strstr(text, pattern);
}

int IsSameString(const char* a, const char* b) { return strcmp(a, b) == 0 ? 0 : 1; }

int IsSameStringN(const char* a, const char* b, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) return 1;
        // The bytes are equal here, so testing one side is enough to stop before reading past
        // either string. With n = 0 the result is equal.
        if (a[i] == '\0') break;
    }
    return 0;
}

int FormatString(char* buffer, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int length = vsprintf(buffer, format, args);
    va_end(args);
    return length;
}

int FormatStringN(char* buffer, size_t size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // The result is the length the whole text needs, not what was stored: a value of size or more
    // means the text was cut.
    const int length = vsnprintf(buffer, size, format, args);
    va_end(args);
    return length;
}

void MemFill(void* dest, int value, size_t size) { memset(dest, value, size); }

void MemFill32(void* dest, uint32_t value, size_t count)
{
    unsigned char* p = static_cast<unsigned char*>(dest);
    // memcpy per word: the destination need not be aligned.
    for (size_t i = 0; i < count; ++i) memcpy(p + i * 4, &value, 4);
}

void MemCopy(void* dest, const void* src, size_t size)
{
    // memcpy requires valid pointers even for zero bytes; the test lets a caller pass null with
    // size 0.
    if (size > 0) memcpy(dest, src, size);
}

void MemMove(void* dest, const void* src, size_t size)
{
    if (size > 0) memmove(dest, src, size);
}

int IsSameMemory(const void* a, const void* b, size_t size)
{
    return size == 0 || memcmp(a, b, size) == 0 ? 0 : 1;
}

// C++ conversions cut toward zero by definition (the compiler emits the
// truncating instruction or switches the x87 mode itself); the range checks
// keep out-of-range values defined.
int DoubleToInt(double value)
{
    // Must come first: NaN fails both range checks below and would reach the cast, which is
    // undefined for it.
    if (value != value) return 0;
    if (value >= 2147483647.0) return INT_MAX;
    if (value <= -2147483648.0) return INT_MIN;
    return static_cast<int>(value);
}

// Widening to double is exact, so the range checks hold for floats too; INT_MAX itself has no
// float and would round up to 2147483648.
int FloatToInt(float value) { return DoubleToInt(static_cast<double>(value)); }

void FloatToInt4(const float values[4], int out[4])
{
    for (int i = 0; i < 4; ++i) out[i] = FloatToInt(values[i]);
}

char* IntToText(int value, char* out, int base)
{
    // Only with a bad base may out be null; otherwise it is written without a test.
    if (base < 2 || base > 36) {
        if (out != nullptr) out[0] = '\0';
        return nullptr;
    }
    char digits[33];
    int count = 0;
    // Unsigned magnitude: INT_MIN has no positive int.
    uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    // Runs at least once, so 0 gives "0". Digits come out lowest first and are copied back in
    // reverse: -255 in base 16 has magnitude 255, stores 'f' and 'f', and ends as "-ff".
    do {
        const uint32_t digit = magnitude % static_cast<uint32_t>(base);
        digits[count++] = static_cast<char>(digit < 10 ? '0' + digit : 'a' + digit - 10);
        magnitude /= static_cast<uint32_t>(base);
    } while (magnitude != 0);
    char* p = out;
    if (value < 0) *p++ = '-';
    while (count > 0) *p++ = digits[--count];
    *p = '\0';
    return out;
}

void MultiplyU128(uint64_t a, uint64_t b, uint32_t out[4])
{
    // Schoolbook on 32-bit halves; the 32-bit build has no 128-bit type.
    const uint64_t aLow = a & 0xFFFFFFFFu, aHigh = a >> 32;
    const uint64_t bLow = b & 0xFFFFFFFFu, bHigh = b >> 32;
    const uint64_t lowLow = aLow * bLow;
    const uint64_t lowHigh = aLow * bHigh;
    const uint64_t highLow = aHigh * bLow;
    const uint64_t highHigh = aHigh * bHigh;
    // Three terms below 2^32 cannot overflow 64 bits; whatever exceeds 32 bits is carried into
    // upper. With both factors at 2^64 - 1, middle is 0x100000000, so out[1] is 0 and 1 is
    // carried.
    const uint64_t middle = (lowLow >> 32) + (lowHigh & 0xFFFFFFFFu) + (highLow & 0xFFFFFFFFu);
    const uint64_t upper = highHigh + (lowHigh >> 32) + (highLow >> 32) + (middle >> 32);
    out[0] = static_cast<uint32_t>(lowLow);
    out[1] = static_cast<uint32_t>(middle);
    out[2] = static_cast<uint32_t>(upper);
    out[3] = static_cast<uint32_t>(upper >> 32);
}

int DivideU128(const uint32_t a[4], uint64_t b, uint64_t* out)
{
    const uint64_t high = (static_cast<uint64_t>(a[3]) << 32) | a[2];
    const uint64_t low = (static_cast<uint64_t>(a[1]) << 32) | a[0];
    // A high half of b or more is exactly the case where the quotient reaches 2^64.
    if (b == 0 || high >= b) return -1;
    if (high == 0) {
        *out = low / b;
        return 0;
    }
    // Restoring division: the remainder starts below b and stays below it.
    uint64_t remainder = high;
    uint64_t quotient = 0;
    for (int bit = 63; bit >= 0; --bit) {
        // b may exceed 2^63, so doubling the remainder can push out its top bit. The true value is
        // then above b, and the wrapping subtraction still gives the right remainder. For 2^64 / 3
        // the remainder goes 1, 2, then 4 - 3 = 1, setting bit 62 first.
        const bool carry = (remainder >> 63) != 0;
        remainder = (remainder << 1) | ((low >> bit) & 1u);
        if (carry || remainder >= b) {
            remainder -= b;
            quotient |= static_cast<uint64_t>(1) << bit;
        }
    }
    *out = quotient;
    return 0;
}

void SinCosF(float angle, float* sine, float* cosine)
{
    *sine = sinf(angle);
    *cosine = cosf(angle);
}

float PowF(float x, float y) { return powf(x, y); }
float Atan2F(float y, float x) { return atan2f(y, x); }
// As in the C library, an argument outside -1 to 1 gives NaN.
float AcosF(float x) { return acosf(x); }
float LogF(float x) { return logf(x); }
float SqrtF(float x) { return sqrtf(x); }
// Negating as unsigned avoids signed overflow. INT_MIN has no positive counterpart and comes back
// as INT_MIN, so the result can be negative.
int AbsInt(int value) { return value < 0 ? static_cast<int>(0u - static_cast<unsigned>(value)) : value; }
float AbsF(float value) { return fabsf(value); }

} // namespace Zorvik
