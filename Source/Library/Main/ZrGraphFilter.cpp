// ZrGraphFilter: the general filter routine (RunGraphFilter) and its public
// entry ApplyGraphFilter: clipping of the source and destination areas, the
// filter's arguments, the gradient table, the choice between the device path
// and the software frame (read the source, filter, transfer the result).
//
// Depends on ZrGraphics (records, ReadGraphImage, TransferImageToGraph,
// FlushDrawBatch, the shadow maps' reads and transfers), ZrGraphicsScreen
// (mode and screen format), ZrGraphFilterSoft.
// Limits: the graph-blend family is refused.
#include "ZrGraphFilter.h"

#include <Zorvik.h>
#include "ZrGraphics.h"
#include "ZrGraphicsScreen.h"

#include <string.h>

namespace Zorvik {

int (*GraphFilterDeviceRoutine)(const FILTER_PLAN* plan, const GRAPH_FILTER_AREA* area) = nullptr;

namespace {

enum { GRAPH_BLEND_TYPE_MAX = 17 };

int GraphSize(int handle, int* width, int* height)
{
    if (IsShadowMapHandle(handle)) return QueryShadowMapSize(handle, width, height);
    const GraphData* g = GetGraphRecord(handle);
    if (g == nullptr || g->Store == nullptr) return -1;
    *width = g->Width;
    *height = g->Height;
    return 0;
}

void ScreenColorFormat(ColorFormat* format)
{
    if (IsHardwareGraphics()) {
        if (MakeSurfaceColorFormat(GraphicsSystem.device.backBufferFormat, format) != 0) MakeXRGB8Format(format);
        return;
    }
    const MEMIMG* screen = &GraphicsSystem.backScreen;
    if (IsMemImgValid(screen) && screen->store->format != nullptr) {
        *format = *screen->store->format;
        return;
    }
    MakeXRGB8Format(format);
}

// A rectangle of a graph or shadow map as a new ARGB8 image.
int ReadFilterImage(int handle, int left, int top, int width, int height, BaseImage* out)
{
    if (IsShadowMapHandle(handle)) return ReadShadowMapImage(handle, left, top, width, height, out);
    return ReadGraphImage(handle, left, top, width, height, out);
}

// Entry i (255 - i when reversed) is the top row's pixel at column (i * width) >> 8.
int BuildGradientTable(int graph, int reverse, uint32_t* table)
{
    int width, height;
    if (GraphSize(graph, &width, &height) != 0) return -1;
    BaseImage image;
    if (ReadFilterImage(graph, 0, 0, width, height, &image) != 0) return -1;
    const uint32_t* row = static_cast<const uint32_t*>(image.Pixels);
    for (int i = 0; i < 256; ++i) table[reverse ? 255 - i : i] = row[(i * width) >> 8];
    ReleaseImage(&image);
    return 0;
}

// Clips the source rectangle and destination position; 0 when nothing is left.
int ClipFilterArea(const GRAPH_FILTER_REQUEST* r, int divisor, int srcW, int srcH, int dstW, int dstH,
                   GRAPH_FILTER_AREA* area)
{
    int x1 = r->x1, y1 = r->y1, x2 = r->x2, y2 = r->y2;
    int dx = r->destX, dy = r->destY;
    if (x1 < 0) { dx -= x1; x1 = 0; }
    if (y1 < 0) { dy -= y1; y1 = 0; }
    if (x2 > srcW) x2 = srcW;
    if (y2 > srcH) y2 = srcH;
    if (x2 <= x1 || y2 <= y1) return 0;
    int w = (x2 - x1) / divisor, h = (y2 - y1) / divisor;
    if (dx < 0) { x1 -= dx * divisor; w += dx; dx = 0; }
    if (dy < 0) { y1 -= dy * divisor; h += dy; dy = 0; }
    if (w > dstW - dx) w = dstW - dx;
    if (h > dstH - dy) h = dstH - dy;
    if (w <= 0 || h <= 0) return 0;
    area->source = r->source;
    area->dest = r->dest;
    area->srcX = x1;
    area->srcY = y1;
    area->width = w * divisor;
    area->height = h * divisor;
    area->destX = dx;
    area->destY = dy;
    area->destWidth = w;
    area->destHeight = h;
    return 1;
}

int RunSoftwareFrame(const FILTER_PLAN* plan, const GRAPH_FILTER_AREA* a)
{
    BaseImage s, d;
    if (ReadFilterImage(a->source, a->srcX, a->srcY, a->width, a->height, &s) != 0) return -1;
    // The bright clip without fill keeps the destination's pixels where it clips.
    const int keep = plan->type == FILTERTYPE_BRIGHTCLIP && !plan->fill;
    const int made = keep ? ReadFilterImage(a->dest, a->destX, a->destY, a->destWidth, a->destHeight, &d)
                          : CreateARGB8Image(a->destWidth, a->destHeight, &d);
    if (made != 0) {
        ReleaseImage(&s);
        return -1;
    }
    int result = RunSoftwareFilter(plan, &s, &d);
    if (result == 0 && IsShadowMapHandle(a->dest)) {
        result = TransferImageToShadowMap(a->dest, a->destX, a->destY, &d);
    } else if (result == 0) {
        const MEMIMG_RECT whole = {0, 0, d.Width, d.Height};
        result = TransferImageToGraph(&whole, a->destX, a->destY, a->dest, &d, nullptr, 0, 0);
        GraphData* g = GetGraphRecord(a->dest);
        // A software store's planes follow its pixels also after a partial write.
        if (result == 0 && g != nullptr && !g->Store->Desc.Hardware) {
            MEMIMG_STORE* store = g->Store->SoftImage.store;
            if (store->useAlpha && store->plane != nullptr) BuildMemImgPremultipliedPlane(store);
            BuildMemImgSidePlane(store);
        }
    }
    ReleaseImage(&s);
    ReleaseImage(&d);
    return result;
}

} // namespace

void DecodeScreenColorCode(uint32_t code, int* r, int* g, int* b)
{
    ColorFormat format;
    ScreenColorFormat(&format);
    // Each field scaled by 255 / (2^bits - 1), as the pixel decoder widens channels.
    DecodeColor(&format, code, r, g, b, nullptr);
}

int ReadFilterArgs(int type, va_list* args, int* values)
{
    const int count = FilterArgCount(type);
    for (int i = 0; i < FILTER_ARG_MAX; ++i) values[i] = 0;
    for (int i = 0; i < count; ++i) {
        // Without fill the bright clip may be called with three arguments.
        if (type == FILTERTYPE_BRIGHTCLIP && i == 3 && values[2] != 1) return 3;
        values[i] = va_arg(*args, int);
    }
    return count;
}

// Public setting: 0 sends every filter down the software path.
static int UseFilterShaders = 1;

int SetGraphFilterShaders(int flag)
{
    UseFilterShaders = flag != 0;
    return 0;
}

int RunGraphFilter(const GRAPH_FILTER_REQUEST* request, va_list args)
{
    int srcW, srcH, dstW, dstH;
    if (GraphSize(request->source, &srcW, &srcH) != 0 || GraphSize(request->dest, &dstW, &dstH) != 0) return -1;
    if (request->x1 >= request->x2 || request->y1 >= request->y2) return -1;
    if (request->type < 0 || request->type > (request->blendFlag ? GRAPH_BLEND_TYPE_MAX : FILTER_TYPE_COUNT - 1))
        return -1;
    // No public call asks for the graph-blend family.
    if (request->blendFlag) return -1;

    int values[FILTER_ARG_MAX];
    va_list own;
    va_copy(own, args);
    ReadFilterArgs(request->type, &own, values);
    va_end(own);
    FILTER_PLAN plan;
    if (PrepareFilterPlan(request->type, values, &plan) != 0) return -1;

    GRAPH_FILTER_AREA area;
    const int divisor = request->type == FILTERTYPE_DOWNSCALE ? plan.divisor : 1;
    if (!ClipFilterArea(request, divisor, srcW, srcH, dstW, dstH, &area)) return 0;
    const int target = GraphDrawState.Target[0];
    if (target == request->source || target == request->dest) FlushDrawBatch();

    uint32_t gradient[256];
    if (request->type == FILTERTYPE_GRADIENTMAP) {
        if (BuildGradientTable(values[0], values[1], gradient) != 0) return -1;
        plan.gradient = gradient;
    }
    if (UseFilterShaders && GraphFilterDeviceRoutine != nullptr && IsHardwareGraphics()) {
        const int result = GraphFilterDeviceRoutine(&plan, &area);
        if (result != 1) return result;
    }
    return RunSoftwareFrame(&plan, &area);
}

int ApplyGraphFilter(int graph, int type, ...)
{
    int width, height;
    if (GraphSize(graph, &width, &height) != 0) return -1;
    GRAPH_FILTER_REQUEST request;
    memset(&request, 0, sizeof(request));
    request.source = graph;
    request.blend = -1;
    request.dest = graph;
    request.type = type;
    request.x2 = width;
    request.y2 = height;
    va_list args;
    va_start(args, type);
    const int result = RunGraphFilter(&request, args);
    va_end(args);
    return result;
}

unsigned int MakeScreenColorCode(int r, int g, int b)
{
    ColorFormat format;
    ScreenColorFormat(&format);
    // Only the colour fields: the code decodes the same with or without pad bits.
    return EncodeColor(&format, r, g, b, 0) & ~format.PadMask & ~format.AlphaMask;
}

} // namespace Zorvik
