// The clocks, the OS text and version code, the instruction-set level and
// the system report's lines.
#include "ZrLog.h"
#include "ZrTime.h"
#include "ZrTimePlatform.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string.h>
#include <time.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

using namespace Zorvik;
using ZorvikTest::ReadFileBytes;
using ZorvikTest::SplitCrLfLines;

namespace {

// Gives each test a log in its own temporary folder. A test has the report written there, reads it
// back through Lines and compares it with the text it expects.
class SystemReportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The folder must be set before StartLog, so that the log read back by Lines is created in
        // it.
        SetLogFolder(dir.Path().c_str());
        ASSERT_EQ(StartLog(), 0);
        // The fake clock is static and keeps its value between tests, so each one starts it from
        // zero.
        FakeMilli = 0;
    }
    void TearDown() override { SetLogFolder(""); }
    std::vector<std::string> Lines() const
    {
        std::vector<std::string> lines = SplitCrLfLines(ReadFileBytes(dir.File("Log.txt")));
        static const std::regex stamp("^[0-9]+:");
        // The number and colon at the head of a line depend on when it was written. Without them a
        // line compares as fixed text, and its leading tab stays.
        for (std::string& line : lines) line = std::regex_replace(line, stamp, "", std::regex_constants::format_first_only);
        return lines;
    }


public:
    // Static and public because the fake clock functions are plain functions without a fixture
    // object to read from.
    static int FakeMilli;

protected:
    ZorvikTest::TempDir dir;
};
int SystemReportTest::FakeMilli = 0;

// A 3 GHz counter against a clock that moves 10 ms per look.
int FakeMilliCount() { return SystemReportTest::FakeMilli += 10; }
// It reads the time without moving it: after one look at the clock it gives 10 * 3000000 =
// 30000000 ticks. Only FakeMilliCount makes time pass, so a loop waiting on the clock ends without
// real waiting.
uint64_t FakeTimeStamp() { return static_cast<uint64_t>(SystemReportTest::FakeMilli) * 3000000u; }
// Stands for a clock that cannot be read.
int NoMilliCount() { return -1; }

SYSTEM_FACTS WindowsFacts(int platform, int major, int minor, int build, const char* servicePack)
{
    SYSTEM_FACTS facts;
    // Fields not set below are zero instead of whatever was on the stack.
    memset(&facts, 0, sizeof(facts));
    facts.processorCount = 4;
    facts.osPlatform = platform;
    facts.osMajor = major;
    facts.osMinor = minor;
    facts.osBuild = build;
    snprintf(facts.servicePack, sizeof(facts.servicePack), "%s", servicePack);
    return facts;
}

PROCESSOR_IDENTITY Processor(int hasCpuid, uint32_t features, const char* brand)
{
    PROCESSOR_IDENTITY processor;
    memset(&processor, 0, sizeof(processor));
    processor.hasCpuid = hasCpuid;
    processor.features = features;
    // Thirteen bytes are the twelve letters and the terminator.
    memcpy(processor.vendor, "GenuineIntel", 13);
    // Without a brand, hasBrand stays 0 from the memset, and the report leaves out the name line.
    if (brand != nullptr) {
        processor.hasBrand = 1;
        snprintf(processor.brand, sizeof(processor.brand), "%s", brand);
    }
    return processor;
}

} // namespace

TEST(OsVersionTest, TextAndCode)
{
    struct Case {
        int platform, major, minor;
        const char* servicePack;
        const char* suffix;
        int code;
    };
    // The letter in the service pack counts only together with the version: " C" makes 4.0 into
    // 95OSR2 but leaves 4.10 as plain 98, where " A " gives 98SE. Numbers between the known ones,
    // such as 4.50 or NT 5.2, get an empty suffix and the oldest code.
    const Case cases[] = {
        {OS_PLATFORM_WIN32S, 3, 10, "", "3.1", OSVER_WIN31},
        {OS_PLATFORM_WIN9X, 4, 0, "", "95", OSVER_WIN95},
        {OS_PLATFORM_WIN9X, 4, 0, " C", "95OSR2", OSVER_WIN95},
        {OS_PLATFORM_WIN9X, 4, 10, "", "98", OSVER_WIN98},
        {OS_PLATFORM_WIN9X, 4, 10, " A ", "98SE", OSVER_WIN98},
        {OS_PLATFORM_WIN9X, 4, 10, " C", "98", OSVER_WIN98},
        {OS_PLATFORM_WIN9X, 4, 90, "", "Me", OSVER_WINME},
        {OS_PLATFORM_WIN9X, 4, 50, "", "", OSVER_WIN31},
        {OS_PLATFORM_NT, 3, 51, "", "NT 3.51", OSVER_WINNT351},
        {OS_PLATFORM_NT, 4, 0, "Service Pack 6", "4.0", OSVER_WINNT4},
        {OS_PLATFORM_NT, 5, 0, "", "2000", OSVER_WIN2000},
        {OS_PLATFORM_NT, 5, 1, "Service Pack 3", "XP", OSVER_WINXP},
        {OS_PLATFORM_NT, 5, 2, "", "", OSVER_WIN31},
        {OS_PLATFORM_NT, 6, 0, "", "Vista", OSVER_WINVISTA},
        {OS_PLATFORM_NT, 6, 1, "Service Pack 1", "7", OSVER_WIN7},
        {OS_PLATFORM_NT, 6, 2, "", "8", OSVER_WIN8},
        // Not listed: no suffix, treated as the oldest systems.
        {OS_PLATFORM_NT, 6, 3, "", "", OSVER_WIN31},
        {OS_PLATFORM_NT, 10, 0, "", "", OSVER_WIN31},
    };
    for (const Case& c : cases) {
        // The old content shows that a version without a name clears the buffer instead of leaving
        // it as it was.
        char suffix[32] = "junk";
        EXPECT_EQ(ChooseOsVersion(c.platform, c.major, c.minor, c.servicePack, suffix, sizeof(suffix)), c.code)
            << c.major << "." << c.minor;
        EXPECT_STREQ(suffix, c.suffix);
    }
}

TEST(InstructionSetTest, Levels)
{
    const uint32_t mmx = CPU_FEATURE_MMX, sse = CPU_FEATURE_SSE, sse2 = CPU_FEATURE_SSE2;
    // Without the identification instruction the feature bits are ignored, even when all are set.
    EXPECT_EQ(InstructionSetLevel(0, mmx | sse | sse2), 0);
    EXPECT_EQ(InstructionSetLevel(1, 0), 1);
    EXPECT_EQ(InstructionSetLevel(1, sse | sse2), 1); // SSE without MMX counts for nothing
    EXPECT_EQ(InstructionSetLevel(1, mmx), 3);
    // Each level needs the one below it, so SSE2 without SSE stays at the MMX level.
    EXPECT_EQ(InstructionSetLevel(1, mmx | sse2), 3);
    EXPECT_EQ(InstructionSetLevel(1, mmx | sse), 4);
    EXPECT_EQ(InstructionSetLevel(1, mmx | sse | sse2), 5);
}

TEST_F(SystemReportTest, FullReport)
{
    const uint32_t features = CPU_FEATURE_TSC | CPU_FEATURE_MMX | CPU_FEATURE_SSE | CPU_FEATURE_SSE2;
    ASSERT_EQ(WriteSystemReportFrom(WindowsFacts(OS_PLATFORM_NT, 6, 1, 7601, "Service Pack 1"),
                                    Processor(1, features, "  Test CPU @ 3.00GHz"), FakeTimeStamp, FakeMilliCount),
              0);
    const std::vector<std::string> expected = {
        "システムの情報を出力します",
        "\tZorvik Ver3.12d",
        "\t論理プロセッサの数 : 4",
        "\tＯＳ  Windows7 ( Build 7601 Service Pack 1 )",
        "\t現時点のＣＰＵ動作速度：大体3.00GHz",
        "\tＭＭＸ命令を使用します",
        "\tＳＳＥ命令が使用可能です",
        "\tＳＳＥ２命令が使用可能です",
        "\tＣＰＵベンダ：GenuineIntel",
        "\tＣＰＵ名：  Test CPU @ 3.00GHz",
    };
    EXPECT_EQ(Lines(), expected);
    EXPECT_EQ(OsVersionCode, OSVER_WIN7);
    EXPECT_STREQ(SystemInfo.osText, "Windows7");
    EXPECT_EQ(GetProcessorCount(), 4);
    EXPECT_EQ(SystemInfo.directXVersion, 0x70000);
    // The fake counter gains 3000000 ticks per millisecond, so any measured span gives 3000000000
    // per second. That is 3000 here and 3.00GHz in the log.
    EXPECT_EQ(SystemInfo.processorSpeed, 3000);
    EXPECT_EQ(SystemInfo.clocksPerSecond, 3000000000LL);
    EXPECT_EQ(SystemInfo.useMmx + SystemInfo.useSse + SystemInfo.useSse2, 3);
    // The report indents its lines by a tab and must take that back, or everything logged later
    // would be shifted.
    EXPECT_EQ(GetLogIndent(), 0);
}

TEST_F(SystemReportTest, MissingFactsShortenTheReport)
{
    // No identification instruction: no speed, vendor or name lines.
    WriteSystemReportFrom(WindowsFacts(OS_PLATFORM_NT, 10, 0, 19045, ""), Processor(0, 0, "x"), FakeTimeStamp,
                          FakeMilliCount);
    std::vector<std::string> lines = Lines();
    // Heading, version, processor count, system and the missing instruction make five lines. The
    // brand "x" was passed in but must not appear.
    ASSERT_EQ(lines.size(), 5u);
    // The unlisted version leaves the bare name, and the empty service pack leaves two spaces
    // before the bracket.
    EXPECT_EQ(lines[3], "\tＯＳ  Windows ( Build 19045  )");
    EXPECT_EQ(lines[4], "\tＣＰＵＩＤ命令は使えません");
    EXPECT_EQ(OsVersionCode, OSVER_WIN31);
    EXPECT_EQ(SystemInfo.useMmx, 0);
}

TEST_F(SystemReportTest, NoMmxNoCounterNoClock)
{
    // Identification without MMX; a counter but no clock to time it by.
    WriteSystemReportFrom(WindowsFacts(OS_PLATFORM_WIN9X, 4, 10, 2222, " A "), Processor(1, CPU_FEATURE_TSC, nullptr),
                          FakeTimeStamp, NoMilliCount);
    // The vendor line still comes after the missing MMX, since it needs only the identification
    // instruction. The speed line is gone because the counter has no clock to be measured against.
    const std::vector<std::string> expected = {
        "システムの情報を出力します", "\tZorvik Ver3.12d", "\t論理プロセッサの数 : 4",
        "\tＯＳ  Windows98SE ( Build 2222  A  )", "\tＭＭＸは使えません", "\tＣＰＵベンダ：GenuineIntel",
    };
    EXPECT_EQ(Lines(), expected);
    // SystemInfo is shared by all tests in the process, so this also catches a speed left over
    // from an earlier report.
    EXPECT_EQ(SystemInfo.processorSpeed, 0);
}

TEST_F(SystemReportTest, RealReportOnThisMachine)
{
    ASSERT_EQ(WriteSystemReport(), 0);
    const std::vector<std::string> lines = Lines();
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0], "システムの情報を出力します");
    // A search from the end limited to position 0 is a test for how the line begins. The rest of
    // the line differs from machine to machine.
    EXPECT_EQ(lines[2].rfind("\t論理プロセッサの数 : ", 0), 0u);
    EXPECT_EQ(lines[3].rfind("\tＯＳ  ", 0), 0u);
    EXPECT_GE(GetProcessorCount(), 1);
#if defined(__x86_64__)
    EXPECT_EQ(SystemInfo.instructionLevel, 5); // every x86-64 processor has SSE2
    EXPECT_GT(SystemInfo.processorSpeed, 0);
#endif
}

TEST(ClockTest, MicroCountFollowsRealTime)
{
    const long long first = GetMicroCount();
    ASSERT_GE(first, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const long long second = GetMicroCount();
    // The sleep lasts at least 20 ms, which is 20000 microseconds. The two bounds also catch a
    // wrong unit: milliseconds would give about 20 and nanoseconds about 20000000. The upper one
    // leaves seconds of room for a busy machine.
    EXPECT_GE(second - first, 20000);
    EXPECT_LT(second - first, 5000000);
}

TEST(ClockTest, LocalDateTime)
{
    EXPECT_EQ(ReadLocalDateTime(nullptr), -1);
    LOCAL_DATE_TIME record;
    const time_t before = time(nullptr);
    ASSERT_EQ(ReadLocalDateTime(&record), 0);
    struct tm local;
    localtime_r(&before, &local);
    // The year is stored in full, while the C library counts from 1900. The remaining fields are
    // checked only for their ranges, because the clock moves on between the two readings.
    EXPECT_EQ(record.year, local.tm_year + 1900);
    // Months run from 1 to 12 here, unlike tm_mon, which starts at 0.
    EXPECT_GE(record.month, 1);
    EXPECT_LE(record.month, 12);
    EXPECT_GE(record.day, 1);
    EXPECT_LE(record.day, 31);
    EXPECT_LE(record.hour, 23);
    EXPECT_LE(record.minute, 59);
    // 60 is allowed for a leap second.
    EXPECT_LE(record.second, 60);
}
