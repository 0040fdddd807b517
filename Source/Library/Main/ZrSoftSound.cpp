// ZrSoftSound: soft sounds and soft-sound players (see ZrSoftSound.h). Lock
// order: the soft-sound lock, then the sound lock (a player's stream).
#include "ZrSoftSound.h"

#include "ZrHandleOrigin.h"
#include "ZrLog.h"
#include "ZrMemory.h"
#include "ZrSound.h"

#include <Zorvik.h>

#include <string.h>

namespace Zorvik {

namespace {

// Both limits are inclusive and apply wherever MakeFormat runs: new soft sounds, new players and
// decoded files.
const int MIN_RATE = 1000;
const int MAX_RATE = 192000;

// The lock lives in the handle table, so the type must be registered before anything here takes
// it.
LOCK_RECORD* SoftSoundLock() { return &GetHandleTable(HTYPE_SOFTSOUND)->lock; }

// Builds the whole format from three numbers. For 2 channels, 16 bits and 44100 Hz the block is 2
// * 16 / 8 = 4 bytes and the byte rate 176400. On a refusal the output is left untouched.
int MakeFormat(int channels, int bits, int rate, SOUND_WAVEFORMAT* format)
{
    if ((channels != 1 && channels != 2) || (bits != 8 && bits != 16) || rate < MIN_RATE || rate > MAX_RATE) {
        WriteLog("ソフトサウンドで使用できないフォーマットです\n");
        return -1;
    }
    format->formatTag = SOUND_FORMAT_PCM;
    format->channels = static_cast<uint16_t>(channels);
    format->samplesPerSec = static_cast<uint32_t>(rate);
    format->bitsPerSample = static_cast<uint16_t>(bits);
    format->blockAlign = static_cast<uint16_t>(channels * bits / 8);
    format->avgBytesPerSec = format->blockAlign * format->samplesPerSec;
    format->extraSize = 0;
    return 0;
}

// Three fields are enough, because MakeFormat derives the block size and the byte rate from them.
int SameFormat(const SOUND_WAVEFORMAT* a, const SOUND_WAVEFORMAT* b)
{
    return a->channels == b->channels && a->bitsPerSample == b->bitsPerSample && a->samplesPerSec == b->samplesPerSec;
}

// One frame in the format: 16-bit samples signed, 8-bit ones 0..255.
void PackFrame(const SOUND_WAVEFORMAT* f, int first, int second, unsigned char* out)
{
    const int values[2] = {first, second};
    // Only as many values as the format has channels are written, so a mono frame ignores the
    // second one.
    for (int ch = 0; ch < f->channels; ++ch) {
        int v = values[ch];
        if (f->bitsPerSample == 8) {
            out[ch] = static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v);
        } else {
            // Clamping comes first so that loud values do not wrap: 40000 becomes 32767 and is
            // stored low byte first as FF 7F.
            v = v < -32768 ? -32768 : v > 32767 ? 32767 : v;
            out[2 * ch] = static_cast<unsigned char>(v & 0xFF);
            out[2 * ch + 1] = static_cast<unsigned char>((v >> 8) & 0xFF);
        }
    }
}

void UnpackFrame(const SOUND_WAVEFORMAT* f, const unsigned char* in, int* first, int* second)
{
    // Reverses PackFrame. The bytes FE FF combine to 65534, which the cast to int16_t turns into
    // -2; 8-bit samples stay 0 to 255.
    int values[2] = {0, 0};
    for (int ch = 0; ch < f->channels; ++ch)
        values[ch] = f->bitsPerSample == 8 ? in[ch] : static_cast<int16_t>(in[2 * ch] | (in[2 * ch + 1] << 8));
    // A mono sample is reported on both outputs, so callers need not treat mono apart.
    if (f->channels == 1) values[1] = values[0];
    if (first != nullptr) *first = values[0];
    if (second != nullptr) *second = values[1];
}

// Soft sounds and players share one handle type, and isPlayer tells them apart. This lookup
// refuses players, which have no sample memory.
SoftSoundData* SampleStore(int softSound)
{
    SoftSoundData* s = GetSoftSoundRecord(softSound);
    return s != nullptr && !s->isPlayer ? s : nullptr;
}

SoftSoundData* Player(int player)
{
    SoftSoundData* s = GetSoftSoundRecord(player);
    return s != nullptr && s->isPlayer ? s : nullptr;
}

// A new soft sound of sampleCount frames of silence. Handle or -1.
int CreateSampleStore(const SOUND_WAVEFORMAT* format, int sampleCount)
{
    // The product is formed in 64 bits so that the limit can be tested: 1000000000 frames of 4
    // bytes make 4000000000, which an int could not hold.
    const int64_t bytes = static_cast<int64_t>(sampleCount) * format->blockAlign;
    if (sampleCount <= 0 || bytes > 0x7FFFFFFF) {
        WriteLog("ソフトサウンドの長さが不正です\n");
        return -1;
    }
    const int handle = CreateHandle(HTYPE_SOFTSOUND, -1);
    if (handle == -1) return -1;
    SoftSoundData* s = GetSoftSoundRecord(handle);
    s->format = *format;
    s->samples = static_cast<unsigned char*>(ZR_ALLOC(static_cast<size_t>(bytes)));
    if (s->samples == nullptr) {
        WriteLog("ソフトサウンドのメモリ領域の確保に失敗しました\n");
        DeleteHandle(handle);
        return -1;
    }
    // Silence is the middle of the sample range: 0x80 for unsigned 8-bit samples and 0 for signed
    // 16-bit ones.
    memset(s->samples, format->bitsPerSample == 8 ? 0x80 : 0, static_cast<size_t>(bytes));
    s->sampleCount = sampleCount;
    return handle;
}

// The player's stream reads its queue (under the soft-sound lock); silence
// pads what the program has not queued yet.
size_t ReadQueue(void* user, void* buffer, size_t bytes)
{
    SoftSoundData* p = static_cast<SoftSoundData*>(user);
    int n = p->queue.size < static_cast<int>(bytes) ? p->queue.size : static_cast<int>(bytes);
    // Cuts the amount to whole frames so the channels cannot swap places: 10 available bytes with
    // a 4-byte block give 8.
    n -= n % p->format.blockAlign;
    if (n <= 0 || RingBufferGet(&p->queue, buffer, n, 0) != 0) return 0;
    return static_cast<size_t>(n);
}

// Tells ReadEntry that a short read is a pause and not the end. An empty queue then yields silence
// and the stream keeps running until it is stopped.
int NeverEnds(void*) { return 0; }

SoundData* PlayerStream(const SoftSoundData* p) { return GetSoundRecord(p->stream); }

// Calls f for every player, under the soft-sound lock.
template <class F>
void ForEachPlayer(F f)
{
    // The table is tested first because the lock is part of it, and sound may not have been
    // started yet.
    HandleTable* table = GetHandleTable(HTYPE_SOFTSOUND);
    if (table == nullptr || !table->initialised) return;
    ZR_ENTER_LOCK(SoftSoundLock());
    if (table->count > 0)
        for (int slot = table->lowest; slot <= table->highest; ++slot) {
            SoftSoundData* s = reinterpret_cast<SoftSoundData*>(table->records[slot]);
            if (s != nullptr && s->isPlayer) f(s);
        }
    ZR_LEAVE_LOCK(SoftSoundLock());
}

void SoftSoundInitRoutine(HandleHeader* record)
{
    SoftSoundData* s = reinterpret_cast<SoftSoundData*>(record);
    // -1 stands for "no stream"; the delete routine relies on it, since plain soft sounds never
    // get one.
    s->stream = -1;
    RingBufferInit(&s->queue);
}

int SoftSoundDeleteRoutine(HandleHeader* record)
{
    SoftSoundData* s = reinterpret_cast<SoftSoundData*>(record);
    // The stream goes first: its source holds a pointer to this record and reads the queue
    // released below.
    if (s->stream != -1) DeleteSoundHandle(s->stream);
    s->stream = -1;
    RingBufferRelease(&s->queue);
    ZR_FREE(s->samples);
    s->samples = nullptr;
    return 0;
}

} // namespace

// ---- Subsystem --------------------------------------------------------------------------

void InitSoftSoundHandleType()
{
    InitHandleType(HTYPE_SOFTSOUND, sizeof(SoftSoundData), SOFTSOUND_HANDLE_MAX, SoftSoundInitRoutine,
                   SoftSoundDeleteRoutine, "ソフトサウンド");
}

SoftSoundData* GetSoftSoundRecord(int softSound)
{
    // While the sound system is stopped every soft-sound handle counts as invalid, so callers need
    // no test of their own.
    if (GetSoundDeviceKind() == 0) return nullptr;
    return GetHandleRecordOf<SoftSoundData>(softSound, HTYPE_SOFTSOUND);
}

void ServiceSoftSoundPlayers()
{
    // Refilling calls ReadQueue, which needs the soft-sound lock that ForEachPlayer holds. This is
    // why RefillAllStreams leaves internal streams to this pass.
    ForEachPlayer([](SoftSoundData* p) {
        SoundData* stream = PlayerStream(p);
        if (p->playing && !p->pausedByApp && stream != nullptr && stream->streamPlaying) RefillStreamSound(stream);
    });
}

void PauseSoftSoundPlayers()
{
    ForEachPlayer([](SoftSoundData* p) {
        // The playing flag stays set during the pause; pausedByApp alone marks what
        // ResumeSoftSoundPlayers must start again and keeps the service pass from refilling
        // meanwhile.
        if (!p->playing || p->pausedByApp) return;
        StopSoundHandle(p->stream);
        p->pausedByApp = 1;
    });
}

void ResumeSoftSoundPlayers()
{
    ForEachPlayer([](SoftSoundData* p) {
        if (!p->pausedByApp) return;
        p->pausedByApp = 0;
        // Goes on from what the device ring still holds.
        StartStreamSoundRecord(PlayerStream(p), 0);
    });
}

// ---- Soft sounds --------------------------------------------------------------------------

int MakeSoftSound(int channels, int bitsPerSample, int samplesPerSec, int sampleCount)
{
    HandleOriginScope origin("MakeSoftSound", "%d ch, %d bit, %d Hz, %d samples", channels, bitsPerSample, samplesPerSec, sampleCount);
    SOUND_WAVEFORMAT format;
    if (GetSoundDeviceKind() == 0 || MakeFormat(channels, bitsPerSample, samplesPerSec, &format) != 0) return -1;
    return CreateSampleStore(&format, sampleCount);
}

static void LogSoftSoundFailure(const char* fileName)
{
    char name[LOG_NAME_BYTES];
    WriteLogF("右記の音声ファイルをソフトサウンドとして読み込めませんでした：%s", LogNameText(fileName, name));
}

int LoadSoftSound(const char* fileName)
{
    HandleOriginScope origin("LoadSoftSound", "%s", fileName != nullptr ? fileName : "");
    if (GetSoundDeviceKind() == 0 || fileName == nullptr) return -1;
    SOUND_WAVEFORMAT format;
    void* pcm = nullptr;
    size_t size = 0;
    if (DecodeSoundFileToPcm(fileName, &format, &pcm, &size) != 0) {
        LogSoftSoundFailure(fileName);
        return -1;
    }
    SOUND_WAVEFORMAT own;
    int handle = -1;
    // The decoded format is checked and rebuilt under the soft-sound limits, so a file that
    // decodes to more than two channels is refused here.
    if (MakeFormat(format.channels, format.bitsPerSample, static_cast<int>(format.samplesPerSec), &own) == 0 &&
        size / own.blockAlign <= 0x7FFFFFFF / own.blockAlign) {
        handle = CreateSampleStore(&own, static_cast<int>(size / own.blockAlign));
        // A trailing partial frame is dropped: 1003 bytes with a 4-byte block make 250 frames, and
        // 1000 bytes are copied.
        if (handle != -1) memcpy(GetSoftSoundRecord(handle)->samples, pcm, size - size % own.blockAlign);
    }
    // The soft sound has its own copy by now, so the decoder's memory is freed on success and
    // failure alike.
    ZR_FREE(pcm);
    if (handle == -1) LogSoftSoundFailure(fileName);
    return handle;
}

int DeleteSoftSound(int softSound)
{
    if (GetSoftSoundRecord(softSound) == nullptr) return -1;
    return DeleteHandle(softSound);
}

int GetSoftSoundSampleCount(int softSound)
{
    SoftSoundData* s = SampleStore(softSound);
    return s != nullptr ? s->sampleCount : -1;
}

int GetSoftSoundFormat(int softSound, int* channels, int* bitsPerSample, int* samplesPerSec)
{
    // Uses the general lookup, so the format can be asked of players too, unlike the sample count.
    SoftSoundData* s = GetSoftSoundRecord(softSound);
    if (s == nullptr) return -1;
    if (channels != nullptr) *channels = s->format.channels;
    if (bitsPerSample != nullptr) *bitsPerSample = s->format.bitsPerSample;
    if (samplesPerSec != nullptr) *samplesPerSec = static_cast<int>(s->format.samplesPerSec);
    return 0;
}

int ReadSoftSoundData(int softSound, int sampleIndex, int* channel1, int* channel2)
{
    SoftSoundData* s = SampleStore(softSound);
    if (s == nullptr || sampleIndex < 0 || sampleIndex >= s->sampleCount) return -1;
    // The frame's byte offset is its index times the block size; frame 100 of a 4-byte format
    // starts at byte 400.
    UnpackFrame(&s->format, s->samples + static_cast<size_t>(sampleIndex) * s->format.blockAlign, channel1, channel2);
    return 0;
}

int WriteSoftSoundData(int softSound, int sampleIndex, int channel1, int channel2)
{
    SoftSoundData* s = SampleStore(softSound);
    if (s == nullptr || sampleIndex < 0 || sampleIndex >= s->sampleCount) return -1;
    PackFrame(&s->format, channel1, channel2, s->samples + static_cast<size_t>(sampleIndex) * s->format.blockAlign);
    return 0;
}

int LoadSoundFromSoftSound(int softSound, int bufferCount)
{
    HandleOriginScope origin("LoadSoundFromSoftSound", "%08x", static_cast<unsigned>(softSound));
    SoftSoundData* s = SampleStore(softSound);
    if (s == nullptr) return -1;
    // CreateSoundFromPcm copies the samples, so later writes to the soft sound or its deletion do
    // not change the sound made here.
    return CreateSoundFromPcm(&s->format, s->samples, static_cast<size_t>(s->sampleCount) * s->format.blockAlign,
                              bufferCount);
}

// ---- Players --------------------------------------------------------------------------------

int MakeSoftSoundPlayer(int channels, int bitsPerSample, int samplesPerSec)
{
    HandleOriginScope origin("MakeSoftSoundPlayer", "%d ch, %d bit, %d Hz", channels, bitsPerSample, samplesPerSec);
    SOUND_WAVEFORMAT format;
    if (GetSoundDeviceKind() == 0 || MakeFormat(channels, bitsPerSample, samplesPerSec, &format) != 0) return -1;
    const int handle = CreateHandle(HTYPE_SOFTSOUND, -1);
    if (handle == -1) return -1;
    SoftSoundData* p = GetSoftSoundRecord(handle);
    p->isPlayer = 1;
    p->format = format;
    SOUND_PCM_SOURCE source = {};
    // The source keeps the record's address, so the record has to outlive its stream;
    // SoftSoundDeleteRoutine keeps that order.
    source.user = p;
    source.Read = ReadQueue;
    source.AtEnd = NeverEnds;
    p->stream = CreateStreamSoundFromSource(&format, &source);
    if (p->stream == -1) {
        WriteLog("ソフトサウンドプレイヤーの作成に失敗しました\n");
        DeleteHandle(handle);
        return -1;
    }
    // Takes the stream out of the general refill, pause and resume passes, which skip internal
    // sounds. Players get passes of their own under the soft-sound lock.
    GetSoundRecord(p->stream)->internalUse = 1;
    return handle;
}

int AddOneSampleToSoftSoundPlayer(int player, int channel1, int channel2)
{
    SoftSoundData* p = Player(player);
    if (p == nullptr) return -1;
    // Four bytes hold the largest frame the format check allows, two channels of 16 bits.
    unsigned char frame[4];
    PackFrame(&p->format, channel1, channel2, frame);
    ZR_ENTER_LOCK(SoftSoundLock());
    const int result = RingBufferPut(&p->queue, frame, p->format.blockAlign);
    ZR_LEAVE_LOCK(SoftSoundLock());
    return result;
}

int AddSoftSoundToPlayer(int player, int softSound)
{
    SoftSoundData* p = Player(player);
    SoftSoundData* s = SampleStore(softSound);
    if (p == nullptr || s == nullptr) return -1;
    // The bytes are queued as they are, without conversion, so a different rate or sample size
    // would play wrongly.
    if (!SameFormat(&p->format, &s->format)) {
        WriteLogF("フォーマットの違う音声データは同時に使うことは出来ません");
        return -1;
    }
    const int64_t bytes = static_cast<int64_t>(s->sampleCount) * s->format.blockAlign;
    ZR_ENTER_LOCK(SoftSoundLock());
    // Subtracting the queued size from the limit keeps the test itself from overflowing; a sound
    // that does not fit is refused whole.
    const int result = bytes <= 0x7FFFFFFF - p->queue.size ? RingBufferPut(&p->queue, s->samples, static_cast<int>(bytes)) : -1;
    ZR_LEAVE_LOCK(SoftSoundLock());
    return result;
}

int StartSoftSoundPlayer(int player)
{
    SoftSoundData* p = Player(player);
    if (p == nullptr) return -1;
    ZR_ENTER_LOCK(SoftSoundLock());
    int result = 0;
    if (!p->playing) {
        // A restart empties the stream ring's state and fills it from the queue, so playback opens
        // with the oldest data still queued.
        result = StartStreamSoundRecord(PlayerStream(p), 1);
        p->playing = result == 0;
        p->pausedByApp = 0;
    }
    ZR_LEAVE_LOCK(SoftSoundLock());
    return result;
}

namespace {

// Stops the player, dropping what is queued when asked to. 0 or -1.
int StopPlayer(int player, int dropQueue)
{
    SoftSoundData* p = Player(player);
    if (p == nullptr) return -1;
    ZR_ENTER_LOCK(SoftSoundLock());
    // Data the ring took before the stop is no longer in the queue, so the next start does not
    // play it again.
    StopSoundHandle(p->stream);
    p->playing = 0;
    p->pausedByApp = 0;
    if (dropQueue) RingBufferDiscard(&p->queue, p->queue.size);
    ZR_LEAVE_LOCK(SoftSoundLock());
    return 0;
}

} // namespace

int StopSoftSoundPlayer(int player) { return StopPlayer(player, 0); }

int IsSoftSoundPlayerPlaying(int player)
{
    SoftSoundData* p = Player(player);
    // Stays 1 while the player is only paused by window deactivation.
    return p != nullptr ? p->playing : -1;
}

int GetSoftSoundPlayerQueuedSamples(int player)
{
    SoftSoundData* p = Player(player);
    if (p == nullptr) return -1;
    ZR_ENTER_LOCK(SoftSoundLock());
    // Counts frames still in the queue; those already moved into the stream ring are not included.
    const int samples = p->queue.size / p->format.blockAlign;
    ZR_LEAVE_LOCK(SoftSoundLock());
    return samples;
}

int ResetSoftSoundPlayer(int player) { return StopPlayer(player, 1); }

} // namespace Zorvik
