// ZrMask: the mask screen and mask handles. The mask screen is one byte per
// screen pixel that limits drawing: while it is enabled, draws go to a
// scratch MEMIMG holding a copy of the screen, and closing a masked draw
// copies back only the pixels whose mask byte lets them through (zero, or
// nonzero with the reverse flag). Mask handles (HTYPE_MASK) hold byte
// images that are drawn into the mask screen.
//
// The graphics layer tells this module, through MASK_GRAPHICS_FUNCS, whether
// it draws in software, which MEMIMG is the current draw screen and where
// draws must go; in hardware mode it does the device side itself.
//
// Depends on ZrHandle, ZrMemory, ZrLog, ZrMemImg, ZrLibrary (the fatal exit).
// Limits: 512 mask handles; every buffer at most 2^31 - 1 bytes. Nothing
// here locks: it runs on the thread that holds the library lock.
#ifndef ZR_MASK_H
#define ZR_MASK_H

#include <Zorvik.h> // the public mask calls and DRAWMASK_* modes
#include "ZrHandle.h"
#include "ZrMemImg.h"

#include <stdint.h>

namespace Zorvik {

enum { MASK_HANDLE_MAX = 512 };

struct MASK_RECORD {
    HandleHeader header;
    uint8_t* data;   // width x height bytes, rows of width bytes
    int width;
    int height;
};

struct MASKSCREEN {
    uint8_t* buffer;  // rowSize x height bytes, zero-filled when made
    int width;
    int height;
    int rowSize;      // width rounded up to 4
    int reverse;      // draws show where the mask byte is nonzero
    int useFlag;
    int enabled;
    int drawNest;     // masked draws open
    MEMIMG image;     // software: scratch copy of the screen
    int imageOwned;
};

// What the mask needs of the graphics layer; any entry may be null.
struct MASK_GRAPHICS_FUNCS {
    int (*IsSoftware)();                    // null: software
    int (*GetScreenSize)(int* width, int* height);
    MEMIMG* (*GetDrawScreen)();             // software: the current draw screen
    void (*SetDrawTarget)(MEMIMG* target);  // software: where draws go from now on
    void (*Flush)();                        // finishes pending draws
    int (*MakeSurfaces)(int width, int height); // hardware: the mask's device surfaces
    int (*SelectTarget)(int maskOn);            // hardware: draw target for the mask state
    int (*Apply)(const MEMIMG_RECT* rect);      // hardware: the closing copy
    int (*Open)(const MEMIMG_RECT* rect);       // hardware: the opening copy
};

// Registers HTYPE_MASK ("マスク"). -1 when already started.
int StartMask();
// Disables the mask, frees the buffer and the scratch image, deletes every
// mask handle and ends the handle type. -1 when not started.
int EndMask();
int IsMaskStarted();
void SetMaskGraphicsFuncs(const MASK_GRAPHICS_FUNCS* funcs);

// Makes or grows the mask screen (never shrinks). Nothing with useFlag 0.
int MakeMaskScreen(int useFlag, int width, int height);
// -1 when not started or there is no buffer.
int EnableMaskScreen(int flag);
// Masked draws: the first open copies the screen's rectangle into the
// scratch image, the last close copies back what the mask lets through.
int BeginMaskDraw(const MEMIMG_RECT* rect);
int EndMaskDraw(const MEMIMG_RECT* rect);
// Every draw goes through the mask the same way: opened over the rectangle it
// covers (screen pixels, right and bottom rounded out), closed after it. Off
// when no mask is on.
struct MASK_SPAN {
    int on;
    MEMIMG_RECT rect;
};
MASK_SPAN OpenMaskSpan(float left, float top, float right, float bottom);
void CloseMaskSpan(const MASK_SPAN& span);
// After a screen mode change: made again at the new size, re-enabled if it was.
int RestoreMaskScreen(int width, int height);
const MASKSCREEN* GetMaskScreen();
MASK_RECORD* GetMaskRecord(int maskHandle);


} // namespace Zorvik

#endif
