// ZrWindowDrop: files dropped on the library's window (WM_DROPFILES) and the
// public calls that read and forget them.
//
// Depends on ZrWindow (the window record), shell32's drag-and-drop calls,
// ZrMemory. Limits: at most 1000 paths are kept; later drops are ignored
// until the program clears the list. Main thread only.
#include "ZrWindow.h"

#include "../ZrMemory.h"

#include <Zorvik.h>

#include <string.h>

namespace Zorvik {

void StoreDroppedFiles(HDROP drop)
{
    const UINT count = DragQueryFileA(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count && WindowRecord.DroppedFileCount < DROPPED_FILES_MAX; ++i) {
        const UINT length = DragQueryFileA(drop, i, nullptr, 0);
        char* path = static_cast<char*>(ZR_ALLOC(length + 1));
        if (path == nullptr) break;
        if (DragQueryFileA(drop, i, path, length + 1) != length) {
            ZR_FREE(path);
            continue;
        }
        path[length] = 0;
        WindowRecord.DroppedFiles[WindowRecord.DroppedFileCount++] = path;
    }
    DragFinish(drop);
}

void ForgetDroppedFiles()
{
    for (int i = 0; i < WindowRecord.DroppedFileCount; ++i) ZR_FREE(WindowRecord.DroppedFiles[i]);
    WindowRecord.DroppedFileCount = 0;
}

int GetDroppedFileCount() { return WindowRecord.DroppedFileCount; }

int GetDroppedFileName(int index, char* buffer, int bufferSize)
{
    if (index < 0 || index >= WindowRecord.DroppedFileCount) return -1;
    const char* path = WindowRecord.DroppedFiles[index];
    const int length = static_cast<int>(strlen(path));
    if (buffer == nullptr) return length;
    if (bufferSize <= length) return -1;
    memcpy(buffer, path, static_cast<size_t>(length) + 1);
    return length;
}

int ClearDroppedFiles()
{
    ForgetDroppedFiles();
    return 0;
}

} // namespace Zorvik
