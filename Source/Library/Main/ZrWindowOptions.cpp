// ZrWindowOptions: the program's window options and the dropped files (see
// ZrWindowOptions.h).
// Depends on ZrMemory. Limits: at most 1000 paths are kept; later drops are
// ignored until the program clears the list. Main thread only.
#include "ZrWindowOptions.h"

#include "ZrMemory.h"

#include <Zorvik.h>

#include <string.h>

namespace Zorvik {

namespace {

// One static record holds all the state: the Set calls and the drop list write it, the Get and
// Notify functions read it, with no lock. Clearing the drops leaves the flags and callbacks as
// they were.
struct WINDOW_OPTIONS {
    int runInBackground;
    int allowSecondCopy;
    void (*activationFunction)(int active, void* userData);
    void* activationUserData;
    void (*modeChangeFunction)(int windowed, void* userData);
    void* modeChangeUserData;
    int droppedFileCount;
    // Only slots 0 to droppedFileCount - 1 hold live paths, owned by the list.
    char* droppedFiles[DROPPED_FILES_MAX];
};

WINDOW_OPTIONS Options = {};

} // namespace

int GetRunInBackground() { return Options.runInBackground; }
int GetAllowSecondCopy() { return Options.allowSecondCopy; }

void NotifyActivation(int active)
{
    if (Options.activationFunction != nullptr) Options.activationFunction(active, Options.activationUserData);
}

void NotifyWindowModeChange(int windowed)
{
    if (Options.modeChangeFunction != nullptr) Options.modeChangeFunction(windowed, Options.modeChangeUserData);
}

// Takes ownership of path in both outcomes, so the caller must not use or free it after -1 either.
int AddDroppedFile(char* path)
{
    if (IsDroppedFileListFull()) {
        ZR_FREE(path);
        return -1;
    }
    Options.droppedFiles[Options.droppedFileCount++] = path;
    return 0;
}

// At 1000 paths slots 0 to 999 are taken, and one more would write past the array.
int IsDroppedFileListFull() { return Options.droppedFileCount >= DROPPED_FILES_MAX; }

void ForgetDroppedFiles()
{
    for (int i = 0; i < Options.droppedFileCount; ++i) ZR_FREE(Options.droppedFiles[i]);
    // The slots still hold freed pointers; the zero count keeps them from being read or freed
    // again.
    Options.droppedFileCount = 0;
}

// ---- Public calls -------------------------------------------------------------

int SetActivationFunction(void (*function)(int active, void* userData), void* userData)
{
    Options.activationFunction = function;
    Options.activationUserData = userData;
    return 0;
}

int SetAllowSecondCopy(int allow)
{
    // Stored as 0 or 1, so -5 reads back as 1.
    Options.allowSecondCopy = allow != 0;
    return 0;
}

int SetRunInBackground(int run)
{
    Options.runInBackground = run != 0;
    return 0;
}

int SetWindowModeChangeFunction(void (*function)(int windowed, void* userData), void* userData)
{
    Options.modeChangeFunction = function;
    Options.modeChangeUserData = userData;
    return 0;
}

int GetDroppedFileCount() { return Options.droppedFileCount; }

int GetDroppedFileName(int index, char* buffer, int bufferSize)
{
    if (index < 0 || index >= Options.droppedFileCount) return -1;
    const char* path = Options.droppedFiles[index];
    const int length = static_cast<int>(strlen(path));
    // Tested before bufferSize, which a length query may therefore leave at 0.
    if (buffer == nullptr) return length;
    // length leaves out the terminator: "a.txt" has length 5 and needs 6 bytes, so a bufferSize of
    // 5 fails with nothing written.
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
