// ZrPlatformWin: the Win32 binding of ZrPlatform.
#include "../ZrPlatform.h"

#include "ZrPlatformLibs.h"
#include "ZrTextWin.h" // the log's path in UTF-8 mode

#include <windows.h>

namespace Zorvik {

// Carries the platform calls out on Win32: locks, thread number, sleep, clock, debug text, small
// file writes and code page conversion. A lock lives inside the caller's PLATFORM_MUTEX storage,
// whose size is checked here at compile time, and must be initialised before it is entered and
// left before it is deleted. The clock depends on the run-time table of ZrPlatformLibs, and the
// file calls open, write and close within one call, keeping no handle.
static_assert(sizeof(CRITICAL_SECTION) <= sizeof(PLATFORM_MUTEX::storage), "mutex storage too small");

static CRITICAL_SECTION* AsSection(PLATFORM_MUTEX* mutex)
{
    // The section is built in place, so an initialised PLATFORM_MUTEX must not be copied or moved.
    return reinterpret_cast<CRITICAL_SECTION*>(mutex->storage);
}

void PlatformMutexInit(PLATFORM_MUTEX* mutex) { InitializeCriticalSection(AsSection(mutex)); }
void PlatformMutexDelete(PLATFORM_MUTEX* mutex) { DeleteCriticalSection(AsSection(mutex)); }
// A critical section may be entered again by the thread that holds it; each enter then needs its
// own leave.
void PlatformMutexEnter(PLATFORM_MUTEX* mutex) { EnterCriticalSection(AsSection(mutex)); }
void PlatformMutexLeave(PLATFORM_MUTEX* mutex) { LeaveCriticalSection(AsSection(mutex)); }

int PlatformThreadId() { return static_cast<int>(GetCurrentThreadId()); }

// Negative times become 0, because -1 cast to DWORD would be INFINITE and the thread would never
// wake.
void PlatformSleep(int milliseconds) { Sleep(milliseconds > 0 ? static_cast<DWORD>(milliseconds) : 0); }

int PlatformMilliCount()
{
    if (PlatformLibs.timeGetTime == nullptr) return -1;
    // Dropping the top bit keeps the count non-negative, so -1 can only mean that the timer is
    // missing. The count returns to 0 after 2^31 ms, about 24.9 days.
    return static_cast<int>(PlatformLibs.timeGetTime() & 0x7FFFFFFF);
}

void PlatformDebugOutput(const char* text) { OutputDebugStringA(text); }

int PlatformRecreateFile(const char* path)
{
    DeleteFileByPath(path);
    // CREATE_NEW fails if the old file could not be deleted, so success means a new, empty file.
    HANDLE file = CreateFileByPath(path, GENERIC_WRITE, 0, CREATE_NEW);
    if (file == INVALID_HANDLE_VALUE) return -1;
    CloseHandle(file);
    return 0;
}

int PlatformAppendToFile(const char* path, const void* data, size_t size)
{
    HANDLE file = CreateFileByPath(path, GENERIC_WRITE, 0, OPEN_ALWAYS);
    if (file == INVALID_HANDLE_VALUE) return -1;
    SetFilePointer(file, 0, nullptr, FILE_END);
    DWORD written = 0;
    const BOOL ok = WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr);
    CloseHandle(file);
    return ok && written == size ? 0 : -1;
}

int PlatformWideToCP932(const wchar_t* text, char* out, int capacity)
{
    if (capacity <= 0) return 0;
    int written = WideCharToMultiByte(932, 0, text, -1, out, capacity, nullptr, nullptr);
    if (written <= 0) {
        // Too long: convert what fits, never splitting a double-byte character.
        out[0] = '\0';
        const int length = lstrlenW(text);
        // Drops one wide character at a time until the rest fits beside the terminator. Two kana
        // need 5 bytes with the terminator; at capacity 4 both fail against 3 bytes, then one
        // gives 2 bytes, the terminator goes to out[2] and 2 is returned.
        for (int count = length; count > 0; --count) {
            written = WideCharToMultiByte(932, 0, text, count, out, capacity - 1, nullptr, nullptr);
            if (written > 0) break;
        }
        if (written < 0) written = 0;
        out[written] = '\0';
        return written;
    }
    return written - 1;
}

int PlatformConvertCodePage(const char* text, int fromCodePage, int toCodePage, char* out, int capacity)
{
    if (out == nullptr || capacity <= 0) return -1;
    // Cleared before text is read, so text and out must not be the same buffer.
    out[0] = '\0';
    if (text == nullptr) return -1;
    wchar_t wide[PLATFORM_CONVERT_MAX + 1];
    if (MultiByteToWideChar(static_cast<UINT>(fromCodePage), MB_ERR_INVALID_CHARS, text, -1, wide,
                            PLATFORM_CONVERT_MAX + 1) <= 0)
        return -1;
    // A character the target page lacks fails the conversion instead of
    // turning into the default character or a look-alike.
    BOOL lossy = FALSE;
    // For UTF-8 the system call rejects both the best-fit flag and the lossy pointer, so they are
    // passed only for other pages.
    const bool toUtf8 = toCodePage == CP_UTF8;
    const int written = WideCharToMultiByte(static_cast<UINT>(toCodePage), toUtf8 ? 0 : WC_NO_BEST_FIT_CHARS, wide, -1,
                                            out, capacity, nullptr, toUtf8 ? nullptr : &lossy);
    if (written <= 0 || lossy) {
        out[0] = '\0';
        return -1;
    }
    // The count includes the terminator, which is taken off here; an empty text therefore returns
    // 0, not a failure.
    return written - 1;
}

char PlatformPathSeparator() { return '\\'; }

} // namespace Zorvik
