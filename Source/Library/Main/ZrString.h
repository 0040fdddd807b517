// ZrString: the library's own string, memory, number-formatting and
// arithmetic helpers, independent of the platform's locale. The string walks
// understand double-byte character sets: the second byte of a double-byte
// character is never taken for a single-byte one (a backslash, a letter).
// Depends on the C library only. The plain byte-string helpers do not know
// about character sets and, like their C counterparts, trust their buffers.
#ifndef ZR_STRING_H
#define ZR_STRING_H

#include <stddef.h>
#include <stdint.h>

namespace Zorvik {

// Character sets: 0 not chosen yet (walks as Shift-JIS), 1 Shift-JIS,
// 2 Korean, 3 traditional Chinese, 4 simplified Chinese, 5 UTF-8 (only when
// the program asks for it before the start).
enum {
    CHARSET_UNSET = 0,
    CHARSET_SHIFTJIS = 1,
    CHARSET_HANGEUL = 2,
    CHARSET_BIG5 = 3,
    CHARSET_GB2312 = 4,
    CHARSET_UTF8 = 5
};

enum { CODEPAGE_UTF8 = 65001 };

// Process-wide; set once by the library's start.
extern int CharSet;
extern int CharCodePage; // 932, 949, 950, 936, 65001, or 0

int GetCharSet();
void SetCharSet(int charSet); // also sets the matching code page
int GetCharCodePage();
// 65001 switches the strings to UTF-8 (CharSet 5); another code page leaves
// UTF-8 for the character set of that page.
void SetCharCodePage(int codePage);
// 1 when the library's strings are UTF-8.
int IsUtf8Mode();
// The start's choice from the OEM code page when the program chose nothing:
// 932 -> 1, 936 -> 4, 949 -> 2, 950 -> 3, with that code page; any other
// -> 1 with code page 0. Does nothing once CharSet is set. Returns CharSet.
int ChooseCharSetFromCodePage(int oemCodePage);

// ---- Character-set aware walks ----
// Under UTF-8 a lead byte is one that can begin a sequence (0xC2-0xF4).
int IsLeadByte(unsigned char byte, int charSet);
// Bytes of the character that starts at text in a terminated string: 1 or 2
// under the double-byte sets; 1 to 4 under UTF-8, where a byte that does not
// begin a complete, well-formed sequence is a character of its own.
int CharLength(const char* text, int charSet);
// The code point of the UTF-8 character at text (U+FFFD for an invalid
// byte); *length (may be null) receives CharLength.
uint32_t DecodeUtf8Char(const char* text, int* length);
// Writes code point as UTF-8 (1 to 4 bytes, no terminator); returns the count.
int EncodeUtf8Char(uint32_t codePoint, char* out);
// 0 single-byte character, 1 first byte of a multi-byte one, 2 one of its
// following bytes, -1 at or beyond the terminator (or a negative position).
int GetCharKindAt(const char* text, int position, int charSet);
// The length of the longest prefix of text, at most limit bytes, that ends
// on a character boundary.
int CharBoundaryBefore(const char* text, int limit, int charSet);
// The first single-byte character equal to c, or null; c may be 0 to find
// the terminator. Under the library's CharSet unless one is given.
const char* FindChar(const char* text, int c);
const char* FindChar(const char* text, int c, int charSet);
// a-z to A-Z in place; double-byte characters stay as they are.
void UpperCase(char* text);
void UpperCase(char* text, int charSet);

// ---- Plain byte strings ----
char* CopyString(char* dest, const char* src);             // returns the end of the copy (its terminator)
char* CopyStringN(char* dest, const char* src, size_t n);  // at most n bytes, always terminated (dest holds n + 1)
void AppendString(char* dest, const char* src);
void AppendStringW(wchar_t* dest, const wchar_t* src);      // 16-bit text on Windows
int StringLength(const char* text);
// An empty pattern is found at the start; an empty text contains nothing.
const char* FindString(const char* text, const char* pattern);
int IsSameString(const char* a, const char* b);             // 0 equal, 1 different; no order
int IsSameStringN(const char* a, const char* b, size_t n);  // first n bytes, stopping after a shared terminator
int FormatString(char* buffer, const char* format, ...);    // printf rules, no bound
int FormatStringN(char* buffer, size_t size, const char* format, ...); // the bounded form

// ---- Memory ----
void MemFill(void* dest, int value, size_t size);
void MemFill32(void* dest, uint32_t value, size_t count);   // count 32-bit values
void MemCopy(void* dest, const void* src, size_t size);
void MemMove(void* dest, const void* src, size_t size);     // ranges may overlap
int IsSameMemory(const void* a, const void* b, size_t size); // 0 equal (or size 0), 1 different

// ---- Numbers ----
// Always toward zero, whatever the rounding mode; NaN gives 0 and values
// beyond the int range give its nearest end.
int FloatToInt(float value);
int DoubleToInt(double value);
void FloatToInt4(const float values[4], int out[4]);
// Digits most significant first, letters for digits above 9, "-" for
// negative values. Base 2..36 (else "" and null). out holds 34 bytes for
// base 2. Returns out.
char* IntToText(int value, char* out, int base);

// 128-bit unsigned numbers: four 32-bit words, least significant first.
void MultiplyU128(uint64_t a, uint64_t b, uint32_t out[4]);
// a / b as a 64-bit quotient. -1 (out untouched) when b is 0 or the quotient
// needs more than 64 bits; else 0.
int DivideU128(const uint32_t a[4], uint64_t b, uint64_t* out);

// ---- Single-precision maths ----
void SinCosF(float angle, float* sine, float* cosine);
float PowF(float x, float y);
float Atan2F(float y, float x);
float AcosF(float x);
float LogF(float x);
float SqrtF(float x);
int AbsInt(int value);
float AbsF(float value);

} // namespace Zorvik

#endif
