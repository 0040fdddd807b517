// ZrSoundTrack: a movie's sound track as a sound handle: what the movie
// player needs of the sound subsystem, in milliseconds.
#ifndef ZR_SOUND_TRACK_H
#define ZR_SOUND_TRACK_H

#include <stdint.h>

namespace Zorvik {

// The Vorbis stream of an Ogg movie, streamed from the file's first
// dataEnd bytes (bytes after the last whole page are no Ogg data); -1 when
// it cannot be read or there is no sound device.
int LoadSoundTrack(const char* fileName, int64_t dataEnd);
int GetSoundTrackLength(int sound);
int GetSoundTrackPosition(int sound);
int IsSoundTrackPlaying(int sound);
// Plays from the position; loop 1 loops the track.
int PlaySoundTrack(int sound, int fromMilliseconds, int loop);
int StopSoundTrack(int sound);
int SetSoundTrackVolume(int sound, int volume);
int DeleteSoundTrack(int sound);

} // namespace Zorvik

#endif
