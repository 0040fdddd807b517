// WinBenchSupport: what the Windows benchmark programs share: a seconds
// clock from the performance counter, a 32 x 32 sprite BMP in memory, a bare
// Direct3D 9 device beside the library's for the same work, and the median
// of the rounds in which the two take turns.
#ifndef ZR_WIN_BENCH_SUPPORT_H
#define ZR_WIN_BENCH_SUPPORT_H

#include <windows.h>
#include <d3d9.h>

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

// Seconds since the first call. The counter is made small before it becomes
// floating point: once the device is up, the x87 unit computes at single
// precision, which holds a count of seconds since the machine's start only
// to about 1 ms.
inline double Seconds()
{
    static LONGLONG first = 0;
    LARGE_INTEGER counter, frequency;
    QueryPerformanceCounter(&counter);
    QueryPerformanceFrequency(&frequency);
    if (first == 0) first = counter.QuadPart;
    return static_cast<double>(counter.QuadPart - first) / static_cast<double>(frequency.QuadPart);
}

// A 32 x 32 24-bit BMP file in memory, one colour per quarter.
inline std::string SpriteBmp(int shade)
{
    const int w = 32, h = 32, row = w * 3;
    std::string file(54 + row * h, '\0');
    auto put32 = [&](size_t at, unsigned v) { memcpy(&file[at], &v, 4); };
    file[0] = 'B';
    file[1] = 'M';
    put32(2, static_cast<unsigned>(file.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, w);
    put32(22, h);
    file[26] = 1;
    file[28] = 24;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            char* p = &file[54 + y * row + x * 3];
            p[0] = static_cast<char>(x < 16 ? shade : 40);
            p[1] = static_cast<char>(y < 16 ? 200 : shade);
            p[2] = static_cast<char>((x + y) * 4);
        }
    return file;
}

// A windowed 640 x 480 device of its own window: copy swap effect,
// immediate presents, a depth buffer. The plain kind is the usual program's
// (IDirect3D9, 16-bit depth, the default frame latency); the library's kind
// is made as the library makes its own (IDirect3D9Ex, 24-bit depth, a frame
// latency of 1), so that a comparison with it shows the library's work alone.
enum BareKind { BARE_PLAIN, BARE_AS_LIBRARY };

struct BareDevice {
    HWND window = nullptr;
    HMODULE library = nullptr;
    IDirect3D9* d3d = nullptr;
    IDirect3D9Ex* d3dEx = nullptr;
    IDirect3DDevice9* device = nullptr;

    static LRESULT CALLBACK Proc(HWND w, UINT message, WPARAM wParam, LPARAM lParam)
    {
        return DefWindowProcA(w, message, wParam, lParam);
    }

    bool Open(BareKind kind = BARE_PLAIN)
    {
        WNDCLASSA windowClass = {};
        windowClass.lpfnWndProc = Proc;
        windowClass.hInstance = GetModuleHandleA(nullptr);
        windowClass.lpszClassName = "ZorvikBareD3D9";
        RegisterClassA(&windowClass);
        RECT outer = {0, 0, 640, 480};
        const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
        AdjustWindowRect(&outer, style, FALSE);
        // Shown without taking the activation from the library's window.
        window = CreateWindowExA(WS_EX_NOACTIVATE, "ZorvikBareD3D9", "bare", style, 0, 0, outer.right - outer.left,
                                 outer.bottom - outer.top, nullptr, nullptr, windowClass.hInstance, nullptr);
        if (window != nullptr) ShowWindow(window, SW_SHOWNOACTIVATE);
        library = LoadLibraryA("d3d9.dll");
        if (window == nullptr || library == nullptr) return false;
        if (kind == BARE_AS_LIBRARY) {
            typedef HRESULT(WINAPI * Create9Ex)(UINT, IDirect3D9Ex**);
            Create9Ex createEx =
                reinterpret_cast<Create9Ex>(reinterpret_cast<void*>(GetProcAddress(library, "Direct3DCreate9Ex")));
            if (createEx == nullptr || FAILED(createEx(D3D_SDK_VERSION, &d3dEx))) return false;
            d3d = d3dEx;
            d3d->AddRef();
        } else {
            typedef IDirect3D9*(WINAPI * Create9)(UINT);
            Create9 create = reinterpret_cast<Create9>(reinterpret_cast<void*>(GetProcAddress(library, "Direct3DCreate9")));
            d3d = create != nullptr ? create(D3D_SDK_VERSION) : nullptr;
        }
        if (d3d == nullptr) return false;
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
        pp.EnableAutoDepthStencil = TRUE;
        pp.AutoDepthStencilFormat = kind == BARE_AS_LIBRARY ? D3DFMT_D24X8 : D3DFMT_D16;
        pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
        if (kind == BARE_PLAIN)
            return SUCCEEDED(d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window,
                                               D3DCREATE_MIXED_VERTEXPROCESSING, &pp, &device));
        IDirect3DDevice9Ex* deviceEx = nullptr;
        if (FAILED(d3dEx->CreateDeviceEx(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window, D3DCREATE_MIXED_VERTEXPROCESSING,
                                         &pp, nullptr, &deviceEx)))
            return false;
        deviceEx->SetMaximumFrameLatency(1);
        device = deviceEx;
        return true;
    }

    // Waits until the device has done everything queued so far.
    void Finish()
    {
        IDirect3DQuery9* query = nullptr;
        if (FAILED(device->CreateQuery(D3DQUERYTYPE_EVENT, &query))) return;
        query->Issue(D3DISSUE_END);
        while (query->GetData(nullptr, 0, D3DGETDATA_FLUSH) == S_FALSE) Sleep(0);
        query->Release();
    }

    void Drain()
    {
        MSG message;
        while (PeekMessageA(&message, window, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
    }

    ~BareDevice()
    {
        if (device != nullptr) device->Release();
        if (d3d != nullptr) d3d->Release();
        if (d3dEx != nullptr) d3dEx->Release();
        if (window != nullptr) DestroyWindow(window);
        if (library != nullptr) FreeLibrary(library);
    }
};

inline double Median(std::vector<double> values)
{
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

#endif
