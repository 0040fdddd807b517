// ZrDrawMask: the mask screen on the device. While the mask is on, draws go
// to a scratch render target of the mask's size; opening a masked draw
// copies the draw target's rectangle into it, closing one uploads the mask
// bytes of the rectangle as the alpha of a second texture and draws the
// scratch back onto the draw target where that alpha lets it through (the
// software path of ZrMask does the same with MEMIMGs).
//
// Depends on ZrGraphics (the draw target), ZrMask (the mask bytes), the
// hardware layer. Main thread only.
#include "ZrGraphics.h"

#include "ZrLog.h"
#include "ZrMask.h"

#include <string.h>

namespace Zorvik {

namespace {

HW_TEXTURE* Scratch = nullptr;   // where masked draws go
HW_TEXTURE* MaskAlpha = nullptr; // the mask bytes as alpha: 255 lets a pixel through
int SurfaceWidth = 0, SurfaceHeight = 0;
int MaskOn = 0;

const GRAPHICS_HARDWARE* Hw() { return GraphicsHardware; }

// The mask bytes of the rectangle into the alpha texture.
int UploadMask(const MEMIMG_RECT& r)
{
    const MASKSCREEN* mask = GetMaskScreen();
    BaseImage image;
    if (CreateARGB8Image(r.right - r.left, r.bottom - r.top, &image) != 0) return -1;
    for (int y = r.top; y < r.bottom; y++) {
        const uint8_t* bytes = mask->buffer + static_cast<ptrdiff_t>(y) * mask->rowSize;
        uint32_t* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(image.Pixels) +
                                                    static_cast<ptrdiff_t>(y - r.top) * image.Pitch);
        for (int x = r.left; x < r.right; x++)
            row[x - r.left] = (bytes[x] != 0) == (mask->reverse != 0) ? 0xFF000000u : 0u;
    }
    const int rc = Hw()->TransferImage(MaskAlpha, 0, 0, &image, 0, 0, image.Width, image.Height, r.left, r.top);
    ReleaseImage(&image);
    return rc;
}

// The rectangle cut to the scratch and the mask bytes; false when empty.
bool CutToSurfaces(const MEMIMG_RECT* rect, MEMIMG_RECT* out)
{
    const MASKSCREEN* mask = GetMaskScreen();
    MEMIMG_RECT r = *rect;
    const int w = SurfaceWidth < mask->width ? SurfaceWidth : mask->width;
    const int h = SurfaceHeight < mask->height ? SurfaceHeight : mask->height;
    if (r.left < 0) r.left = 0;
    if (r.top < 0) r.top = 0;
    if (r.right > w) r.right = w;
    if (r.bottom > h) r.bottom = h;
    *out = r;
    return r.left < r.right && r.top < r.bottom;
}

} // namespace

void ReleaseDeviceMaskSurfaces()
{
    if (Hw() != nullptr) {
        if (Scratch != nullptr) Hw()->ReleaseTexture(Scratch);
        if (MaskAlpha != nullptr) Hw()->ReleaseTexture(MaskAlpha);
    }
    Scratch = MaskAlpha = nullptr;
    SurfaceWidth = SurfaceHeight = 0;
}

int MakeDeviceMaskSurfaces(int width, int height)
{
    if (Hw() == nullptr || Hw()->CopyTargetRect == nullptr || Hw()->DrawThroughMask == nullptr) return -1;
    if (Scratch != nullptr && SurfaceWidth == width && SurfaceHeight == height) return 0;
    ReleaseDeviceMaskSurfaces();
    Scratch = CreateDrawableTexture(TEXFMT_SCREEN_PLAIN, width, height, 0);
    MaskAlpha = CreateDrawableTexture(TEXFMT_DRAW_ALPHA_RGB32, width, height, 0);
    if (Scratch == nullptr || MaskAlpha == nullptr) {
        ReleaseDeviceMaskSurfaces();
        WriteLog("マスク用サーフェスの作成に失敗しました\n");
        return -1;
    }
    SurfaceWidth = width;
    SurfaceHeight = height;
    return 0;
}

int SelectDeviceMaskTarget(int maskOn)
{
    if (Hw() == nullptr) return -1;
    FlushDrawBatch();
    MaskOn = maskOn && Scratch != nullptr;
    const int rc = Hw()->SetRenderTarget(0, MaskOn ? Scratch : GetDrawTargetTexture(), 0);
    InvalidateDrawStateCache();
    return rc;
}

int OpenDeviceMaskDraw(const MEMIMG_RECT* rect)
{
    MEMIMG_RECT r;
    if (!MaskOn || !CutToSurfaces(rect, &r)) return 0;
    return Hw()->CopyTargetRect(Scratch, GetDrawTargetTexture(), r.left, r.top, r.right, r.bottom);
}

int ApplyDeviceMask(const MEMIMG_RECT* rect)
{
    MEMIMG_RECT r;
    if (!MaskOn || !CutToSurfaces(rect, &r)) return 0;
    FlushDrawBatch();
    if (UploadMask(r) != 0) return -1;
    HW_TEXTURE* target = GetDrawTargetTexture();
    Hw()->SetRenderTarget(0, target, 0);
    const int rc = Hw()->DrawThroughMask(Scratch, MaskAlpha, r.left, r.top, r.right, r.bottom);
    Hw()->SetRenderTarget(0, Scratch, 0);
    InvalidateDrawStateCache();
    return rc;
}

} // namespace Zorvik
