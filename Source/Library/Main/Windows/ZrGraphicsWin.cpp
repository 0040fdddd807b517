// ZrGraphicsWin: the graphics system inside the Windows library: the hooks
// that tell the screen logic about the window, the calls the start, end and
// window procedure make, and the platform's hardware table.
//
// Depends on ZrGraphicsScreen (the screen logic), ZrGraphicsD3D9 (the
// hardware table), ZrWindow (library and window state). Main thread only.
#include "ZrGraphicsWin.h"

#include "ZrGraphicsD3D9.h"
#include "ZrWindow.h"

#include "../ZrGraphicsPlatform.h"
#include "../ZrGraphicsScreen.h"
#include "../ZrASyncLoad.h" // loads pending before a device reset
#include "../ZrGraphics.h" // graph handles and the draw state
#include "../ZrInput.h"    // input devices again after a device reset
#include "../ZrLibraryState.h"

#include <Zorvik.h>

namespace Zorvik {

namespace {

enum { REPAINT_INTERVAL_MS = 64 };

int WindowActive() { return WindowRecord.Active; }
void ReacquireInputAfterReset() { ReacquireInput(WindowRecord.Active); }

// A windowed window takes the new screen size as its client size.
void ResizeWindow(int width, int height)
{
    HWND window = WindowRecord.Window;
    if (window == nullptr) return;
    RECT outer = {0, 0, width, height};
    AdjustWindowRectEx(&outer, static_cast<DWORD>(GetWindowLongA(window, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongA(window, GWL_EXSTYLE)));
    WindowRecord.ChangingMode = 1;
    SetWindowPos(window, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    WindowRecord.ChangingMode = 0;
    GetWindowRect(window, &WindowRecord.WindowRect);
}

void InstallHooks()
{
    GRAPHICS_HOOKS hooks = *GetGraphicsHooks();
    hooks.IsWindowActive = WindowActive;
    hooks.ResizeWindow = ResizeWindow;
    hooks.ReacquireInput = ReacquireInputAfterReset;
    SetGraphicsHooks(&hooks);
}

} // namespace

const GRAPHICS_HARDWARE* GetPlatformGraphicsHardware() { return GetD3D9GraphicsHardware(); }

int StartLibraryGraphics()
{
    InstallHooks();
    return StartGraphics();
}

void EndLibraryGraphics() { EndGraphics(); }

int PaintWindowFromScreen(HWND window)
{
    if (WindowRecord.settings.WindowMode != 1 || !Library.Initialised || !IsGraphicsStarted()) return 0;
    PAINTSTRUCT paint;
    BeginPaint(window, &paint);
    EndPaint(window, &paint);
    // Presenting can make the window ask to be painted again: at most one
    // repaint per 64 ms keeps that from becoming a loop. A skipped one stays
    // pending for the pump, so an uncovered window is never left stale.
    if (GetMilliCount() - WindowRecord.LastRepaint >= REPAINT_INTERVAL_MS)
        RepaintWindowFromScreen();
    else
        WindowRecord.RepaintPending = 1;
    return 1;
}

void RepaintWindowFromScreen()
{
    WindowRecord.LastRepaint = GetMilliCount();
    RepaintFromBackBuffer();
}

void RestoreGraphicsOnActivation()
{
    if (WindowRecord.settings.WindowMode == 0) RestoreGraphicsScreen();
}

void ReleaseGraphicsOnDeactivation()
{
    if (!IsGraphicsStarted() || !IsHardwareGraphics() || GraphicsSystem.window.windowed) return;
    GraphicsSystem.deviceLost = 1;
    GraphicsHardware->EnableComposition(1);
}

int HasGraphicsRestoreRoutine() { return GraphicsSystem.restoreRoutine != nullptr; }

int RestoreGraphicsForDesktop(int width, int height, int bits)
{
    GRAPHICS_WINDOW_INFO info = GraphicsSystem.window;
    info.desktopWidth = width;
    info.desktopHeight = height;
    info.desktopBits = bits;
    SetGraphicsWindowInfo(&info);
    if (!IsGraphicsStarted() || !IsHardwareGraphics()) return 0;
    const GRAPHICS_SETTINGS& s = GraphicsSystem.settings;
    return ResetGraphicsDevice(0, s.width, s.height, s.colorBits, s.refreshRate);
}

} // namespace Zorvik
