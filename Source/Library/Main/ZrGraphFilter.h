// ZrGraphFilter: graph filters. ApplyGraphFilter goes through RunGraphFilter,
// which clips the areas, reads the filter's arguments and runs the filter in
// software (ZrGraphFilterSoft: integer arithmetic on 32-bit B, G, R, A
// pixels) or, when the device can, through pixel shaders. The arguments are
// turned into one FILTER_PLAN of derived integers that both paths use, so the
// two compute from the same numbers.
//
// Depends on ZrGraphics (graph records, reads and transfers), ZrBaseImage,
// ZrLog. Sources and destinations are graph or shadow-map handles (a shadow
// map's red channel holds its depth x 255). Limits: the graph-blend family
// is not run.
#ifndef ZR_GRAPH_FILTER_H
#define ZR_GRAPH_FILTER_H

#include "ZrBaseImage.h"

#include <stdarg.h>
#include <stdint.h>

namespace Zorvik {

enum {
    FILTER_TYPE_COUNT = 11,
    FILTER_ARG_MAX = 5,
    FILTER_GAUSS_WEIGHTS_MAX = 16,
    FILTER_COMPARE_LESS = 2,     // D3DCMP_LESS
    FILTER_COMPARE_GREATER = 5,  // D3DCMP_GREATER
};

// Y4096 = 1224 R + 2404 G + 466 B: luminance in 12-bit fixed point.
inline int FilterLuminance(int r, int g, int b)
{
    return 1224 * r + 2404 * g + 466 * b;
}

// The filter's arguments after scaling, as the integers both paths use.
// Pixels are 0xAARRGGBB.
struct FILTER_PLAN {
    int type;
    int args[FILTER_ARG_MAX];   // as given
    // Mono
    int monoOffset[3];          // R, G, B offsets added to Y4096
    // Gauss
    int gaussWidth;             // 8, 16 or 32
    int gaussCopy;              // the variance is 0: a plain copy
    int gaussWeights[FILTER_GAUSS_WEIGHTS_MAX]; // 16.16 fixed point, gaussWidth / 2 of them
    float gaussFloatWeights[FILTER_GAUSS_WEIGHTS_MAX];
    // Down scale
    int divisor;                // 2, 4 or 8
    int divisorShift;           // 2, 4 or 6
    // Bright clip and two colour: the threshold against Y4096
    int threshold;
    int compare;
    int fill;
    uint32_t fillPixel;
    uint32_t lowPixel, highPixel;
    // HSB
    int hsbMode;
    int hueOffset;              // L: 1/256 sextant steps
    int saturationScale;        // Sm
    int brightScale;            // Bm
    // Level
    int levelLow, levelHigh, levelOutLow, levelOutHigh; // lo8, hi8, olo8, ohi8
    const int* gammaTable;      // 256 entries
    // Gradient map
    const uint32_t* gradient;   // 256 pixels
};

// The screen's colour codes decoded into 0..255 channels.
void DecodeScreenColorCode(uint32_t code, int* r, int* g, int* b);

// The most arguments a filter type takes after the type; -1 for an unknown type.
int FilterArgCount(int type);
// Takes the type's arguments from the list into values (FILTER_ARG_MAX,
// zero where none was read): the bright clip's fill colour and alpha only
// when its fill flag is 1. The count read.
int ReadFilterArgs(int type, va_list* args, int* values);
// Scales the arguments into the plan (gradient and colour codes excluded:
// the frame fills those). -1 for arguments the filter refuses.
int PrepareFilterPlan(int type, const int* args, FILTER_PLAN* plan);

// Software path: the filter on a 32-bit ARGB8 image s into d. d has the
// destination size (s's, or s's divided for the down scale) and, for the
// bright clip without fill, already holds the pixels to keep. 0 or -1.
int RunSoftwareFilter(const FILTER_PLAN* plan, const BaseImage* s, BaseImage* d);

// The general routine behind ApplyGraphFilter (blend family not run).
struct GRAPH_FILTER_REQUEST {
    int blendFlag;
    int source;
    int blend;
    int dest;
    int blendRatio;
    int type;
    int x1, y1, x2, y2;         // source rectangle, right and bottom exclusive
    int blendX, blendY;
    int flag;
    int destX, destY;
};
int RunGraphFilter(const GRAPH_FILTER_REQUEST* request, va_list args);

// The device path of the filters (installed by the graphics start when pixel
// shaders work; null otherwise). It returns 0, -1 on failure, or 1 when it
// declines the call so that the software path runs.
struct GRAPH_FILTER_AREA {
    int source, dest;
    int srcX, srcY, width, height; // clipped source area
    int destX, destY;
    int destWidth, destHeight;     // the area written
};
extern int (*GraphFilterDeviceRoutine)(const FILTER_PLAN* plan, const GRAPH_FILTER_AREA* area);

// ZrGraphFilterShader: the device path. Install before the graphics start
// (HTYPE_SHADER records); the start checks the shaders (or logs that filters
// stay in software) and the first filter on the device runs the self-test; a
// device reset releases the shaders, which come back on first use.
int InstallGraphFilterModule();
int StartFilterDevicePath();
void ReleaseFilterShaders();
int IsFilterDevicePathAvailable();
// A shader of the library's set (FSH_*) made on first use; null without
// pixel shaders or when it cannot be made (logged).
struct HW_SHADER;
HW_SHADER* GetLibraryShader(int id);
int IsFilterInPlaceTrusted();

} // namespace Zorvik

#endif
