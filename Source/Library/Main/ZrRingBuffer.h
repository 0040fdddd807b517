// ZrRingBuffer: a growable byte ring for data that arrives and leaves in
// pieces of different sizes (the receive and send queues of network handles).
// Depends on ZrMemory (the storage block) and ZrLog (the growth failure line).
// Limits: capacities and sizes are ints, so a ring holds below 2 GiB; growth
// that would pass that fails like an allocation failure.
#ifndef ZR_RING_BUFFER_H
#define ZR_RING_BUFFER_H

#include <string.h>

namespace Zorvik {

// The stored bytes run from start for size bytes, wrapping at capacity;
// end = (start + size) mod capacity. A position equal to capacity means 0.
struct RingBuffer {
    unsigned char* data; // null while nothing was ever reserved
    int start;
    int end;
    int size;
    int capacity;
};

void RingBufferInit(RingBuffer* ring);
// Frees the storage; all fields 0.
void RingBufferRelease(RingBuffer* ring);
// 0 when at least n more bytes fit, growing to n + size * 3 / 2 + 1000 bytes
// when they do not. -1 when the growth fails: the ring is then empty (its
// bytes are lost) and a log line names the size that was tried.
int RingBufferReserve(RingBuffer* ring, int n);
// The same, but a growth that fails leaves the ring as it was (and logs).
int RingBufferTryReserve(RingBuffer* ring, int n);
// Gives storage back: the stored bytes move, in order, to a block of
// capacity bytes (never fewer than are stored; an empty ring asked for 0
// holds no block). Nothing happens when the ring is not larger. 0, or -1
// when the smaller block cannot be had (the ring is kept as it was).
int RingBufferShrink(RingBuffer* ring, int capacity);

// The free room after end, in at most two pieces: *first bytes at end, then
// *second bytes from position 0. Writers fill them and call RingBufferAdvanceEnd.
void RingBufferFreePieces(RingBuffer* ring, int* first, int* second);
// The stored bytes, in at most two pieces: *first at start, *second at 0.
void RingBufferStoredPieces(RingBuffer* ring, int* first, int* second);
// Reserves room for n bytes and appends them. 0 or -1 (as RingBufferReserve).
int RingBufferPut(RingBuffer* ring, const void* source, int n);

// Copies n bytes; pieces of up to 16 bytes without a call (network messages
// are often that small, and a library memcpy call costs more than the copy).
inline void RingBufferCopyBytes(unsigned char* out, const unsigned char* in, int n)
{
    if (n > 16) {
        memcpy(out, in, static_cast<size_t>(n));
    } else if (n >= 8) {
        memcpy(out, in, 8);
        memcpy(out + n - 8, in + n - 8, 8);
    } else if (n >= 4) {
        memcpy(out, in, 4);
        memcpy(out + n - 4, in + n - 4, 4);
    } else {
        for (int i = 0; i < n; ++i) out[i] = in[i];
    }
}

// ---- Inline: the operations taken once per message ----------------------------

// Positions equal to capacity become 0.
inline void RingBufferNormalise(RingBuffer* ring)
{
    if (ring->start == ring->capacity) ring->start = 0;
    if (ring->end == ring->capacity) ring->end = 0;
}

// Counts n bytes written at end as stored (n at most the free room).
inline void RingBufferAdvanceEnd(RingBuffer* ring, int n)
{
    RingBufferNormalise(ring);
    ring->size += n;
    ring->end += n;
    if (ring->end >= ring->capacity) ring->end -= ring->capacity;
}

// Removes n stored bytes from the read position without copying them.
inline void RingBufferDiscard(RingBuffer* ring, int n)
{
    RingBufferNormalise(ring);
    ring->size -= n;
    ring->start += n;
    if (ring->start >= ring->capacity) ring->start -= ring->capacity;
}

// Appends n bytes for which room was reserved (inline: writers of many
// small pieces reserve once and append each).
inline void RingBufferAppendReserved(RingBuffer* ring, const void* source, int n)
{
    if (n <= 0) return;
    if (ring->end == ring->capacity) ring->end = 0;
    const unsigned char* in = static_cast<const unsigned char*>(source);
    const int untilWrap = ring->capacity - ring->end;
    if (n <= untilWrap) {
        RingBufferCopyBytes(ring->data + ring->end, in, n);
    } else {
        memcpy(ring->data + ring->end, in, static_cast<size_t>(untilWrap));
        memcpy(ring->data, in + untilWrap, static_cast<size_t>(n - untilWrap));
    }
    ring->size += n;
    ring->end += n;
    if (ring->end >= ring->capacity) ring->end -= ring->capacity;
}


// Copies n bytes that start offset bytes after the read position, removing
// nothing. -1 when fewer than offset + n are stored.
inline int RingBufferPeekAt(RingBuffer* ring, int offset, void* destination, int n)
{
    if (n < 0 || offset < 0 || static_cast<long long>(offset) + n > ring->size) return -1;
    RingBufferNormalise(ring);
    if (n == 0) return 0;
    unsigned char* out = static_cast<unsigned char*>(destination);
    int from = ring->start + offset;
    if (from >= ring->capacity) from -= ring->capacity;
    const int untilWrap = ring->capacity - from;
    if (n > untilWrap) {
        memcpy(out, ring->data + from, static_cast<size_t>(untilWrap));
        memcpy(out + untilWrap, ring->data, static_cast<size_t>(n - untilWrap));
    } else {
        RingBufferCopyBytes(out, ring->data + from, n);
    }
    return 0;
}

// Copies n bytes from the read position into destination and, unless peek is
// set, removes them. -1 (nothing copied) when fewer than n are stored.
inline int RingBufferGet(RingBuffer* ring, void* destination, int n, int peek)
{
    if (RingBufferPeekAt(ring, 0, destination, n) == -1) return -1;
    if (!peek) RingBufferDiscard(ring, n);
    return 0;
}

} // namespace Zorvik

#endif
