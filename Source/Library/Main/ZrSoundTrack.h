// ZrSoundTrack: a movie's sound track as a sound handle: what the movie
// player needs of the sound subsystem, in milliseconds.
#ifndef ZR_SOUND_TRACK_H
#define ZR_SOUND_TRACK_H

namespace Zorvik {

// The Vorbis stream of an Ogg movie, streamed; -1 when it cannot be read
// or there is no sound device.
int LoadSoundTrack(const char* fileName);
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
