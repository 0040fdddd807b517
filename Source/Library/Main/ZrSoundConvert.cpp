// ZrSoundConvert: the conversion object (see ZrSoundConvert.h). Every read of
// the source goes through its FileStream, so sounds load from archives and
// memory images alike; sizes taken from a file are checked against the data
// that is really there before anything is allocated for them.
#include "ZrSoundConvert.h"

#include "ZrLog.h"
#include "ZrMemory.h"
#include "ZrSoundPlatform.h"

#include <vorbis/vorbisfile.h> // Ogg Vorbis through the callback open

#include <string.h>

namespace Zorvik {

namespace {

// Bounds that the setup routines hold a file's own figures to before they allocate or divide by
// them.
enum : uint32_t {
    FMT_CHUNK_MAX = 0x10000,
    RATE_MIN = 1000,
    RATE_MAX = 1000000,
    SAMPLE_BYTES_MAX = 4,
    OGG_CHUNK_SIZE = 4096,
    CHUNK_MAX = 1u << 22, // a second of 8 channels of 32-bit samples at 131 kHz
    ID3V1_SIZE = 128
};

// Bytes are joined one by one, so the result depends neither on the machine's byte order nor on p
// being aligned.
uint16_t Le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const unsigned char* p)
{
    // Each byte is widened before its shift: p[3] << 24 on a plain int would run into the sign bit
    // for values of 0x80 and above.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
// Takes 32 bits and stores the low 16, which PutLe32 relies on when it passes the whole value for
// its first half.
void PutLe16(unsigned char* p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
void PutLe32(unsigned char* p, uint32_t v)
{
    PutLe16(p, v);
    PutLe16(p + 2, v >> 16);
}

// ---- Stream access ------------------------------------------------------------------

int StreamSeek(SOUNDCONV* c, int64_t position) { return c->stream.Funcs.Seek(c->stream.State, position, FILESEEK_SET); }
int64_t StreamTell(SOUNDCONV* c) { return c->stream.Funcs.Tell(c->stream.State); }
// The item size is 1, so the count that comes back is in bytes and may be short near the end.
size_t StreamRead(SOUNDCONV* c, void* buffer, size_t size) { return c->stream.Funcs.Read(buffer, 1, size, c->stream.State); }
// All or nothing, 0 when size bytes arrived. The header parsers use this one; the PCM paths use
// StreamRead, because there a short read still gives usable sound.
int StreamReadExact(SOUNDCONV* c, void* buffer, size_t size) { return ReadStreamExact(&c->stream, buffer, size); }

// The length, the position kept.
int64_t StreamLength(SOUNDCONV* c)
{
    // The position is noted first because measuring the size may move it.
    const int64_t here = StreamTell(c);
    const int64_t end = GetStreamSize(&c->stream);
    StreamSeek(c, here);
    return end;
}

// ---- RIFF/WAVE chunk walk -------------------------------------------------------------

struct WAVE_LAYOUT {
    // A copy by value of the fields, so it stays valid after ReleaseLayout has freed formatBlock.
    SOUND_WAVEFORMAT format;
    unsigned char* formatBlock; // the whole "fmt " chunk (tracked memory)
    uint32_t formatBlockSize;
    int64_t formatPosition;
    int64_t dataPosition;
    uint32_t dataSize;
    int cut; // the data chunk claims more than the file holds
};

void LogCutFile() { WriteLog("音声ファイルが途中で切れています。読み込めた所までを使用します\n"); }

// Reads the 8 bytes in front of a chunk's body and leaves the stream at the body. id gets no
// terminating zero, so compare it with memcmp over 4 bytes.
int ReadChunkHeader(SOUNDCONV* c, char id[4], uint32_t* size)
{
    unsigned char header[8];
    if (StreamReadExact(c, header, 8) != 0) return -1;
    memcpy(id, header, 4);
    *size = Le32(header + 4);
    return 0;
}

// Skips a chunk body of size bytes and its pad byte; fails past the end.
int SkipChunk(SOUNDCONV* c, uint32_t size, int64_t fileLength)
{
    // RIFF chunks are padded to an even length: a 5 byte body moves the stream by 6. The sum is
    // made in 64 bits, so a size close to 4 GB cannot wrap round and pass the check below.
    const int64_t next = StreamTell(c) + size + (size & 1);
    if (next > fileLength) return -1;
    return StreamSeek(c, next);
}

void ReleaseLayout(WAVE_LAYOUT* layout)
{
    ZR_FREE(layout->formatBlock);
    layout->formatBlock = nullptr;
}

// The RIFF header, an optional "bext", "fmt " and the search for "data".
// acceptAnyTag: the ACM walk, which takes every format tag.
int WalkWave(SOUNDCONV* c, WAVE_LAYOUT* layout, int acceptAnyTag)
{
    // Cleared before the first failure return, so a caller can pass the layout to ReleaseLayout
    // whatever the outcome. A failed walk may already have allocated formatBlock, and freeing it
    // is the caller's job in both cases.
    memset(layout, 0, sizeof(*layout));
    const int64_t fileLength = StreamLength(c);
    if (fileLength < 12 || StreamSeek(c, 0) != 0) return -1;
    char id[4];
    uint32_t size;
    unsigned char form[4];
    if (ReadChunkHeader(c, id, &size) != 0 || memcmp(id, "RIFF", 4) != 0) return -1;
    if (StreamReadExact(c, form, 4) != 0 || memcmp(form, "WAVE", 4) != 0) return -1;

    if (ReadChunkHeader(c, id, &size) != 0) return -1;
    // One "bext" chunk may stand before "fmt ". With another kind of chunk there the walk fails,
    // while after "fmt " unknown chunks are skipped.
    if (memcmp(id, "bext", 4) == 0) {
        if (SkipChunk(c, size, fileLength) != 0 || ReadChunkHeader(c, id, &size) != 0) return -1;
    }
    // 16 bytes is the least that holds the fields up to bitsPerSample, and the upper limit keeps a
    // false size from causing a large allocation.
    if (memcmp(id, "fmt ", 4) != 0 || size < 16 || size > FMT_CHUNK_MAX) return -1;
    layout->formatPosition = StreamTell(c);
    if (layout->formatPosition + size > fileLength) return -1;
    // At least 18 bytes, because the PCM branch writes an extra size of 0 at offset 16 even when
    // the file's chunk has just 16 bytes.
    layout->formatBlock = static_cast<unsigned char*>(ZR_ALLOC(size < 18 ? 18 : size));
    if (layout->formatBlock == nullptr) return -1;
    if (StreamReadExact(c, layout->formatBlock, size) != 0) return -1;
    // An odd chunk is followed by a pad byte, which must be passed or the next chunk header would
    // be read one byte early.
    if (size & 1) StreamSeek(c, StreamTell(c) + 1);
    const unsigned char* f = layout->formatBlock;
    SOUND_WAVEFORMAT& w = layout->format;
    w.formatTag = Le16(f);
    w.channels = Le16(f + 2);
    w.samplesPerSec = Le32(f + 4);
    w.avgBytesPerSec = Le32(f + 8);
    w.blockAlign = Le16(f + 12);
    w.bitsPerSample = Le16(f + 14);
    w.extraSize = size >= 18 ? Le16(f + 16) : 0;
    // These checks come before any division: channels divides just below, and blockAlign divides
    // in the setup and decode routines.
    if (w.channels == 0 || w.channels > SOUND_MAX_CHANNELS || w.blockAlign == 0 || w.samplesPerSec == 0 ||
        w.samplesPerSec > RATE_MAX)
        return -1;
    if (w.formatTag == SOUND_FORMAT_PCM) {
        // The short form takes its sample width from the frame size: blockAlign 4 with 2 channels
        // gives 4 / 2 * 8 = 16 bits.
        if (size == 16) {
            w.extraSize = 0;
            w.bitsPerSample = static_cast<uint16_t>(w.blockAlign / w.channels * 8);
        }
        // The device rings and chunks are sized by the rate; keep it true to the frames.
        w.avgBytesPerSec = static_cast<uint32_t>(static_cast<uint64_t>(w.blockAlign) * w.samplesPerSec);
        if (!IsConsistentPcmFormat(&w)) return -1;
        // The raw block is brought in line with the corrected fields, because with acceptAnyTag
        // set it becomes the format that SetupAcmWave hands to the ACM.
        layout->formatBlockSize = 18;
        PutLe16(layout->formatBlock + 14, w.bitsPerSample);
        PutLe16(layout->formatBlock + 16, 0);
    } else if (w.formatTag == SOUND_FORMAT_FLOAT && !acceptAnyTag) {
        // Float data must be 32-bit: 4 bytes per channel, so 8 per stereo frame.
        if (w.blockAlign != 4 * w.channels) return -1;
    } else if (!acceptAnyTag) {
        return -1;
    } else {
        // The codec's extra bytes must lie inside the chunk that was read, and a zero byte rate is
        // refused. The size kept is 18 plus those bytes, which may be less than the chunk.
        if (w.avgBytesPerSec == 0 || 18u + w.extraSize > size) return -1;
        layout->formatBlockSize = 18u + w.extraSize;
    }

    // Ends at "data", or fails when no further header can be read or a chunk reaches past the end
    // of the file. Each turn moves at least 8 bytes on, so it cannot spin.
    for (;;) {
        if (ReadChunkHeader(c, id, &size) != 0) return -1;
        if (memcmp(id, "data", 4) == 0) break;
        if (SkipChunk(c, size, fileLength) != 0) return -1;
    }
    layout->dataPosition = StreamTell(c);
    // With data starting at 44 in a file of 544 bytes, a claimed size of 1000 becomes 500.
    if (layout->dataPosition + size > fileLength) {
        // Cut short: the data is what the file holds.
        size = static_cast<uint32_t>(fileLength - layout->dataPosition);
        layout->cut = 1;
    }
    layout->dataSize = size;
    return 0;
}

// About one second of sound in whole blocks, at most CHUNK_MAX but never less than one block.
// 176400 bytes per second in blocks of 4 stays 176400; a rate above the limit with blocks of 12
// gives 4194304 - 4 = 4194300. blockAlign must not be 0.
uint32_t ChunkSizeFor(uint32_t bytesPerSecond, uint32_t blockAlign)
{
    uint32_t size = bytesPerSecond < CHUNK_MAX ? bytesPerSecond : CHUNK_MAX;
    size -= size % blockAlign;
    return size < blockAlign ? blockAlign : size;
}

// ---- Plain WAVE -----------------------------------------------------------------------

int SetupWave(SOUNDCONV* c)
{
    WAVE_LAYOUT layout;
    const int walked = WalkWave(c, &layout, 0);
    // Released before the result is tested, so the failure path does not leak the block. The code
    // below reads the layout's plain values and not formatBlock.
    ReleaseLayout(&layout);
    if (walked != 0) return -1;
    const SOUND_WAVEFORMAT& w = layout.format;
    c->formatPosition = layout.formatPosition;
    c->dataPosition = layout.dataPosition;
    // An incomplete frame at the end is dropped, so dataSize divides evenly into source blocks
    // from here on.
    c->dataSize = layout.dataSize - layout.dataSize % w.blockAlign;
    c->sourceBlockAlign = w.blockAlign;
    // PCM goes out in the file's own format. Float sources are turned into 16-bit PCM, and for
    // them the output frame is half the size of the source frame.
    c->outFormat = w;
    if (w.formatTag == SOUND_FORMAT_FLOAT) {
        SOUND_WAVEFORMAT& o = c->outFormat;
        o.formatTag = SOUND_FORMAT_PCM;
        o.bitsPerSample = 16;
        o.blockAlign = static_cast<uint16_t>(2 * w.channels);
        o.avgBytesPerSec = o.blockAlign * w.samplesPerSec;
        o.extraSize = 0;
        if (!IsConsistentPcmFormat(&o)) return -1;
        c->sourceIsFloat = 1;
        c->floatBufferSize = ChunkSizeFor(w.blockAlign * w.samplesPerSec, w.blockAlign);
        c->floatBuffer = static_cast<unsigned char*>(ZR_ALLOC(c->floatBufferSize));
        if (c->floatBuffer == nullptr) return -1;
        // Counted in frames, then in output bytes: 80000 bytes of stereo float are 10000 frames
        // and give 40000 bytes.
        c->totalSize = static_cast<int64_t>(c->dataSize / w.blockAlign) * o.blockAlign;
    } else {
        c->totalSize = c->dataSize;
    }
    c->chunkSize = ChunkSizeFor(c->outFormat.avgBytesPerSec, c->outFormat.blockAlign);
    c->method = SOUNDCONV_METHOD_WAVE;
    if (layout.cut) LogCutFile();
    return 0;
}

// Puts the next piece of the data chunk into c->chunk and returns its size in output bytes, 0 at
// the end. sourceConsumed is the sole cursor and counts source bytes, so SeekSoundConvert moves
// the sound by setting it.
uint32_t DecodeWave(SOUNDCONV* c)
{
    const uint32_t left = c->dataSize - c->sourceConsumed;
    if (left == 0) return 0;
    // Sought on each call, so the result does not depend on where the stream was left in between.
    if (StreamSeek(c, c->dataPosition + c->sourceConsumed) != 0) return 0;
    if (!c->sourceIsFloat) {
        uint32_t want = left < c->chunkSize ? left : c->chunkSize;
        const uint32_t got = static_cast<uint32_t>(StreamRead(c, c->chunk, want));
        const uint32_t whole = got - got % c->outFormat.blockAlign;
        // A read that stops inside a frame means that the stream has ended. Marking all data as
        // consumed makes the next call return 0 instead of reading the broken frame again.
        c->sourceConsumed = whole < got ? c->dataSize : c->sourceConsumed + whole;
        return whole;
    }
    // Float frames shrink to half; the chunk holds as many as the float buffer.
    uint32_t frames = c->chunkSize / c->outFormat.blockAlign;
    const uint32_t floatFrames = c->floatBufferSize / c->sourceBlockAlign;
    // The two buffers can differ in frames once CHUNK_MAX applies. Stereo float at 1000000 Hz has
    // a float buffer of 4194304 / 8 = 524288 frames and a chunk of 4000000 / 4 = 1000000 frames,
    // so 524288 are read.
    if (frames > floatFrames) frames = floatFrames;
    uint32_t want = frames * c->sourceBlockAlign;
    if (want > left) want = left;
    const uint32_t got = static_cast<uint32_t>(StreamRead(c, c->floatBuffer, want));
    const uint32_t whole = got - got % c->sourceBlockAlign;
    c->sourceConsumed = whole < got ? c->dataSize : c->sourceConsumed + whole;
    // whole is a multiple of 4 bytes per channel, so no sample is split. Each 4 byte float becomes
    // 2 bytes in the chunk.
    const size_t samples = whole / 4;
    float* floats = reinterpret_cast<float*>(c->floatBuffer);
    ConvertFloatTo16(floats, reinterpret_cast<int16_t*>(c->chunk), samples);
    return static_cast<uint32_t>(samples * 2);
}

// ---- ACM (compressed WAVE, MP3) -----------------------------------------------------------

void CloseAcm(SOUNDCONV* c)
{
    // The handle is cleared after closing, so a second call does nothing. OpenAcm and
    // ReleaseMethodState both depend on that.
    if (c->acm != nullptr) SoundAcmClose(c->acm);
    c->acm = nullptr;
}

// Opens a decoder at the start of the compressed data, closing an earlier one first. StartAcm uses
// it for the first opening and SeekSoundConvert to begin again, so it also resets the read state
// and sets outFormat to what the decoder yields.
int OpenAcm(SOUNDCONV* c)
{
    CloseAcm(c);
    SOUND_WAVEFORMAT pcm;
    if (SoundAcmOpen(c->acmFormat, c->acmFormatSize, &pcm, &c->acm) != 0) {
        c->acm = nullptr;
        return -1;
    }
    if (pcm.formatTag != SOUND_FORMAT_PCM || pcm.channels == 0 || pcm.blockAlign == 0 || pcm.samplesPerSec == 0) {
        CloseAcm(c);
        return -1;
    }
    // The byte rate is worked out again rather than taken from the decoder, because
    // IsConsistentPcmFormat demands an exact match.
    pcm.avgBytesPerSec = static_cast<uint32_t>(static_cast<uint64_t>(pcm.blockAlign) * pcm.samplesPerSec);
    pcm.extraSize = 0;
    if (!IsConsistentPcmFormat(&pcm)) {
        CloseAcm(c);
        return -1;
    }
    c->outFormat = pcm;
    c->compressedUsed = 0;
    c->acmAtEnd = 0;
    return 0;
}

// Feeds pieces of the compressed data to the decoder until it yields output or ends. Empty results
// on the way are normal, as a decoder may take in data before giving any; a return of 0 therefore
// means the end or an error.
uint32_t DecodeAcm(SOUNDCONV* c)
{
    uint32_t produced = 0;
    while (produced == 0 && !c->acmAtEnd) {
        const uint32_t left = c->compressedSize - c->compressedUsed;
        const uint32_t piece = left < c->acmPieceSize ? left : c->acmPieceSize;
        // True for the last piece, and also when nothing is left. The decoder is told so, and
        // afterwards acmAtEnd stops the loop.
        const int final = piece == left;
        uint32_t used = 0;
        if (SoundAcmConvert(c->acm, c->compressed + c->compressedUsed, piece, &used, c->chunk, c->chunkSize, &produced,
                            final) != 0 ||
            used > piece) {
            c->acmAtEnd = 1;
            return 0;
        }
        // The decoder may take less than it was offered; the rest is offered again at the start of
        // the next piece.
        c->compressedUsed += used;
        // A call that neither takes nor gives anything would repeat forever, so it counts as the
        // end.
        if (final || (used == 0 && produced == 0)) c->acmAtEnd = 1;
    }
    return produced - produced % c->outFormat.blockAlign;
}

// The frames an ACM source can yield at most, from its format and data
// without decoding: an ADPCM block holds the samples its format says, an
// MP3 frame 1152 (MPEG-1) or 576; other codecs by the manager's estimate.
// The exact length is counted when the decoder reaches the end.
int64_t AcmFramesAtMost(SOUNDCONV* c)
{
    const uint16_t tag = Le16(c->acmFormat);
    const uint32_t block = Le16(c->acmFormat + 12);
    // The samples per block stand at offset 18, so the format must have at least 20 bytes.
    if ((tag == SOUND_FORMAT_IMA_ADPCM || tag == SOUND_FORMAT_MS_ADPCM) && c->acmFormatSize >= 20 && block > 0) {
        const uint32_t samplesPerBlock = Le16(c->acmFormat + 18);
        // A partial block counts as a full one, which keeps this an upper bound: 1000 bytes in
        // blocks of 512 with 1017 samples give 2 * 1017 = 2034 frames.
        return static_cast<int64_t>((c->compressedSize + block - 1) / block) * samplesPerBlock;
    }
    if (tag == SOUND_FORMAT_MPEGLAYER3) {
        int64_t frames = 0;
        int rate, channels, bitrate;
        for (uint32_t at = 0; at + 4 <= c->compressedSize;) {
            const int length = ParseMp3FrameHeader(c->compressed + at, &rate, &channels, &bitrate);
            if (length <= 0) {
                ++at; // not a frame: the decoder skips it as well
                continue;
            }
            frames += ((c->compressed[1] >> 3) & 3) == 3 ? 1152 : 576;
            at += static_cast<uint32_t>(length);
        }
        return frames;
    }
    uint32_t bytes = 0;
    if (SoundAcmOutputSize(c->acm, c->compressedSize, &bytes) != 0) return 0;
    return bytes / c->outFormat.blockAlign;
}

// Prepares ACM decoding of compressed bytes (taken over) with a format block.
int StartAcm(SOUNDCONV* c)
{
    if (OpenAcm(c) != 0) return -1;
    uint32_t sourceAvg = Le32(c->acmFormat + 8);
    uint32_t sourceBlock = Le16(c->acmFormat + 12);
    if (sourceBlock == 0) sourceBlock = 1;
    // A quarter second of source data, at most 1 MB, in whole blocks and at least one. A rate of
    // 22125 bytes per second with blocks of 512 gives 5531, rounded down to 5120.
    uint32_t piece = sourceAvg / 4;
    if (piece > (1u << 20)) piece = 1u << 20;
    piece -= piece % sourceBlock;
    if (piece < sourceBlock) piece = sourceBlock;
    c->acmPieceSize = piece;
    uint32_t needed = 0;
    // The chunk must hold what one full piece can decode to. An estimate of 0 or above CHUNK_MAX
    // fails the setup.
    if (SoundAcmOutputSize(c->acm, piece, &needed) != 0 || needed == 0 || needed > CHUNK_MAX) return -1;
    const uint32_t second = ChunkSizeFor(c->outFormat.avgBytesPerSec, c->outFormat.blockAlign);
    // The larger of one piece's output and one second of sound. This method allocates its own
    // chunk, and SetupSoundConvert then leaves it as it is.
    c->chunkSize = needed > second ? needed : second;
    c->chunk = static_cast<unsigned char*>(ZR_ALLOC(c->chunkSize));
    if (c->chunk == nullptr) return -1;
    c->method = SOUNDCONV_METHOD_ACM;
    // An upper bound at this point. ReadSoundConvert lowers totalSize to the real length when the
    // decoder ends earlier.
    c->totalSize = AcmFramesAtMost(c) * c->outFormat.blockAlign;
    return c->totalSize > 0 ? 0 : -1;
}

int SetupAcmWave(SOUNDCONV* c)
{
    WAVE_LAYOUT layout;
    if (WalkWave(c, &layout, 1) != 0) {
        ReleaseLayout(&layout);
        return -1;
    }
    // The format block changes owner here: ReleaseMethodState frees it as acmFormat from now on,
    // so ReleaseLayout must not be called after this line.
    c->acmFormat = layout.formatBlock;
    c->acmFormatSize = layout.formatBlockSize;
    c->formatPosition = layout.formatPosition;
    c->dataPosition = layout.dataPosition;
    c->dataSize = layout.dataSize;
    c->compressedSize = layout.dataSize;
    // At least one byte is asked for, so that a null result means a failed allocation even when
    // the data chunk is empty.
    c->compressed = static_cast<unsigned char*>(ZR_ALLOC(layout.dataSize ? layout.dataSize : 1));
    if (c->compressed == nullptr || StreamSeek(c, layout.dataPosition) != 0 ||
        StreamReadExact(c, c->compressed, layout.dataSize) != 0 || StartAcm(c) != 0)
        return -1;
    if (layout.cut) LogCutFile();
    return 0;
}

// MPEG-1, -2 and -2.5 layer III.
const int Mp3Bitrates[2][15] = {{0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
                                {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}};
// The MPEG-1 rates. ParseMp3FrameHeader halves them for MPEG-2 and quarters them for MPEG-2.5:
// 44100, 22050, 11025.
const int Mp3Rates[3] = {44100, 48000, 32000};

// Takes a bare MP3 stream: cuts the tags off both ends, checks the first frames, loads the rest
// into memory and builds the format block that a WAVE file would have carried, so that StartAcm
// can treat both alike.
int SetupMp3(SOUNDCONV* c)
{
    const int64_t length = StreamLength(c);
    if (length < 4 || length > 0x7FFFFFFF || StreamSeek(c, 0) != 0) return -1;
    int64_t start = 0, end = length;
    unsigned char head[10];
    if (length >= 10 && StreamReadExact(c, head, 10) == 0 && memcmp(head, "ID3", 3) == 0) {
        // The tag size is stored with 7 bits per byte, so a set top bit means that this is no
        // valid tag.
        if ((head[6] | head[7] | head[8] | head[9]) & 0x80) return -1;
        // The 10 byte tag header is not part of the stored size: size bytes 0, 0, 2, 1 give 2 *
        // 128 + 1 = 257, and the sound starts at 267.
        start = 10 + ((head[6] << 21) | (head[7] << 14) | (head[8] << 7) | head[9]);
    }
    // An ID3v1 tag is the last 128 bytes and begins with "TAG". It is left out so that it is not
    // fed to the decoder as sound.
    if (end - start >= ID3V1_SIZE) {
        char tag[3];
        if (StreamSeek(c, end - ID3V1_SIZE) == 0 && StreamReadExact(c, tag, 3) == 0 && memcmp(tag, "TAG", 3) == 0)
            end -= ID3V1_SIZE;
    }
    unsigned char first[4];
    int rate, channels, bitrate;
    if (end - start < 4 || StreamSeek(c, start) != 0 || StreamReadExact(c, first, 4) != 0) return -1;
    const int frame = ParseMp3FrameHeader(first, &rate, &channels, &bitrate);
    if (frame == 0 || StreamSeek(c, start) != 0) return -1;
    c->compressedSize = static_cast<uint32_t>(end - start);
    c->compressed = static_cast<unsigned char*>(ZR_ALLOC(c->compressedSize));
    if (c->compressed == nullptr || StreamReadExact(c, c->compressed, c->compressedSize) != 0) return -1;

    // Unless the file is one frame, another frame header follows the first.
    if (static_cast<uint32_t>(frame) + 4 <= c->compressedSize) {
        int r2, ch2, b2;
        if (ParseMp3FrameHeader(c->compressed + frame, &r2, &ch2, &b2) == 0 || r2 != rate) return -1;
    }
    // The first frame's padding bit. It is taken off the block size below, which is to be the
    // length without padding: a padded frame of 418 bytes gives 417.
    const int padded = (c->compressed[2] >> 1) & 1;
    c->acmFormatSize = 30;
    c->acmFormat = static_cast<unsigned char*>(ZR_ALLOC_ZERO(c->acmFormatSize));
    if (c->acmFormat == nullptr) return -1;
    unsigned char* f = c->acmFormat;
    PutLe16(f, SOUND_FORMAT_MPEGLAYER3);
    PutLe16(f + 2, static_cast<uint32_t>(channels));
    PutLe32(f + 4, static_cast<uint32_t>(rate));
    // Bytes per second, from the first frame's bit rate: 128000 / 8 = 16000. StartAcm sizes its
    // pieces by this value.
    PutLe32(f + 8, static_cast<uint32_t>(bitrate / 8));
    // A block of 1 byte, so StartAcm can cut pieces at any byte and a frame may be split between
    // two calls.
    PutLe16(f + 12, 1);
    PutLe16(f + 14, 0);
    PutLe16(f + 16, 12);
    PutLe16(f + 18, 1);                                  // MPEG layer III id
    PutLe32(f + 20, 2);                                  // padding as the frames say
    PutLe16(f + 24, static_cast<uint32_t>(frame - padded)); // block size
    PutLe16(f + 26, 1);                                  // frames per block
    PutLe16(f + 28, 1393);                               // codec delay
    c->dataPosition = start;
    c->dataSize = c->compressedSize;
    return StartAcm(c);
}

// ---- Ogg Vorbis -----------------------------------------------------------------------------

// vorbisfile reads the stream only up to the end of the first link's last
// complete page: a cut tail, a tag after the last page or the links after
// the first are beyond its end.
size_t OggRead(void* buffer, size_t size, size_t count, void* source)
{
    SOUNDCONV* c = static_cast<SOUNDCONV*>(source);
    const int64_t at = StreamTell(c);
    // At or past oggEnd the answer is 0 items, which vorbisfile takes as the end of the file. The
    // count is then cut to the whole items that fit before that end.
    if (size == 0 || at < 0 || at >= c->oggEnd) return 0;
    const uint64_t left = static_cast<uint64_t>(c->oggEnd - at) / size;
    if (count > left) count = static_cast<size_t>(left);
    return c->stream.Funcs.Read(buffer, size, count, c->stream.State);
}

int OggSeek(void* source, ogg_int64_t offset, int origin)
{
    SOUNDCONV* c = static_cast<SOUNDCONV*>(source);
    // Seeks from the end are measured from oggEnd, to agree with OggRead. vorbisfile finds the
    // length and the last page this way.
    if (origin == SEEK_END) return StreamSeek(c, c->oggEnd + offset);
    return c->stream.Funcs.Seek(c->stream.State, offset, origin);
}

long OggTell(void* source)
{
    SOUNDCONV* c = static_cast<SOUNDCONV*>(source);
    return static_cast<long>(StreamTell(c));
}

struct OGG_LINK {
    int64_t end; // one past the first link's last complete page, 0 when none
    int chained; // another link begins after it
};

// Walks the pages from the start: the first link is the run of
// stream-beginning pages at the start and the pages after them, up to the
// next stream-beginning page (the next link) or the last complete page.
void FindFirstOggLink(SOUNDCONV* c, OGG_LINK* link)
{
    enum { SCAN_BLOCK = 16384 };
    memset(link, 0, sizeof(*link));
    if (StreamSeek(c, 0) != 0) return;
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    ogg_page page;
    int64_t offset = 0;
    // Set until the first page that does not begin a stream. A link can hold several streams,
    // whose beginning pages stand together at its start, so one of those marks a new link only
    // after other pages have been seen.
    int inHeaders = 1;
    for (;;) {
        // Returns the page's length, 0 when it needs more data, or the skipped bytes as a negative
        // number.
        const long n = ogg_sync_pageseek(&sync, &page);
        if (n < 0) {
            offset -= n; // bytes skipped to the next capture pattern
            continue;
        }
        if (n == 0) {
            char* buffer = ogg_sync_buffer(&sync, SCAN_BLOCK);
            const size_t got = buffer != nullptr ? StreamRead(c, buffer, SCAN_BLOCK) : 0;
            // At the end of the data an incomplete page may still be in the sync buffer. It was
            // never added to link->end, which is how a cut tail stays outside.
            if (got == 0) break;
            ogg_sync_wrote(&sync, static_cast<long>(got));
            continue;
        }
        if (ogg_page_bos(&page) && !inHeaders) {
            link->chained = 1;
            break;
        }
        if (!ogg_page_bos(&page)) inHeaders = 0;
        // offset also holds the bytes skipped between pages, so it stays a true file position; end
        // moves up to it when a whole page has been seen.
        offset += n;
        link->end = offset;
    }
    ogg_sync_clear(&sync);
}

int SetupOgg(SOUNDCONV* c)
{
    OGG_LINK link;
    FindFirstOggLink(c, &link);
    const int64_t length = StreamLength(c);
    if (link.end <= 0 || StreamSeek(c, 0) != 0) return -1;
    // Must be set before vorbisfile is opened, as OggRead and OggSeek use it from the first call
    // on.
    c->oggEnd = link.end;
    OggVorbis_File* file = static_cast<OggVorbis_File*>(ZR_ALLOC_ZERO(sizeof(OggVorbis_File)));
    if (file == nullptr) return -1;
    // No close routine: the stream belongs to the caller.
    ov_callbacks callbacks = {OggRead, OggSeek, nullptr, OggTell};
    const int opened = c->options.oggOpenMode == 1 ? ov_test_callbacks(c, file, nullptr, 0, callbacks)
                                                   : ov_open_callbacks(c, file, nullptr, 0, callbacks);
    // After a failed open vorbisfile holds nothing to clear, so the record alone is freed and
    // c->vorbis stays null.
    if (opened != 0) {
        ZR_FREE(file);
        return -1;
    }
    // From here on CloseOgg clears and frees the file, so the failure returns below need no
    // cleanup of their own.
    c->vorbis = file;
    if (c->options.oggOpenMode == 1 && ov_test_open(file) != 0) return -1;
    vorbis_info* info = ov_info(file, -1);
    // The length of the whole stream in frames. As the callbacks end at the first link, that is
    // the first link's length.
    const ogg_int64_t frames = ov_pcm_total(file, -1);
    if (info == nullptr || info->channels <= 0 || info->channels > SOUND_MAX_CHANNELS || info->rate <= 0 ||
        info->rate > static_cast<long>(RATE_MAX) || frames <= 0)
        return -1;
    // 16-bit samples unless the options ask for 1 byte.
    const int bytes = c->options.oggBytesPerSample == 1 ? 1 : 2;
    SOUND_WAVEFORMAT& o = c->outFormat;
    o.formatTag = SOUND_FORMAT_PCM;
    o.channels = static_cast<uint16_t>(info->channels);
    o.samplesPerSec = static_cast<uint32_t>(info->rate);
    o.bitsPerSample = static_cast<uint16_t>(8 * bytes);
    o.blockAlign = static_cast<uint16_t>(info->channels * bytes);
    o.avgBytesPerSec = o.blockAlign * o.samplesPerSec;
    o.extraSize = 0;
    if (!IsConsistentPcmFormat(&o)) return -1;
    c->totalSize = frames * o.blockAlign;
    // Whole frames within 4096 bytes: six channels of 16 bits have frames of 12 bytes and give
    // 4092.
    c->chunkSize = OGG_CHUNK_SIZE - OGG_CHUNK_SIZE % o.blockAlign;
    c->method = SOUNDCONV_METHOD_OGG;
    if (link.chained) WriteLog("連結された Ogg ファイルです。最初のストリームのみを使用します\n");
    else if (link.end < length) LogCutFile();
    return 0;
}

// Calls ov_read until the chunk is full, because one call usually returns less than was asked for.
// The samples are little-endian, signed for 16 bits and unsigned for 8 bits, as in PCM WAVE.
uint32_t DecodeOgg(SOUNDCONV* c)
{
    OggVorbis_File* file = static_cast<OggVorbis_File*>(c->vorbis);
    const int bytes = c->outFormat.bitsPerSample / 8;
    uint32_t filled = 0;
    while (filled < c->chunkSize) {
        int section = 0;
        const long got = ov_read(file, reinterpret_cast<char*>(c->chunk) + filled, static_cast<int>(c->chunkSize - filled),
                                 0, bytes, bytes == 2 ? 1 : 0, &section);
        // A gap in the data is not the end: decoding goes on with the next packet.
        if (got == OV_HOLE) continue;
        if (got <= 0) break; // end, or a decoding error that ends the data
        filled += static_cast<uint32_t>(got);
    }
    return filled - filled % c->outFormat.blockAlign;
}

void CloseOgg(SOUNDCONV* c)
{
    if (c->vorbis == nullptr) return;
    // ov_clear frees what vorbisfile allocated, but not the record itself, which SetupOgg
    // allocated. The stream stays open because no close callback was given.
    ov_clear(static_cast<OggVorbis_File*>(c->vorbis));
    ZR_FREE(c->vorbis);
    c->vorbis = nullptr;
}

// ---- Media decoder ----------------------------------------------------------------------

int SetupMedia(SOUNDCONV* c)
{
    // The decoder reads the stream itself: the file is not copied into memory first.
    const int64_t length = StreamLength(c);
    if (length <= 0) return -1;
    // The whole sound is decoded here, during setup. c->pcm then belongs to the conversion and is
    // freed in ReleaseMethodState.
    const int result = SoundMediaDecode(&c->stream, length, &c->outFormat, &c->pcm, &c->pcmSize);
    if (result != 0 || !IsConsistentPcmFormat(&c->outFormat)) return -1;
    c->pcmSize -= c->pcmSize % c->outFormat.blockAlign;
    c->totalSize = static_cast<int64_t>(c->pcmSize);
    c->chunkSize = ChunkSizeFor(c->outFormat.avgBytesPerSec, c->outFormat.blockAlign);
    c->method = SOUNDCONV_METHOD_DSHOW;
    return 0;
}

uint32_t DecodeMedia(SOUNDCONV* c)
{
    // There is no cursor of its own: the place follows from the output position plus what the
    // chunk still holds. ReadSoundConvert empties the chunk before it calls, and a seek has
    // nothing more to do than set position.
    const int64_t done = c->position + (c->chunkFill - c->chunkRead);
    if (done >= static_cast<int64_t>(c->pcmSize)) return 0;
    const size_t left = c->pcmSize - static_cast<size_t>(done);
    const uint32_t n = left < c->chunkSize ? static_cast<uint32_t>(left) : c->chunkSize;
    memcpy(c->chunk, c->pcm + done, n);
    return n;
}

// ---- Common --------------------------------------------------------------------------------

void ReleaseMethodState(SOUNDCONV* c)
{
    CloseAcm(c);
    CloseOgg(c);
    ZR_FREE(c->floatBuffer);
    ZR_FREE(c->compressed);
    ZR_FREE(c->acmFormat);
    ZR_FREE(c->pcm);
    ZR_FREE(c->chunk);
    const FileStream stream = c->stream;
    const SOUNDCONV_OPTIONS options = c->options;
    // Clearing the record also drops the freed pointers, so a second release cannot reach them.
    memset(c, 0, sizeof(*c));
    c->stream = stream;
    c->options = options;
}

// Each method puts at most chunkSize bytes in whole output frames into c->chunk and returns their
// number. 0 means that no more will come, and ReadSoundConvert then fixes the total length.
uint32_t DecodeChunk(SOUNDCONV* c)
{
    switch (c->method) {
    case SOUNDCONV_METHOD_WAVE: return DecodeWave(c);
    case SOUNDCONV_METHOD_ACM: return DecodeAcm(c);
    case SOUNDCONV_METHOD_OGG: return DecodeOgg(c);
    case SOUNDCONV_METHOD_DSHOW: return DecodeMedia(c);
    }
    return 0;
}

typedef int (*SetupRoutine)(SOUNDCONV* c);

struct DECODER {
    int disableBit;
    SetupRoutine setup;
};

// Tried from first to last, and the first success wins, so the order matters: the ACM walk accepts
// every format tag, PCM too, and would take plain files if it came before SetupWave.
const DECODER Decoders[] = {
    {SOUNDCONV_DISABLE_WAVE, SetupWave},  {SOUNDCONV_DISABLE_ACM, SetupAcmWave}, {SOUNDCONV_DISABLE_OGG, SetupOgg},
    {SOUNDCONV_DISABLE_MP3, SetupMp3},    {SOUNDCONV_DISABLE_DSHOW, SetupMedia},
};

} // namespace

// The rule for each output format of this object. Since it guarantees a blockAlign above 0, the
// code elsewhere divides by it without a test.
int IsConsistentPcmFormat(const SOUND_WAVEFORMAT* f)
{
    if (f == nullptr || f->formatTag != SOUND_FORMAT_PCM || f->channels == 0 || f->channels > SOUND_MAX_CHANNELS ||
        f->bitsPerSample == 0 || f->bitsPerSample > 8 * SAMPLE_BYTES_MAX || f->samplesPerSec < RATE_MIN ||
        f->samplesPerSec > RATE_MAX)
        return 0;
    // The bits are rounded up to whole bytes: 20 bits take 3 bytes, so a stereo frame must be 6
    // bytes and 48000 Hz must state 288000 bytes per second. 24 bits in a 4 byte container do not
    // pass.
    const uint32_t sampleBytes = (f->bitsPerSample + 7u) / 8u;
    return f->blockAlign == f->channels * sampleBytes &&
           f->avgBytesPerSec == static_cast<uint64_t>(f->blockAlign) * f->samplesPerSec;
}

void ConvertFloatTo16(const float* source, int16_t* out, size_t samples)
{
    for (size_t i = 0; i < samples; ++i) {
        float s;
        // Copied as bytes, so the source need not be aligned for floats.
        memcpy(&s, reinterpret_cast<const unsigned char*>(source) + i * 4, 4);
        // Full scale is 32768: 0.5 becomes 16384, -1.0 becomes -32768, and 1.0 is clamped to
        // 32767. The limits are tested before the cast, because converting a float outside the
        // range of int is undefined.
        const float scaled = s * 32768.0f;
        int value;
        if (!(scaled == scaled)) value = 0; // NaN
        else if (scaled >= 32767.0f) value = 32767;
        else if (scaled <= -32768.0f) value = -32768;
        else value = static_cast<int>(scaled);
        out[i] = static_cast<int16_t>(value);
    }
}

// Returns the frame's length in bytes, or 0 when the 4 bytes at d are no usable layer III header,
// in which case the outputs are not written. FF FB 90 00 is MPEG-1, 128000 bit/s, 44100 Hz, two
// channels, unpadded: 144 * 128000 / 44100 = 417.
int ParseMp3FrameHeader(const unsigned char* d, int* rate, int* channels, int* bitrate)
{
    if (d[0] != 0xFF || (d[1] & 0xE0) != 0xE0) return 0;
    const int version = (d[1] >> 3) & 3; // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    const int layer = (d[1] >> 1) & 3;   // 1 layer III
    const int bitrateIndex = d[2] >> 4;
    const int rateIndex = (d[2] >> 2) & 3;
    // Bit rate index 0 gives no rate, so the length could not be computed; 15 and rate index 3 lie
    // outside the tables.
    if (version == 1 || layer != 1 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3) return 0;
    const int mpeg1 = version == 3;
    *bitrate = Mp3Bitrates[mpeg1 ? 0 : 1][bitrateIndex] * 1000;
    *rate = Mp3Rates[rateIndex] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
    *channels = (d[3] >> 6) == 3 ? 1 : 2;
    const int padding = (d[2] >> 1) & 1;
    // An MPEG-1 frame holds 1152 samples, 1152 / 8 = 144; the other versions hold 576, which gives
    // 72. The division drops the fraction, and the padding bit adds one byte.
    return (mpeg1 ? 144 : 72) * *bitrate / *rate + padding;
}

// Tries the enabled decoders in turn and keeps the first that accepts the stream. conv is
// overwritten without being released, so an open conversion must be ended with
// TerminateSoundConvert first. The stream record is copied but not owned: it must stay open as
// long as conv is in use, and the caller closes it.
int SetupSoundConvert(SOUNDCONV* conv, const FileStream* stream, const SOUNDCONV_OPTIONS* options)
{
    memset(conv, 0, sizeof(*conv));
    if (stream == nullptr || stream->Funcs.Read == nullptr || stream->Funcs.Seek == nullptr ||
        stream->Funcs.Tell == nullptr)
        return -1;
    conv->stream = *stream;
    if (options != nullptr) conv->options = *options;
    for (const DECODER& decoder : Decoders) {
        if (conv->options.disableBits & decoder.disableBit) continue;
        if (decoder.setup(conv) == 0) {
            // Just the ACM setup has allocated a chunk by now. If this allocation fails, the
            // decoder is released and the next one is tried.
            if (conv->chunk == nullptr) conv->chunk = static_cast<unsigned char*>(ZR_ALLOC(conv->chunkSize));
            if (conv->chunk != nullptr) {
                conv->chunkFill = conv->chunkRead = 0;
                conv->position = 0;
                conv->sourceConsumed = 0;
                if (conv->method == SOUNDCONV_METHOD_WAVE) StreamSeek(conv, conv->dataPosition);
                conv->initialised = 1;
                return 0;
            }
        }
        ReleaseMethodState(conv);
    }
    memset(conv, 0, sizeof(*conv));
    return -1;
}

int64_t GetSoundConvertTotalSize(const SOUNDCONV* conv) { return conv->initialised ? conv->totalSize : -1; }

// Moves the output to a byte position, clamped to 0 .. totalSize and rounded down to a whole
// frame: 10 with frames of 4 becomes 8. Decoded data waiting in the chunk is dropped.
int SeekSoundConvert(SOUNDCONV* conv, int64_t position)
{
    if (!conv->initialised) return -1;
    const uint16_t block = conv->outFormat.blockAlign;
    if (position < 0) position = 0;
    if (position > conv->totalSize) position = conv->totalSize;
    position -= position % block;
    conv->chunkFill = conv->chunkRead = 0;
    switch (conv->method) {
    case SOUNDCONV_METHOD_WAVE:
        // From output bytes to source bytes by way of frames: for stereo float, 4000 / 4 = 1000
        // frames, and 1000 * 8 = 8000.
        conv->sourceConsumed = static_cast<uint32_t>(position / block * conv->sourceBlockAlign);
        break;
    case SOUNDCONV_METHOD_OGG:
        if (ov_pcm_seek(static_cast<OggVorbis_File*>(conv->vorbis), position / block) != 0) return -1;
        break;
    case SOUNDCONV_METHOD_ACM: {
        // The decoder starts again and the output before the position is dropped.
        if (OpenAcm(conv) != 0) return -1;
        int64_t at = 0;
        // The cost grows with the position, as everything before it is decoded again.
        while (at < position) {
            const uint32_t got = DecodeAcm(conv);
            if (got == 0) break;
            if (at + got > position) {
                // The target lies inside this chunk, so its rest is kept for the next read. With
                // chunks of 4000 bytes and a target of 10000, two are dropped and the third is
                // read from 2000 on.
                conv->chunkFill = got;
                conv->chunkRead = static_cast<uint32_t>(position - at);
                at = position;
                break;
            }
            at += got;
        }
        // When the decoder ends before the target, the position is where it really stopped.
        position = at;
        break;
    }
    default: break;
    }
    conv->position = position;
    return 0;
}

// Copies up to size bytes of output and returns how many. Whatever does not fit stays in the chunk
// for the next call, so requests of any size join without gaps.
size_t ReadSoundConvert(SOUNDCONV* conv, void* buffer, size_t size)
{
    if (!conv->initialised) return 0;
    unsigned char* out = static_cast<unsigned char*>(buffer);
    // A decoder may yield more than its stream's length says (Ogg pages after
    // the last granule): the total stays the promise.
    if (conv->position >= conv->totalSize) return 0;
    // The request is cut to what is left of the total. The difference is positive here, so the
    // unsigned comparison holds.
    if (static_cast<uint64_t>(size) > static_cast<uint64_t>(conv->totalSize - conv->position))
        size = static_cast<size_t>(conv->totalSize - conv->position);
    size_t done = 0;
    while (done < size) {
        if (conv->chunkRead == conv->chunkFill) {
            // The media decoder copies from its PCM at the output position.
            conv->chunkRead = conv->chunkFill = 0;
            const uint32_t got = DecodeChunk(conv);
            if (got == 0) {
                // The decoder ended before the length its format promised: the length is what it gave.
                conv->totalSize = conv->position;
                break;
            }
            conv->chunkFill = got;
        }
        size_t n = conv->chunkFill - conv->chunkRead;
        if (n > size - done) n = size - done;
        memcpy(out + done, conv->chunk + conv->chunkRead, n);
        conv->chunkRead += static_cast<uint32_t>(n);
        conv->position += static_cast<int64_t>(n);
        done += n;
    }
    return done;
}

int ConvertSoundAll(SOUNDCONV* conv, SOUND_WAVEFORMAT* format, void** data, size_t* size)
{
    *data = nullptr;
    *size = 0;
    // The limit of half the address range also keeps capacity * 2 below from overflowing.
    if (!conv->initialised || conv->totalSize <= 0 || static_cast<uint64_t>(conv->totalSize) > SIZE_MAX / 2)
        return -1;
    size_t total = static_cast<size_t>(conv->totalSize);
    unsigned char* pcm = nullptr;
    size_t got = 0;
    if (conv->method == SOUNDCONV_METHOD_WAVE && !conv->sourceIsFloat) {
        // Plain PCM needs no conversion: straight from the stream (its size was checked against the file).
        pcm = static_cast<unsigned char*>(ZR_ALLOC(total));
        if (pcm == nullptr) return -1;
        got = StreamSeek(conv, conv->dataPosition) == 0 ? StreamRead(conv, pcm, total) : 0;
        // The cursors are set as if the data had been read in the normal way, so a later
        // ReadSoundConvert goes on from here.
        conv->position = static_cast<int64_t>(got);
        conv->sourceConsumed = static_cast<uint32_t>(got);
        conv->chunkFill = conv->chunkRead = 0;
    } else {
        // A decoder's total may come from the file's own claims: the block grows
        // only as decoded data really arrives.
        SeekSoundConvert(conv, 0);
        size_t capacity = 0;
        int ended = 0;
        while (got < total) {
            if (got == capacity) {
                // Starts with 1 MB at most and doubles up to the total: a total of 3 MB is reached
                // by 1, 2 and 3 MB.
                size_t next = capacity == 0 ? (total < (1u << 20) ? total : (1u << 20)) : capacity * 2;
                if (next > total) next = total;
                unsigned char* grown = static_cast<unsigned char*>(ZR_REALLOC(pcm, next));
                if (grown == nullptr) break;
                pcm = grown;
                capacity = next;
            }
            const size_t n = ReadSoundConvert(conv, pcm + got, capacity - got);
            if (n == 0) {
                // ReadSoundConvert has by now lowered totalSize to what was delivered; the flag
                // lets the check below accept that shorter length.
                ended = 1;
                break;
            }
            got += n;
        }
        // A length counted at the decoder's end (ACM) replaces the promise.
        if (ended && got > 0 && static_cast<int64_t>(got) == conv->totalSize) {
            unsigned char* fitted = static_cast<unsigned char*>(ZR_REALLOC(pcm, got));
            // When the block cannot be shrunk, the larger one is kept: its contents are complete
            // all the same.
            if (fitted != nullptr) pcm = fitted;
            total = got;
        }
    }
    // Reached with too little data after a short read, a failed allocation or a decoder that gave
    // nothing. A partial sound is not returned.
    if (got != total) {
        ZR_FREE(pcm);
        return -1;
    }
    *format = conv->outFormat;
    *data = pcm;
    *size = total;
    return 0;
}

// Frees the decoder and its buffers but does not close the stream. With the record zeroed,
// initialised is 0, so later reads return 0 and seeks return -1.
int TerminateSoundConvert(SOUNDCONV* conv)
{
    ReleaseMethodState(conv);
    memset(conv, 0, sizeof(*conv));
    return 0;
}

// Converts a sound held in memory in one call. On success the caller owns the block in *data. When
// the opening or the setup fails, the outputs are not written.
int ConvertSoundImage(const void* image, size_t size, const SOUNDCONV_OPTIONS* options, SOUND_WAVEFORMAT* format,
                      void** data, size_t* dataSize)
{
    FileStream stream;
    if (OpenMemoryToStream(&stream, image, size) != 0) return -1;
    SOUNDCONV conv;
    int result = SetupSoundConvert(&conv, &stream, options);
    if (result == 0) {
        result = ConvertSoundAll(&conv, format, data, dataSize);
        // Before CloseFileStream, because the conversion works on a copy of the stream record. The
        // PCM block has already passed to the caller and is not touched.
        TerminateSoundConvert(&conv);
    }
    CloseFileStream(&stream);
    return result;
}

} // namespace Zorvik
