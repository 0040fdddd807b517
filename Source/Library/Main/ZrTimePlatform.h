// ZrTimePlatform: what a platform binding supplies to the clocks and the
// system report (ZrTime): the microsecond clock and the local date behind
// the public GetMicroCount and ReadLocalDateTime (defined in ZrTime.cpp),
// the operating system's facts and the multimedia timer's period.
// Windows/ZrTimeWin.cpp implements it with the performance counter and the
// multimedia timer, Posix/ZrTimePosix.cpp with the host's clocks and uname.
#ifndef ZR_TIME_PLATFORM_H
#define ZR_TIME_PLATFORM_H

#include "ZrTime.h"

namespace Zorvik {

// GetMicroCount's clock: 64-bit microseconds.
long long PlatformMicroCount();
// ReadLocalDateTime's reading: 0 or -1.
int PlatformReadLocalDateTime(LOCAL_DATE_TIME* record);

// The operating system's facts.
void ReadSystemFacts(SYSTEM_FACTS* facts);
// Reads the multimedia timer's minimum period and begins it (Windows);
// returns the period in ms, 0 when there is no such timer.
int BeginMinimumTimerPeriod();
// Ends the period begun by BeginMinimumTimerPeriod, if any. The library's
// end calls it.
void EndMinimumTimerPeriod();

} // namespace Zorvik

#endif
