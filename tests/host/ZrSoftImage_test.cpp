// Soft-image handles: the type's start and end, images made, drawn, read,
// blitted and deleted, and every handle gone after the end sequence's
// delete-all and type end.
#include "ZrSoftImage.h"

#include "ZrMemory.h"

#include "ImageFiles.h"
#include "TestSupport.h"

#include <string>

#include <gtest/gtest.h>

using namespace Zorvik;

namespace {

// Runs each test between a start and an end of the soft-image type, then compares the number of
// allocated blocks with the number from before the start. The tests work on int handles: making or
// loading gives 0 or more on success and -1 on failure, while the drawing and reading calls give 0
// or -1. Images may be left alive, as the palette and file tests do, because ending the type frees
// them before the blocks are counted.
class SoftImageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Taken before the start, so whatever the start itself allocates must be given back as
        // well.
        baseline = GetAllocCount();
        ASSERT_EQ(StartSoftImage(), 0);
    }
    void TearDown() override
    {
        // A test may have ended the type itself, and a second end returns -1, so the end is called
        // only while the type is started.
        if (IsSoftImageStarted()) EXPECT_EQ(EndSoftImage(), 0);
        EXPECT_EQ(GetAllocCount(), baseline) << "blocks left allocated";
    }
    int baseline = 0;
};

} // namespace

TEST_F(SoftImageTest, ImagesAreDrawnReadBlittedAndDeleted)
{
    const int a = MakeSoftImage(4, 3);
    const int b = MakeXRGB8SoftImage(4, 3);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    // Bits 26 to 30 of a handle hold its type; the sign bit above them stays clear, which keeps
    // valid handles apart from -1.
    EXPECT_EQ((a >> 26) & 31, HTYPE_SOFTIMAGE);
    int w = 0, h = 0;
    ASSERT_EQ(GetSoftImageSize(a, &w, &h), 0);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 3);

    ASSERT_EQ(FillSoftImage(a, 10, 20, 30, 40), 0);
    // (3, 2) is the last column and row of a 4 x 3 image, so x = 4 below is the first column
    // outside.
    ASSERT_EQ(DrawPixelSoftImage(a, 3, 2, 200, 100, 50, 128), 0);
    EXPECT_EQ(DrawPixelSoftImage(a, 4, 2, 0, 0, 0, 0), -1); // outside
    int r, g, bl, al;
    ASSERT_EQ(GetPixelSoftImage(a, 0, 0, &r, &g, &bl, &al), 0);
    EXPECT_EQ(r, 10);
    EXPECT_EQ(g, 20);
    EXPECT_EQ(bl, 30);
    EXPECT_EQ(al, 40);
    // Source corner, size and source image come first, then the target corner and image. The pixel
    // drawn at (3, 2) lands at (3 - 2, 2 - 1) = (1, 1).
    ASSERT_EQ(BltSoftImage(2, 1, 2, 2, a, 0, 0, b), 0);
    ASSERT_EQ(GetPixelSoftImage(b, 1, 1, &r, &g, &bl, &al), 0);
    EXPECT_EQ(r, 200);
    EXPECT_EQ(g, 100);
    EXPECT_EQ(bl, 50);
    ASSERT_EQ(ClearRectSoftImage(a, 0, 0, 1, 1), 0);
    ASSERT_EQ(GetPixelSoftImage(a, 0, 0, &r, &g, &bl, &al), 0);
    EXPECT_EQ(r + g + bl + al, 0);

    ASSERT_EQ(DeleteSoftImage(a), 0);
    // The old handle value must now fail in each call that takes it. Image b is still alive here,
    // so the blit below fails because of its source.
    EXPECT_EQ(DeleteSoftImage(a), -1);
    EXPECT_EQ(GetSoftImageBaseImage(a), nullptr);
    EXPECT_EQ(FillSoftImage(a, 0, 0, 0, 0), -1);
    EXPECT_EQ(BltSoftImage(0, 0, 1, 1, a, 0, 0, b), -1);
    ASSERT_EQ(DeleteSoftImage(b), 0);
}

TEST_F(SoftImageTest, PaletteImagesFillWithTheNearestEntry)
{
    const int p = MakePaletteSoftImage(5, 2);
    ASSERT_GE(p, 0);
    ASSERT_EQ(SetPaletteSoftImage(p, 7, 250, 0, 0, 0), 0);
    ASSERT_EQ(SetPaletteSoftImage(p, 9, 0, 0, 250, 0), 0);
    EXPECT_EQ(SetPaletteSoftImage(p, 256, 0, 0, 0, 0), -1);
    // Entry 7 is off by 5, 10 and 10, entry 9 by 255, 10 and 240, so the fill has to store index
    // 7.
    ASSERT_EQ(FillSoftImage(p, 255, 10, 10, 255), 0);
    const BaseImage* image = GetSoftImageBaseImage(p);
    // Pixels are one-byte indices, and rows are stepped by Pitch because a row of 5 may be stored
    // with padding.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(static_cast<const uint8_t*>(image->Pixels)[y * image->Pitch + x], 7);
    int r, g, b, a;
    ASSERT_EQ(GetPaletteSoftImage(p, 9, &r, &g, &b, &a), 0);
    EXPECT_EQ(b, 250);
    const int argb = MakeSoftImage(2, 2);
    EXPECT_EQ(SetPaletteSoftImage(argb, 0, 0, 0, 0, 0), -1); // no palette
}

namespace {

// A bottom-up 24-bit BMP of 2 x 2: top row red, blue; bottom row green, white.
std::string TwoByTwoBmp()
{
    const std::string bottom("\x00\xFF\x00\xFF\xFF\xFF\x00\x00", 8); // (B, G, R) twice + padding
    const std::string top("\x00\x00\xFF\xFF\x00\x00\x00\x00", 8);
    return ZorvikTest::MakeBmp(2, 2, 24, 0, {}, bottom + top);
}

} // namespace

TEST_F(SoftImageTest, ImageFilesLoadIntoSoftImages)
{
    ZorvikTest::TempDir dir;
    const std::string path = dir.File("tiny.bmp");
    const std::string bmp = TwoByTwoBmp();
    ZorvikTest::WriteFileBytes(path, bmp);
    const int fromFile = LoadSoftImage(path.c_str());
    const int fromMemory = LoadSoftImageFromMemory(bmp.data(), static_cast<int>(bmp.size()));
    for (int handle : {fromFile, fromMemory}) {
        ASSERT_GE(handle, 0);
        int w, h, r, g, b, a;
        ASSERT_EQ(GetSoftImageSize(handle, &w, &h), 0);
        EXPECT_EQ(w, 2);
        EXPECT_EQ(h, 2);
        // Listed from the top row down while the file stores the bottom row first, so the loader
        // has to flip the rows: i = 2 is pixel (0, 1), green.
        const int want[4][3] = {{255, 0, 0}, {0, 0, 255}, {0, 255, 0}, {255, 255, 255}};
        for (int i = 0; i < 4; ++i) {
            ASSERT_EQ(GetPixelSoftImage(handle, i % 2, i / 2, &r, &g, &b, &a), 0);
            EXPECT_EQ(r, want[i][0]) << i;
            EXPECT_EQ(g, want[i][1]) << i;
            EXPECT_EQ(b, want[i][2]) << i;
        }
    }
    // Both loaded images are still alive, so the count is compared with this value and not with 0.
    const int before = HandleTables[HTYPE_SOFTIMAGE].count;
    EXPECT_EQ(LoadSoftImage(dir.File("missing.bmp").c_str()), -1);
    EXPECT_EQ(LoadSoftImageFromMemory("not an image", 12), -1);
    EXPECT_EQ(LoadSoftImageFromMemory(bmp.data(), 0), -1);
    EXPECT_EQ(LoadSoftImage(nullptr), -1);
    EXPECT_EQ(HandleTables[HTYPE_SOFTIMAGE].count, before); // failed loads leave no handle
}

TEST_F(SoftImageTest, BadSizesAreRefused)
{
    // 70000 fits an int, but 70000 x 70000 = 4,900,000,000 does not fit 32 bits, so a wrapped size
    // must not pass as a small one.
    const int sizes[][2] = {{0, 1}, {1, 0}, {-3, 4}, {4, -3}, {70000, 70000}};
    for (const auto& s : sizes) {
        EXPECT_EQ(MakeSoftImage(s[0], s[1]), -1) << s[0] << "x" << s[1];
        EXPECT_EQ(MakePaletteSoftImage(s[0], s[1]), -1) << s[0] << "x" << s[1];
    }
    EXPECT_EQ(HandleTables[HTYPE_SOFTIMAGE].count, 0); // a failed make leaves no handle behind
}

TEST_F(SoftImageTest, EndSequenceDeletesEveryHandle)
{
    int handles[50];
    for (int i = 0; i < 50; ++i) ASSERT_GE(handles[i] = MakeSoftImage(8 + i, 8), 0);
    EXPECT_EQ(StartSoftImage(), -1); // already started
    // Deletes the images but leaves the type started, which is why another image can be made
    // below.
    ASSERT_EQ(DeleteAllSoftImages(), 0);
    for (int handle : handles) EXPECT_EQ(GetSoftImageBaseImage(handle), nullptr);
    EXPECT_EQ(HandleTables[HTYPE_SOFTIMAGE].count, 0);
    const int late = MakeSoftImage(4, 4);
    ASSERT_GE(late, 0);
    ASSERT_EQ(EndSoftImage(), 0); // ending the type deletes what is left
    EXPECT_EQ(GetSoftImageBaseImage(late), nullptr);
    // Once the type has ended, calls return -1 until it is started again.
    EXPECT_EQ(EndSoftImage(), -1);
    EXPECT_EQ(DeleteAllSoftImages(), -1);
    EXPECT_EQ(MakeSoftImage(4, 4), -1);
}
