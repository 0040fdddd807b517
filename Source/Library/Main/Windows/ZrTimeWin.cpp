// ZrTimeWin: the Windows binding of the clocks and the system facts: the
// performance counter (when the start's timer test chose it) or the
// multimedia timer, the local time, GetSystemInfo, GetVersionExA and the
// multimedia timer's minimum period. winmm's entry points come from the
// start's platform-library table and may be missing.
#include "ZrPlatformLibs.h"

#include "../ZrLibraryState.h"
#include "../ZrPlatform.h"
#include "../ZrString.h"
#include "../ZrTime.h"
#include "../ZrTimePlatform.h"

#include <stdio.h>
#include <string.h>

namespace Zorvik {

static int TimerPeriodBegun;

long long PlatformMicroCount()
{
    if (Library.UseHighResCounter) {
        // The frequency is fixed at boot; asking once is enough.
        static LARGE_INTEGER frequency;
        if (frequency.QuadPart == 0) QueryPerformanceFrequency(&frequency);
        LARGE_INTEGER counter;
        if (frequency.QuadPart > 0 && QueryPerformanceCounter(&counter)) {
            // counter * 1000000 overflows 64 bits after a few weeks at 10 MHz.
            uint32_t product[4];
            MultiplyU128(static_cast<uint64_t>(counter.QuadPart), 1000000u, product);
            uint64_t micro = 0;
            if (DivideU128(product, static_cast<uint64_t>(frequency.QuadPart), &micro) == 0)
                return static_cast<long long>(micro);
        }
    }
    const int milli = PlatformMilliCount();
    if (milli < 0) return -1;
    return static_cast<long long>(milli) * 1000;
}

int PlatformReadLocalDateTime(LOCAL_DATE_TIME* record)
{
    if (record == nullptr) return -1;
    SYSTEMTIME local;
    GetLocalTime(&local);
    record->year = local.wYear;
    record->month = local.wMonth;
    record->day = local.wDay;
    record->hour = local.wHour;
    record->minute = local.wMinute;
    record->second = local.wSecond;
    return 0;
}

void ReadSystemFacts(SYSTEM_FACTS* facts)
{
    memset(facts, 0, sizeof(*facts));
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    facts->processorCount = static_cast<int>(system.dwNumberOfProcessors);

    OSVERSIONINFOA version;
    memset(&version, 0, sizeof(version));
    version.dwOSVersionInfoSize = sizeof(version);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    const BOOL known = GetVersionExA(&version);
#pragma GCC diagnostic pop
    if (!known) {
        facts->osPlatform = OS_PLATFORM_NT;
        return;
    }
    switch (version.dwPlatformId) {
    case VER_PLATFORM_WIN32s: facts->osPlatform = OS_PLATFORM_WIN32S; break;
    case VER_PLATFORM_WIN32_WINDOWS: facts->osPlatform = OS_PLATFORM_WIN9X; break;
    default: facts->osPlatform = OS_PLATFORM_NT; break;
    }
    facts->osMajor = static_cast<int>(version.dwMajorVersion);
    facts->osMinor = static_cast<int>(version.dwMinorVersion);
    // The 95 family keeps the version in the high word of the build number.
    facts->osBuild = facts->osPlatform == OS_PLATFORM_WIN9X ? static_cast<int>(LOWORD(version.dwBuildNumber))
                                                            : static_cast<int>(version.dwBuildNumber);
    snprintf(facts->servicePack, sizeof(facts->servicePack), "%s", version.szCSDVersion);
}

int BeginMinimumTimerPeriod()
{
    if (PlatformLibs.timeGetDevCaps == nullptr || PlatformLibs.timeBeginPeriod == nullptr) return 0;
    TIMECAPS caps;
    if (PlatformLibs.timeGetDevCaps(&caps, sizeof(caps)) != TIMERR_NOERROR) return 0;
    if (TimerPeriodBegun != 0 && PlatformLibs.timeEndPeriod != nullptr)
        PlatformLibs.timeEndPeriod(static_cast<UINT>(TimerPeriodBegun)); // a restart begins it anew
    PlatformLibs.timeBeginPeriod(caps.wPeriodMin);
    TimerPeriodBegun = static_cast<int>(caps.wPeriodMin);
    return TimerPeriodBegun;
}

void EndMinimumTimerPeriod()
{
    if (TimerPeriodBegun != 0 && PlatformLibs.timeEndPeriod != nullptr)
        PlatformLibs.timeEndPeriod(static_cast<UINT>(TimerPeriodBegun));
    TimerPeriodBegun = 0;
}

} // namespace Zorvik
