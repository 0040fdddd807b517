// ZrFileDirect: Seek and Read position arithmetic shared by the direct
// FileAccessFuncs sets of the platform bindings (see ZrFileDirect.h).
//
// Depends on ZrFile (seek origins).
#include "ZrFileDirect.h"

#include "ZrFile.h"

namespace Zorvik {

int64_t DirectSeekTarget(int64_t position, int64_t fileSize, int64_t offset, int origin)
{
    // A sum past the 64-bit range is refused like any other bad target.
    int64_t target = 0;
    switch (origin) {
    case FILESEEK_SET: return offset < 0 ? 0 : offset;
    case FILESEEK_CUR: return __builtin_add_overflow(position, offset, &target) ? -1 : target;
    case FILESEEK_END: return __builtin_add_overflow(fileSize, offset, &target) ? -1 : target;
    default: return 0;
    }
}

int FitReadToFileEnd(int64_t position, int64_t fileSize, size_t size, size_t* count)
{
    if (position >= fileSize) return 0;
    const uint64_t left = static_cast<uint64_t>(fileSize - position);
    if (*count > left / size) {
        *count = static_cast<size_t>(left / size);
        if (*count == 0) return 0;
    }
    return 1;
}

} // namespace Zorvik
