// ZrSoundWin: what the Windows sound files share. Each output device fills
// a SOUND_BACKEND of its own: XAudio2 (ZrSoundXAudio2Win.cpp) and
// DirectSound, also reached through DirectMusic (ZrSoundDirectSoundWin.cpp);
// the order of trying them is the sound start's. ZrSoundWin.cpp hands the
// tables out and runs the service thread, ZrSoundAcmWin.cpp is the audio
// compression manager and ZrSoundMediaWin.cpp the media decoder.
#ifndef ZR_SOUND_WIN_H
#define ZR_SOUND_WIN_H

#include "../ZrSoundPlatform.h"

#include <windows.h>
#include <mmsystem.h> // WAVEFORMATEX

namespace Zorvik {

const SOUND_BACKEND* GetXAudio2SoundDevice();
const SOUND_BACKEND* GetDirectSoundDevice();
// DirectSound with the object DirectMusic's performance made.
const SOUND_BACKEND* GetDirectMusicSoundDevice();

template <class Function>
Function Entry(HMODULE module, const char* name)
{
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// A log text formatted as given, with no newline added.
void WriteLogRawF(const char* format, ...);

WAVEFORMATEX ToWaveFormat(const SOUND_WAVEFORMAT* format);

} // namespace Zorvik

#endif
