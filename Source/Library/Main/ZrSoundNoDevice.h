// ZrSoundNoDevice: playback without a device, only simulated. Its buffers
// keep a reference-counted memory image of their data, their playing flag,
// loop flag and position themselves; a playing buffer's position moves with
// the clock at its frequency, so stream rings are refilled and sounds end as
// on a device, but nothing is heard. Volume and pan become factors of 256.
// Depends on ZrSoundPlatform (the table it fills), ZrMemory, ZrSound (the
// factor formulas). Limits: one clock for all buffers; no 3D.
#ifndef ZR_SOUND_NO_DEVICE_H
#define ZR_SOUND_NO_DEVICE_H

#include "ZrSoundPlatform.h"

#include <stdint.h>

namespace Zorvik {

// The simulated back end; the library hooks (pump, activation, processor
// count) are those of the platform's back end.
const SOUND_BACKEND* GetNoDeviceSoundBackend();

// The clock the positions follow, in microseconds; null restores GetMicroCount.
void SetNoDeviceSoundClock(long long (*clock)());

struct NO_DEVICE_BUFFER_STATE {
    int playing;
    int loop;
    uint32_t position; // samples
    int volumeFactor;  // of 256
    int panFactor;     // -256 (left) .. 256 (right)
    int frequency;     // Hz, -1 the data's own rate
};

// What a simulated buffer does now. 0 or -1 (not a simulated buffer).
int GetNoDeviceBufferState(SOUND_DEVICE_BUFFER* buffer, NO_DEVICE_BUFFER_STATE* state);

} // namespace Zorvik

#endif
