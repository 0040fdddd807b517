// Frame cost of the library's clear and present against a bare Direct3D 9
// program doing the same, in one run: ClearDrawArea + FlipScreen with the
// vertical-sync wait off, then a plain windowed device (640 x 480, copy swap
// effect, immediate presents) doing Clear + Present. Prints microseconds per
// frame for both and their ratio. Run under Wine with the test wrapper:
//   cmake/wine-run.sh <build>/bench/windows/zorvik_flip_bench.exe [frames]
#include <Zorvik.h>

#include "WinBenchSupport.h"

#include <windows.h>
#include <d3d9.h>

#include <stdio.h>
#include <stdlib.h>

namespace {

void Drain()
{
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
}

// Microseconds per library frame; -1 when the library did not start with a device.
double LibraryFrames(int frames)
{
    Zorvik::SetWaitForVSync(0);
    Zorvik::ChangeWindowMode(1);
    if (Zorvik::InitLibrary() != 0) return -1;
    Zorvik::SelectDrawScreen(Zorvik::DRAWTARGET_BACK);
    Zorvik::SetBackgroundColor(0, 64, 128);
    for (int i = 0; i < 30; ++i) { // warm-up
        Zorvik::ClearDrawArea();
        Zorvik::FlipScreen();
    }
    const double start = Seconds();
    for (int i = 0; i < frames; ++i) {
        Zorvik::ClearDrawArea();
        Zorvik::FlipScreen();
        if ((i & 15) == 0) Zorvik::PumpMessages();
    }
    const double elapsed = Seconds() - start;
    Zorvik::EndLibrary();
    return elapsed * 1e6 / frames;
}

LRESULT CALLBACK BareProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcA(window, message, wParam, lParam);
}

double BareFrames(int frames)
{
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = BareProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "ZorvikBareD3D9";
    RegisterClassA(&windowClass);
    RECT outer = {0, 0, 640, 480};
    const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE;
    AdjustWindowRect(&outer, style, FALSE);
    HWND window = CreateWindowA("ZorvikBareD3D9", "bare", style, 0, 0, outer.right - outer.left,
                                outer.bottom - outer.top, nullptr, nullptr, windowClass.hInstance, nullptr);
    HMODULE library = LoadLibraryA("d3d9.dll");
    typedef IDirect3D9*(WINAPI * Create9)(UINT);
    Create9 create = library != nullptr ? reinterpret_cast<Create9>(reinterpret_cast<void*>(GetProcAddress(library, "Direct3DCreate9"))) : nullptr;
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
    if (FAILED(d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window, D3DCREATE_MIXED_VERTEXPROCESSING, &pp,
                                 &device))) {
        d3d->Release();
        return -1;
    }
    for (int i = 0; i < 30; ++i) {
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0x004080, 1.0f, 0);
        device->Present(nullptr, nullptr, nullptr, nullptr);
    }
    const double start = Seconds();
    for (int i = 0; i < frames; ++i) {
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0x004080, 1.0f, 0);
        device->Present(nullptr, nullptr, nullptr, nullptr);
        if ((i & 15) == 0) Drain();
    }
    const double elapsed = Seconds() - start;
    device->Release();
    d3d->Release();
    DestroyWindow(window);
    FreeLibrary(library);
    return elapsed * 1e6 / frames;
}

} // namespace

int main(int argc, char** argv)
{
    const int frames = argc > 1 ? atoi(argv[1]) : 1000;
    if (frames <= 0) return 2;
    const double library = LibraryFrames(frames);
    const double bare = BareFrames(frames);
    printf("frames: %d\n", frames);
    printf("library ClearDrawArea + FlipScreen: %.1f us/frame\n", library);
    printf("bare Direct3D 9 Clear + Present:    %.1f us/frame\n", bare);
    if (library > 0 && bare > 0) printf("ratio library / bare: %.2f\n", library / bare);
    return library > 0 && bare > 0 ? 0 : 1;
}
