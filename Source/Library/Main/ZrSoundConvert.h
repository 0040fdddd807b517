// ZrSoundConvert: sound data to integer PCM. A conversion object recognises
// a sound read through a FileStream by trying its decoders in a fixed order
// (plain RIFF/WAVE with PCM or 32-bit float, WAVE through the audio
// compression manager, Ogg Vorbis through vorbisfile, MP3 through the
// compression manager, then the platform's media decoder) and delivers the
// PCM whole or piece by piece.
// Depends on ZrFile (streams), ZrMemory, ZrLog and ZrSoundPlatform (the
// compression manager and the media decoder; the host build has neither).
// Limits: the data chunk of a WAVE file is at most 4 GiB; "fmt " chunks above
// 64 KiB, channel counts above 8 and rates outside 1 kHz .. 1 MHz are refused.
// A file cut short plays what it holds (a WAVE file to its end, an Ogg file to
// its last complete page); of a chained Ogg file (links one after another)
// the first link is played. Both say so in the log.
#ifndef ZR_SOUND_CONVERT_H
#define ZR_SOUND_CONVERT_H

#include "ZrFile.h"

#include <stddef.h>
#include <stdint.h>

namespace Zorvik {

// The WAVEFORMATEX fields, without the platform header.
struct SOUND_WAVEFORMAT {
    uint16_t formatTag;
    uint16_t channels;
    uint32_t samplesPerSec;
    uint32_t avgBytesPerSec;
    uint16_t blockAlign;
    uint16_t bitsPerSample;
    uint16_t extraSize;
};

enum {
    SOUND_FORMAT_PCM = 1,
    SOUND_FORMAT_FLOAT = 3,
    SOUND_FORMAT_MS_ADPCM = 2,
    SOUND_FORMAT_IMA_ADPCM = 0x11,
    SOUND_FORMAT_MPEGLAYER3 = 0x55,
    SOUND_MAX_CHANNELS = 8
};

enum {
    SOUNDCONV_METHOD_WAVE = 0,
    SOUNDCONV_METHOD_ACM = 1,
    SOUNDCONV_METHOD_OGG = 2,
    SOUNDCONV_METHOD_DSHOW = 3
};

// Decoder disable bits.
enum {
    SOUNDCONV_DISABLE_WAVE = 0x01,
    SOUNDCONV_DISABLE_ACM = 0x02,
    SOUNDCONV_DISABLE_OGG = 0x04,
    SOUNDCONV_DISABLE_MP3 = 0x08,
    SOUNDCONV_DISABLE_DSHOW = 0x10
};

struct SOUNDCONV_OPTIONS {
    int disableBits;
    int oggBytesPerSample; // 1 or 2; anything else means 2
    int oggOpenMode;       // 0 full open, 1 without the seek table
};

struct SOUND_ACM_STREAM; // the binding's

struct SOUNDCONV {
    int initialised;
    int method;
    FileStream stream;
    int64_t formatPosition;
    int64_t dataPosition;
    uint32_t dataSize;
    SOUND_WAVEFORMAT outFormat;
    SOUNDCONV_OPTIONS options;

    // Plain WAVE: float source converted through floatBuffer.
    int sourceIsFloat;
    uint16_t sourceBlockAlign;
    unsigned char* floatBuffer;
    uint32_t floatBufferSize;
    uint32_t sourceConsumed; // bytes of the data chunk read so far

    // ACM: the whole compressed data and the source format block.
    SOUND_ACM_STREAM* acm;
    unsigned char* compressed;
    uint32_t compressedSize;
    uint32_t compressedUsed;
    unsigned char* acmFormat;
    uint32_t acmFormatSize;
    uint32_t acmPieceSize; // compressed bytes handed over per decode
    int acmAtEnd;

    // Ogg Vorbis: an OggVorbis_File, which sees the stream only up to the
    // end of the first link's last complete page.
    void* vorbis;
    int64_t oggEnd;

    // Media decoder: the whole PCM.
    unsigned char* pcm;
    size_t pcmSize;

    unsigned char* chunk;
    uint32_t chunkSize;
    uint32_t chunkFill;
    uint32_t chunkRead;
    int64_t position;  // output bytes delivered
    int64_t totalSize; // output bytes in all
};

// Recognises the data of stream (copied; the caller keeps closing it) and
// prepares decoding. options may be null (all decoders, 16-bit Ogg). 0 or -1.
int SetupSoundConvert(SOUNDCONV* conv, const FileStream* stream, const SOUNDCONV_OPTIONS* options);
// PCM bytes the source yields. For the compression manager's codecs it is
// first the most the format allows, then, once a read reaches the end, the
// bytes the decoder really gave.
int64_t GetSoundConvertTotalSize(const SOUNDCONV* conv);
// Moves the output position (bytes, rounded down to whole frames). 0 or -1.
int SeekSoundConvert(SOUNDCONV* conv, int64_t position);
// The next PCM bytes; fewer than size at the end, 0 after it.
size_t ReadSoundConvert(SOUNDCONV* conv, void* buffer, size_t size);
// Allocates the whole PCM and fills it from the start: format, block and size
// out. -1 when memory runs out or the data ends early.
int ConvertSoundAll(SOUNDCONV* conv, SOUND_WAVEFORMAT* format, void** data, size_t* size);
// Frees the chunk buffer and the method state; the stream is not closed.
int TerminateSoundConvert(SOUNDCONV* conv);

// A whole sound file image converted in one call (memory stream inside). 0/-1.
int ConvertSoundImage(const void* image, size_t size, const SOUNDCONV_OPTIONS* options, SOUND_WAVEFORMAT* format,
                      void** data, size_t* dataSize);

// Whether a PCM format's fields agree with each other: channels 1..8, 1 to
// 4 bytes a sample, block align = channels x bytes per sample, 1 kHz to
// 1 MHz, bytes per second = block align x rate. Every size the sound layer
// takes from a format is taken after this check.
int IsConsistentPcmFormat(const SOUND_WAVEFORMAT* format);

// 32-bit float samples to 16-bit: s x 32768 in single precision, truncated
// toward zero, clamped to -32768..32767.
void ConvertFloatTo16(const float* source, int16_t* out, size_t samples);

// Parses an MPEG audio layer III frame header at data (4 bytes). Returns the
// frame length in bytes, or 0 when it is no such header; rate, channels and
// bitrate (bits per second) out.
int ParseMp3FrameHeader(const unsigned char* data, int* rate, int* channels, int* bitrate);

} // namespace Zorvik

#endif
