// The Windows clocks and system facts against Wine's real Win32: the
// performance-counter and multimedia-timer routes of GetMicroCount, the
// version information behind the OS line and the report's lines.
#include "Windows/ZrPlatformLibs.h"
#include "ZrLibraryState.h"
#include "ZrLog.h"
#include "ZrTime.h"
#include "ZrTimePlatform.h"

#include "WinTestSupport.h"

#include <Zorvik.h>

#include <gtest/gtest.h>

#include <windows.h>

#include <regex>
#include <string>
#include <vector>

using namespace Zorvik;
using ZorvikTest::LogTextLines;
using ZorvikTest::ReadFileBytes;
using ZorvikTest::ScopedStartDirectory;

// Holds the library's clock readings, local date, system facts and written report against values
// the tests take straight from Win32. The clock test forces each route of GetMicroCount through
// the shared Library.UseHighResCounter, then puts the old value back. The report test writes its
// lines to Log.txt in the test's own directory and reads them back as text. Both load the platform
// libraries first, and the log folder is set before the log starts.
TEST(WinClock, MicroCountOnBothTimeBases)
{
    LoadPlatformLibraries();
    ASSERT_NE(PlatformLibs.timeGetTime, nullptr);
    const int saved = Library.UseHighResCounter;
    for (int highRes : {1, 0}) {
        Library.UseHighResCounter = highRes;
        const long long first = GetMicroCount();
        ASSERT_GE(first, 0) << highRes;
        Sleep(30);
        const long long elapsed = GetMicroCount() - first;
        // The floor lies 10 ms under the sleep to allow for a coarse timer, the ceiling far above
        // it for a busy machine.
        EXPECT_GE(elapsed, 20000) << highRes;
        EXPECT_LT(elapsed, 3000000) << highRes;
    }
    // The counter route agrees with the counter itself.
    Library.UseHighResCounter = 1;
    LARGE_INTEGER counter, frequency;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    // Whole seconds and the remainder are scaled apart, since ticks times 1000000 could overflow
    // 64 bits on a long-running machine. At 10000000 ticks a second, 25000000 ticks give 2 *
    // 1000000 + 500000 = 2500000.
    const long long expected = static_cast<long long>(counter.QuadPart / frequency.QuadPart) * 1000000 +
                               (counter.QuadPart % frequency.QuadPart) * 1000000 / frequency.QuadPart;
    const long long micro = GetMicroCount();
    EXPECT_GE(micro, expected);
    EXPECT_LT(micro - expected, 100000);
    Library.UseHighResCounter = saved;
}

TEST(WinClock, LocalDateTimeMatchesTheSystem)
{
    SYSTEMTIME system;
    GetLocalTime(&system);
    LOCAL_DATE_TIME record;
    ASSERT_EQ(ReadLocalDateTime(&record), 0);
    EXPECT_EQ(record.year, system.wYear);
    EXPECT_EQ(record.month, system.wMonth);
    // Only a range check for day and hour: either can roll over between the two reads.
    EXPECT_GE(record.day, 1);
    EXPECT_LE(record.hour, 23);
}

TEST(WinSystemReport, FactsAndLines)
{
    SYSTEM_FACTS facts;
    ReadSystemFacts(&facts);
    // What Windows itself says, asked here and not through the library.
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    OSVERSIONINFOEXA version;
    ZeroMemory(&version, sizeof(version));
    // GetVersionExA tells the extended structure from the short one by this size, so it must be
    // set before the call.
    version.dwOSVersionInfoSize = sizeof(version);
    ASSERT_TRUE(GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&version)));
    EXPECT_EQ(facts.osPlatform, OS_PLATFORM_NT);
    EXPECT_EQ(facts.osMajor, (int)version.dwMajorVersion);
    EXPECT_EQ(facts.osMinor, (int)version.dwMinorVersion);
    EXPECT_EQ(facts.osBuild, (int)version.dwBuildNumber);
    EXPECT_EQ(facts.processorCount, (int)system.dwNumberOfProcessors);

    ScopedStartDirectory dir;
    LoadPlatformLibraries();
    SetLogFolder(dir.Path().c_str());
    ASSERT_EQ(StartLog(), 0);
    ASSERT_EQ(WriteSystemReport(), 0);
    EndMinimumTimerPeriod();
    const auto lines = LogTextLines(ReadFileBytes(dir.File("Log.txt")));
    SetLogFolder("");

    // Stops here on a short log, because the fixed indexes below would read past the end.
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[0], "システムの情報を出力します");
    EXPECT_EQ(lines[1], "\tZorvik Ver3.12d");
    EXPECT_EQ(lines[2], "\t論理プロセッサの数 : " + std::to_string(system.dwNumberOfProcessors));
    // A fresh 32-bit Wine prefix is Windows 7 SP1, build 7601.
    ASSERT_EQ(version.dwMajorVersion, 6u);
    ASSERT_EQ(version.dwMinorVersion, 1u);
    char os[256];
    // Build 7601 with "Service Pack 1" gives "Build 7601 Service Pack 1" between the brackets.
    snprintf(os, sizeof(os), "\tＯＳ  Windows7 ( Build %lu %s )", version.dwBuildNumber, version.szCSDVersion);
    EXPECT_EQ(lines[3], os);
    EXPECT_EQ(OsVersionCode, OSVER_WIN7);
    EXPECT_GE(SystemInfo.timerPeriod, 1);
    EXPECT_EQ(SystemInfo.instructionLevel, 5);
    EXPECT_GT(SystemInfo.processorSpeed, 0);
    // The whole line must match: 2.40GHz passes, 2.4GHz does not.
    EXPECT_TRUE(std::regex_match(lines[4], std::regex("\t現時点のＣＰＵ動作速度：大体[0-9]+\\.[0-9]{2}GHz")))
        << lines[4];
    bool vendor = false;
    // rfind from position 0 is a prefix test; the vendor line may stand anywhere in the report.
    for (const std::string& line : lines) vendor = vendor || line.rfind("\tＣＰＵベンダ：", 0) == 0;
    EXPECT_TRUE(vendor);
}
