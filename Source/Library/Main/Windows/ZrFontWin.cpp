// ZrFontWin: the font engine of the Windows library, GDI: CreateFontA,
// a memory DC with the font selected, GetTextMetricsA, GetGlyphOutlineA
// (1-bit, 17-level and 65-level bitmaps), GetTextExtentPoint32A and TextOutA
// into an 8-bit DIB section for fonts without outlines, EnumFontFamiliesExA,
// GetTextFaceA for the face GDI chose.
//
// Depends on ZrFontPlatform (the contract), ZrWindow (whether the main window
// is gone) and ZrMemory. Every call is made on the thread that asks.
#include "../ZrFontPlatform.h"

#include "../ZrMemory.h"
#include "../ZrString.h"
#include "ZrTextWin.h" // faces in UTF-8 mode
#include "ZrWindow.h"

#include <usp10.h> // shaping for the glyphs beyond U+FFFF

#include <windows.h>

#include <string.h>

namespace Zorvik {

// Pairs a memory DC with the object that selecting the font displaced. PlatformOpenFontDC makes it
// and PlatformCloseFontDC needs both members: the old object goes back in before the DC is
// deleted, so the font is no longer selected when PlatformDeleteFont gets it.
struct PLATFORM_FONT_DC {
    HDC dc;
    HGDIOBJ previous;
};

namespace {

// The opaque pointer is the GDI handle itself under another type, so there is nothing to allocate
// or free around it and null stays null.
HFONT AsFont(PLATFORM_FONT* font) { return reinterpret_cast<HFONT>(font); }

// Maps the engine's kinds to GDI formats. GGO_GRAY4_BITMAP gives bytes from 0 to 16 and
// GGO_GRAY8_BITMAP bytes from 0 to 64; an unlisted kind gets 1 bit per pixel.
UINT GlyphFormat(int bitmapKind)
{
    switch (bitmapKind) {
    case GLYPH_BITMAP_GRAY16: return GGO_GRAY4_BITMAP;
    case GLYPH_BITMAP_GRAY64: return GGO_GRAY8_BITMAP;
    default: return GGO_BITMAP;
    }
}

// Collects names in the caller's buffer, laid out as consecutive slots of FONT_NAME_BYTES each, so
// name i starts at names + i * FONT_NAME_BYTES. It travels through the GDI enumeration as the
// LPARAM.
struct NAME_LIST {
    char* names;
    int count;
    int maximum;
};

// The result goes straight back to GDI from both callbacks: 1 continues the enumeration, 0 ends
// it. Skipped names return 1 so that the faces after them are still seen.
int AddFontName(NAME_LIST* list, const char* name)
{
    // Vertical-writing variants start with '@'.
    if (name[0] == '@') return 1;
    // GDI can report one face several times, for instance once per style or character set, so a
    // name already held is passed over.
    for (int i = 0; i < list->count; i++)
        if (strcmp(list->names + i * FONT_NAME_BYTES, name) == 0) return 1;
    // There is a free slot here without a test: PlatformEnumFontNames refuses a maximum below 1,
    // and the enumeration stops as soon as the list is full.
    CopyStringN(list->names + list->count * FONT_NAME_BYTES, name, FONT_NAME_BYTES - 1);
    list->count++;
    // With a maximum of 3, the third new name makes count 3 and returns 0, so no fourth call
    // writes past the buffer.
    return list->count < list->maximum ? 1 : 0;
}

int CALLBACK CollectFontName(const LOGFONTA* logFont, const TEXTMETRICA*, DWORD, LPARAM param)
{
    // GDI hands over a LOGFONT that is the first member of a larger ENUMLOGFONTEX, which is why
    // the cast reaches the full name behind it.
    const char* name = reinterpret_cast<const char*>(reinterpret_cast<const ENUMLOGFONTEXA*>(logFont)->elfFullName);
    return AddFontName(reinterpret_cast<NAME_LIST*>(param), name);
}

// UTF-8 mode: the names as the program spells faces, in UTF-8.
int CALLBACK CollectWideFontName(const LOGFONTW* logFont, const TEXTMETRICW*, DWORD, LPARAM param)
{
    char name[FONT_NAME_BYTES];
    // Converted before AddFontName sees it, so duplicates are compared in the same UTF-8 spelling
    // that is stored.
    WideToLibrary(reinterpret_cast<const ENUMLOGFONTEXW*>(logFont)->elfFullName, -1, name, FONT_NAME_BYTES);
    return AddFontName(reinterpret_cast<NAME_LIST*>(param), name);
}

} // namespace

// The face's glyph for a character beyond U+FFFF, as script shaping finds it
// from its surrogate pair. usp10 is loaded on first use. 0 or -1.
static int AstralGlyphIndex(HDC dc, unsigned int codePoint, WORD* glyph)
{
    typedef HRESULT(WINAPI * ItemizeFn)(const WCHAR*, int, int, const SCRIPT_CONTROL*, const SCRIPT_STATE*,
                                        SCRIPT_ITEM*, int*);
    typedef HRESULT(WINAPI * ShapeFn)(HDC, SCRIPT_CACHE*, const WCHAR*, int, int, SCRIPT_ANALYSIS*, WORD*, WORD*,
                                      SCRIPT_VISATTR*, int*);
    typedef HRESULT(WINAPI * FreeCacheFn)(SCRIPT_CACHE*);
    // A function-local static, so the load is tried once. A failed load is remembered as well, and
    // each later call then returns -1 at once.
    static HMODULE usp10 = LoadLibraryA("usp10.dll");
    if (usp10 == nullptr) return -1;
    const ItemizeFn itemize = reinterpret_cast<ItemizeFn>(reinterpret_cast<void*>(GetProcAddress(usp10, "ScriptItemize")));
    const ShapeFn shape = reinterpret_cast<ShapeFn>(reinterpret_cast<void*>(GetProcAddress(usp10, "ScriptShape")));
    const FreeCacheFn freeCache = reinterpret_cast<FreeCacheFn>(reinterpret_cast<void*>(GetProcAddress(usp10, "ScriptFreeCache")));
    if (itemize == nullptr || shape == nullptr || freeCache == nullptr) return -1;
    const unsigned int v = codePoint - 0x10000;
    // Splits the character into its UTF-16 surrogates; the caller passes nothing below 0x10000.
    // For U+1F600, v is 0xF600, the high part 0x3D gives 0xD83D and the low part 0x200 gives
    // 0xDE00.
    const WCHAR pair[2] = {static_cast<WCHAR>(0xD800 + (v >> 10)), static_cast<WCHAR>(0xDC00 + (v & 0x3FF))};
    // One more than the limit of 2 given to ScriptItemize, which also writes a terminating item
    // after the last real one.
    SCRIPT_ITEM items[3];
    int itemCount = 0;
    if (FAILED(itemize(pair, 2, 2, nullptr, nullptr, items, &itemCount)) || itemCount < 1) return -1;
    // Must start null: ScriptShape allocates the cache for the font in the DC. It is freed before
    // the result is tested, so a failed shaping leaks nothing.
    SCRIPT_CACHE cache = nullptr;
    WORD glyphs[4], clusters[2];
    SCRIPT_VISATTR attributes[4];
    int glyphCount = 0;
    const HRESULT shaped = shape(dc, &cache, pair, 2, 4, &items[0].a, glyphs, clusters, attributes, &glyphCount);
    freeCache(&cache);
    if (FAILED(shaped) || glyphCount < 1) return -1;
    *glyph = glyphs[0];
    return 0;
}

int PlatformFontWindowGone() { return WindowRecord.WindowDestroyed; }

// Creates a font the caller owns and gives back through PlatformDeleteFont. Height goes to GDI
// unchanged, where a positive value means cell height and a negative one character height. GDI
// substitutes the nearest font for an unknown face, so success does not prove the face exists;
// PlatformGetFontFace tells which one was chosen.
PLATFORM_FONT* PlatformCreateFont(int height, int weight, int italic, int gdiCharset, const char* face)
{
    if (IsUtf8Mode()) {
        wchar_t wide[LF_FACESIZE];
        // A face that does not fit LF_FACESIZE units fails here instead of reaching GDI cut short,
        // where it could match another font.
        if (face != nullptr && LibraryToWide(face, wide, LF_FACESIZE) < 0) return nullptr;
        HFONT font = CreateFontW(height, 0, 0, 0, weight, italic ? TRUE : FALSE, FALSE, FALSE,
                                 static_cast<DWORD>(gdiCharset), OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                                 NONANTIALIASED_QUALITY, FIXED_PITCH, face != nullptr ? wide : nullptr);
        return reinterpret_cast<PLATFORM_FONT*>(font);
    }
    HFONT font = CreateFontA(height, 0, 0, 0, weight, italic ? TRUE : FALSE, FALSE, FALSE,
                             static_cast<DWORD>(gdiCharset), OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                             NONANTIALIASED_QUALITY, FIXED_PITCH, face);
    return reinterpret_cast<PLATFORM_FONT*>(font);
}

void PlatformDeleteFont(PLATFORM_FONT* font)
{
    if (font != nullptr) DeleteObject(AsFont(font));
}

// Each failure undoes the steps before it, so the caller gets either a complete record or null
// with nothing left behind. The font stays the caller's and must outlive the record.
PLATFORM_FONT_DC* PlatformOpenFontDC(PLATFORM_FONT* font)
{
    HDC dc = CreateCompatibleDC(nullptr);
    if (dc == nullptr) return nullptr;
    HGDIOBJ previous = SelectObject(dc, AsFont(font));
    if (previous == nullptr || previous == HGDI_ERROR) {
        DeleteDC(dc);
        return nullptr;
    }
    PLATFORM_FONT_DC* record = static_cast<PLATFORM_FONT_DC*>(ZR_ALLOC(sizeof(PLATFORM_FONT_DC)));
    if (record == nullptr) {
        // The font has to leave the DC before the DC goes, as in PlatformCloseFontDC.
        SelectObject(dc, previous);
        DeleteDC(dc);
        return nullptr;
    }
    record->dc = dc;
    record->previous = previous;
    return record;
}

void PlatformCloseFontDC(PLATFORM_FONT_DC* dc)
{
    if (dc == nullptr) return;
    SelectObject(dc->dc, dc->previous);
    DeleteDC(dc->dc);
    ZR_FREE(dc);
}

// On failure the metrics are zeroed, so the caller never reads leftovers. The ANSI call serves
// UTF-8 mode too, because only numeric fields are taken from it.
int PlatformGetFontMetrics(PLATFORM_FONT_DC* dc, FONT_METRICS* metrics)
{
    TEXTMETRICA tm;
    if (!GetTextMetricsA(dc->dc, &tm)) {
        memset(metrics, 0, sizeof(*metrics));
        return -1;
    }
    metrics->height = tm.tmHeight;
    metrics->ascent = tm.tmAscent;
    metrics->internalLeading = tm.tmInternalLeading;
    metrics->externalLeading = tm.tmExternalLeading;
    metrics->maxCharWidth = tm.tmMaxCharWidth;
    return 0;
}

// Reports the face GDI really selected, which can differ from the one asked for. Size counts bytes
// including the terminator; below 1 the buffer is not touched.
int PlatformGetFontFace(PLATFORM_FONT_DC* dc, char* face, int size)
{
    if (size < 1) return -1;
    face[0] = '\0';
    if (IsUtf8Mode()) {
        wchar_t wide[LF_FACESIZE];
        if (GetTextFaceW(dc->dc, LF_FACESIZE, wide) <= 0) return -1;
        WideToLibrary(wide, -1, face, size);
        return 0;
    }
    return GetTextFaceA(dc->dc, size, face) > 0 ? 0 : -1;
}

// Works in two passes: with a null buffer it returns the bytes the bitmap needs and fills the
// metrics, with a buffer it also writes the bitmap. A return of 0 is a valid answer for a glyph
// without pixels, such as a space; -1 is the failure, which is also what fonts without outlines
// give.
int PlatformGetGlyph(PLATFORM_FONT_DC* dc, unsigned int code, int bitmapKind, GLYPH_METRICS* metrics, void* buffer,
                     int bufferSize)
{
    // GetGlyphOutline demands a matrix. Each FIXED is fraction first, then whole part, so {0, 1}
    // is 1.0 and this leaves the glyph unscaled.
    static const MAT2 identity = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};
    GLYPHMETRICS gm;
    const DWORD size = buffer != nullptr ? static_cast<DWORD>(bufferSize) : 0;
    DWORD rc;
    if (!IsUtf8Mode())
        rc = GetGlyphOutlineA(dc->dc, code, GlyphFormat(bitmapKind), &gm, size, buffer, &identity);
    else if (code < 0x10000)
        rc = GetGlyphOutlineW(dc->dc, code, GlyphFormat(bitmapKind), &gm, size, buffer, &identity);
    else {
        // One UTF-16 unit names no character beyond U+FFFF: its glyph comes
        // from shaping the surrogate pair.
        WORD glyph = 0;
        // GGO_GLYPH_INDEX makes GDI read the value as a glyph number of this font rather than a
        // character code.
        rc = AstralGlyphIndex(dc->dc, code, &glyph) == 0
                 ? GetGlyphOutlineW(dc->dc, glyph, GlyphFormat(bitmapKind) | GGO_GLYPH_INDEX, &gm, size, buffer, &identity)
                 : GDI_ERROR;
    }
    if (rc == GDI_ERROR) return -1;
    metrics->blackBoxX = static_cast<int>(gm.gmBlackBoxX);
    metrics->blackBoxY = static_cast<int>(gm.gmBlackBoxY);
    metrics->originX = gm.gmptGlyphOrigin.x;
    metrics->originY = gm.gmptGlyphOrigin.y;
    metrics->cellIncX = gm.gmCellIncX;
    return static_cast<int>(rc);
}

// Length counts bytes. In UTF-8 mode the text must fit three UTF-16 units, enough for one
// character, which takes at most two. Width and height are written on success alone.
int PlatformGetTextExtent(PLATFORM_FONT_DC* dc, const char* text, int length, int* width, int* height)
{
    SIZE size;
    wchar_t wide[3];
    const int units = IsUtf8Mode() ? MultiByteToWideChar(CP_UTF8, 0, text, length, wide, 3) : 0;
    if (IsUtf8Mode() ? !GetTextExtentPoint32W(dc->dc, wide, units, &size) : !GetTextExtentPoint32A(dc->dc, text, length, &size))
        return -1;
    *width = size.cx;
    *height = size.cy;
    return 0;
}

PLATFORM_TEXT_BITMAP* PlatformCreateTextBitmap(int cellSize, uint8_t** bits, int* pitch)
{
    // The colour table follows the header directly, and an 8-bit DIB has 256 entries, so both are
    // allocated as one block.
    BITMAPINFO* info = static_cast<BITMAPINFO*>(ZR_ALLOC_ZERO(sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD)));
    if (info == nullptr) return nullptr;
    info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info->bmiHeader.biWidth = cellSize;
    // A negative height makes the DIB top-down, so bits points at the top row and adding pitch
    // moves down.
    info->bmiHeader.biHeight = -cellSize;
    info->bmiHeader.biPlanes = 1;
    info->bmiHeader.biBitCount = 8;
    info->bmiHeader.biCompression = BI_RGB;
    info->bmiHeader.biSizeImage = static_cast<DWORD>(cellSize * cellSize);
    for (int i = 0; i < 256; i++) {
        info->bmiColors[i].rgbBlue = static_cast<BYTE>(i);
        info->bmiColors[i].rgbRed = static_cast<BYTE>(i);
    }
    HDC dc = CreateCompatibleDC(nullptr);
    void* pixels = nullptr;
    HBITMAP bitmap = CreateDIBSection(dc, info, DIB_RGB_COLORS, &pixels, nullptr, 0);
    if (dc != nullptr) DeleteDC(dc);
    ZR_FREE(info);
    if (bitmap == nullptr) return nullptr;
    // GDI pads DIB rows to four bytes, so the pitch is read back instead of assumed: a cell of 30
    // pixels has a pitch of 32.
    BITMAP described;
    GetObjectA(bitmap, sizeof(described), &described);
    *bits = static_cast<uint8_t*>(pixels);
    *pitch = described.bmWidthBytes;
    return reinterpret_cast<PLATFORM_TEXT_BITMAP*>(bitmap);
}

// The pixel memory belongs to the DIB section, so the bits pointer handed out at creation dies
// here.
void PlatformDeleteTextBitmap(PLATFORM_TEXT_BITMAP* bitmap)
{
    if (bitmap != nullptr) DeleteObject(reinterpret_cast<HBITMAP>(bitmap));
}

int PlatformDrawTextToBitmap(PLATFORM_FONT_DC* dc, PLATFORM_TEXT_BITMAP* bitmap, const char* text, int length)
{
    // A bitmap can be selected into one DC at a time, so it is put in for this call and taken out
    // again before returning.
    HGDIOBJ previous = SelectObject(dc->dc, reinterpret_cast<HBITMAP>(bitmap));
    SetTextColor(dc->dc, RGB(255, 255, 255));
    SetBkColor(dc->dc, RGB(0, 0, 0));
    // Opaque mode also paints the background behind the characters, overwriting what an earlier
    // text left there.
    SetBkMode(dc->dc, OPAQUE);
    wchar_t wide[3];
    const int units = IsUtf8Mode() ? MultiByteToWideChar(CP_UTF8, 0, text, length, wide, 3) : 0;
    const BOOL ok = IsUtf8Mode() ? TextOutW(dc->dc, 0, 0, wide, units) : TextOutA(dc->dc, 0, 0, text, length);
    // GDI may queue drawing calls. The flush completes them before the caller reads the DIB's
    // memory directly.
    GdiFlush();
    SelectObject(dc->dc, previous);
    return ok ? 0 : -1;
}

// Returns how many distinct names were stored, at most maxNames; the buffer must hold maxNames
// slots of FONT_NAME_BYTES. A null face lists the faces of the character set, while a given one
// limits the enumeration to that face.
int PlatformEnumFontNames(const char* face, int gdiCharset, char* names, int maxNames)
{
    if (maxNames < 1) return 0;
    NAME_LIST list = {names, 0, maxNames};
    if (IsUtf8Mode()) {
        LOGFONTW logFont;
        memset(&logFont, 0, sizeof(logFont));
        logFont.lfCharSet = static_cast<BYTE>(gdiCharset);
        if (face != nullptr) LibraryToWide(face, logFont.lfFaceName, LF_FACESIZE); // too long for the record: none
        HDC screen = GetDC(nullptr);
        EnumFontFamiliesExW(screen, &logFont, reinterpret_cast<FONTENUMPROCW>(CollectWideFontName),
                            reinterpret_cast<LPARAM>(&list), 0);
        ReleaseDC(nullptr, screen);
        return list.count;
    }
    LOGFONTA logFont;
    memset(&logFont, 0, sizeof(logFont));
    logFont.lfCharSet = static_cast<BYTE>(gdiCharset);
    CopyStringN(logFont.lfFaceName, face != nullptr ? face : "", LF_FACESIZE - 1);
    HDC screen = GetDC(nullptr);
    EnumFontFamiliesExA(screen, &logFont, reinterpret_cast<FONTENUMPROCA>(CollectFontName),
                        reinterpret_cast<LPARAM>(&list), 0);
    ReleaseDC(nullptr, screen);
    return list.count;
}

} // namespace Zorvik
