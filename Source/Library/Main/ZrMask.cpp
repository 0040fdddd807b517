// ZrMask: the mask screen with its software path, and the HTYPE_MASK handle
// type. See ZrMask.h for the model.
//
// Depends on ZrHandle, ZrMemory, ZrLog, ZrMemImg, ZrLibrary.
#include "ZrMask.h"

#include "ZrHandleOrigin.h"
#include "ZrLibrary.h"
#include "ZrLog.h"
#include "ZrMemory.h"

#include <string.h>

namespace Zorvik {

namespace {

// Keeps one mask screen of a byte per pixel that decides which drawn pixels reach the screen, and
// handles holding smaller masks that DrawMask stamps into it. While the mask is on, draws go to a
// scratch image: BeginMaskDraw fills it from the screen, the caller draws, and EndMaskDraw copies
// back the pixels the mask lets through. An installed graphics table can take over these steps
// when it does not report software drawing. StartMask comes first, then MakeMaskScreen for the
// buffers, then EnableMaskScreen to redirect the draws. The calls share MaskScreen and take no
// lock here.
const int64_t MAX_MASK_BYTES = 0x7FFFFFFF;

bool MaskStarted;
MASKSCREEN MaskScreen;
// Entries may be null, so each is tested before its call. StartMask and EndMask leave the table
// alone, and it outlives a restart of the module.
MASK_GRAPHICS_FUNCS GraphicsFuncs;

// Without a table the software path is the default.
bool IsSoftware() { return GraphicsFuncs.IsSoftware == nullptr || GraphicsFuncs.IsSoftware() != 0; }

MEMIMG* DrawScreen() { return GraphicsFuncs.GetDrawScreen != nullptr ? GraphicsFuncs.GetDrawScreen() : nullptr; }

int DeleteMaskRecord(HandleHeader* header)
{
    // The cast needs the HandleHeader to be at the start of MASK_RECORD.
    MASK_RECORD* mask = reinterpret_cast<MASK_RECORD*>(header);
    ZR_FREE(mask->data);
    mask->data = nullptr;
    return 0;
}

void ReleaseMaskImage()
{
    // Only an image made by MakeMaskScreen is released. Clearing the record afterwards lets the
    // next MakeMaskScreen see that it has to create one.
    if (MaskScreen.imageOwned) ReleaseMemImg(&MaskScreen.image);
    memset(&MaskScreen.image, 0, sizeof(MaskScreen.image));
    MaskScreen.imageOwned = 0;
}

// Points draws at the scratch image while the mask is on, else at the screen.
void UpdateDrawTarget()
{
    // Both flags are needed: enabled is the switch of EnableMaskScreen, useFlag says that
    // MakeMaskScreen has succeeded.
    const int maskOn = MaskScreen.enabled && MaskScreen.useFlag;
    if (IsSoftware()) {
        if (GraphicsFuncs.SetDrawTarget != nullptr) GraphicsFuncs.SetDrawTarget(maskOn ? &MaskScreen.image : DrawScreen());
    } else if (GraphicsFuncs.SelectTarget != nullptr) {
        GraphicsFuncs.SelectTarget(maskOn);
    }
}

// rect (null: everything) clipped to the software draw area. false when empty.
bool ClipToDrawArea(const MEMIMG_RECT* rect, MEMIMG_RECT* out)
{
    MEMIMG_RECT area;
    GetMemImgDrawArea(&area);
    MEMIMG_RECT r = rect != nullptr ? *rect : area;
    if (r.left < area.left) r.left = area.left;
    if (r.top < area.top) r.top = area.top;
    if (r.right > area.right) r.right = area.right;
    if (r.bottom > area.bottom) r.bottom = area.bottom;
    *out = r;
    // Right and bottom are exclusive, so left 10 with right 10 is empty. out is filled in either
    // case.
    return r.left < r.right && r.top < r.bottom;
}

// The pixel size is a template argument so that the copy of each pixel has a size fixed at compile
// time.
template <int PixelBytes>
void CopyBackRows(uint8_t* screen, ptrdiff_t screenPitch, const uint8_t* scratch, ptrdiff_t scratchPitch,
                  const uint8_t* mask, ptrdiff_t maskPitch, int width, int height, bool reverse)
{
    for (int y = 0; y < height; ++y) {
        uint8_t* dst = screen + y * screenPitch;
        const uint8_t* src = scratch + y * scratchPitch;
        const uint8_t* m = mask + y * maskPitch;
        // Normally a mask byte of 0 lets the pixel through and any other value holds it back;
        // reverse swaps the two. For mask bytes 0 and 255, the first pixel is copied normally, the
        // second in reverse.
        for (int x = 0; x < width; ++x)
            if ((m[x] != 0) == reverse) memcpy(dst + x * PixelBytes, src + x * PixelBytes, PixelBytes);
    }
}

// The software closing step: scratch pixels the mask lets through go back to the screen.
void CopyBackThroughMask(const MEMIMG_RECT& rect)
{
    MEMIMG* screen = DrawScreen();
    const MEMIMG* scratch = &MaskScreen.image;
    if (!IsMemImgValid(screen) || !IsMemImgValid(scratch)) return;
    const int pixelBytes = screen->store->pixelBytes;
    // Pixels are copied without conversion, so both images must have the same pixel size, and only
    // 2 and 4 bytes have a copy loop.
    if (pixelBytes != scratch->store->pixelBytes || (pixelBytes != 2 && pixelBytes != 4)) return;
    MEMIMG_RECT r = rect;
    if (r.left < 0) r.left = 0;
    if (r.top < 0) r.top = 0;
    // The three surfaces can differ in size, as the mask screen only grows while the scratch image
    // is made at the requested size. The rectangle has to lie inside all of them.
    const int limits[3][2] = {{screen->width, screen->height},
                              {scratch->width, scratch->height},
                              {MaskScreen.width, MaskScreen.height}};
    for (const auto& limit : limits) {
        if (r.right > limit[0]) r.right = limit[0];
        if (r.bottom > limit[1]) r.bottom = limit[1];
    }
    if (r.left >= r.right || r.top >= r.bottom) return;
    const ptrdiff_t screenPitch = screen->store->pitch, scratchPitch = scratch->store->pitch;
    uint8_t* dst = screen->pixels + r.top * screenPitch + static_cast<ptrdiff_t>(r.left) * pixelBytes;
    const uint8_t* src = scratch->pixels + r.top * scratchPitch + static_cast<ptrdiff_t>(r.left) * pixelBytes;
    // The mask has one byte per pixel, so left is not multiplied by the pixel size here.
    const uint8_t* mask = MaskScreen.buffer + static_cast<ptrdiff_t>(r.top) * MaskScreen.rowSize + r.left;
    const bool reverse = MaskScreen.reverse != 0;
    if (pixelBytes == 2)
        CopyBackRows<2>(dst, screenPitch, src, scratchPitch, mask, MaskScreen.rowSize, r.right - r.left,
                        r.bottom - r.top, reverse);
    else
        CopyBackRows<4>(dst, screenPitch, src, scratchPitch, mask, MaskScreen.rowSize, r.right - r.left,
                        r.bottom - r.top, reverse);
    // The pixels were written directly through the pointer, so the image's planeValid mark no
    // longer holds.
    screen->store->planeValid = 0;
}

} // namespace

// ---- Module -------------------------------------------------------------------

int StartMask()
{
    if (MaskStarted) return -1;
    // Registered before any state changes: if this fails, the module simply stays not started.
    if (InitHandleType(HTYPE_MASK, sizeof(MASK_RECORD), MASK_HANDLE_MAX, nullptr, DeleteMaskRecord, "マスク") < 0)
        return -1;
    memset(&MaskScreen, 0, sizeof(MaskScreen));
    MaskStarted = true;
    return 0;
}

int EndMask()
{
    if (!MaskStarted) return -1;
    if (MaskScreen.enabled) {
        MaskScreen.enabled = 0;
        // Draws must point at the screen again before the scratch image is released below, or they
        // would go on into freed memory.
        UpdateDrawTarget();
    }
    ZR_FREE(MaskScreen.buffer);
    ReleaseMaskImage();
    memset(&MaskScreen, 0, sizeof(MaskScreen));
    TerminateHandleType(HTYPE_MASK);
    MaskStarted = false;
    return 0;
}

int IsMaskStarted() { return MaskStarted ? 1 : 0; }

void SetMaskGraphicsFuncs(const MASK_GRAPHICS_FUNCS* funcs)
{
    if (funcs != nullptr)
        GraphicsFuncs = *funcs;
    else
        memset(&GraphicsFuncs, 0, sizeof(GraphicsFuncs));
}

const MASKSCREEN* GetMaskScreen() { return &MaskScreen; }

MASK_RECORD* GetMaskRecord(int maskHandle) { return GetHandleRecordOf<MASK_RECORD>(maskHandle, HTYPE_MASK); }

// ---- Mask screen --------------------------------------------------------------

int MakeMaskScreen(int useFlag, int width, int height)
{
    // A zero flag asks for nothing: an existing mask screen is kept as it is.
    if (!useFlag) return 0;
    if (width <= 0 || height <= 0) return -1;
    // The mask screen never shrinks here: 640 x 480 followed by a request for 320 x 600 gives 640
    // x 600.
    const int newWidth = width > MaskScreen.width ? width : MaskScreen.width;
    const int newHeight = height > MaskScreen.height ? height : MaskScreen.height;
    if (MaskScreen.buffer == nullptr || newWidth != MaskScreen.width || newHeight != MaskScreen.height) {
        // Rows are rounded up to a multiple of four bytes, so a width of 641 gives 644. The 64-bit
        // type keeps the sum and the product below from overflowing before the limit is tested.
        const int64_t rowSize = (static_cast<int64_t>(newWidth) + 3) & ~static_cast<int64_t>(3);
        if (rowSize * newHeight > MAX_MASK_BYTES) {
            WriteLogF("マスクスクリーンのサイズが大きすぎます( %d x %d )", newWidth, newHeight);
            return -1;
        }
        // Zeroed, so that the added area lets draws through unless the effect is reversed.
        uint8_t* buffer = static_cast<uint8_t*>(ZR_ALLOC_ZERO(static_cast<size_t>(rowSize * newHeight)));
        if (buffer == nullptr) {
            WriteLog("マスクスクリーン用のメモリ領域の確保に失敗しました\n");
            return -1;
        }
        if (MaskScreen.buffer != nullptr) {
            // Copied row by row because the row size may have changed; the old mask keeps its
            // place at the top left.
            for (int y = 0; y < MaskScreen.height; ++y)
                memcpy(buffer + y * rowSize, MaskScreen.buffer + static_cast<ptrdiff_t>(y) * MaskScreen.rowSize,
                       static_cast<size_t>(MaskScreen.width));
            ZR_FREE(MaskScreen.buffer);
            // The scratch image belonged to the smaller size; the software branch below makes a
            // new one.
            ReleaseMaskImage();
        }
        MaskScreen.buffer = buffer;
        MaskScreen.width = newWidth;
        MaskScreen.height = newHeight;
        MaskScreen.rowSize = static_cast<int>(rowSize);
    }
    if (IsSoftware()) {
        if (!IsMemImgValid(&MaskScreen.image)) {
            if (CreateScreenMemImg(&MaskScreen.image, width, height, -1) < 0)
                AbortLibrary("マスク用 MEMIMG の作成に失敗しました");
            MaskScreen.imageOwned = 1;
        }
    } else if (GraphicsFuncs.MakeSurfaces != nullptr && GraphicsFuncs.MakeSurfaces(width, height) < 0) {
        // The grown buffer stays, but useFlag is not set by this call.
        return -1;
    }
    MaskScreen.useFlag = 1;
    return 0;
}

int EnableMaskScreen(int flag)
{
    if (!MaskStarted || MaskScreen.buffer == nullptr) return -1;
    // Before the switch, so that what is flushed still goes to the old target.
    if (GraphicsFuncs.Flush != nullptr) GraphicsFuncs.Flush();
    MaskScreen.enabled = flag != 0;
    UpdateDrawTarget();
    return 0;
}

int BeginMaskDraw(const MEMIMG_RECT* rect)
{
    if (!MaskStarted) return -1;
    // Only the outermost call does the work. The count goes up even if the rectangle turns out
    // empty or Open fails, so each call that passes the started test needs its EndMaskDraw.
    if (++MaskScreen.drawNest != 1) return 0;
    MEMIMG_RECT r;
    if (!ClipToDrawArea(rect, &r)) return 0;
    if (MaskScreen.enabled && MaskScreen.useFlag) {
        if (!IsSoftware()) return GraphicsFuncs.Open != nullptr ? GraphicsFuncs.Open(&r) : 0;
        const MEMIMG* screen = DrawScreen();
        // The scratch image starts as a copy of the screen, so blending sees the real background
        // and pixels nobody draws on come back unchanged.
        if (IsMemImgValid(screen) && IsMemImgValid(&MaskScreen.image))
            CopyMemImg(&MaskScreen.image, screen, &r, r.left, r.top);
    }
    return 0;
}

int EndMaskDraw(const MEMIMG_RECT* rect)
{
    if (!MaskStarted || MaskScreen.drawNest <= 0) return -1;
    // The closing step uses the rectangle of the outermost call alone, so that one must cover what
    // the nested calls draw.
    if (--MaskScreen.drawNest != 0) return 0;
    MEMIMG_RECT r;
    if (!ClipToDrawArea(rect, &r)) return 0;
    // Without the mask on nothing was copied out, so nothing may come back.
    if (!MaskScreen.enabled || !MaskScreen.useFlag || MaskScreen.buffer == nullptr) return 0;
    if (IsSoftware())
        CopyBackThroughMask(r);
    else if (GraphicsFuncs.Apply != nullptr)
        GraphicsFuncs.Apply(&r);
    return 0;
}

MASK_SPAN OpenMaskSpan(float left, float top, float right, float bottom)
{
    const MASKSCREEN* mask = GetMaskScreen();
    // Left and top are cut to whole pixels, right and bottom rounded up: a right edge of 10.25
    // becomes 11, while 10.0 stays 10.
    MASK_SPAN span = {mask != nullptr && mask->enabled && mask->useFlag,
                      {static_cast<int>(left), static_cast<int>(top), static_cast<int>(right + 0.999f),
                       static_cast<int>(bottom + 0.999f)}};
    if (span.on) BeginMaskDraw(&span.rect);
    return span;
}

void CloseMaskSpan(const MASK_SPAN& span)
{
    // Follows the state stored at the opening, so the nesting count stays balanced even if the
    // mask is switched in between.
    if (span.on) EndMaskDraw(&span.rect);
}

int RestoreMaskScreen(int width, int height)
{
    if (!MaskStarted || !MaskScreen.useFlag) return 0;
    const int wasEnabled = MaskScreen.enabled;
    // The screen's size or colour type may have changed: make the scratch image anew.
    ReleaseMaskImage();
    // The mask's pixels survive, since MakeMaskScreen keeps the buffer or copies it into a larger
    // one.
    if (MakeMaskScreen(1, width, height) < 0) return -1;
    return wasEnabled ? EnableMaskScreen(1) : 0;
}

// ---- Public calls ---------------------------------------------------------------

int CreateMaskScreen()
{
    if (!MaskStarted || GraphicsFuncs.GetScreenSize == nullptr) return -1;
    int width = 0, height = 0;
    if (GraphicsFuncs.GetScreenSize(&width, &height) < 0) return -1;
    if (MakeMaskScreen(1, width, height) < 0) return -1;
    return EnableMaskScreen(1);
}

int DeleteMaskScreen()
{
    if (!MaskStarted) return -1;
    // Draws return to the screen, but the buffer and its pixels are kept, so a later
    // CreateMaskScreen starts with the old mask.
    if (MaskScreen.buffer != nullptr) EnableMaskScreen(0);
    MaskScreen.useFlag = 0;
    return 0;
}

int MakeMask(int width, int height)
{
    HandleOriginScope origin("MakeMask", "%d x %d", width, height);
    if (!MaskStarted) return -1;
    // Multiplied in 64 bits: 65536 x 65536 would wrap to 0 in 32 bits and pass the limit.
    if (width <= 0 || height <= 0 || static_cast<int64_t>(width) * height > MAX_MASK_BYTES) {
        WriteLogF("マスクのサイズが不正です( %d x %d )", width, height);
        return -1;
    }
    const int handle = CreateHandle(HTYPE_MASK, -1);
    if (handle < 0) return -1;
    MASK_RECORD* mask = GetMaskRecord(handle);
    mask->data = static_cast<uint8_t*>(ZR_ALLOC_ZERO(static_cast<size_t>(width) * static_cast<size_t>(height)));
    if (mask->data == nullptr) {
        WriteLog("マスクデータを格納するメモリ領域の確保に失敗しました\n");
        // The handle already exists at this point and would stay taken if it were not deleted.
        DeleteHandle(handle);
        return -1;
    }
    mask->width = width;
    mask->height = height;
    return handle;
}

int DeleteMask(int maskHandle)
{
    if (GetMaskRecord(maskHandle) == nullptr) return -1;
    return DeleteHandle(maskHandle);
}

int InitMask()
{
    if (!MaskStarted) return -1;
    // Removes the mask handles only; the mask screen and its pixels stay.
    return DeleteAllHandles(HTYPE_MASK, nullptr);
}

int GetMaskSize(int* width, int* height, int maskHandle)
{
    const MASK_RECORD* mask = GetMaskRecord(maskHandle);
    if (mask == nullptr) return -1;
    if (width != nullptr) *width = mask->width;
    if (height != nullptr) *height = mask->height;
    return 0;
}

int SetDataToMask(int width, int height, const void* data, int maskHandle)
{
    MASK_RECORD* mask = GetMaskRecord(maskHandle);
    // The size must match the mask exactly, because data is read as width x height bytes without
    // padding between rows.
    if (mask == nullptr || data == nullptr || width != mask->width || height != mask->height) return -1;
    memcpy(mask->data, data, static_cast<size_t>(width) * static_cast<size_t>(height));
    return 0;
}

int FillMask(int x1, int y1, int x2, int y2, int maskHandle, int value)
{
    MASK_RECORD* mask = GetMaskRecord(maskHandle);
    if (mask == nullptr) return -1;
    if (x1 < 0) x1 = 0;
    if (y1 < 0) y1 = 0;
    if (x2 > mask->width) x2 = mask->width;
    if (y2 > mask->height) y2 = mask->height;
    // x2 and y2 are exclusive. On a 10 x 10 mask, (-5, 2) to (4, 20) fills columns 0 to 3 of rows
    // 2 to 9. The x1 < x2 test keeps a negative width from becoming a huge size in memset.
    for (int y = y1; y < y2 && x1 < x2; ++y)
        memset(mask->data + static_cast<ptrdiff_t>(y) * mask->width + x1, value & 0xFF, static_cast<size_t>(x2 - x1));
    return 0;
}

int DrawMask(int x, int y, int maskHandle, int mode)
{
    const MASK_RECORD* mask = GetMaskRecord(maskHandle);
    if (mask == nullptr || MaskScreen.buffer == nullptr || mode < DRAWMASK_COPY || mode > DRAWMASK_AND) return -1;
    // The part of the mask that lands inside the mask screen.
    const int64_t left = x < 0 ? -static_cast<int64_t>(x) : 0;
    const int64_t top = y < 0 ? -static_cast<int64_t>(y) : 0;
    int64_t right = mask->width, bottom = mask->height;
    // At x = 636 on a 640 wide screen, a 10 wide mask keeps columns 0 to 3. At x = -3, left is 3
    // and seven columns land from screen column 0 on. A mask wholly outside leaves right at or
    // below left and draws nothing.
    if (static_cast<int64_t>(x) + right > MaskScreen.width) right = static_cast<int64_t>(MaskScreen.width) - x;
    if (static_cast<int64_t>(y) + bottom > MaskScreen.height) bottom = static_cast<int64_t>(MaskScreen.height) - y;
    if (left >= right || top >= bottom) return 0;
    const int count = static_cast<int>(right - left);
    for (int64_t row = top; row < bottom; ++row) {
        const uint8_t* src = mask->data + row * mask->width + left;
        uint8_t* dst = MaskScreen.buffer + (y + row) * MaskScreen.rowSize + (x + left);
        switch (mode) {
        case DRAWMASK_COPY: memcpy(dst, src, static_cast<size_t>(count)); break;
        case DRAWMASK_OR:
            // OR adds the mask's set bits to the screen's; the AND below keeps only the bits set
            // in both.
            for (int i = 0; i < count; ++i) dst[i] |= src[i];
            break;
        default:
            for (int i = 0; i < count; ++i) dst[i] &= src[i];
            break;
        }
    }
    return 0;
}

int FillMaskScreen(int flag)
{
    if (MaskScreen.buffer == nullptr) return -1;
    // Fills the row padding too. With the effect not reversed, 0xFF holds all draws back and 0
    // lets them through.
    memset(MaskScreen.buffer, flag ? 0xFF : 0, static_cast<size_t>(MaskScreen.rowSize) * MaskScreen.height);
    return 0;
}

int SetMaskReverseEffectFlag(int reverse)
{
    // Read when the software path copies back, so a change during a draw already affects its
    // closing step.
    MaskScreen.reverse = reverse != 0;
    return 0;
}

} // namespace Zorvik
