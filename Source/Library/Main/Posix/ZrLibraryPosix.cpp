// ZrLibraryPosix: the host build's steps of the library's start and end.
// The host has no window, COM, display modes or run-time libraries: the
// start goes on without a window, graphics run in software mode with no
// device, and the end's steps have nothing of the platform to undo.
#include "../ZrLibraryPlatform.h"

#include "../ZrASyncLoad.h"
#include "../ZrGraphicsScreen.h"
#include "../ZrLibraryState.h"
#include "../ZrLog.h"

#include <stdlib.h>
#include <unistd.h>

namespace Zorvik {

// No window to ask: the loader knows the main thread.
int IsMainThread() { return IsAsyncMainThread(); }

static void Nothing() {}
static void NothingFrom(int) {}
// The mode a program chose; no window ever takes it.
static int WindowMode = 1;
static int Windowed() { return WindowMode; }
static void RecordWindowMode(int windowed) { WindowMode = windowed; }
static int NoWindowToRestyle() { return 0; }
static int Always() { return 1; }
static int DesktopColorDepth() { return 32; }
static int NoDisplayMode(int, int, int) { return 0; }
static int HasHighResCounter() { return 1; }
static int NoCom() { return -1; }

static void MeasureMemory(unsigned long long* total, unsigned long long* available)
{
    const long pageSize = sysconf(_SC_PAGESIZE);
    const long pages = sysconf(_SC_PHYS_PAGES), free = sysconf(_SC_AVPHYS_PAGES);
    *total = pageSize > 0 && pages > 0 ? static_cast<unsigned long long>(pages) * pageSize : 0;
    *available = pageSize > 0 && free > 0 ? static_cast<unsigned long long>(free) * pageSize : 0;
}

// Strings are in the system's double-byte code page, as on a Japanese Windows.
static int OemCodePage() { return 932; }
// No window: the program runs with none.
static int NoWindow() { return 0; }
static void SetQuit() { Library.EndRequested = 1; }
// No device: graphics run in software mode.
static int StartHostGraphics() { return StartGraphics(); }
static void EndHostGraphics() { EndGraphics(); }
static int NoWindowToEnd() { return 0; }
static int PumpWithoutWindow() { return Library.EndRequested ? -1 : 0; }
static void ExitNow(int code) { _Exit(code); }

static const LIBRARY_PLATFORM HostLibrary = {
    .LoadLibraries = Nothing,
    .IsWindowed = Windowed,
    .RecordWindowMode = RecordWindowMode,
    .RestyleWindow = NoWindowToRestyle,
    .DesktopColorDepth = DesktopColorDepth,
    .DisplayModeExists = NoDisplayMode,
    .HasHighResCounter = HasHighResCounter,
    .StartCom = NoCom,
    .MeasureMemory = MeasureMemory,
    .PrepareWindow = Nothing,
    .OemCodePage = OemCodePage,
    .StartWindow = NoWindow,
    .SetQuit = SetQuit,
    .StartGraphics = StartHostGraphics,
    .BringToForeground = Nothing,
    .MarkEnding = Nothing,
    .EndGraphics = EndHostGraphics,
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
