// ZrImageLoadUser: the program's own image loaders (the public form of the
// user loader list). Each is given the whole file in memory and hands back
// 0xAARRGGBB rows, which become an ARGB8 BaseImage.
//
// Depends on ZrImageLoad, ZrImageDecode (stream reads), ZrMemory. Limits: 10
// loaders; files and images up to IMAGE_MAX_BYTES.
#include "ZrImageDecode.h"
#include "ZrImageLoad.h"
#include "ZrMemory.h"

#include <string.h>

namespace Zorvik {

namespace {

// Keeps the list of loaders registered by the program and runs them on a file read whole into
// memory. A load takes a copy of the list through GetProgramLoaders, and RunProgramLoaders works
// from that copy, so later changes to the list do not affect it. A loader gets its pixel buffer
// from AllocUserImagePixels, and on success that buffer passes to the BaseImage without being
// copied.
UserImageLoader Loaders[IMAGE_USER_LOADER_MAX];
int LoaderCount = 0;

// What AllocUserImagePixels handed out to the loader running on this thread:
// a loader may still change the image's fields before it returns.
struct HANDED_PIXELS {
    const USER_IMAGE* image;
    unsigned int* pixels;
    int width, height;
};
thread_local HANDED_PIXELS Handed = {};

// 1 when the loader gave back the very block it was handed, at its size.
int IsHandedImage(const USER_IMAGE* out)
{
    return out->pixels != nullptr && out->pixels == Handed.pixels && out->width == Handed.width &&
           out->height == Handed.height;
}

} // namespace

void GetProgramLoaders(UserImageLoader* loaders, int* count)
{
    // Copies the full table, so the caller's array needs room for IMAGE_USER_LOADER_MAX entries.
    memcpy(loaders, Loaders, sizeof(Loaders));
    *count = LoaderCount;
}

int RunProgramLoaders(FileStream* stream, BaseImage* image, const IMAGELOADPARAMS* params)
{
    const int64_t size = GetStreamSize(stream);
    if (size <= 0 || (uint64_t)size > IMAGE_MAX_BYTES) return -1;
    stream->Funcs.Seek(stream->State, 0, FILESEEK_SET);
    void* bytes = ZR_ALLOC(static_cast<size_t>(size));
    if (bytes == nullptr) return -1;
    int result = -1;
    if (ReadStreamExact(stream, bytes, static_cast<size_t>(size)) == 0) {
        for (int i = 0; i < params->ProgramLoaderCount && result != 0; ++i) {
            USER_IMAGE out = {};
            Handed = HANDED_PIXELS{&out, nullptr, 0, 0};
            const int rc = params->ProgramLoaders[i] != nullptr
                               ? params->ProgramLoaders[i](bytes, static_cast<int>(size), &out)
                               : -1;
            if (rc == 0 && IsHandedImage(&out)) {
                memset(image, 0, sizeof(*image));
                MakeARGB8Format(&image->Format);
                image->Width = out.width;
                image->Height = out.height;
                image->Pitch = out.width * 4;
                image->Pixels = out.pixels;
                result = 0;
            } else if (Handed.pixels != nullptr) {
                // Only the library's own block is freed; anything else is the program's.
                ZR_FREE(Handed.pixels);
            }
        }
    }
    Handed = HANDED_PIXELS{};
    ZR_FREE(bytes);
    return result;
}

unsigned int* AllocUserImagePixels(USER_IMAGE* image, int width, int height)
{
    if (image == nullptr || width <= 0 || height <= 0 ||
        static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4 > IMAGE_MAX_BYTES)
        return nullptr;
    if (image->pixels != nullptr) ZR_FREE(image->pixels);
    image->pixels = static_cast<unsigned int*>(ZR_ALLOC_ZERO(static_cast<size_t>(width) * height * 4));
    image->width = image->pixels != nullptr ? width : 0;
    image->height = image->pixels != nullptr ? height : 0;
    if (image == Handed.image) Handed = HANDED_PIXELS{image, image->pixels, image->width, image->height};
    return image->pixels;
}

int AddUserImageLoader(UserImageLoader loader)
{
    if (loader == nullptr || LoaderCount >= IMAGE_USER_LOADER_MAX) return -1;
    Loaders[LoaderCount++] = loader;
    return 0;
}

// Removes the first match and shifts the later entries down, which keeps the order in which they
// are tried.
int RemoveUserImageLoader(UserImageLoader loader)
{
    for (int i = 0; i < LoaderCount; ++i) {
        if (Loaders[i] != loader) continue;
        memmove(&Loaders[i], &Loaders[i + 1], sizeof(Loaders[0]) * static_cast<size_t>(LoaderCount - i - 1));
        Loaders[--LoaderCount] = nullptr;
        return 0;
    }
    return -1;
}

} // namespace Zorvik
