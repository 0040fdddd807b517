// The mask screen and mask handles: handles made, filled and deleted; the
// mask screen grows and never shrinks; the software path copies the
// screen out on the first open and back through the mask on the last close.
#include "ZrMask.h"

#include "ZrLog.h"
#include "ZrMemory.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace Zorvik;

namespace {

// A software graphics layer: one screen MEMIMG and the current draw target.
MEMIMG FakeScreen;
MEMIMG* FakeTarget;
int FakeFlushes;

int FakeScreenSize(int* w, int* h)
{
    *w = FakeScreen.width;
    *h = FakeScreen.height;
    return 0;
}
MEMIMG* FakeDrawScreen() { return &FakeScreen; }
void FakeSetTarget(MEMIMG* target) { FakeTarget = target; }
void FakeFlush() { ++FakeFlushes; }

uint32_t Pixel(const MEMIMG& img, int x, int y)
{
    uint32_t v = 0;
    memcpy(&v, img.pixels + y * img.store->pitch + x * img.store->pixelBytes, static_cast<size_t>(img.store->pixelBytes));
    return v;
}

class MaskTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        baseline = GetAllocCount();
        ASSERT_EQ(StartMask(), 0);
    }
    void TearDown() override
    {
        EXPECT_EQ(EndMask(), 0);
        SetMaskGraphicsFuncs(nullptr);
        ReleaseMemImg(&FakeScreen);
        SetMemImgDefaultColorType(0);
        EXPECT_EQ(GetAllocCount(), baseline) << "blocks left allocated";
    }
    void UseSoftwareScreen(int colorType, int w, int h)
    {
        ASSERT_EQ(SetMemImgDefaultColorType(colorType), 0);
        ASSERT_EQ(CreateScreenMemImg(&FakeScreen, w, h, colorType), 0);
        SetMemImgDrawArea(0, 0, w, h);
        MASK_GRAPHICS_FUNCS funcs = {};
        funcs.GetScreenSize = FakeScreenSize;
        funcs.GetDrawScreen = FakeDrawScreen;
        funcs.SetDrawTarget = FakeSetTarget;
        funcs.Flush = FakeFlush;
        SetMaskGraphicsFuncs(&funcs);
        FakeTarget = &FakeScreen;
        FakeFlushes = 0;
    }
    int baseline = 0;
};

} // namespace

TEST_F(MaskTest, HandlesAreMadeFilledAndDeleted)
{
    const int mask = MakeMask(5, 3);
    ASSERT_GE(mask, 0);
    EXPECT_EQ((mask >> 26) & 31, HTYPE_MASK);
    int w = 0, h = 0;
    ASSERT_EQ(GetMaskSize(&w, &h, mask), 0);
    EXPECT_EQ(w, 5);
    EXPECT_EQ(h, 3);
    const MASK_RECORD* record = GetMaskRecord(mask);
    ASSERT_NE(record, nullptr);
    for (int i = 0; i < 15; ++i) EXPECT_EQ(record->data[i], 0); // made zeroed

    ASSERT_EQ(FillMask(1, -4, 3, 2, mask, 0x1FF), 0); // clipped to rows 0..1, value's low byte
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(record->data[y * 5 + x], x >= 1 && x < 3 && y < 2 ? 0xFF : 0) << x << "," << y;

    std::vector<uint8_t> data(15);
    for (int i = 0; i < 15; ++i) data[i] = static_cast<uint8_t>(i * 3);
    ASSERT_EQ(SetDataToMask(5, 3, data.data(), mask), 0);
    EXPECT_EQ(memcmp(record->data, data.data(), 15), 0);
    EXPECT_EQ(SetDataToMask(4, 3, data.data(), mask), -1); // size must match

    ASSERT_EQ(DeleteMask(mask), 0);
    EXPECT_EQ(GetMaskRecord(mask), nullptr);
    EXPECT_EQ(DeleteMask(mask), -1);
    EXPECT_EQ(GetMaskSize(&w, &h, mask), -1);
    EXPECT_EQ(FillMask(0, 0, 1, 1, mask, 1), -1);
}

TEST_F(MaskTest, BadSizesAndStatesAreRefused)
{
    const int sizes[][2] = {{0, 4}, {4, 0}, {-1, 4}, {4, -9}, {70000, 70000}};
    for (const auto& s : sizes) EXPECT_EQ(MakeMask(s[0], s[1]), -1) << s[0] << "x" << s[1];
    EXPECT_EQ(MakeMaskScreen(1, 0, 10), -1);
    EXPECT_EQ(MakeMaskScreen(1, 70000, 70000), -1); // 4.9 GB
    EXPECT_EQ(GetMaskScreen()->buffer, nullptr);
    EXPECT_EQ(EnableMaskScreen(1), -1);             // no buffer
    EXPECT_EQ(FillMaskScreen(1), -1);
    EXPECT_EQ(EndMaskDraw(nullptr), -1);            // nothing open
    EXPECT_EQ(CreateMaskScreen(), -1);              // no graphics layer to give the size
    EXPECT_EQ(StartMask(), -1);                     // already started
    EXPECT_EQ(MakeMaskScreen(0, 64, 64), 0);        // use flag off: nothing happens
    EXPECT_EQ(GetMaskScreen()->buffer, nullptr);
}

TEST_F(MaskTest, EndDeletesEveryHandleAndTheScreen)
{
    UseSoftwareScreen(0, 32, 16);
    for (int i = 0; i < 10; ++i) ASSERT_GE(MakeMask(8 + i, 8), 0);
    const int kept = MakeMask(4, 4);
    ASSERT_EQ(CreateMaskScreen(), 0);
    EXPECT_EQ(FakeTarget, &GetMaskScreen()->image);
    ASSERT_EQ(EndMask(), 0);
    EXPECT_EQ(GetMaskRecord(kept), nullptr);
    EXPECT_EQ(FakeTarget, &FakeScreen); // the mask was switched off first
    EXPECT_EQ(GetMaskScreen()->buffer, nullptr);
    EXPECT_EQ(EnableMaskScreen(1), -1); // not started
    EXPECT_EQ(EndMask(), -1);
    EXPECT_EQ(MakeMask(4, 4), -1);
    ASSERT_EQ(StartMask(), 0); // for the fixture's end
}

TEST_F(MaskTest, ScreenGrowsButNeverShrinks)
{
    UseSoftwareScreen(0, 640, 480);
    ASSERT_EQ(MakeMaskScreen(1, 640, 480), 0);
    const MASKSCREEN* screen = GetMaskScreen();
    const uint8_t* first = screen->buffer;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(screen->rowSize, 640);
    EXPECT_EQ(screen->useFlag, 1);
    EXPECT_EQ(IsMemImgValid(&screen->image), 1);
    EXPECT_EQ(screen->image.width, 640);
    ASSERT_EQ(MakeMaskScreen(1, 320, 240), 0);
    EXPECT_EQ(screen->buffer, first); // the 640x480 buffer stays
    EXPECT_EQ(screen->width, 640);
    EXPECT_EQ(screen->height, 480);

    screen->buffer[0] = 1;
    screen->buffer[479 * 640 + 639] = 2;
    ASSERT_EQ(MakeMaskScreen(1, 641, 100), 0); // wider only: 644-byte rows, height stays 480
    EXPECT_EQ(screen->width, 641);
    EXPECT_EQ(screen->height, 480);
    EXPECT_EQ(screen->rowSize, 644);
    EXPECT_EQ(screen->buffer[0], 1); // old rows copied to the top-left corner
    EXPECT_EQ(screen->buffer[479 * 644 + 639], 2);
    EXPECT_EQ(screen->buffer[479 * 644 + 640], 0);
    EXPECT_EQ(screen->image.width, 641); // the scratch image was made anew
}

TEST_F(MaskTest, DrawMaskCombinesIntoTheScreenClipped)
{
    UseSoftwareScreen(0, 6, 4);
    ASSERT_EQ(MakeMaskScreen(1, 6, 4), 0);
    const int mask = MakeMask(3, 2);
    const uint8_t bytes[6] = {0x0F, 0xF0, 0x00, 0x33, 0xFF, 0x81};
    ASSERT_EQ(SetDataToMask(3, 2, bytes, mask), 0);
    const MASKSCREEN* screen = GetMaskScreen();
    ASSERT_EQ(DrawMask(-1, 3, mask, DRAWMASK_COPY), 0); // only column 1..2 of row 0 lands, at (0, 3)
    EXPECT_EQ(screen->buffer[3 * 8 + 0], 0xF0);
    EXPECT_EQ(screen->buffer[3 * 8 + 1], 0x00);
    EXPECT_EQ(screen->buffer[3 * 8 + 2], 0);
    ASSERT_EQ(FillMaskScreen(1), 0);
    for (int i = 0; i < 8 * 4; ++i) ASSERT_EQ(screen->buffer[i], 0xFF);
    ASSERT_EQ(FillMaskScreen(0), 0);
    ASSERT_EQ(DrawMask(4, 0, mask, DRAWMASK_COPY), 0);
    ASSERT_EQ(DrawMask(4, 0, mask, DRAWMASK_OR), 0);
    EXPECT_EQ(screen->buffer[4], 0x0F);
    EXPECT_EQ(screen->buffer[8 + 5], 0xFF);
    ASSERT_EQ(FillMaskScreen(1), 0);
    ASSERT_EQ(DrawMask(4, 0, mask, DRAWMASK_AND), 0);
    EXPECT_EQ(screen->buffer[5], 0xF0);
    EXPECT_EQ(screen->buffer[6], 0xFF); // past the mask screen's width: padding untouched
    EXPECT_EQ(DrawMask(0, 0, mask, 3), -1);
    EXPECT_EQ(DrawMask(100, 100, mask, DRAWMASK_COPY), 0); // nothing lands
}

TEST_F(MaskTest, SoftwareDrawShowsOnlyWhereTheMaskLetsItThrough)
{
    for (int type = 0; type < 2; ++type) {
        SCOPED_TRACE(type);
        UseSoftwareScreen(type, 8, 6);
        ASSERT_EQ(CreateMaskScreen(), 0);
        const MASKSCREEN* screen = GetMaskScreen();
        EXPECT_EQ(FakeTarget, &screen->image); // draws go to the scratch image
        EXPECT_GE(FakeFlushes, 1);
        ASSERT_EQ(FillMemImg(&FakeScreen, nullptr, 0x1111), 0);
        // Mask: a 4x4 block of 0xFF at (2, 1).
        const int mask = MakeMask(4, 4);
        FillMask(0, 0, 4, 4, mask, 0xFF);
        ASSERT_EQ(DrawMask(2, 1, mask, DRAWMASK_COPY), 0);

        const MEMIMG_RECT area = {1, 0, 7, 5};
        ASSERT_EQ(BeginMaskDraw(&area), 0);
        for (int y = 0; y < 6; ++y) // the screen's rectangle was copied out
            for (int x = 1; x < 7 && y < 5; ++x) ASSERT_EQ(Pixel(screen->image, x, y), 0x1111u);
        ASSERT_EQ(BeginMaskDraw(&area), 0); // nested: nothing more happens
        FillMemImg(FakeTarget, nullptr, 0x2222); // "drawing" into the target
        ASSERT_EQ(EndMaskDraw(&area), 0);
        EXPECT_EQ(Pixel(FakeScreen, 1, 0), 0x1111u); // inner close copies nothing back
        ASSERT_EQ(EndMaskDraw(&area), 0);
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 8; ++x) {
                const bool inArea = x >= 1 && x < 7 && y < 5;
                const bool masked = x >= 2 && x < 6 && y >= 1 && y < 5;
                ASSERT_EQ(Pixel(FakeScreen, x, y), inArea && !masked ? 0x2222u : 0x1111u) << x << "," << y;
            }

        // With the reverse flag the draw shows inside the mask instead.
        SetMaskReverseEffectFlag(1);
        FillMemImg(&FakeScreen, nullptr, 0x1111);
        ASSERT_EQ(BeginMaskDraw(nullptr), 0); // null: the whole draw area
        FillMemImg(FakeTarget, nullptr, 0x3333);
        ASSERT_EQ(EndMaskDraw(nullptr), 0);
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 8; ++x) {
                const bool masked = x >= 2 && x < 6 && y >= 1 && y < 5;
                ASSERT_EQ(Pixel(FakeScreen, x, y), masked ? 0x3333u : 0x1111u) << x << "," << y;
            }
        SetMaskReverseEffectFlag(0);

        ASSERT_EQ(DeleteMaskScreen(), 0);
        EXPECT_EQ(FakeTarget, &FakeScreen);
        EXPECT_EQ(screen->useFlag, 0);
        DeleteMask(mask);
        ASSERT_EQ(EndMask(), 0);
        ASSERT_EQ(StartMask(), 0);
        ReleaseMemImg(&FakeScreen);
    }
}

TEST_F(MaskTest, DisabledMaskCopiesNothingBack)
{
    UseSoftwareScreen(1, 4, 4);
    ASSERT_EQ(MakeMaskScreen(1, 4, 4), 0);
    FillMemImg(&FakeScreen, nullptr, 0xAAAAAAAA);
    ASSERT_EQ(BeginMaskDraw(nullptr), 0);
    FillMemImg(&FakeScreen, nullptr, 0xBBBBBBBB); // drawn straight onto the screen
    ASSERT_EQ(EndMaskDraw(nullptr), 0);
    EXPECT_EQ(Pixel(FakeScreen, 2, 2), 0xBBBBBBBBu);
}

TEST_F(MaskTest, RestoreAfterModeChangeRemakesAndReenables)
{
    UseSoftwareScreen(0, 16, 16);
    ASSERT_EQ(CreateMaskScreen(), 0);
    FakeTarget = nullptr;
    ASSERT_EQ(RestoreMaskScreen(32, 8), 0);
    const MASKSCREEN* screen = GetMaskScreen();
    EXPECT_EQ(screen->width, 32);
    EXPECT_EQ(screen->height, 16);
    EXPECT_EQ(screen->image.width, 32);
    EXPECT_EQ(screen->image.height, 8);
    EXPECT_EQ(screen->enabled, 1);
    EXPECT_EQ(FakeTarget, &screen->image);

    ASSERT_EQ(DeleteMaskScreen(), 0);
    FakeTarget = nullptr;
    ASSERT_EQ(RestoreMaskScreen(32, 8), 0); // not in use: nothing happens
    EXPECT_EQ(FakeTarget, nullptr);
}

TEST_F(MaskTest, FailingScratchImageEndsTheLibraryWithItsMessage)
{
    UseSoftwareScreen(1, 4, 4);
    ZorvikTest::TempDir dir;
    SetLogFolder(dir.Path().c_str());
    ASSERT_EQ(StartLog(), 0);
    // 512 MiB of mask fits, but 4-byte pixels past 2^31 bytes do not.
    EXPECT_EXIT(MakeMaskScreen(1, 32768, 16385), ::testing::ExitedWithCode(255), "");
    SetLogFolder("");
    // Both the literal and the log are code page 932.
    const std::string log = ZorvikTest::ReadFileBytes(dir.File("Log.txt"));
    EXPECT_NE(log.find("マスク用 MEMIMG の作成に失敗しました\r\n"), std::string::npos) << ZorvikTest::Cp932ToUtf8(log);
}
