// The library's start and end against Wine's real Win32: the log of a start,
// restarts, the closed window, the double-start refusal and the API lock.
#include "Windows/ZrWindow.h"
#include "ZrApiLock.h"
#include "ZrLibrary.h"

#include "ApiLockCases.h"
#include "WinTestSupport.h"

#include <Zorvik.h>

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace Zorvik;
using ZorvikTest::ExpectLinesInOrder;
using ZorvikTest::LogTextLines;
using ZorvikTest::ReadFileBytes;
using ZorvikTest::ScopedStartDirectory;

namespace {

std::vector<std::string> StartLogLines(const ScopedStartDirectory& dir)
{
    return LogTextLines(ReadFileBytes(dir.File("Log.txt")));
}

} // namespace

TEST(Lifecycle, StartWritesLogInOrder)
{
    ScopedStartDirectory dir;
    ChangeWindowMode(1);
    ASSERT_EQ(InitLibrary(), 0);
    ASSERT_EQ(EndLibrary(), 0);

    const std::string bytes = ReadFileBytes(dir.File("Log.txt"));
    ASSERT_FALSE(bytes.empty());
    // Every line ends in CR LF; no bare LF anywhere.
    for (size_t i = 0; i < bytes.size(); ++i)
        if (bytes[i] == '\n') ASSERT_TRUE(i > 0 && bytes[i - 1] == '\r') << "bare LF at " << i;
    EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n");

    const auto lines = LogTextLines(bytes);
    // The mode choice before the start leaves no trace.
    for (const std::string& line : lines) EXPECT_EQ(line.find("ChangeWindowMode"), std::string::npos);
    ExpectLinesInOrder(lines, {
        "システムの情報を出力します",
        "\tZorvik Ver3.12d",
        "\t論理プロセッサの数 : ",
        "\tＯＳ  Windows",
        "ＣＯＭの初期化... 成功しました",
        "メモリ総量:",
        "タイマーの精度を検査します",
        "精度結果 更新回数 マルチメディアタイマー：",
        "ソフトの二重起動検査... 二重起動はされていませんでした",
        "ウインドウクラスを登録します... 登録に成功しました",
        "ウインドウモード起動用のウインドウを作成します",
        "ウインドウの作成に成功しました",
        "ウインドウを表示します",
        "ＩＭＥを無効にしました",
        "ウインドウを閉じようとしています",
        "ウインドウが破棄されようとしています",
        "ソフトを終了する準備が整いました",
        "ＣＯＭを終了... 完了",
        "Alloc memory dump",
    });
    // The memory report is the last thing written.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.back(), "");
    EXPECT_EQ(lines[lines.size() - 2].find("\tTotal size:"), 0u) << lines[lines.size() - 2];
    // Shift-JIS: the first Japanese line's bytes are code page 932.
    EXPECT_NE(bytes.find("\x83\x45\x83\x43\x83\x93\x83\x68\x83\x45"), std::string::npos); // ウインドウ
}

TEST(Lifecycle, SecondStartInOneProcessKeepsOnlyItsLog)
{
    ScopedStartDirectory dir;
    ChangeWindowMode(1);
    ASSERT_EQ(InitLibrary(), 0);
    ChangeWindowMode(1); // same mode: logged, nothing changes
    ASSERT_EQ(EndLibrary(), 0);
    const auto first = StartLogLines(dir);
    ASSERT_EQ(InitLibrary(), 0);
    ASSERT_EQ(EndLibrary(), 0);
    const auto second = StartLogLines(dir);
    bool firstHadCall = false, secondHasCall = false;
    for (const auto& line : first) firstHadCall |= line.find("ChangeWindowMode実行") != std::string::npos;
    for (const auto& line : second) secondHasCall |= line.find("ChangeWindowMode実行") != std::string::npos;
    EXPECT_TRUE(firstHadCall);
    EXPECT_FALSE(secondHasCall);
    ExpectLinesInOrder(second, {"ソフトの二重起動検査", "ウインドウの作成に成功しました"});
}

TEST(Lifecycle, InitTwiceAndEndWithoutStart)
{
    ScopedStartDirectory dir;
    EXPECT_EQ(EndLibrary(), 0);
    ChangeWindowMode(1);
    ASSERT_EQ(InitLibrary(), 0);
    HWND window = WindowRecord.Window;
    EXPECT_EQ(InitLibrary(), 0);
    EXPECT_EQ(WindowRecord.Window, window);
    EXPECT_EQ(EndLibrary(), 0);
    EXPECT_EQ(EndLibrary(), 0);
}

// The 24-bit refusal leaves the library not started: the setters that only
// work before a start still work, and the next start succeeds.
TEST(Lifecycle, RefusedStartLeavesTheSettersUsable)
{
    ScopedStartDirectory dir;
    ChangeWindowMode(1);
    ASSERT_EQ(InitLibrary(), 0); // an earlier start in the same process
    EXPECT_EQ(EndLibrary(), 0);
    ASSERT_EQ(SetScreenMode(640, 480, 24, 0, 0), 0);
    EXPECT_EQ(InitLibrary(), -1);
    EXPECT_EQ(SetWaitForVSync(0), 0);
    EXPECT_EQ(SetScreenMode(640, 480, 32, 0, 0), 0);
    EXPECT_EQ(InitLibrary(), 0);
    EXPECT_EQ(EndLibrary(), 0);
}

TEST(Lifecycle, ClosedWindowEndsThePump)
{
    ScopedStartDirectory dir;
    ChangeWindowMode(1);
    ASSERT_EQ(InitLibrary(), 0);
    EXPECT_EQ(PumpMessages(), 0);
    HWND window = FindWindowA(DEFAULT_WINDOW_CLASS, nullptr);
    ASSERT_NE(window, nullptr);
    PostMessageA(window, WM_CLOSE, 0, 0);
    int result = 0;
    for (int i = 0; i < 100 && result == 0; ++i) result = PumpMessages();
    EXPECT_EQ(result, -1);
    EXPECT_EQ(PumpMessages(), -1);
    EXPECT_EQ(PumpMessages(), -1);
    EXPECT_EQ(EndLibrary(), 0);
}

TEST(Lifecycle, MoreThanFiveMessagesSpreadOverCalls)
{
    ScopedStartDirectory dir;
    ChangeWindowMode(1);
    ASSERT_EQ(InitLibrary(), 0);
    for (int i = 0; i < 5; ++i) PumpMessages(); // settle the start's own messages
    const UINT message = WM_APP + 7;
    // A thread message is counted as dispatched by the pump.
    for (int i = 0; i < 12; ++i) PostThreadMessageA(GetCurrentThreadId(), message, 0, 0);
    MSG peek;
    PumpMessages();
    int left = 0;
    while (PeekMessageA(&peek, nullptr, message, message, PM_REMOVE)) ++left;
    EXPECT_GE(left, 12 - 5) << "one call dispatched more than five messages";
    EXPECT_LT(left, 12) << "the call dispatched none of them";
    // The rest go over the next calls.
    for (int i = 0; i < left; ++i) PostThreadMessageA(GetCurrentThreadId(), message, 0, 0);
    for (int i = 0; i < 5; ++i) PumpMessages();
    EXPECT_FALSE(PeekMessageA(&peek, nullptr, message, message, PM_NOREMOVE));
    EndLibrary();
}

TEST(Lifecycle, SecondCopyIsRefused)
{
    const char* flag = "ZORVIK_SECOND_COPY_CHILD";
    if (ZorvikTest::IsChildRun(flag)) {
        ScopedStartDirectory dir;
        ChangeWindowMode(1);
        const int result = InitLibrary();
        const auto lines = StartLogLines(dir);
        bool refused = false;
        for (const auto& line : lines)
            refused |= line.find("ソフトの二重起動検査... 二重起動されています、ソフトを終了します") != std::string::npos;
        // The child reports through its exit code: 0 when refused as expected.
        ExitProcess(result == -1 && refused && WindowRecord.QuitFlag == 1 ? 0 : 3);
    }
    ScopedStartDirectory dir;
    ChangeWindowMode(1);
    ASSERT_EQ(InitLibrary(), 0);
    EXPECT_EQ(ZorvikTest::RunSelfAsChild("Lifecycle.SecondCopyIsRefused", flag), 0);
    EXPECT_EQ(EndLibrary(), 0);
}

TEST(ApiLock, ReentrantOnOneThread) { ZorvikTest::ExpectApiLockReentrant(); }

TEST(ApiLock, WaitersServedInArrivalOrder) { ZorvikTest::ExpectApiLockServesInArrivalOrder(); }

TEST(ApiLock, WaitersAreSentAwayWhenTheLockIsDestroyed) { ZorvikTest::ExpectApiLockSendsWaitersAwayWhenDestroyed(); }

TEST(Lifecycle, WindowModeChangesAfterTheStart)
{
    ScopedStartDirectory dir;
    ChangeWindowMode(1);
    ASSERT_EQ(InitLibrary(), 0);
    HWND window = WindowRecord.Window;
    ASSERT_NE(GetWindowLongA(window, GWL_STYLE) & WS_CAPTION, 0);

    // The test display offers one mode only, where re-creating the device
    // for full screen may fail: the call must then say so, and the library
    // must keep working once windowed again.
    const int toFullScreen = ChangeWindowMode(0);
    EXPECT_EQ(GetWindowLongA(window, GWL_STYLE) & WS_CAPTION, 0);
    if (toFullScreen != 0) {
        EXPECT_EQ(toFullScreen, -1);
        EXPECT_TRUE(ZorvikTest::AnyLineHas(StartLogLines(dir), "グラフィックスデバイスの再作成に失敗しました"));
    }
    const int backToWindowed = ChangeWindowMode(1);
    EXPECT_NE(GetWindowLongA(window, GWL_STYLE) & WS_CAPTION, 0);
    EXPECT_EQ(backToWindowed, 0);
    // The screen was re-created each time and the library goes on.
    EXPECT_EQ(PumpMessages(), 0);
    EXPECT_EQ(FlipScreen(), 0);
    EXPECT_EQ(EndLibrary(), 0);

    const auto lines = StartLogLines(dir);
    ExpectLinesInOrder(lines, {"ウインドウモードフラグが倒されました", "ウインドウモードフラグが立てられました"});
}

// A switch to full screen that this display can serve (the desktop's own
// mode, the screen scaled into it): the window covers the display, frames
// reach it, and the switch back gives the framed window again.
TEST(Lifecycle, FullScreenSwitchCoversTheDisplay)
{
    ScopedStartDirectory dir;
    ChangeWindowMode(1);
    ASSERT_EQ(SetFullScreenScaling(1), 0);
    ASSERT_EQ(InitLibrary(), 0);
    HWND window = WindowRecord.Window;
    EXPECT_EQ(ChangeWindowMode(0), 0);
    RECT outer;
    GetWindowRect(window, &outer);
    EXPECT_EQ(GetWindowLongA(window, GWL_STYLE) & WS_CAPTION, 0);
    EXPECT_EQ(outer.left, 0);
    EXPECT_EQ(outer.top, 0);
    EXPECT_EQ(outer.right - outer.left, GetSystemMetrics(SM_CXSCREEN));
    EXPECT_EQ(outer.bottom - outer.top, GetSystemMetrics(SM_CYSCREEN));
    EXPECT_EQ(PumpMessages(), 0);
    EXPECT_EQ(SelectDrawScreen(DRAWTARGET_BACK), 0);
    EXPECT_EQ(ClearDrawArea(), 0);
    EXPECT_EQ(FlipScreen(), 0);
    EXPECT_EQ(ChangeWindowMode(1), 0);
    EXPECT_NE(GetWindowLongA(window, GWL_STYLE) & WS_CAPTION, 0);
    EXPECT_EQ(FlipScreen(), 0);
    EXPECT_EQ(EndLibrary(), 0);
    SetFullScreenScaling(0);
}

TEST(Lifecycle, AbortFromAnotherThreadEndsTheProcess)
{
    const char* flag = "ZORVIK_ABORT_CHILD";
    if (ZorvikTest::IsChildRun(flag)) {
        ScopedStartDirectory dir;
        ChangeWindowMode(1);
        if (InitLibrary() != 0) ExitProcess(3);
        // The main thread waits for the failing thread, as it waits for a
        // running load, so nobody serves the window's messages.
        std::thread failing([] { AbortLibrary("fatal from a worker"); });
        failing.join();
        ExitProcess(4);
    }
    ScopedStartDirectory dir;
    const int code = ZorvikTest::RunSelfAsChild("Lifecycle.AbortFromAnotherThreadEndsTheProcess", flag);
    EXPECT_EQ(code, -1);
}
