// ZrLibrary: what the other modules need of the library's lifecycle
// (ZrLibrary.cpp): the fatal exit, the millisecond clock and whether the
// program may go on.
#ifndef ZR_LIBRARY_H
#define ZR_LIBRARY_H

namespace Zorvik {

// The fatal exit: logs the message, ends the library and ends the process
// with exit code -1. Does not return.
[[noreturn]] void AbortLibrary(const char* message);

int GetMilliCount();

// 1 when a call need not wait for activation: the window is active, the
// program may run in the background, the call is inside the pump, an end is
// under way, or there is no window.
int IsAppActive();

// The message pump for the library's own waits inside a call already under
// way (no API lock taken): 0 while running, -1 once the program ends.
int RunMessagePump();
// Pumps while a call must wait for the application to be active again.
void WaitWhileInactive();

} // namespace Zorvik

#endif
