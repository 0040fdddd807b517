// ZrPlatformLibs: loading and releasing the run-time platform libraries.
#include "ZrPlatformLibs.h"

#include <string.h>

namespace Zorvik {

// Fills one global table with library handles and function pointers found at run time, and wraps
// its COM entries for callers. LoadPlatformLibraries fills it group by group, a non-null handle
// marking a group as done, and ReleasePlatformLibraries gives the handles back and zeroes the
// table. As a global it starts zeroed, so a COM wrapper called before loading or after release
// meets a null pointer and reports failure or does nothing. The table has no lock, so loading and
// releasing must not overlap with its use on other threads.
PLATFORM_LIBS PlatformLibs;

template <typename Function>
static void TakeEntry(HMODULE module, Function& entry, const char* name)
{
    // A name the library does not export leaves this one entry null, while the rest of its group
    // is still filled.
    entry = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// The member must be spelled exactly like the export: ZR_TAKE(winmm, timeGetTime) looks up
// "timeGetTime" in PlatformLibs.winmm and stores it in PlatformLibs.timeGetTime.
#define ZR_TAKE(module, name) TakeEntry(PlatformLibs.module, PlatformLibs.name, #name)

static void LoadWinSock()
{
    // The handle guards against a second load, which would add a reference that the single
    // FreeLibrary at release does not return. A library that failed to load is tried again on the
    // next call.
    if (PlatformLibs.ws2_32 != nullptr) return;
    PlatformLibs.ws2_32 = LoadLibraryA("ws2_32.dll");
    if (PlatformLibs.ws2_32 == nullptr) return;
    ZR_TAKE(ws2_32, WSAGetLastError); ZR_TAKE(ws2_32, WSAStartup); ZR_TAKE(ws2_32, WSACleanup);
    ZR_TAKE(ws2_32, WSAAsyncSelect); ZR_TAKE(ws2_32, gethostbyname); ZR_TAKE(ws2_32, ntohs);
    ZR_TAKE(ws2_32, htons); ZR_TAKE(ws2_32, connect); ZR_TAKE(ws2_32, socket); ZR_TAKE(ws2_32, send);
    ZR_TAKE(ws2_32, accept); ZR_TAKE(ws2_32, closesocket); ZR_TAKE(ws2_32, shutdown);
    ZR_TAKE(ws2_32, listen); ZR_TAKE(ws2_32, bind); ZR_TAKE(ws2_32, recv); ZR_TAKE(ws2_32, getsockname);
}

static void LoadImm()
{
    if (PlatformLibs.imm32 != nullptr) return;
    PlatformLibs.imm32 = LoadLibraryA("Imm32.dll");
    if (PlatformLibs.imm32 == nullptr) return;
    ZR_TAKE(imm32, ImmGetContext); ZR_TAKE(imm32, ImmReleaseContext); ZR_TAKE(imm32, ImmGetOpenStatus);
    ZR_TAKE(imm32, ImmGetCandidateListA); ZR_TAKE(imm32, ImmGetCompositionStringA);
    ZR_TAKE(imm32, ImmGetCompositionStringW); ZR_TAKE(imm32, ImmGetCandidateListW); // UTF-8 mode
}

static void LoadMultimedia()
{
    if (PlatformLibs.winmm != nullptr) return;
    PlatformLibs.winmm = LoadLibraryA("winmm.dll");
    if (PlatformLibs.winmm == nullptr) return;
    ZR_TAKE(winmm, timeBeginPeriod); ZR_TAKE(winmm, timeEndPeriod); ZR_TAKE(winmm, timeGetTime);
    ZR_TAKE(winmm, timeGetDevCaps); ZR_TAKE(winmm, joyGetPosEx); ZR_TAKE(winmm, joyGetDevCapsA); ZR_TAKE(winmm, mciSendCommandA);
    ZR_TAKE(winmm, mciSendCommandW); // UTF-8 mode's file names
}

static void LoadOle()
{
    // Must have run before the first song or DirectMusic start: StartDirectMusic in ZrMusicWin
    // remembers a failed attempt and does not try again until MusicPlayerEnd.
    if (PlatformLibs.ole32 != nullptr) return;
    PlatformLibs.ole32 = LoadLibraryA("ole32.dll");
    if (PlatformLibs.ole32 == nullptr) return;
    ZR_TAKE(ole32, CoCreateInstance); ZR_TAKE(ole32, CoInitializeEx); ZR_TAKE(ole32, CoUninitialize);
    ZR_TAKE(ole32, CoTaskMemAlloc); ZR_TAKE(ole32, CoTaskMemFree); ZR_TAKE(ole32, CoFreeUnusedLibraries);
}

static void LoadSmallLibraries()
{
    // Loaded with the others by the start; none of its entry points is called.
    if (PlatformLibs.comctl32 == nullptr) PlatformLibs.comctl32 = LoadLibraryA("comctl32.dll");
    // Each library has its own test instead of an early return, so a missing one does not keep the
    // next from loading.
    if (PlatformLibs.dwmapi == nullptr) {
        PlatformLibs.dwmapi = LoadLibraryA("dwmapi.dll");
        if (PlatformLibs.dwmapi != nullptr) ZR_TAKE(dwmapi, DwmEnableComposition);
    }
    if (PlatformLibs.user32 == nullptr) {
        PlatformLibs.user32 = LoadLibraryA("User32.dll");
        if (PlatformLibs.user32 != nullptr) ZR_TAKE(user32, WINNLSEnableIME);
    }
}

void LoadPlatformLibraries()
{
    LoadWinSock();
    LoadImm();
    LoadMultimedia();
    LoadOle();
    LoadSmallLibraries();
}

void ReleasePlatformLibraries()
{
    HMODULE modules[] = {PlatformLibs.ws2_32, PlatformLibs.imm32, PlatformLibs.winmm, PlatformLibs.ole32,
                         PlatformLibs.comctl32, PlatformLibs.dwmapi, PlatformLibs.user32};
    for (HMODULE module : modules)
        if (module != nullptr) FreeLibrary(module);
    // Clears the pointers into the freed modules, so that null tests work again and a later load
    // starts afresh.
    memset(&PlatformLibs, 0, sizeof(PlatformLibs));
}

HRESULT ComCreateInstance(REFCLSID classId, LPUNKNOWN outer, DWORD context, REFIID id, LPVOID* object)
{
    // Cleared first, so the caller finds null even when the library is missing.
    if (object != nullptr) *object = nullptr;
    if (PlatformLibs.CoCreateInstance == nullptr) return REGDB_E_CLASSNOTREG;
    return PlatformLibs.CoCreateInstance(classId, outer, context, id, object);
}

HRESULT ComInitializeEx(LPVOID reserved, DWORD model)
{
    // E_NOTIMPL is a failure code, so a caller testing with FAILED knows that there is nothing to
    // balance with ComUninitialize.
    return PlatformLibs.CoInitializeEx != nullptr ? PlatformLibs.CoInitializeEx(reserved, model) : E_NOTIMPL;
}

void ComUninitialize()
{
    if (PlatformLibs.CoUninitialize != nullptr) PlatformLibs.CoUninitialize();
}

LPVOID ComTaskMemAlloc(SIZE_T bytes)
{
    return PlatformLibs.CoTaskMemAlloc != nullptr ? PlatformLibs.CoTaskMemAlloc(bytes) : nullptr;
}

void ComTaskMemFree(LPVOID block)
{
    if (block != nullptr && PlatformLibs.CoTaskMemFree != nullptr) PlatformLibs.CoTaskMemFree(block);
}

} // namespace Zorvik
