// ZrImageGdiWin: the Windows binding of ZrImageGdi. The DIB is drawn with
// SetDIBitsToDevice into a top-down 24-bit DIB section on a memory DC, and
// the section's rows are copied out.
#include "ZrImageGdi.h"
#include "ZrImageGdiPlatform.h"

#include "ZrMemory.h"

#include <windows.h>
#include <string.h>

namespace Zorvik {

// Turns a DIB that CheckDrawableDIB accepts into 24-bit rows by letting GDI decode it. A patched
// header copy, the DC and section, the drawing, the flush and the row copy follow in that order,
// and the GDI objects are released on each path. On DRAWDIB_OK rows points to a ZR_ALLOC block
// that passes to the caller; with another result rows and pitchOut stay unwritten.
int PlatformDrawDIB24(const DIB_INFO* header, const void* bits, size_t bitsSize, uint8_t** rows, int* pitchOut)
{
    if (CheckDrawableDIB(header, bitsSize) != DRAWDIB_OK) return DRAWDIB_REFUSED;
    const int width = header->bmiHeader.biWidth;
    // A negative biHeight marks a top-down DIB: -2 and 2 both mean two lines.
    const int height = header->bmiHeader.biHeight < 0 ? -header->bmiHeader.biHeight : header->bmiHeader.biHeight;
    // GDI bounds its reads of RLE data by biSizeImage.
    DIB_INFO source;
    memcpy(&source, header, sizeof(source));
    if (source.bmiHeader.biCompression == DIB_COMPRESSION_RLE8 || source.bmiHeader.biCompression == DIB_COMPRESSION_RLE4)
        source.bmiHeader.biSizeImage = bitsSize > 0xFFFFFFFFu ? 0xFFFFFFFFu : (DWORD)bitsSize;

    HDC dc = CreateCompatibleDC(nullptr);
    if (dc == nullptr) return DRAWDIB_NO_SECTION;
    BITMAPINFO target;
    memset(&target, 0, sizeof(target));
    target.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    target.bmiHeader.biWidth = width;
    target.bmiHeader.biHeight = -height;
    target.bmiHeader.biPlanes = 1;
    target.bmiHeader.biBitCount = 24;
    target.bmiHeader.biCompression = BI_RGB;
    void* sectionBits = nullptr;
    HBITMAP section = CreateDIBSection(dc, &target, DIB_RGB_COLORS, &sectionBits, nullptr, 0);
    if (section == nullptr || sectionBits == nullptr) {
        if (section != nullptr) DeleteObject(section);
        DeleteDC(dc);
        return DRAWDIB_NO_SECTION;
    }
    HGDIOBJ old = SelectObject(dc, section);
    const int lines = SetDIBitsToDevice(dc, 0, 0, (DWORD)width, (DWORD)height, 0, 0, 0, (UINT)height, bits,
                                        reinterpret_cast<const BITMAPINFO*>(&source), DIB_RGB_COLORS);
    // GDI may batch drawing, so the section's memory is complete only after this flush.
    GdiFlush();
    int result = lines > 0 ? DRAWDIB_OK : DRAWDIB_REFUSED;
    // Rows are padded to four bytes: width 5 needs 15 bytes and gets (15 + 3) & ~3 = 16.
    const size_t pitch = ((size_t)width * 3 + 3) & ~(size_t)3;
    if (result == DRAWDIB_OK) {
        uint8_t* copy = static_cast<uint8_t*>(ZR_ALLOC(pitch * (size_t)height));
        if (copy == nullptr) {
            result = DRAWDIB_NO_MEMORY;
        } else {
            memcpy(copy, sectionBits, pitch * (size_t)height);
            *rows = copy;
            *pitchOut = (int)pitch;
        }
    }
    // DeleteObject fails on a bitmap still selected into a DC, so the old one goes back first.
    SelectObject(dc, old);
    DeleteObject(section);
    DeleteDC(dc);
    return result;
}

} // namespace Zorvik
