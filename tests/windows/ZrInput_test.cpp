// Keyboard and pads against Wine's real DirectInput, XInput and key state:
// the start's log lines, keys pressed on the X display by xdotool (started
// from here: Wine runs a Unix program given by its Unix path), the pad bits
// of the default keyboard table, and the fallback without DirectInput.
#include "ZrInput.h"
#include "ZrInputPlatform.h"
#include "ZrTime.h"

#include "WinTestSupport.h"

#include <Zorvik.h>

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

using namespace Zorvik;
using ZorvikTest::AnyLineHas;
using ZorvikTest::ExpectLinesInOrder;
using ZorvikTest::LogTextLines;
using ZorvikTest::ReadFileBytes;
using ZorvikTest::ScopedStartDirectory;
using ZorvikTest::FocusLibraryWindow;
using ZorvikTest::PumpUntil;
using ZorvikTest::Xdotool;

namespace {

const char DI8_CHILD_FLAG[] = "ZORVIK_TEST_DI8_CHILD";
const char DI8_CHILD_EXE[] = "zorvik_input_di8_child.exe";

struct KEY_CASE {
    const char* xdotoolName;
    int keyCode;
    int padBit;
};

const KEY_CASE KEY_CASES[] = {
    {"Left", 0xCB, PADBTN_LEFT}, {"Right", 0xCD, PADBTN_RIGHT}, {"Up", 0xC8, PADBTN_UP},
    {"Down", 0xD0, PADBTN_DOWN}, {"z", 0x2C, PADBTN_1},         {"x", 0x2D, 0x20},
    {"Escape", 0x01, 0x1000},    {"space", 0x39, 0x2000},
};
// Numeric-pad keys are left out: how xdotool and Wine's X11 driver pair their
// presses and releases follows the Num Lock state left by earlier tests. The
// tables for them are checked on the host.

// Presses and releases each key of the table through X and checks the key
// table and the merged pad bits follow.
void CheckKeysFollowXdotool()
{
    FocusLibraryWindow();
    for (const KEY_CASE& key : KEY_CASES) {
        SCOPED_TRACE(key.xdotoolName);
        EXPECT_EQ(IsKeyPressed(key.keyCode), 0);
        Xdotool(std::string("keydown ") + key.xdotoolName);
        EXPECT_TRUE(PumpUntil([&] { return IsKeyPressed(key.keyCode) == 1; }));
        EXPECT_EQ(ReadPadState(INPUTSRC_PAD1_KEYS), key.padBit);
        // Keys of pad 1's table do not reach pad 2's.
        EXPECT_EQ(ReadPadState(0x1002), 0);
        Xdotool(std::string("keyup ") + key.xdotoolName);
        EXPECT_TRUE(PumpUntil([&] { return IsKeyPressed(key.keyCode) == 0; }));
        EXPECT_EQ(ReadPadState(INPUTSRC_PAD1_KEYS), 0);
    }
    // Both arrows together set both bits.
    Xdotool("keydown Left keydown Right");
    EXPECT_TRUE(PumpUntil([] { return ReadPadState(INPUTSRC_PAD1_KEYS) == (PADBTN_LEFT | PADBTN_RIGHT); }));
    Xdotool("keyup Left keyup Right");
    EXPECT_TRUE(PumpUntil([] { return ReadPadState(INPUTSRC_PAD1_KEYS) == 0; }));
}

} // namespace

TEST(Input, StartAndEndLogAndNoPads)
{
    ScopedStartDirectory dir;
    ChangeWindowMode(1);
    ASSERT_EQ(InitLibrary(), 0);
    EXPECT_EQ(InputState.Started, 1);
    EXPECT_EQ(InputState.UsesDirectInput, 1);
    EXPECT_EQ(InputState.PadCount, 0);
    // DirectInput 7's keyboard is read through the Windows key state after XP.
    EXPECT_EQ(GetPlatformInputBackend()->KeyboardSource(),
              OsVersionCode >= OSVER_WINVISTA ? INPUT_KEYS_WINDOWS_STATE : INPUT_KEYS_DEVICE);
    // No pad: pad sources give nothing, with or without the keyboard flag.
    for (int source = 1; source <= 16; ++source) EXPECT_EQ(ReadPadState(source), 0) << source;
    EXPECT_EQ(ReadPadState(INPUTSRC_PAD1_KEYS), 0);
    EXPECT_EQ(StopPadVibration(1, -1), -1);
    EXPECT_EQ(IsKeyPressed(-1), 0);
    EXPECT_EQ(IsKeyPressed(256), 0);
    EndLibrary();
    EXPECT_EQ(InputState.Started, 0);

    const auto lines = LogTextLines(ReadFileBytes(dir.File("Log.txt")));
    ExpectLinesInOrder(lines, {
        "ウインドウの作成に成功しました",
        "DirectInput関係初期化処理",
        "\tXInput DLL の読み込み中... 成功",
        "\tDirectInput7 の取得中... 成功",
        "\t\t引き続き初期化処理... 初期化成功",
        "\tジョイパッドの初期化... ",
        "\tジョイパッドの初期化は正常に終了しました",
        "\tマウスデバイスの初期化... 初期化成功",
        "\tキーボードデバイスの初期化... 初期化成功",
        "DirectInput 関連の初期化は正常に終了しました",
        "DirectInput 関連の終了処理... 完了",
        "ウインドウを閉じようとしています",
    });
    // No pad was found, and none is an Xbox 360 controller.
    EXPECT_FALSE(AnyLineHas(lines, "入力装置を見つけました"));
    EXPECT_FALSE(AnyLineHas(lines, "Xbox360 Controller"));
}

TEST(Input, KeyTableFollowsXdotool)
{
    ScopedStartDirectory dir;
    ChangeWindowMode(1);
    ASSERT_EQ(InitLibrary(), 0);
    CheckKeysFollowXdotool();
    EndLibrary();
}

TEST(Input, ReadsAtMostOncePerMillisecond)
{
    ScopedStartDirectory dir;
    ChangeWindowMode(1);
    ASSERT_EQ(InitLibrary(), 0);
    // Wait for a read, then ask again and again within its tick.
    IsKeyPressed(1);
    const int before = InputState.LastKeyUpdate;
    while (GetMilliCount() == before) {
        IsKeyPressed(1);
        ReadPadState(INPUTSRC_PAD1_KEYS);
        if (GetMilliCount() == before) EXPECT_EQ(InputState.LastKeyUpdate, before);
    }
    IsKeyPressed(1);
    EXPECT_NE(InputState.LastKeyUpdate, before); // the next tick reads again
    EndLibrary();
}

TEST(Input, WithoutDirectInputUsesKeyStateAndJoystick)
{
    ScopedStartDirectory dir;
    SetUseDirectInput(0);
    ChangeWindowMode(1);
    ASSERT_EQ(InitLibrary(), 0);
    EXPECT_EQ(InputState.UsesDirectInput, 0);
    EXPECT_EQ(InputState.PadCount, 0);
    EXPECT_EQ(ReadPadState(1), 0);
    CheckKeysFollowXdotool();
    EndLibrary();
    SetUseDirectInput(1);
    const auto lines = LogTextLines(ReadFileBytes(dir.File("Log.txt")));
    ExpectLinesInOrder(lines, {
        "DirectInput関係初期化処理",
        "\tXInput DLL の読み込み中... 成功",
        "\tDirectInput を使用しません。",
        "パッドの数は 0 個です",
        "入力関連の初期化をしました",
        "入力関連の終了処理... 完了",
    });
    EXPECT_FALSE(AnyLineHas(lines, "DirectInput7 の取得中"));
}

// Child: run as a copy of this program for which Wine hides DirectInput 7.
TEST(Input, DirectInput8Child)
{
    if (!ZorvikTest::IsChildRun(DI8_CHILD_FLAG)) GTEST_SKIP() << "run by DirectInput8WhenVersion7IsMissing";
    ScopedStartDirectory dir;
    ChangeWindowMode(1);
    ASSERT_EQ(InitLibrary(), 0);
    EXPECT_EQ(InputState.UsesDirectInput, 1);
    EXPECT_EQ(InputState.Version8, 1);
    EXPECT_EQ(GetPlatformInputBackend()->KeyboardSource(), INPUT_KEYS_DEVICE);
    // A deactivation and reactivation leave the keyboard device readable.
    EXPECT_EQ(ReacquireInput(0), 0);
    EXPECT_EQ(ReacquireInput(1), 0);
    CheckKeysFollowXdotool();
    EndLibrary();
    const auto lines = LogTextLines(ReadFileBytes(dir.File("Log.txt")));
    ExpectLinesInOrder(lines, {
        "\tDirectInput7 の取得中... 取得に失敗。",
        "\tエラーコード 0x",
        "\tDirectInput8 の取得を試みます...成功",
        "\t\t引き続き初期化処理... 初期化成功",
        "\tジョイパッドの初期化は正常に終了しました",
        "\tキーボードデバイスの初期化... 初期化成功",
        "DirectInput 関連の初期化は正常に終了しました",
        "DirectInput 関連の終了処理... 完了",
    });
    if (::testing::Test::HasFailure()) ExitProcess(1);
}

TEST(Input, DirectInput8WhenVersion7IsMissing)
{
    // Wine takes per-program DLL settings from the registry; a copy of this
    // program under its own name gets "dinput" switched off.
    char self[MAX_PATH], temp[MAX_PATH];
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    GetTempPathA(MAX_PATH, temp);
    const std::string copy = std::string(temp) + DI8_CHILD_EXE;
    ASSERT_TRUE(CopyFileA(self, copy.c_str(), FALSE));
    const std::string key = std::string("Software\\Wine\\AppDefaults\\") + DI8_CHILD_EXE + "\\DllOverrides";
    HKEY handle = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &handle, nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(handle, "dinput", 0, REG_SZ, reinterpret_cast<const BYTE*>(""), 1);
    RegCloseKey(handle);

    EXPECT_EQ(ZorvikTest::RunChildCommand("\"" + copy + "\" --gtest_filter=Input.DirectInput8Child", DI8_CHILD_FLAG,
                                          90000),
              0);
    DeleteFileA(copy.c_str());
}
