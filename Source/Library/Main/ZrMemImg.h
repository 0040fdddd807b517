// ZrMemImg: software images. A MEMIMG is a small view (held by value inside
// other records) onto a reference-counted MEMIMG_STORE that owns the pixels,
// the palette block, the premultiplied plane and the side plane. Views of a
// sub-rectangle share the store. Also here: the process-wide software-drawing
// settings, the lookup tables of the software blitters (built once by
// StartMemImg) and the blend-image table.
//
// Depends on ZrMemory (stores and planes), ZrLog (size failures), ZrBaseImage
// (ColorFormat, ConvertPixels, loading from a BaseImage). Limits: every plane
// is at most 2^31 - 1 bytes; pixels are 1, 2 or 4 bytes. Nothing here locks:
// it runs on the thread that holds the library lock.
#ifndef ZR_MEMIMG_H
#define ZR_MEMIMG_H

#include <stdint.h>

namespace Zorvik {

struct ColorFormat; // ZrBaseImage.h
struct BaseImage;   // ZrBaseImage.h

enum {
    MEMIMG_TAG = 0x12345678,
    MEMIMG_PALETTE_BLOCK_SIZE = 2048, // working palette, then its copy
    MEMIMG_SIDE_EXTRA = 5,            // side-plane bytes after each row

    // Colour types.
    MEMIMG_TYPE_RGB565 = 0, // 16 bits (32 with alpha: R5G6B5 low, alpha 0xFF0000)
    MEMIMG_TYPE_XRGB8 = 1,  // 32 bits (ARGB8 with alpha)
    MEMIMG_TYPE_GRAY8 = 2,  // one 8-bit channel
    MEMIMG_TYPE_GRAY16 = 3, // one 16-bit channel
    MEMIMG_TYPE_NUM = 4,

    MEMIMG_PALETTE_KEY = 0xFFFF // colour key of palette images: no index matches
};

// Side plane: one byte per pixel, then MEMIMG_SIDE_EXTRA bytes per row.
// A pixel's byte holds its class in bits 6-7 and, in bits 0-5, how many
// pixels from it onwards (itself included, at most 63) share that class, so
// a blitter can skip or copy whole runs. After the row: a 0 byte (a run of
// length 0 ends the row), a byte with bit (1 << class) set for every class
// present in the row, and the number of leading transparent pixels as 24
// bits, low byte first (capped at 0xFFFFFF).
enum {
    MEMIMG_SIDE_TRANSPARENT = 0, // colour key, or alpha 0
    MEMIMG_SIDE_TRANSLUCENT = 1, // alpha 1..254
    MEMIMG_SIDE_OPAQUE = 2,      // alpha 255, or any other colour
    MEMIMG_SIDE_CLASS_SHIFT = 6,
    MEMIMG_SIDE_RUN_MASK = 0x3F
};

struct MEMIMG_STORE {
    int refCount;     // views that point here
    int width;        // the whole image
    int height;
    int pitch;        // bytes per row, a multiple of 16 unless the caller chose it
    int pitchLog2;    // -1 when the pitch is not a power of two
    int pixelBytes;   // 1, 2 or 4
    const ColorFormat* format; // fixed, shared, never freed
    uint32_t colorKey;  // raw pixel value; MEMIMG_PALETTE_KEY for palette images
    int colorType;
    int usePalette;
    int paletteCount;   // entries in use, set by loading
    int useAlpha;
    int planeValid;     // the premultiplied plane matches the pixels
    int fullImageLoaded;
    int callerPixels;   // the pixels belong to the caller
    uint8_t* paletteBlock; // palette images only
    uint8_t* pixels;
    uint8_t* plane;     // premultiplied; alpha images with side planes
    uint8_t* sidePlane; // (width + 5) x height; types other than 2 with side planes
};

struct MEMIMG {
    uint32_t tag;      // MEMIMG_TAG while the view is valid
    int width;
    int height;
    uint8_t* pixels;   // the view's top-left pixel inside the store
    uint8_t* plane;    // the same place in the premultiplied plane, or null
    MEMIMG_STORE* store;
};

// Rectangles: right and bottom exclusive.
struct MEMIMG_RECT {
    int left;
    int top;
    int right;
    int bottom;
};

// ---- Making, viewing, releasing ---------------------------------------------

// A view without the tag counts as empty (whatever its other fields hold).
// pitch -1: width x pixel size rounded up to 16. userPixels null: the store
// allocates (zeroed) pixels; otherwise the caller's buffer is used and never
// freed. -1 when the view already carries the tag, for bad sizes or types, a
// pitch below a row's bytes, byte counts past 2^31 - 1 or a failed
// allocation; the view is then left without the tag and nothing is held.
int MakeMemImg(MEMIMG* img, int width, int height, int pitch, uint32_t colorKey, int colorType,
               int usePalette, int useAlpha, int useSidePlane, void* userPixels);
// A plain screen image of colorType (-1: the default type). Clears the view first.
int CreateScreenMemImg(MEMIMG* img, int width, int height, int colorType);
// out shows the rectangle of src and holds a reference to its store. -1 (out
// untouched) unless src is valid and the rectangle, at least 1 x 1, lies
// inside src. A valid out is released after the new reference is taken, so
// out may be src itself.
int DeriveMemImg(MEMIMG* out, const MEMIMG* src, int x, int y, int width, int height);
int IsMemImgValid(const MEMIMG* img);
// Drops the view's reference; the last one frees the store. Always 0.
int ReleaseMemImg(MEMIMG* img);

// The view's top-left pixel position inside its store.
void GetMemImgOrigin(const MEMIMG* img, int* x, int* y);
uint8_t* GetMemImgRow(const MEMIMG* img, int y);
// The view's row y in the side plane (null when the store has none).
uint8_t* GetMemImgSideRow(const MEMIMG* img, int y);
// Pixel size of a colour type with the given flags (0 for a bad type).
int GetMemImgPixelBytes(int colorType, int usePalette, int useAlpha);

// ---- Pixels -------------------------------------------------------------------

// Writes the raw value into every pixel of rect (null: the whole view),
// clipped to the view. 0, or -1 for an invalid view.
int FillMemImg(MEMIMG* img, const MEMIMG_RECT* rect, uint32_t value);
// Copies srcRect (null: the whole source) of src to (destX, destY) of dest,
// clipped to both views, converting between the stores' formats. Palette
// indices are copied as they are between palette images. 0 (also when
// nothing is left after clipping) or -1.
int CopyMemImg(MEMIMG* dest, const MEMIMG* src, const MEMIMG_RECT* srcRect, int destX, int destY);
// Loads a rectangle of a BaseImage (alpha from alphaImage when given) into
// the view at (destX, destY), clipped to both. With transFlag, pixels whose
// colour equals the store's colour key get alpha 0 in alpha images. Then
// fills the palette, the premultiplied plane and the side plane as the
// store asks. 0 or -1.
int TransferImageToMemImg(const BaseImage* image, const BaseImage* alphaImage, MEMIMG* img, int srcX,
                          int srcY, int width, int height, int destX, int destY, int transFlag);
// Rebuilds the side plane of the whole store from its pixels (no-op without one).
int BuildMemImgSidePlane(MEMIMG_STORE* store);
// Fills the premultiplied plane of an alpha store (types 0 and 1) and marks it valid.
int BuildMemImgPremultipliedPlane(MEMIMG_STORE* store);
// The store's fixed format for a colour type and flags (null for a bad type).
const ColorFormat* GetMemImgFormat(int colorType, int usePalette, int useAlpha);

// ---- Software-drawing settings ---------------------------------------------

int SetMemImgDefaultColorType(int colorType); // -1 for a type outside 0..3
int GetMemImgDefaultColorType();
int SetMemImgDrawArea(int left, int top, int right, int bottom);
void GetMemImgDrawArea(MEMIMG_RECT* area);
int SetMemImgDrawBlendMode(int mode, int param);
void GetMemImgDrawBlendMode(int* mode, int* param);
// The draw bright (each 0..255, clamped): multiplies the source colour.
int SetMemImgDrawBright(int red, int green, int blue);
void GetMemImgDrawBright(int* red, int* green, int* blue);

// ---- Lookup tables -----------------------------------------------------------

// Builds the tables once; later calls do nothing. 0.
int StartMemImg();
int IsMemImgStarted();

// [i][d + 255] = d * i / 255 truncated toward zero, i 0..255, d -255..255.
extern int32_t MemImgSignedTable[256][511];
// [c][v] = v * c / 255 rounded down.
extern int32_t MemImgMulTable[256][256];
// [k][a][b] = (a * k + b * (63 - k)) / 63 rounded down, all 0..63.
extern int32_t MemImgBlend6Table[64][64][64];

// Blend-image table: the alpha to use where the blend image's value is i.
// -1 for a negative range (it divides).
int BuildBlendTable(int border, int range);
const int32_t* GetMemImgBlendTable();

} // namespace Zorvik

#endif
