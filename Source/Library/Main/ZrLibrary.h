// ZrLibrary: what the platform-independent modules need of the library's
// lifecycle, implemented by the platform binding.
#ifndef ZR_LIBRARY_H
#define ZR_LIBRARY_H

namespace Zorvik {

// The fatal exit: logs the message, ends the library and ends the process
// with exit code -1. Does not return.
[[noreturn]] void AbortLibrary(const char* message);

int GetMilliCount();

} // namespace Zorvik

#endif
