// Handle tables: check numbers, stale values, slot choice, the limit and
// allocation messages, deletion watching, resizing, delete-all and the wait
// for a running asynchronous load.
#include "ZrHandle.h"
#include "ZrLog.h"
#include "ZrMemory.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <limits.h>

#include <atomic>
#include <iterator>
#include <set>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace Zorvik;
using ZorvikTest::ReadFileBytes;

namespace {

// Types 30 and 31 have no table in the library.
const int TEST_TYPE = 30;

// The header has to stay the first member: the routines below receive a HandleHeader pointer and
// cast it to the whole record.
struct TestRecord {
    HandleHeader header;
    int value;
    int keep;     // the delete routine keeps records that set this
    // Counts runs of CountInit on this record. It can start from nothing because a new record is
    // expected to be zeroed, which the test of value == 0 also relies on.
    int inits;
};

int DeleteCalls;
// Returning 1 keeps the record alive and 0 lets it be freed. DeleteHandle still reports success
// for a kept record, so tests look the handle up to see which happened.
int KeepDeleteRoutine(HandleHeader* record)
{
    ++DeleteCalls;
    return reinterpret_cast<TestRecord*>(record)->keep ? 1 : 0;
}
void CountInit(HandleHeader* record) { ++reinterpret_cast<TestRecord*>(record)->inits; }

int Slot(int handle) { return handle & HANDLE_INDEX_MASK; }
// The mask keeps ten bits, 0 to 1023, and drops the type bits that remain above the check number
// after the shift.
int Check(int handle) { return (handle >> HANDLE_CHECK_SHIFT) & 0x3FF; }

class HandleTest : public ::testing::Test {
protected:
    // No type is registered here, because each test needs its own table size, or none at all. The
    // log starts before the allocation count is read, so its start-up allocations stay out of the
    // comparison in TearDown.
    void SetUp() override
    {
        SetLogFolder(dir.Path().c_str());
        ASSERT_EQ(StartLog(), 0);
        DeleteCalls = 0;
        allocBefore = GetAllocCount();
    }
    // The result of terminating is ignored: a test may already have ended the type itself, and
    // then the call returns -1. The hooks are global and must be cleared, or a later test would
    // run with the ones set here.
    void TearDown() override
    {
        TerminateHandleType(TEST_TYPE);
        SetHandleAsyncHooks(nullptr, nullptr);
        EXPECT_EQ(GetAllocCount(), allocBefore); // records and slot arrays all freed
        SetLogFolder("");
    }
    // A failed assertion leaves only this function, not the calling test, so a test carries on
    // after a failed registration.
    void Register(int maximum)
    {
        ASSERT_EQ(InitHandleType(TEST_TYPE, sizeof(TestRecord), maximum, CountInit, KeepDeleteRoutine, "テスト"), 0);
    }
    std::string Log() const { return ReadFileBytes(dir.File("Log.txt")); }

    ZorvikTest::TempDir dir;
    int allocBefore = 0;
};

} // namespace

// The first number is expected to be 1, and the counter outlives the type, so no earlier test in
// the same process may create a handle of type 30.
TEST_F(HandleTest, CheckNumbersRunTo1022ThenWrapToZero)
{
    Register(4);
    std::vector<int> checks;
    for (int i = 0; i < 1025; ++i) {
        const int handle = CreateHandle(TEST_TYPE, -1);
        ASSERT_GE(handle, 0);
        checks.push_back(Check(handle));
        // Deleting at once keeps the table of 4 from filling up over 1025 creations, so only the
        // check number changes from one handle to the next.
        ASSERT_EQ(DeleteHandle(handle), 0);
    }
    // Creation i gets number i + 1, so index 1021 holds 1022. The next number is 0, not 1023, and
    // then counting goes on with 1 and 2.
    for (int i = 0; i < 1022; ++i) ASSERT_EQ(checks[i], i + 1);
    EXPECT_EQ(checks[1022], 0);
    EXPECT_EQ(checks[1023], 1);
    EXPECT_EQ(checks[1024], 2);

    // The counter survives a restart of the type.
    ASSERT_EQ(TerminateHandleType(TEST_TYPE), 0);
    Register(4);
    // The last number given before the restart was 2, so a counter that started again would give 1
    // here instead of 3.
    EXPECT_EQ(Check(CreateHandle(TEST_TYPE, -1)), 3);
}

TEST_F(HandleTest, HandleValueAndRecord)
{
    Register(8);
    const int handle = CreateHandle(TEST_TYPE, -1);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(handle & HANDLE_TYPE_MASK, TEST_TYPE << HANDLE_TYPE_SHIFT);
    TestRecord* record = GetHandleRecordOf<TestRecord>(handle, TEST_TYPE);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->header.handle, handle);
    EXPECT_EQ(record->header.allocSize, static_cast<int>(sizeof(TestRecord)));
    EXPECT_EQ(record->header.deleteFlag, nullptr);
    EXPECT_EQ(record->value, 0);
    EXPECT_EQ(record->inits, 1);
    // The handle is live, but asking for it under another type must give null, not a record cast
    // to the wrong structure.
    EXPECT_EQ(GetHandleRecordOf<TestRecord>(handle, TEST_TYPE + 1), nullptr);
}

TEST_F(HandleTest, StaleAndForeignValuesNeverValidate)
{
    Register(8);
    const int first = CreateHandle(TEST_TYPE, -1);
    ASSERT_EQ(DeleteHandle(first), 0);
    const int second = CreateHandle(TEST_TYPE, -1); // the same slot 0, a new check number
    ASSERT_EQ(Slot(second), Slot(first));
    ASSERT_NE(second, first);

    const int typeBits = TEST_TYPE << HANDLE_TYPE_SHIFT;
    // Most entries change one part of the live handle second and leave the rest valid, so each
    // shows that this part alone is checked. The last one points at slot 0, which is in use, and
    // can fail only on its check number.
    const int invalid[] = {
        first,                                       // deleted, slot reused
        -1,
        second | INT_MIN,                            // negative
        (second & ~HANDLE_TYPE_MASK) | (31 << HANDLE_TYPE_SHIFT), // unregistered type
        (second & ~HANDLE_INDEX_MASK) | 1,           // free slot
        (second & ~HANDLE_INDEX_MASK) | 8,           // beyond the table
        typeBits | (1023 << HANDLE_CHECK_SHIFT),     // a check number never given
    };
    // Every function that takes a handle has to refuse it with its own error value, and none may
    // reach the live record that shares slot 0.
    for (int handle : invalid) {
        EXPECT_EQ(GetHandleRecord(handle), nullptr) << std::hex << handle;
        EXPECT_EQ(IsHandleLoading(handle), -1);
        EXPECT_EQ(WatchHandleDeletion(handle, nullptr), -1);
        EXPECT_EQ(ResizeHandleRecord(handle, 200), -1);
        EXPECT_EQ(DeleteHandle(handle), -1) << std::hex << handle;
    }
    // The refused deletions above must not have removed the record now in slot 0.
    EXPECT_NE(GetHandleRecord(second), nullptr);
}

TEST_F(HandleTest, SlotChoice)
{
    Register(16);
    int handles[16];
    for (int i = 0; i < 10; ++i) handles[i] = CreateHandle(TEST_TYPE, -1);
    // Slots 0 to 4 become free while 5 to 9 stay used, so lowest is 5 and highest is 9.
    for (int i = 0; i < 5; ++i) DeleteHandle(handles[i]);
    EXPECT_EQ(Slot(CreateHandle(TEST_TYPE, -1)), 10); // above the highest, not the free ones below
    for (int i = 11; i < 16; ++i) EXPECT_EQ(Slot(CreateHandle(TEST_TYPE, -1)), i);
    // highest + 1 reached the maximum: below the lowest, down to slot 1.
    for (int slot = 4; slot >= 1; --slot) EXPECT_EQ(Slot(CreateHandle(TEST_TYPE, -1)), slot);
    // lowest - 1 would be 0: the first free slot counting from 0.
    EXPECT_EQ(Slot(CreateHandle(TEST_TYPE, -1)), 0);
    // All sixteen slots are taken by now, so there is no room at either end and the scan from 0
    // meets the freed slot 7 first.
    DeleteHandle(handles[7]);
    EXPECT_EQ(Slot(CreateHandle(TEST_TYPE, -1)), 7);
}

// The rule's model: after the highest, else below the lowest (down to 1), else
// the first free slot; the used range follows deletions. Tables of sizes that
// end inside a bitmap word, span several words and several summary words.
TEST_F(HandleTest, SlotChoiceFollowsTheRuleInTablesOfEverySize)
{
    for (const int maximum : {70, 300, 5000, 65536}) {
        SCOPED_TRACE(maximum);
        Register(maximum);
        // The pointer belongs to this registration and must be fetched anew after each Register,
        // since the type is terminated at the end of the loop body.
        HandleTable* table = GetHandleTable(TEST_TYPE);
        std::vector<int> handleAt(static_cast<size_t>(maximum), -1);
        std::set<int> used;
        // The seed depends only on the table size, so a failing operation number can be
        // reproduced.
        unsigned seed = 12345u + static_cast<unsigned>(maximum);
        // A linear congruential generator: the comma expression first advances the seed, then
        // returns 24 of its bits. The lowest eight are dropped because the low bits of such a
        // generator repeat after short periods.
        auto next = [&seed]() { return seed = seed * 1103515245u + 12345u, (seed >> 8) & 0xFFFFFF; };
        // Reads lowest and highest from the table itself, which is sound because both are compared
        // with the set after each operation that leaves a handle. With maximum 70, lowest 10 and
        // highest 69, 70 is out of range, so the answer is 9.
        auto expectedSlot = [&]() {
            if (used.empty()) return 0;
            if (table->highest + 1 < maximum) return table->highest + 1;
            if (table->lowest - 1 >= 1) return table->lowest - 1;
            int slot = 0;
            while (used.count(slot) != 0) ++slot;
            return slot;
        };
        // Gives 20000 steps for sizes 70 and 300, 15000 for 5000 and 196608 for 65536, so larger
        // tables also get enough creations to fill up.
        const int operations = maximum < 5000 ? 20000 : 3 * maximum;
        for (int op = 0; op < operations; ++op) {
            // Mostly creations until nearly full, then balanced.
            const bool create = used.empty() || (static_cast<int>(used.size()) < maximum &&
                                                 static_cast<int>(next() % 100) < (used.size() * 10 < static_cast<size_t>(maximum) * 9 ? 80 : 50));
            if (create) {
                const int want = expectedSlot();
                const int handle = CreateHandle(TEST_TYPE, -1);
                ASSERT_GE(handle, 0);
                ASSERT_EQ(Slot(handle), want) << "op " << op;
                used.insert(want);
                handleAt[static_cast<size_t>(want)] = handle;
            } else {
                auto it = used.begin();
                // The offset is less than both the set's size and 64, so the iterator cannot reach
                // the end and the walk stays short even with thousands of entries.
                std::advance(it, static_cast<long>(next() % used.size() % 64)); // near the low end, and ...
                if (next() % 2) { it = used.end(); --it; }                      // ... near the high end
                // The slot is copied out before the erase below makes the iterator invalid.
                const int slot = *it;
                ASSERT_EQ(DeleteHandle(handleAt[static_cast<size_t>(slot)]), 0);
                used.erase(it);
            }
            ASSERT_EQ(table->count, static_cast<int>(used.size()));
            if (!used.empty()) {
                ASSERT_EQ(table->lowest, *used.begin()) << "op " << op;
                ASSERT_EQ(table->highest, *used.rbegin()) << "op " << op;
            }
        }
        // Full: refused; one freed in the middle is the one given again.
        while (static_cast<int>(used.size()) < maximum) {
            const int handle = CreateHandle(TEST_TYPE, -1);
            ASSERT_GE(handle, 0);
            ASSERT_EQ(used.count(Slot(handle)), 0u);
            used.insert(Slot(handle));
            handleAt[static_cast<size_t>(Slot(handle))] = handle;
        }
        EXPECT_EQ(CreateHandle(TEST_TYPE, -1), -1);
        // For size 70 this is slot 36. Neither end is touched, so lowest stays 0 and highest 69,
        // and the slot can be found only by the scan for a free one.
        const int middle = maximum / 2 + 1;
        ASSERT_EQ(DeleteHandle(handleAt[static_cast<size_t>(middle)]), 0);
        EXPECT_EQ(Slot(CreateHandle(TEST_TYPE, -1)), middle);
        // A type cannot be registered twice, so it has to end before the next size; this also
        // frees the records still live.
        ASSERT_EQ(TerminateHandleType(TEST_TYPE), 0);
    }
}

TEST_F(HandleTest, LowestAndHighestFollowDeletions)
{
    Register(16);
    int handles[6];
    for (int& handle : handles) handle = CreateHandle(TEST_TYPE, -1);
    HandleTable* table = GetHandleTable(TEST_TYPE);
    DeleteHandle(handles[5]);
    DeleteHandle(handles[4]);
    EXPECT_EQ(table->highest, 3);
    DeleteHandle(handles[0]);
    // Slot 2 lies inside the used range, so lowest stays at 1, but it leaves a gap for the next
    // deletion.
    DeleteHandle(handles[2]);
    EXPECT_EQ(table->lowest, 1);
    // Lowest must skip the gap at slot 2 and go straight from 1 to 3.
    DeleteHandle(handles[1]);
    EXPECT_EQ(table->lowest, 3);
    EXPECT_EQ(table->highest, 3);
    // Removing the last handle puts both ends back to 0 instead of leaving them at 3.
    DeleteHandle(handles[3]);
    EXPECT_EQ(table->count, 0);
    EXPECT_EQ(table->lowest, 0);
    EXPECT_EQ(table->highest, 0);
}

TEST_F(HandleTest, WantedHandleReusesItsSlotAndCheck)
{
    Register(8);
    const int a = CreateHandle(TEST_TYPE, -1);
    const int b = CreateHandle(TEST_TYPE, -1);
    ASSERT_EQ(DeleteHandle(a), 0);
    // The whole value comes back, old check number included, so copies of a that the program still
    // holds become valid again.
    EXPECT_EQ(CreateHandle(TEST_TYPE, a), a);
    // The wanted slot is taken: a fresh handle by the usual rules.
    const int c = CreateHandle(TEST_TYPE, b);
    // The highest used slot is 1, so the usual rule gives 2.
    EXPECT_EQ(Slot(c), 2);
    EXPECT_EQ(Check(c), Check(b) + 1);
    // A slot outside the table is not honoured.
    EXPECT_EQ(Slot(CreateHandle(TEST_TYPE, (b & ~HANDLE_INDEX_MASK) | 100)), 3);
}

TEST_F(HandleTest, FullTableRefusesThenAcceptsAfterADelete)
{
    Register(4);
    int handles[4];
    for (int& handle : handles) ASSERT_GE(handle = CreateHandle(TEST_TYPE, -1), 0);
    EXPECT_EQ(CreateHandle(TEST_TYPE, -1), -1);
    EXPECT_NE(Log().find("テストハンドルの数が限界数( 4 )に達していて新たなハンドルを作成できません\r\n"),
              std::string::npos);
    ASSERT_EQ(DeleteHandle(handles[2]), 0);
    // Slots 0 and 3 are still used, so neither end has room and the scan from 0 finds slot 2.
    EXPECT_EQ(Slot(CreateHandle(TEST_TYPE, -1)), 2);
}

TEST_F(HandleTest, RecordAllocationFailureIsReported)
{
    // Registering a record of 2147483639 bytes succeeds, because nothing of that size is allocated
    // until a handle is created.
    ASSERT_EQ(InitHandleType(TEST_TYPE, INT_MAX - 8, 4, nullptr, nullptr, "テスト"), 0);
    EXPECT_EQ(CreateHandle(TEST_TYPE, -1), -1);
    EXPECT_NE(Log().find("テストハンドルのデータを格納するメモリ領域の確保に失敗しました\r\n"), std::string::npos);
    // A failed creation must not leave its slot counted as used.
    EXPECT_EQ(GetHandleTable(TEST_TYPE)->count, 0);
}

TEST_F(HandleTest, RegistrationErrors)
{
    EXPECT_EQ(CreateHandle(TEST_TYPE, -1), -1);
    EXPECT_EQ(TerminateHandleType(TEST_TYPE), -1);
    EXPECT_EQ(DeleteAllHandles(TEST_TYPE, nullptr), -1);
    EXPECT_EQ(InitHandleType(32, sizeof(TestRecord), 4, nullptr, nullptr, "x"), -1);
    EXPECT_EQ(InitHandleType(TEST_TYPE, 4, 4, nullptr, nullptr, "x"), -1); // smaller than the header
    Register(4);
    // A second registration is refused while the first stands; TearDown then ends the first.
    EXPECT_EQ(InitHandleType(TEST_TYPE, sizeof(TestRecord), 4, nullptr, nullptr, "x"), -1);
}

TEST_F(HandleTest, DeleteSetsTheWatchedVariableEvenWhenTheRecordIsKept)
{
    Register(8);
    const int handle = CreateHandle(TEST_TYPE, -1);
    // The variable starts out holding the handle, so a change to -1 can only come from the
    // deletion.
    int watched = handle;
    ASSERT_EQ(WatchHandleDeletion(handle, &watched), 0);
    GetHandleRecordOf<TestRecord>(handle, TEST_TYPE)->keep = 1;
    EXPECT_EQ(DeleteHandle(handle), 0);
    EXPECT_EQ(watched, -1);
    ASSERT_NE(GetHandleRecord(handle), nullptr); // kept by its delete routine

    GetHandleRecordOf<TestRecord>(handle, TEST_TYPE)->keep = 0;
    // Only the variable is set again, without a second watch call: the watch has to survive a
    // deletion that kept the record.
    watched = handle;
    EXPECT_EQ(DeleteHandle(handle), 0);
    EXPECT_EQ(watched, -1);
    EXPECT_EQ(GetHandleRecord(handle), nullptr);
    EXPECT_EQ(DeleteCalls, 2);
}

TEST_F(HandleTest, ListHoldsLiveRecordsNewestFirst)
{
    Register(8);
    const int a = CreateHandle(TEST_TYPE, -1);
    const int b = CreateHandle(TEST_TYPE, -1);
    const int c = CreateHandle(TEST_TYPE, -1);
    DeleteHandle(b);
    // Moving a record must repair its node and its neighbours' links.
    ASSERT_EQ(ResizeHandleRecord(a, 100000), 0);
    ASSERT_EQ(ResizeHandleRecord(c, 100000), 0);
    HandleTable* table = GetHandleTable(TEST_TYPE);
    std::vector<int> forward;
    // Head and tail are sentinels without a record, so the walk starts after one and stops at the
    // other.
    for (HandleListNode* node = table->listHead.next; node != &table->listTail; node = node->next) {
        forward.push_back(node->handle);
        // After a resize the node must point at the record's present place, not at the one it had
        // when it was linked.
        EXPECT_EQ(node->data, GetHandleRecord(node->handle));
        EXPECT_EQ(node->next->previous, node);
    }
    // New nodes go in behind the head, so c precedes a, and b must have been unlinked by its
    // deletion.
    EXPECT_EQ(forward, (std::vector<int>{c, a}));
}

TEST_F(HandleTest, ResizeKeepsTheContents)
{
    Register(8);
    const int handle = CreateHandle(TEST_TYPE, -1);
    GetHandleRecordOf<TestRecord>(handle, TEST_TYPE)->value = 1234;
    EXPECT_EQ(ResizeHandleRecord(handle, sizeof(TestRecord)), 0); // same size: nothing to do
    ASSERT_EQ(ResizeHandleRecord(handle, 4096), 0);
    TestRecord* record = GetHandleRecordOf<TestRecord>(handle, TEST_TYPE);
    EXPECT_EQ(record->value, 1234);
    EXPECT_EQ(record->header.allocSize, 4096);
    EXPECT_EQ(record->header.handle, handle);
    // The refusal must leave the record as it was, since the next resize and the value check still
    // use it.
    EXPECT_EQ(ResizeHandleRecord(handle, 8), -1); // would cut into the header
    ASSERT_EQ(ResizeHandleRecord(handle, sizeof(TestRecord)), 0);
    EXPECT_EQ(GetHandleRecordOf<TestRecord>(handle, TEST_TYPE)->value, 1234);
}

TEST_F(HandleTest, DeleteAllHonoursTheFilter)
{
    Register(16);
    std::vector<int> handles;
    for (int i = 0; i < 10; ++i) {
        handles.push_back(CreateHandle(TEST_TYPE, -1));
        GetHandleRecordOf<TestRecord>(handles.back(), TEST_TYPE)->value = i;
    }
    // The filter returns 0 to delete and nonzero to keep: a record with value 3 gives 0 and goes,
    // one with value 4 gives 1 and stays.
    auto oddOnly = [](HandleHeader* record) { return reinterpret_cast<TestRecord*>(record)->value % 2 == 1 ? 0 : 1; };
    ASSERT_EQ(DeleteAllHandles(TEST_TYPE, oddOnly), 0);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(GetHandleRecord(handles[i]) != nullptr, i % 2 == 0) << i;
    ASSERT_EQ(DeleteAllHandles(TEST_TYPE, nullptr), 0);
    EXPECT_EQ(GetHandleTable(TEST_TYPE)->count, 0);
}

TEST_F(HandleTest, AsyncLoadCounting)
{
    Register(8);
    const int handle = CreateHandle(TEST_TYPE, -1);
    EXPECT_EQ(IsHandleLoading(handle), 0);
    ASSERT_EQ(AddAsyncLoadCount(handle, 17), 0);
    ASSERT_EQ(AddAsyncLoadCount(handle, 18), 0);
    EXPECT_EQ(IsHandleLoading(handle), 1);
    // The record holds one id, that of the latest load, so 18 has replaced 17 although both loads
    // are still counted.
    EXPECT_EQ(GetHandleRecord(handle)->asyncLoadId, 18);
    // Each addition needs its own subtraction; the handle stops loading only when the count is
    // back at 0.
    SubAsyncLoadCount(handle);
    SubAsyncLoadCount(handle);
    EXPECT_EQ(IsHandleLoading(handle), 0);
}

namespace {
// The start value matches no id used by the tests. Nothing resets it between them, so each test
// loads under ids of its own: 5, 7 and 8.
std::atomic<int> CancelledId{-100};
std::atomic<int> StepCalls{0};
// The answer -2 stands for a load that is already running and cannot be cancelled, which makes
// DeleteHandle wait for its count to drop.
int CancelRunning(int id)
{
    CancelledId = id;
    return -2;
}
// The answer 0 stands for a load removed before it ran, so the deletion can go on although nobody
// lowers the count.
int CancelQueued(int id)
{
    CancelledId = id;
    return 0;
}
void CountStep() { ++StepCalls; }
} // namespace

TEST_F(HandleTest, DeleteWaitsForARunningLoad)
{
    Register(8);
    SetHandleAsyncHooks(CancelRunning, CountStep);
    StepCalls = 0;
    const int handle = CreateHandle(TEST_TYPE, -1);
    AddAsyncLoadCount(handle, 5);
    std::atomic<bool> finished{false};
    std::thread loader([&] {
        // The pause gives the main thread time to enter DeleteHandle and run the step hook before
        // the load ends.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // The loader resolves the handle and needs the type's lock while the
        // main thread waits in DeleteHandle.
        EXPECT_EQ(ResizeHandleRecord(handle, 256), 0);
        // Must be set before the count drops: the drop releases the main thread, which could
        // otherwise read false after DeleteHandle returns.
        finished = true;
        SubAsyncLoadCount(handle);
    });
    EXPECT_EQ(DeleteHandle(handle), 0);
    EXPECT_TRUE(finished);
    EXPECT_EQ(CancelledId, 5);
    EXPECT_GT(StepCalls, 0);
    EXPECT_EQ(GetHandleRecord(handle), nullptr);
    // The thread uses this function's variables by reference, and destroying an unjoined
    // std::thread ends the program. Only EXPECT checks stand before this line, so no failure can
    // return early and skip it.
    loader.join();
}

TEST_F(HandleTest, QueuedLoadsAreCancelledWithoutWaiting)
{
    Register(8);
    SetHandleAsyncHooks(CancelQueued, CountStep);
    StepCalls = 0;
    const int a = CreateHandle(TEST_TYPE, -1);
    const int b = CreateHandle(TEST_TYPE, -1);
    AddAsyncLoadCount(a, 7);
    // Nothing in this test lowers these counts, so a deletion that waited would never return.
    AddAsyncLoadCount(b, 8);
    EXPECT_EQ(DeleteHandle(a), 0);
    EXPECT_EQ(CancelledId, 7);
    EXPECT_EQ(DeleteAllHandles(TEST_TYPE, nullptr), 0);
    EXPECT_EQ(CancelledId, 8);
    EXPECT_EQ(GetHandleRecord(b), nullptr);
    EXPECT_EQ(StepCalls, 0);
}

// Uses no fixture, because the list functions work on plain nodes and need neither a registered
// type nor the log.
TEST(HandleNodeList, LinkAndUnlink)
{
    HandleListNode head, tail, nodes[3];
    InitHandleNodeList(&head, &tail);
    EXPECT_EQ(head.handle, -1);
    EXPECT_EQ(tail.data, nullptr);
    // Each node goes in directly behind the head, giving 2, 1, 0. Its own address serves as the
    // data pointer, as no record is needed.
    for (int i = 0; i < 3; ++i) LinkHandleNode(&head, &nodes[i], i, &nodes[i]);
    UnlinkHandleNode(&nodes[1]);
    std::vector<int> order;
    for (HandleListNode* node = head.next; node != &tail; node = node->next) order.push_back(node->handle);
    EXPECT_EQ(order, (std::vector<int>{2, 0}));
    // Unlinking the middle node must repair both directions, so the backward links are checked as
    // well as the forward walk.
    EXPECT_EQ(tail.previous, &nodes[0]);
    EXPECT_EQ(nodes[0].previous, &nodes[2]);
}
