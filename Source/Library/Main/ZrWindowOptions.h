// ZrWindowOptions: what the program chose about its window that outlives
// the start (running in the background, the activation and mode-change
// callbacks) and the files dropped on the window, with their public calls.
// The binding asks for the options and hands in the dropped paths; the
// list is the core's, so every platform serves the same calls.
#ifndef ZR_WINDOW_OPTIONS_H
#define ZR_WINDOW_OPTIONS_H

namespace Zorvik {

enum { DROPPED_FILES_MAX = 1000 };

// 1 when the program keeps running while its window is inactive.
int GetRunInBackground();
// 1 when a second copy of the program may start beside a running one.
int GetAllowSecondCopy();
// The program's callbacks, when it set them.
void NotifyActivation(int active);
void NotifyWindowModeChange(int windowed);

// Keeps a dropped path (allocated with the tracked allocator; the list owns
// it from here). 0, or -1 when the list is full and the path was freed.
int AddDroppedFile(char* path);
int IsDroppedFileListFull();
void ForgetDroppedFiles();

} // namespace Zorvik

#endif
