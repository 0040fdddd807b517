// ZrImageGdiPosix: the host binding of ZrImageGdi. There is no GDI here, so
// a DIB is drawn by the software path, which gives the same pixels.
#include "ZrImageGdi.h"
#include "../ZrImageGdiPlatform.h"

namespace Zorvik {

int PlatformDrawDIB24(const DIB_INFO* header, const void* bits, size_t bitsSize, uint8_t** rows, int* pitch)
{
    return SoftDrawDIB24(header, bits, bitsSize, rows, pitch);
}

} // namespace Zorvik
