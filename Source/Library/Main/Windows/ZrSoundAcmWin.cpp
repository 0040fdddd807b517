// ZrSoundAcmWin: the audio compression manager from "msacm32.dll", loaded
// at the sound start: a decoder from a compressed WAVE format to the PCM
// format the manager suggests, converting piece by piece.
// Depends on ZrSoundWin, ZrMemory.
#include "ZrSoundWin.h"

#include "../ZrMemory.h"

#include <mmreg.h>
#include <msacm.h> // ACM structures and flags

#include <string.h>

namespace Zorvik {

namespace {

// Decodes compressed wave data to PCM through function pointers taken from a library loaded on
// demand. SoundAcmLoad must succeed first; SoundAcmOpen then picks the PCM format and makes a
// stream, SoundAcmOutputSize tells how large a buffer a piece needs, and SoundAcmConvert is called
// piece by piece until the final one. The size and convert calls use the shared table without
// testing it, so streams should be closed before SoundAcmUnload.
typedef MMRESULT(WINAPI* AcmFormatSuggestFunc)(HACMDRIVER, LPWAVEFORMATEX, LPWAVEFORMATEX, DWORD, DWORD);
typedef MMRESULT(WINAPI* AcmStreamOpenFunc)(LPHACMSTREAM, HACMDRIVER, LPWAVEFORMATEX, LPWAVEFORMATEX, LPWAVEFILTER,
                                            DWORD_PTR, DWORD_PTR, DWORD);
typedef MMRESULT(WINAPI* AcmStreamCloseFunc)(HACMSTREAM, DWORD);
typedef MMRESULT(WINAPI* AcmMetricsFunc)(HACMOBJ, UINT, LPVOID);
typedef MMRESULT(WINAPI* AcmStreamHeaderFunc)(HACMSTREAM, LPACMSTREAMHEADER, DWORD);
typedef MMRESULT(WINAPI* AcmStreamSizeFunc)(HACMSTREAM, DWORD, LPDWORD, DWORD);

struct ACM_FUNCS {
    HMODULE dll;
    AcmFormatSuggestFunc FormatSuggest;
    AcmStreamOpenFunc StreamOpen;
    AcmStreamCloseFunc StreamClose;
    AcmMetricsFunc Metrics;
    AcmStreamHeaderFunc StreamPrepareHeader;
    AcmStreamHeaderFunc StreamConvert;
    AcmStreamHeaderFunc StreamUnprepareHeader;
    AcmStreamSizeFunc StreamSize;
};

ACM_FUNCS Acm = {};

} // namespace

struct SOUND_ACM_STREAM {
    HACMSTREAM handle;
    // Zero until the first conversion call, which alone carries the start flag.
    int started;
};

int SoundAcmLoad()
{
    if (Acm.dll != nullptr) return 0;
    HMODULE dll = LoadLibraryA("msacm32.dll");
    if (dll == nullptr) return -1;
    // Stored before the lookups so that SoundAcmUnload can free the library if an entry turns out
    // to be missing.
    Acm.dll = dll;
    Acm.FormatSuggest = Entry<AcmFormatSuggestFunc>(dll, "acmFormatSuggest");
    Acm.StreamOpen = Entry<AcmStreamOpenFunc>(dll, "acmStreamOpen");
    Acm.StreamClose = Entry<AcmStreamCloseFunc>(dll, "acmStreamClose");
    Acm.Metrics = Entry<AcmMetricsFunc>(dll, "acmMetrics");
    Acm.StreamPrepareHeader = Entry<AcmStreamHeaderFunc>(dll, "acmStreamPrepareHeader");
    Acm.StreamConvert = Entry<AcmStreamHeaderFunc>(dll, "acmStreamConvert");
    Acm.StreamUnprepareHeader = Entry<AcmStreamHeaderFunc>(dll, "acmStreamUnprepareHeader");
    Acm.StreamSize = Entry<AcmStreamSizeFunc>(dll, "acmStreamSize");
    // All or nothing: with the whole table filled or zeroed, a non-null Acm.dll is enough of a
    // test for SoundAcmOpen.
    if (Acm.FormatSuggest == nullptr || Acm.StreamOpen == nullptr || Acm.StreamClose == nullptr || Acm.Metrics == nullptr ||
        Acm.StreamPrepareHeader == nullptr || Acm.StreamConvert == nullptr || Acm.StreamUnprepareHeader == nullptr ||
        Acm.StreamSize == nullptr) {
        SoundAcmUnload();
        return -1;
    }
    return 0;
}

void SoundAcmUnload()
{
    if (Acm.dll != nullptr) FreeLibrary(Acm.dll);
    memset(&Acm, 0, sizeof(Acm));
}

int SoundAcmOpen(const void* sourceFormat, uint32_t formatSize, SOUND_WAVEFORMAT* pcm, SOUND_ACM_STREAM** out)
{
    *out = nullptr;
    // 18 bytes is the size of a WAVEFORMATEX, the least that the manager has to be able to read.
    if (Acm.dll == nullptr || formatSize < 18) return -1;
    // The manager takes a non-const format pointer, so it works on a copy that keeps the codec's
    // extra bytes behind the structure.
    WAVEFORMATEX* source = static_cast<WAVEFORMATEX*>(ZR_ALLOC(formatSize));
    if (source == nullptr) return -1;
    memcpy(source, sourceFormat, formatSize);
    WAVEFORMATEX suggested;
    memset(&suggested, 0, sizeof(suggested));
    suggested.wFormatTag = WAVE_FORMAT_PCM;
    int result = -1;
    HACMSTREAM handle = nullptr;
    // Only the format tag is fixed as PCM; rate, channels and sample width are the manager's
    // choice. The null driver lets it look for a fitting codec, and the non-real-time flag also
    // admits codecs too slow for live playback.
    if (Acm.FormatSuggest(nullptr, source, &suggested, sizeof(suggested), ACM_FORMATSUGGESTF_WFORMATTAG) == 0 &&
        Acm.StreamOpen(&handle, nullptr, source, &suggested, nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME) == 0) {
        SOUND_ACM_STREAM* stream = static_cast<SOUND_ACM_STREAM*>(ZR_ALLOC_ZERO(sizeof(SOUND_ACM_STREAM)));
        if (stream == nullptr) {
            // No record exists to hold the handle, so it has to be closed here.
            Acm.StreamClose(handle, 0);
        } else {
            stream->handle = handle;
            // The caller's format is written only on success and stays untouched when opening
            // fails.
            pcm->formatTag = suggested.wFormatTag;
            pcm->channels = suggested.nChannels;
            pcm->samplesPerSec = suggested.nSamplesPerSec;
            pcm->avgBytesPerSec = suggested.nAvgBytesPerSec;
            pcm->blockAlign = suggested.nBlockAlign;
            pcm->bitsPerSample = suggested.wBitsPerSample;
            pcm->extraSize = 0;
            *out = stream;
            result = 0;
        }
    }
    ZR_FREE(source);
    return result;
}

int SoundAcmOutputSize(SOUND_ACM_STREAM* stream, uint32_t sourceBytes, uint32_t* outputBytes)
{
    DWORD size = 0;
    // Asks for the output size that sourceBytes of compressed data may need; the answer is only an
    // estimate for sizing the buffer, and SoundAcmConvert reports the true count.
    if (Acm.StreamSize(stream->handle, sourceBytes, &size, ACM_STREAMSIZEF_SOURCE) != 0) return -1;
    *outputBytes = size;
    return 0;
}

int SoundAcmConvert(SOUND_ACM_STREAM* stream, const void* source, uint32_t sourceBytes, uint32_t* sourceUsed,
                    void* output, uint32_t outputCapacity, uint32_t* produced, int final)
{
    *sourceUsed = *produced = 0;
    ACMSTREAMHEADER header;
    memset(&header, 0, sizeof(header));
    header.cbStruct = sizeof(header);
    header.pbSrc = static_cast<LPBYTE>(const_cast<void*>(source));
    header.cbSrcLength = sourceBytes;
    header.pbDst = static_cast<LPBYTE>(output);
    header.cbDstLength = outputCapacity;
    if (Acm.StreamPrepareHeader(stream->handle, &header, 0) != 0) return -1;
    // Before the final piece only whole blocks are converted. With 1024-byte blocks and 2500 bytes
    // given, at most 2048 are used, and the caller must offer the remaining 452 again ahead of the
    // new data.
    DWORD flags = final ? ACM_STREAMCONVERTF_END : ACM_STREAMCONVERTF_BLOCKALIGN;
    if (!stream->started) flags |= ACM_STREAMCONVERTF_START;
    const MMRESULT converted = Acm.StreamConvert(stream->handle, &header, flags);
    stream->started = 1;
    *sourceUsed = header.cbSrcLengthUsed;
    *produced = header.cbDstLengthUsed;
    // Unpreparing requires the same buffer lengths as preparing, so they are set again after the
    // conversion.
    header.cbSrcLength = sourceBytes;
    header.cbDstLength = outputCapacity;
    Acm.StreamUnprepareHeader(stream->handle, &header, 0);
    return converted == 0 ? 0 : -1;
}

void SoundAcmClose(SOUND_ACM_STREAM* stream)
{
    if (stream == nullptr) return;
    // After an unload the pointer is null; the record is still freed, but the handle can no longer
    // be closed.
    if (Acm.StreamClose != nullptr) Acm.StreamClose(stream->handle, 0);
    ZR_FREE(stream);
}

} // namespace Zorvik
