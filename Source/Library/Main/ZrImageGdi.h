// ZrImageGdi: draws a Windows DIB into top-down 24-bit rows, the way GDI's
// SetDIBitsToDevice into a 24-bit DIB section does. SoftDrawDIB24 below is
// built on every platform so that a Windows test can compare it with GDI.
//
// Understood DIBs: 1, 4, 8, 16, 24 and 32 bits with BI_RGB; 16 and 32 bits
// with BI_BITFIELDS; BI_RLE8 (8 bits) and BI_RLE4 (4 bits), bottom-up only.
#ifndef ZR_IMAGE_GDI_H
#define ZR_IMAGE_GDI_H

#include "ZrBaseImage.h"

namespace Zorvik {

enum {
    DRAWDIB_OK = 0,
    DRAWDIB_NO_SECTION = -1,   // the 24-bit DIB section could not be made
    DRAWDIB_NO_MEMORY = -2,    // the rows could not be allocated
    DRAWDIB_REFUSED = -3,      // not a DIB that can be drawn, or too little data
};

// A run code of two bytes fills at most 255 pixels, an end of row the rest of
// the row, so a blank row 8192 wide costs two bytes. Encoders write a code per
// row: run-length data that claims more pixels than this a byte is refused.
const uint64_t DIB_RLE_PIXELS_PER_BYTE = 4096;

// rows receives a buffer from ZR_ALLOC of pitch * |biHeight| bytes, pitch =
// biWidth * 3 rounded up to 4. bitsSize bounds every read of bits. The
// platform's own drawing is PlatformDrawDIB24 (ZrImageGdiPlatform.h).
int SoftDrawDIB24(const DIB_INFO* header, const void* bits, size_t bitsSize, uint8_t** rows,
                  int* pitch);

// DRAWDIB_OK when the DIB is one of the understood kinds, its rows fit in
// IMAGE_MAX_BYTES and (uncompressed) bitsSize holds all its rows.
int CheckDrawableDIB(const DIB_INFO* header, size_t bitsSize);

// Bytes the colour table of this DIB holds after the 40-byte header
// (masks for BI_BITFIELDS, biClrUsed or 2^bits entries up to 8 bits).
size_t GetDIBColorTableBytes(const DIB_INFO_HEADER* header);

// Decodes BI_RLE8 (pixelBits 8) or BI_RLE4 (pixelBits 4) data into one byte
// per pixel, rows of rowBytes, bottom row first in the data unless
// topDown; pixels that no code reaches are left as they are in out.
// 0, or -1 when a code runs past the data (what was written stays).
int DecodeDIBRle(const uint8_t* data, size_t size, int pixelBits, int width, int height,
                 int topDown, uint8_t* out, size_t rowBytes, uint8_t* written);

} // namespace Zorvik

#endif
