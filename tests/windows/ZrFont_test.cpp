// Fonts and string drawing under Wine with the Japanese locale and its
// fonts: glyphs compared with GetGlyphOutlineA's own bitmaps read here from
// the font's GDI object, widths with the sum of GDI's advances, device
// resets and mode changes, the same scene in software mode (a child with
// "d3d9.dll" hidden) and the on-screen log; in UTF-8 mode a line of many
// scripts compared with GDI's own wide drawing of it.
#include "Windows/ZrWindow.h"

#include "ZrFont.h"
#include "ZrGraphics.h"
#include "ZrGraphicsScreen.h"
#include "ZrScreenLog.h"

#include "WinTestSupport.h"

#include <Zorvik.h>

#include <gtest/gtest.h>

#include <windows.h>
#include <usp10.h> // script shaping for the reference glyph beyond U+FFFF

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

using namespace Zorvik;
using ZorvikTest::ScopedStartDirectory;

namespace {

const char SOFTWARE_FLAG[] = "ZORVIK_TEST_FONT_SOFTWARE";
const int SCREEN_W = 640, SCREEN_H = 480;

// Kana, kanji, ASCII and characters whose trail byte is 0x5C (表 ソ 能 十 予).
const char LINE[] = "漢字とかなAbc表ソ能十予";

struct GdiGlyph {
    GLYPHMETRICS gm;
    std::vector<uint8_t> bits;
};

// The face a font without a face name asks GDI for.
const char BUILTIN_FACE[] = "ＭＳ ゴシック";

// GDI's own font for what a test asked the library for, made here: at size x
// level pixels, and when GDI gives it leading, made again at the height that
// leaves the size once the leading is taken off. Its glyphs, metrics, face,
// the leading's extra height and the line's height are GDI's answers.
class GdiFont {
public:
    GdiFont(const char* face, int size, int level = 1, int charset = SHIFTJIS_CHARSET, int weight = 600)
        : level_(level)
    {
        dc_ = CreateCompatibleDC(nullptr);
        font_ = Make(face, size * level, charset, weight);
        old_ = SelectObject(dc_, font_);
        GetTextMetricsA(dc_, &tm_);
        const int leading = tm_.tmInternalLeading + tm_.tmExternalLeading;
        if (leading > 0) {
            const int firstHeight = tm_.tmHeight;
            const float height = static_cast<float>(size * level / (1.0 - static_cast<double>(leading) / firstHeight));
            SelectObject(dc_, old_);
            DeleteObject(font_);
            font_ = Make(face, static_cast<int>(height), charset, weight);
            SelectObject(dc_, font_);
            GetTextMetricsA(dc_, &tm_);
            leadingAdjust_ = (tm_.tmHeight - firstHeight) / level;
        }
    }
    ~GdiFont()
    {
        SelectObject(dc_, old_);
        DeleteObject(font_);
        DeleteDC(dc_);
    }
    int LeadingAdjust() const { return leadingAdjust_; }
    // The line height: the font's height at 1x plus one, the outline on both
    // sides, rounded up to an even number.
    int CellHeight(int edgeSize) const
    {
        const int h = tm_.tmHeight / level_ + 1 + 2 * edgeSize;
        return h + (h & 1);
    }
    GdiGlyph Glyph(unsigned int code, UINT format) const
    {
        static const MAT2 identity = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};
        GdiGlyph g = {};
        const DWORD size = GetGlyphOutlineA(dc_, code, format, &g.gm, 0, nullptr, &identity);
        EXPECT_NE(size, GDI_ERROR) << std::hex << code;
        if (size != GDI_ERROR && size > 0) {
            g.bits.resize(size);
            GetGlyphOutlineA(dc_, code, format, &g.gm, size, g.bits.data(), &identity);
        }
        return g;
    }
    const TEXTMETRICA& Metrics() const { return tm_; }
    std::string Face() const
    {
        char face[LF_FACESIZE] = {};
        GetTextFaceA(dc_, LF_FACESIZE, face);
        return face;
    }

private:
    static HFONT Make(const char* face, int height, int charset, int weight)
    {
        return CreateFontA(height, 0, 0, 0, weight, FALSE, FALSE, FALSE, static_cast<DWORD>(charset), OUT_DEFAULT_PRECIS,
                           CLIP_DEFAULT_PRECIS, NONANTIALIASED_QUALITY, FIXED_PITCH, face);
    }
    HDC dc_;
    HFONT font_;
    HGDIOBJ old_;
    TEXTMETRICA tm_;
    int level_;
    int leadingAdjust_ = 0;
};

std::vector<unsigned int> Codes(const char* text)
{
    std::vector<unsigned int> codes;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0;) {
        if ((*p >= 0x81 && *p <= 0x9F) || (*p >= 0xE0 && *p <= 0xFC)) {
            codes.push_back(p[0] * 256u + p[1]);
            p += 2;
        } else {
            codes.push_back(*p++);
        }
    }
    return codes;
}

int Channel(uint32_t p) { return static_cast<int>(p & 0xFF); }

// What the display shows of the window after a present, read through GDI:
// not the back buffer as the library's own hardware layer reads it.
std::vector<uint32_t> Shown()
{
    // GDI's drawing of the software screen reaches the display at Wine's next flush.
    if (!IsHardwareGraphics()) ZorvikTest::SettleWindow();
    std::vector<uint32_t> pixels = ZorvikTest::CaptureClientArea(WindowRecord.Window, SCREEN_W, SCREEN_H);
    EXPECT_EQ(pixels.size(), static_cast<size_t>(SCREEN_W) * SCREEN_H);
    pixels.resize(static_cast<size_t>(SCREEN_W) * SCREEN_H);
    return pixels;
}

void ClearBlack()
{
    ASSERT_EQ(SelectDrawScreen(DRAWTARGET_BACK), 0);
    SetBlendState(BLEND_NONE, 0);
    SetBrightRGB(255, 255, 255);
    SetClipArea(0, 0, SCREEN_W, SCREEN_H);
    SetBackgroundColor(0, 0, 0);
    ASSERT_EQ(ClearDrawArea(), 0);
}

// Where GDI's 1-bit glyphs of the line stand when it is drawn at (x, y):
// the pen runs by GDI's advances (plus both outlines of an edge font), the
// line moved up by half of GDI's leading; an edge font's body lies edge
// pixels in from its box. Marks 1 in want (SCREEN_W wide); returns the pen.
int MarkMonoLine(const GdiFont& gdi, const char* text, int x, int y, int edge, std::vector<int>* want)
{
    int pen = 0;
    for (unsigned int code : Codes(text)) {
        const GdiGlyph g = gdi.Glyph(code, GGO_BITMAP);
        const int pitch = ((g.gm.gmBlackBoxX + 31) / 32) * 4;
        const int top = y - gdi.LeadingAdjust() / 2 + gdi.Metrics().tmAscent - g.gm.gmptGlyphOrigin.y + edge;
        const int left = x + pen + g.gm.gmptGlyphOrigin.x + edge;
        for (int by = 0; !g.bits.empty() && by < static_cast<int>(g.gm.gmBlackBoxY); by++)
            for (int bx = 0; bx < static_cast<int>(g.gm.gmBlackBoxX); bx++)
                if (g.bits[by * pitch + bx / 8] & (0x80 >> (bx % 8))) (*want)[(top + by) * SCREEN_W + left + bx] = 1;
        pen += g.gm.gmCellIncX + 2 * edge;
    }
    return pen;
}

// The pixels of the first rows that differ from white where want is set and
// black elsewhere; the first one is described in first.
int CountMismatches(const std::vector<uint32_t>& screen, const std::vector<int>& want, int rows, std::string* first)
{
    int bad = 0;
    for (int py = 0; py < rows; py++)
        for (int px = 0; px < SCREEN_W; px++) {
            const int got = Channel(screen[py * SCREEN_W + px]);
            const int expected = want[py * SCREEN_W + px] ? 255 : 0;
            if (abs(got - expected) > 8) {
                if (bad++ == 0) *first = "at " + std::to_string(px) + "," + std::to_string(py);
            }
        }
    return bad;
}

// The line at (x, y) in white, drawn with a 16-pixel font of the built-in
// face, must show exactly GDI's 1-bit glyphs where GDI puts them. Returns
// the mismatching pixels.
int CheckMonoLine(const std::vector<uint32_t>& screen, int font, int x, int y, std::string* first,
                  const char* text = LINE, int rows = SCREEN_H)
{
    const GdiFont gdi(BUILTIN_FACE, 16);
    std::vector<int> want(screen.size(), 0);
    const int pen = MarkMonoLine(gdi, text, x, y, 0, &want);
    EXPECT_EQ(GetTextWidthWithFont(text, -1, font), pen);
    return CountMismatches(screen, want, rows, first);
}

// The n-th double-byte kanji code of Shift-JIS from 0x889F on (trail bytes
// 0x40-0xFC without 0x7F; lead bytes 0x88-0x9F, then 0xE0 on).
std::string KanjiLine(int first, int count)
{
    std::string line;
    int lead = 0x88, trail = 0x9F;
    for (int i = 0; i < first + count; i++) {
        if (i >= first) {
            line += static_cast<char>(lead);
            line += static_cast<char>(trail);
        }
        trail = trail == 0x7E ? 0x80 : trail + 1;
        if (trail > 0xFC) {
            trail = 0x40;
            lead = lead == 0x9F ? 0xE0 : lead + 1;
        }
    }
    return line;
}

void StartLibrary()
{
    ChangeWindowMode(1);
    ASSERT_EQ(InitLibrary(), 0);
    EXPECT_EQ(IsHardwareGraphics(), !ZorvikTest::IsChildRun(SOFTWARE_FLAG));
}

void SceneDefaultFontLine()
{
    const int font = ResolveFontHandle(DEFAULT_FONT);
    ASSERT_GE(font, 0);
    EXPECT_EQ(GetFontRecord(font)->textureMode, IsHardwareGraphics());
    ClearBlack();
    ASSERT_EQ(DrawTextWithFont(20, 40, LINE, 0xFFFFFF, DEFAULT_FONT), 0);
    ASSERT_EQ(FlipScreen(), 0);
    std::string first;
    EXPECT_EQ(CheckMonoLine(Shown(), font, 20, 40, &first), 0) << first;
}

void RunChildScene()
{
    ScopedStartDirectory dir;
    StartLibrary();
    SceneDefaultFontLine();
    EndLibrary();
    EXPECT_EQ(GetAllocCount(), 0);
}

} // namespace

TEST(FontWin, DefaultFontDrawsAShiftJisLineAsGdiDoes)
{
    ScopedStartDirectory dir;
    StartLibrary();
    EXPECT_EQ(GetACP(), 932u);
    EXPECT_EQ(GetCharSet(), 1);
    SceneDefaultFontLine();
    EndLibrary();
    EXPECT_EQ(GetAllocCount(), 0);
}

TEST(FontWin, SoftwareModeDrawsTheSameLine)
{
    ZorvikTest::ScopedDisabledDll hidden("d3d9");
    EXPECT_EQ(ZorvikTest::RunSelfAsChild("FontWin.SoftwareChild", SOFTWARE_FLAG), 0);
}

TEST(FontWin, SoftwareChild)
{
    if (!ZorvikTest::IsChildRun(SOFTWARE_FLAG)) GTEST_SKIP() << "runs as a child of SoftwareModeDrawsTheSameLine";
    RunChildScene();
    if (::testing::Test::HasFailure()) ExitProcess(1);
}

// Anti-aliased coverage from GDI's own grey bitmap (type 2, 32-bit cache:
// 65 levels, straight alpha 4 (v - 1)) and from the 8x 1-bit bitmap summed
// in 8 x 8 blocks (type 0x22).
TEST(FontWin, SmoothGlyphsCarryGdiCoverage)
{
    ScopedStartDirectory dir;
    StartLibrary();
    ASSERT_TRUE(IsHardwareGraphics());
    for (int type : {FONTTYPE_SMOOTH, FONTTYPE_SMOOTH_8X}) {
        const int font = CreateFontToHandle(nullptr, 24, -1, type);
        ASSERT_GE(font, 0);
        const FontData* f = GetFontRecord(font);
        ASSERT_EQ(f->cacheBits, 32);
        const int level = type == FONTTYPE_SMOOTH ? 1 : 8;
        const GdiFont gdi(BUILTIN_FACE, 24, level);
        ClearBlack();
        ASSERT_EQ(DrawTextWithFont(30, 30, "\x8A\xBF", 0xFFFFFF, font), 0); // 漢
        ASSERT_EQ(FlipScreen(), 0);
        const std::vector<uint32_t> screen = Shown();
        const GdiGlyph g = gdi.Glyph(0x8ABF, level == 1 ? GGO_GRAY8_BITMAP : GGO_BITMAP);
        const int a = gdi.Metrics().tmAscent - g.gm.gmptGlyphOrigin.y;
        const int left = 30 + (g.gm.gmptGlyphOrigin.x + level / 4) / level;
        const int top = 30 - gdi.LeadingAdjust() / 2 + a / level;
        const int w = (g.gm.gmBlackBoxX + level - 1) / level;
        const int h = (a % level + g.gm.gmBlackBoxY + level - 1) / level;
        int bad = 0, inked = 0;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                int v = 0;
                if (level == 1) {
                    v = g.bits[y * ((g.gm.gmBlackBoxX + 3) & ~3) + x];
                } else {
                    const int pitch = ((g.gm.gmBlackBoxX + 31) / 32) * 4;
                    for (int sy = y * 8 - a % 8; sy < y * 8 - a % 8 + 8; sy++)
                        for (int sx = x * 8; sx < x * 8 + 8; sx++)
                            if (sy >= 0 && sy < static_cast<int>(g.gm.gmBlackBoxY) && sx < static_cast<int>(g.gm.gmBlackBoxX))
                                v += (g.bits[sy * pitch + sx / 8] >> (7 - sx % 8)) & 1;
                }
                const int expected = v == 0 ? 0 : 4 * (v - 1);
                const int got = Channel(screen[(top + y) * SCREEN_W + left + x]);
                bad += abs(got - expected) > 2;
                inked += v > 0;
            }
        EXPECT_GT(inked, 30) << type;
        EXPECT_EQ(bad, 0) << "type " << type;
        DeleteFontHandle(font);
    }
    EndLibrary();
}

// Edge fonts of each smoothing level: the pen advances by GDI's advance at
// the level plus twice the edge, and ink stays inside the line's box.
TEST(FontWin, EdgeFontsOfEverySmoothingLevelKeepToTheirPens)
{
    ScopedStartDirectory dir;
    StartLibrary();
    int row = 0;
    for (int type : {FONTTYPE_EDGE, FONTTYPE_SMOOTH_EDGE, FONTTYPE_SMOOTH_4X_EDGE, FONTTYPE_SMOOTH_8X_EDGE}) {
        const int font = CreateFontToHandle(nullptr, 16, -1, type, -1, 2);
        ASSERT_GE(font, 0);
        const int level = type == FONTTYPE_SMOOTH_4X_EDGE ? 4 : type == FONTTYPE_SMOOTH_8X_EDGE ? 8 : 1;
        const GdiFont gdi(BUILTIN_FACE, 16, level);
        int width = 0;
        for (unsigned int code : Codes(LINE)) width += (gdi.Glyph(code, GGO_BITMAP).gm.gmCellIncX + level / 4) / level + 4;
        EXPECT_EQ(GetTextWidthWithFont(LINE, -1, font), width) << type;
        ClearBlack();
        const int y = 40 + row * 40;
        ASSERT_EQ(DrawTextWithFont(20, y, LINE, 0xFFFFFF, font, 0x0000FF), 0);
        ASSERT_EQ(FlipScreen(), 0);
        const std::vector<uint32_t> screen = Shown();
        int white = 0, blue = 0, outside = 0;
        const int top = y - gdi.LeadingAdjust() / 2, bottom = top + gdi.CellHeight(2);
        for (int py = 0; py < SCREEN_H; py++)
            for (int px = 0; px < SCREEN_W; px++) {
                const uint32_t p = screen[py * SCREEN_W + px];
                if (p == 0) continue;
                if (px < 20 || px >= 20 + width + 4 || py < top || py >= bottom) outside++;
                white += (p & 0xFF0000) > 0x800000;
                blue += (p & 0xFF0000) == 0 && (p & 0xFF) > 0x80;
            }
        EXPECT_EQ(outside, 0) << type;
        EXPECT_GT(white, 200) << type;
        EXPECT_GT(blue, white / 2) << type;
        DeleteFontHandle(font);
        row++;
    }
    EndLibrary();
}

// A font cached in a texture writes GDI's own glyphs into a soft image, and
// the screen stays as it was.
TEST(FontWin, TextureFontsDrawIntoSoftImagesAsGdiDoes)
{
    ScopedStartDirectory dir;
    StartLibrary();
    ASSERT_TRUE(IsHardwareGraphics());
    const int font = ResolveFontHandle(DEFAULT_FONT);
    ASSERT_EQ(GetFontRecord(font)->textureMode, 1);
    const int image = MakeXRGB8SoftImage(SCREEN_W, SCREEN_H);
    ASSERT_GE(image, 0);
    FillSoftImage(image, 0, 0, 0, 255);
    ClearBlack();
    ASSERT_EQ(DrawTextToSoftImage(20, 40, LINE, 0xFFFFFF, DEFAULT_FONT, image), 0);
    ASSERT_EQ(FlipScreen(), 0);
    std::vector<uint32_t> pixels(static_cast<size_t>(SCREEN_W) * SCREEN_H);
    for (int y = 0; y < SCREEN_H; y++)
        for (int x = 0; x < SCREEN_W; x++) {
            int r, g, b, a;
            GetPixelSoftImage(image, x, y, &r, &g, &b, &a);
            pixels[y * SCREEN_W + x] = static_cast<uint32_t>(r << 16 | g << 8 | b);
        }
    std::string first;
    EXPECT_EQ(CheckMonoLine(pixels, font, 20, 40, &first), 0) << first;
    int lit = 0;
    for (uint32_t p : Shown()) lit += (p & 0xFFFFFF) != 0;
    EXPECT_EQ(lit, 0);
    DeleteSoftImage(image);
    EndLibrary();
    EXPECT_EQ(GetAllocCount(), 0);
}

// Faces GDI holds under no Shift-JIS font of that full name (DejaVu has no
// Japanese, IPA Gothic is listed by its Japanese name): the default font
// made from them has charset 0 and is kept all the same, one handle over a
// thousand draws and measures.
TEST(FontWin, DefaultFontOfAFaceWithoutTheCharsetIsKept)
{
    ScopedStartDirectory dir;
    StartLibrary();
    for (const char* face : {"DejaVu Sans", "IPAGothic"}) {
        SCOPED_TRACE(face);
        ASSERT_EQ(SetDefaultFont(face, 16, -1), 0);
        const int first = ResolveFontHandle(DEFAULT_FONT);
        ASSERT_GE(first, 0);
        int charset = -1;
        GetFontInfo(nullptr, nullptr, nullptr, first, nullptr, &charset, nullptr, nullptr);
        EXPECT_EQ(charset, 0);
        ClearBlack();
        for (int i = 0; i < 1000; i++) {
            ASSERT_EQ(DrawTextWithFont(20, 40, "Abc", 0xFFFFFF, DEFAULT_FONT), 0) << i;
            ASSERT_GT(GetTextWidthWithFont("Abc", -1, DEFAULT_FONT), 0) << i;
        }
        EXPECT_EQ(ResolveFontHandle(DEFAULT_FONT), first);
        EXPECT_EQ(IsFontHandle(first), 1);
    }
    EndLibrary();
    EXPECT_EQ(GetAllocCount(), 0);
}

TEST(FontWin, ResetAndModeChangeKeepTextRight)
{
    ScopedStartDirectory dir;
    StartLibrary();
    ASSERT_TRUE(IsHardwareGraphics());
    const int font = CreateFontToHandle(nullptr, 16, -1);
    auto draw = [&]() {
        ClearBlack();
        EXPECT_EQ(DrawTextWithFont(20, 40, LINE, 0xFFFFFF, font), 0);
        EXPECT_EQ(FlipScreen(), 0);
        std::string first;
        EXPECT_EQ(CheckMonoLine(Shown(), font, 20, 40, &first), 0)
            << first;
    };
    draw();
    ASSERT_EQ(ResetGraphicsDevice(0, SCREEN_W, SCREEN_H, GraphicsSystem.settings.colorBits, 0), 0);
    EXPECT_EQ(IsFontHandle(font), 1);
    draw();
    ASSERT_EQ(SetScreenMode(800, 600, -1, 0, -1), 0);
    ASSERT_EQ(SetScreenMode(SCREEN_W, SCREEN_H, -1, 0, -1), 0);
    EXPECT_EQ(IsFontHandle(font), 1);
    draw();
    EndLibrary();
    EXPECT_EQ(GetAllocCount(), 0);
}

TEST(FontWin, AMissingFaceFallsBackAsGdiDoesAndIsLogged)
{
    ScopedStartDirectory dir;
    StartLibrary();
    const int font = CreateFontToHandle("存在しない書体", 16, -1);
    ASSERT_GE(font, 0);
    int charset = -1;
    char face[256] = {};
    GetFontInfo(face, nullptr, nullptr, font, nullptr, &charset, nullptr, nullptr);
    EXPECT_STREQ(face, "存在しない書体");
    EXPECT_EQ(charset, 0); // no installed font of that name holds Shift-JIS
    EXPECT_GT(GetTextWidthWithFont(LINE, -1, font), 0);
    ClearBlack();
    EXPECT_EQ(DrawTextWithFont(0, 0, LINE, 0xFFFFFF, font), 0);
    // GDI's own choice for the missing face, asked here as the library asks
    // once no installed font of that name holds Shift-JIS.
    const std::string given = GdiFont("存在しない書体", 16, 1, DEFAULT_CHARSET).Face();
    ASSERT_FALSE(given.empty());
    // The face GDI gave is installed: asking for it by name logs nothing.
    ASSERT_GE(CreateFontToHandle(given.c_str(), 16, -1), 0);
    EndLibrary();
    const std::vector<std::string> lines = ZorvikTest::LogTextLines(ZorvikTest::ReadFileBytes(dir.File("Log.txt")));
    EXPECT_TRUE(ZorvikTest::AnyLineHas(lines, "指定のフォント「存在しない書体」が見つからないため「" + given + "」を使用します"))
        << given;
    int substitutions = 0;
    for (const std::string& line : lines) substitutions += line.find("が見つからないため") != std::string::npos;
    EXPECT_EQ(substitutions, 1);
}

// Subtraction on a device without the blend operation: the text's rectangle
// is inverted, the glyphs added and the rectangle inverted again, which must
// leave the screen as the device's own subtraction does.
TEST(FontWin, SubtractionWithoutTheBlendOperationMatchesTheDevice)
{
    ScopedStartDirectory dir;
    StartLibrary();
    ASSERT_TRUE(IsHardwareGraphics());
    if (!GraphicsSystem.caps.blendOperation) GTEST_SKIP() << "the device itself has no blend operation";
    const int plain = CreateFontToHandle(nullptr, 16, -1);
    const int edged = CreateFontToHandle(nullptr, 16, -1, FONTTYPE_SMOOTH_EDGE, -1, 2);
    auto scene = [&]() {
        ClearBlack();
        DrawFilledBox(0, 0, SCREEN_W, SCREEN_H, 170, 140, 110);
        SetBlendState(BLEND_SUB, 200);
        EXPECT_EQ(DrawTextWithFont(20, 40, LINE, 0xFFFFFF, plain), 0);
        EXPECT_EQ(DrawTextWithFont(20, 80, LINE, 0xFF8040, edged, 0x4080FF), 0);
        EXPECT_EQ(DrawTextWithFont(600, 20, "縦書き", 0xFFFFFF, edged, 0x202020, 1), 0);
        SetBlendState(BLEND_NONE, 0);
        EXPECT_EQ(FlipScreen(), 0);
        return Shown();
    };
    const std::vector<uint32_t> native = scene();
    GraphicsSystem.caps.blendOperation = 0;
    const std::vector<uint32_t> emulated = scene();
    GraphicsSystem.caps.blendOperation = 1;
    int darker = 0, different = 0;
    for (size_t i = 0; i < native.size(); i++) {
        darker += (native[i] & 0xFF) < 100;
        for (int shift = 0; shift < 24; shift += 8)
            different += abs(static_cast<int>((native[i] >> shift) & 0xFF) - static_cast<int>((emulated[i] >> shift) & 0xFF)) > 2;
    }
    EXPECT_GT(darker, 300);
    EXPECT_EQ(different, 0);
    EndLibrary();
}

TEST(FontWin, ScreenLogShowsItsLines)
{
    ScopedStartDirectory dir;
    StartLibrary();
    SetScreenLogLine(0, "Zorvik");
    SetScreenLogLine(2, "画面ログ");
    SetScreenLogOnScreen(1);
    ClearBlack();
    ASSERT_EQ(FlipScreen(), 0);
    const std::vector<uint32_t> screen = Shown();
    int rows[4] = {0, 0, 0, 0};
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < SCREEN_W; x++) rows[y / 16] += screen[y * SCREEN_W + x] == 0xFFFFFF;
    EXPECT_GT(rows[0], 20);
    EXPECT_EQ(rows[1], 0);
    EXPECT_GT(rows[2], 20);
    EXPECT_EQ(rows[3], 0);
    // Each line is GDI's text: the log's font is the built-in face at 16
    // pixels, weight 400, outlined one pixel in black (unseen on black).
    const GdiFont gdi(BUILTIN_FACE, 16, 1, SHIFTJIS_CHARSET, 400);
    std::vector<int> want(screen.size(), 0);
    MarkMonoLine(gdi, "Zorvik", 0, 0, 1, &want);
    MarkMonoLine(gdi, "画面ログ", 0, 32, 1, &want);
    std::string first;
    EXPECT_EQ(CountMismatches(screen, want, SCREEN_H, &first), 0) << first;
    EndLibrary();
    EXPECT_EQ(GetAllocCount(), 0);
}

// 5000 distinct kanji, 20 new ones a line, through 64 slots, drawn as they
// come and with each line preloaded while the one before is drawn: every
// line shows GDI's glyphs (eviction never shows a wrong or missing one) and
// the library's memory stays where it was after the first line.
TEST(FontWin, FiveThousandKanjiThroughASmallCache)
{
    ScopedStartDirectory dir;
    StartLibrary();
    for (int ahead : {0, 1}) {
        ASSERT_EQ(SetFontCacheGlyphCount(64), 0);
        const int font = CreateFontToHandle(nullptr, 16, -1);
        SetFontCacheGlyphCount(0);
        ASSERT_GE(font, 0);
        ASSERT_EQ(GetFontRecord(font)->slotCount, 64);
        if (ahead) ASSERT_EQ(PreloadTextWithFont(KanjiLine(0, 20).c_str(), -1, font), 0);
        int firstBytes = -1, badLines = 0;
        for (int n = 0; n < 5000; n += 20) {
            const std::string line = KanjiLine(n, 20);
            if (ahead) ASSERT_EQ(PreloadTextWithFont(KanjiLine(n + 20, 20).c_str(), -1, font), 0);
            ClearBlack();
            ASSERT_EQ(DrawTextWithFont(8, 8, line.c_str(), 0xFFFFFF, font), 0);
            ASSERT_EQ(FlipScreen(), 0);
            if (firstBytes < 0) firstBytes = GetAllocTotalSize();
            std::string first;
            // The rest of the screen stays black: only the line's rows are compared.
            if (CheckMonoLine(Shown(), font, 8, 8, &first, line.c_str(),
                              40) != 0) {
                ADD_FAILURE() << "line from kanji " << n << (ahead ? " preloaded" : "") << ": " << first;
                if (++badLines > 3) break;
            }
        }
        EXPECT_EQ(GetAllocTotalSize(), firstBytes) << ahead;
        DeleteFontHandle(font);
    }
    EndLibrary();
    EXPECT_EQ(GetAllocCount(), 0); // the worker's store and buffers too
}

// A queued creation hands the handle back at once; the font is live once the
// loader is done (its cache texture made on the main thread) and draws right.
TEST(FontWin, QueuedCreationFinishesOnTheLoader)
{
    ScopedStartDirectory dir;
    StartLibrary();
    const int font = CreateFontToHandle(nullptr, 16, -1, -1, -1, -1, 0, -1, 1);
    ASSERT_GE(font, 0);
    for (int i = 0; i < 500 && IsHandleLoading(font) == 1; i++) {
        PumpMessages();
        Sleep(2);
    }
    ASSERT_EQ(IsHandleLoading(font), 0);
    ASSERT_EQ(IsFontHandle(font), 1);
    ClearBlack();
    ASSERT_EQ(DrawTextWithFont(20, 40, LINE, 0xFFFFFF, font), 0);
    ASSERT_EQ(FlipScreen(), 0);
    std::string first;
    EXPECT_EQ(CheckMonoLine(Shown(), font, 20, 40, &first), 0) << first;
    EndLibrary();
    EXPECT_EQ(GetAllocCount(), 0);
}

namespace {

// GDI's wide drawing of the line in the font's own GDI object, white on
// black. TextOutW draws a character beyond U+FFFF as two boxes here, so the
// last character (astral, when not empty) is drawn by the glyph that script
// shaping finds for it.
std::vector<uint8_t> GdiWideLine(const FontData* f, const std::wstring& line, const std::wstring& astral, int x, int y)
{
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = SCREEN_W;
    info.bmiHeader.biHeight = -SCREEN_H;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
    HGDIOBJ oldFont = SelectObject(dc, reinterpret_cast<HFONT>(f->font));
    SetTextColor(dc, RGB(255, 255, 255));
    SetBkMode(dc, TRANSPARENT);
    const int top = y - f->leadingAdjust / 2;
    EXPECT_TRUE(TextOutW(dc, x, top, line.c_str(), static_cast<int>(line.size())));
    SIZE extent = {};
    GetTextExtentPoint32W(dc, line.c_str(), static_cast<int>(line.size()), &extent);
    if (!astral.empty()) {
        SCRIPT_ITEM items[4];
        int itemCount = 0;
        SCRIPT_CACHE cache = nullptr;
        WORD glyphs[4], clusters[4];
        SCRIPT_VISATTR attributes[4];
        int glyphCount = 0;
        EXPECT_EQ(ScriptItemize(astral.c_str(), 2, 3, nullptr, nullptr, items, &itemCount), S_OK);
        EXPECT_EQ(ScriptShape(dc, &cache, astral.c_str(), 2, 4, &items[0].a, glyphs, clusters, attributes, &glyphCount), S_OK);
        ScriptFreeCache(&cache);
        EXPECT_EQ(glyphCount, 1);
        EXPECT_TRUE(ExtTextOutW(dc, x + extent.cx, top, ETO_GLYPH_INDEX, nullptr, reinterpret_cast<LPCWSTR>(glyphs), 1, nullptr));
    }
    GdiFlush();
    std::vector<uint8_t> ink(static_cast<size_t>(SCREEN_W) * SCREEN_H);
    const uint32_t* pixels = static_cast<const uint32_t*>(bits);
    for (size_t i = 0; i < ink.size(); i++) ink[i] = (pixels[i] & 0xFF) > 128;
    SelectObject(dc, oldFont);
    SelectObject(dc, oldBitmap);
    DeleteObject(bitmap);
    DeleteDC(dc);
    return ink;
}

} // namespace

TEST(FontWin, Utf8LineOfManyScriptsDrawsAsGdiDrawsIt)
{
    ScopedStartDirectory dir;
    const int savedSet = GetCharSet(), savedPage = GetCharCodePage();
    SetCharCodePage(65001);
    StartLibrary();
    // Latin, Cyrillic, CJK, Hangul, then one character beyond U+FFFF.
    const char* line = u8"Aé Жж 漢字 한글𠀋";
    const std::wstring bmpPart = L"A\u00E9 \u0416\u0436 \u6F22\u5B57 \uD55C\uAE00";
    const std::wstring astral = L"\xD840\xDC0B"; // U+2000B
    const int font = ResolveFontHandle(DEFAULT_FONT);
    ASSERT_GE(font, 0);
    // The default face named in UTF-8 is the face its Shift-JIS name gives.
    HFONT reference = CreateFontA(16, 0, 0, 0, 600, FALSE, FALSE, FALSE, SHIFTJIS_CHARSET, OUT_DEFAULT_PRECIS,
                                  CLIP_DEFAULT_PRECIS, NONANTIALIASED_QUALITY, FIXED_PITCH, "ＭＳ ゴシック");
    HDC faceDc = CreateCompatibleDC(nullptr);
    wchar_t referenceFace[LF_FACESIZE] = {}, libraryFace[LF_FACESIZE] = {};
    HGDIOBJ previous = SelectObject(faceDc, reference);
    GetTextFaceW(faceDc, LF_FACESIZE, referenceFace);
    SelectObject(faceDc, reinterpret_cast<HFONT>(GetFontRecord(font)->font));
    GetTextFaceW(faceDc, LF_FACESIZE, libraryFace);
    SelectObject(faceDc, previous);
    DeleteDC(faceDc);
    DeleteObject(reference);
    EXPECT_STREQ(libraryFace, referenceFace);
    ClearBlack();
    ASSERT_EQ(DrawTextWithFont(20, 40, line, 0xFFFFFF, DEFAULT_FONT), 0);
    ASSERT_EQ(FlipScreen(), 0);
    // The default face has no Hangul and GDI draws its boxes; a Hangul face
    // named by the program draws the glyphs.
    const int hangulFont = CreateFontToHandle("NanumGothic", 16, 6, 0);
    ASSERT_GE(hangulFont, 0);
    const char* hangul = u8"한글 나눔";
    ASSERT_EQ(DrawTextWithFont(20, 100, hangul, 0xFFFFFF, hangulFont), 0);
    ASSERT_EQ(FlipScreen(), 0);
    const std::vector<uint32_t> screen = Shown();
    std::vector<uint8_t> want = GdiWideLine(GetFontRecord(font), bmpPart, astral, 20, 40);
    const std::vector<uint8_t> wantHangul =
        GdiWideLine(GetFontRecord(hangulFont), L"\uD55C\uAE00 \uB098\uB214", L"", 20, 100);
    const std::vector<uint8_t> wantAstral = GdiWideLine(GetFontRecord(font), L"", astral, 20, 40);
    int bad = 0, inkedHangul = 0, inkedAstral = 0;
    std::string first;
    for (size_t i = 0; i < want.size(); i++) {
        want[i] |= wantHangul[i];
        inkedHangul += wantHangul[i];
        inkedAstral += wantAstral[i];
        if ((Channel(screen[i]) > 128) != (want[i] != 0) && bad++ == 0)
            first = "at " + std::to_string(i % SCREEN_W) + "," + std::to_string(i / SCREEN_W);
    }
    EXPECT_GT(inkedHangul, 100); // real Hangul glyphs, not boxes of a missing face
    EXPECT_GT(inkedAstral, 20);  // the shaped glyph beyond U+FFFF
    EXPECT_EQ(bad, 0) << first;
    EndLibrary();
    SetCharSet(savedSet);
    SetCharCodePage(savedPage);
    EXPECT_EQ(GetAllocCount(), 0);
}
