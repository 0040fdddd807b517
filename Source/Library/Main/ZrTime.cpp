// ZrTime: the system report and the decisions behind it (the OS text and
// version code, the instruction-set level, the processor's speed). Depends on
// ZrLog, ZrPlatform (millisecond clock) and the bindings' ReadSystemFacts.
// The processor is read with the x86 identification and time-stamp
// instructions; on other processors the report says it has neither.
#include "ZrTime.h"
#include "ZrTimePlatform.h"

#include "ZrLog.h"
#include "ZrPlatform.h"
#include "ZrString.h"

#include <stdio.h>
#include <string.h>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>      // __get_cpuid, __get_cpuid_max
#include <x86intrin.h>  // __rdtsc
#define ZR_HAVE_X86 1
#endif

namespace Zorvik {

static const char LIBRARY_VERSION_TEXT[] = "3.12d";

// Holds the Windows 3.1 code until WriteSystemReportFrom sets it. ChooseOsVersion returns the same
// code for a version it does not recognise.
int OsVersionCode = OSVER_WIN31;
// Zero until the report runs; WriteSystemReportFrom clears and refills it on each call.
SYSTEM_INFO_RECORD SystemInfo;

// Gives 1 before the report has run, or when the facts carried no count, so a caller can divide by
// it or size by it.
int GetProcessorCount() { return SystemInfo.processorCount > 0 ? SystemInfo.processorCount : 1; }

// Fills suffix with the text that follows "Windows" in the report and returns the matching code.
// Platform 9x, minor 10, service text " A" gives "98SE"; NT 5.1 gives "XP". A combination not
// listed keeps the starting values: empty text and OSVER_WIN31.
int ChooseOsVersion(int platform, int major, int minor, const char* servicePack, char* suffix, size_t suffixSize)
{
    const char* text = "";
    const char* extra = "";
    int code = OSVER_WIN31;
    // The 95 family marks its second editions in the service text: " C" OSR2, " A" SE.
    const char mark = servicePack != nullptr && servicePack[0] != '\0' ? servicePack[1] : '\0';
    if (platform == OS_PLATFORM_WIN32S) {
        text = "3.1";
    } else if (platform == OS_PLATFORM_WIN9X) {
        if (minor == 0) {
            text = "95";
            code = OSVER_WIN95;
            if (mark == 'C') extra = "OSR2";
        } else if (minor == 10) {
            text = "98";
            code = OSVER_WIN98;
            if (mark == 'A') extra = "SE";
        } else if (minor == 90) {
            text = "Me";
            code = OSVER_WINME;
        }
    } else if (platform == OS_PLATFORM_NT) {
        // Major 3 and 4 match whatever the minor number is; from 5 on, both must match.
        if (major == 3) {
            text = "NT 3.51";
            code = OSVER_WINNT351;
        } else if (major == 4) {
            text = "4.0";
            code = OSVER_WINNT4;
        } else if (major == 5 && minor == 0) {
            text = "2000";
            code = OSVER_WIN2000;
        } else if (major == 5 && minor == 1) {
            text = "XP";
            code = OSVER_WINXP;
        } else if (major == 6 && minor == 0) {
            text = "Vista";
            code = OSVER_WINVISTA;
        } else if (major == 6 && minor == 1) {
            text = "7";
            code = OSVER_WIN7;
        } else if (major == 6 && minor == 2) {
            text = "8";
            code = OSVER_WIN8;
        }
    }
    // A null suffix or a zero size skips only the text; the code is still returned. Text too long
    // for the buffer is cut and terminated.
    if (suffix != nullptr && suffixSize > 0) snprintf(suffix, suffixSize, "%s%s", text, extra);
    return code;
}

// Each test assumes the ones before it passed, so a processor reporting SSE2 but not SSE stays at
// level 3. Level 2 is never returned.
int InstructionSetLevel(int hasCpuid, uint32_t features)
{
    if (!hasCpuid) return 0;
    if (!(features & CPU_FEATURE_MMX)) return 1;
    if (!(features & CPU_FEATURE_SSE)) return 3;
    if (!(features & CPU_FEATURE_SSE2)) return 4;
    return 5;
}

void ReadProcessorIdentity(PROCESSOR_IDENTITY* processor)
{
    // Where no identification is possible the record stays all zero, which InstructionSetLevel
    // turns into level 0.
    memset(processor, 0, sizeof(*processor));
#ifdef ZR_HAVE_X86
    unsigned int highest = __get_cpuid_max(0, nullptr); // 0 when the instruction is missing
    if (highest == 0) return;
    unsigned int a, b, c, d;
    __cpuid(0, a, b, c, d);
    processor->hasCpuid = 1;
    // The twelve vendor letters arrive in the registers in the order b, d, c.
    memcpy(processor->vendor + 0, &b, 4);
    memcpy(processor->vendor + 4, &d, 4);
    memcpy(processor->vendor + 8, &c, 4);
    if (highest >= 1) {
        __cpuid(1, a, b, c, d);
        processor->features = d;
    }
    // The brand text takes three extended leaves of 16 bytes each, 48 in all, so the last one must
    // exist before any is read. The terminator goes at index 48.
    if (static_cast<unsigned int>(__get_cpuid_max(0x80000000u, nullptr)) >= 0x80000004u) {
        unsigned int* words = reinterpret_cast<unsigned int*>(processor->brand);
        for (unsigned int leaf = 0; leaf < 3; ++leaf)
            __cpuid(0x80000002u + leaf, words[leaf * 4], words[leaf * 4 + 1], words[leaf * 4 + 2], words[leaf * 4 + 3]);
        processor->brand[48] = '\0';
        processor->hasBrand = 1;
    }
#endif
}

uint64_t ReadTimeStamp()
{
#ifdef ZR_HAVE_X86
    return __rdtsc();
#else
    return 0;
#endif
}

// Ticks of the time-stamp counter over at least 100 ms of the millisecond clock.
static void MeasureProcessorSpeed(uint64_t (*readTimeStamp)(), int (*milliCount)())
{
    const int start = milliCount();
    // A negative clock reading, here or during the wait, gives up and leaves both speed fields at
    // zero.
    if (start < 0) return;
    const uint64_t first = readTimeStamp();
    int now = start;
    while (now >= 0 && now - start < 100) now = milliCount();
    if (now < 0) return;
    const uint64_t ticks = readTimeStamp() - first;
    // The interval is taken as 100 ms, so the result is approximate. 300,000,000 ticks give 3000
    // (MHz), 3,000,000,000 clocks per second and 3.00 in the log.
    SystemInfo.processorSpeed = static_cast<int>(ticks / 100000);
    SystemInfo.clocksPerSecond = static_cast<int64_t>(ticks * 10);
    WriteLogF("現時点のＣＰＵ動作速度：大体%.2fGHz", SystemInfo.processorSpeed / 1000.0);
}

int WriteSystemReportFrom(const SYSTEM_FACTS& facts, const PROCESSOR_IDENTITY& processor,
                          uint64_t (*readTimeStamp)(), int (*milliCount)())
{
    SYSTEM_INFO_RECORD& info = SystemInfo;
    // Must come before everything below: fields that a skipped step does not set, such as the
    // processor speed, then read as zero.
    memset(&info, 0, sizeof(info));

    WriteLog("システムの情報を出力します\n");
    LogIndentAdd();
    char line[256];
    FormatStringN(line, sizeof(line), "Zorvik Ver%s\n", LIBRARY_VERSION_TEXT);
    WriteLog(line);

    info.processorCount = facts.processorCount;
    WriteLogF("論理プロセッサの数 : %d", info.processorCount);

    WriteLog("ＯＳ  ");
    if (facts.osPlatform == OS_PLATFORM_OTHER) {
        OsVersionCode = OSVER_WIN31;
        FormatStringN(info.osText, sizeof(info.osText), "%s", facts.osName);
    } else {
        // Longest text is "NT 3.51", well within the 32 bytes.
        char suffix[32];
        OsVersionCode = ChooseOsVersion(facts.osPlatform, facts.osMajor, facts.osMinor, facts.servicePack, suffix,
                                        sizeof(suffix));
        FormatStringN(info.osText, sizeof(info.osText), "Windows%s", suffix);
    }
    FormatStringN(line, sizeof(line), "%s ( Build %d %s )", info.osText, facts.osBuild, facts.servicePack);
    WriteLogF("%s", line);

    info.directXVersion = 0x70000;
    info.timerPeriod = BeginMinimumTimerPeriod();

    info.instructionLevel = InstructionSetLevel(processor.hasCpuid, processor.features);
    // The size copied is that of the destination, so the vendor array in PROCESSOR_IDENTITY must
    // not be smaller.
    memcpy(info.processorVendor, processor.vendor, sizeof(info.processorVendor));
    info.processorVendor[12] = '\0';

    // A null readTimeStamp skips the measurement, and milliCount is then not called. Otherwise
    // this step busy-waits for about 100 ms.
    if (info.instructionLevel > 0 && (processor.features & CPU_FEATURE_TSC) && readTimeStamp != nullptr)
        MeasureProcessorSpeed(readTimeStamp, milliCount);

    switch (info.instructionLevel) {
    case 0: WriteLog("ＣＰＵＩＤ命令は使えません\n"); break;
    case 1: WriteLog("ＭＭＸは使えません\n"); break;
    // Reached by levels 3 to 5, which all have MMX.
    default:
        WriteLog("ＭＭＸ命令を使用します\n");
        if (info.instructionLevel >= 4) WriteLog("ＳＳＥ命令が使用可能です\n");
        if (info.instructionLevel >= 5) WriteLog("ＳＳＥ２命令が使用可能です\n");
        break;
    }
    info.useMmx = info.instructionLevel >= 3;
    info.useSse = info.instructionLevel >= 4;
    info.useSse2 = info.instructionLevel >= 5;

    if (info.instructionLevel > 0) {
        WriteLog("ＣＰＵベンダ：");
        WriteLog(info.processorVendor);
        WriteLog("\n");
        if (processor.hasBrand) {
            memcpy(info.processorName, processor.brand, sizeof(info.processorName));
            info.processorName[48] = '\0';
            WriteLogF("ＣＰＵ名：%s", info.processorName);
        }
    }
    // Pairs with LogIndentAdd above; an early return added between them would leave the log
    // indented.
    LogIndentSub();
    return 0;
}

int WriteSystemReport()
{
    SYSTEM_FACTS facts;
    // Whatever ReadSystemFacts leaves unset reads as zero or empty text.
    memset(&facts, 0, sizeof(facts));
    ReadSystemFacts(&facts);
    PROCESSOR_IDENTITY processor;
    ReadProcessorIdentity(&processor);
    return WriteSystemReportFrom(facts, processor, ReadTimeStamp, PlatformMilliCount);
}

long long GetMicroCount() { return PlatformMicroCount(); }

int ReadLocalDateTime(LOCAL_DATE_TIME* record) { return PlatformReadLocalDateTime(record); }

} // namespace Zorvik
