// ZrLibrary: what the other modules need of the library's lifecycle
// (ZrLibrary.cpp): the fatal exit and the millisecond clock.
#ifndef ZR_LIBRARY_H
#define ZR_LIBRARY_H

namespace Zorvik {

// The fatal exit: logs the message, ends the library and ends the process
// with exit code -1. Does not return.
[[noreturn]] void AbortLibrary(const char* message);

int GetMilliCount();

} // namespace Zorvik

#endif
