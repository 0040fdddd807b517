// ZrTimePosix: the host binding of the clocks and the system facts. The
// monotonic clock stands for the performance counter; the system report
// names the kernel (uname) instead of a Windows version, and there is no
// multimedia timer period to begin.
#include "../ZrTime.h"
#include "../ZrTimePlatform.h"

#include <stdio.h>
#include <string.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

namespace Zorvik {

long long PlatformMicroCount()
{
    struct timespec now;
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) return -1;
    return static_cast<long long>(now.tv_sec) * 1000000LL + now.tv_nsec / 1000;
}

int PlatformReadLocalDateTime(LOCAL_DATE_TIME* record)
{
    if (record == nullptr) return -1;
    const time_t now = time(nullptr);
    struct tm local;
    if (localtime_r(&now, &local) == nullptr) return -1;
    record->year = local.tm_year + 1900;
    record->month = local.tm_mon + 1;
    record->day = local.tm_mday;
    record->hour = local.tm_hour;
    record->minute = local.tm_min;
    record->second = local.tm_sec;
    return 0;
}

void ReadSystemFacts(SYSTEM_FACTS* facts)
{
    memset(facts, 0, sizeof(*facts));
    const long processors = sysconf(_SC_NPROCESSORS_ONLN);
    facts->processorCount = processors > 0 ? static_cast<int>(processors) : 1;
    facts->osPlatform = OS_PLATFORM_OTHER;
    struct utsname name;
    if (uname(&name) == 0) {
        snprintf(facts->osName, sizeof(facts->osName), "%s %s", name.sysname, name.release);
        snprintf(facts->servicePack, sizeof(facts->servicePack), "%s", name.version);
    } else {
        snprintf(facts->osName, sizeof(facts->osName), "Posix");
    }
}

int BeginMinimumTimerPeriod() { return 0; }
void EndMinimumTimerPeriod() {}

} // namespace Zorvik
