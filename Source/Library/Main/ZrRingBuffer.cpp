// ZrRingBuffer: growth keeps the stored bytes in order at the start of the
// new block, so a reader never sees the move. Growth adds half the stored
// size plus 1000 bytes to what is asked, so a run of small reservations does
// not reallocate each time.
#include "ZrRingBuffer.h"

#include "ZrLog.h"
#include "ZrMemory.h"

#include <limits.h>
#include <string.h>

namespace Zorvik {

// Keeps bytes in one heap block used as a circle, with a read position, a write position and a
// count. Writing reserves room, copies into at most two free pieces and then moves the end;
// reading copies by offset and then moves the start. Start equals end both when the ring is empty
// and when it is full, so only size tells the two apart.
enum { RING_GROWTH_EXTRA = 1000 };

void RingBufferInit(RingBuffer* ring) { memset(ring, 0, sizeof(*ring)); }

void RingBufferRelease(RingBuffer* ring)
{
    if (ring->data != nullptr) ZR_FREE(ring->data);
    memset(ring, 0, sizeof(*ring));
}

void RingBufferStoredPieces(RingBuffer* ring, int* first, int* second)
{
    RingBufferNormalise(ring);
    const int untilWrap = ring->capacity - ring->start;
    *first = ring->size < untilWrap ? ring->size : untilWrap;
    *second = ring->size - *first;
}

void RingBufferFreePieces(RingBuffer* ring, int* first, int* second)
{
    RingBufferNormalise(ring);
    const int room = ring->capacity - ring->size;
    const int untilWrap = ring->capacity - ring->end;
    *first = room < untilWrap ? room : untilWrap;
    *second = room - *first;
}

static void LogGrowthFailure(long long wanted)
{
    WriteLogF("リングバッファの再確保に失敗しました(確保しようとしたサイズ %d byte)",
              wanted > INT_MAX ? INT_MAX : static_cast<int>(wanted));
}

// Moves the stored bytes in order to the start of a new block of the given
// capacity (at least size). -1, the ring untouched, when it cannot be had.
static int MoveToBlock(RingBuffer* ring, long long capacity)
{
    if (capacity > INT_MAX) return -1;
    unsigned char* block = nullptr;
    if (capacity > 0) {
        block = static_cast<unsigned char*>(ZR_ALLOC(static_cast<size_t>(capacity)));
        if (block == nullptr) return -1;
    }
    int first, second;
    RingBufferStoredPieces(ring, &first, &second);
    if (first > 0) memcpy(block, ring->data + ring->start, static_cast<size_t>(first));
    if (second > 0) memcpy(block + first, ring->data, static_cast<size_t>(second));
    if (ring->data != nullptr) ZR_FREE(ring->data);
    ring->data = block;
    ring->capacity = static_cast<int>(capacity);
    ring->start = 0;
    ring->end = ring->size == ring->capacity ? 0 : ring->size;
    return 0;
}

static long long GrownCapacity(const RingBuffer* ring, int n)
{
    return static_cast<long long>(n) + static_cast<long long>(ring->size) * 3 / 2 + RING_GROWTH_EXTRA;
}

static int Fits(const RingBuffer* ring, int n)
{
    return static_cast<long long>(ring->capacity) >= static_cast<long long>(n) + ring->size;
}

int RingBufferTryReserve(RingBuffer* ring, int n)
{
    RingBufferNormalise(ring);
    if (n < 0) return -1;
    if (Fits(ring, n)) return 0;
    const long long wanted = GrownCapacity(ring, n);
    if (MoveToBlock(ring, wanted) == 0) return 0;
    LogGrowthFailure(wanted);
    return -1;
}

int RingBufferReserve(RingBuffer* ring, int n)
{
    if (n < 0) return -1;
    if (RingBufferTryReserve(ring, n) == 0) return 0;
    RingBufferRelease(ring);
    return -1;
}

int RingBufferShrink(RingBuffer* ring, int capacity)
{
    RingBufferNormalise(ring);
    if (capacity < ring->size) capacity = ring->size;
    if (capacity >= ring->capacity) return 0;
    return MoveToBlock(ring, capacity);
}

int RingBufferPut(RingBuffer* ring, const void* source, int n)
{
    // Comes before the pieces are measured, since growth replaces the block and moves end.
    if (RingBufferReserve(ring, n) == -1) return -1;
    const unsigned char* in = static_cast<const unsigned char*>(source);
    int first, second;
    RingBufferFreePieces(ring, &first, &second);
    // With capacity 10, 3 bytes stored and end 8, the first piece is 2. Putting 4 bytes writes two
    // at 8 and two at 0, and end becomes 2.
    const int head = n < first ? n : first;
    if (head > 0) memcpy(ring->data + ring->end, in, static_cast<size_t>(head));
    if (n > head) memcpy(ring->data, in + head, static_cast<size_t>(n - head));
    RingBufferAdvanceEnd(ring, n);
    return 0;
}

} // namespace Zorvik
