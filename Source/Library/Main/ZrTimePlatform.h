// ZrTimePlatform: what a platform binding supplies to the clocks and the
// system report (ZrTime): the public GetMicroCount and ReadLocalDateTime of
// Zorvik.h, the operating system's facts and the multimedia timer's period.
// Windows/ZrTimeWin.cpp implements it with the performance counter and the
// multimedia timer, Posix/ZrTimePosix.cpp with the host's clocks and uname.
#ifndef ZR_TIME_PLATFORM_H
#define ZR_TIME_PLATFORM_H

#include "ZrTime.h"

namespace Zorvik {

// Also defined by the binding: GetMicroCount and ReadLocalDateTime (Zorvik.h).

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
