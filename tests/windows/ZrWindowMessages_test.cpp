// The window procedure's rows on Wine's real Win32, each driven by a real
// message: desktop changes, the modal move, menu and size loops (Wine's own
// loops where it runs them), sizing, dropped files, full-screen deactivation,
// the pump's mode change and repaints of a paused window.
#include "Windows/ZrWindow.h"

#include "ZrGraphicsScreen.h"

#include "PixelCompare.h"
#include "WinTestSupport.h"

#include <Zorvik.h>

#include <gtest/gtest.h>

#include <windows.h>

#include <shlobj.h> // DROPFILES

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace Zorvik;
using ZorvikTest::AnyLineHas;
using ZorvikTest::LogTextLines;
using ZorvikTest::ReadFileBytes;
using ZorvikTest::ScopedStartDirectory;

namespace {

const char CLOSE_LINE[] = "ウインドウを閉じようとしています";

std::vector<std::string> Lines(const ScopedStartDirectory& dir) { return LogTextLines(ReadFileBytes(dir.File("Log.txt"))); }

int CountLines(const std::vector<std::string>& lines, const std::string& text)
{
    int count = 0;
    for (const std::string& line : lines)
        if (line.find(text) != std::string::npos) ++count;
    return count;
}

// Pumps until the library says the program ends (bounded).
int PumpUntilEnd()
{
    for (int i = 0; i < 200; ++i) {
        if (PumpMessages() == -1) return -1;
        Sleep(5);
    }
    return 0;
}

SIZE ClientSize()
{
    RECT client;
    GetClientRect(WindowRecord.Window, &client);
    return {client.right, client.bottom};
}

class WindowedLibrary : public ::testing::Test {
protected:
    void SetUp() override
    {
        ChangeWindowMode(1);
        ASSERT_EQ(InitLibrary(), 0);
        window = WindowRecord.Window;
    }
    void TearDown() override
    {
        EndLibrary();
        EXPECT_EQ(GetAllocCount(), 0) << GetAllocTotalSize() << " bytes left";
    }
    ScopedStartDirectory dir;
    HWND window = nullptr;
};

TEST_F(WindowedLibrary, DisplayChangeIsFollowed)
{
    SendMessageA(window, WM_DISPLAYCHANGE, 32, MAKELPARAM(1024, 768));
    EXPECT_EQ(WindowRecord.DisplayChanged, 1);
    EXPECT_EQ(PumpMessages(), 0);
    const auto lines = Lines(dir);
    // A device is rebuilt for the new desktop; software mode has none.
    EXPECT_EQ(AnyLineHas(lines, "グラフィックスデバイスを作り直します"), IsHardwareGraphics());
    EXPECT_FALSE(AnyLineHas(lines, "終了します"));
    EXPECT_EQ(FlipScreen(), 0);
}

TEST(WindowMessages, UnusableDesktopEndsTheProgramOnce)
{
    struct Case {
        const char* name;
        int bits, width, height;
        int dropRestoreRoutine;
    };
    const Case cases[] = {
        {"24 bits", 24, 1024, 768, 0},
        {"smaller than the screen", 32, 320, 240, 0},
        {"too few colours", 8, 1024, 768, 0},
        {"no restore routine", 32, 1024, 768, 1},
    };
    ScopedStartDirectory dir; // each start recreates its log there
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChangeWindowMode(1);
        ASSERT_EQ(InitLibrary(), 0);
        if (c.dropRestoreRoutine) SetGraphicsRestoreRoutine(nullptr);
        for (int twice = 0; twice < 2; ++twice)
            SendMessageA(WindowRecord.Window, WM_DISPLAYCHANGE, static_cast<WPARAM>(c.bits), MAKELPARAM(c.width, c.height));
        EXPECT_EQ(PumpUntilEnd(), -1);
        EndLibrary();
        const auto lines = Lines(dir);
        EXPECT_TRUE(AnyLineHas(lines, "復元関数が登録されていないためか画面が２４ビットカラーに変更されたため終了します"));
        EXPECT_TRUE(AnyLineHas(lines, "またはスクリーンが小さすぎるためか色ビット数の違いが大きいためか終了します"));
        EXPECT_EQ(CountLines(lines, CLOSE_LINE), 1);
    }
}

TEST_F(WindowedLibrary, ModalLoopsDeactivateUntilTheyEnd)
{
    ASSERT_EQ(WindowRecord.Active, 1);
    // Wine's own loops: the keyboard move of SC_MOVE ends on Escape; the
    // right-button tracking on the caption ends when the button comes up.
    {
        std::thread breaker([&] {
            for (int i = 0; i < 400 && WindowRecord.Active != 0; ++i) Sleep(5);
            EXPECT_EQ(WindowRecord.Active, 0) << "SC_MOVE";
            PostMessageA(window, WM_KEYDOWN, VK_ESCAPE, 0);
        });
        SendMessageA(window, WM_SYSCOMMAND, SC_MOVE, 0);
        breaker.join();
        EXPECT_EQ(WindowRecord.Active, 1);
    }
    {
        // The button comes up over the client area: no system menu follows.
        POINT centre = {320, 240};
        ClientToScreen(window, &centre);
        SetCursorPos(centre.x, centre.y);
        std::thread breaker([&] {
            for (int i = 0; i < 400 && WindowRecord.Active != 0; ++i) Sleep(5);
            EXPECT_EQ(WindowRecord.Active, 0) << "WM_NCRBUTTONDOWN";
            PostMessageA(window, WM_RBUTTONUP, 0, 0);
        });
        SendMessageA(window, WM_NCRBUTTONDOWN, HTCAPTION, 0);
        breaker.join();
        EXPECT_EQ(WindowRecord.Active, 1);
    }
    // The menu and size loops as the default procedure announces them, nested.
    SendMessageA(window, WM_ENTERMENULOOP, FALSE, 0);
    EXPECT_EQ(WindowRecord.Active, 0);
    SendMessageA(window, WM_ENTERSIZEMOVE, 0, 0);
    SendMessageA(window, WM_EXITMENULOOP, FALSE, 0);
    EXPECT_EQ(WindowRecord.Active, 0);
    SendMessageA(window, WM_EXITSIZEMOVE, 0, 0);
    EXPECT_EQ(WindowRecord.Active, 1);
    SendMessageA(window, WM_EXITSIZEMOVE, 0, 0); // an unmatched exit changes nothing
    EXPECT_EQ(WindowRecord.Active, 1);
    EXPECT_EQ(PumpMessages(), 0); // the pump returns: the game runs again
}

// The same loops caused by the mouse on the caption that Wine draws: a drag
// runs the move loop, a right click opens the system menu (closed with Escape).
TEST_F(WindowedLibrary, MouseOnTheCaptionPausesTheGameForItsLoop)
{
    ZorvikTest::FocusLibraryWindow();
    RECT outer;
    GetWindowRect(window, &outer);
    const int x = outer.left + 100, y = outer.top + WindowRecord.CaptionHeight / 2;
    struct Gesture {
        const char* name;
        std::string press, release;
    };
    const Gesture gestures[] = {
        {"drag", "mousemove " + std::to_string(x) + " " + std::to_string(y) + " mousedown 1 sleep 0.2 mousemove " +
                     std::to_string(x + 30) + " " + std::to_string(y + 20),
         "mouseup 1"},
        {"system menu", "mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 3", "key Escape"},
    };
    for (const Gesture& g : gestures) {
        SCOPED_TRACE(g.name);
        std::atomic<bool> sawInactive{false};
        std::thread user([&] {
            ZorvikTest::Xdotool(g.press);
            for (int i = 0; i < 600 && !sawInactive; ++i) {
                if (WindowRecord.Active == 0) sawInactive = true;
                Sleep(5);
            }
            ZorvikTest::Xdotool(g.release);
        });
        EXPECT_TRUE(ZorvikTest::PumpUntil([&] { return sawInactive && WindowRecord.Active == 1; }));
        user.join();
        EXPECT_TRUE(sawInactive);
        EXPECT_EQ(WindowRecord.ModalLoopDepth, 0);
    }
    GetWindowRect(window, &outer);
    EXPECT_EQ(outer.left, WindowRecord.WindowRect.left); // the drag's place was followed
}

TEST_F(WindowedLibrary, SizeFollowsTheScreenAndSizingKeepsItsShape)
{
    EXPECT_EQ(ClientSize().cx, 640);
    EXPECT_EQ(ClientSize().cy, 480);
    RECT outer;
    GetWindowRect(window, &outer);
    const int frameWidth = outer.right - outer.left - 640, frameHeight = outer.bottom - outer.top - 480;
    // Resized by someone else: back to the screen's size.
    SetWindowPos(window, nullptr, 0, 0, 300 + frameWidth, 200 + frameHeight, SWP_NOMOVE | SWP_NOZORDER);
    EXPECT_EQ(ClientSize().cx, 640);
    EXPECT_EQ(ClientSize().cy, 480);

    struct Case {
        WPARAM edge;
        int width, height;         // client size dragged to
        int wantWidth, wantHeight; // client size kept
    };
    const Case cases[] = {
        {WMSZ_RIGHT, 800, 100, 800, 600},     {WMSZ_BOTTOM, 900, 240, 320, 240},
        {WMSZ_TOPLEFT, 50, 60, 171, 128},     {WMSZ_BOTTOMRIGHT, 1280, 1, 1280, 960},
        {WMSZ_LEFT, 10, 480, 171, 128},
    };
    for (const Case& c : cases) {
        RECT rect = {100, 100, 100 + c.width + frameWidth, 100 + c.height + frameHeight};
        const RECT before = rect;
        EXPECT_TRUE(SendMessageA(window, WM_SIZING, c.edge, reinterpret_cast<LPARAM>(&rect)));
        EXPECT_EQ(rect.right - rect.left - frameWidth, c.wantWidth) << c.edge;
        EXPECT_EQ(rect.bottom - rect.top - frameHeight, c.wantHeight) << c.edge;
        // The edge across from the dragged one stays.
        const bool left = c.edge == WMSZ_LEFT || c.edge == WMSZ_TOPLEFT || c.edge == WMSZ_BOTTOMLEFT;
        const bool top = c.edge == WMSZ_TOP || c.edge == WMSZ_TOPLEFT || c.edge == WMSZ_TOPRIGHT;
        EXPECT_EQ(left ? rect.right : rect.left, left ? before.right : before.left) << c.edge;
        EXPECT_EQ(top ? rect.bottom : rect.top, top ? before.bottom : before.top) << c.edge;
    }
    // A size the user chose in a sizing loop stays, and becomes the size a
    // later resize is put back to.
    SendMessageA(window, WM_ENTERSIZEMOVE, 0, 0);
    SetWindowPos(window, nullptr, 0, 0, 800 + frameWidth, 600 + frameHeight, SWP_NOMOVE | SWP_NOZORDER);
    SendMessageA(window, WM_EXITSIZEMOVE, 0, 0);
    EXPECT_EQ(ClientSize().cx, 800);
    SetWindowPos(window, nullptr, 0, 0, 400 + frameWidth, 300 + frameHeight, SWP_NOMOVE | SWP_NOZORDER);
    EXPECT_EQ(ClientSize().cx, 800);
    EXPECT_EQ(ClientSize().cy, 600);
    // A windowed window moves freely.
    RECT moved = {5, 6, 5 + 800 + frameWidth, 6 + 600 + frameHeight};
    SendMessageA(window, WM_MOVING, 0, reinterpret_cast<LPARAM>(&moved));
    EXPECT_EQ(moved.left, 5);
    EXPECT_EQ(moved.top, 6);
}

// A scaled window keeps its scaled size through a minimise and restore, and
// when someone else resizes it.
TEST_F(WindowedLibrary, ScaledWindowKeepsItsScaleOnRestore)
{
    ASSERT_EQ(SetScreenScale(1.5f, 0), 0);
    ASSERT_EQ(ClientSize().cx, 960);
    ASSERT_EQ(ClientSize().cy, 720);
    ShowWindow(window, SW_MINIMIZE);
    ShowWindow(window, SW_RESTORE);
    EXPECT_EQ(ClientSize().cx, 960);
    EXPECT_EQ(ClientSize().cy, 720);
    RECT outer;
    GetWindowRect(window, &outer);
    SetWindowPos(window, nullptr, 0, 0, 300, 200, SWP_NOMOVE | SWP_NOZORDER);
    EXPECT_EQ(ClientSize().cx, 960);
    EXPECT_EQ(ClientSize().cy, 720);
    EXPECT_EQ(SetScreenScale(1.0f, 0), 0);
}

// A drop as the shell hands it over: a DROPFILES block with the paths.
HGLOBAL MakeDrop(const std::vector<std::string>& paths)
{
    size_t bytes = sizeof(DROPFILES) + 1;
    for (const std::string& path : paths) bytes += path.size() + 1;
    HGLOBAL memory = GlobalAlloc(GHND, bytes);
    DROPFILES* drop = static_cast<DROPFILES*>(GlobalLock(memory));
    drop->pFiles = sizeof(DROPFILES);
    drop->fWide = FALSE;
    char* at = reinterpret_cast<char*>(drop) + sizeof(DROPFILES);
    for (const std::string& path : paths) {
        memcpy(at, path.c_str(), path.size() + 1);
        at += path.size() + 1;
    }
    GlobalUnlock(memory);
    return memory;
}

TEST_F(WindowedLibrary, DroppedFilesAreKeptUntilCleared)
{
    EXPECT_NE(GetWindowLongA(window, GWL_EXSTYLE) & WS_EX_ACCEPTFILES, 0);
    PostMessageA(window, WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDrop({"C:\\a.txt", "C:\\dir\\b.bmp"})), 0);
    PostMessageA(window, WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDrop({"D:\\c"})), 0);
    EXPECT_EQ(PumpMessages(), 0);
    ASSERT_EQ(GetDroppedFileCount(), 3);
    char buffer[32];
    EXPECT_EQ(GetDroppedFileName(1, buffer, sizeof(buffer)), 12);
    EXPECT_STREQ(buffer, "C:\\dir\\b.bmp");
    EXPECT_EQ(GetDroppedFileName(2, nullptr, 0), 4);
    EXPECT_EQ(GetDroppedFileName(2, buffer, 4), -1); // no room for the terminator
    EXPECT_EQ(GetDroppedFileName(3, buffer, sizeof(buffer)), -1);
    EXPECT_EQ(GetDroppedFileName(-1, buffer, sizeof(buffer)), -1);
    EXPECT_EQ(ClearDroppedFiles(), 0);
    EXPECT_EQ(GetDroppedFileCount(), 0);

    // At most 1000 are kept; the end forgets what is left.
    std::vector<std::string> many;
    for (int i = 0; i < 1001; ++i) many.push_back("C:\\f" + std::to_string(i));
    PostMessageA(window, WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDrop(many)), 0);
    EXPECT_EQ(PumpMessages(), 0);
    EXPECT_EQ(GetDroppedFileCount(), 1000);
    EXPECT_EQ(GetDroppedFileName(999, buffer, sizeof(buffer)), 7);
    EXPECT_STREQ(buffer, "C:\\f999");
}

// UTF-8 mode: the shell's wide names come back in UTF-8, whatever the code page.
TEST(Utf8Window, DroppedFilesComeBackInUtf8)
{
    ScopedStartDirectory dir;
    const int savedSet = GetCharSet(), savedPage = GetCharCodePage();
    SetCharCodePage(65001);
    ChangeWindowMode(1);
    ASSERT_EQ(InitLibrary(), 0);
    const std::wstring names[] = {L"C:\\donn\u00E9es\\\uD55C\uAE00.png", L"D:\\\xD83D\xDE00"};
    size_t units = 1;
    for (const std::wstring& name : names) units += name.size() + 1;
    HGLOBAL memory = GlobalAlloc(GHND, sizeof(DROPFILES) + units * sizeof(wchar_t));
    DROPFILES* drop = static_cast<DROPFILES*>(GlobalLock(memory));
    drop->pFiles = sizeof(DROPFILES);
    drop->fWide = TRUE;
    wchar_t* at = reinterpret_cast<wchar_t*>(drop + 1);
    for (const std::wstring& name : names) {
        memcpy(at, name.c_str(), (name.size() + 1) * sizeof(wchar_t));
        at += name.size() + 1;
    }
    GlobalUnlock(memory);
    PostMessageW(WindowRecord.Window, WM_DROPFILES, reinterpret_cast<WPARAM>(memory), 0);
    EXPECT_EQ(PumpMessages(), 0);
    ASSERT_EQ(GetDroppedFileCount(), 2);
    const std::string expected[] = {u8"C:\\données\\한글.png", u8"D:\\😀"};
    for (int i = 0; i < 2; ++i) {
        char buffer[64];
        EXPECT_EQ(GetDroppedFileName(i, buffer, sizeof(buffer)), static_cast<int>(expected[i].size()));
        EXPECT_EQ(std::string(buffer), expected[i]);
    }
    EXPECT_EQ(GetDroppedFileName(1, nullptr, 0), static_cast<int>(expected[1].size()));
    EndLibrary();
    SetCharSet(savedSet);
    SetCharCodePage(savedPage);
    EXPECT_EQ(GetAllocCount(), 0);
}

// The program's callbacks note what they were called with.
void NoteValue(int value, void* userData) { static_cast<std::vector<int>*>(userData)->push_back(value); }

TEST_F(WindowedLibrary, AltEnterAsksForTheOtherModeWhereAllowed)
{
    std::vector<int> modes;
    SetWindowModeChangeFunction(NoteValue, &modes);
    SendMessageA(window, WM_SYSCHAR, VK_RETURN, 1 << 29);
    EXPECT_EQ(PumpMessages(), 0);
    EXPECT_EQ(WindowRecord.settings.WindowMode, 1); // not allowed by default
    WindowRecord.AltEnterAllowed = 1;
    // Alt+Enter pressed on the keyboard.
    ZorvikTest::FocusLibraryWindow();
    ZorvikTest::Xdotool("key alt+Return");
    // Full screen may fail on the test display; the mode is switched anyway.
    EXPECT_TRUE(ZorvikTest::PumpUntil([] { return WindowRecord.settings.WindowMode == 0; }));
    EXPECT_EQ(WindowRecord.ModeChangeRequested, 0);
    SendMessageA(window, WM_SYSCHAR, VK_RETURN, 1 << 29);
    EXPECT_EQ(PumpMessages(), 0);
    EXPECT_EQ(WindowRecord.settings.WindowMode, 1);
    ZorvikTest::ExpectLinesInOrder(Lines(dir), {"ウインドウモードフラグが倒されました", "ウインドウモードフラグが立てられました"});
    EXPECT_EQ(modes, (std::vector<int>{0, 1})); // the refused request called nothing
    SetWindowModeChangeFunction(nullptr, nullptr);
}

TEST(WindowMessages, ActivationCallbackSeesEachChange)
{
    std::vector<int> calls;
    SetActivationFunction(NoteValue, &calls); // set before the start, kept across it
    ScopedStartDirectory dir;
    ChangeWindowMode(1);
    ASSERT_EQ(InitLibrary(), 0);
    ASSERT_EQ(WindowRecord.Active, 1);
    calls.clear();
    HWND window = WindowRecord.Window;
    SendMessageA(window, WM_ACTIVATE, WA_INACTIVE, 0);
    SendMessageA(window, WM_ACTIVATE, WA_INACTIVE, 0); // no change, no call
    SendMessageA(window, WM_ACTIVATE, WA_CLICKACTIVE, 0);
    SendMessageA(window, WM_ACTIVATEAPP, FALSE, 0);    // deactivates without a call
    EXPECT_EQ(WindowRecord.Active, 0);
    SendMessageA(window, WM_ACTIVATE, WA_ACTIVE, 0);
    // A modal loop pauses the game once, however deep.
    SendMessageA(window, WM_ENTERSIZEMOVE, 0, 0);
    SendMessageA(window, WM_ENTERMENULOOP, FALSE, 0);
    SendMessageA(window, WM_EXITMENULOOP, FALSE, 0);
    SendMessageA(window, WM_EXITSIZEMOVE, 0, 0);
    EXPECT_EQ(calls, (std::vector<int>{0, 1, 1, 0, 1}));
    SetActivationFunction(nullptr, nullptr);
    SendMessageA(window, WM_ACTIVATE, WA_INACTIVE, 0);
    EXPECT_EQ(calls.size(), 5u);
    EndLibrary();
}

// The activation callback runs inside the pump: what it does on deactivation
// (a pause screen, a graph, input, a sound) is done at once instead of
// waiting for an activation only the pump could bring.
struct PauseWork {
    int sound = -1;
    int done = 0;
};

void DoPauseWork(int active, void* userData)
{
    PauseWork* work = static_cast<PauseWork*>(userData);
    if (active) return;
    const int soft = MakeSoftImage(8, 8);
    const int graph = CreateGraphFromSoftImage(soft);
    const int steps[] = {
        SelectDrawScreen(DRAWTARGET_BACK),
        DrawFilledBox(0, 0, 64, 64, 40, 40, 40),
        DrawGraphAt(10, 10, graph, 0),
        IsKeyPressed(1) == -1 ? -1 : 0,
        ReadPadState(INPUTSRC_PAD1_KEYS) == -1 ? -1 : 0,
        PlaySoundHandle(work->sound, PLAYMODE_BACKGROUND),
    };
    DeleteGraph(graph);
    DeleteSoftImage(soft);
    work->done = 1;
    for (int result : steps)
        if (result == -1 || graph == -1) work->done = -1;
}

TEST(WindowMessages, ActivationCallbackMayDrawReadAndPlay)
{
    const char* flag = "ZORVIK_PAUSE_WORK_CHILD";
    if (ZorvikTest::IsChildRun(flag)) {
        ScopedStartDirectory dir;
        ChangeWindowMode(1);
        if (InitLibrary() != 0) ExitProcess(3);
        PauseWork work;
        const int soft = MakeSoftSound(1, 16, 22050, 2205);
        work.sound = LoadSoundFromSoftSound(soft, 1);
        if (work.sound == -1) ExitProcess(4);
        SetActivationFunction(DoPauseWork, &work);
        HWND window = WindowRecord.Window;
        PostMessageA(window, WM_ACTIVATE, WA_INACTIVE, 0);
        for (int i = 0; i < 50 && work.done == 0; ++i) PumpMessages();
        if (work.done != 1) ExitProcess(5);
        PostMessageA(window, WM_ACTIVATE, WA_ACTIVE, 0);
        PostMessageA(window, WM_CLOSE, 0, 0);
        if (PumpUntilEnd() != -1) ExitProcess(6);
        SetActivationFunction(nullptr, nullptr);
        DeleteSoftSound(soft);
        EndLibrary();
        ExitProcess(0);
    }
    EXPECT_EQ(ZorvikTest::RunSelfAsChild("WindowMessages.ActivationCallbackMayDrawReadAndPlay", flag, 30000), 0);
}

TEST(WindowMessages, FullScreenDeactivationGivesUpTheScreen)
{
    ScopedStartDirectory dir;
    ChangeWindowMode(0);
    ASSERT_EQ(InitLibrary(), 0);
    HWND window = WindowRecord.Window;
    // A full-screen window stays where it is.
    RECT moved = {10, 20, 650, 500};
    SendMessageA(window, WM_MOVING, 0, reinterpret_cast<LPARAM>(&moved));
    EXPECT_EQ(moved.left, 0);
    EXPECT_EQ(moved.top, 0);

    SendMessageA(window, WM_ACTIVATE, WA_INACTIVE, 0);
    EXPECT_EQ(WindowRecord.Active, 0);
    EXPECT_TRUE(IsIconic(window));
    EXPECT_EQ(GraphicsSystem.deviceLost, IsHardwareGraphics());
    ShowWindow(window, SW_RESTORE);
    SendMessageA(window, WM_ACTIVATE, WA_ACTIVE, 0);
    EXPECT_EQ(WindowRecord.Active, 1);
    EXPECT_EQ(GraphicsSystem.deviceLost, 0); // rebuilt
    EXPECT_EQ(FlipScreen(), 0);
    EXPECT_EQ(PumpMessages(), 0);

    // Without a restore routine a deactivation ends the program.
    const int hardware = IsHardwareGraphics();
    SetGraphicsRestoreRoutine(nullptr);
    SendMessageA(window, WM_ACTIVATE, WA_INACTIVE, 0);
    ShowWindow(window, SW_RESTORE);
    SendMessageA(window, WM_ACTIVATE, WA_ACTIVE, 0);
    SendMessageA(window, WM_ACTIVATE, WA_INACTIVE, 0);
    EXPECT_EQ(PumpUntilEnd(), -1);
    EndLibrary();
    ChangeWindowMode(1);
    const auto lines = Lines(dir);
    EXPECT_EQ(AnyLineHas(lines, "グラフィックスデバイスを作り直します"), hardware);
    EXPECT_EQ(CountLines(lines, "復元関数が登録されていないため終了します"), 2);
    EXPECT_EQ(CountLines(lines, CLOSE_LINE), 1);
}

TEST(WindowMessages, TheEndLeavesNoWindowBehind)
{
    ScopedStartDirectory dir;
    ChangeWindowMode(1);
    ASSERT_EQ(InitLibrary(), 0);
    // A quit message ends the program while its window still stands.
    PostQuitMessage(0);
    EXPECT_EQ(PumpMessages(), -1);
    ASSERT_TRUE(IsWindow(WindowRecord.Window));
    const std::string className = WindowRecord.settings.ClassName;
    EXPECT_EQ(EndLibrary(), 0);
    EXPECT_EQ(WindowRecord.Window, nullptr);
    EXPECT_EQ(FindWindowA(className.c_str(), nullptr), nullptr);
    // The mode is only recorded now: no window to restyle, no screen to make.
    EXPECT_EQ(ChangeWindowMode(0), 0);
    EXPECT_EQ(WindowRecord.settings.WindowMode, 0);
    EXPECT_EQ(ChangeWindowMode(1), 0);
    EXPECT_EQ(PumpMessages(), -1);
}

TEST_F(WindowedLibrary, ASkippedRepaintIsAskedForAgain)
{
    ASSERT_EQ(SelectDrawScreen(DRAWTARGET_BACK), 0);
    ClearDrawArea();
    FlipScreen();
    // A repaint right after another is skipped, and its window validated.
    WindowRecord.LastRepaint = GetMilliCount();
    InvalidateRect(window, nullptr, FALSE);
    UpdateWindow(window);
    EXPECT_EQ(WindowRecord.RepaintPending, 1);
    EXPECT_FALSE(GetUpdateRect(window, nullptr, FALSE));
    Sleep(80);
    EXPECT_EQ(PumpMessages(), 0);
    EXPECT_EQ(WindowRecord.RepaintPending, 0);
    EXPECT_TRUE(GetUpdateRect(window, nullptr, FALSE)); // asked for again
    const int before = WindowRecord.LastRepaint;
    EXPECT_EQ(PumpMessages(), 0);
    EXPECT_FALSE(GetUpdateRect(window, nullptr, FALSE));
    EXPECT_NE(WindowRecord.LastRepaint, before); // and served
}

const uint32_t NO_COLOUR = 0xFFFFFFFFu;

// The colour the display shows at a point of the client area; NO_COLOUR when the
// screen could not be read.
uint32_t ScreenColourAt(HWND window, int x, int y)
{
    const std::vector<uint32_t> pixels = ZorvikTest::CaptureClientArea(window, 640, 480);
    return pixels.empty() ? NO_COLOUR : pixels[static_cast<size_t>(y) * 640 + x];
}

// Within 8 per channel: the desktop may be a 16-bit one.
bool Near(uint32_t a, uint32_t b) { return a != NO_COLOUR && ZorvikTest::ColorNear(a, b, 8); }

LRESULT CALLBACK CoverProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_PAINT) {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        FillRect(dc, &paint.rcPaint, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        EndPaint(window, &paint);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

TEST_F(WindowedLibrary, PausedWindowRepaintsItsLastFrameWhenUncovered)
{
    const uint32_t frame = 0xC82828;
    ASSERT_EQ(SelectDrawScreen(DRAWTARGET_BACK), 0);
    SetBackgroundColor(200, 40, 40);
    for (int i = 0; i < 3; ++i) {
        PumpMessages();
        ClearDrawArea();
        FlipScreen();
    }
    ASSERT_TRUE(Near(ScreenColourAt(window, 320, 240), frame)) << std::hex << ScreenColourAt(window, 320, 240);
    SendMessageA(window, WM_ACTIVATE, WA_INACTIVE, 0); // the game is paused from here on
    ASSERT_EQ(WindowRecord.Active, 0);

    std::atomic<uint32_t> covered{NO_COLOUR}, uncovered{NO_COLOUR};
    std::thread user([&] {
        WNDCLASSA windowClass = {};
        windowClass.lpfnWndProc = CoverProc;
        windowClass.hInstance = GetModuleHandleA(nullptr);
        windowClass.lpszClassName = "ZorvikTestCover";
        RegisterClassA(&windowClass);
        RECT client;
        GetClientRect(window, &client);
        POINT origin = {0, 0};
        ClientToScreen(window, &origin);
        HWND cover = CreateWindowExA(WS_EX_TOPMOST | WS_EX_NOACTIVATE, "ZorvikTestCover", "cover", WS_POPUP,
                                     origin.x, origin.y, client.right, client.bottom, nullptr, nullptr,
                                     windowClass.hInstance, nullptr);
        ShowWindow(cover, SW_SHOWNOACTIVATE);
        for (int i = 0; i < 20; ++i) {
            MSG message;
            while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
            Sleep(20);
        }
        covered = ScreenColourAt(window, 320, 240);
        DestroyWindow(cover);
        UnregisterClassA("ZorvikTestCover", windowClass.hInstance);
        Sleep(600); // the paused game's pump serves the repaint meanwhile
        uncovered = ScreenColourAt(window, 320, 240);
        PostMessageA(window, WM_ACTIVATE, WA_ACTIVE, 0);
    });
    // Returns only once active again.
    EXPECT_EQ(PumpMessages(), 0);
    user.join();
    EXPECT_EQ(WindowRecord.Active, 1);
    EXPECT_TRUE(Near(covered, 0xFFFFFF)) << std::hex << covered.load();
    EXPECT_TRUE(Near(uncovered, frame)) << std::hex << uncovered.load();
}

} // namespace
