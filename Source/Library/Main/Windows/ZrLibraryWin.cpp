// ZrLibraryWin: the Win32 steps of the library's start and end (the
// LIBRARY_PLATFORM table: run-time libraries, desktop and display modes, COM,
// the window, graphics, the message drain and the window class) and the
// window-mode choice, which restyles a running window.
//
// Depends on ZrWindow (window and pump), ZrGraphicsWin, ZrPlatformLibs.
#include "ZrWindow.h"

#include "../ZrGraphicsScreen.h"
#include "../ZrLibraryPlatform.h"
#include "../ZrLibraryState.h"
#include "../ZrLog.h"
#include "../ZrPlatform.h"
#include "ZrGraphicsWin.h"
#include "ZrPlatformLibs.h"

#include <Zorvik.h>

#include <string.h>

namespace Zorvik {

// Fills the table through which the portable start and end code reaches Win32, mixing small
// wrappers defined here with functions from the window, graphics and library-loading code. Most
// steps read or write WindowRecord, which also holds the window mode. A mode change takes two
// steps: RecordWindowMode stores the choice, and RestyleWindow then applies it if a window exists.
int IsMainThread() { return PlatformThreadId() == WindowRecord.MainThreadId; }

static int IsWindowed() { return WindowRecord.settings.WindowMode; }

// Multiplies planes by bits per pixel, so one plane of 32 bits gives 32. The screen's device
// context is borrowed and has to be released.
static int DesktopColorDepth()
{
    HDC screen = GetDC(nullptr);
    const int bits = GetDeviceCaps(screen, PLANES) * GetDeviceCaps(screen, BITSPIXEL);
    ReleaseDC(nullptr, screen);
    return bits;
}

// Walks the modes of the current display until the enumeration ends. Width, height and depth must
// all match exactly, and the refresh rate is ignored.
static int DisplayModeExists(int width, int height, int bits)
{
    DEVMODEA mode;
    memset(&mode, 0, sizeof(mode));
    mode.dmSize = sizeof(mode);
    for (DWORD i = 0; EnumDisplaySettingsA(nullptr, i, &mode); ++i) {
        if (static_cast<int>(mode.dmPelsWidth) == width && static_cast<int>(mode.dmPelsHeight) == height &&
            static_cast<int>(mode.dmBitsPerPel) == bits)
            return 1;
    }
    return 0;
}

static int HasHighResCounter()
{
    LARGE_INTEGER frequency;
    return QueryPerformanceFrequency(&frequency) && frequency.QuadPart != 0;
}

// COM that is already running in the same apartment mode counts as success, and each success must
// be balanced by one EndCom. A thread already set to the other mode gives -1.
static int StartCom()
{
    if (PlatformLibs.CoInitializeEx == nullptr) return -1;
    return SUCCEEDED(PlatformLibs.CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) ? 0 : -1;
}

static void EndCom()
{
    if (PlatformLibs.CoUninitialize != nullptr) PlatformLibs.CoUninitialize();
}

static void BringToForeground() { SetForegroundAbsolute(WindowRecord.Window, 1); }

static void MarkEnding() { WindowRecord.Ending = 1; }

// Messages left for the (destroyed) window are drained before the class goes.
static void DrainMessages(int fromFailedStart)
{
    // The conditions are tested again after each pump, so a flag set while messages are handled
    // ends the loop, as does a nonzero result. After a failed start nothing is pumped.
    while (!fromFailedStart && IsMainThread() && !WindowRecord.QuitFlag && !WindowRecord.WindowDestroyed &&
           WindowRecord.Window != nullptr) {
        if (PumpMessagesUnlocked() != 0) break;
    }
}

// Windows will not unregister a class that still has windows. FindWindowA can also return another
// program's window of the same class name, so just our own is destroyed, and only on the main
// thread, the one allowed to do it.
static void RemoveWindowClass()
{
    const char* className = WindowRecord.settings.ClassName;
    UnregisterClassA(className, WindowRecord.Instance);
    for (;;) {
        HWND existing = FindWindowA(className, nullptr);
        if (existing == nullptr || existing != WindowRecord.Window || !IsMainThread()) break;
        DestroyWindow(existing);
        Sleep(100);
    }
}

static int OemCodePage() { return static_cast<int>(GetOEMCP()); }

static void ExitLibraryProcess(int code) { ExitProcess(static_cast<UINT>(code)); }

static int AppMayRun() { return !MustWaitForActivation(); }

// Declared ahead because the table below needs their addresses.
static void RecordWindowMode(int windowed);
static int RestyleWindow();

static const LIBRARY_PLATFORM WindowsLibrary = {
    .LoadLibraries = LoadPlatformLibraries,
    .IsWindowed = IsWindowed,
    .RecordWindowMode = RecordWindowMode,
    .RestyleWindow = RestyleWindow,
    .DesktopColorDepth = DesktopColorDepth,
    .DisplayModeExists = DisplayModeExists,
    .HasHighResCounter = HasHighResCounter,
    .StartCom = StartCom,
    .MeasureMemory = MeasureMemory,
    .PrepareWindow = PrepareWindow,
    .OemCodePage = OemCodePage,
    .StartWindow = StartWindow,
    .SetQuit = SetQuit,
    .StartGraphics = StartLibraryGraphics,
    .BringToForeground = BringToForeground,
    .MarkEnding = MarkEnding,
    .EndGraphics = EndLibraryGraphics,
    .EndWindow = EndWindow,
    .EndCom = EndCom,
    .DrainMessages = DrainMessages,
    .RemoveWindowClass = RemoveWindowClass,
    .ReleaseLibraries = ReleasePlatformLibraries,
    .PumpMessages = PumpMessagesUnlocked,
    .IsAppActive = AppMayRun,
    .ExitProcess = ExitLibraryProcess,
};

const LIBRARY_PLATFORM* GetPlatformLibrary() { return &WindowsLibrary; }

// Gives the running window the style and place of the current mode.
static void RestyleWindowForMode()
{
    HWND window = WindowRecord.Window;
    // Set for the whole change, since the calls below send messages to the window while its style
    // and size are in between.
    WindowRecord.ChangingMode = 1;
    RECT client;
    GetClientRect(window, &client);
    // The client size is measured before the style changes, so the drawing area keeps its size in
    // either mode.
    const int width = client.right - client.left, height = client.bottom - client.top;
    if (WindowRecord.settings.WindowMode == 1) {
        const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_VISIBLE;
        const DWORD exStyle = WS_EX_WINDOWEDGE | WS_EX_CLIENTEDGE;
        SetWindowLongA(window, GWL_STYLE, static_cast<LONG>(style));
        SetWindowLongA(window, GWL_EXSTYLE, static_cast<LONG>(exStyle));
        RECT outer = {0, 0, width, height};
        AdjustWindowRectEx(&outer, style, FALSE, exStyle);
        // The adjusted rectangle starts above zero: if the frame gives {-5, -28, 645, 485} for a
        // 640 by 480 client, the height is 28 and the outer size 650 by 513. On a 1920 by 1080
        // desktop the window then goes to 635, 283.
        WindowRecord.CaptionHeight = -outer.top;
        const int outerWidth = outer.right - outer.left, outerHeight = outer.bottom - outer.top;
        SetWindowPos(window, HWND_NOTOPMOST, (Library.DesktopWidth - outerWidth) / 2,
                     (Library.DesktopHeight - outerHeight) / 2, outerWidth, outerHeight, SWP_FRAMECHANGED | SWP_SHOWWINDOW);
    } else {
        // A popup without a frame has equal outer and client sizes, so no adjustment is needed.
        // SWP_FRAMECHANGED makes Windows apply the new styles, which it otherwise keeps cached.
        SetWindowLongA(window, GWL_STYLE, static_cast<LONG>(WS_POPUP | WS_VISIBLE));
        SetWindowLongA(window, GWL_EXSTYLE, static_cast<LONG>(WS_EX_TOPMOST));
        SetWindowPos(window, HWND_TOPMOST, 0, 0, width, height, SWP_FRAMECHANGED | SWP_SHOWWINDOW);
    }
    GetWindowRect(window, &WindowRecord.WindowRect);
    WindowRecord.ChangingMode = 0;
}

// The windowed window is then created visible.
static void RecordWindowMode(int windowed)
{
    // Nothing visible happens here; the mode takes effect through RestyleWindow or when the window
    // is created.
    WindowRecord.settings.ModeChosenByCall = 1;
    WindowRecord.settings.WindowMode = windowed;
}

// Returns 1 when a window was restyled and 0 when there is none yet.
static int RestyleWindow()
{
    if (WindowRecord.Window == nullptr) return 0;
    RestyleWindowForMode();
    return 1;
}

} // namespace Zorvik
