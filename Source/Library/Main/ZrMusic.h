// ZrMusic: MIDI music handles (HTYPE_MUSIC). A standard MIDI file, read
// through the file-access layer (so also from archives) and checked, is
// played, stopped and watched through the platform's MIDI player
// (ZrMusicPlatform). Depends on ZrHandle, ZrSound (the file read, the
// device's presence), ZrMemory, ZrLog.
// Limits: 256 music handles; files of at most 64 MiB.
#ifndef ZR_MUSIC_H
#define ZR_MUSIC_H

#include "ZrHandle.h"
#include "ZrMusicPlatform.h"

#include <stddef.h>

namespace Zorvik {

struct MusicData {
    HandleHeader header;
    void* image;
    MUSIC_SONG* song;
};

// Registers HTYPE_MUSIC (sound start).
void InitMusicHandleType();
// The pump's step: looping songs that ended start again.
void ProcessMusicAll();
// The end's step: every music handle is deleted.
void EndMusic();
// 0 when image is a standard MIDI file whose chunks lie within it (header
// "MThd" of format 0, 1 or 2, at least one "MTrk" track), else -1.
int CheckMidiFile(const void* image, size_t size);

} // namespace Zorvik

#endif
