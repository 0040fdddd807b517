// ZrMusicPosix: the host build has no MIDI player: every song is refused.
#include "../ZrMusicPlatform.h"

namespace Zorvik {

int MusicSongOpen(const void*, size_t, MUSIC_SONG** out)
{
    *out = nullptr;
    return MUSIC_ROUTE_NONE;
}
int MusicSongPlay(MUSIC_SONG*, int) { return -1; }
int MusicSongStop(MUSIC_SONG*) { return -1; }
int MusicSongIsPlaying(MUSIC_SONG*) { return 0; }
void MusicSongService(MUSIC_SONG*) {}
void MusicSongClose(MUSIC_SONG*) {}
void MusicPlayerEnd() {}

} // namespace Zorvik
