// ZrGraphicsScreen: graphics start and end, screens, presenting, vertical
// sync, screen-mode changes and device resets. See ZrGraphicsScreen.h.
#include "ZrGraphicsScreen.h"

#include "ZrLibrary.h" // the pump after a mode change
#include "ZrLibraryState.h" // the screen chosen before the start
#include "ZrLog.h"
#include "ZrMask.h"
#include "ZrPlatform.h"

#include <Zorvik.h> // GetMicroCount

#include <string.h>

namespace Zorvik {

// The shared state behind all functions here. `started` gates most public calls, `hardware`
// chooses between the device path and the two memory screens, and `deviceLost` makes the next
// present try a reset first. `settings` holds the program's own screen size; the size on the
// display is worked out from it by LayoutFor whenever it is needed.
GRAPHICS_SYSTEM GraphicsSystem = {};
const GRAPHICS_HARDWARE* GraphicsHardware = nullptr;

namespace {

// A copy of the caller's hook table. Any entry may be null, so a new use needs a null test or has
// to go through Call.
GRAPHICS_HOOKS Hooks = {};

// The record sizes start at the bare header and the routines at null;
// SetGraphicsHandleTypeRoutines replaces them. RegisterHandleTypes reads this table only for types
// not yet initialised, so a change made after the start does not reach a table that already
// exists.
GRAPHICS_HANDLE_TYPE_INFO HandleTypes[GRAPHICS_HANDLE_TYPE_COUNT] = {
    {HTYPE_GRAPH, 32768, "グラフィック", static_cast<int>(sizeof(HandleHeader)), nullptr, nullptr},
    {HTYPE_SHADER, 4096, "シェーダー", static_cast<int>(sizeof(HandleHeader)), nullptr, nullptr},
    {HTYPE_VERTEXBUFFER, 16384, "頂点バッファ", static_cast<int>(sizeof(HandleHeader)), nullptr, nullptr},
    {HTYPE_INDEXBUFFER, 16384, "インデックスバッファ", static_cast<int>(sizeof(HandleHeader)), nullptr, nullptr},
    {HTYPE_SHADOWMAP, 8192, "シャドウマップ", static_cast<int>(sizeof(HandleHeader)), nullptr, nullptr},
};

enum {
    // Upper bound of the measuring loop. With a 60 Hz display a trial lasts about one blank
    // interval, so 60 trials that never settle cost roughly one second of start time.
    REFRESH_TRIALS = 60,
    // Consecutive intervals that must agree. The first interval has no predecessor to compare
    // with, so the earliest success comes on the eleventh trial.
    REFRESH_AGREEING = 10,
    REFRESH_TOLERANCE_MICROS = 999,
    // How long before the expected blank the coarse 1 ms sleeping stops. Oversleeping by less than
    // this still leaves time to catch the blank itself.
    VBLANK_EARLY_MICROS = 3000,
    // Used while the period is unknown (-1): the wait after a blank sleeps at least this long
    // before asking for the next one.
    VBLANK_UNKNOWN_THRESHOLD_MICROS = 4000,
    // A wait that blocks for less than this on average did not wait for a blank.
    VBLANK_BLOCKING_MICROS = 500,
    // Plausible refresh periods: 10 Hz .. 250 Hz.
    REFRESH_MIN_MICROS = 4000,
    // These two bounds also limit the reported rate: 1000000 / 100000 = 10 Hz and 1000000 / 4000 =
    // 250 Hz, both inclusive.
    REFRESH_MAX_MICROS = 100000,
};

// Every time measurement here goes through this function and every pause through SleepMs, so the
// hooks can replace both and drive the vertical-sync logic with an artificial clock.
long long Now() { return Hooks.MicroCount != nullptr ? Hooks.MicroCount() : GetMicroCount(); }
void SleepMs(int ms)
{
    if (Hooks.Sleep != nullptr)
        Hooks.Sleep(ms);
    else
        PlatformSleep(ms);
}
// Without the hook the library counts as not started, and PresentScreen then refuses to present.
int LibraryStarted() { return Hooks.IsLibraryStarted != nullptr && Hooks.IsLibraryStarted(); }
void Call(void (*hook)())
{
    if (hook != nullptr) hook();
}

const GRAPHICS_HARDWARE* Hw() { return GraphicsHardware; }

void DefaultRestoreRoutine()
{
    // Graphs refill themselves through the hooks of their module.
    Call(Hooks.RecreateDeviceObjects);
}

// ---- Handle types ---------------------------------------------------------------

int RegisterHandleTypes()
{
    // Types that are already initialised are skipped. A restart with keepHandles relies on this:
    // the tables, and the handles in them, survive the mode change and must not be set up again.
    for (int i = 0; i < GRAPHICS_HANDLE_TYPE_COUNT; ++i) {
        const GRAPHICS_HANDLE_TYPE_INFO& info = HandleTypes[i];
        if (GetHandleTable(info.type)->initialised) continue;
        if (InitHandleType(info.type, info.recordSize, info.maximum, info.initRoutine, info.deleteRoutine,
                           info.name) == -1)
            return -1;
    }
    return 0;
}

void EndHandleTypes()
{
    // Terminates in the reverse of the registration order and skips tables that never came up, so
    // it also serves after a start that failed.
    for (int i = GRAPHICS_HANDLE_TYPE_COUNT - 1; i >= 0; --i)
        if (GetHandleTable(HandleTypes[i].type)->initialised) TerminateHandleType(HandleTypes[i].type);
}

// ---- Device creation --------------------------------------------------------------

int ScreenBits() { return GraphicsSystem.settings.colorBits == 32 ? 32 : 16; }

// Where a screen of width x height is shown: the display (the window's
// client or the display mode: the device's back buffer) and the rectangle of
// it the screen is stretched into. A window may be scaled; in full screen a
// scaled mode fills the desktop's own mode keeping the aspect (black
// borders), and 320 x 240 is shown on a 640 x 480 mode, which displays have
// where they rarely have 320 x 240.
struct SCREEN_LAYOUT {
    // 1 when drawing goes to a surface other than the display-sized back buffer. It is also set
    // when the scaled size happens to equal the display size in full-screen scaling.
    int scaled;
    int displayWidth, displayHeight;
    int dest[4]; // left, top, right, bottom
};

// Rounds to the nearest pixel and never returns less than 1, since a zero-sized side could not be
// created. For example 333 * 1.5 = 499.5 gives 500, and 1 * 0.25 gives 1.
int ScaledSideFor(int side, float scale)
{
    const int scaled = static_cast<int>(static_cast<float>(side) * scale + 0.5f);
    return scaled > 0 ? scaled : 1;
}

// Picks one scale by priority: 320 x 240 emulation, window scale, full-screen scaling, then the
// doubling of a full-screen 320 x 240. It reads only settings and window information, so it can be
// asked about a size that is not in use yet, as the creation attempts and the desktop-size check
// do.
SCREEN_LAYOUT LayoutFor(int width, int height)
{
    const GRAPHICS_SETTINGS& s = GraphicsSystem.settings;
    const GRAPHICS_WINDOW_INFO& w = GraphicsSystem.window;
    SCREEN_LAYOUT layout = {0, width, height, {0, 0, width, height}};
    // 1 means unscaled, a positive value is a plain factor, and -1 is a marker for fitting the
    // screen into the desktop mode.
    float scale = 1.0f;
    if (s.emulate320 && width == 320 && height == 240)
        scale = 2.0f; // the emulation of a 320 x 240 screen, in a window too
    else if (w.windowed)
        scale = s.windowScale > 0.0f ? s.windowScale : 1.0f;
    else if (s.fullScreenScaling && w.desktopWidth > 0 && w.desktopHeight > 0)
        scale = -1.0f;
    else if (width == 320 && height == 240)
        scale = 2.0f;
    if (scale == 1.0f) return layout;
    layout.scaled = 1;
    if (scale < 0.0f) {
        // The smaller ratio keeps the whole picture visible. For 640 x 480 on a 1920 x 1080
        // desktop the ratios are 3 and 2.25, so the picture becomes 1440 x 1080 and dest is 240,
        // 0, 1680, 1080, with 240 pixels of border on each side.
        const float sx = static_cast<float>(w.desktopWidth) / width, sy = static_cast<float>(w.desktopHeight) / height;
        const float fit = sx < sy ? sx : sy;
        const int dw = ScaledSideFor(width, fit), dh = ScaledSideFor(height, fit);
        layout.displayWidth = w.desktopWidth;
        layout.displayHeight = w.desktopHeight;
        layout.dest[0] = (w.desktopWidth - dw) / 2;
        layout.dest[1] = (w.desktopHeight - dh) / 2;
        layout.dest[2] = layout.dest[0] + dw;
        layout.dest[3] = layout.dest[1] + dh;
        return layout;
    }
    layout.displayWidth = ScaledSideFor(width, scale);
    layout.displayHeight = ScaledSideFor(height, scale);
    layout.dest[2] = layout.displayWidth;
    layout.dest[3] = layout.displayHeight;
    return layout;
}

SCREEN_LAYOUT CurrentLayout() { return LayoutFor(GraphicsSystem.settings.width, GraphicsSystem.settings.height); }
int IsScaled() { return CurrentLayout().scaled; }

// Tries the device at the current settings, then at 32 bits, 800 x 600 and
// 1024 x 768. 0, -1 or HW_RETRY_PLAIN; the settings keep what worked.
int CreateDeviceWithFallbacks()
{
    GRAPHICS_SETTINGS& s = GraphicsSystem.settings;
    // The attempts are copied out before the loop, and the settings are written only on success. A
    // complete failure therefore leaves the asked mode in place for the caller's next step.
    const int attempts[4][3] = {{s.width, s.height, s.colorBits}, {s.width, s.height, 32}, {800, 600, 32},
                                {1024, 768, 32}};
    for (int i = 0; i < 4; ++i) {
        DEVICE_REQUEST request;
        memset(&request, 0, sizeof(request));
        // A scaled screen's back buffer is the window's; draws go to the sub back buffer.
        const SCREEN_LAYOUT layout = LayoutFor(attempts[i][0], attempts[i][1]);
        request.width = layout.displayWidth;
        request.height = layout.displayHeight;
        request.colorBits = attempts[i][2];
        request.windowed = GraphicsSystem.window.windowed;
        request.refreshRate = s.refreshRate;
        request.immediate = s.noVSyncWait;
        request.multiSampleType = s.multiSampleType;
        request.multiSampleQuality = s.multiSampleQuality;
        request.multiThreaded = s.multiThreaded;
        request.preserveFpu = s.preserveFpu;
        request.extended = !s.extendedOff;
        // A scaled full screen clears its borders black.
        const int scaledFullScreen = !request.windowed && layout.scaled;
        request.background = Hooks.BackgroundColor != nullptr && !scaledFullScreen ? Hooks.BackgroundColor() & 0xFFFFFF : 0;
        DEVICE_RESULT result;
        memset(&result, 0, sizeof(result));
        const int rc = Hw()->CreateDevice(&request, &result);
        // Not a failed mode but a failed interface: the other sizes are not tried, because
        // StartHardware begins again with a plain object and the full list.
        if (rc == HW_RETRY_PLAIN) return rc;
        if (rc == 0) {
            s.width = attempts[i][0];
            s.height = attempts[i][1];
            // The depth reported by the device replaces the asked one, since a windowed device
            // takes the desktop's. ScreenBits and everything derived from it follow the real
            // screen from here on.
            s.colorBits = result.colorBits;
            GraphicsSystem.device = result;
            GraphicsSystem.deviceCreated = 1;
            return 0;
        }
    }
    return -1;
}

// Decides between locking the back buffer and copying through a drawable surface by timing both.
// Multisampling rules the lock out before any timing.
void ChooseBackBufferTransfer()
{
    if (GraphicsSystem.settings.multiSampleType != 0) {
        WriteLog("フルシーンアンチエイリアスを使用する場合はバックバッファはロックできません\n");
        GraphicsSystem.useBackBufferLock = 0;
        return;
    }
    int bestLock = -1, bestCopy = -1;
    // The best of three runs is kept for each method, so a single disturbed run does not decide.
    // If a later run fails, the times from the earlier ones still count; if the first fails,
    // bestLock stays -1 and the lock is not used.
    for (int trial = 0; trial < 3; ++trial) {
        int lockNs = 0, copyNs = 0;
        if (Hw()->TimeBackBufferTransfer == nullptr || Hw()->TimeBackBufferTransfer(&lockNs, &copyNs) == -1) break;
        if (bestLock < 0 || lockNs < bestLock) bestLock = lockNs;
        if (bestCopy < 0 || copyNs < bestCopy) bestCopy = copyNs;
    }
    if (bestLock < 0) {
        GraphicsSystem.useBackBufferLock = 0;
        WriteLog("バックバッファロックを使用しません\n");
        return;
    }
    WriteLogF("バックバッファロック転送の時間:%dnsec  一時的な描画可能バッファを使用した転送の時間:%dnsec", bestLock,
              bestCopy);
    // A tie goes to the lock: 900 ns against 900 ns sets the flag, 901 against 900 clears it.
    GraphicsSystem.useBackBufferLock = bestLock <= bestCopy;
    WriteLog(GraphicsSystem.useBackBufferLock ? "バックバッファロックを使用します\n" : "バックバッファロックを使用しません\n");
}

// What follows a created device: timing, capabilities, formats, the lock test.
int ReadDeviceFacts()
{
    // Runs after each device creation, resets included, because a new mode may bring another
    // refresh rate and the old period would pace frames wrongly.
    MeasureRefreshPeriod();
    ADAPTER_CAPS raw;
    memset(&raw, 0, sizeof(raw));
    if (Hw()->GetCaps(&raw) == -1) {
        WriteLog("デバイスの能力の取得に失敗しました\n");
        return -1;
    }
    WriteLogF("Driver:%s  Description:%s", raw.driver, raw.description);
    // Capabilities and formats depend on the device just made: softwareVertex and backBufferFormat
    // come from the result that CreateDeviceWithFallbacks stored.
    DeriveGraphicsCaps(&raw, GraphicsSystem.device.softwareVertex, &GraphicsSystem.caps);
    if (FillTexFormatTable(Hw(), GraphicsSystem.device.backBufferFormat, ScreenBits(), &GraphicsSystem.texFormats) ==
        -1)
        return -1;
    LogGraphicsCaps(&GraphicsSystem.caps);
    ChooseBackBufferTransfer();
    return 0;
}

// A 32-bit screen takes the 24-bit depth slot, not the 32-bit one; a 16-bit screen takes the
// 16-bit slot.
int DepthIndexForScreen() { return ScreenBits() == 32 ? DEPTHFMT_24 : DEPTHFMT_16; }

// Device plus what hangs on it: depth buffer and vertex declarations.
int CreateDeviceAndObjects()
{
    // The creation can change size and depth, so the steps below must read the settings after it
    // and not use values taken earlier.
    const int rc = CreateDeviceWithFallbacks();
    if (rc != 0) return rc;
    if (ReadDeviceFacts() == -1) return -3; // a format failure ends the start
    WriteLog("Ｚバッファを作成します.... ");
    const int depthFormat = GraphicsSystem.texFormats.depthFormats[DepthIndexForScreen()];
    // The depth buffer has the program's screen size, not the display size, because a scaled
    // screen is drawn into a sub back buffer of exactly that size.
    if (Hw()->CreateDepthBuffer(GraphicsSystem.settings.width, GraphicsSystem.settings.height, depthFormat) == -1) {
        WriteLog("Ｚバッファの作成に失敗しました\n");
        return -1;
    }
    WriteLog("成功\n");
    if (Hw()->CreateVertexDeclarations() == -1) {
        WriteLog("頂点データ宣言の作成に失敗しました\n");
        return -1;
    }
    const SCREEN_LAYOUT layout = CurrentLayout();
    // Borders only where the screen does not cover the display.
    const int whole = layout.dest[0] == 0 && layout.dest[1] == 0 && layout.dest[2] == layout.displayWidth &&
                      layout.dest[3] == layout.displayHeight;
    if (layout.scaled && (Hw()->SetSubBackBuffer == nullptr ||
                          Hw()->SetSubBackBuffer(GraphicsSystem.settings.width, GraphicsSystem.settings.height,
                                                 GraphicsSystem.settings.scaleLinear, whole ? nullptr : layout.dest) == -1))
        return -1;
    return 0;
}

// The device goes before the object that created it. Each flag is cleared with its release, so a
// second call does nothing to the hardware.
void ReleaseHardware()
{
    if (GraphicsSystem.deviceCreated) Hw()->ReleaseDevice();
    GraphicsSystem.deviceCreated = 0;
    if (GraphicsSystem.objectCreated) Hw()->ReleaseObject();
    GraphicsSystem.objectCreated = 0;
    GraphicsSystem.hardware = 0;
}

// 0 with a device, -1 when none could be had, -3 when the adapter's formats fail the start.
int StartHardware()
{
    GRAPHICS_SETTINGS& s = GraphicsSystem.settings;
    // Runs at most once for the extended interface and then for the plain one. Setting extendedOff
    // before `continue` is what makes the second pass skip CreateObject(1) and request a plain
    // device; without it the same failure would repeat.
    for (;;) {
        int created = 0;
        if (!s.extendedOff) {
            if (Hw()->CreateObject(1) == 0)
                created = 1;
            else
                s.extendedOff = 1;
        }
        if (!created && Hw()->CreateObject(0) == -1) return -1;
        GraphicsSystem.objectCreated = 1;
        const int rc = CreateDeviceAndObjects();
        if (rc == HW_RETRY_PLAIN) {
            Hw()->ReleaseObject();
            GraphicsSystem.objectCreated = 0;
            s.extendedOff = 1;
            continue;
        }
        // A device may already exist when the depth buffer or the declarations fail, so both
        // device and object are released before the caller turns to software mode.
        if (rc != 0) {
            ReleaseHardware();
            return rc == -3 ? -3 : -1;
        }
        break;
    }
    GraphicsSystem.hardware = 1;
    GraphicsSystem.deviceLost = 0;
    return 0;
}

// ---- Software mode --------------------------------------------------------------

int ScreenColorType() { return ScreenBits() == 32 ? MEMIMG_TYPE_XRGB8 : MEMIMG_TYPE_RGB565; }

void ReleaseSoftwareScreens()
{
    if (IsMemImgValid(&GraphicsSystem.backScreen)) ReleaseMemImg(&GraphicsSystem.backScreen);
    if (IsMemImgValid(&GraphicsSystem.frontScreen)) ReleaseMemImg(&GraphicsSystem.frontScreen);
    // Zeroing leaves the images in the state they had before the first start, so this can run
    // repeatedly and in hardware mode, where no screens were made.
    memset(&GraphicsSystem.backScreen, 0, sizeof(GraphicsSystem.backScreen));
    memset(&GraphicsSystem.frontScreen, 0, sizeof(GraphicsSystem.frontScreen));
}

int CreateSoftwareScreens()
{
    // Old screens are released first, as their size or depth may differ. If the second image
    // fails, the first is released as well, so either both exist or neither.
    ReleaseSoftwareScreens();
    const int width = GraphicsSystem.settings.width, height = GraphicsSystem.settings.height;
    if (CreateScreenMemImg(&GraphicsSystem.backScreen, width, height, ScreenColorType()) == -1 ||
        CreateScreenMemImg(&GraphicsSystem.frontScreen, width, height, ScreenColorType()) == -1) {
        ReleaseSoftwareScreens();
        WriteLog("画面用メモリイメージの作成に失敗しました\n");
        return -1;
    }
    return 0;
}

int StartSoftware()
{
    WriteLog("ソフトウエアレンダリングモードで起動します\n");
    if (StartMemImg() == -1) return -1;
    if (CreateSoftwareScreens() == -1) return -1;
    // Only full screen touches the display mode. displayModeChanged is set only on success, so
    // EndGraphicsSystem restores nothing that was not changed; a refused mode does not fail the
    // start.
    if (!GraphicsSystem.window.windowed && Hw() != nullptr && Hw()->ChangeDisplayMode != nullptr) {
        const GRAPHICS_SETTINGS& s = GraphicsSystem.settings;
        WriteLogF("画面モードの変更処理を開始します %u x %u  %u bit ", static_cast<unsigned>(s.width),
                  static_cast<unsigned>(s.height), static_cast<unsigned>(ScreenBits()));
        LogIndentAdd();
        WriteLog("画面解像度を変更します... ");
        // Without the mode the screen image is still shown in the window, at its own size.
        const SCREEN_LAYOUT layout = CurrentLayout();
        if (Hw()->ChangeDisplayMode(layout.displayWidth, layout.displayHeight, ScreenBits(), s.refreshRate) == -1) {
            WriteLog("画面モードの変更に失敗しました\n");
        } else {
            WriteLog("成功しました\n");
            GraphicsSystem.displayModeChanged = 1;
        }
        LogIndentSub();
    }
    GraphicsSystem.hardware = 0;
    MeasureRefreshPeriod();
    return 0;
}

// ---- Mask screen needs ------------------------------------------------------------

int MaskIsSoftware() { return !GraphicsSystem.hardware; }
int MaskScreenSize(int* width, int* height) { return GetScreenSize(width, height, nullptr); }
MEMIMG* MaskDrawScreen() { return GetSoftwareDrawScreen(); }

void StartScreenServices()
{
    // Needed for the hardware path too, since StartSoftware has not run there. In software mode
    // this is a second call.
    StartMemImg();
    static const MASK_GRAPHICS_FUNCS maskFuncs = {
        .IsSoftware = MaskIsSoftware,
        .GetScreenSize = MaskScreenSize,
        .GetDrawScreen = MaskDrawScreen,
    };
    SetMaskGraphicsFuncs(&maskFuncs);
    // A restart with keepHandles leaves the mask module running, because EndGraphicsSystem ends it
    // only when the handles go as well.
    if (!IsMaskStarted()) StartMask();
}

void ResizeForScreen();

void EndRuntime()
{
    if (GraphicsSystem.runtimeLoaded && Hw() != nullptr) Hw()->UnloadRuntime();
    GraphicsSystem.runtimeLoaded = 0;
}

// Start once the settings are final. 0, or -1 with everything released
// (the handle types too unless keepHandles).
int StartGraphicsSystem(int keepHandles)
{
    GRAPHICS_SETTINGS& s = GraphicsSystem.settings;
    if (s.width <= 0 || s.height <= 0) {
        s.width = DEFAULT_SCREEN_WIDTH;
        s.height = DEFAULT_SCREEN_HEIGHT;
    }
    if (s.colorBits == 0) s.colorBits = DEFAULT_SCREEN_COLOR_BITS;
    // The period is unknown until MeasureRefreshPeriod has run for the new screen; waits meanwhile
    // fall back on the fixed threshold.
    GraphicsSystem.refreshPeriod = -1;
    GraphicsSystem.vblankWaitAllowed = 1;

    if (RegisterHandleTypes() == -1) return -1;
    if (Hw() == nullptr) return -1;

    // Stays -1 when the runtime is missing or hardware is switched off, which leads to the
    // software start exactly as a failed device does. Only -3 ends the start outright.
    int hardwareResult = -1;
    const int runtime = Hw()->LoadRuntime();
    if (runtime == -1) {
        if (!keepHandles) EndHandleTypes();
        return -1;
    }
    GraphicsSystem.runtimeLoaded = 1; // DirectDraw at least
    if (IsScaled()) ResizeForScreen(); // the device's back buffer takes the client's size
    if (runtime == 0 && !s.hardwareOff) hardwareResult = StartHardware();
    GraphicsSystem.borderRepaintPending = 1;
    if (hardwareResult == -3 || (hardwareResult == -1 && StartSoftware() == -1)) {
        EndRuntime();
        if (!keepHandles) EndHandleTypes();
        return -1;
    }
    GraphicsSystem.started = 1;
    GraphicsSystem.drawTarget = DRAWTARGET_BACK;
    StartScreenServices();
    Call(Hooks.ReapplyDrawState);
    Call(Hooks.DeviceStarted);
    if (Hooks.ScreenSizeChanged != nullptr) Hooks.ScreenSizeChanged(s.width, s.height, ScreenBits());
    return 0;
}

// Objects on the device go first, then the device, then the display mode, and the runtime last:
// restoring the mode works through the DirectDraw object that UnloadRuntime gives up. With
// keepHandles the masks and handle tables stay for the restart.
void EndGraphicsSystem(int keepHandles)
{
    if (!keepHandles) {
        EndMask();
        EndHandleTypes();
    }
    Call(Hooks.ReleaseDeviceObjects);
    ReleaseHardware();
    ReleaseSoftwareScreens();
    if (GraphicsSystem.displayModeChanged && Hw() != nullptr && Hw()->RestoreDisplayMode != nullptr)
        Hw()->RestoreDisplayMode();
    GraphicsSystem.displayModeChanged = 0;
    EndRuntime();
    GraphicsSystem.started = 0;
}

int SameSettings(int width, int height, int bits, int refresh)
{
    const GRAPHICS_SETTINGS& s = GraphicsSystem.settings;
    return width == s.width && height == s.height && bits == s.colorBits && refresh == s.refreshRate;
}

void StoreMode(int width, int height, int bits, int refresh)
{
    GRAPHICS_SETTINGS& s = GraphicsSystem.settings;
    // The emulation flag survives only while the size stays 320 x 240. Any other size clears it,
    // so a later return to 320 x 240 starts unemulated.
    s.emulate320 = width == 320 && height == 240 && s.emulate320;
    s.width = width;
    s.height = height;
    s.colorBits = bits;
    s.refreshRate = refresh;
}

void ResizeForScreen()
{
    GraphicsSystem.borderRepaintPending = 1;
    // In full screen the window is left alone and only the border repaint is requested. The size
    // passed is the scaled one, so a 640 x 480 screen at scale 1.5 asks for a 960 x 720 client
    // area.
    if (Hooks.ResizeWindow != nullptr && GraphicsSystem.window.windowed)
        Hooks.ResizeWindow(CurrentLayout().displayWidth, CurrentLayout().displayHeight);
}

void NotifySize()
{
    const GRAPHICS_SETTINGS& s = GraphicsSystem.settings;
    if (Hooks.ScreenSizeChanged != nullptr) Hooks.ScreenSizeChanged(s.width, s.height, ScreenBits());
    ResizeForScreen();
}

// Restart without a device: the asked mode, then 320 x 240 emulation, the
// previous mode, depth 16, depth 32.
int RestartWithFallbacks(int width, int height, int bits, int refresh)
{
    // A full copy, because StoreMode and the starts below overwrite several fields, including
    // emulate320 and extendedOff.
    const GRAPHICS_SETTINGS previous = GraphicsSystem.settings;
    EndGraphicsSystem(1);
    StoreMode(width, height, bits, refresh);
    if (StartGraphicsSystem(1) == 0) return 0;
    if (width == 320 && height == 240) {
        // The program's screen stays 320 x 240; it is shown at 640 x 480.
        GraphicsSystem.settings.emulate320 = 1;
        if (StartGraphicsSystem(1) == 0) return 0;
    }
    GraphicsSystem.settings = previous;
    if (StartGraphicsSystem(1) == 0) return 0;
    // The asked size is tried once more at both depths, 16 and then 32, after even the previous
    // mode could not be brought back.
    for (int fallbackBits = 16; fallbackBits <= 32; fallbackBits += 16) {
        StoreMode(width, height, fallbackBits, refresh);
        if (StartGraphicsSystem(1) == 0) return 0;
    }
    WriteLog("予期せぬ画面モード変更不能現象が起きました2\n");
    return -1;
}

} // namespace

// ---- Wiring -------------------------------------------------------------------

void SetGraphicsHardware(const GRAPHICS_HARDWARE* hw) { GraphicsHardware = hw; }

void SetGraphicsHooks(const GRAPHICS_HOOKS* hooks)
{
    if (hooks != nullptr)
        Hooks = *hooks;
    else
        memset(&Hooks, 0, sizeof(Hooks));
}

const GRAPHICS_HOOKS* GetGraphicsHooks() { return &Hooks; }

void SetGraphicsWindowInfo(const GRAPHICS_WINDOW_INFO* info) { GraphicsSystem.window = *info; }

int SetGraphicsHandleTypeRoutines(int type, int recordSize, HandleInitRoutine initRoutine,
                                  HandleDeleteRoutine deleteRoutine)
{
    // Every record begins with a HandleHeader, so a smaller size is refused and the table entry
    // stays as it was.
    if (recordSize < static_cast<int>(sizeof(HandleHeader))) return -1;
    for (GRAPHICS_HANDLE_TYPE_INFO& info : HandleTypes) {
        if (info.type != type) continue;
        info.recordSize = recordSize;
        info.initRoutine = initRoutine;
        info.deleteRoutine = deleteRoutine;
        return 0;
    }
    return -1;
}

const GRAPHICS_HANDLE_TYPE_INFO* GetGraphicsHandleTypes() { return HandleTypes; }

void SetDefaultGraphicsRestoreRoutine() { GraphicsSystem.restoreRoutine = DefaultRestoreRoutine; }
void SetGraphicsRestoreRoutine(void (*routine)()) { GraphicsSystem.restoreRoutine = routine; }

// ---- Start and end ----------------------------------------------------------------

int StartGraphics()
{
    if (GraphicsSystem.started) return 0;
    return StartGraphicsSystem(0);
}

int EndGraphics()
{
    if (!GraphicsSystem.started) return 0;
    EndGraphicsSystem(0);
    return 0;
}

int IsGraphicsStarted() { return GraphicsSystem.started; }
int IsHardwareGraphics() { return GraphicsSystem.started && GraphicsSystem.hardware; }

// ---- Vertical sync ----------------------------------------------------------------

int ShouldWaitAfterPresent(int vsyncWanted, int windowFlag, int64_t presentMicros)
{
    // A present that took VSYNC_PRESENT_WAITED_MICROS or longer is assumed to have waited for the
    // blank itself; waiting again would halve the frame rate.
    return vsyncWanted && windowFlag && presentMicros < VSYNC_PRESENT_WAITED_MICROS;
}

// Finds the time between blanks by timing repeated waits, checks whether the waits really block,
// and otherwise builds the period from the nominal rate. The outcome is one of three: a measured
// period, a period with emulatedVBlank set, or -1 for unknown. It returns 0 in all three; -1 means
// that no wait was possible at all.
int MeasureRefreshPeriod()
{
    GraphicsSystem.refreshPeriod = -1;
    GraphicsSystem.emulatedVBlank = 0;
    const GRAPHICS_HARDWARE* hw = Hw();
    if (hw == nullptr || hw->WaitForVerticalBlank == nullptr) return -1;

    WriteLog("垂直同期の間隔を計測します... ");
    // This first wait lines the clock up with a blank, so the first interval runs from blank to
    // blank and not from a random moment.
    if (hw->WaitForVerticalBlank() == -1) {
        WriteLog("垂直同期待ちができませんでした\n");
        return -1;
    }
    long long previous = Now();
    long long lastInterval = -1, sum = 0, blocked = 0;
    int agreeing = 0, waits = 0;
    for (int trial = 0; trial < REFRESH_TRIALS; ++trial) {
        const long long before = Now();
        hw->WaitForVerticalBlank();
        const long long now = Now();
        blocked += now - before;
        ++waits;
        const long long interval = now - previous;
        previous = now;
        // Each interval is compared with the one before it, not with an average. One outlier
        // resets the count and the sum, so the final mean comes from ten neighbouring intervals
        // only.
        if (lastInterval < 0 || interval - lastInterval > REFRESH_TOLERANCE_MICROS ||
            lastInterval - interval > REFRESH_TOLERANCE_MICROS) {
            agreeing = 0;
            sum = 0;
        } else {
            ++agreeing;
            sum += interval;
            if (agreeing == REFRESH_AGREEING) {
                GraphicsSystem.refreshPeriod = sum / REFRESH_AGREEING;
                break;
            }
        }
        lastInterval = interval;
        // Without this pause a wait called again inside the same blank could return at once and
        // give a near-zero interval. It is part of the measured interval, not of the blocked time.
        SleepMs(5);
    }

    // A wait that returns at once measures our own sleeps, not the display.
    const int waitBlocks = waits > 0 && blocked / waits >= VBLANK_BLOCKING_MICROS;
    const int64_t period = GraphicsSystem.refreshPeriod;
    if (period >= 0 && (!waitBlocks || period < REFRESH_MIN_MICROS || period > REFRESH_MAX_MICROS)) {
        WriteLogF("計測値 %d マイクロ秒は垂直同期の間隔ではありません", static_cast<int>(period));
        GraphicsSystem.refreshPeriod = -1;
    }
    if (GraphicsSystem.refreshPeriod < 0 && !waitBlocks) {
        const int rate = hw->GetNominalRefreshRate != nullptr ? hw->GetNominalRefreshRate() : 0;
        // A rate of 0 (unknown) falls outside the range and leaves the period at -1. 60 Hz gives
        // 1000000 / 60 = 16666 microseconds.
        if (rate >= 1000000 / REFRESH_MAX_MICROS && rate <= 1000000 / REFRESH_MIN_MICROS) {
            GraphicsSystem.refreshPeriod = 1000000 / rate;
            GraphicsSystem.emulatedVBlank = 1;
            WriteLogF("垂直同期待ちが待機しないため画面のリフレッシュレート %dHz から間隔を %d マイクロ秒とします", rate,
                      static_cast<int>(GraphicsSystem.refreshPeriod));
        }
    }
    if (GraphicsSystem.refreshPeriod >= 0 && !GraphicsSystem.emulatedVBlank)
        WriteLogF("垂直同期の間隔は %d マイクロ秒です", static_cast<int>(GraphicsSystem.refreshPeriod));
    else if (GraphicsSystem.refreshPeriod < 0)
        WriteLog("垂直同期の間隔は不明です\n");
    // Starts the blank clock now and performs one wait, so that the first frame is paced from a
    // real or emulated blank and not from a stale time.
    GraphicsSystem.lastVBlank = Now();
    WaitVerticalBlank();
    return 0;
}

// Has two modes. With an emulated clock it sleeps until the calculated next blank; otherwise it
// sleeps through most of the period and lets the hardware wait catch the blank. Both record the
// blank in lastVBlank for the next call.
int WaitVerticalBlank()
{
    const GRAPHICS_HARDWARE* hw = Hw();
    if (hw == nullptr || hw->WaitForVerticalBlank == nullptr) return -1;
    const int64_t period = GraphicsSystem.refreshPeriod;
    if (GraphicsSystem.emulatedVBlank) {
        // The blank wait returns at once: the next blank is one period after the last.
        long long next = GraphicsSystem.lastVBlank + period;
        long long now = Now();
        if (now < 0) return -1;
        // A clock that went back never holds the wait longer than one period.
        if (next > now + period) next = now + period;
        // More than a whole period late: the clock restarts from now, so a long pause is not
        // followed by a burst of unpaced frames. With a period of 16666 and the last blank at 0,
        // this applies from 33332 on; at 20000 the call only returns at once and keeps the rhythm.
        if (now >= next + period) {
            GraphicsSystem.lastVBlank = now;
            SleepMs(0);
            return 0;
        }
        // Sleeps in 1 ms steps until 3 ms before the target, then the loop below merely yields,
        // because a 1 ms sleep can run over by more than that margin allows near the end.
        while (now < next - VBLANK_EARLY_MICROS) {
            SleepMs(1);
            now = Now();
        }
        while (now < next) {
            SleepMs(0);
            now = Now();
        }
        hw->WaitForVerticalBlank();
        // Stores the calculated blank, not the current time. Small delays therefore do not add up
        // and the average frame rate stays at the nominal one.
        GraphicsSystem.lastVBlank = next;
        return 0;
    }
    // For a 60 Hz period of 16667 the threshold is 13667: the call sleeps until then and blocks in
    // the hardware wait only for the rest.
    const long long threshold =
        period > 0 ? period - static_cast<long long>(VBLANK_EARLY_MICROS) : static_cast<long long>(VBLANK_UNKNOWN_THRESHOLD_MICROS);
    long long now = Now();
    if (now - GraphicsSystem.lastVBlank < threshold) {
        SleepMs(0);
        while (Now() - GraphicsSystem.lastVBlank < threshold) SleepMs(1);
        hw->WaitForVerticalBlank();
    } else {
        // The frame already took most of a period, so the next blank is close and any sleep before
        // the wait could miss it. The yield comes afterwards.
        hw->WaitForVerticalBlank();
        SleepMs(0);
    }
    GraphicsSystem.lastVBlank = Now();
    return 0;
}

// ---- Presenting -------------------------------------------------------------------

MEMIMG* GetSoftwareDrawScreen()
{
    // Null in hardware mode is what tells callers that there is no memory image to draw into.
    if (!GraphicsSystem.started || GraphicsSystem.hardware) return nullptr;
    const int front = GraphicsSystem.drawTarget == -4 || GraphicsSystem.drawTarget == -5;
    return front ? &GraphicsSystem.frontScreen : &GraphicsSystem.backScreen;
}

int GetScreenSize(int* width, int* height, int* colorBits)
{
    if (width != nullptr) *width = GraphicsSystem.settings.width;
    if (height != nullptr) *height = GraphicsSystem.settings.height;
    if (colorBits != nullptr) *colorBits = ScreenBits();
    return 0;
}

static int PresentSoftwareScreen()
{
    const GRAPHICS_SETTINGS& s = GraphicsSystem.settings;
    const MEMIMG* screen = GetSoftwareDrawScreen();
    if (screen == nullptr || Hw()->PresentSoftware == nullptr) return -1;
    // A scaled window stretches; a scaled full screen sits in its borders,
    // which are painted black again whenever the window may have lost them.
    const SCREEN_LAYOUT layout = LayoutFor(s.width, s.height);
    const int bordered = !GraphicsSystem.window.windowed &&
                         (layout.dest[0] != 0 || layout.dest[1] != 0 || layout.dest[2] != layout.displayWidth ||
                          layout.dest[3] != layout.displayHeight);
    // clearFirst is set only for a bordered full screen whose borders may be damaged, which avoids
    // filling the client area with black at every frame. The pending flag is dropped only after a
    // successful present, so a failed one repaints next time.
    const HW_PRESENT_AREA area = {layout.dest[0], layout.dest[1], layout.dest[2] - layout.dest[0],
                                  layout.dest[3] - layout.dest[1], bordered && GraphicsSystem.borderRepaintPending};
    const int rc = Hw()->PresentSoftware(screen, &area);
    if (rc == 0) GraphicsSystem.borderRepaintPending = 0;
    return rc;
}

int PresentScreen()
{
    // The screen-log hook may itself draw and present. Returning 0 here keeps that nested call
    // from recursing and from presenting a half-drawn log.
    if (GraphicsSystem.inScreenLogDraw) return 0;
    if (!LibraryStarted() || !GraphicsSystem.started) return -1;
    if (Hooks.IsEndRequested != nullptr && Hooks.IsEndRequested()) return -1;
    const int vsyncWanted = !GraphicsSystem.settings.noVSyncWait;
    if (Hooks.DrawScreenLog != nullptr) {
        GraphicsSystem.inScreenLogDraw = 1;
        Hooks.DrawScreenLog();
        GraphicsSystem.inScreenLogDraw = 0;
    }

    if (!GraphicsSystem.hardware) {
        // Software mode waits before showing, so that the copy to the window starts near the
        // blank. Hardware mode waits after the present, when the time it took is known.
        if (vsyncWanted && GraphicsSystem.vblankWaitAllowed) WaitVerticalBlank();
        return PresentSoftwareScreen();
    }
    // A lost device is rebuilt before anything is presented. If that is not possible yet, for
    // example because the window is inactive, the frame is dropped and the next call tries again.
    if (GraphicsSystem.deviceLost && RestoreGraphicsScreen() == -1) return -1;
    const long long before = Now();
    const int rc = Hw()->Present();
    const long long took = Now() - before;
    if (rc == HW_DEVICE_LOST) {
        GraphicsSystem.deviceLost = 1;
        return -1;
    }
    if (rc != 0) return -1;
    // A blank wait that returns at once cannot hold a present to the display
    // either: the library's own blank clock paces every frame then.
    const int wait = GraphicsSystem.emulatedVBlank ? vsyncWanted && GraphicsSystem.vblankWaitAllowed
                                                   : ShouldWaitAfterPresent(vsyncWanted, GraphicsSystem.vblankWaitAllowed, took);
    if (wait) WaitVerticalBlank();
    return 0;
}

int RepaintFromBackBuffer()
{
    if (!GraphicsSystem.started) return 0;
    const int target = GraphicsSystem.drawTarget;
    // Only while the program draws to the back screen; with a front target selected, the call
    // shows nothing and returns 0. The result is 1 when something was presented, not an error
    // code.
    if (target != DRAWTARGET_BACK && target != -3) return 0;
    const int saved = GraphicsSystem.vblankWaitAllowed;
    GraphicsSystem.vblankWaitAllowed = 0;
    int presented = 0;
    if (GraphicsSystem.hardware)
        presented = !GraphicsSystem.deviceLost && Hw()->Present() == 0;
    else
        presented = PresentSoftwareScreen() == 0;
    GraphicsSystem.vblankWaitAllowed = saved;
    return presented;
}

void GetScaledScreenSize(int* width, int* height)
{
    *width = CurrentLayout().displayWidth;
    *height = CurrentLayout().displayHeight;
}

int SetScreenScale(float scale, int linear)
{
    // Written as a negated range so that NaN, for which every comparison is false, is refused too.
    if (!(scale >= 0.25f && scale <= 16.0f)) return -1;
    GRAPHICS_SETTINGS& s = GraphicsSystem.settings;
    if (scale == s.windowScale && (linear != 0) == s.scaleLinear) return 0;
    s.windowScale = scale;
    s.scaleLinear = linear != 0;
    if (!GraphicsSystem.started) return 0;
    if (!GraphicsSystem.hardware) {
        ResizeForScreen();
        return 0;
    }
    // The back buffer's size depends on the scale, so the device has to be rebuilt. The mode
    // values stay as they are (-1), and force is needed because SameSettings does not look at the
    // scale.
    return ChangeScreenMode(-1, -1, -1, 1, -1);
}

int SetFullScreenScaling(int mode)
{
    if (mode < 0 || mode > 2) return -1;
    // Allowed only before the start, since the layout and the device are built from this setting.
    // Mode 0 is off, 1 scales with point filtering and 2 with linear filtering; scaleLinear is
    // shared with SetScreenScale, so the later call wins.
    if (GraphicsSystem.started) return -1;
    GraphicsSystem.settings.fullScreenScaling = mode != 0;
    GraphicsSystem.settings.scaleLinear = mode == 2;
    return 0;
}

int SetWaitForVSyncFlag(int flag)
{
    if (LibraryStarted()) return -1;
    GraphicsSystem.settings.noVSyncWait = flag ? 0 : 1;
    return 0;
}

int SelectScreenDrawTarget(int target)
{
    if (!GraphicsSystem.started) return -1;
    if (target != -2 && target != -3 && target != -4 && target != -5) return -1;
    const int front = target == -4 || target == -5;
    // Shows what has been drawn so far before drawing to the front begins, since in hardware mode
    // the front drawing also lands in the back buffer.
    if (front && GraphicsSystem.hardware && LibraryStarted()) PresentScreen();
    GraphicsSystem.drawTarget = target;
    if (GraphicsSystem.hardware) {
        // Direct3D draws only into the back buffer; the front shows it after each present.
        Hw()->FlushBatch();
        Hw()->SetRenderTarget(0, nullptr, 0);
        Hw()->SetViewport(0, 0, GraphicsSystem.settings.width, GraphicsSystem.settings.height);
    }
    return 0;
}

int ClearScreenTarget(uint32_t color)
{
    if (!GraphicsSystem.started) return -1;
    if (GraphicsSystem.hardware) {
        Hw()->FlushBatch();
        // Direct3D limits a clear to the viewport, so it is opened to the full screen first. The
        // batch is flushed before that, because its triangles belong to the old viewport.
        Hw()->SetViewport(0, 0, GraphicsSystem.settings.width, GraphicsSystem.settings.height);
        return Hw()->Clear(color & 0xFFFFFF);
    }
    MEMIMG* screen = GetSoftwareDrawScreen();
    if (screen == nullptr) return -1;
    // Packs the colour for the memory screen. On a 16-bit screen 0xFF8040 becomes 31 << 11 | 32 <<
    // 5 | 8 = 0xFC08; on a 32-bit one it is stored as 0x00RRGGBB.
    const uint32_t r = (color >> 16) & 0xFF, g = (color >> 8) & 0xFF, b = color & 0xFF;
    const uint32_t value =
        screen->store->pixelBytes == 2 ? ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3) : (color & 0xFFFFFF);
    return FillMemImg(screen, nullptr, value);
}

// ---- Mode changes and resets ------------------------------------------------------

int ResetGraphicsDevice(int modeChange, int width, int height, int colorBits, int refreshRate)
{
    if (!GraphicsSystem.started || !GraphicsSystem.hardware) return -1;
    // Blocks until the loader is idle, because its work must not meet a device that is being
    // released. The first check only yields; later ones sleep 2 ms each.
    for (int check = 0; Hooks.IsLoaderBusy != nullptr && Hooks.IsLoaderBusy(); ++check) SleepMs(check == 0 ? 0 : 2);
    Call(Hooks.BeforeReset);
    Call(Hooks.ReleaseDeviceObjects);
    Hw()->ReleaseDevice();
    GraphicsSystem.deviceCreated = 0;
    const GRAPHICS_SETTINGS previous = GraphicsSystem.settings;
    if (modeChange)
        StoreMode(width, height, colorBits, refreshRate);
    else
        Call(Hooks.ReacquireInput);

    WriteLog("グラフィックスデバイスを作り直します\n");
    LogIndentAdd();
    int rc = CreateDeviceAndObjects();
    int fellBack = 0;
    if (rc != 0 && modeChange) {
        // A mode the device refuses would fail every later reset as well.
        WriteLog("グラフィックスデバイスの再作成に失敗しました\n");
        WriteLogF("前の画面モード %dx%d %dbit に戻します", previous.width, previous.height, previous.colorBits);
        GraphicsSystem.settings = previous;
        fellBack = 1;
        rc = CreateDeviceAndObjects();
    }
    LogIndentSub();
    if (rc != 0) {
        WriteLog("グラフィックスデバイスの再作成に失敗しました\n");
        // Marks the device lost so that the next PresentScreen goes through RestoreGraphicsScreen
        // and tries again.
        GraphicsSystem.deviceLost = 1;
        return -1;
    }
    GraphicsSystem.deviceLost = 0;
    Call(Hooks.RecreateDeviceObjects);
    Hw()->SetRenderTarget(0, nullptr, 0);
    Call(Hooks.ReapplyDrawState);
    // Whichever restore routine is installed, the system graphs go before it.
    Call(Hooks.DeleteSystemGraphs);
    // Runs after the device objects and the draw state are back, so a program's own routine can
    // already load and draw. With the default routine RecreateDeviceObjects is called a second
    // time here.
    Call(GraphicsSystem.restoreRoutine);
    Call(Hooks.RecreateFonts);
    Call(Hooks.AfterRestore);
    // The restore may have switched targets and areas: the stored ones hold.
    Call(Hooks.ReapplyDrawState);
    Call(Hooks.RebuildMovieSurfaces);
    // Also runs after a fallback. NotifySize reads the settings, so the window and the hook then
    // get the previous size again.
    if (modeChange) NotifySize();
    return fellBack ? -1 : 0;
}

int RestoreGraphicsScreen()
{
    if (!GraphicsSystem.started) return 0;
    if (!GraphicsSystem.hardware) {
        GraphicsSystem.borderRepaintPending = 1; // back from the background: the borders may be gone
        return 0;
    }
    // A windowed device that is not lost needs nothing. A full-screen one is rebuilt even without
    // the lost flag, provided that the window is active.
    if (!GraphicsSystem.deviceLost && GraphicsSystem.window.windowed) return 0;
    if (Hooks.IsWindowActive != nullptr && !Hooks.IsWindowActive()) return -1;
    const GRAPHICS_SETTINGS& s = GraphicsSystem.settings;
    return ResetGraphicsDevice(0, s.width, s.height, s.colorBits, s.refreshRate);
}

// A value of -1 keeps the current setting. An unchanged mode returns 0 without work unless forced,
// and before the start the mode is only stored. Afterwards hardware mode resets the device, while
// software mode restarts the graphics system with the handles kept.
int ChangeScreenMode(int width, int height, int colorBits, int force, int refreshRate)
{
    GRAPHICS_SETTINGS& s = GraphicsSystem.settings;
    if (width == -1) width = s.width;
    if (height == -1) height = s.height;
    if (colorBits == -1) colorBits = s.colorBits;
    if (refreshRate == -1) refreshRate = s.refreshRate;
    if (width <= 0 || height <= 0 || (colorBits != 16 && colorBits != 32) || refreshRate < 0) return -1;
    if (SameSettings(width, height, colorBits, refreshRate) && !force) return 0;
    if (!GraphicsSystem.started) {
        StoreMode(width, height, colorBits, refreshRate);
        return 0;
    }

    WriteLog("画面モード変更処理を開始します\n");
    LogIndentAdd();
    int rc;
    if (GraphicsSystem.hardware) {
        // Checks the scaled size, not the asked one: 1280 x 720 at scale 2 needs 2560 x 1440 and
        // is refused on a 1920 x 1080 desktop. The refusal comes before any release, so the
        // running screen is untouched.
        if (GraphicsSystem.window.windowed &&
            (LayoutFor(width, height).displayWidth > GraphicsSystem.window.desktopWidth ||
             LayoutFor(width, height).displayHeight > GraphicsSystem.window.desktopHeight)) {
            WriteLog("デスクトップより大きい画面サイズは指定できません\n");
            LogIndentSub();
            return -1;
        }
        rc = ResetGraphicsDevice(1, width, height, colorBits, refreshRate);
    } else {
        rc = RestartWithFallbacks(width, height, colorBits, refreshRate);
        if (rc == 0) NotifySize();
    }
    LogIndentSub();
    if (rc == -1) return -1;
    WriteLog("画面モード変更処理は正常に終了しました\n");
    // Lets the window handle the messages caused by the resize before the draw state is applied
    // again.
    RunMessagePump();
    // The draw layer re-selects its stored targets and clip area.
    if (Hooks.ReapplyDrawState != nullptr)
        Hooks.ReapplyDrawState();
    else
        SelectScreenDrawTarget(GraphicsSystem.drawTarget);
    return 0;
}

// ---- Public calls -------------------------------------------------------------

int FlipScreen() { return PresentScreen(); }

int SetWaitForVSync(int flag) { return SetWaitForVSyncFlag(flag); }

int SetScreenMode(int width, int height, int colorBits, int force, int refreshRate)
{
    // Before the start the values go to the library's settings, from which the start takes them;
    // force has no effect here. The refresh rate is the exception and is written straight to the
    // graphics settings.
    if (!IsGraphicsStarted()) {
        // Before the start only the mode is recorded; the start uses it (and
        // refuses 24 bits with its own message).
        if ((width != -1 && width <= 0) || (height != -1 && height <= 0) ||
            (colorBits != -1 && colorBits != 16 && colorBits != 24 && colorBits != 32) || refreshRate < -1)
            return -1;
        // Must come before the assignments below, so that the asked values replace the defaults
        // and not the other way round.
        FillDefaultScreenSettings(); // the start's defaults for what this call keeps
        if (width != -1) Library.ScreenWidth = width;
        if (height != -1) Library.ScreenHeight = height;
        if (colorBits != -1) Library.ScreenColorBits = colorBits;
        if (refreshRate != -1) GraphicsSystem.settings.refreshRate = refreshRate;
        if (width != -1 || height != -1) Library.ScreenSizeConfigured = 1;
        return 0;
    }
    if (colorBits == 24) return RefuseTwentyFourBitColor();
    return ChangeScreenMode(width, height, colorBits, force, refreshRate);
}

} // namespace Zorvik
