// Fuzz target: the DIB exchange. Input: a flags byte, the 40-byte header,
// 64 bytes of colour table (masks first; repeated to fill 256 entries), then
// the pixel bits. The DIB is taken into an image (taken over, copied or drawn
// by the software drawer), the image handed back out as DIB rows in each
// form, and every byte of what comes out is read.
#include "ZrBaseImage.h"
#include "ZrImageGdi.h"
#include "ZrMemory.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

using namespace Zorvik;

namespace {

volatile uint8_t Sink;

void Touch(const void* bytes, size_t size)
{
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    uint8_t x = 0;
    for (size_t i = 0; i < size; ++i) x ^= p[i];
    Sink = x;
}

void TouchImage(const BaseImage& image)
{
    if (image.Pixels == nullptr || image.Width <= 0 || image.Height <= 0) abort();
    const size_t rowBytes = (size_t)image.Width * image.Format.PixelBytes;
    for (int y = 0; y < image.Height; ++y) Touch(static_cast<const uint8_t*>(image.Pixels) + (size_t)y * image.Pitch, rowBytes);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 + 40 + 64) return 0;
    const int flags = data[0];
    DIB_INFO info;
    memset(&info, 0, sizeof(info));
    memcpy(&info.bmiHeader, data + 1, 40);
    for (int i = 0; i < 256; ++i) memcpy(&info.bmiColors[i], data + 41 + (i % 16) * 4, 4);
    const uint8_t* bits = data + 105;
    const size_t bitsSize = size - 105;

    uint8_t* rows = nullptr;
    int pitch = 0;
    if (SoftDrawDIB24(&info, bits, bitsSize, &rows, &pitch) == DRAWDIB_OK) {
        const int height = info.bmiHeader.biHeight < 0 ? -info.bmiHeader.biHeight : info.bmiHeader.biHeight;
        Touch(rows, (size_t)pitch * height);
        ZR_FREE(rows);
    }

    BaseImage image;
    memset(&image, 0, sizeof(image));
    const int taken = ImageFromDIB(&info, bits, &image, flags & 1, bitsSize);
    if (taken < 0) return 0;
    TouchImage(image);
    for (int form = 0; form < 4; ++form) {
        DIB_INFO header;
        void* out = nullptr;
        const int copied = ImageToDIB(&image, &header, &out, form & 1, form >> 1);
        if (copied < 0) continue;
        Touch(out, header.bmiHeader.biSizeImage);
        if (copied == 1) ZR_FREE(out);
    }
    // Rows taken over still belong to the input.
    if (taken == 1) {
        ReleaseImage(&image);
    }
    return 0;
}
