// ZrLibraryPlatform: what the library's start, end and message pump need of
// the platform binding, as one table of steps. The order of the steps and
// their log lines live in the core (ZrLibrary.cpp); a step only does the
// platform's work. Windows/ZrLibraryWin.cpp fills the table with the Win32
// window, COM and run-time libraries; Posix/ZrLibraryPosix.cpp with the host
// build's, which has no window. Tests install a table of their own.
#ifndef ZR_LIBRARY_PLATFORM_H
#define ZR_LIBRARY_PLATFORM_H

#include "ZrMainThread.h"

namespace Zorvik {

// Every member must be set.
struct LIBRARY_PLATFORM {
    // Start
    void (*LoadLibraries)();           // the run-time platform libraries not loaded yet
    int (*IsWindowed)();               // 1 windowed, 0 full screen
    // The mode ChangeWindowMode chose, kept across the start.
    void (*RecordWindowMode)(int windowed);
    // A window that exists takes the style and place of the recorded mode: 1,
    // or 0 when there is no window yet.
    int (*RestyleWindow)();
    int (*DesktopColorDepth)();        // planes x bits per pixel
    int (*DisplayModeExists)(int width, int height, int colorBits);
    int (*HasHighResCounter)();        // the performance counter's frequency is non-zero
    int (*StartCom)();                 // apartment-threaded; 0 or -1 (the core logs)
    // The window start, in two steps around the core's: the memory report,
    // then PrepareWindow (the window record cleared, the desktop measured,
    // the time base tested with its log lines), then the seed and the
    // character set, then StartWindow (the window itself with its log lines;
    // 0 or -1; a platform without windows succeeds with none).
    void (*MeasureMemory)(unsigned long long* total, unsigned long long* available); // physical bytes
    void (*PrepareWindow)();
    int (*OemCodePage)();              // chooses the character set
    int (*StartWindow)();
    void (*SetQuit)();                 // the program must end: the pump returns -1 from now on
    // Graphics for the window, after the core installed the graph module and the
    // screen settings: the window's hooks and the graphics start. 0 or -1.
    int (*StartGraphics)();
    void (*BringToForeground)();       // full screen: the window forced to the top
    // End
    void (*MarkEnding)();              // the window's procedure sees an end under way
    void (*EndGraphics)();
    int (*EndWindow)();                // the window; the core then stops the loader and the file layer
    void (*EndCom)();                  // only after StartCom succeeded
    // Messages left for the closed window; fromFailedStart: none are waited for.
    void (*DrainMessages)(int fromFailedStart);
    void (*RemoveWindowClass)();       // the class, and a window of it that is still there
    void (*ReleaseLibraries)();        // every run-time library, every entry point cleared
    // The message pump under the API lock: 0 while running, -1 once the program ends.
    int (*PumpMessages)();
    // 1 when a call need not wait for activation: the window is active, the
    // program may run in the background, the call is inside the pump, an end
    // is under way, or there is no window.
    int (*IsAppActive)();
    // Ends the process; does not return.
    void (*ExitProcess)(int code);
};

// IsMainThread (ZrMainThread.h) is the binding's too.

// The binding's table (each platform binding defines it).
const LIBRARY_PLATFORM* GetPlatformLibrary();
// Replaces the table (null: the binding's). Only while the library is not started.
void SetLibraryPlatform(const LIBRARY_PLATFORM* platform);

// What the pump of the binding calls of the core, in its place of the pump.
// Every call, after the activation queue: the subsystems' per-call services.
void RunPumpServices(int quitting);
// While the application waits in the background, once per pass.
void RunBackgroundServices();
// Activation: what stops while the application is in the background.
void PauseMoviesAndSounds();
void ResumeMoviesAndSounds();
// The desktop changed and the graphics followed it: movies go on.
void ResumeMovies();

} // namespace Zorvik

#endif
