// The edge arithmetic shared by both platforms' direct sets: the Windows set
// is only run under Wine, so its Seek and Read edges are pinned here too.
#include "ZrFileDirect.h"

#include "ZrFile.h"

#include <gtest/gtest.h>

#include <stdint.h>

using namespace Zorvik;

TEST(ZrFileDirect, SeekTargetByOrigin)
{
    struct Case {
        int64_t offset;
        int origin;
        int64_t expected;
    } cases[] = {
        {5, FILESEEK_SET, 5},  {-5, FILESEEK_SET, 0}, {3, FILESEEK_CUR, 13}, {-11, FILESEEK_CUR, -1},
        {-4, FILESEEK_END, 96}, {8, FILESEEK_END, 108}, {7, 3, 0},
        // Past the 64-bit range: refused, not wrapped (and no overflow for the sanitizer).
        {INT64_MAX, FILESEEK_CUR, -1}, {INT64_MAX - 50, FILESEEK_END, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DirectSeekTarget(10, 100, c.offset, c.origin), c.expected) << c.offset << " " << c.origin;
}

TEST(ZrFileDirect, ReadFitsWholeElementsLeft)
{
    struct Case {
        int64_t position;
        size_t size, count;
        int fits;
        size_t fitted;
    } cases[] = {
        {0, 4, 5, 1, 5},   // all there
        {90, 4, 5, 1, 2},  // 10 bytes left: two whole elements
        {97, 4, 1, 0, 1},  // less than one element left
        {100, 1, 1, 0, 1}, // at the end
        {120, 1, 1, 0, 1}, // past the end
        {50, 1, 0, 1, 0},  // an empty read is not the end
    };
    for (const Case& c : cases) {
        size_t count = c.count;
        EXPECT_EQ(FitReadToFileEnd(c.position, 100, c.size, &count), c.fits) << c.position;
        if (c.fits) EXPECT_EQ(count, c.fitted) << c.position;
    }
}
