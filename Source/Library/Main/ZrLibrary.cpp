// ZrLibrary: the start and end of the library (InitLibrary, EndLibrary), the
// per-call services of the message pump, the millisecond clock and the
// fatal exit. The order of the steps and their log lines are what "Log.txt"
// must show; the platform's part of a step comes from the binding's
// LIBRARY_PLATFORM table (ZrLibraryPlatform.h).
//
// Depends on every subsystem's start and end calls; the subsystems that do
// not exist in this library yet have their named steps here, empty.
// Limits: InitLibrary and EndLibrary run on the main thread.
#include "ZrLibrary.h"

#include "ZrASyncLoad.h"
#include "ZrApiLock.h"
#include "ZrArchive_.h"
#include "ZrBaseImage.h"
#include "ZrFile.h"
#include "ZrFont.h"
#include "ZrGraphics.h"
#include "ZrGraphicsPlatform.h"
#include "ZrGraphicsScreen.h"
#include "ZrHandleOrigin.h"
#include "ZrInput.h"
#include "ZrInputString.h"
#include "ZrLibraryPlatform.h"
#include "ZrLibraryState.h"
#include "ZrLog.h"
#include "ZrMemory.h"
#include "ZrMovie.h"
#include "ZrNetwork.h"
#include "ZrPlatform.h"
#include "ZrRandom.h"
#include "ZrScreenLog.h"
#include "ZrSoftImage.h"
#include "ZrMusic.h"
#include "ZrSound.h"
#include "ZrString.h"
#include "ZrTime.h"
#include "ZrTimePlatform.h"
#include "ZrWindowOptions.h"

#include <Zorvik.h>

#include <stdio.h>
#include <stdlib.h>

namespace Zorvik {

LIBRARY_STATE Library = {};

static const LIBRARY_PLATFORM* InstalledPlatform = nullptr;

static const LIBRARY_PLATFORM* Platform()
{
    return InstalledPlatform != nullptr ? InstalledPlatform : GetPlatformLibrary();
}

void SetLibraryPlatform(const LIBRARY_PLATFORM* platform) { InstalledPlatform = platform; }

// ---- Steps of the subsystems that join the sequence -------------------------

// Sound failures do not stop the start.
static void StartSoundSteps()
{
    InitSoundConvert();
    InitSoundSystem();
}

static void EndSoundSteps()
{
    TermSoundSystem();
    TermSoundConvert();
}

static void StartModelHandleTypeSteps() {}
static void StopMidiMusicSteps() { EndMusic(); }
static void EndModelSteps() {}            // model, shader, buffer, shadow-map and light handles
static void EndModelBaseHandleTypeSteps() {}
static void ServiceStreamSoundSteps() { ProcessStreamSoundAll(); }
static void ServiceMidiMusicSteps() { ProcessMusicAll(); }

void PauseMoviesAndSounds()
{
    PauseAllMovies();
    PauseAllSounds();
}

void ResumeMoviesAndSounds()
{
    ResumeAllMovies();
    ResumeAllSounds();
}

void ResumeMovies() { ResumeAllMovies(); }

// ---- Start ------------------------------------------------------------------

static void RecordStartAndLogDirectory()
{
    // The log folder follows the start directory unless one was chosen.
    RecordStartDirectory();
    if (GetLogFolder()[0] == '\0') SetLogFolder(GetStartDirectory());
}

static void CheckFullScreenMode()
{
    for (;;) {
        const int width = Library.ScreenWidth, height = Library.ScreenHeight, bits = Library.ScreenColorBits;
        WriteLogF("設定されている画面設定 %dx%d %dbit color", width, height, bits);
        if (Platform()->DisplayModeExists(width, height, bits)) return;
        WriteLogF("対応している画面モードなし");
        if (width == DEFAULT_SCREEN_WIDTH && height == DEFAULT_SCREEN_HEIGHT && bits == DEFAULT_SCREEN_COLOR_BITS) {
            Library.ScreenColorBits = 32;
            continue;
        }
        return;
    }
}

static void StartCom()
{
    WriteLog("ＣＯＭの初期化... ");
    if (Platform()->StartCom() == 0) {
        Library.ComStarted = 1;
        WriteLog("成功しました\n");
    } else {
        WriteLog("ＣＯＭの初期化に失敗しました\n");
    }
}

static void EndCom()
{
    if (!Library.ComStarted) return;
    Platform()->EndCom();
    Library.ComStarted = 0;
    WriteLog("ＣＯＭを終了... 完了\n");
}

void FillDefaultScreenSettings()
{
    if (Library.ScreenWidth != 0) return;
    Library.ScreenWidth = DEFAULT_SCREEN_WIDTH;
    Library.ScreenHeight = DEFAULT_SCREEN_HEIGHT;
    Library.ScreenColorBits = DEFAULT_SCREEN_COLOR_BITS;
}

int RefuseTwentyFourBitColor()
{
    WriteLog("Zorvikは２４ビットカラーモードに対応していません\n");
    return -1;
}

static void ReportMemory()
{
    unsigned long long total = 0, available = 0;
    Platform()->MeasureMemory(&total, &available);
    WriteLogF("メモリ総量:%.2fMB  空きメモリ領域:%.2fMB ", total / 1048576.0, available / 1048576.0);
    char text[64];
    snprintf(text, sizeof(text), "%.2fMB\n", total / 1048576.0);
    PlatformDebugOutput(text);
    Library.TotalMemory = total;
    Library.AvailableMemory = available;
}

// The window step: the loader's lock and the file layer first, the loader's
// workers once the window is up.
static int StartWindowSteps()
{
    const LIBRARY_PLATFORM* platform = Platform();
    InitAsyncLock(PlatformThreadId());
    InitFile();
    ReportMemory();
    platform->PrepareWindow();
    SeedRandom(static_cast<uint32_t>(GetMilliCount()));
    ChooseCharSetFromCodePage(platform->OemCodePage());
    if (platform->StartWindow() == -1) return -1;
    if (StartAsyncWorkers(GetProcessorCount()) == -1) {
        WriteLog("非同期読み込み処理を行うスレッドの立ち上げに失敗しました\n");
        platform->SetQuit();
        return -1;
    }
    return 0;
}

static void EndWindowSteps()
{
    Platform()->EndWindow();
    ForgetDroppedFiles();
    StopAsyncWorkers();
    TermFile();
    DeleteAsyncLock();
}

static int LibraryStartedOrStarting() { return Library.Initialised || Library.Initialising; }
static int EndRequested() { return Library.EndRequested; }

// A pending load may wait for the main thread's device work: serve it while waiting.
static int LoaderBusy()
{
    ProcessAsyncMain();
    return GetAsyncLoadCount() > 0;
}

static void ScreenSizeChanged(int width, int height, int colorBits)
{
    Library.ScreenWidth = width;
    Library.ScreenHeight = height;
    Library.ScreenColorBits = colorBits;
}

// The graph module, the screen settings and the library's hooks before the
// platform's part (its window hooks and the device); the screen as it came
// out after.
static int StartGraphicsSteps()
{
    GRAPHICS_HOOKS hooks = *GetGraphicsHooks();
    hooks.IsLibraryStarted = LibraryStartedOrStarting;
    hooks.IsEndRequested = EndRequested;
    hooks.IsLoaderBusy = LoaderBusy;
    hooks.ScreenSizeChanged = ScreenSizeChanged;
    SetGraphicsHooks(&hooks);
    InstallGraphModule();
    GRAPHICS_WINDOW_INFO info;
    info.windowed = Platform()->IsWindowed() == 1;
    info.desktopWidth = Library.DesktopWidth;
    info.desktopHeight = Library.DesktopHeight;
    info.desktopBits = Library.DesktopColorBits;
    SetGraphicsWindowInfo(&info);
    GraphicsSystem.settings.width = Library.ScreenWidth;
    GraphicsSystem.settings.height = Library.ScreenHeight;
    GraphicsSystem.settings.colorBits = Library.ScreenColorBits;
    SetGraphicsHardware(GetPlatformGraphicsHardware());
    if (Platform()->StartGraphics() == -1) return -1;
    ScreenSizeChanged(GraphicsSystem.settings.width, GraphicsSystem.settings.height,
                      GraphicsSystem.settings.colorBits == 32 ? 32 : 16);
    return 0;
}

static void EndGraphicsSteps()
{
    Platform()->EndGraphics();
    UninstallGraphModule();
}

static int RunEndSequence(int fromFailedStart);

static int InitLibraryUnlocked()
{
    if (Library.Initialised) return 0;
    const LIBRARY_PLATFORM* platform = Platform();
    Library.Initialising = 1;
    Library.EndRequested = 0;
    FillDefaultScreenSettings();

    platform->LoadLibraries();
    InitColorConvertTables();
    StartArchiveManager();
    SetFileAccessFuncs(nullptr);
    RecordStartAndLogDirectory();
    StartLog();

    const int windowed = platform->IsWindowed() == 1;
    if (!windowed) CheckFullScreenMode();

    Library.DesktopColorBits = platform->DesktopColorDepth();
    if ((Library.DesktopColorBits == 24 && windowed) || Library.ScreenColorBits == 24) {
        // Nothing is undone, but the library is not starting any more: the
        // setters that refuse a running start work again.
        Library.Initialising = 0;
        return RefuseTwentyFourBitColor();
    }

    Library.UseHighResCounter = platform->HasHighResCounter();
    WriteSystemReport();
    SetDefaultGraphicsRestoreRoutine();
    StartCom();

    if (StartWindowSteps() == -1) goto failed;
    if (StartInput() == -1) goto failed;
    StartSoundSteps();
    InitBaseImage();
    StartSoftImage();
    InitMovieHandleType();
    if (StartGraphicsSteps() == -1) goto failed;
    InitFontSystem();
    InitCharBuffer();
    Library.Initialised = 1;

    if (!windowed) platform->BringToForeground();
    StartScreenLog();
    SelectDrawScreen(DRAWTARGET_BACK);
    SelectDrawScreen(DRAWTARGET_FRONT);
    StartModelHandleTypeSteps();

    Library.Initialising = 0;
    return 0;

failed:
    RunEndSequence(1);
    Library.Initialising = 0;
    return -1;
}

// ---- End --------------------------------------------------------------------

// Also the failed start's clean-up and the fatal exit's; each step does
// nothing for a subsystem that did not start.
static int RunEndSequence(int fromFailedStart)
{
    const LIBRARY_PLATFORM* platform = Platform();
    platform->MarkEnding();
    if (!fromFailedStart) WriteEndHandleReport();
    DeleteAllSoftImages();
    EndScreenLog();
    EndNetwork();
    StopMidiMusicSteps();
    EndModelSteps();
    EndFontSystem();
    EndGraphicsSteps();
    TerminateMovieHandleType(); // after the graphs, which close their movies
    TermBaseImage();
    EndSoftImage();
    EndModelBaseHandleTypeSteps();
    EndInput();
    EndSoundSteps();
    EndWindowSteps();
    EndMinimumTimerPeriod();
    EndCom();
    Library.Initialised = 0;

    platform->DrainMessages(fromFailedStart);
    platform->RemoveWindowClass();
    RestoreStartDirectory();
    StopArchiveManager();
    EndMemoryManager();
    platform->ReleaseLibraries();
    return 0;
}

// ---- Message pump -----------------------------------------------------------

void RunPumpServices(int quitting)
{
    ServiceStreamSoundSteps();
    if (!quitting) ProcessAsyncMain();
    ServiceMidiMusicSteps();
    RefreshKeyState(0);
    UpdatePadVibration();
    PumpNetworkMessages(1);
    ProcessKeyInput();
}

void RunBackgroundServices()
{
    PumpNetworkMessages(1);
    ServiceStreamSoundSteps();
    ProcessAsyncMain();
}

// ---- Public calls -----------------------------------------------------------

// A call that waited in the lock while the end destroyed it fails (-1).
int InitLibrary()
{
    if (Library.Initialised) return 0;
    if (EnterApiLock() == -1) return -1;
    const int result = InitLibraryUnlocked();
    LeaveApiLock();
    return result;
}

int EndLibrary()
{
    if (!Library.Initialised) return 0;
    if (EnterApiLock() == -1) return -1;
    const int result = Library.Initialised ? RunEndSequence(0) : 0;
    // Destroyed while still held, so that the threads queued behind the end
    // are sent away instead of running their calls on an ended library.
    DestroyApiLock();
    return result;
}

int PumpMessages()
{
    if (EnterApiLock() == -1) return -1;
    // The start's own pumps are not the program's frames.
    if (!Library.Initialising) CountPumpFrame();
    const int result = Platform()->PumpMessages();
    LeaveApiLock();
    return result;
}

int GetMilliCount() { return PlatformMilliCount(); }

int IsAppActive() { return Platform()->IsAppActive(); }

int RunMessagePump() { return Platform()->PumpMessages(); }

void WaitWhileInactive()
{
    while (!IsAppActive())
        if (RunMessagePump() == -1) break;
}

int ChangeWindowMode(int windowed)
{
    WriteLog("ChangeWindowMode実行 \n");
    if (windowed == Platform()->IsWindowed()) return 0;
    Platform()->RecordWindowMode(windowed);
    WriteLog(windowed ? "ウインドウモードフラグが立てられました\n" : "ウインドウモードフラグが倒されました\n");
    if (!Platform()->RestyleWindow()) return 0;
    GRAPHICS_WINDOW_INFO info = {};
    info.windowed = windowed == 1;
    info.desktopWidth = Library.DesktopWidth;
    info.desktopHeight = Library.DesktopHeight;
    info.desktopBits = Library.DesktopColorBits;
    SetGraphicsWindowInfo(&info);
    return ChangeScreenMode(-1, -1, -1, 1, -1);
}

[[noreturn]] void AbortLibrary(const char* message)
{
    WriteLog(message);
    WriteLog("\n");
    RunEndSequence(0);
    DestroyApiLock();
    Platform()->ExitProcess(-1);
    abort(); // the binding's exit does not return
}

} // namespace Zorvik
