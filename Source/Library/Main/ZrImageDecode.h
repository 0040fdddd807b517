// ZrImageDecode: the library's own decoders (BMP, TGA, DDS, raw "BGRA") and
// the bounded stream reads that every loader of the chain uses. Each decoder
// reads through the stream only, checks every size against what the stream
// holds before allocating, frees what it took on failure and returns
// nonzero, so that the chain goes on.
//
// Depends on ZrFile (FileStream), ZrBaseImage, ZrImageGdi (BMP depths that
// GDI draws), ZrMemory.
#ifndef ZR_IMAGE_DECODE_H
#define ZR_IMAGE_DECODE_H

#include "ZrBaseImage.h"
#include "ZrFile.h"

namespace Zorvik {

// 0 on success, nonzero when the data is not this format or is broken.
int LoadBmpImage(FileStream* stream, BaseImage* image, int alphaCheck);
int LoadTgaImage(FileStream* stream, BaseImage* image);
int LoadDdsImage(FileStream* stream, BaseImage* image);
int LoadBgraImage(FileStream* stream, BaseImage* image);

} // namespace Zorvik

#endif
