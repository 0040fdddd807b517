// ZrUseCLibOgg: the library's own Ogg Theora decoder over a stream, with an
// index of the file (pages, keyframes, time frames), a decoding thread that
// keeps a stock of converted frames ahead of the one shown, and random
// access by seeking to the nearest earlier keyframe.
//
// Depends on libogg and libtheora (decoding), ZrBaseImage (the 32-bit frame
// image and the BT.601 tables), ZrFile (streams), ZrLock, ZrMemory, ZrLog.
// Limits: pictures of at most 8192 x 8192; the stock shrinks (to 2 at the
// least) so that it never holds more than 256 MiB; tables grow in blocks of
// 1000 entries. Only the main thread calls these; the decoding thread shares
// the state under the decoder's lock.
#ifndef ZR_USE_CLIB_OGG_H
#define ZR_USE_CLIB_OGG_H

#include "ZrBaseImage.h"

#include <Zorvik.h>

namespace Zorvik {

struct THEORA_DECODER;

struct THEORA_INFO {
    double FramesPerSecond;
    uint32_t FpsNumerator; // the exact rate: numerator / denominator
    uint32_t FpsDenominator;
    int FrameCount; // time frames
    int Width;      // picture size
    int Height;
    int HasVorbisTrack; // the file holds a Vorbis stream too
};

// Tries the decoder on the stream (rewound first). On success the decoder
// owns the stream and has converted frame 0 into its frame image; on failure
// the stream is rewound and stays the caller's. stockCount: frames kept ahead.
THEORA_DECODER* OpenTheoraDecoder(const FileStream* stream, int stockCount);
void CloseTheoraDecoder(THEORA_DECODER* decoder);

void GetTheoraInfo(const THEORA_DECODER* decoder, THEORA_INFO* info);
// The frame image (32-bit, picture size) holding the last frame converted.
BaseImage* GetTheoraFrameImage(THEORA_DECODER* decoder);
// The time frame in the frame image.
int GetTheoraCurrentFrame(const THEORA_DECODER* decoder);

// Shows time frame t (clamped to 0 .. count - 1): a frame within the stock's
// reach is taken from it, anything else is a seek to the nearest earlier
// keyframe. Then converts the frame into the frame image, waiting for the
// thread when it has not decoded it yet. 0, or -1 when the frame could not
// be had (the image keeps the frame before).
int ShowTheoraFrame(THEORA_DECODER* decoder, int timeFrame);
// The same, waiting at most waitMs for the thread: 1 when the frame is not
// decoded by then (the image keeps the frame before; the thread goes on
// towards the frame asked for).
int ShowTheoraFrameWithin(THEORA_DECODER* decoder, int timeFrame, int waitMs);

// The data frame that time frame t shows (for tests and the index's users).
int TheoraDataFrameOf(const THEORA_DECODER* decoder, int timeFrame);
int IsTheoraKeyFrame(const THEORA_DECODER* decoder, int dataFrame);

} // namespace Zorvik

#endif
