// The screen saved when the program goes to the background, read back from
// what the display shows of the window while the program is inactive: windowed and
// full screen, with the device and (in a child with "d3d9.dll" hidden) in
// software mode.
#include "Windows/ZrWindow.h"

#include "ZrGraphics.h"
#include "ZrGraphicsScreen.h"

#include "PixelCompare.h"
#include "WinTestSupport.h"

#include <Zorvik.h>

#include <gtest/gtest.h>

#include <windows.h>

#include <vector>

using namespace Zorvik;
using ZorvikTest::ScopedStartDirectory;

namespace {

const char SOFTWARE_FLAG[] = "ZORVIK_TEST_SAVED_SCREEN_SOFTWARE";
enum { WIDTH = 640, HEIGHT = 480 };

void ShowFrames(int r, int g, int b)
{
    ASSERT_EQ(SelectDrawScreen(DRAWTARGET_BACK), 0);
    SetBackgroundColor(r, g, b);
    for (int i = 0; i < 3; ++i) {
        PumpMessages();
        ClearDrawArea();
        FlipScreen();
    }
}

// Every pixel of the client area as the display shows it is within 8 of the colour (a
// 16-bit screen keeps 5 or 6 bits a channel).
void ExpectWindowShows(uint32_t color, const char* when)
{
    SCOPED_TRACE(when);
    // GDI drawing reaches X when Wine next flushes the window's surface, in its message loop.
    ZorvikTest::SettleWindow();
    const std::vector<uint32_t> pixels = ZorvikTest::CaptureClientArea(WindowRecord.Window, WIDTH, HEIGHT);
    ASSERT_EQ(pixels.size(), static_cast<size_t>(WIDTH) * HEIGHT) << "the screen could not be read";
    std::string first;
    EXPECT_EQ(ZorvikTest::CountMismatches(pixels, WIDTH, 0, 0, WIDTH, HEIGHT, [&](int, int) { return color; }, 8, &first), 0)
        << first;
}

// The program goes to the background; the back buffer is then drawn over
// behind its back, so a window repainted from the screen would show that.
int DeactivateAndDrawOver()
{
    SendMessageA(WindowRecord.Window, WM_ACTIVATE, WA_INACTIVE, 0);
    EXPECT_EQ(WindowRecord.Active, 0);
    const int saved = WindowRecord.SavedScreen;
    EXPECT_NE(GetGraphRecord(saved), nullptr);
    if (!GraphicsSystem.deviceLost) EXPECT_EQ(ClearScreenTarget(0x00FF00), 0);
    return saved;
}

// With the device's screen given up (full screen) nothing can be drawn over
// it: GDI paints the window instead, and the repaint must cover that.
void PaintWindowOverAndRepaint()
{
    HWND window = WindowRecord.Window;
    HDC dc = GetDC(window);
    RECT client;
    GetClientRect(window, &client);
    HBRUSH green = CreateSolidBrush(RGB(0, 255, 0));
    FillRect(dc, &client, green);
    DeleteObject(green);
    ReleaseDC(window, dc);
    GdiFlush();
    InvalidateRect(window, nullptr, FALSE);
    UpdateWindow(window);
}

void Reactivate(int saved)
{
    SendMessageA(WindowRecord.Window, WM_ACTIVATE, WA_ACTIVE, 0);
    EXPECT_EQ(WindowRecord.Active, 1);
    EXPECT_EQ(WindowRecord.SavedScreen, -1);
    EXPECT_EQ(GetGraphRecord(saved), nullptr);
    EXPECT_EQ(PumpMessages(), 0);
}

void WindowedShowsTheSavedScreen(bool hardware)
{
    ScopedStartDirectory dir;
    ChangeWindowMode(1);
    ASSERT_EQ(InitLibrary(), 0);
    EXPECT_EQ(IsHardwareGraphics(), hardware);
    ShowFrames(200, 40, 40);
    const int saved = DeactivateAndDrawOver();
    // Uncovered or exposed: the window paints itself again.
    WindowRecord.LastRepaint = GetMilliCount() - 1000;
    InvalidateRect(WindowRecord.Window, nullptr, FALSE);
    UpdateWindow(WindowRecord.Window);
    ExpectWindowShows(0xC82828, "windowed, inactive");
    Reactivate(saved);
    // Active again: what the game draws reaches the window.
    ShowFrames(40, 40, 200);
    ExpectWindowShows(0x2828C8, "windowed, active again");
    // Brought back by a posted WM_ACTIVATEAPP alone, which the pump takes as
    // the activation: the next deactivation saves the screen of then.
    SendMessageA(WindowRecord.Window, WM_ACTIVATE, WA_INACTIVE, 0);
    PostMessageA(WindowRecord.Window, WM_ACTIVATEAPP, TRUE, 0);
    EXPECT_EQ(PumpMessages(), 0);
    ASSERT_EQ(WindowRecord.Active, 1);
    ShowFrames(200, 200, 40);
    DeactivateAndDrawOver();
    InvalidateRect(WindowRecord.Window, nullptr, FALSE);
    UpdateWindow(WindowRecord.Window);
    ExpectWindowShows(0xC8C828, "windowed, inactive again");
    // Gone to the background at the end: the end frees the saved screen.
    EXPECT_NE(WindowRecord.SavedScreen, -1);
    EXPECT_EQ(EndLibrary(), 0);
    EXPECT_EQ(GetAllocCount(), 0) << GetAllocTotalSize() << " bytes left";
}

void FullScreenShowsTheSavedScreen(bool hardware)
{
    ScopedStartDirectory dir;
    ChangeWindowMode(0);
    ASSERT_EQ(InitLibrary(), 0);
    EXPECT_EQ(IsHardwareGraphics(), hardware);
    ShowFrames(40, 160, 40);
    const int saved = DeactivateAndDrawOver();
    EXPECT_TRUE(IsIconic(WindowRecord.Window));
    // Shown again while the program stays in the background (its screen
    // given up): the window shows the screen as it was.
    ShowWindow(WindowRecord.Window, SW_SHOWNOACTIVATE);
    EXPECT_EQ(WindowRecord.Active, 0);
    ExpectWindowShows(0x28A028, "full screen, inactive");
    PaintWindowOverAndRepaint();
    ExpectWindowShows(0x28A028, "full screen, inactive, painted over");
    Reactivate(saved);
    EXPECT_EQ(EndLibrary(), 0);
    ChangeWindowMode(1);
    EXPECT_EQ(GetAllocCount(), 0) << GetAllocTotalSize() << " bytes left";
}

} // namespace

TEST(SavedScreen, WindowedWithTheDevice) { WindowedShowsTheSavedScreen(true); }

TEST(SavedScreen, FullScreenWithTheDevice) { FullScreenShowsTheSavedScreen(true); }

// Run in a child with "d3d9.dll" hidden.
TEST(SavedScreen, SoftwareModeChild)
{
    if (!ZorvikTest::IsChildRun(SOFTWARE_FLAG)) GTEST_SKIP() << "runs as a child of SavedScreen.SoftwareMode";
    WindowedShowsTheSavedScreen(false);
    FullScreenShowsTheSavedScreen(false);
    if (::testing::Test::HasFailure()) ExitProcess(1);
}

TEST(SavedScreen, SoftwareMode)
{
    ZorvikTest::ScopedDisabledDll hidden("d3d9");
    EXPECT_EQ(ZorvikTest::RunSelfAsChild("SavedScreen.SoftwareModeChild", SOFTWARE_FLAG), 0);
}
