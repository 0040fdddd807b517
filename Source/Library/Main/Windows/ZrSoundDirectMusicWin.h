// ZrSoundDirectMusicWin: the sound device's DirectMusic route. The loader,
// the performance and the DirectMusic object are made through COM, the
// ports are listed in the log, and the performance's audio is set up; the
// DirectSound object it made becomes the device's.
// Depends on ZrLog, ZrSound (its DirectMusic setting) and the DirectMusic
// headers. Limits: one performance per process, made and released by the
// sound start and end.
#ifndef ZR_SOUND_DIRECTMUSIC_WIN_H
#define ZR_SOUND_DIRECTMUSIC_WIN_H

#include <windows.h>
#include <mmsystem.h> // WAVEFORMATEX for dsound.h
#include <dsound.h>

namespace Zorvik {

// Starts the route with its log lines: 0 with a referenced DirectSound object
// in directSound, or -1 with everything made released (without the loader
// the library's DirectMusic setting is also switched off).
int StartDirectMusicAudio(HWND window, IDirectSound** directSound);
// Closes the performance and releases the route's objects.
void EndDirectMusicAudio();

} // namespace Zorvik

#endif
