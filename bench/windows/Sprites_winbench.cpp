// Sprites per second of DrawGraphAt against a bare Direct3D 9 program, in one
// run: many 32 x 32 draws per frame from one graph, then alternating between
// two graphs (each switch of texture flushes the batch), then a plain
// windowed device drawing the same quads with one DrawPrimitiveUP per frame.
// Vertical sync is off on both sides. Run under Wine with the test wrapper:
//   cmake/wine-run.sh <build>/bench/windows/zorvik_sprite_bench.exe [sprites] [frames]
#include <Zorvik.h>

#include "WinBenchSupport.h"

#include <windows.h>
#include <d3d9.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

int SpriteX(int i) { return (i * 37) % 608; }
int SpriteY(int i) { return (i * 53) % 448; }

// Sprites per second through the library; -1 when it did not start with a device.
void LibrarySprites(int sprites, int frames, double* oneTexture, double* twoTextures)
{
    *oneTexture = *twoTextures = -1;
    Zorvik::SetWaitForVSync(0);
    Zorvik::ChangeWindowMode(1);
    if (Zorvik::InitLibrary() != 0) return;
    const std::string a = SpriteBmp(60), b = SpriteBmp(220);
    const int graphs[2] = {Zorvik::CreateGraphFromMem(a.data(), static_cast<int>(a.size())),
                           Zorvik::CreateGraphFromMem(b.data(), static_cast<int>(b.size()))};
    Zorvik::SelectDrawScreen(Zorvik::DRAWTARGET_BACK);
    for (int pass = 0; pass < 2 && graphs[0] >= 0 && graphs[1] >= 0; ++pass) {
        const int mask = pass == 0 ? 0 : 1;
        double start = 0;
        for (int frame = -10; frame < frames; ++frame) { // ten frames of warm-up
            if (frame == 0) start = Seconds();
            Zorvik::ClearDrawArea();
            for (int i = 0; i < sprites; ++i) Zorvik::DrawGraphAt(SpriteX(i), SpriteY(i), graphs[i & mask], 0);
            Zorvik::FlipScreen();
            if ((frame & 15) == 0) Zorvik::PumpMessages();
        }
        const double rate = static_cast<double>(sprites) * frames / (Seconds() - start);
        (pass == 0 ? *oneTexture : *twoTextures) = rate;
    }
    Zorvik::EndLibrary();
}

LRESULT CALLBACK BareProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcA(window, message, wParam, lParam);
}

struct BareVertex {
    float x, y, z, rhw;
    DWORD diffuse;
    float u, v;
};

// The same quads from a program that knows them all up front.
double BareSprites(int sprites, int frames)
{
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = BareProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "ZorvikBareSprites";
    RegisterClassA(&windowClass);
    RECT outer = {0, 0, 640, 480};
    const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE;
    AdjustWindowRect(&outer, style, FALSE);
    HWND window = CreateWindowA("ZorvikBareSprites", "bare", style, 0, 0, outer.right - outer.left,
                                outer.bottom - outer.top, nullptr, nullptr, windowClass.hInstance, nullptr);
    HMODULE library = LoadLibraryA("d3d9.dll");
    typedef IDirect3D9*(WINAPI * Create9)(UINT);
    Create9 create = library != nullptr
                         ? reinterpret_cast<Create9>(reinterpret_cast<void*>(GetProcAddress(library, "Direct3DCreate9")))
                         : nullptr;
    IDirect3D9* d3d = create != nullptr ? create(D3D_SDK_VERSION) : nullptr;
    if (window == nullptr || d3d == nullptr) return -1;
    D3DDISPLAYMODE mode;
    d3d->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &mode);
    D3DPRESENT_PARAMETERS pp = {};
    pp.BackBufferWidth = 640;
    pp.BackBufferHeight = 480;
    pp.BackBufferFormat = mode.Format;
    pp.BackBufferCount = 1;
    pp.SwapEffect = D3DSWAPEFFECT_COPY;
    pp.hDeviceWindow = window;
    pp.Windowed = TRUE;
    pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    IDirect3DDevice9* device = nullptr;
    if (FAILED(d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp,
                                 &device))) {
        d3d->Release();
        return -1;
    }
    IDirect3DTexture9* texture = nullptr;
    device->CreateTexture(32, 32, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr);
    D3DLOCKED_RECT locked;
    if (texture != nullptr && SUCCEEDED(texture->LockRect(0, &locked, nullptr, 0))) {
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x)
                static_cast<DWORD*>(locked.pBits)[y * locked.Pitch / 4 + x] = 0xFF000000u | (x * 8 << 16) | (y * 8);
        texture->UnlockRect(0);
    }
    std::vector<BareVertex> vertices(static_cast<size_t>(sprites) * 6);
    device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
    device->SetTexture(0, texture);
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    double start = 0;
    for (int frame = -10; frame < frames; ++frame) {
        if (frame == 0) start = Seconds();
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
        device->BeginScene();
        for (int i = 0; i < sprites; ++i) {
            const float l = SpriteX(i) - 0.5f, t = SpriteY(i) - 0.5f, r = l + 32, b = t + 32;
            BareVertex* v = &vertices[static_cast<size_t>(i) * 6];
            v[0] = {l, t, 0.2f, 1, 0xFFFFFFFF, 0, 0};
            v[1] = {r, t, 0.2f, 1, 0xFFFFFFFF, 1, 0};
            v[2] = {l, b, 0.2f, 1, 0xFFFFFFFF, 0, 1};
            v[3] = {r, b, 0.2f, 1, 0xFFFFFFFF, 1, 1};
            v[4] = v[2];
            v[5] = v[1];
        }
        device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, static_cast<UINT>(sprites * 2), vertices.data(), sizeof(BareVertex));
        device->EndScene();
        device->Present(nullptr, nullptr, nullptr, nullptr);
    }
    const double rate = static_cast<double>(sprites) * frames / (Seconds() - start);
    if (texture != nullptr) texture->Release();
    device->Release();
    d3d->Release();
    DestroyWindow(window);
    return rate;
}

} // namespace

int main(int argc, char** argv)
{
    const int sprites = argc > 1 ? atoi(argv[1]) : 2000;
    const int frames = argc > 2 ? atoi(argv[2]) : 200;
    if (sprites <= 0 || frames <= 0) return 2;
    double one, two;
    LibrarySprites(sprites, frames, &one, &two);
    const double bare = BareSprites(sprites, frames);
    printf("sprites per frame: %d, frames: %d\n", sprites, frames);
    printf("library, one texture:        %.0f sprites/s\n", one);
    printf("library, two textures:       %.0f sprites/s\n", two);
    printf("bare Direct3D 9, one batch:  %.0f sprites/s\n", bare);
    if (bare > 0 && one > 0) printf("one texture / bare: %.2f\n", one / bare);
    if (bare > 0 && two > 0) printf("two textures / bare: %.2f\n", two / bare);
    return one > 0 && bare > 0 ? 0 : 1;
}
