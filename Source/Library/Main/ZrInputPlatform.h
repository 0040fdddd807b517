// ZrInputPlatform: what a platform binding supplies to input (ZrInput): the
// devices behind the key and pad state, as one INPUT_BACKEND table.
// Windows/ZrInputWin.cpp fills it with DirectInput 7 or 8, XInput, the
// multimedia joystick and the Windows key state; Posix/ZrInputPosix.cpp with
// no devices for the host build.
#ifndef ZR_INPUT_PLATFORM_H
#define ZR_INPUT_PLATFORM_H

#include "ZrInput.h"

#include <stdint.h>

namespace Zorvik {

// The devices behind the state. Every member may be null except Start.
struct INPUT_BACKEND {
    // Sets up the devices with the start's log lines and fills the pads. 0 or -1.
    int (*Start)();
    void (*End)();
    // INPUT_KEYS_*; asked at every refresh because the answer follows the start.
    int (*KeyboardSource)();
    // 1 when the keyboard device signalled a change since the last read.
    int (*KeyboardChanged)();
    // Reads the 256-byte table (bit 7 = down) and, from the Windows key
    // state, the left, right and middle mouse buttons. 0 or -1.
    int (*ReadKeyboard)(uint8_t keys[INPUT_KEY_COUNT], int mouseButtons[3]);
    // Reads pad's device into the pad record (State, and XInputState for an
    // XInput pad). 0 or -1 (then the state is cleared).
    int (*ReadPad)(int pad);
    // Sends both motors' state of the pad to its device.
    void (*ApplyVibration)(int pad);
    // Cooperative levels for the activation state, then re-acquisition.
    void (*Reacquire)(int active);
    int (*IsMainThread)();
};

// The binding's backend (each platform binding defines it).
const INPUT_BACKEND* GetPlatformInputBackend();

} // namespace Zorvik

#endif
