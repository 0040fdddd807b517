// The glyph cache's arithmetic: cache sizing, slot counts, cell geometry,
// cyclic slots, string walking, supersampling reduction, outline masks and
// the pixel encodings of both caches.
#include "ZrFontCache.h"
#include "ZrString.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string.h>

#include <vector>

using namespace Zorvik;

TEST(FontCache, TextureCacheGrowsUntilItsStopRuleHolds)
{
    struct Case {
        int cell, glyphCount, screenW, screenH, maxTexture;
        int width, height, slots;
    } cases[] = {
        // A 16-pixel font on 640 x 480: the area passes 85 % of the screen at 512 x 512.
        {24, 0, 640, 480, 4096, 512, 512, 441},
        // A wanted count stops the loop as soon as that many cells fit.
        {24, 5, 640, 480, 4096, 128, 64, 10},
        {8, 5, 640, 480, 4096, 32, 16, 8},
        // The device's limit stops it on both sides.
        {24, 0, 640, 480, 256, 256, 256, 100},
        // 2024 slots is the ceiling, also from the first size.
        {4, 0, 1920, 1080, 4096, 256, 128, 2024},
        {1, 0, 640, 480, 4096, 64, 32, 2024},
    };
    for (const Case& c : cases) {
        int w = 0, h = 0;
        const int n = ChooseTextureCacheSize(c.cell, c.glyphCount, c.screenW, c.screenH, c.maxTexture, &w, &h);
        EXPECT_EQ(n, c.slots) << "cell " << c.cell << " count " << c.glyphCount;
        EXPECT_EQ(w, c.width) << "cell " << c.cell;
        EXPECT_EQ(h, c.height) << "cell " << c.cell;
    }
}

TEST(FontCache, MemoryCacheSlotCounts)
{
    EXPECT_EQ(MemoryCacheSlotCount(24, 0), 568);
    EXPECT_EQ(MemoryCacheSlotCount(200, 0), 20);
    EXPECT_EQ(MemoryCacheSlotCount(10, 0), 2024);
    EXPECT_EQ(MemoryCacheSlotCount(24, 7), 7);
    EXPECT_EQ(MemoryCacheSlotCount(24, 5000), 2024);
    EXPECT_EQ(MemoryCacheBits(0), 1);
    EXPECT_EQ(MemoryCacheBits(0x23), 8);
    EXPECT_EQ(MemoryCacheBits(0x04), 0);
}

TEST(FontCache, CellGeometryFromTheMetrics)
{
    struct Case {
        FONT_METRICS m;
        int level, edge, edgeSize, cell, cellHeight;
    } cases[] = {
        {{18, 16, 2, 0, 16}, 1, 0, 1, 24, 20},
        {{18, 16, 2, 0, 16}, 1, 1, 3, 32, 26},
        {{72, 64, 8, 0, 64}, 4, 0, 1, 24, 20},
        {{17, 14, 2, 0, 30}, 1, 0, 1, 40, 18}, // wide glyphs: the width decides
    };
    for (const Case& c : cases) {
        int cell = 0, height = 0;
        ComputeFontCell(&c.m, c.level, c.edge, c.edgeSize, &cell, &height);
        EXPECT_EQ(cell, c.cell);
        EXPECT_EQ(height, c.cellHeight);
    }
    EXPECT_EQ(FontTypeLevel(0x13), 4);
    EXPECT_EQ(FontTypeLevel(0x22), 8);
    EXPECT_EQ(FontTypeLevel(0x42), 1);
    EXPECT_EQ(TextOutFontType(0x22), 0);
    EXPECT_EQ(TextOutFontType(0x13), 1);
}

TEST(FontCache, SlotsAreReusedInStrictCyclicOrder)
{
    static GLYPH_SLOT slots[FONT_SLOT_MAX + 1];
    static GLYPH_INDEX_ENTRY index[FONT_KEY_COUNT];
    ResetGlyphSlots(slots, index, 2);
    EXPECT_EQ(slots[1].slotNumber, 1);
    EXPECT_EQ(slots[2].slotNumber, -1);
    int next = 0;
    for (int key : {'A', 'B', 'C'}) {
        GLYPH_SLOT* s = TakeGlyphSlot(slots, next);
        next = CommitGlyphSlot(s, &index[key], next, 2);
    }
    // C took A's slot although A was the most recent use of nothing else.
    EXPECT_EQ(index['A'].cached, 0);
    EXPECT_EQ(index['A'].slot, nullptr);
    EXPECT_EQ(index['B'].slot, &slots[1]);
    EXPECT_EQ(index['C'].slot, &slots[0]);
    EXPECT_EQ(slots[0].owner, &index['C']);
    EXPECT_EQ(next, 1);
}

TEST(FontCache, StringsSplitIntoCharacterEntries)
{
    struct Case {
        const char* text;
        int length, charset;
        std::vector<int> keys;
    } cases[] = {
        // A trail byte of 0x5C belongs to its character; a lone one is a backslash.
        {"a\x83\x5C\\", 4, 1, {'a', 0x83 + 256 * 0x5C, '\\'}},
        // The double-byte space and kana.
        {"\x81\x40\x82\xA0", 4, 1, {0x81 + 256 * 0x40, 0x82 + 256 * 0xA0}},
        // Half-width kana (0xA1-0xDF) are single bytes in Shift-JIS.
        {"\xB1\xB2", 2, 1, {0xB1, 0xB2}},
        // Korean and Chinese: every byte from 0x80 leads.
        {"\xB1\xB2", 2, 2, {0xB1 + 256 * 0xB2}},
        // A limit that splits a character still takes both bytes.
        {"\x93\xFA\x96\x7B", 3, 1, {0x93 + 256 * 0xFA, 0x96 + 256 * 0x7B}},
        // A lead byte at the end takes the terminator and the walk ends.
        {"x\x88", 2, 1, {'x', 0x88}},
    };
    for (const Case& c : cases) {
        CHAR_ENTRY entries[8];
        const int n = SplitCharEntries(c.text, c.length, c.charset, entries);
        std::vector<int> keys;
        for (int i = 0; i < n; i++) keys.push_back(CharEntryKey(entries[i]));
        EXPECT_EQ(keys, c.keys) << c.text;
    }
    CHAR_ENTRY space = {{0x81, 0x40, 0}};
    EXPECT_TRUE(IsSpaceCharacter(space));
}

TEST(FontCache, Utf8ModeSplitsIntoCodePoints)
{
    ZorvikTest::CharSetScope scope(Zorvik::CHARSET_UTF8);
    // a é 한 😀, a byte that begins nothing, the ideographic space; a limit of
    // 4 cuts 한 and still takes it whole. The font's own charset plays no part.
    const std::string text = std::string(u8"aé한😀") + "\xC3" + u8"\u3000";
    struct Case {
        int length;
        std::vector<uint32_t> codePoints;
    } cases[] = {
        {static_cast<int>(text.size()), {0x61, 0xE9, 0xD55C, 0x1F600, 0xFFFD, 0x3000}},
        {4, {0x61, 0xE9, 0xD55C}},
    };
    for (const Case& c : cases) {
        CHAR_ENTRY entries[16];
        const int n = SplitCharEntries(text.c_str(), c.length, 1, entries);
        std::vector<uint32_t> codePoints;
        int bytes = 0;
        for (int i = 0; i < n; i++) {
            codePoints.push_back(entries[i].codePoint);
            bytes += entries[i].length;
            EXPECT_EQ(CharEntryKey(entries[i]), entries[i].codePoint < 0x10000 ? static_cast<int>(entries[i].codePoint)
                                                                               : 0xD800 + 0x600);
        }
        EXPECT_EQ(codePoints, c.codePoints);
        EXPECT_GE(bytes, c.length);
    }
    CHAR_ENTRY entries[4];
    SplitCharEntries(u8"\u3000", 3, 1, entries);
    EXPECT_TRUE(IsSpaceCharacter(entries[0]));

    // Two characters beyond U+FFFF that share a key never take each other's glyph.
    CHAR_ENTRY first[2], second[2];
    SplitCharEntries(u8"😀", 4, 1, first);            // U+1F600
    SplitCharEntries(u8"\U0002FE00", 4, 1, second);  // U+2FE00, the same low 11 bits
    ASSERT_EQ(CharEntryKey(first[0]), CharEntryKey(second[0]));
    GLYPH_SLOT slot = {};
    GLYPH_INDEX_ENTRY entry = {};
    slot.codePoint = first[0].codePoint;
    CommitGlyphSlot(&slot, &entry, 0, 4);
    EXPECT_EQ(CachedGlyphSlot(entry, first[0]), &slot);
    EXPECT_EQ(CachedGlyphSlot(entry, second[0]), nullptr);
}

TEST(FontCache, SupersampledBitmapsReduceToBlockCounts)
{
    uint8_t pop[256];
    BuildPopCountTable(pop);
    // An 8 x 8 bitmap, rows padded to 4 bytes: the top-left 4 x 4 block full,
    // the top-right one with 3 bits, the bottom row half.
    uint8_t bits[8 * 4] = {};
    for (int y = 0; y < 4; y++) bits[y * 4] = 0xF0;
    bits[0] |= 0x07;
    for (int y = 4; y < 8; y++) bits[y * 4] = 0xA0;
    uint8_t out[2 * 2];
    ReduceSupersampled(bits, 8, 8, 4, 0, 0, pop, out, 2, 2, 2);
    EXPECT_EQ(std::vector<int>(out, out + 4), (std::vector<int>{16, 3, 8, 0}));
    ReduceSupersampled(bits, 8, 8, 4, 0, 1, pop, out, 2, 2, 2);
    EXPECT_EQ(out[0], 64);
    // Skipped rows count as empty above the bitmap: the full block moves down by two.
    ReduceSupersampled(bits, 8, 8, 4, 2, 0, pop, out, 2, 2, 2);
    EXPECT_EQ(out[0], 8);
    EXPECT_EQ(out[1], 3);
    // Level 8: one output pixel per source byte; 16 levels shift the count down.
    uint8_t full[8 * 4];
    memset(full, 0, sizeof(full));
    for (int y = 0; y < 8; y++) full[y * 4] = 0xFF;
    uint8_t one = 0;
    ReduceSupersampled(full, 8, 8, 8, 0, 1, pop, &one, 1, 1, 1);
    EXPECT_EQ(one, 64);
    ReduceSupersampled(full, 8, 5, 8, 0, 0, pop, &one, 1, 1, 1);
    EXPECT_EQ(one, 40 >> 2); // a partial block sums only the rows that exist
}

TEST(FontCache, OutlineMasks)
{
    auto count = [](int edge, int texture) {
        int n = 0;
        for (int dy = -edge; dy <= edge; dy++)
            for (int dx = -edge; dx <= edge; dx++) n += EdgeMaskHas(edge, texture, dx, dy);
        return n;
    };
    EXPECT_EQ(count(1, 1), 8);
    EXPECT_EQ(count(1, 0), 4);
    EXPECT_EQ(count(2, 1), 21);
    EXPECT_EQ(count(3, 1), 29);
    EXPECT_EQ(count(4, 1), 69);
    EXPECT_EQ(count(5, 1), 121);
    EXPECT_FALSE(EdgeMaskHas(3, 1, 3, 1));
    EXPECT_TRUE(EdgeMaskHas(3, 1, 3, 0));
    EXPECT_TRUE(EdgeMaskHas(3, 1, 0, -3));
}

TEST(FontCache, OutlineCombinesCoverage)
{
    // A 5 x 5 plane with one pixel of coverage 8 (16 levels) and one full pixel.
    uint8_t body[25] = {};
    body[2 * 5 + 1] = 8;
    body[2 * 5 + 3] = 16;
    uint8_t edge[25];
    DilateOutline(body, edge, 5, 5, 1, 1, 16, 0);
    // Between the two: 0 + (16 * 8) / 16 = 8, then 8 + ((16 - 8) * 16) / 16 = 16.
    EXPECT_EQ(edge[2 * 5 + 2], 16);
    EXPECT_EQ(edge[1 * 5 + 0], 8);
    EXPECT_EQ(edge[2 * 5 + 1], 0); // the centre is not in the size-1 neighbourhood
    EXPECT_EQ(edge[0], 0);
    // The memory cache of smoothed edge fonts keeps the largest v - 1.
    DilateOutline(body, edge, 5, 5, 1, 0, 16, 1);
    EXPECT_EQ(edge[2 * 5 + 2], 15);
    EXPECT_EQ(edge[1 * 5 + 1], 7);
    EXPECT_EQ(edge[1 * 5 + 2], 0); // diagonal: not in the memory cache's 4-neighbourhood
}

TEST(FontCache, TexturePixelEncodings)
{
    ColorFormat argb8, argb4, argb1;
    MakeARGB8Format(&argb8);
    MakeMaskFormat(&argb4, 16, 0x0F00, 0x00F0, 0x000F, 0xF000);
    MakeMaskFormat(&argb1, 16, 0x7C00, 0x03E0, 0x001F, 0x8000);
    struct Case {
        const ColorFormat* f;
        int levels, premultiplied, edgeFont, outline, v, e;
        uint32_t pixel;
    } cases[] = {
        {&argb1, 1, 0, 0, 0, 1, 0, 0xFFFF},
        {&argb1, 1, 0, 0, 0, 0, 0, 0x7FFF},
        {&argb1, 1, 1, 0, 0, 0, 0, 0x0000},
        {&argb1, 1, 0, 1, 1, 0, 1, 0xFFFF},
        {&argb1, 1, 0, 1, 1, 1, 1, 0x7FFF}, // no outline under the body
        {&argb8, 16, 0, 0, 0, 16, 0, 0xFFFFFFFF},
        {&argb8, 16, 0, 0, 0, 3, 0, 0x2FFFFFFF},
        {&argb4, 16, 0, 0, 0, 3, 0, 0x2FFF},
        {&argb4, 16, 1, 0, 0, 3, 0, 0x3333},
        {&argb4, 16, 1, 0, 0, 16, 0, 0xFFFF},
        {&argb8, 16, 1, 1, 1, 16, 9, 0x00000000}, // outline cell transparent under full body
        {&argb8, 16, 0, 1, 1, 4, 9, 0x8FFFFFFF},
        {&argb8, 64, 0, 0, 0, 64, 0, 0xFCFFFFFF}, // full coverage gives 252
        {&argb8, 64, 0, 0, 0, 0, 0, 0x00FFFFFF},
        {&argb8, 64, 1, 0, 0, 10, 0, 0x28282828},
        {&argb8, 64, 1, 0, 0, 64, 0, 0xFFFFFFFF},
        {&argb8, 64, 0, 1, 0, 64, 0, 0xFFFFFFFF},
        {&argb8, 64, 0, 1, 0, 10, 0, 0x27FFFFFF},
        {&argb8, 64, 1, 1, 1, 10, 20, 0x4F4F4F4F},
        {&argb8, 64, 0, 1, 1, 64, 20, 0x00FFFFFF},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EncodeGlyphPixel(c.f, c.levels, c.premultiplied, c.edgeFont, c.outline, c.v, c.e), c.pixel)
            << "levels " << c.levels << " premul " << c.premultiplied << " edge " << c.edgeFont << " outline "
            << c.outline << " v " << c.v << " e " << c.e;
    }
    EXPECT_EQ(EmptyGlyphPixel(&argb8, 0, 0), 0x00FFFFFFu);
    EXPECT_EQ(EmptyGlyphPixel(&argb8, 0, 1), 0u);
}

TEST(FontCache, MemoryPixelEncodings)
{
    EXPECT_EQ(EncodeMemoryPixel(1, 1, 1), 1);
    EXPECT_EQ(EncodeMemoryPixel(1, 0, 1), 2);
    EXPECT_EQ(EncodeMemoryPixel(1, 0, 0), 0);
    EXPECT_EQ(EncodeMemoryPixel(2, 16, 0), 15);
    EXPECT_EQ(EncodeMemoryPixel(0x22, 0, 0), 0);
    EXPECT_EQ(EncodeMemoryPixel(3, 5, 9), 0x94);
}
