// Fuzz target: the conversion object with every decoder the host has (plain
// WAVE, Ogg Vorbis; the platform decoders decline), driven through setup,
// piecewise reads, a seek and a whole conversion. Reads never pass the total
// (a decoder that ends early counts its own),
// a seek lands where the piecewise data says, nothing leaks.
// Input: one option byte (bit 0: 8-bit Ogg output, bit 1: the second Ogg
// open mode, bits 2-7: the read size in 64-byte steps), then the file.
#include "ZrMemory.h"
#include "ZrSoundConvert.h"

#include "FuzzCheck.h"

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <vector>

using namespace Zorvik;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const int blocks = GetAllocCount();
    const uint8_t option = data[0];
    FileStream stream;
    if (OpenMemoryToStream(&stream, data + 1, size - 1) != 0) return 0;
    SOUNDCONV conv;
    const SOUNDCONV_OPTIONS options = {0, (option & 1) ? 1 : 2, (option >> 1) & 1};
    if (SetupSoundConvert(&conv, &stream, &options) == 0) {
        const int64_t total = GetSoundConvertTotalSize(&conv);
        const uint16_t block = conv.outFormat.blockAlign;
        Check(block > 0 && total >= 0 && total % block == 0);
        std::vector<unsigned char> pieces;
        std::vector<unsigned char> buffer(64 * ((option >> 2) + 1));
        for (size_t got; (got = ReadSoundConvert(&conv, buffer.data(), buffer.size())) > 0;) {
            Check(got <= buffer.size() && pieces.size() + got <= static_cast<size_t>(total));
            pieces.insert(pieces.end(), buffer.begin(), buffer.begin() + got);
        }
        if (!pieces.empty()) {
            const int64_t middle = static_cast<int64_t>(pieces.size() / 2 / block * block);
            if (SeekSoundConvert(&conv, middle) == 0) {
                const size_t want = std::min(buffer.size(), pieces.size() - static_cast<size_t>(middle));
                const size_t got = ReadSoundConvert(&conv, buffer.data(), want);
                Check(got <= want);
                if (got == want && pieces.size() == static_cast<size_t>(total))
                    Check(memcmp(buffer.data(), pieces.data() + middle, got) == 0);
            }
        }
        SOUND_WAVEFORMAT whole;
        void* pcm = nullptr;
        size_t pcmSize = 0;
        if (ConvertSoundAll(&conv, &whole, &pcm, &pcmSize) == 0) {
            // A decoder that ended early has its length counted: never more than promised.
            Check(static_cast<int64_t>(pcmSize) == GetSoundConvertTotalSize(&conv) && static_cast<int64_t>(pcmSize) <= total);
            ZR_FREE(pcm);
        }
        TerminateSoundConvert(&conv);
    }
    CloseFileStream(&stream);
    Check(GetAllocCount() == blocks);
    return 0;
}
