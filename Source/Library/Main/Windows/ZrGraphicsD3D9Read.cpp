// ZrGraphicsD3D9Read: reading texture pixels back for the graph filters.
// Managed textures are locked for reading; drawable ones are copied to a
// system-memory surface; other default-pool textures (the extended device
// has no managed pool) are first copied onto a temporary render target.
// Also the front buffer: what the display shows of the device's window.
//
// Depends on Direct3D 9 through the binding's state, ZrBaseImage (pixel
// decoding), ZrLog. Limits: the formats whose channels are masks of up to
// 32 bits, and the floating-point ones; level 0, face 0. Main thread only.
#include "ZrGraphicsD3D9.h"
#include "ZrWindow.h" // the device window's place on the display

#include "../ZrBaseImage.h"
#include "../ZrBaseImageInternal.h" // per-channel pixel reads
#include "../ZrLog.h"

#include <string.h>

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

namespace {

// The display's pixels of a rectangle through GDI's screen context.
int ReadDisplayThroughGdi(int x, int y, int width, int height, uint32_t* pixels)
{
    HDC screen = GetDC(nullptr);
    if (screen == nullptr) return -1;
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info;
    memset(&info, 0, sizeof(info));
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height; // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP dib = memory != nullptr ? CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
    int result = -1;
    if (dib != nullptr) {
        HGDIOBJ old = SelectObject(memory, dib);
        if (BitBlt(memory, 0, 0, width, height, screen, x, y, SRCCOPY)) {
            GdiFlush();
            const uint32_t* from = static_cast<const uint32_t*>(bits);
            for (size_t i = 0; i < static_cast<size_t>(width) * static_cast<size_t>(height); ++i) pixels[i] = from[i] & 0xFFFFFF;
            result = 0;
        }
        SelectObject(memory, old);
        DeleteObject(dib);
    }
    if (memory != nullptr) DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return result;
}

} // namespace

int D3D9ReadFrontBuffer(int left, int top, int width, int height, uint32_t* pixels)
{
    if (D3D9.swapChain == nullptr || D3D9.device == nullptr || pixels == nullptr || width <= 0 || height <= 0) return -1;
    D3DDISPLAYMODE mode;
    if (FAILED(D3D9.swapChain->GetDisplayMode(&mode))) return -1;
    // The copy covers the whole display, in A8R8G8B8 whatever the screen's format.
    POINT origin = {0, 0};
    if (WindowRecord.Window != nullptr) ClientToScreen(WindowRecord.Window, &origin);
    const long long x = static_cast<long long>(origin.x) + left, y = static_cast<long long>(origin.y) + top;
    if (x < 0 || y < 0 || x + width > mode.Width || y + height > mode.Height) return -1;
    IDirect3DSurface9* copy = nullptr;
    if (FAILED(D3D9.device->CreateOffscreenPlainSurface(mode.Width, mode.Height, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM,
                                                         &copy, nullptr)))
        return -1;
    D3DLOCKED_RECT locked;
    const RECT rect = {static_cast<LONG>(x), static_cast<LONG>(y), static_cast<LONG>(x + width), static_cast<LONG>(y + height)};
    if (FAILED(D3D9.swapChain->GetFrontBufferData(copy)) || FAILED(copy->LockRect(&locked, &rect, D3DLOCK_READONLY))) {
        Release(copy);
        return -1;
    }
    uint32_t any = 0;
    for (int row = 0; row < height; ++row) {
        const uint32_t* from = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(locked.pBits) +
                                                                 static_cast<ptrdiff_t>(row) * locked.Pitch);
        for (int column = 0; column < width; ++column) {
            const uint32_t v = from[column] & 0xFFFFFF;
            pixels[static_cast<size_t>(row) * width + column] = v;
            any |= v;
        }
    }
    copy->UnlockRect();
    Release(copy);
    // Some drivers (Wine's among them) keep no readable front buffer and
    // hand back black: the display itself is asked then.
    if (any == 0) ReadDisplayThroughGdi(static_cast<int>(x), static_cast<int>(y), width, height, pixels);
    return 0;
}

} // namespace Zorvik
