// The screen logic against the recording hardware and a fake clock: the
// start's order of attempts and fallbacks, software mode, the vertical-sync
// rule after a present, the refresh measurement, mode changes, the reset
// order and the end's release order.
#include "ZrGraphicsPlatform.h"
#include "ZrGraphicsRecording.h"
#include "ZrGraphicsScreen.h"
#include "ZrLog.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string.h>
#include <string>
#include <vector>

using namespace Zorvik;

namespace {

// What the IsLibraryStarted hook answers. Start sets it to 1; a test clears it again to act as a
// library that has been told to end.
int LibraryRunning;
// The second value places a hook among the hardware calls: a hook noted with 5 ran after calls 0
// to 4 and before call 5. It therefore compares directly with an index from FindRecordedCall, as
// long as both lists were cleared together.
std::vector<std::pair<std::string, int>> Events; // hook name, recorded calls so far
// The size last passed to the ResizeWindow hook. SetUp zeroes both, so 0 means the hook has not
// run.
int ResizedWidth, ResizedHeight;

int IsRunning() { return LibraryRunning; }
void Note(const char* name) { Events.emplace_back(name, RecordedCallCount); }
void OnBeforeReset() { Note("BeforeReset"); }
void OnRelease() { Note("ReleaseDeviceObjects"); }
void OnRecreate() { Note("RecreateDeviceObjects"); }
void OnReapply() { Note("ReapplyDrawState"); }
void OnRestore() { Note("Restore"); }
void OnAfterRestore() { Note("AfterRestore"); }
void OnMovies() { Note("RebuildMovieSurfaces"); }
void OnInput() { Note("ReacquireInput"); }
void OnResize(int width, int height)
{
    ResizedWidth = width;
    ResizedHeight = height;
}

// The screen code keeps its state in globals, so each test gets a zeroed GraphicsSystem, a fresh
// recording and newly installed hooks. Time comes from the fake clock, which lets the tests check
// waits to the microsecond.
class GraphicsScreenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The folder must be set before StartLog, so that the log opens in this test's temporary
        // folder, where Logged looks for it.
        SetLogFolder(dir.Path().c_str());
        ASSERT_EQ(StartLog(), 0);
        // Clears the settings an earlier test left behind. Zeroed settings start as a 640 x 480
        // screen, which many of the expected sizes rely on.
        memset(&GraphicsSystem, 0, sizeof(GraphicsSystem));
        ResetRecordingGraphics();
        SetGraphicsHardware(GetRecordingGraphicsHardware());
        // Hooks not set below stay null. IsLoaderBusy is one of them; the test about pending loads
        // adds it to a copy of this table.
        GRAPHICS_HOOKS hooks = {};
        hooks.MicroCount = FakeMicroCount;
        hooks.Sleep = FakeSleep;
        hooks.IsLibraryStarted = IsRunning;
        hooks.BeforeReset = OnBeforeReset;
        hooks.ReleaseDeviceObjects = OnRelease;
        hooks.RecreateDeviceObjects = OnRecreate;
        hooks.ReapplyDrawState = OnReapply;
        hooks.AfterRestore = OnAfterRestore;
        hooks.RebuildMovieSurfaces = OnMovies;
        hooks.ReacquireInput = OnInput;
        hooks.ResizeWindow = OnResize;
        SetGraphicsHooks(&hooks);
        // The restore routine is installed through its own call and not through the hook table,
        // yet it notes its event like the hooks do.
        SetGraphicsRestoreRoutine(OnRestore);
        // Windowed, on a 1920 x 1080 desktop of 32 bits. Tests for full screen pass 0 as the first
        // value.
        GRAPHICS_WINDOW_INFO window = {1, 1920, 1080, 32};
        SetGraphicsWindowInfo(&window);
        LibraryRunning = 0;
        Events.clear();
        ResizedWidth = ResizedHeight = 0;
    }
    void TearDown() override
    {
        // Runs while the hooks are still installed, and also after tests that ended the graphics
        // themselves or never got them started, so ending twice has to work.
        EndGraphics();
        SetGraphicsHooks(nullptr);
        SetLogFolder("");
    }

    // Starts as InitLibrary does: the library counts as started from then on.
    int Start()
    {
        // Set before the call, so that the hook already answers 1 while StartGraphics runs. It
        // stays 1 even if the start fails.
        LibraryRunning = 1;
        return StartGraphics();
    }

    std::vector<std::string> LogLines() const
    {
        return ZorvikTest::LogFileTexts(dir.File("Log.txt"));
    }
    // Searches everything logged since SetUp. Clearing the recorded calls does not empty the log,
    // so a check that a text is absent covers the whole test so far.
    bool Logged(const std::string& text) const
    {
        for (const std::string& line : LogLines())
            if (line.find(text) != std::string::npos) return true;
        return false;
    }

    std::vector<int> Ops() const
    {
        std::vector<int> ops;
        // The count may run past the array's capacity, so both limits are tested before a slot is
        // read.
        for (int i = 0; i < RecordedCallCount && i < RECORDING_MAX_CALLS; ++i) ops.push_back(RecordedCalls[i].op);
        return ops;
    }
    // The pointers lead into the global recording, not to copies. Use them before the recording is
    // cleared or filled anew, or they will show other calls.
    std::vector<const RECORDED_CALL*> Calls(int op) const
    {
        std::vector<const RECORDED_CALL*> calls;
        for (int i = 0; i < RecordedCallCount && i < RECORDING_MAX_CALLS; ++i)
            if (RecordedCalls[i].op == op) calls.push_back(&RecordedCalls[i]);
        return calls;
    }
    // Gives the number of calls recorded when the hook first ran, or -1 if it never ran. Since -1
    // is below any index, a caller that tests for "before" must first assert that the result is
    // not negative.
    int EventAt(const std::string& name) const
    {
        for (const auto& event : Events)
            if (event.first == name) return event.second;
        return -1;
    }

    // Each test has its own fixture object and so its own folder. It outlives TearDown, which
    // still works with the log.
    ZorvikTest::TempDir dir;
};

} // namespace

TEST_F(GraphicsScreenTest, StartCreatesTheExtendedDeviceWithDefaults)
{
    ASSERT_EQ(Start(), 0);
    EXPECT_TRUE(IsHardwareGraphics());
    const auto devices = Calls(REC_CREATE_DEVICE);
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0]->args[0], 640);
    EXPECT_EQ(devices[0]->args[1], 480);
    EXPECT_EQ(devices[0]->args[3], 1); // extended
    EXPECT_EQ(devices[0]->args[4], 0); // vertical sync wanted: presents wait
    // The settings began at 0 here. The full-screen test starts from the same zeroed settings and
    // gets 16 bits instead.
    EXPECT_EQ(GraphicsSystem.settings.colorBits, 32); // the windowed device took the desktop's depth
    const auto depth = Calls(REC_CREATE_DEPTH);
    ASSERT_EQ(depth.size(), 1u);
    EXPECT_EQ(depth[0]->args[2], ZR_FMT_D24X8);
    EXPECT_EQ(CountRecordedCalls(REC_CREATE_DECLARATIONS), 1);
    // The start also sets up the handle tables for these types; the failed starts further down
    // check that the graph table is not left initialised.
    for (int type : {HTYPE_GRAPH, HTYPE_SHADER, HTYPE_VERTEXBUFFER, HTYPE_INDEXBUFFER, HTYPE_SHADOWMAP})
        EXPECT_TRUE(GetHandleTable(type)->initialised) << type;
    EXPECT_STREQ(GetHandleTable(HTYPE_GRAPH)->typeName, "グラフィック");
    EXPECT_EQ(GetHandleTable(HTYPE_GRAPH)->maximum, 32768);
    EXPECT_TRUE(Logged("Ｚバッファを作成します.... 成功"));
}

TEST_F(GraphicsScreenTest, ExtendedInterfaceFirstThenPlain)
{
    struct Case {
        int extendedObject;
        std::vector<int> deviceResults;
        std::vector<int> objectCalls;   // CreateObject's argument, in order
        std::vector<int> deviceExtended; // CreateDevice's extended flag, in order
    };
    // Each row gives the adapter's behaviour and then the expected attempts. In the last row
    // object 1 is made and its device fails with HW_RETRY_PLAIN, so object 0 and a plain device
    // follow: {1, 0} in both lists.
    const Case cases[] = {
        {1, {}, {1}, {1}},
        {0, {}, {1, 0}, {0}},                          // no extended object
        {1, {HW_RETRY_PLAIN}, {1, 0}, {1, 0}},         // the extended device failed: retry plain
    };
    for (const Case& c : cases) {
        // Ended before the recording is reset, so that the previous case's releases do not count
        // towards this one.
        EndGraphics();
        // A failed extended device sets extendedOff, which would keep a following case from trying
        // the extended interface. The last case's flag survives the loop and is checked after it.
        memset(&GraphicsSystem.settings, 0, sizeof(GraphicsSystem.settings));
        ResetRecordingGraphics();
        // Adapter answers are set after ResetRecordingGraphics and before Start, because the start
        // is what uses them.
        FakeAdapter.extendedObject = c.extendedObject;
        for (size_t i = 0; i < c.deviceResults.size(); ++i) FakeAdapter.deviceResults[i] = c.deviceResults[i];
        FakeAdapter.deviceResultCount = static_cast<int>(c.deviceResults.size());
        ASSERT_EQ(Start(), 0);
        std::vector<int> objects, extended;
        for (const RECORDED_CALL* call : Calls(REC_CREATE_OBJECT)) objects.push_back(call->args[0]);
        for (const RECORDED_CALL* call : Calls(REC_CREATE_DEVICE)) extended.push_back(call->args[3]);
        EXPECT_EQ(objects, c.objectCalls);
        EXPECT_EQ(extended, c.deviceExtended);
        EXPECT_TRUE(IsHardwareGraphics());
    }
    // Once failed, the extended interface stays off.
    EXPECT_EQ(GraphicsSystem.settings.extendedOff, 1);
}

TEST_F(GraphicsScreenTest, DeviceFallsBackToDepth32ThenLargerScreens)
{
    // Entry i is the result of the i-th device creation. Only deviceResultCount entries are
    // scripted, so the fourth attempt succeeds.
    FakeAdapter.deviceResults[0] = -1;
    FakeAdapter.deviceResults[1] = -1;
    FakeAdapter.deviceResults[2] = -1;
    FakeAdapter.deviceResultCount = 3;
    // With 16 bits asked for, the step to 32 bits is an attempt of its own and can be told apart
    // from the first one.
    GraphicsSystem.settings.colorBits = 16;
    ASSERT_EQ(Start(), 0);
    std::vector<std::vector<int>> attempts;
    for (const RECORDED_CALL* call : Calls(REC_CREATE_DEVICE))
        attempts.push_back({call->args[0], call->args[1], call->args[2]});
    // The depth changes first, at the same size; the size then grows while the depth stays at 32.
    const std::vector<std::vector<int>> expected = {{640, 480, 16}, {640, 480, 32}, {800, 600, 32}, {1024, 768, 32}};
    EXPECT_EQ(attempts, expected);
    // The settings take over the size that finally worked, so the program's screen is now larger
    // than the one it asked for.
    EXPECT_EQ(GraphicsSystem.settings.width, 1024);
    EXPECT_EQ(GraphicsSystem.settings.height, 768);
}

TEST_F(GraphicsScreenTest, NoDeviceMeansSoftwareModeShownWithTheScreenImage)
{
    // Four failures use up the whole list of attempts: 640 x 480 at 16 and at 32 bits, 800 x 600,
    // and 1024 x 768.
    for (int i = 0; i < 4; ++i) FakeAdapter.deviceResults[i] = -1;
    FakeAdapter.deviceResultCount = 4;
    GraphicsSystem.settings.colorBits = 16;
    ASSERT_EQ(Start(), 0);
    EXPECT_TRUE(IsGraphicsStarted());
    EXPECT_FALSE(IsHardwareGraphics());
    EXPECT_TRUE(Logged("ソフトウエアレンダリングモードで起動します"));
    // What was made of the device attempts is released again.
    EXPECT_GE(CountRecordedCalls(REC_RELEASE_OBJECT), 1);
    ASSERT_EQ(SelectScreenDrawTarget(DRAWTARGET_BACK), 0);
    MEMIMG* screen = GetSoftwareDrawScreen();
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->width, 640);
    EXPECT_EQ(screen->height, 480);
    ASSERT_EQ(ClearScreenTarget(0xFF0000), 0);
    // Empties the record only. Values set in FakeAdapter stay in force, which other tests depend
    // on when they clear after setting a present time.
    ClearRecordedCalls();
    ASSERT_EQ(PresentScreen(), 0);
    const auto shown = Calls(REC_PRESENT_SOFTWARE);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]->args[0], 640);
    // The 16-bit screen keeps the top five bits of red: 0xFF becomes 31, and 31 << 11 is 0xF800.
    EXPECT_EQ(shown[0]->args[2], 0xF800); // red in R5G6B5
    // Software presents wait for the blank first.
    EXPECT_LT(FindRecordedCall(REC_WAIT_VBLANK, 0), FindRecordedCall(REC_PRESENT_SOFTWARE, 0));
}

TEST_F(GraphicsScreenTest, FullScreenSoftwareModeChangesTheDisplayMode)
{
    GRAPHICS_WINDOW_INFO fullScreen = {0, 1920, 1080, 32};
    SetGraphicsWindowInfo(&fullScreen);
    FakeAdapter.runtimeResult = HW_RUNTIME_MISSING;
    ASSERT_EQ(Start(), 0);
    const auto modes = Calls(REC_CHANGE_MODE);
    ASSERT_EQ(modes.size(), 1u);
    EXPECT_EQ(modes[0]->args[0], 640);
    // The colour depth was left at 0, and full screen makes that 16 bits although the desktop has
    // 32.
    EXPECT_EQ(modes[0]->args[2], 16);
    EXPECT_TRUE(Logged("画面モードの変更処理を開始します 640 x 480  16 bit "));
    EXPECT_TRUE(Logged("画面解像度を変更します... 成功しました"));
    ASSERT_EQ(EndGraphics(), 0);
    EXPECT_EQ(CountRecordedCalls(REC_RESTORE_MODE), 1);

    // A refused mode is logged; the screen image is still shown.
    ResetRecordingGraphics();
    FakeAdapter.runtimeResult = HW_RUNTIME_MISSING;
    FakeAdapter.changeModeResult = -1;
    ASSERT_EQ(Start(), 0);
    EXPECT_TRUE(Logged("画面解像度を変更します... 画面モードの変更に失敗しました"));
    ASSERT_EQ(EndGraphics(), 0);
    // The mode was never changed, so there is nothing to restore at the end.
    EXPECT_EQ(CountRecordedCalls(REC_RESTORE_MODE), 0);
}

TEST_F(GraphicsScreenTest, MissingRuntimeStartsInSoftwareAndDirectDrawFailureFails)
{
    // A missing runtime leads to software mode, while the plain failure of -1 below makes the
    // start itself fail.
    FakeAdapter.runtimeResult = HW_RUNTIME_MISSING;
    ASSERT_EQ(Start(), 0);
    EXPECT_FALSE(IsHardwareGraphics());
    EXPECT_EQ(CountRecordedCalls(REC_CREATE_OBJECT), 0);
    EndGraphics();

    ResetRecordingGraphics();
    FakeAdapter.runtimeResult = -1;
    EXPECT_EQ(Start(), -1);
    EXPECT_FALSE(IsGraphicsStarted());
    EXPECT_FALSE(GetHandleTable(HTYPE_GRAPH)->initialised);
}

// The host build's own table has no device: graphics run in software mode.
TEST_F(GraphicsScreenTest, HostTableStartsInSoftware)
{
    // Replaces the recording table from SetUp, so this test can only look at results and not at
    // recorded calls.
    SetGraphicsHardware(GetPlatformGraphicsHardware());
    ASSERT_EQ(Start(), 0);
    EXPECT_TRUE(IsGraphicsStarted());
    EXPECT_FALSE(IsHardwareGraphics());
    EXPECT_EQ(PresentScreen(), -1); // nothing to present on
    EXPECT_EQ(EndGraphics(), 0);
}

TEST_F(GraphicsScreenTest, EmptyPlainFormatSlotFailsTheStart)
{
    int* formats = FakeAdapter.textureFormats;
    memset(FakeAdapter.textureFormats, 0, sizeof(FakeAdapter.textureFormats));
    formats[0] = ZR_FMT_R5G6B5;
    formats[1] = ZR_FMT_A1R5G5B5; // nothing for the alpha slots
    // Unlike a device that cannot be made, a missing texture format does not lead to software
    // mode: the start fails outright.
    EXPECT_EQ(Start(), -1);
    EXPECT_FALSE(IsGraphicsStarted());
    EXPECT_EQ(CountRecordedCalls(REC_PRESENT_SOFTWARE), 0);
    EXPECT_FALSE(Logged("ソフトウエアレンダリングモードで起動します"));
    EXPECT_TRUE(Logged("使用できるアルファ付き 16bit カラーフォーマットが見つかりませんでした"));
    // The device already existed when the formats were checked, so the failed start has to release
    // it and unload the runtime, each once.
    EXPECT_EQ(CountRecordedCalls(REC_RELEASE_DEVICE), 1);
    EXPECT_EQ(CountRecordedCalls(REC_UNLOAD_RUNTIME), 1);
    EXPECT_FALSE(GetHandleTable(HTYPE_GRAPH)->initialised);
}

// The rule is a function of its three arguments alone (vertical sync, the window's flag, the
// present's microseconds), so it needs no fixture. The limit is 500: a present of 499 microseconds
// is followed by a wait, one of 500 is not.
TEST(GraphicsVSyncRule, ExplicitWaitOnlyAfterAQuickPresent)
{
    EXPECT_EQ(ShouldWaitAfterPresent(1, 1, 200), 1);
    EXPECT_EQ(ShouldWaitAfterPresent(1, 1, 2000), 0);
    EXPECT_EQ(ShouldWaitAfterPresent(1, 1, 499), 1);
    EXPECT_EQ(ShouldWaitAfterPresent(1, 1, 500), 0);
    EXPECT_EQ(ShouldWaitAfterPresent(0, 1, 200), 0); // vertical sync off
    EXPECT_EQ(ShouldWaitAfterPresent(1, 0, 200), 0); // the window code holds the wait off
}

TEST_F(GraphicsScreenTest, FlipWaitsForTheBlankAfterA200MicrosecondPresentOnly)
{
    ASSERT_EQ(Start(), 0);
    struct Case {
        long long presentMicros;
        int windowFlag;
        int waits;
    };
    // The same rule seen through PresentScreen. Only the first row meets all its conditions: the
    // second present is too long, and the third has the window's flag off.
    const Case cases[] = {{200, 1, 1}, {2000, 1, 0}, {200, 0, 0}};
    for (const Case& c : cases) {
        FakeAdapter.presentMicros = c.presentMicros;
        GraphicsSystem.vblankWaitAllowed = c.windowFlag;
        ClearRecordedCalls();
        ASSERT_EQ(PresentScreen(), 0);
        EXPECT_EQ(CountRecordedCalls(REC_PRESENT), 1);
        EXPECT_EQ(CountRecordedCalls(REC_WAIT_VBLANK), c.waits) << c.presentMicros << " us";
        // The wait has to follow the present, the reverse of software mode, which waits before it
        // shows the image.
        if (c.waits) EXPECT_GT(FindRecordedCall(REC_WAIT_VBLANK, 0), FindRecordedCall(REC_PRESENT, 0));
    }
}

// Where the blank wait returns at once, the library's blank clock holds
// every frame to the display's period, however long the present took.
TEST_F(GraphicsScreenTest, EmulatedBlankHoldsFlipsToTheDisplayRate)
{
    // Both values must be in place before the start, which measures the refresh period and decides
    // there whether the blank is emulated.
    FakeAdapter.refreshMicros = 0;
    FakeAdapter.nominalRefreshRate = 60;
    ASSERT_EQ(Start(), 0);
    ASSERT_EQ(GraphicsSystem.emulatedVBlank, 1);
    // By the 500 microsecond rule the second present would get no wait at all. With the emulated
    // blank both run at the same rate.
    for (long long presentMicros : {200LL, 2000LL}) {
        FakeAdapter.presentMicros = presentMicros;
        const long long start = FakeMicroCount();
        for (int frame = 0; frame < 60; ++frame) ASSERT_EQ(PresentScreen(), 0);
        const long long elapsed = FakeMicroCount() - start;
        // Sixty frames at 1000000 / 60 = 16666 microseconds. The first may fall anywhere within a
        // period, so one period either way is allowed: 983294 to 1016626.
        EXPECT_GE(elapsed, 59 * 16666LL) << presentMicros;
        EXPECT_LE(elapsed, 61 * 16666LL) << presentMicros;
    }
}

TEST_F(GraphicsScreenTest, VerticalSyncSettingOnlyBeforeTheStart)
{
    EXPECT_EQ(SetWaitForVSyncFlag(0), 0);
    // The setting is stored inverted: flag 0, no waiting, becomes noVSyncWait 1.
    EXPECT_EQ(GraphicsSystem.settings.noVSyncWait, 1);
    EXPECT_EQ(SetWaitForVSyncFlag(1), 0);
    ASSERT_EQ(Start(), 0);
    // Once started, the change is refused and the stored setting stays as it was.
    EXPECT_EQ(SetWaitForVSyncFlag(0), -1);
    EXPECT_EQ(GraphicsSystem.settings.noVSyncWait, 0);
    FakeAdapter.presentMicros = 200;
    ClearRecordedCalls();
    ASSERT_EQ(PresentScreen(), 0);
    EXPECT_EQ(CountRecordedCalls(REC_WAIT_VBLANK), 1); // presenting still waits
}

TEST_F(GraphicsScreenTest, ImmediatePresentsWhenVerticalSyncIsOff)
{
    SetWaitForVSyncFlag(0);
    ASSERT_EQ(Start(), 0);
    // The last argument is 1 for presents that return at once and 0 for presents that wait, as in
    // the first test.
    EXPECT_EQ(Calls(REC_CREATE_DEVICE)[0]->args[4], 1);
    // Quick enough to bring an explicit wait if vertical sync were on, so the missing wait comes
    // from the setting alone.
    FakeAdapter.presentMicros = 200;
    ClearRecordedCalls();
    ASSERT_EQ(PresentScreen(), 0);
    EXPECT_EQ(CountRecordedCalls(REC_WAIT_VBLANK), 0);
}

TEST_F(GraphicsScreenTest, RefreshPeriodMeasuredOnlyFromBlockingWaits)
{
    struct Case {
        long long refreshMicros; // 0: waits return at once, as under Wine
        int nominalRate;
        long long period;
        int emulated;
    };
    const Case cases[] = {
        {16667, 60, 16667, 0},
        {0, 60, 16666, 1},  // no real blank: the display's own rate
        {0, 0, -1, 0},      // and without a rate the period stays unknown
    };
    ASSERT_EQ(Start(), 0);
    for (const Case& c : cases) {
        FakeAdapter.refreshMicros = c.refreshMicros;
        FakeAdapter.nominalRefreshRate = c.nominalRate;
        // Called directly, so one start serves every row. In the second row 1000000 / 60 is cut
        // down to 16666; in the third the period becomes -1, meaning unknown, and nothing is
        // emulated.
        MeasureRefreshPeriod();
        EXPECT_EQ(GraphicsSystem.refreshPeriod, c.period) << c.refreshMicros;
        EXPECT_EQ(GraphicsSystem.emulatedVBlank, c.emulated) << c.refreshMicros;
    }
    EXPECT_TRUE(Logged("垂直同期の間隔は 16667 マイクロ秒です"));
    EXPECT_TRUE(Logged("垂直同期の間隔は不明です"));
}

TEST_F(GraphicsScreenTest, WaitVerticalBlankSleepsUntilItsThreshold)
{
    ASSERT_EQ(Start(), 0);
    struct Case {
        long long period;
        long long sinceLast;
        long long minimumAfterLast; // the clock when the blocking wait began, past the last blank
    };
    // The wait sleeps first and blocks only near the blank: 16667 - 3000 = 13667 microseconds
    // after the last one. At 20000 that point has passed, so there is no sleep.
    const Case cases[] = {
        {-1, 0, 4000},      // unknown period: 4 ms
        {16667, 0, 13667},  // 3 ms before the expected blank
        {16667, 20000, 20000}, // late already: blocks at once
    };
    // The blocking wait now returns at once, so lastVBlank shows when the sleeping stopped and not
    // when a blank came.
    FakeAdapter.refreshMicros = 0;
    for (const Case& c : cases) {
        GraphicsSystem.refreshPeriod = c.period;
        // Turned off so that the sleeping path is tested; the emulated path follows after the
        // loop.
        GraphicsSystem.emulatedVBlank = 0;
        const long long last = FakeMicroCount();
        GraphicsSystem.lastVBlank = last;
        SetFakeMicroCount(last + c.sinceLast);
        ASSERT_EQ(WaitVerticalBlank(), 0);
        EXPECT_GE(GraphicsSystem.lastVBlank - last, c.minimumAfterLast) << c.period;
        // Leaves 1100 microseconds for a sleep that ends later than asked.
        EXPECT_LT(GraphicsSystem.lastVBlank - last, c.minimumAfterLast + 1100) << c.period;
    }
    // The emulated blank keeps whole periods after the last one.
    GraphicsSystem.refreshPeriod = 16666;
    GraphicsSystem.emulatedVBlank = 1;
    GraphicsSystem.lastVBlank = FakeMicroCount();
    const long long last = GraphicsSystem.lastVBlank;
    WaitVerticalBlank();
    WaitVerticalBlank();
    // The blank moves on by whole periods from the last one and is not set to the current time, so
    // lateness does not add up: two waits give exactly 33332 microseconds.
    EXPECT_EQ(GraphicsSystem.lastVBlank, last + 2 * 16666);
    EXPECT_GE(FakeMicroCount(), last + 2 * 16666);
}

// A scaled window: the device's back buffer and the window take the scaled
// size, the screen keeps its own in a sub back buffer; software mode stretches.
TEST_F(GraphicsScreenTest, ScaledWindowDrawsIntoASubBackBuffer)
{
    // A scale of 0 is refused; the start below uses only the accepted one.
    EXPECT_EQ(SetScreenScale(0.0f, 0), -1);
    ASSERT_EQ(SetScreenScale(2.0f, 0), 0);
    ASSERT_EQ(Start(), 0);
    EXPECT_EQ(Calls(REC_CREATE_DEVICE).back()->args[0], 1280);
    EXPECT_EQ(Calls(REC_CREATE_DEVICE).back()->args[1], 960);
    ASSERT_EQ(Calls(REC_SUB_BACKBUFFER).size(), 1u);
    EXPECT_EQ(Calls(REC_SUB_BACKBUFFER)[0]->args[0], 640);
    EXPECT_EQ(Calls(REC_SUB_BACKBUFFER)[0]->args[1], 480);
    // The program still sees its own 640 x 480 screen; only the device and the window are doubled.
    EXPECT_EQ(GraphicsSystem.settings.width, 640);
    EXPECT_EQ(ResizedWidth, 1280);
    ClearRecordedCalls();
    // On a running screen a new scale makes the device again: 640 x 1.5 = 960 and 480 x 1.5 = 720.
    // The second argument arrives at the sub back buffer as args[2].
    ASSERT_EQ(SetScreenScale(1.5f, 1), 0); // the device again, at the new size
    EXPECT_EQ(Calls(REC_CREATE_DEVICE).back()->args[0], 960);
    EXPECT_EQ(Calls(REC_SUB_BACKBUFFER).back()->args[2], 1);
    EXPECT_EQ(ResizedWidth, 960);
    EXPECT_EQ(ResizedHeight, 720);
    EndGraphics();
    // The scale outlasts EndGraphics and has to be set back by hand.
    ASSERT_EQ(SetScreenScale(1.0f, 0), 0);
    ClearRecordedCalls();
    ASSERT_EQ(Start(), 0);
    EXPECT_EQ(Calls(REC_SUB_BACKBUFFER).size(), 0u); // no scale, no sub back buffer
    EndGraphics();

    // Full screen at 320 x 240: a 640 x 480 device shows the screen twice its size.
    GRAPHICS_WINDOW_INFO fullScreen = {0, 1920, 1080, 32};
    SetGraphicsWindowInfo(&fullScreen);
    GraphicsSystem.settings.width = 320;
    GraphicsSystem.settings.height = 240;
    ClearRecordedCalls();
    ASSERT_EQ(Start(), 0);
    EXPECT_EQ(Calls(REC_CREATE_DEVICE).back()->args[0], 640);
    EXPECT_EQ(Calls(REC_CREATE_DEVICE).back()->args[1], 480);
    ASSERT_EQ(Calls(REC_SUB_BACKBUFFER).size(), 1u);
    EXPECT_EQ(Calls(REC_SUB_BACKBUFFER)[0]->args[0], 320);
    EndGraphics();
    // Scaled full screen: the desktop's mode, the screen fitted and centred.
    GRAPHICS_WINDOW_INFO desktop = {0, 1024, 768, 32};
    SetGraphicsWindowInfo(&desktop);
    GraphicsSystem.settings.width = 800;
    GraphicsSystem.settings.height = 480;
    ASSERT_EQ(SetFullScreenScaling(1), 0);
    ClearRecordedCalls();
    ASSERT_EQ(Start(), 0);
    EXPECT_EQ(SetFullScreenScaling(0), -1); // before the start only
    EXPECT_EQ(Calls(REC_CREATE_DEVICE).back()->args[0], 1024);
    EXPECT_EQ(Calls(REC_CREATE_DEVICE).back()->args[1], 768);
    ASSERT_EQ(Calls(REC_SUB_BACKBUFFER).size(), 1u);
    // The smaller ratio decides: 1024 / 800 = 1.28 against 768 / 480 = 1.6. The height becomes 480
    // x 1.28 = 614, which leaves (768 - 614) / 2 = 77 rows above and no columns at the side.
    EXPECT_EQ(Calls(REC_SUB_BACKBUFFER)[0]->args[3], 0); // 1024 x 614 in the middle
    EXPECT_EQ(Calls(REC_SUB_BACKBUFFER)[0]->args[4], 77);
    EXPECT_EQ(FakeAdapter.lastDeviceBackground, 0u);
    EndGraphics();
    GraphicsSystem.settings.fullScreenScaling = 0;
    GraphicsSystem.settings.width = 640;
    GRAPHICS_WINDOW_INFO window = {1, 1920, 1080, 32};
    SetGraphicsWindowInfo(&window);
    GraphicsSystem.settings.width = 640;
    GraphicsSystem.settings.height = 480;

    // From here on in software mode, where no device exists and the scale is applied when the
    // image is shown.
    FakeAdapter.runtimeResult = HW_RUNTIME_MISSING;
    ASSERT_EQ(SetScreenScale(2.0f, 0), 0);
    ASSERT_EQ(Start(), 0);
    ClearRecordedCalls();
    ASSERT_EQ(PresentScreen(), 0);
    ASSERT_EQ(Calls(REC_PRESENT_SOFTWARE).size(), 1u);
    EXPECT_EQ(Calls(REC_PRESENT_SOFTWARE)[0]->args[0], 1280);
    EXPECT_EQ(Calls(REC_PRESENT_SOFTWARE)[0]->args[1], 960);
    SetScreenScale(1.0f, 0);
}

// Software full screen, scaled into the desktop: the screen is shown centred
// between black borders, painted at the first present and again after the
// program comes back from the background, not at every frame.
TEST_F(GraphicsScreenTest, SoftwareFullScreenKeepsItsBorders)
{
    FakeAdapter.runtimeResult = HW_RUNTIME_MISSING;
    GRAPHICS_WINDOW_INFO desktop = {0, 1024, 768, 32};
    SetGraphicsWindowInfo(&desktop);
    GraphicsSystem.settings.width = 800;
    GraphicsSystem.settings.height = 480;
    ASSERT_EQ(SetFullScreenScaling(1), 0);
    ASSERT_EQ(Start(), 0);
    ClearRecordedCalls();
    for (int i = 0; i < 2; i++) ASSERT_EQ(PresentScreen(), 0);
    // Stands for the program's return from the background; the next present must paint the borders
    // again.
    ASSERT_EQ(RestoreGraphicsScreen(), 0); // activated again
    ASSERT_EQ(PresentScreen(), 0);
    const auto shown = Calls(REC_PRESENT_SOFTWARE);
    ASSERT_EQ(shown.size(), 3u);
    for (const RECORDED_CALL* call : shown) {
        // 800 x 480 fitted into 1024 x 768: 1024 x 614, 77 rows from the top.
        EXPECT_EQ(std::vector<int>(call->args, call->args + 2), (std::vector<int>{1024, 614}));
        EXPECT_EQ(std::vector<int>(call->args + 3, call->args + 5), (std::vector<int>{0, 77}));
    }
    // args[5] tells whether the borders are painted with this present: yes at the first, no at the
    // second, yes after the restore.
    EXPECT_EQ(shown[0]->args[5], 1);
    EXPECT_EQ(shown[1]->args[5], 0);
    EXPECT_EQ(shown[2]->args[5], 1);
    GraphicsSystem.settings.fullScreenScaling = 0;
}

// A 320 x 240 screen that cannot start as it is runs emulated: the program
// keeps its 320 x 240 screen, shown twice its size.
TEST_F(GraphicsScreenTest, EmulatedSmallScreenKeepsItsSize)
{
    FakeAdapter.runtimeResult = HW_RUNTIME_MISSING;
    ASSERT_EQ(Start(), 0);
    GraphicsSystem.settings.emulate320 = 1; // as the fallback of a refused 320 x 240 start sets it
    ASSERT_EQ(ChangeScreenMode(320, 240, -1, 1, -1), 0);
    int w = 0, h = 0;
    // Answers with the program's size, not the shown one; a null pointer leaves out the colour
    // depth.
    GetScreenSize(&w, &h, nullptr);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
    ClearRecordedCalls();
    ASSERT_EQ(PresentScreen(), 0);
    ASSERT_EQ(Calls(REC_PRESENT_SOFTWARE).size(), 1u);
    EXPECT_EQ(Calls(REC_PRESENT_SOFTWARE)[0]->args[0], 640);
    EXPECT_EQ(Calls(REC_PRESENT_SOFTWARE)[0]->args[1], 480);
}

TEST_F(GraphicsScreenTest, UnchangedScreenModeDoesNothing)
{
    ASSERT_EQ(Start(), 0);
    ClearRecordedCalls();
    Events.clear();
    // Asking for the current size, or passing -1 to keep a value, must not reach the hardware, the
    // hooks or the log.
    EXPECT_EQ(ChangeScreenMode(640, 480, -1, 0, -1), 0);
    EXPECT_EQ(ChangeScreenMode(-1, -1, -1, 0, -1), 0);
    EXPECT_EQ(RecordedCallCount, 0);
    EXPECT_TRUE(Events.empty());
    EXPECT_FALSE(Logged("画面モード変更処理を開始します"));
    // A depth of 24 bits is refused even though the size stays the same.
    EXPECT_EQ(ChangeScreenMode(-1, -1, 24, 0, -1), -1);
}

TEST_F(GraphicsScreenTest, ResetRunsInItsOrder)
{
    ASSERT_EQ(Start(), 0);
    // Cleared together with the events, so that hook counts and call indexes both start at 0.
    ClearRecordedCalls();
    Events.clear();
    ASSERT_EQ(ResetGraphicsDevice(0, -1, -1, -1, -1), 0);
    const int releaseDevice = FindRecordedCall(REC_RELEASE_DEVICE, 0);
    const int createDevice = FindRecordedCall(REC_CREATE_DEVICE, 0);
    ASSERT_GE(releaseDevice, 0);
    ASSERT_GT(createDevice, releaseDevice);
    // Each step must have run: an event that never came reads as -1.
    const int beforeReset = EventAt("BeforeReset");
    const int releaseObjects = EventAt("ReleaseDeviceObjects");
    const int reacquire = EventAt("ReacquireInput");
    ASSERT_GE(beforeReset, 0);
    ASSERT_GE(releaseObjects, 0);
    ASSERT_GE(reacquire, 0);
    EXPECT_LE(beforeReset, releaseObjects);
    // A count no greater than a call's index means the hook ran before that call; a greater one
    // means it ran after.
    EXPECT_LE(releaseObjects, releaseDevice);
    EXPECT_GT(reacquire, releaseDevice); // not a mode change: input again
    EXPECT_LE(reacquire, createDevice);
    const char* after[] = {"RecreateDeviceObjects", "ReapplyDrawState", "Restore", "AfterRestore", "RebuildMovieSurfaces"};
    // The count right after the device was created, so each hook checked below must have run on
    // the new device.
    int previous = createDevice + 1;
    std::vector<std::string> order;
    for (const auto& event : Events) order.push_back(event.first);
    size_t at = 0;
    for (const char* name : after) {
        // The search goes on from the last hook found, so a hook that ran only before its
        // predecessor is not found and the test fails.
        auto found = std::find(order.begin() + static_cast<long>(at), order.end(), name);
        ASSERT_NE(found, order.end()) << name;
        at = static_cast<size_t>(found - order.begin());
        EXPECT_GE(Events[at].second, previous) << name; // the vector keeps their order
        previous = Events[at].second;
    }
    EXPECT_TRUE(IsHardwareGraphics());
}

int BusyChecks;
// Busy on the first two calls and free on the third, so a reset that waits properly asks exactly
// three times.
int LoaderBusyTwice() { return ++BusyChecks <= 2; }

TEST_F(GraphicsScreenTest, ResetWaitsForPendingLoadsFirst)
{
    ASSERT_EQ(Start(), 0);
    // Starts from the installed table, so the other hooks keep noting their events.
    GRAPHICS_HOOKS hooks = *GetGraphicsHooks();
    hooks.IsLoaderBusy = LoaderBusyTwice;
    SetGraphicsHooks(&hooks);
    BusyChecks = 0;
    Events.clear();
    ClearRecordedCalls();
    ASSERT_EQ(ResetGraphicsDevice(0, -1, -1, -1, -1), 0);
    EXPECT_EQ(BusyChecks, 3);
    EXPECT_EQ(Events.front().first, "BeforeReset");
    EXPECT_EQ(Events.front().second, 0); // nothing of the device was touched while loads were pending
}

TEST_F(GraphicsScreenTest, ModeChangeRebuildsAtTheNewSize)
{
    ASSERT_EQ(Start(), 0);
    ClearRecordedCalls();
    Events.clear();
    ASSERT_EQ(ChangeScreenMode(800, 600, -1, 0, -1), 0);
    const auto devices = Calls(REC_CREATE_DEVICE);
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0]->args[0], 800);
    EXPECT_EQ(devices[0]->args[1], 600);
    // Here -1 is the wanted answer: input is acquired again after a forced reset but not after a
    // mode change.
    EXPECT_EQ(EventAt("ReacquireInput"), -1);
    EXPECT_EQ(ResizedWidth, 800);
    EXPECT_EQ(ResizedHeight, 600);
    EXPECT_TRUE(Logged("画面モード変更処理は正常に終了しました"));
    // A windowed screen larger than the desktop is refused.
    EXPECT_EQ(ChangeScreenMode(4000, 3000, -1, 0, -1), -1);
    EXPECT_EQ(GraphicsSystem.settings.width, 800);
}

TEST_F(GraphicsScreenTest, LostDeviceIsRebuiltBeforeTheNextPresent)
{
    ASSERT_EQ(Start(), 0);
    // The failing present only reports -1 and marks the device as lost; the rebuild is left to the
    // next present.
    FakeAdapter.presentResult = HW_DEVICE_LOST;
    EXPECT_EQ(PresentScreen(), -1);
    EXPECT_EQ(GraphicsSystem.deviceLost, 1);
    FakeAdapter.presentResult = 0;
    ClearRecordedCalls();
    EXPECT_EQ(PresentScreen(), 0);
    EXPECT_EQ(GraphicsSystem.deviceLost, 0);
    EXPECT_LT(FindRecordedCall(REC_CREATE_DEVICE, 0), FindRecordedCall(REC_PRESENT, 0));
}

TEST_F(GraphicsScreenTest, FlipRefusedBeforeTheStartAndAfterAnEndRequest)
{
    EXPECT_EQ(PresentScreen(), -1);
    ASSERT_EQ(Start(), 0);
    // The graphics are still up here. The hook's answer alone makes the present fail.
    LibraryRunning = 0;
    EXPECT_EQ(PresentScreen(), -1);
}

TEST_F(GraphicsScreenTest, EndReleasesInOrder)
{
    ASSERT_EQ(Start(), 0);
    ClearRecordedCalls();
    ASSERT_EQ(EndGraphics(), 0);
    // Each is released before what it was made from: the device, then the object that created it,
    // then the runtime behind both.
    const std::vector<int> expected = {REC_RELEASE_DEVICE, REC_RELEASE_OBJECT, REC_UNLOAD_RUNTIME};
    std::vector<int> ops = Ops();
    // Other calls made during the end are dropped, so the comparison fixes only the order of these
    // three and that each comes exactly once.
    ops.erase(std::remove_if(ops.begin(), ops.end(),
                             [](int op) {
                                 return op != REC_RELEASE_DEVICE && op != REC_RELEASE_OBJECT && op != REC_UNLOAD_RUNTIME;
                             }),
              ops.end());
    EXPECT_EQ(ops, expected);
    EXPECT_FALSE(IsGraphicsStarted());
    EXPECT_FALSE(GetHandleTable(HTYPE_GRAPH)->initialised);
}
