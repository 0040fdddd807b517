// ZrTime: the library's clocks and the system report written at every start
// (library version, processor count, Windows version, processor speed,
// instruction-set level, vendor and name). The report's wording and
// decisions live in ZrTime.cpp; the bindings supply the clocks and the
// operating system's facts (ZrTimePlatform.h).
// The processor is identified with the x86 identification instruction.
#ifndef ZR_TIME_H
#define ZR_TIME_H

#include <Zorvik.h>

#include <stddef.h>
#include <stdint.h>

namespace Zorvik {

// OsVersionCode values.
enum {
    OSVER_WIN31 = 0, // also every version not listed
    OSVER_WIN95 = 1,
    OSVER_WIN98 = 2,
    OSVER_WINME = 3,
    OSVER_WINNT351 = 0x104,
    OSVER_WINNT4 = 0x105,
    OSVER_WIN2000 = 0x106,
    OSVER_WINXP = 0x107,
    OSVER_WINVISTA = 0x108,
    OSVER_WIN7 = 0x109,
    OSVER_WIN8 = 0x10A
};

// Operating-system families of the version information.
enum {
    OS_PLATFORM_WIN32S = 0,
    OS_PLATFORM_WIN9X = 1,
    OS_PLATFORM_NT = 2,
    OS_PLATFORM_OTHER = 3 // not Windows: the binding names the system itself
};

extern int OsVersionCode;

// What the report found; filled by WriteSystemReport.
struct SYSTEM_INFO_RECORD {
    int processorCount;
    char osText[96];            // "Windows" + suffix (or the binding's own name)
    int directXVersion;         // 0x70000: no detection takes place
    int timerPeriod;            // the multimedia timer's minimum period begun by the report
    int instructionLevel;       // 0 no identification, 1, 3 MMX, 4 + SSE, 5 + SSE2
    int useMmx;
    int useSse;
    int useSse2;
    int processorSpeed;         // MHz, measured; 0 without a time-stamp counter
    int64_t clocksPerSecond;    // time-stamp ticks per second, measured
    char processorVendor[13];
    char processorName[49];     // empty without a brand string
};

extern SYSTEM_INFO_RECORD SystemInfo;

// Logical processors as the report found them (at least 1).
int GetProcessorCount();

// Facts from the operating system, read by the binding.
struct SYSTEM_FACTS {
    int processorCount;
    int osPlatform;          // OS_PLATFORM_*
    int osMajor;
    int osMinor;
    int osBuild;
    char servicePack[128];   // the service-pack text (Windows) or the kernel's version text
    char osName[64];         // OS_PLATFORM_OTHER only
};

// The processor's identification.
struct PROCESSOR_IDENTITY {
    int hasCpuid;
    uint32_t features;       // leaf 1, EDX
    char vendor[13];
    int hasBrand;
    char brand[49];
};

enum {
    CPU_FEATURE_TSC = 1u << 4,
    CPU_FEATURE_MMX = 1u << 23,
    CPU_FEATURE_SSE = 1u << 25,
    CPU_FEATURE_SSE2 = 1u << 26
};

// Writes the report into the log; called once by every start.
int WriteSystemReport();
// The report from given facts and clocks (WriteSystemReport passes the real
// ones). readTimeStamp is null without a time-stamp counter; milliCount
// returns -1 while no clock is available (the speed is then not measured).
int WriteSystemReportFrom(const SYSTEM_FACTS& facts, const PROCESSOR_IDENTITY& processor,
                          uint64_t (*readTimeStamp)(), int (*milliCount)());

// The OS text's suffix ("XP", "7", "95OSR2" ...) and the version code.
int ChooseOsVersion(int platform, int major, int minor, const char* servicePack, char* suffix, size_t suffixSize);
int InstructionSetLevel(int hasCpuid, uint32_t features);
void ReadProcessorIdentity(PROCESSOR_IDENTITY* processor);
uint64_t ReadTimeStamp();

} // namespace Zorvik

#endif
