// ZrGraphicsD3D9Read: reading texture pixels back for the graph filters.
// Managed textures are locked for reading; drawable ones are copied to a
// system-memory surface; other default-pool textures (the extended device
// has no managed pool) are first copied onto a temporary render target.
//
// Depends on Direct3D 9 through the binding's state, ZrBaseImage (pixel
// decoding), ZrLog. Limits: the formats whose channels are masks of up to
// 32 bits, and the floating-point ones; level 0, face 0. Main thread only.
#include "ZrGraphicsD3D9.h"

#include "../ZrBaseImage.h"
#include "../ZrBaseImageInternal.h" // per-channel pixel reads
#include "../ZrLog.h"

namespace Zorvik {

namespace {

template <class T>
void Release(T*& object)
{
    if (object != nullptr) object->Release();
    object = nullptr;
}

void DecodeRows(const ColorFormat* format, const uint8_t* bits, int pitch, int width, int height, uint32_t* pixels,
                int pixelPitch)
{
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = bits + static_cast<ptrdiff_t>(y) * pitch;
        uint32_t* out = pixels + static_cast<ptrdiff_t>(y) * pixelPitch;
        for (int x = 0; x < width; ++x) {
            uint32_t value = 0;
            for (int i = 0; i < format->PixelBytes; ++i) value |= static_cast<uint32_t>(row[x * format->PixelBytes + i]) << (8 * i);
            int r, g, b, a;
            DecodeColor(format, value, &r, &g, &b, &a);
            if (format->AlphaMask == 0) a = 255;
            out[x] = static_cast<uint32_t>(a) << 24 | static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 |
                     static_cast<uint32_t>(b);
        }
    }
}

// Floating-point formats: channels the format lacks read as full, as the
// device samples them.
void DecodeChannelRows(const ColorFormat* format, const uint8_t* bits, int pitch, int width, int height,
                       uint32_t* pixels, int pixelPitch)
{
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = bits + static_cast<ptrdiff_t>(y) * pitch;
        uint32_t* out = pixels + static_cast<ptrdiff_t>(y) * pixelPitch;
        for (int x = 0; x < width; ++x) {
            int rgba[4];
            ReadChannelPixel(format, row + static_cast<ptrdiff_t>(x) * format->PixelBytes, rgba, 255);
            for (int i = format->ChannelCount; i < 3; ++i) rgba[i] = 255;
            out[x] = static_cast<uint32_t>(rgba[3]) << 24 | static_cast<uint32_t>(rgba[0]) << 16 |
                     static_cast<uint32_t>(rgba[1]) << 8 | static_cast<uint32_t>(rgba[2]);
        }
    }
}

void DecodeAny(const ColorFormat* format, const uint8_t* bits, int pitch, int width, int height, uint32_t* pixels,
               int pixelPitch)
{
    if (format->ChannelCount != 0)
        DecodeChannelRows(format, bits, pitch, width, height, pixels, pixelPitch);
    else
        DecodeRows(format, bits, pitch, width, height, pixels, pixelPitch);
}

// The texture's level 0 in a lockable system-memory surface.
IDirect3DSurface9* CopyToSystemMemory(HW_TEXTURE* texture)
{
    IDirect3DDevice9* device = D3D9.device;
    const D3DFORMAT format = static_cast<D3DFORMAT>(texture->desc.format);
    const UINT width = static_cast<UINT>(texture->desc.width), height = static_cast<UINT>(texture->desc.height);
    IDirect3DSurface9 *target = nullptr, *copy = nullptr;
    if (texture->desc.renderTarget) {
        target = texture->surfaces[0];
        target->AddRef();
    } else if (FAILED(device->CreateRenderTarget(width, height, format, D3DMULTISAMPLE_NONE, 0, FALSE, &target,
                                                  nullptr)) ||
               FAILED(device->StretchRect(texture->surfaces[0], nullptr, target, nullptr, D3DTEXF_NONE))) {
        Release(target);
        return nullptr;
    }
    if (FAILED(device->CreateOffscreenPlainSurface(width, height, format, D3DPOOL_SYSTEMMEM, &copy, nullptr)) ||
        FAILED(device->GetRenderTargetData(target, copy)))
        Release(copy);
    Release(target);
    return copy;
}

} // namespace

int D3D9ReadTexture(HW_TEXTURE* texture, int left, int top, int width, int height, uint32_t* pixels, int pitch)
{
    ColorFormat format;
    if (D3D9.device == nullptr || texture == nullptr || texture->texture == nullptr || pixels == nullptr ||
        width <= 0 || height <= 0 || left < 0 || top < 0 || width > texture->desc.width - left ||
        height > texture->desc.height - top || pitch < width ||
        (MakeSurfaceColorFormat(texture->desc.format, &format) != 0 &&
         MakeSurfaceChannelFormat(texture->desc.format, &format) != 0))
        return -1;
    if (D3D9FlushBatch() == -1) return -1;
    RECT rect = {left, top, left + width, top + height};
    D3DLOCKED_RECT locked;
    if (texture->pool == D3DPOOL_MANAGED) {
        if (FAILED(texture->texture->LockRect(0, &locked, &rect, D3DLOCK_READONLY))) {
            WriteLog("テクスチャのロックに失敗しました\n");
            return -1;
        }
        DecodeAny(&format, static_cast<const uint8_t*>(locked.pBits), locked.Pitch, width, height, pixels, pitch);
        texture->texture->UnlockRect(0);
        return 0;
    }
    IDirect3DSurface9* copy = CopyToSystemMemory(texture);
    if (copy == nullptr || FAILED(copy->LockRect(&locked, &rect, D3DLOCK_READONLY))) {
        Release(copy);
        WriteLog("テクスチャのロックに失敗しました\n");
        return -1;
    }
    DecodeAny(&format, static_cast<const uint8_t*>(locked.pBits), locked.Pitch, width, height, pixels, pitch);
    copy->UnlockRect();
    Release(copy);
    return 0;
}

} // namespace Zorvik
