// MEMIMG views and stores: making in every colour type, shared stores and
// derived views, fills, copies, loading from a BaseImage with its planes,
// the lookup tables and the blend-image table.
#include "ZrMemImg.h"

#include "ZrBaseImage.h"
#include "ZrMemory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace Zorvik;

namespace {

// The first three values go to MakeMemImg, and pixelBytes is the size expected back. Tests pick
// entries of Kinds by index, for example 0 for plain 16-bit, 3 for plain 32-bit and 5 for a 32-bit
// palette, so the order of the table must not change.
struct Kind {
    int type, palette, alpha;
    int pixelBytes;
};
// Every colour type with and without palette and alpha.
const Kind Kinds[] = {
    {0, 0, 0, 2}, {0, 0, 1, 4}, {0, 1, 0, 1}, {1, 0, 0, 4}, {1, 0, 1, 4}, {1, 1, 0, 1}, {2, 0, 0, 1}, {3, 0, 0, 2},
};

// Rows are stepped by the store's pitch and not by the view's width, so this also works on derived
// views. Small pixels land in the low bytes of a zeroed value, which relies on little-endian
// order.
uint32_t ReadPixel(const MEMIMG& img, int x, int y)
{
    const uint8_t* p = img.pixels + static_cast<ptrdiff_t>(y) * img.store->pitch + x * img.store->pixelBytes;
    uint32_t v = 0;
    memcpy(&v, p, static_cast<size_t>(img.store->pixelBytes));
    return v;
}

// Writes just the low pixelBytes bytes of v, so callers that compare later must cut their expected
// value with ValueMask.
void WritePixel(MEMIMG& img, int x, int y, uint32_t v)
{
    uint8_t* p = img.pixels + static_cast<ptrdiff_t>(y) * img.store->pitch + x * img.store->pixelBytes;
    memcpy(p, &v, static_cast<size_t>(img.store->pixelBytes));
}

// Four bytes are handled apart because shifting a 32-bit 1 by 32 is undefined. For two bytes the
// result is (1 << 16) - 1 = 0xFFFF.
uint32_t ValueMask(int pixelBytes) { return pixelBytes == 4 ? 0xFFFFFFFFu : (1u << (8 * pixelBytes)) - 1; }

// The allocation count must be back at its starting value after each test, so a view that is not
// released fails the test even when its other checks pass.
class MemImgTest : public ::testing::Test {
protected:
    void SetUp() override { baseline = GetAllocCount(); }
    void TearDown() override { EXPECT_EQ(GetAllocCount(), baseline) << "blocks left allocated"; }
    // Pitch -1 asks for a computed pitch, and the null pointer makes the store allocate its own
    // pixels. The view is returned as a plain struct that carries the single reference, so the
    // caller must release it once.
    MEMIMG Make(const Kind& k, int w, int h, int side = 0)
    {
        MEMIMG img = {};
        EXPECT_EQ(MakeMemImg(&img, w, h, -1, 0, k.type, k.palette, k.alpha, side, nullptr), 0);
        return img;
    }
    int baseline = 0;
};

} // namespace

// The row's bytes are rounded up to a multiple of 16: 10 pixels of 2 bytes give 20, hence 32, and
// 100 give 200, hence 208. The logarithm is kept just for powers of two, so 32 gives 5 and 208
// gives -1.
TEST_F(MemImgTest, PitchIsRoundedTo16AndItsLogarithmKept)
{
    struct Case {
        int type, palette, alpha, width, pitch, log2, pixelBytes;
    } cases[] = {
        {0, 0, 0, 10, 32, 5, 2},  // 20 bytes
        {1, 0, 0, 12, 48, -1, 4}, // 48 is no power of two
        {0, 0, 1, 4, 16, 4, 4},   // type 0 with alpha is 32 bits
        {1, 1, 0, 17, 32, 5, 1},  // palette pixels are 1 byte
        {2, 0, 0, 16, 16, 4, 1},
        {3, 0, 0, 100, 208, -1, 2},
    };
    for (const Case& c : cases) {
        MEMIMG img = {};
        ASSERT_EQ(MakeMemImg(&img, c.width, 3, -1, 0, c.type, c.palette, c.alpha, 0, nullptr), 0);
        EXPECT_EQ(img.store->pitch, c.pitch) << c.type << " " << c.width;
        EXPECT_EQ(img.store->pitchLog2, c.log2) << c.type << " " << c.width;
        EXPECT_EQ(img.store->pixelBytes, c.pixelBytes);
        EXPECT_EQ(img.tag, static_cast<uint32_t>(MEMIMG_TAG));
        EXPECT_EQ(img.store->refCount, 1);
        EXPECT_EQ(img.pixels, img.store->pixels);
        EXPECT_EQ(IsMemImgValid(&img), 1);
        ReleaseMemImg(&img);
        EXPECT_EQ(IsMemImgValid(&img), 0);
    }
}

TEST_F(MemImgTest, FlagsFollowTheColourType)
{
    MEMIMG gray = {};
    // Palette, alpha and side plane are all requested here, and type 2 drops all three without
    // failing the call.
    ASSERT_EQ(MakeMemImg(&gray, 8, 8, -1, 0, 2, 1, 1, 1, nullptr), 0);
    EXPECT_EQ(gray.store->usePalette, 0);
    EXPECT_EQ(gray.store->useAlpha, 0);
    EXPECT_EQ(gray.store->sidePlane, nullptr); // type 2 has no side plane
    EXPECT_EQ(gray.plane, nullptr);
    MEMIMG pal = {};
    ASSERT_EQ(MakeMemImg(&pal, 8, 8, -1, MEMIMG_PALETTE_KEY, 1, 1, 1, 1, nullptr), 0);
    EXPECT_EQ(pal.store->usePalette, 1);
    EXPECT_EQ(pal.store->useAlpha, 0); // a palette clears alpha
    EXPECT_NE(pal.store->paletteBlock, nullptr);
    EXPECT_NE(pal.store->sidePlane, nullptr);
    MEMIMG alpha = {};
    ASSERT_EQ(MakeMemImg(&alpha, 8, 8, -1, 0, 0, 0, 1, 1, nullptr), 0);
    EXPECT_NE(alpha.plane, nullptr);
    EXPECT_EQ(alpha.plane, alpha.store->plane);
    // With alpha, type 0 keeps its 5-6-5 colour in the low 16 bits and puts alpha in bits 16 to
    // 23, which leaves the top byte of the 4-byte pixel unused.
    const ColorFormat* f = alpha.store->format;
    EXPECT_EQ(f->AlphaMask, 0xFF0000u);
    EXPECT_EQ(f->RedMask, 0xF800u);
    EXPECT_EQ(f->PixelBytes, 4);
    EXPECT_EQ(gray.store->format->RedMask, 0xFFu);
    EXPECT_EQ(gray.store->format->BlueMask, 0xFFu);
    ReleaseMemImg(&gray);
    ReleaseMemImg(&pal);
    ReleaseMemImg(&alpha);
}

// Sizes have to be checked before they are multiplied. A width of 0x40000000 at 4 bytes per pixel
// is exactly 2^32, which would wrap to a row of 0 bytes in 32 bits.
TEST_F(MemImgTest, BadSizesAndStatesAreRefused)
{
    struct Case {
        int width, height, pitch, type;
    } cases[] = {
        {0, 10, -1, 0},       {10, 0, -1, 0},     {-5, 10, -1, 1},     {10, -1, -1, 1},
        {70000, 70000, -1, 1}, // 19.6 GB
        {0x40000000, 2, -1, 1}, // row bytes overflow 32 bits
        {0x7FFFFFFF, 0x7FFFFFFF, -1, 1}, // the byte count overflows even 64 bits
        {10, 10, 19, 0},       // pitch below a row's 20 bytes
        {10, 10, -7, 0},       {10, 10, -1, 4}, {10, 10, -1, -1},
    };
    for (const Case& c : cases) {
        MEMIMG img = {};
        EXPECT_EQ(MakeMemImg(&img, c.width, c.height, c.pitch, 0, c.type, 0, 0, 0, nullptr), -1)
            << c.width << "x" << c.height << " pitch " << c.pitch << " type " << c.type;
        EXPECT_EQ(IsMemImgValid(&img), 0);
        EXPECT_EQ(ReleaseMemImg(&img), 0); // harmless on a refused view
    }
    MEMIMG img = {};
    ASSERT_EQ(MakeMemImg(&img, 4, 4, -1, 0, 0, 0, 0, 0, nullptr), 0);
    MEMIMG_STORE* store = img.store;
    // Making into a live view is refused, since overwriting it would lose the only pointer to its
    // store. The unchanged store pointer confirms that nothing was replaced.
    EXPECT_EQ(MakeMemImg(&img, 4, 4, -1, 0, 0, 0, 0, 0, nullptr), -1); // already carries the tag
    EXPECT_EQ(img.store, store);
    ReleaseMemImg(&img);
    // Release takes the view out of use, so a fill through it fails instead of writing to freed
    // pixels.
    EXPECT_EQ(FillMemImg(&img, nullptr, 0), -1);
}

TEST_F(MemImgTest, CallerPixelsAreUsedAndNotFreed)
{
    // Each row holds 30 pixels of 2 bytes, so bytes 60 to 63 of the 64-byte pitch are padding that
    // a fill must leave alone. 0xABCD is stored low byte first, which puts 0xCD at byte 0 and 0xAB
    // at byte 59.
    std::vector<uint8_t> buffer(64 * 4);
    MEMIMG img = {};
    ASSERT_EQ(MakeMemImg(&img, 30, 4, 64, 0, 0, 0, 0, 0, buffer.data()), 0);
    EXPECT_EQ(img.pixels, buffer.data());
    EXPECT_EQ(img.store->pitch, 64);
    EXPECT_EQ(img.store->pitchLog2, 6);
    FillMemImg(&img, nullptr, 0xABCD);
    EXPECT_EQ(buffer[0], 0xCD);
    EXPECT_EQ(buffer[59], 0xAB);
    EXPECT_EQ(buffer[60], 0); // past the row
    ReleaseMemImg(&img);      // the fixture checks that only the store was freed
    EXPECT_EQ(buffer[64], 0xCD);
}

// Each view holds one reference on the common store. The count goes from 3 to 2 to 1 as parent and
// child are released, and the memory is freed with the grandchild, whichever order the views were
// made in.
TEST_F(MemImgTest, SharedStoreOutlivesTheParentAndGoesWithTheLastView)
{
    const int before = GetAllocCount();
    MEMIMG parent = Make(Kinds[3], 16, 16, 1);
    const int made = GetAllocCount();
    EXPECT_GT(made, before);
    MEMIMG child = {}, grandchild = {};
    ASSERT_EQ(DeriveMemImg(&child, &parent, 4, 2, 8, 8), 0);
    ASSERT_EQ(DeriveMemImg(&grandchild, &child, 1, 1, 3, 3), 0);
    EXPECT_EQ(parent.store->refCount, 3);
    EXPECT_EQ(GetAllocCount(), made); // views allocate nothing

    FillMemImg(&parent, nullptr, 0x11223344);
    ReleaseMemImg(&parent);
    EXPECT_EQ(IsMemImgValid(&parent), 0);
    EXPECT_EQ(GetAllocCount(), made);
    ASSERT_EQ(IsMemImgValid(&child), 1);
    EXPECT_EQ(child.store->refCount, 2);
    // (7, 7) is the last pixel of the 8x8 child, so the far corner of the view is still readable
    // too.
    EXPECT_EQ(ReadPixel(child, 7, 7), 0x11223344u); // still readable after the parent went
    ReleaseMemImg(&child);
    EXPECT_EQ(GetAllocCount(), made);
    EXPECT_EQ(ReadPixel(grandchild, 2, 2), 0x11223344u);
    int x = -1, y = -1;
    // The origin is measured in the store and adds up over the derivations: 4 + 1 = 5 across and 2
    // + 1 = 3 down. It does not need the parent views to be alive.
    GetMemImgOrigin(&grandchild, &x, &y);
    EXPECT_EQ(x, 5);
    EXPECT_EQ(y, 3);
    ReleaseMemImg(&grandchild);
    EXPECT_EQ(GetAllocCount(), before);
    EXPECT_EQ(ReleaseMemImg(&grandchild), 0); // a second release does nothing
}

TEST_F(MemImgTest, DerivedViewsPointIntoTheStoreAndStayInsideIt)
{
    MEMIMG parent = Make(Kinds[1], 10, 6, 1); // type 0 with alpha: 4 bytes, premultiplied plane
    MEMIMG view = {};
    ASSERT_EQ(DeriveMemImg(&view, &parent, 3, 2, 7, 4), 0); // reaches both edges exactly
    // Ten pixels of 4 bytes make 40 bytes, so the pitch is 48 and the view starts at 2 * 48 + 12 =
    // 108. The premultiplied plane has the same layout and moves by the same offset.
    EXPECT_EQ(view.pixels, parent.pixels + 2 * parent.store->pitch + 3 * 4);
    EXPECT_EQ(view.plane, parent.plane + 2 * parent.store->pitch + 3 * 4);
    EXPECT_EQ(view.width, 7);
    EXPECT_EQ(view.height, 4);
    // A side-plane row is the store's width plus 5 bytes, here 15. Row 1 of the view is row 3 of
    // the store, and the view's column 3 is added: 3 * 15 + 3 = 48.
    EXPECT_EQ(GetMemImgSideRow(&view, 1), parent.store->sidePlane + 3 * (10 + 5) + 3);

    struct Rect {
        int x, y, w, h;
    } refused[] = {
        {3, 2, 8, 4},   // one pixel past the right edge
        {3, 2, 7, 5},   // one past the bottom
        {-1, 0, 2, 2},  {0, -1, 2, 2}, {0, 0, 0, 2}, {0, 0, 2, -3},
        {0x7FFFFFFF, 0, 2, 2}, // x + width overflows 32 bits
    };
    for (const Rect& r : refused) {
        MEMIMG out = {};
        // A marker value that shows whether a refused call wrote to the output view.
        out.width = 1234;
        EXPECT_EQ(DeriveMemImg(&out, &parent, r.x, r.y, r.w, r.h), -1) << r.x << "," << r.y << " " << r.w << "x" << r.h;
        EXPECT_EQ(out.width, 1234); // untouched
        EXPECT_EQ(out.tag, 0u);
    }
    EXPECT_EQ(parent.store->refCount, 2);

    // Deriving into a live view replaces it and drops its reference.
    ASSERT_EQ(DeriveMemImg(&view, &view, 1, 1, 2, 2), 0);
    // Source and destination are the same view, so the new reference is taken and the old one
    // dropped: the count stays at 2. The offsets are relative to the old view, giving (3 + 1, 2 +
    // 1) = (4, 3) in the parent.
    EXPECT_EQ(parent.store->refCount, 2);
    EXPECT_EQ(view.pixels, parent.pixels + 3 * parent.store->pitch + 4 * 4);
    MEMIMG invalid = {};
    MEMIMG out = {};
    // A zeroed view carries no tag and is refused as a source, with out left unused and needing no
    // release.
    EXPECT_EQ(DeriveMemImg(&out, &invalid, 0, 0, 1, 1), -1);
    ReleaseMemImg(&view);
    ReleaseMemImg(&parent);
}

// The fill goes through a smaller view, and the whole parent is then read back, so a write outside
// the view or the rectangle shows up in any colour type.
TEST_F(MemImgTest, FillWritesTheRectangleClippedToTheViewInEveryType)
{
    for (const Kind& k : Kinds) {
        SCOPED_TRACE(testing::Message() << "type " << k.type << " palette " << k.palette << " alpha " << k.alpha);
        MEMIMG parent = Make(k, 13, 9);
        const uint32_t background = 0x5A5A5A5A & ValueMask(k.pixelBytes);
        FillMemImg(&parent, nullptr, background);
        MEMIMG view = {};
        ASSERT_EQ(DeriveMemImg(&view, &parent, 2, 1, 9, 7), 0);
        // Right and bottom are exclusive. Moved by the view's origin (2, 1), the clipped part
        // covers columns 2 to 6 and rows 3 to 7 of the parent.
        const MEMIMG_RECT rect = {-3, 2, 5, 100}; // clipped to x 0..4, y 2..6 of the view
        // Narrow pixels keep the low bytes of this value: 0x1E69 for two bytes and 0x69 for one.
        const uint32_t value = 0xC3A51E69;
        ASSERT_EQ(FillMemImg(&view, &rect, value), 0);
        const uint32_t expected = value & ValueMask(k.pixelBytes);
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 13; ++x) {
                const bool inside = x >= 2 && x < 7 && y >= 3 && y < 8;
                ASSERT_EQ(ReadPixel(parent, x, y), inside ? expected : background) << x << "," << y;
            }
        // The rectangle starts at x = 9, which is the view's width, so clipping leaves nothing.
        // That counts as success and not as a bad rectangle.
        const MEMIMG_RECT outside = {9, 0, 20, 7};
        EXPECT_EQ(FillMemImg(&view, &outside, 0), 0); // nothing left: success, nothing written
        EXPECT_EQ(ReadPixel(parent, 12, 8), background);
        ReleaseMemImg(&view);
        ReleaseMemImg(&parent);
    }
}

TEST_F(MemImgTest, CopyBetweenViewsOfOneFormatIsExactInEveryType)
{
    for (const Kind& k : Kinds) {
        SCOPED_TRACE(testing::Message() << "type " << k.type << " palette " << k.palette << " alpha " << k.alpha);
        MEMIMG src = Make(k, 11, 7), dst = Make(k, 9, 8);
        // The multiplier is odd, so the 77 products stay distinct even when cut to one byte. A
        // pixel copied from the wrong place is therefore always noticed.
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 11; ++x) WritePixel(src, x, y, (0x9E3779B9u * (y * 11 + x + 1)) & ValueMask(k.pixelBytes));
        FillMemImg(&dst, nullptr, 0);
        // The two palettes are made to differ, so a copy that went through the colours instead of
        // the indices would not give equal pixels.
        if (k.palette) memcpy(dst.store->paletteBlock, "different", 9); // indices are copied as they are
        const MEMIMG_RECT rect = {-2, 1, 8, 6}; // starts left of the source: dest moves right by 2
        ASSERT_EQ(CopyMemImg(&dst, &src, &rect, 3, -1), 0);
        // Source columns 0..7 rows 2..5 (row 1 fell above the destination) land at x 5..12 -> clipped to 5..8, y 0..3.
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 9; ++x) {
                const bool inside = x >= 5 && y < 4;
                const uint32_t want = inside ? ReadPixel(src, x - 5, y + 2) : 0;
                ASSERT_EQ(ReadPixel(dst, x, y), want) << x << "," << y;
            }
        ReleaseMemImg(&src);
        ReleaseMemImg(&dst);
    }
}

// The destination lies below and to the right of the source in the same pixels. A plain top-down
// copy would write row 0 over row 2 before row 2 was read: (4, 4) would get 0 instead of the 18
// that stood at (2, 2).
TEST_F(MemImgTest, OverlappingCopyInsideOneStoreKeepsTheSource)
{
    MEMIMG img = Make(Kinds[0], 8, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) WritePixel(img, x, y, static_cast<uint32_t>(y * 8 + x));
    const MEMIMG_RECT rect = {0, 0, 6, 6};
    ASSERT_EQ(CopyMemImg(&img, &img, &rect, 2, 2), 0);
    for (int y = 2; y < 8; ++y)
        for (int x = 2; x < 8; ++x) ASSERT_EQ(ReadPixel(img, x, y), static_cast<uint32_t>((y - 2) * 8 + (x - 2)));
    ReleaseMemImg(&img);
}

TEST_F(MemImgTest, CopyConvertsBetweenFormats)
{
    MEMIMG src16 = Make(Kinds[0], 4, 2), dst32 = Make(Kinds[3], 4, 2);
    // Pure red, green and blue, then a middle grey with fields 16, 32 and 16. The grey widens to
    // 131, 129 and 131, so it is 0xFF838183 in the 32-bit store.
    const uint16_t values[4] = {0xF800, 0x07E0, 0x001F, 0x8410};
    for (int x = 0; x < 4; ++x) WritePixel(src16, x, 0, values[x]);
    ASSERT_EQ(CopyMemImg(&dst32, &src16, nullptr, 0, 0), 0);
    // 5 and 6-bit fields widen by x 255 / 31 and x 255 / 63; XRGB8 pads with ones.
    const uint32_t want[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFF000000 | (16 * 255 / 31) << 16 | (32 * 255 / 63) << 8 | (16 * 255 / 31)};
    for (int x = 0; x < 4; ++x) EXPECT_EQ(ReadPixel(dst32, x, 0), want[x]) << x;

    // A palette store converts through its own working palette.
    MEMIMG pal = Make(Kinds[5], 2, 1);
    const uint32_t entries[2] = {0x00123456, 0x00FEDCBA};
    memcpy(pal.store->paletteBlock, entries, 8);
    // The indices are written in reverse order, so the colours come out swapped against the
    // palette. A copy that ignored the indices would fail.
    WritePixel(pal, 0, 0, 1);
    WritePixel(pal, 1, 0, 0);
    ASSERT_EQ(CopyMemImg(&dst32, &pal, nullptr, 0, 1), 0);
    // The top byte is masked off, so the check covers the three colour channels alone.
    EXPECT_EQ(ReadPixel(dst32, 0, 1) & 0xFFFFFF, 0xFEDCBAu);
    EXPECT_EQ(ReadPixel(dst32, 1, 1) & 0xFFFFFF, 0x123456u);

    // Single-channel stores: type 3 to type 2 keeps the high byte's grey, type 2
    // reads as grey in colour types, colours become grey in type 2.
    MEMIMG g16 = Make(Kinds[7], 2, 1), g8 = Make(Kinds[6], 2, 1);
    WritePixel(g16, 0, 0, 0xFFFF);
    WritePixel(g16, 1, 0, 0x8080);
    ASSERT_EQ(CopyMemImg(&g8, &g16, nullptr, 0, 0), 0);
    EXPECT_EQ(ReadPixel(g8, 0, 0), 0xFFu);
    EXPECT_EQ(ReadPixel(g8, 1, 0), 0x80u);
    // The destination x is 2, so the second grey pixel lands in column 3. Its one value fills all
    // three colour channels, and alpha is padded with ones.
    ASSERT_EQ(CopyMemImg(&dst32, &g8, nullptr, 2, 1), 0);
    EXPECT_EQ(ReadPixel(dst32, 3, 1), 0xFF808080u);
    ASSERT_EQ(CopyMemImg(&g8, &src16, nullptr, 0, 0), 0); // pure red and green
    // Grey is a weighted sum with integer division: full red gives 255 * 299 / 1000 = 76 and full
    // green gives 149. The 4-pixel source is clipped to the two columns of g8.
    EXPECT_EQ(ReadPixel(g8, 0, 0), 255u * 299 / 1000);
    EXPECT_EQ(ReadPixel(g8, 1, 0), 255u * 587 / 1000);
    ReleaseMemImg(&g16);
    ReleaseMemImg(&g8);

    // Left lies beyond right, which is an error. This differs from the next call, where a valid
    // rectangle merely falls outside the destination and the copy succeeds.
    const MEMIMG_RECT inverted = {3, 0, 1, 1};
    EXPECT_EQ(CopyMemImg(&dst32, &src16, &inverted, 0, 0), -1);
    EXPECT_EQ(CopyMemImg(&dst32, &src16, nullptr, 4, 0), 0); // nothing left after clipping
    ReleaseMemImg(&src16);
    ReleaseMemImg(&dst32);
    ReleaseMemImg(&pal);
}

namespace {

// An ARGB8 image with a known pattern, pixel (x, y) given by f.
template <class F>
BaseImage MakeArgbImage(int w, int h, F f)
{
    // The image is returned by value together with its pixel memory, so the caller has to pass it
    // to ReleaseImage, or the fixture reports a leak.
    BaseImage image = {};
    EXPECT_EQ(CreateARGB8Image(w, h, &image), 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t v = f(x, y);
            // Rows are Pitch bytes apart, which need not equal 4 * w, so the address is built from
            // Pitch.
            memcpy(static_cast<uint8_t*>(image.Pixels) + y * image.Pitch + 4 * x, &v, 4);
        }
    return image;
}

} // namespace

TEST_F(MemImgTest, TransferFillsPixelsPremultipliedPlaneAndSidePlane)
{
    // The columns run through transparent, translucent, opaque, opaque and translucent, so each
    // class occurs and one run is longer than a pixel.
    const uint32_t alphas[5] = {0x00, 0x40, 0xFF, 0xFF, 0x80};
    BaseImage image = MakeArgbImage(5, 3, [&](int x, int y) { return alphas[x] << 24 | (0x10 * (y + 1)) << 16 | 0xC0 << 8 | 0xFF; });
    MEMIMG img = Make(Kinds[4], 5, 3, 1); // type 1 with alpha and side planes
    // The rectangle covers the whole view. That is what sets fullImageLoaded and brings the two
    // planes up to date.
    ASSERT_EQ(TransferImageToMemImg(&image, nullptr, &img, 0, 0, 5, 3, 0, 0, 0), 0);
    EXPECT_EQ(img.store->fullImageLoaded, 1);
    EXPECT_EQ(img.store->planeValid, 1);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            const uint32_t a = alphas[x], r = 0x10u * (y + 1);
            ASSERT_EQ(ReadPixel(img, x, y), a << 24 | r << 16 | 0xC0 << 8 | 0xFF);
            const uint8_t* p = img.plane + y * img.store->pitch + 4 * x;
            // Premultiplying shifts by 8 instead of dividing by 255, so an opaque 0xFF is stored
            // as 0xFF * 0xFF >> 8 = 0xFE. Alpha itself is stored unscaled.
            EXPECT_EQ(p[0], 0xFF * a >> 8);
            EXPECT_EQ(p[1], 0xC0 * a >> 8);
            EXPECT_EQ(p[2], r * a >> 8);
            EXPECT_EQ(p[3], a);
        }
    // Side plane of a row: transparent(1) translucent(1) opaque(2) translucent(1).
    const uint8_t* side = GetMemImgSideRow(&img, 0);
    // The top two bits hold the class and the low six the pixels left in the run from this column
    // on. The opaque pair therefore reads 2 and then 1, and a reader can enter a run at any
    // column.
    EXPECT_EQ(side[0], 0 << 6 | 1);
    EXPECT_EQ(side[1], 1 << 6 | 1);
    EXPECT_EQ(side[2], 2 << 6 | 2);
    EXPECT_EQ(side[3], 2 << 6 | 1);
    EXPECT_EQ(side[4], 1 << 6 | 1);
    EXPECT_EQ(side[5], 0);       // run of length 0 ends the row
    EXPECT_EQ(side[6], 1 | 2 | 4); // every class present
    EXPECT_EQ(side[7], 1);       // one leading transparent pixel
    EXPECT_EQ(side[8], 0);
    EXPECT_EQ(side[9], 0);

    // A partial load leaves the planes marked stale.
    ASSERT_EQ(TransferImageToMemImg(&image, nullptr, &img, 0, 0, 2, 2, 0, 0, 0), 0);
    EXPECT_EQ(img.store->fullImageLoaded, 0);
    EXPECT_EQ(img.store->planeValid, 0);
    ReleaseMemImg(&img);
    ReleaseImage(&image);
}

// Colours are first packed to 5-6-5, then each field is scaled by alpha on its own. 0xFF102030
// would pack to 2, 8 and 6, which is 0x1106.
TEST_F(MemImgTest, TransferIntoType0PacksRgb565AndPremultipliesByField)
{
    BaseImage image = MakeArgbImage(3, 1, [](int x, int) {
        const uint32_t px[3] = {0xFFFF0000, 0x80FFFFFF, 0x40102030};
        return px[x];
    });
    MEMIMG img = Make(Kinds[1], 3, 1, 1);
    ASSERT_EQ(TransferImageToMemImg(&image, nullptr, &img, 0, 0, 3, 1, 0, 0, 0), 0);
    const uint32_t rgb[3] = {0xF800, 0xFFFF, (0x10u >> 3) << 11 | (0x20u >> 2) << 5 | (0x30u >> 3)};
    const uint32_t a[3] = {0xFF, 0x80, 0x40};
    for (int x = 0; x < 3; ++x) {
        EXPECT_EQ(ReadPixel(img, x, 0) & 0xFFFFFF, a[x] << 16 | rgb[x]) << x; // the top byte is padding
        uint32_t plane;
        memcpy(&plane, img.plane + 4 * x, 4);
        // Masking each product stops the fraction bits of one field from spilling into the field
        // below. White at alpha 0x80 gives 0x7800, 0x3E0 and 0x0F, so the plane holds 0x807BEF.
        const uint32_t want = (((rgb[x] & 0xF800) * a[x] >> 8) & 0xF800) | (((rgb[x] & 0x7E0) * a[x] >> 8) & 0x7E0) |
                              (((rgb[x] & 0x1F) * a[x] >> 8) & 0x1F);
        EXPECT_EQ(plane, a[x] << 16 | want) << x;
    }
    ReleaseMemImg(&img);

    // Plain type 0 with a colour key: the side plane marks keyed pixels transparent.
    MEMIMG keyed = {};
    ASSERT_EQ(MakeMemImg(&keyed, 3, 1, -1, 0xF800, 0, 0, 0, 1, nullptr), 0);
    // The last argument turns the colour key on. This store has no alpha, so pixels 1 and 2 count
    // as opaque although the source gave them alphas of 0x80 and 0x40.
    ASSERT_EQ(TransferImageToMemImg(&image, nullptr, &keyed, 0, 0, 3, 1, 0, 0, 1), 0);
    EXPECT_EQ(ReadPixel(keyed, 0, 0), 0xF800u);
    const uint8_t* side = GetMemImgSideRow(&keyed, 0);
    EXPECT_EQ(side[0], 0 << 6 | 1);
    EXPECT_EQ(side[1], 2 << 6 | 2);
    // The row is 3 pixels wide, so byte 3 ends it and byte 4 holds the class bits: transparent (1)
    // and opaque (4), with no translucent bit.
    EXPECT_EQ(side[4], 1 | 4);
    ReleaseMemImg(&keyed);
    ReleaseImage(&image);
}

TEST_F(MemImgTest, TransferWithTransparentFlagClearsAlphaOfTheKeyColour)
{
    // Odd columns hold the key colour passed to MakeMemImg below, even ones a different opaque
    // colour that must stay as it is.
    BaseImage image = MakeArgbImage(4, 1, [](int x, int) { return x % 2 ? 0xFFFF00FFu : 0xFF00FF00u; });
    MEMIMG img = {};
    ASSERT_EQ(MakeMemImg(&img, 4, 1, -1, 0xFFFF00FF, 1, 0, 1, 0, nullptr), 0);
    ASSERT_EQ(TransferImageToMemImg(&image, nullptr, &img, 0, 0, 4, 1, 0, 0, 1), 0);
    // Just the alpha byte of a keyed pixel is cleared. Its colour stays, so 0xFFFF00FF becomes
    // 0x00FF00FF.
    for (int x = 0; x < 4; ++x) EXPECT_EQ(ReadPixel(img, x, 0), x % 2 ? 0x00FF00FFu : 0xFF00FF00u) << x;
    // Without the flag the alpha stays.
    ASSERT_EQ(TransferImageToMemImg(&image, nullptr, &img, 0, 0, 4, 1, 0, 0, 0), 0);
    EXPECT_EQ(ReadPixel(img, 1, 0), 0xFFFF00FFu);
    ReleaseMemImg(&img);
    ReleaseImage(&image);
}

TEST_F(MemImgTest, TransferTakesAlphaFromTheAlphaImage)
{
    BaseImage image = MakeArgbImage(2, 2, [](int, int) { return 0xFF336699u; });
    ColorFormat gray;
    MakeGrayFormat(&gray);
    BaseImage alpha = {};
    ASSERT_EQ(CreateImage(&gray, 2, 2, &alpha), 0);
    const uint8_t a[4] = {0, 85, 170, 255};
    // The index is split into row and column because the image's rows are Pitch bytes apart and
    // may be padded.
    for (int i = 0; i < 4; ++i) static_cast<uint8_t*>(alpha.Pixels)[(i / 2) * alpha.Pitch + i % 2] = a[i];
    MEMIMG img = Make(Kinds[4], 2, 2);
    ASSERT_EQ(TransferImageToMemImg(&image, &alpha, &img, 0, 0, 2, 2, 0, 0, 0), 0);
    // The grey value replaces the colour image's own alpha of 0xFF. A grey of 85, for example,
    // gives 0x55336699.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(ReadPixel(img, i % 2, i / 2), static_cast<uint32_t>(a[i]) << 24 | 0x336699u);
    ReleaseMemImg(&img);
    ReleaseImage(&image);
    ReleaseImage(&alpha);
}

TEST_F(MemImgTest, TransferOfAPaletteImageFillsTheWorkingPaletteAndItsCopy)
{
    ColorFormat format;
    MakePaletteFormat(&format);
    // Each channel follows a different formula, so swapped channels or a shifted entry cannot pass
    // unnoticed.
    for (int i = 0; i < 256; ++i) {
        format.Palette[i * 4 + 0] = static_cast<uint8_t>(i);       // blue
        format.Palette[i * 4 + 1] = static_cast<uint8_t>(255 - i); // green
        format.Palette[i * 4 + 2] = static_cast<uint8_t>(i * 7);   // red
        format.Palette[i * 4 + 3] = 0;
    }
    BaseImage image = {};
    ASSERT_EQ(CreateImage(&format, 4, 2, &image), 0);
    const uint8_t indices[8] = {3, 1, 4, 1, 5, 9, 2, 6};
    for (int i = 0; i < 8; ++i) static_cast<uint8_t*>(image.Pixels)[(i / 4) * image.Pitch + i % 4] = indices[i];

    for (int type = 0; type < 2; ++type) {
        SCOPED_TRACE(type);
        MEMIMG img = {};
        ASSERT_EQ(MakeMemImg(&img, 4, 2, -1, MEMIMG_PALETTE_KEY, type, 1, 0, 0, nullptr), 0);
        ASSERT_EQ(TransferImageToMemImg(&image, nullptr, &img, 0, 0, 4, 2, 0, 0, 0), 0);
        for (int i = 0; i < 8; ++i) EXPECT_EQ(ReadPixel(img, i % 4, i / 4), indices[i]);
        // The count comes from the pixels and not from the 256 entries of the palette, although
        // all 256 are converted and checked below.
        EXPECT_EQ(img.store->paletteCount, 10); // highest index 9, plus one
        const uint8_t* block = img.store->paletteBlock;
        for (int i = 0; i < 256; ++i) {
            // Entry 9 has red 63, green 246 and blue 9. Type 0 packs it into two bytes as 7, 61
            // and 1, which is 0x3FA1, while type 1 keeps 0x3FF609 in four.
            const uint32_t r = (i * 7) & 0xFF, g = 255 - i, b = i;
            uint32_t got = 0, want;
            if (type == 0) {
                memcpy(&got, block + 2 * i, 2);
                want = (r >> 3) << 11 | (g >> 2) << 5 | b >> 3;
            } else {
                memcpy(&got, block + 4 * i, 4);
                want = r << 16 | g << 8 | b;
            }
            ASSERT_EQ(got, want) << i;
        }
        // The block holds the working palette and, 1024 bytes further on, its copy. The distance
        // is the same for both types, even though type 0 uses just 512 bytes of colours.
        EXPECT_EQ(memcmp(block, block + 1024, 1024), 0);
        ReleaseMemImg(&img);
    }
    // A palette store takes palette sources only.
    BaseImage argb = MakeArgbImage(2, 2, [](int, int) { return 0u; });
    MEMIMG pal = Make(Kinds[5], 2, 2);
    EXPECT_EQ(TransferImageToMemImg(&argb, nullptr, &pal, 0, 0, 2, 2, 0, 0, 0), -1);
    ReleaseMemImg(&pal);
    ReleaseImage(&argb);
    ReleaseImage(&image);
}

// The 8-bit store takes the grey as it is, and the 16-bit one spreads it over the full range, so
// white becomes 0xFFFF and not 0x00FF.
TEST_F(MemImgTest, TransferIntoSingleChannelTypesWritesGrey)
{
    BaseImage image = MakeArgbImage(3, 1, [](int x, int) {
        const uint32_t px[3] = {0xFFFFFFFF, 0xFF000000, 0xFF808080};
        return px[x];
    });
    MEMIMG gray8 = Make(Kinds[6], 3, 1), gray16 = Make(Kinds[7], 3, 1);
    ASSERT_EQ(TransferImageToMemImg(&image, nullptr, &gray8, 0, 0, 3, 1, 0, 0, 0), 0);
    ASSERT_EQ(TransferImageToMemImg(&image, nullptr, &gray16, 0, 0, 3, 1, 0, 0, 0), 0);
    EXPECT_EQ(ReadPixel(gray8, 0, 0), 0xFFu);
    EXPECT_EQ(ReadPixel(gray8, 1, 0), 0u);
    EXPECT_EQ(ReadPixel(gray8, 2, 0), 0x80u);
    EXPECT_EQ(ReadPixel(gray16, 0, 0), 0xFFFFu);
    EXPECT_EQ(ReadPixel(gray16, 1, 0), 0u);
    EXPECT_EQ(gray8.store->fullImageLoaded, 0); // only types 0 and 1 go on to the planes
    ReleaseMemImg(&gray8);
    ReleaseMemImg(&gray16);
    ReleaseImage(&image);
}

TEST_F(MemImgTest, TransferClipsToImageAndView)
{
    BaseImage image = MakeArgbImage(4, 4, [](int x, int y) { return 0xFF000000u | static_cast<uint32_t>(y * 4 + x); });
    MEMIMG img = Make(Kinds[3], 3, 3);
    // A background that the image does not contain, so pixels outside the clipped area can be
    // checked as untouched.
    FillMemImg(&img, nullptr, 0xDEADBEEF);
    ASSERT_EQ(TransferImageToMemImg(&image, nullptr, &img, 2, 2, 10, 10, 1, 1, 0), 0); // 2x2 left
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) {
            // Source (2, 2) lands on view (1, 1), so each view pixel reads one further right and
            // down: (1, 1) expects 2 * 4 + 2 = 10 in its low bits.
            const uint32_t want = x >= 1 && y >= 1 ? (0xFF000000u | static_cast<uint32_t>((y + 1) * 4 + x + 1)) : 0xDEADBEEFu;
            EXPECT_EQ(ReadPixel(img, x, y), want) << x << "," << y;
        }
    // A negative size and a rectangle whose right edge overflows are errors, whereas the too large
    // 10x10 request above was simply clipped.
    EXPECT_EQ(TransferImageToMemImg(&image, nullptr, &img, 0, 0, -1, 2, 0, 0, 0), -1);
    EXPECT_EQ(TransferImageToMemImg(&image, nullptr, &img, 0x7FFFFFFF, 0, 5, 2, 0, 0, 0), -1);
    EXPECT_EQ(TransferImageToMemImg(nullptr, nullptr, &img, 0, 0, 1, 1, 0, 0, 0), -1);
    ReleaseMemImg(&img);
    ReleaseImage(&image);
}

TEST_F(MemImgTest, SidePlaneRunsAreCappedAt63)
{
    MEMIMG img = {};
    ASSERT_EQ(MakeMemImg(&img, 100, 1, -1, 0x1234, 3, 0, 0, 1, nullptr), 0); // type 3 keeps a side plane
    FillMemImg(&img, nullptr, 0x1234);
    const MEMIMG_RECT tail = {90, 0, 100, 1};
    FillMemImg(&img, &tail, 7);
    // The plane is built from the pixels as they are now, so this has to follow both fills.
    // Columns 0 to 89 then hold the key value and the last ten do not.
    BuildMemImgSidePlane(img.store);
    const uint8_t* side = GetMemImgSideRow(&img, 0);
    // A count has six bits, so 63 is its limit. Column 27 is the last one to show it, with exactly
    // 90 - 27 = 63 pixels left, and the real count goes down from there.
    EXPECT_EQ(side[0], 63);      // 90 transparent from here, capped
    EXPECT_EQ(side[27], 63);
    EXPECT_EQ(side[28], 62);
    EXPECT_EQ(side[89], 1);
    EXPECT_EQ(side[90], 2 << 6 | 10);
    EXPECT_EQ(side[100], 0);
    EXPECT_EQ(side[101], 1 | 4);
    // The number of leading transparent pixels has a whole byte to itself, so it is the true 90
    // and not capped at 63.
    EXPECT_EQ(side[102], 90);
    ReleaseMemImg(&img);
}

TEST_F(MemImgTest, LookupTablesMatchTheirFormulasEverywhere)
{
    // The tables are filled at this start, so it must come before the reads below.
    ASSERT_EQ(StartMemImg(), 0);
    EXPECT_EQ(IsMemImgStarted(), 1);
    for (int i = 0; i < 256; ++i)
        for (int d = -255; d <= 255; ++d) {
            // Truncation toward zero, computed without relying on C's division of negatives.
            const int magnitude = (d < 0 ? -d : d) * i / 255;
            // The second index is moved up by 255, so that differences from -255 to 255 map to 0
            // to 510.
            ASSERT_EQ(MemImgSignedTable[i][d + 255], d < 0 ? -magnitude : magnitude) << i << "," << d;
        }
    EXPECT_EQ(MemImgSignedTable[128][-1 + 255], 0);  // -128/255 truncates to 0, not -1
    EXPECT_EQ(MemImgSignedTable[255][-255 + 255], -255);
    for (int c = 0; c < 256; ++c)
        for (int v = 0; v < 256; ++v) ASSERT_EQ(MemImgMulTable[c][v], v * c / 255) << c << "," << v;
    // Weights and values have 6 bits. The two weights add up to 63, so a weight of 63 returns a
    // exactly and 0 returns b; with k = 21, 40 and 7 blend to (840 + 294) / 63 = 18.
    for (int k = 0; k < 64; ++k)
        for (int a = 0; a < 64; ++a)
            for (int b = 0; b < 64; ++b) ASSERT_EQ(MemImgBlend6Table[k][a][b], (a * k + b * (63 - k)) / 63);
    EXPECT_EQ(MemImgBlend6Table[63][40][7], 40);
    EXPECT_EQ(MemImgBlend6Table[0][40][7], 7);
    EXPECT_EQ(StartMemImg(), 0); // a second start does nothing
}

TEST_F(MemImgTest, BlendTableFollowsBorderAndRange)
{
    ASSERT_EQ(BuildBlendTable(0, 255), 0);
    // The pointer is fetched once and read again after each later build, so the table must be
    // refilled in place and not moved.
    const int32_t* table = GetMemImgBlendTable();
    for (int i = 0; i < 256; ++i) ASSERT_EQ(table[i], 255) << i; // i + 256 clamped

    // r' = 128, b' = 64 * (512 + 256) / 256 = 192: entry = 2i + 64, clamped.
    ASSERT_EQ(BuildBlendTable(64, 127), 0);
    // Entry 0 is 0 - 192 + 256 = 64. Entry 95 reaches 254, and entry 96 would be 256, so it is the
    // first one clamped.
    EXPECT_EQ(table[0], 64);
    EXPECT_EQ(table[95], 254);
    EXPECT_EQ(table[96], 255);
    // r' = 1, b' = 200 * (65536 + 256) / 256 = 51400: entry = 256i - 51144, clamped at both ends.
    ASSERT_EQ(BuildBlendTable(200, 0), 0);
    // Range 0 makes the edge as steep as possible: entry 199 would be 50944 - 51144 = -200 and is
    // clamped to 0, 200 gives 56, and 201 would be 312. The whole change takes place within three
    // entries.
    EXPECT_EQ(table[199], 0);
    EXPECT_EQ(table[200], 56);
    EXPECT_EQ(table[201], 255);
    for (int border = 0; border < 256; border += 51)
        for (int range = 0; range < 256; range += 17) {
            ASSERT_EQ(BuildBlendTable(border, range), 0);
            // The order of the integer divisions is part of the result. With border 51 and range
            // 17, r1 is 18, 65536 / 18 is cut to 3640, and b1 = 51 * 3896 / 256 = 776.
            const int r1 = range + 1, b1 = border * (65536 / r1 + 256) / 256;
            for (int i = 0; i < 256; ++i) {
                int v = i * 256 / r1 - b1 + 256;
                v = v < 0 ? 0 : (v > 255 ? 255 : v);
                ASSERT_EQ(table[i], v) << border << " " << range << " " << i;
            }
        }
    EXPECT_EQ(BuildBlendTable(10, -1), -1); // r' would be 0
}

TEST_F(MemImgTest, SettingsFeedScreenImagesAndClampBright)
{
    // The default colour type is shared by the whole library, so it is saved here and put back
    // once the screen images are done.
    const int saved = GetMemImgDefaultColorType();
    ASSERT_EQ(SetMemImgDefaultColorType(1), 0);
    EXPECT_EQ(SetMemImgDefaultColorType(4), -1);
    EXPECT_EQ(GetMemImgDefaultColorType(), 1);
    MEMIMG screen;
    memset(&screen, 0x77, sizeof(screen)); // a dirty view is cleared first
    // Colour type -1 takes the default set above. Unlike MakeMemImg, this call ignores what the
    // view held before, so a live view passed here would lose its store.
    ASSERT_EQ(CreateScreenMemImg(&screen, 640, 480, -1), 0);
    EXPECT_EQ(screen.store->colorType, 1);
    // 640 pixels of 4 bytes make 2560, already a multiple of 16 but no power of two, so the
    // logarithm is -1.
    EXPECT_EQ(screen.store->pitch, 2560);
    EXPECT_EQ(screen.store->pitchLog2, -1);
    EXPECT_EQ(screen.store->sidePlane, nullptr);
    ReleaseMemImg(&screen);
    // An explicit type overrides the default, which is still 1 at this point.
    ASSERT_EQ(CreateScreenMemImg(&screen, 320, 240, 0), 0);
    EXPECT_EQ(screen.store->colorType, 0);
    ReleaseMemImg(&screen);
    SetMemImgDefaultColorType(saved);

    SetMemImgDrawBright(300, -4, 128);
    int r, g, b;
    GetMemImgDrawBright(&r, &g, &b);
    EXPECT_EQ(r, 255);
    EXPECT_EQ(g, 0);
    EXPECT_EQ(b, 128);
    // Brightness and blend mode outlast the test, so full brightness and blend mode 0 are set
    // again for the tests that run after it.
    SetMemImgDrawBright(255, 255, 255);
    SetMemImgDrawBlendMode(3, 128);
    int mode, param;
    GetMemImgDrawBlendMode(&mode, &param);
    EXPECT_EQ(mode, 3);
    EXPECT_EQ(param, 128);
    SetMemImgDrawBlendMode(0, 0);
}
