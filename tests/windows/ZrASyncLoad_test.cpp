// Asynchronous loader inside a started library: workers at the lowest
// priority, the run limit from the processor count, requests served by the
// real PumpMessages, the fatal request from the main thread, and a stress run
// whose "Log.txt" memory report must hold no block of the loader.
#include "ZrASyncLoad.h"
#include "ZrLibraryPlatform.h"
#include "ZrHandle.h"
#include "ZrMemory.h"
#include "ZrTime.h"

#include "LoaderStress.h"
#include "WinTestSupport.h"

#include <Zorvik.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace Zorvik;
using ZorvikTest::IsChildRun;
using ZorvikTest::LogTextLines;
using ZorvikTest::ReadFileBytes;
using ZorvikTest::RunSelfAsChild;
using ZorvikTest::ScopedStartDirectory;

namespace {

const int TEST_TYPE = 31; // no table in the library

// Job bodies, found by the number that each job carries in its parameters. Entries stay after
// their job has run, so a number keeps its meaning for the life of the process.
std::vector<std::function<void()>> Bodies;

// Worker side of Queue: reads the number back from offset 0 and calls that body in place, inside
// the vector.
void RunBody(ASYNC_LOAD* job)
{
    int offset = 0;
    Bodies[static_cast<size_t>(GetAsyncParamInt(job, &offset))]();
}

// Measures first, then writes: with a null job AddAsyncParamInt just adds to size, and the second
// call stores the number in a job of that size. Returns the loader's slot, or -1 when no job could
// be allocated.
int Queue(std::function<void()> body)
{
    Bodies.push_back(std::move(body));
    const int number = static_cast<int>(Bodies.size() - 1);
    int size = 0;
    AddAsyncParamInt(nullptr, &size, number);
    ASYNC_LOAD* job = AllocAsyncLoad(size);
    if (job == nullptr) return -1;
    int offset = 0;
    AddAsyncParamInt(job, &offset, number);
    job->routine = RunBody;
    const int slot = AddAsyncLoad(job);
    // A job that the loader refused still belongs to the caller, so it is freed here.
    if (slot < 0) ZR_FREE(job);
    return slot;
}

// Tests the condition before the first pump. The unsigned tick difference survives the counter's
// wrap: a start of 0xFFFFFFF0 and a present tick of 0x10 give 32 ms.
bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs = 30000)
{
    const DWORD start = GetTickCount();
    while (!done()) {
        if (GetTickCount() - start > timeoutMs) return false;
        PumpMessages();
        Sleep(0);
    }
    return true;
}

// Stores the serving thread's id, or -1 off the main thread, and returns the request itself so
// that callers can check that the answer comes back to them.
void* NoteMainThread(ASYNC_REQUEST* request)
{
    *static_cast<std::atomic<int>*>(request->data) = IsMainThread() ? static_cast<int>(GetCurrentThreadId()) : -1;
    return request;
}

// The folder member is built before SetUp runs, so the library starts inside it. There is no
// TearDown: each test calls EndLibrary itself.
class WinAsyncLoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Room for the jobs of these tests together. Without it push_back could move the bodies
        // while a worker is running one of them.
        Bodies.reserve(10000);
        ChangeWindowMode(1);
        ASSERT_EQ(InitLibrary(), 0);
    }
    ScopedStartDirectory dir_;
};

TEST_F(WinAsyncLoad, WorkerAtLowestPriorityIsServedByThePump)
{
    std::atomic<int> priority{-100}, servedOn{0}, done{0};
    void* answer = nullptr;
    // The request and the atomics live on this stack and the body holds references to them, so the
    // job must be over before the test returns.
    ASYNC_REQUEST request = {};
    ASSERT_GE(Queue([&] {
                  priority = GetThreadPriority(GetCurrentThread());
                  request.data = &servedOn;
                  request.routine = NoteMainThread;
                  answer = RequestMainThread(&request);
                  done = 1;
              }),
              0);
    // Not served without the pump.
    Sleep(50);
    // The worker waits inside RequestMainThread, so the line after it has not run and the job
    // still counts as loading.
    EXPECT_EQ(done.load(), 0);
    EXPECT_EQ(GetAsyncLoadCount(), 1);
    ASSERT_TRUE(PumpUntil([&] { return done.load() == 1; }));
    EXPECT_EQ(priority.load(), THREAD_PRIORITY_LOWEST);
    EXPECT_EQ(servedOn.load(), static_cast<int>(GetCurrentThreadId()));
    EXPECT_EQ(answer, &request);
    // The body sets done before the loader has retired its job, so the count needs a wait of its
    // own.
    ASSERT_TRUE(PumpUntil([] { return GetAsyncLoadCount() == 0; }));
    EXPECT_EQ(EndLibrary(), 0);
}

TEST_F(WinAsyncLoad, RunLimitFollowsTheProcessorCount)
{
    // One processor is left out, but at least one worker runs: 8 processors give 7, and 1 gives 1.
    const int expected = std::max(GetProcessorCount() - 1, 1);
    std::atomic<int> now{0}, peak{0}, done{0};
    const int jobs = 3 * expected + 2;
    for (int i = 0; i < jobs; ++i) {
        ASSERT_GE(Queue([&] {
                      const int current = ++now;
                      int seen = peak.load();
                      // A failed exchange reloads seen, so the loop ends once another worker has
                      // stored a peak at least as high.
                      while (current > seen && !peak.compare_exchange_weak(seen, current)) {
                      }
                      // Each job holds its place until the peak is reached or a second has passed;
                      // otherwise short jobs could finish before enough workers overlap.
                      const DWORD start = GetTickCount();
                      while (peak.load() < expected && GetTickCount() - start < 1000) Sleep(1);
                      // Keeps the workers overlapping a little longer, so that a job started
                      // beyond the limit would show in the peak.
                      Sleep(5);
                      --now;
                      ++done;
                  }),
                  0);
    }
    ASSERT_TRUE(PumpUntil([&] { return done.load() == jobs; }));
    EXPECT_EQ(peak.load(), expected);
    EXPECT_EQ(EndLibrary(), 0);
}

struct LoadRecord {
    HandleHeader header;
    int payload;
};

TEST_F(WinAsyncLoad, StressWithRandomDeletionsLeavesNoLoaderBlocks)
{
    ASSERT_EQ(InitHandleType(TEST_TYPE, sizeof(LoadRecord), 8192, nullptr, nullptr, "テスト"), 0);
    const int jobs = 3000;
    ZorvikTest::LoaderStressCounts counts(jobs);
    // Request and atomic may sit on the worker's stack because RequestMainThread returns after the
    // routine has run. An id above 0 proves the main thread served it.
    auto askMainThread = [] {
        ASYNC_REQUEST request = {};
        std::atomic<int> servedOn{0};
        request.data = &servedOn;
        request.routine = NoteMainThread;
        return RequestMainThread(&request) == &request && servedOn.load() > 0;
    };
    // The number and handle are copied because the body runs after this call has returned; counts
    // and askMainThread are referenced and outlive the jobs.
    auto queueJob = [&](int number, int handle) {
        const int slot = Queue([&, number, handle] {
            ZorvikTest::RunStressJob(counts, number, handle, askMainThread, [] { Sleep(1); });
            SubAsyncLoadCount(handle);
        });
        if (slot >= 0) AddAsyncLoadCount(handle, slot);
        return slot;
    };
    ZorvikTest::QueueWithRandomDeletions(TEST_TYPE, jobs, 2024, queueJob, [] { PumpMessages(); }, 8);
    ASSERT_TRUE(PumpUntil([] { return GetAsyncLoadCount() == 0; }, 120000));
    // At most once, not exactly once: a job whose handle is deleted early may never run.
    ZorvikTest::ExpectEachJobRanAtMostOnce(counts);
    EXPECT_EQ(TerminateHandleType(TEST_TYPE), 0);
    // Jobs still queued at the end would be freed by it, not leaked.
    ASSERT_GE(Queue([] {}), 0);
    ASSERT_EQ(EndLibrary(), 0);

    const auto lines = LogTextLines(ReadFileBytes(dir_.File("Log.txt")));
    // The line count stands for "not found", which the assertion below rejects.
    size_t dump = lines.size();
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i] == "Alloc memory dump") dump = i;
    ASSERT_LT(dump, lines.size());
    for (size_t i = dump; i < lines.size(); ++i) {
        // A block's owner is told by the source name in its line, searched from the report's
        // heading on so that earlier messages do not count.
        EXPECT_EQ(lines[i].find("ZrASyncLoad"), std::string::npos) << lines[i];
        EXPECT_EQ(lines[i].find("ZrHandle"), std::string::npos) << lines[i];
    }
}

const char CHILD_FLAG[] = "ZORVIK_ASYNC_CHILD";

// Runs as parent and as child: the parent starts this same test again with the flag set, and the
// child makes the fatal request.
TEST(WinAsyncLoadDeath, RequestFromTheMainThreadEndsTheProcess)
{
    if (IsChildRun(CHILD_FLAG)) {
        // The parent's fresh folder is this process's start directory.
        ChangeWindowMode(1);
        // Codes 3 and 4 tell a failed start from a request that returned; neither equals the -1
        // that the parent expects.
        if (InitLibrary() != 0) ExitProcess(3);
        ASYNC_REQUEST request = {};
        request.routine = [](ASYNC_REQUEST*) -> void* { return nullptr; };
        RequestMainThread(&request);
        ExitProcess(4);
    }
    ScopedStartDirectory dir;
    EXPECT_EQ(RunSelfAsChild("WinAsyncLoadDeath.RequestFromTheMainThreadEndsTheProcess", CHILD_FLAG), -1);
    const auto lines = LogTextLines(ReadFileBytes(dir.File("Log.txt")));
    const auto message =
        std::find(lines.begin(), lines.end(), "非同期読み込みスレッド以外からメインスレッドへの処理依頼が行われました");
    ASSERT_NE(message, lines.end());
    // The library ended after the message: the memory report follows it.
    EXPECT_NE(std::find(message, lines.end(), "Alloc memory dump"), lines.end());
}

} // namespace
