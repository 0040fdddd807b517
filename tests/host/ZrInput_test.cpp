// Input rules without devices: axis scaling and the dead zone, the pad bits,
// the keyboard-to-pad table, the Windows key-state table, and the refresh
// rules of the state against a recording backend.
#include "ZrInput.h"
#include "ZrLibraryPlatform.h"
#include "ZrInputPlatform.h"

#include <Zorvik.h>

#include <gtest/gtest.h>

#include <string.h>

#include <set>

using namespace Zorvik;

namespace {

// ---- Pure rules ----------------------------------------------------------------

TEST(InputRules, XInputAxisScalingAndDeadZone)
{
    // d = 22937 * 32767 / 65536 = 11468; beyond it (v - d) * 1000 / (32767 - d).
    struct Case {
        int value, expected;
    } cases[] = {{-32768, -1000}, {32767, 1000}, {0, 0},          {11468, 0},       {-11468, 0},
                 {11469, 0},      {22000, 494},  {-22000, -494},  {32766, 999},     {-32767, -1000}, {-32766, -999},
                 {9830, 0} /* 30 % */};
    for (const Case& c : cases) EXPECT_EQ(ScaleXInputAxis(c.value, INPUT_DEFAULT_DEAD_ZONE), c.expected) << c.value;
    EXPECT_EQ(ScaleXInputAxis(100, 0), 100 * 1000 / 32767);
    EXPECT_EQ(ScaleXInputAxis(30000, 65536), 0); // a dead zone of everything
}

TEST(InputRules, XInputTriggersMakeZ)
{
    // d' = 22937 * 255 / 65536 = 89.
    EXPECT_EQ(ScaleXInputTrigger(89, INPUT_DEFAULT_DEAD_ZONE), 0);
    EXPECT_EQ(ScaleXInputTrigger(90, INPUT_DEFAULT_DEAD_ZONE), 1000 / 166);
    EXPECT_EQ(ScaleXInputTrigger(255, INPUT_DEFAULT_DEAD_ZONE), 1000);
    PAD_XINPUT_STATE xinput = {};
    PAD_JOYSTATE state;
    xinput.LeftTrigger = 255;
    xinput.RightTrigger = 172;
    ConvertXInputState(&xinput, INPUT_DEFAULT_DEAD_ZONE, &state);
    EXPECT_EQ(state.Z, 1000 - 500);
}

TEST(InputRules, XInputSticksButtonsAndHat)
{
    PAD_XINPUT_STATE xinput = {};
    PAD_JOYSTATE state;
    // Up on the left stick is negative Y; a stick under 35 % gives no bit.
    xinput.ThumbLY = 32767;
    xinput.ThumbLX = 9830;
    xinput.Buttons = XBUTTON_A | XBUTTON_BACK;
    ConvertXInputState(&xinput, INPUT_DEFAULT_DEAD_ZONE, &state);
    EXPECT_EQ(state.Y, -1000);
    EXPECT_EQ(state.X, 0);
    EXPECT_EQ(PadBitsFromState(&state), PADBTN_UP | PADBTN_1 | (0x10 << 6));

    // The directional pad is hat 0 only: no direction bits.
    struct Case {
        unsigned buttons;
        uint32_t angle;
    } hats[] = {{0, 0xFFFFFFFF},
                {XBUTTON_DPAD_UP, 0},
                {XBUTTON_DPAD_UP | XBUTTON_DPAD_RIGHT, 4500},
                {XBUTTON_DPAD_RIGHT, 9000},
                {XBUTTON_DPAD_DOWN | XBUTTON_DPAD_RIGHT, 13500},
                {XBUTTON_DPAD_DOWN, 18000},
                {XBUTTON_DPAD_DOWN | XBUTTON_DPAD_LEFT, 22500},
                {XBUTTON_DPAD_LEFT, 27000},
                {XBUTTON_DPAD_UP | XBUTTON_DPAD_LEFT, 31500}};
    for (const Case& c : hats) {
        xinput = {};
        xinput.Buttons = static_cast<uint16_t>(c.buttons);
        ConvertXInputState(&xinput, INPUT_DEFAULT_DEAD_ZONE, &state);
        EXPECT_EQ(state.POV[0], c.angle) << c.buttons;
        EXPECT_EQ(state.POV[1], 0xFFFFFFFFu);
        EXPECT_EQ(PadBitsFromState(&state), 0) << c.buttons;
    }
}

TEST(InputRules, JoystickAxisScaling)
{
    // Around 0x8000 with d = 22937 / 2 = 11468: 21300 below, 44236 above.
    struct Case {
        uint32_t value;
        int expected;
    } cases[] = {{0, -1000},     {0x7FFF, 0}, {0xFFFF, 1000}, {0x8000, 0},       {21300, 0},
                 {44236, 0},     {10650, -500}, {1, -999},    {0xFFFE, 999},     {44237, 0}};
    for (const Case& c : cases) EXPECT_EQ(ScaleJoystickAxis(c.value, INPUT_DEFAULT_DEAD_ZONE), c.expected) << c.value;
}

TEST(InputRules, PadBitsFromState)
{
    PAD_JOYSTATE state = {};
    state.X = -1;
    state.Y = 1;
    state.Buttons[0] = 0x80;
    state.Buttons[23] = 0x80;
    state.Buttons[24] = 0x80; // beyond the 24 buttons that have bits
    state.Buttons[1] = 0x7F;  // only bit 7 means down
    EXPECT_EQ(PadBitsFromState(&state), PADBTN_LEFT | PADBTN_DOWN | 0x10 | 0x8000000);
}

TEST(InputRules, DefaultKeyboardTable)
{
    static int table[INPUT_MAX_PADS][INPUT_PAD_BITS][INPUT_KEYS_PER_BIT];
    InstallDefaultKeyTable(table);
    struct Case {
        int key, bits;
    } cases[] = {{0x50, PADBTN_DOWN}, {0xD0, PADBTN_DOWN}, {0x4B, PADBTN_LEFT}, {0xCB, PADBTN_LEFT},
                 {0x4D, PADBTN_RIGHT}, {0xCD, PADBTN_RIGHT}, {0x48, PADBTN_UP},  {0xC8, PADBTN_UP},
                 {0x2C, 0x10},        {0x2D, 0x20},        {0x2E, 0x40},       {0x1E, 0x80},
                 {0x1F, 0x100},       {0x20, 0x200},       {0x10, 0x400},      {0x11, 0x800},
                 {0x01, 0x1000},      {0x39, 0x2000},      {0x2F, 0} /* V */};
    for (const Case& c : cases) {
        uint8_t keys[INPUT_KEY_COUNT] = {};
        keys[c.key] = 0x80;
        EXPECT_EQ(PadBitsFromKeys(table[0], keys), c.bits) << c.key;
        for (int pad = 1; pad < INPUT_MAX_PADS; ++pad) EXPECT_EQ(PadBitsFromKeys(table[pad], keys), 0);
    }
    uint8_t keys[INPUT_KEY_COUNT] = {};
    keys[0xCB] = keys[0xCD] = 0x80;
    EXPECT_EQ(PadBitsFromKeys(table[0], keys), PADBTN_LEFT | PADBTN_RIGHT);
    // Codes outside the key table are ignored, not read.
    int odd[INPUT_PAD_BITS][INPUT_KEYS_PER_BIT];
    memset(odd, 0, sizeof(odd));
    odd[0][0] = 256;
    odd[1][0] = 100000;
    odd[2][0] = -5;
    memset(keys, 0x80, sizeof(keys));
    EXPECT_EQ(PadBitsFromKeys(odd, keys), 0);
}

TEST(InputRules, WindowsKeyStateTable)
{
    EXPECT_EQ(VirtualKeyMapCount, 100);
    struct Case {
        int virtualKey;
        int keyCode;
    } cases[] = {{0x25, 0xCB}, {0x27, 0xCD}, {0x26, 0xC8}, {0x28, 0xD0}, {0x5A, 0x2C}, {0x1B, 0x01},
                 {0x20, 0x39}, {0x41, 0x1E}, {0x30, 0x0B}, {0x64, 0x4B}, {0x70, 0x3B}, {0x7B, 0x58},
                 {0xA0, 0x2A}, {0xA5, 0xB8}, {0x2E, 0xD3}};
    for (const Case& c : cases) {
        uint8_t virtualKeys[256] = {}, keys[INPUT_KEY_COUNT];
        virtualKeys[c.virtualKey] = 0x81; // down and toggled
        KeysFromVirtualKeyState(virtualKeys, keys);
        int down = 0;
        for (int k = 0; k < INPUT_KEY_COUNT; ++k) down += keys[k] != 0;
        EXPECT_EQ(down, 1) << c.virtualKey;
        EXPECT_EQ(keys[c.keyCode], 0x80) << c.virtualKey;
    }
    // Enter stands for both Enter keys; toggled-only keys are up.
    uint8_t virtualKeys[256] = {}, keys[INPUT_KEY_COUNT];
    virtualKeys[0x0D] = 0x80;
    virtualKeys[0x14] = 0x01;
    KeysFromVirtualKeyState(virtualKeys, keys);
    EXPECT_EQ(keys[0x1C], 0x80);
    EXPECT_EQ(keys[0x9C], 0x80);
    EXPECT_EQ(keys[0x3A], 0);
    // Every mapped key code is distinct except the two Enters.
    std::set<int> codes;
    for (int i = 0; i < VirtualKeyMapCount; ++i) codes.insert(VirtualKeyMap[i].keyCode);
    EXPECT_EQ(static_cast<int>(codes.size()), VirtualKeyMapCount);
}

TEST(InputRules, VibrationTimeOut)
{
    PAD_VIBRATION v = {1, 5000, 100, 1000};
    EXPECT_EQ(VibrationExpired(&v, 1099), 0);
    EXPECT_EQ(VibrationExpired(&v, 1100), 1);
    v.Time = -1;
    EXPECT_EQ(VibrationExpired(&v, 1 << 30), 0);
    v = {0, 5000, 100, 1000};
    EXPECT_EQ(VibrationExpired(&v, 5000), 0);
}

// ---- State rules against a recording backend ------------------------------------

struct Recorder {
    int starts, ends, keyboardReads, padReads, pumps, vibrationUpdates, reacquired;
    int startResult, keyboardSource, changed, pumpResult, reenterFromPump;
    uint8_t keys[INPUT_KEY_COUNT];
    int padCount;
    PAD_JOYSTATE padState;
};
Recorder Rec;

int FakeStart()
{
    ++Rec.starts;
    for (int i = 0; i < Rec.padCount; ++i) AddPadRecord();
    return Rec.startResult;
}
void FakeEnd() { ++Rec.ends; }
int FakeSource() { return Rec.keyboardSource; }
int FakeChanged() { return Rec.changed; }
int FakeReadKeyboard(uint8_t keys[INPUT_KEY_COUNT], int mouse[3])
{
    ++Rec.keyboardReads;
    memcpy(keys, Rec.keys, INPUT_KEY_COUNT);
    mouse[0] = 1;
    return 0;
}
int FakeReadPad(int pad)
{
    ++Rec.padReads;
    InputState.Pads[pad].State = Rec.padState;
    return 0;
}
void FakeVibration(int) { ++Rec.vibrationUpdates; }
void FakeReacquire(int) { ++Rec.reacquired; }
int FakePump()
{
    ++Rec.pumps;
    // The library's pump refreshes the keys itself; the guard must stop it.
    if (Rec.reenterFromPump) RefreshKeyState(0);
    return Rec.pumpResult;
}

const INPUT_BACKEND FakeBackend = {
    .Start = FakeStart,
    .End = FakeEnd,
    .KeyboardSource = FakeSource,
    .KeyboardChanged = FakeChanged,
    .ReadKeyboard = FakeReadKeyboard,
    .ReadPad = FakeReadPad,
    .ApplyVibration = FakeVibration,
    .Reacquire = FakeReacquire,
    .IsMainThread = nullptr,
};

// The host binding's library steps with the recording pump.
LIBRARY_PLATFORM PumpRecordingPlatform()
{
    LIBRARY_PLATFORM platform = *GetPlatformLibrary();
    platform.PumpMessages = FakePump;
    return platform;
}
const LIBRARY_PLATFORM FakeLibrary = PumpRecordingPlatform();

class InputState_ : public ::testing::Test {
protected:
    void SetUp() override
    {
        memset(&Rec, 0, sizeof(Rec));
        Rec.keyboardSource = INPUT_KEYS_DEVICE;
        SetInputBackend(&FakeBackend);
        SetLibraryPlatform(&FakeLibrary);
    }
    void TearDown() override
    {
        EndInput();
        SetInputBackend(nullptr);
        SetLibraryPlatform(nullptr);
    }
    // Waits for the next millisecond tick so a test starts on a fresh one.
    static void NextTick()
    {
        const int now = GetMilliCount();
        while (GetMilliCount() == now) {
        }
    }
};

TEST_F(InputState_, LazyStartReturnsTheStartResult)
{
    Rec.keys[1] = 0x80;
    EXPECT_EQ(IsKeyPressed(1), 0); // the first call only starts
    EXPECT_EQ(Rec.starts, 1);
    EXPECT_EQ(IsKeyPressed(1), 1);
    EndInput();
    EXPECT_EQ(Rec.ends, 1);
    Rec.startResult = -1;
    EXPECT_EQ(ReadPadState(1), -1);
    EXPECT_EQ(InputState.Started, 0);
    EXPECT_EQ(Rec.ends, 2); // a failed start releases what it took
}

TEST_F(InputState_, KeyboardDeviceReadOncePerTickUnlessSignalled)
{
    ASSERT_EQ(StartInput(), 0);
    NextTick();
    std::set<int> ticks;
    for (int i = 0; i < 2000; ++i) {
        ticks.insert(GetMilliCount());
        RefreshKeyState(0);
    }
    ticks.insert(GetMilliCount());
    EXPECT_GE(Rec.keyboardReads, 1);
    EXPECT_LE(Rec.keyboardReads, static_cast<int>(ticks.size()));
    // A signalled change is read at once, in the same tick.
    Rec.changed = 1;
    const int before = Rec.keyboardReads;
    for (int i = 0; i < 10; ++i) RefreshKeyState(0);
    EXPECT_EQ(Rec.keyboardReads, before + 10);
}

TEST_F(InputState_, WindowsKeyStateReadOncePerTickEvenWhenAsked)
{
    Rec.keyboardSource = INPUT_KEYS_WINDOWS_STATE;
    Rec.changed = 1; // no event in this mode: only the clock counts
    ASSERT_EQ(StartInput(), 0);
    NextTick();
    std::set<int> ticks;
    for (int i = 0; i < 2000; ++i) {
        ticks.insert(GetMilliCount());
        RefreshKeyState(1);
    }
    ticks.insert(GetMilliCount());
    EXPECT_LE(Rec.keyboardReads, static_cast<int>(ticks.size()));
    EXPECT_EQ(Rec.pumps, Rec.keyboardReads); // pumped first each time it read
    EXPECT_EQ(InputState.MouseButtons[0], 1);
}

TEST_F(InputState_, PumpInsideARefreshDoesNotReadAgain)
{
    Rec.reenterFromPump = 1;
    Rec.changed = 1;
    ASSERT_EQ(StartInput(), 0);
    RefreshKeyState(1);
    EXPECT_EQ(Rec.pumps, 1);
    EXPECT_EQ(Rec.keyboardReads, 1);
    // The end of the program reported by the pump stops the read.
    Rec.pumpResult = -1;
    EXPECT_EQ(RefreshKeyState(1), -1);
    EXPECT_EQ(Rec.keyboardReads, 1);
}

TEST_F(InputState_, NoPadKeyboardBitsStillCome)
{
    Rec.changed = 1;
    Rec.keys[0xCB] = Rec.keys[0x2C] = 0x80;
    ASSERT_EQ(StartInput(), 0);
    EXPECT_EQ(ReadPadState(INPUTSRC_PAD1_KEYS), PADBTN_LEFT | PADBTN_1);
    EXPECT_EQ(ReadPadState(0x1000), PADBTN_LEFT | PADBTN_1); // pad 0: pad 1's table
    EXPECT_EQ(ReadPadState(0x1002), 0);
    EXPECT_EQ(ReadPadState(1), 0);
    // Sources beyond the 16 tables merge nothing and read nothing out of bounds.
    EXPECT_EQ(ReadPadState(0x1011), 0);
    EXPECT_EQ(ReadPadState(0x1FFF), 0);
    EXPECT_EQ(ReadPadState(-1), 0);
    EXPECT_EQ(Rec.padReads, 0);
}

TEST_F(InputState_, OnePadSourcesAndRefreshPerTick)
{
    Rec.padCount = 1;
    Rec.changed = 1;
    Rec.padState.X = 1000;
    Rec.padState.Buttons[2] = 0x80;
    Rec.keys[0xCB] = 0x80;
    ASSERT_EQ(StartInput(), 0);
    ASSERT_EQ(InputState.PadCount, 1);
    EXPECT_EQ(InputState.Pads[0].DeadZone, INPUT_DEFAULT_DEAD_ZONE);
    EXPECT_EQ(ReadPadState(1), PADBTN_RIGHT | 0x40);
    EXPECT_EQ(ReadPadState(INPUTSRC_PAD1_KEYS), PADBTN_RIGHT | PADBTN_LEFT | 0x40);
    EXPECT_EQ(ReadPadState(3), 0);
    EXPECT_EQ(ReadPadState(0x1003), 0); // pad 3's table is empty by default
    EXPECT_EQ(ReadPadState(0), 0);      // no keyboard flag, pad -1: nothing
    NextTick();
    const int before = Rec.padReads;
    std::set<int> ticks;
    for (int i = 0; i < 1000; ++i) {
        ticks.insert(GetMilliCount());
        ReadPadState(1);
    }
    EXPECT_LE(Rec.padReads - before, static_cast<int>(ticks.size()));
}

TEST_F(InputState_, KeyTableSurvivesRestart)
{
    ASSERT_EQ(StartInput(), 0);
    GetKeyToPadTable()[1][4][0] = 0x2F; // V sets pad 2's first button
    EndInput();
    Rec.changed = 1;
    Rec.keys[0x2F] = 0x80;
    ASSERT_EQ(StartInput(), 0);
    EXPECT_EQ(ReadPadState(0x1002), PADBTN_1);
    GetKeyToPadTable()[1][4][0] = -1;
}

TEST_F(InputState_, VibrationStopsWhenItsTimeRunsOut)
{
    Rec.padCount = 1;
    ASSERT_EQ(StartInput(), 0);
    INPUT_PAD* pad = &InputState.Pads[0];
    pad->CanVibrate = 1;
    pad->Vibration[0] = {1, 8000, 0, GetMilliCount()};   // over at once
    pad->Vibration[1] = {1, 8000, -1, GetMilliCount()};  // endless
    UpdatePadVibration();
    EXPECT_EQ(pad->Vibration[0].Playing, 0);
    EXPECT_EQ(pad->Vibration[1].Playing, 1);
    EXPECT_EQ(Rec.vibrationUpdates, 1);
    EXPECT_EQ(StopPadVibration(1, -1), 0);
    EXPECT_EQ(pad->Vibration[1].Playing, 0);
    EXPECT_EQ(Rec.vibrationUpdates, 2);
    EXPECT_EQ(StopPadVibration(2, 0), -1); // no such pad
    EXPECT_EQ(StopPadVibration(1, 2), -1); // no such motor
    EXPECT_EQ(ReacquireInput(1), 0);
    EXPECT_EQ(Rec.reacquired, 1);
}

} // namespace
