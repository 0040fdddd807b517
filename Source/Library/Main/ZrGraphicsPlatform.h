// ZrGraphicsPlatform: what a platform binding supplies to graphics: its
// hardware table (GRAPHICS_HARDWARE, ZrGraphicsHardware.h), which graph
// handles, 2D drawing and the screen logic call for every device operation.
// Windows/ZrGraphicsWin.cpp hands out the Direct3D 9 table
// (ZrGraphicsD3D9.cpp, ZrGraphicsD3D9Draw.cpp); Posix/ZrGraphicsPosix.cpp a
// table for the host build.
#ifndef ZR_GRAPHICS_PLATFORM_H
#define ZR_GRAPHICS_PLATFORM_H

#include "ZrGraphicsHardware.h"

namespace Zorvik {

// The platform's own table.
const GRAPHICS_HARDWARE* GetPlatformGraphicsHardware();

} // namespace Zorvik

#endif
