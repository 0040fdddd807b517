// ZrMusicPlatform: what MIDI music needs of its binding: a player of
// standard MIDI file images. Windows/ZrMusicWin.cpp plays them through
// DirectMusic and, where DirectMusic cannot read the file, through the MIDI
// sequencer of the media control interface; Posix/ZrMusicPosix.cpp (the host
// build) has no player.
#ifndef ZR_MUSIC_PLATFORM_H
#define ZR_MUSIC_PLATFORM_H

#include <stddef.h>

namespace Zorvik {

enum {
    MUSIC_ROUTE_NONE = 0,
    MUSIC_ROUTE_DIRECTMUSIC = 1,
    MUSIC_ROUTE_SEQUENCER = 2
};

struct MUSIC_SONG; // the binding's

// Prepares a checked MIDI file image (the caller keeps it while the song
// lives). The route that took it, or MUSIC_ROUTE_NONE.
int MusicSongOpen(const void* image, size_t size, MUSIC_SONG** out);
// From the start; loop: over again at each end. 0 or -1.
int MusicSongPlay(MUSIC_SONG* song, int loop);
int MusicSongStop(MUSIC_SONG* song);
// 1 playing, 0 not.
int MusicSongIsPlaying(MUSIC_SONG* song);
// The pump's turn: a looping song that reached its end starts again.
void MusicSongService(MUSIC_SONG* song);
void MusicSongClose(MUSIC_SONG* song);
// Releases what the songs shared (sound end).
void MusicPlayerEnd();

} // namespace Zorvik

#endif
