// ZrSoundTrack: a movie's sound track as a stream sound fed by a decoder of
// the movie's own file, so that it starts anywhere in the track.
#include "ZrSoundTrack.h"

#include "ZrFile.h"
#include "ZrMemory.h"
#include "ZrSound.h"
#include "ZrSoundConvert.h"
#include "ZrTime.h" // GetMicroCount

#include <Zorvik.h>

namespace Zorvik {

namespace {

struct SOUND_TRACK {
    FileStream stream;
    SOUNDCONV conv;
    int loop;
    int atEnd;
    int playFrom;           // milliseconds of the track where it began
    // The device reports what it has played in steps (a mixing period, a
    // few submitted pieces at once), so a report may lag what has been
    // played by some tens of milliseconds, never lead it. The position runs
    // on the clock from an anchor that is put on the device's report when
    // the report is ahead (a device faster than the clock) or more than
    // TRACK_STALL_MS behind (a device that stalled).
    int anchored;
    int64_t anchorPosition; // milliseconds of the track
    long long anchorTime;   // microseconds
};

const int64_t TRACK_STALL_MS = 100;

// Tracks by sound handle: the sound module owns the source once it is made.
SOUND_TRACK* TrackOf(int sound)
{
    SoundData* data = GetSoundRecord(sound);
    // The source type is tested first because user can be read as a track only for a callback
    // source.
    if (data == nullptr || data->entryCount < 1 || data->entries[0].sourceType != STREAM_SOURCE_CALLBACK) return nullptr;
    return static_cast<SOUND_TRACK*>(data->entries[0].source.user);
}

size_t ReadTrack(void* user, void* buffer, size_t bytes)
{
    SOUND_TRACK* track = static_cast<SOUND_TRACK*>(user);
    size_t got = ReadSoundConvert(&track->conv, buffer, bytes);
    // With 4096 bytes asked and 1000 left, a looping track seeks to 0 and adds 3096 from its
    // start. It wraps once per call, so a very short track may still return less.
    if (got < bytes && track->loop) {
        SeekSoundConvert(&track->conv, 0);
        got += ReadSoundConvert(&track->conv, static_cast<char*>(buffer) + got, bytes - got);
    }
    // A short read does not mark the end; only a read that yields nothing does.
    if (got == 0) track->atEnd = 1;
    return got;
}

int TrackAtEnd(void* user) { return static_cast<SOUND_TRACK*>(user)->atEnd; }

void ReleaseTrack(void* user)
{
    SOUND_TRACK* track = static_cast<SOUND_TRACK*>(user);
    // The decoder's state goes first, then the stream, which TerminateSoundConvert leaves open,
    // and last the record that holds both.
    TerminateSoundConvert(&track->conv);
    CloseFileStream(&track->stream);
    ZR_FREE(track);
}

int BytesOf(const SOUND_TRACK* track, int milliseconds)
{
    const SOUND_WAVEFORMAT& f = track->conv.outFormat;
    // Dividing before multiplying by blockAlign keeps the result on a frame boundary: 1500 ms at
    // 44100 Hz with 4-byte frames is 66150 samples, so 264600 bytes.
    return static_cast<int>(static_cast<int64_t>(milliseconds) * f.samplesPerSec / 1000 * f.blockAlign);
}

} // namespace

int LoadSoundTrack(const char* fileName)
{
    if (GetSoundDeviceKind() == 0) return -1;
    SOUND_TRACK* track = static_cast<SOUND_TRACK*>(ZR_ALLOC_ZERO(sizeof(SOUND_TRACK)));
    if (track == nullptr) return -1;
    if (OpenFileToStream(&track->stream, fileName, 0, 0) == -1) {
        ZR_FREE(track);
        return -1;
    }
    // The track is Vorbis in the movie's Ogg file: the other decoders would
    // only read the whole movie to refuse it.
    SOUNDCONV_OPTIONS options = {};
    options.disableBits = SOUNDCONV_DISABLE_WAVE | SOUNDCONV_DISABLE_ACM | SOUNDCONV_DISABLE_MP3 | SOUNDCONV_DISABLE_DSHOW;
    if (SetupSoundConvert(&track->conv, &track->stream, &options) != 0) {
        CloseFileStream(&track->stream);
        ZR_FREE(track);
        return -1;
    }
    const SOUND_PCM_SOURCE source = {track, ReadTrack, TrackAtEnd, ReleaseTrack};
    const int sound = CreateStreamSoundFromSource(&track->conv.outFormat, &source);
    if (sound == -1) ReleaseTrack(track);
    return sound;
}

int GetSoundTrackLength(int sound)
{
    const SOUND_TRACK* track = TrackOf(sound);
    if (track == nullptr) return -1;
    const SOUND_WAVEFORMAT& f = track->conv.outFormat;
    const int64_t bytesPerSecond = static_cast<int64_t>(f.samplesPerSec) * f.blockAlign;
    // For example, 882000 bytes at 176400 bytes per second give 5000 ms.
    return bytesPerSecond > 0 ? static_cast<int>(GetSoundConvertTotalSize(&track->conv) * 1000 / bytesPerSecond) : -1;
}

int GetSoundTrackPosition(int sound)
{
    SOUND_TRACK* track = TrackOf(sound);
    if (track == nullptr) return -1;
    // The device's position, carried on by the clock between its reports.
    const int64_t played = GetStreamSoundPlayedBytes(sound);
    const SOUND_WAVEFORMAT& f = track->conv.outFormat;
    const int64_t bytesPerSecond = static_cast<int64_t>(f.samplesPerSec) * f.blockAlign;
    if (played < 0 || bytesPerSecond <= 0) return -1;
    const long long now = GetMicroCount();
    const int64_t device = track->playFrom + played * 1000 / bytesPerSecond;
    int64_t position = track->anchorPosition + (now - track->anchorTime) / 1000;
    if (!track->anchored || device > position || position - device > TRACK_STALL_MS) {
        track->anchored = 1;
        track->anchorPosition = position = device;
        track->anchorTime = now;
    }
    const int length = GetSoundTrackLength(sound);
    if (track->loop && length > 0) position %= length;
    return static_cast<int>(position);
}

int IsSoundTrackPlaying(int sound) { return IsSoundPlaying(sound) == 1; }

int PlaySoundTrack(int sound, int fromMilliseconds, int loop)
{
    SOUND_TRACK* track = TrackOf(sound);
    if (track == nullptr) return -1;
    StopSoundHandle(sound);
    // The service thread reads the source only while the sound plays.
    if (SeekSoundConvert(&track->conv, BytesOf(track, fromMilliseconds)) != 0) return -1;
    track->loop = loop;
    track->atEnd = 0;
    track->playFrom = fromMilliseconds;
    track->anchored = 0;
    const int result = PlaySoundHandle(sound, loop ? PLAYMODE_REPEAT : PLAYMODE_BACKGROUND, 1);
    return result;
}

int StopSoundTrack(int sound) { return StopSoundHandle(sound); }

int SetSoundTrackVolume(int sound, int volume) { return SetSoundVolume(sound, volume); }

int DeleteSoundTrack(int sound) { return DeleteSoundHandle(sound); }

} // namespace Zorvik
