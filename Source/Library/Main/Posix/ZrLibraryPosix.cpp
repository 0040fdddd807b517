// ZrLibraryPosix: the lifecycle services of the host build, which has no
// window or device: the clock and the fatal exit.
#include "../ZrLibrary.h"

#include "../ZrLog.h"
#include "../ZrPlatform.h"

#include <stdlib.h>

namespace Zorvik {

int GetMilliCount() { return PlatformMilliCount(); }

void AbortLibrary(const char* message)
{
    WriteLog(message);
    WriteLog("\n");
    _Exit(-1);
}

} // namespace Zorvik
