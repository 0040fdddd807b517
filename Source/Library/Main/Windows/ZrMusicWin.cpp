// ZrMusicWin: the Windows MIDI player. DirectMusic first: the file image
// becomes a segment through the loader and plays on a performance made on
// first use. A segment that comes out empty means that DirectMusic could not
// read the tracks (Wine's does not); the song then goes to the media control
// interface's MIDI sequencer, which plays a file, so the image is written to
// a temporary file for it. Depends on ZrMusicPlatform, ZrFilePlatform (the
// temporary file), ZrPlatformLibs (the winmm entry points), COM. Limits: one
// performance for all songs.
#include "../ZrMusicPlatform.h"

#include "../ZrFilePlatform.h" // the song's temporary file
#include "ZrPlatformLibs.h"
#include "ZrTextWin.h" // the temporary file by its library name

#include "../ZrString.h" // IsUtf8Mode

#include <windows.h>
#include <mmsystem.h> // MCI records and commands
#include <dmusici.h>  // the DirectMusic performance, loader and segments

#include <string.h>

namespace Zorvik {

// One opened song on either route. DirectMusic songs use segment; sequencer songs use device and
// path and own the temporary file until close. MusicSongOpen zeroes the record, so a null segment
// marks a song that never reached DirectMusic.
struct MUSIC_SONG {
    int route;
    IDirectMusicSegment8* segment;
    MCIDEVICEID device;
    char path[MAX_PATH];
    int loop;
    int wanted; // played and not stopped: the sequencer's loop restarts it
};

namespace {

struct MUSIC_PLAYER {
    // Set before the first attempt, so after a failure later songs go straight to the sequencer
    // until MusicPlayerEnd clears it.
    int directMusicTried;
    IDirectMusicLoader8* loader;
    IDirectMusicPerformance8* performance;
};

MUSIC_PLAYER Player = {};

int StartDirectMusic()
{
    if (Player.performance != nullptr) return 0;
    if (Player.directMusicTried) return -1;
    Player.directMusicTried = 1;
    if (FAILED(ComCreateInstance(CLSID_DirectMusicLoader, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectMusicLoader8,
                                reinterpret_cast<void**>(&Player.loader))) ||
        FAILED(ComCreateInstance(CLSID_DirectMusicPerformance, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectMusicPerformance8,
                                reinterpret_cast<void**>(&Player.performance))) ||
        FAILED(Player.performance->InitAudio(nullptr, nullptr, nullptr, DMUS_APATH_SHARED_STEREOPLUSREVERB, 64,
                                             DMUS_AUDIOF_ALL, nullptr))) {
        if (Player.performance != nullptr) Player.performance->Release();
        if (Player.loader != nullptr) Player.loader->Release();
        Player.performance = nullptr;
        Player.loader = nullptr;
        return -1;
    }
    return 0;
}

// Fills song->segment only on full success; after -1 the song is unchanged and can go to
// OpenSequencer.
int OpenSegment(const void* image, size_t size, MUSIC_SONG* song)
{
    if (StartDirectMusic() != 0) return -1;
    DMUS_OBJECTDESC desc;
    memset(&desc, 0, sizeof(desc));
    desc.dwSize = sizeof(desc);
    desc.guidClass = CLSID_DirectMusicSegment;
    desc.dwValidData = DMUS_OBJ_CLASS | DMUS_OBJ_MEMORY;
    desc.pbMemData = static_cast<BYTE*>(const_cast<void*>(image));
    desc.llMemLength = static_cast<LONGLONG>(size);
    IDirectMusicSegment8* segment = nullptr;
    if (FAILED(Player.loader->GetObject(&desc, IID_IDirectMusicSegment8, reinterpret_cast<void**>(&segment))) ||
        segment == nullptr)
        return -1;
    MUSIC_TIME length = 0;
    // The MIDI parameter has to be set before Download, because it makes the segment use General
    // MIDI instruments. A length of 0 is the sign that no tracks were read, even though each call
    // succeeded.
    if (FAILED(segment->SetParam(GUID_StandardMIDIFile, 0xFFFFFFFF, 0, 0, nullptr)) ||
        FAILED(segment->Download(Player.performance)) || FAILED(segment->GetLength(&length)) || length <= 0) {
        segment->Unload(Player.performance);
        segment->Release();
        return -1;
    }
    song->segment = segment;
    return 0;
}

MCIERROR Mci(MCIDEVICEID device, UINT command, DWORD_PTR flags, void* parameters)
{
    // A nonzero code makes a missing winmm look like any failed command, so callers need only
    // compare with 0.
    if (PlatformLibs.mciSendCommandA == nullptr) return MCIERR_UNRECOGNIZED_COMMAND;
    return PlatformLibs.mciSendCommandA(device, command, flags, reinterpret_cast<DWORD_PTR>(parameters));
}

// The sequencer on a file; in UTF-8 mode by its wide name, which may lie
// outside the system's code page (a temporary folder under such a user name).
static MCIERROR OpenSequencerFile(const char* path, MCIDEVICEID* device)
{
    const DWORD_PTR flags = MCI_OPEN_TYPE | MCI_OPEN_ELEMENT | MCI_WAIT;
    if (IsUtf8Mode() && PlatformLibs.mciSendCommandW != nullptr) {
        wchar_t wide[MAX_PATH];
        if (LibraryToWide(path, wide, MAX_PATH) < 0) return MCIERR_FILE_NOT_FOUND;
        MCI_OPEN_PARMSW open;
        memset(&open, 0, sizeof(open));
        open.lpstrDeviceType = L"sequencer";
        open.lpstrElementName = wide;
        const MCIERROR error = PlatformLibs.mciSendCommandW(0, MCI_OPEN, flags, reinterpret_cast<DWORD_PTR>(&open));
        *device = open.wDeviceID;
        return error;
    }
    MCI_OPEN_PARMSA open;
    memset(&open, 0, sizeof(open));
    open.lpstrDeviceType = "sequencer";
    open.lpstrElementName = path;
    const MCIERROR error = Mci(0, MCI_OPEN, flags, &open);
    *device = open.wDeviceID;
    return error;
}

int OpenSequencer(const void* image, size_t size, MUSIC_SONG* song)
{
    // The sequencer plays files only.
    void* file = CreateTempFile(song->path);
    if (file == nullptr) return -1;
    const int ok = WriteTempFile(file, image, size) == 0;
    CloseTempFile(file);
    if (!ok || OpenSequencerFile(song->path, &song->device) != 0) {
        DeleteFileByPath(song->path);
        song->path[0] = '\0';
        return -1;
    }
    return 0;
}

// A failed status query counts as not playing.
int SequencerPlaying(MUSIC_SONG* song)
{
    MCI_STATUS_PARMS status;
    memset(&status, 0, sizeof(status));
    status.dwItem = MCI_STATUS_MODE;
    return Mci(song->device, MCI_STATUS, MCI_STATUS_ITEM | MCI_WAIT, &status) == 0 && status.dwReturn == MCI_MODE_PLAY;
}

int PlaySequencer(MUSIC_SONG* song)
{
    MCI_PLAY_PARMS play;
    memset(&play, 0, sizeof(play));
    play.dwFrom = 0;
    // MCI_FROM makes dwFrom count; without it a finished song would resume from its end instead of
    // position 0. There is no MCI_WAIT, so the call returns while the music plays.
    return Mci(song->device, MCI_PLAY, MCI_FROM, &play) == 0 ? 0 : -1;
}

} // namespace

int MusicSongOpen(const void* image, size_t size, MUSIC_SONG** out)
{
    *out = nullptr;
    // The parentheses zero every field; if both attempts fail, route is still at that initial
    // value for the test below.
    MUSIC_SONG* song = new MUSIC_SONG();
    if (OpenSegment(image, size, song) == 0) song->route = MUSIC_ROUTE_DIRECTMUSIC;
    else if (OpenSequencer(image, size, song) == 0) song->route = MUSIC_ROUTE_SEQUENCER;
    if (song->route == MUSIC_ROUTE_NONE) {
        delete song;
        return MUSIC_ROUTE_NONE;
    }
    *out = song;
    return song->route;
}

int MusicSongPlay(MUSIC_SONG* song, int loop)
{
    song->loop = loop;
    song->wanted = 1;
    if (song->route == MUSIC_ROUTE_DIRECTMUSIC) {
        // Stopping first makes a second play restart the song rather than overlap itself. Only
        // this segment stops, not others on the shared performance.
        Player.performance->Stop(song->segment, nullptr, 0, 0);
        // The count covers repeats after the first pass, so 0 plays once. It is set before the
        // segment is started.
        song->segment->SetRepeats(loop ? DMUS_SEG_REPEAT_INFINITE : 0);
        return SUCCEEDED(Player.performance->PlaySegmentEx(song->segment, nullptr, nullptr, 0, 0, nullptr, nullptr,
                                                           nullptr))
                   ? 0
                   : -1;
    }
    return PlaySequencer(song);
}

int MusicSongStop(MUSIC_SONG* song)
{
    // Cleared first, or MusicSongService would see a looping sequencer song fall silent and start
    // it again.
    song->wanted = 0;
    if (song->route == MUSIC_ROUTE_DIRECTMUSIC)
        return SUCCEEDED(Player.performance->Stop(song->segment, nullptr, 0, 0)) ? 0 : -1;
    MCI_GENERIC_PARMS stop;
    memset(&stop, 0, sizeof(stop));
    return Mci(song->device, MCI_STOP, MCI_WAIT, &stop) == 0 ? 0 : -1;
}

int MusicSongIsPlaying(MUSIC_SONG* song)
{
    // IsPlaying answers S_FALSE for a silent segment, which SUCCEEDED would also accept, hence the
    // exact comparison.
    if (song->route == MUSIC_ROUTE_DIRECTMUSIC) return Player.performance->IsPlaying(song->segment, nullptr) == S_OK;
    return SequencerPlaying(song);
}

// Has to be called regularly, since a sequencer song loops only when a call here finds it ended.
void MusicSongService(MUSIC_SONG* song)
{
    // DirectMusic repeats by itself.
    if (song->route == MUSIC_ROUTE_SEQUENCER && song->loop && song->wanted && !SequencerPlaying(song)) PlaySequencer(song);
}

void MusicSongClose(MUSIC_SONG* song)
{
    if (song == nullptr) return;
    if (song->segment != nullptr) {
        if (Player.performance != nullptr) song->segment->Unload(Player.performance);
        song->segment->Release();
    }
    if (song->route == MUSIC_ROUTE_SEQUENCER) {
        MCI_GENERIC_PARMS close;
        memset(&close, 0, sizeof(close));
        Mci(song->device, MCI_CLOSE, MCI_WAIT, &close);
        DeleteFileByPath(song->path);
    }
    delete song;
}

// Ends the performance for all songs. MusicSongClose still copes afterwards, skipping Unload, but
// playing, stopping or querying a DirectMusic song needs the performance and must come earlier.
void MusicPlayerEnd()
{
    if (Player.performance != nullptr) {
        Player.performance->CloseDown();
        Player.performance->Release();
    }
    if (Player.loader != nullptr) Player.loader->Release();
    // Also clears directMusicTried, so the next song opened may start DirectMusic afresh.
    memset(&Player, 0, sizeof(Player));
}

} // namespace Zorvik
