// The tracked allocator's allocate-and-free pair against the C heap's, and
// a handle lookup.
#include "ZrHandle.h"
#include "ZrHandleOrigin.h"
#include "ZrMemory.h"

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <vector>

using namespace Zorvik;

// The argument is the block size in bytes. Only one block of that size is live at a time, since
// each is freed before the next is requested.
static void BM_TrackedAllocFree(benchmark::State& state)
{
    const size_t size = static_cast<size_t>(state.range(0));
    void* keep = ZR_ALLOC(16); // a neighbour, so every pair relinks a real block
    for (auto _ : state) {
        void* block = ZR_ALLOC(size);
        benchmark::DoNotOptimize(block);
        ZR_FREE(block);
    }
    ZR_FREE(keep);
}
BENCHMARK(BM_TrackedAllocFree)->Arg(16)->Arg(256)->Arg(4096);

static void BM_MallocFree(benchmark::State& state)
{
    const size_t size = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        void* block = malloc(size);
        // Lets the pointer escape; without it the compiler may remove the malloc and free pair
        // altogether.
        benchmark::DoNotOptimize(block);
        free(block);
    }
}
BENCHMARK(BM_MallocFree)->Arg(16)->Arg(256)->Arg(4096);

static void BM_HandleLookup(benchmark::State& state)
{
    const int type = 31;
    // Each record is the common header plus 16 bytes of payload.
    InitHandleType(type, sizeof(HandleHeader) + 16, 4096, nullptr, nullptr, "bench");
    int handles[1024];
    for (int& handle : handles) handle = CreateHandle(type, -1);
    unsigned index = 0;
    for (auto _ : state) {
        // The mask walks the 1024 handles in a ring: index 1024 & 1023 is 0 again. It works only
        // while the array length is a power of two.
        HandleHeader* record = GetHandleRecord(handles[index++ & 1023]);
        benchmark::DoNotOptimize(record);
    }
    // Ends the type with its 1024 handles still live; BM_HandleCreateDelete sets up the same type
    // number afresh.
    TerminateHandleType(type);
}
BENCHMARK(BM_HandleLookup);

// Deletes each handle before creating the next, so the number of live handles never grows with the
// iterations.
static void BM_HandleCreateDelete(benchmark::State& state)
{
    const int type = 31;
    InitHandleType(type, sizeof(HandleHeader) + 16, 4096, nullptr, nullptr, "bench");
    for (auto _ : state) {
        const int handle = CreateHandle(type, -1);
        benchmark::DoNotOptimize(handle);
        DeleteHandle(handle);
    }
    TerminateHandleType(type);
}
BENCHMARK(BM_HandleCreateDelete);

// A table of 65,536 slots with all but one in use, the free one in the
// middle: each new handle must find that slot (after the highest and below
// the lowest are both taken).
static void BM_HandleCreateDeleteNearlyFull(benchmark::State& state)
{
    const int type = 31;
    const int maximum = 65536;
    InitHandleType(type, sizeof(HandleHeader) + 16, maximum, nullptr, nullptr, "bench");
    std::vector<int> handles(maximum);
    for (int& handle : handles) handle = CreateHandle(type, -1);
    DeleteHandle(handles[maximum / 2]);
    for (auto _ : state) {
        const int handle = CreateHandle(type, -1);
        benchmark::DoNotOptimize(handle);
        DeleteHandle(handle);
    }
    TerminateHandleType(type);
}
BENCHMARK(BM_HandleCreateDeleteNearlyFull);

// The same pair made inside a program's call, so each handle records the
// call and its argument.
static void BM_HandleCreateDeleteInProgramCall(benchmark::State& state)
{
    const int type = 31;
    InitHandleType(type, sizeof(HandleHeader) + 16, 4096, nullptr, nullptr, "bench");
    HandleOriginScope scope("LoadImageToGraph", "%s", "data\\chara\\player.png");
    for (auto _ : state) {
        const int handle = CreateHandle(type, -1);
        benchmark::DoNotOptimize(handle);
        DeleteHandle(handle);
    }
    TerminateHandleType(type);
}
BENCHMARK(BM_HandleCreateDeleteInProgramCall);
