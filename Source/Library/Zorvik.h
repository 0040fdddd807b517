// Zorvik: a Windows game-programming library.
//
// The whole public interface: plain functions in namespace Zorvik that return
// 0 / -1 or a handle (>= 0) or -1, and the public constants. A program calls
// ChangeWindowMode, then InitLibrary, then per frame PumpMessages, its draws
// and FlipScreen, and at the end EndLibrary. Progress and failures go to
// "Log.txt" in the start directory (Shift-JIS, CR LF).
#ifndef ZORVIK_H
#define ZORVIK_H

#include <stddef.h>
#include <stdint.h>

namespace Zorvik {

// ---- Library lifecycle and window ----------------------------------------

// Chooses windowed (1) or full-screen (0) mode; before InitLibrary it only
// records the choice.
int ChangeWindowMode(int windowed);
// Starts the library: log, platform libraries, window, input, sound, graphics.
// 0 on success (also when already started), -1 on failure.
int InitLibrary();
// Ends the library and everything it started. Always 0.
int EndLibrary();
// Dispatches window messages and runs the per-frame services. 0 while the
// program runs, -1 once the window was closed or a quit message arrived.
int PumpMessages();
// 31-bit millisecond clock; -1 before the library loaded its timer.
int GetMilliCount();

// ---- Log ------------------------------------------------------------------

int WriteLog(const char* text);
int WriteLogF(const char* format, ...);
int WriteLogW(const wchar_t* text);
int WriteLogFW(const wchar_t* format, ...);
int LogIndentAdd();
int LogIndentSub();

// ---- Memory and handles ---------------------------------------------------

// ---- Clocks, system information, strings ---------------------------------

// ---- Files and archives ---------------------------------------------------

// ---- Asynchronous loading -------------------------------------------------

// ---- Images ---------------------------------------------------------------

// ---- Software images and masks --------------------------------------------

// ---- Graphics device and screens ------------------------------------------

// ---- Graph handles and 2D drawing -----------------------------------------

// ---- Input ----------------------------------------------------------------

} // namespace Zorvik

#endif // ZORVIK_H
