// ZrHresultWin: a failed COM or DirectX call as text, in one place for the
// Windows binding: its HRESULT in hex and the system's words for it. A step
// whose log lines are fixed sends the text to the debugger output instead.
#ifndef ZR_HRESULT_WIN_H
#define ZR_HRESULT_WIN_H

#include <windows.h>

#include <stddef.h>

namespace Zorvik {

// "0x8007000E (system text)" into text (size bytes); returns text.
const char* HresultText(HRESULT hr, char* text, size_t size);
// "call failed: <HresultText>" to the debugger output.
void ReportFailedCall(const char* call, HRESULT hr);

} // namespace Zorvik

#endif
