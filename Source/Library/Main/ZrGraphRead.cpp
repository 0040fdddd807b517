// ZrGraphRead: reads a rectangle of a graph back into a new 32-bit ARGB8
// BaseImage: in software mode from the store's MEMIMG (any colour type,
// palettes included), in hardware mode piece by piece through the hardware
// layer's texture read.
//
// Depends on ZrGraphics (records), ZrMemImg (the conversion), ZrBaseImage.
// Limits: the first face and level of a texture are read.
#include "ZrGraphics.h"

#include <string.h>

namespace Zorvik {

namespace {

int ReadSoftware(const GraphData* g, int left, int top, BaseImage* out)
{
    MEMIMG view;
    memset(&view, 0, sizeof(view));
    // A view over the image's own rows: the store's conversion writes ARGB8 into them.
    if (MakeMemImg(&view, out->Width, out->Height, out->Pitch, 0, MEMIMG_TYPE_XRGB8, 0, 1, 0, out->Pixels) != 0)
        return -1;
    const MEMIMG_RECT rect = {left, top, left + out->Width, top + out->Height};
    const int result = CopyMemImg(&view, &g->SoftImage, &rect, 0, 0);
    ReleaseMemImg(&view);
    return result;
}

int ReadHardware(const GraphData* g, int left, int top, BaseImage* out)
{
    const GRAPHICS_HARDWARE* hw = GraphicsHardware;
    if (hw == nullptr || hw->ReadTexture == nullptr) return -1;
    const GRAPH_STORE* store = g->Store;
    // The rectangle in store coordinates.
    const int x1 = g->StoreX + left, y1 = g->StoreY + top;
    const int x2 = x1 + out->Width, y2 = y1 + out->Height;
    for (int i = 0; i < store->PieceCount; i++) {
        const GRAPH_TEXPIECE& piece = store->Pieces[i];
        const int l = x1 > piece.X ? x1 : piece.X;
        const int t = y1 > piece.Y ? y1 : piece.Y;
        const int r = x2 < piece.X + piece.UsedWidth ? x2 : piece.X + piece.UsedWidth;
        const int b = y2 < piece.Y + piece.UsedHeight ? y2 : piece.Y + piece.UsedHeight;
        if (l >= r || t >= b) continue;
        uint32_t* dest = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(out->Pixels) +
                                                     static_cast<size_t>(t - y1) * static_cast<size_t>(out->Pitch)) +
                         (l - x1);
        if (hw->ReadTexture(static_cast<HW_TEXTURE*>(piece.Objects->Texture), l - piece.X, t - piece.Y, r - l, b - t,
                            dest, out->Pitch / 4) != 0)
            return -1;
    }
    return 0;
}

} // namespace

int ReadGraphImage(int graph, int left, int top, int width, int height, BaseImage* out)
{
    GraphData* g = GetGraphRecord(graph);
    if (g == nullptr || g->Store == nullptr || out == nullptr || IsHandleLoading(graph) > 0) return -1;
    if (left < 0 || top < 0 || width <= 0 || height <= 0 || width > g->Width - left || height > g->Height - top)
        return -1;
    if (CreateARGB8Image(width, height, out) != 0) return -1;
    FlushDrawBatch();
    const int result = g->Store->Desc.Hardware ? ReadHardware(g, left, top, out) : ReadSoftware(g, left, top, out);
    if (result != 0) {
        ReleaseImage(out);
        return -1;
    }
    return 0;
}

} // namespace Zorvik
