// ZrLibraryPosix: the host build's steps of the library's start and end.
// The host has no window, COM, display modes or run-time libraries, so the
// start goes as far as the window and then fails the way a start without a
// window does; the end's steps have nothing of the platform to undo.
#include "../ZrLibraryPlatform.h"

#include "../ZrASyncLoad.h"
#include "../ZrLibraryState.h"
#include "../ZrLog.h"

#include <stdlib.h>

namespace Zorvik {

// No window to ask: the loader knows the main thread.
int IsMainThread() { return IsAsyncMainThread(); }

static void Nothing() {}
static void NothingFrom(int) {}
static int Windowed() { return 1; }
static int Always() { return 1; }
static int DesktopColorDepth() { return 32; }
static int NoDisplayMode(int, int, int) { return 0; }
static int HasHighResCounter() { return 1; }
static int NoCom() { return -1; }

static int NoWindow()
{
    Library.EndRequested = 1;
    WriteLog("ウインドウの作成に失敗しました\n");
    return -1;
}

static int NoGraphics() { return -1; }
static int NoWindowToEnd() { return 0; }
static int PumpWithoutWindow() { return Library.EndRequested ? -1 : 0; }
static void ExitNow(int code) { _Exit(code); }

static const LIBRARY_PLATFORM HostLibrary = {
    .LoadLibraries = Nothing,
    .IsWindowed = Windowed,
    .DesktopColorDepth = DesktopColorDepth,
    .DisplayModeExists = NoDisplayMode,
    .HasHighResCounter = HasHighResCounter,
    .StartCom = NoCom,
    .StartWindow = NoWindow,
    .StartGraphics = NoGraphics,
    .BringToForeground = Nothing,
    .MarkEnding = Nothing,
    .EndGraphics = Nothing,
    .EndWindow = NoWindowToEnd,
    .EndCom = Nothing,
    .DrainMessages = NothingFrom,
    .RemoveWindowClass = Nothing,
    .ReleaseLibraries = Nothing,
    .PumpMessages = PumpWithoutWindow,
    .IsAppActive = Always,
    .ExitProcess = ExitNow,
};

const LIBRARY_PLATFORM* GetPlatformLibrary() { return &HostLibrary; }

} // namespace Zorvik
