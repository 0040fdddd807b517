// ZrTextWin: conversions of the library's strings at the Win32 boundary.
#include "ZrTextWin.h"

#include "../ZrMemory.h"
#include "../ZrString.h" // IsUtf8Mode, CharCodePage, CharBoundaryBefore

namespace Zorvik {

UINT LibraryCodePage()
{
    // UTF-8 mode outranks CharCodePage; outside it a CharCodePage of 0 falls back to the system's
    // ANSI code page.
    if (IsUtf8Mode()) return CP_UTF8;
    return CharCodePage != 0 ? static_cast<UINT>(CharCodePage) : CP_ACP;
}

int LibraryToWide(const char* text, wchar_t* out, int capacity)
{
    if (text == nullptr || out == nullptr || capacity <= 0) return -1;
    // The length of -1 converts the terminator too and counts it: "abc" gives 4 written and 3
    // returned.
    const int written = MultiByteToWideChar(LibraryCodePage(), 0, text, -1, out, capacity);
    if (written <= 0) {
        // A failed conversion can leave part of the text unterminated, so the caller gets an empty
        // string instead.
        out[0] = L'\0';
        return -1;
    }
    return written - 1;
}

int WideToLibrary(const wchar_t* text, int length, char* out, int capacity)
{
    if (out == nullptr || capacity <= 0) return -1;
    // Done before the later exits so that each of them leaves a terminated string.
    out[0] = '\0';
    if (text == nullptr) return -1;
    if (length < 0) length = lstrlenW(text);
    const UINT codePage = LibraryCodePage();
    const int needed = WideCharToMultiByte(codePage, 0, text, length, nullptr, 0, nullptr, nullptr);
    // An explicit length means the count excludes the terminator, hence the strict comparison: a
    // capacity of 8 takes 7 bytes, while 8 bytes go to the cut below.
    if (needed < capacity) {
        const int written = WideCharToMultiByte(codePage, 0, text, length, out, capacity, nullptr, nullptr);
        out[written > 0 ? written : 0] = '\0';
        return written > 0 || length == 0 ? written : -1;
    }
    // Cut whole characters only: convert all, keep the prefix that fits.
    char* whole = static_cast<char*>(ZR_ALLOC(static_cast<size_t>(needed) + 1));
    if (whole == nullptr) return -1;
    WideCharToMultiByte(codePage, 0, text, length, whole, needed, nullptr, nullptr);
    whole[needed] = '\0';
    // One byte of the capacity is kept back for the terminator.
    const int kept = CharBoundaryBefore(whole, capacity - 1, CharSet);
    memcpy(out, whole, static_cast<size_t>(kept));
    out[kept] = '\0';
    ZR_FREE(whole);
    return -1;
}

HANDLE CreateFileByPath(const char* path, DWORD access, DWORD share, DWORD disposition)
{
    if (!IsUtf8Mode()) return CreateFileA(path, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    wchar_t wide[MAX_PATH];
    // A path that does not fit MAX_PATH fails like a file that cannot be opened.
    if (LibraryToWide(path, wide, MAX_PATH) < 0) return INVALID_HANDLE_VALUE;
    return CreateFileW(wide, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

BOOL DeleteFileByPath(const char* path)
{
    if (!IsUtf8Mode()) return DeleteFileA(path);
    wchar_t wide[MAX_PATH];
    if (LibraryToWide(path, wide, MAX_PATH) < 0) return FALSE;
    return DeleteFileW(wide);
}

} // namespace Zorvik
