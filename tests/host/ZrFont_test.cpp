// Font handles and string drawing on the host: the host's font engine, the
// recording hardware layer for texture caches (the quads each glyph sends)
// and the software screen for memory caches (pixels read back).
#include "ZrFont.h"
#include "ZrGraphics.h"
#include "ZrGraphicsRecording.h"
#include "ZrGraphicsScreen.h"
#include "ZrLog.h"
#include "ZrMemImg.h"
#include "ZrScreenLog.h"
#include "ZrSoftImage.h"
#include "ZrString.h"
#include "Posix/ZrFontPosix.h" // scripted font names

#include "TestSupport.h"

#include <Zorvik.h>

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

using namespace Zorvik;

namespace {

std::vector<HW_VERTEX_2D> Sent;
GRAPHICS_HARDWARE Wrapped;

int CapturingDraw(HW_TEXTURE* texture, const HW_VERTEX_2D* v, int count)
{
    Sent.insert(Sent.end(), v, v + count);
    return GetRecordingGraphicsHardware()->DrawTriangles(texture, v, count);
}

class FontHost : public ::testing::Test {
protected:
    void Start(int hardware)
    {
        SetLogFolder(dir.Path().c_str());
        ASSERT_EQ(StartLog(), 0);
        allocBaseline = GetAllocCount();
        ResetRecordingGraphics();
        if (!hardware) FakeAdapter.runtimeResult = HW_RUNTIME_MISSING;
        Wrapped = *GetRecordingGraphicsHardware();
        Wrapped.DrawTriangles = CapturingDraw;
        Sent.clear();
        SetCharSet(CHARSET_SHIFTJIS);
        ASSERT_EQ(StartRecordedGraphics(&Wrapped, 32), 0);
        ASSERT_EQ(IsHardwareGraphics(), hardware);
        ASSERT_EQ(SelectDrawScreen(DRAWTARGET_BACK), 0);
        ASSERT_EQ(InitFontSystem(), 0);
    }
    void TearDown() override
    {
        EndScreenLog();
        EndFontSystem();
        EndGraphics();
        UninstallGraphModule();
        FontCreateSettings = {0, 0, 0, 0};
        if (allocBaseline >= 0) EXPECT_EQ(GetAllocCount(), allocBaseline);
        SetLogFolder("");
    }
    bool Logged(const std::string& text) const
    {
        for (const std::string& line : ZorvikTest::LogFileTexts(dir.File("Log.txt")))
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
    // The software screen as 0x00RRGGBB values.
    static std::vector<uint32_t> Screen()
    {
        MEMIMG* screen = GetSoftwareDrawScreen();
        std::vector<uint32_t> pixels;
        for (int y = 0; y < screen->height; y++) {
            const uint8_t* row = GetMemImgRow(screen, y);
            for (int x = 0; x < screen->width; x++) {
                uint32_t v;
                memcpy(&v, row + x * 4, 4);
                pixels.push_back(v & 0xFFFFFF);
            }
        }
        return pixels;
    }
    static void ClearScreen()
    {
        SetBackgroundColor(0, 0, 0);
        ClearDrawArea();
    }
    // The eviction string drawn through a cache with room for it: what
    // tighter caches must show.
    static constexpr const char* EVICTION_TEXT = "ABCDEFGHIJ\x82\xA0\x83\x5C";
    static std::vector<uint32_t> DrawThroughRoomyCache(int* font)
    {
        *font = CreateFontToHandle(nullptr, 16, -1, FONTTYPE_SMOOTH_EDGE);
        ClearScreen();
        EXPECT_EQ(DrawTextWithFont(3, 5, EVICTION_TEXT, 0xFFFF00, *font, 0x0000FF), 0);
        return Screen();
    }
    int allocBaseline = -1;
    ZorvikTest::TempDir dir;
};

// The pixels of the screen that are not black.
int Inked(const std::vector<uint32_t>& screen)
{
    int n = 0;
    for (uint32_t p : screen) n += p != 0;
    return n;
}

} // namespace

TEST_F(FontHost, CreationNormalisesItsArguments)
{
    Start(1);
    const int font = CreateFontToHandle(nullptr, -1, -1, -1, -1, -1);
    ASSERT_GE(font, 0);
    char face[256] = "x";
    int size = 0, thickness = 0, type = -1, charset = -1, edge = 0, italic = -1;
    ASSERT_EQ(GetFontInfo(face, &size, &thickness, font, &type, &charset, &edge, &italic), 0);
    EXPECT_STREQ(face, "");
    EXPECT_EQ(size, 16);
    EXPECT_EQ(thickness, 6);
    EXPECT_EQ(type, 0);
    EXPECT_EQ(charset, CHARSET_SHIFTJIS);
    EXPECT_EQ(edge, 1);
    EXPECT_EQ(italic, 0);
    // The host engine's 16-pixel font has leading, so the font is made taller.
    const FontData* f = GetFontRecord(font);
    EXPECT_EQ(f->leadingAdjust, 2);
    EXPECT_EQ(f->cellSize, 24);
    EXPECT_EQ(f->cacheWidth, 512);
    EXPECT_EQ(f->cacheHeight, 512);
    EXPECT_EQ(f->slotCount, 441);
    EXPECT_EQ(f->textureMode, 1);
    EXPECT_EQ(f->cacheBits, 16);

    // An edge size above 1 makes an edge font, whose cache image holds the outlines on its right.
    const int edged = CreateFontToHandle("Face", 16, 6, 0, -1, 2);
    ASSERT_GE(edged, 0);
    EXPECT_EQ(GetFontRecord(edged)->fontType, FONTTYPE_EDGE);
    EXPECT_EQ(GetFontRecord(edged)->cacheImage.Width, 2 * GetFontRecord(edged)->cacheWidth);
    const int smooth = CreateFontToHandle(nullptr, 16, 6, FONTTYPE_SMOOTH_8X);
    EXPECT_EQ(GetFontRecord(smooth)->cacheBits, 32);
    EXPECT_EQ(FontCoverageLevels(GetFontRecord(smooth)), 64);
    // Without 32-bit caches a smoothed font keeps 16 levels in a 16-bit texture.
    ASSERT_EQ(SetFontNo32BitCache(1), 0);
    const int gray16 = CreateFontToHandle(nullptr, 16, 6, FONTTYPE_SMOOTH);
    EXPECT_EQ(GetFontRecord(gray16)->cacheBits, 16);
    EXPECT_EQ(GetFontRecord(gray16)->cacheImage.Format.AlphaBits, 4);
    EXPECT_EQ(FontCoverageLevels(GetFontRecord(gray16)), 16);
    SetFontNo32BitCache(0);
    EXPECT_EQ(QueryFontSize(smooth), 16);
    EXPECT_EQ(IsFontHandle(smooth), 1);
    EXPECT_EQ(DeleteFontHandle(smooth), 0);
    EXPECT_EQ(IsFontHandle(smooth), 0);
    EXPECT_EQ(QueryFontSize(smooth), -1);
}

TEST_F(FontHost, AtMostFortyFonts)
{
    Start(1);
    FontCreateSettings.useMemoryCache = 1; // small caches keep this quick
    std::vector<int> fonts;
    for (int i = 0; i < 45; i++) {
        const int font = CreateFontToHandle(nullptr, 8, -1);
        if (font < 0) break;
        fonts.push_back(font);
    }
    EXPECT_EQ(fonts.size(), 39u); // the default font holds the fortieth
}

TEST_F(FontHost, DeletionNotifiesAndTheDefaultFontComesBack)
{
    Start(1);
    const int font = CreateFontToHandle(nullptr, 12, -1);
    int gone = 7;
    ASSERT_EQ(SetFontDeleteNotify(font, &gone), 0);
    EXPECT_EQ(gone, 0);
    DeleteFontHandle(font);
    EXPECT_EQ(gone, 1);

    const int first = ResolveFontHandle(DEFAULT_FONT);
    ASSERT_GE(first, 0);
    DeleteFontHandle(first);
    EXPECT_EQ(IsFontHandle(first), 0);
    // -2 makes the default font again on its next use.
    EXPECT_EQ(QueryFontSize(DEFAULT_FONT), 16);
    // Changing a default parameter replaces the font; the spacing follows.
    SetDefaultFontSpacing(3);
    SetDefaultFont(nullptr, 20, -1);
    EXPECT_EQ(QueryFontSize(DEFAULT_FONT), 20);
}

// The default font may differ from what it was asked to be: a face with no
// font of the library's charset (charset 0 after the check), smoothing lost
// on an 8-bit screen or to text output. It is kept all the same: one handle,
// one platform font, over many draws and measures with -2.
TEST_F(FontHost, DefaultFontThatDiffersFromItsRequestIsKept)
{
    Start(1);
    static const char* const otherNames[] = {"DejaVu Sans Bold"}; // no full name equals the face
    struct Case {
        const char* what;
        const char* face;
        int fontType;
        int colorBits;
        int nameCount;
    } cases[] = {
        {"face without the charset", "DejaVu Sans", -1, 32, 1},
        {"8-bit screen", nullptr, FONTTYPE_SMOOTH, 8, 0},
        {"text output", "System", FONTTYPE_SMOOTH_EDGE, 32, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetHostFontNames(otherNames, c.nameCount);
        GraphicsSystem.settings.colorBits = c.colorBits;
        ASSERT_EQ(SetDefaultFont(c.face, 16, -1, c.fontType), 0);
        const int first = ResolveFontHandle(DEFAULT_FONT);
        ASSERT_GE(first, 0);
        const int cache = GetFontRecord(first)->cacheGraph;
        for (int i = 0; i < 1000; ++i) {
            ASSERT_EQ(DrawTextWithFont(0, 0, "Ab", 0xFFFFFF, DEFAULT_FONT), 0) << i;
            ASSERT_GT(GetTextWidthWithFont("Ab", -1, DEFAULT_FONT), 0) << i;
        }
        EXPECT_EQ(ResolveFontHandle(DEFAULT_FONT), first);
        EXPECT_EQ(IsFontHandle(first), 1); // a handle taken through -2 stays live
        const FontData* kept = GetFontRecord(first);
        EXPECT_TRUE(kept != nullptr && kept->cacheGraph == cache);
        // Asking for something else still makes a new font.
        ASSERT_EQ(SetDefaultFont(c.face, 18, -1, c.fontType), 0);
        EXPECT_NE(ResolveFontHandle(DEFAULT_FONT), first);
        EXPECT_EQ(QueryFontSize(DEFAULT_FONT), 18);
    }
    SetHostFontNames(nullptr, 0);
    GraphicsSystem.settings.colorBits = 32;
}

TEST_F(FontHost, RecreateKeepsHandlesAndSpacing)
{
    Start(1);
    const int font = CreateFontToHandle("Face", 14, 5, FONTTYPE_SMOOTH_EDGE, -1, 2);
    SetFontSpacing(4, font);
    const int defaultFont = ResolveFontHandle(DEFAULT_FONT);
    ASSERT_EQ(RecreateAllFonts(), 0);
    EXPECT_EQ(IsFontHandle(font), 1);
    EXPECT_EQ(GetFontSpacing(font), 4);
    EXPECT_EQ(QueryFontSize(font), 14);
    EXPECT_EQ(ResolveFontHandle(DEFAULT_FONT), defaultFont);
    // A device reset recreates every font (a fresh, empty cache graph).
    const int cache = GetFontRecord(font)->cacheGraph;
    ASSERT_EQ(DrawTextWithFont(0, 0, "AB", 0xFFFFFF, font), 0);
    ASSERT_EQ(ResetGraphicsDevice(0, 640, 480, 32, 0), 0);
    EXPECT_EQ(IsFontHandle(font), 1);
    EXPECT_NE(GetFontRecord(font)->cacheGraph, cache);
    EXPECT_EQ(GetFontRecord(font)->index['A'].cached, 0);
}

TEST_F(FontHost, GlyphQuadsStandWhereThePenPutsThem)
{
    Start(1);
    const int font = CreateFontToHandle(nullptr, 16, -1);
    const char text[] = "AB C";
    ASSERT_EQ(DrawTextWithFont(100, 50, text, 0xFFFFFF, font), 0);
    FontData* f = GetFontRecord(font);
    // Three glyphs drawn; the space only moves the pen.
    ASSERT_EQ(Sent.size(), 3u * 6u);
    int pen = 0;
    int quad = 0;
    for (const char* p = text; *p != '\0'; p++) {
        const GLYPH_SLOT* slot = f->index[static_cast<uint8_t>(*p)].slot;
        ASSERT_NE(slot, nullptr);
        if (*p != ' ') {
            // Top-left vertex, with the half-pixel offset; the leading moves the line up by half.
            EXPECT_FLOAT_EQ(Sent[quad * 6].x, 100 + pen + slot->offsetX - 0.5f) << *p;
            EXPECT_FLOAT_EQ(Sent[quad * 6].y, 50 - f->leadingAdjust / 2 + slot->offsetY - 0.5f) << *p;
            EXPECT_FLOAT_EQ(Sent[quad * 6 + 1].x - Sent[quad * 6].x, slot->width);
            quad++;
        } else {
            EXPECT_EQ(slot->width, 0);
            EXPECT_EQ(slot->height, 0);
        }
        pen += slot->advance;
    }
    EXPECT_EQ(GetTextWidthWithFont(text, -1, font), pen);
    SetFontSpacing(2, font);
    EXPECT_EQ(GetTextWidthWithFont(text, -1, font), pen + 8);
    EXPECT_EQ(GetTextWidthWithFont(text, 2, font), f->index['A'].slot->advance + f->index['B'].slot->advance + 4);
    EXPECT_EQ(GetTextWidthWithFont("   ", -1, font), 3 * (f->index[' '].slot->advance + 2));
}

// UTF-8 mode: every glyph is the engine's own for the code point, also two
// characters beyond U+FFFF that share a cache key, in either order.
TEST_F(FontHost, Utf8TextDrawsTheGlyphOfEveryCodePoint)
{
    ZorvikTest::CharSetScope scope(CHARSET_UTF8);
    Start(1);
    SetCharSet(CHARSET_UTF8); // the start above chose Shift-JIS
    const int font = CreateFontToHandle(nullptr, 16, -1);
    ASSERT_GE(font, 0);
    const std::string text = u8"é😀" + std::string(u8"\U0001FE00") + u8"😀";
    const unsigned int codePoints[] = {0xE9, 0x1F600, 0x1FE00, 0x1F600};
    ASSERT_EQ(DrawTextWithFont(10, 20, text.c_str(), 0xFFFFFF, font), 0);
    ASSERT_EQ(Sent.size(), 4u * 6u);
    PLATFORM_FONT_DC* dc = PlatformOpenFontDC(GetFontRecord(font)->font);
    ASSERT_NE(dc, nullptr);
    int pen = 0;
    for (int i = 0; i < 4; i++) {
        GLYPH_METRICS gm;
        ASSERT_GE(PlatformGetGlyph(dc, codePoints[i], GLYPH_BITMAP_MONO, &gm, nullptr, 0), 0);
        EXPECT_FLOAT_EQ(Sent[i * 6 + 1].x - Sent[i * 6].x, gm.blackBoxX) << i;
        pen += gm.cellIncX;
    }
    PlatformCloseFontDC(dc);
    EXPECT_EQ(GetTextWidthWithFont(text.c_str(), -1, font), pen);
    EXPECT_EQ(GetTextWidthWithFont(text.c_str(), -1, font, 1), pen); // vertical text walks the same characters
    // A length limit that cuts the emoji still takes it whole.
    EXPECT_EQ(GetTextWidthWithFont(text.c_str(), 3, font), GetTextWidthWithFont(text.c_str(), 6, font));
}

// The cells of one batch reach the texture in at most two rectangles, one
// each side of the slot index's wrap; one box around the last and the
// first cells would send most of the cache.
TEST_F(FontHost, ABatchThatWrapsTheSlotIndexSendsOnlyItsCells)
{
    Start(1);
    ASSERT_EQ(SetFontCacheGlyphCount(12), 0);
    const int font = CreateFontToHandle(nullptr, 16, -1);
    SetFontCacheGlyphCount(0);
    ASSERT_GE(font, 0);
    const FontData* f = GetFontRecord(font);
    const int n = f->slotCount, perColumn = f->cellsPerColumn, cell = f->cellSize;
    ASSERT_GE(n, 10);
    ASSERT_LT(perColumn, n); // more than one column
    std::string first;
    for (int i = 0; i < n - 5; i++) first += static_cast<char>('!' + i);
    ASSERT_EQ(DrawTextWithFont(0, 0, first.c_str(), 0xFFFFFF, font), 0);
    ASSERT_EQ(f->nextSlot, n - 5);
    // Ten new glyphs: slots n-5 .. n-1, then 0 .. 4.
    std::string next;
    for (int i = 0; i < 10; i++) next += static_cast<char>('a' + i);
    ClearRecordedCalls();
    ASSERT_EQ(DrawTextWithFont(0, 20, next.c_str(), 0xFFFFFF, font), 0);
    auto runArea = [&](int from, int to) { // the box of the cells of slots from..to
        const int left = from / perColumn, right = to / perColumn;
        const int top = from / perColumn == to / perColumn ? from % perColumn : 0;
        const int bottom = from / perColumn == to / perColumn ? to % perColumn : perColumn - 1;
        return (right - left + 1) * cell * (bottom - top + 1) * cell;
    };
    const int expected = runArea(n - 5, n - 1) + runArea(0, 4);
    int sent = 0, transfers = 0;
    for (int i = 0; i < RecordedCallCount && i < RECORDING_MAX_CALLS; i++)
        if (RecordedCalls[i].op == REC_TRANSFER) {
            sent += RecordedCalls[i].args[0] * RecordedCalls[i].args[1];
            transfers++;
        }
    EXPECT_EQ(transfers, 2);
    EXPECT_EQ(sent, expected) << "cells of " << cell << " pixels, " << perColumn << " a column, " << n << " slots";
}

HW_TEXTURE* FailingCreateTexture(const HW_TEXTURE_DESC*) { return nullptr; }

// A cache texture lost with the device and not made again at the next draw
// (no texture to be had) is tried again at the draw after; no dead graph
// handle is left behind meanwhile.
TEST_F(FontHost, ALostCacheTextureThatCannotBeRemadeIsTriedAgain)
{
    Start(1);
    const int font = CreateFontToHandle(nullptr, 16, -1, FONTTYPE_SMOOTH_EDGE, -1, 2);
    ASSERT_GE(font, 0);
    FontData* f = GetFontRecord(font);
    const HandleTable* graphs = GetHandleTable(HTYPE_GRAPH);
    const int graphCount = graphs->count;
    ASSERT_EQ(DeleteHandle(f->cacheGraph), 0); // released behind the font's back
    EXPECT_EQ(f->cacheGraphLost, 1);
    Wrapped.CreateTexture = FailingCreateTexture;
    Sent.clear();
    EXPECT_EQ(DrawTextWithFont(10, 10, "AB", 0xFFFFFF, font, 0xFF0000), 0);
    EXPECT_TRUE(Sent.empty());
    EXPECT_EQ(f->cacheGraph, -1);
    EXPECT_EQ(f->edgeGraph, -1);
    EXPECT_LE(graphs->count, graphCount - 2); // the edge graph went with the cache graph
    Wrapped.CreateTexture = GetRecordingGraphicsHardware()->CreateTexture;
    EXPECT_EQ(DrawTextWithFont(10, 10, "AB", 0xFFFFFF, font, 0xFF0000), 0);
    EXPECT_EQ(Sent.size(), 2u * 2u * 6u); // outline and body of both glyphs
    EXPECT_GE(f->cacheGraph, 0);
    EXPECT_EQ(graphs->count, graphCount);
}

// A cache texture whose format has no pixel layout the cache can write
// falls back to the memory cache and keeps no graph, edge graph included.
TEST_F(FontHost, ACacheTextureOfAnUnusableFormatLeavesNoGraphBehind)
{
    Start(1);
    const HandleTable* graphs = GetHandleTable(HTYPE_GRAPH);
    const int graphCount = graphs->count;
    int& format = GraphicsSystem.texFormats.formats[TEXFMT_ALPHA_RGB32];
    const int saved = format;
    format = ZR_FMT_A16B16G16R16;
    const int font = CreateFontToHandle(nullptr, 16, -1, FONTTYPE_SMOOTH_EDGE, -1, 2);
    format = saved;
    ASSERT_GE(font, 0);
    const FontData* f = GetFontRecord(font);
    EXPECT_TRUE(Logged("テクスチャ文字キャッシュの作成に失敗しました"));
    EXPECT_EQ(f->textureMode, 0);
    EXPECT_EQ(f->cacheGraph, -1);
    EXPECT_EQ(f->edgeGraph, -1);
    EXPECT_EQ(graphs->count, graphCount);
}

TEST_F(FontHost, BadHandlesAndMemoryFontsOnTheDevice)
{
    Start(1);
    EXPECT_EQ(DrawTextWithFont(0, 0, "A", 0xFFFFFF, 12345), -1);
    EXPECT_TRUE(Logged("フォントハンドル値が異常です"));
    EXPECT_EQ(GetTextWidthWithFont("A", -1, 12345), -1);
    FontCreateSettings.useMemoryCache = 1;
    const int memory = CreateFontToHandle(nullptr, 16, -1);
    ASSERT_GE(memory, 0);
    Sent.clear();
    EXPECT_EQ(DrawTextWithFont(0, 0, "ABC", 0xFFFFFF, memory), 0);
    EXPECT_TRUE(Sent.empty());
    EXPECT_GT(GetTextWidthWithFont("ABC", -1, memory), 0);
}

TEST_F(FontHost, EvictionNeverShowsAWrongGlyph)
{
    Start(0);
    const char* text = EVICTION_TEXT;
    int roomy = -1;
    const std::vector<uint32_t> expected = DrawThroughRoomyCache(&roomy);
    ASSERT_GT(Inked(expected), 200);

    // Three slots for twelve characters: the first three are rendered in the
    // batch, every other one while drawing, evicting in strict order.
    FontCreateSettings.glyphCount = 3;
    const int tight = CreateFontToHandle(nullptr, 16, -1, FONTTYPE_SMOOTH_EDGE);
    ASSERT_EQ(GetFontRecord(tight)->slotCount, 3);
    ClearScreen();
    ASSERT_EQ(DrawTextWithFont(3, 5, text, 0xFFFF00, tight, 0x0000FF), 0);
    EXPECT_EQ(Screen(), expected);
    const FontData* f = GetFontRecord(tight);
    EXPECT_EQ(f->index['J'].cached, 1);
    EXPECT_EQ(f->index['H'].cached, 0);
    EXPECT_EQ(f->nextSlot, 12 % 3);
}

TEST_F(FontHost, SoftwareTextTintsAndEdges)
{
    Start(0);
    const int plain = CreateFontToHandle(nullptr, 16, -1, FONTTYPE_EDGE);
    const int wide = CreateFontToHandle(nullptr, 16, -1, FONTTYPE_EDGE, -1, 3);
    ClearScreen();
    DrawTextWithFont(0, 0, "W", 0xFFFFFF, plain, 0x0000FF);
    // An edge size of 3 widens the glyph, its height and its advance by 6 over the same face with size 1.
    const GLYPH_SLOT* a = GetFontRecord(plain)->index['W'].slot;
    DrawTextWithFont(0, 0, "W", 0xFFFFFF, wide, 0x0000FF);
    const GLYPH_SLOT* b = GetFontRecord(wide)->index['W'].slot;
    EXPECT_EQ(b->width - a->width, 4);
    EXPECT_EQ(b->height - a->height, 4);
    EXPECT_EQ(b->advance - a->advance, 4);

    // Only white and the edge colour appear: the outline never covers the body.
    ClearScreen();
    DrawTextWithFont(10, 10, "W", 0xFFFFFF, wide, 0x0000FF);
    int white = 0, blue = 0;
    for (uint32_t p : Screen()) {
        white += p == 0xFFFFFF;
        blue += p == 0x0000FF;
        EXPECT_TRUE(p == 0 || p == 0xFFFFFF || p == 0x0000FF) << std::hex << p;
    }
    EXPECT_GT(white, 10);
    EXPECT_GT(blue, white);

    // A brightness of 128 halves both tints.
    ClearScreen();
    SetBrightRGB(128, 128, 128);
    DrawTextWithFont(10, 10, "W", 0xFFFFFF, wide, 0x0000FF);
    SetBrightRGB(255, 255, 255);
    for (uint32_t p : Screen()) EXPECT_TRUE(p == 0 || p == 0x808080 || p == 0x000080) << std::hex << p;
}

TEST_F(FontHost, VerticalTextIsTurnedClockwise)
{
    Start(0);
    const int font = CreateFontToHandle(nullptr, 16, -1);
    const FontData* f = GetFontRecord(font);
    ClearScreen();
    DrawTextWithFont(0, 10, "\x8A\xBF", 0xFFFFFF, font);
    const std::vector<uint32_t> across = Screen();
    ClearScreen();
    DrawTextWithFont(10, 0, "\x8A\xBF", 0xFFFFFF, font, 0, 1);
    const std::vector<uint32_t> down = Screen();
    ASSERT_GT(Inked(across), 20);
    EXPECT_EQ(Inked(down), Inked(across));
    // Drawn at (0, 10) and at (10, 0): horizontal (x, y) lands at
    // (20 - 2a + cellHeight - 1 - y, x), the top of the glyph facing right.
    const int a = f->leadingAdjust / 2;
    for (int y = 0; y < 40; y++)
        for (int x = 0; x < 40; x++)
            if (across[y * 640 + x] != 0)
                EXPECT_EQ(down[x * 640 + (20 - 2 * a + f->cellHeight - 1 - y)], across[y * 640 + x]) << x << "," << y;
    EXPECT_EQ(GetTextWidthWithFont("\x8A\xBF", -1, font, 1), GetTextWidthWithFont("\x8A\xBF", -1, font, 0));
}

TEST_F(FontHost, SoftImagesTakeMemoryCacheText)
{
    Start(1);
    ASSERT_EQ(StartSoftImage(), 0);
    FontCreateSettings.useMemoryCache = 1;
    const int font = CreateFontToHandle(nullptr, 16, -1, FONTTYPE_SMOOTH);
    const int image = MakeXRGB8SoftImage(64, 32);
    ASSERT_GE(image, 0);
    FillSoftImage(image, 0, 0, 0, 255);
    ASSERT_EQ(DrawTextToSoftImage(2, 2, "AB", 0x00FF00, font, image), 0);
    int green = 0;
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 64; x++) {
            int r, g, b, alpha;
            GetPixelSoftImage(image, x, y, &r, &g, &b, &alpha);
            EXPECT_EQ(r, 0);
            EXPECT_EQ(b, 0);
            green += g > 0;
        }
    EXPECT_GT(green, 20);
    DeleteSoftImage(image);
    EndSoftImage();
}

// A font whose cache is a texture draws into a soft image too, never on the
// screen. With 0/1 coverage (types 0 and 1) the pixels are those of the same
// font with a memory cache; the smooth types differ in their levels.
TEST_F(FontHost, SoftImagesTakeTextureCacheTextAndTheScreenIsLeftAlone)
{
    Start(1);
    ASSERT_EQ(StartSoftImage(), 0);
    for (int type : {0, 1, 2, 3, 0x12, 0x13, 0x22, 0x23}) {
        SCOPED_TRACE(type);
        int images[2];
        for (int memory : {0, 1}) {
            FontCreateSettings.useMemoryCache = memory;
            const int font = CreateFontToHandle(nullptr, 16, -1, type, -1, (type & FONTFLAG_EDGE) ? 2 : -1);
            ASSERT_GE(font, 0);
            ASSERT_EQ(GetFontRecord(font)->textureMode, memory ? 0 : 1);
            images[memory] = MakeXRGB8SoftImage(64, 32);
            FillSoftImage(images[memory], 10, 20, 30, 255);
            Sent.clear();
            ClearRecordedCalls();
            ASSERT_EQ(DrawTextToSoftImage(2, 2, "Ab", 0x00FF80, font, images[memory], 0xFF0000), 0);
            EXPECT_TRUE(Sent.empty());
            EXPECT_EQ(CountRecordedCalls(REC_DRAW), 0);
            DeleteFontHandle(font);
        }
        int inked = 0, apart = 0;
        for (int y = 0; y < 32; y++)
            for (int x = 0; x < 64; x++) {
                int c[2][4];
                for (int i : {0, 1}) GetPixelSoftImage(images[i], x, y, &c[i][0], &c[i][1], &c[i][2], &c[i][3]);
                inked += c[0][0] != 10 || c[0][1] != 20 || c[0][2] != 30;
                for (int k = 0; k < 3; k++) apart += c[0][k] != c[1][k];
            }
        EXPECT_GT(inked, 40);
        if (!(type & FONTFLAG_SMOOTH)) EXPECT_EQ(apart, 0);
        DeleteSoftImage(images[0]);
        DeleteSoftImage(images[1]);
    }
    EndSoftImage();
}

TEST_F(FontHost, ScreenLogDrawsItsLinesBeforeThePresent)
{
    Start(0);
    ASSERT_EQ(StartScreenLog(), 0);
    SetScreenLogLine(0, "Log line");
    SetScreenLogLine(1, "\x83\x8D\x83\x4F");
    ClearScreen();
    PresentScreen();
    EXPECT_EQ(GetScreenLogFont(), -1); // off: nothing drawn, no font made
    EXPECT_EQ(Inked(Screen()), 0);
    SetScreenLogOnScreen(1);
    SetBlendState(BLEND_ADD, 100);
    PresentScreen();
    const std::vector<uint32_t> screen = Screen();
    int top = 0, second = 0, below = 0;
    for (int y = 0; y < 480; y++)
        for (int x = 0; x < 640; x++)
            (y < 16 ? top : y < 32 ? second : below) += screen[y * 640 + x] != 0;
    EXPECT_GT(top, 20);
    EXPECT_GT(second, 20);
    EXPECT_EQ(below, 0);
    const int font = GetScreenLogFont();
    ASSERT_GE(font, 0);
    int type = 0, thickness = 0;
    GetFontInfo(nullptr, nullptr, &thickness, font, &type, nullptr, nullptr, nullptr);
    EXPECT_EQ(type, FONTTYPE_EDGE);
    EXPECT_EQ(thickness, 4);
    int mode = 0, param = 0;
    GetBlendState(&mode, &param);
    EXPECT_EQ(mode, BLEND_ADD);
    EXPECT_EQ(param, 100);
    // The font is made again when it goes away behind the log's back.
    DeleteFontHandle(font);
    PresentScreen();
    EXPECT_GE(GetScreenLogFont(), 0);
}

TEST_F(FontHost, FontsWithoutOutlinesUseTextOutput)
{
    Start(0);
    const int font = CreateFontToHandle("System", 16, -1, FONTTYPE_SMOOTH_EDGE);
    ASSERT_GE(font, 0);
    const FontData* f = GetFontRecord(font);
    EXPECT_EQ(f->useTextOut, 1);
    EXPECT_EQ(f->fontType, FONTTYPE_EDGE); // anti-aliasing is lost
    EXPECT_NE(f->dibBits, nullptr);
    ClearScreen();
    ASSERT_EQ(DrawTextWithFont(5, 5, "Ab", 0xFFFFFF, font, 0xFF0000), 0);
    EXPECT_GT(Inked(Screen()), 50);
    EXPECT_EQ(f->index['A'].slot->offsetX, 0);
}

TEST_F(FontHost, GlyphsWithoutOutlinesAreLoggedAndLeftUncached)
{
    Start(0);
    const int font = CreateFontToHandle(nullptr, 16, -1);
    // The failed slot is drawn as it stands: empty, no advance.
    EXPECT_EQ(DrawTextWithFont(0, 0, "A\x7F", 0xFFFFFF, font), 0);
    EXPECT_TRUE(Logged("GetGlyphOutline 関数が失敗しました"));
    EXPECT_EQ(GetTextWidthWithFont("A\x7F", -1, font), GetTextWidthWithFont("A", -1, font));
    const FontData* f = GetFontRecord(font);
    EXPECT_EQ(f->index[0x7F].cached, 0);
    EXPECT_EQ(f->index['A'].cached, 1);
    EXPECT_EQ(f->nextSlot, 1); // the failed glyph took no slot
}

TEST_F(FontHost, TheMaskKeepsTextOut)
{
    Start(0);
    const int font = CreateFontToHandle(nullptr, 16, -1);
    ASSERT_EQ(CreateMaskScreen(), 0);
    const int mask = MakeMask(640, 480);
    FillMask(0, 0, 640, 480, mask, 0);
    FillMask(0, 0, 640, 240, mask, 1); // the top half blocked
    DrawMask(0, 0, mask, DRAWMASK_COPY);
    ClearScreen();
    DrawTextWithFont(10, 230, "WWWW", 0xFFFFFF, font);
    DrawTextWithFont(10, 100, "WWWW", 0xFFFFFF, font);
    DeleteMaskScreen();
    const std::vector<uint32_t> screen = Screen();
    int top = 0, bottom = 0;
    for (int y = 0; y < 480; y++)
        for (int x = 0; x < 640; x++) (y < 240 ? top : bottom) += screen[y * 640 + x] != 0;
    EXPECT_EQ(top, 0);
    EXPECT_GT(bottom, 10);
    // Text that starts at or past the draw area's right edge draws nothing.
    ASSERT_EQ(CreateMaskScreen(), 0);
    ClearScreen();
    EXPECT_EQ(DrawTextWithFont(640, 300, "W", 0xFFFFFF, font), 0);
    DeleteMaskScreen();
    DeleteMask(mask);
    EXPECT_EQ(Inked(Screen()), 0);
}

TEST_F(FontHost, DefaultsSetBeforeTheStartSurviveIt)
{
    Start(1);
    ASSERT_EQ(EndFontSystem(), 0);
    SetDefaultFont(nullptr, 24, 3, FONTTYPE_SMOOTH, -1, 2);
    SetDefaultFontSpacing(5);
    ASSERT_EQ(InitFontSystem(), 0);
    int size = 0, thickness = 0, type = 0, edge = 0;
    ASSERT_EQ(GetFontInfo(nullptr, &size, &thickness, DEFAULT_FONT, &type, nullptr, &edge, nullptr), 0);
    EXPECT_EQ(size, 24);
    EXPECT_EQ(thickness, 3);
    EXPECT_EQ(type, FONTTYPE_SMOOTH_EDGE); // an edge size above 1 adds the edge
    EXPECT_EQ(edge, 2);
    EXPECT_EQ(GetFontSpacing(DEFAULT_FONT), 5);
    // A start without settings goes back to the defaults.
    ASSERT_EQ(EndFontSystem(), 0);
    ASSERT_EQ(InitFontSystem(), 0);
    EXPECT_EQ(QueryFontSize(DEFAULT_FONT), 16);
    EXPECT_EQ(GetFontSpacing(DEFAULT_FONT), 0);
}

namespace {

// Waits for the font worker to finish what was preloaded.
void WaitForAhead(const FontData* f)
{
    for (int i = 0; i < 2000; i++) {
        int waiting = 0, ready = 0;
        CountAheadGlyphs(f, &waiting, &ready);
        if (waiting == 0) return;
        PlatformSleep(1);
    }
    ADD_FAILURE() << "the font worker did not finish";
}

std::vector<uint8_t> CacheBytes(const FontData* f)
{
    if (!f->textureMode) return std::vector<uint8_t>(f->memCache, f->memCache + f->memPitch * f->cacheHeight);
    const uint8_t* p = static_cast<const uint8_t*>(f->cacheImage.Pixels);
    return std::vector<uint8_t>(p, p + f->cacheImage.Pitch * f->cacheImage.Height);
}

} // namespace

// Glyphs rendered ahead by the worker are the cells the draw would have
// rendered: the caches of two fonts, one preloaded, hold the same bytes and
// slots, for every smoothing level with edges.
static void ExpectPreloadedCachesMatch()
{
    const char text[] = "AbC \x8A\xBF\x83\x5C\x81\x40xyz";
    for (int type : {FONTTYPE_PLAIN, FONTTYPE_EDGE, FONTTYPE_SMOOTH, FONTTYPE_SMOOTH_4X_EDGE, FONTTYPE_SMOOTH_8X_EDGE}) {
        const int drawn = CreateFontToHandle(nullptr, 16, -1, type, -1, 2);
        const int ahead = CreateFontToHandle(nullptr, 16, -1, type, -1, 2);
        ASSERT_GE(ahead, 0);
        FontData* f = GetFontRecord(ahead);
        ASSERT_EQ(PreloadTextWithFont(text, -1, ahead), 0);
        WaitForAhead(f);
        int waiting = 0, ready = 0;
        CountAheadGlyphs(f, &waiting, &ready);
        EXPECT_EQ(ready, 10) << type; // the repeated characters once, both spaces too
        EXPECT_EQ(f->nextSlot, 0);    // nothing enters the cache before the draw
        EXPECT_EQ(GetTextWidthWithFont(text, -1, ahead), GetTextWidthWithFont(text, -1, drawn));
        CountAheadGlyphs(f, &waiting, &ready);
        EXPECT_EQ(ready, 0) << type;
        const FontData* g = GetFontRecord(drawn);
        EXPECT_TRUE(CacheBytes(f) == CacheBytes(g)) << "type " << type;
        for (int key = 0; key < FONT_KEY_COUNT; key++) {
            const GLYPH_SLOT* a = f->index[key].slot;
            const GLYPH_SLOT* b = g->index[key].slot;
            ASSERT_EQ(a == nullptr, b == nullptr) << key;
            if (a == nullptr) continue;
            EXPECT_EQ(a->slotNumber, b->slotNumber);
            EXPECT_EQ(a->advance, b->advance);
            EXPECT_EQ(a->width, b->width);
            EXPECT_EQ(a->height, b->height);
            EXPECT_EQ(a->offsetX, b->offsetX);
            EXPECT_EQ(a->offsetY, b->offsetY);
        }
        DeleteFontHandle(drawn);
        DeleteFontHandle(ahead);
    }
}

TEST_F(FontHost, PreloadedGlyphsFillTextureCachesAsTheDrawWould)
{
    Start(1);
    ExpectPreloadedCachesMatch();
}

TEST_F(FontHost, PreloadedGlyphsFillMemoryCachesAsTheDrawWould)
{
    Start(0);
    ExpectPreloadedCachesMatch();
}

// A full store queues no more, glyphs already cached are not queued again,
// fonts without outlines are left to the draw, a font deleted while the
// worker renders for it goes cleanly, and bad handles fail.
TEST_F(FontHost, PreloadLimitsAndDeletion)
{
    Start(0);
    const char* text = EVICTION_TEXT;
    int roomy = -1;
    const std::vector<uint32_t> expected = DrawThroughRoomyCache(&roomy);
    EXPECT_EQ(PreloadTextWithFont(text, -1, roomy), 0);
    int waiting = 0, ready = 0;
    CountAheadGlyphs(GetFontRecord(roomy), &waiting, &ready);
    EXPECT_EQ(waiting + ready, 0);

    FontCreateSettings.glyphCount = 3;
    const int tight = CreateFontToHandle(nullptr, 16, -1, FONTTYPE_SMOOTH_EDGE);
    FontCreateSettings.glyphCount = 0;
    ASSERT_EQ(PreloadTextWithFont(text, -1, tight), 0);
    CountAheadGlyphs(GetFontRecord(tight), &waiting, &ready);
    EXPECT_EQ(waiting + ready, 3); // the store holds as many glyphs as the cache
    ClearScreen();
    ASSERT_EQ(DrawTextWithFont(3, 5, text, 0xFFFF00, tight, 0x0000FF), 0);
    EXPECT_EQ(Screen(), expected);
    // Glyphs rendered for an earlier preload and not drawn make room; the
    // string's own first characters are kept over its later ones.
    ASSERT_EQ(PreloadTextWithFont("KLM", -1, tight), 0);
    WaitForAhead(GetFontRecord(tight));
    ASSERT_EQ(PreloadTextWithFont("NOPQ", -1, tight), 0);
    WaitForAhead(GetFontRecord(tight));
    EXPECT_EQ(GetTextWidthWithFont("NOP", -1, tight), GetTextWidthWithFont("NOP", -1, roomy));
    CountAheadGlyphs(GetFontRecord(tight), &waiting, &ready);
    EXPECT_EQ(waiting + ready, 0); // N, O and P were the three in the store

    const int raster = CreateFontToHandle("System", 16, -1);
    EXPECT_EQ(PreloadTextWithFont("ABC", -1, raster), 0);
    CountAheadGlyphs(GetFontRecord(raster), &waiting, &ready);
    EXPECT_EQ(waiting + ready, 0);

    std::string many;
    for (int lead = 0x88; lead < 0x8C; lead++)
        for (int trail = 0x40; trail < 0x7F; trail++) many += {static_cast<char>(lead), static_cast<char>(trail)};
    const int big = CreateFontToHandle(nullptr, 64, -1, FONTTYPE_SMOOTH_8X_EDGE, -1, 3);
    ASSERT_EQ(PreloadTextWithFont(many.c_str(), -1, big), 0);
    EXPECT_EQ(DeleteFontHandle(big), 0);

    EXPECT_EQ(PreloadTextWithFont("A", -1, 12345), -1);
    EXPECT_EQ(PreloadTextWithFont(nullptr, -1, roomy), -1);
}

// More than 16 enumerated names: the first look lists 16, so the names are
// counted and listed again in full before the face is looked for.
TEST_F(FontHost, CharsetCheckReadsEveryEnumeratedName)
{
    Start(1);
    static const char* const names[20] = {"Face 0",  "Face 1",  "Face 2",  "Face 3",  "Face 4",  "Face 5",  "Face 6",
                                          "Face 7",  "Face 8",  "Face 9",  "Face 10", "Face 11", "Face 12", "Face 13",
                                          "Face 14", "Face 15", "Face 16", "Face 17", "Face 18", "Face 19"};
    struct Case {
        const char* face;
        int nameCount;
        int charset; // after the check
    } cases[] = {
        {"Face 18", 20, CHARSET_SHIFTJIS}, // found only in the full list
        {"Face", 20, 0},                   // a family whose full names all differ from the face
        {"Face 2", 3, CHARSET_SHIFTJIS},
        {"Face 5", 3, 0},
    };
    for (const Case& c : cases) {
        SetHostFontNames(names, c.nameCount);
        const int font = CreateFontToHandle(c.face, 16, -1);
        ASSERT_GE(font, 0);
        int charset = -1;
        GetFontInfo(nullptr, nullptr, nullptr, font, nullptr, &charset, nullptr, nullptr);
        EXPECT_EQ(charset, c.charset) << c.face << " among " << c.nameCount;
        // A charset given by the program is not checked.
        const int given = CreateFontToHandle(c.face, 16, -1, -1, CHARSET_SHIFTJIS);
        GetFontInfo(nullptr, nullptr, nullptr, given, nullptr, &charset, nullptr, nullptr);
        EXPECT_EQ(charset, CHARSET_SHIFTJIS);
        DeleteFontHandle(font);
        DeleteFontHandle(given);
    }
    SetHostFontNames(nullptr, 0);
}

// On an 8-bit screen fonts lose their anti-aliasing.
TEST_F(FontHost, EightBitScreensDropSmoothing)
{
    Start(0);
    GraphicsSystem.settings.colorBits = 8;
    const int cases[][2] = {{FONTTYPE_SMOOTH, FONTTYPE_PLAIN}, {FONTTYPE_SMOOTH_EDGE, FONTTYPE_EDGE},
                            {FONTTYPE_EDGE, FONTTYPE_EDGE}};
    for (const auto& c : cases) {
        const int font = CreateFontToHandle(nullptr, 16, -1, c[0]);
        ASSERT_GE(font, 0);
        EXPECT_EQ(GetFontRecord(font)->fontType, c[1]) << c[0];
        DeleteFontHandle(font);
    }
    GraphicsSystem.settings.colorBits = 32;
    const int smooth = CreateFontToHandle(nullptr, 16, -1, FONTTYPE_SMOOTH);
    EXPECT_EQ(GetFontRecord(smooth)->fontType, FONTTYPE_SMOOTH);
}

// Positions between pixels and scaled glyphs reach the quads: the pen keeps
// its fractions, a scaled glyph's box, offsets and advance are scaled.
TEST_F(FontHost, FloatAndScaledPositions)
{
    Start(1);
    const int font = CreateFontToHandle(nullptr, 16, -1);
    const FontData* f = GetFontRecord(font);
    ASSERT_EQ(DrawTextWithFontF(100.25f, 50.5f, "AB", 0xFFFFFF, font), 0);
    ASSERT_EQ(Sent.size(), 12u);
    const GLYPH_SLOT* a = f->index['A'].slot;
    const GLYPH_SLOT* b = f->index['B'].slot;
    const float top = 50.5f - f->leadingAdjust * 0.5f;
    EXPECT_FLOAT_EQ(Sent[0].x, 100.25f + a->offsetX - 0.5f);
    EXPECT_FLOAT_EQ(Sent[0].y, top + a->offsetY - 0.5f);
    EXPECT_FLOAT_EQ(Sent[6].x, 100.25f + a->advance + b->offsetX - 0.5f);

    const std::vector<HW_VERTEX_2D> unscaled = Sent;
    Sent.clear();
    ASSERT_EQ(DrawScaledTextWithFont(10.0f, 20.0f, 2.0, 1.5, "AB", 0xFFFFFF, font), 0);
    ASSERT_EQ(Sent.size(), 12u);
    for (int i = 0; i < 12; i++) {
        // The same cells of the cache, only stretched.
        EXPECT_FLOAT_EQ(Sent[i].u, unscaled[i].u);
        EXPECT_FLOAT_EQ(Sent[i].v, unscaled[i].v);
    }
    const float scaledTop = 20.0f - f->leadingAdjust * 1.5f * 0.5f;
    EXPECT_FLOAT_EQ(Sent[0].x, 10.0f + 2 * a->offsetX - 0.5f);
    EXPECT_FLOAT_EQ(Sent[0].y, scaledTop + 1.5f * a->offsetY - 0.5f);
    EXPECT_FLOAT_EQ(Sent[1].x - Sent[0].x, 2.0f * a->width);
    EXPECT_FLOAT_EQ(Sent[2].y - Sent[0].y, 1.5f * a->height);
    EXPECT_FLOAT_EQ(Sent[6].x, 10.0f + 2 * (a->advance + b->offsetX) - 0.5f);
    EXPECT_EQ(DrawScaledTextWithFont(0, 0, 0.0, 1.0, "A", 0xFFFFFF, font), -1);

    // Vertical and scaled: the column is scaled across, the pen runs down by scaled advances.
    Sent.clear();
    ASSERT_EQ(DrawScaledTextWithFont(10.0f, 20.0f, 2.0, 2.0, "AB", 0xFFFFFF, font, 0, 1), 0);
    ASSERT_EQ(Sent.size(), 12u);
    float minY = 1e9f;
    for (int i = 6; i < 12; i++) minY = Sent[i].y < minY ? Sent[i].y : minY;
    EXPECT_FLOAT_EQ(minY, 20.0f + 2 * (a->advance + b->offsetX) - 0.5f);
}

// In software mode a position between pixels draws at its whole pixel.
TEST_F(FontHost, FloatPositionsInSoftwareModeDrawAtTheirPixel)
{
    Start(0);
    const int font = CreateFontToHandle(nullptr, 16, -1, FONTTYPE_EDGE);
    ClearScreen();
    ASSERT_EQ(DrawTextWithFont(100, 50, "AB", 0xFFFFFF, font, 0xFF0000), 0);
    const std::vector<uint32_t> expected = Screen();
    ASSERT_GT(Inked(expected), 20);
    ClearScreen();
    ASSERT_EQ(DrawTextWithFontF(100.75f, 50.25f, "AB", 0xFFFFFF, font, 0xFF0000), 0);
    EXPECT_EQ(Screen(), expected);
    ClearScreen();
    ASSERT_EQ(DrawScaledTextWithFont(100.0f, 50.0f, 3.0, 3.0, "AB", 0xFFFFFF, font, 0xFF0000), 0);
    EXPECT_EQ(Screen(), expected); // memory caches draw unscaled
}
