// ZrPlatformLibs: the platform libraries loaded at run time by the start.
// The program imports only the Win32 core directly; every other entry point
// lives here and stays null when its library is missing, so each user tests
// the pointer before calling it.
#ifndef ZR_PLATFORM_LIBS_H
#define ZR_PLATFORM_LIBS_H

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <imm.h>
#include <mmsystem.h>
#include <objbase.h>

namespace Zorvik {

struct PLATFORM_LIBS {
    HMODULE ws2_32;
    int (WINAPI* WSAGetLastError)();
    int (WINAPI* WSAStartup)(WORD, LPWSADATA);
    int (WINAPI* WSACleanup)();
    int (WINAPI* WSAAsyncSelect)(SOCKET, HWND, u_int, long);
    struct hostent* (WINAPI* gethostbyname)(const char*);
    u_short (WINAPI* ntohs)(u_short);
    u_short (WINAPI* htons)(u_short);
    int (WINAPI* connect)(SOCKET, const struct sockaddr*, int);
    SOCKET (WINAPI* socket)(int, int, int);
    int (WINAPI* send)(SOCKET, const char*, int, int);
    SOCKET (WINAPI* accept)(SOCKET, struct sockaddr*, int*);
    int (WINAPI* closesocket)(SOCKET);
    int (WINAPI* shutdown)(SOCKET, int);
    int (WINAPI* listen)(SOCKET, int);
    int (WINAPI* bind)(SOCKET, const struct sockaddr*, int);
    int (WINAPI* recv)(SOCKET, char*, int, int);
    // Beyond the start's list: the port a socket bound to port 0 was given.
    int (WINAPI* getsockname)(SOCKET, struct sockaddr*, int*);

    HMODULE imm32;
    HIMC (WINAPI* ImmGetContext)(HWND);
    BOOL (WINAPI* ImmReleaseContext)(HWND, HIMC);
    BOOL (WINAPI* ImmGetOpenStatus)(HIMC);
    DWORD (WINAPI* ImmGetCandidateListA)(HIMC, DWORD, LPCANDIDATELIST, DWORD);
    LONG (WINAPI* ImmGetCompositionStringA)(HIMC, DWORD, LPVOID, DWORD);
    LONG (WINAPI* ImmGetCompositionStringW)(HIMC, DWORD, LPVOID, DWORD);
    DWORD (WINAPI* ImmGetCandidateListW)(HIMC, DWORD, LPCANDIDATELIST, DWORD);

    HMODULE winmm;
    MMRESULT (WINAPI* timeBeginPeriod)(UINT);
    MMRESULT (WINAPI* timeEndPeriod)(UINT);
    DWORD (WINAPI* timeGetTime)();
    MMRESULT (WINAPI* timeGetDevCaps)(LPTIMECAPS, UINT);
    MMRESULT (WINAPI* joyGetPosEx)(UINT, LPJOYINFOEX);
    MMRESULT (WINAPI* joyGetDevCapsA)(UINT_PTR, LPJOYCAPSA, UINT);
    MCIERROR (WINAPI* mciSendCommandA)(MCIDEVICEID, UINT, DWORD_PTR, DWORD_PTR); // MIDI music's sequencer
    MCIERROR (WINAPI* mciSendCommandW)(MCIDEVICEID, UINT, DWORD_PTR, DWORD_PTR);

    HMODULE ole32;
    HRESULT (WINAPI* CoCreateInstance)(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID*);
    HRESULT (WINAPI* CoInitializeEx)(LPVOID, DWORD);
    void (WINAPI* CoUninitialize)();
    LPVOID (WINAPI* CoTaskMemAlloc)(SIZE_T);
    void (WINAPI* CoTaskMemFree)(LPVOID);
    void (WINAPI* CoFreeUnusedLibraries)();

    HMODULE comctl32;

    HMODULE dwmapi;
    HRESULT (WINAPI* DwmEnableComposition)(UINT);

    HMODULE user32;
    BOOL (WINAPI* WINNLSEnableIME)(HWND, BOOL);
};

extern PLATFORM_LIBS PlatformLibs;

// Loads each library of the table that is not loaded yet.
void LoadPlatformLibraries();
// Frees every library and clears every entry point.
void ReleasePlatformLibraries();

// COM through the run-time "ole32.dll", as the calls of the same names: without
// it no object is made, no thread joins and no block is allocated.
HRESULT ComCreateInstance(REFCLSID classId, LPUNKNOWN outer, DWORD context, REFIID id, LPVOID* object);
HRESULT ComInitializeEx(LPVOID reserved, DWORD model);
void ComUninitialize();
LPVOID ComTaskMemAlloc(SIZE_T bytes);
void ComTaskMemFree(LPVOID block);

} // namespace Zorvik

#endif
