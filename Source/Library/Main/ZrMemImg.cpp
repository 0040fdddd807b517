// ZrMemImg: MEMIMG views and their reference-counted stores: making,
// deriving, releasing, raw fills, the side and premultiplied planes, and the
// software-drawing settings. Format conversion lives in ZrMemImgConvert.cpp,
// the lookup tables in ZrMemImgTables.cpp.
//
// Depends on ZrMemory, ZrLog. Pixels are read and written through memcpy of
// 2 or 4 bytes so that caller buffers of any alignment are safe; compilers
// turn these into plain (and vectorised) loads and stores.
#include "ZrMemImg.h"

#include "ZrLog.h"
#include "ZrMemory.h"

#include <string.h>

namespace Zorvik {

// ---- Module state -------------------------------------------------------------

namespace {

// Process-wide state behind the setters and getters at the end. Apart from them,
// CreateScreenMemImg reads defaultColorType here; FillMemImg ignores the draw area and blend
// values.
struct MemImgDrawSettings {
    int defaultColorType;
    MEMIMG_RECT drawArea;
    int blendMode;
    int blendParam;
    int brightRed, brightGreen, brightBlue;
};

// The draw area starts as an empty rectangle, so GetMemImgDrawArea reports no area until
// SetMemImgDrawArea has run.
MemImgDrawSettings DrawSettings = {MEMIMG_TYPE_RGB565, {0, 0, 0, 0}, 0, 0, 255, 255, 255};

// Ceiling for the pixel buffer and the side plane alike, tested in 64-bit arithmetic before any
// cast to int or size_t.
const int64_t MAX_PLANE_BYTES = 0x7FFFFFFF;

// ---- Internal helpers ------------------------------------------------------------

inline uint16_t Load16(const uint8_t* p)
{
    uint16_t v;
    memcpy(&v, p, 2);
    return v;
}
inline uint32_t Load32(const uint8_t* p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}
inline void Store16(uint8_t* p, uint16_t v) { memcpy(p, &v, 2); }
inline void Store32(uint8_t* p, uint32_t v) { memcpy(p, &v, 4); }

// A power of two has a single bit set, so value & (value - 1) clears it to 0: 64 gives 6, while 48
// leaves 32 and gives -1.
int Log2OfPowerOfTwo(int value)
{
    if (value <= 0 || (value & (value - 1)) != 0) return -1;
    int log = 0;
    while ((1 << log) != value) ++log;
    return log;
}

// Frees the store whatever its refCount says, so the callers are ReleaseMemImg at count zero and
// MakeMemImg for a store no view has seen yet. Pixels handed in by the caller are left alone, and
// format is shared, so it is not freed either.
void FreeStore(MEMIMG_STORE* store)
{
    if (!store->callerPixels) ZR_FREE(store->pixels);
    ZR_FREE(store->plane);
    ZR_FREE(store->sidePlane);
    ZR_FREE(store->paletteBlock);
    ZR_FREE(store);
}

// Clips rect (null: everything) to a width x height area. 0 when empty.
int ClipToView(const MEMIMG_RECT* rect, int width, int height, MEMIMG_RECT* out)
{
    // Negative or oversized edges are cut to the area. A rectangle wholly outside, or with its
    // edges swapped, ends with left >= right or top >= bottom and reports empty; out is written
    // even then.
    MEMIMG_RECT r = rect != nullptr ? *rect : MEMIMG_RECT{0, 0, width, height};
    if (r.left < 0) r.left = 0;
    if (r.top < 0) r.top = 0;
    if (r.right > width) r.right = width;
    if (r.bottom > height) r.bottom = height;
    *out = r;
    return r.left < r.right && r.top < r.bottom;
}

// Side-plane classes of one row. Keyed images compare the colour bits with
// the key; alpha images look at the alpha byte (at alphaShift).
template <int Bytes>
void ClassifyKeyedRow(const uint8_t* __restrict pixel, uint8_t* __restrict side, int width, uint32_t key,
                      uint32_t colorMask)
{
    for (int x = 0; x < width; ++x) {
        uint32_t value;
        if (Bytes == 1)
            value = pixel[x];
        else if (Bytes == 2)
            value = Load16(pixel + 2 * x);
        else
            value = Load32(pixel + 4 * x);
        // The key must already be masked with colorMask, as BuildMemImgSidePlane does; otherwise
        // pad bits in the key would stop every match.
        side[x] = (value & colorMask) == key ? MEMIMG_SIDE_TRANSPARENT : MEMIMG_SIDE_OPAQUE;
    }
}

// Writes bare class numbers 0 to 2. BuildMemImgSidePlane then packs them with run lengths in the
// same bytes.
void ClassifyAlphaRow(const uint8_t* __restrict pixel, uint8_t* __restrict side, int width, int alphaShift)
{
    for (int x = 0; x < width; ++x) {
        const uint32_t alpha = (Load32(pixel + 4 * x) >> alphaShift) & 0xFF;
        side[x] = alpha == 0 ? MEMIMG_SIDE_TRANSPARENT : (alpha == 255 ? MEMIMG_SIDE_OPAQUE : MEMIMG_SIDE_TRANSLUCENT);
    }
}

} // namespace

// ---- Making, viewing, releasing ---------------------------------------------

int GetMemImgPixelBytes(int colorType, int usePalette, int useAlpha)
{
    // The palette flag wins over alpha. RGB565 with alpha needs 4 bytes because the alpha sits
    // above the 16 colour bits.
    switch (colorType) {
    case MEMIMG_TYPE_RGB565: return usePalette ? 1 : (useAlpha ? 4 : 2);
    case MEMIMG_TYPE_XRGB8: return usePalette ? 1 : 4;
    case MEMIMG_TYPE_GRAY8: return 1;
    case MEMIMG_TYPE_GRAY16: return 2;
    default: return 0;
    }
}

int MakeMemImg(MEMIMG* img, int width, int height, int pitch, uint32_t colorKey, int colorType,
               int usePalette, int useAlpha, int useSidePlane, void* userPixels)
{
    // A tagged view still holds a reference, and overwriting it would leak that store. The caller
    // must release it, or clear a fresh struct, before coming here.
    if (img->tag == MEMIMG_TAG) return -1;
    if (colorType < 0 || colorType >= MEMIMG_TYPE_NUM) {
        WriteLogF("メモリイメージのカラータイプ %d は不正です", colorType);
        return -1;
    }
    // Grey types have neither palette nor alpha, and below a palette switches alpha off, so the
    // flags kept in the store may differ from the ones passed in.
    if (colorType == MEMIMG_TYPE_GRAY8 || colorType == MEMIMG_TYPE_GRAY16) usePalette = useAlpha = 0;
    usePalette = usePalette != 0;
    useAlpha = usePalette ? 0 : useAlpha != 0;
    const int pixelBytes = GetMemImgPixelBytes(colorType, usePalette, useAlpha);

    const int64_t rowBytes = static_cast<int64_t>(width) * pixelBytes;
    // Rounds up to a multiple of 16: 10 pixels of 2 bytes are 20 bytes and get a pitch of 32. Any
    // other negative pitch fails the comparison with rowBytes below.
    const int64_t pitch64 = pitch == -1 ? (rowBytes + 15) & ~static_cast<int64_t>(15) : pitch;
    // The pitch is bounded first so that no product below can overflow.
    if (width <= 0 || height <= 0 || pitch64 < rowBytes || pitch64 > MAX_PLANE_BYTES ||
        pitch64 * height > MAX_PLANE_BYTES ||
        (static_cast<int64_t>(width) + MEMIMG_SIDE_EXTRA) * height > MAX_PLANE_BYTES) {
        WriteLogF("メモリイメージのサイズが不正です( 幅 %d 高さ %d ピッチ %d )", width, height, pitch);
        return -1;
    }

    // Zeroed memory matters here: FreeStore on the failure path reads callerPixels and the buffer
    // pointers, and planeValid has to start at 0.
    MEMIMG_STORE* store = static_cast<MEMIMG_STORE*>(ZR_ALLOC_ZERO(sizeof(MEMIMG_STORE)));
    if (store == nullptr) return -1;
    store->refCount = 1;
    store->width = width;
    store->height = height;
    store->pitch = static_cast<int>(pitch64);
    store->pitchLog2 = Log2OfPowerOfTwo(store->pitch);
    store->pixelBytes = pixelBytes;
    store->colorKey = colorKey;
    store->colorType = colorType;
    store->usePalette = usePalette;
    store->useAlpha = useAlpha;
    store->format = GetMemImgFormat(colorType, usePalette, useAlpha);

    const size_t planeBytes = static_cast<size_t>(pitch64 * height);
    bool ok = store->format != nullptr;
    if (ok && usePalette) {
        store->paletteBlock = static_cast<uint8_t*>(ZR_ALLOC_ZERO(MEMIMG_PALETTE_BLOCK_SIZE));
        ok = store->paletteBlock != nullptr;
    }
    if (ok) {
        // A caller's buffer is neither cleared nor copied. It must cover pitch x height bytes and
        // outlive every view of the store.
        if (userPixels != nullptr) {
            store->pixels = static_cast<uint8_t*>(userPixels);
            store->callerPixels = 1;
        } else {
            store->pixels = static_cast<uint8_t*>(ZR_ALLOC_ZERO(planeBytes));
            ok = store->pixels != nullptr;
        }
    }
    // Given the same pitch and size as the pixels, so one byte offset addresses a pixel in both
    // planes; DeriveMemImg relies on this.
    if (ok && useSidePlane && useAlpha) {
        store->plane = static_cast<uint8_t*>(ZR_ALLOC_ZERO(planeBytes));
        ok = store->plane != nullptr;
    }
    // The side plane is allocated here but not classified. Its bytes stay zero until
    // BuildMemImgSidePlane runs on the store.
    if (ok && useSidePlane && colorType != MEMIMG_TYPE_GRAY8) {
        const size_t sideBytes = static_cast<size_t>((static_cast<int64_t>(width) + MEMIMG_SIDE_EXTRA) * height);
        store->sidePlane = static_cast<uint8_t*>(ZR_ALLOC_ZERO(sideBytes));
        ok = store->sidePlane != nullptr;
    }
    if (!ok) {
        // Nothing half-made is left for the caller to clean up.
        FreeStore(store);
        return -1;
    }

    // The view is filled in only after every allocation has succeeded, so an error return leaves
    // img as it came. The view takes over the one reference set in refCount above.
    img->tag = MEMIMG_TAG;
    img->width = width;
    img->height = height;
    img->pixels = store->pixels;
    img->plane = store->plane;
    img->store = store;
    return 0;
}

int CreateScreenMemImg(MEMIMG* img, int width, int height, int colorType)
{
    // This wipes the struct without releasing anything, so img must not hold a reference. It also
    // removes a stray tag that would make MakeMemImg refuse an uninitialised struct.
    memset(img, 0, sizeof(*img));
    if (colorType == -1) colorType = DrawSettings.defaultColorType;
    return MakeMemImg(img, width, height, -1, 0, colorType, 0, 0, 0, nullptr);
}

int DeriveMemImg(MEMIMG* out, const MEMIMG* src, int x, int y, int width, int height)
{
    if (!IsMemImgValid(src)) return -1;
    // The sums are 64-bit so that a huge x plus width cannot wrap round and pass the test.
    if (x < 0 || y < 0 || width <= 0 || height <= 0 || static_cast<int64_t>(x) + width > src->width ||
        static_cast<int64_t>(y) + height > src->height)
        return -1;
    MEMIMG_STORE* store = src->store;
    // With 4-byte pixels and a pitch of 64, (3, 2) lies at 12 + 128 = 140 bytes. It is added to
    // src's own pointers, so a view of a view works too.
    const size_t offset = static_cast<size_t>(x) * store->pixelBytes + static_cast<size_t>(y) * store->pitch;
    // Built in a local because out may alias src, whose fields ReleaseMemImg clears. For a sole
    // view the count goes from 1 to 2 and back to 1, so the store survives.
    MEMIMG view;
    view.tag = MEMIMG_TAG;
    view.width = width;
    view.height = height;
    view.pixels = src->pixels + offset;
    view.plane = src->plane != nullptr ? src->plane + offset : nullptr;
    view.store = store;
    ++store->refCount;
    ReleaseMemImg(out);
    *out = view;
    return 0;
}

int IsMemImgValid(const MEMIMG* img)
{
    return img != nullptr && img->tag == MEMIMG_TAG && img->store != nullptr;
}

// One call drops one reference. Copying a MEMIMG struct by assignment adds none, so just one of
// such copies may be released.
int ReleaseMemImg(MEMIMG* img)
{
    if (img == nullptr || img->tag != MEMIMG_TAG) return 0;
    MEMIMG_STORE* store = img->store;
    if (store != nullptr && --store->refCount <= 0) FreeStore(store);
    // Clearing the tag makes a second release of the same view do nothing.
    img->tag = 0;
    img->store = nullptr;
    img->pixels = nullptr;
    img->plane = nullptr;
    return 0;
}

// The view stores no coordinates, so they are recovered from its pixel pointer: offset 140 with
// pitch 64 gives y = 2, and the remaining 12 bytes at 4 per pixel give x = 3. img must be valid.
void GetMemImgOrigin(const MEMIMG* img, int* x, int* y)
{
    const MEMIMG_STORE* store = img->store;
    const size_t offset = static_cast<size_t>(img->pixels - store->pixels);
    *y = static_cast<int>(offset / static_cast<size_t>(store->pitch));
    *x = static_cast<int>(offset % static_cast<size_t>(store->pitch)) / store->pixelBytes;
}

// y is relative to the view, yet the step is the store's pitch, as sub-views share the parent's
// rows. y is not range-checked.
uint8_t* GetMemImgRow(const MEMIMG* img, int y)
{
    return img->pixels + static_cast<ptrdiff_t>(y) * img->store->pitch;
}

// Side rows are width + 5 bytes apart, not pitch apart, so the position goes through the origin:
// in a store 10 wide, row 0 of a view at (3, 2) starts at 2 * 15 + 3 = 33. Run lengths were
// counted over the whole store row and can reach past the right edge of a narrower view.
uint8_t* GetMemImgSideRow(const MEMIMG* img, int y)
{
    const MEMIMG_STORE* store = img->store;
    if (store->sidePlane == nullptr) return nullptr;
    int originX, originY;
    GetMemImgOrigin(img, &originX, &originY);
    const ptrdiff_t sidePitch = static_cast<ptrdiff_t>(store->width) + MEMIMG_SIDE_EXTRA;
    return store->sidePlane + (originY + y) * sidePitch + originX;
}

// ---- Pixels -------------------------------------------------------------------

int FillMemImg(MEMIMG* img, const MEMIMG_RECT* rect, uint32_t value)
{
    if (!IsMemImgValid(img)) return -1;
    MEMIMG_RECT r;
    if (!ClipToView(rect, img->width, img->height, &r)) return 0;
    MEMIMG_STORE* store = img->store;
    const int pixelBytes = store->pixelBytes;
    const int count = r.right - r.left;
    const ptrdiff_t pitch = store->pitch;
    uint8_t* row = img->pixels + r.top * pitch + static_cast<ptrdiff_t>(r.left) * pixelBytes;
    // A value whose bytes are all alike (clearing to black or white) is a plain memset.
    const uint32_t low = value & 0xFF;
    // In a 2-byte image 0x4242 has low byte 0x42, and 0x42 * 0x101 gives the value back, so it is
    // uniform; bits above the pixel size are ignored there.
    const bool uniform = pixelBytes == 1 || (pixelBytes == 2 && (value & 0xFFFF) == low * 0x101) ||
                         value == low * 0x01010101u;
    const size_t rowBytes = static_cast<size_t>(count) * pixelBytes;
    if (uniform) {
        for (int y = r.top; y < r.bottom; ++y, row += pitch) memset(row, static_cast<int>(low), rowBytes);
        // The flag belongs to the store, so a fill through one view invalidates the premultiplied
        // plane for all views sharing it. The side plane is not rebuilt here.
        store->planeValid = 0;
        return 0;
    }
    // Rows that follow each other without a gap are one run of stores.
    int rows = r.bottom - r.top;
    size_t runBytes = rowBytes;
    // Holds only when the filled width takes up the full pitch, so merging cannot touch padding or
    // pixels beside the rectangle. 10 rows of 32 bytes at pitch 32 become one 320-byte run.
    if (pitch == static_cast<ptrdiff_t>(rowBytes)) {
        runBytes *= static_cast<size_t>(rows);
        rows = 1;
    }
    // Stores of a 64-byte block of the pattern, which the compiler turns into
    // its widest moves; copying rows already written would read them back.
    enum { BLOCK = 64 };
    // 64 is a multiple of both pixel sizes handled here, so consecutive blocks keep the pattern in
    // step.
    alignas(16) uint8_t block[BLOCK];
    if (pixelBytes == 2) {
        for (int i = 0; i < BLOCK; i += 2) Store16(block + i, static_cast<uint16_t>(value));
    } else {
        for (int i = 0; i < BLOCK; i += 4) Store32(block + i, value);
    }
    // The first 4 KiB by blocks, the rest of a run copied from them in
    // steps of 4 KiB, whose source stays in the first-level cache.
    const size_t seedBytes = 4096;
    for (int y = 0; y < rows; ++y, row += pitch) {
        // A 100-byte run takes one whole block, then 36 bytes from the start of the block. A
        // 10000-byte run is seeded with 4096 bytes, then copies 4096 and 1808.
        const size_t seed = runBytes < seedBytes ? runBytes : seedBytes;
        size_t i = 0;
        for (; i + BLOCK <= seed; i += BLOCK) memcpy(row + i, block, BLOCK);
        memcpy(row + i, block, seed - i);
        // The loop is entered only if the seed is a full 4096 bytes, so source and destination of
        // each memcpy do not overlap.
        for (i = seed; i < runBytes; i += seedBytes) memcpy(row + i, row, runBytes - i < seedBytes ? runBytes - i : seedBytes);
    }
    store->planeValid = 0;
    return 0;
}

// Works on the whole store rather than a view, in two passes per row: classify every pixel, then
// replace the classes with class and run bytes. It has to run again after pixels change, since
// nothing here marks the side plane as stale.
int BuildMemImgSidePlane(MEMIMG_STORE* store)
{
    if (store == nullptr || store->sidePlane == nullptr) return 0;
    const int width = store->width;
    const ptrdiff_t sidePitch = static_cast<ptrdiff_t>(width) + MEMIMG_SIDE_EXTRA;
    // Pad bits of 4-byte pixels carry no colour: only the 24 colour bits are compared.
    const uint32_t colorMask = store->pixelBytes == 4 ? 0xFFFFFF : 0xFFFFFFFF;
    const uint32_t key = store->colorKey & colorMask;
    // The alpha byte starts at bit 16 in RGB565 images with alpha and at bit 24 in XRGB8 ones.
    const int alphaShift = store->colorType == MEMIMG_TYPE_RGB565 ? 16 : 24;
    for (int y = 0; y < store->height; ++y) {
        const uint8_t* pixel = store->pixels + static_cast<ptrdiff_t>(y) * store->pitch;
        uint8_t* side = store->sidePlane + y * sidePitch;
        if (store->useAlpha)
            ClassifyAlphaRow(pixel, side, width, alphaShift);
        else if (store->pixelBytes == 1)
            ClassifyKeyedRow<1>(pixel, side, width, key, colorMask);
        else if (store->pixelBytes == 2)
            ClassifyKeyedRow<2>(pixel, side, width, key, colorMask);
        else
            ClassifyKeyedRow<4>(pixel, side, width, key, colorMask);
        // Runs are counted from the right so each entry knows what follows it.
        int present = 0;
        int run = 0;
        // No class equals -1, so the rightmost pixel starts a run of 1.
        int previous = -1;
        for (int x = width - 1; x >= 0; --x) {
            const int cls = side[x];
            present |= 1 << cls;
            run = cls == previous ? run + 1 : 1;
            previous = cls;
            // Transparent, transparent, opaque becomes 02 01 81 in hex, followed by 00 05 02 00
            // 00. A run of 100 is stored as 63 at its first pixel, and the pixel 63 further on
            // holds the remaining 37.
            side[x] = static_cast<uint8_t>(cls << MEMIMG_SIDE_CLASS_SHIFT |
                                           (run < MEMIMG_SIDE_RUN_MASK ? run : MEMIMG_SIDE_RUN_MASK));
        }
        // The run through pixel 0, uncapped, is the leading transparent count.
        int leading = previous == MEMIMG_SIDE_TRANSPARENT ? run : 0;
        if (leading > 0xFFFFFF) leading = 0xFFFFFF;
        side[width] = 0;
        side[width + 1] = static_cast<uint8_t>(present);
        side[width + 2] = static_cast<uint8_t>(leading);
        side[width + 3] = static_cast<uint8_t>(leading >> 8);
        side[width + 4] = static_cast<uint8_t>(leading >> 16);
    }
    return 0;
}

// Scales colours by alpha for the whole store, and needs a store made with both alpha and side
// planes.
int BuildMemImgPremultipliedPlane(MEMIMG_STORE* store)
{
    if (store == nullptr || store->plane == nullptr || !store->useAlpha) return -1;
    const int width = store->width;
    for (int y = 0; y < store->height; ++y) {
        // The planes never overlap; saying so lets the loops vectorise.
        const uint8_t* __restrict src = store->pixels + static_cast<ptrdiff_t>(y) * store->pitch;
        uint8_t* __restrict dst = store->plane + static_cast<ptrdiff_t>(y) * store->pitch;
        if (store->colorType == MEMIMG_TYPE_XRGB8) {
            for (int x = 0; x < width; ++x) {
                const uint32_t v = Load32(src + 4 * x);
                const uint32_t a = v >> 24;
                // The shift divides by 256, not 255, so 255 at alpha 255 becomes 254 and at alpha
                // 128 becomes 127. Alpha itself is stored unscaled.
                const uint32_t b = (v & 0xFF) * a >> 8;
                const uint32_t g = ((v >> 8) & 0xFF) * a >> 8;
                const uint32_t r = ((v >> 16) & 0xFF) * a >> 8;
                Store32(dst + 4 * x, b | g << 8 | r << 16 | a << 24);
            }
        } else if (store->colorType == MEMIMG_TYPE_RGB565) {
            for (int x = 0; x < width; ++x) {
                const uint32_t v = Load32(src + 4 * x);
                const uint32_t a = (v >> 16) & 0xFF;
                // Each field is multiplied in place, and the second mask drops the fraction that
                // falls into the field below. Red 31 at alpha 128: 0xF800 becomes 0x7C00, masked
                // to 0x7800, which is 15.
                const uint32_t rgb = (((v & 0xF800) * a >> 8) & 0xF800) | (((v & 0x07E0) * a >> 8) & 0x07E0) |
                                     (((v & 0x001F) * a >> 8) & 0x001F);
                Store32(dst + 4 * x, rgb | a << 16);
            }
        } else {
            return -1;
        }
    }
    // Set only after the last row, so an early return cannot mark a partly built plane as valid.
    store->planeValid = 1;
    return 0;
}

// ---- Software-drawing settings ---------------------------------------------

int SetMemImgDefaultColorType(int colorType)
{
    // A bad type leaves the previous default in place, so CreateScreenMemImg with -1 gets a type
    // in range.
    if (colorType < 0 || colorType >= MEMIMG_TYPE_NUM) return -1;
    DrawSettings.defaultColorType = colorType;
    return 0;
}

int GetMemImgDefaultColorType() { return DrawSettings.defaultColorType; }

// The rectangle is stored as given, neither clipped to an image nor checked for order.
int SetMemImgDrawArea(int left, int top, int right, int bottom)
{
    DrawSettings.drawArea = MEMIMG_RECT{left, top, right, bottom};
    return 0;
}

void GetMemImgDrawArea(MEMIMG_RECT* area) { *area = DrawSettings.drawArea; }

// Mode and param are kept unchecked, and the result is 0 for any value.
int SetMemImgDrawBlendMode(int mode, int param)
{
    DrawSettings.blendMode = mode;
    DrawSettings.blendParam = param;
    return 0;
}

void GetMemImgDrawBlendMode(int* mode, int* param)
{
    *mode = DrawSettings.blendMode;
    *param = DrawSettings.blendParam;
}

static int ClampByte(int value) { return value < 0 ? 0 : (value > 255 ? 255 : value); }

// Out-of-range values are clamped rather than rejected: 300 is kept as 255 and -5 as 0, so the
// getter may return something other than what was set.
int SetMemImgDrawBright(int red, int green, int blue)
{
    DrawSettings.brightRed = ClampByte(red);
    DrawSettings.brightGreen = ClampByte(green);
    DrawSettings.brightBlue = ClampByte(blue);
    return 0;
}

void GetMemImgDrawBright(int* red, int* green, int* blue)
{
    *red = DrawSettings.brightRed;
    *green = DrawSettings.brightGreen;
    *blue = DrawSettings.brightBlue;
}

} // namespace Zorvik
