// ZrHresultWin: HRESULTs as text (see ZrHresultWin.h).
#include "ZrHresultWin.h"

#include "../ZrPlatform.h"

#include <stdio.h>
#include <string.h>

namespace Zorvik {

// Turns a failed call's HRESULT into readable text, cut to the caller's buffer, and passes the
// finished line to the debugger output.
const char* HresultText(HRESULT hr, char* text, size_t size)
{
    if (text == nullptr || size == 0) return text;
    char words[256] = "";
    // Inserts such as %1 are left alone, as no arguments are given for them. A code unknown to the
    // system gives length 0, and the hex form alone is written.
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                        static_cast<DWORD>(hr), 0, words, sizeof(words), nullptr);
    // The system's text ends in a line end of its own.
    size_t end = length < sizeof(words) ? length : sizeof(words) - 1;
    while (end > 0 && (words[end - 1] == '\r' || words[end - 1] == '\n' || words[end - 1] == ' ')) --end;
    words[end] = '\0';
    if (end > 0)
        snprintf(text, size, "0x%08X (%s)", static_cast<unsigned>(hr), words);
    else
        snprintf(text, size, "0x%08X", static_cast<unsigned>(hr));
    return text;
}

void ReportFailedCall(const char* call, HRESULT hr)
{
    // Room for the longest result: 255 characters of words plus 13 for the hex code and brackets.
    char code[320];
    char line[400];
    snprintf(line, sizeof(line), "%s failed: %s\n", call, HresultText(hr, code, sizeof(code)));
    PlatformDebugOutput(line);
}

} // namespace Zorvik
