// ZrShadowMap: shadow-map handles (HTYPE_SHADOWMAP). A shadow map is a
// drawable one-channel 32-bit float texture with a depth surface, the size
// given; the 3D code draws depths into it. Here: making and deleting them,
// their size for QueryGraphSize, and their device objects across a reset.
//
// Depends on ZrGraphics (the graphics system, the hardware layer), ZrHandle.
// Limits: 8192 handles (the type's registration). Main thread only.
#include "ZrGraphics.h"

#include "ZrLog.h"

namespace Zorvik {

namespace {

struct SHADOWMAP_RECORD {
    HandleHeader header;
    int width, height;
    HW_TEXTURE* texture;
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

int MakeShadowMap(int width, int height)
{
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
