// ZrMemory: the tracked allocator. Every allocation of the library names the
// source place that asked for it, is framed by guards and is listed until it
// is freed; the end of the library dumps what is still allocated.
#ifndef ZR_MEMORY_H
#define ZR_MEMORY_H

#include <stddef.h>

namespace Zorvik {

void* AllocMemory(size_t size, const char* file, int line);
void* AllocMemoryZero(size_t size, const char* file, int line);
void* ReallocMemory(void* address, size_t size, const char* file, int line);
void FreeMemory(void* address);

int GetAllocTotalSize();
int GetAllocCount();
// The most bytes held at once since the last ResetAllocPeakSize (which
// starts it again from what is held now): what a piece of work took at its
// height, freed or not.
long long GetAllocPeakSize();
void ResetAllocPeakSize();
int DumpAllocMemory();
int CheckAllocMemory();

// The memory report of the library's end: the blocks never freed, newest
// first, and the totals. Called last in EndLibrary so "Log.txt" ends with it.
int EndMemoryManager();

// Diagnostics, all 0 in the library: log operations on blocks of watchSize
// bytes (negative: all), log every operation, write the totals after every
// operation, check every block on every operation.
void SetAllocDiagnostics(int watchSize, int logEvery, int logTotals, int checkEvery);
// Caps the bytes held at once (0: no cap, the library's default): an
// allocation or growth that would pass the cap fails as a refused heap does.
// Lets a test or a program on a memory budget see how the library copes.
void SetAllocSizeLimit(long long bytes);
// Bytes a block takes from the heap beyond its user size (96 with 4-byte pointers).
int GetAllocBlockOverhead();

} // namespace Zorvik

#define ZR_ALLOC(size) ::Zorvik::AllocMemory((size), __FILE__, __LINE__)
#define ZR_ALLOC_ZERO(size) ::Zorvik::AllocMemoryZero((size), __FILE__, __LINE__)
#define ZR_REALLOC(address, size) ::Zorvik::ReallocMemory((address), (size), __FILE__, __LINE__)
#define ZR_FREE(address) ::Zorvik::FreeMemory((address))

#endif
