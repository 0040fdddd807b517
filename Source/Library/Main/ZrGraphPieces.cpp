// ZrGraphPieces: the device-free arithmetic of graph handles: which texture
// format a request needs, how an image is divided into texture pieces, and
// the draw pieces (quads with texture coordinates) of a graph's rectangle.
//
// Depends on nothing but ZrGraphics.h's records. Limits: at most 32 pieces
// per axis (sizes are at least 1, so only absurd maxima could get there).
#include "ZrGraphics.h"

namespace Zorvik {

namespace {

const int AXIS_PIECE_MAX = 32;

int Append(int* sizes, int* count, int value)
{
    if (*count >= AXIS_PIECE_MAX) return -1;
    sizes[(*count)++] = value;
    return 0;
}

} // namespace

int DivideTextureSize(int size, int forcePow2, int maximum, const TEXTURE_CAPS* caps, int* sizes)
{
    int max = maximum > 0 ? maximum : caps->MaxTextureSize;
    if (max <= 0) max = 256;
    int count = 0;

    const int devicePow2 = caps->Pow2Only && !caps->NonPow2Conditional;
    if (!forcePow2 && !devicePow2 && size <= max) {
        sizes[0] = size < 1 ? 1 : size;
        return 1;
    }
    if (size <= 1) {
        sizes[0] = 1;
        return 1;
    }
    int e = max;
    while (e > 1 && e > size) e /= 2;
    if (static_cast<long long>(e) * 2 <= max) {
        sizes[0] = e >= size ? e : e * 2;
        return 1;
    }
    for (;;) {
        if (Append(sizes, &count, e) != 0) return -1;
        size -= e;
        if (size <= 0) break;
        if (size > e * 3 / 4 && e < max) {
            sizes[count - 1] = e * 2;
            break;
        }
        while (e > 1 && e > size) e /= 2;
    }
    if (count >= 2 && sizes[count - 1] == sizes[count - 2] &&
        static_cast<long long>(sizes[count - 1]) * 2 <= max) {
        sizes[count - 2] *= 2;
        count--;
    }
    return count;
}

int ChooseTextureFormat(const TEXFMT_DESC* desc)
{
    const int bits = desc->ChannelBits;
    const int depth = desc->ColorBits;
    if (desc->SourceColorType >= 1 && desc->SourceColorType <= 5) return 5 + desc->SourceColorType;
    if (desc->ChannelCount == 1) {
        const int b = bits != 0 ? bits : depth;
        if (desc->FloatType) return b < 32 ? TEXFMT_DRAW_ONE_F16 : TEXFMT_DRAW_ONE_F32;
        return b < 16 ? TEXFMT_DRAW_ONE_I8 : TEXFMT_DRAW_ONE_I16;
    }
    if (desc->ChannelCount == 2) {
        if (desc->FloatType) {
            if (bits == 0) return depth < 64 ? TEXFMT_DRAW_TWO_F16 : TEXFMT_DRAW_TWO_F32;
            return bits < 32 ? TEXFMT_DRAW_TWO_F16 : TEXFMT_DRAW_TWO_F32;
        }
        if (bits == 0) return depth < 32 ? TEXFMT_DRAW_TWO_I8 : TEXFMT_DRAW_TWO_I16;
        return bits < 16 ? TEXFMT_DRAW_TWO_I8 : TEXFMT_DRAW_TWO_I16;
    }
    if (desc->FloatType) {
        if (bits == 0) return TEXFMT_DRAW_ABGR_F16 + depth / 128;
        return bits < 32 ? TEXFMT_DRAW_ABGR_F16 : TEXFMT_DRAW_ABGR_F32;
    }
    if (bits > 8) return TEXFMT_DRAW_ABGR_I16;
    const int is16 = depth == 16;
    if (desc->Drawable) {
        if (!desc->AlphaChannel && !desc->AlphaTest) return is16 ? TEXFMT_DRAW_RGB16 : TEXFMT_DRAW_RGB32;
        return TEXFMT_DRAW_ALPHA_RGB32;
    }
    if (desc->AlphaChannel) return is16 ? TEXFMT_ALPHA_RGB16 : TEXFMT_ALPHA_RGB32;
    if (desc->AlphaTest) return is16 ? TEXFMT_ALPHATEST_RGB16 : TEXFMT_ALPHATEST_RGB32;
    return is16 ? TEXFMT_RGB16 : TEXFMT_RGB32;
}

int BuildTexturePieces(int width, int height, int forcePow2, int maximum, const TEXTURE_CAPS* caps,
                       GRAPH_TEXPIECE* pieces, int maxPieces)
{
    int columns[AXIS_PIECE_MAX];
    int rows[AXIS_PIECE_MAX];
    const int columnCount = DivideTextureSize(width, forcePow2, maximum, caps, columns);
    const int rowCount = DivideTextureSize(height, forcePow2, maximum, caps, rows);
    if (columnCount <= 0 || rowCount <= 0) return -1;

    int count = 0;
    auto add = [&](int x, int y, int w, int h) -> int {
        const int usedW = w < width - x ? w : width - x;
        const int usedH = h < height - y ? h : height - y;
        if (usedW <= 0 || usedH <= 0) return 0; // a square split can reach past the image
        if (pieces != nullptr) {
            if (count >= maxPieces) return -1;
            GRAPH_TEXPIECE& p = pieces[count];
            p.Objects = nullptr;
            p.X = x;
            p.Y = y;
            p.TexWidth = w;
            p.TexHeight = h;
            p.UsedWidth = usedW;
            p.UsedHeight = usedH;
        }
        count++;
        return 0;
    };

    // Square-only devices: the first square stays in the row order, the rest go last.
    struct Extra { int x, y, side, n, vertical; };
    Extra extras[AXIS_PIECE_MAX * AXIS_PIECE_MAX];
    int extraCount = 0;
    int y = 0;
    for (int r = 0; r < rowCount; r++) {
        int x = 0;
        for (int c = 0; c < columnCount; c++) {
            int w = columns[c];
            int h = rows[r];
            if (caps->SquareOnly && w != h) {
                const int side = w < h ? w : h;
                const int n = (w > h ? w : h) / side;
                extras[extraCount++] = Extra{x, y, side, n, h > w};
                w = h = side;
            }
            if (add(x, y, w, h) != 0) return -1;
            x += columns[c];
        }
        y += rows[r];
    }
    for (int i = 0; i < extraCount; i++) {
        const Extra& e = extras[i];
        for (int k = 1; k < e.n; k++) {
            const int px = e.vertical ? e.x : e.x + k * e.side;
            const int py = e.vertical ? e.y + k * e.side : e.y;
            if (add(px, py, e.side, e.side) != 0) return -1;
        }
    }
    return count;
}

void FillDrawPiece(GRAPH_DRAWPIECE* draw, GRAPH_TEXPIECE* piece, int storeX, int storeY, int width,
                   int height)
{
    draw->Piece = piece;
    if (piece->X > storeX) {
        draw->DstX = piece->X - storeX;
        draw->SrcX = 0;
    } else {
        draw->DstX = 0;
        draw->SrcX = storeX - piece->X;
    }
    if (piece->Y > storeY) {
        draw->DstY = piece->Y - storeY;
        draw->SrcY = 0;
    } else {
        draw->DstY = 0;
        draw->SrcY = storeY - piece->Y;
    }
    const int right = piece->X + piece->UsedWidth < storeX + width ? piece->X + piece->UsedWidth
                                                                    : storeX + width;
    const int bottom = piece->Y + piece->UsedHeight < storeY + height ? piece->Y + piece->UsedHeight
                                                                       : storeY + height;
    draw->Width = right - (storeX + draw->DstX);
    draw->Height = bottom - (storeY + draw->DstY);

    const float x0 = static_cast<float>(draw->DstX);
    const float x1 = static_cast<float>(draw->DstX + draw->Width);
    const float y0 = static_cast<float>(draw->DstY);
    const float y1 = static_cast<float>(draw->DstY + draw->Height);
    const float u0 = static_cast<float>(draw->SrcX) / static_cast<float>(piece->TexWidth);
    const float u1 = static_cast<float>(draw->SrcX + draw->Width) / static_cast<float>(piece->TexWidth);
    const float v0 = static_cast<float>(draw->SrcY) / static_cast<float>(piece->TexHeight);
    const float v1 = static_cast<float>(draw->SrcY + draw->Height) / static_cast<float>(piece->TexHeight);
    const GRAPH_VERTEX vertices[4] = {{x0, y0, u0, v0}, {x1, y0, u1, v0}, {x0, y1, u0, v1}, {x1, y1, u1, v1}};
    for (int i = 0; i < 4; i++) {
        draw->Vertex[i] = vertices[i];
        // y <= H - x * H / W, kept in integers: y * W <= H * (W - x).
        const long long vx = static_cast<long long>(vertices[i].x);
        const long long vy = static_cast<long long>(vertices[i].y);
        draw->Diagonal[i] = vy * width <= static_cast<long long>(height) * (width - vx) ? 1 : 0;
    }
}

} // namespace Zorvik
