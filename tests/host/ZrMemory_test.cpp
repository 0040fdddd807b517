// The tracked allocator: totals, the logged operations, the dump's lines and
// order, guard checks that end the process, and failed allocations.
#include "ZrLog.h"
#include "ZrMemory.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <inttypes.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

using namespace Zorvik;
using ZorvikTest::ReadFileBytes;
using ZorvikTest::SplitCrLfLines;

namespace {

// The diagnostics set through SetAllocDiagnostics outlast a test, so TearDown switches all four
// off; otherwise the checking turned on by one test would carry over into the next ones.
class MemoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetLogFolder(dir.Path().c_str());
        ASSERT_EQ(StartLog(), 0);
    }
    void TearDown() override
    {
        SetAllocDiagnostics(0, 0, 0, 0);
        SetLogFolder("");
    }
    // Log lines without their "ms:" stamps.
    std::vector<std::string> Lines() const
    {
        // The stamp is removed from the front of each line only, so digits followed by a colon
        // later in the text stay. An empty logged line becomes an empty string and still counts as
        // a line.
        std::vector<std::string> lines = SplitCrLfLines(ReadFileBytes(dir.File("Log.txt")));
        static const std::regex stamp("^[0-9]+:");
        for (std::string& line : lines) line = std::regex_replace(line, stamp, "", std::regex_constants::format_first_only);
        return lines;
    }

    ZorvikTest::TempDir dir;
};

std::string Hex(const void* address)
{
    // Eight digits are the minimum, padded with zeros; a longer 64-bit address is written in full.
    char text[32];
    snprintf(text, sizeof(text), "%08" PRIxPTR, reinterpret_cast<uintptr_t>(address));
    return text;
}

// "ID:n" of a dump line, or -1.
int IdOf(const std::string& line)
{
    // A line whose id has been masked as "ID:*****" has no digit after the colon and gives -1, so
    // ids must be read from the unmasked lines.
    static const std::regex id("ID:([0-9]+)");
    std::smatch match;
    return std::regex_search(line, match, id) ? std::stoi(match[1]) : -1;
}

// A dump line up to its data, the id masked.
std::string DumpLine(int size, const char* file, int line, const void* address)
{
    // The widths have to match the allocator's own format exactly, since the result is compared as
    // a whole string. For 2048 bytes the size part reads 2048 padded to ten places, then 2.000
    // padded to ten.
    char text[160];
    snprintf(text, sizeof(text), "\tsize:%10d(%10.3fkb)  file:%-26s  line:%-5d  ID:*****  addr:%s", size,
             size / 1024.0, file, line, Hex(address).c_str());
    return text;
}

} // namespace

TEST(MemoryLayout, OverheadAndAlignment)
{
    // The overhead is three equal parts, the header and its two guard copies: 3 * 32 bytes with
    // 4-byte pointers, 3 * 48 with 8-byte ones. The part size is a multiple of 16 in both cases,
    // which the alignment checked below depends on.
    EXPECT_EQ(GetAllocBlockOverhead(), sizeof(void*) == 4 ? 96 : 144);
    void* block = ZR_ALLOC(3);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
    ZR_FREE(block);
}

TEST_F(MemoryTest, TotalsFollowEveryOperation)
{
    // Blocks from elsewhere may already be live, so the test compares against these starting
    // values rather than against zero.
    const int count = GetAllocCount();
    const int total = GetAllocTotalSize();
    ZR_FREE(nullptr);
    EXPECT_EQ(GetAllocCount(), count);

    char* a = static_cast<char*>(ZR_REALLOC(nullptr, 10)); // null reallocates as a new block
    ASSERT_NE(a, nullptr);
    char* b = static_cast<char*>(ZR_ALLOC_ZERO(20));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(GetAllocCount(), count + 2);
    // Only the requested bytes count, 10 + 20; the overhead of each block is left out of the
    // total.
    EXPECT_EQ(GetAllocTotalSize(), total + 30);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(b[i], 0);

    memcpy(a, "0123456789", 10);
    a = static_cast<char*>(ZR_REALLOC(a, 5000));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(memcmp(a, "0123456789", 10), 0);
    for (int i = 10; i < 5000; ++i) ASSERT_EQ(a[i], 0) << i; // the grown part is zero
    EXPECT_EQ(GetAllocTotalSize(), total + 5020);
    a = static_cast<char*>(ZR_REALLOC(a, 4));
    EXPECT_EQ(memcmp(a, "0123", 4), 0);
    // Shrinking lowers the total as well: 4 bytes of a and 20 of b remain.
    EXPECT_EQ(GetAllocTotalSize(), total + 24);

    ZR_FREE(a);
    ZR_FREE(b);
    EXPECT_EQ(GetAllocCount(), count);
    EXPECT_EQ(GetAllocTotalSize(), total);
}

TEST_F(MemoryTest, ReallocAndFreeKeepTheListSound)
{
    // Checking every block on every operation catches a neighbour whose
    // guards were not refreshed after a relink.
    SetAllocDiagnostics(0, 0, 0, 1);
    std::vector<void*> blocks;
    for (int i = 0; i < 8; ++i) blocks.push_back(ZR_ALLOC(16 + i));
    blocks[0] = ZR_REALLOC(blocks[0], 100000); // oldest of ours, likely moved
    blocks[7] = ZR_REALLOC(blocks[7], 3);      // the newest
    blocks[4] = ZR_REALLOC(blocks[4], 70000);
    ZR_FREE(blocks[7]);
    ZR_FREE(blocks[0]);
    ZR_FREE(blocks[4]);
    // The five blocks left go in mixed order: 1 is the oldest of them and 6 the newest, while 3
    // lies between 2 and 5. That unlinks from both ends of the group and from its middle, with the
    // neighbours' links rewritten each time.
    for (int i : {1, 6, 3, 2, 5}) ZR_FREE(blocks[i]);
    EXPECT_EQ(CheckAllocMemory(), 0);
}

TEST_F(MemoryTest, OnlyZeroByteOperationsAreLoggedAndSameSizeReallocGetsNewId)
{
    // With the diagnostics off, a block of 12 bytes leaves no line for its allocation or its
    // release, so the three lines expected below all belong to the empty block.
    void* sized = ZR_ALLOC(12);
    ZR_FREE(sized);
    void* empty = ZR_ALLOC(0);
    ASSERT_NE(empty, nullptr);
    void* again = ZR_REALLOC(empty, 0);
    EXPECT_EQ(again, empty); // the same size keeps the block where it is
    ZR_FREE(again);

    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 3u);
    const char* prefixes[] = {"mem alloc  \tsize:", "mem realloc  \tsize:", "mem free  \tsize:"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(lines[i].rfind(prefixes[i], 0), 0u) << lines[i];
        EXPECT_NE(lines[i].find("addr:" + Hex(empty) + "  data:<> []"), std::string::npos) << lines[i];
    }
    // The reallocation takes the next id although the block stays in place, and the release
    // reports that newer id. Ids wrap after 65535, hence the modulo.
    EXPECT_EQ(IdOf(lines[1]), (IdOf(lines[0]) + 1) % 65536);
    EXPECT_EQ(IdOf(lines[2]), IdOf(lines[1]));
}

TEST_F(MemoryTest, SourcePathKeepsItsLast15Characters)
{
    struct Case {
        const char* path;
        const char* stored;
    };
    const Case cases[] = {
        {"C:\\Source\\Library\\Main\\ZrHandle.cpp", "in\\ZrHandle.cpp"},
        {"abcdefghijklmno", "abcdefghijklmno"}, // exactly 15
        {"abcdefghijklmnop", "bcdefghijklmnop"},
        {"short.cpp", "short.cpp"},
        {nullptr, ""},
    };
    for (const Case& c : cases) ZR_FREE(AllocMemory(0, c.path, 77));
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 2 * (sizeof(cases) / sizeof(cases[0])));
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        char expected[64];
        // The column is 26 wide although at most 15 characters are stored. The first path keeps
        // "in\" in front of the 12 characters of ZrHandle.cpp.
        snprintf(expected, sizeof(expected), "file:%-26s  line:77   ", cases[i].stored);
        EXPECT_NE(lines[2 * i].find(expected), std::string::npos) << lines[2 * i];
    }
}

TEST_F(MemoryTest, DumpListsBlocksNewestFirstWithTotals)
{
    // These paths have 14 or 15 characters, so the dump shows them uncut. The third line number,
    // 70000, exceeds 16 bits and comes out as 70000 - 65536 = 4464.
    char* first = static_cast<char*>(AllocMemory(5, "dump/first.cpp", 11));
    char* second = static_cast<char*>(AllocMemory(40, "dump/second.cpp", 22));
    char* third = static_cast<char*>(AllocMemory(2048, "dump/third.cpp", 70000));
    // The literal is split because C and D are hex digits and would otherwise be read as part of
    // the \x01 escape. The dump shows the unprintable byte as a dot.
    memcpy(first, "AB\x01" "CD", 5);
    memset(second, 'x', 40);
    memset(third, 0, 2048);
    ASSERT_EQ(DumpAllocMemory(), 0);
    // Total and count are taken before the frees so that they match what the dump has just
    // reported. The frees themselves add no lines, as these blocks are not empty.
    const int total = GetAllocTotalSize();
    const int count = GetAllocCount();
    ZR_FREE(first);
    ZR_FREE(second);
    ZR_FREE(third);

    const auto lines = Lines();
    ASSERT_GE(lines.size(), 7u);
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1], "Alloc memory dump");
    // Ids depend on how many blocks were made earlier in the process, so the five-character field,
    // padding included, is masked for the text comparison and only the difference between
    // neighbouring ids is checked.
    const std::regex id("ID:[0-9 ]{5}");
    const std::string expected[] = {
        // The line number is kept in 16 bits.
        DumpLine(2048, "dump/third.cpp", 4464, third) +
            "  data:<................> [00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00]",
        DumpLine(40, "dump/second.cpp", 22, second) +
            "  data:<xxxxxxxxxxxxxxxx> [78 78 78 78 78 78 78 78 78 78 78 78 78 78 78 78]",
        DumpLine(5, "dump/first.cpp", 11, first) + "  data:<AB.CD> [41 42 01 43 44]",
    };
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(std::regex_replace(lines[2 + i], id, "ID:*****"), expected[i]);
    EXPECT_EQ(IdOf(lines[2]), (IdOf(lines[3]) + 1) % 65536);

    char totals[128];
    snprintf(totals, sizeof(totals), "\tTotal size:%d(%.3fkb)  Alloc num:%d", total, total / 1024.0, count);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], totals);
    EXPECT_EQ(lines.back(), "");
    // An empty line and the title come first, then one line per live block, then the totals and a
    // closing empty line. Blocks from outside this test are counted too; being older, they follow
    // the three above.
    EXPECT_EQ(static_cast<int>(lines.size()), 2 + count + 2);
}

TEST_F(MemoryTest, EndReportIsTheDump)
{
    void* leak = AllocMemory(9, "leak.cpp", 5);
    // The report does not release what it lists, so the leaked block is still valid and is freed
    // afterwards.
    ASSERT_EQ(EndMemoryManager(), 0);
    ZR_FREE(leak);
    const auto lines = Lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[1], "Alloc memory dump");
    EXPECT_NE(lines[2].find("file:leak.cpp "), std::string::npos) << lines[2];
}

TEST_F(MemoryTest, FailedAllocationsReturnNullAndKeepTheOldBlock)
{
    EXPECT_EQ(ZR_ALLOC(SIZE_MAX / 2), nullptr);
    char* block = static_cast<char*>(ZR_ALLOC(8));
    memcpy(block, "keepme!", 8);
    const int total = GetAllocTotalSize();
    // Adding the block overhead to this size would wrap around: SIZE_MAX - 8 + 144 comes to 135
    // bytes, a request that could succeed. A null result shows that the sum is not taken at face
    // value.
    EXPECT_EQ(ZR_REALLOC(block, SIZE_MAX - 8), nullptr);
    EXPECT_STREQ(block, "keepme!");
    EXPECT_EQ(GetAllocTotalSize(), total);
    ZR_FREE(block);
    // Both failures wrote the full dump.
    int dumps = 0;
    for (const std::string& line : Lines()) dumps += line == "Alloc memory dump";
    EXPECT_EQ(dumps, 2);
}

TEST_F(MemoryTest, ThreadsShareTheAllocator)
{
    const int count = GetAllocCount();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            // The blocks stay within the thread that made them; what the threads contend for is
            // the allocator's own list and totals.
            void* held[16] = {};
            for (int i = 0; i < 4000; ++i) {
                void*& slot = held[i % 16];
                // An empty slot gets 1 to 64 bytes. A filled one is resized to 1 to 100 bytes when
                // i is a multiple of 3 and otherwise left alone, so the threads mix all three
                // operations at different moments.
                slot = slot == nullptr ? ZR_ALLOC(i % 64 + 1) : (i % 3 == 0 ? ZR_REALLOC(slot, i % 100 + 1) : slot);
                if (i % 5 == 0) {
                    ZR_FREE(slot);
                    slot = nullptr;
                }
            }
            // Slots that are empty at the end hold null, which ZR_FREE accepts.
            for (void* block : held) ZR_FREE(block);
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(GetAllocCount(), count);
    EXPECT_EQ(CheckAllocMemory(), 0);
}

// Corruption: the report, then the process ends. Each case damages one block
// and triggers the check in a different way.
class MemoryCorruptionTest : public MemoryTest, public ::testing::WithParamInterface<int> {};

TEST_P(MemoryCorruptionTest, ReportNamesTheBlockAndEndsTheProcess)
{
    const int trigger = GetParam();
    // The statement runs in a child process, so the damage and the exit do not touch the test's
    // own process, which afterwards reads the report from Log.txt.
    EXPECT_EXIT(
        {
            // A zero-byte block is logged with its id; the next block gets the next one.
            ZR_FREE(AllocMemory(0, "probe.cpp", 1));
            unsigned char* block = static_cast<unsigned char*>(AllocMemory(8, "Main/ZrOverrun.cpp", 4321));
            void* newer = trigger == 4 ? ZR_ALLOC(16) : nullptr;
            memcpy(block, "payload", 8);
            if (trigger == 3) block[-1] = 0x11; // before the data: guard 1
            else block[8] = 0x11;               // one byte past the end: guard 2
            if (trigger == 0 || trigger == 3) ZR_FREE(block);
            else if (trigger == 1) CheckAllocMemory();
            else if (trigger == 2) ZR_REALLOC(block, 4096);
            else if (trigger == 4) ZR_FREE(newer); // relinks the damaged neighbour
            else ZR_ALLOC(4);                      // links a block next to it
            ZR_FREE(block);
        },
        ::testing::ExitedWithCode(255), "");

    const auto lines = Lines();
    // Two lines come from the empty probe block, then the message, three hex rows for the header
    // and its two copies, and three lines describing the block. The 8-byte block is not logged
    // when made, as the diagnostics are off.
    ASSERT_EQ(lines.size(), 9u);
    const int id = (IdOf(lines[0]) + 1) % 65536;
    EXPECT_EQ(lines[2], "以下のメモリ確保情報が破損しました、強制終了します");
    // A row prints the whole header in two halves, in groups of 4 bytes: 2 * 16 = 32 bytes with
    // 4-byte pointers and 2 * 24 = 48 with 8-byte ones. A change in the header's size must be
    // carried over here.
    const std::string hexRow = sizeof(void*) == 4 ? "(([0-9a-f]{2} ){3}[0-9a-f]{2}  ){3}([0-9a-f]{2} ){3}[0-9a-f]{2}    "
                                                    "(([0-9a-f]{2} ){3}[0-9a-f]{2}  ){3}([0-9a-f]{2} ){3}[0-9a-f]{2}"
                                                  : "(([0-9a-f]{2} ){3}[0-9a-f]{2}  ){5}([0-9a-f]{2} ){3}[0-9a-f]{2}    "
                                                    "(([0-9a-f]{2} ){3}[0-9a-f]{2}  ){5}([0-9a-f]{2} ){3}[0-9a-f]{2}";
    EXPECT_TRUE(std::regex_match(lines[3], std::regex("HEAD  BASE:" + hexRow))) << lines[3];
    EXPECT_TRUE(std::regex_match(lines[4], std::regex("HEAD TEMP1:" + hexRow))) << lines[4];
    EXPECT_TRUE(std::regex_match(lines[5], std::regex("HEAD TEMP2:" + hexRow))) << lines[5];
    // The damaged copy differs from the header in exactly the written byte.
    const std::string& damaged = trigger == 3 ? lines[4] : lines[5];
    // Both labels, "HEAD  BASE:" and "HEAD TEMP1:", are 11 characters long, so cutting there
    // leaves just the bytes.
    EXPECT_NE(damaged.substr(11), lines[3].substr(11));
    const std::string& intact = trigger == 3 ? lines[5] : lines[4];
    EXPECT_EQ(intact.substr(11), lines[3].substr(11));
    // An overrun hits the first byte of guard 2, so its row starts with 11. The underrun hits the
    // last byte of guard 1, so the start of that row still equals the header's.
    EXPECT_EQ(damaged.substr(11, 2), trigger == 3 ? lines[3].substr(11, 2) : "11");

    char place[96];
    snprintf(place, sizeof(place), "file:%-26s  line:%-5d  ID:%-5d", "n/ZrOverrun.cpp", 4321, id);
    EXPECT_NE(lines[6].find(place), std::string::npos) << lines[6];
    EXPECT_NE(lines[6].find("data:<payload.>"), std::string::npos) << lines[6];
    EXPECT_EQ(lines[7].find("\tsize:         8("), 0u) << lines[7];
    EXPECT_EQ(lines[8].find("\tsize:         8("), 0u) << lines[8];
}

// A relinked neighbour gets only its link rewritten: a guard's copy of that
// link damaged by an underrun is reported at the relink, before the rewrite
// could make the copies agree again.
TEST_F(MemoryTest, ADamagedLinkOfANeighbourIsReportedWhenItIsRelinked)
{
    // The written index is 28 - 32 = -4 or 32 - 48 = -16 from the data. Flipping one bit changes
    // the byte whatever it held. If the relink reports nothing, the child leaves with 0 and the
    // expected code 255 fails the test.
    EXPECT_EXIT(
        {
            unsigned char* block = static_cast<unsigned char*>(AllocMemory(8, "Main/ZrUnderrun.cpp", 77));
            // Guard 1 ends the 32 or 48 bytes before the data; its "previous" link
            // sits at offset 28 (4-byte pointers) or 32 (8-byte pointers) of it.
            const int headerBytes = GetAllocBlockOverhead() / 3;
            const int previousAt = sizeof(void*) == 4 ? 28 : 32;
            block[previousAt - headerBytes] ^= 0x40;
            ZR_ALLOC(4); // becomes the newest: the damaged block's "previous" is rewritten
            _Exit(0);
        },
        ::testing::ExitedWithCode(255), "");
    const auto lines = Lines();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "以下のメモリ確保情報が破損しました、強制終了します");
    EXPECT_NE(lines[4].find("line:77"), std::string::npos) << lines[4];
}

std::string TriggerName(const ::testing::TestParamInfo<int>& info)
{
    // The parameter is the index, so the order must follow the trigger numbers tested in the
    // corruption case: 3 is the underrun, 4 the freed neighbour.
    static const char* const names[] = {"OverrunAtFree",      "OverrunAtCheck",
                                        "OverrunAtRealloc",   "UnderrunAtFree",
                                        "OverrunAtNeighbourFree", "OverrunAtNextAlloc"};
    return names[info.param];
}

// The range excludes its end and gives 0 to 5, one value per name; a further trigger needs both a
// name and a larger end.
INSTANTIATE_TEST_SUITE_P(Triggers, MemoryCorruptionTest, ::testing::Range(0, 6), TriggerName);
