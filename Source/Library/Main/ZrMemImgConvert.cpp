// ZrMemImgConvert: the fixed pixel formats of the MEMIMG colour types, copies
// between MEMIMGs and loading a MEMIMG from a BaseImage, all through
// ConvertPixels of ZrBaseImage except straight row copies between stores of
// one format.
//
// Depends on ZrBaseImage, ZrMemImg. Palette stores keep their palette in the
// store's palette block, not in the shared format, so conversions to or from
// them run on a copy of the format that carries that palette.
#include "ZrMemImg.h"

#include "ZrBaseImage.h"
#include "ZrMemory.h"

#include <string.h>

namespace Zorvik {

namespace {

// [type][0 plain, 1 alpha, 2 palette]
ColorFormat FixedFormats[MEMIMG_TYPE_NUM][3];
bool FixedFormatsBuilt;

void BuildFixedFormats()
{
    MakeMaskFormat(&FixedFormats[0][0], 16, 0xF800, 0x07E0, 0x001F, 0);
    MakeMaskFormat(&FixedFormats[0][1], 32, 0xF800, 0x07E0, 0x001F, 0xFF0000);
    MakeMaskFormat(&FixedFormats[0][2], 8, 0xF800, 0x07E0, 0x001F, 0);
    MakeMaskFormat(&FixedFormats[1][0], 32, 0xFF0000, 0xFF00, 0xFF, 0);
    MakeMaskFormat(&FixedFormats[1][1], 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000);
    MakeMaskFormat(&FixedFormats[1][2], 8, 0xFF0000, 0xFF00, 0xFF, 0);
    MakeMaskFormat(&FixedFormats[2][0], 8, 0xFF, 0xFF, 0xFF, 0);
    MakeMaskFormat(&FixedFormats[3][0], 16, 0xFFFF, 0xFFFF, 0xFFFF, 0);
    FixedFormatsBuilt = true;
}

// The store's format; for a palette store a copy carrying its working
// palette as blue, green, red, 0 entries.
const ColorFormat* FormatOfStore(const MEMIMG_STORE* store, ColorFormat* scratch)
{
    // ConvertPixels reads any 1-byte format as palette indices: a grey palette
    // makes a type 2 source read as its one channel.
    if (store->colorType == MEMIMG_TYPE_GRAY8) {
        MakeGrayFormat(scratch);
        return scratch;
    }
    if (!store->usePalette) return store->format;
    *scratch = *store->format;
    const uint8_t* palette = store->paletteBlock;
    for (int i = 0; i < 256; ++i) {
        uint8_t* entry = &scratch->Palette[i * 4];
        if (store->colorType == MEMIMG_TYPE_RGB565) {
            const uint32_t v = static_cast<uint32_t>(palette[2 * i] | palette[2 * i + 1] << 8);
            entry[0] = static_cast<uint8_t>((v & 0x1F) * 255 / 31);
            entry[1] = static_cast<uint8_t>(((v >> 5) & 0x3F) * 255 / 63);
            entry[2] = static_cast<uint8_t>((v >> 11) * 255 / 31);
        } else {
            entry[0] = palette[4 * i];
            entry[1] = palette[4 * i + 1];
            entry[2] = palette[4 * i + 2];
        }
        entry[3] = 0;
    }
    return scratch;
}

// The rectangle r of an image as a conversion source.
PIXEL_SOURCE RectSource(const PIXEL_PLANE& image, const MEMIMG_RECT& r)
{
    PIXEL_SOURCE source = {};
    source.image = image;
    source.left = r.left;
    source.top = r.top;
    source.right = r.right;
    source.bottom = r.bottom;
    return source;
}

bool IsSingleChannelType(int colorType)
{
    return colorType == MEMIMG_TYPE_GRAY8 || colorType == MEMIMG_TYPE_GRAY16;
}

// Grey (r * 299 + g * 587 + b * 114) / 1000 into a type 2 or 3 view. The source
// goes through ARGB8 first because ConvertPixels takes an 8-bit destination
// for a palette. Type 3 gets the grey widened to 16 bits (x 257).
int ConvertToSingleChannel(MEMIMG* img, int destX, int destY, const PIXEL_SOURCE& source)
{
    const int w = source.right - source.left, h = source.bottom - source.top;
    if (static_cast<int64_t>(w) * h * 4 > 0x7FFFFFFF) return -1;
    uint8_t* argb = static_cast<uint8_t*>(ZR_ALLOC(static_cast<size_t>(w) * static_cast<size_t>(h) * 4));
    if (argb == nullptr) return -1;
    static ColorFormat argbFormat;
    if (argbFormat.PixelBytes == 0) MakeARGB8Format(&argbFormat);
    const int result = ConvertPixels(argb, w * 4, &argbFormat, 0, 0, source);
    if (result >= 0) {
        const bool wide = img->store->colorType == MEMIMG_TYPE_GRAY16;
        for (int y = 0; y < h; ++y) {
            const uint8_t* s = argb + static_cast<ptrdiff_t>(y) * w * 4;
            uint8_t* d = GetMemImgRow(img, destY + y) + static_cast<ptrdiff_t>(destX) * (wide ? 2 : 1);
            for (int x = 0; x < w; ++x, s += 4) {
                const uint32_t grey = (s[2] * 299u + s[1] * 587u + s[0] * 114u) / 1000u;
                if (wide) {
                    const uint16_t v = static_cast<uint16_t>(grey * 257u);
                    memcpy(d + 2 * x, &v, 2);
                } else {
                    d[x] = static_cast<uint8_t>(grey);
                }
            }
        }
    }
    ZR_FREE(argb);
    return result < 0 ? -1 : 0;
}

// Clips a copy of rect [left, right) x [top, bottom) from a srcW x srcH
// source to (destX, destY) of a destW x destH destination, as BltImage does.
// false when nothing is left.
bool ClipCopy(int srcW, int srcH, int destW, int destH, MEMIMG_RECT* rect, int* destX, int* destY)
{
    if (rect->left < 0) {
        *destX -= rect->left;
        rect->left = 0;
    }
    if (rect->top < 0) {
        *destY -= rect->top;
        rect->top = 0;
    }
    if (*destX < 0) {
        rect->left -= *destX;
        *destX = 0;
    }
    if (*destY < 0) {
        rect->top -= *destY;
        *destY = 0;
    }
    if (rect->right > srcW) rect->right = srcW;
    if (rect->bottom > srcH) rect->bottom = srcH;
    if (static_cast<int64_t>(rect->right) - rect->left > static_cast<int64_t>(destW) - *destX)
        rect->right = rect->left + (destW - *destX);
    if (static_cast<int64_t>(rect->bottom) - rect->top > static_cast<int64_t>(destH) - *destY)
        rect->bottom = rect->top + (destH - *destY);
    return rect->left < rect->right && rect->top < rect->bottom;
}

// Row copy between views of one format; overlapping views of one store are
// copied in the order that keeps the source intact.
void CopyRows(MEMIMG* dest, const MEMIMG* src, const MEMIMG_RECT& r, int destX, int destY)
{
    const int pixelBytes = src->store->pixelBytes;
    const size_t rowBytes = static_cast<size_t>(r.right - r.left) * pixelBytes;
    const ptrdiff_t srcPitch = src->store->pitch;
    const ptrdiff_t destPitch = dest->store->pitch;
    const uint8_t* srcRow = src->pixels + r.top * srcPitch + static_cast<ptrdiff_t>(r.left) * pixelBytes;
    uint8_t* destRow = dest->pixels + destY * destPitch + static_cast<ptrdiff_t>(destX) * pixelBytes;
    int rows = r.bottom - r.top;
    // Whole rows without gaps on both sides are one block.
    size_t blockBytes = rowBytes;
    if (srcPitch == static_cast<ptrdiff_t>(rowBytes) && destPitch == srcPitch) {
        blockBytes *= static_cast<size_t>(rows);
        rows = 1;
    }
    if (rows == 1) {
        if (dest->store == src->store) memmove(destRow, srcRow, blockBytes);
        else memcpy(destRow, srcRow, blockBytes);
    } else if (dest->store == src->store && destRow > srcRow) {
        for (int y = rows - 1; y >= 0; --y) memmove(destRow + y * destPitch, srcRow + y * srcPitch, rowBytes);
    } else if (dest->store == src->store) {
        for (int y = 0; y < rows; ++y) memmove(destRow + y * destPitch, srcRow + y * srcPitch, rowBytes);
    } else {
        for (int y = 0; y < rows; ++y) memcpy(destRow + y * destPitch, srcRow + y * srcPitch, rowBytes);
    }
}

// The alpha byte of a pixel of an alpha store (type 0: bits 16-23, type 1: 24-31).
uint8_t* AlphaByte(const MEMIMG_STORE* store, uint8_t* pixel)
{
    return pixel + (store->colorType == MEMIMG_TYPE_RGB565 ? 2 : 3);
}

// Alpha 0 wherever the colour bits equal the colour key's.
void ClearKeyedAlpha(MEMIMG* img, int x, int y, int width, int height)
{
    const MEMIMG_STORE* store = img->store;
    const uint32_t colorMask = store->colorType == MEMIMG_TYPE_RGB565 ? 0xFFFF : 0xFFFFFF;
    const uint32_t key = store->colorKey & colorMask;
    for (int row = 0; row < height; ++row) {
        uint8_t* pixel = GetMemImgRow(img, y + row) + static_cast<ptrdiff_t>(x) * 4;
        for (int i = 0; i < width; ++i, pixel += 4) {
            uint32_t value;
            memcpy(&value, pixel, 4);
            if ((value & colorMask) == key) *AlphaByte(store, pixel) = 0;
        }
    }
}

// The source's 256 palette entries into the working palette and its copy.
void LoadPalette(MEMIMG_STORE* store, const ColorFormat* srcFormat)
{
    uint8_t* palette = store->paletteBlock;
    for (int i = 0; i < 256; ++i) {
        const uint32_t blue = srcFormat->Palette[i * 4];
        const uint32_t green = srcFormat->Palette[i * 4 + 1];
        const uint32_t red = srcFormat->Palette[i * 4 + 2];
        if (store->colorType == MEMIMG_TYPE_RGB565) {
            const uint32_t v = (red >> 3) << 11 | (green >> 2) << 5 | blue >> 3;
            palette[2 * i] = static_cast<uint8_t>(v);
            palette[2 * i + 1] = static_cast<uint8_t>(v >> 8);
        } else {
            const uint32_t v = red << 16 | green << 8 | blue;
            memcpy(palette + 4 * i, &v, 4);
        }
    }
    memcpy(palette + MEMIMG_PALETTE_BLOCK_SIZE / 2, palette, MEMIMG_PALETTE_BLOCK_SIZE / 2);
}

// One-byte pixels whose masks describe a palette entry rather than the byte itself.
bool IsPaletteImageFormat(const ColorFormat* format)
{
    return format->FormatKind == FORMATKIND_MASK && format->ChannelCount == 0 && format->PixelBytes == 1 &&
           ((format->RedMask | format->GreenMask | format->BlueMask) & ~0xFFu) != 0;
}

} // namespace

const ColorFormat* GetMemImgFormat(int colorType, int usePalette, int useAlpha)
{
    if (colorType < 0 || colorType >= MEMIMG_TYPE_NUM) return nullptr;
    if (!FixedFormatsBuilt) BuildFixedFormats();
    if (IsSingleChannelType(colorType)) return &FixedFormats[colorType][0];
    return &FixedFormats[colorType][usePalette ? 2 : (useAlpha ? 1 : 0)];
}

int CopyMemImg(MEMIMG* dest, const MEMIMG* src, const MEMIMG_RECT* srcRect, int destX, int destY)
{
    if (!IsMemImgValid(dest) || !IsMemImgValid(src)) return -1;
    MEMIMG_RECT r = srcRect != nullptr ? *srcRect : MEMIMG_RECT{0, 0, src->width, src->height};
    if (r.right < r.left || r.bottom < r.top) return -1;
    if (!ClipCopy(src->width, src->height, dest->width, dest->height, &r, &destX, &destY)) return 0;

    MEMIMG_STORE* destStore = dest->store;
    const MEMIMG_STORE* srcStore = src->store;
    destStore->planeValid = 0;
    // Palette indices are copied as they are between palette stores.
    if (destStore->format == srcStore->format ||
        (!destStore->usePalette && !srcStore->usePalette && IsSameColorFormat(destStore->format, srcStore->format))) {
        CopyRows(dest, src, r, destX, destY);
        return 0;
    }
    ColorFormat destScratch, srcScratch;
    const ColorFormat* destFormat = FormatOfStore(destStore, &destScratch);
    const ColorFormat* srcFormat = FormatOfStore(srcStore, &srcScratch);
    const PIXEL_SOURCE source = RectSource({src->pixels, srcStore->pitch, srcFormat}, r);
    if (IsSingleChannelType(destStore->colorType)) return ConvertToSingleChannel(dest, destX, destY, source);
    const int result = ConvertPixels(dest->pixels, destStore->pitch, destFormat, destX, destY, source);
    return result < 0 ? -1 : 0;
}

int TransferImageToMemImg(const BaseImage* image, const BaseImage* alphaImage, MEMIMG* img, int srcX,
                          int srcY, int width, int height, int destX, int destY, int transFlag)
{
    if (image == nullptr || image->Pixels == nullptr || !IsMemImgValid(img) || width < 0 || height < 0) return -1;
    const ColorFormat* srcFormat = &image->Format;
    if (srcFormat->FormatKind != FORMATKIND_MASK) return -1;
    if (alphaImage != nullptr && (alphaImage->Pixels == nullptr || alphaImage->Format.FormatKind != FORMATKIND_MASK))
        return -1;
    MEMIMG_STORE* store = img->store;
    // A palette store takes indices only; any other source has no palette to keep.
    if (store->usePalette && !IsPaletteImageFormat(srcFormat)) return -1;

    int srcW = image->Width, srcH = image->Height;
    if (alphaImage != nullptr) {
        if (alphaImage->Width < srcW) srcW = alphaImage->Width;
        if (alphaImage->Height < srcH) srcH = alphaImage->Height;
    }
    if (static_cast<int64_t>(srcX) + width > 0x7FFFFFFF || static_cast<int64_t>(srcY) + height > 0x7FFFFFFF)
        return -1;
    MEMIMG_RECT r = {srcX, srcY, srcX + width, srcY + height};
    if (!ClipCopy(srcW, srcH, img->width, img->height, &r, &destX, &destY)) return 0;

    PIXEL_SOURCE source = RectSource({image->Pixels, image->Pitch, srcFormat}, r);
    if (alphaImage != nullptr) source.alpha = {alphaImage->Pixels, alphaImage->Pitch, &alphaImage->Format};
    const int result = IsSingleChannelType(store->colorType)
                           ? ConvertToSingleChannel(img, destX, destY, source)
                           : ConvertPixels(img->pixels, store->pitch, store->format, destX, destY, source);
    if (result < 0) return -1;
    const int copiedW = r.right - r.left, copiedH = r.bottom - r.top;
    if (transFlag && store->useAlpha) ClearKeyedAlpha(img, destX, destY, copiedW, copiedH);

    if (store->usePalette) {
        store->paletteCount = result + 1;
        LoadPalette(store, srcFormat);
    }
    store->planeValid = 0;
    store->fullImageLoaded = 0;
    int originX, originY;
    GetMemImgOrigin(img, &originX, &originY);
    const bool whole = originX + destX == 0 && originY + destY == 0 && copiedW == store->width &&
                       copiedH == store->height;
    if (!whole || (store->colorType != MEMIMG_TYPE_RGB565 && store->colorType != MEMIMG_TYPE_XRGB8)) return 0;

    store->fullImageLoaded = 1;
    if (store->useAlpha && store->plane != nullptr) BuildMemImgPremultipliedPlane(store);
    BuildMemImgSidePlane(store);
    return 0;
}

} // namespace Zorvik
