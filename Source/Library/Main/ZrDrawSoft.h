// ZrDrawSoft: the software renderer of 2D drawing (triangles into MEMIMGs
// with the fixed-function texture stages and blending emulated). See
// ZrDrawSoft.cpp.
#ifndef ZR_DRAW_SOFT_H
#define ZR_DRAW_SOFT_H

#include "ZrGraphicsHardware.h"
#include "ZrMemImg.h"

namespace Zorvik {

struct SOFT_DRAW {
    MEMIMG* dest;
    MEMIMG_RECT clip;        // the draw area (right, bottom exclusive)
    const MEMIMG* source;    // the graph's image; null for untextured triangles
    int transFlag;           // colour-keyed sources skip their key colour
    int paletteKey;          // palette sources: the transparent index, -1 none
    HW_BLEND_STATE blend;
    // Blend-graph draws: the alpha of every destination pixel is multiplied by
    // this map's byte at (x - blendX, y - blendY), held at its edges; null: none.
    const uint8_t* blendAlpha;
    int blendWidth, blendHeight, blendX, blendY;
};

// Triangle list of count vertices (positions with the half-pixel offset
// applied, u and v over the source view, diffuse colour of each triangle's
// first vertex). 0, or -1 for invalid images.
int SoftDrawTriangles(const SOFT_DRAW* draw, const HW_VERTEX_2D* vertices, int count);

} // namespace Zorvik

#endif
