// ZrInput: input state, refresh rules and the public key and pad calls.
// Depends on the backend of the platform binding (ZrInput.h) and the
// millisecond clock; the device work and its log lines live in the binding.
#include "ZrInput.h"
#include "ZrInputPlatform.h"

#include "ZrLibrary.h"

#include <Zorvik.h>

#include <string.h>

namespace Zorvik {

// Keeps the key, mouse button and pad state of the process in InputState and answers the key and
// pad calls from it. The devices are reached through a table of backend functions, several of
// which may be null. A read call starts input if needed, refreshes the cached state, as a rule no
// more than once per clock tick, and then converts it with rules that touch no global state.
// StartInput and EndInput clear InputState, while the key table, the use flags and the chosen
// backend lie outside it. Timed vibration ends only when UpdatePadVibration is called.
INPUT_STATE InputState = {};

// Survive the reset of the input state at each start.
static int KeyToPadTable[INPUT_MAX_PADS][INPUT_PAD_BITS][INPUT_KEYS_PER_BIT];
static int KeyTableInstalled = 0;
static int UseXInput = 1;
static int UseKeyboardDevice = 1;
static int UseDirectInput = 1;
static const INPUT_BACKEND* Backend = nullptr;

// ---- Tables ----------------------------------------------------------------

// Windows virtual-key codes (stable numbers of the platform) and the
// DirectInput key code of the same key.
const VIRTUAL_KEY_MAP VirtualKeyMap[] = {
    {0x08, 0x0E}, {0x09, 0x0F}, {0x0D, 0x1C}, {0x0D, 0x9C}, {0x13, 0xC5}, {0x14, 0x3A}, {0x1B, 0x01},
    {0x20, 0x39}, {0x21, 0xC9}, {0x22, 0xD1}, {0x23, 0xCF}, {0x24, 0xC7}, {0x25, 0xCB}, {0x26, 0xC8},
    {0x27, 0xCD}, {0x28, 0xD0}, {0x2D, 0xD2}, {0x2E, 0xD3},
    // Digits 0-9.
    {0x30, 0x0B}, {0x31, 0x02}, {0x32, 0x03}, {0x33, 0x04}, {0x34, 0x05}, {0x35, 0x06}, {0x36, 0x07},
    {0x37, 0x08}, {0x38, 0x09}, {0x39, 0x0A},
    // Letters A-Z.
    {0x41, 0x1E}, {0x42, 0x30}, {0x43, 0x2E}, {0x44, 0x20}, {0x45, 0x12}, {0x46, 0x21}, {0x47, 0x22},
    {0x48, 0x23}, {0x49, 0x17}, {0x4A, 0x24}, {0x4B, 0x25}, {0x4C, 0x26}, {0x4D, 0x32}, {0x4E, 0x31},
    {0x4F, 0x18}, {0x50, 0x19}, {0x51, 0x10}, {0x52, 0x13}, {0x53, 0x1F}, {0x54, 0x14}, {0x55, 0x16},
    {0x56, 0x2F}, {0x57, 0x11}, {0x58, 0x2D}, {0x59, 0x15}, {0x5A, 0x2C},
    // Numeric pad 0-9, then * + - . /.
    {0x60, 0x52}, {0x61, 0x4F}, {0x62, 0x50}, {0x63, 0x51}, {0x64, 0x4B}, {0x65, 0x4C}, {0x66, 0x4D},
    {0x67, 0x47}, {0x68, 0x48}, {0x69, 0x49}, {0x6A, 0x37}, {0x6B, 0x4E}, {0x6D, 0x4A}, {0x6E, 0x53},
    {0x6F, 0xB5},
    // F1-F12.
    {0x70, 0x3B}, {0x71, 0x3C}, {0x72, 0x3D}, {0x73, 0x3E}, {0x74, 0x3F}, {0x75, 0x40}, {0x76, 0x41},
    {0x77, 0x42}, {0x78, 0x43}, {0x79, 0x44}, {0x7A, 0x57}, {0x7B, 0x58},
    // Num Lock, Scroll Lock, left and right Shift, Ctrl, Alt.
    {0x90, 0x45}, {0x91, 0x46}, {0xA0, 0x2A}, {0xA1, 0x36}, {0xA2, 0x1D}, {0xA3, 0x9D}, {0xA4, 0x38},
    {0xA5, 0xB8},
    // ; = , - . / ` [ \ ] '
    {0xBA, 0x27}, {0xBB, 0x0D}, {0xBC, 0x33}, {0xBD, 0x0C}, {0xBE, 0x34}, {0xBF, 0x35}, {0xC0, 0x29},
    {0xDB, 0x1A}, {0xDC, 0x2B}, {0xDD, 0x1B}, {0xDE, 0x28},
};
const int VirtualKeyMapCount = static_cast<int>(sizeof(VirtualKeyMap) / sizeof(VirtualKeyMap[0]));

void InstallDefaultKeyTable(int table[INPUT_MAX_PADS][INPUT_PAD_BITS][INPUT_KEYS_PER_BIT])
{
    // -1 marks an empty place, which PadBitsFromKeys passes over.
    for (int pad = 0; pad < INPUT_MAX_PADS; ++pad)
        for (int bit = 0; bit < INPUT_PAD_BITS; ++bit)
            for (int k = 0; k < INPUT_KEYS_PER_BIT; ++k) table[pad][bit][k] = -1;
    // Down, Left, Right, Up (numeric pad and arrows), then the buttons.
    static const int defaults[][2] = {{0x50, 0xD0}, {0x4B, 0xCB}, {0x4D, 0xCD}, {0x48, 0xC8}, {0x2C, -1},
                                      {0x2D, -1},   {0x2E, -1},   {0x1E, -1},   {0x1F, -1},   {0x20, -1},
                                      {0x10, -1},   {0x11, -1},   {0x01, -1},   {0x39, -1}};
    // The row number is the bit number: row 1 (0x4B, 0xCB) sets bit 1, the value 0x2 that
    // PadBitsFromState gives for X below 0. Only pad 0 receives keys; the others stay empty.
    for (size_t bit = 0; bit < sizeof(defaults) / sizeof(defaults[0]); ++bit) {
        table[0][bit][0] = defaults[bit][0];
        table[0][bit][1] = defaults[bit][1];
    }
}

// This is the live table and not a copy, so a write takes effect at the next pad read that merges
// keys.
int (*GetKeyToPadTable())[INPUT_PAD_BITS][INPUT_KEYS_PER_BIT] { return KeyToPadTable; }

// ---- Pure rules --------------------------------------------------------------

int PadBitsFromState(const PAD_JOYSTATE* state)
{
    // Any axis value other than 0 counts as a direction, so the dead zone must already have been
    // removed by the scaling. X = -1000 with button 0 down gives 0x2 | 0x10 = 0x12.
    int bits = 0;
    if (state->X < 0) bits |= 0x2;
    if (state->X > 0) bits |= 0x4;
    if (state->Y < 0) bits |= 0x8;
    if (state->Y > 0) bits |= 0x1;
    for (int j = 0; j < INPUT_PAD_BUTTONS_IN_BITS; ++j)
        if (state->Buttons[j] & 0x80) bits |= 1 << (4 + j);
    return bits;
}

int PadBitsFromKeys(const int bitKeys[INPUT_PAD_BITS][INPUT_KEYS_PER_BIT], const uint8_t keys[INPUT_KEY_COUNT])
{
    unsigned bits = 0;
    for (int bit = 0; bit < INPUT_PAD_BITS; ++bit) {
        for (int k = 0; k < INPUT_KEYS_PER_BIT; ++k) {
            const int code = bitKeys[bit][k];
            // The range test keeps empty and bad entries from indexing keys; code 0 counts as no
            // key too. One held key is enough to set the bit.
            if (code > 0 && code < INPUT_KEY_COUNT && (keys[code] & 0x80)) {
                bits |= 1u << bit;
                break;
            }
        }
    }
    return static_cast<int>(bits);
}

int ScaleXInputAxis(int value, int deadZone)
{
    // The two ends are settled before the dead zone, so full tilt gives 1000 or -1000 even with a
    // dead zone of 65536.
    if (value <= -32768) return -1000;
    if (value >= 32767) return 1000;
    // The dead zone is a share of 65536. For 16384, d is 8191, and a value of 20000 gives 11809 *
    // 1000 / 24576 = 480.
    const int d = static_cast<int>(static_cast<int64_t>(deadZone) * 32767 / 65536);
    // Keeps the divisor 32767 - d below from reaching zero.
    if (d >= 32767) return 0;
    // Counting from the edge of the dead zone makes the result grow from 0 there instead of
    // jumping.
    if (value > d) return (value - d) * 1000 / (32767 - d);
    if (value < -d) return (value + d) * 1000 / (32767 - d);
    return 0;
}

int ScaleXInputTrigger(int value, int deadZone)
{
    // The same share on a range of 255: a dead zone of 16384 gives d = 63, and a value of 159
    // gives 96 * 1000 / 192 = 500. Unlike the axes, a full press gives 0 when the dead zone is
    // 65536.
    const int d = static_cast<int>(static_cast<int64_t>(deadZone) * 255 / 65536);
    if (d >= 255 || value <= d) return 0;
    return (value - d) * 1000 / (255 - d);
}

static uint32_t HatFromDirectionalPad(unsigned buttons)
{
    // Opposite directions cancel; what remains picks one of eight angles.
    const int up = (buttons & XBUTTON_DPAD_UP) != 0, down = (buttons & XBUTTON_DPAD_DOWN) != 0;
    const int left = (buttons & XBUTTON_DPAD_LEFT) != 0, right = (buttons & XBUTTON_DPAD_RIGHT) != 0;
    // Both lie between -1 and 1. Up with right gives -1 and 1, so angles[0][2] = 4500, in
    // hundredths of a degree clockwise from up.
    const int vertical = down - up, horizontal = right - left;
    static const uint32_t angles[3][3] = {
        {31500, 0, 4500},       // up: left, centre, right
        {27000, 0xFFFFFFFF, 9000},
        {22500, 18000, 13500}}; // down
    return angles[vertical + 1][horizontal + 1];
}

void ConvertXInputState(const PAD_XINPUT_STATE* xinput, int deadZone, PAD_JOYSTATE* out)
{
    memset(out, 0, sizeof(*out));
    out->X = ScaleXInputAxis(xinput->ThumbLX, deadZone);
    // The stick reports up as positive, while PadBitsFromState takes a positive Y as down, hence
    // the change of sign.
    out->Y = -ScaleXInputAxis(xinput->ThumbLY, deadZone);
    out->Rx = ScaleXInputAxis(xinput->ThumbRX, deadZone);
    out->Ry = -ScaleXInputAxis(xinput->ThumbRY, deadZone);
    // Both triggers share one axis: left pulls it towards 1000, right towards -1000, and equal
    // pressure gives 0.
    out->Z = ScaleXInputTrigger(xinput->LeftTrigger, deadZone) - ScaleXInputTrigger(xinput->RightTrigger, deadZone);
    // The place in this list becomes the button number, and PadBitsFromState maps button j to bit
    // 4 + j, so XBUTTON_A shows up as 0x10. Reordering it changes what programs read.
    static const uint16_t buttonOrder[10] = {XBUTTON_A,           XBUTTON_B,           XBUTTON_X,    XBUTTON_Y,
                                             XBUTTON_LEFT_SHOULDER, XBUTTON_RIGHT_SHOULDER, XBUTTON_BACK,
                                             XBUTTON_START,       XBUTTON_LEFT_THUMB,  XBUTTON_RIGHT_THUMB};
    for (int j = 0; j < 10; ++j)
        if (xinput->Buttons & buttonOrder[j]) out->Buttons[j] = 0x80;
    out->POV[0] = HatFromDirectionalPad(xinput->Buttons);
    // The zero left by memset would mean up, so the unused hats need the centred value.
    out->POV[1] = out->POV[2] = out->POV[3] = 0xFFFFFFFF;
}

int ScaleJoystickAxis(uint32_t value, int deadZone)
{
    if (value == 0) return -1000;
    if (value == 0x7FFF) return 0;
    if (value >= 0xFFFF) return 1000;
    // Half the dead zone lies on each side of 0x8000. For 16384 the edges are 24576 and 40960, and
    // a value of 12288 gives -12288 * 1000 / 24576 = -500.
    const int64_t d = deadZone / 2;
    const int64_t low = 0x8000 - d, high = 0x8000 + d;
    const int64_t v = value;
    // With a dead zone of 65536, low is 0; the second test then avoids a division by zero.
    if (v < low && low > 0) return static_cast<int>(-(low - v) * 1000 / low);
    if (v > high && high < 0xFFFF) return static_cast<int>((v - high) * 1000 / (0xFFFF - high));
    return 0;
}

void KeysFromVirtualKeyState(const uint8_t virtualKeys[256], uint8_t keys[INPUT_KEY_COUNT])
{
    memset(keys, 0, INPUT_KEY_COUNT);
    // A virtual key may stand in the map more than once: 0x0D sets both 0x1C and 0x9C, since the
    // virtual key does not tell the two Enter keys apart.
    for (int i = 0; i < VirtualKeyMapCount; ++i)
        if (virtualKeys[VirtualKeyMap[i].virtualKey] & 0x80) keys[VirtualKeyMap[i].keyCode] = 0x80;
}

int VibrationExpired(const PAD_VIBRATION* vibration, int now)
{
    // A negative Time means that the motor runs until it is stopped.
    if (!vibration->Playing || vibration->Time < 0) return 0;
    // Started at 1000 with a Time of 500, it has expired from 1500 on.
    return now - vibration->StartTime >= vibration->Time;
}

// ---- State -------------------------------------------------------------------

static const INPUT_BACKEND* ActiveBackend()
{
    // The platform's backend is fetched on first use; SetInputBackend with null leads back to it.
    if (Backend == nullptr) Backend = GetPlatformInputBackend();
    return Backend;
}

void SetInputBackend(const INPUT_BACKEND* backend)
{
    // Ignored while input runs, so that End goes to the same backend whose Start was called.
    if (InputState.Started) return;
    Backend = backend;
}

void SetUseXInput(int flag) { UseXInput = flag != 0; }
int GetUseXInput() { return UseXInput; }
void SetUseKeyboardDevice(int flag) { UseKeyboardDevice = flag != 0; }
int GetUseKeyboardDevice() { return UseKeyboardDevice; }
void SetUseDirectInput(int flag) { UseDirectInput = flag != 0; }
int GetUseDirectInput() { return UseDirectInput; }

void ResetPadRecord(INPUT_PAD* pad)
{
    memset(pad, 0, sizeof(*pad));
    // 0 is a valid index, so a missing device needs -1.
    pad->XInputIndex = -1;
    pad->JoystickId = -1;
    pad->State.POV[0] = pad->State.POV[1] = pad->State.POV[2] = pad->State.POV[3] = 0xFFFFFFFF;
    pad->DeadZone = INPUT_DEFAULT_DEAD_ZONE;
}

int AddPadRecord()
{
    if (InputState.PadCount >= INPUT_MAX_PADS) return -1;
    // The number is an index into Pads, valid until the state is cleared; the public calls name
    // the same pad as number + 1.
    const int number = InputState.PadCount++;
    ResetPadRecord(&InputState.Pads[number]);
    return number;
}

static int OnMainThread()
{
    const INPUT_BACKEND* backend = ActiveBackend();
    // A backend without this function is treated as being on the main thread.
    return backend->IsMainThread == nullptr || backend->IsMainThread();
}

int StartInput()
{
    if (InputState.Started) return 0;
    // The reset has to come before the backend's Start, as it would wipe pads added through
    // AddPadRecord.
    memset(&InputState, 0, sizeof(InputState));
    for (int i = 0; i < INPUT_MAX_PADS; ++i) ResetPadRecord(&InputState.Pads[i]);
    const INPUT_BACKEND* backend = ActiveBackend();
    // Only -1 counts as failure. End is called even then, so it has to cope with a Start that got
    // only part of the way.
    if (backend->Start() == -1) {
        if (backend->End != nullptr) backend->End();
        memset(&InputState, 0, sizeof(InputState));
        return -1;
    }
    // Filled only at the first successful start, so entries changed after it survive EndInput and
    // a new start.
    if (!KeyTableInstalled) {
        InstallDefaultKeyTable(KeyToPadTable);
        KeyTableInstalled = 1;
    }
    InputState.Started = 1;
    return 0;
}

int EndInput()
{
    if (!InputState.Started) return 0;
    const INPUT_BACKEND* backend = ActiveBackend();
    if (backend->End != nullptr) backend->End();
    memset(&InputState, 0, sizeof(InputState));
    return 0;
}

int RefreshKeyState(int pumpFirst)
{
    // Updating stops re-entry: if pumping messages leads back here, the inner call returns at once
    // and the cached keys are used.
    if (!InputState.Started || InputState.Updating) return 0;
    const INPUT_BACKEND* backend = ActiveBackend();
    const int source = backend->KeyboardSource != nullptr ? backend->KeyboardSource() : INPUT_KEYS_NONE;
    if (source == INPUT_KEYS_NONE || backend->ReadKeyboard == nullptr) return 0;

    // A clock that reports -1 never ticks; then every call reads.
    const int now = GetMilliCount();
    const int sameTick = InputState.HasKeyUpdate && now != -1 && now == InputState.LastKeyUpdate;
    // This source is read on the main thread only and once per tick. Other sources are read again
    // within a tick when the backend reports a change or cannot tell.
    if (source == INPUT_KEYS_WINDOWS_STATE) {
        if (!OnMainThread() || sameTick) return 0;
    } else {
        const int changed = backend->KeyboardChanged == nullptr || backend->KeyboardChanged();
        if (sameTick && !changed) return 0;
    }

    InputState.Updating = 1;
    int result = 0;
    // Messages are handled before the read so that it sees their effect; if pumping fails, the old
    // keys stay.
    if (pumpFirst && PumpMessages() != 0) {
        result = -1;
    } else {
        uint8_t keys[INPUT_KEY_COUNT];
        // Starts from the current buttons, so a backend that does not write them leaves them as
        // they were.
        int mouse[3] = {InputState.MouseButtons[0], InputState.MouseButtons[1], InputState.MouseButtons[2]};
        // The read goes into locals and is copied only on success. A failure keeps the last good
        // state and its tick, so the next call tries again at once.
        if (backend->ReadKeyboard(keys, mouse) == 0) {
            memcpy(InputState.KeyState, keys, sizeof(keys));
            memcpy(InputState.MouseButtons, mouse, sizeof(mouse));
            InputState.LastKeyUpdate = now;
            InputState.HasKeyUpdate = 1;
        } else {
            result = -1;
        }
    }
    // Must be reached on both paths; left at 1, it would turn each later refresh into an early
    // return.
    InputState.Updating = 0;
    return result;
}

static void RefreshPad(int pad)
{
    INPUT_PAD* record = &InputState.Pads[pad];
    const int now = GetMilliCount();
    if (record->HasBeenRead && now != -1 && now == record->LastRead) return;
    const INPUT_BACKEND* backend = ActiveBackend();
    if (backend->ReadPad == nullptr || backend->ReadPad(pad) != 0) {
        // A pad that cannot be read reports centred axes and no buttons, so nothing stays held
        // down after a device is lost.
        memset(&record->State, 0, sizeof(record->State));
        record->State.POV[0] = record->State.POV[1] = record->State.POV[2] = record->State.POV[3] = 0xFFFFFFFF;
    }
    // Noted after a failure too, so a failing pad is tried again only in the next tick.
    record->LastRead = now;
    record->HasBeenRead = 1;
}

static int ReadPadStateInternal(int source)
{
    // Pads count from 1 in source. The key flag alone gives -1, which reads no device and uses the
    // key table of pad 0.
    const int pad = (source & ~INPUT_PAD_KEYS_FLAG) - 1;
    const int withKeys = (source & INPUT_PAD_KEYS_FLAG) != 0;
    const int count = InputState.PadCount;
    if ((pad < -1 || pad >= count) && count > 0 && !withKeys) return 0;

    int bits = 0;
    if (pad >= 0 && pad < count) {
        RefreshPad(pad);
        bits = PadBitsFromState(&InputState.Pads[pad].State);
    }
    // Only pads that can exist have a table; other numbers merge no keys.
    if (withKeys && pad >= -1 && pad < INPUT_MAX_PADS) {
        RefreshKeyState(1);
        bits |= PadBitsFromKeys(KeyToPadTable[pad < 0 ? 0 : pad], InputState.KeyState);
    }
    return bits;
}

int ReacquireInput(int active)
{
    if (!InputState.Started) return 0;
    const INPUT_BACKEND* backend = ActiveBackend();
    if (backend->Reacquire != nullptr) backend->Reacquire(active);
    return 0;
}

int StopPadVibration(int source, int motor)
{
    if (!InputState.Started) return -1;
    const int pad = (source & ~INPUT_PAD_KEYS_FLAG) - 1;
    if (pad < 0 || pad >= InputState.PadCount || motor < -1 || motor > 1) return -1;
    // -1 stands for both motors.
    if (motor == -1) {
        StopPadVibration(source, 0);
        return StopPadVibration(source, 1);
    }
    INPUT_PAD* record = &InputState.Pads[pad];
    if (!record->CanVibrate || !record->Vibration[motor].Playing) return 0;
    // The record is changed before ApplyVibration, which is given only the pad number and so has
    // to find the new power there.
    record->Vibration[motor].Playing = 0;
    record->Vibration[motor].Power = 0;
    const INPUT_BACKEND* backend = ActiveBackend();
    if (backend->ApplyVibration != nullptr) backend->ApplyVibration(pad);
    return 0;
}

int UpdatePadVibration()
{
    if (!InputState.Started) return 0;
    // One clock reading serves all pads, so motors with the same start and length stop in the same
    // pass.
    const int now = GetMilliCount();
    for (int pad = 0; pad < InputState.PadCount; ++pad) {
        for (int motor = 0; motor < 2; ++motor)
            if (VibrationExpired(&InputState.Pads[pad].Vibration[motor], now)) StopPadVibration(pad + 1, motor);
    }
    return 0;
}

// ---- Public calls --------------------------------------------------------------

int IsKeyPressed(int keyCode)
{
    WaitWhileInactive();
    // The first call only starts input: it returns 0, which reads as not pressed, or -1 when the
    // start failed.
    if (!InputState.Started) return StartInput();
    // Runs before the range test, so a call with a bad key code still pumps messages and refreshes
    // the keys.
    RefreshKeyState(1);
    if (keyCode < 0 || keyCode >= INPUT_KEY_COUNT) return 0;
    return (InputState.KeyState[keyCode] & 0x80) != 0;
}

int ReadPadState(int source)
{
    WaitWhileInactive();
    if (!InputState.Started) return StartInput();
    return ReadPadStateInternal(source);
}

} // namespace Zorvik
