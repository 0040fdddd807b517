// ZrInputStringPlatform: what typed text needs of the platform's input
// method and clipboard. Windows/ZrInputStringWin.cpp reaches the input method
// through the Imm32 functions loaded at start and the clipboard through
// User32; Posix/ZrInputStringPosix.cpp (the host build) has neither. Tests
// install a backend of their own with SetImeBackend.
#ifndef ZR_INPUT_STRING_PLATFORM_H
#define ZR_INPUT_STRING_PLATFORM_H

namespace Zorvik {

struct IME_BACKEND {
    // Copies one part of the current composition (IME_PART_*) into buffer
    // when it fits in size bytes; the byte count, or for IME_PART_CURSORPOS
    // the cursor's byte offset; -1 when there is none or it does not fit.
    // With a null buffer: the bytes the part needs.
    int (*ReadComposition)(unsigned int part, void* buffer, int size);
    // Candidate list 0: with a null buffer its size in bytes; else fills it
    // and returns the bytes copied, 0 on failure.
    int (*ReadCandidateList)(void* buffer, int size);
    // Enables or disables the input method for the main window.
    void (*EnableIme)(int enable);
    // Clipboard text, in the library's code page. Optional (null members).
    int (*CopyText)(const char* text, int length);
    int (*PasteText)(char* buffer, int size); // bytes copied, terminator not counted
};

const IME_BACKEND* GetPlatformImeBackend();
// Null puts the platform's own back.
void SetImeBackend(const IME_BACKEND* backend);

} // namespace Zorvik

#endif
