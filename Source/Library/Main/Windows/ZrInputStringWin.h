// ZrInputStringWin: the window procedure's entry into the input method.
#ifndef ZR_INPUT_STRING_WIN_H
#define ZR_INPUT_STRING_WIN_H

#include <windows.h>

namespace Zorvik {

// 1 for the WM_IME_* messages that HandleImeMessage answers.
int IsImeMessage(UINT message);
LRESULT HandleImeMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

} // namespace Zorvik

#endif
