// The tracked allocator: the exact block layout of each target, the end
// report as the last lines of the log, and the process end on damage.
#include "ZrLog.h"
#include "ZrMemory.h"
#include "Windows/ZrPlatformLibs.h"

#include "WinTestSupport.h"

#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

using namespace Zorvik;
using ZorvikTest::LogTextLines;
using ZorvikTest::ReadFileBytes;
using ZorvikTest::ScopedStartDirectory;

// x86: size + 96 bytes. x64: 8-byte links make the header 40 bytes; it and
// each guard take 48, so that the user data keeps the x64 heap's 16-byte
// alignment.
#if defined(_WIN64)
const size_t POINTER_BYTES = 8, DATA_ALIGNMENT = 16;
const int BLOCK_OVERHEAD = 144;
#else
const size_t POINTER_BYTES = 4, DATA_ALIGNMENT = 8;
const int BLOCK_OVERHEAD = 96;
#endif

TEST(WinMemory, BlocksKeepTheTargetsLayout)
{
    EXPECT_EQ(sizeof(void*), POINTER_BYTES);
    EXPECT_EQ(GetAllocBlockOverhead(), BLOCK_OVERHEAD);
    void* block = ZR_ALLOC(10);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % DATA_ALIGNMENT, 0u);
    ZR_FREE(block);
}

TEST(WinMemory, EndReportClosesTheLog)
{
    ScopedStartDirectory dir;
    LoadPlatformLibraries(); // the log's clock
    SetLogFolder(dir.Path().c_str());
    ASSERT_EQ(StartLog(), 0);
    WriteLog("before\n");
    char* leak = static_cast<char*>(AllocMemory(4, "C:\\src\\Main\\ZrLeakTest.cpp", 42));
    memcpy(leak, "abc", 4);
    ASSERT_EQ(EndMemoryManager(), 0);
    // Taken while the leak is still allocated, so the figures match those the report has just
    // written.
    const int total = GetAllocTotalSize();
    const int count = GetAllocCount();
    ZR_FREE(leak);
    const auto lines = LogTextLines(ReadFileBytes(dir.File("Log.txt")));
    SetLogFolder("");

    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2], "Alloc memory dump");
    // rfind from position 0 makes this a prefix test. The file shows without its folders.
    EXPECT_EQ(lines[3].rfind("\tsize:         4(     0.004kb)  file:\\ZrLeakTest.cpp", 0), 0u) << lines[3];
    char address[16];
    // The freed pointer serves only as a number here and is not read through.
    snprintf(address, sizeof(address), "addr:%08x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(leak)));
    EXPECT_NE(lines[3].find(std::string(address) + "  data:<abc.> [61 62 63 00]"), std::string::npos) << lines[3];
    char totals[96];
    snprintf(totals, sizeof(totals), "\tTotal size:%d(%.3fkb)  Alloc num:%d", total, total / 1024.0, count);
    EXPECT_EQ(lines[lines.size() - 2], totals);
    EXPECT_EQ(lines.back(), "");
}

TEST(WinMemoryDeathTest, OverrunEndsTheProcess)
{
    // The statement runs in a child process, so its exit leaves the test program running. Index 8
    // is the first byte past the 8 requested, and freeing the block is the last step before the
    // expected exit.
    EXPECT_EXIT(
        {
            unsigned char* block = static_cast<unsigned char*>(ZR_ALLOC(8));
            block[8] = 0;
            ZR_FREE(block);
        },
        ::testing::ExitedWithCode(-1), "");
}
