// Tests of ZrBaseImage: formats, colour coding, pixel access, conversion,
// blits, premultiplication, half size, DXT decoding, DIB exchange, tables.
#include "ZrBaseImage.h"
#include "ZrImageGdi.h"
#include "ZrMemory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

using namespace Zorvik;

namespace {

// The three 5-bit masks cover bits 0 to 14 and the alpha mask is 0, so bit 15 belongs to no
// channel. Tests that use this format depend on that bit showing up as padding, 0x8000.
ColorFormat X1R5G5B5()
{
    ColorFormat f;
    MakeMaskFormat(&f, 16, 0x7C00, 0x3E0, 0x1F, 0);
    return f;
}

ColorFormat ARGB8()
{
    ColorFormat f;
    MakeARGB8Format(&f);
    return f;
}

ColorFormat RGB8()
{
    ColorFormat f;
    MakeRGB8Format(&f);
    return f;
}

// Finds the pixel as y * Pitch + x * 4, so (1, 2) with a pitch of 16 is at byte 36. Nothing is
// clipped: the caller must pass a format of 4 bytes per pixel and a point inside the image. The
// memcpy reads the bytes without any demand on their alignment or type.
uint32_t Pixel32(const BaseImage& image, int x, int y)
{
    uint32_t v;
    memcpy(&v, static_cast<const uint8_t*>(image.Pixels) + (size_t)y * image.Pitch + (size_t)x * 4, 4);
    return v;
}

void SetPixel32(BaseImage& image, int x, int y, uint32_t v)
{
    memcpy(static_cast<uint8_t*>(image.Pixels) + (size_t)y * image.Pitch + (size_t)x * 4, &v, 4);
}

// Releases the image when the test body is left, also when a failed ASSERT returns early. The
// braces zero the record, so the destructor does not hand indeterminate fields to ReleaseImage if
// creation was not reached.
struct ImageGuard {
    BaseImage image{};
    ~ImageGuard() { ReleaseImage(&image); }
};

} // namespace

TEST(ZrBaseImageFormat, MaskFormatFieldsAndPad)
{
    ColorFormat f;
    MakeMaskFormat(&f, 16, 0xF800, 0x7E0, 0x1F, 0);
    EXPECT_EQ(f.PixelBytes, 2);
    EXPECT_EQ(f.BitsPerPixel, 16);
    // The lowest set bit of 0xF800 is bit 11 and five bits follow in a row. Together the fields
    // take 5 + 6 + 5 = 16 bits, which is why no padding is left below.
    EXPECT_EQ(f.RedShift, 11);
    EXPECT_EQ(f.RedBits, 5);
    EXPECT_EQ(f.GreenShift, 5);
    EXPECT_EQ(f.GreenBits, 6);
    EXPECT_EQ(f.BlueBits, 5);
    EXPECT_EQ(f.AlphaBits, 0);
    EXPECT_EQ(f.PadMask, 0u);

    const ColorFormat x = X1R5G5B5();
    EXPECT_EQ(x.PadMask, 0x8000u);
    EXPECT_EQ(x.PadShift, 15);
    EXPECT_EQ(x.PadBits, 1);

    // The colours use 24 of the 32 bits; with no alpha mask the top byte becomes padding.
    MakeMaskFormat(&f, 32, 0xFF0000, 0xFF00, 0xFF, 0);
    EXPECT_EQ(f.PadMask, 0xFF000000u);

    // Per-channel formats set only the channel fields.
    MakeMaskFormat(&f, 64, 0xFF, 0xFF, 0xFF, 0xFF, 4, 16, 1);
    // Four channels of 16 bits make the 8 bytes per pixel. The 64 passed as pixel bits and the
    // four masks are expected not to be stored, so BitsPerPixel and RedMask stay 0.
    EXPECT_EQ(f.ChannelCount, 4);
    EXPECT_EQ(f.ChannelBits, 16);
    EXPECT_EQ(f.FloatChannels, 1);
    EXPECT_EQ(f.PixelBytes, 8);
    EXPECT_EQ(f.BitsPerPixel, 0);
    EXPECT_EQ(f.RedMask, 0u);
}

TEST(ZrBaseImageFormat, FixPadMask)
{
    ColorFormat f = X1R5G5B5();
    // Only the pad mask is wiped. It has to be rebuilt from the channel masks: they join to
    // 0x7FFF, which leaves 0x8000 of the 16 bits.
    f.PadMask = 0;
    FixPadMask(&f);
    EXPECT_EQ(f.PadMask, 0x8000u);
    MakeMaskFormat(&f, 16, 0xF800, 0x7E0, 0x1F, 0);
    // A stale mask must be replaced, not merged: 565 leaves no free bit, so the result is 0.
    f.PadMask = 0x1234;
    FixPadMask(&f);
    EXPECT_EQ(f.PadMask, 0u);
}

TEST(ZrBaseImageFormat, StandardBuilders)
{
    ColorFormat f;
    // A non-zero fill tells written fields from untouched ones: FormatKind must be set to 0, while
    // the palette bytes must still hold 0xAB.
    memset(&f, 0xAB, sizeof(f));
    MakePaletteFormat(&f);
    EXPECT_EQ(f.PixelBytes, 1);
    EXPECT_EQ(f.PadMask, 0xFF000000u);
    EXPECT_EQ(f.FormatKind, 0);
    EXPECT_EQ(f.Palette[17], 0xAB) << "palette left unchanged";
    MakeGrayFormat(&f);
    // Palette entries take four bytes, blue first and red third, so entry 77 starts at byte 308. A
    // grey entry repeats its index in the colour bytes and leaves the fourth at 0.
    EXPECT_EQ(f.Palette[4 * 77 + 0], 77);
    EXPECT_EQ(f.Palette[4 * 77 + 2], 77);
    EXPECT_EQ(f.Palette[4 * 77 + 3], 0);
    MakeXRGB8Format(&f);
    EXPECT_EQ(f.PadShift, 24);
    EXPECT_EQ(f.PadBits, 8);
    EXPECT_EQ(f.AlphaBits, 0);
    // The same record is reused on purpose: the pad mask left by the XRGB8 builder has to be reset
    // to 0 once the top byte becomes alpha.
    MakeARGB8Format(&f);
    EXPECT_EQ(f.AlphaShift, 24);
    EXPECT_EQ(f.AlphaBits, 8);
    EXPECT_EQ(f.PadMask, 0u);
}

TEST(ZrBaseImageColor, EncodeDecodeCases)
{
    ColorFormat x;
    MakeXRGB8Format(&x);
    // Padding bits are encoded as ones: red gives 0x00FF0000 and the unused top byte adds
    // 0xFF000000. In the 555 case below, 0x7C00 becomes 0xFC00 for the same reason.
    EXPECT_EQ(EncodeColor(&x, 255, 0, 0, 0), 0xFFFF0000u);
    const ColorFormat f555 = X1R5G5B5();
    EXPECT_EQ(EncodeColor(&f555, 255, 0, 0, 0), 0xFC00u);
    // The values start at -1, which no channel can decode to, so an output that was not written
    // would show.
    int r = -1, g = -1, b = -1, a = -1;
    DecodeColor(&f555, 0x7C00, &r, &g, &b, &a);
    EXPECT_EQ(r, 255);
    EXPECT_EQ(g, 0);
    EXPECT_EQ(b, 0);
    // A format without alpha bits decodes alpha as 0, not as opaque.
    EXPECT_EQ(a, 0);
    // Null pointers are allowed for channels the caller does not want. Field value 16 of 31 widens
    // to 16 * 255 / 31 = 131, with the fraction dropped.
    DecodeColor(&f555, 0x0010, nullptr, nullptr, &b, nullptr);
    EXPECT_EQ(b, 16 * 255 / 31);

    ColorFormat grey;
    MakeGrayFormat(&grey);
    // A grey format encodes to a palette index. For (10, 20, 30) the closest grey is 20, ten away
    // in red and in blue and equal in green.
    EXPECT_EQ(EncodeColor(&grey, 10, 20, 30, 0), 20u);

    // Narrow alpha widens even when colours are 8 bits.
    ColorFormat a2;
    MakeMaskFormat(&a2, 32, 0xFF0000, 0xFF00, 0xFF, 0xC0000000u);
    DecodeColor(&a2, 0x40000000u, nullptr, nullptr, nullptr, &a);
    // The two alpha bits hold 1 of 3, and 1 * 255 / 3 = 85. In the other direction 255 becomes 3
    // in bits 30 and 31, and bits 24 to 29, which no mask covers, are filled with ones as padding.
    EXPECT_EQ(a, 85);
    EXPECT_EQ(EncodeColor(&a2, 1, 2, 3, 255), 0xC0010203u | 0x3F000000u);
}

TEST(ZrBaseImageColor, NearestPaletteTiesTakeLowestIndex)
{
    ColorFormat p;
    // The palette has to be cleared by hand, since MakePaletteFormat leaves its bytes as they are
    // and a search over indeterminate entries could match any index.
    memset(p.Palette, 0, sizeof(p.Palette));
    MakePaletteFormat(&p);
    p.Palette[4 * 5 + 2] = 100;   // red 100 at 5
    p.Palette[4 * 9 + 2] = 100;   // the same at 9
    // Red 99 is one step from both entry 5 and entry 9, so the lower index must win. Black matches
    // many zero entries equally well and must give 0.
    EXPECT_EQ(EncodeColor(&p, 99, 0, 0, 0), 5u);
    EXPECT_EQ(EncodeColor(&p, 0, 0, 0, 0), 0u);
}

TEST(ZrBaseImageColor, HalfToFloat)
{
    // 0x3C00 has exponent field 15 and no fraction, which is 2^(15 - 15) = 1. Field 16 with the
    // sign bit gives -2, and field 14 gives 0.5.
    EXPECT_EQ(HalfToFloat(0x3C00), 1.0f);
    EXPECT_EQ(HalfToFloat(0xC000), -2.0f);
    EXPECT_EQ(HalfToFloat(0x3800), 0.5f);
    // No special cases: zero comes out as 2^-15.
    EXPECT_EQ(HalfToFloat(0x0000), std::ldexp(1.0f, -15));
}

TEST(ZrBaseImageColor, YuvTablesFollowBt601)
{
    const COLOR_CONVERT_TABLES* t = GetColorConvertTables();
    // Clamp is indexed with an offset of 512, so sums from -512 to 767 can be looked up without a
    // range test. Index 0 stands for -512 and gives 0, index 1279 stands for 767 and gives 255.
    EXPECT_EQ(t->Clamp[0], 0);
    EXPECT_EQ(t->Clamp[512 + 200], 200);
    EXPECT_EQ(t->Clamp[1279], 255);
    EXPECT_EQ(t->YTable[16], 0);
    // The entry is the blue factor times (u - 128) in fixed point: 33062 / 16384 is about 2.018,
    // the factor used for blue in the loop below.
    EXPECT_EQ(t->UBTable[0], 33062 * -128);
    EXPECT_EQ(ConvertYuvToRgb(16, 128, 128), 0u);
    // 1.164 * (235 - 16) is about 254.9, and the fraction is dropped, so nominal white comes out
    // as 0xFE in each channel and not 0xFF.
    EXPECT_EQ(ConvertYuvToRgb(235, 128, 128), 0xFEFEFEu);
    // The steps 17 and 51 both divide 255, so the 576 combinations include the two ends of every
    // range, where the sums leave 0 to 255 and clamping matters.
    for (int y = 0; y < 256; y += 17)
        for (int u = 0; u < 256; u += 51)
            for (int v = 0; v < 256; v += 51) {
                const uint32_t rgb = ConvertYuvToRgb(y, u, v);
                const double r = 1.164 * (y - 16) + 1.596 * (v - 128);
                const double g = 1.164 * (y - 16) - 0.391 * (u - 128) - 0.813 * (v - 128);
                const double b = 1.164 * (y - 16) + 2.018 * (u - 128);
                auto clamp = [](double d) { return d < 0 ? 0.0 : (d > 255 ? 255.0 : d); };
                // The reference is an unrounded double. A tolerance slightly above 1 allows for
                // the dropped fraction and the rounded fixed-point factors.
                EXPECT_NEAR((double)(rgb >> 16), clamp(r), 1.01);
                EXPECT_NEAR((double)((rgb >> 8) & 255), clamp(g), 1.01) << y << " " << u << " " << v;
                EXPECT_NEAR((double)(rgb & 255), clamp(b), 1.01);
            }
}

TEST(ZrBaseImageModule, StartedFlag)
{
    // The first call expects 0, so no earlier test in this process may leave the module started. A
    // second start or a second stop is refused with -1, and the test ends with the module stopped.
    EXPECT_EQ(InitBaseImage(), 0);
    EXPECT_EQ(InitBaseImage(), -1);
    EXPECT_EQ(TermBaseImage(), 0);
    EXPECT_EQ(TermBaseImage(), -1);
}

TEST(ZrBaseImageRecord, CreateReleaseAndDataSize)
{
    ImageGuard g;
    // The cast binds the temporary format to a const reference so that its address can be taken.
    // The temporary lives to the end of the full expression, which is long enough for this call
    // but not for keeping the pointer.
    ASSERT_EQ(CreateImage(&(const ColorFormat&)RGB8(), 5, 3, &g.image), 0);
    // Five pixels of 3 bytes need 15 bytes, and rows are padded to a multiple of 4, so the pitch
    // is 16 and three rows take 48 bytes.
    EXPECT_EQ(g.image.Pitch, 16);
    EXPECT_EQ(GetImageDataSize(&g.image), 48);
    // The guard releases this record again at the end of the test, so ReleaseImage has to cope
    // with one it has already reset.
    ReleaseImage(&g.image);
    EXPECT_EQ(g.image.Pixels, nullptr);
    EXPECT_EQ(g.image.Width, 0);

    BaseImage dxt{};
    MakeARGB8Format(&dxt.Format);
    dxt.Format.FormatKind = FORMATKIND_DXT1;
    dxt.Width = dxt.Height = 64;
    dxt.MipCount = 7;
    // A DXT1 block covers 4x4 pixels in 8 bytes, and a level smaller than a block still takes a
    // whole one. The seven levels from 64 down to 1 take 2048 + 512 + 128 + 32 + 8 + 8 + 8 = 2744
    // bytes.
    EXPECT_EQ(GetImageDataSize(&dxt), 2744);
    dxt.Format.FormatKind = FORMATKIND_DXT5;
    dxt.MipCount = 0;
    // DXT5 uses 16 bytes per block, so 16 * 16 blocks take 4096 bytes. A mip count of 0 counts as
    // one level, and a face count of 0 as one face.
    EXPECT_EQ(GetImageDataSize(&dxt), 4096);
    dxt.FaceCount = 6; // a cube map: six faces in one block
    EXPECT_EQ(GetImageDataSize(&dxt), 6 * 4096);
    dxt.FaceCount = 0;
    // A format kind that is not known gives -1, not a size worked out from the pixel fields.
    dxt.Format.FormatKind = 9;
    EXPECT_EQ(GetImageDataSize(&dxt), -1);
    // The byte count, 2^30 * 2^30 * 3, does not fit in 32 bits. Creation must fail here and not
    // allocate a wrapped, far smaller size.
    EXPECT_EQ(CreateImage(&(const ColorFormat&)RGB8(), 0x40000000, 0x40000000, &g.image), -1);
}

TEST(ZrBaseImageRecord, SubImageMirrorFlip)
{
    ImageGuard g;
    ASSERT_EQ(CreateARGB8Image(4, 3, &g.image), 0);
    // Each pixel holds its row in the high hex digit and its column in the low one, so 0x23 is row
    // 2, column 3, and any move can be read from the value.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) SetPixel32(g.image, x, y, (uint32_t)(y * 16 + x));
    BaseImage sub;
    // The right and bottom edges are exclusive: from 1 to 3 is two columns, and the first pixel is
    // the source's (1, 1).
    EXPECT_EQ(GetSubImage(&g.image, 1, 1, 3, 3, &sub), 0);
    EXPECT_EQ(sub.Width, 2);
    EXPECT_EQ(Pixel32(sub, 0, 0), 0x11u);
    // A rectangle that leaves the image or is empty is refused, not clipped: right edge 5 with
    // width 4, left equal to right, and a negative left.
    EXPECT_EQ(GetSubImage(&g.image, 1, 1, 5, 3, &sub), -1);
    EXPECT_EQ(GetSubImage(&g.image, 2, 1, 2, 3, &sub), -1);
    EXPECT_EQ(GetSubImage(&g.image, -1, 0, 2, 3, &sub), -1);

    EXPECT_EQ(MirrorImage(&g.image), 0);
    EXPECT_EQ(Pixel32(g.image, 0, 2), 0x23u);
    EXPECT_EQ(Pixel32(g.image, 3, 2), 0x20u);
    // The flip works on rows that are already mirrored. Pixel (0, 0) now comes from row 2, column
    // 3, and (1, 2) from row 0, column 2.
    EXPECT_EQ(FlipImage(&g.image), 0);
    EXPECT_EQ(Pixel32(g.image, 0, 0), 0x23u);
    EXPECT_EQ(Pixel32(g.image, 1, 2), 0x02u);

    // This copy shares its pixel pointer with the guarded image, so it must not be released as
    // well.
    BaseImage empty = g.image;
    empty.Width = 0;
    EXPECT_EQ(MirrorImage(&empty), -1);
}

TEST(ZrBaseImagePixel, SetGetAndFullColor)
{
    ImageGuard g;
    ColorFormat f565;
    MakeMaskFormat(&f565, 16, 0xF800, 0x7E0, 0x1F, 0);
    ASSERT_EQ(CreateImage(&f565, 3, 2, &g.image), 0);
    // In 565 the colour is stored as 31, 32 and 1. Reading widens these to 255, 129 and 8, so
    // green 128 does not survive the round trip unchanged.
    EXPECT_EQ(SetImagePixel(&g.image, 2, 1, 255, 128, 8, 0), 0);
    // Column 3 is one past the last of three, and row -1 lies above the image. Both are refused
    // with -1, where the blits clip instead.
    EXPECT_EQ(SetImagePixel(&g.image, 3, 1, 0, 0, 0, 0), -1);
    EXPECT_EQ(SetImagePixel(&g.image, 0, -1, 0, 0, 0, 0), -1);
    int r, g2, b, a;
    EXPECT_EQ(GetImagePixel(&g.image, 2, 1, &r, &g2, &b, &a), 0);
    EXPECT_EQ(r, 255);
    EXPECT_EQ(g2, 32 * 255 / 63);
    EXPECT_EQ(b, 255 / 31);
    // Raw values at the top of their bytes.
    EXPECT_EQ(GetPixelFullColor(&g.image, 2, 1), 0xF88008u);

    ColorFormat pal;
    memset(pal.Palette, 0, sizeof(pal.Palette));
    MakePaletteFormat(&pal);
    pal.Palette[4 * 3 + 0] = 1;
    pal.Palette[4 * 3 + 1] = 2;
    pal.Palette[4 * 3 + 2] = 3;
    pal.Palette[4 * 3 + 3] = 4;
    ImageGuard p;
    ASSERT_EQ(CreateImage(&pal, 2, 2, &p.image), 0);
    // Writes the index straight into column 1 of row 0. Reading that pixel must go through the
    // palette, with the entry's bytes as blue, green, red and alpha.
    static_cast<uint8_t*>(p.image.Pixels)[1] = 3;
    EXPECT_EQ(GetImagePixel(&p.image, 1, 0, &r, &g2, &b, &a), 0);
    EXPECT_EQ(r, 3);
    EXPECT_EQ(g2, 2);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(a, 4);
    // The full-colour read does not look into the palette: it gives 0 although the entry is not
    // black.
    EXPECT_EQ(GetPixelFullColor(&p.image, 1, 0), 0u);
}

TEST(ZrBaseImageFill, FillsClipAndTwoByteAlignment)
{
    ImageGuard g;
    const ColorFormat f555 = X1R5G5B5();
    // An odd width and a fill from column 1 make the filled span start 2 bytes past a 4-byte
    // boundary, which is the awkward case for code that writes two pixels at once.
    ASSERT_EQ(CreateImage(&f555, 7, 4, &g.image), 0);
    memset(g.image.Pixels, 0, (size_t)g.image.Pitch * 4);
    // A width of 20 from column 1 is cut to the six columns that exist. Rows 1 and 2 are filled,
    // so row 3 must stay 0.
    EXPECT_EQ(FillImageRect(&g.image, 1, 1, 20, 2, 255, 0, 0, 0), 0);
    const uint16_t* row1 = reinterpret_cast<const uint16_t*>(static_cast<uint8_t*>(g.image.Pixels) + g.image.Pitch);
    EXPECT_EQ(row1[0], 0);
    for (int x = 1; x < 7; ++x) EXPECT_EQ(row1[x], 0xFC00) << x;
    const uint16_t* row3 = reinterpret_cast<const uint16_t*>(static_cast<uint8_t*>(g.image.Pixels) + 3 * g.image.Pitch);
    EXPECT_EQ(row3[3], 0);
    // If nothing is left, the fill reports -1: a start on the right edge, a start on the bottom
    // edge, and a width of 0.
    EXPECT_EQ(FillImageRect(&g.image, 7, 0, 2, 2, 0, 0, 0, 0), -1);
    EXPECT_EQ(FillImageRect(&g.image, 0, 4, 2, 2, 0, 0, 0, 0), -1);
    EXPECT_EQ(FillImageRect(&g.image, 0, 0, 0, 2, 0, 0, 0, 0), -1);
    // Four columns and rows from -3 reach only pixel (0, 0). Blue 0x1F with the padding bit set
    // gives 0x801F.
    EXPECT_EQ(FillImageRect(&g.image, -3, -3, 4, 4, 0, 0, 255, 0), 0);
    EXPECT_EQ(static_cast<uint16_t*>(g.image.Pixels)[0], 0x801F);
    // Clearing writes raw zeros, the padding bit included, where a fill with black would leave
    // 0x8000. The width of 2 ends before column 3.
    EXPECT_EQ(ClearImageRect(&g.image, 1, 1, 2, 1), 0);
    EXPECT_EQ(row1[1], 0);
    EXPECT_EQ(row1[3], 0xFC00);

    ImageGuard c;
    ASSERT_EQ(CreateImage(&(const ColorFormat&)RGB8(), 3, 2, &c.image), 0);
    EXPECT_EQ(FillImage(&c.image, 1, 2, 3, 0), 0);
    const uint8_t* p = static_cast<uint8_t*>(c.image.Pixels) + c.image.Pitch;
    // The third pixel of a 3-byte format starts at byte 6, and its bytes lie blue, green, red.
    EXPECT_EQ(p[6], 3);
    EXPECT_EQ(p[7], 2);
    EXPECT_EQ(p[8], 1);
}

// A conversion source: the rectangle of an image, with flags, transparent colour and alpha image.
static PIXEL_SOURCE Source(PIXEL_PLANE image, int left, int top, int right, int bottom, int flags = 0,
                           uint32_t transColor = 0, PIXEL_PLANE alpha = {})
{
    // The structure takes the transparent colour before the flags, while this helper takes the
    // flags first because they are needed more often. The initialiser goes by position, so the
    // order here must follow the structure.
    return PIXEL_SOURCE{image, alpha, left, top, right, bottom, transColor, flags};
}

TEST(ZrBaseImageConvert, Rules)
{
    const ColorFormat argb = ARGB8();
    const ColorFormat rgb = RGB8();
    // Two pixels of 3 bytes with blue first, so the second one reads as 0x302010 in the expected
    // results.
    const uint8_t src[6] = {0xFF, 0x00, 0xFF, 0x10, 0x20, 0x30};   // magenta, (0x30,0x20,0x10)
    uint32_t out[2] = {};
    // No alpha in the source: opaque.
    EXPECT_EQ(ConvertPixels(out, 8, &argb, 0, 0, Source({src, 6, &rgb}, 0, 0, 2, 1)), 0);
    EXPECT_EQ(out[0], 0xFFFF00FFu);
    EXPECT_EQ(out[1], 0xFF302010u);
    // The transparent colour gets alpha 0.
    EXPECT_EQ(ConvertPixels(out, 8, &argb, 0, 0, Source({src, 6, &rgb}, 0, 0, 2, 1, CONVERT_TRANSPARENT, 0xFF00FF)), 0);
    // Only alpha changes for the matching pixel; its colour is kept. The transparent colour is
    // given as 0xRRGGBB, not in the byte order of the source.
    EXPECT_EQ(out[0], 0x00FF00FFu);
    EXPECT_EQ(out[1], 0xFF302010u);
    // Alpha from an alpha image (grey: its blue channel).
    const uint8_t alpha[6] = {0x40, 0x40, 0x40, 0x80, 0x80, 0x80};
    EXPECT_EQ(ConvertPixels(out, 8, &argb, 0, 0, Source({src, 6, &rgb}, 0, 0, 2, 1, 0, 0, {alpha, 6, &rgb})), 0);
    EXPECT_EQ(out[0], 0x40FF00FFu);
    EXPECT_EQ(out[1], 0x80302010u);
    // Empty rectangle.
    EXPECT_EQ(ConvertPixels(out, 8, &argb, 0, 0, Source({src, 6, &rgb}, 1, 0, 1, 1)), -1);
    // Destination point: the rectangle's corner lands there.
    uint32_t grid[4] = {};
    const uint32_t one[1] = {0x11223344u};
    EXPECT_EQ(ConvertPixels(grid, 8, &argb, 1, 1, Source({one, 4, &argb}, 0, 0, 1, 1)), 0);
    EXPECT_EQ(grid[3], 0x11223344u);
    EXPECT_EQ(grid[0], 0u);
}

TEST(ZrBaseImageConvert, PaletteDestinationsAndRemap)
{
    ColorFormat srcPal, dstPal;
    memset(srcPal.Palette, 0, sizeof(srcPal.Palette));
    memset(dstPal.Palette, 0, sizeof(dstPal.Palette));
    MakePaletteFormat(&srcPal);
    MakePaletteFormat(&dstPal);
    srcPal.Palette[4 * 1 + 2] = 200;   // index 1: red 200
    dstPal.Palette[4 * 7 + 2] = 190;   // index 7: red 190
    const uint8_t src[3] = {1, 0, 1};
    uint8_t out[3] = {};
    // With the remap flag each source index goes through the colours: red 200 is 10 from entry 7
    // and 200 from black, so index 1 becomes 7. The return value is the highest index written.
    EXPECT_EQ(ConvertPixels(out, 3, &dstPal, 0, 0, Source({src, 3, &srcPal}, 0, 0, 3, 1, CONVERT_PALETTE_REMAP)), 7);
    EXPECT_EQ(out[0], 7);
    EXPECT_EQ(out[1], 0);
    // Without the flag the indices are copied unchanged, whatever the two palettes hold, and the
    // highest is 1.
    EXPECT_EQ(ConvertPixels(out, 3, &dstPal, 0, 0, Source({src, 3, &srcPal}, 0, 0, 3, 1)), 1);
    EXPECT_EQ(out[0], 1);
    // Colour to palette: the nearest entry; the result is the highest index.
    const ColorFormat rgb = RGB8();
    const uint8_t colours[6] = {0, 0, 185, 0, 0, 0};
    EXPECT_EQ(ConvertPixels(out, 3, &dstPal, 0, 0, Source({colours, 6, &rgb}, 0, 0, 2, 1)), 7);
    EXPECT_EQ(out[0], 7);
    EXPECT_EQ(out[1], 0);
}

TEST(ZrBaseImageConvert, OptionsAndPerChannelFormats)
{
    const ColorFormat argb = ARGB8();
    const uint32_t src[1] = {0x80FF8040u};
    uint32_t out[1];
    EXPECT_EQ(ConvertPixels(out, 4, &argb, 0, 0, Source({src, 4, &argb}, 0, 0, 1, 1, CONVERT_PREMULTIPLY)), 0);
    // Alpha is 128, so the colours 255, 128 and 64 become 128, 64 and 32 (x * 128 / 255, fraction
    // dropped). Alpha itself is kept.
    EXPECT_EQ(out[0], 0x80804020u);
    ColorFormat single;
    // The three colour masks all cover the same byte, so the format has a single value that every
    // colour reads.
    MakeMaskFormat(&single, 8, 0xFF, 0xFF, 0xFF, 0);
    uint8_t v = 0;
    EXPECT_EQ(ConvertPixels(&v, 1, &single, 0, 0, Source({src, 4, &argb}, 0, 0, 1, 1, CONVERT_SINGLE_CHANNEL)), 0);
    // The single value is the weighted brightness in whole numbers: 158677 / 1000 = 158. With the
    // second flag it is taken from the source alpha instead.
    EXPECT_EQ(v, (255 * 299 + 128 * 587 + 64 * 114) / 1000);
    EXPECT_EQ(ConvertPixels(&v, 1, &single, 0, 0,
                            Source({src, 4, &argb}, 0, 0, 1, 1, CONVERT_SINGLE_CHANNEL | CONVERT_CHANNEL_FROM_ALPHA)),
              0);
    EXPECT_EQ(v, 0x80);

    // Half-float RGBA to ARGB8 and back.
    ColorFormat half;
    MakeMaskFormat(&half, 0, 0, 0, 0, 0, 4, 16, 1);
    const uint16_t h[4] = {0x3C00, 0x3800, 0x0000, 0x3C00};   // 1, 0.5, ~0, 1
    EXPECT_EQ(ConvertPixels(out, 4, &argb, 0, 0, Source({h, 8, &half}, 0, 0, 1, 1)), 0);
    // Half of the range becomes 0x80. The zero half reads as 2^-15, far below one step of 1/255,
    // so it still gives 0.
    EXPECT_EQ(out[0], 0xFFFF8000u);
    uint16_t back[4] = {};
    EXPECT_EQ(ConvertPixels(back, 8, &half, 0, 0, Source({out, 4, &argb}, 0, 0, 1, 1)), 0);
    EXPECT_EQ(back[0], 0x3C00);
    // Writing a half-float turns 0 into a real 0x0000, although reading 0x0000 gives 2^-15.
    EXPECT_EQ(back[2], 0x0000);
    // Half-floats between 0.5 and 1 are about 0.0005 apart, so 128/255 is only met within a
    // tolerance.
    EXPECT_NEAR(HalfToFloat(back[1]), 128.0f / 255.0f, 0.001f);
}

TEST(ZrBaseImageBlt, ClipsNegativeSourceAndDestination)
{
    ImageGuard s, d;
    ASSERT_EQ(CreateARGB8Image(6, 2, &s.image), 0);
    ASSERT_EQ(CreateARGB8Image(8, 2, &d.image), 0);
    // Each source pixel carries its column plus one, so the destination shows which column arrived
    // and 0 means that nothing was drawn.
    for (int x = 0; x < 6; ++x) SetPixel32(s.image, x, 0, 0xFF000000u + x + 1);
    memset(d.image.Pixels, 0, (size_t)d.image.Pitch * 2);
    // Source x -3: from source column 0 to destination column 2 + 3, three narrower.
    EXPECT_EQ(BltImage(-3, 0, 6, 1, 2, 0, &s.image, &d.image), 0);
    EXPECT_EQ(Pixel32(d.image, 4, 0), 0u);
    EXPECT_EQ(Pixel32(d.image, 5, 0), 0xFF000001u);
    EXPECT_EQ(Pixel32(d.image, 7, 0), 0xFF000003u);
    memset(d.image.Pixels, 0, (size_t)d.image.Pitch * 2);
    // The short form draws the whole source at a destination point. At x -2 the first two columns
    // fall away, and source column 2 lands in column 0.
    EXPECT_EQ(BltImage(-2, 0, &s.image, &d.image), 0);
    EXPECT_EQ(Pixel32(d.image, 0, 0), 0xFF000003u);
    EXPECT_EQ(Pixel32(d.image, 3, 0), 0xFF000006u);
    EXPECT_EQ(Pixel32(d.image, 4, 0), 0u);
    EXPECT_EQ(BltImage(8, 0, &s.image, &d.image), 0);   // nothing left
}

TEST(ZrBaseImageBlt, ScaleNearestAndBilinear)
{
    ImageGuard s, d;
    ASSERT_EQ(CreateARGB8Image(2, 1, &s.image), 0);
    ASSERT_EQ(CreateARGB8Image(4, 1, &d.image), 0);
    SetPixel32(s.image, 0, 0, 0xFF000000u);
    SetPixel32(s.image, 1, 0, 0xFFC8C8C8u);
    // Both rectangles are given by their edges. Without filtering, destination columns 0 and 1
    // take source column 0, and 2 and 3 take column 1.
    EXPECT_EQ(ScaleBltImage(0, 0, 2, 1, &s.image, 0, 0, 4, 1, &d.image, 0), 0);
    EXPECT_EQ(Pixel32(d.image, 1, 0), 0xFF000000u);
    EXPECT_EQ(Pixel32(d.image, 2, 0), 0xFFC8C8C8u);
    EXPECT_EQ(ScaleBltImage(0, 0, 2, 1, &s.image, 0, 0, 4, 1, &d.image, 1), 0);
    // Position 0.5: the weights give ((0xFFFF * 0x8000) >> 16) for (x + 1, y)
    // and the row below is outside, reading 0.
    const uint32_t w10 = (0xFFFFu * 0x8000u) >> 16;
    // The weight w10 is 0x7FFF, so the colour is (200 * 32767) >> 16 = 99. The two alpha weights
    // add up to 65533, just short of 65536, so opaque alpha comes out as 254.
    const uint32_t expectC = (200 * w10) >> 16;
    const uint32_t expectA = (255 * w10 + 255 * ((0xFFFFu * 0x7FFFu) >> 16)) >> 16;
    EXPECT_EQ(Pixel32(d.image, 1, 0), expectA << 24 | expectC << 16 | expectC << 8 | expectC);
    // A source edge past the image is refused here, unlike in BltImage, which clips. So is an
    // empty destination, here with left and right both 1.
    EXPECT_EQ(ScaleBltImage(0, 0, 3, 1, &s.image, 0, 0, 4, 1, &d.image, 0), -1);
    EXPECT_EQ(ScaleBltImage(0, 0, 2, 1, &s.image, 1, 0, 1, 1, &d.image, 0), -1);
}

TEST(ZrBaseImageAlpha, PremultiplyConvertsAndScales)
{
    ImageGuard g;
    ASSERT_EQ(CreateARGB8Image(1, 1, &g.image), 0);
    SetPixel32(g.image, 0, 0, 0x80FF8040u);
    EXPECT_EQ(PremultiplyImageAlpha(&g.image), 0);
    EXPECT_EQ(Pixel32(g.image, 0, 0), 0x80804020u);

    ImageGuard h;
    ColorFormat a4;
    MakeMaskFormat(&a4, 16, 0xF00, 0xF0, 0xF, 0xF000);
    ASSERT_EQ(CreateImage(&a4, 1, 1, &h.image), 0);
    *static_cast<uint16_t*>(h.image.Pixels) = 0x8F84;
    EXPECT_EQ(PremultiplyImageAlpha(&h.image), 0);
    EXPECT_TRUE(IsARGB8Format(&h.image.Format));
    const int a = 8 * 17;
    EXPECT_EQ(Pixel32(h.image, 0, 0), (uint32_t)a << 24 | (uint32_t)(255 * a / 255) << 16 |
                                          (uint32_t)(136 * a / 255) << 8 | (uint32_t)(68 * a / 255));

    ImageGuard n;
    ASSERT_EQ(CreateImage(&(const ColorFormat&)RGB8(), 1, 1, &n.image), 0);
    memset(n.image.Pixels, 0x80, 3);
    // Without alpha there is nothing to scale: the call succeeds, and both format and bytes stay
    // the same.
    EXPECT_EQ(PremultiplyImageAlpha(&n.image), 0);
    EXPECT_TRUE(IsRGB8Format(&n.image.Format));
    EXPECT_EQ(static_cast<uint8_t*>(n.image.Pixels)[0], 0x80);
}

TEST(ZrBaseImageHalve, AveragesAndRefuses)
{
    const ColorFormat argb = ARGB8();
    const uint32_t src[4] = {0x04000000u, 0x00040008u, 0x00000004u, 0x00000000u};
    uint32_t out[1] = {};
    EXPECT_EQ(HalveImage(&argb, out, 4, src, 8, 0, 0, 0, 0, 2, 2), 0);
    // Each channel is averaged by itself over the four pixels: alpha 4 / 4 = 1, red 4 / 4 = 1,
    // blue (8 + 4) / 4 = 3. A sum that carried into the next channel would spoil this.
    EXPECT_EQ(out[0], 0x01010003u);
    uint32_t line[2] = {};
    const uint32_t row[4] = {0x02, 0x04, 0x10, 0x11};
    // With a height of 1 there is no second row, so only pairs are averaged. (0x10 + 0x11) / 2
    // drops its fraction and gives 0x10.
    EXPECT_EQ(HalveImage(&argb, line, 8, row, 16, 0, 0, 0, 0, 4, 1), 0);
    EXPECT_EQ(line[0], 0x03u);
    EXPECT_EQ(line[1], 0x10u);
    // An odd width above 1 and a format other than ARGB8 are refused, while a single pixel is
    // simply copied.
    EXPECT_EQ(HalveImage(&argb, out, 4, src, 8, 0, 0, 0, 0, 3, 2), -1);
    const ColorFormat rgb = RGB8();
    EXPECT_EQ(HalveImage(&rgb, out, 4, src, 8, 0, 0, 0, 0, 2, 2), -1);
    EXPECT_EQ(HalveImage(&argb, out, 4, src, 8, 0, 0, 0, 0, 1, 1), 0);
    EXPECT_EQ(out[0], src[0]);
}

TEST(ZrBaseImageDxt, Dxt1ModesCubeFacesAndDxt2Unpremultiply)
{
    // Two DXT1 blocks for a 4x8 image: a four-colour block and a three-colour one.
    BaseImage image{};
    MakeARGB8Format(&image.Format);
    image.Format.FormatKind = FORMATKIND_DXT1;
    image.Format.BitsPerPixel = 4;
    image.Width = 4;
    image.Height = 8;
    // The test does not free this buffer itself: it belongs to the image once it is assigned.
    // Decoding needs 4 * 8 * 4 = 128 bytes, so the 16 bytes of blocks have to be replaced by new
    // memory.
    uint8_t* data = static_cast<uint8_t*>(ZR_ALLOC(16));
    // A block is two little-endian 565 colours and then 2-bit indices, lowest bits first. 0xE4 is
    // 11 10 01 00 in binary, so each row uses indices 0, 1, 2 and 3.
    const uint8_t blocks[16] = {0x00, 0xF8, 0x1F, 0x00, 0xE4, 0xE4, 0xE4, 0xE4,    // red > blue, indices 0,1,2,3
                                0x1F, 0x00, 0x00, 0xF8, 0xE4, 0xE4, 0xE4, 0xE4};   // blue < red: 3-colour
    memcpy(data, blocks, 16);
    image.Pixels = data;
    ASSERT_EQ(DecodeBlockImage(&image), 0);
    EXPECT_TRUE(IsARGB8Format(&image.Format));
    EXPECT_EQ(image.Pitch, 16);
    EXPECT_EQ(Pixel32(image, 0, 0), 0xFFFF0000u);
    EXPECT_EQ(Pixel32(image, 1, 0), 0xFF0000FFu);
    // The first colour, 0xF800, is larger than 0x001F, so indices 2 and 3 are mixed in thirds: red
    // (2 * 255) / 3 = 0xAA, and then 0x55.
    EXPECT_EQ(Pixel32(image, 2, 0), 0xFFAA0055u);
    EXPECT_EQ(Pixel32(image, 3, 0), 0xFF5500AAu);
    // In the second block the first colour is the smaller one, so index 2 is the halfway mix and
    // index 3 is transparent black.
    EXPECT_EQ(Pixel32(image, 2, 4), 0xFF7F007Fu);
    EXPECT_EQ(Pixel32(image, 3, 4), 0x00000000u);
    ReleaseImage(&image);

    // A cube map of six DXT3 faces with two mip levels: each face from its top level.
    memset(&image, 0, sizeof(image));
    MakeARGB8Format(&image.Format);
    image.Format.FormatKind = FORMATKIND_DXT2;
    image.Width = image.Height = 4;
    image.MipCount = 2;
    image.FaceCount = 6;
    const size_t face = 32;   // 16 for 4x4, 16 for 2x2
    data = static_cast<uint8_t*>(ZR_ALLOC_ZERO(face * 6));
    for (int f = 0; f < 6; ++f) {
        uint8_t* b = data + face * f;
        memset(b, 0x88, 8);                // alpha 8 * 17 = 136
        // The five red bits sit at the top of the high byte. The index bytes are not written and
        // stay 0 from the zeroed allocation, so every pixel of the face takes colour 0.
        b[8] = 0; b[9] = (uint8_t)(f << 3);   // colour 0: red f * 8 of 31
        b[10] = 0; b[11] = 0;
        b[16] = 0xFF;                       // the mip level must not be read
    }
    image.Pixels = data;
    ASSERT_EQ(DecodeBlockImage(&image), 0);
    for (int f = 0; f < 6; ++f) {
        BaseImage faceImage = image;
        // The decoded faces follow one another without their mip levels, each 4 * 4 * 4 = 64
        // bytes, although the packed faces were 32 bytes apart.
        faceImage.Pixels = static_cast<uint8_t*>(image.Pixels) + (size_t)f * 64;
        const int red = (f * 255 / 31);
        const int a = 136;
        // DXT2: colours are divided back by alpha.
        const int un = red * 255 / a > 255 ? 255 : red * 255 / a;
        EXPECT_EQ(Pixel32(faceImage, 3, 3), (uint32_t)a << 24 | (uint32_t)un << 16) << f;
    }
    ReleaseImage(&image);
}

TEST(ZrBaseImageDib, FromDibCasesAndBackToDib)
{
    // Top-down 16-bit BI_RGB: taken over as X1R5G5B5.
    DIB_INFO info;
    memset(&info, 0, sizeof(info));
    info.bmiHeader.biSize = 40;
    info.bmiHeader.biWidth = 2;
    // A negative height marks rows stored from the top down, which is what lets the data be used
    // without reordering.
    info.bmiHeader.biHeight = -1;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 16;
    uint16_t bits16[2] = {0x7C00, 0x001F};
    BaseImage image{};
    // A result of 0 means that the image only points at the caller's bits and must not be
    // released. With the last argument 1 the pixels are copied, the result is 1, and the image has
    // to be released.
    EXPECT_EQ(ImageFromDIB(&info, bits16, &image, 0), 0);
    EXPECT_EQ(image.Pixels, bits16);
    EXPECT_EQ(image.Format.RedMask, 0x7C00u);
    EXPECT_EQ(image.Format.PadMask, 0x8000u);
    EXPECT_EQ(ImageFromDIB(&info, bits16, &image, 1), 1);
    EXPECT_NE(image.Pixels, bits16);
    ReleaseImage(&image);

    // Top-down 32-bit BI_RGB is refused.
    info.bmiHeader.biBitCount = 32;
    uint32_t bits32[2] = {};
    EXPECT_EQ(ImageFromDIB(&info, bits32, &image, 1), -1);

    // Bottom-up 8 bits: drawn into RGB8, first row the data's last.
    info.bmiHeader.biBitCount = 8;
    info.bmiHeader.biHeight = 2;
    info.bmiHeader.biClrUsed = 2;
    info.bmiColors[0] = 0x00102030;
    info.bmiColors[1] = 0x00A0B0C0;
    // Rows are padded to 4 bytes and the bottom one comes first, so the image's top row is {1, 5}.
    // Index 1 gives the bytes C0 B0 A0, and index 5, past the two colours declared, gives black.
    const uint8_t bits8[8] = {0, 1, 0, 0, 1, 5, 0, 0};   // index 5 is past the table
    EXPECT_EQ(ImageFromDIB(&info, bits8, &image, 0), 1);
    EXPECT_TRUE(IsRGB8Format(&image.Format));
    const uint8_t* p = static_cast<const uint8_t*>(image.Pixels);
    EXPECT_EQ(p[0], 0xC0);
    EXPECT_EQ(p[1], 0xB0);
    EXPECT_EQ(p[2], 0xA0);
    EXPECT_EQ(p[3] | p[4] | p[5], 0);
    EXPECT_EQ(p[image.Pitch + 3], 0xC0);
    ReleaseImage(&image);

    // RGB8 with the DIB pitch is handed out as it is; ARGB8 is converted.
    ImageGuard g;
    // Four pixels of 3 bytes fill 12 bytes, already a multiple of 4, so the row layout is the one
    // a DIB needs and no copy is required.
    ASSERT_EQ(CreateImage(&(const ColorFormat&)RGB8(), 4, 2, &g.image), 0);
    DIB_INFO out;
    void* rows = nullptr;
    EXPECT_EQ(ImageToDIB(&g.image, &out, &rows, 0, 0), 0);
    EXPECT_EQ(rows, g.image.Pixels);
    // The rows run from the top down, and the header says so with a negative height.
    EXPECT_EQ(out.bmiHeader.biHeight, -2);
    EXPECT_EQ(out.bmiHeader.biBitCount, 24);
    // A result of 1 means the rows are a new buffer that the caller must free. After a result of 0
    // they are the image's own pixels and must be left alone.
    EXPECT_EQ(ImageToDIB(&g.image, &out, &rows, 1, 0), 1);
    ZR_FREE(rows);
    ImageGuard a;
    ASSERT_EQ(CreateARGB8Image(3, 1, &a.image), 0);
    SetPixel32(a.image, 2, 0, 0x80123456u);
    EXPECT_EQ(ImageToDIB(&a.image, &out, &rows, 0, 0), 1);
    const uint8_t* r = static_cast<const uint8_t*>(rows);
    // Pixel 2 starts at byte 6 of the 24-bit row as 56 34 12. The alpha 0x80 has no place there
    // and is dropped.
    EXPECT_EQ(r[6], 0x56);
    EXPECT_EQ(r[8], 0x12);
    ZR_FREE(rows);

    // Palette images keep 8 bits and their table unless 24 bits are forced.
    ColorFormat pal;
    MakeGrayFormat(&pal);
    ImageGuard q;
    ASSERT_EQ(CreateImage(&pal, 3, 1, &q.image), 0);
    EXPECT_EQ(ImageToDIB(&q.image, &out, &rows, 0, 0), 0);
    EXPECT_EQ(out.bmiHeader.biBitCount, 8);
    EXPECT_EQ(out.bmiColors[9], 0x090909u);
    // The last argument forces 24 bits, so the indices must be expanded into a new buffer and the
    // result changes from 0 to 1.
    EXPECT_EQ(ImageToDIB(&q.image, &out, &rows, 0, 1), 1);
    EXPECT_EQ(out.bmiHeader.biBitCount, 24);
    ZR_FREE(rows);
}

TEST(ZrBaseImageDib, SoftDrawWidensBitFieldsLikeGdi)
{
    DIB_INFO info;
    memset(&info, 0, sizeof(info));
    info.bmiHeader.biSize = 40;
    info.bmiHeader.biWidth = 2;
    info.bmiHeader.biHeight = 1;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 16;
    info.bmiHeader.biCompression = DIB_COMPRESSION_BITFIELDS;
    // With bit fields, the first three colour slots hold the red, green and blue masks instead of
    // palette entries.
    info.bmiColors[0] = 0xF800;
    info.bmiColors[1] = 0x7E0;
    info.bmiColors[2] = 0x1F;
    const uint16_t bits[2] = {0x8410, 0xFFFF};   // 16, 32, 16
    uint8_t* rows = nullptr;
    int pitch = 0;
    ASSERT_EQ(SoftDrawDIB24(&info, bits, sizeof(bits), &rows, &pitch), DRAWDIB_OK);
    EXPECT_EQ(pitch, 8);
    // A field widens by repeating its top bits below itself, so 16 of 31 becomes 132. The scaling
    // in DecodeColor gives 131 for the same field, so the two must not be swapped.
    EXPECT_EQ(rows[0], 0x84);   // 10000 -> 10000100
    EXPECT_EQ(rows[1], 0x82);   // 100000 -> 10000010
    EXPECT_EQ(rows[2], 0x84);
    EXPECT_EQ(rows[3], 0xFF);
    ZR_FREE(rows);
    // A field as wide as the pixel widens without shifting past 31 bits.
    info.bmiHeader.biBitCount = 32;
    info.bmiColors[0] = 0xFFFFFFFFu;
    info.bmiColors[1] = info.bmiColors[2] = 0;
    // The red mask covers all 32 bits, so the result is the top byte of the pixel: 0x80 and 0xFF.
    // Red is the third byte of each output pixel, hence indices 2 and 5.
    const uint32_t wide[2] = {0x80000000u, 0xFFFFFFFFu};
    ASSERT_EQ(SoftDrawDIB24(&info, wide, sizeof(wide), &rows, &pitch), DRAWDIB_OK);
    EXPECT_EQ(rows[2], 0x80);
    EXPECT_EQ(rows[5], 0xFF);
    ZR_FREE(rows);
    info.bmiHeader.biBitCount = 16;
    info.bmiColors[0] = 0xF800;
    info.bmiColors[1] = 0x7E0;
    info.bmiColors[2] = 0x1F;
    // Too few bytes for the rows, or a compression GDI does not draw: refused.
    EXPECT_EQ(SoftDrawDIB24(&info, bits, 3, &rows, &pitch), DRAWDIB_REFUSED);
    info.bmiHeader.biCompression = 4;
    EXPECT_EQ(SoftDrawDIB24(&info, bits, sizeof(bits), &rows, &pitch), DRAWDIB_REFUSED);
}

TEST(ZrBaseImageFormat, MaskLayoutsAFileMayBring)
{
    // The last member is the expected answer. A layout is usable when each mask is empty or one
    // unbroken run of bits, no two masks overlap, and none reaches past the pixel's bits.
    struct Case {
        int bits;
        uint32_t r, g, b, a;
        int usable;
    };
    const Case cases[] = {
        {32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u, 1},
        {16, 0xF800, 0x7E0, 0x1F, 0, 1},
        {32, 0x3FF, 0xFFC00, 0x3FF00000u, 0xC0000000u, 1},
        {24, 0xFF0000, 0, 0xFF, 0, 1},                 // a missing channel reads 0
        {24, 0xFF0000, 0x808080, 0xFF, 0, 0},          // bits apart
        {32, 0x3B3A3B39u, 0x3B3A3B3Au, 0x3B3A3B3Au, 0, 0},
        {16, 0xF800, 0xFC00, 0x1F, 0, 0},              // two channels share bits
        {16, 0x1F0000, 0x7E0, 0x1F, 0, 0},             // outside the pixel
        {32, 0x80000001u, 0, 0, 0, 0},                 // the two ends are no run
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsUsableMaskLayout(c.bits, c.r, c.g, c.b, c.a), c.usable) << std::hex << c.r << " " << c.g;
}

TEST(ZrBaseImageConvert, BrokenMaskReadsOnlyItsMeasuredRun)
{
    // Green 0xA000: MaskToField measures bit 13 alone; bit 15 must not lift
    // the value past the channel's range (and past the conversion's tables).
    ColorFormat broken;
    MakeMaskFormat(&broken, 24, 0xFF0000, 0xA000, 0xFF, 0);
    ASSERT_EQ(broken.GreenShift, 13);
    ASSERT_EQ(broken.GreenBits, 1);
    // The middle byte of each 3-byte pixel holds bits 8 to 15, so 0x80 is bit 15 and 0x20 is bit
    // 13.
    const uint8_t pixels[6] = {0x00, 0x80, 0x00, 0x00, 0x20, 0x00};   // bit 15 only, bit 13 only
    ImageGuard out;
    ASSERT_EQ(CreateARGB8Image(2, 1, &out.image), 0);
    ASSERT_EQ(ConvertPixels(out.image.Pixels, out.image.Pitch, &out.image.Format, 0, 0,
                            Source({pixels, 6, &broken}, 0, 0, 2, 1, CONVERT_TRANSPARENT | CONVERT_PREMULTIPLY, 0xFF00FF)),
              0);
    const uint32_t* p = static_cast<const uint32_t*>(out.image.Pixels);
    // Bit 15 is ignored, so green is 0. The second pixel has the one measured bit set and widens
    // to 255. Neither pixel is the transparent colour, so both stay opaque and premultiplying
    // changes nothing.
    EXPECT_EQ(p[0], 0xFF000000u);
    EXPECT_EQ(p[1], 0xFF00FF00u);
    int g = -1;
    DecodeColor(&broken, 0x8000, nullptr, &g, nullptr, nullptr);
    EXPECT_EQ(g, 0);
}

TEST(ZrBaseImageDib, BitFieldsOfBrokenMasksRefused)
{
    // A packed DIB: the 40-byte header, three masks, the pixels (short files
    // are read as if zero-filled).
    std::ifstream in(std::string(ZORVIK_REPRO_DIR) + "/dib-bitfields-noncontiguous-mask.dib", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that could not be opened gives an empty string. Stopping here keeps the test from
    // passing on a header made of zeros.
    ASSERT_GE(bytes.size(), 40u);
    // The size becomes 116 bytes whatever the file held, so both copies below and the 64 pixel
    // bytes promised to ImageFromDIB stay inside the buffer.
    bytes.resize(40 + 12 + 64, '\0');
    DIB_INFO info;
    memset(&info, 0, sizeof(info));
    memcpy(&info.bmiHeader, bytes.data(), 40);
    memcpy(info.bmiColors, bytes.data() + 40, 12);
    ASSERT_EQ(info.bmiHeader.biCompression, (uint32_t)DIB_COMPRESSION_BITFIELDS);
    BaseImage image{};
    const int result = ImageFromDIB(&info, bytes.data() + 52, &image, 1, 64);
    // If the masks were accepted after all, the image is sent through a conversion so that a bad
    // table access would surface, and is then released. The expectation comes after this, so a
    // failure does not skip the cleanup.
    if (result >= 0) {
        DIB_INFO header;
        void* rows = nullptr;
        if (ImageToDIB(&image, &header, &rows, 1, 0) >= 0) ZR_FREE(rows);
        ReleaseImage(&image);
    }
    EXPECT_EQ(result, -1);

    // The same header with sound masks is taken over.
    info.bmiColors[0] = 0xFF0000;
    info.bmiColors[1] = 0xFF00;
    info.bmiColors[2] = 0xFF;
    ASSERT_EQ(ImageFromDIB(&info, bytes.data() + 52, &image, 1, 64), 1);
    EXPECT_EQ(image.Format.PadMask, 0xFF000000u);
    ReleaseImage(&image);
}
