// ZrBaseImageInternal: helpers shared by the ZrBaseImage sources (pixel
// bytes, per-channel formats, block sizes). Not for other modules.
#ifndef ZR_BASE_IMAGE_INTERNAL_H
#define ZR_BASE_IMAGE_INTERNAL_H

#include "ZrBaseImage.h"

#include <string.h>

namespace Zorvik {

// One-byte pixels are palette indices, unless the masks fit inside the byte
// (a one-channel format such as a grey mask plane).
inline int IsPaletteFormat(const ColorFormat* f)
{
    return f->FormatKind == 0 && f->ChannelCount == 0 && f->PixelBytes == 1 &&
        ((f->RedMask | f->GreenMask | f->BlueMask) & ~0xFFu) != 0;
}

inline uint8_t* RowAt(const BaseImage* image, int y)
{
    return static_cast<uint8_t*>(image->Pixels) + (ptrdiff_t)y * image->Pitch;
}

// Pixels are little-endian values of 1 to 4 bytes.
inline uint32_t ReadPixelValue(const uint8_t* p, int bytes)
{
    switch (bytes) {
    case 1: return p[0];
    case 2: return (uint32_t)p[0] | (uint32_t)p[1] << 8;
    case 3: return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16;
    default: return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
    }
}

inline void WritePixelValue(uint8_t* p, int bytes, uint32_t v)
{
    p[0] = (uint8_t)v;
    if (bytes > 1) p[1] = (uint8_t)(v >> 8);
    if (bytes > 2) p[2] = (uint8_t)(v >> 16);
    if (bytes > 3) p[3] = (uint8_t)(v >> 24);
}

int FindNearestPaletteIndex(const uint8_t* palette, int r, int g, int b);
int WidenChannel(uint32_t value, uint32_t mask, int shift, int bits);
uint64_t GetBlockLevelBytes(int kind, int width, int height);
uint64_t GetImageChainBytes(const ColorFormat* format, int width, int height, int pitch, int mipCount);
void DecodeDxtBlock(int kind, const uint8_t* block, uint32_t out[16]);

// Reads a non-palette pixel (mask or per-channel format) as 8-bit r, g, b, a;
// a format without alpha gives noAlpha.
void ReadChannelPixel(const ColorFormat* f, const uint8_t* p, int rgba[4], int noAlpha);
// Writes 8-bit r, g, b, a into a pixel of any non-block format.
void WriteChannelPixel(const ColorFormat* f, uint8_t* p, int r, int g, int b, int a);

} // namespace Zorvik

#endif
