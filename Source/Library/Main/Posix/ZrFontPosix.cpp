// ZrFontPosix: the host build's font engine. There is no GDI on the host, so
// this engine draws block glyphs whose size and ink pattern follow from the
// character code, with GDI's metrics and bitmap layouts (1-bit rows and 17- or
// 65-level rows, each padded to 4 bytes). It exists so that the glyph cache,
// its encodings and string drawing are tested on the host; the real glyphs
// come from Windows/ZrFontWin.cpp.
//
// Limits: the face name only names the font; every face draws the same
// glyphs, except "System", which like GDI's raster font of that name has no
// outlines (only text output). Code 0x7F has no outline either. Every face
// is installed; the enumeration gives the face itself unless a test scripts
// the names (ZrFontPosix.h).
#include "ZrFontPlatform.h"
#include "ZrFontPosix.h"

#include "ZrMemory.h"
#include "ZrString.h"

#include <string.h>

namespace Zorvik {

struct PLATFORM_FONT {
    int height;
    int weight;
    int italic;
    int charset;
    int rasterOnly;
    char face[32];
};

struct PLATFORM_FONT_DC {
    PLATFORM_FONT* font;
};

struct PLATFORM_TEXT_BITMAP {
    uint8_t* bits;
    int size;
};

namespace {

enum { NO_OUTLINE_CODE = 0x7F };

const char* const* ScriptedNames = nullptr;
int ScriptedNameCount = 0;

int Ascent(int height) { return height * 7 / 8; }

// The black box of a glyph of this engine.
void GlyphBox(const PLATFORM_FONT* f, unsigned int code, GLYPH_METRICS* gm)
{
    const int h = f->height;
    const int wide = code > 0xFF;
    gm->blackBoxX = (wide ? h * 3 / 4 : h / 3) + static_cast<int>(code % 3) * (h / 16) + 1;
    gm->blackBoxY = Ascent(h) * 3 / 4 + static_cast<int>(code % 2) * (h / 16) + 1;
    gm->originX = h / 16;
    gm->originY = Ascent(h) - static_cast<int>(code % 4) * (h / 32);
    gm->cellIncX = gm->blackBoxX + h / 8;
}

int Ink(unsigned int code, int x, int y, int levels)
{
    const int phase = static_cast<int>((static_cast<unsigned int>(x) * 3 + static_cast<unsigned int>(y) * 5 + code) % 7);
    if (levels == 1) return phase < 4;
    return phase * levels / 6;
}

} // namespace

int PlatformFontWindowGone() { return 0; }

PLATFORM_FONT* PlatformCreateFont(int height, int weight, int italic, int gdiCharset, const char* face)
{
    if (height <= 0 || height > 4096) return nullptr;
    PLATFORM_FONT* f = static_cast<PLATFORM_FONT*>(ZR_ALLOC(sizeof(PLATFORM_FONT)));
    if (f == nullptr) return nullptr;
    *f = {height, weight, italic, gdiCharset, face != nullptr && strcmp(face, "System") == 0, {0}};
    CopyStringN(f->face, face != nullptr && face[0] != '\0' ? face : "Host Gothic", sizeof(f->face) - 1);
    return f;
}

void PlatformDeleteFont(PLATFORM_FONT* font)
{
    if (font != nullptr) ZR_FREE(font);
}

PLATFORM_FONT_DC* PlatformOpenFontDC(PLATFORM_FONT* font)
{
    if (font == nullptr) return nullptr;
    PLATFORM_FONT_DC* dc = static_cast<PLATFORM_FONT_DC*>(ZR_ALLOC(sizeof(PLATFORM_FONT_DC)));
    if (dc != nullptr) dc->font = font;
    return dc;
}

void PlatformCloseFontDC(PLATFORM_FONT_DC* dc)
{
    if (dc != nullptr) ZR_FREE(dc);
}

int PlatformGetFontMetrics(PLATFORM_FONT_DC* dc, FONT_METRICS* metrics)
{
    const int h = dc->font->height;
    metrics->height = h;
    metrics->ascent = Ascent(h);
    metrics->internalLeading = h / 8;
    metrics->externalLeading = 0;
    metrics->maxCharWidth = h;
    return 0;
}

int PlatformGetFontFace(PLATFORM_FONT_DC* dc, char* face, int size)
{
    if (size < 1) return -1;
    CopyStringN(face, dc->font->face, static_cast<size_t>(size - 1));
    return 0;
}

int PlatformGetGlyph(PLATFORM_FONT_DC* dc, unsigned int code, int bitmapKind, GLYPH_METRICS* metrics, void* buffer,
                     int bufferSize)
{
    const PLATFORM_FONT* f = dc->font;
    if (code == NO_OUTLINE_CODE || f->rasterOnly) return -1;
    if (code == 0x20 || code == 0x8140) {
        *metrics = {1, 1, 0, Ascent(f->height), code == 0x20 ? f->height / 2 : f->height};
        return 0;
    }
    GlyphBox(f, code, metrics);
    const int mono = bitmapKind == GLYPH_BITMAP_MONO;
    const int pitch = mono ? ((metrics->blackBoxX + 31) / 32) * 4 : (metrics->blackBoxX + 3) & ~3;
    const int size = pitch * metrics->blackBoxY;
    if (buffer == nullptr) return size;
    if (bufferSize < size) return -1;
    uint8_t* bits = static_cast<uint8_t*>(buffer);
    memset(bits, 0, static_cast<size_t>(size));
    const int levels = mono ? 1 : bitmapKind == GLYPH_BITMAP_GRAY16 ? 16 : 64;
    for (int y = 0; y < metrics->blackBoxY; y++) {
        for (int x = 0; x < metrics->blackBoxX; x++) {
            const int v = Ink(code, x, y, levels);
            if (mono)
                bits[y * pitch + (x >> 3)] = static_cast<uint8_t>(bits[y * pitch + (x >> 3)] | (v << (7 - (x & 7))));
            else
                bits[y * pitch + x] = static_cast<uint8_t>(v);
        }
    }
    return size;
}

int PlatformGetTextExtent(PLATFORM_FONT_DC* dc, const char* text, int length, int* width, int* height)
{
    GLYPH_METRICS gm;
    GlyphBox(dc->font, length == 2 ? static_cast<uint8_t>(text[0]) * 256u + static_cast<uint8_t>(text[1])
                                   : static_cast<uint8_t>(text[0]),
             &gm);
    *width = gm.cellIncX;
    *height = dc->font->height;
    return 0;
}

PLATFORM_TEXT_BITMAP* PlatformCreateTextBitmap(int cellSize, uint8_t** bits, int* pitch)
{
    PLATFORM_TEXT_BITMAP* b = static_cast<PLATFORM_TEXT_BITMAP*>(ZR_ALLOC(sizeof(PLATFORM_TEXT_BITMAP)));
    if (b == nullptr) return nullptr;
    b->size = cellSize;
    b->bits = static_cast<uint8_t*>(ZR_ALLOC_ZERO(static_cast<size_t>(cellSize) * cellSize));
    if (b->bits == nullptr) {
        ZR_FREE(b);
        return nullptr;
    }
    *bits = b->bits;
    *pitch = cellSize;
    return b;
}

void PlatformDeleteTextBitmap(PLATFORM_TEXT_BITMAP* bitmap)
{
    if (bitmap == nullptr) return;
    ZR_FREE(bitmap->bits);
    ZR_FREE(bitmap);
}

int PlatformDrawTextToBitmap(PLATFORM_FONT_DC* dc, PLATFORM_TEXT_BITMAP* bitmap, const char* text, int length)
{
    int w = 0, h = 0;
    PlatformGetTextExtent(dc, text, length, &w, &h);
    const unsigned int code = static_cast<uint8_t>(text[0]);
    for (int y = 0; y < h && y < bitmap->size; y++)
        for (int x = 0; x < w && x < bitmap->size; x++) bitmap->bits[y * bitmap->size + x] = Ink(code, x, y, 1) ? 255 : 0;
    return 0;
}

void SetHostFontNames(const char* const* names, int count)
{
    ScriptedNames = count > 0 ? names : nullptr;
    ScriptedNameCount = count > 0 ? count : 0;
}

int PlatformEnumFontNames(const char* face, int gdiCharset, char* names, int maxNames)
{
    if (face == nullptr || face[0] == '\0' || maxNames < 1) return 0;
    if (ScriptedNames == nullptr) {
        CopyStringN(names, face, FONT_NAME_BYTES - 1);
        return 1;
    }
    int count = 0;
    for (int i = 0; i < ScriptedNameCount && count < maxNames; i++)
        CopyStringN(names + count++ * FONT_NAME_BYTES, ScriptedNames[i], FONT_NAME_BYTES - 1);
    return count;
}

} // namespace Zorvik
