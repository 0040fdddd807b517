// Fuzz target: the RIFF/WAVE walk of the conversion object alone (every other
// decoder switched off). An accepted file must describe sane PCM, deliver
// exactly its total size piece by piece and whole, and leave no block behind.
// Input: the file.
#include "ZrMemory.h"
#include "ZrSoundConvert.h"

#include "FuzzCheck.h"

#include <stdint.h>
#include <string.h>

#include <vector>

using namespace Zorvik;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const int blocks = GetAllocCount();
    FileStream stream;
    if (OpenMemoryToStream(&stream, data, size) != 0) return 0;
    SOUNDCONV conv;
    const SOUNDCONV_OPTIONS options = {0x1F & ~SOUNDCONV_DISABLE_WAVE, 2, 0};
    if (SetupSoundConvert(&conv, &stream, &options) == 0) {
        const SOUND_WAVEFORMAT& f = conv.outFormat;
        Check(conv.method == SOUNDCONV_METHOD_WAVE);
        Check(f.formatTag == SOUND_FORMAT_PCM && f.channels >= 1 && f.channels <= SOUND_MAX_CHANNELS);
        Check(f.blockAlign > 0 && f.avgBytesPerSec == static_cast<uint64_t>(f.blockAlign) * f.samplesPerSec);
        Check(IsConsistentPcmFormat(&f));
        const int64_t total = GetSoundConvertTotalSize(&conv);
        Check(total >= 0 && total % f.blockAlign == 0 && total <= static_cast<int64_t>(size) * 2);
        std::vector<unsigned char> pieces;
        unsigned char buffer[1000];
        for (size_t got; (got = ReadSoundConvert(&conv, buffer, sizeof(buffer))) > 0;) {
            Check(got <= sizeof(buffer));
            pieces.insert(pieces.end(), buffer, buffer + got);
        }
        Check(static_cast<int64_t>(pieces.size()) == total);
        SOUND_WAVEFORMAT whole;
        void* pcm = nullptr;
        size_t pcmSize = 0;
        if (ConvertSoundAll(&conv, &whole, &pcm, &pcmSize) == 0) {
            Check(pcmSize == pieces.size() && memcmp(pcm, pieces.data(), pcmSize) == 0);
            ZR_FREE(pcm);
        } else {
            Check(total == 0);
        }
        TerminateSoundConvert(&conv);
    }
    CloseFileStream(&stream);
    Check(GetAllocCount() == blocks);
    return 0;
}
