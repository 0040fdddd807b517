// ZrGraphFilterShader: the device path of the graph filters. Filter shaders
// come from the library's shader set (a compressed archive built into the
// library) on first use and live behind HTYPE_SHADER handles; each pass
// draws its source through a shader into the destination or into drawable
// work graphs. The graphics start checks that the shaders can be made (and
// logs when filters stay in software); the self-test of in-place drawing
// with the inversion filter runs before the first filter on the device.
//
// Depends on ZrGraphFilter (plans), ZrGraphics (graphs, transfers),
// ZrGraphicsScreen (caps, start hook), ZrHandle, ZrLog and the hardware
// layer's shader operations. Limits: a source area inside one texture piece
// (others run in software); main thread only.
#include "ZrGraphFilter.h"
#include "ZrGraphFilterShaderSet.h"

#include "Zorvik.h"
#include "ZrGraphics.h"
#include "ZrGraphicsScreen.h"
#include "ZrArchive_.h" // the shader set is an archive in memory
#include "ZrHandleOrigin.h"
#include "ZrLog.h"
#include "ZrMemory.h"

#include <string.h>

namespace Zorvik {

const char* const FilterShaderNames[FILTER_SHADER_COUNT] = {
    "Mono.pso",
    "Gauss_08Pixel_PS.pso",
    "Gauss_16Pixel_PS.pso",
    "Gauss_32Pixel_PS.pso",
    "DownScaleX2.pso",
    "DownScaleX4.pso",
    "DownScaleX8.pso",
    "BrightClipLess.pso",
    "BrightClipFillLess.pso",
    "BrightClipGreater.pso",
    "BrightClipFillGreater.pso",
    "Hsb_RGB_TO_HSB.pso",
    "Hsb_HSB_TO_RGB.pso",
    "Hsb_HSB_HLOCK.pso",
    "Invert.pso",
    "Level.pso",
    "TwoColor.pso",
    "GradientMap.pso",
    "GradientMapRev.pso",
    "PremultipliedAlpha.pso",
    "InterpolatedAlpha.pso",
    "Copy.pso",
    "ShadowMapDepth.pso",
};

namespace {

// Open for the life of the process: opening descrambles the bytes in place.
ARCHIVE ShaderArchive = {};
int ShaderArchiveState = 0; // 0 not tried, 1 open, -1 failed

ARCHIVE* OpenShaderArchive()
{
    if (ShaderArchiveState == 0)
        ShaderArchiveState = OpenArchiveMemory(&ShaderArchive, FilterShaderArchive,
                                               static_cast<size_t>(FilterShaderArchiveSize), 0, 0, nullptr,
                                               nullptr) == 0
                                 ? 1
                                 : -1;
    return ShaderArchiveState == 1 ? &ShaderArchive : nullptr;
}

} // namespace

int ReadFilterShaderSource(int id, char** text, int* length)
{
    *text = nullptr;
    *length = 0;
    ARCHIVE* archive = OpenShaderArchive();
    if (id < 0 || id >= FILTER_SHADER_COUNT || archive == nullptr) return -1;
    char path[64];
    const char* name = FilterShaderNames[id];
    const size_t stem = strlen(name) - 4; // without ".pso"
    if (stem + 5 > sizeof(path)) return -1;
    memcpy(path, name, stem);
    memcpy(path + stem, ".psh", 5);
    ARCSTREAM stream;
    memset(&stream, 0, sizeof(stream));
    if (OpenArchiveStream(&stream, archive, path, 0) != 0) return -1;
    const uint64_t size = stream.File.DataSize;
    char* buffer = size > 0 && size < 0x100000 ? static_cast<char*>(ZR_ALLOC(static_cast<size_t>(size))) : nullptr;
    const int ok = buffer != nullptr && ReadArchiveStream(&stream, buffer, static_cast<size_t>(size)) == size;
    CloseArchiveStream(&stream);
    if (!ok) {
        if (buffer != nullptr) ZR_FREE(buffer);
        return -1;
    }
    *text = buffer;
    *length = static_cast<int>(size);
    return 0;
}

namespace {

struct SHADER_RECORD {
    HandleHeader header;
    HW_SHADER* shader;
};

enum {
    PASS_MAX = 3,
    // Constant registers every filter shader shares.
    CONST_TEXEL = 0,  // 1 / width, 1 / height of sampler 0's texture
    CONST_AREA = 1,   // the source area's first and last texel centres (u1, v1, u2, v2)
    CONST_FILTER = 2, // the filter's own from here
};

struct FILTER_DEVICE_STATE {
    int handles[FILTER_SHADER_COUNT]; // HTYPE_SHADER handle per shader, -1 none
    int available;                    // pixel shaders and the shader set work
    int selfTestPending;              // the device's self-test has not run yet
    int inPlaceTrusted;               // the self-test passed
};

FILTER_DEVICE_STATE Device = {{}, 0, 0, 0};

// One texture area a pass reads or writes.
struct SURFACE_AREA {
    HW_TEXTURE* texture;
    int texWidth, texHeight;
    int x, y, width, height; // inside the texture
    int drawable;
};

// ---- Shader handles -------------------------------------------------------------

void ShaderInit(HandleHeader* record)
{
    reinterpret_cast<SHADER_RECORD*>(record)->shader = nullptr;
}

int ShaderDelete(HandleHeader* record)
{
    SHADER_RECORD* r = reinterpret_cast<SHADER_RECORD*>(record);
    if (r->shader != nullptr && GraphicsHardware != nullptr && GraphicsHardware->ReleasePixelShader != nullptr)
        GraphicsHardware->ReleasePixelShader(r->shader);
    r->shader = nullptr;
    for (int& handle : Device.handles)
        if (handle == record->handle) handle = -1;
    return 0;
}

HW_SHADER* FilterShader(int id)
{
    SHADER_RECORD* r = GetHandleRecordOf<SHADER_RECORD>(Device.handles[id], HTYPE_SHADER);
    if (r != nullptr) return r->shader;
    const GRAPHICS_HARDWARE* hw = GraphicsHardware;
    char* text = nullptr;
    int length = 0;
    HW_SHADER* shader = nullptr;
    if (hw != nullptr && hw->CreatePixelShader != nullptr && ReadFilterShaderSource(id, &text, &length) == 0)
        shader = hw->CreatePixelShader(text, length);
    if (text != nullptr) ZR_FREE(text);
    const int handle = shader != nullptr ? CreateHandle(HTYPE_SHADER, -1) : -1;
    r = GetHandleRecordOf<SHADER_RECORD>(handle, HTYPE_SHADER);
    if (r == nullptr) {
        if (shader != nullptr) hw->ReleasePixelShader(shader);
        WriteLogF("フィルター用シェーダーの作成に失敗しました %s", FilterShaderNames[id]);
        return nullptr;
    }
    r->shader = shader;
    Device.handles[id] = handle;
    return shader;
}

// ---- Areas and work graphs -------------------------------------------------------

// The texture piece of a graph that holds the whole rectangle; -1 when none does.
int GraphArea(int graph, int x, int y, int width, int height, SURFACE_AREA* out)
{
    if (IsShadowMapHandle(graph)) {
        int w = 0, h = 0;
        if (QueryShadowMapSize(graph, &w, &h) != 0 || x < 0 || y < 0 || width > w - x || height > h - y) return -1;
        *out = {GetShadowMapTexture(graph), w, h, x, y, width, height, 1};
        return out->texture != nullptr ? 0 : -1;
    }
    const GraphData* g = GetGraphRecord(graph);
    if (g == nullptr || g->Store == nullptr || !g->Store->Desc.Hardware) return -1;
    const GRAPH_STORE* s = g->Store;
    const int sx = g->StoreX + x, sy = g->StoreY + y;
    for (int i = 0; i < s->PieceCount; ++i) {
        const GRAPH_TEXPIECE& p = s->Pieces[i];
        if (sx < p.X || sy < p.Y || sx + width > p.X + p.UsedWidth || sy + height > p.Y + p.UsedHeight) continue;
        out->texture = static_cast<HW_TEXTURE*>(p.Objects->Texture);
        out->texWidth = p.TexWidth;
        out->texHeight = p.TexHeight;
        out->x = sx - p.X;
        out->y = sy - p.Y;
        out->width = width;
        out->height = height;
        out->drawable = s->Desc.Drawable && s->Desc.MultiSampleCount < 2;
        return out->texture != nullptr ? 0 : -1;
    }
    return -1;
}

// A drawable graph of the area's size; 16-bit float channels when asked.
int MakeWorkGraph(int width, int height, int floatChannels)
{
    GRAPH_CREATE_PARAM param = GraphCreateParam;
    param.DrawValid = 1;
    param.DrawAlphaChannel = 1;
    param.UseZBuffer = 0;
    param.MultiSampleCount = 0;
    param.MultiSampleQuality = 0;
    param.DrawChannelNum = 0;
    param.ChannelBitDepth = 0;
    param.DrawFloatType = floatChannels;
    param.ColorBitDepth = floatChannels ? 64 : 32;
    param.MaxTextureSize = 0;
    LibraryHandleScope libraryOwned;
    const int graph = CreateGraphHandle();
    if (graph < 0 || SetupGraph(&param, graph, width, height, 1, 0, 0, 1, 0) != 0) {
        WriteLogF("作業用描画可能テクスチャの作成に失敗しました Size:%dx%d", width, height);
        return -1;
    }
    return graph;
}

// A graph of the library's own from an image: no colour key, no restore
// source, drawable (with alpha, without a depth buffer) when asked.
int MakeInternalGraph(const BaseImage* image, int drawable)
{
    GRAPH_CREATE_PARAM param = GraphCreateParam;
    param.DrawValid = drawable;
    param.DrawAlphaChannel = 1;
    param.UseZBuffer = 0;
    param.MultiSampleCount = 0;
    param.UseTransColor = 0;
    param.MipMapCount = 0;
    param.MaxTextureSize = 0;
    GRAPH_LOADREQ request;
    InitGraphLoadRequest(&request);
    request.Create = param;
    request.Image = image;
    request.KeepRestoreSource = 0;
    return LoadGraphFromRequest(&request, 0);
}

// A 256 x 1 graph of table pixels (the level and gradient lookups).
int MakeTableGraph(const uint32_t* table)
{
    BaseImage image;
    if (CreateARGB8Image(256, 1, &image) != 0) return -1;
    memcpy(image.Pixels, table, 256 * sizeof(uint32_t));
    const int graph = MakeInternalGraph(&image, 0);
    ReleaseImage(&image);
    return graph;
}

// ---- One pass ----------------------------------------------------------------------

struct PASS {
    int shader;
    const SURFACE_AREA* from;
    const SURFACE_AREA* to;
    float constants[HW_SHADER_CONSTANTS][4];
    int constantCount;
    HW_TEXTURE* lookup;
};

int RunPass(const PASS* pass)
{
    HW_SHADER* shader = FilterShader(pass->shader);
    if (shader == nullptr) return -1;
    HW_SHADER_DRAW draw;
    memset(&draw, 0, sizeof(draw));
    draw.shader = shader;
    draw.target = pass->to->texture;
    draw.left = pass->to->x;
    draw.top = pass->to->y;
    draw.right = pass->to->x + pass->to->width;
    draw.bottom = pass->to->y + pass->to->height;
    draw.textures[0] = pass->from->texture;
    draw.textures[1] = pass->lookup;
    const float tw = static_cast<float>(pass->from->texWidth), th = static_cast<float>(pass->from->texHeight);
    draw.u1 = static_cast<float>(pass->from->x) / tw;
    draw.v1 = static_cast<float>(pass->from->y) / th;
    draw.u2 = static_cast<float>(pass->from->x + pass->from->width) / tw;
    draw.v2 = static_cast<float>(pass->from->y + pass->from->height) / th;
    memcpy(draw.constants, pass->constants, sizeof(draw.constants));
    draw.constantCount = pass->constantCount > CONST_FILTER ? pass->constantCount : CONST_FILTER;
    draw.constants[CONST_TEXEL][0] = 1.0f / tw;
    draw.constants[CONST_TEXEL][1] = 1.0f / th;
    draw.constants[CONST_AREA][0] = (static_cast<float>(pass->from->x) + 0.5f) / tw;
    draw.constants[CONST_AREA][1] = (static_cast<float>(pass->from->y) + 0.5f) / th;
    draw.constants[CONST_AREA][2] = (static_cast<float>(pass->from->x + pass->from->width) - 0.5f) / tw;
    draw.constants[CONST_AREA][3] = (static_cast<float>(pass->from->y + pass->from->height) - 0.5f) / th;
    return GraphicsHardware->DrawShaderQuad(&draw);
}

void SetConstant(PASS* pass, int index, float x, float y = 0.0f, float z = 0.0f, float w = 0.0f)
{
    pass->constants[index][0] = x;
    pass->constants[index][1] = y;
    pass->constants[index][2] = z;
    pass->constants[index][3] = w;
    if (pass->constantCount <= index) pass->constantCount = index + 1;
}

void SetPixelConstant(PASS* pass, int index, uint32_t pixel)
{
    SetConstant(pass, index, static_cast<float>((pixel >> 16) & 0xFF) / 255.0f,
                static_cast<float>((pixel >> 8) & 0xFF) / 255.0f, static_cast<float>(pixel & 0xFF) / 255.0f,
                static_cast<float>(pixel >> 24) / 255.0f);
}

// The filter's own constants and shader for the pass index.
int PreparePass(const FILTER_PLAN* plan, int index, PASS* pass)
{
    switch (plan->type) {
    case FILTERTYPE_MONO:
        pass->shader = FSH_MONO;
        SetConstant(pass, 2, static_cast<float>(plan->monoOffset[0]), static_cast<float>(plan->monoOffset[1]),
                    static_cast<float>(plan->monoOffset[2]));
        return 0;
    case FILTERTYPE_GAUSS: {
        pass->shader = plan->gaussWidth == 8 ? FSH_GAUSS_8 : plan->gaussWidth == 16 ? FSH_GAUSS_16 : FSH_GAUSS_32;
        // One texel along the line, then each weight split into 256ths and the rest (exact in floats).
        const float tw = 1.0f / static_cast<float>(pass->from->texWidth), th = 1.0f / static_cast<float>(pass->from->texHeight);
        SetConstant(pass, 2, index == 0 ? tw : 0.0f, index == 0 ? 0.0f : th);
        for (int j = 0; j < plan->gaussWidth / 2; ++j)
            SetConstant(pass, 3 + j, static_cast<float>(plan->gaussWeights[j] >> 8),
                        static_cast<float>(plan->gaussWeights[j] & 255));
        return 0;
    }
    case FILTERTYPE_DOWNSCALE:
        pass->shader = plan->divisor == 2 ? FSH_DOWNSCALE_2 : plan->divisor == 4 ? FSH_DOWNSCALE_4 : FSH_DOWNSCALE_8;
        return 0;
    case FILTERTYPE_BRIGHTCLIP:
        pass->shader = plan->compare == FILTER_COMPARE_LESS ? (plan->fill ? FSH_BRIGHTCLIP_FILL_LESS : FSH_BRIGHTCLIP_LESS)
                                                            : (plan->fill ? FSH_BRIGHTCLIP_FILL_GREATER : FSH_BRIGHTCLIP_GREATER);
        SetConstant(pass, 2, static_cast<float>(plan->threshold));
        SetPixelConstant(pass, 3, plan->fillPixel);
        return 0;
    case FILTERTYPE_HSB:
        pass->shader = plan->hsbMode == 1 ? FSH_HSB_HLOCK : index == 0 ? FSH_HSB_RGB_TO_HSB : FSH_HSB_HSB_TO_RGB;
        SetConstant(pass, 2, static_cast<float>(plan->hueOffset >= 1536 ? plan->hueOffset - 1536 : plan->hueOffset),
                    static_cast<float>(plan->saturationScale), static_cast<float>(plan->brightScale));
        return 0;
    case FILTERTYPE_INVERT: pass->shader = FSH_INVERT; return 0;
    case FILTERTYPE_LEVEL: {
        pass->shader = FSH_LEVEL;
        const int range = plan->levelHigh - plan->levelLow;
        // Equal bounds: a step at the bound, as the software path does.
        SetConstant(pass, 2, static_cast<float>(plan->levelLow), range > 0 ? 256.0f / static_cast<float>(range) : 1e6f,
                    range > 0 ? 0.5f / static_cast<float>(range) : 1e6f);
        SetConstant(pass, 3, static_cast<float>(plan->levelOutLow * 256),
                    static_cast<float>(plan->levelOutHigh - plan->levelOutLow));
        return 0;
    }
    case FILTERTYPE_TWOCOLOR:
        pass->shader = FSH_TWOCOLOR;
        SetConstant(pass, 2, static_cast<float>(plan->threshold));
        SetPixelConstant(pass, 3, plan->lowPixel);
        SetPixelConstant(pass, 4, plan->highPixel);
        return 0;
    case FILTERTYPE_GRADIENTMAP: pass->shader = plan->args[1] ? FSH_GRADIENTMAP_REV : FSH_GRADIENTMAP; return 0;
    case FILTERTYPE_PREMULALPHA: pass->shader = FSH_PREMULALPHA; return 0;
    case FILTERTYPE_INTERPALPHA: pass->shader = FSH_INTERPALPHA; return 0;
    default: return -1;
    }
}

int PassCount(const FILTER_PLAN* plan)
{
    if (plan->type == FILTERTYPE_GAUSS) return 2;
    if (plan->type == FILTERTYPE_HSB) return plan->hsbMode == 1 ? 1 : 2;
    return 1;
}

// The lookup table a filter reads through sampler 1, as a graph; -1 when none is needed.
int MakeLookupGraph(const FILTER_PLAN* plan, int* failed)
{
    uint32_t table[256];
    *failed = 0;
    if (plan->type == FILTERTYPE_LEVEL) {
        for (int i = 0; i < 256; ++i) table[i] = 0xFF000000u | static_cast<uint32_t>(plan->gammaTable[i]) << 16;
    } else if (plan->type == FILTERTYPE_GRADIENTMAP) {
        // The shaders read the top row as it is; the reversed one counts from the end.
        for (int i = 0; i < 256; ++i) table[i] = plan->gradient[plan->args[1] ? 255 - i : i];
    } else {
        return -1;
    }
    const int graph = MakeTableGraph(table);
    if (graph < 0) *failed = 1;
    return graph;
}

struct DEVICE_RUN {
    int works[PASS_MAX];
    int lookup;
};

void EndRun(DEVICE_RUN* run)
{
    for (int& work : run->works)
        if (work >= 0) DeleteGraph(work);
    if (run->lookup >= 0) DeleteGraph(run->lookup);
}

// Copies a work area into the destination graph: drawn when the destination
// is drawable there, else read back and transferred.
int CopyIntoDestination(const SURFACE_AREA* work, const GRAPH_FILTER_AREA* a)
{
    SURFACE_AREA dest;
    if (GraphArea(a->dest, a->destX, a->destY, a->destWidth, a->destHeight, &dest) == 0 && dest.drawable) {
        PASS copy;
        memset(&copy, 0, sizeof(copy));
        copy.shader = FSH_COPY;
        copy.from = work;
        copy.to = &dest;
        return RunPass(&copy);
    }
    BaseImage image;
    if (CreateARGB8Image(work->width, work->height, &image) != 0) return -1;
    int result = GraphicsHardware->ReadTexture(work->texture, work->x, work->y, work->width, work->height,
                                               static_cast<uint32_t*>(image.Pixels), image.Pitch / 4);
    if (result == 0) {
        const MEMIMG_RECT whole = {0, 0, work->width, work->height};
        result = TransferImageToGraph(&whole, a->destX, a->destY, a->dest, &image, nullptr, 0, 0);
    }
    ReleaseImage(&image);
    return result;
}

int RunSelfTest();

int RunDevicePath(const FILTER_PLAN* plan, const GRAPH_FILTER_AREA* a)
{
    if (!Device.available || GraphicsHardware->DrawShaderQuad == nullptr || GraphicsHardware->ReadTexture == nullptr)
        return 1;
    if (Device.selfTestPending) {
        Device.selfTestPending = 0;
        RunSelfTest();
        if (!Device.inPlaceTrusted) WriteLog("フィルターの自己診断に失敗したため、作業用テクスチャを使用します\n");
    }
    // A zero-size blur is a copy in either path.
    if (plan->type == FILTERTYPE_GAUSS && plan->gaussCopy) return 1;
    // The two-pass hue filter keeps its integers in a floating-point work graph.
    if (PassCount(plan) == 2 && plan->type == FILTERTYPE_HSB &&
        GraphicsSystem.texFormats.formats[TEXFMT_DRAW_ABGR_F16] == 0)
        return 1;
    SURFACE_AREA source, dest;
    if (GraphArea(a->source, a->srcX, a->srcY, a->width, a->height, &source) != 0) return 1;
    const int destReady = GraphArea(a->dest, a->destX, a->destY, a->destWidth, a->destHeight, &dest) == 0 &&
                          dest.drawable;
    const int passes = PassCount(plan);
    // Straight into the destination only where it can be drawn, at the source's
    // position, and - when it is the texture being read - only for filters that
    // read just the texel they write, on a device whose self-test trusts that.
    // The blur and the down scale read around it, and graphs derived from one
    // store share its texture: those go through work graphs.
    const int readsAround = plan->type == FILTERTYPE_GAUSS || plan->type == FILTERTYPE_DOWNSCALE;
    const int sameTexture = destReady && dest.texture == source.texture;
    const int sameTexels = sameTexture && dest.x == source.x && dest.y == source.y;
    const int direct = destReady && plan->type != FILTERTYPE_GAUSS && a->srcX == a->destX && a->srcY == a->destY &&
                       (!sameTexture || (sameTexels && !readsAround && Device.inPlaceTrusted));

    DEVICE_RUN run = {{-1, -1, -1}, -1};
    int lookupFailed = 0;
    run.lookup = MakeLookupGraph(plan, &lookupFailed);
    SURFACE_AREA lookupArea;
    if (lookupFailed || (run.lookup >= 0 && GraphArea(run.lookup, 0, 0, 256, 1, &lookupArea) != 0)) {
        EndRun(&run);
        return -1;
    }

    SURFACE_AREA areas[PASS_MAX + 1];
    areas[0] = source;
    int result = 0;
    for (int i = 0; i < passes && result == 0; ++i) {
        const int last = i == passes - 1;
        if (last && direct) {
            areas[i + 1] = dest;
        } else {
            const int floatChannels = plan->type == FILTERTYPE_HSB && !last;
            run.works[i] = MakeWorkGraph(a->destWidth, a->destHeight, floatChannels);
            if (run.works[i] < 0 || GraphArea(run.works[i], 0, 0, a->destWidth, a->destHeight, &areas[i + 1]) != 0) {
                result = -1;
                break;
            }
        }
        PASS pass;
        memset(&pass, 0, sizeof(pass));
        pass.from = &areas[i];
        pass.to = &areas[i + 1];
        pass.lookup = run.lookup >= 0 ? lookupArea.texture : nullptr;
        // A clip without fill keeps what the destination held: a work graph starts as its copy.
        if (plan->type == FILTERTYPE_BRIGHTCLIP && !plan->fill && !(last && direct) &&
            GraphicsHardware->ReadTexture != nullptr) {
            SURFACE_AREA old;
            PASS copy;
            memset(&copy, 0, sizeof(copy));
            copy.shader = FSH_COPY;
            copy.to = &areas[i + 1];
            if (GraphArea(a->dest, a->destX, a->destY, a->destWidth, a->destHeight, &old) != 0) {
                result = 1; // the destination spans pieces: the software path keeps it exactly
                break;
            }
            copy.from = &old;
            if (RunPass(&copy) != 0) {
                result = -1;
                break;
            }
        }
        if (PreparePass(plan, i, &pass) != 0 || RunPass(&pass) != 0) result = -1;
    }
    if (result == 0 && !direct) result = CopyIntoDestination(&areas[passes], a);
    EndRun(&run);
    return result;
}

// The self-test image's diagonal: each channel plus its inverse must come to 254..256.
const uint8_t SelfTestColours[4][3] = {{168, 80, 128}, {100, 245, 66}, {222, 143, 34}, {0, 255, 1}};

int RunSelfTest()
{
    BaseImage image;
    if (CreateARGB8Image(8, 8, &image) != 0) return 0;
    FillImage(&image, 40, 40, 40, 255);
    for (int i = 0; i < 4; ++i)
        SetImagePixel(&image, i, i, SelfTestColours[i][0], SelfTestColours[i][1], SelfTestColours[i][2], 255);
    // Drawable, so that the inversion draws into the graph it reads.
    const int graph = MakeInternalGraph(&image, 1);
    ReleaseImage(&image);
    if (graph < 0) return 0;
    Device.inPlaceTrusted = 1;
    int passed = 0;
    BaseImage result;
    if (ApplyGraphFilter(graph, FILTERTYPE_INVERT) == 0 && ReadGraphImage(graph, 0, 0, 8, 8, &result) == 0) {
        for (int i = 0; i < 4; ++i) {
            int rgb[3], a;
            GetImagePixel(&result, i, i, &rgb[0], &rgb[1], &rgb[2], &a);
            for (int c = 0; c < 3; ++c) {
                const int sum = SelfTestColours[i][c] + rgb[c];
                passed += sum >= 254 && sum <= 256;
            }
        }
        ReleaseImage(&result);
    }
    Device.inPlaceTrusted = passed == 12;
    DeleteGraph(graph);
    return 1;
}

} // namespace

HW_SHADER* GetLibraryShader(int id)
{
    if (id < 0 || id >= FILTER_SHADER_COUNT || !IsHardwareGraphics() || !GraphicsSystem.caps.shaderModel2) return nullptr;
    return FilterShader(id);
}

void ReleaseFilterShaders()
{
    for (int& handle : Device.handles)
        if (handle >= 0) DeleteHandle(handle);
}

int StartFilterDevicePath()
{
    for (int& handle : Device.handles) handle = -1;
    Device.available = 0;
    Device.selfTestPending = 0;
    Device.inPlaceTrusted = 0;
    GraphFilterDeviceRoutine = RunDevicePath;
    const GRAPHICS_HARDWARE* hw = GraphicsHardware;
    const int shaders = IsHardwareGraphics() && GraphicsSystem.caps.shaderModel2 && hw != nullptr &&
                        hw->CreatePixelShader != nullptr && hw->DrawShaderQuad != nullptr;
    if (shaders && FilterShader(FSH_INVERT) != nullptr) {
        // The self-test draws and reads back, which waits for the device's
        // queued work: it runs once the first filter asks for the device.
        Device.available = 1;
        Device.selfTestPending = 1;
        return 0;
    }
    WriteLog("ピクセルシェーダーが使えないため、グラフィックフィルターはソフトウエアで処理します\n");
    return 0;
}

int InstallGraphFilterModule()
{
    for (int& handle : Device.handles) handle = -1;
    return SetGraphicsHandleTypeRoutines(HTYPE_SHADER, sizeof(SHADER_RECORD), ShaderInit, ShaderDelete);
}

int IsFilterDevicePathAvailable() { return Device.available; }
int IsFilterInPlaceTrusted() { return Device.inPlaceTrusted; }

} // namespace Zorvik
