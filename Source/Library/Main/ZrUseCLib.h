// ZrUseCLib: the bindings of the image decoding libraries. JPEG through
// libjpeg (turbo) with a source manager over the stream and an error manager
// that jumps back instead of ending the process; PNG through libpng with a
// read function over the stream; TIFF through libtiff's client open and its
// RGBA strip reader.
//
// Depends on ZrFile (FileStream), ZrBaseImage, ZrMemory, ZrImageDecode
// (stream reads) and the three libraries. Limits: four-component (CMYK)
// JPEGs are refused; pixel buffers above IMAGE_MAX_BYTES are refused; so is
// an image larger than its coded data could hold (per format and compression).
#ifndef ZR_USE_CLIB_H
#define ZR_USE_CLIB_H

#include "ZrBaseImage.h"
#include "ZrFile.h"

namespace Zorvik {

// 0 on success, nonzero when the data is not this format or is broken.
int LoadJpegImage(FileStream* stream, BaseImage* image);
int LoadPngImage(FileStream* stream, BaseImage* image);
int LoadTiffImage(FileStream* stream, BaseImage* image);

} // namespace Zorvik

#endif
