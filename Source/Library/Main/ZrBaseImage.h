// ZrBaseImage: CPU-side images and pixel formats. A BaseImage is a size, a
// row pitch, a pixel buffer and a ColorFormat that maps a pixel's bits to
// red, green, blue and alpha (or to palette indices, per-channel values or
// 4x4 DXT blocks). This module builds the standard formats, converts single
// colours, reads and writes pixels, fills, converts and blits between any two
// formats (plain, scaled, half size), premultiplies alpha, decodes DXT1-5 and
// exchanges images with Windows DIBs. It also owns the colour-conversion
// tables that movie frames use.
//
// Depends on ZrMemory (pixel buffers), ZrLog (the DIB messages) and
// ZrImageGdi (drawing a DIB into 24-bit rows: GDI on Windows, software here).
// Limits: pixels of 1 to 4 bytes for mask formats; per-channel formats of up
// to 4 channels of 8, 16 (integer or half float) or 32 (float) bits.
#ifndef ZR_BASE_IMAGE_H
#define ZR_BASE_IMAGE_H

#include <stddef.h>
#include <stdint.h>

namespace Zorvik {

// Pixel format descriptor; copied by value, never shared.
struct ColorFormat {
    uint8_t FormatKind;     // 0 masks; 1..5 DXT1..DXT5 blocks
    uint8_t ChannelCount;   // per-channel formats only (0 for mask formats)
    uint8_t ChannelBits;
    uint8_t FloatChannels;
    uint8_t PixelBytes;
    uint8_t BitsPerPixel;
    uint8_t PadShift;
    uint8_t PadBits;
    uint8_t RedBits, GreenBits, BlueBits, AlphaBits;
    uint8_t RedShift, GreenShift, BlueShift, AlphaShift;
    uint32_t RedMask, GreenMask, BlueMask, AlphaMask;
    uint32_t PadMask;
    uint8_t Palette[256 * 4];   // blue, green, red, fourth byte
};

// A CPU-side image. Rows are stored top row first.
struct BaseImage {
    ColorFormat Format;
    int Width;
    int Height;
    int Pitch;       // 0 for block formats
    void* Pixels;    // owned unless made by GetSubImage
    int MipCount;    // 0 or 1: one level
    int FaceCount;   // 6 for a cube map, else 0
};

enum {
    FORMATKIND_MASK = 0,
    FORMATKIND_DXT1 = 1,
    FORMATKIND_DXT2 = 2,
    FORMATKIND_DXT3 = 3,
    FORMATKIND_DXT4 = 4,
    FORMATKIND_DXT5 = 5,
};

// The Windows DIB records, with the same layout (Main/ never sees windows.h).
struct DIB_INFO_HEADER {
    uint32_t biSize;
    int32_t biWidth;
    int32_t biHeight;
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression;
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
};
// A BITMAPINFO block with room for 256 colours (or three masks): 1068 bytes.
struct DIB_INFO {
    DIB_INFO_HEADER bmiHeader;
    uint32_t bmiColors[257];   // 0x00RRGGBB entries, or the bit-field masks
};
static_assert(sizeof(DIB_INFO_HEADER) == 40, "DIB header layout");
static_assert(sizeof(DIB_INFO) == 1068, "DIB block layout");

enum {
    DIB_COMPRESSION_RGB = 0,
    DIB_COMPRESSION_RLE8 = 1,
    DIB_COMPRESSION_RLE4 = 2,
    DIB_COMPRESSION_BITFIELDS = 3,
};

// Flags of ConvertPixels.
enum {
    // Colour channels are written multiplied by the pixel's alpha / 255.
    CONVERT_PREMULTIPLY = 1,
    // The destination is one channel (red, green and blue masks alike): the
    // grey value (r * 299 + g * 587 + b * 114) / 1000 is written into it.
    CONVERT_SINGLE_CHANNEL = 2,
    // With CONVERT_SINGLE_CHANNEL: the pixel's alpha is written instead.
    CONVERT_CHANNEL_FROM_ALPHA = 4,
    // Pixels of the transparent colour get alpha 0.
    CONVERT_TRANSPARENT = 8,
    // Palette to palette: indices are remapped to the nearest destination entry.
    CONVERT_PALETTE_REMAP = 16,
};

// Largest pixel buffer a decoder allocates when the file's own size does not
// vouch for it (compressed data): 256 MiB, an 8192 x 8192 ARGB8 image.
const uint64_t IMAGE_MAX_BYTES = 0x10000000u;
// Widest and tallest image any loader accepts.
const uint32_t IMAGE_MAX_SIDE = 0x8000u;
// Pixels any file may declare whatever its size (a 1024 x 1024 image).
const uint64_t IMAGE_SMALL_PIXELS = 0x100000u;

// 1 when width x height is within IMAGE_MAX_SIDE on both sides and, with a
// nonzero pixelsPerByte, when dataBytes of coded data could plausibly hold
// that many pixels (at most pixelsPerByte a byte, or IMAGE_SMALL_PIXELS). A
// few bytes then never buy a decode, and passes after it, of a huge image.
int IsLoadableImageSize(uint64_t width, uint64_t height, uint64_t dataBytes, uint64_t pixelsPerByte);

// ---- Module start and the colour-conversion tables ----

// Builds the clamp and YUV tables; safe to call more than once.
void InitColorConvertTables();
// BT.601 video-range tables in 14-bit fixed point for movie frames.
struct COLOR_CONVERT_TABLES {
    int Clamp[1280];    // index v + 512 for v in -512 .. 767 -> 0 .. 255
    int YTable[256];    // 19070 * (Y - 16)
    int VRTable[256];   // 26148 * (V - 128)
    int UGTable[256];   // -6406 * (U - 128)
    int VGTable[256];   // -13320 * (V - 128)
    int UBTable[256];   // 33062 * (U - 128)
};
const COLOR_CONVERT_TABLES* GetColorConvertTables();
// One pixel through the tables: 0x00RRGGBB.
uint32_t ConvertYuvToRgb(int y, int u, int v);

// Started flag of the images module: -1 when called in the wrong state.
int InitBaseImage();
int TermBaseImage();

// ---- Formats ----

void MakeMaskFormat(ColorFormat* format, int bitsPerPixel, uint32_t redMask, uint32_t greenMask,
                    uint32_t blueMask, uint32_t alphaMask, int channelCount = 0, int channelBits = 0,
                    int floatFlag = 0);
// 1 when each mask is a single run of bits inside a pixel of bitsPerPixel
// bits and no two masks share a bit. Masks taken from a file are checked with
// it before MakeMaskFormat: the conversions assume channels of that shape.
int IsUsableMaskLayout(int bitsPerPixel, uint32_t redMask, uint32_t greenMask, uint32_t blueMask,
                       uint32_t alphaMask);
void FixPadMask(ColorFormat* format);
void MakePaletteFormat(ColorFormat* format);
void MakeGrayFormat(ColorFormat* format);
void MakeRGB8Format(ColorFormat* format);
void MakeXRGB8Format(ColorFormat* format);
void MakeARGB8Format(ColorFormat* format);
// 1 when both describe the same pixels (palettes of palette formats included).
int IsSameColorFormat(const ColorFormat* a, const ColorFormat* b);
int IsARGB8Format(const ColorFormat* format);
int IsRGB8Format(const ColorFormat* format);

uint32_t EncodeColor(const ColorFormat* format, int r, int g, int b, int a);
void DecodeColor(const ColorFormat* format, uint32_t value, int* r, int* g, int* b, int* a);
float HalfToFloat(uint16_t value);

// ---- Images ----

int CreateARGB8Image(int width, int height, BaseImage* image);
int CreateXRGB8Image(int width, int height, BaseImage* image);
int CreateImage(const ColorFormat* format, int width, int height, BaseImage* image);
int ReleaseImage(BaseImage* image);
// Bytes of every mip level of every face.
int GetImageDataSize(const BaseImage* image);
int GetSubImage(const BaseImage* source, int left, int top, int right, int bottom, BaseImage* image);
int MirrorImage(BaseImage* image);
int FlipImage(BaseImage* image);

uint32_t GetPixelFullColor(const BaseImage* image, int x, int y);
int SetImagePixel(BaseImage* image, int x, int y, int r, int g, int b, int a);
int GetImagePixel(BaseImage* image, int x, int y, int* r, int* g, int* b, int* a);

int FillImage(BaseImage* image, int r, int g, int b, int a);
int FillImageRect(BaseImage* image, int x, int y, int w, int h, int r, int g, int b, int a);
int ClearImageRect(BaseImage* image, int x, int y, int w, int h);

int DecodeBlockImage(BaseImage* image);
// A view (no copy) of one mip level of one cube face (face 0 for plain
// images) inside the image's pixels. 0, or -1 when there is no such level.
int GetImageLevel(const BaseImage* image, int face, int level, BaseImage* view);
// A copy of the image with every level and face. 0 or -1.
int CopyImage(const BaseImage* source, BaseImage* out);
// A copy of the image with block data decoded to ARGB8 (top level of each
// face); other images are copied as they are. 0 or -1.
int CopyDecodedImage(const BaseImage* source, BaseImage* out);

// Pixels, row pitch and format of one image taking part in a conversion.
struct PIXEL_PLANE {
    const void* pixels;
    int pitch;
    const ColorFormat* format;
};

// What ConvertPixels copies: the rectangle [left, right) x [top, bottom) of
// image, alpha taken from the same place of alpha when its pixels are set.
struct PIXEL_SOURCE {
    PIXEL_PLANE image;
    PIXEL_PLANE alpha;
    int left, top, right, bottom;
    uint32_t transColor; // 0xRRGGBB, with CONVERT_TRANSPARENT
    int flags;           // CONVERT_*
};

// The whole of an image as a source, without alpha source or flags.
PIXEL_SOURCE WholeImageSource(const BaseImage* image);

// Copies the source so that its top-left lands at (destX, destY); nothing is
// clipped. Returns -1 for an empty rectangle; otherwise the highest index
// written for a palette destination, else 0.
int ConvertPixels(void* dest, int destPitch, const ColorFormat* destFormat, int destX, int destY,
                  const PIXEL_SOURCE& source);

int BltImage(int srcX, int srcY, int width, int height, int destX, int destY, BaseImage* src,
             BaseImage* dest);
int BltImage(int destX, int destY, BaseImage* src, BaseImage* dest);
int ScaleBltImage(int srcLeft, int srcTop, int srcRight, int srcBottom, BaseImage* src,
                  int destLeft, int destTop, int destRight, int destBottom, BaseImage* dest,
                  int bilinear);
int PremultiplyImageAlpha(BaseImage* image);
int HalveImage(const ColorFormat* format, void* destPixels, int destPitch, const void* srcPixels,
               int srcPitch, int destX, int destY, int srcX, int srcY, int srcWidth, int srcHeight);

// Result: the copy flag (1 when the rows were copied into a new buffer), or
// -1. bitsSize bounds the reads from bits (SIZE_MAX when the caller vouches).
int ImageFromDIB(const DIB_INFO* header, const void* bits, BaseImage* image, int copyFlag,
                 size_t bitsSize = SIZE_MAX);
// Result: 1 when *rows is a new buffer the caller frees, 0 when it points at
// the image's pixels, -1 on failure.
int ImageToDIB(BaseImage* image, DIB_INFO* header, void** rows, int forceCopy, int force24);

// Draws any DIB that GDI draws into new top-down RGB8 rows (pitch width * 3
// rounded up to 4) and logs the system's messages on failure. 0 or -1.
int DrawDIBToRGB8(const DIB_INFO* header, const void* bits, size_t bitsSize, BaseImage* image);

} // namespace Zorvik

#endif
