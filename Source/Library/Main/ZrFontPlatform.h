// ZrFontPlatform: what the font module needs of the platform's font engine.
// Windows/ZrFontWin.cpp does it with GDI (CreateFontA, GetTextMetricsA,
// GetGlyphOutlineA, TextOutA into an 8-bit DIB section, EnumFontFamiliesExA);
// Posix/ZrFontPosix.cpp is the host's engine, which draws simple block glyphs
// with the same metrics and bitmap layouts so that the cache logic is tested.
//
// Glyph bitmaps use the GDI layouts: rows top first, each row padded to a
// multiple of 4 bytes; GLYPH_BITMAP_MONO is 1 bit per pixel, most significant
// bit first; GLYPH_BITMAP_GRAY16 holds 0-16 and GLYPH_BITMAP_GRAY64 0-64 per byte.
#ifndef ZR_FONT_PLATFORM_H
#define ZR_FONT_PLATFORM_H

#include <stdint.h>

namespace Zorvik {

enum {
    GLYPH_BITMAP_MONO = 1,
    GLYPH_BITMAP_GRAY16 = 2,
    GLYPH_BITMAP_GRAY64 = 3,
    FONT_NAME_BYTES = 64, // one enumerated full name
};

struct FONT_METRICS {
    int height;
    int ascent;
    int internalLeading;
    int externalLeading;
    int maxCharWidth;
};

struct GLYPH_METRICS {
    int blackBoxX;
    int blackBoxY;
    int originX;   // left of the black box from the pen
    int originY;   // top of the black box above the baseline
    int cellIncX;  // pen advance
};

struct PLATFORM_FONT;    // the engine's font object
struct PLATFORM_FONT_DC; // a drawing context with one font selected
struct PLATFORM_TEXT_BITMAP; // an 8-bit cellSize x cellSize bitmap for the text-output fallback

// 1 once the main window has been destroyed: no font is made then.
int PlatformFontWindowGone();

// gdiCharset: the GDI character-set number (1, 128, 129, 134, 136). face may
// be null for the engine's default. Null on failure.
PLATFORM_FONT* PlatformCreateFont(int height, int weight, int italic, int gdiCharset, const char* face);
void PlatformDeleteFont(PLATFORM_FONT* font);

// Null when no context can be made (or the font not selected).
PLATFORM_FONT_DC* PlatformOpenFontDC(PLATFORM_FONT* font);
void PlatformCloseFontDC(PLATFORM_FONT_DC* dc);
int PlatformGetFontMetrics(PLATFORM_FONT_DC* dc, FONT_METRICS* metrics);
// The name of the face the engine chose for the font (a substitute when the
// face asked for is not installed), at most size - 1 bytes. 0 or -1.
int PlatformGetFontFace(PLATFORM_FONT_DC* dc, char* face, int size);

// The glyph of code (a double-byte character as first byte x 256 + trail
// byte; in UTF-8 mode a code point, beyond U+FFFF too). buffer null: only the metrics and the bytes needed. Returns the byte
// count (0 for an empty glyph), or -1 when the engine has no outline for it.
int PlatformGetGlyph(PLATFORM_FONT_DC* dc, unsigned int code, int bitmapKind, GLYPH_METRICS* metrics,
                     void* buffer, int bufferSize);

// The text-output fallback for fonts without outlines: the extent of the
// bytes (UTF-8 in UTF-8 mode), and drawing them white on black at (0, 0)
// into the bitmap.
int PlatformGetTextExtent(PLATFORM_FONT_DC* dc, const char* text, int length, int* width, int* height);
PLATFORM_TEXT_BITMAP* PlatformCreateTextBitmap(int cellSize, uint8_t** bits, int* pitch);
void PlatformDeleteTextBitmap(PLATFORM_TEXT_BITMAP* bitmap);
int PlatformDrawTextToBitmap(PLATFORM_FONT_DC* dc, PLATFORM_TEXT_BITMAP* bitmap, const char* text, int length);

// The installed fonts' full names for a face and character set (-1: any),
// skipping names that start with '@' and repeats, in slots of FONT_NAME_BYTES.
// limit 0: no limit beyond maxNames. Returns the count.
int PlatformEnumFontNames(const char* face, int gdiCharset, char* names, int maxNames);

} // namespace Zorvik

#endif
