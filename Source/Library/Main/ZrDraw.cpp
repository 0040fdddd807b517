// ZrDraw: the 2D draw state and the draw calls. Validates graphs, turns
// their draw pieces into triangles (half-pixel offset, CPU clipping of
// axis-aligned quads to the draw area), picks the blend row and texture
// stage set-up, and hands the triangles to the hardware layer's batch, or
// in software mode to the software renderer (ZrDrawSoft) over MEMIMGs.
// A shadow map as the target makes the batch write depth (the library's
// depth shader) until another target is selected.
//
// Depends on ZrGraphics (records), ZrGraphicsScreen (screens, caps),
// ZrGraphicsHardware (the table), ZrDrawSoft, ZrMask (masked draws),
// ZrGraphFilter (the depth shader, the blur that ends shadow-map drawing).
// Limits: polygons need a graph of one texture piece and draw without the
// blend graph.
#include "ZrGraphics.h"

#include "ZrLibrary.h" // the wait for activation
#include "ZrMainThread.h"
#include "ZrDrawSoft.h"
#include "ZrGraphFilter.h" // the depth shader of shadow-map drawing and the blur at its end
#include "ZrGraphFilterShaderSet.h"
#include "ZrLog.h"
#include "ZrMask.h"
#include "ZrMovie.h" // a graph that shows a movie takes its frame before it draws

#include <Zorvik.h>

#include <string.h>

namespace Zorvik {

// Holds the state that drawing works from and carries a draw from a public call down to triangles.
// A call describes its placement as a DRAW_MAP, DrawRecordMapped chooses the blend row and opens
// the mask span, DrawPieces builds six vertices for a piece, and EmitTriangles or
// EmitBlendTriangles hands them to the device or the software renderer. GraphDrawState is shared
// by all these steps, and DrawStateReady tells whether it has been set up; many entry points reset
// it on first use. Changing the target or the draw area flushes the batch first, because triangles
// still waiting there belong to the old setting.
DRAW_STATE GraphDrawState = {};
void WaitGraphWindowActive()
{
    // The loader's threads never wait: only the main thread owns the window.
    if (IsMainThread()) WaitWhileInactive();
}

namespace {

// One way of combining source and destination. The destination factor comes first in the
// initialisers, so {F_INVSRCALPHA, F_SRCALPHA, O_ADD, 1, 0} means source times alpha plus
// destination times (1 - alpha). The variant is passed on unchanged as the stage variant.
struct BLEND_ROW {
    int dest, source, operation, enable, variant;
};

// The values run from 1 to 10 in this order and reach the hardware layer unchanged through
// MakeBlendState, so inserting a factor in the middle would renumber what that layer receives.
enum { F_ZERO = 1, F_ONE, F_SRCCOLOR, F_INVSRCCOLOR, F_SRCALPHA, F_INVSRCALPHA, F_DESTALPHA, F_INVDESTALPHA,
       F_DESTCOLOR, F_INVDESTCOLOR };
enum { O_ADD = 1, O_SUB = 2, O_REVSUB = 3 };

// The rows that draws pick by themselves; the public modes' rows have the
// modes' own numbers.
enum {
    BLEND_ROW_OPAQUE = 0,
    BLEND_ROW_ALPHA = 1,
    BLEND_ROW_INVERT = 3,    // a white source inverts the destination
    BLEND_ROW_ADD = 5,       // between two inversions: the destination minus the source
    BLEND_ROW_SUBTRACT = 16, // the device's reverse subtraction
    // SetBlendState accepts modes 0 to 22 and BlendRowFor uses most of them directly as row
    // numbers, so this count, the table and that range have to change together.
    BLEND_ROW_COUNT = 23
};

// Indexed by row number, so the order is fixed. With source 100, alpha 255 and destination 150,
// row 5 gives 100 + 150 = 250 and row 16 gives 150 - 100 = 50. Rows with enable 0 keep their
// factors, but blending is switched off for them.
const BLEND_ROW BlendTable[BLEND_ROW_COUNT] = {
    {F_ZERO, F_ONE, O_ADD, 0, 0},                 // 0
    {F_INVSRCALPHA, F_SRCALPHA, O_ADD, 1, 0},     // 1
    {F_ONE, F_SRCALPHA, O_ADD, 1, 0},             // 2
    {F_ZERO, F_INVDESTCOLOR, O_ADD, 1, 0},        // 3
    {F_SRCCOLOR, F_ZERO, O_ADD, 1, 0},            // 4
    {F_ONE, F_SRCALPHA, O_ADD, 1, 0},             // 5
    {F_ZERO, F_ONE, O_ADD, 0, 0},                 // 6
    {F_ZERO, F_ONE, O_ADD, 0, 0},                 // 7
    {F_ONE, F_ZERO, O_ADD, 1, 0},                 // 8
    {F_ZERO, F_INVDESTCOLOR, O_ADD, 1, 0},        // 9
    {F_INVSRCALPHA, F_SRCALPHA, O_ADD, 1, 2},     // 10
    {F_SRCCOLOR, F_ZERO, O_ADD, 1, 1},            // 11
    {F_INVSRCALPHA, F_SRCALPHA, O_ADD, 1, 3},     // 12
    {F_ONE, F_SRCALPHA, O_ADD, 1, 3},             // 13
    {F_ZERO, F_ONE, O_ADD, 1, 0},                 // 14
    {F_INVSRCALPHA, F_ONE, O_ADD, 1, 0},          // 15
    {F_ONE, F_SRCALPHA, O_REVSUB, 1, 0},          // 16
    {F_INVSRCALPHA, F_ONE, O_ADD, 1, 4},          // 17
    {F_ONE, F_ONE, O_ADD, 1, 4},                  // 18
    {F_ONE, F_ONE, O_REVSUB, 1, 4},               // 19
    {F_INVSRCALPHA, F_ONE, O_ADD, 1, 5},          // 20
    {F_INVSRCALPHA, F_ONE, O_ADD, 1, 6},          // 21
    {F_ONE, F_ONE, O_ADD, 1, 6},                  // 22
};

// The blend state last sent to the device, meaningful while LastBlendValid is 1. SendBlend
// compares against it to leave out repeated calls.
HW_BLEND_STATE LastBlend;
// Cleared whenever the device may no longer hold LastBlend: after a reset, a target switch,
// InvalidateDrawStateCache and EndDrawState.
int LastBlendValid = 0;
// Set at the end of ResetDrawState and cleared by EndDrawState. While it is 0,
// ReapplyDrawStateAfterReset starts from default values instead of re-applying the stored ones.
int DrawStateReady = 0;

const GRAPHICS_HARDWARE* Hw() { return GraphicsHardware; }
int Hardware() { return GraphicsSystem.hardware; }

// Software mode: the mask screen's scratch image while a mask is on.
MEMIMG* MaskTarget = nullptr;

// The software target without the mask's redirection: the selected graph's image, or the software
// screen for a negative target. It is null when the graph's record is gone. The mask asks for this
// one, since SoftTarget would hand it its own scratch image back.
MEMIMG* PlainSoftTarget()
{
    const int target = GraphDrawState.Target[0];
    if (target >= 0) {
        GraphData* g = GetGraphRecord(target);
        return g != nullptr ? &g->SoftImage : nullptr;
    }
    return GetSoftwareDrawScreen();
}

// Where software triangles really land; the scratch image takes precedence while a mask is on.
MEMIMG* SoftTarget()
{
    return MaskTarget != nullptr ? MaskTarget : PlainSoftTarget();
}

// What the mask needs of drawing (software mode; the device keeps no mask).
int MaskIsSoftware() { return !GraphicsSystem.hardware; }
int MaskScreenSize(int* width, int* height) { return GetScreenSize(width, height, nullptr); }
// Setting the plain target itself stores null rather than its pointer, so MaskTarget is non-null
// just while drawing is redirected, and a later change of target is followed without another call.
void MaskSetTarget(MEMIMG* target) { MaskTarget = target == PlainSoftTarget() ? nullptr : target; }
void MaskFlush() { FlushDrawBatch(); }

void InstallMaskFuncs()
{
    // Static, so the pointer handed to the mask module stays valid after this function returns.
    static const MASK_GRAPHICS_FUNCS funcs = {
        .IsSoftware = MaskIsSoftware,
        .GetScreenSize = MaskScreenSize,
        .GetDrawScreen = PlainSoftTarget,
        .SetDrawTarget = MaskSetTarget,
        .Flush = MaskFlush,
        .MakeSurfaces = MakeDeviceMaskSurfaces,
        .SelectTarget = SelectDeviceMaskTarget,
        .Apply = ApplyDeviceMask,
        .Open = OpenDeviceMaskDraw,
    };
    SetMaskGraphicsFuncs(&funcs);
}

// The shadow map drawn into, -1 while draws go to a graph or a screen.
int ShadowMapTarget = -1;

// Finds the device texture behind a handle that serves as a target. A graph is represented by its
// first draw piece alone. The result is null when there is no record, store or piece, and the
// calls that select a target refuse such a handle.
HW_TEXTURE* TargetTexture(int graph)
{
    if (IsShadowMapHandle(graph)) return GetShadowMapTexture(graph);
    GraphData* g = GetGraphRecord(graph);
    if (g == nullptr || g->Store == nullptr || g->DrawPieceCount == 0 || g->DrawPieces[0].Piece == nullptr)
        return nullptr;
    return static_cast<HW_TEXTURE*>(g->DrawPieces[0].Piece->Objects->Texture);
}

// Draws write depth through the library's depth shader from here on.
int BeginShadowMapDepth()
{
    HW_SHADER* shader = GetLibraryShader(FSH_SHADOWMAP_DEPTH);
    // The tests run left to right, so SetDepthOutput is called with a shader that exists and
    // through a table entry that is set. On failure SelectDrawScreen returns to the back screen.
    if (shader == nullptr || Hw()->SetDepthOutput == nullptr || Hw()->SetDepthOutput(shader) != 0) {
        WriteLog("シャドウマップへの描画に使うシェーダーがありません\n");
        return -1;
    }
    return 0;
}

// Leaves shadow-map drawing: colour drawing again, then the map's blur.
void EndShadowMapDrawing(int blur)
{
    const int map = ShadowMapTarget;
    if (map < 0) return;
    // The flush comes while the depth shader is still set, so the triangles still in the batch are
    // written as depth and not as colour.
    FlushDrawBatch();
    ShadowMapTarget = -1;
    if (Hw() != nullptr && Hw()->SetDepthOutput != nullptr) Hw()->SetDepthOutput(nullptr);
    int width = 8;
    const int param = GetShadowMapBlur(map, &width);
    // Callers pass blur 0 when the map is being deleted, as there is then no use in filtering it.
    // A blur parameter of 0 or less also leaves the map as drawn.
    if (blur && param > 0) ApplyGraphFilter(map, FILTERTYPE_GAUSS, width, param);
}

// The depth surface the state names, after a target switch bound the target's own.
void ApplyDepthTarget()
{
    // A DepthTarget of -1 means the draw target keeps its own depth surface, so nothing is sent. A
    // handle selects that graph's surface, and -2 sends null for the screen's.
    if (!Hardware() || Hw() == nullptr || Hw()->SetDepthTarget == nullptr || GraphDrawState.DepthTarget == -1) return;
    Hw()->SetDepthTarget(GraphDrawState.DepthTarget >= 0 ? TargetTexture(GraphDrawState.DepthTarget) : nullptr);
}

// Slots 1 and up as the state names them.
void ApplyExtraTargets()
{
    if (!Hardware() || Hw() == nullptr) return;
    // Starts at slot 1 because slot 0 is bound by the callers. Slots holding -1 are skipped, not
    // cleared on the device. The loop is bounded both by what the device offers and by the size of
    // the Target array.
    for (int i = 1; i < GraphicsSystem.caps.renderTargetCount && i < DRAW_TARGET_SLOTS; i++)
        if (GraphDrawState.Target[i] >= 0) Hw()->SetRenderTarget(i, TargetTexture(GraphDrawState.Target[i]), 0);
}

// An empty area is not sent to the device, so the viewport keeps its earlier value. That is
// harmless to drawing because the draw calls return early when AreaEmpty is set.
void ApplyDeviceArea()
{
    if (Hardware() && Hw() != nullptr && !GraphDrawState.AreaEmpty)
        Hw()->SetViewport(GraphDrawState.AreaLeft, GraphDrawState.AreaTop, GraphDrawState.AreaRight, GraphDrawState.AreaBottom);
}

// The blend row and stage switches of a draw. textured 0: a filled box.
void MakeBlendState(int row, int textured, int textureAlpha, HW_BLEND_STATE* out)
{
    // A row outside the table falls back to opaque drawing instead of reading past the array.
    const BLEND_ROW& r = BlendTable[row < 0 || row >= BLEND_ROW_COUNT ? BLEND_ROW_OPAQUE : row];
    // Clears padding bytes as well as fields. SendBlend compares whole structures with memcmp, and
    // leftover padding would make equal states look different.
    memset(out, 0, sizeof(*out));
    out->enable = r.enable;
    out->sourceFactor = r.source;
    out->destFactor = r.dest;
    out->operation = r.operation;
    out->stageVariant = r.variant;
    out->textureAlpha = textured && textureAlpha;
    // A textured draw at full brightness needs no multiplication by the vertex colour. An
    // untextured box has no other source of colour, so it has modulation on.
    out->colorModulate = !textured || (GraphDrawState.BrightR != 255 || GraphDrawState.BrightG != 255 || GraphDrawState.BrightB != 255);
    out->alphaModulate = GraphDrawState.BlendMode != BLEND_NONE;
}

// Packs a vertex colour as 0xAARRGGBB. Without blending the alpha is 255 whatever param says; with
// blending, param 128 and the colour 255, 128, 0 give 0x80FF8000. The arguments must already be
// within 0 to 255, since a larger value would spill into the neighbouring channel.
uint32_t DiffuseFor(int mode, int param, int r, int g, int b)
{
    const uint32_t alpha = mode != BLEND_NONE ? static_cast<uint32_t>(param) : 255u;
    return alpha << 24 | static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b);
}

void SendBlend(const HW_BLEND_STATE& state)
{
    if (!Hardware() || Hw() == nullptr) return;
    // The call is skipped when three things hold: the cached state is valid, nothing has marked
    // the state as changed, and the bytes match. Setting StateChanged therefore forces one resend
    // even of an identical state.
    if (LastBlendValid && !GraphDrawState.StateChanged && memcmp(&LastBlend, &state, sizeof(state)) == 0) return;
    Hw()->SetBlend(&state);
    LastBlend = state;
    LastBlendValid = 1;
    GraphDrawState.StateChanged = 0;
}

// Emits triangles through the device or the software renderer.
int EmitTriangles(HW_TEXTURE* texture, const MEMIMG* source, int transFlag, int paletteKey,
                  const HW_BLEND_STATE& blend, const HW_VERTEX_2D* v, int count)
{
    // The device path uses the texture and ignores source, transFlag and paletteKey; the software
    // path does the reverse. Callers can pass both sets without testing the mode.
    if (Hardware()) {
        SendBlend(blend);
        return Hw()->DrawTriangles(texture, v, count);
    }
    SOFT_DRAW d = {};
    d.dest = SoftTarget();
    if (d.dest == nullptr) return -1;
    // Free quads and polygons arrive here without having been clipped on the CPU, so in software
    // mode this rectangle is what keeps them inside the draw area. On the device the viewport does
    // that work.
    d.clip = {GraphDrawState.AreaLeft, GraphDrawState.AreaTop, GraphDrawState.AreaRight, GraphDrawState.AreaBottom};
    d.source = source;
    d.transFlag = transFlag;
    d.paletteKey = paletteKey;
    d.blend = blend;
    return SoftDrawTriangles(&d, v, count);
}

// The same through the blend graph's alpha map.
int EmitBlendTriangles(HW_TEXTURE* texture, const MEMIMG* source, int transFlag, int paletteKey,
                       const HW_BLEND_STATE& blend, const HW_VERTEX_2D* v, int count, const BLEND_MAP* map)
{
    if (Hardware()) {
        if (Hw()->DrawTrianglesBlend == nullptr || map->texture == nullptr) return -1;
        SendBlend(blend);
        // Room for one quad. DrawPieces, the one caller, passes exactly 6 vertices, and a longer
        // list would be cut to its first 6.
        HW_VERTEX_2D_BLEND out[6];
        // Map coordinates come from screen positions, not from the graph. With a map 256 wide
        // placed at x = 100, a left edge at 100 arrives as 99.5; adding 0.5 and subtracting 100
        // gives 0. An edge at 356 gives 256 / 256 = 1.
        const float w = static_cast<float>(map->width), h = static_cast<float>(map->height);
        for (int k = 0; k < count && k < 6; k++) {
            // Pixel centres of the draw fall on texel centres of the map.
            out[k] = {v[k].x, v[k].y, v[k].z, v[k].rhw, v[k].diffuse, v[k].u, v[k].v,
                      (v[k].x + 0.5f - static_cast<float>(map->x)) / w, (v[k].y + 0.5f - static_cast<float>(map->y)) / h};
        }
        return Hw()->DrawTrianglesBlend(texture, map->texture, out, count < 6 ? count : 6);
    }
    SOFT_DRAW d = {};
    d.dest = SoftTarget();
    if (d.dest == nullptr) return -1;
    d.clip = {GraphDrawState.AreaLeft, GraphDrawState.AreaTop, GraphDrawState.AreaRight, GraphDrawState.AreaBottom};
    d.source = source;
    d.transFlag = transFlag;
    d.paletteKey = paletteKey;
    d.blend = blend;
    // The software renderer gets the map's alpha, size and position and does the lookup itself, so
    // no second set of texture coordinates is built.
    d.blendAlpha = map->alpha;
    d.blendWidth = map->width;
    d.blendHeight = map->height;
    d.blendX = map->x;
    d.blendY = map->y;
    return SoftDrawTriangles(&d, v, count);
}

// A box [left, right) x [top, bottom) in one colour with a blend row.
int EmitBox(float left, float top, float right, float bottom, uint32_t argb, int row)
{
    HW_BLEND_STATE blend;
    MakeBlendState(row, 0, 0, &blend);
    blend.colorModulate = 1;
    HW_VERTEX_2D v[6];
    // Shifting by half a pixel puts the edges between pixel centres that lie on whole coordinates.
    // A box from 10 to 20 becomes 9.5 to 19.5 and covers the centres 10 to 19, which is 10 pixels.
    const float xs[4] = {left - 0.5f, right - 0.5f, left - 0.5f, right - 0.5f};
    const float ys[4] = {top - 0.5f, top - 0.5f, bottom - 0.5f, bottom - 0.5f};
    // Corners are numbered top-left, top-right, bottom-left, bottom-right. The triangles 0-1-2 and
    // 3-2-1 share the diagonal from 1 to 2 and have the same winding.
    static const int order[6] = {0, 1, 2, 3, 2, 1};
    for (int i = 0; i < 6; i++) {
        v[i] = {xs[order[i]], ys[order[i]], GraphDrawState.DrawZ, 1.0f, argb, 0.0f, 0.0f};
    }
    return EmitTriangles(nullptr, nullptr, 0, -1, blend, v, 6);
}

// How graph-relative positions reach the screen.
struct DRAW_MAP {
    int quad;             // 0: axis-aligned (scale and offset), 1: free quad
    float x0, y0;         // axis-aligned: screen position of graph (0, 0)
    float sx, sy;         // axis-aligned: screen pixels per graph pixel (negative mirrors)
    // This is reading order, while the public quad calls take their corners around the outline.
    // They therefore store the third corner at index 3 and the fourth at index 2.
    float px[4], py[4];   // quad corners: top-left, top-right, bottom-left, bottom-right
};

// Turns a position inside the graph into a screen position. A free quad is treated as two flat
// triangles: a nonzero diagonal flag measures from the top-left corner, zero from the
// bottom-right. Both formulas agree where fx + fy = 1, so pieces meet without a gap along the
// diagonal. For corners (0,0), (100,0), (0,100) and (200,200), the middle of the graph gives
// (50,50) either way.
void MapVertex(const DRAW_MAP& m, const GraphData* g, float gx, float gy, int diagonal, float* sx, float* sy)
{
    if (!m.quad) {
        *sx = m.x0 + gx * m.sx;
        *sy = m.y0 + gy * m.sy;
        return;
    }
    const float fx = gx / static_cast<float>(g->Width);
    const float fy = gy / static_cast<float>(g->Height);
    if (diagonal) {
        *sx = m.px[0] + (m.px[1] - m.px[0]) * fx + (m.px[2] - m.px[0]) * fy;
        *sy = m.py[0] + (m.py[1] - m.py[0]) * fx + (m.py[2] - m.py[0]) * fy;
    } else {
        *sx = m.px[3] + (m.px[2] - m.px[3]) * (1.0f - fx) + (m.px[1] - m.px[3]) * (1.0f - fy);
        *sy = m.py[3] + (m.py[2] - m.py[3]) * (1.0f - fx) + (m.py[1] - m.py[3]) * (1.0f - fy);
    }
}

// Clamps an axis-aligned pair of edges into [lo, hi], moving the texture
// coordinates with them. 0 when nothing is left.
int ClampAxis(float* a, float* b, float* ua, float* ub, float lo, float hi)
{
    // A mirrored draw has its left edge greater than its right, so the extent is found before
    // testing. A span that just touches lo or hi counts as outside.
    const float minP = *a < *b ? *a : *b;
    const float maxP = *a < *b ? *b : *a;
    if (maxP <= lo || minP >= hi) return 0;
    const float a0 = *a, b0 = *b, ua0 = *ua, ub0 = *ub;
    // Texture change per screen unit, so the cut edge keeps showing the same texel. For edges -10
    // and 30 with u from 0 to 1 and lo = 0, the slope is 0.025; the edge moves by 10 and u starts
    // at 0.25.
    const float slope = (ub0 - ua0) / (b0 - a0);
    const float ca = a0 < lo ? lo : a0 > hi ? hi : a0;
    const float cb = b0 < lo ? lo : b0 > hi ? hi : b0;
    *ua = ua0 + (ca - a0) * slope;
    *ub = ua0 + (cb - a0) * slope;
    *a = ca;
    *b = cb;
    return 1;
}

// The software graph as one draw piece over its whole image.
void SoftwarePiece(const GraphData* g, GRAPH_DRAWPIECE* piece)
{
    // One static record shared by every call and overwritten each time, so nothing may hold on to
    // its address.
    static GRAPH_TEXPIECE whole;
    whole = {nullptr, 0, 0, g->Width, g->Height, g->Width, g->Height};
    FillDrawPiece(piece, &whole, 0, 0, g->Width, g->Height);
    // Removes the pointer to the shared record. DrawPieces also reads a null Piece as having no
    // device texture.
    piece->Piece = nullptr;
}

// Draws a record piece by piece: map the four corners, shift by half a pixel, clip if
// axis-aligned, and emit two triangles. The first failing piece ends the loop with -1, and pieces
// already emitted stay drawn. An axis-aligned piece wholly outside the area is skipped without
// counting as a failure.
int DrawPieces(GraphData* g, const DRAW_MAP& map, int transFlag, int row)
{
    GRAPH_STORE* store = g->Store;
    const int textureAlpha = transFlag && (store->Desc.AlphaChannel || store->Desc.AlphaTest);
    HW_BLEND_STATE blend;
    MakeBlendState(row, 1, textureAlpha, &blend);
    const uint32_t diffuse = GraphDrawState.Diffuse;
    const float z = GraphDrawState.DrawZ;

    GRAPH_DRAWPIECE softPiece;
    const GRAPH_DRAWPIECE* pieces = g->DrawPieces;
    int count = g->DrawPieceCount;
    int paletteKey = -1;
    if (!Hardware()) {
        SoftwarePiece(g, &softPiece);
        pieces = &softPiece;
        count = 1;
        // The transparent palette index matters just for palette images in software mode; -1
        // stands for no key.
        if (store->Desc.Palette) paletteKey = store->PaletteTransIndex;
    }
    const float areaL = GraphDrawState.AreaLeftF, areaT = GraphDrawState.AreaTopF;
    const float areaR = GraphDrawState.AreaRightF, areaB = GraphDrawState.AreaBottomF;
    for (int i = 0; i < count; i++) {
        const GRAPH_DRAWPIECE& p = pieces[i];
        float x[4], y[4], u[4], v[4];
        for (int k = 0; k < 4; k++) {
            MapVertex(map, g, p.Vertex[k].x, p.Vertex[k].y, p.Diagonal[k], &x[k], &y[k]);
            x[k] -= 0.5f;
            y[k] -= 0.5f;
            u[k] = p.Vertex[k].u;
            v[k] = p.Vertex[k].v;
        }
        // Free quads skip this block, because cutting them against a rectangle could leave more
        // than four corners. The viewport or the software clip rectangle bounds them instead.
        if (!map.quad) {
            // Inside is judged on the graph's own rectangle, before the half-pixel offset.
            const int inside = x[0] + 0.5f >= areaL && x[1] + 0.5f >= areaL && x[0] + 0.5f <= areaR &&
                               x[1] + 0.5f <= areaR && y[0] + 0.5f >= areaT && y[2] + 0.5f >= areaT &&
                               y[0] + 0.5f <= areaB && y[2] + 0.5f <= areaB;
            if (!inside) {
                float xl = x[0], xr = x[1], ul = u[0], ur = u[1];
                float yt = y[0], yb = y[2], vt = v[0], vb = v[2];
                if (!ClampAxis(&xl, &xr, &ul, &ur, areaL, areaR) || !ClampAxis(&yt, &yb, &vt, &vb, areaT, areaB))
                    continue;
                // The clamped edges are written back to both corners that share them, which keeps
                // the piece a rectangle.
                x[0] = x[2] = xl;
                x[1] = x[3] = xr;
                u[0] = u[2] = ul;
                u[1] = u[3] = ur;
                y[0] = y[1] = yt;
                y[2] = y[3] = yb;
                v[0] = v[1] = vt;
                v[2] = v[3] = vb;
            }
        }
        static const int order[6] = {0, 1, 2, 3, 2, 1};
        HW_VERTEX_2D out[6];
        for (int k = 0; k < 6; k++) {
            const int s = order[k];
            out[k] = {x[s], y[s], z, 1.0f, diffuse, u[s], v[s]};
        }
        // Null in software mode, where SoftwarePiece cleared Piece and the pixels come from
        // SoftImage.
        HW_TEXTURE* texture = p.Piece != nullptr ? static_cast<HW_TEXTURE*>(p.Piece->Objects->Texture) : nullptr;
        const BLEND_MAP* map = ShadowMapTarget < 0 ? GetBlendMap() : nullptr; // depth has no blend graph
        const int rc = map != nullptr ? EmitBlendTriangles(texture, &g->SoftImage, transFlag, paletteKey, blend, out, 6, map)
                                      : EmitTriangles(texture, &g->SoftImage, transFlag, paletteKey, blend, out, 6);
        if (rc != 0) return -1;
    }
    return 0;
}

// Picks the table row for the current mode. With no blend mode set, an alpha channel calls for
// alpha blending even when transFlag is 0, while a store marked AlphaTest needs transFlag as well.
// Subtraction on a device without blend operations returns the inversion row, which
// DrawRecordMapped takes as the signal for its three passes.
int BlendRowFor(const GraphData* g, int transFlag)
{
    const int mode = GraphDrawState.BlendMode;
    if (mode == BLEND_SUB) return (!Hardware() || GraphicsSystem.caps.blendOperation) ? BLEND_ROW_SUBTRACT : BLEND_ROW_INVERT;
    if (mode == BLEND_NONE) {
        const GRAPH_STORE* s = g->Store;
        // A blend graph's alpha needs blending even for an opaque graph.
        return (s->Desc.AlphaChannel || (transFlag && s->Desc.AlphaTest) || GetBlendMap() != nullptr) ? BLEND_ROW_ALPHA : BLEND_ROW_OPAQUE;
    }
    return mode;
}

// Clips a box to the draw area; 0 when nothing of it is left.
int ClipToDrawArea(float* l, float* t, float* r, float* b)
{
    // Edges are trimmed in place and also changed when the answer is 0, in which case left may lie
    // beyond right. A box that merely touches the area is empty, since right and bottom are
    // exclusive.
    if (*l < GraphDrawState.AreaLeftF) *l = GraphDrawState.AreaLeftF;
    if (*t < GraphDrawState.AreaTopF) *t = GraphDrawState.AreaTopF;
    if (*r > GraphDrawState.AreaRightF) *r = GraphDrawState.AreaRightF;
    if (*b > GraphDrawState.AreaBottomF) *b = GraphDrawState.AreaBottomF;
    return *l < *r && *t < *b;
}

// Screen bounding box of a map over a graph, clipped to the draw area.
void BoundingBox(const GraphData* g, const DRAW_MAP& m, float* l, float* t, float* r, float* b)
{
    float xs[4], ys[4];
    if (!m.quad) {
        xs[0] = xs[2] = m.x0;
        xs[1] = xs[3] = m.x0 + g->Width * m.sx;
        ys[0] = ys[1] = m.y0;
        ys[2] = ys[3] = m.y0 + g->Height * m.sy;
    } else {
        memcpy(xs, m.px, sizeof(xs));
        memcpy(ys, m.py, sizeof(ys));
    }
    *l = *r = xs[0];
    *t = *b = ys[0];
    // Takes the smallest and largest corner because mirrored maps and free quads come in any
    // order. With x0 = 100, a width of 64 and sx = -1 the corners are 100 and 36, giving the box
    // 36 to 100.
    for (int i = 1; i < 4; i++) {
        if (xs[i] < *l) *l = xs[i];
        if (xs[i] > *r) *r = xs[i];
        if (ys[i] < *t) *t = ys[i];
        if (ys[i] > *b) *b = ys[i];
    }
    // The answer is not passed on. Callers recognise an empty box by left >= right or top >=
    // bottom.
    ClipToDrawArea(l, t, r, b);
}

int DrawRecordMapped(GraphData* g, const DRAW_MAP& map, int transFlag);

// The way in for whole graphs given by handle. An empty draw area gives 0 before the handle is
// examined, so even an invalid handle succeeds then. The record is looked up after the wait, so
// its pointer is not held across it. A graph that is still loading is refused.
int DrawGraphMapped(int graph, const DRAW_MAP& map, int transFlag)
{
    if (!IsGraphicsStarted()) return -1;
    if (!DrawStateReady) ResetDrawState(GraphicsSystem.settings.width, GraphicsSystem.settings.height);
    if (GraphDrawState.AreaEmpty) return 0;
    WaitGraphWindowActive();
    GraphData* g = GetGraphRecord(graph);
    if (g == nullptr || g->Store == nullptr || IsHandleLoading(graph) > 0) return -1;
    return DrawRecordMapped(g, map, transFlag);
}

// Works on a record rather than a handle, so region views built on the stack come through here as
// well. Every path after OpenMaskSpan reaches CloseMaskSpan, and an early return added between
// them would leave the span open.
int DrawRecordMapped(GraphData* g, const DRAW_MAP& map, int transFlag)
{
    if (Hardware() && (Hw() == nullptr || GraphicsSystem.deviceLost)) return -1;
    if (GraphDrawState.BlendGraph >= 0 && !IsBlendGraphCompatible(g)) return -1;
    if (g->MovieHandle != -1) UpdateMovieFrame(g->MovieHandle);

    float boxL, boxT, boxR, boxB;
    BoundingBox(g, map, &boxL, &boxT, &boxR, &boxB);
    const MASK_SPAN span = OpenMaskSpan(boxL, boxT, boxR, boxB);
    int result;
    const int row = BlendRowFor(g, transFlag);
    // Row 3 can also be chosen directly as a public mode, so the mode is checked as well; without
    // that check a plain inversion would run the three passes.
    if (row == BLEND_ROW_INVERT && GraphDrawState.BlendMode == BLEND_SUB) {
        // No device blend operation: invert, add, invert gives destination minus source.
        float l, t, r, b;
        BoundingBox(g, map, &l, &t, &r, &b);
        result = 0;
        // The box may be larger than the graph's visible shape. Where the graph adds nothing, the
        // two inversions cancel out. Where it adds 50 to a destination of 200, the values run 55,
        // 105, 150. A destination of 30 runs 225, 255 (saturated), 0.
        if (l < r && t < b) {
            EmitBox(l, t, r, b, 0xFFFFFFFFu, BLEND_ROW_INVERT);
            result = DrawPieces(g, map, transFlag, BLEND_ROW_ADD);
            EmitBox(l, t, r, b, 0xFFFFFFFFu, BLEND_ROW_INVERT);
        }
    } else {
        result = DrawPieces(g, map, transFlag, row);
    }
    CloseMaskSpan(span);
    return result;
}

DRAW_MAP AxisMap(float x, float y, float sx, float sy)
{
    DRAW_MAP m = {};
    m.x0 = x;
    m.y0 = y;
    m.sx = sx;
    m.sy = sy;
    return m;
}

// Has to run after a change of blend mode, blend parameter or brightness: it rebuilds the packed
// vertex colour that draws read, marks the state as changed, and passes the same settings on to
// the memory-image drawing functions.
void UpdateDiffuse()
{
    GraphDrawState.Diffuse = DiffuseFor(GraphDrawState.BlendMode, GraphDrawState.BlendParam, GraphDrawState.BrightR, GraphDrawState.BrightG,
                                   GraphDrawState.BrightB);
    GraphDrawState.StateChanged = 1;
    SetMemImgDrawBlendMode(GraphDrawState.BlendMode, GraphDrawState.BlendParam);
    SetMemImgDrawBright(GraphDrawState.BrightR, GraphDrawState.BrightG, GraphDrawState.BrightB);
}

// Negative targets are screens. Shadow maps are tested before the graph lookup because their size
// comes from their own query. When the record is gone the outputs are left untouched, so the
// callers shown set them to 0 first.
int TargetSize(int target, int* w, int* h)
{
    if (target < 0) return GetScreenSize(w, h, nullptr);
    if (IsShadowMapHandle(target)) return QueryShadowMapSize(target, w, h);
    GraphData* g = GetGraphRecord(target);
    if (g == nullptr) return -1;
    *w = g->Width;
    *h = g->Height;
    return 0;
}

int GraphDeletedAsTarget(int graph);

} // namespace

static int SetClipAreaInternal(int x1, int y1, int x2, int y2);

// ---- State ----------------------------------------------------------------------------

void ResetDrawState(int screenWidth, int screenHeight)
{
    // A background colour set before the start is the one the start clears with.
    const int backR = GraphDrawState.BackR, backG = GraphDrawState.BackG, backB = GraphDrawState.BackB;
    // Zero would be read as a handle in the fields that name graphs, so the target slots,
    // BlendGraph and DepthTarget are set to negative values below.
    memset(&GraphDrawState, 0, sizeof(GraphDrawState));
    GraphDrawState.BackR = backR;
    GraphDrawState.BackG = backG;
    GraphDrawState.BackB = backB;
    for (int i = 0; i < DRAW_TARGET_SLOTS; i++) GraphDrawState.Target[i] = -1;
    GraphDrawState.Target[0] = DRAWTARGET_BACK_SCREEN;
    GraphDrawState.TargetWidth = screenWidth;
    GraphDrawState.TargetHeight = screenHeight;
    GraphDrawState.BlendMode = BLEND_NONE;
    GraphDrawState.BlendParam = 0;
    GraphDrawState.BrightR = GraphDrawState.BrightG = GraphDrawState.BrightB = 255;
    GraphDrawState.DrawZ = 0.2f;
    GraphDrawState.BlendGraph = -1;
    GraphDrawState.DepthTarget = -1;
    GraphDrawState.StateChanged = 1;
    // The requested rectangle is kept apart from the effective one, so that it can be applied
    // again later against another target.
    GraphDrawState.AreaRight = GraphDrawState.RequestRight = screenWidth;
    GraphDrawState.AreaBottom = GraphDrawState.RequestBottom = screenHeight;
    GraphDrawState.AreaRightF = static_cast<float>(screenWidth);
    GraphDrawState.AreaBottomF = static_cast<float>(screenHeight);
    GraphDrawState.AreaEmpty = screenWidth <= 0 || screenHeight <= 0;
    SetMemImgDrawArea(0, 0, screenWidth, screenHeight); // the mask clips to it
    LastBlendValid = 0;
    UpdateDiffuse();
    // From here on, deleting a graph that is in use as a target, blend graph or depth surface
    // reports to this module. EndDrawState removes the hook again.
    GraphDeletedAsTargetHook = GraphDeletedAsTarget;
    DrawStateReady = 1;
}

void EndDrawState()
{
    // A shadow map being drawn is dropped without its blur, and the depth output is not switched
    // back here.
    ShadowMapTarget = -1;
    ClearDrawBlendGraph();
    DrawStateReady = 0;
    MaskTarget = nullptr;
    LastBlendValid = 0;
    GraphDeletedAsTargetHook = nullptr;
}

HW_TEXTURE* GetDrawTargetTexture()
{
    const int target = GraphDrawState.Target[0];
    return target >= 0 ? TargetTexture(target) : nullptr;
}

// For code that has changed device state without going through SendBlend: the next draw sends its
// blend state again, and the viewport is restored at once.
void InvalidateDrawStateCache()
{
    LastBlendValid = 0;
    GraphDrawState.StateChanged = 1;
    ApplyDeviceArea();
}

int FlushDrawBatch()
{
    // With graphics not started, in software mode or without a device table this does nothing and
    // reports success, so callers can flush without testing the mode.
    if (!IsGraphicsStarted() || !Hardware() || Hw() == nullptr) return 0;
    return Hw()->FlushBatch();
}

// Run by the graphics system after its start, a device reset and a software
// restart: the first start resets the state, later ones keep it and re-apply
// the target and the draw area (the whole target when its size changed).
void ReapplyDrawStateAfterReset()
{
    LastBlendValid = 0;
    GraphDrawState.StateChanged = 1;
    MaskTarget = nullptr;
    InstallMaskFuncs();
    // Images made for the screen (the mask's scratch copy) take the screen's type.
    const MEMIMG* screen = GetSoftwareDrawScreen();
    if (screen != nullptr && IsMemImgValid(screen)) SetMemImgDefaultColorType(screen->store->colorType);
    if (!DrawStateReady) {
        ResetDrawState(GraphicsSystem.settings.width, GraphicsSystem.settings.height);
        return;
    }
    const int target = GraphDrawState.Target[0];
    if (target < 0) GraphicsSystem.drawTarget = target;
    if (Hardware() && Hw() != nullptr) {
        FlushDrawBatch();
        // The main target is bound first, then the extra slots, then the depth surface. Binding
        // slot 0 also brings the target's own depth surface, which would replace a chosen one
        // bound earlier.
        Hw()->SetRenderTarget(0, target < 0 ? nullptr : TargetTexture(target), 0);
        ApplyExtraTargets();
        ApplyDepthTarget();
        // The new device's shaders: the depth shader is set anew.
        if (ShadowMapTarget >= 0 && BeginShadowMapDepth() != 0) ShadowMapTarget = -1;
    }
    int w = 0, h = 0;
    TargetSize(target, &w, &h);
    // The mask screen comes back at the target's size (with the device's surfaces
    // anew), and so does the blend graph's texture.
    RestoreMaskScreen(w, h);
    if (Hardware()) RecreateBlendMapTexture();
    // A target that went from 640 x 480 to 1280 x 720 gets its whole surface as the draw area. At
    // an unchanged size the caller's last request is applied again.
    if (w != GraphDrawState.TargetWidth || h != GraphDrawState.TargetHeight) {
        GraphDrawState.TargetWidth = w;
        GraphDrawState.TargetHeight = h;
        SetClipAreaInternal(0, 0, w, h);
    } else {
        SetClipAreaInternal(GraphDrawState.RequestLeft, GraphDrawState.RequestTop, GraphDrawState.RequestRight,
                            GraphDrawState.RequestBottom);
    }
}

static int SetClipAreaInternal(int x1, int y1, int x2, int y2)
{
    if (!DrawStateReady) return -1;
    // Stored before sorting and clamping, so a later re-application starts from what the caller
    // asked for.
    GraphDrawState.RequestLeft = x1;
    GraphDrawState.RequestTop = y1;
    GraphDrawState.RequestRight = x2;
    GraphDrawState.RequestBottom = y2;
    // Corners may come in any order and may lie outside the target. On a 640 x 480 target, (300,
    // 200) to (-10, 50) becomes x 0 to 300 and y 50 to 200.
    if (x1 > x2) { const int t = x1; x1 = x2; x2 = t; }
    if (y1 > y2) { const int t = y1; y1 = y2; y2 = t; }
    const int w = GraphDrawState.TargetWidth, h = GraphDrawState.TargetHeight;
    auto clamp = [](int v, int hi) { return v < 0 ? 0 : v > hi ? hi : v; };
    x1 = clamp(x1, w);
    x2 = clamp(x2, w);
    y1 = clamp(y1, h);
    y2 = clamp(y2, h);
    // Flushed before the fields and the viewport change; otherwise triangles already in the batch
    // would be cut by the new area.
    FlushDrawBatch();
    GraphDrawState.AreaLeft = x1;
    GraphDrawState.AreaTop = y1;
    GraphDrawState.AreaRight = x2;
    GraphDrawState.AreaBottom = y2;
    GraphDrawState.AreaLeftF = static_cast<float>(x1);
    GraphDrawState.AreaTopF = static_cast<float>(y1);
    GraphDrawState.AreaRightF = static_cast<float>(x2);
    GraphDrawState.AreaBottomF = static_cast<float>(y2);
    // No width or no height left, for example when the request lies wholly outside the target.
    // This is still a success; draw calls then return 0 without drawing.
    GraphDrawState.AreaEmpty = x1 == x2 || y1 == y2;
    SetMemImgDrawArea(x1, y1, x2, y2);
    if (GraphDrawState.AreaEmpty) return 0;
    ApplyDeviceArea();
    return 0;
}

namespace {

int GraphDeletedAsTarget(int graph)
{
    // Comes before the target switch below. It clears ShadowMapTarget, so the SelectDrawScreen
    // call finds no map to finish and does not blur one that is being deleted.
    if (ShadowMapTarget == graph) EndShadowMapDrawing(0);
    if (GraphDrawState.BlendGraph == graph) ClearDrawBlendGraph();
    if (GraphDrawState.DepthTarget == graph) {
        // The screen's depth buffer takes over from a deleted graph's.
        GraphDrawState.DepthTarget = -2;
        FlushDrawBatch();
        ApplyDepthTarget();
    }
    if (GraphDrawState.Target[0] == graph) SelectDrawScreen(DRAWTARGET_FRONT_SCREEN);
    for (int i = 1; i < DRAW_TARGET_SLOTS; i++) {
        if (GraphDrawState.Target[i] == graph) {
            GraphDrawState.Target[i] = -1;
            if (Hardware() && Hw() != nullptr) Hw()->SetRenderTarget(i, nullptr, 0);
        }
    }
    return 0;
}

} // namespace

// ---- Public calls -------------------------------------------------------------------------

int SelectDrawScreen(int target)
{
    if (!IsGraphicsStarted()) return -1;
    WaitGraphWindowActive();
    if (!DrawStateReady) ResetDrawState(GraphicsSystem.settings.width, GraphicsSystem.settings.height);
    // Asked before the test for ordinary graphs, since a shadow map handle has its own lookup and
    // its own conditions: the device must be in use, the texture must exist and loading must be
    // finished.
    const int shadowMap = IsShadowMapHandle(target);
    if (shadowMap) {
        if (!Hardware() || TargetTexture(target) == nullptr || IsHandleLoading(target) > 0) return -1;
    } else if (target >= 0) {
        GraphData* g = GetGraphRecord(target);
        if (g == nullptr || g->Store == nullptr || !g->Store->Desc.Drawable || IsHandleLoading(target) > 0) return -1;
        if (Hardware() && TargetTexture(target) == nullptr) return -1;
    } else if (target != -2 && target != -3 && target != -4 && target != -5) {
        return -1;
    }
    const int oldW = GraphDrawState.TargetWidth, oldH = GraphDrawState.TargetHeight;
    // Worked out now because EndShadowMapDrawing clears ShadowMapTarget, and the choice of draw
    // area at the end still needs to know that a map was left.
    const int shadowInvolved = shadowMap || ShadowMapTarget >= 0;
    FlushDrawBatch();
    // The map drawn into, selected again, goes on being drawn (no blur yet).
    if (!shadowMap || target != ShadowMapTarget) EndShadowMapDrawing(1);
    if (target < 0) {
        if (SelectScreenDrawTarget(target) != 0) return -1;
    } else if (Hardware()) {
        if (Hw()->SetRenderTarget(0, TargetTexture(target), 0) != 0) return -1;
    }
    if (shadowMap) {
        if (BeginShadowMapDepth() != 0) {
            // Cleared before the nested call, so that call does not take the map for one whose
            // drawing has just ended and blur it.
            ShadowMapTarget = -1;
            SelectDrawScreen(DRAWTARGET_BACK_SCREEN);
            return -1;
        }
        ShadowMapTarget = target;
    }
    // Recorded after the device has accepted the target, so the failures above leave the state
    // naming the earlier one.
    GraphDrawState.Target[0] = target;
    // Follows the switch because binding a target also binds its own depth surface, and a surface
    // chosen by SetDrawDepthTarget has to be put back over it.
    ApplyDepthTarget();
    GraphDrawState.TargetSurfaceIndex = 0;
    int w = 0, h = 0;
    TargetSize(target, &w, &h);
    RestoreMaskScreen(w, h);
    GraphDrawState.TargetWidth = w;
    GraphDrawState.TargetHeight = h;
    LastBlendValid = 0;
    GraphDrawState.StateChanged = 1;
    // Between two targets of equal size the requested area is kept. A different size, or a shadow
    // map on either side of the switch, opens the whole target.
    if (w == oldW && h == oldH && !shadowInvolved)
        SetClipAreaInternal(GraphDrawState.RequestLeft, GraphDrawState.RequestTop, GraphDrawState.RequestRight, GraphDrawState.RequestBottom);
    else
        SetClipAreaInternal(0, 0, w, h);
    return 0;
}

int IsShadowMapDrawing() { return ShadowMapTarget >= 0; }

// Binds an extra render target next to the main one. Slot 0 is refused here because
// SelectDrawScreen handles it together with size, mask and draw area. A target of -1 empties the
// slot.
int SetRenderTargetSlot(int slot, int target)
{
    if (!IsHardwareGraphics() || slot < 1 || slot >= GraphicsSystem.caps.renderTargetCount || slot >= DRAW_TARGET_SLOTS)
        return -1;
    if (target >= 0) {
        GraphData* g = GetGraphRecord(target);
        if (g == nullptr || g->Store == nullptr || !g->Store->Desc.Drawable || IsHandleLoading(target) > 0 ||
            TargetTexture(target) == nullptr)
            return -1;
    } else if (target != -1) {
        return -1;
    }
    FlushDrawBatch();
    // The slot is stored after the device agrees, so Target keeps describing what is bound.
    if (Hw()->SetRenderTarget(slot, target >= 0 ? TargetTexture(target) : nullptr, 0) != 0) return -1;
    GraphDrawState.Target[slot] = target;
    return 0;
}

int GetRenderTargetSlot(int slot)
{
    // An empty extra slot and a slot number out of range both give -1 and cannot be told apart
    // from the result.
    return slot >= 0 && slot < DRAW_TARGET_SLOTS ? GraphDrawState.Target[slot] : -1;
}

// Chooses the depth surface: a graph whose store has ZBufferFlag set, -1 for the draw target's
// own, or -2 for the screen's. The choice outlasts later target switches, because SelectDrawScreen
// applies it again.
int SetDrawDepthTarget(int target)
{
    if (!IsHardwareGraphics()) return -1;
    if (!DrawStateReady) ResetDrawState(GraphicsSystem.settings.width, GraphicsSystem.settings.height);
    if (target >= 0) {
        GraphData* g = GetGraphRecord(target);
        if (g == nullptr || g->Store == nullptr || !g->Store->ZBufferFlag || IsHandleLoading(target) > 0 ||
            TargetTexture(target) == nullptr)
            return -1;
    } else if (target != -1 && target != -2) {
        return -1;
    }
    FlushDrawBatch();
    GraphDrawState.DepthTarget = target;
    if (target == -1) {
        // Back to the draw target's own depth surface.
        const int drawTarget = GraphDrawState.Target[0];
        // ApplyDepthTarget sends nothing for -1, so the colour target is bound again to bring its
        // own depth surface back. The cached blend state and the viewport are then renewed.
        Hw()->SetRenderTarget(0, drawTarget >= 0 ? TargetTexture(drawTarget) : nullptr, 0);
        InvalidateDrawStateCache();
        return 0;
    }
    ApplyDepthTarget();
    return 0;
}

int GetDrawDepthTarget() { return GraphDrawState.DepthTarget; }

int SetClipArea(int x1, int y1, int x2, int y2)
{
    if (!IsGraphicsStarted()) return -1;
    if (!DrawStateReady) ResetDrawState(GraphicsSystem.settings.width, GraphicsSystem.settings.height);
    return SetClipAreaInternal(x1, y1, x2, y2);
}

int SetDrawArea(int x1, int y1, int x2, int y2)
{
    return SetClipArea(x1, y1, x2, y2);
}

// On a graph target the clear covers the full surface, not just the draw area: the device viewport
// is widened for it, and the software fill gets no rectangle. ApplyDeviceArea puts the viewport
// back at the end.
int ClearDrawArea()
{
    if (!IsGraphicsStarted()) return -1;
    if (!DrawStateReady) ResetDrawState(GraphicsSystem.settings.width, GraphicsSystem.settings.height);
    const uint32_t color = GetBackgroundColorValue();
    const int target = GraphDrawState.Target[0];
    // The clear fills the target itself, mask or not: on the device the
    // mask's scratch target stands in for it until the clear is done.
    const MASKSCREEN* mask = GetMaskScreen();
    const int scratchSelected = Hardware() && mask != nullptr && mask->enabled && mask->useFlag;
    if (scratchSelected) SelectDeviceMaskTarget(0);
    int result;
    if (target < 0) {
        result = ClearScreenTarget(color);
    } else if (Hardware()) {
        // Triangles drawn before the clear must reach the target before it; left in the batch,
        // they would appear on top of the cleared surface.
        Hw()->FlushBatch();
        Hw()->SetViewport(0, 0, GraphDrawState.TargetWidth, GraphDrawState.TargetHeight);
        // A shadow map starts at the far plane: depth 1.0, not the background colour.
        result = Hw()->Clear(ShadowMapTarget == target ? 0xFFFFFFFFu : color);
    } else {
        MEMIMG* img = SoftTarget();
        if (img == nullptr) return -1;
        const ColorFormat* format = img->store->format;
        // The software fill writes raw pixel values, so the colour is first encoded in the image's
        // own format, with full alpha.
        const uint32_t value = EncodeColor(format, GraphDrawState.BackR, GraphDrawState.BackG, GraphDrawState.BackB, 255);
        result = FillMemImg(img, nullptr, value);
    }
    if (scratchSelected) SelectDeviceMaskTarget(1);
    ApplyDeviceArea();
    return result;
}

// Packs the colour as 0x00RRGGBB with a zero top byte; 255, 128, 0 gives 0x00FF8000.
uint32_t GetBackgroundColorValue()
{
    return static_cast<uint32_t>(GraphDrawState.BackR) << 16 | static_cast<uint32_t>(GraphDrawState.BackG) << 8 |
           static_cast<uint32_t>(GraphDrawState.BackB);
}

// Needs no started graphics system. ResetDrawState carries these three values over its memset, so
// a colour set early survives the start.
int SetBackgroundColor(int r, int g, int b)
{
    auto clamp = [](int v) { return v < 0 ? 0 : v > 255 ? 255 : v; };
    GraphDrawState.BackR = clamp(r);
    GraphDrawState.BackG = clamp(g);
    GraphDrawState.BackB = clamp(b);
    return 0;
}

int SetBlendState(int mode, int param)
{
    if (!DrawStateReady) {
        if (!IsGraphicsStarted()) return -1;
        ResetDrawState(GraphicsSystem.settings.width, GraphicsSystem.settings.height);
    }
    // A mode outside the table is refused, while param is merely clamped, so 300 becomes 255.
    if (mode < 0 || mode > 22) return -1;
    if (param < 0) param = 0;
    if (param > 255) param = 255;
    // A repeated setting returns before StateChanged is raised, which lets SendBlend go on leaving
    // out identical states.
    if (mode == GraphDrawState.BlendMode && param == GraphDrawState.BlendParam) return 0;
    WaitGraphWindowActive();
    GraphDrawState.BlendMode = mode;
    GraphDrawState.BlendParam = param;
    UpdateDiffuse();
    return 0;
}

int SetDrawBlendMode(int mode, int param)
{
    return SetBlendState(mode, param);
}

int GetBlendState(int* mode, int* param)
{
    if (mode != nullptr) *mode = GraphDrawState.BlendMode;
    if (param != nullptr) *param = GraphDrawState.BlendParam;
    return 0;
}

int SetBrightRGB(int r, int g, int b)
{
    if (!DrawStateReady) {
        if (!IsGraphicsStarted()) return -1;
        ResetDrawState(GraphicsSystem.settings.width, GraphicsSystem.settings.height);
    }
    auto clamp = [](int v) { return v < 0 ? 0 : v > 255 ? 255 : v; };
    r = clamp(r);
    g = clamp(g);
    b = clamp(b);
    // Compared after clamping, so 300 counts as unchanged when the brightness is already 255.
    if (r == GraphDrawState.BrightR && g == GraphDrawState.BrightG && b == GraphDrawState.BrightB) return 0;
    GraphDrawState.BrightR = static_cast<uint8_t>(r);
    GraphDrawState.BrightG = static_cast<uint8_t>(g);
    GraphDrawState.BrightB = static_cast<uint8_t>(b);
    UpdateDiffuse();
    return 0;
}

int SetDrawBright(int r, int g, int b)
{
    return SetBrightRGB(r, g, b);
}

int SetDrawZ(float z)
{
    // Written as a negated range test so that NaN, which fails both comparisons, is refused too.
    if (!(z >= 0.0f && z <= 1.0f)) return -1;
    if (!DrawStateReady) {
        if (!IsGraphicsStarted()) return -1;
        ResetDrawState(GraphicsSystem.settings.width, GraphicsSystem.settings.height);
    }
    GraphDrawState.DrawZ = z;
    return 0;
}

int DrawGraphAt(int x, int y, int graph, int transFlag)
{
    return DrawGraphMapped(graph, AxisMap(static_cast<float>(x), static_cast<float>(y), 1.0f, 1.0f), transFlag);
}

int DrawGraphAtF(float x, float y, int graph, int transFlag)
{
    return DrawGraphMapped(graph, AxisMap(x, y, 1.0f, 1.0f), transFlag);
}

// Draws into the rectangle between two corners by turning it into a scale: a graph 64 wide drawn
// from 100 to 228 gets 128 / 64 = 2. With x2 less than x1 the scale is negative and the image is
// mirrored. The size is checked here because it is the divisor.
int DrawGraphStretchF(float x1, float y1, float x2, float y2, int graph, int transFlag)
{
    GraphData* g = GetGraphRecord(graph);
    if (g == nullptr || g->Width <= 0 || g->Height <= 0) return -1;
    return DrawGraphMapped(graph, AxisMap(x1, y1, (x2 - x1) / g->Width, (y2 - y1) / g->Height), transFlag);
}

int DrawGraphStretch(int x1, int y1, int x2, int y2, int graph, int transFlag)
{
    return DrawGraphStretchF(static_cast<float>(x1), static_cast<float>(y1), static_cast<float>(x2),
                             static_cast<float>(y2), graph, transFlag);
}

int DrawGraphMirror(int x, int y, int graph, int transFlag)
{
    GraphData* g = GetGraphRecord(graph);
    if (g == nullptr) return -1;
    // Swaps the left and right edges. At x = 10 with a width of 64 it draws from 74 to 10, a scale
    // of -1, and covers the same pixels as the unmirrored draw.
    return DrawGraphStretchF(static_cast<float>(x + g->Width), static_cast<float>(y), static_cast<float>(x),
                             static_cast<float>(y + g->Height), graph, transFlag);
}

int DrawGraphQuad(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, int graph,
                  int transFlag)
{
    DRAW_MAP m = {};
    m.quad = 1;
    // Corners in the caller's order: top-left, top-right, bottom-right, bottom-left.
    m.px[0] = x1; m.py[0] = y1;
    m.px[1] = x2; m.py[1] = y2;
    m.px[3] = x3; m.py[3] = y3;
    m.px[2] = x4; m.py[2] = y4;
    return DrawGraphMapped(graph, m, transFlag);
}

namespace {
int DrawRegionMapped(int graph, int srcX, int srcY, int width, int height, const DRAW_MAP& map, int transFlag);
} // namespace

// Drawn through a region view: no handle is taken, so a full handle table
// does not stop it.
int DrawGraphRectF(float x, float y, int srcX, int srcY, int width, int height, int graph, int transFlag,
                   int mirrorFlag)
{
    const GraphData* g = GetGraphRecord(graph);
    if (g == nullptr || srcX < 0 || srcY < 0 || width <= 0 || height <= 0 || srcX >= g->Width || srcY >= g->Height)
        return -1;
    WaitGraphWindowActive();
    // Trimmed before the map is made, because a mirrored draw starts at x + width. With a graph
    // 100 wide, srcX 80 and width 50, just 20 columns exist, so the start has to be x + 20 and not
    // x + 50. The height needs no such care and is trimmed in MakeRegionView.
    if (width > g->Width - srcX) width = g->Width - srcX;
    const DRAW_MAP map = mirrorFlag ? AxisMap(x + width, y, -1.0f, 1.0f) : AxisMap(x, y, 1.0f, 1.0f);
    return DrawRegionMapped(graph, srcX, srcY, width, height, map, transFlag);
}

int DrawGraphRect(int x, int y, int srcX, int srcY, int width, int height, int graph, int transFlag, int mirrorFlag)
{
    return DrawGraphRectF(static_cast<float>(x), static_cast<float>(y), srcX, srcY, width, height, graph, transFlag,
                          mirrorFlag);
}

namespace {

// Kept distinct from -1 so that DrawRegionParts can tell a region it may split from one that
// cannot be drawn.
enum { REGION_TOO_MANY_PIECES = -2 };

// A rectangle of a graph as a record on the stack (same store, its own draw
// pieces), so that glyph and rectangle drawing need no temporary handle. -1
// for a rectangle outside the graph, REGION_TOO_MANY_PIECES when it needs
// more pieces than a record holds.
int MakeRegionView(const GraphData* src, int srcX, int srcY, int width, int height, GraphData* view)
{
    if (srcX < 0 || srcY < 0 || width <= 0 || height <= 0 || srcX >= src->Width || srcY >= src->Height) return -1;
    if (width > src->Width - srcX) width = src->Width - srcX;
    if (height > src->Height - srcY) height = src->Height - srcY;
    memset(view, 0, sizeof(*view));
    GRAPH_STORE* store = src->Store;
    view->Store = store;
    view->MovieHandle = src->MovieHandle;
    // Offsets add up, so a region of a graph that is itself part of a store lands correctly: a
    // source at 64 with srcX 16 starts at 80 in the store.
    view->StoreX = src->StoreX + srcX;
    view->StoreY = src->StoreY + srcY;
    view->Width = width;
    view->Height = height;
    // In software mode the view is a derived image and gets no draw pieces; DrawPieces makes one
    // for it. DrawRegionParts releases the derived image.
    if (!store->Desc.Hardware)
        return DeriveMemImg(&view->SoftImage, &store->SoftImage, view->StoreX, view->StoreY, width, height);
    int n = 0;
    for (int i = 0; i < store->PieceCount; i++) {
        GRAPH_TEXPIECE& p = store->Pieces[i];
        // Overlap of half-open rectangles, so neighbours that merely touch are left out. For a
        // region covering 200 to 256, a piece starting at 256 fails the test 256 < 256.
        if (p.X < view->StoreX + width && p.X + p.UsedWidth > view->StoreX && p.Y < view->StoreY + height &&
            p.Y + p.UsedHeight > view->StoreY) {
            if (n == GRAPH_STD_DRAWPIECES) return REGION_TOO_MANY_PIECES;
            FillDrawPiece(&view->DrawPieces[n++], &p, view->StoreX, view->StoreY, width, height);
        }
    }
    view->DrawPieceCount = n;
    return n > 0 ? 0 : -1;
}

// A region over more pieces than a view holds is drawn in halves, each at its
// own place (axis-aligned maps only).
int DrawRegionParts(const GraphData* src, int srcX, int srcY, int width, int height, const DRAW_MAP& map,
                    int transFlag)
{
    // Tries the region in one go and, when it spans too many pieces, cuts it in two and calls
    // itself for both halves. The view's image is released on both paths, whether or not the view
    // could be made.
    GraphData view;
    memset(&view, 0, sizeof(view));
    const int made = MakeRegionView(src, srcX, srcY, width, height, &view);
    if (made == 0) {
        const int result = DrawRecordMapped(&view, map, transFlag);
        ReleaseMemImg(&view.SoftImage);
        return result;
    }
    ReleaseMemImg(&view.SoftImage);
    // A free quad cannot be split by moving an origin, so such a region fails when it needs more
    // pieces than a view holds.
    if (made != REGION_TOO_MANY_PIECES || map.quad) return -1;
    // MakeRegionView trimmed its own copies. The halves have to be taken from the real extent, or
    // the second one could start outside the graph.
    if (width > src->Width - srcX) width = src->Width - srcX;
    if (height > src->Height - srcY) height = src->Height - srcY;
    DRAW_MAP second = map;
    // Cuts the longer side. A region 1000 wide at x0 = 50 with sx = 2 gives halves of 500, the
    // second starting at 50 + 500 * 2 = 1050. With a negative sx the second half moves left
    // instead, as mirroring requires. If the first half fails, the second is not drawn.
    if (width >= height) {
        const int half = width / 2;
        second.x0 += half * map.sx;
        return DrawRegionParts(src, srcX, srcY, half, height, map, transFlag) == 0 &&
                       DrawRegionParts(src, srcX + half, srcY, width - half, height, second, transFlag) == 0
                   ? 0
                   : -1;
    }
    const int half = height / 2;
    second.y0 += half * map.sy;
    return DrawRegionParts(src, srcX, srcY, width, half, map, transFlag) == 0 &&
                   DrawRegionParts(src, srcX, srcY + half, width, height - half, second, transFlag) == 0
               ? 0
               : -1;
}

// The counterpart of DrawGraphMapped for part of a graph. It does not wait for the window to
// become active; DrawGraphRectF does that before calling.
int DrawRegionMapped(int graph, int srcX, int srcY, int width, int height, const DRAW_MAP& map, int transFlag)
{
    if (!IsGraphicsStarted()) return -1;
    if (!DrawStateReady) ResetDrawState(GraphicsSystem.settings.width, GraphicsSystem.settings.height);
    if (GraphDrawState.AreaEmpty) return 0;
    GraphData* src = GetGraphRecord(graph);
    if (src == nullptr || src->Store == nullptr || IsHandleLoading(graph) > 0) return -1;
    return DrawRegionParts(src, srcX, srcY, width, height, map, transFlag);
}

} // namespace

// The scales are screen pixels per graph pixel. With a negative one the region extends left of x
// or above y.
int DrawGraphRegionAt(float x, float y, float scaleX, float scaleY, int srcX, int srcY, int width, int height,
                      int graph, int transFlag)
{
    return DrawRegionMapped(graph, srcX, srcY, width, height, AxisMap(x, y, scaleX, scaleY), transFlag);
}

// Corners go around the outline: top-left, top-right, bottom-right, bottom-left. The region must
// fit in one view's draw pieces, as quads are not split.
int DrawGraphRegionQuad(const float xs[4], const float ys[4], int srcX, int srcY, int width, int height, int graph,
                        int transFlag)
{
    DRAW_MAP m = {};
    m.quad = 1;
    m.px[0] = xs[0]; m.py[0] = ys[0];
    m.px[1] = xs[1]; m.py[1] = ys[1];
    m.px[3] = xs[2]; m.py[3] = ys[2];
    m.px[2] = xs[3]; m.py[2] = ys[3];
    return DrawRegionMapped(graph, srcX, srcY, width, height, m, transFlag);
}

// Null while the device draws. In software mode it is the mask's scratch image while one is set,
// so callers that write pixels directly stay under the mask.
MEMIMG* GetSoftDrawTarget() { return Hardware() ? nullptr : SoftTarget(); }

int DrawGraphPolygon(const GRAPH_POLYGON_VERTEX* vertices, int count, int graph, int transFlag)
{
    // The vertices are separate triangles, so the count must be a multiple of 3; the largest
    // allowed, 65535, makes 21845 triangles.
    if (!IsGraphicsStarted() || vertices == nullptr || count < 3 || count % 3 != 0 || count > 65535) return -1;
    GraphData* g = GetGraphRecord(graph);
    if (g == nullptr || g->Store == nullptr || IsHandleLoading(graph) > 0) return -1;
    if (Hardware() && g->DrawPieceCount != 1) return -1;
    if (g->MovieHandle != -1) UpdateMovieFrame(g->MovieHandle);
    if (GraphDrawState.AreaEmpty) return 0;
    // The three-pass subtraction used for graphs and boxes is not done for polygons, so the mode
    // is refused on a device that cannot subtract.
    if (GraphDrawState.BlendMode == BLEND_SUB && Hardware() && !GraphicsSystem.caps.blendOperation) return -1;
    const int textureAlpha = transFlag && (g->Store->Desc.AlphaChannel || g->Store->Desc.AlphaTest);
    HW_BLEND_STATE blend;
    MakeBlendState(BlendRowFor(g, transFlag), 1, textureAlpha, &blend);
    HW_TEXTURE* texture = nullptr;
    // Vertex coordinates run from 0 to 1 over the graph. In software mode they are used as they
    // are; on the device they are rescaled to the part of the texture the piece covers. If that
    // part spans u 0 to 0.75, a vertex at 0.5 gets 0.375.
    float su0 = 0, su1 = 1, sv0 = 0, sv1 = 1;
    if (Hardware()) {
        const GRAPH_DRAWPIECE& p = g->DrawPieces[0];
        texture = static_cast<HW_TEXTURE*>(p.Piece->Objects->Texture);
        su0 = p.Vertex[0].u;
        su1 = p.Vertex[1].u;
        sv0 = p.Vertex[0].v;
        sv1 = p.Vertex[2].v;
    }
    const int paletteKey = !Hardware() && g->Store->Desc.Palette ? g->Store->PaletteTransIndex : -1;
    // The mask span needs the extent of the whole polygon, so it is gathered over the full list
    // before the first batch goes out.
    float l = vertices[0].x, t = vertices[0].y, r = l, b = t;
    for (int i = 1; i < count; i++) {
        l = vertices[i].x < l ? vertices[i].x : l;
        t = vertices[i].y < t ? vertices[i].y : t;
        r = vertices[i].x > r ? vertices[i].x : r;
        b = vertices[i].y > b ? vertices[i].y : b;
    }
    const MASK_SPAN span = OpenMaskSpan(l, t, r, b);
    int result = 0;
    // 96 is a multiple of 3, so no triangle is split between two batches. 300 vertices go out as
    // 96, 96, 96 and 12. A failed batch ends the loop, and the mask span is still closed.
    HW_VERTEX_2D batch[96];
    for (int done = 0; done < count && result == 0;) {
        const int n = count - done < 96 ? count - done : 96;
        for (int i = 0; i < n; i++) {
            const GRAPH_POLYGON_VERTEX& s = vertices[done + i];
            batch[i] = {s.x - 0.5f, s.y - 0.5f, GraphDrawState.DrawZ, 1.0f, GraphDrawState.Diffuse, su0 + s.u * (su1 - su0),
                        sv0 + s.v * (sv1 - sv0)};
        }
        if (EmitTriangles(texture, &g->SoftImage, transFlag, paletteKey, blend, batch, n) != 0) result = -1;
        done += n;
    }
    CloseMaskSpan(span);
    return result;
}

// Turns each colour channel in the rectangle into 255 minus itself by drawing white with the
// inversion row, so a second call restores the pixels. Device mode is required. The edges are not
// sorted: a rectangle given right to left is empty and returns 0.
int InvertDrawRect(int left, int top, int right, int bottom)
{
    if (!IsGraphicsStarted() || !Hardware()) return -1;
    if (!DrawStateReady) ResetDrawState(GraphicsSystem.settings.width, GraphicsSystem.settings.height);
    if (GraphDrawState.AreaEmpty) return 0;
    float l = static_cast<float>(left), t = static_cast<float>(top), r = static_cast<float>(right),
          b = static_cast<float>(bottom);
    if (!ClipToDrawArea(&l, &t, &r, &b)) return 0;
    const MASK_SPAN span = OpenMaskSpan(l, t, r, b);
    const int result = EmitBox(l, t, r, b, 0xFFFFFFFFu, BLEND_ROW_INVERT);
    CloseMaskSpan(span);
    return result;
}

int DrawFilledBox(int x1, int y1, int x2, int y2, int r, int g, int b)
{
    if (!IsGraphicsStarted()) return -1;
    if (!DrawStateReady) ResetDrawState(GraphicsSystem.settings.width, GraphicsSystem.settings.height);
    if (GraphDrawState.AreaEmpty) return 0;
    auto clamp = [](int v) { return v < 0 ? 0 : v > 255 ? 255 : v; };
    // Either pair of opposite corners is accepted. After sorting, x2 and y2 are exclusive, so a
    // box from 10 to 20 is 10 pixels wide.
    if (x1 > x2) { const int t = x1; x1 = x2; x2 = t; }
    if (y1 > y2) { const int t = y1; y1 = y2; y2 = t; }
    float l = static_cast<float>(x1), t = static_cast<float>(y1), rr = static_cast<float>(x2), bb = static_cast<float>(y2);
    if (!ClipToDrawArea(&l, &t, &rr, &bb)) return 0;
    // The brightness is multiplied in here because the box brings its own colour and does not use
    // the packed Diffuse value. 200 at brightness 128 gives 25600 / 255 = 100, rounded down.
    const int cr = clamp(r) * GraphDrawState.BrightR / 255;
    const int cg = clamp(g) * GraphDrawState.BrightG / 255;
    const int cb = clamp(b) * GraphDrawState.BrightB / 255;
    int mode = GraphDrawState.BlendMode;
    // -1 is no table row; it marks a subtraction that the device cannot do in one pass. Other
    // modes use their own number as the row.
    int row = mode == BLEND_SUB ? ((!Hardware() || GraphicsSystem.caps.blendOperation) ? BLEND_ROW_SUBTRACT : -1) : mode;
    const MASK_SPAN span = OpenMaskSpan(l, t, rr, bb);
    int result;
    if (row == -1) { // no device subtraction: invert, add, invert
        EmitBox(l, t, rr, bb, 0xFFFFFFFFu, BLEND_ROW_INVERT);
        EmitBox(l, t, rr, bb, DiffuseFor(mode, GraphDrawState.BlendParam, cr, cg, cb), BLEND_ROW_ADD);
        result = EmitBox(l, t, rr, bb, 0xFFFFFFFFu, BLEND_ROW_INVERT);
    } else {
        result = EmitBox(l, t, rr, bb, DiffuseFor(mode, GraphDrawState.BlendParam, cr, cg, cb), row);
    }
    CloseMaskSpan(span);
    return result;
}

} // namespace Zorvik
