// ZrGraphicsScreen: the graphics system's start and end, the screens and
// presenting: device creation with its fallbacks, the software mode (screen
// MEMIMGs shown by the binding with GDI) when no device can be had, the
// vertical-sync timing (MeasureRefreshPeriod, WaitVerticalBlank and the rule
// that decides an explicit wait after a present), FlipScreen, screen-mode
// changes and device resets with their order.
//
// Everything here talks to the platform only through the hardware layer
// (ZrGraphicsHardware.h) and the hooks below, so host tests drive it with a
// recording hardware table, a fake clock and fake hooks. The Windows glue
// (Windows/ZrGraphicsWin.cpp) fills the window facts and the public calls.
//
// Depends on ZrGraphicsHardware, ZrGraphicsFormat, ZrHandle (the graphics
// handle types), ZrMemImg (software screens), ZrMask, ZrLog. Runs on the main
// thread under the library lock; nothing here locks.
#ifndef ZR_GRAPHICS_SCREEN_H
#define ZR_GRAPHICS_SCREEN_H

#include <Zorvik.h> // DRAWTARGET_BACK, DRAWTARGET_FRONT
#include "ZrGraphicsFormat.h"
#include "ZrGraphicsHardware.h"
#include "ZrHandle.h"
#include "ZrMemImg.h"

#include <stdint.h>

namespace Zorvik {

enum {
    // The screen when no size or depth was chosen.
    DEFAULT_SCREEN_WIDTH = 640,
    DEFAULT_SCREEN_HEIGHT = 480,
    DEFAULT_SCREEN_COLOR_BITS = 16,
    GRAPHICS_HANDLE_TYPE_COUNT = 5,
    VSYNC_PRESENT_WAITED_MICROS = 500, // a present that took this long waited for the blank itself
};

// Library-wide screen settings.
struct GRAPHICS_SETTINGS {
    int width;            // 0 = unset (DEFAULT_SCREEN_WIDTH x DEFAULT_SCREEN_HEIGHT)
    int height;
    int colorBits;        // 0 = unset (DEFAULT_SCREEN_COLOR_BITS); 16 or 32
    int refreshRate;      // 0 = default
    int noVSyncWait;      // 1: present immediately and never wait for the blank
    int multiSampleType;
    int multiSampleQuality;
    int multiThreaded;
    int preserveFpu;
    int extendedOff;      // the extended Direct3D 9 interface failed once: plain from then on
    int hardwareOff;      // software mode only
    int emulate320;       // 320 x 240 asked: rendered at 640 x 480, shown scaled
    float windowScale;    // windowed: the client is the screen times this (0 or 1: none)
    int scaleLinear;      // the scaled screen is filtered linearly (else point)
    int fullScreenScaling; // full screen: the desktop's own mode, the screen scaled into it
};

// What the window code tells the graphics system.
struct GRAPHICS_WINDOW_INFO {
    int windowed;
    int desktopWidth;
    int desktopHeight;
    int desktopBits;
};

// Optional hooks into the rest of the library; any entry may be null.
struct GRAPHICS_HOOKS {
    long long (*MicroCount)();          // null: GetMicroCount
    void (*Sleep)(int milliseconds);    // null: PlatformSleep
    int (*IsLibraryStarted)();          // Initialised or Initialising
    int (*IsEndRequested)();
    int (*IsWindowActive)();
    int (*IsLoaderBusy)();              // asynchronous loads pending
    void (*ResizeWindow)(int width, int height);
    void (*ScreenSizeChanged)(int width, int height, int colorBits);
    // Device objects of the other subsystems (graphs, vertex buffers, shaders ...).
    void (*ReleaseDeviceObjects)();
    void (*RecreateDeviceObjects)();    // vertex buffers, mask screen, model buffers
    void (*ReapplyDrawState)();         // render state, draw target, draw area, matrices, slots
    uint32_t (*BackgroundColor)();      // 0x00RRGGBB of the first clears of a new device
    void (*DeviceStarted)();            // the start is complete: device self-tests
    void (*DeleteSystemGraphs)();
    void (*ReacquireInput)();
    void (*RebuildMovieSurfaces)();
    void (*RecreateFonts)();            // after the graphs are restored
    void (*DrawScreenLog)();            // before each present
    void (*BeforeReset)();              // the program's callbacks
    void (*AfterRestore)();
};

struct GRAPHICS_HANDLE_TYPE_INFO {
    int type;
    int maximum;
    const char* name;
    int recordSize;   // sizeof(HandleHeader) until the owning module installs its record
    HandleInitRoutine initRoutine;
    HandleDeleteRoutine deleteRoutine;
};

struct GRAPHICS_SYSTEM {
    int started;
    int borderRepaintPending;     // software full screen: the borders are painted black at the next present
    int hardware;                 // a device runs; 0 in software mode
    int runtimeLoaded;
    int objectCreated;
    int deviceCreated;
    int displayModeChanged;       // software full screen changed the display mode
    int deviceLost;
    GRAPHICS_SETTINGS settings;
    GRAPHICS_WINDOW_INFO window;
    DEVICE_RESULT device;
    GRAPHICS_CAPS caps;
    TEXFMT_TABLE texFormats;
    int useBackBufferLock;
    int64_t refreshPeriod;        // microseconds, -1 unknown
    int64_t lastVBlank;           // microsecond count at the last blank
    int emulatedVBlank;           // the blank wait does not block: keep our own blank clock
    int vblankWaitAllowed;        // the window code's flag (off while it repaints)
    int drawTarget;               // slot 0: DRAWTARGET_* (graph targets come with graph handles)
    MEMIMG backScreen;            // software mode
    MEMIMG frontScreen;
    int inScreenLogDraw;
    void (*restoreRoutine)();     // graphics-restore routine; null = none
};

extern GRAPHICS_SYSTEM GraphicsSystem;

// Wiring, before the start.
void SetGraphicsHardware(const GRAPHICS_HARDWARE* hw);
void SetGraphicsHooks(const GRAPHICS_HOOKS* hooks);
const GRAPHICS_HOOKS* GetGraphicsHooks();
void SetGraphicsWindowInfo(const GRAPHICS_WINDOW_INFO* info);
// A module that owns a graphics handle type installs its record and routines here.
int SetGraphicsHandleTypeRoutines(int type, int recordSize, HandleInitRoutine initRoutine,
                                  HandleDeleteRoutine deleteRoutine);
const GRAPHICS_HANDLE_TYPE_INFO* GetGraphicsHandleTypes();

// The graphics-restore routine run after a device reset. The default one
// runs the restore hook chain (graphs are refilled by their module).
void SetDefaultGraphicsRestoreRoutine();
void SetGraphicsRestoreRoutine(void (*routine)());

// Start and end (InitLibrary / EndLibrary). 0 in hardware or software mode, -1 on failure.
int StartGraphics();
int EndGraphics();
int IsGraphicsStarted();
int IsHardwareGraphics();

// Screens and presenting.
int PresentScreen();                 // FlipScreen's body
int SetWaitForVSyncFlag(int flag);   // -1 once the library has started
// Window scaling (0.25 .. 16; 1 none) with point or linear filtering; after
// the start the device is rebuilt and the window resized. 0 / -1.
int SetScreenScale(float scale, int linear);
// Full screen in the desktop's own mode with the screen scaled to fit
// (aspect kept, black borders): 0 off, 1 point, 2 linear filtering. Before
// the start only. 0 / -1.
int SetFullScreenScaling(int mode);
// The window client's (or display mode's) size for the screen.
void GetScaledScreenSize(int* width, int* height);
int ChangeScreenMode(int width, int height, int colorBits, int force, int refreshRate);
int ResetGraphicsDevice(int modeChange, int width, int height, int colorBits, int refreshRate);
// Rebuilds a lost device when the window is active again (full screen).
int RestoreGraphicsScreen();
// Presents the back buffer again with the vertical-sync wait off (window repaint).
// 1 when something was presented.
int RepaintFromBackBuffer();

// Slot 0's screen target (-2, -3 back; -4, -5 front). -1 for other values.
int SelectScreenDrawTarget(int target);
// Clears the current screen target to 0x00RRGGBB (the draw layer's clear uses it).
int ClearScreenTarget(uint32_t color);
// The software screen that draws go to (null in hardware mode).
MEMIMG* GetSoftwareDrawScreen();
int GetScreenSize(int* width, int* height, int* colorBits);

// Vertical-sync timing.
int MeasureRefreshPeriod();
int WaitVerticalBlank();
// The rule after a present: wait for the blank when vertical sync is wanted,
// the window code allows it and the present returned within 500 microseconds.
int ShouldWaitAfterPresent(int vsyncWanted, int windowFlag, int64_t presentMicros);

} // namespace Zorvik

#endif
