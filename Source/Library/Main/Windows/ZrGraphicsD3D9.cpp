// ZrGraphicsD3D9: the Direct3D 9 runtime and device, presenting, DirectDraw
// (vertical blank, display modes) and GDI presenting of software screens,
// and the hardware-layer table of the binding. "d3d9.dll" and "ddraw.dll"
// are loaded at run time; a missing "d3d9.dll" leaves DirectDraw in place
// and lets the screen logic fall back to software mode.
//
// Depends on Direct3D 9, DirectDraw 7 and GDI through their headers only;
// ZrWindow (the window), ZrPlatformLibs (desktop composition), ZrLog,
// ZrMemImg (software screens). Main thread only.
#include "ZrGraphicsD3D9.h"

#include "ZrPlatformLibs.h"
#include "ZrWindow.h"

#include "../ZrBaseImage.h"
#include "../ZrLog.h"
#include "../ZrMemImg.h"

#include <string.h>

namespace Zorvik {

// Format codes cross the hardware layer as plain ints and are cast to D3DFORMAT and back without a
// table. A code that drifted from Direct3D's value stops the build here instead of selecting a
// wrong format at run time.
static_assert(ZR_FMT_R5G6B5 == static_cast<int>(D3DFMT_R5G6B5) && ZR_FMT_X8R8G8B8 == static_cast<int>(D3DFMT_X8R8G8B8) &&
                  ZR_FMT_A16B16G16R16F == static_cast<int>(D3DFMT_A16B16G16R16F) &&
                  ZR_FMT_D24X8 == static_cast<int>(D3DFMT_D24X8) && ZR_FMT_DXT5 == static_cast<int>(D3DFMT_DXT5) &&
                  ZR_FMT_L16 == static_cast<int>(D3DFMT_L16),
              "surface format codes are Direct3D 9's");
// GetCaps copies the capability words unchanged, so code testing them with the library's constants
// depends on these being equal.
static_assert(ZR_PMISCCAPS_BLENDOP == D3DPMISCCAPS_BLENDOP && ZR_PTEXTURECAPS_POW2 == D3DPTEXTURECAPS_POW2 &&
                  ZR_PTEXTURECAPS_NONPOW2CONDITIONAL == D3DPTEXTURECAPS_NONPOW2CONDITIONAL,
              "capability bits are Direct3D 9's");

// The state shared by the functions here and the D3D9-prefixed ones in the table. It starts
// zeroed, and a null pointer means "not created", which most entry points test first. Creation
// runs LoadRuntime, CreateObject, CreateDevice; teardown runs the reverse, ReleaseDevice,
// ReleaseObject, UnloadRuntime.
D3D9_STATE D3D9 = {};

namespace {

// {15E65EC0-3B9C-11D2-B92F-00609797EA5B}
const GUID DirectDraw7Guid = {0x15e65ec0, 0x3b9c, 0x11d2, {0xb9, 0x2f, 0x00, 0x60, 0x97, 0x97, 0xea, 0x5b}};

// These must match the exported signatures and calling convention exactly: the addresses come from
// GetProcAddress, so the compiler cannot check them.
typedef IDirect3D9*(WINAPI* Direct3DCreate9Function)(UINT);
typedef HRESULT(WINAPI* Direct3DCreate9ExFunction)(UINT, IDirect3D9Ex**);
typedef HRESULT(WINAPI* DirectDrawCreateExFunction)(GUID*, LPVOID*, REFIID, IUnknown*);

// Takes the pointer by reference and nulls it, so releasing twice, or releasing something never
// created, does nothing. Error paths rely on this.
template <class T>
void Release(T*& object)
{
    if (object != nullptr) object->Release();
    object = nullptr;
}

// A null module yields a null function, so callers can pass on the result of a failed LoadLibrary
// and test once.
template <class F>
F Proc(HMODULE module, const char* name)
{
    return module != nullptr ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}

// Nanoseconds since an earlier counter reading (differences only: the
// counter's absolute value times 1e9 would not fit).
long long CounterReading()
{
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return counter.QuadPart;
}

// Multiplies before dividing to keep precision: 25 ticks at 10,000,000 per second give 2500 ns.
// The product of the difference still has to fit 64 bits, which at that rate holds for about 15
// minutes. A zero frequency gives 0 rather than a division by zero.
long long NanosecondsSince(long long start)
{
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    if (frequency.QuadPart == 0) return 0;
    return (CounterReading() - start) * 1000000000LL / frequency.QuadPart;
}

// ---- Runtime ------------------------------------------------------------------

int LoadRuntime()
{
    // Has three outcomes: 0 with both libraries loaded, HW_RUNTIME_MISSING with DirectDraw alone,
    // and -1 with neither. After HW_RUNTIME_MISSING the DirectDraw object stays alive, so
    // UnloadRuntime still has work to do.
    WriteLog("DirectDraw オブジェクトの取得を行います.... ");
    D3D9.ddrawLibrary = LoadLibraryA("ddraw.dll");
    DirectDrawCreateExFunction create = Proc<DirectDrawCreateExFunction>(D3D9.ddrawLibrary, "DirectDrawCreateEx");
    void* object = nullptr;
    // The GUID asks for the IDirectDraw7 interface, which is what makes the later cast from void
    // pointer valid.
    if (create == nullptr || FAILED(create(nullptr, &object, DirectDraw7Guid, nullptr)) || object == nullptr) {
        WriteLog("DirectDraw オブジェクトの取得に失敗しました\n");
        if (D3D9.ddrawLibrary != nullptr) FreeLibrary(D3D9.ddrawLibrary);
        D3D9.ddrawLibrary = nullptr;
        return -1;
    }
    // No cooperative level on the window: under Wine that ties DirectDraw to
    // it and makes every Direct3D present several times slower. The vertical
    // blank and the monitor frequency need none.
    D3D9.directDraw = static_cast<IDirectDraw7*>(object);
    WriteLog("成功\n");

    D3D9.d3d9Library = LoadLibraryA("d3d9.dll");
    if (D3D9.d3d9Library == nullptr) {
        WriteLog("d3d9.dll の読み込みに失敗しました\n");
        return HW_RUNTIME_MISSING;
    }
    return 0;
}

// The DirectDraw object is released before its library, since its code lives in that DLL. Direct3D
// objects must be gone already for the same reason: ReleaseDevice and ReleaseObject come first.
void UnloadRuntime()
{
    Release(D3D9.directDraw);
    if (D3D9.ddrawLibrary != nullptr) FreeLibrary(D3D9.ddrawLibrary);
    D3D9.ddrawLibrary = nullptr;
    if (D3D9.d3d9Library != nullptr) {
        FreeLibrary(D3D9.d3d9Library);
        WriteLog("d3d9.dll の解放 1\n");
    }
    D3D9.d3d9Library = nullptr;
}

// Fills D3D9.d3d in both cases, so later queries need not know which kind was made; d3dEx is set
// for the extended one alone. Failure leaves both as they were, and the caller can try again with
// extended 0.
int CreateObject(int extended)
{
    if (extended) {
        WriteLog("IDirect3D9Ex オブジェクトを取得します.... ");
        Direct3DCreate9ExFunction createEx = Proc<Direct3DCreate9ExFunction>(D3D9.d3d9Library, "Direct3DCreate9Ex");
        IDirect3D9Ex* object = nullptr;
        if (createEx == nullptr || FAILED(createEx(D3D_SDK_VERSION, &object)) || object == nullptr) {
            WriteLog("IDirect3D9Ex オブジェクトの取得に失敗しました\n");
            return -1;
        }
        // Both pointers share the single reference obtained here, so exactly one Release may
        // follow.
        D3D9.d3dEx = object;
        D3D9.d3d = object;
        WriteLog("成功\n");
        return 0;
    }
    WriteLog("IDirect3D9 オブジェクトを取得します.... ");
    Direct3DCreate9Function create = Proc<Direct3DCreate9Function>(D3D9.d3d9Library, "Direct3DCreate9");
    if (create == nullptr) {
        WriteLog("Direct3DCreate9 APIのアドレス取得に失敗しました\n");
        return -1;
    }
    D3D9.d3d = create(D3D_SDK_VERSION);
    if (D3D9.d3d == nullptr) {
        WriteLog("IDirect3D9 オブジェクトの取得に失敗しました\n");
        return -1;
    }
    WriteLog("成功\n");
    return 0;
}

void ReleaseObject()
{
    // d3d and d3dEx are the same object when the extended one was made.
    if (D3D9.d3d != nullptr) D3D9.d3d->Release();
    D3D9.d3d = nullptr;
    D3D9.d3dEx = nullptr;
}

// Returns 0 without an object or on failure, which is also the value of D3DFMT_UNKNOWN.
int GetDesktopFormat()
{
    D3DDISPLAYMODE mode;
    if (D3D9.d3d == nullptr || FAILED(D3D9.d3d->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &mode))) return 0;
    return static_cast<int>(mode.Format);
}

// True when the adapter lists at least one full-screen mode in the format. FillPresentParameters
// uses it to choose between the two 16-bit layouts.
int HasAdapterModes(int format)
{
    return D3D9.d3d != nullptr && D3D9.d3d->GetAdapterModeCount(D3DADAPTER_DEFAULT, static_cast<D3DFORMAT>(format)) > 0;
}

// Asks whether the hardware device can make textures of this format while the display uses
// adapterFormat, optionally as render targets. Without an object the answer is no.
int CheckTextureFormat(int adapterFormat, int renderTarget, int format)
{
    if (D3D9.d3d == nullptr) return 0;
    const HRESULT hr = D3D9.d3d->CheckDeviceFormat(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, static_cast<D3DFORMAT>(adapterFormat),
                                                   renderTarget ? D3DUSAGE_RENDERTARGET : 0, D3DRTYPE_TEXTURE,
                                                   static_cast<D3DFORMAT>(format));
    return SUCCEEDED(hr) ? 1 : 0;
}

// Tests the depth format by itself. Whether it works together with a given render target is a
// separate question, answered by CheckDepthMatch.
int CheckDepthFormat(int adapterFormat, int format)
{
    if (D3D9.d3d == nullptr) return 0;
    const HRESULT hr = D3D9.d3d->CheckDeviceFormat(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, static_cast<D3DFORMAT>(adapterFormat),
                                                   D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE,
                                                   static_cast<D3DFORMAT>(format));
    return SUCCEEDED(hr) ? 1 : 0;
}

// A depth format supported on its own can still be refused beside a certain colour format, so the
// pair is checked before a depth buffer is chosen.
int CheckDepthMatch(int adapterFormat, int renderFormat, int depthFormat)
{
    if (D3D9.d3d == nullptr) return 0;
    const HRESULT hr = D3D9.d3d->CheckDepthStencilMatch(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL,
                                                        static_cast<D3DFORMAT>(adapterFormat),
                                                        static_cast<D3DFORMAT>(renderFormat),
                                                        static_cast<D3DFORMAT>(depthFormat));
    return SUCCEEDED(hr) ? 1 : 0;
}

// ---- Device -------------------------------------------------------------------

void EnableComposition(int enable)
{
    // The function pointer is null where desktop composition is not available, and the call then
    // has no effect.
    if (PlatformLibs.DwmEnableComposition == nullptr) return;
    // compositionOff remembers that composition was switched off here. Repeated disabling does
    // nothing, and enabling acts after such a switch alone, so ReleaseDevice can call it
    // unconditionally, even after a windowed run.
    if (!enable && !D3D9.compositionOff) {
        PlatformLibs.DwmEnableComposition(0); // DWM_EC_DISABLECOMPOSITION
        D3D9.compositionOff = 1;
        WriteLog("Desktop Window Manager を無効にしました\n");
    } else if (enable && D3D9.compositionOff) {
        PlatformLibs.DwmEnableComposition(1);
        D3D9.compositionOff = 0;
    }
}

// Gives storage bits per pixel, so X1R5G5B5 counts as 16 although 15 bits carry colour. Formats
// not listed give 0, which callers treat as "unknown".
int ColorBitsOf(D3DFORMAT format)
{
    switch (format) {
    case D3DFMT_X8R8G8B8:
    case D3DFMT_A8R8G8B8: return 32;
    case D3DFMT_R5G6B5:
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5: return 16;
    default: return 0;
    }
}

// The presentation parameters of the request; -1 for an unusable depth.
int FillPresentParameters(const DEVICE_REQUEST* request, D3DPRESENT_PARAMETERS* pp, int* colorBits)
{
    // Zero is the wanted default for the fields not set below, among them the multisample type
    // and, in a window, the refresh rate, which Direct3D requires to be 0 there.
    memset(pp, 0, sizeof(*pp));
    pp->BackBufferWidth = static_cast<UINT>(request->width);
    pp->BackBufferHeight = static_cast<UINT>(request->height);
    pp->BackBufferCount = 1;
    pp->hDeviceWindow = WindowRecord.Window;
    pp->PresentationInterval = request->immediate ? D3DPRESENT_INTERVAL_IMMEDIATE : D3DPRESENT_INTERVAL_ONE;
    // No automatic depth surface; CreateDepthBuffer makes and binds one later, once its size and
    // format are known.
    pp->EnableAutoDepthStencil = FALSE;
    if (request->windowed) {
        // A window shares the desktop's format, so the requested depth cannot be enforced. It is
        // reported back as a fallback if the desktop format has no known bit count.
        const D3DFORMAT desktop = static_cast<D3DFORMAT>(GetDesktopFormat());
        pp->Windowed = TRUE;
        pp->BackBufferFormat = desktop;
        *colorBits = ColorBitsOf(desktop) != 0 ? ColorBitsOf(desktop) : request->colorBits;
        pp->SwapEffect = D3DSWAPEFFECT_COPY;
    } else {
        if (request->colorBits == 16)
            pp->BackBufferFormat = HasAdapterModes(D3DFMT_R5G6B5) ? D3DFMT_R5G6B5 : D3DFMT_X1R5G5B5;
        else if (request->colorBits == 32)
            pp->BackBufferFormat = D3DFMT_X8R8G8B8;
        else {
            WriteLog("非対応のバックバッファービット深度が指定されました\n");
            return -1;
        }
        *colorBits = request->colorBits;
        pp->Windowed = FALSE;
        pp->SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp->FullScreen_RefreshRateInHz = static_cast<UINT>(request->refreshRate);
        // Composition is turned off for full screen, ahead of device creation. ReleaseDevice turns
        // it back on.
        EnableComposition(0);
    }
    if (request->multiSampleType > 0) {
        int type = request->multiSampleType > 16 ? 16 : request->multiSampleType;
        DWORD levels = 0;
        // Steps down to the highest sample count the device accepts for this format: a request for
        // 8 on hardware offering 4 and 2 tries 8, 7, 6, 5 and stops at 4. If even 2 fails, the
        // fields keep zero and the device is made without multisampling.
        while (type >= 2 &&
               FAILED(D3D9.d3d->CheckDeviceMultiSampleType(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, pp->BackBufferFormat,
                                                           pp->Windowed, static_cast<D3DMULTISAMPLE_TYPE>(type),
                                                           &levels)))
            --type;
        if (type >= 2) {
            pp->MultiSampleType = static_cast<D3DMULTISAMPLE_TYPE>(type);
            const DWORD quality = static_cast<DWORD>(request->multiSampleQuality);
            // Levels is a count, so valid qualities run from 0 to levels - 1: a request of 5 with
            // 3 levels becomes 2. The test for 0 keeps the unsigned subtraction from wrapping
            // around.
            pp->MultiSampleQuality = levels == 0 ? 0 : (quality < levels ? quality : levels - 1);
            // Direct3D 9 accepts multisampling with the discard effect alone, so this replaces the
            // copy effect set for a window.
            pp->SwapEffect = D3DSWAPEFFECT_DISCARD;
        }
    }
    return 0;
}

// The first clears and presents, and the swap chain for presenting.
int PrepareDevice(uint32_t background)
{
    IDirect3DDevice9* device = D3D9.device;
    device->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    // Clamped on every stage: a texture piece's edge texels must not wrap
    // around to the opposite edge when filtered.
    for (DWORD stage = 0; stage < 8; ++stage) {
        device->SetSamplerState(stage, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
        device->SetSamplerState(stage, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    }
    // Clears and presents three times, so the window shows the background before the program
    // draws. The further clear below leaves the current back buffer in the same colour.
    for (int i = 0; i < 3; ++i) {
        device->Clear(0, nullptr, D3DCLEAR_TARGET, background, 1.0f, 0);
        device->Present(nullptr, nullptr, nullptr, nullptr);
    }
    device->Clear(0, nullptr, D3DCLEAR_TARGET, background, 1.0f, 0);
    // Both calls add a reference that D3D9 then owns. When the second fails the first is still
    // held, so CreateDevice releases both.
    if (FAILED(device->GetSwapChain(0, &D3D9.swapChain))) return -1;
    if (FAILED(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &D3D9.backBuffer))) return -1;
    return 0;
}

// One attempt at creating the device with a given vertex processing mode. Direct3D may write to
// pp, for example to fill in sizes left at 0, so the caller passes a copy. The new device lands in
// deviceEx or device according to extended.
HRESULT CreateWithBehaviour(int extended, DWORD behaviour, D3DPRESENT_PARAMETERS* pp)
{
    if (extended) {
        D3DDISPLAYMODEEX mode;
        memset(&mode, 0, sizeof(mode));
        mode.Size = sizeof(mode);
        mode.Width = pp->BackBufferWidth;
        mode.Height = pp->BackBufferHeight;
        mode.RefreshRate = pp->FullScreen_RefreshRateInHz;
        mode.Format = pp->BackBufferFormat;
        mode.ScanLineOrdering = D3DSCANLINEORDERING_PROGRESSIVE;
        // CreateDeviceEx wants the display mode for full screen and null for a window. The mode
        // has to agree with the size, format and refresh rate in pp, hence the copies above.
        return D3D9.d3dEx->CreateDeviceEx(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, WindowRecord.Window, behaviour, pp,
                                          pp->Windowed ? nullptr : &mode, &D3D9.deviceEx);
    }
    return D3D9.d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, WindowRecord.Window, behaviour, pp,
                                  &D3D9.device);
}

// Tries mixed vertex processing first on shader 2.0 hardware, then software processing. A failed
// extended device returns HW_RETRY_PLAIN, telling the caller to start over without the extension,
// and any other failure returns -1. The result is written on success alone and describes what was
// obtained, which may be less than was requested.
int CreateDevice(const DEVICE_REQUEST* request, DEVICE_RESULT* result)
{
    if (D3D9.d3d == nullptr) return -1;
    int colorBits = 0;
    D3DPRESENT_PARAMETERS pp;
    if (FillPresentParameters(request, &pp, &colorBits) == -1) return -1;

    D3DCAPS9 caps;
    memset(&caps, 0, sizeof(caps));
    D3D9.d3d->GetDeviceCaps(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, &caps);
    // The upper half of a version word marks the shader type; the lower half holds major and
    // minor, so version 2.0 reads 0x200 after masking.
    const int shader2 = (caps.VertexShaderVersion & 0xFFFF) >= 0x200 && (caps.PixelShaderVersion & 0xFFFF) >= 0x200;
    DWORD extra = 0;
    if (request->multiThreaded) extra |= D3DCREATE_MULTITHREADED;
    if (request->preserveFpu) extra |= D3DCREATE_FPU_PRESERVE;
    DWORD behaviour = (shader2 ? D3DCREATE_MIXED_VERTEXPROCESSING : D3DCREATE_SOFTWARE_VERTEXPROCESSING) | extra;
    WriteLog(shader2 ? "ハードウエア頂点演算を使用します\n" : "ソフトウエア頂点演算を使用します\n");

    const int extended = request->extended && D3D9.d3dEx != nullptr;
    WriteLog(extended ? "IDirect3DDevice9Ex オブジェクトを取得します.... " : "IDirect3DDevice9 オブジェクトを取得します.... ");
    // pp stays untouched as the master copy, so the second attempt does not inherit values the
    // first one wrote.
    D3DPRESENT_PARAMETERS used = pp;
    HRESULT hr = CreateWithBehaviour(extended, behaviour, &used);
    if (FAILED(hr) && shader2) {
        behaviour = D3DCREATE_SOFTWARE_VERTEXPROCESSING | extra;
        used = pp;
        hr = CreateWithBehaviour(extended, behaviour, &used);
    }
    if (FAILED(hr)) {
        if (extended) {
            WriteLog("Direct3DDevice9Ex の作成に失敗しました\n");
            return HW_RETRY_PLAIN;
        }
        WriteLog("Direct3DDevice9 の作成に失敗しました\n");
        return -1;
    }
    WriteLog("成功\n");
    // The extended interface derives from the plain one, so all other code can go through device.
    // Both share one reference, as with the two object pointers.
    if (extended) {
        D3D9.device = D3D9.deviceEx;
        // Limits the driver to one queued frame, which shortens the delay between drawing and
        // display.
        D3D9.deviceEx->SetMaximumFrameLatency(1);
    }
    // Kept for later: CreateDepthBuffer matches its multisampling and TimeBackBufferTransfer its
    // format.
    D3D9.present = used;
    D3D9ResetDrawCaches();
    if (PrepareDevice(request->background) == -1) {
        WriteLog("スワップチェインの取得に失敗しました\n");
        Release(D3D9.backBuffer);
        Release(D3D9.swapChain);
        // One release covers deviceEx too. The back buffer and swap chain go first because they
        // belong to this device.
        D3D9.device->Release();
        D3D9.device = nullptr;
        D3D9.deviceEx = nullptr;
        return -1;
    }
    result->backBufferFormat = static_cast<int>(used.BackBufferFormat);
    result->colorBits = colorBits;
    // Judged from the behaviour last used, so it is also true when the mixed attempt failed and
    // software processing took over.
    result->softwareVertex = (behaviour & D3DCREATE_SOFTWARE_VERTEXPROCESSING) != 0;
    result->multiSampleType = static_cast<int>(used.MultiSampleType);
    result->multiSampleQuality = static_cast<int>(used.MultiSampleQuality);
    return 0;
}

// Takes down everything made on the device and then the device itself; a surviving resource would
// keep it alive through its reference. Each step tolerates what was never created, so this also
// works after a partial start.
void ReleaseDevice()
{
    if (D3D9.device != nullptr && D3D9.inScene) D3D9.device->EndScene();
    D3D9.inScene = 0;
    // Triangles still waiting in the batch are dropped, not drawn.
    D3D9.batchCount = 0;
    D3D9ReleaseStagingPool();
    if (D3D9.subBackBuffer != nullptr) D3D9ReleaseTexture(D3D9.subBackBuffer);
    D3D9.subBackBuffer = nullptr;
    for (IDirect3DVertexDeclaration9*& declaration : D3D9.declarations) Release(declaration);
    Release(D3D9.depthBuffer);
    Release(D3D9.backBuffer);
    Release(D3D9.swapChain);
    // device and deviceEx are the same object when the extended one was made.
    if (D3D9.device != nullptr) D3D9.device->Release();
    D3D9.device = nullptr;
    D3D9.deviceEx = nullptr;
    EnableComposition(1);
}

// Reads the limits from the live device, so it needs CreateDevice first. The driver names are
// extra: if the adapter gives none, out->driver and out->description keep their former contents
// and the call still returns 0.
int GetCaps(ADAPTER_CAPS* out)
{
    D3DCAPS9 caps;
    memset(&caps, 0, sizeof(caps));
    if (D3D9.device == nullptr || FAILED(D3D9.device->GetDeviceCaps(&caps))) return -1;
    out->primitiveMiscCaps = caps.PrimitiveMiscCaps;
    out->textureCaps = caps.TextureCaps;
    out->maxTextureWidth = static_cast<int>(caps.MaxTextureWidth);
    out->maxTextureHeight = static_cast<int>(caps.MaxTextureHeight);
    out->numSimultaneousRTs = static_cast<int>(caps.NumSimultaneousRTs);
    out->maxTextureBlendStages = static_cast<int>(caps.MaxTextureBlendStages);
    out->maxPrimitiveCount = static_cast<int>(caps.MaxPrimitiveCount);
    out->maxVertexIndex = static_cast<int>(caps.MaxVertexIndex);
    out->vertexShaderVersion = caps.VertexShaderVersion;
    out->pixelShaderVersion = caps.PixelShaderVersion;
    D3DADAPTER_IDENTIFIER9 identifier;
    memset(&identifier, 0, sizeof(identifier));
    if (SUCCEEDED(D3D9.d3d->GetAdapterIdentifier(D3DADAPTER_DEFAULT, 0, &identifier))) {
        // lstrcpynA cuts a long name to the field's size and terminates it.
        lstrcpynA(out->driver, identifier.Driver, sizeof(out->driver));
        lstrcpynA(out->description, identifier.Description, sizeof(out->description));
    }
    return 0;
}

// Replaces the current depth buffer. The old one is released first, so a failed creation leaves
// none at all.
int CreateDepthBuffer(int width, int height, int format)
{
    if (D3D9.device == nullptr || format == 0) return -1;
    Release(D3D9.depthBuffer);
    // The multisample settings are those of the back buffer, because Direct3D 9 requires a depth
    // surface and its render target to agree on them. TRUE lets the driver discard the contents
    // when another depth surface is bound.
    if (FAILED(D3D9.device->CreateDepthStencilSurface(static_cast<UINT>(width), static_cast<UINT>(height),
                                                      static_cast<D3DFORMAT>(format), D3D9.present.MultiSampleType,
                                                      D3D9.present.MultiSampleQuality, TRUE, &D3D9.depthBuffer,
                                                      nullptr)))
        return -1;
    // Bound before the clear, since Clear works on the depth surface currently set. 1.0 is the far
    // end of the depth range.
    D3D9BindDepth(D3D9.depthBuffer);
    D3D9.device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    return 0;
}

// The 2D vertex formats of the batch: one, two and three texture coordinate sets.
int CreateVertexDeclarations()
{
    // Offsets must match the vertex structures byte for byte. Position takes 16 bytes, the colour
    // 4 and a coordinate pair 8, so this vertex is 28 bytes long. POSITIONT marks positions
    // already in screen space, which skip vertex transformation.
    static const D3DVERTEXELEMENT9 format0[] = {
        {0, 0, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITIONT, 0},
        {0, 16, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0},
        {0, 20, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
        D3DDECL_END()};
    static const D3DVERTEXELEMENT9 format1[] = {
        {0, 0, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITIONT, 0},
        {0, 16, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0},
        {0, 20, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
        {0, 28, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 1},
        D3DDECL_END()};
    // A second colour sits at offset 20, so the coordinates start at 24 here and not at 20 as in
    // the other two. The vertex is 48 bytes long.
    static const D3DVERTEXELEMENT9 format2[] = {
        {0, 0, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITIONT, 0},
        {0, 16, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0},
        {0, 20, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 1},
        {0, 24, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
        {0, 32, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 1},
        {0, 40, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 2},
        D3DDECL_END()};
    const D3DVERTEXELEMENT9* formats[D3D9_VERTEX_DECLARATIONS] = {format0, format1, format2};
    if (D3D9.device == nullptr) return -1;
    // Stops at the first failure. Declarations made until then stay in D3D9.declarations, where
    // ReleaseDevice frees them.
    for (int i = 0; i < D3D9_VERTEX_DECLARATIONS; ++i)
        if (FAILED(D3D9.device->CreateVertexDeclaration(formats[i], &D3D9.declarations[i]))) return -1;
    return 0;
}

// Writes a 256 x 256 block straight into a lockable render target, then
// through a system-memory surface copied onto a plain one.
int TimeBackBufferTransfer(int* lockNs, int* copyNs)
{
    enum { SIZE = 256 };
    IDirect3DDevice9* device = D3D9.device;
    if (device == nullptr) return -1;
    const D3DFORMAT format = D3D9.present.BackBufferFormat;
    IDirect3DSurface9 *lockable = nullptr, *target = nullptr, *system = nullptr;
    int rc = -1;
    // The chain stops at the first surface that cannot be made. The pointers after it are still
    // null, which the releases at the end accept.
    if (SUCCEEDED(device->CreateRenderTarget(SIZE, SIZE, format, D3DMULTISAMPLE_NONE, 0, TRUE, &lockable, nullptr)) &&
        SUCCEEDED(device->CreateRenderTarget(SIZE, SIZE, format, D3DMULTISAMPLE_NONE, 0, FALSE, &target, nullptr)) &&
        SUCCEEDED(device->CreateOffscreenPlainSurface(SIZE, SIZE, format, D3DPOOL_SYSTEMMEM, &system, nullptr))) {
        // 1024 bytes per row for a 32-bit format and 512 for a 16-bit one. Locked.Pitch can be
        // larger, so rows are addressed by pitch and filled by rowBytes.
        const int rowBytes = SIZE * (ColorBitsOf(format) / 8);
        D3DLOCKED_RECT locked;
        long long start = CounterReading();
        if (SUCCEEDED(lockable->LockRect(&locked, nullptr, 0))) {
            for (int y = 0; y < SIZE; ++y) memset(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch, y, rowBytes);
            lockable->UnlockRect();
            // The lock time includes unlocking, and the clock is restarted so that the second
            // measurement covers the system surface's fill plus the copy.
            const long long lockTime = NanosecondsSince(start);
            start = CounterReading();
            if (SUCCEEDED(system->LockRect(&locked, nullptr, 0))) {
                for (int y = 0; y < SIZE; ++y)
                    memset(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch, y, rowBytes);
                system->UnlockRect();
                // UpdateSurface copies from system memory to a surface in video memory and needs
                // equal formats, which is why all three surfaces share one. Both results are
                // written after this succeeds, each capped at 2147483647 ns, about 2.1 seconds.
                if (SUCCEEDED(device->UpdateSurface(system, nullptr, target, nullptr))) {
                    *lockNs = static_cast<int>(lockTime > 0x7FFFFFFF ? 0x7FFFFFFF : lockTime);
                    const long long copyTime = NanosecondsSince(start);
                    *copyNs = static_cast<int>(copyTime > 0x7FFFFFFF ? 0x7FFFFFFF : copyTime);
                    rc = 0;
                }
            }
        }
    }
    Release(system);
    Release(target);
    Release(lockable);
    return rc;
}

// ---- DirectDraw: vertical blank and display modes -------------------------------

int WaitForVerticalBlank()
{
    // Blocks the calling thread until the next blank begins. Without DirectDraw it returns -1 at
    // once, so a caller must not count on having waited.
    if (D3D9.directDraw == nullptr) return -1;
    return SUCCEEDED(D3D9.directDraw->WaitForVerticalBlank(DDWAITVB_BLOCKBEGIN, nullptr)) ? 0 : -1;
}

// Asks DirectDraw first, then the current display settings. Windows uses 0 and 1 to mean "the
// hardware's default rate", so those count as no answer; 0 is returned when neither source knows.
int GetNominalRefreshRate()
{
    DWORD frequency = 0;
    if (D3D9.directDraw != nullptr && SUCCEEDED(D3D9.directDraw->GetMonitorFrequency(&frequency)) && frequency > 1)
        return static_cast<int>(frequency);
    DEVMODEA mode;
    memset(&mode, 0, sizeof(mode));
    mode.dmSize = sizeof(mode);
    if (EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &mode) && mode.dmDisplayFrequency > 1)
        return static_cast<int>(mode.dmDisplayFrequency);
    return 0;
}

// SetDisplayMode at this depth of control needs exclusive full-screen access to the window, so
// that is taken first. If the mode is refused, the access is given up again and the display is
// left as it was. Undone by RestoreDisplayMode.
int ChangeDisplayMode(int width, int height, int bits, int refreshRate)
{
    if (D3D9.directDraw == nullptr) return -1;
    if (FAILED(D3D9.directDraw->SetCooperativeLevel(WindowRecord.Window, DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN)))
        return -1;
    if (FAILED(D3D9.directDraw->SetDisplayMode(static_cast<DWORD>(width), static_cast<DWORD>(height),
                                               static_cast<DWORD>(bits), static_cast<DWORD>(refreshRate), 0))) {
        D3D9.directDraw->SetCooperativeLevel(nullptr, DDSCL_NORMAL);
        return -1;
    }
    return 0;
}

void RestoreDisplayMode()
{
    if (D3D9.directDraw == nullptr) return;
    // The mode goes back while exclusive access is still held; returning to the normal level comes
    // second.
    D3D9.directDraw->RestoreDisplayMode();
    D3D9.directDraw->SetCooperativeLevel(nullptr, DDSCL_NORMAL);
}

// ---- Presenting -------------------------------------------------------------------

int Present()
{
    // Finishes the frame in a fixed order: flush the waiting triangles, end the scene, scale the
    // sub back buffer if one is used, then present. HW_DEVICE_LOST is kept apart from -1 because
    // the device then has to be recovered, not merely the frame repeated.
    if (D3D9.device == nullptr || D3D9.swapChain == nullptr) return -1;
    D3D9FlushBatch();
    // Direct3D refuses to present a back buffer between BeginScene and EndScene. Clearing inScene
    // records that the next drawing must begin a scene again.
    if (D3D9.inScene) {
        D3D9.device->EndScene();
        D3D9.inScene = 0;
    }
    if (D3D9.subBackBuffer != nullptr) {
        // A scaled full screen keeps black borders around the screen.
        if (D3D9.subBackBufferBorders) D3D9.device->ColorFill(D3D9.backBuffer, nullptr, 0);
        // With borders the image goes into subBackBufferDest; otherwise a null rectangle stretches
        // it over the whole back buffer.
        if (FAILED(D3D9.device->StretchRect(D3D9.subBackBuffer->surfaces[0], nullptr, D3D9.backBuffer,
                                            D3D9.subBackBufferBorders ? &D3D9.subBackBufferDest : nullptr,
                                            D3D9.subBackBufferLinear ? D3DTEXF_LINEAR : D3DTEXF_POINT)))
            return -1;
    }
    const HRESULT hr = D3D9.swapChain->Present(nullptr, nullptr, nullptr, nullptr, 0);
    if (hr == D3DERR_DEVICELOST || hr == D3DERR_DEVICEHUNG || hr == D3DERR_DEVICEREMOVED) return HW_DEVICE_LOST;
    return FAILED(hr) ? -1 : 0;
}

// Shows a screen MEMIMG (16-bit R5G6B5 or 32-bit XRGB) in the window's client area.
int PresentSoftware(const MEMIMG* screen, const HW_PRESENT_AREA* area)
{
    const int destWidth = area->width, destHeight = area->height;
    if (!IsMemImgValid(screen) || WindowRecord.Window == nullptr) return -1;
    const MEMIMG_STORE* store = screen->store;
    const int pixelBytes = store->pixelBytes;
    // Accepts 16-bit and 32-bit pixels. The pitch must be a whole number of pixels because it is
    // passed to GDI as a width.
    if ((pixelBytes != 2 && pixelBytes != 4) || store->pitch % pixelBytes != 0) return -1;
    // With BI_BITFIELDS GDI expects three colour masks, red, green and blue, directly behind the
    // header, so the two are laid out as one structure.
    struct {
        BITMAPINFOHEADER header;
        DWORD masks[3];
    } info;
    memset(&info, 0, sizeof(info));
    info.header.biSize = sizeof(BITMAPINFOHEADER);
    // GDI has no separate pitch, so the bitmap is declared as wide as the padded row: a pitch of
    // 2624 bytes at 4 bytes per pixel gives 656, even when 640 are shown.
    info.header.biWidth = store->pitch / pixelBytes; // rows are padded; only screen->width is shown
    info.header.biHeight = -screen->height;          // top row first
    info.header.biPlanes = 1;
    info.header.biBitCount = static_cast<WORD>(pixelBytes * 8);
    info.header.biCompression = BI_BITFIELDS;
    if (pixelBytes == 2) {
        info.masks[0] = 0xF800;
        info.masks[1] = 0x07E0;
        info.masks[2] = 0x001F;
    } else {
        info.masks[0] = 0xFF0000;
        info.masks[1] = 0x00FF00;
        info.masks[2] = 0x0000FF;
    }
    HDC dc = GetDC(WindowRecord.Window);
    if (dc == nullptr) return -1;
    // Blackens the whole client area first, for areas that do not cover it. The stock brush
    // belongs to Windows and is not deleted.
    if (area->clearFirst) {
        RECT client;
        GetClientRect(WindowRecord.Window, &client);
        FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    }
    const BITMAPINFO* bitmap = reinterpret_cast<const BITMAPINFO*>(&info);
    int lines;
    // At equal size the pixels are copied one to one; any other size goes through the stretching
    // call. Both return the number of lines copied, so zero or a negative value is a failure.
    if (destWidth == screen->width && destHeight == screen->height)
        lines = SetDIBitsToDevice(dc, area->left, area->top, static_cast<DWORD>(screen->width),
                                  static_cast<DWORD>(screen->height), 0, 0, 0, static_cast<UINT>(screen->height),
                                  screen->pixels, bitmap, DIB_RGB_COLORS);
    else
        lines = StretchDIBits(dc, area->left, area->top, destWidth, destHeight, 0, 0, screen->width, screen->height,
                              screen->pixels, bitmap, DIB_RGB_COLORS, SRCCOPY);
    ReleaseDC(WindowRecord.Window, dc);
    return lines > 0 ? 0 : -1;
}

// The binding's function table, through which the screen logic reaches Direct3D 9. Designated
// initializers must follow the declaration order of GRAPHICS_HARDWARE, and a member left out would
// be null, so a new entry there needs a line here at the same position.
const GRAPHICS_HARDWARE D3D9Hardware = {
    .name = "Direct3D 9",
    .LoadRuntime = LoadRuntime,
    .UnloadRuntime = UnloadRuntime,
    .CreateObject = CreateObject,
    .ReleaseObject = ReleaseObject,
    .CheckTextureFormat = CheckTextureFormat,
    .CheckDepthFormat = CheckDepthFormat,
    .CheckDepthMatch = CheckDepthMatch,
    .CreateDevice = CreateDevice,
    .ReleaseDevice = ReleaseDevice,
    .GetCaps = GetCaps,
    .CreateDepthBuffer = CreateDepthBuffer,
    .CreateVertexDeclarations = CreateVertexDeclarations,
    .TimeBackBufferTransfer = TimeBackBufferTransfer,
    .WaitForVerticalBlank = WaitForVerticalBlank,
    .GetNominalRefreshRate = GetNominalRefreshRate,
    .ChangeDisplayMode = ChangeDisplayMode,
    .RestoreDisplayMode = RestoreDisplayMode,
    .EnableComposition = EnableComposition,
    .Present = Present,
    .PresentSoftware = PresentSoftware,
    .CreateTexture = D3D9CreateTexture,
    .ReleaseTexture = D3D9ReleaseTexture,
    .NeedsConversion = D3D9NeedsConversion,
    .TransferImage = D3D9TransferImage,
    .SetRenderTarget = D3D9SetRenderTarget,
    .SetViewport = D3D9SetViewport,
    .Clear = D3D9Clear,
    .SetBlend = D3D9SetBlend,
    .DrawTriangles = D3D9DrawTriangles,
    .FlushBatch = D3D9FlushBatch,
    .ReadBackBuffer = D3D9ReadBackBuffer,
    .ReadFrontBuffer = D3D9ReadFrontBuffer,
    .ReadTexture = D3D9ReadTexture,
    .CopyTargetRect = D3D9CopyTargetRect,
    .DrawThroughMask = D3D9DrawThroughMask,
    .SetDepthTarget = D3D9SetDepthTarget,
    .SetSubBackBuffer = D3D9SetSubBackBuffer,
    .DrawTrianglesBlend = D3D9DrawTrianglesBlend,
    .CreatePixelShader = D3D9CreatePixelShader,
    .ReleasePixelShader = D3D9ReleasePixelShader,
    .DrawShaderQuad = D3D9DrawShaderQuad,
    .SetDepthOutput = D3D9SetDepthOutput,
};

} // namespace

// The one way to the table from outside, since it sits in the unnamed namespace. The table is
// constant and static: the pointer stays valid for the whole run and is never freed.
const GRAPHICS_HARDWARE* GetD3D9GraphicsHardware() { return &D3D9Hardware; }

} // namespace Zorvik
