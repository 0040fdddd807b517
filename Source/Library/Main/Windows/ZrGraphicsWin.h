// ZrGraphicsWin: what the library's start, end and window procedure call of
// the graphics system on Windows (ZrGraphicsWin.cpp).
#ifndef ZR_GRAPHICS_WIN_H
#define ZR_GRAPHICS_WIN_H

#include <windows.h>

namespace Zorvik {

// Start step, after the core's part: the window's hooks and the graphics
// system. 0 in hardware or software mode, -1 when the start must fail.
int StartLibraryGraphics();
// End step: every graphics handle, the device objects, the screens (the
// core then uninstalls the graph module).
void EndLibraryGraphics();
// WM_PAINT of a windowed library window: presents the back buffer again when
// drawing goes there. 1 when the message was handled.
int PaintWindowFromScreen(HWND window);
// Presents the back buffer into the window again now (the pump's repaint).
void RepaintWindowFromScreen();
// Activation of a full-screen window: rebuilds the device if it was lost.
void RestoreGraphicsOnActivation();
// Deactivation of a full-screen window: the device's screen is given up
// (rebuilt on reactivation) and the desktop's composition is switched back on
// if the library had switched it off.
void ReleaseGraphicsOnDeactivation();
// 1 while a graphics-restore routine is installed (the start installs the
// library's own).
int HasGraphicsRestoreRoutine();
// The desktop of a windowed library changed to width x height at bits: the
// device is rebuilt for it and the graphs restored. 0 or -1.
int RestoreGraphicsForDesktop(int width, int height, int bits);

} // namespace Zorvik

#endif
