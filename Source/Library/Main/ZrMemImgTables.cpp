// ZrMemImgTables: the lookup tables of the software blitters, which replace
// divisions by 255 and 63 in their inner loops, and the blend-image table.
// The tables are static (about 1.8 MB in all) and built once by StartMemImg.
//
// Depends on nothing but ZrMemImg.h.
#include "ZrMemImg.h"

namespace Zorvik {

int32_t MemImgSignedTable[256][511];
int32_t MemImgMulTable[256][256];
int32_t MemImgBlend6Table[64][64][64];

namespace {

bool TablesBuilt;
int32_t BlendTable[256];

} // namespace

int StartMemImg()
{
    if (TablesBuilt) return 0;
    for (int i = 0; i < 256; ++i)
        for (int d = -255; d <= 255; ++d) MemImgSignedTable[i][d + 255] = d * i / 255; // C++ truncates toward zero
    for (int c = 0; c < 256; ++c)
        for (int v = 0; v < 256; ++v) MemImgMulTable[c][v] = v * c / 255;
    for (int k = 0; k < 64; ++k)
        for (int a = 0; a < 64; ++a)
            for (int b = 0; b < 64; ++b) MemImgBlend6Table[k][a][b] = (a * k + b * (63 - k)) / 63;
    TablesBuilt = true;
    return 0;
}

int IsMemImgStarted() { return TablesBuilt ? 1 : 0; }

int BuildBlendTable(int border, int range)
{
    if (range < 0) return -1;
    const int64_t rangePlus = static_cast<int64_t>(range) + 1;
    const int64_t borderScaled = static_cast<int64_t>(border) * (65536 / rangePlus + 256) / 256;
    for (int i = 0; i < 256; ++i) {
        int64_t value = static_cast<int64_t>(i) * 256 / rangePlus - borderScaled + 256;
        if (value > 255) value = 255;
        if (value < 0) value = 0;
        BlendTable[i] = static_cast<int32_t>(value);
    }
    return 0;
}

const int32_t* GetMemImgBlendTable() { return BlendTable; }

} // namespace Zorvik
