// ZrFontCache: the glyph cache's arithmetic, with no platform and no device:
// font types and levels, the cell geometry, the texture sizing loop and the
// memory-cache slot count, the cyclic slots and their index, the walk of a
// string into 3-byte character entries, the supersampling reduction, the
// outline dilation with its circular masks and the pixel encodings of the
// texture and memory caches.
//
// Depends on ZrBaseImage (ColorFormat) and ZrFontPlatform (FONT_METRICS).
// Limits: 2024 slots per font, 65536 character keys.
#ifndef ZR_FONT_CACHE_H
#define ZR_FONT_CACHE_H

#include "ZrBaseImage.h"
#include "ZrFontPlatform.h"

#include <stdint.h>

namespace Zorvik {

enum {
    FONTFLAG_EDGE = 0x01,
    FONTFLAG_SMOOTH = 0x02,
    FONTFLAG_SS4 = 0x10,
    FONTFLAG_SS8 = 0x20,

    FONT_SLOT_MAX = 2024,
    FONT_KEY_COUNT = 65536,
    FONT_MEMORY_CACHE_AREA = 327680, // pixels the automatic memory cache aims at
    FONT_MEMORY_CACHE_MIN_SLOTS = 20,
};

struct GLYPH_INDEX_ENTRY;

struct GLYPH_SLOT {
    uint8_t inUse;
    int16_t offsetX;
    int16_t offsetY;
    int16_t advance;
    int32_t slotNumber;
    int16_t width;
    int16_t height;
    GLYPH_INDEX_ENTRY* owner;
    uint32_t codePoint; // UTF-8 mode: the character it holds
};

struct GLYPH_INDEX_ENTRY {
    int32_t cached;
    GLYPH_SLOT* slot;
};

// One character of a string: first byte, trail byte (0 for single-byte), 0;
// in UTF-8 mode also its code point (U+FFFD for an invalid byte) and the
// bytes it takes in the string (1 to 4).
struct CHAR_ENTRY {
    uint8_t bytes[3];
    uint8_t length;
    uint32_t codePoint;
};

// UTF-8 mode keys by code point; a character beyond U+FFFF shares a key of
// the surrogate range, which no character uses, with others.
inline int CharEntryKey(const CHAR_ENTRY& entry)
{
    if (entry.codePoint == 0) return entry.bytes[0] + 256 * entry.bytes[1];
    return entry.codePoint < 0x10000 ? static_cast<int>(entry.codePoint) : 0xD800 + static_cast<int>(entry.codePoint & 0x7FF);
}

// The slot that holds the character, or null.
inline GLYPH_SLOT* CachedGlyphSlot(const GLYPH_INDEX_ENTRY& entry, const CHAR_ENTRY& ch)
{
    if (!entry.cached || entry.slot == nullptr) return nullptr;
    return ch.codePoint == 0 || entry.slot->codePoint == ch.codePoint ? entry.slot : nullptr;
}

// 1, 4 or 8; 1 for types outside the valid list.
int FontTypeLevel(int fontType);
int IsValidFontType(int fontType);
// Bits of a memory-cache pixel: 1 for type 0, 8 for the other valid types, else 0.
int MemoryCacheBits(int fontType);
// The type a font that can only use text output gets (no anti-aliasing).
int TextOutFontType(int fontType);

// Cell side and line height from the final metrics.
void ComputeFontCell(const FONT_METRICS* metrics, int level, int edgeFont, int edgeSize, int* cellSize,
                     int* cellHeight);
// The texture sizing loop; returns the slot count and the texture's sides.
int ChooseTextureCacheSize(int cellSize, int glyphCount, int screenWidth, int screenHeight, int maxTexture,
                           int* width, int* height);
int MemoryCacheSlotCount(int cellSize, int glyphCount);

// ---- Slots -------------------------------------------------------------------
// Every slot empty with its number, the one after the last numbered -1.
void ResetGlyphSlots(GLYPH_SLOT* slots, GLYPH_INDEX_ENTRY* index, int slotCount);
// The slot at nextSlot, emptied (its owner forgotten) for the next glyph.
GLYPH_SLOT* TakeGlyphSlot(GLYPH_SLOT* slots, int nextSlot);
// Ties a filled slot to its key; returns the next nextSlot (cyclic).
int CommitGlyphSlot(GLYPH_SLOT* slot, GLYPH_INDEX_ENTRY* entry, int nextSlot, int slotCount);

// ---- Strings --------------------------------------------------------------------
// Double-byte test by the font's charset index (0-4).
inline int IsFontLeadByte(unsigned int c, int charsetIndex)
{
    if (charsetIndex >= 2 && charsetIndex <= 4) return (c & 0xFF) >= 0x80;
    return static_cast<uint8_t>((c ^ 0x20) + 0x5F) < 0x3C;
}
// Splits length bytes into entries (room for length entries); a lead byte
// takes the next byte whatever it is. In UTF-8 mode every font walks UTF-8,
// a character cut by the limit is taken whole. Returns the character count.
int SplitCharEntries(const char* text, int length, int charsetIndex, CHAR_ENTRY* entries);
int IsSpaceCharacter(const CHAR_ENTRY& entry);

// ---- Coverage ---------------------------------------------------------------------
void BuildPopCountTable(uint8_t table[256]);
// Reduces a 1-bit bitmap rendered at level times the size (rows padded to 4
// bytes) to outWidth x outHeight coverage values 0-16 or 0-64; the first
// skipRows output rows of source are taken as empty.
void ReduceSupersampled(const uint8_t* source, int sourceWidth, int sourceHeight, int level, int skipRows,
                        int levels64, const uint8_t popCount[256], uint8_t* out, int outPitch, int outWidth,
                        int outHeight);
// 1 when (dx, dy) is in the outline neighbourhood of an edge size.
int EdgeMaskHas(int edgeSize, int textureMode, int dx, int dy);
// The outline plane of a body plane (both width x height, the body already
// inset by edgeSize); maxLevel is 1, 16 or 64. maxMode: the memory cache of
// smoothed edge fonts keeps the largest (v - 1) instead of combining.
void DilateOutline(const uint8_t* body, uint8_t* outline, int width, int height, int edgeSize, int textureMode,
                   int maxLevel, int maxMode);

// ---- Pixel encodings -------------------------------------------------------------------
// One texture-cache pixel of a body (isOutline 0) or outline plane; v is the
// body coverage at that place, e the outline coverage; maxLevel 1, 16 or 64.
uint32_t EncodeGlyphPixel(const ColorFormat* format, int maxLevel, int premultiplied, int edgeFont, int isOutline,
                          int v, int e);
// The pixel every cell holds when cleared.
uint32_t EmptyGlyphPixel(const ColorFormat* format, int premultiplied, int edgeFont);
// One memory-cache byte (types other than 0).
uint8_t EncodeMemoryPixel(int fontType, int v, int e);

} // namespace Zorvik

#endif
