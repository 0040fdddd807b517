// ZrFontCache: the glyph cache's arithmetic (see ZrFontCache.h). Pure
// functions over caller-owned buffers; nothing here allocates or logs.
#include "ZrFontCache.h"

#include "ZrString.h" // the UTF-8 walk

#include <string.h>

namespace Zorvik {

namespace {

// Circular outline masks for edge sizes 2-4, rows top to bottom.
const char* const EdgeMask2[5] = {"01110", "11111", "11111", "11111", "01110"};
const char* const EdgeMask3[7] = {"0001000", "0111110", "0111110", "1111111", "0111110", "0111110", "0001000"};
const char* const EdgeMask4[9] = {"001111100", "011111110", "111111111", "111111111", "111111111",
                                  "111111111", "111111111", "011111110", "001111100"};

// The shift drops the zero bits below the field, so a mask of 0xFF000000 with shift 24 gives 255.
// A format without the channel has a zero mask and gives 0.
int ChannelMax(uint32_t mask, int shift) { return mask == 0 ? 0 : static_cast<int>(mask >> shift); }

uint32_t Field(uint32_t value, int shift, uint32_t mask) { return (value << shift) & mask; }

// White with an alpha value of the format's own width.
uint32_t WhiteWithAlpha(const ColorFormat* f, uint32_t alpha)
{
    return f->RedMask | f->GreenMask | f->BlueMask | Field(alpha, f->AlphaShift, f->AlphaMask);
}

// Every field holding the same value, scaled to the field's own width from 8 bits.
uint32_t AllFields8(const ColorFormat* f, uint32_t value8)
{
    // Narrow fields keep the high bits: 252 in a 5-bit field becomes 252 >> 3 = 31. A missing
    // field has 0 bits and gets 0.
    auto scale = [value8](int bits) { return bits >= 8 ? value8 : value8 >> (8 - bits); };
    return Field(scale(f->RedBits), f->RedShift, f->RedMask) | Field(scale(f->GreenBits), f->GreenShift, f->GreenMask) |
           Field(scale(f->BlueBits), f->BlueShift, f->BlueMask) | Field(scale(f->AlphaBits), f->AlphaShift, f->AlphaMask);
}

// Every field = v x 2^(bits - 4) for 16-level coverage.
uint32_t AllFields16(const ColorFormat* f, uint32_t v)
{
    // Level 8 becomes 128 in an 8-bit field. Level 16 would become 256, which the field mask cuts
    // to 0, so EncodeGlyphPixel sends full coverage to AllBits instead.
    auto scale = [v](int bits) { return bits >= 4 ? v << (bits - 4) : v >> (4 - bits); };
    return Field(scale(f->RedBits), f->RedShift, f->RedMask) | Field(scale(f->GreenBits), f->GreenShift, f->GreenMask) |
           Field(scale(f->BlueBits), f->BlueShift, f->BlueMask) | Field(scale(f->AlphaBits), f->AlphaShift, f->AlphaMask);
}

uint32_t AllBits(const ColorFormat* f) { return f->RedMask | f->GreenMask | f->BlueMask | f->AlphaMask; }

// Maps coverage 1-64 onto 3-255, so full coverage reaches the top of an 8-bit field without
// overflowing it: 1 gives 3, 32 gives 127, 64 gives 255.
uint32_t Table64(int v) { return v <= 0 ? 0u : static_cast<uint32_t>(4 * v - 1); }

// Needs v of at least 1, as 0 would wrap round in the subtraction; EncodeGlyphPixel returns the
// empty pixel first. With 8 alpha bits, 1 gives 15 and 16 gives 255.
uint32_t Alpha16(const ColorFormat* f, int v)
{
    const int bits = f->AlphaBits;
    return bits >= 4 ? (static_cast<uint32_t>(v) << (bits - 4)) - 1 : static_cast<uint32_t>(v) >> (4 - bits);
}

} // namespace

int FontTypeLevel(int fontType)
{
    switch (fontType) {
    case 0x12: case 0x13: return 4;
    case 0x22: case 0x23: return 8;
    default: return 1;
    }
}

int IsValidFontType(int fontType)
{
    // A supersampling flag counts only together with the smooth flag, so 0x10 and 0x11 are
    // refused, as is a type with both supersampling flags.
    switch (fontType) {
    case 0: case 1: case 2: case 3: case 0x12: case 0x13: case 0x22: case 0x23: return 1;
    default: return 0;
    }
}

int MemoryCacheBits(int fontType)
{
    if (fontType == 0) return 1;
    return IsValidFontType(fontType) ? 8 : 0;
}

int TextOutFontType(int fontType)
{
    // Only the edge flag survives: 0x13 becomes 1 and 0x22 becomes 0. Types 0 and 1, and unknown
    // ones, pass through unchanged.
    switch (fontType) {
    case 2: case 0x12: case 0x22: return 0;
    case 3: case 0x13: case 0x23: return 1;
    default: return fontType;
    }
}

void ComputeFontCell(const FONT_METRICS* metrics, int level, int edgeFont, int edgeSize, int* cellSize,
                     int* cellHeight)
{
    // The metrics are those of the enlarged font, so they are divided by level before the margins
    // are added. With maxCharWidth 128, level 4 and an edge of 1, the width is 32 + 4 + 2 = 38,
    // which the rounding below raises to 40.
    int w = metrics->maxCharWidth / level + 4;
    if (edgeFont) w += 2 * edgeSize;
    w = (w + 7) / 8 * 8;
    int h = metrics->height / level + 1;
    if (edgeFont) h += 2 * edgeSize;
    // The line height is kept even. The square cell then takes the larger side, so it can be
    // taller than the line height returned.
    if (h & 1) h++;
    *cellHeight = h;
    *cellSize = w > h ? w : h;
}

int ChooseTextureCacheSize(int cellSize, int glyphCount, int screenWidth, int screenHeight, int maxTexture,
                           int* width, int* height)
{
    // Widened before multiplying so that the product cannot overflow an int. A 640 x 480 screen
    // gives 261120.
    const long long area85 = static_cast<long long>(screenWidth) * screenHeight * 85 / 100;
    int w = 8, h = 8;
    long long n = static_cast<long long>(8 / cellSize) * (8 / cellSize);
    if (n >= FONT_SLOT_MAX) {
        n = FONT_SLOT_MAX;
    } else {
        // Sides double in turn, width first, so the width equals the height or is twice it. With
        // 40-pixel cells and glyphCount 10, 128 x 128 holds only 9 cells, so the loop goes on to
        // 256 x 128, which holds 6 x 3 = 18.
        for (;;) {
            if (glyphCount > 0 && n >= glyphCount) break;
            // Without a requested count, the texture must cover 85% of the screen's area and hold
            // at least 10 cells.
            if (glyphCount == 0 && static_cast<long long>(w) * h >= area85 && n >= 10) break;
            // The device limit ends the search even when too few cells fit, so the count returned
            // can be below glyphCount, or 0 when not even one cell fits.
            if (w >= maxTexture && h >= maxTexture) break;
            if (h < w)
                h *= 2;
            else
                w *= 2;
            n = static_cast<long long>(w / cellSize) * (h / cellSize);
            if (n >= FONT_SLOT_MAX) {
                n = FONT_SLOT_MAX;
                break;
            }
        }
    }
    *width = w;
    *height = h;
    return static_cast<int>(n);
}

int MemoryCacheSlotCount(int cellSize, int glyphCount)
{
    int n = glyphCount;
    if (n == 0) {
        // 40-pixel cells give 327680 / 1600 = 204 slots. 200-pixel cells would give 8, which the
        // minimum raises to 20.
        n = FONT_MEMORY_CACHE_AREA / (cellSize * cellSize);
        if (n < FONT_MEMORY_CACHE_MIN_SLOTS) n = FONT_MEMORY_CACHE_MIN_SLOTS;
    }
    return n > FONT_SLOT_MAX ? FONT_SLOT_MAX : n;
}

// ---- Slots ----------------------------------------------------------------------

void ResetGlyphSlots(GLYPH_SLOT* slots, GLYPH_INDEX_ENTRY* index, int slotCount)
{
    // Index and slots point at each other, so both are cleared whole; a leftover entry would
    // present an empty slot as a cached glyph.
    memset(index, 0, sizeof(GLYPH_INDEX_ENTRY) * FONT_KEY_COUNT);
    memset(slots, 0, sizeof(GLYPH_SLOT) * (FONT_SLOT_MAX + 1));
    for (int i = 0; i < slotCount; i++) slots[i].slotNumber = i;
    // This end marker sits one past the usable slots, which is why the array has FONT_SLOT_MAX + 1
    // elements and slotCount may not exceed FONT_SLOT_MAX.
    slots[slotCount].slotNumber = -1;
}

GLYPH_SLOT* TakeGlyphSlot(GLYPH_SLOT* slots, int nextSlot)
{
    GLYPH_SLOT* slot = &slots[nextSlot];
    if (slot->inUse) {
        if (slot->owner != nullptr) {
            // The evicted character's index entry must be cleared before the slot is refilled, or
            // a lookup of that character would find another glyph.
            slot->owner->cached = 0;
            slot->owner->slot = nullptr;
        }
        slot->owner = nullptr;
        slot->inUse = 0;
    }
    return slot;
}

int CommitGlyphSlot(GLYPH_SLOT* slot, GLYPH_INDEX_ENTRY* entry, int nextSlot, int slotCount)
{
    entry->cached = 1;
    entry->slot = slot;
    slot->owner = entry;
    slot->inUse = 1;
    // After the last slot the next is 0 again, so glyphs are evicted in the order they were
    // stored, however recently they were used. slotCount must not be 0.
    return (nextSlot + 1) % slotCount;
}

// ---- Strings --------------------------------------------------------------------

int SplitCharEntries(const char* text, int length, int charsetIndex, CHAR_ENTRY* entries)
{
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text);
    int count = 0;
    const int utf8 = IsUtf8Mode();
    for (int i = 0; i < length;) {
        CHAR_ENTRY& e = entries[count++];
        e.bytes[0] = bytes[i];
        e.bytes[2] = 0;
        e.codePoint = 0;
        if (utf8) {
            int n = 1;
            e.codePoint = DecodeUtf8Char(text + i, &n);
            e.bytes[1] = n > 1 ? bytes[i + 1] : 0;
            e.length = static_cast<uint8_t>(n);
            i += n;
            continue;
        }
        // The byte after a lead byte is read even when the lead byte is the last one within
        // length, so the text must be readable there, as a terminated string is.
        e.length = IsFontLeadByte(bytes[i], charsetIndex) && bytes[i + 1] != 0 ? 2 : 1;
        if (IsFontLeadByte(bytes[i], charsetIndex)) {
            // The trail byte is taken even past the limit: a character is never split.
            e.bytes[1] = bytes[i + 1];
            // The lone lead byte stays in the result as an entry of length 1, and the walk stops
            // before it could step over the terminator.
            if (bytes[i + 1] == 0) break;
            i += 2;
        } else {
            e.bytes[1] = 0;
            i += 1;
        }
    }
    return count;
}

int IsSpaceCharacter(const CHAR_ENTRY& entry)
{
    if (entry.codePoint != 0) return entry.codePoint == 0x20 || entry.codePoint == 0x3000;
    return (entry.bytes[0] == 0x20 && entry.bytes[1] == 0) || (entry.bytes[0] == 0x81 && entry.bytes[1] == 0x40);
}

// ---- Coverage --------------------------------------------------------------------

void BuildPopCountTable(uint8_t table[256])
{
    for (int i = 0; i < 256; i++) {
        int n = 0;
        for (int b = i; b != 0; b >>= 1) n += b & 1;
        table[i] = static_cast<uint8_t>(n);
    }
}

void ReduceSupersampled(const uint8_t* source, int sourceWidth, int sourceHeight, int level, int skipRows,
                        int levels64, const uint8_t popCount[256], uint8_t* out, int outPitch, int outWidth,
                        int outHeight)
{
    const int sourcePitch = ((sourceWidth + 31) / 32) * 4;
    for (int oy = 0; oy < outHeight; oy++) {
        uint8_t* row = out + static_cast<size_t>(oy) * outPitch;
        memset(row, 0, static_cast<size_t>(outWidth));
        for (int k = 0; k < level; k++) {
            // skipRows counts rows of the enlarged bitmap and moves it down. At level 4 with
            // skipRows 6, output row 1 reads source rows -2 to 1, and the two negative ones add
            // nothing.
            const int sy = oy * level + k - skipRows;
            if (sy < 0 || sy >= sourceHeight) continue;
            const uint8_t* src = source + static_cast<size_t>(sy) * sourcePitch;
            for (int ox = 0; ox < outWidth; ox++) {
                int bits;
                if (level == 8) {
                    // At level 8 one source byte is one output pixel's row, so eight rows add up
                    // to at most 64.
                    bits = ox < sourcePitch ? popCount[src[ox]] : 0;
                } else {
                    const int byte = ox / 2;
                    const uint8_t value = byte < sourcePitch ? src[byte] : 0;
                    // At level 4 each byte holds two output pixels, the left one in the high
                    // nibble, and four rows add up to at most 16.
                    bits = popCount[(ox & 1) ? (value & 0x0F) : (value >> 4)];
                }
                row[ox] = static_cast<uint8_t>(row[ox] + bits);
            }
        }
        for (int ox = 0; ox < outWidth; ox++) {
            // Brings the sum to the scale asked for: a full pixel at level 4 goes from 16 to 64,
            // and one at level 8 from 64 to 16.
            if (level == 4 && levels64) row[ox] = static_cast<uint8_t>(row[ox] * 4);
            if (level == 8 && !levels64) row[ox] = static_cast<uint8_t>(row[ox] >> 2);
        }
    }
}

int EdgeMaskHas(int edgeSize, int textureMode, int dx, int dy)
{
    if (dx < -edgeSize || dx > edgeSize || dy < -edgeSize || dy > edgeSize) return 0;
    if (edgeSize == 1) {
        if (dx == 0 && dy == 0) return 0;
        // At size 1 texture caches use all eight neighbours, memory caches only the four beside,
        // above and below.
        return textureMode ? 1 : (dx == 0 || dy == 0);
    }
    const char* const* rows = edgeSize == 2 ? EdgeMask2 : edgeSize == 3 ? EdgeMask3 : edgeSize == 4 ? EdgeMask4 : nullptr;
    // Sizes without a mask use the full square.
    if (rows == nullptr) return 1;
    return rows[dy + edgeSize][dx + edgeSize] == '1';
}

void DilateOutline(const uint8_t* body, uint8_t* outline, int width, int height, int edgeSize, int textureMode,
                   int maxLevel, int maxMode)
{
    memset(outline, 0, static_cast<size_t>(width) * height);
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            const int v = body[y * width + x];
            if (v == 0) continue;
            for (int dy = -edgeSize; dy <= edgeSize; dy++) {
                const int ty = y + dy;
                if (ty < 0 || ty >= height) continue;
                for (int dx = -edgeSize; dx <= edgeSize; dx++) {
                    const int tx = x + dx;
                    if (tx < 0 || tx >= width || !EdgeMaskHas(edgeSize, textureMode, dx, dy)) continue;
                    uint8_t& e = outline[ty * width + tx];
                    if (maxMode) {
                        // One is taken off so that 16 levels fit the four bits EncodeMemoryPixel
                        // gives the outline: 16 is kept as 15, and coverage 1 leaves no outline.
                        if (v - 1 > e) e = static_cast<uint8_t>(v - 1);
                    } else if (maxLevel == 1) {
                        e = 1;
                    } else {
                        // Each body pixel covers a share of what is still open, so the sum never
                        // passes maxLevel: at 16 levels, 8 over 8 gives 8 + 8 * 8 / 16 = 12.
                        e = static_cast<uint8_t>(e + ((maxLevel - e) * v) / maxLevel);
                    }
                }
            }
        }
    }
}

// ---- Pixel encodings ----------------------------------------------------------------

uint32_t EmptyGlyphPixel(const ColorFormat* format, int premultiplied, int edgeFont)
{
    // An edge font's cleared pixel is 0 even without premultiplied alpha, while EncodeGlyphPixel
    // writes its uncovered pixels there as white with alpha 0.
    return (premultiplied || edgeFont) ? 0u : WhiteWithAlpha(format, 0);
}

uint32_t EncodeGlyphPixel(const ColorFormat* f, int maxLevel, int premultiplied, int edgeFont, int isOutline, int v,
                          int e)
{
    const uint32_t alphaMax = static_cast<uint32_t>(ChannelMax(f->AlphaMask, f->AlphaShift));
    const uint32_t none = premultiplied ? 0u : WhiteWithAlpha(f, 0);
    if (maxLevel == 1) {
        const int ink = isOutline ? (e != 0 && v == 0) : v != 0;
        return ink ? WhiteWithAlpha(f, alphaMax) : none;
    }
    const int c = isOutline ? e : v;
    // A fully covered body pixel hides the outline beneath it. Partly covered ones keep it, so the
    // two planes blend along the glyph's border.
    if (isOutline && v == maxLevel) return none;
    if (maxLevel == 16) {
        if (c == 0) return none;
        if (premultiplied) return c >= 16 ? AllBits(f) : AllFields16(f, static_cast<uint32_t>(c));
        return WhiteWithAlpha(f, Alpha16(f, c));
    }
    // 64 levels: 32-bit caches only.
    if (!edgeFont) {
        // Full coverage is handled apart because 4 * 64 = 256 would overflow an 8-bit field.
        if (premultiplied) return v >= 64 ? AllBits(f) : AllFields8(f, static_cast<uint32_t>(4 * v));
        // This scale differs from the edge fonts' Table64: coverage 1 gives alpha 0 and 64 gives
        // 252.
        return v == 0 ? none : WhiteWithAlpha(f, static_cast<uint32_t>(4 * (v - 1)));
    }
    if (premultiplied) return (!isOutline && v >= 64) ? AllBits(f) : AllFields8(f, Table64(c));
    if (!isOutline && v >= 64) return WhiteWithAlpha(f, alphaMax);
    return c == 0 ? none : WhiteWithAlpha(f, Table64(c));
}

uint8_t EncodeMemoryPixel(int fontType, int v, int e)
{
    if (fontType == 1) return static_cast<uint8_t>(v ? 1 : e ? 2 : 0);
    const uint8_t body = static_cast<uint8_t>(v == 0 ? 0 : v - 1);
    // Body in the low nibble, outline in the high one: v = 9 and e = 5 give 0x58. The outline is
    // not reduced here, as DilateOutline's maxMode has already done so.
    if (fontType & FONTFLAG_EDGE) return static_cast<uint8_t>((body & 0x0F) | ((e & 0x0F) << 4));
    return body;
}

} // namespace Zorvik
