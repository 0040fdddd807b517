// A program's source file built with the caller-place switch on.
#define ZORVIK_TRACK_CALLER
#include <Zorvik.h>

int OpenMemoryAtKnownLine(const void* data, int64_t size, int* line)
{
    *line = __LINE__ + 1;
    return Zorvik::OpenMemoryForRead(data, size);
}
