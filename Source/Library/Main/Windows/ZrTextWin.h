// ZrTextWin: the library's strings at the Win32 boundary. Outside UTF-8 mode
// strings are in the code page and the ANSI calls take them as they are; in
// UTF-8 mode they are converted to and from UTF-16 and the wide calls are
// used, so names outside every code page work.
//
// Depends on ZrString (the mode) and Win32.
#ifndef ZR_TEXT_WIN_H
#define ZR_TEXT_WIN_H

#include <windows.h>

namespace Zorvik {

// The code page of the library's strings for the conversion calls.
UINT LibraryCodePage();
// Library text (terminated) to UTF-16. Returns the characters written
// without the terminator, or -1 when the text does not fit.
int LibraryToWide(const char* text, wchar_t* out, int capacity);
// UTF-16 text (length characters, or -1 for terminated) to library text,
// always terminated. A text that does not fit is cut before the character
// that would not fit and -1 is returned; else the bytes written.
int WideToLibrary(const wchar_t* text, int length, char* out, int capacity);

// CreateFile and DeleteFile on a library path (no security attributes,
// normal attributes, no template).
HANDLE CreateFileByPath(const char* path, DWORD access, DWORD share, DWORD disposition);
BOOL DeleteFileByPath(const char* path);

} // namespace Zorvik

#endif
