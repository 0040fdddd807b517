// ZrSound3D: the arithmetic of 3D sounds. The listener (position, velocity,
// front, top and right vectors, the cone the emulation applies), a sound's
// emitter (position, velocity, radius and what was computed from them), the
// emulation that turns them into two channel volumes where the device has no
// 3D of its own, and the 30 room presets of the reverb in the native form the
// device's reverb takes. Depends on ZrSoundPlatform (the records, which the
// binding receives too) only. Limits: the emulation places a sound on two
// channels.
#ifndef ZR_SOUND_3D_H
#define ZR_SOUND_3D_H

#include "ZrSoundPlatform.h"

namespace Zorvik {

enum { SOUND_REVERB_PRESET_COUNT = 30 };

// Positions are never emulated again for moves of this much or less.
#define SOUND_3D_MOVE_EPSILON 0.001f

// Position 0, front (0, 0, 1), top (0, 1, 0), right (1, 0, 0), the cone
// 2.617994 / 5.759587 rad with volumes 1.0 / 0.75.
void InitSound3DListener(SOUND_3D_LISTENER* listener);
// Front and top as given (normalised); right = top x front.
void SetSound3DListenerOrientation(SOUND_3D_LISTENER* listener, SOUND_3D_VECTOR front, SOUND_3D_VECTOR top);
void InitSound3DEmitter(SOUND_3D_EMITTER* emitter, float radius);

// The emulation's distance and cone factor and pan for the emitter's position.
void ComputeSound3DEmulation(const SOUND_3D_LISTENER* listener, SOUND_3D_EMITTER* emitter);
// 1 when the position moved more than SOUND_3D_MOVE_EPSILON on an axis
// since the last computation.
int Sound3DMoved(const SOUND_3D_EMITTER* emitter);
// The two channel volumes (1/100 dB) of a 3D sound whose own channel
// volumes are left and right: 2000 x log10 of the amplitude times the factor,
// the channel away from the sound scaled down by the pan.
void Sound3DChannelVolumes(const SOUND_3D_EMITTER* emitter, int left, int right, int* outLeft, int* outRight);

// The room preset (0 .. SOUND_REVERB_PRESET_COUNT - 1) in the native form. 0 or -1.
int GetSoundReverbPreset(int preset, SOUND_REVERB_NATIVE* native);

} // namespace Zorvik

#endif
