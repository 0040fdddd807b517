// ZrInputStringWin: the input method through the Imm32 functions loaded at
// start, the clipboard through User32, and HandleImeMessage, which turns the
// window's IME messages into the composition events of ZrInputString.
#include "../ZrInputString.h"
#include "../ZrInputStringPlatform.h"

#include "ZrInputStringWin.h"
#include "ZrPlatformLibs.h"
#include "ZrWindow.h"

#include <string.h>

namespace Zorvik {

static int ReadComposition(unsigned int part, void* buffer, int size)
{
    if (PlatformLibs.ImmGetContext == nullptr || PlatformLibs.ImmGetCompositionStringA == nullptr) return -1;
    HIMC context = PlatformLibs.ImmGetContext(WindowRecord.Window);
    if (context == nullptr) return -1;
    LONG result;
    if (part == IME_PART_CURSORPOS) {
        result = PlatformLibs.ImmGetCompositionStringA(context, GCS_CURSORPOS, nullptr, 0);
    } else {
        // Ask the size first so that a long string is never overrun.
        const LONG needed = PlatformLibs.ImmGetCompositionStringA(context, part, nullptr, 0);
        result = -1;
        if (buffer == nullptr)
            result = needed;
        else if (needed >= 0 && needed <= size)
            result = PlatformLibs.ImmGetCompositionStringA(context, part, buffer, static_cast<DWORD>(size));
    }
    if (PlatformLibs.ImmReleaseContext != nullptr) PlatformLibs.ImmReleaseContext(WindowRecord.Window, context);
    return result < 0 ? -1 : static_cast<int>(result);
}

static int ReadCandidateList(void* buffer, int size)
{
    if (PlatformLibs.ImmGetContext == nullptr || PlatformLibs.ImmGetCandidateListA == nullptr) return 0;
    HIMC context = PlatformLibs.ImmGetContext(WindowRecord.Window);
    if (context == nullptr) return 0;
    const DWORD result = PlatformLibs.ImmGetCandidateListA(context, 0, static_cast<LPCANDIDATELIST>(buffer),
                                                           buffer == nullptr ? 0 : static_cast<DWORD>(size));
    if (PlatformLibs.ImmReleaseContext != nullptr) PlatformLibs.ImmReleaseContext(WindowRecord.Window, context);
    return static_cast<int>(result);
}

static int ReadOpenStatus()
{
    if (PlatformLibs.ImmGetContext == nullptr || PlatformLibs.ImmGetOpenStatus == nullptr) return 0;
    HIMC context = PlatformLibs.ImmGetContext(WindowRecord.Window);
    if (context == nullptr) return 0;
    const int open = PlatformLibs.ImmGetOpenStatus(context) ? 1 : 0;
    if (PlatformLibs.ImmReleaseContext != nullptr) PlatformLibs.ImmReleaseContext(WindowRecord.Window, context);
    return open;
}

static void EnableIme(int enable)
{
    if (PlatformLibs.WINNLSEnableIME != nullptr && WindowRecord.Window != nullptr)
        PlatformLibs.WINNLSEnableIME(WindowRecord.Window, enable ? TRUE : FALSE);
}

static int CopyText(const char* text, int length)
{
    if (length < 0 || !OpenClipboard(WindowRecord.Window)) return -1;
    EmptyClipboard();
    int result = -1;
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(length) + 1);
    if (memory != nullptr) {
        char* place = static_cast<char*>(GlobalLock(memory));
        memcpy(place, text, static_cast<size_t>(length));
        place[length] = '\0';
        GlobalUnlock(memory);
        if (SetClipboardData(CF_TEXT, memory) != nullptr) result = 0;
        else GlobalFree(memory);
    }
    CloseClipboard();
    return result;
}

static int PasteText(char* buffer, int size)
{
    if (size <= 0 || !OpenClipboard(WindowRecord.Window)) return 0;
    int length = 0;
    HANDLE memory = GetClipboardData(CF_TEXT);
    const char* text = memory != nullptr ? static_cast<const char*>(GlobalLock(memory)) : nullptr;
    if (text != nullptr) {
        const SIZE_T available = GlobalSize(memory);
        while (length < size && static_cast<SIZE_T>(length) < available && text[length] != '\0') ++length;
        memcpy(buffer, text, static_cast<size_t>(length));
        GlobalUnlock(memory);
    }
    buffer[length] = '\0';
    CloseClipboard();
    return length;
}

static const IME_BACKEND ImmBackend = {
    .ReadComposition = ReadComposition,
    .ReadCandidateList = ReadCandidateList,
    .EnableIme = EnableIme,
    .CopyText = CopyText,
    .PasteText = PasteText,
};

const IME_BACKEND* GetPlatformImeBackend() { return &ImmBackend; }

int IsImeMessage(UINT message)
{
    switch (message) {
    case WM_IME_STARTCOMPOSITION:
    case WM_IME_ENDCOMPOSITION:
    case WM_IME_COMPOSITION:
    case WM_IME_SETCONTEXT:
    case WM_IME_NOTIFY:
    case WM_IME_CONTROL:
    case WM_IME_COMPOSITIONFULL:
    case WM_IME_SELECT:
    case WM_IME_CHAR:
    case WM_IME_KEYDOWN:
    case WM_IME_KEYUP:
    case WM_IME_REQUEST:
        return 1;
    default:
        return 0;
    }
}

// After the open status changed, the IME settles through further messages;
// they are served for 2000 counter units before the status is read.
static void SettleOpenStatus()
{
    LARGE_INTEGER start, now;
    QueryPerformanceCounter(&start);
    do {
        if (PumpMessagesUnlocked() == -1 || WindowRecord.QuitFlag) break;
        QueryPerformanceCounter(&now);
    } while (now.QuadPart - start.QuadPart < 2000);
    ImeState.open = ReadOpenStatus();
}

LRESULT HandleImeMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    ImeNoteEvent();
    switch (message) {
    case WM_IME_STARTCOMPOSITION:
        ImeStartComposition();
        return 0;
    case WM_IME_ENDCOMPOSITION:
        ImeEndComposition();
        return 0;
    case WM_IME_COMPOSITION:
        ImeComposition(static_cast<unsigned int>(lParam));
        return 0;
    case WM_IME_SETCONTEXT:
        // lParam 0: the IME shows none of its own windows.
        return DefWindowProcA(window, message, wParam, 0);
    case WM_IME_NOTIFY:
        if (ImeCandidateNotify(static_cast<unsigned int>(wParam))) return 0;
        if (wParam == IMN_SETOPENSTATUS) {
            if (ImeState.inOpenStatusStep) return 0;
            ImeState.inOpenStatusStep = 1;
            const LRESULT result = DefWindowProcA(window, message, wParam, lParam);
            SettleOpenStatus();
            ImeState.inOpenStatusStep = 0;
            return result;
        }
        return DefWindowProcA(window, message, wParam, lParam);
    default:
        return 0;
    }
}

} // namespace Zorvik
