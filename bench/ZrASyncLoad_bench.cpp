// The asynchronous loader: what the pump's step costs a frame when there is
// nothing to serve, how fast trivial jobs pass through the workers, and the
// round trip of a main-thread request.
#include "ZrASyncLoad.h"
#include "ZrPlatform.h"

#include <benchmark/benchmark.h>

#include <atomic>

using namespace Zorvik;

namespace {

std::atomic<int> Finished;

void CountJob(ASYNC_LOAD*) { ++Finished; }

void* AnswerRequest(ASYNC_REQUEST* request) { return request; }

std::atomic<int> RequestsWanted;

void RequestingJob(ASYNC_LOAD*)
{
    ASYNC_REQUEST request = {};
    request.routine = AnswerRequest;
    while (RequestsWanted.fetch_sub(1) > 0) RequestMainThread(&request);
    ++Finished;
}

int QueueJob(AsyncLoadRoutine routine)
{
    ASYNC_LOAD* job = AllocAsyncLoad(0);
    job->routine = routine;
    return AddAsyncLoad(job);
}

struct Loader {
    explicit Loader(int processors)
    {
        InitAsyncLock(PlatformThreadId());
        StartAsyncWorkers(processors);
    }
    ~Loader()
    {
        StopAsyncWorkers();
        DeleteAsyncLock();
    }
};

} // namespace

static void BM_ProcessAsyncMainIdle(benchmark::State& state)
{
    Loader loader(4);
    for (auto _ : state) benchmark::DoNotOptimize(ProcessAsyncMain());
}
BENCHMARK(BM_ProcessAsyncMainIdle);

// 1000 empty jobs queued at once, then the main thread pumps until all ran.
static void BM_JobThroughput(benchmark::State& state)
{
    Loader loader(static_cast<int>(state.range(0)));
    const int jobs = 1000;
    for (auto _ : state) {
        Finished = 0;
        for (int i = 0; i < jobs; ++i) QueueJob(CountJob);
        while (Finished.load() < jobs || GetAsyncLoadCount() > 0) ProcessAsyncMain();
    }
    state.SetItemsProcessed(state.iterations() * jobs);
}
BENCHMARK(BM_JobThroughput)->Arg(2)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

// One job asking the main thread 1000 times; the main thread spins on the step.
static void BM_RequestRoundTrip(benchmark::State& state)
{
    Loader loader(2);
    const int requests = 1000;
    for (auto _ : state) {
        Finished = 0;
        RequestsWanted = requests;
        QueueJob(RequestingJob);
        while (Finished.load() < 1 || GetAsyncLoadCount() > 0) ProcessAsyncMain();
    }
    state.SetItemsProcessed(state.iterations() * requests);
}
BENCHMARK(BM_RequestRoundTrip)->UseRealTime()->Unit(benchmark::kMillisecond);
