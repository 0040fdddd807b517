// ZrShadowMap: shadow-map handles (HTYPE_SHADOWMAP). A shadow map is a
// drawable one-channel 32-bit float texture with a depth surface, the size
// given; draws made while it is the draw target write their depth into it.
// Here: making and deleting them, their size for QueryGraphSize, their
// device objects across a reset, the blur the end of drawing applies, and
// their pixels as 32-bit images for the filters: the depth 0..1 as red
// 0..255, green, blue and alpha full (as the device samples the format).
//
// Depends on ZrGraphics (the graphics system, the hardware layer), ZrHandle,
// ZrBaseImage. Limits: 8192 handles (the type's registration). Main thread only.
#include "ZrGraphics.h"

#include "ZrBaseImageInternal.h" // per-channel pixel writes
#include "ZrHandleOrigin.h"
#include "ZrLog.h"

namespace Zorvik {

namespace {

struct SHADOWMAP_RECORD {
    HandleHeader header;
    int width, height;
    HW_TEXTURE* texture;
    int blurWidth, blurParam; // the Gauss filter's arguments applied when drawing ends; param 0: none
};

SHADOWMAP_RECORD* GetShadowMapRecord(int handle) { return GetHandleRecordOf<SHADOWMAP_RECORD>(handle, HTYPE_SHADOWMAP); }

HW_TEXTURE* MakeShadowTexture(int width, int height)
{
    return CreateDrawableTexture(TEXFMT_DRAW_ONE_F32, width, height, GraphicsSystem.texFormats.depthFormats[DEPTHFMT_24]);
}

void ReleaseShadowTexture(SHADOWMAP_RECORD* record)
{
    if (record->texture != nullptr && GraphicsHardware != nullptr) GraphicsHardware->ReleaseTexture(record->texture);
    record->texture = nullptr;
}

int DeleteShadowMapRecord(HandleHeader* header)
{
    // Drawing moves off a map that goes away (without the blur of its end).
    if (GraphDeletedAsTargetHook != nullptr) GraphDeletedAsTargetHook(header->handle);
    ReleaseShadowTexture(reinterpret_cast<SHADOWMAP_RECORD*>(header));
    return 0;
}

template <class F>
void ForEachShadowMap(F f)
{
    HandleTable* table = GetHandleTable(HTYPE_SHADOWMAP);
    if (table == nullptr || !table->initialised || table->count == 0) return;
    for (int slot = table->lowest; slot <= table->highest; slot++)
        if (table->records[slot] != nullptr) f(reinterpret_cast<SHADOWMAP_RECORD*>(table->records[slot]));
}

} // namespace

int InstallShadowMapModule()
{
    return SetGraphicsHandleTypeRoutines(HTYPE_SHADOWMAP, sizeof(SHADOWMAP_RECORD), nullptr, DeleteShadowMapRecord);
}

int QueryShadowMapSize(int handle, int* width, int* height)
{
    const SHADOWMAP_RECORD* record = GetShadowMapRecord(handle);
    if (record == nullptr || IsHandleLoading(handle) > 0) return -1;
    if (width != nullptr) *width = record->width;
    if (height != nullptr) *height = record->height;
    return 0;
}

void ReleaseShadowMapTextures()
{
    ForEachShadowMap([](SHADOWMAP_RECORD* record) { ReleaseShadowTexture(record); });
}

void RecreateShadowMapTextures()
{
    ForEachShadowMap([](SHADOWMAP_RECORD* record) {
        if (record->texture == nullptr) record->texture = MakeShadowTexture(record->width, record->height);
    });
}

HW_TEXTURE* GetShadowMapTexture(int handle)
{
    const SHADOWMAP_RECORD* record = GetShadowMapRecord(handle);
    return record != nullptr ? record->texture : nullptr;
}

int IsShadowMapHandle(int handle) { return GetShadowMapRecord(handle) != nullptr; }

int GetShadowMapBlur(int handle, int* pixelWidth)
{
    const SHADOWMAP_RECORD* record = GetShadowMapRecord(handle);
    *pixelWidth = record != nullptr ? record->blurWidth : 8;
    return record != nullptr ? record->blurParam : 0;
}

int ReadShadowMapImage(int handle, int left, int top, int width, int height, BaseImage* out)
{
    const SHADOWMAP_RECORD* record = GetShadowMapRecord(handle);
    const GRAPHICS_HARDWARE* hw = GraphicsHardware;
    if (record == nullptr || record->texture == nullptr || out == nullptr || hw == nullptr || hw->ReadTexture == nullptr ||
        left < 0 || top < 0 || width <= 0 || height <= 0 || width > record->width - left || height > record->height - top)
        return -1;
    if (CreateARGB8Image(width, height, out) != 0) return -1;
    if (hw->ReadTexture(record->texture, left, top, width, height, static_cast<uint32_t*>(out->Pixels), out->Pitch / 4) != 0) {
        ReleaseImage(out);
        return -1;
    }
    // Only red holds the depth; the rest reads as the device samples it.
    uint8_t* row = static_cast<uint8_t*>(out->Pixels);
    for (int y = 0; y < height; y++, row += out->Pitch) {
        uint32_t* p = reinterpret_cast<uint32_t*>(row);
        for (int x = 0; x < width; x++) p[x] |= 0xFF00FFFFu;
    }
    return 0;
}

// The red channel of an ARGB8 image becomes the depths at (destX, destY).
int TransferImageToShadowMap(int handle, int destX, int destY, const BaseImage* image)
{
    const SHADOWMAP_RECORD* record = GetShadowMapRecord(handle);
    const GRAPHICS_HARDWARE* hw = GraphicsHardware;
    ColorFormat format;
    if (record == nullptr || record->texture == nullptr || image == nullptr || hw == nullptr || destX < 0 || destY < 0 ||
        image->Width > record->width - destX || image->Height > record->height - destY ||
        MakeSurfaceChannelFormat(GraphicsSystem.texFormats.formats[TEXFMT_DRAW_ONE_F32], &format) != 0)
        return -1;
    BaseImage depth;
    if (!IsARGB8Format(&image->Format) || CreateImage(&format, image->Width, image->Height, &depth) != 0) return -1;
    for (int y = 0; y < image->Height; y++) {
        const uint32_t* from =
            reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(image->Pixels) + static_cast<ptrdiff_t>(y) * image->Pitch);
        uint8_t* to = static_cast<uint8_t*>(depth.Pixels) + static_cast<ptrdiff_t>(y) * depth.Pitch;
        for (int x = 0; x < image->Width; x++)
            WriteChannelPixel(&format, to + static_cast<ptrdiff_t>(x) * format.PixelBytes, (from[x] >> 16) & 0xFF, 255, 255, 255);
    }
    const int result = hw->TransferImage(record->texture, 0, 0, &depth, 0, 0, depth.Width, depth.Height, destX, destY);
    ReleaseImage(&depth);
    return result;
}

int SetShadowMapBlur(int shadowMap, int pixelWidth, int param)
{
    SHADOWMAP_RECORD* record = GetShadowMapRecord(shadowMap);
    if (record == nullptr || param < 0) return -1;
    record->blurWidth = pixelWidth;
    record->blurParam = param;
    return 0;
}

int MakeShadowMap(int width, int height)
{
    HandleOriginScope origin("MakeShadowMap", "%d x %d", width, height);
    if (!IsHardwareGraphics() || width <= 0 || height <= 0 || width > GraphicsSystem.caps.maxTextureWidth ||
        height > GraphicsSystem.caps.maxTextureHeight)
        return -1;
    const int handle = CreateHandle(HTYPE_SHADOWMAP, -1);
    if (handle < 0) return -1;
    SHADOWMAP_RECORD* record = GetShadowMapRecord(handle);
    record->width = width;
    record->height = height;
    record->texture = MakeShadowTexture(width, height);
    if (record->texture == nullptr) {
        WriteLog("シャドウマップ用テクスチャの作成に失敗しました\n");
        DeleteHandle(handle);
        return -1;
    }
    return handle;
}

int DeleteShadowMap(int shadowMap)
{
    if (GetShadowMapRecord(shadowMap) == nullptr) return -1;
    return DeleteHandle(shadowMap);
}

} // namespace Zorvik
