// ZrMemory: the tracked allocator. Every block carries a header (the last 15
// characters of the caller's source path, a 16-bit serial id, the line, the
// size and its list links) and is framed by two copies of that header, so an
// overwrite just before or after the user data is caught at the next check.
// Depends on the C heap, ZrLock and ZrLog (reports). Works from the first
// allocation of the process, before the library starts; the lock is created
// on first use and never deleted.
//
// Layout: [header][guard 1][user data][guard 2], each header area
// ALLOC_HEADER_BYTES long. With 4-byte pointers (the Windows build) the header
// is exactly 32 bytes and a block costs size + 96. With 8-byte pointers the
// links grow, the header area is rounded up to 48 bytes (padding zeroed and
// guarded too) so the user data stays 16-byte aligned: size + 144.
#include "ZrMemory.h"

#include "ZrLock.h"
#include "ZrLog.h"

#include <inttypes.h>
#include <limits.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace Zorvik {

struct AllocHeader {
    char file[16];          // last 15 characters of the source path, zero-terminated
    // id then line: WriteNewHeader stores the two as one little-endian word
    uint16_t id;
    uint16_t line;
    int32_t size;
    AllocHeader* next;      // the next older block, the end marker after the oldest
    AllocHeader* previous;  // the next newer block, null for the newest
};

constexpr size_t ALLOC_HEADER_BYTES = (sizeof(AllocHeader) + 15) & ~static_cast<size_t>(15);
constexpr size_t ALLOC_OVERHEAD = 3 * ALLOC_HEADER_BYTES;
constexpr uint32_t ALLOC_DUMP_DATA_BYTES = 16;

static_assert(sizeof(void*) != 4 || ALLOC_HEADER_BYTES == 32, "32-bit layout must be size + 96");
static_assert(offsetof(AllocHeader, line) == offsetof(AllocHeader, id) + 2, "id and line are one word");

struct AllocState {
    AllocHeader* newest;   // null until the first allocation
    uint16_t nextId;
    long long totalSize;
    long long peakSize;    // the most held at once since the last reset
    long long sizeLimit;   // the most that may be held at once; 0: no limit
    int count;
    int watchSize;         // diagnostics, all 0 in the library
    int logEvery;
    int logTotals;
    int checkEvery;
};

static AllocState Alloc;

// The list's end: a block of its own (size 0) so its guards can be refreshed
// like any other when the oldest block changes.
alignas(16) static unsigned char EndMarkerStorage[ALLOC_OVERHEAD];
static AllocHeader* const EndMarker = reinterpret_cast<AllocHeader*>(EndMarkerStorage);

static LOCK_RECORD* AllocLock()
{
    static LOCK_RECORD lock;
    // Function-local static: created once, safely, on first use by any thread.
    static const bool created = (CreateLockRecord(&lock), true);
    (void)created;
    return &lock;
}

static unsigned char* HeaderBytes(AllocHeader* header) { return reinterpret_cast<unsigned char*>(header); }
static unsigned char* Guard1(AllocHeader* header) { return HeaderBytes(header) + ALLOC_HEADER_BYTES; }
static unsigned char* UserData(AllocHeader* header) { return HeaderBytes(header) + 2 * ALLOC_HEADER_BYTES; }
static unsigned char* Guard2(AllocHeader* header, int32_t size)
{
    return UserData(header) + static_cast<uint32_t>(size);
}
static AllocHeader* HeaderOf(void* data)
{
    return reinterpret_cast<AllocHeader*>(static_cast<unsigned char*>(data) - 2 * ALLOC_HEADER_BYTES);
}

static void RefreshGuards(AllocHeader* header)
{
    memcpy(Guard1(header), header, ALLOC_HEADER_BYTES);
    memcpy(Guard2(header, header->size), header, ALLOC_HEADER_BYTES);
}

// The file field of the last source path seen: callers pass __FILE__, which
// never changes under the same address, so the field is built once per
// path. Read and written under the allocator's lock.
struct SourcePlaceCache {
    const char* file;
    char field[16];
};
static SourcePlaceCache LastPlace;

static const char* FileField(const char* file)
{
    if (file != LastPlace.file || file == nullptr) {
        char* field = LastPlace.field;
        memset(field, 0xA5, sizeof(LastPlace.field));
        const size_t keep = sizeof(LastPlace.field) - 1;
        size_t length = file != nullptr ? strlen(file) : 0;
        const char* from = file;
        if (length > keep) {
            from += length - keep;
            length = keep;
        }
        if (length > 0) memcpy(field, from, length);
        field[length] = '\0';
        LastPlace.file = file;
    }
    return LastPlace.field;
}

static void StoreSourcePlace(AllocHeader* header, const char* file, int line)
{
    memcpy(header->file, FileField(file), sizeof(header->file));
    header->line = static_cast<uint16_t>(line);
    header->id = Alloc.nextId++;
}

// A new block's header written straight into all three places, field by
// field: copying a header just written by narrow stores with wide loads
// stalls on every allocation.
static void WriteNewHeader(AllocHeader* header, int32_t size, const char* file, int line, AllocHeader* next)
{
    const char* field = FileField(file);
    const uint16_t id = Alloc.nextId++;
    unsigned char* places[3] = {HeaderBytes(header), Guard1(header), Guard2(header, size)};
    const uint32_t idAndLine = id | static_cast<uint32_t>(static_cast<uint16_t>(line)) << 16;
    AllocHeader* const noNewer = nullptr;
    // Guard 2 follows the user data and may sit at any address.
    for (unsigned char* at : places) {
        if (ALLOC_HEADER_BYTES > sizeof(AllocHeader)) memset(at + sizeof(AllocHeader), 0, ALLOC_HEADER_BYTES - sizeof(AllocHeader));
        memcpy(at + offsetof(AllocHeader, file), field, sizeof(AllocHeader::file));
        memcpy(at + offsetof(AllocHeader, id), &idAndLine, sizeof(idAndLine));
        memcpy(at + offsetof(AllocHeader, size), &size, sizeof(size));
        memcpy(at + offsetof(AllocHeader, next), &next, sizeof(next));
        memcpy(at + offsetof(AllocHeader, previous), &noNewer, sizeof(noNewer));
    }
}

// One dump line of the bytes at `bytes` read as a header. The header may be
// damaged: nothing in it is trusted beyond the 16 data bytes, which always lie
// inside the block (guard 2 follows the data).
static void WriteDumpLine(const unsigned char* bytes, bool withData)
{
    AllocHeader header;
    memcpy(&header, bytes, sizeof(header));
    char file[sizeof(header.file) + 1];
    memcpy(file, header.file, sizeof(header.file));
    file[sizeof(header.file)] = '\0';
    const unsigned char* data = bytes + 2 * ALLOC_HEADER_BYTES;

    char line[256];
    int length = snprintf(line, sizeof(line),
                          "\tsize:%10d(%10.3fkb)  file:%-26s  line:%-5d  ID:%-5d  addr:%08" PRIxPTR,
                          header.size, static_cast<uint32_t>(header.size) / 1024.0, file,
                          static_cast<int>(header.line), static_cast<int>(header.id),
                          reinterpret_cast<uintptr_t>(data));
    if (length < 0) return;
    if (length > static_cast<int>(sizeof(line)) - 1) length = static_cast<int>(sizeof(line)) - 1;
    if (withData) {
        const uint32_t shown = static_cast<uint32_t>(header.size) < ALLOC_DUMP_DATA_BYTES
                                   ? static_cast<uint32_t>(header.size)
                                   : ALLOC_DUMP_DATA_BYTES;
        // 150 bytes of fields plus 8 + 16 + 3 + 48 + 2 always fit in 256.
        length += snprintf(line + length, sizeof(line) - length, "  data:<");
        for (uint32_t i = 0; i < shown; ++i) line[length++] = data[i] < 0x20 ? '.' : static_cast<char>(data[i]);
        length += snprintf(line + length, sizeof(line) - length, "> [");
        for (uint32_t i = 0; i < shown; ++i)
            length += snprintf(line + length, sizeof(line) - length, "%02x ", data[i]);
        if (shown > 0) --length; // the last space becomes the closing bracket
        line[length++] = ']';
    }
    line[length++] = '\n';
    line[length] = '\0';
    WriteLog(line);
}

static void WriteTotalsLine()
{
    WriteLogF("\tTotal size:%d(%.3fkb)  Alloc num:%d", static_cast<int>(Alloc.totalSize),
              static_cast<double>(Alloc.totalSize) / 1024.0, Alloc.count);
}

// "HEAD  BASE:" and the guards: bytes in groups of four, the halves apart.
static void WriteHexRow(const char* label, const unsigned char* bytes)
{
    char text[32 + 4 * ALLOC_HEADER_BYTES];
    int length = snprintf(text, sizeof(text), "%s", label);
    for (size_t i = 0; i < ALLOC_HEADER_BYTES; ++i) {
        if (i > 0) {
            if (i == ALLOC_HEADER_BYTES / 2) length += snprintf(text + length, sizeof(text) - length, "    ");
            else if (i % 4 == 0) length += snprintf(text + length, sizeof(text) - length, "  ");
            else length += snprintf(text + length, sizeof(text) - length, " ");
        }
        length += snprintf(text + length, sizeof(text) - length, "%02x", bytes[i]);
    }
    WriteLogF("%s", text);
}

[[noreturn]] static void ReportCorruption(AllocHeader* header, const unsigned char* guard2)
{
    WriteLog("以下のメモリ確保情報が破損しました、強制終了します\n");
    WriteHexRow("HEAD  BASE:", HeaderBytes(header));
    WriteHexRow("HEAD TEMP1:", Guard1(header));
    WriteHexRow("HEAD TEMP2:", guard2);
    WriteDumpLine(HeaderBytes(header), true);
    WriteDumpLine(Guard1(header), false);
    WriteDumpLine(guard2, false);
    _Exit(-1);
}

// Word-wise: this runs on every operation, three blocks at a time.
static bool SameHeaderBytes(const void* a, const void* b)
{
    const unsigned char* x = static_cast<const unsigned char*>(a);
    const unsigned char* y = static_cast<const unsigned char*>(b);
    uint64_t difference = 0;
    for (size_t i = 0; i < ALLOC_HEADER_BYTES; i += 8) {
        uint64_t p, q;
        memcpy(&p, x + i, 8);
        memcpy(&q, y + i, 8);
        difference |= p ^ q;
    }
    return difference == 0;
}

static void CheckBlock(AllocHeader* header)
{
    const bool headerSound = SameHeaderBytes(header, Guard1(header));
    // A damaged header cannot place guard 2; guard 1's copy of the size can.
    int32_t size = header->size;
    if (!headerSound) memcpy(&size, Guard1(header) + offsetof(AllocHeader, size), sizeof(size));
    const unsigned char* guard2 = Guard2(header, size);
    if (headerSound && SameHeaderBytes(header, guard2)) return;
    ReportCorruption(header, guard2);
}

// Rewrites one link of a neighbour in its header and in both guards. The
// link's three copies must agree first (an underrun or overrun that reached
// them is reported now); the rest of the neighbour is left as it is, so
// damage elsewhere in it stays for its own next check to find, where a full
// refresh of its guards would hide it.
static void PatchLink(AllocHeader* block, size_t linkOffset, AllocHeader* value)
{
    unsigned char* head = HeaderBytes(block);
    unsigned char* guard1 = Guard1(block);
    int32_t guardSize;
    memcpy(&guardSize, guard1 + offsetof(AllocHeader, size), sizeof(guardSize));
    // A header whose size disagrees with its guard's cannot place guard 2.
    if (guardSize != block->size) ReportCorruption(block, Guard2(block, guardSize));
    unsigned char* guard2 = Guard2(block, block->size);
    if (memcmp(head + linkOffset, guard1 + linkOffset, sizeof(value)) != 0 ||
        memcmp(head + linkOffset, guard2 + linkOffset, sizeof(value)) != 0)
        ReportCorruption(block, guard2);
    memcpy(head + linkOffset, &value, sizeof(value));
    memcpy(guard1 + linkOffset, &value, sizeof(value));
    memcpy(guard2 + linkOffset, &value, sizeof(value));
}

static void CheckAllBlocks()
{
    if (Alloc.newest == nullptr) return;
    for (AllocHeader* block = Alloc.newest; block != EndMarker; block = block->next) CheckBlock(block);
}

static bool ShouldLog(int32_t size)
{
    return Alloc.watchSize < 0 || Alloc.watchSize == size || Alloc.logEvery;
}

static void AfterOperation(const char* what, AllocHeader* header)
{
    if (ShouldLog(header->size)) {
        WriteLog(what);
        WriteDumpLine(HeaderBytes(header), true);
    }
    if (Alloc.logTotals) WriteTotalsLine();
    if (Alloc.checkEvery) CheckAllBlocks();
}

static bool SizeFits(size_t size)
{
    return size <= static_cast<size_t>(INT32_MAX) - ALLOC_OVERHEAD;
}

// Whether growing what is held by the given bytes stays within the limit.
static bool WithinLimit(long long growth)
{
    return Alloc.sizeLimit == 0 || growth <= 0 || Alloc.totalSize + growth <= Alloc.sizeLimit;
}

static void ReportHeapFailure(bool checkToo)
{
    DumpAllocMemory();
    if (checkToo) CheckAllBlocks();
}

void* AllocMemory(size_t size, const char* file, int line)
{
    LOCK_RECORD* lock = AllocLock();
    ZR_ENTER_LOCK(lock);
    AllocHeader* header = SizeFits(size) && WithinLimit(static_cast<long long>(size))
                              ? static_cast<AllocHeader*>(malloc(size + ALLOC_OVERHEAD))
                              : nullptr;
    if (header == nullptr) {
        ReportHeapFailure(true);
        ZR_LEAVE_LOCK(lock);
        return nullptr;
    }
    if (Alloc.newest == nullptr) {
        memset(EndMarkerStorage, 0, sizeof(EndMarkerStorage));
        Alloc.newest = EndMarker;
    }
    AllocHeader* former = Alloc.newest;
    // The padding of a wide header is zero and guarded too.
    WriteNewHeader(header, static_cast<int32_t>(size), file, line, former);
    PatchLink(former, offsetof(AllocHeader, previous), header);
    Alloc.newest = header;

    Alloc.totalSize += static_cast<long long>(size);
    if (Alloc.totalSize > Alloc.peakSize) Alloc.peakSize = Alloc.totalSize;
    ++Alloc.count;
    AfterOperation("mem alloc  ", header);
    ZR_LEAVE_LOCK(lock);
    return UserData(header);
}

void* AllocMemoryZero(size_t size, const char* file, int line)
{
    void* data = AllocMemory(size, file, line);
    if (data != nullptr) memset(data, 0, size);
    return data;
}

void* ReallocMemory(void* address, size_t size, const char* file, int line)
{
    if (address == nullptr) return AllocMemory(size, file, line);

    LOCK_RECORD* lock = AllocLock();
    ZR_ENTER_LOCK(lock);
    AllocHeader* header = HeaderOf(address);
    // The resize rewrites the guards of the block and its neighbours, so
    // damage to any of them must be caught before.
    CheckBlock(header);
    CheckBlock(header->next);
    if (header->previous != nullptr) CheckBlock(header->previous);
    const int32_t oldSize = header->size;
    if (static_cast<size_t>(static_cast<uint32_t>(oldSize)) != size) {
        AllocHeader* moved =
            SizeFits(size) && WithinLimit(static_cast<long long>(size) - oldSize)
                ? static_cast<AllocHeader*>(realloc(header, size + ALLOC_OVERHEAD))
                : nullptr;
        if (moved == nullptr) {
            ReportHeapFailure(false);
            ZR_LEAVE_LOCK(lock);
            return nullptr;
        }
        header = moved;
        if (size > static_cast<uint32_t>(oldSize))
            memset(UserData(header) + oldSize, 0, size - static_cast<uint32_t>(oldSize));
    }
    StoreSourcePlace(header, file, line);
    if (header->next != nullptr) header->next->previous = header;
    if (header->previous != nullptr) header->previous->next = header;
    else Alloc.newest = header;

    Alloc.totalSize += static_cast<long long>(size) - oldSize;
    if (Alloc.totalSize > Alloc.peakSize) Alloc.peakSize = Alloc.totalSize;
    header->size = static_cast<int32_t>(size);
    RefreshGuards(header);
    RefreshGuards(header->next);
    if (header->previous != nullptr) RefreshGuards(header->previous);

    AfterOperation("mem realloc  ", header);
    ZR_LEAVE_LOCK(lock);
    return UserData(header);
}

void FreeMemory(void* address)
{
    if (address == nullptr) return;

    LOCK_RECORD* lock = AllocLock();
    ZR_ENTER_LOCK(lock);
    AllocHeader* header = HeaderOf(address);
    Alloc.totalSize -= header->size;
    --Alloc.count;
    AllocHeader* older = header->next;
    AllocHeader* newer = header->previous;
    if (Alloc.checkEvery) CheckAllBlocks();
    else CheckBlock(header);

    PatchLink(older, offsetof(AllocHeader, previous), newer);
    if (newer != nullptr) PatchLink(newer, offsetof(AllocHeader, next), older);
    else Alloc.newest = older;

    if (ShouldLog(header->size)) {
        WriteLog("mem free  ");
        WriteDumpLine(HeaderBytes(header), true);
    }
    if (Alloc.logTotals) WriteTotalsLine();
    free(header);
    ZR_LEAVE_LOCK(lock);
}

int GetAllocTotalSize()
{
    LOCK_RECORD* lock = AllocLock();
    ZR_ENTER_LOCK(lock);
    const int total = static_cast<int>(Alloc.totalSize);
    ZR_LEAVE_LOCK(lock);
    return total;
}

long long GetAllocPeakSize()
{
    LOCK_RECORD* lock = AllocLock();
    ZR_ENTER_LOCK(lock);
    const long long peak = Alloc.peakSize;
    ZR_LEAVE_LOCK(lock);
    return peak;
}

void ResetAllocPeakSize()
{
    LOCK_RECORD* lock = AllocLock();
    ZR_ENTER_LOCK(lock);
    Alloc.peakSize = Alloc.totalSize;
    ZR_LEAVE_LOCK(lock);
}

int GetAllocCount()
{
    LOCK_RECORD* lock = AllocLock();
    ZR_ENTER_LOCK(lock);
    const int count = Alloc.count;
    ZR_LEAVE_LOCK(lock);
    return count;
}

int DumpAllocMemory()
{
    LOCK_RECORD* lock = AllocLock();
    ZR_ENTER_LOCK(lock);
    WriteLog("\n");
    WriteLog("Alloc memory dump\n");
    if (Alloc.newest != nullptr)
        for (AllocHeader* block = Alloc.newest; block != EndMarker; block = block->next)
            WriteDumpLine(HeaderBytes(block), true);
    WriteTotalsLine();
    WriteLog("\n");
    ZR_LEAVE_LOCK(lock);
    return 0;
}

int CheckAllocMemory()
{
    LOCK_RECORD* lock = AllocLock();
    ZR_ENTER_LOCK(lock);
    CheckAllBlocks();
    ZR_LEAVE_LOCK(lock);
    return 0;
}

int EndMemoryManager() { return DumpAllocMemory(); }

void SetAllocDiagnostics(int watchSize, int logEvery, int logTotals, int checkEvery)
{
    LOCK_RECORD* lock = AllocLock();
    ZR_ENTER_LOCK(lock);
    Alloc.watchSize = watchSize;
    Alloc.logEvery = logEvery;
    Alloc.logTotals = logTotals;
    Alloc.checkEvery = checkEvery;
    ZR_LEAVE_LOCK(lock);
}

void SetAllocSizeLimit(long long bytes)
{
    LOCK_RECORD* lock = AllocLock();
    ZR_ENTER_LOCK(lock);
    Alloc.sizeLimit = bytes > 0 ? bytes : 0;
    ZR_LEAVE_LOCK(lock);
}

int GetAllocBlockOverhead() { return static_cast<int>(ALLOC_OVERHEAD); }

} // namespace Zorvik
