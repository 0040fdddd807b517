// ZrBaseImageConvert: conversion of pixel rectangles between any two
// formats, and the blits built on it (plain, scaled, half size), plus alpha
// premultiplication. Depends on ZrBaseImage (formats, DXT decode) and
// ZrMemory. Channel lookups are built once per call, so a conversion costs
// a few table reads per pixel; identical formats are copied row by row.
#include "ZrBaseImage.h"

#include "ZrBaseImageInternal.h"
#include "ZrMemory.h"

#include <math.h>
#include <string.h>

namespace Zorvik {

// ---- Per-channel formats ----
// Channels lie in memory as red, green, blue, alpha; a format with fewer
// channels has the missing colours 0 and the missing alpha opaque.

static int FloatTo255(float f)
{
    if (!(f > 0.0f)) return 0;   // also NaN
    // Catches infinity as well, so the cast below sees only values between 0 and 1. Adding 0.5
    // rounds to nearest: 0.5 gives 127.5 + 0.5 = 128.
    if (f >= 1.0f) return 255;
    return (int)(f * 255.0f + 0.5f);
}

// Re-biases the exponent from 127 to 15 and keeps the top 10 of the 23 mantissa bits. 1.0f has the
// exponent field 127, which becomes 15, and an empty mantissa, so the result is 0x3C00.
static uint16_t FloatToHalf(float f)
{
    uint32_t bits;
    memcpy(&bits, &f, sizeof(bits));
    const uint32_t sign = (bits >> 16) & 0x8000u;
    const int exponent = (int)((bits >> 23) & 0xFF) - 127 + 15;
    // Half values with a zero exponent field are not produced: magnitudes below 2^-14 become a
    // zero that keeps its sign. The smallest non-zero value WriteChannelValue sends is 1/255, far
    // above that limit.
    if (exponent <= 0) return (uint16_t)sign;                 // too small: zero
    // A NaN has the largest exponent field too, so it also ends up as infinity.
    if (exponent >= 31) return (uint16_t)(sign | 0x7C00u);    // too large: infinity
    uint32_t half = sign | (uint32_t)exponent << 10 | ((bits >> 13) & 0x3FFu);
    // Looks at the highest dropped bit. A carry out of the mantissa runs into the exponent, which
    // is the right result: 0x3BFF + 1 is 0x3C00, the code of 1.0.
    if ((bits & 0x1000u) != 0) ++half;                        // round to nearest
    return (uint16_t)half;
}

// Brings one channel of 8, 16 or 32 bits to 0..255; other widths read as 0. Integer channels keep
// their top byte, float channels go through FloatTo255, which clamps values outside 0..1.
static int ReadChannelValue(const ColorFormat* f, const uint8_t* p, int index)
{
    switch (f->ChannelBits) {
    case 8:
        return p[index];
    case 16: {
        // Put together from bytes, low byte first, so p needs no 16-bit alignment.
        const uint16_t v = (uint16_t)(p[index * 2] | p[index * 2 + 1] << 8);
        return f->FloatChannels ? FloatTo255(HalfToFloat(v)) : v >> 8;
    }
    case 32: {
        uint32_t v;
        // memcpy allows an unaligned p, and the second copy below reads the same bits as a float
        // without breaking the aliasing rules.
        memcpy(&v, p + index * 4, 4);
        if (!f->FloatChannels) return (int)(v >> 24);
        float value;
        memcpy(&value, &v, 4);
        return FloatTo255(value);
    }
    default:
        return 0;
    }
}

// The reverse of ReadChannelValue. The value must already be 0..255, which WriteChannelPixel sees
// to by clamping.
static void WriteChannelValue(const ColorFormat* f, uint8_t* p, int index, int value)
{
    switch (f->ChannelBits) {
    case 8:
        p[index] = (uint8_t)value;
        break;
    case 16: {
        // Multiplying by 257 repeats the byte, so 255 becomes 65535 and the full range is used.
        // 200 becomes 0xC8C8, and the top byte read back is 200 again.
        const uint16_t v = f->FloatChannels ? FloatToHalf((float)value / 255.0f) : (uint16_t)(value * 257);
        p[index * 2] = (uint8_t)v;
        p[index * 2 + 1] = (uint8_t)(v >> 8);
        break;
    }
    case 32: {
        // Repeats the byte four times: 0x80 becomes 0x80808080 and 255 becomes 0xFFFFFFFF, so the
        // read, which keeps the top byte, gives the same value back.
        uint32_t v = (uint32_t)value * 0x01010101u;
        if (f->FloatChannels) {
            const float value32 = (float)value / 255.0f;
            memcpy(&v, &value32, 4);
        }
        memcpy(p + index * 4, &v, 4);
        break;
    }
    default:
        break;
    }
}

// Per-channel formats are read channel by channel, with the missing ones filled in here; mask
// formats are read as one number and split by DecodeColor.
void ReadChannelPixel(const ColorFormat* f, const uint8_t* p, int rgba[4], int noAlpha)
{
    if (f->ChannelCount != 0) {
        for (int i = 0; i < 4; ++i) rgba[i] = i < f->ChannelCount ? ReadChannelValue(f, p, i) : (i == 3 ? noAlpha : 0);
        return;
    }
    const uint32_t v = ReadPixelValue(p, f->PixelBytes);
    DecodeColor(f, v, &rgba[0], &rgba[1], &rgba[2], &rgba[3]);
    // Set after DecodeColor, so the caller's noAlpha counts whatever the decoder put there for a
    // format without alpha bits.
    if (f->AlphaBits == 0) rgba[3] = noAlpha;
}

// Channels beyond the format's ChannelCount are dropped. For mask formats the four values go to
// EncodeColor as they come, without the clamping done below.
void WriteChannelPixel(const ColorFormat* f, uint8_t* p, int r, int g, int b, int a)
{
    if (f->ChannelCount != 0) {
        const int v[4] = {r, g, b, a};
        // Clamping matters because WriteChannelValue narrows with a cast, where 256 would wrap to
        // 0.
        for (int i = 0; i < f->ChannelCount && i < 4; ++i) WriteChannelValue(f, p, i, v[i] < 0 ? 0 : (v[i] > 255 ? 255 : v[i]));
        return;
    }
    WritePixelValue(p, f->PixelBytes, EncodeColor(f, r, g, b, a));
}

// ---- Conversion ----

// Reads any non-block pixel as 8-bit RGBA through tables built once.
struct PixelDecoder {
    // Kept as a pointer and read again for palette and per-channel pixels, so the format must
    // outlive the decoder.
    const ColorFormat* format;
    int palette;
    int bytes;
    uint8_t table[4][256];   // widened values for channels of up to 8 bits
    uint32_t mask[4];
    int shift[4];
    int bits[4];
    int noAlpha;

    // Must run before Read. noAlphaValue is the alpha given to palette pixels and to formats that
    // have no alpha of their own.
    void Init(const ColorFormat* f, int noAlphaValue)
    {
        format = f;
        palette = IsPaletteFormat(f);
        bytes = f->PixelBytes;
        noAlpha = noAlphaValue;
        const uint32_t masks[4] = {f->RedMask, f->GreenMask, f->BlueMask, f->AlphaMask};
        const int shifts[4] = {f->RedShift, f->GreenShift, f->BlueShift, f->AlphaShift};
        const int widths[4] = {f->RedBits, f->GreenBits, f->BlueBits, f->AlphaBits};
        for (int c = 0; c < 4; ++c) {
            // The measured run only, so that a table index stays below 256.
            const uint32_t run = widths[c] >= 32 ? 0xFFFFFFFFu : ((1u << widths[c]) - 1u) << shifts[c];
            // A 5-bit channel at shift 11 has the run 31 << 11 = 0xF800, so the masked and shifted
            // value is at most 31. A width of 32 takes the full mask directly, because shifting 1u
            // by 32 is undefined.
            mask[c] = masks[c] & run;
            shift[c] = shifts[c];
            bits[c] = widths[c];
            // Wider channels get no table; Read calls WidenChannel for them on every pixel.
            if (widths[c] <= 8) {
                // All 256 entries are filled, although a channel of n bits reaches only the first
                // 2^n of them.
                for (int raw = 0; raw < 256; ++raw)
                    table[c][raw] = (uint8_t)WidenChannel((uint32_t)raw, 0xFF, 0, widths[c]);
            }
        }
    }

    // Chooses by the kind of format: palette lookup, per-channel read, or mask channels through
    // the tables. The values come out in the order red, green, blue, alpha.
    void Read(const uint8_t* p, int rgba[4]) const
    {
        if (palette) {
            // A palette entry is four bytes with blue first, hence the reversed indices below. Its
            // fourth byte is not used as alpha.
            const uint8_t* e = format->Palette + (size_t)p[0] * 4;
            rgba[0] = e[2];
            rgba[1] = e[1];
            rgba[2] = e[0];
            rgba[3] = noAlpha;
            return;
        }
        if (format->ChannelCount != 0) {
            ReadChannelPixel(format, p, rgba, noAlpha);
            return;
        }
        const uint32_t v = ReadPixelValue(p, bytes);
        for (int c = 0; c < 4; ++c) {
            if (bits[c] == 0) {
                // Right for a missing colour; a missing alpha gets this 0 too and is corrected
                // after the loop.
                rgba[c] = 0;
            } else if (bits[c] <= 8) {
                rgba[c] = table[c][(v & mask[c]) >> shift[c]];
            } else {
                rgba[c] = WidenChannel(v, mask[c], shift[c], bits[c]);
            }
        }
        if (bits[3] == 0) rgba[3] = noAlpha;
    }
};

// Writes 8-bit RGBA into any non-block pixel.
struct PixelEncoder {
    const ColorFormat* format;
    int palette;
    int bytes;
    // Entries are already narrowed and shifted into place, so Write only has to OR four of them
    // together.
    uint32_t table[4][256];
    int lastKey;
    int lastIndex;

    void Init(const ColorFormat* f)
    {
        format = f;
        palette = IsPaletteFormat(f);
        bytes = f->PixelBytes;
        // A colour key lies in 0..0xFFFFFF, so -1 can't match and the first pixel does a palette
        // search.
        lastKey = -1;
        lastIndex = 0;
        // Palette and per-channel formats leave the tables unset; Write handles both before it
        // gets to a table.
        if (palette || f->ChannelCount != 0) return;
        const int widths[4] = {f->RedBits, f->GreenBits, f->BlueBits, f->AlphaBits};
        const int shifts[4] = {f->RedShift, f->GreenShift, f->BlueShift, f->AlphaShift};
        for (int c = 0; c < 4; ++c) {
            for (int v = 0; v < 256; ++v) {
                // 64 bits wide, so that the two left shifts can't lose bits before the final cut
                // to 32.
                uint64_t e = 0;
                if (widths[c] != 0) {
                    // Narrow channels drop low bits, wide ones get zeros below: 200 becomes 200 >>
                    // 3 = 25 in 5 bits and 200 << 2 = 800 in 10 bits.
                    e = widths[c] <= 8 ? (uint64_t)v >> (8 - widths[c]) : (uint64_t)v << (widths[c] - 8);
                    e <<= shifts[c];
                }
                table[c][v] = (uint32_t)e;
            }
        }
    }

    // Returns the value written (the index for palettes).
    int Write(uint8_t* p, const int rgba[4])
    {
        if (palette) {
            // Remembers the last colour, so a run of equal pixels costs one nearest-colour search.
            // Alpha is left out of the key because a palette index can't hold it.
            const int key = rgba[0] << 16 | rgba[1] << 8 | rgba[2];
            if (key != lastKey) {
                lastKey = key;
                lastIndex = FindNearestPaletteIndex(format->Palette, rgba[0], rgba[1], rgba[2]);
            }
            p[0] = (uint8_t)lastIndex;
            return lastIndex;
        }
        if (format->ChannelCount != 0) {
            WriteChannelPixel(format, p, rgba[0], rgba[1], rgba[2], rgba[3]);
            return 0;
        }
        // The values index the tables directly and must be 0..255. Bits that belong to no channel
        // are set through PadMask.
        const uint32_t v = table[0][rgba[0]] | table[1][rgba[1]] | table[2][rgba[2]] | table[3][rgba[3]] | format->PadMask;
        WritePixelValue(p, bytes, v);
        return 0;
    }

    // One value into a single-channel destination.
    void WriteSingle(uint8_t* p, int value)
    {
        WritePixelValue(p, bytes, table[0][value] | format->PadMask);
    }
};

// Copies indices, through a map when the palettes differ and remap is set, and returns the highest
// index written. Without remap the numbers stay as they are, even if they then stand for other
// colours.
static int ConvertPaletteToPalette(uint8_t* dest, int destPitch, const ColorFormat* destFormat,
                                   const uint8_t* src, int srcPitch, const ColorFormat* srcFormat,
                                   int destX, int destY, int left, int top, int w, int h, int remap)
{
    uint8_t map[256];
    for (int i = 0; i < 256; ++i) map[i] = (uint8_t)i;
    // With equal palettes the identity map stays. That saves 256 searches and lets entries of the
    // same colour keep their own indices.
    if (remap && memcmp(destFormat->Palette, srcFormat->Palette, sizeof(srcFormat->Palette)) != 0) {
        for (int i = 0; i < 256; ++i) {
            const uint8_t* e = srcFormat->Palette + i * 4;
            map[i] = (uint8_t)FindNearestPaletteIndex(destFormat->Palette, e[2], e[1], e[0]);
        }
    }
    int highest = 0;
    for (int y = 0; y < h; ++y) {
        // The row offset is computed as ptrdiff_t, so a large image doesn't overflow int and a
        // negative pitch works. No pixel size is needed, as one index is one byte.
        const uint8_t* s = src + (ptrdiff_t)(top + y) * srcPitch + left;
        uint8_t* d = dest + (ptrdiff_t)(destY + y) * destPitch + destX;
        for (int x = 0; x < w; ++x) {
            d[x] = map[s[x]];
            if (d[x] > highest) highest = d[x];
        }
    }
    return highest;
}

// The result points at the image's pixels and Format instead of copying them, so the image must
// stay alive and in place while it is used. Flags and alpha image start out empty; callers such as
// BltImage then narrow the rectangle.
PIXEL_SOURCE WholeImageSource(const BaseImage* image)
{
    PIXEL_SOURCE source = {};
    source.image = {image->Pixels, image->Pitch, &image->Format};
    source.right = image->Width;
    source.bottom = image->Height;
    return source;
}

// Returns -1 on failure, the highest index written for a palette destination, and 0 otherwise.
// Neither rectangle is checked against an image size, as none is passed in, so callers clip first
// the way BltImage does. The work takes one of three ways: palette to palette, plain row copy, or
// decode and encode per pixel.
int ConvertPixels(void* destPixels, int destPitch, const ColorFormat* destFormat, int destX, int destY,
                  const PIXEL_SOURCE& source)
{
    const void* srcPixels = source.image.pixels;
    const int srcPitch = source.image.pitch;
    const ColorFormat* srcFormat = source.image.format;
    const void* alphaSrc = source.alpha.pixels;
    const int alphaPitch = source.alpha.pitch;
    const ColorFormat* alphaFormat = source.alpha.format;
    const int left = source.left, top = source.top, right = source.right, bottom = source.bottom;
    const int transFlag = source.flags & CONVERT_TRANSPARENT;
    const uint32_t transColor = source.transColor;
    // An empty rectangle counts as a failure here, so callers for whom it is normal test for it
    // beforehand.
    if (right <= left || bottom <= top) return -1;
    // Block formats have no single pixels to address; images in them go through DecodeBlockImage
    // first.
    if (destPixels == nullptr || srcPixels == nullptr || destFormat->FormatKind != 0 ||
        srcFormat->FormatKind != 0 || destFormat->PixelBytes == 0 || srcFormat->PixelBytes == 0)
        return -1;
    if (alphaSrc != nullptr && (alphaFormat == nullptr || alphaFormat->FormatKind != 0 || alphaFormat->PixelBytes == 0))
        return -1;
    uint8_t* dest = static_cast<uint8_t*>(destPixels);
    const uint8_t* src = static_cast<const uint8_t*>(srcPixels);
    const int w = right - left;
    const int h = bottom - top;
    const int sb = srcFormat->PixelBytes;
    const int db = destFormat->PixelBytes;
    const int destPalette = IsPaletteFormat(destFormat);

    // Taken before alpha, transparency and premultiplying are looked at, so between two palettes
    // only CONVERT_PALETTE_REMAP has an effect.
    if (destPalette && IsPaletteFormat(srcFormat))
        return ConvertPaletteToPalette(dest, destPitch, destFormat, src, srcPitch, srcFormat, destX, destY, left, top,
                                       w, h, (source.flags & CONVERT_PALETTE_REMAP) != 0);

    const int options = source.flags & (CONVERT_PREMULTIPLY | CONVERT_SINGLE_CHANNEL | CONVERT_CHANNEL_FROM_ALPHA);
    // Rows may be copied only when nothing would alter a pixel. A transparent colour or an alpha
    // image changes alpha even between identical formats. memcpy also needs source and destination
    // rows that don't overlap.
    if (alphaSrc == nullptr && !transFlag && options == 0 && IsSameColorFormat(destFormat, srcFormat)) {
        for (int y = 0; y < h; ++y)
            memcpy(dest + (ptrdiff_t)(destY + y) * destPitch + (ptrdiff_t)destX * db,
                   src + (ptrdiff_t)(top + y) * srcPitch + (ptrdiff_t)left * sb, (size_t)w * sb);
        return 0;
    }

    // The tables are large; keep them off the stack of deep callers.
    struct Work {
        // The two decoders hold 1 KB of tables each and the encoder 4 KB, about 6 KB together.
        PixelDecoder source;
        PixelDecoder alpha;
        PixelEncoder target;
    };
    // Nothing between here and the ZR_FREE below returns, so the block is released on one path. An
    // early exit added to the loop would have to free it too.
    Work* work = static_cast<Work*>(ZR_ALLOC(sizeof(Work)));
    if (work == nullptr) return -1;
    work->source.Init(srcFormat, 255);
    if (alphaSrc != nullptr) work->alpha.Init(alphaFormat, 255);
    work->target.Init(destFormat);
    // The transparent colour is packed as 0xRRGGBB.
    const int tr = (int)(transColor >> 16) & 0xFF;
    const int tg = (int)(transColor >> 8) & 0xFF;
    const int tb = (int)transColor & 0xFF;
    const int ab = alphaSrc != nullptr ? alphaFormat->PixelBytes : 0;
    int highest = 0;
    for (int y = 0; y < h; ++y) {
        const uint8_t* s = src + (ptrdiff_t)(top + y) * srcPitch + (ptrdiff_t)left * sb;
        // The alpha image is read at the same left and top as the source, so it must cover the
        // same rectangle in the same coordinates.
        const uint8_t* as = alphaSrc != nullptr
            ? static_cast<const uint8_t*>(alphaSrc) + (ptrdiff_t)(top + y) * alphaPitch + (ptrdiff_t)left * ab
            : nullptr;
        uint8_t* d = dest + (ptrdiff_t)(destY + y) * destPitch + (ptrdiff_t)destX * db;
        for (int x = 0; x < w; ++x, s += sb, d += db) {
            int rgba[4];
            work->source.Read(s, rgba);
            if (as != nullptr) {
                // An alpha image is grey: its blue channel carries the alpha.
                int alpha[4];
                work->alpha.Read(as, alpha);
                rgba[3] = alpha[2];
                as += ab;
            }
            // Compares the widened 8-bit colours, after the alpha image was read, so a match
            // overrides that image's alpha. Premultiplying comes later and therefore turns such a
            // pixel into 0, 0, 0, 0.
            if (transFlag && rgba[0] == tr && rgba[1] == tg && rgba[2] == tb) rgba[3] = 0;
            if (options & CONVERT_PREMULTIPLY) {
                // Truncates: 200 at alpha 128 becomes 25600 / 255 = 100. Alpha 255 leaves the
                // colour unchanged.
                for (int c = 0; c < 3; ++c) rgba[c] = rgba[c] * rgba[3] / 255;
            }
            if ((options & CONVERT_SINGLE_CHANNEL) && !destPalette) {
                // The weights add up to 1000, so white stays 255; pure green gives 255 * 587 /
                // 1000 = 149.
                const int value = (options & CONVERT_CHANNEL_FROM_ALPHA)
                    ? rgba[3]
                    : (rgba[0] * 299 + rgba[1] * 587 + rgba[2] * 114) / 1000;
                work->target.WriteSingle(d, value);
                continue;
            }
            // Write returns 0 unless the target is a palette, so highest moves only for palettes.
            const int written = work->target.Write(d, rgba);
            if (written > highest) highest = written;
        }
    }
    ZR_FREE(work);
    return destPalette ? highest : 0;
}

// ---- Blits ----

int BltImage(int srcX, int srcY, int width, int height, int destX, int destY, BaseImage* src, BaseImage* dest)
{
    // ConvertPixels refuses block formats, so both images are decoded before the rectangle is
    // clipped.
    if (DecodeBlockImage(src) != 0 || DecodeBlockImage(dest) != 0) return -1;
    // Cutting the left edge moves both rectangles together: srcX -3, width 10 and destX 5 become
    // 0, 7 and 8.
    if (srcX < 0) {
        width += srcX;
        destX -= srcX;
        srcX = 0;
    }
    if (srcY < 0) {
        height += srcY;
        destY -= srcY;
        srcY = 0;
    }
    // The same for the destination's edges. It can only raise srcX and srcY, so the source
    // clipping above stays valid.
    if (destX < 0) {
        width += destX;
        srcX -= destX;
        destX = 0;
    }
    if (destY < 0) {
        height += destY;
        srcY -= destY;
        destY = 0;
    }
    // Right and bottom come last because they depend on the final start positions. A start beyond
    // an image gives a negative size here, which the next test catches.
    if (width > src->Width - srcX) width = src->Width - srcX;
    if (width > dest->Width - destX) width = dest->Width - destX;
    if (height > src->Height - srcY) height = src->Height - srcY;
    if (height > dest->Height - destY) height = dest->Height - destY;
    // Nothing visible is a success for a blit, whereas ConvertPixels would report it as -1.
    if (width <= 0 || height <= 0) return 0;
    PIXEL_SOURCE source = WholeImageSource(src);
    source.left = srcX;
    source.top = srcY;
    source.right = srcX + width;
    source.bottom = srcY + height;
    source.flags = CONVERT_PALETTE_REMAP;
    const int result = ConvertPixels(dest->Pixels, dest->Pitch, &dest->Format, destX, destY, source);
    // Hides the highest palette index that ConvertPixels may return.
    return result < 0 ? -1 : 0;
}

int BltImage(int destX, int destY, BaseImage* src, BaseImage* dest)
{
    return BltImage(0, 0, src->Width, src->Height, destX, destY, src, dest);
}

// Rejects empty and reversed rectangles as well, so the sizes taken from an accepted one are at
// least 1 and can be divided by.
static int RectInside(int left, int top, int right, int bottom, const BaseImage* image)
{
    return left >= 0 && left < right && right <= image->Width && top >= 0 && top < bottom && bottom <= image->Height;
}

// Steps through the source in 16.16 fixed point, one destination pixel at a time. Unlike BltImage
// it doesn't clip: a rectangle that leaves its image is an error.
int ScaleBltImage(int srcLeft, int srcTop, int srcRight, int srcBottom, BaseImage* src, int destLeft, int destTop,
                  int destRight, int destBottom, BaseImage* dest, int bilinear)
{
    if (!RectInside(srcLeft, srcTop, srcRight, srcBottom, src) ||
        !RectInside(destLeft, destTop, destRight, destBottom, dest))
        return -1;
    const int sw = srcRight - srcLeft;
    const int sh = srcBottom - srcTop;
    const int dw = destRight - destLeft;
    const int dh = destBottom - destTop;
    if (sw == dw && sh == dh) return BltImage(srcLeft, srcTop, sw, sh, destLeft, destTop, src, dest);
    // 100 source pixels over 200 destination pixels give a step of 32768, half a pixel. Rounding
    // down keeps the last position inside the source rectangle. The shift needs source sizes below
    // 65536.
    const uint32_t stepX = ((uint32_t)sw << 16) / (uint32_t)dw;
    const uint32_t stepY = ((uint32_t)sh << 16) / (uint32_t)dh;
    // Each neighbour keeps what its last successful read gave.
    int n[4][4] = {};
    uint32_t py = (uint32_t)srcTop << 16;
    for (int y = destTop; y < destBottom; ++y, py += stepY) {
        uint32_t px = (uint32_t)srcLeft << 16;
        for (int x = destLeft; x < destRight; ++x, px += stepX) {
            const int sx = (int)(px >> 16);
            const int sy = (int)(py >> 16);
            if (!bilinear) {
                int r = 0, g = 0, b = 0, a = 0;
                GetImagePixel(src, sx, sy, &r, &g, &b, &a);
                SetImagePixel(dest, x, y, r, g, b, a);
                continue;
            }
            const uint32_t fx = px & 0xFFFF;
            const uint32_t fy = py & 0xFFFF;
            GetImagePixel(src, sx, sy, &n[0][0], &n[0][1], &n[0][2], &n[0][3]);
            // The right and lower neighbours are not held inside the source rectangle; at its last
            // column or row they come from just outside it.
            GetImagePixel(src, sx + 1, sy, &n[1][0], &n[1][1], &n[1][2], &n[1][3]);
            GetImagePixel(src, sx, sy + 1, &n[2][0], &n[2][1], &n[2][2], &n[2][3]);
            GetImagePixel(src, sx + 1, sy + 1, &n[3][0], &n[3][1], &n[3][2], &n[3][3]);
            // Products of two 16-bit fractions reach 0xFFFE0001 at most and so fit in 32 bits. The
            // four weights together stay a little under 65536, so a blended channel can't exceed
            // 255.
            const uint32_t w11 = (fx * fy) >> 16;
            const uint32_t w01 = ((0xFFFF - fx) * fy) >> 16;
            const uint32_t w10 = ((0xFFFF - fy) * fx) >> 16;
            const uint32_t w00 = ((0xFFFF - fy) * (0xFFFF - fx)) >> 16;
            int out[4];
            for (int c = 0; c < 4; ++c)
                out[c] = (int)((n[3][c] * w11 + n[2][c] * w01 + n[1][c] * w10 + n[0][c] * w00) >> 16);
            SetImagePixel(dest, x, y, out[0], out[1], out[2], out[3]);
        }
    }
    return 0;
}

// ---- Alpha ----

int PremultiplyImageAlpha(BaseImage* image)
{
    if (image->Pixels == nullptr) return -1;
    if (DecodeBlockImage(image) != 0) return -1;
    const ColorFormat* f = &image->Format;
    // An image without alpha has nothing to multiply and is left as it is, format included.
    const int hasAlpha = f->ChannelCount != 0 ? f->ChannelCount >= 4 : f->AlphaBits != 0;
    if (!hasAlpha) return 0;
    // The loop below works on four-byte pixels with alpha last, so other formats are converted
    // first. The caller's image then has a new format, pitch and buffer.
    if (!IsARGB8Format(f)) {
        BaseImage converted;
        if (CreateARGB8Image(image->Width, image->Height, &converted) != 0) return -1;
        // An image without pixels skips the call, since ConvertPixels would report an empty
        // rectangle as a failure.
        if (image->Width > 0 && image->Height > 0 &&
            ConvertPixels(converted.Pixels, converted.Pitch, &converted.Format, 0, 0, WholeImageSource(image)) < 0) {
            ReleaseImage(&converted);
            return -1;
        }
        // The image must own its pixels, allocated by ZR_ALLOC, because they are freed here. The
        // buffer of converted passes to the image with the assignment, so converted is not
        // released.
        ZR_FREE(image->Pixels);
        *image = converted;
    }
    for (int y = 0; y < image->Height; ++y) {
        uint8_t* p = RowAt(image, y);
        for (int x = 0; x < image->Width; ++x, p += 4) {
            // Running this twice multiplies twice: 200 at alpha 128 becomes 100, then 50.
            const int a = p[3];
            p[0] = (uint8_t)(p[0] * a / 255);
            p[1] = (uint8_t)(p[1] * a / 255);
            p[2] = (uint8_t)(p[2] * a / 255);
        }
    }
    return 0;
}

// ---- Half size ----

int HalveImage(const ColorFormat* format, void* destPixels, int destPitch, const void* srcPixels, int srcPitch,
               int destX, int destY, int srcX, int srcY, int srcWidth, int srcHeight)
{
    // Averages pixels channel by channel by their masks, so palettes, per-channel formats and
    // 24-bit pixels are refused here and below.
    if (format->FormatKind != 0 || format->ChannelCount != 0) return -1;
    if (!((format->PixelBytes == 2 && format->BitsPerPixel == 16) || (format->PixelBytes == 4 && format->BitsPerPixel == 32)))
        return -1;
    if (srcWidth <= 0 || srcHeight <= 0) return -1;
    // Pixels are taken in pairs, so an odd size is refused, except 1, which stays 1: 1 x 8 becomes
    // 1 x 4, while 5 x 8 fails.
    if ((srcWidth != 1 && (srcWidth & 1)) || (srcHeight != 1 && (srcHeight & 1))) return -1;
    const int bytes = format->PixelBytes;
    const int stepX = srcWidth == 1 ? 1 : 2;
    const int stepY = srcHeight == 1 ? 1 : 2;
    const int dw = srcWidth / stepX;
    const int dh = srcHeight / stepY;
    // One, two or four pixels go into each result, so the division is a shift by 0, 1 or 2.
    const int countShift = (stepX == 2) + (stepY == 2);
    const uint32_t masks[4] = {format->RedMask, format->GreenMask, format->BlueMask, format->AlphaMask};
    const int shifts[4] = {format->RedShift, format->GreenShift, format->BlueShift, format->AlphaShift};
    const uint8_t* src = static_cast<const uint8_t*>(srcPixels);
    uint8_t* dest = static_cast<uint8_t*>(destPixels);
    for (int y = 0; y < dh; ++y) {
        for (int x = 0; x < dw; ++x) {
            uint32_t values[4];
            int count = 0;
            for (int j = 0; j < stepY; ++j)
                for (int i = 0; i < stepX; ++i)
                    values[count++] = ReadPixelValue(src + (ptrdiff_t)(srcY + y * stepY + j) * srcPitch +
                                                         (ptrdiff_t)(srcX + x * stepX + i) * bytes, bytes);
            // Bits outside the channels can't be averaged and are taken from the first pixel.
            uint32_t out = values[0] & format->PadMask;
            for (int c = 0; c < 4; ++c) {
                if (masks[c] == 0) continue;
                uint64_t sum = 0;
                // Summing each channel on its own keeps carries out of its neighbours, and 64 bits
                // hold four sums of a wide channel. The average rounds down: 31, 31, 31 and 30
                // give 123 >> 2 = 30.
                for (int k = 0; k < count; ++k) sum += (values[k] & masks[c]) >> shifts[c];
                out |= (uint32_t)(((sum >> countShift) << shifts[c]) & masks[c]);
            }
            WritePixelValue(dest + (ptrdiff_t)(destY + y) * destPitch + (ptrdiff_t)(destX + x) * bytes, bytes, out);
        }
    }
    return 0;
}

} // namespace Zorvik
