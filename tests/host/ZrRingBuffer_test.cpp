// Ring buffer: the growth sizes, order kept through growth of wrapped
// contents, reads across the wrap, peeking, a position equal to capacity,
// and a growth that cannot be made.
#include "ZrRingBuffer.h"
#include "ZrLog.h"
#include "ZrMemory.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <limits.h>

#include <string>

using namespace Zorvik;

namespace {

// One ring is filled, read and grown while its positions, size and capacity are checked next to
// the bytes that come out. Most tests first reserve 100 bytes, which gives an empty ring a
// capacity of 1100, and their wrap positions are worked out from that number. The allocation count
// is taken before the ring exists and compared after its release, so storage lost in a growth
// shows up in the test that caused it.
class RingBufferTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetLogFolder(dir.Path().c_str());
        ASSERT_EQ(StartLog(), 0);
        allocBefore = GetAllocCount();
        RingBufferInit(&ring);
    }
    void TearDown() override
    {
        RingBufferRelease(&ring);
        EXPECT_EQ(GetAllocCount(), allocBefore);
        SetLogFolder("");
    }
    // A failed ASSERT leaves this helper but not the test that called it, so the test goes on to
    // its next line.
    void Put(const std::string& bytes) { ASSERT_EQ(RingBufferPut(&ring, bytes.data(), static_cast<int>(bytes.size())), 0); }
    std::string Get(int n, int peek = 0)
    {
        std::string out(static_cast<size_t>(n), '\0');
        EXPECT_EQ(RingBufferGet(&ring, &out[0], n, peek), 0);
        return out;
    }
    // Cycles through 23 letters, a count that divides neither 100 nor 1000, so pieces joined in
    // the wrong order don't match by chance.
    static std::string Pattern(int n, char first)
    {
        std::string s;
        for (int i = 0; i < n; ++i) s += static_cast<char>(first + i % 23);
        return s;
    }

    ZorvikTest::TempDir dir;
    RingBuffer ring;
    int allocBefore = 0;
};

} // namespace

TEST_F(RingBufferTest, GrowthAddsHalfTheStoredSizeAnd1000)
{
    struct Case {
        int stored, reserve, capacityAfter;
    } cases[] = {
        {0, 100, 1100},   // empty ring
        {400, 800, 2400}, // 400 of 1100 stored: 800 + 600 + 1000
        {400, 700, 1100}, // fits exactly: no growth
    };
    for (const Case& c : cases) {
        // Each case starts without storage, otherwise the capacity of the case before would carry
        // over.
        RingBufferRelease(&ring);
        ASSERT_EQ(RingBufferReserve(&ring, 100), 0);
        ASSERT_EQ(ring.capacity, 1100);
        Put(Pattern(c.stored, 'a'));
        const unsigned char* before = ring.data;
        ASSERT_EQ(RingBufferReserve(&ring, c.reserve), 0);
        EXPECT_EQ(ring.capacity, c.capacityAfter) << c.stored << " stored, reserve " << c.reserve;
        // The same address shows that a reserve which already fits does not move the data.
        if (c.capacityAfter == 1100) EXPECT_EQ(ring.data, before);
        EXPECT_EQ(Get(c.stored), Pattern(c.stored, 'a'));
    }
}

TEST_F(RingBufferTest, WrappedContentsKeepTheirOrderThroughGrowth)
{
    ASSERT_EQ(RingBufferReserve(&ring, 100), 0); // 1100 bytes
    Put(Pattern(1000, 'a'));
    EXPECT_EQ(Get(900), Pattern(1000, 'a').substr(0, 900));
    Put(Pattern(500, 'A')); // 100 of the old bytes at 900..1000, then 500 wrapping to the front
    // The end now stands at 400, before the start at 900.
    ASSERT_LT(ring.end, ring.start);

    ASSERT_EQ(RingBufferReserve(&ring, 2000), 0);
    // Growth straightens the contents: the 600 bytes are laid out from 0, whatever the old
    // positions were.
    EXPECT_EQ(ring.start, 0);
    EXPECT_EQ(ring.end, 600);
    EXPECT_EQ(Get(600), Pattern(1000, 'a').substr(900) + Pattern(500, 'A'));
}

TEST_F(RingBufferTest, ReadsAcrossTheWrapPeekAndEmpty)
{
    ASSERT_EQ(RingBufferReserve(&ring, 100), 0);
    Put(Pattern(1000, 'a'));
    Get(1000);
    Put(Pattern(300, 'A')); // 100 bytes at the tail, 200 at the head
    ASSERT_EQ(ring.end, 200);

    EXPECT_EQ(Get(300, 1), Pattern(300, 'A'));
    // A peek across the wrap moves nothing; the start still stands where the first read ended.
    EXPECT_EQ(ring.start, 1000);
    EXPECT_EQ(ring.size, 300);

    std::string tooMany(301, '\0');
    // Asking for one byte too many fails as a whole, with no partial read.
    EXPECT_EQ(RingBufferGet(&ring, &tooMany[0], 301, 0), -1);
    EXPECT_EQ(ring.size, 300);

    EXPECT_EQ(Get(300), Pattern(300, 'A'));
    EXPECT_EQ(ring.size, 0);
    EXPECT_EQ(ring.start, ring.end);
}

TEST_F(RingBufferTest, PositionAtCapacityActsAsZero)
{
    ASSERT_EQ(RingBufferReserve(&ring, 100), 0);
    // Fills the ring to its last byte.
    Put(Pattern(1100, 'a'));
    Get(1100);
    ring.start = ring.capacity; // what a reader that stopped exactly at the end leaves
    ring.end = ring.capacity;
    Put("xyz");
    EXPECT_EQ(ring.start, 0);
    EXPECT_EQ(ring.end, 3);
    EXPECT_EQ(Get(3), "xyz");
}

TEST_F(RingBufferTest, GrowthThatCannotBeMadeEmptiesTheRingAndLogs)
{
    Put("kept until the failure");
    // With 22 bytes stored, even the plain sum is 12 above INT_MAX.
    EXPECT_EQ(RingBufferReserve(&ring, INT_MAX - 10), -1);
    EXPECT_EQ(ring.data, nullptr);
    // A failed growth also costs the bytes already stored, so a caller cannot go on reading them.
    EXPECT_EQ(ring.size, 0);
    EXPECT_EQ(ring.capacity, 0);
    EXPECT_NE(ZorvikTest::ReadFileBytes(dir.File("Log.txt"))
                  .find("リングバッファの再確保に失敗しました(確保しようとしたサイズ "),
              std::string::npos);
}

TEST_F(RingBufferTest, TriedGrowthThatCannotBeMadeKeepsTheRing)
{
    Put("kept through the failure");
    const unsigned char* before = ring.data;
    EXPECT_EQ(RingBufferTryReserve(&ring, INT_MAX - 10), -1);
    EXPECT_EQ(ring.data, before);
    EXPECT_EQ(Get(24), "kept through the failure");
    EXPECT_NE(ZorvikTest::ReadFileBytes(dir.File("Log.txt"))
                  .find("リングバッファの再確保に失敗しました(確保しようとしたサイズ "),
              std::string::npos);
    EXPECT_EQ(RingBufferTryReserve(&ring, 5000), 0);
    EXPECT_GE(ring.capacity, 5000);
}

TEST_F(RingBufferTest, ShrinkKeepsWrappedBytesInOrder)
{
    ASSERT_EQ(RingBufferReserve(&ring, 9000), 0); // 10000 bytes
    Put(Pattern(9500, 'a'));
    Get(9000);
    Put(Pattern(700, 'A')); // 500 at the tail, 200 at the head
    ASSERT_LT(ring.end, ring.start);
    const std::string stored = Pattern(9500, 'a').substr(9000) + Pattern(700, 'A');

    ASSERT_EQ(RingBufferShrink(&ring, 100), 0); // never below what is stored
    EXPECT_EQ(ring.capacity, 1200);
    EXPECT_EQ(Get(1200, 1), stored);
    Put(""); // full: the write position wraps to 0
    EXPECT_EQ(ring.end, 0);
    ASSERT_EQ(RingBufferShrink(&ring, 5000), 0); // not larger: nothing happens
    EXPECT_EQ(ring.capacity, 1200);
    EXPECT_EQ(Get(1200), stored);
    ASSERT_EQ(RingBufferShrink(&ring, 0), 0);
    EXPECT_EQ(ring.data, nullptr);
    EXPECT_EQ(ring.capacity, 0);
    Put("again");
    EXPECT_EQ(Get(5), "again");
}
