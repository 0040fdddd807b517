// ZrDrawBlend: blend-graph draws. A blend graph (made with the blend flag:
// a grey image) and a border and range give, through the blend table, an
// alpha for every pixel it covers; while it is set, every graph draw is
// multiplied by that alpha at the screen pixel it lands on (the blend graph
// placed at its position, its edge pixels held beyond its sides), which makes
// wipes and dissolves. The alpha map is kept on the CPU for the software
// renderer and as a second texture (the draws' second coordinate set) on the
// device.
//
// Depends on ZrGraphics (records, draw state), ZrMemImg (the blend table),
// the hardware layer. Main thread only.
#include "ZrGraphics.h"

#include "ZrLog.h"
#include "ZrMemory.h"

#include <string.h>

namespace Zorvik {

namespace {

BLEND_MAP Map = {};

const GRAPHICS_HARDWARE* Hw() { return GraphicsHardware; }

int Grey(int r, int g, int b) { return (r * 299 + g * 587 + b * 114) / 1000; }

// The blend graph's grey values, row after row (width x height bytes).
int ReadBlendValues(GraphData* g, uint8_t* out)
{
    if (!g->Store->Desc.Hardware) {
        const MEMIMG* image = &g->SoftImage;
        for (int y = 0; y < g->Height; y++) memcpy(out + static_cast<size_t>(y) * g->Width, GetMemImgRow(image, y), g->Width);
        return 0;
    }
    if (Hw() == nullptr || Hw()->ReadTexture == nullptr) return -1;
    uint32_t* argb = static_cast<uint32_t*>(ZR_ALLOC(static_cast<size_t>(g->Width) * g->Height * 4));
    if (argb == nullptr) return -1;
    int rc = 0;
    for (int i = 0; i < g->DrawPieceCount && rc == 0; i++) {
        const GRAPH_DRAWPIECE& p = g->DrawPieces[i];
        rc = Hw()->ReadTexture(static_cast<HW_TEXTURE*>(p.Piece->Objects->Texture), p.SrcX, p.SrcY, p.Width, p.Height,
                               argb + static_cast<size_t>(p.DstY) * g->Width + p.DstX, g->Width);
    }
    for (size_t i = 0; rc == 0 && i < static_cast<size_t>(g->Width) * g->Height; i++)
        out[i] = static_cast<uint8_t>(Grey((argb[i] >> 16) & 0xFF, (argb[i] >> 8) & 0xFF, argb[i] & 0xFF));
    ZR_FREE(argb);
    return rc;
}

void ReleaseMapTexture()
{
    if (Map.texture != nullptr && Hw() != nullptr) Hw()->ReleaseTexture(Map.texture);
    Map.texture = nullptr;
}

// The alpha map as a texture: white, the alpha in the alpha channel.
int UploadMap()
{
    ReleaseMapTexture();
    if (!IsHardwareGraphics() || Map.alpha == nullptr) return 0;
    BaseImage image;
    if (CreateARGB8Image(Map.width, Map.height, &image) != 0) return -1;
    for (int y = 0; y < Map.height; y++) {
        uint32_t* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(image.Pixels) + static_cast<ptrdiff_t>(y) * image.Pitch);
        for (int x = 0; x < Map.width; x++)
            row[x] = static_cast<uint32_t>(Map.alpha[static_cast<size_t>(y) * Map.width + x]) << 24 | 0xFFFFFFu;
    }
    Map.texture = CreateDrawableTexture(TEXFMT_DRAW_ALPHA_RGB32, Map.width, Map.height, 0);
    const int rc = Map.texture != nullptr
                       ? Hw()->TransferImage(Map.texture, 0, 0, &image, 0, 0, Map.width, Map.height, 0, 0)
                       : -1;
    ReleaseImage(&image);
    if (rc != 0) {
        ReleaseMapTexture();
        WriteLog("ブレンド画像用テクスチャの作成に失敗しました\n");
    }
    return rc;
}

} // namespace

const BLEND_MAP* GetBlendMap() { return Map.alpha != nullptr ? &Map : nullptr; }

void ClearDrawBlendGraph()
{
    ReleaseMapTexture();
    ZR_FREE(Map.alpha);
    memset(&Map, 0, sizeof(Map));
    GraphDrawState.BlendGraph = -1;
}

void ReleaseBlendMapTexture() { ReleaseMapTexture(); }
void RecreateBlendMapTexture()
{
    if (Map.texture == nullptr) UploadMap();
}

int IsBlendGraphCompatible(const GraphData* graph)
{
    GraphData* blend = GetGraphRecord(GraphDrawState.BlendGraph);
    return blend != nullptr && blend->Store != nullptr && blend->Store->Desc.BlendGraph && graph->Store != nullptr &&
           !graph->Store->Desc.BlendGraph && Map.alpha != nullptr;
}

int SetDrawBlendGraph(int blendGraph, int border, int range)
{
    if (!IsGraphicsStarted()) return -1;
    FlushDrawBatch();
    if (blendGraph < 0) {
        ClearDrawBlendGraph();
        return 0;
    }
    GraphData* g = GetGraphRecord(blendGraph);
    if (g == nullptr || g->Store == nullptr || !g->Store->Desc.BlendGraph || IsHandleLoading(blendGraph) > 0) return -1;
    if (border < 0) border = 0;
    if (border > 255) border = 255;
    if (range < 1) range = 1;
    if (range > 255) range = 255;
    uint8_t* values = static_cast<uint8_t*>(ZR_ALLOC(static_cast<size_t>(g->Width) * g->Height));
    if (values == nullptr || ReadBlendValues(g, values) != 0) {
        ZR_FREE(values);
        return -1;
    }
    BuildBlendTable(border, range);
    const int32_t* table = GetMemImgBlendTable();
    for (size_t i = 0; i < static_cast<size_t>(g->Width) * g->Height; i++) values[i] = static_cast<uint8_t>(table[values[i]]);
    const int x = Map.x, y = Map.y;
    ClearDrawBlendGraph();
    Map.alpha = values;
    Map.width = g->Width;
    Map.height = g->Height;
    Map.x = x;
    Map.y = y;
    GraphDrawState.BlendGraph = blendGraph;
    GraphDrawState.BlendGraphX = x;
    GraphDrawState.BlendGraphY = y;
    if (UploadMap() != 0) {
        ClearDrawBlendGraph();
        return -1;
    }
    return 0;
}

int SetDrawBlendGraphPosition(int x, int y)
{
    FlushDrawBatch();
    Map.x = GraphDrawState.BlendGraphX = x;
    Map.y = GraphDrawState.BlendGraphY = y;
    return 0;
}

int SetBlendGraphCreateFlag(int flag)
{
    GraphCreateParam.BlendGraph = flag ? 1 : 0;
    return 0;
}

} // namespace Zorvik
