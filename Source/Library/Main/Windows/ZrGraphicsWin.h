// ZrGraphicsWin: what the library's start, end and window procedure call of
// the graphics system on Windows (ZrGraphicsWin.cpp).
#ifndef ZR_GRAPHICS_WIN_H
#define ZR_GRAPHICS_WIN_H

#include <windows.h>

namespace Zorvik {

// Start step: the graphics system for the library's window. 0 in hardware
// or software mode, -1 when the start must fail.
int StartLibraryGraphics();
// End step: every graphics handle, the device objects, the screens.
void EndLibraryGraphics();
// WM_PAINT of a windowed library window: presents the back buffer again when
// drawing goes there. 1 when the message was handled.
int PaintWindowFromScreen(HWND window);
// Activation of a full-screen window: rebuilds the device if it was lost.
void RestoreGraphicsOnActivation();

} // namespace Zorvik

#endif
