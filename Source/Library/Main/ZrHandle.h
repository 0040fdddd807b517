// ZrHandle: checked handles. One table per handle type maps a handle's slot
// to its record; a check number in every handle makes stale values fail.
// Depends on ZrMemory (records and slot arrays), ZrLock, ZrLog (limit and
// allocation messages). Limits: 32 types, at most 65536 slots per type, check
// numbers 0..1022. Lookups take no lock; create, delete and resize do.
#ifndef ZR_HANDLE_H
#define ZR_HANDLE_H

#include "ZrLock.h"

#include <stddef.h>
#include <stdint.h>

namespace Zorvik {

// Handle types. 9 (key input) and 10 (network) use the same layout but keep
// their records outside the tables.
enum {
    HTYPE_GRAPH = 1,
    HTYPE_SOFTIMAGE = 2,
    HTYPE_SOUND = 3,
    HTYPE_SOFTSOUND = 4,
    HTYPE_MUSIC = 5,
    HTYPE_MOVIE = 6,
    HTYPE_MASK = 7,
    HTYPE_FONT = 8,
    HTYPE_KEYINPUT = 9,
    HTYPE_NETWORK = 10,
    HTYPE_SHADER = 12,
    HTYPE_MODELBASE = 13,
    HTYPE_MODEL = 14,
    HTYPE_VERTEXBUFFER = 15,
    HTYPE_INDEXBUFFER = 16,
    HTYPE_FILE = 17,
    HTYPE_SHADOWMAP = 18,
    HTYPE_NUM = 32
};

// Handle value: bit 31 zero, bits 26-30 type, 16-25 check number, 0-15 slot.
enum {
    HANDLE_TYPE_SHIFT = 26,
    HANDLE_CHECK_SHIFT = 16,
    HANDLE_TYPE_MASK = 0x7C000000,
    HANDLE_CHECK_MASK = 0x03FF0000,
    HANDLE_INDEX_MASK = 0x0000FFFF,
    HANDLE_CHECK_LIMIT = 1023 // check numbers run 0..1022
};

struct HandleListNode {
    int handle;              // -1 in a sentinel
    void* data;              // the record, null in a sentinel
    HandleListNode* previous;
    HandleListNode* next;
};

// The first fields of every record; a type's own fields follow.
struct HandleHeader {
    int check;
    int handle;
    int allocSize;
    int* deleteFlag;      // set to -1 by DeleteHandle, may be null
    int asyncLoadCount;   // asynchronous operations queued or running
    int reserved;
    int asyncLoadId;      // queue entry of the last operation queued
    HandleListNode node;  // link in the type's list of live records
};

typedef void (*HandleInitRoutine)(HandleHeader* record);
// Returns 1 to keep the record (the handle stays valid), 0 to let it go.
typedef int (*HandleDeleteRoutine)(HandleHeader* record);
// For DeleteAllHandles: 0 selects the record for deletion.
typedef int (*HandleFilterRoutine)(HandleHeader* record);

struct HandleOrigin;

// Slots in use, one bit each, with a summary bit per 64-slot word (word
// non-empty, word full), so that slot choice and the used range's ends take
// time that does not grow with the table.
enum { HANDLE_SLOT_WORDS = (HANDLE_INDEX_MASK + 1) / 64, HANDLE_SUMMARY_WORDS = HANDLE_SLOT_WORDS / 64 };
struct HandleSlotBits {
    uint64_t* used;                            // maximum bits, rounded up to words
    uint64_t nonEmpty[HANDLE_SUMMARY_WORDS];   // bit w: word w has a used slot
    uint64_t full[HANDLE_SUMMARY_WORDS];       // bit w: word w has no free slot
    int words;
};

struct HandleTable {
    int initialised;
    HandleHeader** records;   // maximum slots, null when free
    HandleSlotBits slots;
    HandleListNode listHead;  // live records between the sentinels, newest first
    HandleListNode listTail;
    int typeBits;
    int recordSize;
    int maximum;
    int count;
    int lowest;
    int highest;
    int nextCheck;            // survives TerminateHandleType
    LOCK_RECORD lock;
    HandleInitRoutine initRoutine;
    HandleDeleteRoutine deleteRoutine;
    const char* typeName;
};

extern HandleTable HandleTables[HTYPE_NUM];

int InitHandleType(int type, int recordSize, int maximum, HandleInitRoutine initRoutine,
                   HandleDeleteRoutine deleteRoutine, const char* typeName);
int TerminateHandleType(int type);
// wantedHandle -1: a new handle; an earlier handle value: reuse its slot and
// check number when that slot is free.
int CreateHandle(int type, int wantedHandle);
int DeleteHandle(int handle);
int DeleteAllHandles(int type, HandleFilterRoutine filter);
int ResizeHandleRecord(int handle, int newSize);
int IsHandleLoading(int handle);
int AddAsyncLoadCount(int handle, int asyncLoadId);
int SubAsyncLoadCount(int handle);
int WatchHandleDeletion(int handle, int* flag);
// The table of a type (registered or not); null for a type out of range.
HandleTable* GetHandleTable(int type);
// Where a live record's handle was made (ZrHandleOrigin), kept behind the
// record in the same block.
const HandleOrigin* GetHandleOrigin(const HandleHeader* record);
// The bytes a record of recordSize takes from the tracked allocator.
size_t HandleRecordBlockSize(int recordSize);

// Intrusive lists: a pair of sentinels; nodes are linked right after the head.
void InitHandleNodeList(HandleListNode* head, HandleListNode* tail);
void LinkHandleNode(HandleListNode* head, HandleListNode* node, int handle, void* data);
// Unlinks the node; its own links are left as they were.
void UnlinkHandleNode(HandleListNode* node);

// The seam to the asynchronous loader, installed by it at its start.
// cancel(asyncLoadId): removes a queued entry that is not running; -1 or more
// when it is gone (or never was), below -1 when the entry is running now.
// mainThreadStep(): serves the loader's main-thread requests once.
typedef int (*HandleAsyncCancelRoutine)(int asyncLoadId);
typedef void (*HandleAsyncStepRoutine)();
void SetHandleAsyncHooks(HandleAsyncCancelRoutine cancel, HandleAsyncStepRoutine mainThreadStep);

// Resolves a handle to its record without locking: shift, mask, one array
// read, one compare. Null for anything that is not a live handle.
inline HandleHeader* GetHandleRecord(int handle)
{
    if (handle < 0) return nullptr;
    const HandleTable& table = HandleTables[(handle >> HANDLE_TYPE_SHIFT) & (HTYPE_NUM - 1)];
    if (!table.initialised || (handle & HANDLE_TYPE_MASK) != table.typeBits) return nullptr;
    const int slot = handle & HANDLE_INDEX_MASK;
    if (slot >= table.maximum) return nullptr;
    HandleHeader* record = table.records[slot];
    if (record == nullptr || (record->check << HANDLE_CHECK_SHIFT) != (handle & HANDLE_CHECK_MASK))
        return nullptr;
    return record;
}

// The same test, also requiring the handle's type: what subsystems use to
// validate their own handles. T is the type's record, beginning with a
// HandleHeader.
template <class T>
inline T* GetHandleRecordOf(int handle, int type)
{
    if (handle < 0 || ((handle >> HANDLE_TYPE_SHIFT) & (HTYPE_NUM - 1)) != type) return nullptr;
    return reinterpret_cast<T*>(GetHandleRecord(handle));
}

} // namespace Zorvik

#endif
