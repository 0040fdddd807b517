// LibraryFinish: waiting for the library's device in the benchmarks that set
// it beside a bare device.
#ifndef ZR_LIBRARY_FINISH_H
#define ZR_LIBRARY_FINISH_H

#include "ZrGraphicsHardware.h"

#include <stdint.h>

// Waits until the library's device has done every frame queued so far: a
// one-pixel read of the back buffer. Each side of a comparison ends its round
// so, which keeps its frames inside its own time and keeps the two devices'
// command threads from drawing at once (two devices of one process drawing
// together have been seen to hang Wine's OpenGL here).
inline void FinishLibraryFrames()
{
    uint32_t pixel = 0;
    if (Zorvik::GraphicsHardware != nullptr && Zorvik::GraphicsHardware->ReadBackBuffer != nullptr)
        Zorvik::GraphicsHardware->ReadBackBuffer(0, 0, 1, 1, &pixel);
}

#endif
