// ZrHandle: the handle tables. Each registered type owns a slot array, a list
// of its live records (newest first) and a lock for create, delete and resize.
// Depends on ZrMemory, ZrLock, ZrLog and ZrPlatform (yielding while a running
// asynchronous load finishes). The asynchronous loader is reached only through
// the hooks it installs, so this module stands alone in the tests.
#include "ZrHandle.h"

#include "ZrHandleOrigin.h"
#include "ZrLog.h"
#include "ZrMemory.h"
#include "ZrPlatform.h"

#include <string.h>

namespace Zorvik {

// Maps integer handles to records: a handle packs a type, a check number and a slot, and each
// type's table holds the record pointer of every slot. CreateHandle picks a slot, allocates a
// zeroed record, builds the handle and links the record; DeleteHandle takes this apart again once
// the type's delete routine lets the record go. The pointer array, the slot bits with their
// summaries, the count, the used range and the list all describe the same live records, so they
// change together under the table's lock. A type must go through InitHandleType before it can have
// handles, and TerminateHandleType ends it.
HandleTable HandleTables[HTYPE_NUM];

// Null until SetHandleAsyncHooks runs, so each call tests the pointer first.
static HandleAsyncCancelRoutine AsyncCancel;
static HandleAsyncStepRoutine AsyncMainThreadStep;

static HandleTable* RegisteredTable(int type)
{
    if (type < 0 || type >= HTYPE_NUM || !HandleTables[type].initialised) return nullptr;
    return &HandleTables[type];
}

static HandleTable* TableOfHandle(int handle)
{
    // Bit 31 is clear in every handle, so -1 and other error values end here. For 0x04010003 the
    // shift gives type 1, with check number 1 and slot 3 in the lower bits.
    if (handle < 0) return nullptr;
    return RegisteredTable((handle >> HANDLE_TYPE_SHIFT) & (HTYPE_NUM - 1));
}

// The loader counts down from its own thread while the main thread reads.
static int LoadCount(const HandleHeader* record) { return __atomic_load_n(&record->asyncLoadCount, __ATOMIC_ACQUIRE); }

// ---- Slot bits ----------------------------------------------------------------

static uint64_t WordMask(const HandleTable& table, int word)
{
    // The last word may be partly outside the table: with a maximum of 100, word 0 is all ones and
    // word 1 has its low 36 bits set. A shift by 64 is undefined in C++, hence the separate case
    // for a whole word.
    const int rest = table.maximum - word * 64;
    return rest >= 64 ? ~0ULL : (1ULL << rest) - 1;
}

// Keeps three levels in step. Slot 5000 is bit 8 of word 78, and word 78 is bit 14 of summary word
// 1.
static void MarkSlot(HandleTable& table, int slot, bool used)
{
    HandleSlotBits& bits = table.slots;
    const int word = slot >> 6;
    const uint64_t bit = 1ULL << (slot & 63);
    const uint64_t summaryBit = 1ULL << (word & 63);
    uint64_t& nonEmpty = bits.nonEmpty[word >> 6];
    uint64_t& full = bits.full[word >> 6];
    if (used) {
        bits.used[word] |= bit;
        nonEmpty |= summaryBit;
        // Compared with the word's valid bits, not with all ones, so that a short last word can
        // count as full too.
        if (bits.used[word] == WordMask(table, word)) full |= summaryBit;
    } else {
        bits.used[word] &= ~bit;
        // One freed slot is enough to end "full", while "non-empty" ends only with the word's last
        // used slot.
        full &= ~summaryBit;
        if (bits.used[word] == 0) nonEmpty &= ~summaryBit;
    }
}

// Both bit searches are undefined for zero; callers pass only values known to have a bit set.
static int LowestBit(uint64_t value) { return __builtin_ctzll(value); }
static int HighestBit(uint64_t value) { return 63 - __builtin_clzll(value); }

static int FirstFreeSlot(const HandleTable& table)
{
    const HandleSlotBits& bits = table.slots;
    for (int group = 0; group * 64 < bits.words; ++group) {
        uint64_t notFull = ~bits.full[group];
        const int wordsHere = bits.words - group * 64;
        // Summary bits past the last word are zero and would look like free words once inverted.
        // With 70 words, group 1 keeps only its low 6 bits.
        if (wordsHere < 64) notFull &= (1ULL << wordsHere) - 1;
        if (notFull == 0) continue;
        const int word = group * 64 + LowestBit(notFull);
        return word * 64 + LowestBit(~bits.used[word] & WordMask(table, word));
    }
    return -1;
}

// The highest used slot below slot, or -1.
static int PreviousUsedSlot(const HandleTable& table, int slot)
{
    const HandleSlotBits& bits = table.slots;
    if (slot <= 0) return -1;
    int word = (slot - 1) >> 6;
    // Slot 70 looks at word 1 with 6 bits below it, slots 64 to 69. Slot 64 looks at all 64 bits
    // of word 0, which again must avoid a shift by 64.
    const int bitsBelow = ((slot - 1) & 63) + 1;
    uint64_t here = bits.used[word] & (bitsBelow == 64 ? ~0ULL : (1ULL << bitsBelow) - 1);
    if (here != 0) return word * 64 + HighestBit(here);
    for (int group = (word - 1) >> 6; word > 0 && group >= 0; --group) {
        uint64_t nonEmpty = bits.nonEmpty[group];
        // Between 1 and 64 in the first group searched; in lower groups it is above 64, so their
        // whole summary word counts.
        const int limit = word - group * 64; // words of this group below word
        if (limit < 64) nonEmpty &= (1ULL << limit) - 1;
        if (nonEmpty == 0) continue;
        const int found = group * 64 + HighestBit(nonEmpty);
        return found * 64 + HighestBit(bits.used[found]);
    }
    return -1;
}

// The lowest used slot above slot, or -1.
static int NextUsedSlot(const HandleTable& table, int slot)
{
    const HandleSlotBits& bits = table.slots;
    const int start = slot + 1;
    // Also keeps the read of the bit word below inside the array when slot is the table's last
    // one.
    if (start >= table.maximum) return -1;
    int word = start >> 6;
    uint64_t here = bits.used[word] & (~0ULL << (start & 63));
    if (here != 0) return word * 64 + LowestBit(here);
    for (int group = (word + 1) >> 6; group * 64 < bits.words; ++group) {
        uint64_t nonEmpty = bits.nonEmpty[group];
        // From 0 to 63 in the first group searched and negative in later ones, where no bit has to
        // be masked off.
        const int first = word + 1 - group * 64; // words of this group above word
        if (first > 0) nonEmpty &= first >= 64 ? 0 : ~0ULL << first;
        if (nonEmpty == 0) continue;
        const int found = group * 64 + LowestBit(nonEmpty);
        return found * 64 + LowestBit(bits.used[found]);
    }
    return -1;
}

// ---- Records and their origins ---------------------------------------------------

// The origin sits behind the record, 8-aligned, in the record's own block.
static size_t OriginOffset(int recordSize) { return (static_cast<size_t>(recordSize) + 7) & ~static_cast<size_t>(7); }

// Finds the origin from allocSize, so that field must already hold the block's current record
// size. A record of 100 bytes has its origin at offset 104.
static HandleOrigin* OriginOf(HandleHeader* record)
{
    return reinterpret_cast<HandleOrigin*>(reinterpret_cast<char*>(record) + OriginOffset(record->allocSize));
}

const HandleOrigin* GetHandleOrigin(const HandleHeader* record)
{
    return OriginOf(const_cast<HandleHeader*>(record));
}

size_t HandleRecordBlockSize(int recordSize) { return OriginOffset(recordSize) + sizeof(HandleOrigin); }

static HandleHeader* AllocRecord(int recordSize)
{
    void* block = ZR_ALLOC(HandleRecordBlockSize(recordSize));
    if (block == nullptr) return nullptr;
    memset(block, 0, static_cast<size_t>(recordSize));
    HandleHeader* record = static_cast<HandleHeader*>(block);
    // Must come before OriginOf, which reads it to find the place to fill.
    record->allocSize = recordSize;
    CaptureHandleOrigin(OriginOf(record));
    return record;
}

// Order of choice: the wanted slot if free, then slot 0 of an empty table, then the slot above the
// used range, then the one below it, and only then a hole. Holes are thus left alone while the
// range can still grow.
static int ChooseSlot(const HandleTable& table, int wanted, int* reused)
{
    *reused = 0;
    if (wanted != -1) {
        const int slot = wanted & HANDLE_INDEX_MASK;
        // A slot beyond the table cannot be honoured; a fresh one is given instead.
        if (slot < table.maximum && table.records[slot] == nullptr) {
            *reused = 1;
            return slot;
        }
    }
    if (table.count == 0) return 0;
    if (table.highest + 1 < table.maximum) return table.highest + 1;
    // Slot 0 is not taken here but by the search. With a maximum of 4 and slots 2 and 3 live this
    // gives 1; with 1 and 3 live the search gives 0.
    if (table.lowest - 1 >= 1) return table.lowest - 1;
    return FirstFreeSlot(table); // never -1: the caller checked that a slot is free
}

// With a sentinel at both ends every linked node has two neighbours, so linking and unlinking need
// no null tests or special cases for an empty list.
void InitHandleNodeList(HandleListNode* head, HandleListNode* tail)
{
    head->handle = -1;
    head->data = nullptr;
    head->previous = nullptr;
    head->next = tail;
    tail->handle = -1;
    tail->data = nullptr;
    tail->previous = head;
    tail->next = nullptr;
}

void LinkHandleNode(HandleListNode* head, HandleListNode* node, int handle, void* data)
{
    node->handle = handle;
    node->data = data;
    node->previous = head;
    node->next = head->next;
    // The old first node is reached through head->next, so it must be updated before head->next is
    // overwritten.
    head->next->previous = node;
    head->next = node;
}

void UnlinkHandleNode(HandleListNode* node)
{
    node->previous->next = node->next;
    node->next->previous = node->previous;
}

void SetHandleAsyncHooks(HandleAsyncCancelRoutine cancel, HandleAsyncStepRoutine mainThreadStep)
{
    AsyncCancel = cancel;
    AsyncMainThreadStep = mainThreadStep;
}

HandleTable* GetHandleTable(int type)
{
    if (type < 0 || type >= HTYPE_NUM) return nullptr;
    return &HandleTables[type];
}

// Returns -1 for a bad argument, a type already registered or a failed allocation, and in each
// case leaves the table as it was: both arrays are obtained before any field is written.
int InitHandleType(int type, int recordSize, int maximum, HandleInitRoutine initRoutine,
                   HandleDeleteRoutine deleteRoutine, const char* typeName)
{
    if (type < 0 || type >= HTYPE_NUM) return -1;
    HandleTable& table = HandleTables[type];
    if (table.initialised) return -1;
    // The slot field of a handle has 16 bits, which limits a table to 65536 slots.
    if (recordSize < static_cast<int>(sizeof(HandleHeader)) || maximum <= 0 || maximum > HANDLE_INDEX_MASK + 1)
        return -1;

    HandleHeader** records =
        static_cast<HandleHeader**>(ZR_ALLOC_ZERO(sizeof(HandleHeader*) * static_cast<size_t>(maximum)));
    if (records == nullptr) return -1;
    const int words = (maximum + 63) / 64;
    uint64_t* used = static_cast<uint64_t*>(ZR_ALLOC_ZERO(sizeof(uint64_t) * static_cast<size_t>(words)));
    if (used == nullptr) {
        ZR_FREE(records);
        return -1;
    }

    table.records = records;
    memset(&table.slots, 0, sizeof(table.slots));
    table.slots.used = used;
    table.slots.words = words;
    InitHandleNodeList(&table.listHead, &table.listTail);
    table.typeBits = type << HANDLE_TYPE_SHIFT;
    table.recordSize = recordSize;
    table.maximum = maximum;
    table.count = 0;
    table.lowest = 0;
    table.highest = 0;
    CreateLockRecord(&table.lock);
    table.initRoutine = initRoutine;
    table.deleteRoutine = deleteRoutine;
    // The log messages print the name with %s, so it is never left null.
    table.typeName = typeName != nullptr ? typeName : "";
    // Set last: until then lookups treat the type as unregistered and do not use half-filled
    // fields.
    table.initialised = 1;
    return 0;
}

int TerminateHandleType(int type)
{
    HandleTable* table = RegisteredTable(type);
    if (table == nullptr) return -1;
    // Needs the arrays and the lock, so it runs before they are released.
    DeleteAllHandles(type, nullptr);
    ZR_FREE(table->records);
    ZR_FREE(table->slots.used);
    DeleteLockRecord(&table->lock);
    // The check sequence goes on after a new registration. If the last number was 7, the next new
    // handle gets 8, and an old handle with 7 for the same slot still fails.
    const int nextCheck = table->nextCheck;
    memset(table, 0, sizeof(*table));
    table->nextCheck = nextCheck;
    return 0;
}

int CreateHandle(int type, int wantedHandle)
{
    HandleTable* table = RegisteredTable(type);
    if (table == nullptr) return -1;

    ZR_ENTER_LOCK(&table->lock);
    // Guarantees ChooseSlot a free slot.
    if (table->count >= table->maximum) {
        ZR_LEAVE_LOCK(&table->lock);
        WriteLogF("%sハンドルの数が限界数( %d )に達していて新たなハンドルを作成できません", table->typeName,
                  table->maximum);
        return -1;
    }

    int reused = 0;
    const int slot = ChooseSlot(*table, wantedHandle, &reused);
    HandleHeader* record = AllocRecord(table->recordSize);
    // Nothing in the table has changed yet, not even nextCheck, so leaving the lock is all the
    // cleanup needed.
    if (record == nullptr) {
        ZR_LEAVE_LOCK(&table->lock);
        WriteLogF("%sハンドルのデータを格納するメモリ領域の確保に失敗しました", table->typeName);
        return -1;
    }

    int check;
    if (reused) {
        // Taking over the old check number makes the earlier handle value valid again; nextCheck
        // does not move.
        check = (wantedHandle & HANDLE_CHECK_MASK) >> HANDLE_CHECK_SHIFT;
    } else {
        check = table->nextCheck + 1;
        // Wraps from 1022 to 0.
        if (check >= HANDLE_CHECK_LIMIT) check = 0;
        table->nextCheck = check;
    }
    record->check = check;
    // The first handle of type 1 in a fresh table has check number 1 and slot 0, which gives
    // 0x04010000.
    record->handle = (check << HANDLE_CHECK_SHIFT) | table->typeBits | slot;
    table->records[slot] = record;
    MarkSlot(*table, slot, true);

    // An empty table holds 0 for both ends as a placeholder, not as a used slot. A first record
    // placed in slot 5 must set both to 5, where a plain minimum would keep 0.
    if (table->count == 0) {
        table->lowest = slot;
        table->highest = slot;
    } else {
        if (slot < table->lowest) table->lowest = slot;
        if (slot > table->highest) table->highest = slot;
    }
    ++table->count;

    LinkHandleNode(&table->listHead, &record->node, record->handle, record);
    // Runs with the lock held, on a record that its handle already resolves to.
    if (table->initRoutine != nullptr) table->initRoutine(record);
    // Read before the lock is left, since another thread could delete the record right after.
    const int handle = record->handle;
    ZR_LEAVE_LOCK(&table->lock);
    return handle;
}

// Leaves the lock while a running asynchronous job of the record finishes:
// the loader may need the main thread (and this lock) to complete it. Each
// look at the count takes the lock, as the job may move the record.
static HandleHeader* WaitForRunningLoad(HandleTable* table, int handle)
{
    // Called with the lock held and returns with it held, whether the record is still there or
    // not. The record is looked up by handle in every round, so callers must go on with the
    // returned pointer and drop their old one.
    for (int attempt = 0;; ++attempt) {
        HandleHeader* record = GetHandleRecord(handle);
        if (record == nullptr || LoadCount(record) <= 0) return record;
        ZR_LEAVE_LOCK(&table->lock);
        if (AsyncMainThreadStep != nullptr) AsyncMainThreadStep();
        // A zero sleep never yields to the lowest-priority workers on one
        // processor; after a few tries give them a real time slice.
        PlatformSleep(attempt < 16 ? 0 : 1);
        ZR_ENTER_LOCK(&table->lock);
    }
}

// Expects count to be lowered already. With slots 2, 5 and 9 live, freeing 9 moves highest to 5,
// freeing 2 moves lowest to 5, and freeing 5 changes neither. Another live record exists in both
// searches, so they do not return -1.
static void NarrowUsedRange(HandleTable* table, int freedSlot)
{
    if (table->count == 0) {
        table->lowest = 0;
        table->highest = 0;
    } else if (freedSlot == table->highest) {
        table->highest = PreviousUsedSlot(*table, freedSlot);
    } else if (freedSlot == table->lowest) {
        table->lowest = NextUsedSlot(*table, freedSlot);
    }
}

// Returns -1 only for a handle that does not resolve. 0 also covers a record kept by its delete
// routine and one deleted by someone else during the wait.
int DeleteHandle(int handle)
{
    HandleTable* table = TableOfHandle(handle);
    if (table == nullptr) return -1;

    ZR_ENTER_LOCK(&table->lock);
    HandleHeader* record = GetHandleRecord(handle);
    if (record == nullptr) {
        ZR_LEAVE_LOCK(&table->lock);
        return -1;
    }
    // Written before the delete routine is asked, so the watcher sees -1 even if the record is
    // then kept.
    if (record->deleteFlag != nullptr) *record->deleteFlag = -1;

    // Only a result below -1, an entry running now, needs the wait; a queued entry is simply
    // removed and deletion goes on.
    if (LoadCount(record) > 0 && AsyncCancel != nullptr && AsyncCancel(record->asyncLoadId) < -1) {
        record = WaitForRunningLoad(table, handle);
        // Someone else deleted it while the lock was free.
        if (record == nullptr) {
            ZR_LEAVE_LOCK(&table->lock);
            return 0;
        }
    }

    // Asked before anything is unlinked, so a kept record needs no repair.
    if (table->deleteRoutine != nullptr && table->deleteRoutine(record) == 1) {
        ZR_LEAVE_LOCK(&table->lock);
        return 0;
    }

    const int slot = handle & HANDLE_INDEX_MASK;
    // The list node is inside the record and has to be unlinked before the block is freed.
    UnlinkHandleNode(&record->node);
    ZR_FREE(record);
    table->records[slot] = nullptr;
    MarkSlot(*table, slot, false);
    // Lowered before NarrowUsedRange, which recognises an empty table by the count.
    --table->count;
    NarrowUsedRange(table, slot);
    ZR_LEAVE_LOCK(&table->lock);
    return 0;
}

static bool Selected(HandleFilterRoutine filter, HandleHeader* record)
{
    return filter == nullptr || filter(record) == 0;
}

// Works in two passes: first it cancels the queued loads of all selected records under the lock,
// then it deletes slot by slot. The filter is called in both passes and may see the same record
// twice. Records whose delete routine returns 1 stay in the table.
int DeleteAllHandles(int type, HandleFilterRoutine filter)
{
    HandleTable* table = RegisteredTable(type);
    if (table == nullptr) return -1;

    ZR_ENTER_LOCK(&table->lock);
    const int first = table->lowest;
    if (table->count > 0) {
        for (int slot = table->lowest; slot <= table->highest; ++slot) {
            HandleHeader* record = table->records[slot];
            if (record == nullptr || !Selected(filter, record) || LoadCount(record) <= 0) continue;
            // The removed entry no longer counts, so the count is cleared here. A running one
            // keeps its count, and DeleteHandle waits for it in the second pass.
            if (AsyncCancel != nullptr && AsyncCancel(record->asyncLoadId) >= -1)
                __atomic_store_n(&record->asyncLoadCount, 0, __ATOMIC_RELEASE);
        }
    }
    ZR_LEAVE_LOCK(&table->lock);

    // Without the lock: delete routines may wait for loads that need it.
    for (int slot = first; table->initialised && slot <= table->highest && slot < table->maximum; ++slot) {
        HandleHeader* record = table->records[slot];
        if (record != nullptr && Selected(filter, record)) DeleteHandle(record->handle);
    }
    return 0;
}

int ResizeHandleRecord(int handle, int newSize)
{
    HandleHeader* record = GetHandleRecord(handle);
    if (record == nullptr) return -1;
    if (newSize == record->allocSize) return 0;
    // A record always keeps its header.
    if (newSize < static_cast<int>(sizeof(HandleHeader))) return -1;

    HandleTable* table = TableOfHandle(handle);
    ZR_ENTER_LOCK(&table->lock);
    // The first lookup was made without the lock, so the record may have moved or gone since.
    record = GetHandleRecord(handle);
    if (record == nullptr) {
        ZR_LEAVE_LOCK(&table->lock);
        return -1;
    }
    // The origin moves with the record's end; the record's new bytes are zero.
    const HandleOrigin origin = *OriginOf(record);
    const int oldSize = record->allocSize;
    HandleHeader* moved =
        static_cast<HandleHeader*>(ZR_REALLOC(record, HandleRecordBlockSize(newSize)));
    if (moved == nullptr) {
        ZR_LEAVE_LOCK(&table->lock);
        return -1;
    }
    // The new range covers the place of the old origin, so it must be cleared. Growing from 100 to
    // 160 bytes zeroes bytes 100 to 159, and the old origin began at 104.
    if (newSize > oldSize) memset(reinterpret_cast<char*>(moved) + oldSize, 0, static_cast<size_t>(newSize - oldSize));
    // The slot, the node's data pointer and both list neighbours still hold addresses in the old
    // block. The neighbours may be sentinels and are updated in the same way.
    if (moved != record) {
        table->records[handle & HANDLE_INDEX_MASK] = moved;
        moved->node.data = moved;
        moved->node.previous->next = &moved->node;
        moved->node.next->previous = &moved->node;
    }
    // Set before the origin is written back, as OriginOf now has to find the new end.
    moved->allocSize = newSize;
    *OriginOf(moved) = origin;
    ZR_LEAVE_LOCK(&table->lock);
    return 0;
}

int IsHandleLoading(int handle)
{
    HandleHeader* record = GetHandleRecord(handle);
    if (record == nullptr) return -1;
    return LoadCount(record) > 0 ? 1 : 0;
}

// Only the id of the latest operation is kept, so a cancel reaches that one. The id is stored
// before the count is raised, so a thread that sees the new count also sees the id.
int AddAsyncLoadCount(int handle, int asyncLoadId)
{
    HandleHeader* record = GetHandleRecord(handle);
    if (record == nullptr) return -1;
    record->asyncLoadId = asyncLoadId;
    __atomic_add_fetch(&record->asyncLoadCount, 1, __ATOMIC_ACQ_REL);
    return 0;
}

// Every added count needs its matching call here: a wait for a running load ends only when the
// count reaches zero or the handle is gone.
int SubAsyncLoadCount(int handle)
{
    HandleHeader* record = GetHandleRecord(handle);
    if (record == nullptr) return -1;
    __atomic_sub_fetch(&record->asyncLoadCount, 1, __ATOMIC_ACQ_REL);
    return 0;
}

// A record has one flag, so a later call replaces the earlier one and null ends the watch. The int
// must stay valid while it is set, because DeleteHandle writes through the pointer.
int WatchHandleDeletion(int handle, int* flag)
{
    HandleHeader* record = GetHandleRecord(handle);
    if (record == nullptr) return -1;
    record->deleteFlag = flag;
    return 0;
}

} // namespace Zorvik
