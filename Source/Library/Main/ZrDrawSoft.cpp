// ZrDrawSoft: the software renderer of 2D drawing. Rasterises the same
// triangles the hardware path sends to the device (screen positions already
// offset by half a pixel, so pixel centres sit on integer coordinates, with
// the top-left fill rule) into a MEMIMG, and computes each pixel the way the
// fixed-function pipeline does: the texture stage combination of the blend
// row, then the blend factors and operation. Point sampling.
//
// Depends on ZrMemImg (views and stores), ZrGraphicsHardware (vertex and
// blend-state records). Limits: destination types RGB565 and XRGB8;
// sources of every MEMIMG type; results within 1 per channel of the exact
// formula (16-bit destinations: within their own precision).
#include "ZrDrawSoft.h"

#include <math.h>
#include <stddef.h>

#include <initializer_list>

namespace Zorvik {

namespace {

// Factor switches on these numbers, so they must equal the sourceFactor and destFactor values
// stored in HW_BLEND_STATE. Counting starts at 1, so a zeroed field matches no name and ends in
// Factor's default.
enum { BL_ZERO = 1, BL_ONE, BL_SRCCOLOR, BL_INVSRCCOLOR, BL_SRCALPHA, BL_INVSRCALPHA, BL_DESTALPHA,
       BL_INVDESTALPHA, BL_DESTCOLOR, BL_INVDESTCOLOR };
// OP_ADD is not tested by name: BlendChannel treats every operation other than 2 to 5 as an
// addition.
enum { OP_ADD = 1, OP_SUBTRACT = 2, OP_REVSUBTRACT = 3, OP_MIN = 4, OP_MAX = 5 };

// Multiplies two values of 0 to 255 where 255 stands for one; the 127 rounds to nearest. 255 keeps
// the other value unchanged: 255 * 128 = 32640, plus 127, over 255 gives 128.
inline int Mul255(int a, int b) { return (a * b + 127) / 255; }

// Channels are 0 to 255 but held as int, so intermediate sums and products can pass 255 before
// they are clamped.
struct Rgba { int r, g, b, a; };

// Reads a source texel; returns 0 when it is the colour key of a transparent draw.
inline int FetchTexel(const SOFT_DRAW* d, int x, int y, Rgba* out)
{
    // x and y count from the view's own first pixel while the pitch belongs to the store. The
    // caller must have clamped both to the view, as RasterTriangle does.
    const MEMIMG_STORE* s = d->source->store;
    const uint8_t* row = d->source->pixels + static_cast<ptrdiff_t>(y) * s->pitch;
    if (s->usePalette) {
        const int index = row[x];
        // Palette images are keyed by index, not by colour, so another entry of the same colour is
        // still drawn. A paletteKey of -1 equals no byte and switches the key off.
        if (d->transFlag && index == d->paletteKey) return 0;
        if (s->colorType == MEMIMG_TYPE_RGB565) {
            const uint16_t v = reinterpret_cast<const uint16_t*>(s->paletteBlock)[index];
            // Widens 5 or 6 bits to 8 so that the ends stay exact: 0 gives 0, 31 gives 255, and 16
            // gives 4080 / 31 = 131.
            out->r = ((v >> 11) & 0x1F) * 255 / 31;
            out->g = ((v >> 5) & 0x3F) * 255 / 63;
            out->b = (v & 0x1F) * 255 / 31;
        } else {
            const uint32_t v = reinterpret_cast<const uint32_t*>(s->paletteBlock)[index];
            out->r = (v >> 16) & 0xFF;
            out->g = (v >> 8) & 0xFF;
            out->b = v & 0xFF;
        }
        out->a = 255;
        return 1;
    }
    switch (s->colorType) {
    case MEMIMG_TYPE_RGB565: {
        uint32_t v;
        if (s->useAlpha) {
            // With alpha this type takes 32 bits a pixel: the 565 colour in the low 16 bits and
            // the alpha in bits 16 to 23. Such images skip the colour key test, as their alpha
            // already says what shows.
            v = reinterpret_cast<const uint32_t*>(row)[x];
            out->a = (v >> 16) & 0xFF;
        } else {
            v = reinterpret_cast<const uint16_t*>(row)[x];
            out->a = 255;
            if (d->transFlag && (v & 0xFFFF) == (s->colorKey & 0xFFFF)) return 0;
        }
        out->r = ((v >> 11) & 0x1F) * 255 / 31;
        out->g = ((v >> 5) & 0x3F) * 255 / 63;
        out->b = (v & 0x1F) * 255 / 31;
        return 1;
    }
    case MEMIMG_TYPE_XRGB8: {
        const uint32_t v = reinterpret_cast<const uint32_t*>(row)[x];
        if (s->useAlpha) {
            out->a = v >> 24;
        } else {
            out->a = 255;
            if (d->transFlag && (v & 0xFFFFFF) == (s->colorKey & 0xFFFFFF)) return 0;
        }
        out->r = (v >> 16) & 0xFF;
        out->g = (v >> 8) & 0xFF;
        out->b = v & 0xFF;
        return 1;
    }
    case MEMIMG_TYPE_GRAY8:
        out->r = out->g = out->b = row[x];
        out->a = 255;
        return 1;
    default: {
        // The remaining types are read as 16-bit grey and cut to the high byte, so 0x80FF becomes
        // 0x80.
        const int v = reinterpret_cast<const uint16_t*>(row)[x] >> 8;
        out->r = out->g = out->b = v;
        out->a = 255;
        return 1;
    }
    }
}

// Chooses the layout by pixel size alone: two bytes are taken as RGB565, anything else as 32-bit
// XRGB.
inline void ReadDest(const MEMIMG* dest, int x, int y, Rgba* out)
{
    const MEMIMG_STORE* s = dest->store;
    const uint8_t* row = dest->pixels + static_cast<ptrdiff_t>(y) * s->pitch;
    if (s->pixelBytes == 2) {
        const uint16_t v = reinterpret_cast<const uint16_t*>(row)[x];
        out->r = ((v >> 11) & 0x1F) * 255 / 31;
        out->g = ((v >> 5) & 0x3F) * 255 / 63;
        out->b = (v & 0x1F) * 255 / 31;
    } else {
        const uint32_t v = reinterpret_cast<const uint32_t*>(row)[x];
        out->r = (v >> 16) & 0xFF;
        out->g = (v >> 8) & 0xFF;
        out->b = v & 0xFF;
    }
    out->a = 255; // screens and plain targets have no alpha: it reads as one
}

// Channels must lie in 0 to 255, or they would spill into the neighbouring bit field. Rounding to
// nearest undoes ReadDest's widening: 131 * 31 = 4061, plus 127, over 255 gives back 16.
inline void WriteDest(const MEMIMG* dest, int x, int y, const Rgba& c)
{
    const MEMIMG_STORE* s = dest->store;
    uint8_t* row = dest->pixels + static_cast<ptrdiff_t>(y) * s->pitch;
    if (s->pixelBytes == 2) {
        reinterpret_cast<uint16_t*>(row)[x] =
            static_cast<uint16_t>(((c.r * 31 + 127) / 255) << 11 | ((c.g * 63 + 127) / 255) << 5 | ((c.b * 31 + 127) / 255));
    } else {
        uint32_t* p = reinterpret_cast<uint32_t*>(row) + x;
        // A store with alpha takes the source alpha unblended; without alpha the top byte already
        // in memory is preserved.
        const uint32_t alpha = s->useAlpha ? static_cast<uint32_t>(c.a) << 24 : (*p & 0xFF000000u);
        *p = alpha | static_cast<uint32_t>(c.r) << 16 | static_cast<uint32_t>(c.g) << 8 | static_cast<uint32_t>(c.b);
    }
}

// Factors are scaled so that 255 is one. The two destination alpha cases are constants because
// ReadDest reports that alpha as 255.
inline int Factor(int factor, int channelSrc, int srcAlpha, int channelDest)
{
    switch (factor) {
    case BL_ZERO: return 0;
    case BL_ONE: return 255;
    case BL_SRCCOLOR: return channelSrc;
    case BL_INVSRCCOLOR: return 255 - channelSrc;
    case BL_SRCALPHA: return srcAlpha;
    case BL_INVSRCALPHA: return 255 - srcAlpha;
    case BL_DESTALPHA: return 255;
    case BL_INVDESTALPHA: return 0;
    case BL_DESTCOLOR: return channelDest;
    case BL_INVDESTCOLOR: return 255 - channelDest;
    default: return 255;
    }
}

// Both products stay at 255 times scale and are rounded once, at the end. With s 200, alpha 128,
// dst 100 and the source alpha and inverse source alpha factors: 200 * 128 + 100 * 127 = 38300,
// which gives 150.
inline int BlendChannel(const HW_BLEND_STATE& b, int s, int alpha, int dst)
{
    const int sf = Factor(b.sourceFactor, s, alpha, dst);
    const int df = Factor(b.destFactor, s, alpha, dst);
    int n;
    switch (b.operation) {
    case OP_SUBTRACT: n = s * sf - dst * df; break;
    case OP_REVSUBTRACT: n = dst * df - s * sf; break;
    // Minimum and maximum ignore both factors; the 255 only brings the value to the scale of the
    // other cases.
    case OP_MIN: n = (s < dst ? s : dst) * 255; break;
    case OP_MAX: n = (s > dst ? s : dst) * 255; break;
    default: n = s * sf + dst * df; break;
    }
    // Subtraction can go below zero and addition above 255, so both ends are clamped here.
    if (n <= 0) return 0;
    n = (n + 127) / 255;
    return n > 255 ? 255 : n;
}

// The texture stages of the blend row: texel and diffuse colour into the
// colour and alpha that reach the blender.
inline void CombineStages(const HW_BLEND_STATE& b, const Rgba& t, const Rgba& df, Rgba* out)
{
    // Variants 2 and 5 invert the texel colour, 3 and 6 quadruple the modulated colour. A variant
    // can also have a second step after the alpha is known, further down.
    const int complement = b.stageVariant == 2 || b.stageVariant == 5;
    const int times4 = b.stageVariant == 3 || b.stageVariant == 6;
    int c[3] = {t.r, t.g, t.b};
    const int dc[3] = {df.r, df.g, df.b};
    for (int i = 0; i < 3; i++) {
        int v = complement ? 255 - c[i] : c[i];
        if (times4) {
            // Saturates instead of wrapping: texel 128 with diffuse 128 gives 64, times 4 is 256,
            // held at 255.
            v = Mul255(v, dc[i]) * 4;
            if (v > 255) v = 255;
        } else if (b.colorModulate) {
            v = Mul255(v, dc[i]);
        } else if ((b.stageVariant == 4 || b.stageVariant == 5) && b.alphaModulate) {
            // Variants 4 and 5 scale the colour by the diffuse alpha. This branch serves them when
            // the diffuse colour is not used; with colorModulate set the same scaling follows
            // after the alpha step, so it is applied once either way.
            v = Mul255(v, df.a);
        }
        c[i] = v;
    }
    // Without texture alpha the diffuse alpha is used alone, whatever alphaModulate says.
    const int alpha = b.textureAlpha ? (b.alphaModulate ? Mul255(t.a, df.a) : t.a) : df.a;
    // Fades the colour towards white as alpha falls, so that a multiplying blend leaves the
    // destination alone at alpha 0. Colour 100 with alpha 128 gives 50 + 127 = 177.
    if (b.stageVariant == 1) {
        for (int i = 0; i < 3; i++) c[i] = Mul255(c[i], alpha) + Mul255(255, 255 - alpha);
    } else if (b.alphaModulate && ((b.stageVariant == 4 || b.stageVariant == 5) && b.colorModulate)) {
        for (int i = 0; i < 3; i++) c[i] = Mul255(c[i], df.a);
    } else if (b.alphaModulate && b.stageVariant == 6) {
        for (int i = 0; i < 3; i++) c[i] = Mul255(c[i], df.a);
    }
    out->r = c[0];
    out->g = c[1];
    out->b = c[2];
    out->a = alpha;
}

// The value at a point, divided by the doubled triangle area, is the weight of the vertex opposite
// the edge.
struct Edge {
    double a, b, c; // a * x + b * y + c, positive inside
    int inclusive;  // top or left edge: points on it are inside
};

// The value equals dx * (y - y0) - dy * (x - x0). With clockwise winding and y growing downwards,
// a top edge runs to the right and a left edge runs upwards, which is what inclusive tests.
Edge MakeEdge(double x0, double y0, double x1, double y1)
{
    Edge e;
    const double dx = x1 - x0, dy = y1 - y0;
    e.a = -dy;
    e.b = dx;
    e.c = dy * x0 - dx * y0;
    e.inclusive = (dy == 0 && dx > 0) || dy < 0;
    return e;
}

// Two triangles of a quad run along their shared edge in opposite directions, so just one of them
// owns the pixels exactly on it. Without this a blended quad would show its diagonal drawn twice
// or left open.
inline int Inside(const Edge& e, double value)
{
    return value > 0 || (value == 0 && e.inclusive);
}

// Scans the clipped bounding box and tests each pixel centre against the three edges. The same
// edge values then serve as interpolation weights for u and v.
void RasterTriangle(const SOFT_DRAW* d, const HW_VERTEX_2D* v0, const HW_VERTEX_2D* v1, const HW_VERTEX_2D* v2)
{
    // Twice the signed area. It is also the sum of the three edge values at any point, so dividing
    // by it makes the weights add up to one; the zero test rejects flat triangles before that
    // division.
    double area = (static_cast<double>(v1->x) - v0->x) * (static_cast<double>(v2->y) - v0->y) -
                  (static_cast<double>(v1->y) - v0->y) * (static_cast<double>(v2->x) - v0->x);
    if (area == 0) return;
    // Has to come before the edges are built, because Inside and the fill rule assume this
    // winding. v0 stays in place, since its diffuse colour is used for the whole triangle.
    if (area < 0) { // make the winding clockwise on screen (positive here)
        const HW_VERTEX_2D* t = v1;
        v1 = v2;
        v2 = t;
        area = -area;
    }
    const Edge e0 = MakeEdge(v1->x, v1->y, v2->x, v2->y); // weight of v0
    const Edge e1 = MakeEdge(v2->x, v2->y, v0->x, v0->y); // weight of v1
    const Edge e2 = MakeEdge(v0->x, v0->y, v1->x, v1->y); // weight of v2

    double minX = v0->x, maxX = v0->x, minY = v0->y, maxY = v0->y;
    for (const HW_VERTEX_2D* v : {v1, v2}) {
        if (v->x < minX) minX = v->x;
        if (v->x > maxX) maxX = v->x;
        if (v->y < minY) minY = v->y;
        if (v->y > maxY) maxY = v->y;
    }
    // Pixel centres are integers, so a span from 9.5 to 19.5 covers pixels 10 to 19. The loops
    // include right and bottom, hence the minus 1 on the exclusive clip edges.
    int left = static_cast<int>(ceil(minX)), right = static_cast<int>(floor(maxX));
    int top = static_cast<int>(ceil(minY)), bottom = static_cast<int>(floor(maxY));
    if (left < d->clip.left) left = d->clip.left;
    if (top < d->clip.top) top = d->clip.top;
    if (right > d->clip.right - 1) right = d->clip.right - 1;
    if (bottom > d->clip.bottom - 1) bottom = d->clip.bottom - 1;
    if (left > right || top > bottom) return;

    const int srcW = d->source != nullptr ? d->source->width : 1;
    const int srcH = d->source != nullptr ? d->source->height : 1;
    const Rgba diffuse = {static_cast<int>((v0->diffuse >> 16) & 0xFF), static_cast<int>((v0->diffuse >> 8) & 0xFF),
                          static_cast<int>(v0->diffuse & 0xFF), static_cast<int>(v0->diffuse >> 24)};
    for (int y = top; y <= bottom; y++) {
        for (int x = left; x <= right; x++) {
            const double w0 = e0.a * x + e0.b * y + e0.c;
            const double w1 = e1.a * x + e1.b * y + e1.c;
            const double w2 = e2.a * x + e2.b * y + e2.c;
            if (!Inside(e0, w0) || !Inside(e1, w1) || !Inside(e2, w2)) continue;
            // Untextured triangles use an opaque white texel, which leaves the diffuse colour
            // unchanged where the stages modulate.
            Rgba texel = {255, 255, 255, 255};
            if (d->source != nullptr) {
                const double u = (w0 * v0->u + w1 * v1->u + w2 * v2->u) / area;
                const double v = (w0 * v0->v + w1 * v1->v + w2 * v2->v) / area;
                // u and v run from 0 to 1 over the view. A u of exactly 1 on a 64 pixel wide view
                // gives column 64 and is held at 63, which also keeps FetchTexel inside the image.
                int tx = static_cast<int>(floor(u * srcW));
                int ty = static_cast<int>(floor(v * srcH));
                tx = tx < 0 ? 0 : tx >= srcW ? srcW - 1 : tx;
                ty = ty < 0 ? 0 : ty >= srcH ? srcH - 1 : ty;
                if (!FetchTexel(d, tx, ty, &texel)) continue;
            }
            Rgba color;
            CombineStages(d->blend, texel, diffuse, &color);
            if (d->blendAlpha != nullptr) {
                // Positions outside the map use its nearest edge byte. Just the alpha is scaled,
                // so the map affects colour through the alpha blend factors.
                int bx = x - d->blendX, by = y - d->blendY;
                bx = bx < 0 ? 0 : bx >= d->blendWidth ? d->blendWidth - 1 : bx;
                by = by < 0 ? 0 : by >= d->blendHeight ? d->blendHeight - 1 : by;
                color.a = Mul255(color.a, d->blendAlpha[static_cast<ptrdiff_t>(by) * d->blendWidth + bx]);
            }
            // The destination is read right before it is written, so later triangles of the list
            // blend over earlier ones. color.a is left as it was, and WriteDest may store it.
            if (d->blend.enable) {
                Rgba dst;
                ReadDest(d->dest, x, y, &dst);
                color.r = BlendChannel(d->blend, color.r, color.a, dst.r);
                color.g = BlendChannel(d->blend, color.g, color.a, dst.g);
                color.b = BlendChannel(d->blend, color.b, color.a, dst.b);
            }
            WriteDest(d->dest, x, y, color);
        }
    }
}

} // namespace

int SoftDrawTriangles(const SOFT_DRAW* draw, const HW_VERTEX_2D* vertices, int count)
{
    if (draw == nullptr || draw->dest == nullptr || !IsMemImgValid(draw->dest)) return -1;
    if (draw->source != nullptr && !IsMemImgValid(draw->source)) return -1;
    // Works on a copy so the clip can be cut to the destination without touching the caller's
    // record. This cut is what keeps the writes of RasterTriangle inside the image.
    SOFT_DRAW d = *draw;
    if (d.clip.left < 0) d.clip.left = 0;
    if (d.clip.top < 0) d.clip.top = 0;
    if (d.clip.right > d.dest->width) d.clip.right = d.dest->width;
    if (d.clip.bottom > d.dest->height) d.clip.bottom = d.dest->height;
    // Nothing to draw counts as success, not as an error.
    if (d.clip.left >= d.clip.right || d.clip.top >= d.clip.bottom) return 0;
    // One or two vertices left over at the end are ignored: a count of 7 draws two triangles.
    for (int i = 0; i + 2 < count; i += 3) RasterTriangle(&d, &vertices[i], &vertices[i + 1], &vertices[i + 2]);
    return 0;
}

} // namespace Zorvik
