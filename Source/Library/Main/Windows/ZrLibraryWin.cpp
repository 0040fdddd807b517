// ZrLibrary: the start and end of the library (InitLibrary, EndLibrary),
// the window-mode choice, the millisecond clock and the fatal exit.
// Subsystems join the start and end at fixed places; the order of the steps
// and their log lines are part of what "Log.txt" must show.
#include "ZrWindow.h"

#include "../ZrArchive_.h"
#include "../ZrBaseImage.h"
#include "../ZrFile.h"
#include "../ZrFont.h"
#include "../ZrGraphicsScreen.h"
#include "../ZrInput.h"
#include "../ZrInputString.h"
#include "../ZrLibrary.h"
#include "../ZrLog.h"
#include "../ZrMemory.h"
#include "../ZrPlatform.h"
#include "../ZrScreenLog.h"
#include "../ZrSoftImage.h"
#include "../ZrTime.h"
#include "ZrGraphicsWin.h"
#include "ZrPlatformLibs.h"

#include <Zorvik.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace Zorvik {

LIBRARY_STATE Library = {};

static void RecordStartAndLogDirectory()
{
    // The log folder follows the start directory unless one was chosen.
    RecordStartDirectory();
    if (GetLogFolder()[0] == '\0') SetLogFolder(GetStartDirectory());
}

static int DesktopColorDepth()
{
    HDC screen = GetDC(nullptr);
    const int bits = GetDeviceCaps(screen, PLANES) * GetDeviceCaps(screen, BITSPIXEL);
    ReleaseDC(nullptr, screen);
    return bits;
}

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

static void CheckFullScreenMode()
{
    for (;;) {
        const int width = Library.ScreenWidth, height = Library.ScreenHeight, bits = Library.ScreenColorBits;
        WriteLogF("設定されている画面設定 %dx%d %dbit color", width, height, bits);
        if (DisplayModeExists(width, height, bits)) return;
        WriteLogF("対応している画面モードなし");
        if (width == 640 && height == 480 && bits == 16) {
            Library.ScreenColorBits = 32;
            continue;
        }
        return;
    }
}

static void StartCom()
{
    WriteLog("ＣＯＭの初期化... ");
    if (PlatformLibs.CoInitializeEx != nullptr &&
        SUCCEEDED(PlatformLibs.CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
        Library.ComStarted = 1;
        WriteLog("成功しました\n");
    } else {
        WriteLog("ＣＯＭの初期化に失敗しました\n");
    }
}

static void EndCom()
{
    if (!Library.ComStarted) return;
    if (PlatformLibs.CoUninitialize != nullptr) PlatformLibs.CoUninitialize();
    Library.ComStarted = 0;
    WriteLog("ＣＯＭを終了... 完了\n");
}

static int InitLibraryUnlocked()
{
    if (Library.Initialised) return 0;
    Library.Initialising = 1;
    Library.EndRequested = 0;
    if (Library.ScreenWidth == 0) {
        Library.ScreenWidth = 640;
        Library.ScreenHeight = 480;
        Library.ScreenColorBits = 16;
    }

    LoadPlatformLibraries();
    InitColorConvertTables();
    StartArchiveManager();
    SetFileAccessFuncs(nullptr);
    RecordStartAndLogDirectory();
    StartLog();

    if (WindowRecord.settings.WindowMode != 1) CheckFullScreenMode();

    Library.DesktopColorBits = DesktopColorDepth();
    if ((Library.DesktopColorBits == 24 && WindowRecord.settings.WindowMode == 1) ||
        Library.ScreenColorBits == 24) {
        WriteLog("Zorvikは２４ビットカラーモードに対応していません\n");
        return -1;
    }

    LARGE_INTEGER frequency;
    Library.UseHighResCounter = QueryPerformanceFrequency(&frequency) && frequency.QuadPart != 0;

    WriteSystemReport();
    SetDefaultGraphicsRestoreRoutine();
    StartCom();

    if (StartWindow() == -1) goto failed;
    if (StartInput() == -1) goto failed;
    // Seam: sound-format conversion and sound device (failures do not stop the start).
    InitBaseImage();
    StartSoftImage();
    // Seam: movie handle type.
    if (StartLibraryGraphics() == -1) goto failed;
    InitFontSystem();
    InitCharBuffer();
    Library.Initialised = 1;

    if (WindowRecord.settings.WindowMode == 0) SetForegroundAbsolute(WindowRecord.Window, 1);
    StartScreenLog();
    SelectDrawScreen(DRAWTARGET_BACK);
    SelectDrawScreen(DRAWTARGET_FRONT);
    // Seam: model handle types.

    Library.Initialising = 0;
    return 0;

failed:
    RunEndSequence(1);
    Library.Initialising = 0;
    return -1;
}

int RunEndSequence(int fromFailedStart)
{
    WindowRecord.Ending = 1;
    DeleteAllSoftImages();
    EndScreenLog();
    // Seam: network, MIDI music, models.
    EndFontSystem();
    EndLibraryGraphics();
    TermBaseImage();
    EndSoftImage();
    // Seam: model-base handle type.
    EndInput();
    // Seam: sound device and conversion.
    EndWindow();
    EndMinimumTimerPeriod();
    EndCom();
    Library.Initialised = 0;

    // Messages left for the (destroyed) window are drained before the class goes.
    while (!fromFailedStart && IsMainThread() && !WindowRecord.QuitFlag && !WindowRecord.WindowDestroyed &&
           WindowRecord.Window != nullptr) {
        if (PumpMessagesUnlocked() != 0) break;
    }

    const char* className = WindowRecord.settings.ClassName;
    UnregisterClassA(className, WindowRecord.Instance);
    for (;;) {
        HWND existing = FindWindowA(className, nullptr);
        if (existing == nullptr || existing != WindowRecord.Window || !IsMainThread()) break;
        DestroyWindow(existing);
        Sleep(100);
    }

    RestoreStartDirectory();
    StopArchiveManager();
    EndMemoryManager();
    ReleasePlatformLibraries();
    return 0;
}

static int EndLibraryUnlocked()
{
    if (!Library.Initialised) return 0;
    return RunEndSequence(0);
}

int InitLibrary()
{
    if (Library.Initialised) return 0;
    EnterApiLock();
    const int result = InitLibraryUnlocked();
    LeaveApiLock();
    return result;
}

int EndLibrary()
{
    if (!Library.Initialised) return 0;
    EnterApiLock();
    const int result = EndLibraryUnlocked();
    LeaveApiLock();
    DestroyApiLock();
    return result;
}

int PumpMessages()
{
    EnterApiLock();
    const int result = PumpMessagesUnlocked();
    LeaveApiLock();
    return result;
}

// Gives the running window the style and place of the current mode.
static void RestyleWindowForMode()
{
    HWND window = WindowRecord.Window;
    WindowRecord.ChangingMode = 1;
    RECT client;
    GetClientRect(window, &client);
    const int width = client.right - client.left, height = client.bottom - client.top;
    if (WindowRecord.settings.WindowMode == 1) {
        const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_VISIBLE;
        const DWORD exStyle = WS_EX_WINDOWEDGE | WS_EX_CLIENTEDGE;
        SetWindowLongA(window, GWL_STYLE, static_cast<LONG>(style));
        SetWindowLongA(window, GWL_EXSTYLE, static_cast<LONG>(exStyle));
        RECT outer = {0, 0, width, height};
        AdjustWindowRectEx(&outer, style, FALSE, exStyle);
        WindowRecord.CaptionHeight = -outer.top;
        const int outerWidth = outer.right - outer.left, outerHeight = outer.bottom - outer.top;
        SetWindowPos(window, HWND_NOTOPMOST, (Library.DesktopWidth - outerWidth) / 2,
                     (Library.DesktopHeight - outerHeight) / 2, outerWidth, outerHeight, SWP_FRAMECHANGED | SWP_SHOWWINDOW);
    } else {
        SetWindowLongA(window, GWL_STYLE, static_cast<LONG>(WS_POPUP | WS_VISIBLE));
        SetWindowLongA(window, GWL_EXSTYLE, static_cast<LONG>(WS_EX_TOPMOST));
        SetWindowPos(window, HWND_TOPMOST, 0, 0, width, height, SWP_FRAMECHANGED | SWP_SHOWWINDOW);
    }
    GetWindowRect(window, &WindowRecord.WindowRect);
    WindowRecord.ChangingMode = 0;
}

int ChangeWindowMode(int windowed)
{
    WriteLog("ChangeWindowMode実行 \n");
    if (windowed == WindowRecord.settings.WindowMode) return 0;
    WindowRecord.settings.ModeChosenByCall = 1;
    WindowRecord.settings.WindowMode = windowed;
    WriteLog(windowed ? "ウインドウモードフラグが立てられました\n" : "ウインドウモードフラグが倒されました\n");
    if (WindowRecord.Window == nullptr) return 0;
    RestyleWindowForMode();
    GRAPHICS_WINDOW_INFO info = {};
    info.windowed = WindowRecord.settings.WindowMode == 1;
    info.desktopWidth = Library.DesktopWidth;
    info.desktopHeight = Library.DesktopHeight;
    info.desktopBits = Library.DesktopColorBits;
    SetGraphicsWindowInfo(&info);
    return ChangeScreenMode(-1, -1, -1, 1, -1);
}

int GetMilliCount() { return PlatformMilliCount(); }

[[noreturn]] void AbortLibrary(const char* message)
{
    WriteLog(message);
    WriteLog("\n");
    RunEndSequence(0);
    DestroyApiLock();
    ExitProcess(static_cast<UINT>(-1));
}

} // namespace Zorvik
