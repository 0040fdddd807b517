// ZrThread: what every platform's threads share above the binding (see
// ZrThreadPlatform.h): the wake of a thread on its way to its suspension.
#include "ZrThreadPlatform.h"

#include "ZrPlatform.h"

namespace Zorvik {

namespace {

// A thread about to suspend itself gets there within a few yields.
enum { RESUME_SPINS_BEFORE_SLEEP = 64 };

} // namespace

int ThreadWake(PLATFORM_THREAD* thread)
{
    int resumed;
    for (int tries = 0; (resumed = ThreadResume(thread)) == 0; ++tries)
        PlatformSleep(tries < RESUME_SPINS_BEFORE_SLEEP ? 0 : 1);
    return resumed;
}

} // namespace Zorvik
