// ZrBaseImage: formats, single colours, image records, pixel access, fills,
// DXT decoding and the colour-conversion tables. Conversions and blits
// between images are in ZrBaseImageConvert.cpp, the DIB exchange in
// ZrBaseImageDib.cpp.
#include "ZrBaseImage.h"

#include "ZrBaseImageInternal.h"
#include "ZrMemory.h"

#include <string.h>

namespace Zorvik {

// Only guards the start and stop calls against being paired wrongly. The conversion tables have
// their own flag and do not depend on it.
static int BaseImageStarted;
static COLOR_CONVERT_TABLES ConvertTables;
static int ConvertTablesBuilt;

// ---- Tables and module start ----

void InitColorConvertTables()
{
    // The tables are constant once built, so later calls return at once. InitBaseImage builds them
    // up front, and GetColorConvertTables builds them on first use if that has not happened.
    if (ConvertTablesBuilt) return;
    for (int i = 0; i < 1280; ++i) {
        const int v = i - 512;
        // Index 512 stands for 0, so values from -512 to 767 can be looked up without a compare.
        // ConvertYuvToRgb produces about -276 to 534 at the extremes, blue being the widest, which
        // stays inside the table.
        ConvertTables.Clamp[i] = v < 0 ? 0 : (v > 255 ? 255 : v);
    }
    for (int i = 0; i < 256; ++i) {
        // Factors are fixed point with 14 fraction bits: 19070 / 16384 is about 1.164, which
        // stretches luma 16..235 to nearly 0..255. Chroma is centred on 128, so a neutral u or v
        // adds nothing.
        ConvertTables.YTable[i] = 19070 * (i - 16);
        ConvertTables.VRTable[i] = 26148 * (i - 128);
        ConvertTables.UGTable[i] = -6406 * (i - 128);
        ConvertTables.VGTable[i] = -13320 * (i - 128);
        ConvertTables.UBTable[i] = 33062 * (i - 128);
    }
    ConvertTablesBuilt = 1;
}

const COLOR_CONVERT_TABLES* GetColorConvertTables()
{
    InitColorConvertTables();
    return &ConvertTables;
}

// Sums the table terms at full precision and divides by 16384 only once per channel. With y = 235
// and u = v = 128 the base is 19070 * 219 = 4176330, which divides to 254, giving 0xFEFEFE. Dark y
// values below 16 go negative and are clamped to 0.
uint32_t ConvertYuvToRgb(int y, int u, int v)
{
    const COLOR_CONVERT_TABLES* t = GetColorConvertTables();
    // Keeps the indices inside the 256-entry tables whatever the caller passes. Values outside a
    // byte wrap, they are not clamped.
    y &= 0xFF;
    u &= 0xFF;
    v &= 0xFF;
    const int base = t->YTable[y];
    const int r = t->Clamp[(base + t->VRTable[v]) / 16384 + 512];
    const int g = t->Clamp[(base + t->UGTable[u] + t->VGTable[v]) / 16384 + 512];
    const int b = t->Clamp[(base + t->UBTable[u]) / 16384 + 512];
    return (uint32_t)r << 16 | (uint32_t)g << 8 | (uint32_t)b;
}

int InitBaseImage()
{
    // A second start without a stop in between is reported as an error and changes nothing.
    if (BaseImageStarted) return -1;
    InitColorConvertTables();
    BaseImageStarted = 1;
    return 0;
}

int TermBaseImage()
{
    if (!BaseImageStarted) return -1;
    // The conversion tables stay built, so a later start does not compute them again.
    BaseImageStarted = 0;
    return 0;
}

// A plausibility check on sizes read from a header, before memory is spent on them. pixelsPerByte
// is the best packing the caller expects: above IMAGE_SMALL_PIXELS, a 4000 x 1000 image at 4
// pixels per byte needs at least 1000000 bytes of data.
int IsLoadableImageSize(uint64_t width, uint64_t height, uint64_t dataBytes, uint64_t pixelsPerByte)
{
    if (width == 0 || height == 0 || width > IMAGE_MAX_SIDE || height > IMAGE_MAX_SIDE) return 0;
    const uint64_t pixels = width * height;
    // A pixelsPerByte of 0 switches the data check off and also keeps the division below from
    // dividing by zero. Small images pass however little data they have.
    if (pixelsPerByte == 0 || pixels <= IMAGE_SMALL_PIXELS) return 1;
    return dataBytes >= pixels / pixelsPerByte;
}

// ---- Formats ----

static void MaskToField(uint32_t mask, uint8_t* shift, uint8_t* bits)
{
    *shift = 0;
    *bits = 0;
    // An empty mask has no lowest set bit, so the search below would never find one. Shift and
    // width both stay 0, which the other functions read as a missing channel.
    if (mask == 0) return;
    int s = 0;
    while (((mask >> s) & 1u) == 0) ++s;
    // Counts only the lowest run of ones: 0xF800 gives shift 11 and width 5. The bound of 32 stops
    // masks that reach bit 31, such as 0xFF000000, from being shifted by their full width.
    int w = 0;
    while (s + w < 32 && ((mask >> (s + w)) & 1u) != 0) ++w;
    *shift = (uint8_t)s;
    *bits = (uint8_t)w;
}

static uint32_t AllBits(int bits)
{
    // Shifting a 32-bit value by 32 is undefined in C++, so the full width has its own case.
    return bits >= 32 ? 0xFFFFFFFFu : (bits <= 0 ? 0u : (1u << bits) - 1u);
}

// Builds one of two kinds of format. With a channel count and channel width the pixel is a row of
// equal channels and the masks are ignored; otherwise the masks describe a packed pixel. Either
// way the whole record is cleared first, including the palette.
void MakeMaskFormat(ColorFormat* format, int bitsPerPixel, uint32_t redMask, uint32_t greenMask,
                    uint32_t blueMask, uint32_t alphaMask, int channelCount, int channelBits,
                    int floatFlag)
{
    memset(format, 0, sizeof(*format));
    if (channelCount != 0 && channelBits != 0) {
        format->ChannelCount = (uint8_t)channelCount;
        format->ChannelBits = (uint8_t)channelBits;
        format->FloatChannels = (uint8_t)(floatFlag ? 1 : 0);
        // Four channels of 16 bits make 8 bytes. BitsPerPixel and the masks remain 0 in this kind
        // of format, so code that relies on them has to test ChannelCount first.
        format->PixelBytes = (uint8_t)(channelCount * channelBits / 8);
        return;
    }
    format->PixelBytes = (uint8_t)(bitsPerPixel / 8);
    format->BitsPerPixel = (uint8_t)bitsPerPixel;
    format->RedMask = redMask;
    format->GreenMask = greenMask;
    format->BlueMask = blueMask;
    format->AlphaMask = alphaMask;
    // Whatever no channel claims becomes padding. For 16 bits with masks 0x7C00, 0x3E0 and 0x1F
    // and no alpha this leaves 0x8000, so PadShift is 15 and PadBits 1.
    format->PadMask = AllBits(bitsPerPixel) & ~(redMask | greenMask | blueMask | alphaMask);
    MaskToField(redMask, &format->RedShift, &format->RedBits);
    MaskToField(greenMask, &format->GreenShift, &format->GreenBits);
    MaskToField(blueMask, &format->BlueShift, &format->BlueBits);
    MaskToField(alphaMask, &format->AlphaShift, &format->AlphaBits);
    MaskToField(format->PadMask, &format->PadShift, &format->PadBits);
}

// Accepts masks that fit in the pixel, do not overlap and are each one unbroken run, which is what
// MaskToField can represent. An empty mask is allowed and means the channel is absent.
int IsUsableMaskLayout(int bitsPerPixel, uint32_t redMask, uint32_t greenMask, uint32_t blueMask, uint32_t alphaMask)
{
    const uint32_t masks[4] = {redMask, greenMask, blueMask, alphaMask};
    uint32_t taken = 0;
    for (uint32_t mask : masks) {
        if ((mask & ~AllBits(bitsPerPixel)) != 0 || (mask & taken) != 0) return 0;
        // One run of ones: adding its lowest bit carries through the whole run.
        const uint32_t run = mask + (mask & (0u - mask));
        // For 0xF0 the sum is 0x100, which shares no bit with the mask. For 0x50 it is 0x60, where
        // bit 0x40 survives, so the gap is found. A run that ends at bit 31 wraps to 0 and passes.
        if (mask != 0 && (run & mask) != 0) return 0;
        taken |= mask;
    }
    return 1;
}

// Derives the padding again after the channel fields were changed. The four width fields must
// already match their masks, because their sum decides whether any padding is left.
void FixPadMask(ColorFormat* format)
{
    const int used = format->RedBits + format->GreenBits + format->BlueBits + format->AlphaBits;
    if (used == format->BitsPerPixel) {
        format->PadMask = 0;
    } else {
        format->PadMask = AllBits(format->BitsPerPixel) &
            ~(format->RedMask | format->GreenMask | format->BlueMask | format->AlphaMask);
    }
    MaskToField(format->PadMask, &format->PadShift, &format->PadBits);
}

// The fields every standard format shares; the palette is left alone.
static void SetStandardFields(ColorFormat* format, int pixelBytes, uint32_t alphaMask, uint32_t padMask)
{
    // Everything except the palette is set here, so the palette and grey makers can work on a
    // record that was not cleared. The other makers clear it first to get an empty palette.
    format->FormatKind = 0;
    format->ChannelCount = 0;
    format->ChannelBits = 0;
    format->FloatChannels = 0;
    format->PixelBytes = (uint8_t)pixelBytes;
    format->BitsPerPixel = (uint8_t)(pixelBytes * 8);
    format->RedMask = 0xFF0000u;
    format->GreenMask = 0xFF00u;
    format->BlueMask = 0xFFu;
    format->AlphaMask = alphaMask;
    format->PadMask = padMask;
    format->RedBits = format->GreenBits = format->BlueBits = 8;
    format->RedShift = 16;
    format->GreenShift = 8;
    format->BlueShift = 0;
    MaskToField(alphaMask, &format->AlphaShift, &format->AlphaBits);
    MaskToField(padMask, &format->PadShift, &format->PadBits);
}

// The caller's palette survives this call. The masks describe a palette entry read as a
// little-endian 32-bit value, not the one-byte pixel, which is only an index.
void MakePaletteFormat(ColorFormat* format) { SetStandardFields(format, 1, 0, 0xFF000000u); }

void MakeGrayFormat(ColorFormat* format)
{
    SetStandardFields(format, 1, 0, 0xFF000000u);
    for (int i = 0; i < 256; ++i) {
        format->Palette[i * 4 + 0] = (uint8_t)i;
        format->Palette[i * 4 + 1] = (uint8_t)i;
        format->Palette[i * 4 + 2] = (uint8_t)i;
        // GetImagePixel returns an entry's fourth byte as alpha, so grey pixels read back with
        // alpha 0.
        format->Palette[i * 4 + 3] = 0;
    }
}

void MakeRGB8Format(ColorFormat* format)
{
    memset(format, 0, sizeof(*format));
    SetStandardFields(format, 3, 0, 0);
}

void MakeXRGB8Format(ColorFormat* format)
{
    memset(format, 0, sizeof(*format));
    SetStandardFields(format, 4, 0, 0xFF000000u);
}

void MakeARGB8Format(ColorFormat* format)
{
    memset(format, 0, sizeof(*format));
    SetStandardFields(format, 4, 0xFF000000u, 0);
}

int IsSameColorFormat(const ColorFormat* a, const ColorFormat* b)
{
    if (a->FormatKind != b->FormatKind || a->ChannelCount != b->ChannelCount ||
        a->ChannelBits != b->ChannelBits || a->FloatChannels != b->FloatChannels ||
        a->PixelBytes != b->PixelBytes)
        return 0;
    // Channel formats carry no masks or palette, so the fields compared so far settle the matter.
    if (a->ChannelCount != 0) return 1;
    if (a->BitsPerPixel != b->BitsPerPixel || a->RedMask != b->RedMask || a->GreenMask != b->GreenMask ||
        a->BlueMask != b->BlueMask || a->AlphaMask != b->AlphaMask || a->PadMask != b->PadMask)
        return 0;
    // The same colours in another order make a different format, because the pixel bytes are
    // indices and would show other colours.
    if (IsPaletteFormat(a)) return memcmp(a->Palette, b->Palette, sizeof(a->Palette)) == 0;
    return 1;
}

int IsARGB8Format(const ColorFormat* f)
{
    return f->FormatKind == 0 && f->ChannelCount == 0 && f->BitsPerPixel == 32 && f->PixelBytes == 4 &&
        f->RedMask == 0xFF0000u && f->GreenMask == 0xFF00u && f->BlueMask == 0xFFu &&
        f->AlphaMask == 0xFF000000u && f->PadMask == 0;
}

int IsRGB8Format(const ColorFormat* f)
{
    return f->FormatKind == 0 && f->ChannelCount == 0 && f->BitsPerPixel == 24 && f->PixelBytes == 3 &&
        f->RedMask == 0xFF0000u && f->GreenMask == 0xFF00u && f->BlueMask == 0xFFu && f->AlphaMask == 0;
}

// ---- Single colours ----

static int Clamp255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// Takes an 8-bit value to the channel's width by dropping or adding low bits. At 5 bits 255
// becomes 31; at 10 bits it becomes 1020, since the new low bits are zero. The 64-bit value keeps
// wide fields from overflowing before the final cast.
static uint32_t EncodeChannel(int value, int bits, int shift)
{
    if (bits == 0) return 0;
    uint64_t v = (uint64_t)Clamp255(value);
    v = bits <= 8 ? v >> (8 - bits) : v << (bits - 8);
    return (uint32_t)(v << shift);
}

// Compares squared distances over all 256 entries, which are stored in the order blue, green, red.
// Only a strictly smaller distance replaces the best, so among equal colours the lowest index
// wins, and an exact match ends the search.
int FindNearestPaletteIndex(const uint8_t* palette, int r, int g, int b)
{
    int best = 0;
    int bestDistance = 0x7FFFFFFF;
    for (int i = 0; i < 256; ++i) {
        const int db = palette[i * 4 + 0] - b;
        const int dg = palette[i * 4 + 1] - g;
        const int dr = palette[i * 4 + 2] - r;
        const int d = dr * dr + dg * dg + db * db;
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
            if (d == 0) break;
        }
    }
    return best;
}

uint32_t EncodeColor(const ColorFormat* format, int r, int g, int b, int a)
{
    // A palette pixel is just the index of the closest colour; the alpha argument has no effect on
    // it.
    if (IsPaletteFormat(format)) return (uint32_t)FindNearestPaletteIndex(format->Palette, r, g, b);
    // Channels are or-ed, not added, so that overlapping masks cannot carry.
    uint32_t value = EncodeChannel(r, format->RedBits, format->RedShift) |
        EncodeChannel(g, format->GreenBits, format->GreenShift) |
        EncodeChannel(b, format->BlueBits, format->BlueShift) | format->PadMask;
    // Padding bits are written as ones and alpha is ignored when the format has none: opaque or
    // not, red in an XRGB8 image becomes 0xFFFF0000.
    if (format->AlphaBits != 0) value |= EncodeChannel(a, format->AlphaBits, format->AlphaShift);
    return value;
}

int WidenChannel(uint32_t value, uint32_t mask, int shift, int bits)
{
    // An absent channel reads as 0, so DecodeColor reports alpha 0 for a format without alpha. It
    // also keeps max from being 0 in the division below.
    if (bits == 0) return 0;
    // Only the run MaskToField measured counts: bits of a broken mask above
    // it would give values past the channel's range.
    const uint64_t max = (bits >= 32) ? 0xFFFFFFFFull : ((1ull << bits) - 1);
    const uint64_t raw = ((uint64_t)(value & mask) >> shift) & max;
    // Scales so that the largest field value reaches exactly 255: with 5 bits 31 gives 255 and 16
    // gives 131, rounded down. The 64-bit product has room even for a 32-bit field.
    return (int)(raw * 255 / max);
}

void DecodeColor(const ColorFormat* f, uint32_t value, int* r, int* g, int* b, int* a)
{
    // An 8-bit channel widens to itself, so one rule covers both cases.
    if (r) *r = WidenChannel(value, f->RedMask, f->RedShift, f->RedBits);
    // Each output pointer may be null, so callers can ask for just the channels they need.
    if (g) *g = WidenChannel(value, f->GreenMask, f->GreenShift, f->GreenBits);
    if (b) *b = WidenChannel(value, f->BlueMask, f->BlueShift, f->BlueBits);
    if (a) *a = WidenChannel(value, f->AlphaMask, f->AlphaShift, f->AlphaBits);
}

float HalfToFloat(uint16_t value)
{
    // Moves the sign to bit 31, lines exponent and mantissa up with the float layout, and adds 112
    // to the exponent for the change of bias from 15 to 127. For example 0x3C00 becomes
    // 0x3F800000, which is 1.0.
    const uint32_t bits = ((uint32_t)(value & 0x8000u) << 16) | (((uint32_t)(value & 0x7FFFu) << 13) + 0x38000000u);
    float result;
    memcpy(&result, &bits, sizeof(result));
    return result;
}

// ---- Image records ----

int CreateImage(const ColorFormat* format, int width, int height, BaseImage* image)
{
    if (width < 0 || height < 0 || format->PixelBytes == 0) return -1;
    // Rows are padded to 4 bytes: 5 pixels of 3 bytes take 15 and get a pitch of 16. The
    // arithmetic is 64-bit so that the limits below see the true size.
    const uint64_t pitch = ((uint64_t)width * format->PixelBytes + 3) & ~(uint64_t)3;
    const uint64_t size = pitch * (uint64_t)height;
    if (pitch > 0x7FFFFFFF || size > (uint64_t)SIZE_MAX / 2) return -1;
    // An image with a zero side still gets one byte, so a successful create leaves Pixels
    // non-null.
    void* pixels = ZR_ALLOC(size == 0 ? 1 : (size_t)size);
    if (pixels == nullptr) return -1;
    // The record is written only once the allocation has succeeded, so a failed call leaves it as
    // it was. Old pixels in it are not freed; release the image first when it is reused.
    memcpy(&image->Format, format, sizeof(*format));
    image->Width = width;
    image->Height = height;
    image->Pitch = (int)pitch;
    image->Pixels = pixels;
    image->MipCount = 0;
    image->FaceCount = 0;
    return 0;
}

int CreateARGB8Image(int width, int height, BaseImage* image)
{
    ColorFormat format;
    MakeARGB8Format(&format);
    return CreateImage(&format, width, height, image);
}

int CreateXRGB8Image(int width, int height, BaseImage* image)
{
    ColorFormat format;
    MakeXRGB8Format(&format);
    return CreateImage(&format, width, height, image);
}

int ReleaseImage(BaseImage* image)
{
    // Call this only for images that own their pixels. Views from GetSubImage and GetImageLevel
    // point into another image's buffer, and freeing through them would break the owner.
    if (image->Pixels != nullptr) ZR_FREE(image->Pixels);
    memset(image, 0, sizeof(*image));
    return 0;
}

uint64_t GetBlockLevelBytes(int kind, int width, int height)
{
    // Partly filled blocks are stored whole: a 5 x 5 level has 2 x 2 blocks, 32 bytes in DXT1 and
    // 64 in the other kinds. A 1 x 1 level still takes one block.
    const uint64_t blocks = (uint64_t)((width + 3) / 4) * (uint64_t)((height + 3) / 4);
    return blocks * (kind == FORMATKIND_DXT1 ? 8u : 16u);
}

// Sizes follow each level's own dimensions (halved, at least 1), blocks
// rounded up, so that non-square and non-multiple-of-4 chains come out as
// the data is laid out; square power-of-two chains give the classic sums.
uint64_t GetImageChainBytes(const ColorFormat* format, int width, int height, int pitch, int mipCount)
{
    // Counts 0 and 1 both mean a single level.
    const int levels = mipCount >= 2 ? mipCount : 1;
    uint64_t total = 0;
    int w = width;
    int h = height;
    for (int i = 0; i < levels; ++i) {
        if (format->FormatKind == 0) {
            // Only the top level has padded rows; the smaller ones are packed tightly. An RGB8
            // image of 5 x 4 with pitch 16 and three levels takes 64 + 12 + 3 = 79 bytes. An 8 x 8
            // DXT1 chain of four levels takes 32 + 8 + 8 + 8 = 56.
            const uint64_t levelPitch = i == 0 ? (uint64_t)(uint32_t)pitch : (uint64_t)w * format->PixelBytes;
            total += levelPitch * (uint64_t)h;
        } else {
            total += GetBlockLevelBytes(format->FormatKind, w, h);
        }
        w = w > 1 ? w / 2 : 1;
        h = h > 1 ? h / 2 : 1;
    }
    return total;
}

int GetImageDataSize(const BaseImage* image)
{
    if (image->Format.FormatKind > 5) return -1;
    const uint64_t size = GetImageChainBytes(&image->Format, image->Width, image->Height, image->Pitch,
                                             image->MipCount) * (image->FaceCount == 6 ? 6u : 1u);
    // The total covers every level of every face. It is summed in 64 bits and refused when it does
    // not fit the int result.
    return size > 0x7FFFFFFFu ? -1 : (int)size;
}

int GetSubImage(const BaseImage* source, int left, int top, int right, int bottom, BaseImage* image)
{
    // Empty rectangles and ones that leave the source are refused, not clipped. Block formats have
    // no address for a single pixel, and the lower levels of a chain would not match the cut-out.
    if (left < 0 || top < 0 || left >= right || top >= bottom || right > source->Width ||
        bottom > source->Height || source->Format.FormatKind != 0 || source->MipCount > 1)
        return -1;
    memcpy(image, source, sizeof(*image));
    image->Width = right - left;
    image->Height = bottom - top;
    // The result is a view: it shares the source's buffer and keeps its pitch, so writes show in
    // the source and the view must not outlive it.
    image->Pixels = static_cast<uint8_t*>(source->Pixels) + (ptrdiff_t)top * source->Pitch +
        (ptrdiff_t)left * source->Format.PixelBytes;
    return 0;
}

int MirrorImage(BaseImage* image)
{
    // The swap buffer below holds 4 bytes, which is why wider channel formats are refused.
    const int bytes = image->Format.PixelBytes;
    if (image->Width <= 0 || image->Height <= 0 || image->Format.FormatKind != 0 || bytes < 1 || bytes > 4)
        return -1;
    for (int y = 0; y < image->Height; ++y) {
        uint8_t* row = RowAt(image, y);
        uint8_t* l = row;
        uint8_t* r = row + (ptrdiff_t)(image->Width - 1) * bytes;
        // The two pointers meet in the middle, so an odd row leaves its centre pixel alone: width
        // 5 needs two swaps.
        while (l < r) {
            uint8_t t[4];
            memcpy(t, l, bytes);
            memcpy(l, r, bytes);
            memcpy(r, t, bytes);
            l += bytes;
            r -= bytes;
        }
    }
    return 0;
}

int FlipImage(BaseImage* image)
{
    if (image->Format.FormatKind != 0) return -1;
    // Only the pixel bytes of a row are exchanged; the padding up to the pitch stays where it is.
    const size_t rowBytes = (size_t)image->Width * image->Format.PixelBytes;
    for (int top = 0, bottom = image->Height - 1; top < bottom; ++top, --bottom) {
        uint8_t* a = RowAt(image, top);
        uint8_t* b = RowAt(image, bottom);
        for (size_t i = 0; i < rowBytes; ++i) {
            const uint8_t t = a[i];
            a[i] = b[i];
            b[i] = t;
        }
    }
    return 0;
}

// ---- Pixel access ----

static int FullColorField(uint32_t value, uint32_t mask, int shift, int bits, int top)
{
    const uint32_t raw = (uint32_t)((uint64_t)(value & mask) >> shift);
    // Moves the field so that its highest bit lands on bit top. Five red bits with top 23 shift up
    // by 19, ten blue bits with top 7 shift down by 2. New low bits are zero, so white in 5-6-5
    // reads as 0xF8FCF8, while WidenChannel would give full 255s.
    const int place = top + 1 - bits;
    return place >= 0 ? (int)(raw << place) : (int)(raw >> -place);
}

uint32_t GetPixelFullColor(const BaseImage* image, int x, int y)
{
    const ColorFormat* f = &image->Format;
    // Palette, block and channel formats give 0, the same value as a transparent black pixel. x
    // and y are taken as they are, so the caller has to keep them inside the image.
    if (image->Pixels == nullptr || f->PixelBytes <= 1 || f->FormatKind != 0 || f->ChannelCount != 0) return 0;
    const uint32_t v = ReadPixelValue(RowAt(image, y) + (ptrdiff_t)x * f->PixelBytes, f->PixelBytes);
    uint32_t out = (uint32_t)FullColorField(v, f->RedMask, f->RedShift, f->RedBits, 23) & 0xFF0000u;
    out |= (uint32_t)FullColorField(v, f->GreenMask, f->GreenShift, f->GreenBits, 15) & 0xFF00u;
    out |= (uint32_t)FullColorField(v, f->BlueMask, f->BlueShift, f->BlueBits, 7) & 0xFFu;
    if (f->AlphaBits != 0) out |= (uint32_t)FullColorField(v, f->AlphaMask, f->AlphaShift, f->AlphaBits, 31) & 0xFF000000u;
    return out;
}

int SetImagePixel(BaseImage* image, int x, int y, int r, int g, int b, int a)
{
    if (x < 0 || y < 0 || x >= image->Width || y >= image->Height || image->Pixels == nullptr) return -1;
    // On a block-compressed image the first access turns the whole image into ARGB8 and drops its
    // lower levels. Pointers and views into the old pixels are invalid afterwards, and
    // GetImagePixel has the same effect.
    if (DecodeBlockImage(image) != 0) return -1;
    uint8_t* p = RowAt(image, y) + (ptrdiff_t)x * image->Format.PixelBytes;
    WriteChannelPixel(&image->Format, p, r, g, b, a);
    return 0;
}

int GetImagePixel(BaseImage* image, int x, int y, int* r, int* g, int* b, int* a)
{
    if (x < 0 || y < 0 || x >= image->Width || y >= image->Height || image->Pixels == nullptr) return -1;
    if (DecodeBlockImage(image) != 0) return -1;
    const ColorFormat* f = &image->Format;
    const uint8_t* p = RowAt(image, y) + (ptrdiff_t)x * f->PixelBytes;
    int rgba[4];
    if (IsPaletteFormat(f)) {
        const uint8_t* e = f->Palette + (size_t)p[0] * 4;
        rgba[0] = e[2];
        rgba[1] = e[1];
        rgba[2] = e[0];
        rgba[3] = e[3];
    } else {
        ReadChannelPixel(f, p, rgba, 0);
    }
    if (r) *r = rgba[0];
    if (g) *g = rgba[1];
    if (b) *b = rgba[2];
    if (a) *a = rgba[3];
    return 0;
}

// ---- Fills ----

static void FillRows(BaseImage* image, int x, int y, int w, int h, uint32_t value, int zero)
{
    const int bytes = image->Format.PixelBytes;
    for (int row = 0; row < h; ++row) {
        uint8_t* p = RowAt(image, y + row) + (ptrdiff_t)x * bytes;
        // Zero filling does not look at the pixel layout, so it also serves channel formats wider
        // than 4 bytes, which the switch below cannot write.
        if (zero) {
            memset(p, 0, (size_t)w * bytes);
            continue;
        }
        switch (bytes) {
        case 1:
            memset(p, (int)(value & 0xFF), (size_t)w);
            break;
        case 2: {
            int i = 0;
            // Two pixels per 32-bit store where the row allows it.
            if (((uintptr_t)p & 3) != 0 && w > 0) {
                // One single pixel brings the pointer to a 4-byte boundary. A misaligned run of 8
                // pixels is then written as 1 single, 3 pairs and 1 single at the end.
                WritePixelValue(p, 2, value);
                i = 1;
            }
            const uint32_t pair = (value & 0xFFFFu) | (value << 16);
            for (; i + 1 < w; i += 2) memcpy(p + (size_t)i * 2, &pair, 4);
            if (i < w) WritePixelValue(p + (size_t)i * 2, 2, value);
            break;
        }
        case 3:
            for (int i = 0; i < w; ++i) WritePixelValue(p + (size_t)i * 3, 3, value);
            break;
        default: {
            const uint32_t v = value;
            for (int i = 0; i < w; ++i) memcpy(p + (size_t)i * 4, &v, 4);
            break;
        }
        }
    }
}

static int ClipFillRect(const BaseImage* image, int* x, int* y, int* w, int* h)
{
    if (*w <= 0 || *h <= 0 || *x >= image->Width || *y >= image->Height) return -1;
    if (*x < 0) {
        *w += *x;
        *x = 0;
    }
    if (*y < 0) {
        *h += *y;
        *y = 0;
    }
    // Comparing with the space that is left avoids computing x + w, which could overflow. With x =
    // -3, w = 10 and an image 5 wide, w drops to 7 and then to 5.
    if (*w > image->Width - *x) *w = image->Width - *x;
    if (*h > image->Height - *y) *h = image->Height - *y;
    // Catches rectangles lying wholly left of or above the image, whose size went to zero or
    // below. The fill calls report these as -1, just like ones beyond the right or bottom edge.
    return (*w <= 0 || *h <= 0) ? -1 : 0;
}

// Fills with a colour go through EncodeColor, which yields one 32-bit value, so only mask and
// palette formats of up to 4 bytes qualify.
static int IsFillable(const BaseImage* image)
{
    const ColorFormat* f = &image->Format;
    return image->Pixels != nullptr && f->FormatKind == 0 && f->ChannelCount == 0 && f->PixelBytes >= 1 &&
        f->PixelBytes <= 4;
}

int FillImage(BaseImage* image, int r, int g, int b, int a)
{
    if (!IsFillable(image)) return -1;
    FillRows(image, 0, 0, image->Width, image->Height, EncodeColor(&image->Format, r, g, b, a), 0);
    return 0;
}

int FillImageRect(BaseImage* image, int x, int y, int w, int h, int r, int g, int b, int a)
{
    if (!IsFillable(image) || ClipFillRect(image, &x, &y, &w, &h) != 0) return -1;
    FillRows(image, x, y, w, h, EncodeColor(&image->Format, r, g, b, a), 0);
    return 0;
}

int ClearImageRect(BaseImage* image, int x, int y, int w, int h)
{
    if (image->Pixels == nullptr || image->Format.FormatKind != 0 || ClipFillRect(image, &x, &y, &w, &h) != 0)
        return -1;
    // Writes zero bytes, which is not always black: in a palette image it is entry 0, and padding
    // bits become 0 where FillImageRect would set them.
    FillRows(image, x, y, w, h, 0, 1);
    return 0;
}

// ---- DXT ----

static void Widen565(uint16_t c, int* r, int* g, int* b)
{
    *r = ((c >> 11) & 31) * 255 / 31;
    *g = ((c >> 5) & 63) * 255 / 63;
    *b = (c & 31) * 255 / 31;
}

static uint32_t PackArgb(int r, int g, int b, int a)
{
    return (uint32_t)a << 24 | (uint32_t)r << 16 | (uint32_t)g << 8 | (uint32_t)b;
}

// Colour part of a block: 16 ARGB pixels, alpha 255 (0 for DXT1's colour 3
// in three-colour mode).
static void DecodeColorBlock(const uint8_t* block, int allowThreeColor, uint32_t out[16])
{
    const uint16_t c0 = (uint16_t)(block[0] | block[1] << 8);
    const uint16_t c1 = (uint16_t)(block[2] | block[3] << 8);
    int r[4], g[4], b[4];
    Widen565(c0, &r[0], &g[0], &b[0]);
    Widen565(c1, &r[1], &g[1], &b[1]);
    uint32_t colors[4];
    colors[0] = PackArgb(r[0], g[0], b[0], 255);
    colors[1] = PackArgb(r[1], g[1], b[1], 255);
    // In DXT1 the order of the two stored colours selects the mode. With c0 = 0xF800 and c1 =
    // 0x001F the larger comes first, so the two blends are (170, 0, 85) and (85, 0, 170). The
    // other kinds use four colours whatever the order.
    if (c0 > c1 || !allowThreeColor) {
        colors[2] = PackArgb((2 * r[0] + r[1]) / 3, (2 * g[0] + g[1]) / 3, (2 * b[0] + b[1]) / 3, 255);
        colors[3] = PackArgb((r[0] + 2 * r[1]) / 3, (g[0] + 2 * g[1]) / 3, (b[0] + 2 * b[1]) / 3, 255);
    } else {
        colors[2] = PackArgb((r[0] + r[1]) / 2, (g[0] + g[1]) / 2, (b[0] + b[1]) / 2, 255);
        colors[3] = 0;
    }
    const uint32_t bits = (uint32_t)block[4] | (uint32_t)block[5] << 8 | (uint32_t)block[6] << 16 |
        (uint32_t)block[7] << 24;
    // Each pixel has a 2-bit index, the top left one in the lowest bits, then row by row.
    for (int i = 0; i < 16; ++i) out[i] = colors[(bits >> (2 * i)) & 3];
}

static void SetBlockAlpha(uint32_t out[16], const int alpha[16])
{
    for (int i = 0; i < 16; ++i) out[i] = (out[i] & 0xFFFFFFu) | (uint32_t)alpha[i] << 24;
}

static void DecodeExplicitAlpha(const uint8_t* block, int alpha[16])
{
    // Two pixels share a byte, the low half first. Multiplying by 17 spreads 0..15 evenly over
    // 0..255: 8 gives 136 and 15 gives 255.
    for (int i = 0; i < 16; ++i) alpha[i] = ((block[i / 2] >> ((i & 1) * 4)) & 15) * 17;
}

static void DecodeInterpolatedAlpha(const uint8_t* block, int alpha[16])
{
    const int a0 = block[0];
    const int a1 = block[1];
    int table[8];
    table[0] = a0;
    table[1] = a1;
    // The order of the end values selects the mode. With 255 and 0 there are six steps between
    // them, from 218 down to 36; with 0 and 255 there are four, starting at 51, plus fixed entries
    // for 0 and 255.
    if (a0 > a1) {
        for (int k = 2; k < 8; ++k) table[k] = ((8 - k) * a0 + (k - 1) * a1) / 7;
    } else {
        for (int k = 2; k < 6; ++k) table[k] = ((6 - k) * a0 + (k - 1) * a1) / 5;
        table[6] = 0;
        table[7] = 255;
    }
    uint64_t bits = 0;
    // The 3-bit indices cross byte borders, so all 48 bits are gathered into one number first.
    for (int i = 0; i < 6; ++i) bits |= (uint64_t)block[2 + i] << (8 * i);
    for (int i = 0; i < 16; ++i) alpha[i] = table[(bits >> (3 * i)) & 7];
}

static void Unpremultiply(uint32_t out[16])
{
    for (int i = 0; i < 16; ++i) {
        const int a = (int)(out[i] >> 24);
        // A fully transparent pixel has no colour to recover and would divide by zero.
        if (a == 0) continue;
        int c[3] = {(int)(out[i] >> 16) & 255, (int)(out[i] >> 8) & 255, (int)out[i] & 255};
        for (int& v : c) {
            v = v * 255 / a;
            // A channel of 64 at alpha 128 becomes 127. Stored colours can exceed their alpha, so
            // the result has to be capped before it is packed.
            if (v > 255) v = 255;
        }
        out[i] = PackArgb(c[0], c[1], c[2], a);
    }
}

void DecodeDxtBlock(int kind, const uint8_t* block, uint32_t out[16])
{
    int alpha[16];
    switch (kind) {
    case FORMATKIND_DXT1:
        // DXT1 has no alpha block: its 8 bytes are the colour part, which also supplies the alpha.
        // The other kinds take 16 bytes, alpha first and colour from byte 8.
        DecodeColorBlock(block, 1, out);
        return;
    case FORMATKIND_DXT2:
    case FORMATKIND_DXT3:
        DecodeColorBlock(block + 8, 0, out);
        DecodeExplicitAlpha(block, alpha);
        break;
    default:
        DecodeColorBlock(block + 8, 0, out);
        DecodeInterpolatedAlpha(block, alpha);
        break;
    }
    SetBlockAlpha(out, alpha);
    // These two kinds store colours multiplied by alpha. This must follow SetBlockAlpha, since it
    // divides by the alpha placed there.
    if (kind == FORMATKIND_DXT2 || kind == FORMATKIND_DXT4) Unpremultiply(out);
}

int DecodeBlockImage(BaseImage* image)
{
    const int kind = image->Format.FormatKind;
    // Plain images return unchanged, so callers can run this before any pixel access without
    // testing the format.
    if (kind == 0) return 0;
    if (kind > 5 || image->Pixels == nullptr || image->Width <= 0 || image->Height <= 0) return -1;
    const int faces = image->FaceCount == 6 ? 6 : 1;
    const uint64_t faceBytes = (uint64_t)image->Width * 4 * (uint64_t)image->Height;
    if (faceBytes * faces > (uint64_t)SIZE_MAX / 2 || (uint64_t)image->Width * 4 > 0x7FFFFFFF) return -1;
    uint8_t* pixels = static_cast<uint8_t*>(ZR_ALLOC((size_t)(faceBytes * faces)));
    if (pixels == nullptr) return -1;
    // Each source face is followed by its lower levels, so the step to the next face is the whole
    // chain, while the decoded faces lie directly one after another.
    const uint64_t faceStride = GetImageChainBytes(&image->Format, image->Width, image->Height, 0, image->MipCount);
    const size_t blockBytes = kind == FORMATKIND_DXT1 ? 8 : 16;
    const int blocksX = (image->Width + 3) / 4;
    const int blocksY = (image->Height + 3) / 4;
    const size_t pitch = (size_t)image->Width * 4;
    for (int face = 0; face < faces; ++face) {
        const uint8_t* block = static_cast<const uint8_t*>(image->Pixels) + (size_t)(faceStride * face);
        uint8_t* faceOut = pixels + (size_t)(faceBytes * face);
        for (int by = 0; by < blocksY; ++by) {
            for (int bx = 0; bx < blocksX; ++bx, block += blockBytes) {
                uint32_t texels[16];
                DecodeDxtBlock(kind, block, texels);
                // Blocks at the right and bottom edge can reach past the image; the surplus pixels
                // are dropped. With width 5 the second block column supplies one pixel per row.
                for (int y = 0; y < 4 && by * 4 + y < image->Height; ++y) {
                    uint8_t* row = faceOut + (size_t)(by * 4 + y) * pitch;
                    for (int x = 0; x < 4 && bx * 4 + x < image->Width; ++x)
                        WritePixelValue(row + (size_t)(bx * 4 + x) * 4, 4, texels[y * 4 + x]);
                }
            }
        }
    }
    // The old buffer is given up only after everything has been decoded, so every failure above
    // leaves the image intact. The image must own its pixels here; a view must not be passed.
    ZR_FREE(image->Pixels);
    image->Pixels = pixels;
    MakeARGB8Format(&image->Format);
    image->Pitch = (int)pitch;
    // Only the top level of each face was decoded.
    image->MipCount = 0;
    return 0;
}

int GetImageLevel(const BaseImage* image, int face, int level, BaseImage* view)
{
    const ColorFormat* f = &image->Format;
    const int faces = image->FaceCount == 6 ? 6 : 1;
    const int levels = image->MipCount >= 2 ? image->MipCount : 1;
    if (image->Pixels == nullptr || f->FormatKind > 5 || face < 0 || face >= faces || level < 0 || level >= levels)
        return -1;
    uint64_t offset = GetImageChainBytes(f, image->Width, image->Height, image->Pitch, image->MipCount) * (uint64_t)face;
    int w = image->Width, h = image->Height, pitch = image->Pitch;
    for (int i = 0; i < level; ++i) {
        // Adds the current level's size before halving, with the pitch that belongs to that level.
        // In an 8 x 8 DXT1 chain level 2 starts at 32 + 8 = 40, and with four levels per face the
        // same level of face 1 is at 56 + 40 = 96.
        offset += GetImageChainBytes(f, w, h, pitch, 1);
        w = w > 1 ? w / 2 : 1;
        h = h > 1 ? h / 2 : 1;
        pitch = f->FormatKind != 0 ? 0 : w * f->PixelBytes;
    }
    *view = *image;
    // The view borrows the image's buffer and describes a single level of one face, hence the
    // cleared counts below.
    view->Pixels = static_cast<uint8_t*>(image->Pixels) + (size_t)offset;
    view->Width = w;
    view->Height = h;
    view->Pitch = pitch;
    view->MipCount = 0;
    view->FaceCount = 0;
    return 0;
}

int CopyImage(const BaseImage* source, BaseImage* out)
{
    const int size = GetImageDataSize(source);
    if (source->Pixels == nullptr || size <= 0) return -1;
    *out = *source;
    // The copy gets its own buffer with all levels and faces. If the allocation fails, out has
    // already been overwritten and holds a null Pixels.
    out->Pixels = ZR_ALLOC((size_t)size);
    if (out->Pixels == nullptr) return -1;
    memcpy(out->Pixels, source->Pixels, (size_t)size);
    return 0;
}

int CopyDecodedImage(const BaseImage* source, BaseImage* out)
{
    if (CopyImage(source, out) != 0) return -1;
    // Decoding works on the copy, so the source keeps its format and levels. A failed decode
    // leaves the copied block data in place, which is freed here.
    if (DecodeBlockImage(out) != 0) {
        ZR_FREE(out->Pixels);
        out->Pixels = nullptr;
        return -1;
    }
    return 0;
}

} // namespace Zorvik
