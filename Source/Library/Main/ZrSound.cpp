// ZrSound: sound handles, playback and the stream ring (see ZrSound.h). The
// device is reached only through the SOUND_BACKEND table; the handle table
// lock of HTYPE_SOUND is the sound lock that the service thread, play, stop
// and source changes share.
#include "ZrSound.h"

#include "ZrASyncLoad.h"
#include "ZrHandleOrigin.h"
#include "ZrLibrary.h"
#include "ZrLog.h"
#include "ZrMemory.h"
#include "ZrMusic.h"
#include "ZrPlatform.h"
#include "ZrSoftSound.h"
#include "ZrSoundNoDevice.h"
#include "ZrThreadPlatform.h"
#include "ZrTime.h"

#include <Zorvik.h>

#include <math.h>
#include <stdlib.h>
#include <string.h>

namespace Zorvik {

namespace {

// State of one run of the sound system. InitSoundSystem and TermSoundSystem both zero it and carry
// over only acmLoaded, so anything that must survive a restart is kept in the variables after it.
struct SOUND_SYSTEM {
    int started;
    int deviceKind;
    const SOUND_BACKEND* backend;
    SOUND_DEVICE_SETTINGS settings;
    int threadRunning;
    PLATFORM_THREAD thread;
    // Raised by TermSoundSystem; the service thread looks at it once per round.
    ATOMIC_FLAG stopRequest;
    // Sentinel nodes of the list that RefillAllStreams walks. A stream joins when its first source
    // is attached and leaves when its handle is deleted.
    HandleListNode streamHead, streamTail;
    HandleListNode playHead, playTail; // auto-release sounds that were played
    // The converter module has its own load and unload calls, so this flag is saved around each
    // zeroing of the structure.
    int acmLoaded;
    SOUND_3D_LISTENER listener;
    // Set only for the XAudio2 device kind with a backend that offers SetReverb; otherwise
    // GetSoundReverbNative answers null.
    int reverbReady;
    SOUND_REVERB_NATIVE reverb[SOUND_REVERB_PRESET_COUNT];
};

SOUND_SYSTEM Sound = {};
const SOUND_BACKEND* InstalledBackend = nullptr;
// -1 leaves the choice to the processor count; 0 or more is taken as the answer itself.
int UseServiceThread = -1;
int UseDirectMusic = 0;
int SimulatedPlayback = 0;
// Settings the next start reads; 0 means the default.
int OutputRateSetting = 0;
int SoftwareMixingSetting = 0;
float DistanceScaleSetting = 0.0f;
// InitSoundSystem puts these defaults back on every start, so choices made before a start do not
// last.
SoundLoadSettings LoadSettings = {0, 0, 0, 2, 0};
// Copied into each handle by CreateSoundHandle, so a change affects later sounds only.
int Create3DFlag = 0;
int CreateAutoReleaseFlag = 0;
// A 3D sound is heard up to this distance until the program says otherwise.
const float DEFAULT_3D_RADIUS = 100.0f;

const SOUND_BACKEND* Backend() { return Sound.backend; }
// The lock belongs to the handle table of HTYPE_SOUND and can be used only once that type is
// registered.
LOCK_RECORD* SoundLock() { return &GetHandleTable(HTYPE_SOUND)->lock; }

// ---- Levels -------------------------------------------------------------------------------

void ApplyLevels(SoundBuffer* buffer)
{
    if (buffer->device == nullptr) return;
    SOUND_BUFFER_LEVELS levels;
    // The backend's own 3D is tried first. If it is missing or returns non-zero, the emulated
    // channel volumes are used instead.
    const int native3D = buffer->is3D && Backend()->Set3D != nullptr &&
                         Backend()->Set3D(buffer->device, &Sound.listener, &buffer->emitter) == 0;
    if (buffer->is3D && !native3D) {
        // Works on a copy, so the distance loss never gets into the stored volumes. Written back,
        // it would be applied again at each update and the sound would keep fading.
        SoundBuffer placed = *buffer;
        Sound3DChannelVolumes(&buffer->emitter, buffer->volume[0], buffer->volume[1], &placed.volume[0],
                              &placed.volume[1]);
        ComputeSoundBufferLevels(&placed, &levels);
    } else {
        ComputeSoundBufferLevels(buffer, &levels);
    }
    Backend()->SetLevels(buffer->device, &levels);
    Backend()->SetFrequency(buffer->device, buffer->frequency);
}

void Make3D(SoundBuffer* buffer)
{
    // The emulation has to be computed before ApplyLevels, which may read its results from the
    // emitter.
    buffer->is3D = 1;
    InitSound3DEmitter(&buffer->emitter, DEFAULT_3D_RADIUS);
    ComputeSound3DEmulation(&Sound.listener, &buffer->emitter);
    ApplyLevels(buffer);
}

void InitBufferLevels(SoundBuffer* buffer)
{
    buffer->pan = 0;
    // Volumes count down from 0, which is full level, to -10000. A frequency of -1 means that none
    // has been set.
    for (int& v : buffer->volume) v = 0;
    buffer->frequency = -1;
}

// ---- Buffers ---------------------------------------------------------------------------------

void ReleaseSoundBuffer(SoundBuffer* buffer)
{
    if (buffer->device != nullptr) {
        Backend()->Stop(buffer->device);
        Backend()->ReleaseBuffer(buffer->device);
    }
    // Clears valid and device too, so another pass over the same slot finds nothing to release.
    memset(buffer, 0, sizeof(*buffer));
}

int CreateSoundBuffer(SoundBuffer* buffer, const SOUND_WAVEFORMAT* format, uint32_t bytes, int flags)
{
    memset(buffer, 0, sizeof(*buffer));
    InitBufferLevels(buffer);
    const int full = flags | SOUNDBUF_FREQUENCY | SOUNDBUF_GLOBAL;
    // Asks first for a buffer with frequency control and global focus, then again with the
    // caller's flags alone for a device that refuses the extras.
    if (Backend()->CreateBuffer(format, bytes, full, &buffer->device) != 0 &&
        Backend()->CreateBuffer(format, bytes, flags, &buffer->device) != 0) {
        buffer->device = nullptr;
        return -1;
    }
    buffer->valid = 1;
    buffer->format = *format;
    // The length is in frames, not bytes: 176400 bytes with a 4-byte block give 44100.
    buffer->length = bytes / format->blockAlign;
    ApplyLevels(buffer);
    return 0;
}

int BufferPlaying(const SoundBuffer* buffer)
{
    // Only an answer of exactly 1 counts, so an error from the backend reads as not playing.
    return buffer->valid && buffer->device != nullptr && Backend()->IsPlaying(buffer->device) == 1;
}

// ---- Stream entries --------------------------------------------------------------------------

void ReleaseEntry(StreamEntry* entry)
{
    // Taken down from the top: the converter reads from the stream, and the stream may read from
    // the image. Freeing the image earlier would pull memory from under them.
    if (entry->conv.initialised) TerminateSoundConvert(&entry->conv);
    if (entry->streamOpen) CloseFileStream(&entry->stream);
    ZR_FREE(entry->image);
    if (entry->sourceType == STREAM_SOURCE_CALLBACK && entry->source.Release != nullptr)
        entry->source.Release(entry->source.user);
    memset(entry, 0, sizeof(*entry));
}

void RewindEntry(StreamEntry* entry)
{
    // A callback source has no way back to its start, so it simply goes on from where it is.
    if (entry->sourceType != STREAM_SOURCE_CALLBACK) SeekSoundConvert(&entry->conv, 0);
}

// Reads up to size bytes of the current entry, honouring its loop end. 0 when
// the entry is used up.
size_t ReadEntry(SoundData* s, StreamEntry* entry, unsigned char* out, size_t size, int* padded)
{
    *padded = 0;
    if (entry->sourceType == STREAM_SOURCE_CALLBACK) {
        size_t got = entry->source.Read(entry->source.user, out, size);
        // Caps the answer of a source that claims more than it was asked for, as the sizes
        // computed below depend on it.
        if (got > size) got = size;
        if (got < size && !entry->source.AtEnd(entry->source.user)) {
            // No data yet: silence keeps the ring going until the source catches up.
            memset(out + got, s->format.bitsPerSample == 8 ? 0x80 : 0, size - got);
            *padded = 1;
            // The padding counts as delivered, so the caller sees a full read and does not move on
            // to another entry.
            return size;
        }
        return got;
    }
    if (entry->loopEnd >= 0) {
        // The loop end is in frames and the position in bytes. With a loop end of 1000, a 4-byte
        // block and position 3600, 400 bytes are left; at 4000 the entry reports 0.
        const int64_t end = entry->loopEnd * entry->conv.outFormat.blockAlign;
        const int64_t left = end - entry->conv.position;
        if (left <= 0) return 0;
        if (static_cast<int64_t>(size) > left) size = static_cast<size_t>(left);
    }
    return ReadSoundConvert(&entry->conv, out, size);
}

// Next entry after the current one ends: the following one, or the first
// looping one again; -1 when all data is used.
int NextEntry(SoundData* s)
{
    // With three entries of which only entry 1 loops, the order is 0, 1, 2, 1, 2 and so on: the
    // later entries play before the loop returns. Without a looping entry, playLoop starts again
    // at 0.
    if (s->entryIndex + 1 < s->entryCount) return s->entryIndex + 1;
    for (int i = 0; i < s->entryCount; ++i)
        if (s->entries[i].loop) return i;
    return s->playLoop ? 0 : -1;
}

// Fills size bytes of PCM from the entries; the rest after the end is silence.
// Returns the bytes of real data.
size_t ReadStreamData(SoundData* s, unsigned char* out, size_t size)
{
    size_t done = 0;
    int emptyTurns = 0;
    // Once finishing is set no entry is read any more, and later calls deliver silence only.
    while (done < size && !s->finishing) {
        int padded = 0;
        const size_t got = ReadEntry(s, &s->entries[s->entryIndex], out + done, size - done, &padded);
        done += got;
        // Any data resets the count, so only an unbroken run of empty entries ends the stream.
        if (got > 0) emptyTurns = 0;
        if (done == size) break;
        const int next = NextEntry(s);
        // Entries that give nothing at all end the data instead of spinning.
        if (next < 0 || ++emptyTurns > s->entryCount) {
            s->finishing = 1;
            break;
        }
        s->entryIndex = next;
        // The next entry may have been played before, so it is rewound each time it is entered.
        RewindEntry(&s->entries[next]);
    }
    if (done < size) memset(out + done, s->format.bitsPerSample == 8 ? 0x80 : 0, size - done);
    return done;
}

// Writes n bytes of stream data into the ring at the write position, wrapping.
void WriteRing(SoundData* s, uint32_t n)
{
    unsigned char piece[16384];
    const uint32_t block = s->format.blockAlign;
    // The largest multiple of the block size that fits the piece: 16384 for a 4-byte block, 16380
    // for a 6-byte one. Frames are thus never split between pieces.
    const uint32_t pieceSize = block <= sizeof(piece) ? sizeof(piece) - sizeof(piece) % block : 0;
    // Only this local copy moves; RefillStreamSound updates writePosition after the call.
    uint32_t at = static_cast<uint32_t>(s->writePosition);
    // Formats are checked before a ring is made; a piece of no whole block could never advance.
    if (pieceSize == 0) return;
    while (n > 0) {
        uint32_t want = n < pieceSize ? n : pieceSize;
        // Stops at the end of the ring and carries on from 0. In a ring of 176400 bytes, 1000
        // bytes at 176000 become 400 there and 600 at the start.
        if (at + want > s->ringSize) want = s->ringSize - at;
        const int wasFinishing = s->finishing;
        const size_t real = ReadStreamData(s, piece, want);
        // Noted only in the piece where the data runs out. Later pieces are pure silence and must
        // not move the end position that the stop test uses.
        if (!wasFinishing && s->finishing) s->endPosition = static_cast<int>((at + real) % s->ringSize);
        if (s->finishing) s->silenceWritten += static_cast<int>(want - real);
        // Counts real data without the closing silence; GetStreamSoundPlayedBytes subtracts the
        // unplayed part from it.
        s->ringDataWritten += static_cast<int64_t>(real);
        Backend()->WriteBuffer(s->buffers[0].device, at, piece, want);
        at = (at + want) % s->ringSize;
        n -= want;
    }
}

int InCircularWindow(uint32_t p, uint32_t start, uint32_t end)
{
    // The start is included and the end is not, so equal ends mean an empty window. When start
    // lies after end the window wraps: from 900 to 100, positions 950 and 50 are inside and 500 is
    // not.
    if (start <= end) return p >= start && p < end;
    return p >= start || p < end;
}

void ResetStreamState(SoundData* s)
{
    s->streamPlaying = 0;
    s->finishing = 0;
    // The fresh mark makes the next RefillStreamSound fill the ring from offset 0 without asking
    // the device for its cursor.
    s->writePosition = STREAM_FRESH;
    s->windowStart = 0;
    s->endPosition = 0;
    s->silenceWritten = 0;
    s->ringDataWritten = 0;
    s->entryIndex = 0;
    for (int i = 0; i < s->entryCount; ++i) RewindEntry(&s->entries[i]);
}

void StopStream(SoundData* s)
{
    // Write position and entry positions are kept, so a later play without restart goes on from
    // what the ring still holds.
    if (s->buffers[0].device != nullptr) Backend()->Stop(s->buffers[0].device);
    s->streamPlaying = 0;
    s->finishing = 0;
}

// Membership of one of the process-wide lists, with its flag.
void JoinList(HandleListNode* head, HandleListNode* node, int* member, SoundData* s)
{
    // The member flag makes joining twice harmless; linking a node that is already linked would
    // damage the list.
    if (*member) return;
    LinkHandleNode(head, node, s->header.handle, s);
    *member = 1;
}

void LeaveList(HandleListNode* node, int* member)
{
    if (!*member) return;
    UnlinkHandleNode(node);
    *member = 0;
}

void LinkStream(SoundData* s) { JoinList(&Sound.streamHead, &s->streamNode, &s->inStreamList, s); }
void UnlinkStream(SoundData* s) { LeaveList(&s->streamNode, &s->inStreamList); }
void LinkPlay(SoundData* s) { JoinList(&Sound.playHead, &s->playNode, &s->inPlayList, s); }
void UnlinkPlay(SoundData* s) { LeaveList(&s->playNode, &s->inPlayList); }

// Also finds a record whose deletion waits for the users of its ring.
SoundData* RawSoundRecord(int handle) { return GetHandleRecordOf<SoundData>(handle, HTYPE_SOUND); }

// The record whose ring a stream plays through.
SoundData* RingOwnerOf(SoundData* s)
{
    // A stream that was never shared, and an owner itself, have ringOwner -1 and are their own
    // answer.
    if (s->ringOwner < 0) return s;
    SoundData* owner = RawSoundRecord(s->ringOwner);
    return owner != nullptr ? owner : s;
}

void ReleaseEntries(SoundData* s)
{
    for (int i = 0; i < s->entryCount; ++i) ReleaseEntry(&s->entries[i]);
    s->entryCount = 0;
}

// A user of another handle's ring lets it go; the owner goes with its last
// user when it was deleted already.
void LeaveSharedRing(SoundData* s)
{
    if (s->streamPlaying) StopStream(s);
    // Cleared rather than released, because the device buffer belongs to the owner. The delete
    // routine then finds the slot not valid and passes over it.
    memset(&s->buffers[0], 0, sizeof(s->buffers[0])); // the owner's device buffer
    SoundData* owner = RawSoundRecord(s->ringOwner);
    s->ringOwner = -1;
    if (owner == nullptr) return;
    if (owner->ringPlayer == s->header.handle) owner->ringPlayer = -1;
    // An owner deleted while in use waits with releasePending set. Its last user deletes it again
    // here, and this time the delete routine finds no users and finishes.
    if (--owner->ringUsers == 0 && owner->releasePending) DeleteHandle(owner->header.handle);
}

// Whether the handle's levels belong on its device buffers now: a ring
// shared with other handles carries the levels of the one that plays it.
int HoldsItsDevice(SoundData* s)
{
    // Normal sounds and unshared streams always control their own device buffers.
    if (s->kind != SOUND_KIND_STREAM || (s->ringOwner < 0 && s->ringUsers == 0)) return 1;
    const int player = RingOwnerOf(s)->ringPlayer;
    // Before anyone has played the shared ring, each handle may set its levels. Afterwards only
    // the last player may, or a silent handle would change what is heard.
    return player == -1 || player == s->header.handle;
}

int RecordPlaying(const SoundData* s)
{
    if (s->kind == SOUND_KIND_STREAM) return s->streamPlaying ? 1 : 0;
    // A buffer paused by window deactivation still counts as playing. Otherwise the auto-release
    // pass would delete sounds that are to be resumed.
    for (int i = 0; i < s->bufferCount; ++i)
        if (BufferPlaying(&s->buffers[i]) || s->buffers[i].pausedByApp) return 1;
    return 0;
}

// ---- Handle routines ------------------------------------------------------------------------

void SoundInitRoutine(HandleHeader* record)
{
    SoundData* s = reinterpret_cast<SoundData*>(record);
    s->writePosition = STREAM_FRESH;
    // With -1 as the current buffer, the first PlayNormal picks buffer 0.
    s->current = -1;
    s->ringOwner = -1;
    s->ringPlayer = -1;
}

int SoundDeleteRoutine(HandleHeader* record)
{
    SoundData* s = reinterpret_cast<SoundData*>(record);
    UnlinkStream(s);
    UnlinkPlay(s);
    if (s->ringUsers > 0) {
        // Other handles still play through this ring: the data goes, the ring stays.
        if (s->streamPlaying) StopStream(s);
        ReleaseEntries(s);
        // From now on GetSoundRecord hides the record, while RawSoundRecord still finds it for the
        // handles that use the ring.
        s->releasePending = 1;
        return 1;
    }
    // Must come before the release loop: it empties the borrowed slot 0, which the loop would
    // otherwise release although the owner still uses it.
    if (s->ringOwner >= 0) LeaveSharedRing(s);
    // Goes through all slots by their valid flag and not by bufferCount, since a failed load can
    // leave a buffer made but not yet counted.
    for (int i = 0; i < SOUND_BUFFER_MAX; ++i)
        if (s->buffers[i].valid) ReleaseSoundBuffer(&s->buffers[i]);
    // PCM without a counter was never handed to a buffer: it is this handle's alone.
    if (s->pcmRefCount == nullptr) {
        ZR_FREE(s->pcm);
    } else if (--*s->pcmRefCount <= 0) {
        ZR_FREE(s->pcm);
        ZR_FREE(s->pcmRefCount);
    }
    s->pcm = nullptr;
    s->pcmRefCount = nullptr;
    ReleaseEntries(s);
    return 0;
}

// ---- Loading --------------------------------------------------------------------------------

SOUNDCONV_OPTIONS OptionsFrom(const SoundLoadSettings* settings)
{
    SOUNDCONV_OPTIONS options;
    options.disableBits = settings->disableBits;
    options.oggBytesPerSample = settings->oggBytesPerSample;
    options.oggOpenMode = settings->oggOpenMode;
    return options;
}

// Reads a whole file through the file-access layer. 0, -1 open, -2 memory.
int ReadWholeFile(const char* fileName, void** image, size_t* size)
{
    *image = nullptr;
    *size = 0;
    FileStream stream;
    if (OpenFileToStream(&stream, fileName, 0, 0) != 0) return -1;
    int result = -1;
    const int64_t length = GetStreamSize(&stream);
    // Lengths of 0x7FFFFFFF bytes and more are refused and reported like a failed open.
    if (length >= 0 && length < 0x7FFFFFFF) {
        // An empty file still gets one byte, so that success always comes with a non-null image.
        void* data = ZR_ALLOC(length > 0 ? static_cast<size_t>(length) : 1);
        if (data == nullptr) {
            result = -2;
        } else if (ReadStreamExact(&stream, data, static_cast<size_t>(length)) == 0) {
            *image = data;
            *size = static_cast<size_t>(length);
            result = 0;
        } else {
            ZR_FREE(data);
        }
    }
    CloseFileStream(&stream);
    return result;
}

int CreateStreamRing(SoundData* s)
{
    if (!IsConsistentPcmFormat(&s->format)) return -1;
    // The size follows from the format alone, so streams of equal format have rings of equal size.
    // Sharing relies on that.
    s->ringSize = StreamRingSize(&s->format);
    if (CreateSoundBuffer(&s->buffers[0], &s->format, s->ringSize, SOUNDBUF_STREAM) != 0) {
        WriteLog("DirectSoundBuffer の作成に失敗しました\n");
        return -1;
    }
    s->bufferCount = 1;
    ResetStreamState(s);
    return 0;
}

// Why a stream sound takes no further source now (its log line), or null.
const char* StreamEntryRefusal(const SoundData* s)
{
    if (s->kind != SOUND_KIND_STREAM) return "ストリーム風サウンドではないサウンドデータが渡されました in AddSreamSound\n";
    // Adding is refused during playback because the entries are being read then.
    if (s->streamPlaying) return "既に再生中のストリームサウンドデータにデータを追加しようとしました\n";
    if (s->entryCount >= STREAM_ENTRY_MAX) return "ストリーム風サウンドの制御データ領域がいっぱいです\n";
    return nullptr;
}

// Opens an entry's data (the file, or image when not null, taken over) and
// sets up its decoder. 0, -1 when it cannot be opened, -2 when no decoder
// takes it (the entry is released then).
int OpenEntrySource(StreamEntry* entry, const char* fileName, void* image, size_t imageSize,
                    const SoundLoadSettings* settings)
{
    // The image is stored before anything can fail, so ReleaseEntry frees it on each error path
    // and the caller must not.
    entry->image = image;
    entry->imageSize = imageSize;
    const int opened = image != nullptr ? OpenMemoryToStream(&entry->stream, image, imageSize)
                                        : OpenFileToStream(&entry->stream, fileName, 0, 0);
    if (opened != 0) {
        ReleaseEntry(entry);
        return -1;
    }
    // Set only after a successful open, as ReleaseEntry closes the stream by this flag.
    entry->streamOpen = 1;
    const SOUNDCONV_OPTIONS options = OptionsFrom(settings);
    if (SetupSoundConvert(&entry->conv, &entry->stream, &options) != 0) {
        ReleaseEntry(entry);
        return -2;
    }
    return 0;
}

// Where a stream entry's sound comes from.
struct STREAM_ENTRY_SOURCE {
    // Decides which members count: pcm for a callback, fileName for a file, and for a file image
    // either image or, when that is null, the file read whole.
    int sourceType;
    const char* fileName;
    void* image;                 // a file image the entry takes over, or null
    size_t imageSize;
    int loop;
    const SOUND_PCM_SOURCE* pcm; // the program's samples (STREAM_SOURCE_CALLBACK)
};

// Sets up the next entry of a stream sound in its slot, outside the sound
// lock: for MP3, the ACM and the filter graph the set-up is a decode, and the
// streams that play must not wait for it. The slot lies past the entry count,
// which the service thread never reads. The entry takes over image. 0 or -1
// with the message.
int PrepareStreamEntry(SoundData* s, const STREAM_ENTRY_SOURCE& from, const SoundLoadSettings* settings)
{
    const int sourceType = from.sourceType;
    const char* fileName = from.fileName;
    void* image = from.image;
    size_t imageSize = from.imageSize;
    StreamEntry* entry = &s->entries[s->entryCount];
    memset(entry, 0, sizeof(*entry));
    entry->loop = static_cast<uint8_t>(from.loop != 0);
    entry->sourceType = sourceType;
    // -1 means no loop end, so the entry plays to the end of its data.
    entry->loopEnd = -1;
    if (sourceType == STREAM_SOURCE_CALLBACK) {
        // The source structure is copied, so the caller's may go away; what its user pointer
        // refers to must stay.
        entry->source = *from.pcm;
        return 0;
    }
    if (sourceType == STREAM_SOURCE_FILE_IMAGE && image == nullptr && ReadWholeFile(fileName, &image, &imageSize) != 0) {
        WriteLogF("音声データの読み込みに失敗しました");
        return -1;
    }
    const int opened = OpenEntrySource(entry, fileName, image, imageSize, settings);
    if (opened == -1) WriteLogF("音声データのオープンに失敗しました");
    if (opened == -2) WriteLogF("音声データの変換に失敗しました");
    return opened == 0 ? 0 : -1;
}

// Makes the prepared entry in the next slot part of the stream sound (under
// the sound lock): the first decides the format and gets the ring. 0, or -1
// with the message and the entry released.
int AttachStreamEntry(SoundData* s)
{
    StreamEntry* entry = &s->entries[s->entryCount];
    // Asked again under the lock, because the sound may have started playing while the entry was
    // being prepared outside it.
    const char* refusal = StreamEntryRefusal(s);
    if (refusal != nullptr) {
        WriteLog(refusal);
        ReleaseEntry(entry);
        return -1;
    }
    // A callback entry has no converter to name its format; CreateStreamSoundFromSource has
    // already put it into the record.
    const SOUND_WAVEFORMAT* format = entry->sourceType == STREAM_SOURCE_CALLBACK ? &s->format : &entry->conv.outFormat;
    // All entries go through one ring, so their formats must match byte for byte.
    if (s->entryCount > 0 && memcmp(format, &s->format, sizeof(*format)) != 0) {
        WriteLogF("フォーマットの違う音声データは同時に使うことは出来ません");
        ReleaseEntry(entry);
        return -1;
    }
    if (s->entryCount == 0) {
        s->format = *format;
        if (CreateStreamRing(s) != 0) {
            ReleaseEntry(entry);
            return -1;
        }
    }
    // Adds the entry's length in frames. Callback sources have no known length and add nothing.
    if (entry->sourceType != STREAM_SOURCE_CALLBACK) s->totalSamples += entry->conv.totalSize / format->blockAlign;
    // Raised only after format and ring are ready, as this is what makes the slot visible to the
    // readers.
    ++s->entryCount;
    LinkStream(s);
    return 0;
}

// Adds a source to a stream sound; takes the sound lock only to attach it.
// The entry takes over image (when not null). 0 or -1 with the message.
int AddStreamEntry(SoundData* s, const STREAM_ENTRY_SOURCE& from, const SoundLoadSettings* settings)
{
    const char* refusal = StreamEntryRefusal(s);
    if (refusal != nullptr) {
        WriteLog(refusal);
        // The call takes the image over even when it refuses, so it is freed here before any entry
        // holds it.
        ZR_FREE(from.image);
        return -1;
    }
    if (PrepareStreamEntry(s, from, settings) != 0) return -1;
    ZR_ENTER_LOCK(SoundLock());
    const int result = AttachStreamEntry(s);
    ZR_LEAVE_LOCK(SoundLock());
    return result;
}

// A normal sound's buffers are made in three steps, so that a queued load
// can fill a large buffer in pieces across pumps: buffer 0, its data, then
// the counter and the other buffers.
int CreateFirstNormalBuffer(SoundData* s)
{
    if (!IsConsistentPcmFormat(&s->format)) return -1;
    if (CreateSoundBuffer(&s->buffers[0], &s->format, static_cast<uint32_t>(s->pcmSize), SOUNDBUF_STATIC) != 0) {
        WriteLog("DirectSoundBuffer の作成に失敗しました\n");
        return -1;
    }
    s->bufferCount = 1;
    return 0;
}

int WriteNormalPiece(SoundData* s, size_t offset, size_t bytes)
{
    if (Backend()->WriteBuffer(s->buffers[0].device, static_cast<uint32_t>(offset),
                               static_cast<const unsigned char*>(s->pcm) + offset, static_cast<uint32_t>(bytes)) != 0) {
        WriteLogF("サウンドデータの転送に失敗しました_1");
        return -1;
    }
    return 0;
}

int FinishNormalBuffers(SoundData* s, int bufferCount)
{
    // From here the PCM is freed by its counter. Until then the delete routine treats it as
    // belonging to this handle alone.
    s->pcmRefCount = static_cast<int*>(ZR_ALLOC(sizeof(int)));
    if (s->pcmRefCount == nullptr) {
        WriteLogF("サウンドデータの参照数を保存するメモリ領域の確保に失敗しました");
        return -1;
    }
    *s->pcmRefCount = 1;
    for (int i = 1; i < bufferCount; ++i) {
        SoundBuffer* b = &s->buffers[i];
        // A duplicate plays the data of buffer 0 without a second copy. If the backend cannot make
        // one, a full buffer is created and filled from the PCM.
        if (Backend()->DuplicateBuffer(s->buffers[0].device, &b->device) == 0) {
            b->valid = 1;
            b->format = s->format;
            b->length = s->buffers[0].length;
            InitBufferLevels(b);
            ApplyLevels(b);
            s->bufferShared[i] = 1;
        } else {
            if (CreateSoundBuffer(b, &s->format, static_cast<uint32_t>(s->pcmSize), SOUNDBUF_STATIC) != 0) {
                WriteLog("DirectSoundBuffer の作成に失敗しました\n");
                return -1;
            }
            if (Backend()->WriteBuffer(b->device, 0, s->pcm, static_cast<uint32_t>(s->pcmSize)) != 0) {
                WriteLogF("サウンドデータの転送に失敗しました_2");
                return -1;
            }
        }
        // Raised one by one, so playback never picks a buffer that was not completed.
        s->bufferCount = i + 1;
    }
    return 0;
}

int CreateNormalBuffers(SoundData* s, int bufferCount)
{
    if (CreateFirstNormalBuffer(s) != 0 || WriteNormalPiece(s, 0, s->pcmSize) != 0) return -1;
    return FinishNormalBuffers(s, bufferCount);
}

enum { SOUND_DATA_PCM = 0, SOUND_DATA_STREAM = 1 };

// The part of a load that makes no device call, on any thread: the file read
// and decoded to PCM, or a stream's first entry set up in its slot (a sound
// over 180 seconds keeps the decoder set up for it). SOUND_DATA_*, or -1 logged.
int DecodeSoundData(SoundData* s, const SoundLoadSettings* settings, const char* fileName)
{
    if (settings->createMode != SOUND_CREATE_MEMORY) {
        s->kind = SOUND_KIND_STREAM;
        const int type = settings->createMode == SOUND_CREATE_STREAM_IMAGE ? STREAM_SOURCE_FILE_IMAGE : STREAM_SOURCE_FILE;
        if (PrepareStreamEntry(s, {type, fileName, nullptr, 0, 0, nullptr}, settings) != 0) {
            WriteLogF("右記の音声ファイルのロードに失敗しました_1：%s", fileName);
            return -1;
        }
        return SOUND_DATA_STREAM;
    }
    void* image = nullptr;
    size_t imageSize = 0;
    const int read = ReadWholeFile(fileName, &image, &imageSize);
    if (read != 0) {
        if (read == -2) WriteLogF("右記のファイルのロードに必要なメモリの確保に失敗しました：%s", fileName);
        else WriteLogF("右記のファイルのオープンに失敗しました：%s", fileName);
        WriteLogF("右記の音声ファイルのロードに失敗しました_1：%s", fileName);
        return -1;
    }
    StreamEntry* entry = &s->entries[0];
    memset(entry, 0, sizeof(*entry));
    entry->sourceType = STREAM_SOURCE_FILE_IMAGE;
    entry->loopEnd = -1;
    const int opened = OpenEntrySource(entry, fileName, image, imageSize, settings);
    if (opened != 0) {
        WriteLogF(opened == -1 ? "音声ファイルを格納するメモリ領域の確保に失敗しました" : "音声ファイルのＰＣＭへの変換に失敗しました");
        WriteLogF("右記の音声ファイルのロードに失敗しました_2：%s", fileName);
        return -1;
    }
    // Bytes divided by the byte rate give whole seconds, and fractions are dropped. With a limit
    // of 180, a sound of 180.9 seconds counts as 180 and is still converted to PCM.
    if (GetSoundConvertTotalSize(&entry->conv) / entry->conv.outFormat.avgBytesPerSec > SOUND_STREAM_THRESHOLD_S) {
        // The open entry stays in slot 0 with entryCount still 0, which is where AttachStreamEntry
        // looks for it.
        s->kind = SOUND_KIND_STREAM;
        return SOUND_DATA_STREAM;
    }
    const int converted = ConvertSoundAll(&entry->conv, &s->format, &s->pcm, &s->pcmSize);
    // After conversion the PCM stands alone, so decoder and file image are released whether it
    // worked or not.
    ReleaseEntry(entry);
    if (converted != 0) {
        WriteLogF("音声ファイルのＰＣＭへの変換に失敗しました");
        WriteLogF("右記の音声ファイルのロードに失敗しました_2：%s", fileName);
        return -1;
    }
    s->kind = SOUND_KIND_NORMAL;
    return SOUND_DATA_PCM;
}

// The load's stream entry joins its sound (under the sound lock). 0 or -1 logged.
int AttachLoadedStream(SoundData* s, const SoundLoadSettings* settings, const char* fileName)
{
    // The lock covers attaching only; the slow decoding was done before without it.
    ZR_ENTER_LOCK(SoundLock());
    const int result = AttachStreamEntry(s);
    ZR_LEAVE_LOCK(SoundLock());
    if (result != 0)
        WriteLogF(settings->createMode != SOUND_CREATE_MEMORY ? "右記の音声ファイルのロードに失敗しました_1：%s"
                                                               : "右記の音声ファイルのロードに失敗しました_2：%s",
                  fileName);
    return result;
}

// A sound created for 3D gets the 3D parts of its buffers.
void MakeBuffers3D(SoundData* s)
{
    // Runs after the buffers exist, since the 3D state is kept per buffer.
    if (!s->make3D) return;
    ZR_ENTER_LOCK(SoundLock());
    for (int i = 0; i < s->bufferCount; ++i)
        if (s->buffers[i].valid) Make3D(&s->buffers[i]);
    ZR_LEAVE_LOCK(SoundLock());
}

// The load itself on a created handle. 0, or -1 logged (the caller deletes).
int LoadSoundBody(int handle, const SoundLoadSettings* settings, const char* fileName, int bufferCount)
{
    SoundData* s = GetSoundRecord(handle);
    if (s == nullptr) return -1;
    const int decoded = DecodeSoundData(s, settings, fileName);
    if (decoded == -1) return -1;
    // The buffer count matters only for PCM; a stream has the single ring made while attaching.
    if (decoded == SOUND_DATA_STREAM) {
        if (AttachLoadedStream(s, settings, fileName) != 0) return -1;
    } else if (CreateNormalBuffers(s, bufferCount) != 0) {
        WriteLogF("右記の音声ファイルのロードに失敗しました_2：%s", fileName);
        return -1;
    }
    MakeBuffers3D(s);
    return 0;
}

// A queued load reads and decodes on its worker; only the device work comes
// to the main thread, which makes every device call: a stream's ring, or a
// normal sound's first buffer, its data in pieces (each pump serves requests
// for about 2 ms) and the rest of its buffers.
const size_t ASYNC_SOUND_PIECE = 1 << 18;

// One step structure serves all requests of a load. It lives on the worker's stack, so each
// request must be finished before the worker goes on.
struct ASYNC_SOUND_STEP {
    // Has to stay the first member: the main-thread routines cast the request pointer back to the
    // whole step.
    ASYNC_REQUEST request;
    SoundData* sound;
    const SoundLoadSettings* settings;
    const char* fileName;
    int bufferCount;
    size_t offset, bytes; // the piece of data
    int result;
};

void* AttachOnMainThread(ASYNC_REQUEST* request)
{
    ASYNC_SOUND_STEP* step = reinterpret_cast<ASYNC_SOUND_STEP*>(request);
    step->result = AttachLoadedStream(step->sound, step->settings, step->fileName);
    return step;
}

void* CreateBufferOnMainThread(ASYNC_REQUEST* request)
{
    ASYNC_SOUND_STEP* step = reinterpret_cast<ASYNC_SOUND_STEP*>(request);
    step->result = CreateFirstNormalBuffer(step->sound);
    return step;
}

void* WritePieceOnMainThread(ASYNC_REQUEST* request)
{
    ASYNC_SOUND_STEP* step = reinterpret_cast<ASYNC_SOUND_STEP*>(request);
    step->result = WriteNormalPiece(step->sound, step->offset, step->bytes);
    return step;
}

void* FinishBuffersOnMainThread(ASYNC_REQUEST* request)
{
    ASYNC_SOUND_STEP* step = reinterpret_cast<ASYNC_SOUND_STEP*>(request);
    step->result = FinishNormalBuffers(step->sound, step->bufferCount);
    if (step->result != 0) WriteLogF("右記の音声ファイルのロードに失敗しました_2：%s", step->fileName);
    return step;
}

// The load's end on the main thread: 3D parts, or the handle deleted.
void* EndLoadOnMainThread(ASYNC_REQUEST* request)
{
    ASYNC_SOUND_STEP* step = reinterpret_cast<ASYNC_SOUND_STEP*>(request);
    // Read before DeleteHandle can take the record away.
    const int handle = step->sound->header.handle;
    if (step->result == 0) MakeBuffers3D(step->sound);
    // The handle stops loading only once its data (or its deletion) is there.
    SubAsyncLoadCount(handle);
    if (step->result != 0) DeleteHandle(handle);
    return step;
}

int RequestStep(ASYNC_SOUND_STEP* step, void* (*routine)(ASYNC_REQUEST*))
{
    // Routine and result are set anew each time because the same request is sent repeatedly. The
    // step's result is read after RequestMainThread and so holds what the routine just wrote.
    step->request.routine = routine;
    step->request.result = nullptr;
    RequestMainThread(&step->request);
    return step->result;
}

// The device steps of a decoded load. 0 or -1 logged.
int MakeDeviceParts(ASYNC_SOUND_STEP* step, int decoded)
{
    if (decoded == SOUND_DATA_STREAM) return RequestStep(step, AttachOnMainThread);
    if (RequestStep(step, CreateBufferOnMainThread) != 0) {
        WriteLogF("右記の音声ファイルのロードに失敗しました_2：%s", step->fileName);
        return -1;
    }
    const size_t size = step->sound->pcmSize;
    // Each piece is a request of its own, so the main thread can do other work in between. 600000
    // bytes go as 262144, 262144 and 75712.
    for (step->offset = 0; step->offset < size; step->offset += step->bytes) {
        step->bytes = size - step->offset < ASYNC_SOUND_PIECE ? size - step->offset : ASYNC_SOUND_PIECE;
        if (RequestStep(step, WritePieceOnMainThread) != 0) {
            WriteLogF("右記の音声ファイルのロードに失敗しました_2：%s", step->fileName);
            return -1;
        }
    }
    return RequestStep(step, FinishBuffersOnMainThread);
}

void AsyncLoadSoundRoutine(ASYNC_LOAD* job)
{
    int offset = 0;
    int size = 0;
    // The values must be read in the order in which QueueSoundLoad wrote them: handle, buffer
    // count, settings, path.
    const int handle = GetAsyncParamInt(job, &offset);
    const int bufferCount = GetAsyncParamInt(job, &offset);
    const void* block = GetAsyncParamBlock(job, &offset, &size);
    const char* fileName = GetAsyncParamText(job, &offset);
    SoundData* s = GetSoundRecord(handle);
    if (s == nullptr || block == nullptr || size != static_cast<int>(sizeof(SoundLoadSettings))) {
        // The count is lowered on this early exit too, or the handle would be taken as loading for
        // good.
        SubAsyncLoadCount(handle);
        return;
    }
    SoundLoadSettings settings;
    // The settings are the snapshot made when the load was queued, so later changes to the global
    // settings do not reach this load.
    memcpy(&settings, block, sizeof(settings));
    ASYNC_SOUND_STEP step = {};
    step.sound = s;
    step.settings = &settings;
    step.fileName = fileName;
    step.bufferCount = bufferCount;
    const int decoded = DecodeSoundData(s, &settings, fileName);
    step.result = decoded == -1 ? -1 : MakeDeviceParts(&step, decoded);
    // Sent after success and failure alike: the end step reads the result left by the steps before
    // and either completes the handle or deletes it.
    RequestStep(&step, EndLoadOnMainThread);
}

int QueueSoundLoad(int handle, const SoundLoadSettings* settings, const char* fileName, int bufferCount)
{
    char full[FULLPATH_MAX];
    // The name is made absolute now, because the worker opens the file later, when the current
    // directory may have changed.
    if (MakeFullPath(fileName, full, sizeof(full), nullptr) != 0) return -1;
    int size = 0;
    // With a null job the helpers only add up the size. The second pass below must write the same
    // values in the same order, or the block would not fit.
    AddAsyncParamInt(nullptr, &size, handle);
    AddAsyncParamInt(nullptr, &size, bufferCount);
    if (AddAsyncParamBlock(nullptr, &size, settings, sizeof(*settings)) != 0 ||
        AddAsyncParamText(nullptr, &size, full) != 0)
        return -1;
    ASYNC_LOAD* job = AllocAsyncLoad(size);
    if (job == nullptr) return -1;
    job->routine = AsyncLoadSoundRoutine;
    int offset = 0;
    AddAsyncParamInt(job, &offset, handle);
    AddAsyncParamInt(job, &offset, bufferCount);
    AddAsyncParamBlock(job, &offset, settings, sizeof(*settings));
    AddAsyncParamText(job, &offset, full);
    const int slot = AddAsyncLoad(job);
    if (slot < 0) {
        // The job is freed here only when it could not be queued.
        ZR_FREE(job);
        return -1;
    }
    AddAsyncLoadCount(handle, slot);
    return 0;
}

// ---- Playing ----------------------------------------------------------------------------------

void WaitWhileAppInactive()
{
    // Keeps handling messages while the window is inactive, and gives up when the pump returns -1.
    while (!IsAppActive())
        if (PumpMessages() == -1) break;
}

int PlayStream(SoundData* s, int playType, int restart)
{
    ZR_ENTER_LOCK(SoundLock());
    // Without restart, a stream that already plays is left alone and the call succeeds.
    if (s->streamPlaying && !restart) {
        ZR_LEAVE_LOCK(SoundLock());
        return 0;
    }
    SoundBuffer* ring = &s->buffers[0];
    // A ring shared with other handles holds their data after one of them played.
    SoundData* owner = RingOwnerOf(s);
    // Also true for the first play of all, when no handle is noted as the ring's player yet.
    const int ringTaken = owner->ringPlayer != s->header.handle;
    if (ringTaken && owner->ringPlayer >= 0) {
        SoundData* other = RawSoundRecord(owner->ringPlayer);
        // Two streams cannot share the ring at once, so the other one is stopped before its data
        // is overwritten.
        if (other != nullptr && other->streamPlaying) StopStream(other);
        if (other != nullptr) other->pausedByApp = 0;
    }
    owner->ringPlayer = s->header.handle;
    // Starts from the beginning on a restart, on a fresh ring, or when another handle's data lies
    // in it. In the remaining case the ring still holds this stream's data and playback continues.
    if (s->streamPlaying || restart || s->writePosition == STREAM_FRESH || ringTaken) {
        Backend()->Stop(ring->device);
        ResetStreamState(s);
        Backend()->SetPosition(ring->device, 0);
    }
    s->playLoop = playType == PLAYMODE_REPEAT;
    // Volumes set for the next play are used once: they become the buffer's own and the mark is
    // cleared.
    for (int ch = 0; ch < SOUND_MAX_CHANNELS; ++ch) {
        if (!s->pendingVolumeSet[ch]) continue;
        ring->volume[ch] = s->pendingVolume[ch];
        s->pendingVolumeSet[ch] = 0;
    }
    ApplyLevels(ring);
    // Filled before Play, so that the device never starts on stale ring contents.
    RefillStreamSound(s);
    s->streamPlaying = 1;
    // The device buffer always loops because it is a ring. Where the sound ends is decided by
    // RefillStreamSound and not by the device.
    const int result = Backend()->Play(ring->device, 1);
    ZR_LEAVE_LOCK(SoundLock());
    return result == 0 ? 0 : -1;
}

int PlayNormal(SoundData* s, int playType, int restart)
{
    const int previous = s->current < 0 ? 0 : s->current;
    // Buffers are taken in turn so a sound can overlap itself: with three of them the calls use 0,
    // 1, 2 and then 0 again.
    const int next = (s->current + 1) % s->bufferCount;
    s->current = next;
    SoundBuffer* b = &s->buffers[next];
    if (BufferPlaying(b)) {
        // All turns are used up when the next buffer still plays. Without restart it is left
        // running and the call reports success.
        if (!restart) return 0;
        Backend()->Stop(b->device);
    }
    uint32_t position = 0;
    // Without restart the new buffer takes over the previous buffer's position. With a single
    // buffer both are the same one, so it goes on where it was stopped.
    if (!restart && Backend()->GetPosition(s->buffers[previous].device, &position) != 0) position = 0;
    Backend()->SetPosition(b->device, position);
    for (int ch = 0; ch < SOUND_MAX_CHANNELS; ++ch) {
        if (!s->pendingVolumeSet[ch]) continue;
        b->volume[ch] = s->pendingVolume[ch];
        s->pendingVolumeSet[ch] = 0;
    }
    ApplyLevels(b);
    // Remembered so that ResumeAllSounds can start the buffer again in the same mode.
    b->loop = playType == PLAYMODE_REPEAT;
    return Backend()->Play(b->device, b->loop) == 0 ? 0 : -1;
}

template <class F>
void ForEachSound(F f)
{
    // Takes no lock itself; its callers hold the sound lock. Records that wait for their deletion
    // are passed to f as well.
    HandleTable* table = GetHandleTable(HTYPE_SOUND);
    if (table == nullptr || !table->initialised || table->count == 0) return;
    for (int slot = table->lowest; slot <= table->highest; ++slot) {
        HandleHeader* record = table->records[slot];
        if (record != nullptr) f(reinterpret_cast<SoundData*>(record));
    }
}

// ---- Service thread ---------------------------------------------------------------------------

void RefillAllStreams()
{
    ZR_ENTER_LOCK(SoundLock());
    for (HandleListNode* n = Sound.streamHead.next; n != &Sound.streamTail; n = n->next) {
        SoundData* s = static_cast<SoundData*>(n->data);
        // Soft-sound players refill theirs under the soft-sound lock.
        if (s->streamPlaying && !s->internalUse) RefillStreamSound(s);
    }
    ZR_LEAVE_LOCK(SoundLock());
}

void ServiceSounds()
{
    RefillAllStreams();
    ProcessAutoReleaseSounds();
    ServiceSoftSoundPlayers();
}

void SoundThread(void*)
{
    // The started flag must be set before this thread begins, or the loop would end at once.
    while (Sound.started && !AtomicGet(&Sound.stopRequest)) {
        ServiceSounds();
        // Ten milliseconds are short against the ring, which is kept roughly three quarters of a
        // second ahead.
        PlatformSleep(10);
    }
}

int ServiceThreadWanted()
{
    if (UseServiceThread >= 0) return UseServiceThread;
    // On a single processor no thread is made, and ProcessStreamSoundAll does the work instead.
    return GetProcessorCount() > 1;
}

} // namespace

// ---- Levels (public to the module's tests) -----------------------------------------------------

void ComputeDirectSoundLevels(int leftVolume, int rightVolume, int pan, int* volume, int* outPan)
{
    // Volumes of -10000 to 0 are shifted to 0 to 10000, and pan lowers the side it moves away
    // from. The louder side becomes the volume, the ratio the pan. Left 0, right -5000, pan 0 give
    // 10000 and 5000, so volume 0 and pan -5000.
    const double right = (pan < 0 ? pan + 10000.0 : 10000.0) * (rightVolume + 10000.0) / 10000.0;
    const double left = (pan < 0 ? 10000.0 : 10000.0 - pan) * (leftVolume + 10000.0) / 10000.0;
    if (right == left) {
        *volume = static_cast<int>(left) - 10000;
        *outPan = 0;
    } else if (right < left) {
        *volume = static_cast<int>(left) - 10000;
        *outPan = static_cast<int>(10000.0 / left * right) - 10000;
    } else {
        *volume = static_cast<int>(right) - 10000;
        *outPan = 10000 - static_cast<int>(left * 10000.0 / right);
    }
}

void ComputeSoundBufferLevels(const SoundBuffer* b, SOUND_BUFFER_LEVELS* levels)
{
    const int channels = b->format.channels;
    // The combined volume and pan form can express two channels at most. Beyond that, channel 0
    // stands for the overall volume.
    if (channels <= 2) {
        ComputeDirectSoundLevels(b->volume[0], b->volume[1], b->pan, &levels->volume, &levels->pan);
    } else {
        levels->volume = b->volume[0];
        levels->pan = b->pan;
    }
    // Volumes are hundredths of a decibel, turned into linear factors: -2000 is -20 dB and gives
    // 0.1, while 0 gives 1.0.
    for (int i = 0; i < SOUND_MAX_CHANNELS; ++i)
        levels->amplitudes[i] = static_cast<float>(pow(10.0, (b->volume[i] / 100.0) / 20.0));
    if (channels <= 2) {
        // Pan also weakens the opposite channel in decibels: -600 multiplies the right one by
        // about 0.5 and leaves the left as it is.
        if (b->pan < 0) levels->amplitudes[1] *= static_cast<float>(pow(10.0, (b->pan / 100.0) / 20.0));
        if (b->pan > 0) levels->amplitudes[0] *= static_cast<float>(pow(10.0, (-b->pan / 100.0) / 20.0));
    }
}

int SoftVolumeFactor(int volume)
{
    if (volume < -9999) return 0;
    // Maps a volume to a factor of 0 to 256: -1000 gives 0.1 * 256, cut to 25.
    if (volume < 0) return static_cast<int>(pow(10.0, volume / 1000.0) / 0.9999999999 * 256);
    return 256;
}

int SoftPanFactor(int pan)
{
    if (pan <= -10000) return -256;
    if (pan >= 10000) return 256;
    if (pan == 0) return 0;
    const int magnitude = static_cast<int>(pow(10.0, -abs(pan) / 1000.0) / 0.9999999999 * 256);
    return pan < 0 ? -magnitude : magnitude;
}

// ---- Stream ring -------------------------------------------------------------------------------

uint32_t StreamRingSize(const SOUND_WAVEFORMAT* f)
{
    const uint32_t b = f->blockAlign;
    // One second of sound, rounded up to whole blocks. At 176400 bytes per second with a 4-byte
    // block the ring has 176400 bytes.
    return b * ((f->avgBytesPerSec + b - 1) / b);
}

uint32_t StreamFirstFill(const SOUND_WAVEFORMAT* f)
{
    const uint32_t b = f->blockAlign;
    // Three quarters of a second, rounded down to whole blocks: 132300 bytes for a byte rate of
    // 176400. The product is formed in 64 bits so that high rates cannot overflow.
    return b * ((static_cast<uint64_t>(f->avgBytesPerSec) * 192 / 256) / b);
}

uint32_t StreamRefillAmount(const SOUND_WAVEFORMAT* f, uint32_t lead)
{
    const uint64_t avg = f->avgBytesPerSec;
    const uint32_t b = f->blockAlign;
    // The lead in 512ths of a second. From 192 on, a fixed eighth of a second is added. Below that
    // the amount grows as the lead shrinks: 44100 bytes at a rate of 176400 are 128 parts, so 64 /
    // 512 of a second is written, 22048 bytes after rounding.
    const uint64_t l = lead * 512ull / avg;
    if (l > 191) return b * static_cast<uint32_t>((avg / 8) / b);
    return b * static_cast<uint32_t>(((192 - l) * avg / 512) / b);
}

// Called repeatedly by the service pass and once before each play. It either adds a slice of data,
// does nothing because enough lies ahead, or ends a stream whose data has been played.
int RefillStreamSound(SoundData* s)
{
    SoundBuffer* ring = &s->buffers[0];
    if (ring->device == nullptr || s->ringSize == 0) return -1;
    const uint32_t size = s->ringSize;
    const uint32_t block = s->format.blockAlign;
    // Three quarters of a second rounded up to whole blocks; this is how close the cursor may come
    // before more is written.
    const uint32_t window = block * static_cast<uint32_t>((static_cast<uint64_t>(s->format.avgBytesPerSec) * 192 / 256 + block - 1) / block);
    if (s->writePosition == STREAM_FRESH) {
        s->writePosition = 0;
        WriteRing(s, StreamFirstFill(&s->format));
        // At a byte rate of 176400 this leaves the write position at 132300 and the window from 0
        // up to it, so the next call already tops the ring up.
        s->writePosition = static_cast<int>(StreamFirstFill(&s->format) % size);
        s->windowStart = 0;
        return 0;
    }
    uint32_t cursor = 0;
    if (Backend()->GetPosition(ring->device, &cursor) != 0) return -1;
    cursor %= size;
    const uint32_t write = static_cast<uint32_t>(s->writePosition);
    if (s->finishing) {
        // Stop once the cursor is in the silence after the real data.
        const uint32_t end = static_cast<uint32_t>(s->endPosition);
        // The first test is skipped when the write position equals the end position, as the window
        // would be empty. The count of silence then decides: once seven eighths of the ring are
        // silent, the data must have been passed.
        if ((write != end && InCircularWindow(cursor, end, write)) ||
            static_cast<uint32_t>(s->silenceWritten) >= size - size / 8) {
            Backend()->Stop(ring->device);
            ResetStreamState(s);
            return 0;
        }
    }
    // The window covers the last three quarters of a second before the write position. A cursor
    // outside it has more than that ahead, so nothing is due.
    if (!InCircularWindow(cursor, static_cast<uint32_t>(s->windowStart), write)) return 0;
    // Adding the size before subtracting keeps the unsigned value from wrapping: write 1000 and
    // cursor 176000 in a ring of 176400 give a lead of 1400.
    const uint32_t lead = (write + size - cursor) % size;
    const uint32_t amount = s->finishing ? block * ((s->format.avgBytesPerSec / 8) / block) : StreamRefillAmount(&s->format, lead);
    WriteRing(s, amount);
    s->writePosition = static_cast<int>((write + amount) % size);
    // Moves the window along. After the first top-up of 22048 bytes, write is 154348 and the
    // window starts at 22048, so no more is written until the cursor gets there.
    s->windowStart = static_cast<int>((s->writePosition + size - window % size) % size);
    return 0;
}

// ---- Start and end ----------------------------------------------------------------------------

namespace {

// 1 when the device started; a failed start is ended all the same.
int TryDevice(const SOUND_BACKEND* device, const SOUND_DEVICE_SETTINGS* settings, int* kind)
{
    *kind = device->Start(settings);
    // On failure the kind already holds SOUND_DEVICE_NONE, which is what the caller reports.
    if (*kind != SOUND_DEVICE_NONE) return 1;
    if (device->End != nullptr) device->End();
    return 0;
}

// The simulated device or a table a test installed, else the platform's
// routes in their order; null when none started.
const SOUND_BACKEND* StartDevice(const SOUND_DEVICE_SETTINGS* settings, int* kind)
{
    // The simulated device goes before an installed table. When the chosen one fails there is no
    // fallback to the platform's routes.
    const SOUND_BACKEND* chosen = SimulatedPlayback ? GetNoDeviceSoundBackend() : InstalledBackend;
    if (chosen != nullptr) return TryDevice(chosen, settings, kind) ? chosen : nullptr;
    static const int order[] = {SOUND_ROUTE_DIRECTMUSIC, SOUND_ROUTE_XAUDIO2, SOUND_ROUTE_DIRECTSOUND};
    for (const int route : order) {
        // DirectMusic is tried only on request and XAudio2 unless it was ruled out. DirectSound
        // comes last and has no condition.
        if (route == SOUND_ROUTE_DIRECTMUSIC && !settings->useDirectMusic) continue;
        if (route == SOUND_ROUTE_XAUDIO2 && settings->noXAudio2) continue;
        const SOUND_BACKEND* device = GetPlatformSoundDevice(route);
        if (device != nullptr && TryDevice(device, settings, kind)) return device;
    }
    *kind = SOUND_DEVICE_NONE;
    return nullptr;
}

} // namespace

void SetSoundBackend(const SOUND_BACKEND* backend)
{
    // Ignored while running, because existing buffers belong to the backend in use.
    if (!Sound.started) InstalledBackend = backend;
}

void SetSoundUseServiceThread(int flag) { UseServiceThread = flag; }

void SetSoundUseDirectMusic(int flag) { UseDirectMusic = flag != 0; }

int GetSoundUseDirectMusic() { return UseDirectMusic; }

void SetSoundSimulatedPlayback(int flag) { SimulatedPlayback = flag != 0; }

// Returns 0 while stopped, which the soft-sound calls use as their test for a running sound
// system.
int GetSoundDeviceKind() { return Sound.started ? Sound.deviceKind : 0; }

SoundLoadSettings* GetSoundLoadSettings() { return &LoadSettings; }

int InitSoundConvert()
{
    // The flag is set only after a successful load, so a failed one is tried again by the next
    // call although this one returns 0.
    if (!Sound.acmLoaded) Sound.acmLoaded = SoundAcmLoad() == 0;
    return 0;
}

int TermSoundConvert()
{
    if (Sound.acmLoaded) SoundAcmUnload();
    Sound.acmLoaded = 0;
    return 0;
}

int InitSoundSystem()
{
    if (Sound.started) return 0;
    const int acm = Sound.acmLoaded;
    memset(&Sound, 0, sizeof(Sound));
    Sound.acmLoaded = acm;
    // A setting of 0 means the default, here 44100 Hz; the distance scale works alike with 1.0.
    Sound.settings.outputRate = OutputRateSetting != 0 ? OutputRateSetting : 44100;
    Sound.settings.softwareMixing = SoftwareMixingSetting;
    Sound.settings.distanceScale = DistanceScaleSetting != 0.0f ? DistanceScaleSetting : 1.0f;
    Sound.settings.useDirectMusic = UseDirectMusic;
    LoadSettings = SoundLoadSettings{0, 0, 0, 2, 0};
    Sound.backend = StartDevice(&Sound.settings, &Sound.deviceKind);
    // Leaves before any handle type is registered, so nothing has to be undone and a later call
    // can try again.
    if (Sound.backend == nullptr) return -1;
    InitHandleType(HTYPE_SOUND, sizeof(SoundData), SOUND_HANDLE_MAX, SoundInitRoutine, SoundDeleteRoutine, "サウンド");
    InitSoftSoundHandleType();
    InitMusicHandleType();
    // Lists and listener are set up before the thread is created, since its first round uses them.
    InitHandleNodeList(&Sound.streamHead, &Sound.streamTail);
    InitHandleNodeList(&Sound.playHead, &Sound.playTail);
    InitSound3DListener(&Sound.listener);
    if (Sound.deviceKind == SOUND_DEVICE_XAUDIO2 && Sound.backend->SetReverb != nullptr) {
        Sound.reverbReady = 1;
        for (int i = 0; i < SOUND_REVERB_PRESET_COUNT; ++i) GetSoundReverbPreset(i, &Sound.reverb[i]);
    }
    // Set before the thread is made, because SoundThread and GetSoundRecord both refuse to work
    // without it.
    Sound.started = 1;
    int threadId = 0;
    if (ServiceThreadWanted())
        Sound.threadRunning = ThreadCreate(&Sound.thread, SoundThread, nullptr, WORKER_PRIORITY_TIME_CRITICAL, &threadId) == 0;
    // Simulated buffers follow DirectSound's (volume and pan in its form).
    WriteLog(Sound.deviceKind != SOUND_DEVICE_XAUDIO2 ? "DirectSound の初期化は正常に終了しました\n"
                                                      : "XAudio2 の初期化は正常に終了しました\n");
    return 0;
}

int TermSoundSystem()
{
    if (!Sound.started) return 0;
    // The thread is stopped and joined before any handle is deleted, so no service round can meet
    // a record that is being taken down.
    AtomicSet(&Sound.stopRequest, 1);
    if (Sound.threadRunning) ThreadJoin(&Sound.thread);
    Sound.threadRunning = 0;
    // Players first: they stream through sound handles of their own.
    DeleteAllHandles(HTYPE_SOFTSOUND, nullptr);
    DeleteAllHandles(HTYPE_MUSIC, nullptr);
    DeleteAllHandles(HTYPE_SOUND, nullptr);
    MusicPlayerEnd();
    TerminateHandleType(HTYPE_SOUND);
    TerminateHandleType(HTYPE_SOFTSOUND);
    TerminateHandleType(HTYPE_MUSIC);
    // The device is closed last, as deleting the handles above still stops and releases buffers
    // through the backend.
    if (Sound.backend->End != nullptr) Sound.backend->End();
    const int acm = Sound.acmLoaded;
    memset(&Sound, 0, sizeof(Sound));
    Sound.acmLoaded = acm;
    WriteLog("DirectSound の終了処理は正常に終了しました\n");
    return 0;
}

int ProcessStreamSoundAll()
{
    // Stands in for the service thread when there is none, including when its creation failed.
    if (!Sound.started || Sound.threadRunning) return 0;
    ServiceSounds();
    return 0;
}

int PauseAllSounds()
{
    if (!Sound.started) return 0;
    ZR_ENTER_LOCK(SoundLock());
    ForEachSound([](SoundData* s) {
        if (s->internalUse) return;
        if (s->kind == SOUND_KIND_STREAM) {
            if (s->streamPlaying && s->buffers[0].device != nullptr) {
                Backend()->Stop(s->buffers[0].device);
                // The streamPlaying flag stays set, so the sound still counts as playing and
                // ResumeAllSounds knows to start it.
                s->pausedByApp = 1;
            }
            return;
        }
        for (int i = 0; i < s->bufferCount; ++i) {
            SoundBuffer* b = &s->buffers[i];
            if (BufferPlaying(b)) {
                Backend()->Stop(b->device);
                b->pausedByApp = 1;
            }
        }
    });
    ZR_LEAVE_LOCK(SoundLock());
    // Called after the sound lock is released: the players' pass takes the soft-sound lock first
    // and the sound lock inside it, and the opposite order could deadlock.
    PauseSoftSoundPlayers();
    return 0;
}

int ResumeAllSounds()
{
    if (!Sound.started) return 0;
    ZR_ENTER_LOCK(SoundLock());
    ForEachSound([](SoundData* s) {
        if (s->internalUse) return;
        if (s->kind == SOUND_KIND_STREAM) {
            // Starts only what is still meant to play; the ring kept its data and position, so
            // nothing is refilled here.
            if (s->pausedByApp && s->streamPlaying) Backend()->Play(s->buffers[0].device, 1);
            s->pausedByApp = 0;
            return;
        }
        for (int i = 0; i < s->bufferCount; ++i) {
            SoundBuffer* b = &s->buffers[i];
            if (b->pausedByApp) Backend()->Play(b->device, b->loop);
            b->pausedByApp = 0;
        }
    });
    ZR_LEAVE_LOCK(SoundLock());
    ResumeSoftSoundPlayers();
    return 0;
}

SoundData* GetSoundRecord(int sound)
{
    if (!Sound.started) return nullptr;
    SoundData* s = GetHandleRecordOf<SoundData>(sound, HTYPE_SOUND);
    // A deleted ring owner that waits for its users is hidden here, so to callers its handle is
    // already gone.
    return s != nullptr && !s->releasePending ? s : nullptr;
}

SOUND_3D_LISTENER* GetSound3DListener() { return &Sound.listener; }

const SOUND_BACKEND* GetSoundBackendInUse() { return Sound.started ? Sound.backend : nullptr; }

const SOUND_REVERB_NATIVE* GetSoundReverbNative(int preset)
{
    if (!Sound.reverbReady || preset < 0 || preset >= SOUND_REVERB_PRESET_COUNT) return nullptr;
    return &Sound.reverb[preset];
}

void ProcessAutoReleaseSounds()
{
    if (!Sound.started) return;
    ZR_ENTER_LOCK(SoundLock());
    HandleListNode* n = Sound.playHead.next;
    while (n != &Sound.playTail) {
        SoundData* s = static_cast<SoundData*>(n->data);
        // The list holds only auto-release sounds that were played, so one that no longer plays
        // has finished or was stopped and can go.
        if (RecordPlaying(s)) {
            n = n->next;
            continue;
        }
        // A deletion may take a ring owner along: the walk starts over.
        DeleteHandle(s->header.handle);
        n = Sound.playHead.next;
    }
    ZR_LEAVE_LOCK(SoundLock());
}

void UpdateAll3DSounds()
{
    if (!Sound.started) return;
    ZR_ENTER_LOCK(SoundLock());
    ForEachSound([](SoundData* s) {
        if (s->releasePending) return;
        const int apply = HoldsItsDevice(s);
        for (int i = 0; i < s->bufferCount; ++i) {
            SoundBuffer* b = &s->buffers[i];
            if (!b->valid || !b->is3D) continue;
            // The emulation is brought up to date even for a stream that does not hold the shared
            // ring, so its levels are right when it plays next.
            ComputeSound3DEmulation(&Sound.listener, &b->emitter);
            if (apply) ApplyLevels(b);
        }
    });
    ZR_LEAVE_LOCK(SoundLock());
}

// A new sound handle with the creation flags; the buffer count made 1..10.
static int CreateSoundHandle(int* bufferCount)
{
    if (*bufferCount > SOUND_BUFFER_MAX) *bufferCount = SOUND_BUFFER_MAX;
    if (*bufferCount < 1) *bufferCount = 1;
    const int handle = CreateHandle(HTYPE_SOUND, -1);
    if (handle == -1) return -1;
    SoundData* s = GetSoundRecord(handle);
    // Both flags are copied at creation, so switching them later does not touch this handle.
    s->autoRelease = CreateAutoReleaseFlag;
    s->make3D = Create3DFlag;
    return handle;
}

int ReadSoundFileImage(const char* fileName, void** image, size_t* size)
{
    return ReadWholeFile(fileName, image, size);
}

int DecodeSoundFileToPcm(const char* fileName, SOUND_WAVEFORMAT* format, void** pcm, size_t* pcmSize)
{
    *pcm = nullptr;
    *pcmSize = 0;
    void* image = nullptr;
    size_t imageSize = 0;
    if (fileName == nullptr || ReadWholeFile(fileName, &image, &imageSize) != 0) return -1;
    // Uses the current load settings, so the decoder options chosen for sounds apply to soft
    // sounds as well.
    const SOUNDCONV_OPTIONS options = OptionsFrom(&LoadSettings);
    const int result = ConvertSoundImage(image, imageSize, &options, format, pcm, pcmSize);
    // The file image is freed whatever the result; the PCM passes to the caller, who must free it.
    ZR_FREE(image);
    return result;
}

int StartStreamSoundRecord(SoundData* s, int restart)
{
    if (s == nullptr || s->kind != SOUND_KIND_STREAM) return -1;
    // Background mode leaves playLoop off, so the stream does not start over when its sources are
    // used up.
    return PlayStream(s, PLAYMODE_BACKGROUND, restart);
}

int64_t GetStreamSoundPlayedBytes(int sound)
{
    SoundData* s = GetSoundRecord(sound);
    if (s == nullptr || s->kind != SOUND_KIND_STREAM) return -1;
    ZR_ENTER_LOCK(SoundLock());
    int64_t played = -1;
    uint32_t cursor = 0;
    const SoundBuffer* ring = &s->buffers[0];
    if (s->streamPlaying && s->ringSize > 0 && s->writePosition != STREAM_FRESH && ring->device != nullptr &&
        Backend()->GetPosition(ring->device, &cursor) == 0) {
        // What lies in the ring between the cursor and the end of the real
        // data is written but not yet played.
        const uint32_t size = s->ringSize;
        const uint32_t write = static_cast<uint32_t>(s->writePosition);
        // The real data ends at the write position, or at endPosition once the closing silence has
        // begun.
        const uint32_t end = s->finishing ? static_cast<uint32_t>(s->endPosition) : write;
        cursor %= size;
        const int inSilence = s->finishing && write != end && InCircularWindow(cursor, end, write);
        // With 154348 bytes written, the write position at 154348 and the cursor at 40000, 114348
        // are unplayed and 40000 played. In the closing silence everything counts as played.
        const uint32_t unplayed = inSilence ? 0 : (end + size - cursor) % size;
        played = s->ringDataWritten - unplayed;
        if (played < 0) played = 0;
    }
    ZR_LEAVE_LOCK(SoundLock());
    return played;
}

int CreateSoundFromPcm(const SOUND_WAVEFORMAT* format, const void* pcm, size_t bytes, int bufferCount)
{
    if (!Sound.started || !IsConsistentPcmFormat(format) || pcm == nullptr || bytes < format->blockAlign ||
        bytes > 0x7FFFFFFFu)
        return -1;
    const int handle = CreateSoundHandle(&bufferCount);
    if (handle == -1) return -1;
    SoundData* s = GetSoundRecord(handle);
    s->kind = SOUND_KIND_NORMAL;
    s->format = *format;
    // Drops a trailing partial frame. The test above made sure of at least one whole frame, so the
    // size cannot become 0.
    s->pcmSize = bytes - bytes % format->blockAlign;
    s->pcm = ZR_ALLOC(s->pcmSize);
    if (s->pcm == nullptr) {
        WriteLogF("音声ファイルを格納するメモリ領域の確保に失敗しました");
        DeleteHandle(handle);
        return -1;
    }
    // The sound owns this copy, so the caller may change or free its samples after the call.
    memcpy(s->pcm, pcm, s->pcmSize);
    if (CreateNormalBuffers(s, bufferCount) != 0) {
        DeleteHandle(handle);
        return -1;
    }
    MakeBuffers3D(s);
    return handle;
}

int LoadSoundWithSettings(const SoundLoadSettings* settings, const char* fileName, int bufferCount, int async)
{
    if (!Sound.started || fileName == nullptr) return -1;
    const int handle = CreateSoundHandle(&bufferCount);
    if (handle == -1) return -1;
    if (async) {
        // The handle is returned before the data is there. If the load fails later, the main
        // thread deletes it, so a valid handle here does not promise a sound.
        if (QueueSoundLoad(handle, settings, fileName, bufferCount) == 0) return handle;
        DeleteHandle(handle);
        return -1;
    }
    if (LoadSoundBody(handle, settings, fileName, bufferCount) != 0) {
        DeleteHandle(handle);
        return -1;
    }
    return handle;
}

int CreateStreamSoundFromSource(const SOUND_WAVEFORMAT* format, const SOUND_PCM_SOURCE* source)
{
    if (!Sound.started || format == nullptr || source == nullptr || source->Read == nullptr || source->AtEnd == nullptr)
        return -1;
    SOUND_WAVEFORMAT checked = *format;
    // The byte rate is computed here and not taken from the caller, and extraSize is cleared. The
    // consistency check then sees the values the ring will use.
    checked.avgBytesPerSec = static_cast<uint32_t>(static_cast<uint64_t>(format->blockAlign) * format->samplesPerSec);
    checked.extraSize = 0;
    if (!IsConsistentPcmFormat(&checked)) return -1;
    // Made without CreateSoundHandle on purpose of effect: the auto-release and 3D flags of
    // ordinary sounds do not reach such a stream.
    const int handle = CreateHandle(HTYPE_SOUND, -1);
    if (handle == -1) return -1;
    SoundData* s = GetSoundRecord(handle);
    s->kind = SOUND_KIND_STREAM;
    // Must be set before the entry is added, since attaching a callback source takes the format
    // from the record.
    s->format = checked;
    const int result = AddStreamEntry(s, {STREAM_SOURCE_CALLBACK, nullptr, nullptr, 0, 0, source}, &LoadSettings);
    if (result != 0) {
        DeleteHandle(handle);
        return -1;
    }
    return handle;
}

// ---- Public calls -------------------------------------------------------------------------------

int LoadSoundToHandle(const char* fileName, int bufferCount)
{
    HandleOriginScope origin("LoadSoundToHandle", "%s", fileName != nullptr ? fileName : "");
    return LoadSoundWithSettings(&LoadSettings, fileName, bufferCount, GetUseASyncLoadFlag());
}

int AddStreamSoundSource(int sound, const char* fileName, int loop)
{
    SoundData* s = GetSoundRecord(sound);
    if (s == nullptr || fileName == nullptr) return -1;
    const int type = LoadSettings.createMode == SOUND_CREATE_STREAM_IMAGE ? STREAM_SOURCE_FILE_IMAGE : STREAM_SOURCE_FILE;
    // Runs at once on the calling thread even when asynchronous loading is on; a playing sound is
    // refused.
    return AddStreamEntry(s, {type, fileName, nullptr, 0, loop, nullptr}, &LoadSettings);
}

int SetCreateSoundDataType(int mode)
{
    if (mode < SOUND_CREATE_MEMORY || mode > SOUND_CREATE_STREAM_IMAGE) return -1;
    LoadSettings.createMode = mode;
    return 0;
}

int SetSoundOutputRate(int samplesPerSec)
{
    // The rate is passed to the device at start, so it can change only while stopped. 0 goes back
    // to the default; other values must lie in 8000 to 192000.
    if (Sound.started || samplesPerSec < 0 || (samplesPerSec != 0 && (samplesPerSec < 8000 || samplesPerSec > 192000)))
        return -1;
    OutputRateSetting = samplesPerSec;
    return 0;
}

int SetSoundSoftwareMixing(int flag)
{
    if (Sound.started) return -1;
    SoftwareMixingSetting = flag != 0;
    return 0;
}

int SetSound3DDistanceScale(float unitsPerMetre)
{
    // Written as a negated comparison so that a NaN is refused too.
    if (Sound.started || !(unitsPerMetre >= 0.0f) || unitsPerMetre > 1e6f) return -1;
    DistanceScaleSetting = unitsPerMetre;
    return 0;
}

int SetCreateSoundAutoReleaseFlag(int flag)
{
    CreateAutoReleaseFlag = flag != 0;
    return 0;
}

int SetCreate3DSoundFlag(int flag)
{
    Create3DFlag = flag != 0;
    return 0;
}

int ShareStreamSoundBuffer(int sound, int ownerSound)
{
    SoundData* s = GetSoundRecord(sound);
    SoundData* o = GetSoundRecord(ownerSound);
    if (s == nullptr || o == nullptr) return -1;
    ZR_ENTER_LOCK(SoundLock());
    // Resolves to the real owner, so sharing with a handle that itself borrows a ring never builds
    // a chain.
    o = RingOwnerOf(o);
    int result = -1;
    // A handle that already borrows a ring, or lends its own, cannot join another, and both sides
    // need a source so that their rings exist.
    if (o == s || s->kind != SOUND_KIND_STREAM || o->kind != SOUND_KIND_STREAM || s->entryCount == 0 ||
        o->entryCount == 0 || s->ringOwner >= 0 || s->ringUsers > 0 || s->streamPlaying) {
        WriteLog("ストリームサウンドのバッファを共有できません\n");
    } else if (memcmp(&s->format, &o->format, sizeof(s->format)) != 0) {
        WriteLogF("フォーマットの違う音声データは同時に使うことは出来ません");
    } else {
        // The handle keeps its own levels on the owner's device buffer.
        const SoundBuffer own = s->buffers[0];
        ReleaseSoundBuffer(&s->buffers[0]);
        // Takes over the owner's whole slot including the device pointer, after which the handle's
        // own levels are put back. The ring size needs no change, as equal formats give equal
        // sizes.
        s->buffers[0] = o->buffers[0];
        memcpy(s->buffers[0].volume, own.volume, sizeof(own.volume));
        s->buffers[0].pan = own.pan;
        s->buffers[0].frequency = own.frequency;
        s->buffers[0].is3D = own.is3D;
        s->buffers[0].emitter = own.emitter;
        s->buffers[0].pausedByApp = 0;
        s->ringOwner = o->header.handle;
        ++o->ringUsers;
        // The borrowed ring holds none of this stream's data, so its first play has to fill it
        // from the start.
        ResetStreamState(s);
        result = 0;
    }
    ZR_LEAVE_LOCK(SoundLock());
    return result;
}

int PlaySoundHandle(int sound, int playType, int restart)
{
    SoundData* s = GetSoundRecord(sound);
    if (s == nullptr || IsHandleLoading(sound) == 1) return -1;
    if (playType != PLAYMODE_BLOCKING && playType != PLAYMODE_BACKGROUND && playType != PLAYMODE_REPEAT) return -1;
    WaitWhileAppInactive();
    // Looked up again, because messages handled during the wait may have deleted the sound.
    s = GetSoundRecord(sound);
    if (s == nullptr) return -1;
    const int result = s->kind == SOUND_KIND_STREAM ? PlayStream(s, playType, restart) : PlayNormal(s, playType, restart);
    // Joins the auto-release list only after playback started; listed earlier, the service pass
    // could find it silent and delete it.
    if (result == 0 && s->autoRelease) {
        ZR_ENTER_LOCK(SoundLock());
        LinkPlay(s);
        ZR_LEAVE_LOCK(SoundLock());
    }
    if (result != 0 || playType != PLAYMODE_BLOCKING) return result;
    for (;;) {
        if (PumpMessages() == -1) break;
        // Ends on 0 when the sound is over and also on -1 when the handle was deleted while
        // waiting.
        if (IsSoundPlaying(sound) != 1) break;
        PlatformSleep(1);
    }
    return 0;
}

int StopSoundHandle(int sound)
{
    SoundData* s = GetSoundRecord(sound);
    if (s == nullptr) return -1;
    if (s->kind == SOUND_KIND_STREAM) {
        ZR_ENTER_LOCK(SoundLock());
        // The ring keeps its data, so playing without restart continues from here.
        StopStream(s);
        s->pausedByApp = 0;
        ZR_LEAVE_LOCK(SoundLock());
        return 0;
    }
    for (int i = 0; i < s->bufferCount; ++i) {
        SoundBuffer* b = &s->buffers[i];
        // The device keeps its position for PlayNormal without restart; clearing pausedByApp keeps
        // a later resume from starting the buffer.
        if (BufferPlaying(b)) Backend()->Stop(b->device);
        b->pausedByApp = 0;
    }
    return 0;
}

int IsSoundPlaying(int sound)
{
    SoundData* s = GetSoundRecord(sound);
    if (s == nullptr) return -1;
    return RecordPlaying(s);
}

int GetSoundLengthMs(int sound)
{
    SoundData* s = GetSoundRecord(sound);
    if (s == nullptr || s->format.samplesPerSec == 0) return -1;
    int64_t samples = s->kind == SOUND_KIND_STREAM ? s->totalSamples
                                                   : static_cast<int64_t>(s->pcmSize / s->format.blockAlign);
    // Multiplied in 64 bits before dividing: 8820000 frames at 44100 Hz give 200000 ms. A stream
    // made only of callback sources has no counted frames and returns 0.
    return static_cast<int>(samples * 1000 / s->format.samplesPerSec);
}

int DeleteSoundHandle(int sound)
{
    if (GetSoundRecord(sound) == nullptr) return -1;
    return DeleteHandle(sound);
}

template <class F>
static int ForEachBuffer(int sound, F f)
{
    SoundData* s = GetSoundRecord(sound);
    if (s == nullptr) return -1;
    ZR_ENTER_LOCK(SoundLock());
    // The change is stored in every valid buffer, but reaches the device only if this handle
    // controls it. Otherwise PlayStream applies it when the handle takes the ring.
    const int apply = HoldsItsDevice(s);
    for (int i = 0; i < s->bufferCount; ++i) {
        if (!s->buffers[i].valid) continue;
        f(&s->buffers[i]);
        if (apply) ApplyLevels(&s->buffers[i]);
    }
    ZR_LEAVE_LOCK(SoundLock());
    return 0;
}

int ChangeSoundBuffers(int sound, void (*change)(SoundBuffer* buffer, void* argument), void* argument)
{
    return ForEachBuffer(sound, [change, argument](SoundBuffer* b) { change(b, argument); });
}

int SetSoundVolume(int sound, int volume)
{
    // Out-of-range values are clamped and not refused: 500 becomes 0 and -20000 becomes -10000.
    if (volume > 0) volume = 0;
    if (volume < -10000) volume = -10000;
    return ForEachBuffer(sound, [volume](SoundBuffer* b) {
        for (int& v : b->volume) v = volume;
    });
}

int SetSoundChannelVolume(int sound, int channel, int volume)
{
    if (channel < 0 || channel >= SOUND_MAX_CHANNELS) return -1;
    if (volume > 0) volume = 0;
    if (volume < -10000) volume = -10000;
    return ForEachBuffer(sound, [channel, volume](SoundBuffer* b) { b->volume[channel] = volume; });
}

int SetNextPlayChannelVolume(int sound, int channel, int volume)
{
    SoundData* s = GetSoundRecord(sound);
    if (s == nullptr || channel < 0 || channel >= SOUND_MAX_CHANNELS) return -1;
    // Only noted here. The next play moves it into the buffer it uses, so buffers that sound now
    // are not affected.
    s->pendingVolume[channel] = volume < -10000 ? -10000 : volume > 0 ? 0 : volume;
    s->pendingVolumeSet[channel] = 1;
    return 0;
}

int SetSoundPan(int sound, int pan)
{
    if (pan < -10000) pan = -10000;
    if (pan > 10000) pan = 10000;
    return ForEachBuffer(sound, [pan](SoundBuffer* b) { b->pan = pan; });
}

int SetSoundFrequency(int sound, int frequency)
{
    if (frequency < 0) return -1;
    // 0 puts back the -1 that new buffers start with, which removes an earlier setting.
    return ForEachBuffer(sound, [frequency](SoundBuffer* b) { b->frequency = frequency == 0 ? -1 : frequency; });
}

} // namespace Zorvik
