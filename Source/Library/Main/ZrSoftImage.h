// ZrSoftImage: soft-image handles (HTYPE_SOFTIMAGE, "ソフトイメージ"), CPU-side
// BaseImages that a program creates, fills, reads and blits by handle.
//
// Depends on ZrHandle, ZrBaseImage, ZrImageLoad (files into images), ZrLog. Limits: 8192 handles. Nothing
// here locks beyond the handle table: public calls belong to the main thread.
#ifndef ZR_SOFT_IMAGE_H
#define ZR_SOFT_IMAGE_H

#include <Zorvik.h> // the public soft-image calls
#include "ZrBaseImage.h"
#include "ZrHandle.h"

namespace Zorvik {

enum { SOFTIMAGE_HANDLE_MAX = 8192 };

struct SOFTIMG_RECORD {
    HandleHeader header;
    BaseImage image;
};

// Registers the handle type. -1 when already started.
int StartSoftImage();
// Deletes every soft image (0; -1 when not started).
int DeleteAllSoftImages();
// Marks the module stopped and ends the handle type. -1 when not started.
int EndSoftImage();
int IsSoftImageStarted();
// The image behind a handle, or null.
BaseImage* GetSoftImageBaseImage(int softImage);

} // namespace Zorvik

#endif
