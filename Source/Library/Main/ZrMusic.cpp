// ZrMusic: MIDI music handles (see ZrMusic.h).
#include "ZrMusic.h"

#include "ZrHandleOrigin.h"
#include "ZrLog.h"
#include "ZrMemory.h"
#include "ZrPlatform.h"
#include "ZrSound.h"

#include <Zorvik.h>

#include <stdint.h>

namespace Zorvik {

namespace {

const size_t MAX_MIDI_FILE = 64u << 20;

// Assembles the value byte by byte, so neither alignment nor the machine's byte order matters; the
// caller must have made sure that four bytes are readable at p.
uint32_t Be32(const unsigned char* p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]; }
unsigned Be16(const unsigned char* p) { return (unsigned(p[0]) << 8) | p[1]; }

void MusicInitRoutine(HandleHeader*) {}

// The song goes before the image, because it was opened on that buffer. A handle whose load failed
// also comes through here, so song may still be null.
int MusicDeleteRoutine(HandleHeader* record)
{
    MusicData* m = reinterpret_cast<MusicData*>(record);
    if (m->song != nullptr) {
        MusicSongStop(m->song);
        MusicSongClose(m->song);
    }
    m->song = nullptr;
    ZR_FREE(m->image);
    m->image = nullptr;
    return 0;
}

MusicData* GetMusicRecord(int music)
{
    // Without a sound device every lookup fails, so the functions that start with this lookup
    // return -1 even for a handle that exists.
    if (GetSoundDeviceKind() == 0) return nullptr;
    return GetHandleRecordOf<MusicData>(music, HTYPE_MUSIC);
}

template <class F>
void ForEachMusic(F f)
{
    HandleTable* table = GetHandleTable(HTYPE_MUSIC);
    if (table == nullptr || !table->initialised || table->count == 0) return;
    for (int slot = table->lowest; slot <= table->highest; ++slot) {
        MusicData* m = reinterpret_cast<MusicData*>(table->records[slot]);
        if (m != nullptr && m->song != nullptr) f(m);
    }
}

} // namespace

int CheckMidiFile(const void* image, size_t size)
{
    const unsigned char* p = static_cast<const unsigned char*>(image);
    if (p == nullptr || size < 14 || Be32(p) != 0x4D546864 /* MThd */) return -1;
    const uint32_t headerLength = Be32(p + 4);
    // Size is at least 14 here, so size - 8 cannot wrap. A length of 6 or more covers the three
    // 16-bit fields read next.
    if (headerLength < 6 || headerLength > size - 8) return -1;
    const unsigned format = Be16(p + 8), tracks = Be16(p + 10), division = Be16(p + 12);
    if (format > 2 || tracks == 0 || division == 0) return -1;
    unsigned found = 0;
    // Walks the chunks by their stated lengths. With a 6-byte header the first chunk is at 14; a
    // track of 20 bytes there moves on to 14 + 8 + 20 = 42, and a file of 42 bytes ends exactly.
    // Chunks of other kinds are stepped over, but one to seven stray bytes at the end refuse the
    // file.
    for (size_t at = 8 + static_cast<size_t>(headerLength); at < size;) {
        if (size - at < 8) return -1;
        const uint32_t length = Be32(p + at + 4);
        // Compared by subtraction, since adding a huge length to the offset could wrap where
        // size_t has 32 bits.
        if (length > size - at - 8) return -1;
        if (Be32(p + at) == 0x4D54726B /* MTrk */) ++found;
        at += 8 + static_cast<size_t>(length);
    }
    return found > 0 ? 0 : -1;
}

void InitMusicHandleType()
{
    InitHandleType(HTYPE_MUSIC, sizeof(MusicData), MUSIC_HANDLE_MAX, MusicInitRoutine, MusicDeleteRoutine, "ミュージック");
}

void ProcessMusicAll()
{
    ForEachMusic([](MusicData* m) { MusicSongService(m->song); });
}

void EndMusic()
{
    HandleTable* table = GetHandleTable(HTYPE_MUSIC);
    // Deleting the handles stops and closes their songs, which has to happen before the player
    // itself ends.
    if (table != nullptr && table->initialised) DeleteAllHandles(HTYPE_MUSIC, nullptr);
    MusicPlayerEnd();
}

int LoadMusicToHandle(const char* fileName)
{
    HandleOriginScope origin("LoadMusicToHandle", "%s", fileName != nullptr ? fileName : "");
    if (GetSoundDeviceKind() == 0 || fileName == nullptr) return -1;
    char name[LOG_NAME_BYTES];
    const char* logged = LogNameText(fileName, name);
    void* image = nullptr;
    size_t size = 0;
    if (ReadSoundFileImage(fileName, &image, &size) != 0) {
        WriteLogF("右記のＭＩＤＩファイルのオープンに失敗しました：%s", logged);
        return -1;
    }
    if (size > MAX_MIDI_FILE || CheckMidiFile(image, size) != 0) {
        ZR_FREE(image);
        WriteLogF("右記のファイルはＭＩＤＩファイルではありません：%s", logged);
        return -1;
    }
    const int handle = CreateHandle(HTYPE_MUSIC, -1);
    if (handle == -1) {
        ZR_FREE(image);
        return -1;
    }
    MusicData* m = GetMusicRecord(handle);
    // From here the record owns the image: a later failure only deletes the handle, whose delete
    // routine frees it. The earlier failures free it themselves.
    m->image = image;
    if (MusicSongOpen(image, size, &m->song) == MUSIC_ROUTE_NONE) {
        WriteLogF("右記のＭＩＤＩファイルを演奏する手段がありません：%s", logged);
        DeleteHandle(handle);
        return -1;
    }
    return handle;
}

int PlayMusicHandle(int music, int playType)
{
    MusicData* m = GetMusicRecord(music);
    if (m == nullptr) return -1;
    if (playType != PLAYMODE_BLOCKING && playType != PLAYMODE_BACKGROUND && playType != PLAYMODE_REPEAT) return -1;
    if (MusicSongPlay(m->song, playType == PLAYMODE_REPEAT) != 0) return -1;
    // Blocking play polls about every millisecond until the song ends, the handle stops being
    // valid (-1 is not 1) or PumpMessages returns nonzero; all three return 0.
    if (playType != PLAYMODE_BLOCKING) return 0;
    while (IsMusicPlaying(music) == 1 && PumpMessages() == 0) PlatformSleep(1);
    return 0;
}

int StopMusicHandle(int music)
{
    MusicData* m = GetMusicRecord(music);
    if (m == nullptr) return -1;
    return MusicSongStop(m->song);
}

int IsMusicPlaying(int music)
{
    MusicData* m = GetMusicRecord(music);
    if (m == nullptr) return -1;
    return MusicSongIsPlaying(m->song);
}

int DeleteMusicHandle(int music)
{
    if (GetMusicRecord(music) == nullptr) return -1;
    return DeleteHandle(music);
}

} // namespace Zorvik
