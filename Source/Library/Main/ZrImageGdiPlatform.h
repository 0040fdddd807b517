// ZrImageGdiPlatform: what a platform binding supplies to the DIB drawing of
// the image loaders (ZrImageGdi). Windows/ZrImageGdiWin.cpp draws with GDI
// itself; Posix/ZrImageGdiPosix.cpp with SoftDrawDIB24.
#ifndef ZR_IMAGE_GDI_PLATFORM_H
#define ZR_IMAGE_GDI_PLATFORM_H

#include "ZrImageGdi.h"

namespace Zorvik {

// Draws the DIB into top-down 24-bit rows as SoftDrawDIB24 describes; a
// DRAWDIB_* result.
int PlatformDrawDIB24(const DIB_INFO* header, const void* bits, size_t bitsSize, uint8_t** rows,
                      int* pitch);

} // namespace Zorvik

#endif
