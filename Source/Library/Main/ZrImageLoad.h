// ZrImageLoad: image files (or file images in memory) into BaseImages. A
// chain of loaders is tried on one FileStream in a fixed order: the user's
// loaders, then BMP, JPEG, PNG, TGA, DDS, TIFF and raw "BGRA"; the first that
// recognises the data produces the image. After the load the image can be
// mirrored, premultiplied or colour-keyed, or handed out as DIB data. A
// second image with "_a" before the extension can supply alpha.
//
// Depends on ZrFile (FileAccessFuncs, streams), ZrBaseImage, ZrMemory, ZrLog,
// ZrImageDecode (BMP, TGA, DDS, BGRA) and ZrUseCLib (JPEG, PNG, TIFF).
// Limits: 10 user loaders; no decoder allocates more than IMAGE_MAX_BYTES
// for pixels that the file's own size does not vouch for.
#ifndef ZR_IMAGE_LOAD_H
#define ZR_IMAGE_LOAD_H

#include <Zorvik.h> // UserImageLoader
#include "ZrBaseImage.h"
#include "ZrFile.h"

namespace Zorvik {

// 0 when it decoded the image (which then owns newly allocated pixels);
// anything else when the data is not its format or could not be decoded.
typedef int (*ImageLoaderFunc)(FileStream* stream, BaseImage* image);

enum { IMAGE_USER_LOADER_MAX = 10 };

// The settings and tables a load works with, copied when it starts.
struct IMAGELOADPARAMS {
    ImageLoaderFunc UserLoaders[IMAGE_USER_LOADER_MAX];
    int UserLoaderCount;
    UserImageLoader ProgramLoaders[IMAGE_USER_LOADER_MAX]; // the public form, after UserLoaders
    int ProgramLoaderCount;
    FileAccessFuncs FileAccess;
    StreamFuncs MemoryStream;
    int PremultiplyOnLoad;
    int TransColorFlag;
    uint32_t TransColor;   // 0xRRGGBB
    int BmpAlphaCheck;
};

// Fills params from the current process-wide settings.
void GetImageLoadParams(IMAGELOADPARAMS* params);

// Process-wide settings (public forms in Zorvik.h).
int SetImageLoadPremultiply(int flag);
int SetImageLoadTransColor(int flag, uint32_t color);
int SetBmpAlphaCheck(int flag);
// The user loader list: -1 when full (add) or not found (remove).
int AddImageLoader(ImageLoaderFunc loader);
int RemoveImageLoader(ImageLoaderFunc loader);
// The program's loaders on the whole stream (ZrImageLoadUser): 0 when one of them decoded it.
int RunProgramLoaders(FileStream* stream, BaseImage* image, const IMAGELOADPARAMS* params);
void GetProgramLoaders(UserImageLoader* loaders, int* count);

// Where an image comes from: a file by name (through the load settings'
// file access) or a file image in memory.
struct IMAGE_SOURCE {
    const char* fileName;
    const void* fileImage;
    size_t fileImageSize;
    int fromMemory; // 1: fileImage, 0: fileName
};

inline IMAGE_SOURCE ImageFileSource(const char* fileName) { return IMAGE_SOURCE{fileName, nullptr, 0, 0}; }
inline IMAGE_SOURCE ImageMemorySource(const void* fileImage, size_t size) { return IMAGE_SOURCE{nullptr, fileImage, size, 1}; }

// With dibHeader null the image goes to *image; otherwise the DIB header
// (an allocated DIB_INFO) and the rows (an allocated buffer) go to
// *dibHeader and *dibRows, both freed by the caller with ZR_FREE. 0 or -1.
int LoadBaseImage(const IMAGELOADPARAMS* params, const IMAGE_SOURCE& source, DIB_INFO** dibHeader, int mirror,
                  BaseImage* image, void** dibRows);
// The alpha image comes from alphaSource, or with none from the "_a"
// companion of a named file. -1 when the main image fails; 1 when no alpha
// image was asked for or it did not load (the main image stays loaded); 0
// when both loaded.
int LoadBaseImageWithAlpha(const IMAGELOADPARAMS* params, const IMAGE_SOURCE& source, const IMAGE_SOURCE* alphaSource,
                           BaseImage* image, BaseImage* alphaImage, int mirror);
// "Player.bmp" -> "Player_a.bmp"; a name without a dot gets "_a" at its end.
// out holds outSize bytes; -1 when the result does not fit.
int MakeAlphaFileName(char* out, size_t outSize, const char* name);

} // namespace Zorvik

#endif
