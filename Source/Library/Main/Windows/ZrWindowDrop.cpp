// ZrWindowDrop: files dropped on the library's window (WM_DROPFILES), read
// into the core's list of dropped files (ZrWindowOptions), which serves the
// public calls.
//
// Depends on ZrWindowOptions, shell32's drag-and-drop calls, ZrMemory.
// Main thread only.
#include "ZrWindow.h"

#include "../ZrMemory.h"
#include "../ZrString.h" // IsUtf8Mode
#include "../ZrWindowOptions.h"

#include "ZrTextWin.h" // dropped names in UTF-8 mode

#include <Zorvik.h>

#include <string.h>

namespace Zorvik {

// Path number i in UTF-8, allocated; null when it cannot be read.
static char* QueryDroppedFileUtf8(HDROP drop, UINT i)
{
    const UINT length = DragQueryFileW(drop, i, nullptr, 0);
    wchar_t* wide = static_cast<wchar_t*>(ZR_ALLOC((length + 1) * sizeof(wchar_t)));
    char* path = static_cast<char*>(ZR_ALLOC(length * 3 + 1)); // three bytes per UTF-16 unit at most
    if (wide == nullptr || path == nullptr || DragQueryFileW(drop, i, wide, length + 1) != length ||
        WideToLibrary(wide, static_cast<int>(length), path, static_cast<int>(length * 3 + 1)) < 0) {
        ZR_FREE(path);
        path = nullptr;
    }
    ZR_FREE(wide);
    return path;
}

void StoreDroppedFiles(HDROP drop)
{
    const UINT count = DragQueryFileA(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count && !IsDroppedFileListFull(); ++i) {
        if (IsUtf8Mode()) {
            char* path = QueryDroppedFileUtf8(drop, i);
            if (path != nullptr) AddDroppedFile(path);
            continue;
        }
        const UINT length = DragQueryFileA(drop, i, nullptr, 0);
        char* path = static_cast<char*>(ZR_ALLOC(length + 1));
        if (path == nullptr) break;
        if (DragQueryFileA(drop, i, path, length + 1) != length) {
            ZR_FREE(path);
            continue;
        }
        path[length] = 0;
        AddDroppedFile(path);
    }
    DragFinish(drop);
}

} // namespace Zorvik
