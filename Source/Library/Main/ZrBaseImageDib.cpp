// ZrBaseImageDib: exchange of BaseImages with Windows DIBs. Top-down DIBs
// of the formats a BaseImage can describe are taken over as they are (or
// copied); everything else is drawn into 24-bit rows through ZrImageGdi.
#include "ZrBaseImage.h"

#include "ZrBaseImageInternal.h"
#include "ZrImageGdi.h"
#include "ZrImageGdiPlatform.h"
#include "ZrLog.h"
#include "ZrMemory.h"

#include <string.h>

namespace Zorvik {

// Lets the platform code draw the DIB into 24-bit rows and wraps those rows as an image. The
// buffer then belongs to the image; on failure the image is not touched.
int DrawDIBToRGB8(const DIB_INFO* header, const void* bits, size_t bitsSize, BaseImage* image)
{
    uint8_t* rows = nullptr;
    int pitch = 0;
    const int result = PlatformDrawDIB24(header, bits, bitsSize, &rows, &pitch);
    if (result == DRAWDIB_NO_SECTION) {
        WriteLogF("ＤＩＢの作成に失敗しました3");
        return -1;
    }
    if (result == DRAWDIB_NO_MEMORY) {
        WriteLogF("２４ビットカラー化したグラフィックを格納するメモリ領域の確保に失敗しました");
        return -1;
    }
    if (result != DRAWDIB_OK) return -1;
    memset(image, 0, sizeof(*image));
    MakeRGB8Format(&image->Format);
    image->Width = header->bmiHeader.biWidth;
    // A negative height marks a top-down DIB, and the image stores the plain size. ImageFromDIB
    // has already refused INT32_MIN, which can't be negated.
    image->Height = header->bmiHeader.biHeight < 0 ? -header->bmiHeader.biHeight : header->bmiHeader.biHeight;
    image->Pitch = pitch;
    image->Pixels = rows;
    return 0;
}

// Returns -1 on failure, 0 when the image merely points into the caller's bits, and 1 when it has
// a buffer of its own. The caller needs this difference to know whether the pixels are to be
// freed.
int ImageFromDIB(const DIB_INFO* info, const void* bits, BaseImage* image, int copyFlag, size_t bitsSize)
{
    const DIB_INFO_HEADER* h = &info->bmiHeader;
    if (h->biWidth <= 0 || h->biHeight == 0 || h->biHeight == INT32_MIN || bits == nullptr) return -1;
    const int width = h->biWidth;
    const int height = h->biHeight < 0 ? -h->biHeight : h->biHeight;
    // Checked before the sizes are used to work out pitches and totals.
    if (!IsLoadableImageSize((uint64_t)width, (uint64_t)height, 0, 0)) return -1;
    ColorFormat format;
    int direct = 0;
    // Image rows run from top to bottom, so bits can be taken over only from a top-down DIB; a
    // positive height leads to the drawing path.
    if (h->biHeight < 0) {
        // With BITFIELDS the first three colour entries hold the red, green and blue masks. The
        // mask layout is checked before a format is built from it.
        if (h->biCompression == DIB_COMPRESSION_BITFIELDS && (h->biBitCount == 16 || h->biBitCount == 24 || h->biBitCount == 32)) {
            if (!IsUsableMaskLayout(h->biBitCount, info->bmiColors[0], info->bmiColors[1], info->bmiColors[2], 0))
                return -1;
            MakeMaskFormat(&format, h->biBitCount, info->bmiColors[0], info->bmiColors[1], info->bmiColors[2], 0);
            FixPadMask(&format);
            direct = 1;
        } else if (h->biCompression == DIB_COMPRESSION_RGB && h->biBitCount == 16) {
            // A 16-bit DIB without masks has five bits per colour: red at 10, green at 5, blue at
            // 0.
            MakeMaskFormat(&format, 16, 0x7C00, 0x3E0, 0x1F, 0);
            direct = 1;
        } else if (h->biCompression == DIB_COMPRESSION_RGB && h->biBitCount == 24) {
            MakeRGB8Format(&format);
            direct = 1;
        } else if (h->biCompression == DIB_COMPRESSION_RGB && h->biBitCount == 32) {
            // Refused outright, whereas the bottom-up form of the same depth goes on to be drawn.
            return -1;
        }
    }
    if (!direct) {
        if (DrawDIBToRGB8(info, bits, bitsSize, image) != 0) return -1;
        return 1;
    }
    // DIB rows are padded to four bytes: 5 pixels of 24 bits are 15 bytes, and (15 + 3) & ~3 gives
    // 16.
    const uint64_t pitch = ((uint64_t)width * format.PixelBytes + 3) & ~(uint64_t)3;
    const uint64_t total = pitch * (uint64_t)height;
    // The caller's bits must cover the rows in full, and the pitch has to fit the image's int
    // field.
    if (total > bitsSize || total > (uint64_t)SIZE_MAX / 2 || pitch > 0x7FFFFFFF) return -1;
    memset(image, 0, sizeof(*image));
    memcpy(&image->Format, &format, sizeof(format));
    image->Width = width;
    image->Height = height;
    image->Pitch = (int)pitch;
    if (!copyFlag) {
        // The image shares the caller's memory, so the bits must outlive it, must not be freed
        // through it, and change when the image is written to.
        image->Pixels = const_cast<void*>(bits);
        return 0;
    }
    image->Pixels = ZR_ALLOC((size_t)total);
    if (image->Pixels == nullptr) return -1;
    memcpy(image->Pixels, bits, (size_t)total);
    return 1;
}

// Describes the image as a top-down DIB, 8-bit for palettes unless force24 is set and 24-bit
// otherwise. Returns 0 when rows points into the image itself, 1 when it is a new buffer for the
// caller to release, and -1 on failure.
int ImageToDIB(BaseImage* image, DIB_INFO* header, void** rows, int forceCopy, int force24)
{
    if (image->Pixels == nullptr || image->Width <= 0 || image->Height <= 0) return -1;
    if (DecodeBlockImage(image) != 0) return -1;
    memset(header, 0, sizeof(*header));
    DIB_INFO_HEADER* h = &header->bmiHeader;
    h->biSize = 40;
    h->biWidth = image->Width;
    // The negative height says top-down, which matches the image's row order, so no rows need
    // flipping.
    h->biHeight = -image->Height;
    h->biPlanes = 1;
    h->biCompression = DIB_COMPRESSION_RGB;
    const int palette = IsPaletteFormat(&image->Format) && !force24;
    h->biBitCount = palette ? 8 : 24;
    const uint64_t pitch = palette ? (((uint64_t)image->Width + 3) & ~(uint64_t)3)
                                   : (((uint64_t)image->Width * 3 + 3) & ~(uint64_t)3);
    const uint64_t total = pitch * (uint64_t)image->Height;
    // The total has to fit the 32-bit biSizeImage field.
    if (total > 0xFFFFFFFFu || total > (uint64_t)SIZE_MAX / 2) return -1;
    h->biSizeImage = (uint32_t)total;
    if (palette) {
        for (int i = 0; i < 256; ++i) {
            const uint8_t* e = image->Format.Palette + i * 4;
            // Blue, green and red are carried over, and the fourth byte is left 0.
            header->bmiColors[i] = (uint32_t)e[0] | (uint32_t)e[1] << 8 | (uint32_t)e[2] << 16;
        }
    }
    const int sameLayout = palette || IsRGB8Format(&image->Format);
    // Rows can be shared only if they already have the DIB's padding. A negative pitch turns into
    // a huge number in the cast and is copied instead.
    if (sameLayout && !forceCopy && (uint64_t)(uint32_t)image->Pitch == pitch) {
        *rows = image->Pixels;
        return 0;
    }
    // Zeroed because the copy below writes just the pixels, which leaves the padding at the row
    // ends as it was allocated.
    uint8_t* buffer = static_cast<uint8_t*>(ZR_ALLOC_ZERO((size_t)total));
    if (buffer == nullptr) return -1;
    if (sameLayout) {
        const size_t rowBytes = (size_t)image->Width * (palette ? 1 : 3);
        for (int y = 0; y < image->Height; ++y)
            memcpy(buffer + (size_t)y * pitch, RowAt(image, y), rowBytes);
    } else {
        ColorFormat rgb;
        MakeRGB8Format(&rgb);
        if (ConvertPixels(buffer, (int)pitch, &rgb, 0, 0, WholeImageSource(image)) < 0) {
            ZR_FREE(buffer);
            return -1;
        }
    }
    *rows = buffer;
    return 1;
}

} // namespace Zorvik
