// ZrWindow: the library's one top-level window: its start, its procedure,
// the message pump that is the library's heartbeat, activation handling and
// the window's end. All window messages are handled on the main thread.
#include "ZrWindow.h"

#include "../ZrASyncLoad.h"
#include "../ZrInput.h"
#include "../ZrInputString.h"
#include "../ZrFile.h"
#include "../ZrGraphicsScreen.h" // the default screen size
#include "../ZrLibraryPlatform.h"
#include "../ZrLibraryState.h"
#include "../ZrLog.h"
#include "../ZrMemory.h"
#include "../ZrNetwork.h"
#include "../ZrPlatform.h"
#include "../ZrRandom.h"
#include "../ZrSavedScreen.h"
#include "../ZrString.h"
#include "../ZrTime.h"
#include "../ZrWindowOptions.h"
#include "ZrGraphicsWin.h"
#include "ZrInputStringWin.h"
#include "ZrPlatformLibs.h"
#include "ZrTextWin.h" // the Unicode window of UTF-8 mode

#include <Zorvik.h>

#include <stdio.h>
#include <string.h>

namespace Zorvik {

WINDOW_RECORD WindowRecord = {};
const char DEFAULT_WINDOW_CLASS[] = "Z123987R";

// The first limit bounds the messages taken in one DispatchPending call, the second the passes of
// RunMessagePasses once Ending is set. The interval is the least time in milliseconds between two
// repaints that the pump makes up for.
enum { MAX_DISPATCH_PER_PASS = 5, ENDING_MAX_PASSES = 10, REPAINT_INTERVAL_MS = 64 };

static void FitWindowToScreen();

void SetQuit()
{
    // Two flags because they have different readers here: QuitFlag stops the message passes and
    // makes the pump return -1, while EndRequested carries the request in the shared library
    // state.
    WindowRecord.QuitFlag = 1;
    Library.EndRequested = 1;
}

// ---- Window start ---------------------------------------------------------

void MeasureMemory(unsigned long long* totalBytes, unsigned long long* availableBytes)
{
    // Looked up at run time, since a direct import would keep the program from loading on a system
    // whose Kernel32 lacks the function.
    typedef BOOL (WINAPI * GlobalMemoryStatusExFunction)(LPMEMORYSTATUSEX);
    unsigned long long total = 0, available = 0;
    // The extended call exists from Windows 2000 on.
    HMODULE kernel = OsVersionCode >= OSVER_WIN2000 ? LoadLibraryA("Kernel32.dll") : nullptr;
    GlobalMemoryStatusExFunction statusEx = nullptr;
    if (kernel != nullptr)
        statusEx = reinterpret_cast<GlobalMemoryStatusExFunction>(
            reinterpret_cast<void*>(GetProcAddress(kernel, "GlobalMemoryStatusEx")));
    if (statusEx != nullptr) {
        MEMORYSTATUSEX status;
        memset(&status, 0, sizeof(status));
        status.dwLength = sizeof(status);
        if (statusEx(&status)) {
            total = status.ullTotalPhys;
            available = status.ullAvailPhys;
        }
    }
    if (kernel != nullptr) FreeLibrary(kernel);
    // A total of 0 means that the extended call was missing or failed. The older call then fills
    // both values, so they come from the same source.
    if (total == 0) {
        MEMORYSTATUS status;
        memset(&status, 0, sizeof(status));
        status.dwLength = sizeof(status);
        GlobalMemoryStatus(&status);
        total = status.dwTotalPhys;
        available = status.dwAvailPhys;
    }
    *totalBytes = total;
    *availableBytes = available;
}

// Chooses the clock by a race. Both clocks are polled until one has changed 60 times or a second
// has passed, and the one with more changes wins. It also raises the multimedia timer to its
// finest period, which EndWindow gives back.
static void TestTimerPrecision()
{
    // These values stand when winmm's entry point is missing, so TimerPeriod is then 1.
    TIMECAPS caps = {1, 1000};
    if (PlatformLibs.timeGetDevCaps != nullptr) PlatformLibs.timeGetDevCaps(&caps, sizeof(caps));
    WindowRecord.TimerPeriod = static_cast<int>(caps.wPeriodMin);
    if (PlatformLibs.timeBeginPeriod != nullptr) PlatformLibs.timeBeginPeriod(caps.wPeriodMin);

    LARGE_INTEGER frequency;
    Library.UseHighResCounter = QueryPerformanceFrequency(&frequency) && frequency.QuadPart != 0;
    if (!Library.UseHighResCounter) return;

    WriteLog("タイマーの精度を検査します\n");
    int timerUpdates = 0, counterUpdates = 0;
    const int start = GetMilliCount();
    int lastTimer = start;
    LARGE_INTEGER lastCounter;
    QueryPerformanceCounter(&lastCounter);
    // Stopping at the first clock to reach 60 keeps the test short with a fine clock. A counter
    // that changes on each poll ends it after 60 rounds, when the timer may have moved only once
    // or not at all.
    while (GetMilliCount() - start < 1000 && timerUpdates < 60 && counterUpdates < 60) {
        LARGE_INTEGER counter;
        QueryPerformanceCounter(&counter);
        if (counter.QuadPart != lastCounter.QuadPart) {
            ++counterUpdates;
            lastCounter = counter;
        }
        const int timer = GetMilliCount();
        if (timer != lastTimer) {
            ++timerUpdates;
            lastTimer = timer;
        }
    }
    WriteLogF("精度結果 更新回数 マルチメディアタイマー：%d  パフォーマンスカウンター：%d", timerUpdates,
              counterUpdates);
    WriteLog(" ");
    // A tie stays with the performance counter. With 60 timer updates against 55 of the counter,
    // the multimedia timer is taken.
    if (timerUpdates > counterUpdates) {
        WriteLogF("Multi Media Timer を使用します Timer 精度 : %d.00 ms ", WindowRecord.TimerPeriod);
        Library.UseHighResCounter = 0;
    } else {
        WriteLogF("パフォーマンスカウンターを使用します タイマー精度 : %lf KHz ",
                  static_cast<double>(frequency.QuadPart) / 1000.0);
    }
    WriteLog(" ");
}

// Looks for a window of the same class name, so two programs with equal class names count as
// copies of each other. Returns -1, with the quit flags set, only when a second copy is not
// allowed; StartWindow then stops before it registers anything.
static int CheckSecondCopy()
{
    WriteLog("ソフトの二重起動検査... ");
    if (FindWindowA(WindowRecord.settings.ClassName, nullptr) == nullptr) {
        WriteLog("二重起動はされていませんでした\n");
        return 0;
    }
    if (!GetAllowSecondCopy()) {
        WriteLog("二重起動されています、ソフトを終了します\n");
        SetQuit();
        return -1;
    }
    WriteLog("二重起動されていますが続行します\n");
    return 0;
}

LRESULT DefaultWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The window itself is asked, not the library's mode: text parameters must go to the default
    // procedure in the form the window was registered with.
    return IsWindowUnicode(window) ? DefWindowProcW(window, message, wParam, lParam)
                                   : DefWindowProcA(window, message, wParam, lParam);
}

// The Unicode twin of the class registration, for UTF-8 mode.
static ATOM RegisterWideClass(const WNDCLASSEXA& narrow)
{
    wchar_t className[256];
    // A return of 0 is what a failed registration gives, so the caller treats a name that does not
    // fit like any other failure.
    if (LibraryToWide(narrow.lpszClassName, className, 256) < 0) return 0;
    // Only the fields that RegisterLibraryWindowClass sets are carried over. A new field there,
    // such as a menu or a background brush, must be copied here as well or it is lost in UTF-8
    // mode.
    WNDCLASSEXW windowClass;
    memset(&windowClass, 0, sizeof(windowClass));
    windowClass.cbSize = sizeof(windowClass);
    windowClass.style = narrow.style;
    windowClass.lpfnWndProc = narrow.lpfnWndProc;
    windowClass.hInstance = narrow.hInstance;
    windowClass.hIcon = narrow.hIcon;
    windowClass.hCursor = narrow.hCursor;
    windowClass.lpszClassName = className;
    return RegisterClassExW(&windowClass);
}

// Follows the same mode test as the class registration, so the class name is looked up in the form
// in which it was registered. Returns null when a name cannot be converted, which StartWindow
// handles as a failed creation.
static HWND CreateWindowByKind(DWORD exStyle, DWORD style, int x, int y, int width, int height)
{
    if (!IsUtf8Mode())
        return CreateWindowExA(exStyle, WindowRecord.settings.ClassName, WindowRecord.settings.Title, style, x, y,
                               width, height, nullptr, nullptr, WindowRecord.Instance, nullptr);
    wchar_t className[256], title[512];
    if (LibraryToWide(WindowRecord.settings.ClassName, className, 256) < 0 ||
        LibraryToWide(WindowRecord.settings.Title, title, 512) < 0)
        return nullptr;
    return CreateWindowExW(exStyle, className, title, style, x, y, width, height, nullptr, nullptr,
                           WindowRecord.Instance, nullptr);
}

static void RegisterLibraryWindowClass()
{
    WNDCLASSEXA windowClass;
    memset(&windowClass, 0, sizeof(windowClass));
    windowClass.cbSize = sizeof(windowClass);
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = LibraryWindowProc;
    windowClass.hInstance = WindowRecord.Instance;
    windowClass.hIcon = LoadIconA(WindowRecord.Instance, MAKEINTRESOURCEA(32512));
    windowClass.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512)); // IDC_ARROW
    // Without a brush the system does not erase the client area before a paint, which avoids
    // flicker. Until the library is initialised, WM_PAINT fills a windowed client with black
    // itself.
    windowClass.hbrBackground = nullptr;
    windowClass.lpszClassName = WindowRecord.settings.ClassName;
    WriteLog("ウインドウクラスを登録します... ");
    if ((IsUtf8Mode() ? RegisterWideClass(windowClass) : RegisterClassExA(&windowClass)) != 0) {
        WriteLog("登録に成功しました\n");
    } else {
        SetQuit();
    }
}

static HWND CreateLibraryWindow(int clientWidth, int clientHeight)
{
    if (WindowRecord.settings.WindowMode == 1) {
        WriteLog("ウインドウモード起動用のウインドウを作成します\n");
        DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
        const DWORD exStyle = WS_EX_WINDOWEDGE | WS_EX_CLIENTEDGE;
        if (WindowRecord.settings.ModeChosenByCall) style |= WS_VISIBLE;
        // The rectangle grows outward from a client at (0, 0), so its top turns negative. With a
        // frame of 8 pixels and a top of 31, a 640 x 480 client gives {-8, -31, 648, 488}:
        // CaptionHeight 31, and an outer size of 656 x 519.
        RECT outer = {0, 0, clientWidth, clientHeight};
        AdjustWindowRectEx(&outer, style, FALSE, exStyle);
        WindowRecord.CaptionHeight = -outer.top;
        const int width = outer.right - outer.left, height = outer.bottom - outer.top;
        // Centres the outer window on the desktop: on a width of 1920 a window of 656 starts at
        // 632. A window larger than the desktop gets a negative position.
        const int x = (Library.DesktopWidth - width) / 2, y = (Library.DesktopHeight - height) / 2;
        return CreateWindowByKind(exStyle, style, x, y, width, height);
    }
    WriteLog("フルスクリーンモード用のウインドウを作成します\n");
    // A popup without a frame has an outer size equal to its client size, so nothing needs
    // adjusting here.
    return CreateWindowByKind(WS_EX_TOPMOST, WS_POPUP, 0, 0, clientWidth, clientHeight);
}

static void RecordClientScreenRect()
{
    RECT client;
    GetClientRect(WindowRecord.Window, &client);
    // GetClientRect answers relative to the client's own corner, so both corners are moved to
    // screen coordinates. The pump tests the cursor against this rectangle and clips it there.
    POINT topLeft = {client.left, client.top}, bottomRight = {client.right, client.bottom};
    ClientToScreen(WindowRecord.Window, &topLeft);
    ClientToScreen(WindowRecord.Window, &bottomRight);
    SetRect(&WindowRecord.ClientScreenRect, topLeft.x, topLeft.y, bottomRight.x, bottomRight.y);
}

void PrepareWindow()
{
    // The settings are made before the start and must survive the clearing of the record; the rest
    // begins at zero.
    const WINDOW_START_SETTINGS settings = WindowRecord.settings;
    memset(&WindowRecord, 0, sizeof(WindowRecord));
    WindowRecord.settings = settings;
    // Zero is not a neutral value for these three: -1 marks that no screen is saved, and a size
    // factor of 0 would make WantedClientSize ask for an empty window.
    WindowRecord.SavedScreen = -1;
    WindowRecord.SizeFactorX = 1.0;
    WindowRecord.SizeFactorY = 1.0;

    WindowRecord.Instance = GetModuleHandleA(nullptr);
    WindowRecord.MainThreadId = PlatformThreadId();

    HMODULE user = LoadLibraryA("user32");
    if (user != nullptr) {
        // The pointer outlives the FreeLibrary below because the program itself is linked to
        // user32, which keeps the module loaded. It stays null on a system without layered
        // windows.
        WindowRecord.UpdateLayeredWindow = reinterpret_cast<decltype(WindowRecord.UpdateLayeredWindow)>(
            reinterpret_cast<void*>(GetProcAddress(user, "UpdateLayeredWindow")));
        FreeLibrary(user);
    }

    // Settled before StartWindow puts in its default title: with neither name given, the class is
    // called DEFAULT_WINDOW_CLASS and not after that title.
    if (WindowRecord.settings.ClassName[0] == '\0') {
        const char* name = WindowRecord.settings.Title[0] != '\0' ? WindowRecord.settings.Title : DEFAULT_WINDOW_CLASS;
        snprintf(WindowRecord.settings.ClassName, sizeof(WindowRecord.settings.ClassName), "%s", name);
    }

    Library.DesktopWidth = GetSystemMetrics(SM_CXSCREEN);
    Library.DesktopHeight = GetSystemMetrics(SM_CYSCREEN);
    // Must follow the clearing of the record, since it stores TimerPeriod there for EndWindow.
    TestTimerPrecision();
    // This is a setting of the whole system, not of the window. EndWindow switches it on again.
    SystemParametersInfoA(SPI_SETSCREENSAVEACTIVE, FALSE, nullptr, SPIF_SENDCHANGE);
}

// Expects PrepareWindow to have run. The order matters: the second-copy test comes before the
// library has a window of its own to find, and the class is registered before the window is made.
// Returns -1 when no window results, with the quit flags set.
int StartWindow()
{
    int clientWidth = DEFAULT_SCREEN_WIDTH, clientHeight = DEFAULT_SCREEN_HEIGHT;
    // Only a windowed start without a configured size uses the defaults; full screen takes the
    // library's screen size in either case.
    if (WindowRecord.settings.WindowMode == 0 || Library.ScreenSizeConfigured) {
        clientWidth = Library.ScreenWidth;
        clientHeight = Library.ScreenHeight;
    }

    if (CheckSecondCopy() == -1) return -1;
    RegisterLibraryWindowClass();
    if (WindowRecord.settings.Title[0] == '\0')
        snprintf(WindowRecord.settings.Title, sizeof(WindowRecord.settings.Title), "%s", "Zorvik");

    // Creating and showing the window sends activation messages straight into the window
    // procedure. While this flag is set, ApplyActivation just records the state and does not touch
    // graphics, sound or input.
    WindowRecord.Creating = 1;
    WindowRecord.Window = CreateLibraryWindow(clientWidth, clientHeight);
    if (WindowRecord.Window == nullptr) {
        WindowRecord.Creating = 0;
        SetQuit();
        WriteLog("ウインドウの作成に失敗しました\n");
        return -1;
    }
    WriteLog("ウインドウの作成に成功しました\n");
    DragAcceptFiles(WindowRecord.Window, TRUE);

    WriteLog("ウインドウを表示します\n");
    ShowWindow(WindowRecord.Window, SW_SHOW);
    UpdateWindow(WindowRecord.Window);
    WindowRecord.Creating = 0;

    WindowRecord.QuitFlag = 0;
    WindowRecord.WindowDestroyed = 0;
    WindowRecord.Active = 1;

    if (WindowRecord.settings.WindowMode == 0) {
        WriteLog("カーソルを不可視にしました\n");
        // ShowCursor changes a counter and the cursor is hidden only below 0. Starting from 0 one
        // call is enough; from 2 it takes three.
        while (ShowCursor(FALSE) >= 0) {
        }
        WindowRecord.CursorHidden = 1;
    }

    WriteLog("ＩＭＥを無効にしました\n");
    if (PlatformLibs.WINNLSEnableIME != nullptr) PlatformLibs.WINNLSEnableIME(WindowRecord.Window, FALSE);

    if (WindowRecord.settings.WindowMode == 1) RecordClientScreenRect();
    WindowRecord.Ending = 0;

    SetWindowPos(WindowRecord.Window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    // Needs WindowRecord.Window, which is still null while the creation sends its first WM_SIZE,
    // so a size altered by the system is put right here.
    FitWindowToScreen();
    GetWindowRect(WindowRecord.Window, &WindowRecord.WindowRect);
    return 0;
}

// Windows normally refuses to let a background process take the foreground. Joining the input of
// the thread that owns it and setting the lock timeout to 0 lifts that for one call; both are
// undone afterwards.
void SetForegroundAbsolute(HWND window, int topmost)
{
    HWND foreground = GetForegroundWindow();
    const DWORD foregroundThread = GetWindowThreadProcessId(foreground, nullptr);
    const DWORD self = GetCurrentThreadId();
    if (foregroundThread != self) AttachThreadInput(self, foregroundThread, TRUE);
    DWORD savedTimeout = 0;
    SystemParametersInfoA(SPI_GETFOREGROUNDLOCKTIMEOUT, 0, &savedTimeout, 0);
    SystemParametersInfoA(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, nullptr, 0);
    SetForegroundWindow(window);
    // The set call takes the number itself in the pointer argument, while the get call above takes
    // an address.
    SystemParametersInfoA(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, reinterpret_cast<PVOID>(static_cast<UINT_PTR>(savedTimeout)), 0);
    if (foregroundThread != self) AttachThreadInput(self, foregroundThread, FALSE);
    if (topmost) SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOREDRAW);
}

// ---- Activation -----------------------------------------------------------

static void PostCloseOnce()
{
    // EndWindow shares this flag, so one WM_CLOSE is posted whichever side asks first. The flag
    // also makes MayRun true, which lets an inactive program leave the waiting pump and end.
    if (WindowRecord.ClosePosted || WindowRecord.Window == nullptr) return;
    WindowRecord.ClosePosted = 1;
    PostMessageA(WindowRecord.Window, WM_CLOSE, 0, 0);
}

// The window shows the screen as it was while the program is inactive.
static void PaintSavedScreenIntoWindow()
{
    if (WindowRecord.SavedScreen == -1) return;
    RECT client;
    GetClientRect(WindowRecord.Window, &client);
    // The size is passed because the client can differ from the saved screen once the window has
    // been resized.
    PaintSavedScreen(WindowRecord.SavedScreen, client.right - client.left, client.bottom - client.top);
}

static void ForgetSavedScreen()
{
    if (WindowRecord.SavedScreen != -1) DeleteGraph(WindowRecord.SavedScreen);
    WindowRecord.SavedScreen = -1;
}

// 0 when the activation must stop: full screen without a restore routine.
static int Deactivate()
{
    // Taken first: a full-screen device gives up its screen below, and a
    // windowed back buffer is drawn over once the game runs again. Not while
    // a mode change rebuilds the screens. One left by an activation that
    // bypassed this path is stale by now.
    ForgetSavedScreen();
    if (Library.Initialised && !WindowRecord.ChangingMode) WindowRecord.SavedScreen = SaveScreenToGraph();

    if (WindowRecord.settings.WindowMode == 1) {
        // A windowed program that runs in the background keeps its sound; the full-screen branch
        // pauses regardless of that setting.
        if (!GetRunInBackground()) PauseMoviesAndSounds();
        ReacquireInput(0);
    } else {
        // The graphics are released before the desktop's own mode is brought back and the window
        // minimised.
        ReleaseGraphicsOnDeactivation();
        ChangeDisplaySettingsA(nullptr, 0);
        ShowWindow(WindowRecord.Window, SW_MINIMIZE);
        if (!HasGraphicsRestoreRoutine()) {
            WriteLog("復元関数が登録されていないため終了します\n");
            PostCloseOnce();
            return 0;
        }
        PauseMoviesAndSounds();
    }
    // Clearing the flag with the clip lets PumpMessagesUnlocked apply it again after the next
    // activation.
    ClipCursor(nullptr);
    WindowRecord.CursorClipApplied = 0;
    PaintSavedScreenIntoWindow();
    return 1;
}

// The one place where a change of activation takes effect. The low word of the state is zero for
// inactive (WA_INACTIVE) and nonzero for active, by click or otherwise; the high word only tells
// of minimising and is dropped.
static void ApplyActivation(int state, int fromActivateApp)
{
    const int active = LOWORD(state) != 0;
    if (WindowRecord.Creating) {
        WindowRecord.Active = active;
        return;
    }
    // One switch can bring both WM_ACTIVATE and WM_ACTIVATEAPP. The second finds the state already
    // set and does nothing, so sounds are not paused twice and the program is not told twice.
    if (active == WindowRecord.Active) return;
    WindowRecord.Active = active;
    if (active) {
        // Gone before a rebuilt device would restore it with the other graphs.
        ForgetSavedScreen();
        // The graphics come back first, then the sound and the input.
        RestoreGraphicsOnActivation();
        ResumeMoviesAndSounds();
        ReacquireInput(1);
    } else if (!Deactivate()) {
        // The window is about to close, so neither the key state nor the program's callback is
        // served.
        return;
    }
    RefreshKeyState(0);
    if (!fromActivateApp) NotifyActivation(active);
}

// The modal move, size and menu loops hold the thread inside the window
// procedure: the game is treated as inactive until the outermost one ends.
static void BeginModalLoop()
{
    // Applied directly and not queued: the pump is stuck inside the dispatch for the whole loop,
    // so a queued entry would be served only after the loop had ended.
    if (WindowRecord.ModalLoopDepth++ == 0) ApplyActivation(WA_INACTIVE, 0);
}

static void EndModalLoop()
{
    // Loops nest: SC_MOVE raises the depth to 1 and the WM_ENTERSIZEMOVE inside it to 2, and only
    // the return to 0 activates again. The test for 0 covers full screen, where the exit messages
    // are not preceded by a counted entry.
    if (WindowRecord.ModalLoopDepth == 0 || --WindowRecord.ModalLoopDepth > 0) return;
    // A switch to another program during the loop keeps the window inactive.
    HWND foreground = GetForegroundWindow();
    if (foreground == nullptr || foreground == WindowRecord.Window) ApplyActivation(WA_ACTIVE, 0);
}

static void QueueOrApplyActivation(int state, int fromActivateApp)
{
    // During a dispatch the change is only noted. ServeActivationQueue applies it after the
    // passes, so rebuilding the graphics and calling the program do not happen inside the window
    // procedure.
    if (WindowRecord.Dispatching && !WindowRecord.Creating) {
        // A full queue drops the new event and keeps the older ones in order.
        if (WindowRecord.ActivationCount >= ACTIVATION_QUEUE_SIZE) return;
        // The free place follows the oldest entry and wraps round: with a queue of 8, a read
        // position of 6 and 3 entries, it is 9 % 8 = 1.
        const int place = (WindowRecord.ActivationRead + WindowRecord.ActivationCount) % ACTIVATION_QUEUE_SIZE;
        WindowRecord.ActivationQueue[place].state = state;
        WindowRecord.ActivationQueue[place].fromActivateApp = fromActivateApp;
        ++WindowRecord.ActivationCount;
        return;
    }
    ApplyActivation(state, fromActivateApp);
}

static void ServeActivationQueue()
{
    while (WindowRecord.ActivationCount > 0) {
        // The entry is copied and taken out before it is applied, so an event that arrives
        // meanwhile finds a consistent queue. The loop then serves that one too.
        const ACTIVATION_EVENT event = WindowRecord.ActivationQueue[WindowRecord.ActivationRead];
        WindowRecord.ActivationRead = (WindowRecord.ActivationRead + 1) % ACTIVATION_QUEUE_SIZE;
        --WindowRecord.ActivationCount;
        ApplyActivation(event.state, event.fromActivateApp);
    }
}

// The default procedure for a message whose handling is a modal loop.
static LRESULT DefaultInModalLoop(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    BeginModalLoop();
    const LRESULT result = DefaultWindowProc(window, message, wParam, lParam);
    EndModalLoop();
    return result;
}

// ---- Window size and the desktop -------------------------------------------

static RECT FrameOf(HWND window)
{
    // Growing an empty rectangle leaves just the frame: left and top are zero or negative, right
    // and bottom zero or positive. {-8, -31, 8, 8} adds 16 to a client's width and 39 to its
    // height.
    RECT frame = {0, 0, 0, 0};
    AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongA(window, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongA(window, GWL_EXSTYLE)));
    return frame;
}

// The screen as the window shows it: scaled by the screen scale, or the
// screen itself before the graphics know it.
static void ShownScreenSize(int* width, int* height)
{
    GetScaledScreenSize(width, height);
    if (*width > 0 && *height > 0) return;
    *width = Library.ScreenWidth;
    *height = Library.ScreenHeight;
}

// The client size the window should have: the shown screen times the size factors.
static void WantedClientSize(int* width, int* height)
{
    int shownWidth, shownHeight;
    // Adding 0.5 before the cast rounds to the nearest pixel: 641 at a factor of 1.5 is 961.5 and
    // becomes 962.
    ShownScreenSize(&shownWidth, &shownHeight);
    *width = static_cast<int>(shownWidth * WindowRecord.SizeFactorX + 0.5);
    *height = static_cast<int>(shownHeight * WindowRecord.SizeFactorY + 0.5);
}

// Puts the window back to the screen's size (windowed, at its place) or over
// the screen at (0, 0) (full screen) when something else resized it.
static void FitWindowToScreen()
{
    HWND window = WindowRecord.Window;
    // ChangingMode also guards against this function's own SetWindowPos, whose WM_SIZE arrives
    // before the call returns and would lead back here. A minimised window is left alone, as its
    // client size says nothing about the screen.
    if (window == nullptr || WindowRecord.ChangingMode || WindowRecord.Minimised || Library.ScreenWidth <= 0) return;
    int width, height;
    WantedClientSize(&width, &height);
    RECT client, outer;
    GetClientRect(window, &client);
    GetWindowRect(window, &outer);
    const int fullScreen = WindowRecord.settings.WindowMode == 0;
    // Full screen must match in place as well as in size; a windowed library may stand anywhere.
    if (client.right - client.left == width && client.bottom - client.top == height &&
        (!fullScreen || (outer.left == 0 && outer.top == 0)))
        return;
    const RECT frame = FrameOf(window);
    WindowRecord.ChangingMode = 1;
    SetWindowPos(window, nullptr, 0, 0, width + frame.right - frame.left, height + frame.bottom - frame.top,
                 SWP_NOZORDER | SWP_NOACTIVATE | (fullScreen ? 0 : SWP_NOMOVE));
    WindowRecord.ChangingMode = 0;
    GetWindowRect(window, &WindowRecord.WindowRect);
}

// A size the user chose in a sizing loop becomes the window's size factors.
static void TakeUserSize()
{
    RECT client;
    GetClientRect(WindowRecord.Window, &client);
    int shownWidth, shownHeight;
    ShownScreenSize(&shownWidth, &shownHeight);
    // Empty sizes are refused: they would divide by zero or leave a factor of 0 that shrinks the
    // window to nothing.
    if (shownWidth <= 0 || shownHeight <= 0 || client.right <= 0 || client.bottom <= 0) return;
    // The client's left and top are 0, so right and bottom are its size. A client 960 wide over a
    // shown width of 640 gives 1.5, which FitWindowToScreen then keeps.
    WindowRecord.SizeFactorX = static_cast<double>(client.right) / shownWidth;
    WindowRecord.SizeFactorY = static_cast<double>(client.bottom) / shownHeight;
}

constexpr int WINDOW_CLIENT_MIN = 128;

// WM_SIZING: the dragged rectangle keeps the screen's aspect ratio and a
// client of at least 128 pixels each way; the edge opposite the dragged one stays.
static void KeepSizingRect(WPARAM edge, RECT* rect)
{
    // Full screen answers each drag with the recorded rectangle, so the size does not change.
    if (WindowRecord.settings.WindowMode == 0) {
        *rect = WindowRecord.WindowRect;
        return;
    }
    const int screenWidth = Library.ScreenWidth > 0 ? Library.ScreenWidth : DEFAULT_SCREEN_WIDTH;
    const int screenHeight = Library.ScreenHeight > 0 ? Library.ScreenHeight : DEFAULT_SCREEN_HEIGHT;
    const RECT frame = FrameOf(WindowRecord.Window);
    const int frameWidth = frame.right - frame.left, frameHeight = frame.bottom - frame.top;
    double width = rect->right - rect->left - frameWidth, height = rect->bottom - rect->top - frameHeight;
    // The ratio holds for the client, not the outer window. Top and bottom edges lead with the
    // height; the sides and corners lead with the width. For a 640 x 480 screen and a 16 x 39
    // frame, dragging the right edge to an outer width of 816 gives a client of 800 x 600 and an
    // outer size of 816 x 639.
    if (edge == WMSZ_TOP || edge == WMSZ_BOTTOM)
        width = height * screenWidth / screenHeight;
    else
        height = width * screenHeight / screenWidth;
    const double smaller = width < height ? width : height;
    // Both sides grow by the same ratio until the smaller one is 128: 100 x 75 becomes about 170.7
    // x 128. If the drag leaves nothing inside the frame, the divisor 1 avoids a division by zero
    // and the two tests below lift each side to 128.
    if (smaller < WINDOW_CLIENT_MIN) {
        width = width * WINDOW_CLIENT_MIN / (smaller > 0 ? smaller : 1);
        height = height * WINDOW_CLIENT_MIN / (smaller > 0 ? smaller : 1);
        if (width < WINDOW_CLIENT_MIN) width = WINDOW_CLIENT_MIN;
        if (height < WINDOW_CLIENT_MIN) height = WINDOW_CLIENT_MIN;
    }
    const int outerWidth = static_cast<int>(width + 0.5) + frameWidth;
    const int outerHeight = static_cast<int>(height + 0.5) + frameHeight;
    // Dragging a left edge moves left and holds right; the other edges hold left. The vertical
    // pair below works the same way, so the window does not creep while it is sized.
    if (edge == WMSZ_LEFT || edge == WMSZ_TOPLEFT || edge == WMSZ_BOTTOMLEFT)
        rect->left = rect->right - outerWidth;
    else
        rect->right = rect->left + outerWidth;
    if (edge == WMSZ_TOP || edge == WMSZ_TOPLEFT || edge == WMSZ_TOPRIGHT)
        rect->top = rect->bottom - outerHeight;
    else
        rect->bottom = rect->top + outerHeight;
    WindowRecord.WindowRect = *rect;
}

// WM_MOVING: a full-screen window stays where it is.
static void KeepMovingRect(RECT* rect)
{
    if (WindowRecord.settings.WindowMode == 0) *rect = WindowRecord.WindowRect;
    WindowRecord.WindowRect = *rect;
}

// WM_DISPLAYCHANGE of a windowed library: follow the new desktop or end.
static void FollowDisplayChange(int bits, int width, int height)
{
    // Full screen changes the display mode itself, so its own change must not be taken for one of
    // the desktop.
    if (WindowRecord.settings.WindowMode != 1 || !Library.Initialised) return;
    // Below 16 bits the screen's colours cannot be shown any more.
    const int unusable = !HasGraphicsRestoreRoutine() || bits == 24 || bits < 16 || width < Library.ScreenWidth ||
                         height < Library.ScreenHeight;
    if (unusable) {
        WriteLog("復元関数が登録されていないためか画面が２４ビットカラーに変更されたため終了します\n");
        WriteLog("またはスクリーンが小さすぎるためか色ビット数の違いが大きいためか終了します\n");
        PostCloseOnce();
    } else {
        // The new desktop is recorded before the graphics are rebuilt for it.
        Library.DesktopWidth = width;
        Library.DesktopHeight = height;
        Library.DesktopColorBits = bits;
        RestoreGraphicsForDesktop(width, height, bits);
        ResumeMovies();
    }
    WindowRecord.DisplayChanged = 1;
}

// ---- Window procedure -----------------------------------------------------

LRESULT CALLBACK LibraryWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_DESTROY:
        WriteLog("ウインドウが破棄されようとしています\n");
        // Ends the wait in EndWindow. PostQuitMessage queues a WM_QUIT, but SetQuit raises the
        // flags at once, so the pump need not reach that message to know.
        WindowRecord.WindowDestroyed = 1;
        PostQuitMessage(0);
        SetQuit();
        WriteLog("ソフトを終了する準備が整いました\n");
        return 0;
    case WM_CLOSE:
        WriteLog("ウインドウを閉じようとしています\n");
        // WM_DESTROY is handled within this call, so WindowDestroyed and QuitFlag are already set
        // when it returns. A nonzero Ending then limits the passes of the pump.
        DestroyWindow(window);
        if (WindowRecord.Ending == 0) WindowRecord.Ending = 4;
        return 0;
    case WM_ACTIVATE:
        QueueOrApplyActivation(static_cast<int>(wParam), 0);
        break;
    case WM_ACTIVATEAPP:
        // Only the loss of the program's activation is used; becoming active is left to
        // WM_ACTIVATE. The 1 keeps the program's callback from being called for this message.
        if (wParam == 0) QueueOrApplyActivation(0, 1);
        break;
    case WM_SYSCOMMAND:
        // Not passing these on stops the monitor's power saving and the screen saver. The mask is
        // needed because the system uses the low four bits itself: dragging the caption sends
        // 0xF012, which masks to SC_MOVE, 0xF010.
        if ((wParam & 0xFFF0) == SC_MONITORPOWER || (wParam & 0xFFF0) == SC_SCREENSAVE) return 1;
        // The default procedure runs the modal move loop.
        if ((wParam & 0xFFF0) == SC_MOVE) return DefaultInModalLoop(window, message, wParam, lParam);
        break;
    case WM_NCRBUTTONDOWN:
        // The default procedure tracks the button and may open the system menu.
        if (WindowRecord.settings.WindowMode == 1) return DefaultInModalLoop(window, message, wParam, lParam);
        break;
    case WM_ENTERMENULOOP:
        if (WindowRecord.settings.WindowMode == 1) BeginModalLoop();
        break;
    case WM_ENTERSIZEMOVE:
        if (WindowRecord.settings.WindowMode == 1) {
            // Lets WM_SIZE tell a size the user is dragging from one set by something else. Only
            // the former becomes the size factors.
            WindowRecord.InSizeMoveLoop = 1;
            BeginModalLoop();
        }
        break;
    case WM_EXITMENULOOP: EndModalLoop(); break;
    case WM_EXITSIZEMOVE:
        WindowRecord.InSizeMoveLoop = 0;
        EndModalLoop();
        break;
    case WM_SIZING:
        KeepSizingRect(wParam, reinterpret_cast<RECT*>(lParam));
        return TRUE;
    case WM_MOVING:
        KeepMovingRect(reinterpret_cast<RECT*>(lParam));
        return TRUE;
    case WM_DISPLAYCHANGE:
        // wParam carries the new colour depth; lParam holds the width in its low word and the
        // height in its high word.
        FollowDisplayChange(static_cast<int>(wParam), LOWORD(lParam), HIWORD(lParam));
        break;
    case WM_DROPFILES:
        StoreDroppedFiles(reinterpret_cast<HDROP>(wParam));
        return 0;
    case WM_MOVE:
        GetWindowRect(window, &WindowRecord.WindowRect);
        // The first WM_MOVE comes during creation, when WindowRecord.Window is still null and
        // there is no client to measure.
        if (WindowRecord.settings.WindowMode == 1 && !WindowRecord.ChangingMode && WindowRecord.Window != nullptr)
            RecordClientScreenRect();
        break;
    case WM_SIZE:
        GetWindowRect(window, &WindowRecord.WindowRect);
        // Set before the branches below, because FitWindowToScreen and MayRun read it.
        WindowRecord.Minimised = wParam == SIZE_MINIMIZED;
        // Maximising a window asks for full screen when Alt+Enter is allowed; the pump makes the
        // change later, outside this procedure. A size from the user's drag is kept, and other
        // sizes are put back, except minimising.
        if (wParam == SIZE_MAXIMIZED && WindowRecord.settings.WindowMode == 1 && WindowRecord.AltEnterAllowed)
            WindowRecord.ModeChangeRequested = 1;
        else if (WindowRecord.InSizeMoveLoop && WindowRecord.settings.WindowMode == 1)
            TakeUserSize();
        else if (wParam != SIZE_MINIMIZED)
            FitWindowToScreen();
        break;
    case WM_PAINT:
        if (WindowRecord.settings.WindowMode == 1 && !Library.Initialised) {
            PAINTSTRUCT paint;
            HDC dc = BeginPaint(window, &paint);
            FillRect(dc, &paint.rcPaint, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
            EndPaint(window, &paint);
            return 0;
        }
        // The empty BeginPaint and EndPaint pair marks the area as painted. Without it the system
        // would go on sending WM_PAINT. The saved screen is then drawn over the whole client.
        if (!WindowRecord.Active && WindowRecord.SavedScreen != -1) {
            PAINTSTRUCT paint;
            BeginPaint(window, &paint);
            EndPaint(window, &paint);
            PaintSavedScreenIntoWindow();
            return 0;
        }
        if (PaintWindowFromScreen(window)) return 0;
        break;
    // The buttons are collected as bits until they are read, so a click shorter than a frame is
    // not lost. Left and middle together give 1 | 4 = 5.
    case WM_LBUTTONDOWN: WindowRecord.MouseClicks |= 1; break;
    case WM_RBUTTONDOWN: WindowRecord.MouseClicks |= 2; break;
    case WM_MBUTTONDOWN: WindowRecord.MouseClicks |= 4; break;
    case WM_SETCURSOR:
        // Only over the client: on the frame and caption the default procedure still sets its
        // sizing and arrow shapes.
        if (WindowRecord.CursorHidden && LOWORD(lParam) == HTCLIENT) {
            SetCursor(nullptr);
            return TRUE;
        }
        break;
    // The high word is signed and is added up until it is read. One notch back arrives as 0xFF88,
    // which the cast turns into -120; without it, 65416 would be added.
    case WM_MOUSEWHEEL: WindowRecord.Wheel += static_cast<short>(HIWORD(wParam)); break;
    case WM_MOUSEHWHEEL: WindowRecord.HorizontalWheel += static_cast<short>(HIWORD(wParam)); break;
    case WM_CHAR:
        // The kind of window decides what wParam holds: a UTF-16 unit in a Unicode window, a byte
        // of the code page in the other.
        if (IsWindowUnicode(window))
            StoreWideCharMessage(static_cast<unsigned int>(wParam));
        else
            StoreCharMessage(static_cast<unsigned int>(wParam));
        return 0;
    case WM_KEYDOWN:
        // A negative key state means that the key is down. GetKeyState gives the state as of this
        // message, which fits the key code better than the present one.
        StoreKeyDownCode(static_cast<unsigned int>(wParam), GetKeyState(VK_SHIFT) < 0);
        break;
    case WM_NETWORK_SOCKET:
        return HandleSocketEvent(window, static_cast<int>(message), static_cast<NET_SOCKET>(wParam),
                                 static_cast<uint32_t>(lParam));
    case WM_SYSCHAR:
        // Alt+Enter only leaves a request for the pump. Returning here keeps the key from the
        // default procedure, which would beep at an unknown menu key.
        if (wParam == VK_RETURN && WindowRecord.AltEnterAllowed) {
            WindowRecord.ModeChangeRequested = 1;
            return 0;
        }
        break;
    default:
        if (IsImeMessage(message)) return HandleImeMessage(window, message, wParam, lParam);
        break;
    }
    return DefaultWindowProc(window, message, wParam, lParam);
}

// ---- Message pump ---------------------------------------------------------

static int MayRun()
{
    // True when the pump may give control back to the program. A posted close must get through to
    // end it, and a waiting activation must too, since ServeActivationQueue runs only after the
    // passes are over.
    return WindowRecord.ClosePosted || WindowRecord.ActivationCount > 0 || GetRunInBackground() ||
           (WindowRecord.Active && !WindowRecord.Minimised);
}

static int DispatchPending()
{
    int dispatched = 0;
    MSG message;
    // Set before the first peek, because PeekMessage also delivers messages sent by other threads
    // straight to the window procedure, and their activations must be queued as well.
    WindowRecord.Dispatching = 1;
    // A Unicode window's characters stay UTF-16 only through the wide calls.
    const int wide = IsUtf8Mode();
    // The limit is tested first, so no message is removed from the queue without being dispatched.
    // What is left waits for the next pass.
    while (dispatched < MAX_DISPATCH_PER_PASS &&
           (wide ? PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE) : PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE))) {
        ++dispatched;
        if (message.message == WM_QUIT) {
            SetQuit();
            // WM_QUIT belongs to no window, so there is nothing to dispatch it to.
            continue;
        }
        if (message.message == WM_ACTIVATEAPP && WindowRecord.settings.WindowMode == 1)
            WindowRecord.Active = message.wParam != 0;
        TranslateMessage(&message);
        if (wide)
            DispatchMessageW(&message);
        else
            DispatchMessageA(&message);
    }
    WindowRecord.Dispatching = 0;
    return dispatched;
}

// A program that may run gets one round of DispatchPending and leaves at the next turn. One that
// may not run stays here, sleeping and dispatching, until MayRun turns true or a quit comes. This
// is how an inactive game is held still. Once Ending is set, at most ten passes are made.
static void RunMessagePasses()
{
    const int onMainThread = IsMainThread();
    int handledLastPass = 0;
    for (int pass = 0; WindowRecord.Ending == 0 || pass < ENDING_MAX_PASSES; ++pass) {
        // The first pass dispatches even when the program may run; after that one round is enough.
        // With QuitFlag already set, nothing more is dispatched.
        if ((handledLastPass || WindowRecord.QuitFlag || pass > 0) && MayRun()) break;
        if (!MayRun()) {
            // Zero means that no wait has been noted, so only the first pass of an inactive spell
            // records the time. It is cleared at the end, once the program may run.
            if (WindowRecord.DeactivationTime == 0) WindowRecord.DeactivationTime = GetMilliCount();
            PlatformSleep(1);
            if (WindowRecord.RepaintPending && GetMilliCount() - WindowRecord.LastRepaint > REPAINT_INTERVAL_MS) {
                // A saved screen is drawn by WM_PAINT, so the live screen must not be put over it.
                if (WindowRecord.SavedScreen == -1) RepaintWindowFromScreen();
                WindowRecord.RepaintPending = 0;
            }
        }
        handledLastPass = onMainThread ? DispatchPending() : 0;
        // Asked again because the dispatch may have queued an activation; the long sleep would
        // only delay it.
        if (!MayRun()) {
            RunBackgroundServices();
            PlatformSleep(24);
        }
        // Other threads cannot take the window's messages, so they leave after one pass instead of
        // waiting for a change they cannot bring about.
        if (WindowRecord.QuitFlag || !onMainThread) break;
    }
    if (MayRun()) WindowRecord.DeactivationTime = 0;
}

// One beat of the library: cursor clip, requested mode change, messages, queued activations, then
// the services. Returns -1 once a quit has been asked for, otherwise 0.
int PumpMessagesUnlocked()
{
    // A callback run from inside the pump may call it again; that inner call does nothing and
    // reports 0. Each later exit must therefore clear InPump, or the pump would stay shut for
    // good.
    if (WindowRecord.InPump) return 0;
    WindowRecord.InPump = 1;

    if (WindowRecord.settings.WindowMode == 1 && WindowRecord.Active && WindowRecord.CursorClipWanted &&
        !WindowRecord.CursorClipApplied) {
        POINT cursor;
        // The clip waits until the cursor is inside the client, so it is not pulled in while the
        // user is at the caption or in another window.
        if (GetCursorPos(&cursor) && PtInRect(&WindowRecord.ClientScreenRect, cursor)) {
            ClipCursor(&WindowRecord.ClientScreenRect);
            WindowRecord.CursorClipApplied = 1;
        }
    }

    if (WindowRecord.Window == nullptr) {
        WindowRecord.InPump = 0;
        return WindowRecord.QuitFlag ? -1 : 0;
    }

    if (IsMainThread() && WindowRecord.ModeChangeRequested && WindowRecord.AltEnterAllowed) {
        // Cleared before the change, so a request raised while it runs is kept for the next call.
        WindowRecord.ModeChangeRequested = 0;
        ChangeWindowMode(WindowRecord.settings.WindowMode == 1 ? 0 : 1);
        NotifyWindowModeChange(WindowRecord.settings.WindowMode);
    }

    RunMessagePasses();
    // Comes after the passes, when Dispatching is 0 again and the changes can really be applied.
    ServeActivationQueue();
    // A repaint skipped while the game runs is asked for again.
    if (WindowRecord.RepaintPending && MayRun() && GetMilliCount() - WindowRecord.LastRepaint > REPAINT_INTERVAL_MS) {
        WindowRecord.RepaintPending = 0;
        InvalidateRect(WindowRecord.Window, nullptr, FALSE);
    }

    RunPumpServices(WindowRecord.QuitFlag);

    WindowRecord.InPump = 0;
    return WindowRecord.QuitFlag ? -1 : 0;
}

int MustWaitForActivation()
{
    // Inside the pump (the program's activation callback, the key-input step)
    // a waiting pump would return at once and spin for ever: the call goes on.
    return !WindowRecord.InPump && !WindowRecord.Active && !GetRunInBackground() &&
           WindowRecord.Ending == 0 && WindowRecord.Window != nullptr;
}

// ---- The program's callbacks ------------------------------------------------

// ---- Window end -----------------------------------------------------------

int EndWindow()
{
    if (WindowRecord.Window == nullptr) return 0;
    SystemParametersInfoA(SPI_SETSCREENSAVEACTIVE, TRUE, nullptr, SPIF_SENDCHANGE);
    if (PlatformLibs.WINNLSEnableIME != nullptr) PlatformLibs.WINNLSEnableIME(WindowRecord.Window, TRUE);
    if (WindowRecord.CursorHidden) {
        // The counterpart of the hiding loop: it counts up until the cursor shows again, and only
        // if the library hid it.
        while (ShowCursor(TRUE) < 0) {
        }
        WindowRecord.CursorHidden = 0;
    }

    if (!WindowRecord.ClosePosted && !WindowRecord.WindowDestroyed) {
        WindowRecord.ClosePosted = 1;
        PostMessageA(WindowRecord.Window, WM_CLOSE, 0, 0);
    }
    // Only the main thread dispatches the window's messages; a fatal end on
    // another thread must not wait for a close it cannot serve.
    while (!WindowRecord.WindowDestroyed && IsMainThread()) {
        // A return of -1 means that QuitFlag is set and further pumping would bring nothing. The
        // window may still stand then, which is why it is checked again below.
        if (PumpMessagesUnlocked() == -1) break;
    }
    UnregisterClassA(WindowRecord.settings.ClassName, WindowRecord.Instance);

    EndKeyInput();
    ForgetSavedScreen();

    // Pairs with the timeBeginPeriod of TestTimerPrecision and must pass the same value. The
    // period is then zeroed so that it is not given back twice.
    if (PlatformLibs.timeEndPeriod != nullptr && WindowRecord.TimerPeriod > 0)
        PlatformLibs.timeEndPeriod(static_cast<UINT>(WindowRecord.TimerPeriod));
    WindowRecord.TimerPeriod = 0;
    // No window from here on: ChangeWindowMode only records the mode again.
    // One that a quit message left standing goes now, as the end would do.
    if (IsMainThread() && IsWindow(WindowRecord.Window)) DestroyWindow(WindowRecord.Window);
    WindowRecord.Window = nullptr;
    return 0;
}

} // namespace Zorvik
