// ZrPlatform: the few operating-system services that the platform-independent
// modules need. Windows/ZrPlatformWin.cpp implements them on Win32 and
// Posix/ZrPlatformPosix.cpp on Linux for the host build, so nothing in Main/
// includes <windows.h>.
#ifndef ZR_PLATFORM_H
#define ZR_PLATFORM_H

#include <stddef.h>
#include <stdint.h>

namespace Zorvik {

// A recursive mutual-exclusion lock (a critical section on Windows). The
// storage is opaque so that callers need no platform header.
struct PLATFORM_MUTEX {
    alignas(8) unsigned char storage[64];
};

void PlatformMutexInit(PLATFORM_MUTEX* mutex);
void PlatformMutexDelete(PLATFORM_MUTEX* mutex);
void PlatformMutexEnter(PLATFORM_MUTEX* mutex);
void PlatformMutexLeave(PLATFORM_MUTEX* mutex);

int PlatformThreadId();
void PlatformSleep(int milliseconds); // 0 yields the processor

// Millisecond clock of the time base; -1 while no timer is available
// (on Windows: before the start loaded "winmm.dll").
int PlatformMilliCount();

// Sends a text to the debugger output.
void PlatformDebugOutput(const char* text);

// Deletes the file and creates it anew, empty. 0 or -1.
int PlatformRecreateFile(const char* path);
// Appends bytes at the end of the file, creating it when missing. 0 or -1.
int PlatformAppendToFile(const char* path, const void* data, size_t size);

// Converts UTF-16 text to code page 932. Returns the bytes written (without
// the terminator, which is always written when capacity > 0).
int PlatformWideToCP932(const wchar_t* text, char* out, int capacity);

// Converts terminated text of at most PLATFORM_CONVERT_MAX characters
// between Windows code pages (65001 is UTF-8). Returns the bytes written
// without the terminator, or -1 (out empty) when a byte is invalid in the
// source page, a character has no form in the target page, or the text or
// the result does not fit.
enum { PLATFORM_CONVERT_MAX = 1024 };
int PlatformConvertCodePage(const char* text, int fromCodePage, int toCodePage, char* out, int capacity);

// Path separator of the platform's file names ('\\' on Windows, '/' here).
char PlatformPathSeparator();

} // namespace Zorvik

#endif
