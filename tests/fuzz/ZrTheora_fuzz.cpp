// Fuzz target: the Ogg Theora decoder over any bytes. Input: one byte that
// picks the frames to show, then the file. Whatever opens must answer every
// frame it claims (shown or refused) and close without a leak.
#include "ZrFile.h"
#include "ZrMemory.h"
#include "ZrUseCLibOgg.h"

#include "FuzzCheck.h"

#include <stddef.h>
#include <stdint.h>

using namespace Zorvik;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const int pick = data[0];
    const int blocksBefore = GetAllocCount();
    FileStream stream;
    Check(OpenMemoryToStream(&stream, data + 1, size - 1) == 0);
    THEORA_DECODER* decoder = OpenTheoraDecoder(&stream, 2 + pick % 4);
    if (decoder == nullptr) {
        CloseFileStream(&stream);
    } else {
        THEORA_INFO info;
        GetTheoraInfo(decoder, &info);
        Check(info.FrameCount > 0 && info.Width > 0 && info.Height > 0);
        Check(GetTheoraFrameImage(decoder)->Pixels != nullptr);
        const int frames[] = {info.FrameCount - 1, pick % info.FrameCount, 0, (pick * 7) % info.FrameCount};
        for (int frame : frames) {
            if (ShowTheoraFrame(decoder, frame) == 0) Check(GetTheoraCurrentFrame(decoder) == frame);
        }
        CloseTheoraDecoder(decoder);
    }
    Check(GetAllocCount() == blocksBefore);
    return 0;
}
