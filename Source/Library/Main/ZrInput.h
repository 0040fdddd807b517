// ZrInput: the keyboard as a table of 256 keys in DirectInput key numbering
// and up to 16 pads folded into 32-bit sets of direction and button bits,
// merged on request with the keys of a keyboard-to-pad table.
//
// This module owns the input state, the rules (lazy refresh at most once per
// millisecond tick, the 35 % dead zone and axis scaling, the pad bits, the
// keyboard-to-pad table, vibration time-outs) and the public calls. The
// devices are reached only through an INPUT_BACKEND (ZrInputPlatform.h);
// tests install a backend of their own.
//
// Limits: 16 pads, 24 buttons reach the pad bits, 4 keys per pad bit. Keys
// and pads are read on the main thread.
#ifndef ZR_INPUT_H
#define ZR_INPUT_H

#include <stddef.h>
#include <stdint.h>

namespace Zorvik {

enum {
    INPUT_MAX_PADS = 16,
    INPUT_KEY_COUNT = 256,
    INPUT_PAD_BITS = 32,
    INPUT_KEYS_PER_BIT = 4,
    INPUT_PAD_KEYS_FLAG = 0x1000,
    // 35 % of full deflection, in 1/65536.
    INPUT_DEFAULT_DEAD_ZONE = 22937,
    INPUT_PAD_BUTTONS_IN_BITS = 24,
    INPUT_NAME_SIZE = 260
};

// Unified pad state in the DIJOYSTATE layout (80 bytes), written by every source.
struct PAD_JOYSTATE {
    int32_t X, Y, Z, Rx, Ry, Rz;
    int32_t Slider[2];
    uint32_t POV[4]; // hundredths of a degree, 0xFFFFFFFF = centred
    uint8_t Buttons[32]; // bit 7 = down
};
static_assert(sizeof(PAD_JOYSTATE) == 80, "DIJOYSTATE layout");

// The XINPUT_STATE layout (16 bytes).
struct PAD_XINPUT_STATE {
    uint32_t PacketNumber;
    uint16_t Buttons;
    uint8_t LeftTrigger;
    uint8_t RightTrigger;
    int16_t ThumbLX, ThumbLY, ThumbRX, ThumbRY;
};
static_assert(sizeof(PAD_XINPUT_STATE) == 16, "XINPUT_STATE layout");

// XInput button bits of PAD_XINPUT_STATE::Buttons.
enum {
    XBUTTON_DPAD_UP = 0x0001,
    XBUTTON_DPAD_DOWN = 0x0002,
    XBUTTON_DPAD_LEFT = 0x0004,
    XBUTTON_DPAD_RIGHT = 0x0008,
    XBUTTON_START = 0x0010,
    XBUTTON_BACK = 0x0020,
    XBUTTON_LEFT_THUMB = 0x0040,
    XBUTTON_RIGHT_THUMB = 0x0080,
    XBUTTON_LEFT_SHOULDER = 0x0100,
    XBUTTON_RIGHT_SHOULDER = 0x0200,
    XBUTTON_A = 0x1000,
    XBUTTON_B = 0x2000,
    XBUTTON_X = 0x4000,
    XBUTTON_Y = 0x8000
};

struct PAD_VIBRATION {
    int Playing;
    int Power;     // 0..10000
    int Time;      // milliseconds; -1 plays until stopped
    int StartTime; // millisecond count when it began
};

struct INPUT_PAD {
    int XInputIndex; // 0-3 for an XInput controller, negative otherwise
    int JoystickId;  // multimedia joystick id, -1 otherwise
    PAD_XINPUT_STATE XInputState;
    PAD_JOYSTATE State;
    int LastRead;
    int HasBeenRead;
    int HasZAndR;
    int CanVibrate;
    PAD_VIBRATION Vibration[2];
    char InstanceName[INPUT_NAME_SIZE];
    char ProductName[INPUT_NAME_SIZE];
    int DeadZone;
};

// Where the keyboard table comes from.
enum {
    INPUT_KEYS_NONE = 0,          // nothing to read (all keys up)
    INPUT_KEYS_WINDOWS_STATE = 1, // the Windows key state, main thread only
    INPUT_KEYS_DEVICE = 2         // a keyboard device with a change event
};

struct INPUT_BACKEND; // the devices (ZrInputPlatform.h)

// Process-wide input state.
struct INPUT_STATE {
    int Started;
    int UsesDirectInput; // 0: Windows key state and the multimedia joystick
    int Version8;
    uint8_t KeyState[INPUT_KEY_COUNT];
    int LastKeyUpdate;
    int HasKeyUpdate;
    int MouseButtons[3];
    int PadCount;
    INPUT_PAD Pads[INPUT_MAX_PADS];
    int Updating;
};

extern INPUT_STATE InputState;

// Replaces the backend (null: the platform's). Only while input is not started.
void SetInputBackend(const INPUT_BACKEND* backend);

// Settings kept across input restarts; no public setter.
void SetUseXInput(int flag);
int GetUseXInput();
void SetUseKeyboardDevice(int flag);
// 0: DirectInput is not tried; the Windows key state and the multimedia joystick serve.
void SetUseDirectInput(int flag);
int GetUseDirectInput();
int GetUseKeyboardDevice();

int StartInput();
int EndInput();
int RefreshKeyState(int pumpFirst);
int StopPadVibration(int source, int motor);
int UpdatePadVibration();
int ReacquireInput(int active);

// Clears a pad record: no device, centred, no vibration, the default dead zone.
void ResetPadRecord(INPUT_PAD* pad);
// Adds a pad record and returns its number, or -1 when 16 exist.
int AddPadRecord();

// ---- Pure rules (host tested) ---------------------------------------------

// Fills the default keyboard-to-pad table of pad 1; other pads none.
void InstallDefaultKeyTable(int table[INPUT_MAX_PADS][INPUT_PAD_BITS][INPUT_KEYS_PER_BIT]);
int (*GetKeyToPadTable())[INPUT_PAD_BITS][INPUT_KEYS_PER_BIT];

// Pad bits from the unified state: X and Y directions, buttons 0-23.
int PadBitsFromState(const PAD_JOYSTATE* state);
// Bits whose key codes (positive, below 256) are down in keys.
int PadBitsFromKeys(const int bitKeys[INPUT_PAD_BITS][INPUT_KEYS_PER_BIT], const uint8_t keys[INPUT_KEY_COUNT]);

// XInput stick value to -1000..1000 with the dead zone (1/65536 of full).
int ScaleXInputAxis(int value, int deadZone);
// XInput trigger 0..255 to 0..1000 with the dead zone.
int ScaleXInputTrigger(int value, int deadZone);
// The unified state of an XInput controller's state.
void ConvertXInputState(const PAD_XINPUT_STATE* xinput, int deadZone, PAD_JOYSTATE* out);
// Multimedia joystick axis 0..0xFFFF to -1000..1000 with the dead zone.
int ScaleJoystickAxis(uint32_t value, int deadZone);

// The DirectInput key code of a Windows virtual-key code's key, or 0.
// Enter has two DirectInput keys; the Windows key state cannot tell them
// apart, so both follow it.
struct VIRTUAL_KEY_MAP {
    uint8_t virtualKey;
    uint8_t keyCode;
};
extern const VIRTUAL_KEY_MAP VirtualKeyMap[];
extern const int VirtualKeyMapCount;
// Rebuilds the 256-byte table from the Windows key state (256 bytes, bit 7 = down).
void KeysFromVirtualKeyState(const uint8_t virtualKeys[256], uint8_t keys[INPUT_KEY_COUNT]);

// 1 when a vibration that began at startTime with time (ms, -1 endless) is over at now.
int VibrationExpired(const PAD_VIBRATION* vibration, int now);

} // namespace Zorvik

#endif
