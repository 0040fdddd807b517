// ZrFileDirect: the position bookkeeping that the platform bindings' direct
// FileAccessFuncs sets (Windows/ZrFileWin.cpp, Posix/ZrFilePosix.cpp) share,
// so that both answer Seek and Read at the file's edges alike. Pure
// arithmetic on a position and a size known at open; no OS calls.
//
// Depends on ZrFile (seek origins). Limits: the size is the one taken at
// open; a file that grows or shrinks later is not noticed.
#ifndef ZR_FILE_DIRECT_H
#define ZR_FILE_DIRECT_H

#include <stddef.h>
#include <stdint.h>

namespace Zorvik {

// The position a Seek of offset from origin asks for in a file of fileSize
// bytes read up to position. A negative offset from the start clamps to 0 and
// an unknown origin goes to 0; the result may still be negative (before the
// start), which the caller refuses.
int64_t DirectSeekTarget(int64_t position, int64_t fileSize, int64_t offset, int origin);

// Cuts a read of *count elements of size bytes (size > 0) at position to the
// whole elements left in a file of fileSize bytes. 0 when not one element is
// left (the read sets its end flag and reads nothing), else 1 with *count cut.
int FitReadToFileEnd(int64_t position, int64_t fileSize, size_t size, size_t* count);

} // namespace Zorvik

#endif
