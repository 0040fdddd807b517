// Fuzz target for the image loaders (libFuzzer). The first byte picks the
// decoder: 0 BMP, 1 TGA, 2 DDS, 3 raw BGRA, anything else the whole chain
// through LoadBaseImage. Built and run by tests/fuzz/run-image-fuzz.sh.
#include "ZrBaseImage.h"
#include "ZrFile.h"
#include "ZrImageDecode.h"
#include "ZrImageLoad.h"

#include <stddef.h>
#include <stdint.h>

using namespace Zorvik;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const int which = data[0];
    ++data;
    --size;
    BaseImage image{};
    if (which >= 4) {
        IMAGELOADPARAMS params;
        GetImageLoadParams(&params);
        params.PremultiplyOnLoad = which & 1;
        params.TransColorFlag = (which >> 1) & 1;
        params.TransColor = 0xFF00FF;
        if (LoadBaseImage(&params, ImageMemorySource(data, size), nullptr, (which >> 2) & 1, &image, nullptr) == 0) {
            // Every image handed out must be readable whole.
            DecodeBlockImage(&image);
            ReleaseImage(&image);
        }
        return 0;
    }
    FileStream stream;
    if (OpenMemoryToStream(&stream, data, size) != 0) return 0;
    int result = -1;
    switch (which) {
    case 0: result = LoadBmpImage(&stream, &image, 1); break;
    case 1: result = LoadTgaImage(&stream, &image); break;
    case 2: result = LoadDdsImage(&stream, &image); break;
    default: result = LoadBgraImage(&stream, &image); break;
    }
    CloseFileStream(&stream);
    if (result == 0) {
        // Touch the whole buffer the image claims, so a short one shows.
        if (DecodeBlockImage(&image) == 0 && image.Width > 0 && image.Height > 0) {
            volatile uint8_t sink = 0;
            const uint8_t* p = static_cast<const uint8_t*>(image.Pixels);
            const size_t rowBytes = (size_t)image.Width * image.Format.PixelBytes;
            for (int y = 0; y < image.Height; ++y) sink ^= p[(size_t)y * image.Pitch + rowBytes - 1];
            (void)sink;
        }
        ReleaseImage(&image);
    }
    return 0;
}
