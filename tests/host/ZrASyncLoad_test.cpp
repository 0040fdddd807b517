// Asynchronous loader: packed parameters, the run limit, the order jobs are
// taken in, removal and the high-water mark, main-thread requests served by
// the pump's step, handle deletion cancelling or waiting, the fatal cases,
// and a stress run of queued jobs with deletions while they run.
#include "ZrASyncLoad.h"
#include "ZrHandle.h"
#include "ZrLibrary.h"
#include "ZrLog.h"
#include "ZrMemory.h"
#include "ZrPlatform.h"

#include "LoaderStress.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <limits.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace Zorvik;

namespace {

// Type 31 has no table in the library.
const int TEST_TYPE = 31;

// What a test job runs: a closure the test owns, found through an index
// packed as the job's only parameter.
std::vector<std::function<void(ASYNC_LOAD*)>> Bodies;

// The routine behind each job that Queue makes. It runs on a worker thread and reads Bodies
// without a lock, which works because the vector's storage does not move while jobs are alive.
void RunBody(ASYNC_LOAD* job)
{
    int offset = 0;
    const int body = GetAsyncParamInt(job, &offset);
    Bodies[static_cast<size_t>(body)](job);
}

// Queues a job running body; returns its slot or -1.
int Queue(std::function<void(ASYNC_LOAD*)> body)
{
    Bodies.push_back(std::move(body));
    int size = 0;
    // With a null job the call only adds to size. The same parameter is then written for real once
    // the job has been allocated with that size.
    AddAsyncParamInt(nullptr, &size, static_cast<int>(Bodies.size() - 1));
    ASYNC_LOAD* job = AllocAsyncLoad(size);
    if (job == nullptr) return -1;
    int offset = 0;
    AddAsyncParamInt(job, &offset, static_cast<int>(Bodies.size() - 1));
    // Set before the job is queued, since a worker may take it as soon as AddAsyncLoad has stored
    // it.
    job->routine = RunBody;
    const int slot = AddAsyncLoad(job);
    // A refused job still belongs to the caller. After a successful add the loader owns it and may
    // already have run and freed it, so it is not touched again.
    if (slot < 0) ZR_FREE(job);
    return slot;
}

// Spins the calling (main) thread through the loader's step until done()
// holds; false after the timeout.
bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 20000)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        // Serves waiting main-thread requests. A plain wait here would never end for a job blocked
        // in RequestMainThread.
        ProcessAsyncMain();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// A job that holds its worker until opened.
struct Gate {
    // Both flags cross threads: the worker sets entered, the test sets open. Once WaitEntered
    // returns true the job is running and no longer queued, so with a run limit of one, whatever
    // is queued next stays queued until the gate opens.
    std::atomic<int> entered{0};
    std::atomic<int> open{0};
    void Hold()
    {
        entered = 1;
        while (!open) std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    bool WaitEntered() { return PumpUntil([this] { return entered.load() == 1; }); }
};

// Starts the loader with the test's thread as its main thread and, at the end, checks that the
// library's allocation count is back where it was. Workers are not started here, because each test
// chooses its processor count and with it the run limit.
class AsyncLoadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Bodies.clear();
        // Workers index this vector while the main thread appends to it. A reallocation would move
        // the closures under them, so a test may queue at most 40000 jobs.
        Bodies.reserve(40000);
        // Taken before the lock exists, so that blocks allocated by the loader itself are part of
        // the check.
        startCount_ = GetAllocCount();
        ASSERT_EQ(InitAsyncLock(PlatformThreadId()), 0);
    }
    void TearDown() override
    {
        // Whatever a test left running finishes before the stop.
        if (!stopped_) EXPECT_TRUE(PumpUntil([] { return GetAsyncLoadCount() == 0; }));
        // The workers stop before the lock they use is deleted, and Bodies is cleared only when no
        // worker can call into it. The block count comes last, after the loader has released
        // everything.
        EXPECT_EQ(StopAsyncWorkers(), 0);
        EXPECT_EQ(DeleteAsyncLock(), 0);
        Bodies.clear();
        EXPECT_EQ(GetAllocCount(), startCount_);
    }
    int startCount_ = 0;
    // Once the workers have stopped, jobs left in the queue never finish, and waiting for a count
    // of zero would run into the timeout.
    bool stopped_ = false; // the test stopped the workers itself
};

// ---- Packed parameters ----------------------------------------------------

TEST(AsyncParamTest, TwoPassPackingReadsBackInOrder)
{
    const unsigned char bytes[3] = {0xAA, 0x00, 0x55};
    // One closure serves both passes, so the measured size and the written bytes cannot drift
    // apart.
    auto pack = [&](ASYNC_LOAD* job, int* offset) {
        EXPECT_EQ(AddAsyncParamInt(job, offset, -123456), 0);
        EXPECT_EQ(AddAsyncParamBlock(job, offset, bytes, 3), 0);
        EXPECT_EQ(AddAsyncParamText(job, offset, "Player.bmp"), 0);
        // A null text is stored as a bare length of 2, an empty one as length 3 with its
        // terminator. That one byte lets the reader return nullptr for the first and "" for the
        // second.
        EXPECT_EQ(AddAsyncParamText(job, offset, nullptr), 0);
        EXPECT_EQ(AddAsyncParamText(job, offset, ""), 0);
        EXPECT_EQ(AddAsyncParamBlock(job, offset, nullptr, 0), 0);
        EXPECT_EQ(AddAsyncParamInt(job, offset, 7), 0);
    };
    const int startCount = GetAllocCount();
    int size = 0;
    pack(nullptr, &size);
    // 4 + (2+3) + (2+10+1) + 2 + (2+1) + 2 + 4
    EXPECT_EQ(size, 33);

    ASYNC_LOAD* job = AllocAsyncLoad(size);
    ASSERT_NE(job, nullptr);
    int written = 0;
    pack(job, &written);
    EXPECT_EQ(written, size);
    // The block's length counts its own two bytes, low byte first.
    EXPECT_EQ(job->parameters[4], 5);
    EXPECT_EQ(job->parameters[5], 0);

    // The packed bytes carry no type marks, so the reads must follow the kinds and order of the
    // writes. Each one moves offset past its own parameter.
    int offset = 0, blockSize = -1;
    EXPECT_EQ(GetAsyncParamInt(job, &offset), -123456);
    const void* block = GetAsyncParamBlock(job, &offset, &blockSize);
    ASSERT_EQ(blockSize, 3);
    EXPECT_EQ(memcmp(block, bytes, 3), 0);
    EXPECT_STREQ(GetAsyncParamText(job, &offset), "Player.bmp");
    EXPECT_EQ(GetAsyncParamText(job, &offset), nullptr);
    const char* empty = GetAsyncParamText(job, &offset);
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(empty, "");
    GetAsyncParamBlock(job, &offset, &blockSize);
    EXPECT_EQ(blockSize, 0);
    EXPECT_EQ(GetAsyncParamInt(job, &offset), 7);
    EXPECT_EQ(offset, size);
    ZR_FREE(job);
    EXPECT_EQ(GetAllocCount(), startCount);
}

TEST(AsyncParamTest, TooLongBlockOrTextIsRefusedWithoutMovingTheOffset)
{
    // Both are one byte too long for the 16-bit length: 2 + 65534 for the block, and 2 + 65533 + 1
    // for the text with its terminator, each make 65536.
    std::vector<unsigned char> big(65534, 1);
    std::string longText(65533, 'x');
    int offset = 10;
    EXPECT_EQ(AddAsyncParamBlock(nullptr, &offset, big.data(), 65534), -1);
    EXPECT_EQ(AddAsyncParamBlock(nullptr, &offset, big.data(), -1), -1);
    // A null block is refused only with a nonzero size; null with size 0 was accepted in the
    // packing test above.
    EXPECT_EQ(AddAsyncParamBlock(nullptr, &offset, nullptr, 4), -1);
    EXPECT_EQ(AddAsyncParamText(nullptr, &offset, longText.c_str()), -1);
    EXPECT_EQ(offset, 10);
    // The largest that fit: length 65535.
    EXPECT_EQ(AddAsyncParamBlock(nullptr, &offset, big.data(), 65533), 0);
    // Now 65532 characters, which with the terminator and the length field make exactly 65535.
    longText.pop_back();
    EXPECT_EQ(AddAsyncParamText(nullptr, &offset, longText.c_str()), 0);
    EXPECT_EQ(offset, 10 + 65535 + 65535);
}

TEST(AsyncParamTest, JobThatCannotBeAllocatedIsLogged)
{
    ZorvikTest::TempDir dir;
    SetLogFolder(dir.Path().c_str());
    ASSERT_EQ(StartLog(), 0);
    // INT_MAX is the 2147483647 that the message below names. The negative size is refused as
    // well, but the log is searched only for the first call's text.
    EXPECT_EQ(AllocAsyncLoad(INT_MAX), nullptr);
    EXPECT_EQ(AllocAsyncLoad(-4), nullptr);
    SetLogFolder("");
    const std::string log = ZorvikTest::ReadFileBytes(dir.File("Log.txt"));
    EXPECT_NE(log.find("非同期読み込みデータを格納するメモリ領域 2147483647Byte の確保に失敗しました\r\n"),
              std::string::npos)
        << ZorvikTest::Cp932ToUtf8(log);
}

// Uses no fixture, as the point is to call the loader without its lock. This depends on each
// AsyncLoadTest deleting the lock in TearDown.
TEST(AsyncParamTest, NothingWorksBeforeTheStart)
{
    ASYNC_LOAD* job = AllocAsyncLoad(0);
    ASSERT_NE(job, nullptr);
    job->routine = [](ASYNC_LOAD*) {};
    EXPECT_EQ(AddAsyncLoad(job), -1);
    // The add was refused, so the job is still the test's to free.
    ZR_FREE(job);
    EXPECT_EQ(RemoveAsyncLoad(0, 1), -1);
    EXPECT_EQ(ProcessAsyncMain(), -1);
    EXPECT_EQ(GetAsyncLoadCount(), 0);
    EXPECT_EQ(StartAsyncWorkers(4), -1);
    EXPECT_EQ(DeleteAsyncLock(), -1);
}

// ---- Workers --------------------------------------------------------------

TEST_F(AsyncLoadTest, InitTwiceIsRefused) { EXPECT_EQ(InitAsyncLock(PlatformThreadId()), -1); }

// Processors -> workers awake at once.
struct RunLimitCase {
    // The expected limit is one less than the processors, leaving one for the main thread, but
    // never below one: 4 gives 3, while 2, 1 and 0 give 1.
    int processors;
    int expected;
};

class AsyncRunLimitTest : public AsyncLoadTest, public ::testing::WithParamInterface<RunLimitCase> {};

TEST_P(AsyncRunLimitTest, AtMostTheRunLimitOfJobsRunAtOnce)
{
    const RunLimitCase c = GetParam();
    ASSERT_EQ(StartAsyncWorkers(c.processors), 0);
    std::atomic<int> now{0}, peak{0}, done{0};
    // More jobs than can run at once, for instance 14 with a limit of 3, so workers beyond the
    // limit would find something to do.
    const int jobs = 4 * c.expected + 2;
    for (int i = 0; i < jobs; ++i) {
        ASSERT_GE(Queue([&](ASYNC_LOAD*) {
                      const int current = ++now;
                      int seen = peak.load();
                      // Raises peak to current unless another job has already recorded as much. A
                      // failed exchange reloads seen, and the loop ends once seen is no longer
                      // smaller.
                      while (current > seen && !peak.compare_exchange_weak(seen, current)) {
                      }
                      // Hold long enough for every allowed worker to join in.
                      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
                      // The deadline makes a limit that is too low fail the comparison at the end
                      // instead of hanging the test.
                      while (peak.load() < c.expected && std::chrono::steady_clock::now() < until)
                          std::this_thread::sleep_for(std::chrono::microseconds(200));
                      // A little longer still, so that a worker beyond the limit has time to start
                      // and push peak too high.
                      std::this_thread::sleep_for(std::chrono::milliseconds(5));
                      --now;
                      // Raised last: when it reaches jobs the test may return, and the counters
                      // captured by reference go with it.
                      ++done;
                  }),
                  0);
    }
    ASSERT_TRUE(PumpUntil([&] { return done.load() == jobs; }));
    EXPECT_EQ(peak.load(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Processors, AsyncRunLimitTest,
                         ::testing::Values(RunLimitCase{1, 1}, RunLimitCase{2, 1}, RunLimitCase{4, 3},
                                           RunLimitCase{8, 7}, RunLimitCase{0, 1}),
                         [](const ::testing::TestParamInfo<RunLimitCase>& info) {
                             // The name has to be unique for each case and made of letters and
                             // digits, which the processor count provides.
                             return "Processors" + std::to_string(info.param.processors);
                         });

TEST_F(AsyncLoadTest, OldestJobFirstAndTheLaterSlotWinsATie)
{
    // With one job running at a time, the recorded order is the order in which jobs were taken.
    ASSERT_EQ(StartAsyncWorkers(1), 0);
    std::mutex mutex;
    std::vector<char> order;
    auto record = [&](char tag) {
        // The tag is copied because record's parameter is gone by the time the job runs; the mutex
        // and the vector outlive the jobs and are held by reference.
        return [&, tag](ASYNC_LOAD*) {
            std::lock_guard<std::mutex> hold(mutex);
            order.push_back(tag);
        };
    };

    Gate gate;
    ASSERT_EQ(Queue([&](ASYNC_LOAD*) { gate.Hold(); }), 0);
    ASSERT_TRUE(gate.WaitEntered());
    for (char tag : {'A', 'B', 'C'}) {
        ASSERT_GE(Queue(record(tag)), 0);
        // Keeps the three queue times in different milliseconds. With equal times the tie rule
        // would decide and turn the order round.
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    gate.open = 1;
    ASSERT_TRUE(PumpUntil([] { return GetAsyncLoadCount() == 0; }));
    EXPECT_EQ(std::string(order.begin(), order.end()), "ABC");

    // Queued within one millisecond: the highest slot goes first. A tick
    // between the three spoils the attempt, so try a few times.
    bool sameTick = false;
    for (int attempt = 0; attempt < 50 && !sameTick; ++attempt) {
        order.clear();
        Gate again;
        ASSERT_GE(Queue([&](ASYNC_LOAD*) { again.Hold(); }), 0);
        ASSERT_TRUE(again.WaitEntered());
        const int before = GetMilliCount();
        for (char tag : {'X', 'Y', 'Z'}) ASSERT_GE(Queue(record(tag)), 0);
        // An unchanged counter proves that all three were queued in the same millisecond. If not,
        // the order of this attempt proves nothing and the next one starts from a cleared vector.
        sameTick = GetMilliCount() == before;
        again.open = 1;
        ASSERT_TRUE(PumpUntil([] { return GetAsyncLoadCount() == 0; }));
    }
    ASSERT_TRUE(sameTick);
    EXPECT_EQ(std::string(order.begin(), order.end()), "ZYX");
}

TEST_F(AsyncLoadTest, RemovedJobNeverRunsAndARunningJobIsRefused)
{
    ASSERT_EQ(StartAsyncWorkers(1), 0);
    Gate gate;
    // The gate job gets slot 0 and keeps the only awake worker, so the next job goes to slot 1 and
    // stays queued.
    const int gateSlot = Queue([&](ASYNC_LOAD*) { gate.Hold(); });
    ASSERT_EQ(gateSlot, 0);
    ASSERT_TRUE(gate.WaitEntered());
    std::atomic<int> ran{0};
    const int slot = Queue([&](ASYNC_LOAD*) { ++ran; });
    ASSERT_EQ(slot, 1);
    // The running job counts as well as the queued one.
    EXPECT_EQ(GetAsyncLoadCount(), 2);

    // A running job is refused with -2 whatever the second argument. An empty slot or an index
    // outside the table gives -1, which is also what removing the same job twice returns.
    EXPECT_EQ(RemoveAsyncLoad(gateSlot, 1), -2);
    EXPECT_EQ(RemoveAsyncLoad(gateSlot, 0), -2);
    EXPECT_EQ(RemoveAsyncLoad(slot, 1), 0);
    EXPECT_EQ(RemoveAsyncLoad(slot, 1), -1);
    EXPECT_EQ(RemoveAsyncLoad(7, 0), -1);
    EXPECT_EQ(RemoveAsyncLoad(-1, 0), -1);
    EXPECT_EQ(RemoveAsyncLoad(ASYNC_LOAD_MAX_JOBS, 0), -1);
    EXPECT_EQ(GetAsyncLoadCount(), 1);

    gate.open = 1;
    ASSERT_TRUE(PumpUntil([] { return GetAsyncLoadCount() == 0; }));
    // Time for a worker to run the removed job, should it still be reachable somewhere.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(ran.load(), 0);
}

TEST_F(AsyncLoadTest, HighWaterFollowsTheHighestSlotAndReturnsToZero)
{
    // The one worker sits in the gate job in slot 0, so slots 1 to 4 change only through the calls
    // below.
    ASSERT_EQ(StartAsyncWorkers(1), 0);
    Gate gate;
    ASSERT_EQ(Queue([&](ASYNC_LOAD*) { gate.Hold(); }), 0);
    ASSERT_TRUE(gate.WaitEntered());
    auto idle = [](ASYNC_LOAD*) {};
    ASSERT_EQ(Queue(idle), 1);
    ASSERT_EQ(Queue(idle), 2);
    ASSERT_EQ(Queue(idle), 3);
    // A hole below the mark is not reused while the mark is below the end.
    EXPECT_EQ(RemoveAsyncLoad(1, 1), 0);
    // Slot 1 is free, but the mark stands after slot 3, so the new job goes to 4.
    EXPECT_EQ(Queue(idle), 4);
    // Removing the top slots lowers the mark past the hole too.
    EXPECT_EQ(RemoveAsyncLoad(4, 1), 0);
    EXPECT_EQ(RemoveAsyncLoad(3, 1), 0);
    EXPECT_EQ(RemoveAsyncLoad(2, 1), 0);
    // With 4, 3 and 2 gone the mark drops past the empty slot 1 and stops above the running job in
    // slot 0.
    EXPECT_EQ(Queue(idle), 1);

    gate.open = 1;
    ASSERT_TRUE(PumpUntil([] { return GetAsyncLoadCount() == 0; }));
    EXPECT_EQ(Queue(idle), 0);
}

TEST_F(AsyncLoadTest, FullMarkReusesTheFirstFreeSlot)
{
    ASSERT_EQ(StartAsyncWorkers(1), 0);
    Gate gate;
    ASSERT_EQ(Queue([&](ASYNC_LOAD*) { gate.Hold(); }), 0);
    ASSERT_TRUE(gate.WaitEntered());
    auto idle = [](ASYNC_LOAD*) {};
    // Fills the table to its last slot in order, so that the mark can go no further.
    for (int i = 1; i < ASYNC_LOAD_MAX_JOBS; ++i) ASSERT_EQ(Queue(idle), i);
    EXPECT_EQ(GetAsyncLoadCount(), ASYNC_LOAD_MAX_JOBS);
    EXPECT_EQ(RemoveAsyncLoad(5, 1), 0);
    EXPECT_EQ(RemoveAsyncLoad(9, 1), 0);
    // With the mark at the end, the search starts from the bottom: 5 is found before 9, although
    // both are free.
    EXPECT_EQ(Queue(idle), 5);
    EXPECT_EQ(Queue(idle), 9);
    for (int i = 1; i < ASYNC_LOAD_MAX_JOBS; ++i) ASSERT_EQ(RemoveAsyncLoad(i, 1), 0);
    gate.open = 1;
}

// ---- Main-thread requests -------------------------------------------------

TEST_F(AsyncLoadTest, RequestWaitsForTheMainThreadWhileAnotherWorkerTakesItsTurn)
{
    ASSERT_EQ(StartAsyncWorkers(1), 0);
    const int mainId = PlatformThreadId();
    std::atomic<int> servedOn{0}, requesterDone{0}, otherDone{0};
    void* answer = nullptr;
    // Static, so the request's routine can return its address without capturing it. A capturing
    // lambda would not convert to the plain function pointer that the request holds.
    static int token;
    ASSERT_GE(Queue([&](ASYNC_LOAD*) {
                  // The request can live on the worker's stack because RequestMainThread does not
                  // return until it has been served.
                  ASYNC_REQUEST request = {};
                  request.data = &servedOn;
                  request.routine = [](ASYNC_REQUEST* r) -> void* {
                      *static_cast<std::atomic<int>*>(r->data) = PlatformThreadId();
                      return &token;
                  };
                  answer = RequestMainThread(&request);
                  // Set after answer is stored, so once the test sees this flag it can read answer
                  // without a race.
                  requesterDone = 1;
              }),
              0);
    ASSERT_GE(Queue([&](ASYNC_LOAD*) { otherDone = 1; }), 0);

    // With one worker allowed, the second job still runs while the first waits.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Waits without PumpUntil on purpose, since pumping would serve the first job's request and
    // hide whether the second one ran in the meantime.
    while (!otherDone && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(otherDone.load(), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(requesterDone.load(), 0);
    EXPECT_EQ(servedOn.load(), 0);

    // Only the main thread serves.
    int fromOther = 0;
    // The step refuses a caller that is not the thread given to InitAsyncLock, and leaves the
    // request waiting.
    std::thread([&] { fromOther = ProcessAsyncMain(); }).join();
    EXPECT_EQ(fromOther, -1);
    EXPECT_EQ(servedOn.load(), 0);

    ASSERT_TRUE(PumpUntil([&] { return requesterDone.load() == 1; }));
    EXPECT_EQ(servedOn.load(), mainId);
    EXPECT_EQ(answer, &token);
}

TEST_F(AsyncLoadTest, OneStepServesRequestsForAboutTwoMilliseconds)
{
    // Four processors allow three running jobs, so all three requests can be waiting before the
    // first step.
    ASSERT_EQ(StartAsyncWorkers(4), 0);
    std::atomic<int> asking{0}, served{0};
    for (int i = 0; i < 3; ++i) {
        ASSERT_GE(Queue([&](ASYNC_LOAD*) {
                      ASYNC_REQUEST request = {};
                      request.data = &served;
                      request.routine = [](ASYNC_REQUEST* r) -> void* {
                          std::this_thread::sleep_for(std::chrono::milliseconds(4));
                          ++*static_cast<std::atomic<int>*>(r->data);
                          return nullptr;
                      };
                      // Counted just before the request is posted, so reaching 3 does not yet mean
                      // that all three are waiting. The 50 ms sleep below covers that gap.
                      ++asking;
                      RequestMainThread(&request);
                  }),
                  0);
    }
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (asking.load() < 3 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(asking.load(), 3);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Each request outlasts the budget, so each step serves one.
    EXPECT_EQ(ProcessAsyncMain(), 0);
    EXPECT_EQ(served.load(), 1);
    EXPECT_EQ(ProcessAsyncMain(), 0);
    EXPECT_EQ(served.load(), 2);
    EXPECT_TRUE(PumpUntil([&] { return served.load() == 3; }));
}

TEST_F(AsyncLoadTest, StopServesRequestsOfRunningJobs)
{
    ASSERT_EQ(StartAsyncWorkers(4), 0);
    std::atomic<int> served{0};
    for (int i = 0; i < 6; ++i) {
        ASSERT_GE(Queue([&](ASYNC_LOAD*) {
                      ASYNC_REQUEST request = {};
                      request.data = &served;
                      request.routine = [](ASYNC_REQUEST* r) -> void* {
                          ++*static_cast<std::atomic<int>*>(r->data);
                          return nullptr;
                      };
                      RequestMainThread(&request);
                  }),
                  0);
    }
    // No pumping: the stop itself must serve whoever waits, or it would hang.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(StopAsyncWorkers(), 0);
    // Tells TearDown not to wait for the count to reach zero, because jobs that were never taken
    // stay in the queue.
    stopped_ = true;
    // Only a lower bound, since how many of the six jobs were taken before the stop depends on
    // timing.
    EXPECT_GE(served.load(), 1);
    // Jobs no worker took are freed by the lock's deletion (checked by TearDown).
}

// ---- Handle deletion ------------------------------------------------------

struct LoadRecord {
    HandleHeader header;
    int payload;
};

// Adds a handle type of its own to the loader fixture. QueueForHandle ties a job to a handle, so
// deleting the handle can cancel the job or wait for it.
class AsyncHandleTest : public AsyncLoadTest {
protected:
    void SetUp() override
    {
        AsyncLoadTest::SetUp();
        ASSERT_EQ(InitHandleType(TEST_TYPE, sizeof(LoadRecord), 8192, nullptr, nullptr, "テスト"), 0);
    }
    void TearDown() override
    {
        // Jobs still lower the load count of their handles, so they must be finished before the
        // type is terminated. The base class takes the loader down after that.
        EXPECT_TRUE(PumpUntil([] { return GetAsyncLoadCount() == 0; }));
        EXPECT_EQ(TerminateHandleType(TEST_TYPE), 0);
        AsyncLoadTest::TearDown();
    }

    // The loading-call pattern: handle, job, count tied to the job.
    int QueueForHandle(int handle, std::function<void(ASYNC_LOAD*)> body)
    {
        // The count is lowered after the body, so a deletion waiting on it returns only when the
        // body has finished with the record. Handle and body are copied, as both parameters end
        // before the job runs.
        const int slot = Queue([handle, body](ASYNC_LOAD* job) {
            body(job);
            SubAsyncLoadCount(handle);
        });
        // Gives the handle the slot of its job, which is how a deletion finds a job that is still
        // queued.
        if (slot >= 0) AddAsyncLoadCount(handle, slot);
        return slot;
    }
};

TEST_F(AsyncHandleTest, DeletingAQueuedLoadCancelsIt)
{
    ASSERT_EQ(StartAsyncWorkers(1), 0);
    Gate gate;
    ASSERT_GE(Queue([&](ASYNC_LOAD*) { gate.Hold(); }), 0);
    ASSERT_TRUE(gate.WaitEntered());
    std::atomic<int> ran{0};
    const int handle = CreateHandle(TEST_TYPE, -1);
    ASSERT_GE(QueueForHandle(handle, [&](ASYNC_LOAD*) { ++ran; }), 0);
    EXPECT_EQ(IsHandleLoading(handle), 1);

    // Two jobs are in the table at this point, the gate and the load. The deletion takes out the
    // queued one, which leaves the count of 1 checked below.
    EXPECT_EQ(DeleteHandle(handle), 0);
    EXPECT_EQ(GetHandleRecord(handle), nullptr);
    EXPECT_EQ(GetAsyncLoadCount(), 1);
    gate.open = 1;
    ASSERT_TRUE(PumpUntil([] { return GetAsyncLoadCount() == 0; }));
    EXPECT_EQ(ran.load(), 0);
}

TEST_F(AsyncHandleTest, DeletingARunningLoadServesItsRequestAndWaits)
{
    ASSERT_EQ(StartAsyncWorkers(2), 0);
    std::atomic<int> started{0}, finished{0}, served{0};
    const int handle = CreateHandle(TEST_TYPE, -1);
    ASSERT_GE(QueueForHandle(handle,
                             [&](ASYNC_LOAD*) {
                                 started = 1;
                                 // Gives the main thread time to enter DeleteHandle, so that the
                                 // request arrives while the deletion is already waiting.
                                 std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                 ASYNC_REQUEST request = {};
                                 request.data = &served;
                                 request.routine = [](ASYNC_REQUEST* r) -> void* {
                                     *static_cast<std::atomic<int>*>(r->data) = 1;
                                     return nullptr;
                                 };
                                 RequestMainThread(&request);
                                 // The record stays while its load runs.
                                 if (GetHandleRecord(handle) != nullptr) finished = 1;
                             }),
              0);
    ASSERT_TRUE(PumpUntil([&] { return started.load() == 1; }));
    // No pumping here: the deletion itself serves the request.
    EXPECT_EQ(DeleteHandle(handle), 0);
    EXPECT_EQ(served.load(), 1);
    // Already set when DeleteHandle returns, which shows that it waited for the body to end and
    // that the record was still there after the request.
    EXPECT_EQ(finished.load(), 1);
    EXPECT_EQ(GetHandleRecord(handle), nullptr);
}

TEST_F(AsyncHandleTest, DeleteAllCancelsQueuedLoadsBeforeDeleting)
{
    ASSERT_EQ(StartAsyncWorkers(1), 0);
    Gate gate;
    ASSERT_GE(Queue([&](ASYNC_LOAD*) { gate.Hold(); }), 0);
    ASSERT_TRUE(gate.WaitEntered());
    std::atomic<int> ran{0};
    for (int i = 0; i < 20; ++i) {
        const int handle = CreateHandle(TEST_TYPE, -1);
        ASSERT_GE(QueueForHandle(handle, [&](ASYNC_LOAD*) { ++ran; }), 0);
    }
    // Twenty queued loads and the running gate job.
    EXPECT_EQ(GetAsyncLoadCount(), 21);
    // The gate job belongs to no handle, so it alone survives this call and the count falls from
    // 21 to 1.
    EXPECT_EQ(DeleteAllHandles(TEST_TYPE, nullptr), 0);
    EXPECT_EQ(GetAsyncLoadCount(), 1);
    EXPECT_EQ(HandleTables[TEST_TYPE].count, 0);
    gate.open = 1;
    ASSERT_TRUE(PumpUntil([] { return GetAsyncLoadCount() == 0; }));
    EXPECT_EQ(ran.load(), 0);
}

// Thousands of loads, some asking the main thread, while the main thread
// deletes handles at random: no hang, no load run twice or on a deleted
// record, nothing left allocated (TearDown counts the blocks).
TEST_F(AsyncHandleTest, StressOfQueuedLoadsWithRandomDeletions)
{
    ASSERT_EQ(StartAsyncWorkers(4), 0);
    const int jobs = 4000;
    ZorvikTest::LoaderStressCounts counts(jobs);
    auto askMainThread = [] {
        ASYNC_REQUEST request = {};
        // Returns the request's own address only when run on the main thread, so the comparison
        // below checks both the serving thread and that the answer reaches the right requester.
        request.routine = [](ASYNC_REQUEST* r) -> void* { return IsAsyncMainThread() ? r : nullptr; };
        return RequestMainThread(&request) == &request;
    };
    auto nap = [] { std::this_thread::sleep_for(std::chrono::microseconds(300)); };
    auto queueJob = [&](int number, int handle) {
        // Number and handle are copied because queueJob's parameters end with the call. The counts
        // and helpers are held by reference and stay alive until the wait below has drained the
        // loader.
        return QueueForHandle(handle, [&, number, handle](ASYNC_LOAD*) {
            ZorvikTest::RunStressJob(counts, number, handle, askMainThread, nap);
        });
    };
    ZorvikTest::QueueWithRandomDeletions(TEST_TYPE, jobs, 12345, queueJob, [] { ProcessAsyncMain(); }, 1);
    // The results are compared only after the last job has gone, with a longer limit than the
    // default 20 seconds.
    ASSERT_TRUE(PumpUntil([] { return GetAsyncLoadCount() == 0; }, 60000));
    ZorvikTest::ExpectEachJobRanAtMostOnce(counts);
    // Removes the handles that the random deletions left over, before TearDown terminates their
    // type.
    EXPECT_EQ(DeleteAllHandles(TEST_TYPE, nullptr), 0);
}

// ---- Fatal cases ----------------------------------------------------------

class AsyncLoadDeathTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The log is opened in the parent, and the forked child writes its last message to the
        // same file. The parent can then read it after the child has ended.
        SetLogFolder(dir_.Path().c_str());
        ASSERT_EQ(StartLog(), 0);
    }
    // Code page 932, like the literals it is compared with.
    std::string Log()
    {
        SetLogFolder("");
        return ZorvikTest::ReadFileBytes(dir_.File("Log.txt"));
    }
    ZorvikTest::TempDir dir_;
};

// Shared by the two tests below, which differ only in the calling thread. Neither caller is a
// loader worker, so the routine is not expected to run.
void RequestFromHere()
{
    ASYNC_REQUEST request = {};
    request.routine = [](ASYNC_REQUEST*) -> void* { return nullptr; };
    RequestMainThread(&request);
}

TEST_F(AsyncLoadDeathTest, RequestFromTheMainThreadEndsTheProcess)
{
    // Workers start inside the child only: the parent forks with none.
    EXPECT_EXIT(
        {
            InitAsyncLock(PlatformThreadId());
            StartAsyncWorkers(2);
            RequestFromHere();
        },
        ::testing::ExitedWithCode(255), "");
    EXPECT_NE(Log().find("非同期読み込みスレッド以外からメインスレッドへの処理依頼が行われました\r\n"), std::string::npos);
}

TEST_F(AsyncLoadDeathTest, RequestFromAnotherThreadEndsTheProcess)
{
    // Being off the main thread is not enough: a plain thread is refused with the same message, as
    // only the loader's workers may ask.
    EXPECT_EXIT(
        {
            InitAsyncLock(PlatformThreadId());
            StartAsyncWorkers(2);
            std::thread(RequestFromHere).join();
        },
        ::testing::ExitedWithCode(255), "");
    EXPECT_NE(Log().find("非同期読み込みスレッド以外からメインスレッドへの処理依頼が行われました\r\n"), std::string::npos);
}

TEST_F(AsyncLoadDeathTest, OneJobTooManyEndsTheProcess)
{
    // The loop bound is inclusive. The first ASYNC_LOAD_MAX_JOBS adds fill the table and the one
    // after that must end the process; if it returned, the child would leave the block alive and
    // the test would fail.
    EXPECT_EXIT(
        {
            // No workers: every job stays queued.
            InitAsyncLock(PlatformThreadId());
            for (int i = 0; i <= ASYNC_LOAD_MAX_JOBS; ++i) {
                ASYNC_LOAD* job = AllocAsyncLoad(0);
                job->routine = [](ASYNC_LOAD*) {};
                AddAsyncLoad(job);
            }
        },
        ::testing::ExitedWithCode(255), "");
    EXPECT_NE(Log().find("非同期読み込みデータの数が許容量を越えました終了します\r\n"), std::string::npos);
}

} // namespace
