// ZrSoftImage: the HTYPE_SOFTIMAGE handle type and its public calls, thin
// wrappers over the BaseImage operations and the image loaders.
//
// Depends on ZrHandle, ZrBaseImage, ZrImageLoad, ZrLog.
#include "ZrSoftImage.h"

#include "ZrHandleOrigin.h"
#include "ZrImageLoad.h"
#include "ZrLog.h"

#include <string.h>

namespace Zorvik {

namespace {

// True only between a successful StartSoftImage and EndSoftImage. The two creation helpers and the
// start and end calls test it; lookups of existing handles do not.
bool SoftImageStarted;

int DeleteSoftImageRecord(HandleHeader* header)
{
    // The cast is valid because the header is the first member of SOFTIMG_RECORD, so both share
    // one address.
    ReleaseImage(&reinterpret_cast<SOFTIMG_RECORD*>(header)->image);
    return 0;
}

// Creates the handle, then lets make() fill its image; the handle goes again on failure.
template <class Make>
int MakeSoftImageWith(int width, int height, Make make)
{
    if (!SoftImageStarted) return -1;
    if (width <= 0 || height <= 0) {
        WriteLogF("ソフトイメージのサイズが不正です( %d x %d )", width, height);
        return -1;
    }
    const int handle = CreateHandle(HTYPE_SOFTIMAGE, -1);
    if (handle < 0) return -1;
    // The handle was created just above with this very type, so the record is used without a null
    // test.
    SOFTIMG_RECORD* record = GetHandleRecordOf<SOFTIMG_RECORD>(handle, HTYPE_SOFTIMAGE);
    // When make() reports a negative result, DeleteHandle leads to DeleteSoftImageRecord and so to
    // ReleaseImage. A make() that fails must therefore leave the image in a state that
    // ReleaseImage accepts.
    if (make(width, height, &record->image) < 0) {
        WriteLog("ソフトイメージ用のメモリ領域の確保に失敗しました\n");
        DeleteHandle(handle);
        return -1;
    }
    return handle;
}

// An image file (or file image in memory) through the loader chain.
int LoadSoftImageWith(const char* fileName, const void* fileImage, size_t fileImageSize, int fromMemory)
{
    if (!SoftImageStarted) return -1;
    const int handle = CreateHandle(HTYPE_SOFTIMAGE, -1);
    if (handle < 0) return -1;
    SOFTIMG_RECORD* record = GetHandleRecordOf<SOFTIMG_RECORD>(handle, HTYPE_SOFTIMAGE);
    IMAGELOADPARAMS params;
    GetImageLoadParams(&params);
    // The two callers fill this in opposite ways: a name with fromMemory 0, or a pointer and size
    // with fromMemory 1. The loader gets the memory only borrowed for the call.
    const IMAGE_SOURCE source = {fileName, fileImage, fileImageSize, fromMemory};
    if (LoadBaseImage(&params, source, nullptr, 0, &record->image, nullptr) < 0) {
        DeleteHandle(handle);
        return -1;
    }
    return handle;
}

} // namespace

int StartSoftImage()
{
    if (SoftImageStarted) return -1;
    // Registration comes before the flag, so a failed registration leaves the module stopped and a
    // later start can try again.
    if (InitHandleType(HTYPE_SOFTIMAGE, sizeof(SOFTIMG_RECORD), SOFTIMAGE_HANDLE_MAX, nullptr,
                       DeleteSoftImageRecord, "ソフトイメージ") < 0)
        return -1;
    SoftImageStarted = true;
    return 0;
}

int DeleteAllSoftImages()
{
    if (!SoftImageStarted) return -1;
    // The flag stays set, so new images can be made straight after everything was deleted.
    return DeleteAllHandles(HTYPE_SOFTIMAGE, nullptr);
}

int EndSoftImage()
{
    if (!SoftImageStarted) return -1;
    // Cleared before the type is terminated, so the creation calls refuse from here on.
    SoftImageStarted = false;
    return TerminateHandleType(HTYPE_SOFTIMAGE);
}

int IsSoftImageStarted() { return SoftImageStarted ? 1 : 0; }

// All calls below that work on an existing image resolve it here; a handle of another type gives
// null, which they turn into -1.
BaseImage* GetSoftImageBaseImage(int softImage)
{
    SOFTIMG_RECORD* record = GetHandleRecordOf<SOFTIMG_RECORD>(softImage, HTYPE_SOFTIMAGE);
    return record != nullptr ? &record->image : nullptr;
}

int MakeSoftImage(int width, int height)
{
    HandleOriginScope origin("MakeSoftImage", "%d x %d", width, height);
    return MakeSoftImageWith(width, height, [](int w, int h, BaseImage* image) { return CreateARGB8Image(w, h, image); });
}

int MakeXRGB8SoftImage(int width, int height)
{
    HandleOriginScope origin("MakeXRGB8SoftImage", "%d x %d", width, height);
    return MakeSoftImageWith(width, height, [](int w, int h, BaseImage* image) { return CreateXRGB8Image(w, h, image); });
}

int MakePaletteSoftImage(int width, int height)
{
    HandleOriginScope origin("MakePaletteSoftImage", "%d x %d", width, height);
    return MakeSoftImageWith(width, height, [](int w, int h, BaseImage* image) {
        ColorFormat format;
        MakePaletteFormat(&format);
        // 256 entries of 4 bytes, 1024 in all, are zeroed before the format goes into the image.
        // Each index then reads as 0, 0, 0, 0 until SetPaletteSoftImage changes it.
        for (int i = 0; i < 256 * 4; ++i) format.Palette[i] = 0;
        return CreateImage(&format, w, h, image);
    });
}

int LoadSoftImage(const char* fileName)
{
    // The origin text is formatted before the null test below, so a null name is replaced here;
    // "%s" must not receive a null pointer.
    HandleOriginScope origin("LoadSoftImage", "%s", fileName != nullptr ? fileName : "");
    if (fileName == nullptr) return -1;
    return LoadSoftImageWith(fileName, nullptr, 0, 0);
}

int LoadSoftImageFromMemory(const void* fileImage, int fileImageSize)
{
    HandleOriginScope origin("LoadSoftImageFromMemory", "%d bytes", fileImageSize);
    // The size is tested while still signed, because a negative int cast to size_t would become a
    // huge length.
    if (fileImage == nullptr || fileImageSize <= 0) return -1;
    return LoadSoftImageWith(nullptr, fileImage, static_cast<size_t>(fileImageSize), 1);
}

int DeleteSoftImage(int softImage)
{
    // Makes sure the handle is a soft image, so this call cannot delete a handle of another type.
    if (GetSoftImageBaseImage(softImage) == nullptr) return -1;
    return DeleteHandle(softImage);
}

// Empties the module rather than starting it; returns -1 when StartSoftImage has not run.
int InitSoftImage() { return DeleteAllSoftImages(); }

int GetSoftImageSize(int softImage, int* width, int* height)
{
    const BaseImage* image = GetSoftImageBaseImage(softImage);
    if (image == nullptr) return -1;
    if (width != nullptr) *width = image->Width;
    if (height != nullptr) *height = image->Height;
    return 0;
}

int FillSoftImage(int softImage, int r, int g, int b, int a)
{
    BaseImage* image = GetSoftImageBaseImage(softImage);
    if (image == nullptr) return -1;
    if (image->Format.PixelBytes != 1) return FillImage(image, r, g, b, a);
    // FillImage takes 2- to 4-byte pixels; a palette image gets the nearest index.
    const int index = static_cast<int>(EncodeColor(&image->Format, r, g, b, a) & 0xFF);
    // Rows start Pitch bytes apart but only Width bytes are set, leaving padding alone. With Pitch
    // 104 and Width 101, row 2 starts at byte 208 and bytes 208 to 308 are written.
    for (int y = 0; y < image->Height; ++y)
        memset(static_cast<uint8_t*>(image->Pixels) + static_cast<ptrdiff_t>(y) * image->Pitch, index,
               static_cast<size_t>(image->Width));
    return 0;
}

int ClearRectSoftImage(int softImage, int x, int y, int width, int height)
{
    BaseImage* image = GetSoftImageBaseImage(softImage);
    if (image == nullptr) return -1;
    return ClearImageRect(image, x, y, width, height);
}

int DrawPixelSoftImage(int softImage, int x, int y, int r, int g, int b, int a)
{
    BaseImage* image = GetSoftImageBaseImage(softImage);
    if (image == nullptr) return -1;
    return SetImagePixel(image, x, y, r, g, b, a);
}

int GetPixelSoftImage(int softImage, int x, int y, int* r, int* g, int* b, int* a)
{
    BaseImage* image = GetSoftImageBaseImage(softImage);
    if (image == nullptr) return -1;
    return GetImagePixel(image, x, y, r, g, b, a);
}

int SetPaletteSoftImage(int softImage, int index, int r, int g, int b, int a)
{
    BaseImage* image = GetSoftImageBaseImage(softImage);
    if (image == nullptr || image->Format.PixelBytes != 1 || index < 0 || index > 255) return -1;
    uint8_t* entry = &image->Format.Palette[index * 4];
    // Palette entries are stored blue, green, red, alpha, so the arguments are reordered here.
    // Each is then clamped to a byte: 300 becomes 255 and -5 becomes 0.
    const int values[4] = {b, g, r, a};
    for (int i = 0; i < 4; ++i) entry[i] = static_cast<uint8_t>(values[i] < 0 ? 0 : (values[i] > 255 ? 255 : values[i]));
    return 0;
}

int GetPaletteSoftImage(int softImage, int index, int* r, int* g, int* b, int* a)
{
    const BaseImage* image = GetSoftImageBaseImage(softImage);
    if (image == nullptr || image->Format.PixelBytes != 1 || index < 0 || index > 255) return -1;
    const uint8_t* entry = &image->Format.Palette[index * 4];
    // Undoes the stored order of SetPaletteSoftImage: red is at offset 2, blue at 0. Null outputs
    // are skipped.
    if (r != nullptr) *r = entry[2];
    if (g != nullptr) *g = entry[1];
    if (b != nullptr) *b = entry[0];
    if (a != nullptr) *a = entry[3];
    return 0;
}

int BltSoftImage(int srcX, int srcY, int width, int height, int srcSoftImage, int destX, int destY,
                 int destSoftImage)
{
    BaseImage* src = GetSoftImageBaseImage(srcSoftImage);
    BaseImage* dest = GetSoftImageBaseImage(destSoftImage);
    if (src == nullptr || dest == nullptr) return -1;
    return BltImage(srcX, srcY, width, height, destX, destY, src, dest);
}

} // namespace Zorvik
