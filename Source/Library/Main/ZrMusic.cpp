// ZrMusic: MIDI music handles (see ZrMusic.h).
#include "ZrMusic.h"

#include "ZrSound.h"

namespace Zorvik {

namespace {

struct MusicData {
    HandleHeader header;
};

void MusicInitRoutine(HandleHeader*) {}
int MusicDeleteRoutine(HandleHeader*) { return 0; }

} // namespace

void InitMusicHandleType()
{
    InitHandleType(HTYPE_MUSIC, sizeof(MusicData), MUSIC_HANDLE_MAX, MusicInitRoutine, MusicDeleteRoutine, "ミュージック");
}

} // namespace Zorvik
