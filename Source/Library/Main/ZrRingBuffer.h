// ZrRingBuffer: a growable byte ring for data that arrives and leaves in
// pieces of different sizes (the receive and send queues of network handles).
// Depends on ZrMemory (the storage block) and ZrLog (the growth failure line).
// Limits: capacities and sizes are ints, so a ring holds below 2 GiB; growth
// that would pass that fails like an allocation failure.
#ifndef ZR_RING_BUFFER_H
#define ZR_RING_BUFFER_H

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
// Positions equal to capacity become 0.
void RingBufferNormalise(RingBuffer* ring);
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
// Copies n bytes from the read position into destination and, unless peek is
// set, removes them. -1 (nothing copied) when fewer than n are stored.
int RingBufferGet(RingBuffer* ring, void* destination, int n, int peek);
// Copies n bytes that start offset bytes after the read position, removing
// nothing. -1 when fewer than offset + n are stored.
int RingBufferPeekAt(RingBuffer* ring, int offset, void* destination, int n);

// The free room after end, in at most two pieces: *first bytes at end, then
// *second bytes from position 0. Writers fill them and call RingBufferAdvanceEnd.
void RingBufferFreePieces(RingBuffer* ring, int* first, int* second);
// The stored bytes, in at most two pieces: *first at start, *second at 0.
void RingBufferStoredPieces(RingBuffer* ring, int* first, int* second);
// Counts n bytes written at end as stored (n at most the free room).
void RingBufferAdvanceEnd(RingBuffer* ring, int n);
// Removes n stored bytes from the read position without copying them.
void RingBufferDiscard(RingBuffer* ring, int n);
// Reserves room for n bytes and appends them. 0 or -1 (as RingBufferReserve).
int RingBufferPut(RingBuffer* ring, const void* source, int n);

} // namespace Zorvik

#endif
