// ZrInputStringWin: the input method through the Imm32 functions loaded at
// start, the clipboard through User32, and HandleImeMessage, which turns the
// window's IME messages into the composition events of ZrInputString.
#include "../ZrInputString.h"
#include "../ZrInputStringPlatform.h"

#include "ZrInputStringWin.h"
#include "ZrPlatformLibs.h"
#include "ZrTextWin.h" // UTF-8 mode's conversions
#include "ZrWindow.h"

#include "../ZrString.h" // IsUtf8Mode, EncodeUtf8Char

#include <string.h>

#include <string>
#include <vector>

namespace Zorvik {

// ---- UTF-8 mode: the composition read in UTF-16 and given in UTF-8 ----------

// The composition's UTF-16 string, and for each unit the UTF-8 byte offset
// where it starts (one more entry: the total).
struct WIDE_COMPOSITION {
    std::wstring text;
    std::string utf8;
    // Filled by MapToUtf8 and never empty after it, which OffsetOf relies on.
    std::vector<int> offsets;
};

// Asks for the size, then reads that many bytes. The sizes are in bytes even for the wide call,
// hence the division. An empty string is a success; a negative size is an error code.
static int ReadWideString(HIMC context, DWORD part, std::wstring* out)
{
    const LONG bytes = PlatformLibs.ImmGetCompositionStringW(context, part, nullptr, 0);
    if (bytes < 0) return -1;
    out->assign(static_cast<size_t>(bytes) / sizeof(wchar_t), L'\0');
    // A second result that differs from the first means an error or a string that changed in
    // between, so the text is not used.
    if (bytes > 0 && PlatformLibs.ImmGetCompositionStringW(context, part, &(*out)[0], static_cast<DWORD>(bytes)) != bytes)
        return -1;
    return 0;
}

// Builds utf8 and offsets together in one pass. For "a", "あ" and one surrogate pair (four units)
// the characters take 1, 3 and 4 bytes, and the offsets become 0, 1, 4, 8, 8.
static void MapToUtf8(WIDE_COMPOSITION* c)
{
    c->utf8.clear();
    c->offsets.clear();
    for (size_t i = 0; i < c->text.size(); ++i) {
        c->offsets.push_back(static_cast<int>(c->utf8.size()));
        unsigned int codePoint = c->text[i];
        const bool pair = codePoint >= 0xD800 && codePoint <= 0xDBFF && i + 1 < c->text.size() &&
                          c->text[i + 1] >= 0xDC00 && c->text[i + 1] <= 0xDFFF;
        // Joins the two halves: 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
        if (pair) codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (c->text[i + 1] - 0xDC00);
        // Four bytes are the most that one character takes in UTF-8.
        char bytes[4];
        c->utf8.append(bytes, static_cast<size_t>(EncodeUtf8Char(codePoint, bytes)));
        if (pair) {
            c->offsets.push_back(static_cast<int>(c->utf8.size())); // the low half ends the character
            ++i;
        }
    }
    c->offsets.push_back(static_cast<int>(c->utf8.size()));
}

// Units before the start give 0 and units past the end give the total length, so an odd position
// from the input method cannot index outside the table.
static int OffsetOf(const WIDE_COMPOSITION& c, LONG unit)
{
    if (unit < 0) return 0;
    return c.offsets[static_cast<size_t>(unit) < c.offsets.size() ? static_cast<size_t>(unit) : c.offsets.size() - 1];
}

// The part as the narrow call would give it, in UTF-8: texts, the cursor as
// a byte offset, clause offsets in bytes, an attribute for every byte.
static int ReadCompositionUtf8(HIMC context, unsigned int part, std::string* out)
{
    WIDE_COMPOSITION composition;
    // Cursor, clauses and attributes all refer to the composition string, so that is the text
    // mapped for them.
    const DWORD textPart = part == IME_PART_RESULTSTR ? GCS_RESULTSTR : GCS_COMPSTR;
    if (ReadWideString(context, textPart, &composition.text) != 0) return -1;
    MapToUtf8(&composition);
    if (part == IME_PART_COMPSTR || part == IME_PART_RESULTSTR) {
        *out = composition.utf8;
        return static_cast<int>(out->size());
    }
    // The position arrives in UTF-16 units. A negative error code comes out of OffsetOf as 0, the
    // start of the text.
    if (part == IME_PART_CURSORPOS) return OffsetOf(composition, PlatformLibs.ImmGetCompositionStringW(context, GCS_CURSORPOS, nullptr, 0));
    // The part number goes straight to Imm32 here, so the clause and attribute values of IME_PART
    // must equal the GCS flags.
    const LONG bytes = PlatformLibs.ImmGetCompositionStringW(context, part, nullptr, 0);
    if (bytes < 0) return -1;
    std::string raw(static_cast<size_t>(bytes), '\0');
    if (bytes > 0 && PlatformLibs.ImmGetCompositionStringW(context, part, &raw[0], static_cast<DWORD>(bytes)) != bytes) return -1;
    out->clear();
    if (part == IME_PART_COMPCLAUSE) {
        // Clause bounds are 4-byte unit positions, the last being the end of the text. In the
        // example at MapToUtf8, bounds 0, 2, 4 become 0, 4, 8.
        for (size_t i = 0; i + 4 <= raw.size(); i += 4) {
            LONG unit;
            memcpy(&unit, raw.data() + i, 4);
            const int offset = OffsetOf(composition, unit);
            out->append(reinterpret_cast<const char*>(&offset), 4);
        }
    } else if (part == IME_PART_COMPATTR) {
        // Repeats a unit's attribute for as many bytes as its character takes: three times for
        // "あ", four for the first half of a pair and none for the second, whose two offsets are
        // equal.
        for (size_t unit = 0; unit < raw.size() && unit + 1 < composition.offsets.size(); ++unit)
            out->append(static_cast<size_t>(composition.offsets[unit + 1] - composition.offsets[unit]), raw[unit]);
    }
    return static_cast<int>(out->size());
}

// Copies the converted part into the caller's buffer. A null buffer asks for the size, and a
// buffer that is too small gives -1 with nothing written. The cursor is the return value itself
// and leaves the buffer alone. No terminator is added.
static int ReadCompositionWide(HIMC context, unsigned int part, void* buffer, int size)
{
    std::string bytes;
    const int result = ReadCompositionUtf8(context, part, &bytes);
    if (result < 0 || part == IME_PART_CURSORPOS || buffer == nullptr) return result;
    if (result > size) return -1;
    memcpy(buffer, bytes.data(), bytes.size());
    return result;
}

// Reads one part of the composition for the library's window, through the wide functions in UTF-8
// mode when they are loaded and otherwise through the narrow one. Returns a byte count or the
// cursor, and -1 on failure. A context that was obtained is released on each path.
static int ReadComposition(unsigned int part, void* buffer, int size)
{
    if (IsUtf8Mode() && PlatformLibs.ImmGetContext != nullptr && PlatformLibs.ImmGetCompositionStringW != nullptr) {
        HIMC context = PlatformLibs.ImmGetContext(WindowRecord.Window);
        if (context == nullptr) return -1;
        const int result = ReadCompositionWide(context, part, buffer, size);
        if (PlatformLibs.ImmReleaseContext != nullptr) PlatformLibs.ImmReleaseContext(WindowRecord.Window, context);
        return result;
    }
    if (PlatformLibs.ImmGetContext == nullptr || PlatformLibs.ImmGetCompositionStringA == nullptr) return -1;
    HIMC context = PlatformLibs.ImmGetContext(WindowRecord.Window);
    if (context == nullptr) return -1;
    LONG result;
    if (part == IME_PART_CURSORPOS) {
        result = PlatformLibs.ImmGetCompositionStringA(context, GCS_CURSORPOS, nullptr, 0);
    } else {
        // Ask the size first so that a long string is never overrun.
        const LONG needed = PlatformLibs.ImmGetCompositionStringA(context, part, nullptr, 0);
        // Stands when the buffer is too small, so the text is refused rather than cut.
        result = -1;
        if (buffer == nullptr)
            result = needed;
        else if (needed >= 0 && needed <= size)
            result = PlatformLibs.ImmGetCompositionStringA(context, part, buffer, static_cast<DWORD>(size));
    }
    if (PlatformLibs.ImmReleaseContext != nullptr) PlatformLibs.ImmReleaseContext(WindowRecord.Window, context);
    // Imm32 has several negative error codes; callers see a single one.
    return result < 0 ? -1 : static_cast<int>(result);
}

// UTF-8 mode: the wide list, its strings given in UTF-8.
static int ReadCandidateListUtf8(HIMC context, void* buffer, int size)
{
    const DWORD wideSize = PlatformLibs.ImmGetCandidateListW(context, 0, nullptr, 0);
    if (wideSize == 0) return 0;
    // The list is a block of varying size with its strings behind a header, so it is read whole
    // before its strings are converted.
    std::vector<unsigned char> wide(wideSize);
    if (PlatformLibs.ImmGetCandidateListW(context, 0, reinterpret_cast<LPCANDIDATELIST>(wide.data()), wideSize) != wideSize)
        return 0;
    const int result = CandidateListToUtf8(wide.data(), static_cast<int>(wideSize), static_cast<unsigned char*>(buffer), size);
    return result > 0 ? result : 0;
}

// Returns the byte size of candidate list 0, or 0 when there is none or it cannot be read. In the
// narrow branch a null buffer passes size 0, which asks for the space needed.
static int ReadCandidateList(void* buffer, int size)
{
    if (IsUtf8Mode() && PlatformLibs.ImmGetContext != nullptr && PlatformLibs.ImmGetCandidateListW != nullptr) {
        HIMC context = PlatformLibs.ImmGetContext(WindowRecord.Window);
        if (context == nullptr) return 0;
        const int result = ReadCandidateListUtf8(context, buffer, size);
        if (PlatformLibs.ImmReleaseContext != nullptr) PlatformLibs.ImmReleaseContext(WindowRecord.Window, context);
        return result;
    }
    if (PlatformLibs.ImmGetContext == nullptr || PlatformLibs.ImmGetCandidateListA == nullptr) return 0;
    HIMC context = PlatformLibs.ImmGetContext(WindowRecord.Window);
    if (context == nullptr) return 0;
    const DWORD result = PlatformLibs.ImmGetCandidateListA(context, 0, static_cast<LPCANDIDATELIST>(buffer),
                                                           buffer == nullptr ? 0 : static_cast<DWORD>(size));
    if (PlatformLibs.ImmReleaseContext != nullptr) PlatformLibs.ImmReleaseContext(WindowRecord.Window, context);
    return static_cast<int>(result);
}

// Gives 1 when the input method is open; missing functions or a window without a context count as
// closed.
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

// UTF-8 mode's clipboard: the text as CF_UNICODETEXT.
static int CopyWideText(const char* text, int length)
{
    // The input has a length and perhaps no terminator. The copy supplies one, and the -1 below
    // makes the conversion count it: "あ" gives 2 units, so 4 bytes are allocated.
    std::string copy(text, static_cast<size_t>(length));
    const int units = MultiByteToWideChar(CP_UTF8, 0, copy.c_str(), -1, nullptr, 0);
    if (units <= 0) return -1;
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(units) * sizeof(wchar_t));
    if (memory == nullptr) return -1;
    MultiByteToWideChar(CP_UTF8, 0, copy.c_str(), -1, static_cast<wchar_t*>(GlobalLock(memory)), units);
    GlobalUnlock(memory);
    // From here on the clipboard owns the memory, so it is freed just when the handover fails.
    if (SetClipboardData(CF_UNICODETEXT, memory) != nullptr) return 0;
    GlobalFree(memory);
    return -1;
}

// The buffer must hold size + 1 bytes, as the terminator comes on top of size. The caller has the
// clipboard open. Returns the bytes written, 0 when there is no Unicode text.
static int PasteWideText(char* buffer, int size)
{
    HANDLE memory = GetClipboardData(CF_UNICODETEXT);
    const wchar_t* text = memory != nullptr ? static_cast<const wchar_t*>(GlobalLock(memory)) : nullptr;
    buffer[0] = '\0';
    if (text == nullptr) return 0;
    // The search for the end stops at the block's size, since another program may have stored text
    // without a terminator.
    const int units = static_cast<int>(wcsnlen(text, GlobalSize(memory) / sizeof(wchar_t)));
    WideToLibrary(text, units, buffer, size + 1); // cut before a character that would not fit
    GlobalUnlock(memory);
    return static_cast<int>(strlen(buffer));
}

// Puts length bytes on the clipboard and returns 0 or -1. Opening it may fail while another
// program holds it; once open, it is closed on both the UTF-8 and the narrow path.
static int CopyText(const char* text, int length)
{
    if (length < 0 || !OpenClipboard(WindowRecord.Window)) return -1;
    if (IsUtf8Mode()) {
        EmptyClipboard();
        const int copied = CopyWideText(text, length);
        CloseClipboard();
        return copied;
    }
    // Emptying makes this window the clipboard's owner and removes old formats, so it has to come
    // before the new data is set.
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

// Reads at most size bytes and adds a terminator, so the buffer needs size + 1. With size 0 or a
// clipboard that will not open, it returns 0 and leaves the buffer as it was.
static int PasteText(char* buffer, int size)
{
    if (size <= 0 || !OpenClipboard(WindowRecord.Window)) return 0;
    if (IsUtf8Mode()) {
        const int pasted = PasteWideText(buffer, size);
        CloseClipboard();
        return pasted;
    }
    int length = 0;
    HANDLE memory = GetClipboardData(CF_TEXT);
    const char* text = memory != nullptr ? static_cast<const char*>(GlobalLock(memory)) : nullptr;
    if (text != nullptr) {
        // Three limits end the count: the caller's size, the block's own size and a zero byte.
        const SIZE_T available = GlobalSize(memory);
        while (length < size && static_cast<SIZE_T>(length) < available && text[length] != '\0') ++length;
        memcpy(buffer, text, static_cast<size_t>(length));
        GlobalUnlock(memory);
    }
    // Also reached without any text, where length is 0 and the result is an empty string.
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

// This list is wider than the cases of HandleImeMessage: the messages without a case there, such
// as WM_IME_CHAR, get 0 from its default branch and no default processing.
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
        // Pumping can dispatch further IME messages into HandleImeMessage while this loop runs. On
        // a failed pump or a quit the wait ends early, and the status is still read.
        if (PumpMessagesUnlocked() == -1 || WindowRecord.QuitFlag) break;
        QueryPerformanceCounter(&now);
    } while (now.QuadPart - start.QuadPart < 2000);
    ImeState.open = ReadOpenStatus();
}

// Passes composition messages to the shared input code and leaves the rest to the default
// procedure or drops them. The composition cases return 0 without default processing, so the
// system neither draws its own composition window nor sends the result again as characters.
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
        // lParam carries the flags that tell which parts of the composition changed.
        ImeComposition(static_cast<unsigned int>(lParam));
        return 0;
    case WM_IME_SETCONTEXT:
        // lParam 0: the IME shows none of its own windows.
        return DefaultWindowProc(window, message, wParam, 0);
    case WM_IME_NOTIFY:
        // Candidate list changes are offered first; a nonzero answer means that the notice is
        // dealt with.
        if (ImeCandidateNotify(static_cast<unsigned int>(wParam))) return 0;
        if (wParam == IMN_SETOPENSTATUS) {
            // The settling below pumps messages and can bring another open-status notice; without
            // this guard each one would start a nested wait.
            if (ImeState.inOpenStatusStep) return 0;
            ImeState.inOpenStatusStep = 1;
            // The default procedure handles the change before the pump runs, so the status read at
            // the end is the settled one.
            const LRESULT result = DefaultWindowProc(window, message, wParam, lParam);
            SettleOpenStatus();
            ImeState.inOpenStatusStep = 0;
            return result;
        }
        return DefaultWindowProc(window, message, wParam, lParam);
    default:
        return 0;
    }
}

} // namespace Zorvik
