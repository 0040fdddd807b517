// ZrMusic: MIDI music handles (HTYPE_MUSIC): a standard MIDI file loaded into
// memory and played, stopped and watched through the platform's MIDI player
// (ZrMusicPlatform). Depends on ZrHandle, ZrFile, ZrMemory, ZrLog.
// Limits: 256 music handles.
#ifndef ZR_MUSIC_H
#define ZR_MUSIC_H

#include "ZrHandle.h"

namespace Zorvik {

// Registers HTYPE_MUSIC (sound start).
void InitMusicHandleType();

} // namespace Zorvik

#endif
