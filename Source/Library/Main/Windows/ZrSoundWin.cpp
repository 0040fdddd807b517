// ZrSoundWin: the Windows sound binding's contract: the table of each way
// to an output device (the devices live in ZrSoundXAudio2Win.cpp and
// ZrSoundDirectSoundWin.cpp, the audio compression manager in
// ZrSoundAcmWin.cpp, the media decoder in ZrSoundMediaWin.cpp).
// Depends on ZrSoundPlatform, ZrLog.
#include "ZrSoundWin.h"

#include "../ZrLog.h"

#include <stdarg.h>
#include <stdio.h>

namespace Zorvik {

// Formats into a fixed buffer, so text beyond 511 bytes is cut off, and hands the result to
// WriteLog.
void WriteLogRawF(const char* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    WriteLog(text);
}

WAVEFORMATEX ToWaveFormat(const SOUND_WAVEFORMAT* f)
{
    WAVEFORMATEX w;
    w.wFormatTag = f->formatTag;
    w.nChannels = f->channels;
    w.nSamplesPerSec = f->samplesPerSec;
    w.nAvgBytesPerSec = f->avgBytesPerSec;
    w.nBlockAlign = f->blockAlign;
    w.wBitsPerSample = f->bitsPerSample;
    // Extra format bytes are not carried over, so only formats that WAVEFORMATEX describes
    // completely can be used here.
    w.cbSize = 0;
    return w;
}

const SOUND_BACKEND* GetPlatformSoundDevice(int route)
{
    switch (route) {
    case SOUND_ROUTE_DIRECTMUSIC: return GetDirectMusicSoundDevice();
    case SOUND_ROUTE_XAUDIO2: return GetXAudio2SoundDevice();
    case SOUND_ROUTE_DIRECTSOUND: return GetDirectSoundDevice();
    default: return nullptr;
    }
}

} // namespace Zorvik
