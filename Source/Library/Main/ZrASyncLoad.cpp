// ZrASyncLoad: the job table, the workers' loop, the choice of the worker to
// wake, main-thread requests and the packed parameters. One lock guards all
// of the loader's state; job and request routines run without it. Workers
// sleep by suspending themselves (ZrThreadPlatform), never on events.
#include "ZrASyncLoad.h"

#include "ZrThreadPlatform.h"
#include "ZrHandle.h"  // the hooks through which handle deletion cancels and waits
#include "ZrLibrary.h" // GetMilliCount, AbortLibrary
#include "ZrLock.h"
#include "ZrLog.h"
#include "ZrMemory.h"
#include "ZrPlatform.h"

#include <limits.h>
#include <stdint.h>
#include <string.h>

namespace Zorvik {

// With 4-byte pointers a job is its parameters + 20 bytes.
static_assert(sizeof(void*) != 4 || sizeof(ASYNC_LOAD) == 20, "job header layout");

namespace {

struct ASYNC_WORKER {
    PLATFORM_THREAD thread;
    int threadId;
    ThreadEntry startRoutine;
    int exists;         // its thread was created and not yet closed
    int ended;
    int busy;           // holds a job
    int requestPending; // waits for the main thread
    int suspended;
    int suspendedSince;
    ASYNC_LOAD* current;
};

struct ASYNC_LOAD_STATE {
    int started;
    int mainThreadId;
    LOCK_RECORD lock;
    ASYNC_LOAD* jobs[ASYNC_LOAD_MAX_JOBS];
    int jobCount;
    int highWater; // one past the highest slot in use
    ASYNC_REQUEST* requests[ASYNC_LOAD_MAX_REQUESTS];
    int requestCount;
    int workerCount;
    int runLimit;
    int running; // workers awake
    int closing;
    ASYNC_WORKER workers[ASYNC_LOAD_WORKER_COUNT];
};

ASYNC_LOAD_STATE State;

const int STOP_POLL_MS = 1;
const int REQUEST_BUDGET_MS = 2;
const int WORKER_SETTLE_MS = 16;

// The millisecond count is 31 bits and wraps; compare by distance.
bool MilliBefore(int a, int b)
{
    const uint32_t distance = (static_cast<uint32_t>(a) - static_cast<uint32_t>(b)) & 0x7FFFFFFFu;
    return distance >= 0x40000000u;
}

int MilliElapsed(int now, int since)
{
    return static_cast<int>((static_cast<uint32_t>(now) - static_cast<uint32_t>(since)) & 0x7FFFFFFFu);
}

bool Wakeable(const ASYNC_WORKER& worker)
{
    return worker.exists && !worker.ended && worker.suspended && !worker.requestPending;
}

// First the workers whose main-thread request was served (their job goes on),
// the one with the oldest job; else the idle worker asleep longest.
int ChooseWorker(bool servedOnly)
{
    int best = -1;
    for (int i = 0; i < State.workerCount; ++i) {
        const ASYNC_WORKER& worker = State.workers[i];
        if (!Wakeable(worker) || !worker.busy) continue;
        if (best < 0 || MilliBefore(worker.current->queuedAt, State.workers[best].current->queuedAt)) best = i;
    }
    if (best >= 0 || servedOnly) return best;
    for (int i = 0; i < State.workerCount; ++i) {
        const ASYNC_WORKER& worker = State.workers[i];
        if (!Wakeable(worker)) continue;
        if (best < 0 || MilliBefore(worker.suspendedSince, State.workers[best].suspendedSince)) best = i;
    }
    return best;
}

// Under the lock: wakes workers until `bound` are awake or none can be woken.
void WakeWorkers(int bound, bool servedOnly)
{
    while (State.running < bound) {
        const int chosen = ChooseWorker(servedOnly);
        if (chosen < 0) return;
        ASYNC_WORKER& worker = State.workers[chosen];
        if (ThreadWake(&worker.thread) < 0) {
            // The thread is gone; never choose it again.
            worker.ended = 1;
            continue;
        }
        worker.suspended = 0;
        ++State.running;
    }
}

// Under the lock: the free job queued earliest, the later slot on a tie.
ASYNC_LOAD* TakeJob()
{
    ASYNC_LOAD* best = nullptr;
    for (int slot = 0; slot < State.highWater; ++slot) {
        ASYNC_LOAD* job = State.jobs[slot];
        if (job == nullptr || job->running) continue;
        if (best == nullptr || !MilliBefore(best->queuedAt, job->queuedAt)) best = job;
    }
    return best;
}

// Under the lock.
void ReleaseJob(int slot)
{
    ASYNC_LOAD* job = State.jobs[slot];
    State.jobs[slot] = nullptr;
    --State.jobCount;
    if (slot == State.highWater - 1) {
        int high = slot;
        while (high > 0 && State.jobs[high - 1] == nullptr) --high;
        State.highWater = high;
    }
    ZR_FREE(job);
}

int WorkerOfThread(int threadId)
{
    for (int i = 0; i < State.workerCount; ++i)
        if (State.workers[i].exists && State.workers[i].threadId == threadId) return i;
    return -1;
}

// Under the lock: marks the worker asleep and leaves the lock, then sleeps.
void SuspendWorker(ASYNC_WORKER* self)
{
    self->suspended = 1;
    self->suspendedSince = GetMilliCount();
    --State.running;
    ZR_LEAVE_LOCK(&State.lock);
    ThreadSuspendSelf(&self->thread);
}

void WorkerMain(void* argument)
{
    ASYNC_WORKER* self = static_cast<ASYNC_WORKER*>(argument);
    ThreadSuspendSelf(&self->thread);
    for (;;) {
        ZR_ENTER_LOCK(&State.lock);
        if (State.closing) break;
        if (State.jobCount > 0) {
            ASYNC_LOAD* job = TakeJob();
            if (job != nullptr) {
                job->running = 1;
                self->current = job;
                self->busy = 1;
                ZR_LEAVE_LOCK(&State.lock);
                job->routine(job);
                ZR_ENTER_LOCK(&State.lock);
                ReleaseJob(job->index);
                self->busy = 0;
                self->current = nullptr;
                ZR_LEAVE_LOCK(&State.lock);
                continue;
            }
            // Every job is taken: pass this worker's turn to one whose request
            // was served. An idle worker would only find nothing to do.
            WakeWorkers(State.runLimit + 1, true);
        }
        SuspendWorker(self);
    }
    self->ended = 1;
    --State.running;
    ZR_LEAVE_LOCK(&State.lock);
}

int CancelQueuedJob(int asyncLoadId) { return RemoveAsyncLoad(asyncLoadId, 1); }

void StepMainThread() { ProcessAsyncMain(); }

bool AnyWorkerExists()
{
    for (int i = 0; i < ASYNC_LOAD_WORKER_COUNT; ++i)
        if (State.workers[i].exists) return true;
    return false;
}

// Packed lengths are 16-bit little-endian, at any alignment.
void WriteLength(ASYNC_LOAD* job, int offset, int length)
{
    job->parameters[offset] = static_cast<unsigned char>(length & 0xFF);
    job->parameters[offset + 1] = static_cast<unsigned char>((length >> 8) & 0xFF);
}

int ReadLength(const ASYNC_LOAD* job, int offset)
{
    return job->parameters[offset] | (job->parameters[offset + 1] << 8);
}

} // namespace

int IsAsyncMainThread() { return State.mainThreadId != 0 && PlatformThreadId() == State.mainThreadId; }

int InitAsyncLock(int mainThreadId)
{
    if (State.started) return -1;
    CreateLockRecord(&State.lock);
    State.mainThreadId = mainThreadId;
    State.jobCount = 0;
    State.highWater = 0;
    State.requestCount = 0;
    State.running = 0;
    State.closing = 0;
    State.workerCount = ASYNC_LOAD_WORKER_COUNT;
    State.runLimit = 1;
    State.started = 1;
    SetHandleAsyncHooks(CancelQueuedJob, StepMainThread);
    return 0;
}

int StartAsyncWorkers(int processorCount)
{
    if (!State.started || AnyWorkerExists()) return -1;
    ZR_ENTER_LOCK(&State.lock);
    State.runLimit = processorCount - 1 < 1 ? 1 : processorCount - 1;
    State.running = 0;
    State.closing = 0;
    int result = 0;
    for (int i = 0; i < ASYNC_LOAD_WORKER_COUNT; ++i) {
        ASYNC_WORKER& worker = State.workers[i];
        memset(&worker, 0, sizeof(worker));
        worker.startRoutine = WorkerMain;
        if (ThreadCreate(&worker.thread, worker.startRoutine, &worker, WORKER_PRIORITY_LOWEST, &worker.threadId) != 0) {
            result = -1;
            break;
        }
        worker.exists = 1;
        worker.suspended = 1;
        worker.suspendedSince = GetMilliCount();
    }
    ZR_LEAVE_LOCK(&State.lock);
    if (result == 0) PlatformSleep(WORKER_SETTLE_MS);
    return result;
}

int StopAsyncWorkers()
{
    if (!State.started) return -1;
    ZR_ENTER_LOCK(&State.lock);
    State.closing = 1;
    ZR_LEAVE_LOCK(&State.lock);
    // Only the main thread can serve the requests the workers may wait for.
    if (!IsAsyncMainThread()) return -1;

    for (int i = 0; i < ASYNC_LOAD_WORKER_COUNT; ++i) {
        ASYNC_WORKER& worker = State.workers[i];
        if (!worker.exists) continue;
        for (;;) {
            ZR_ENTER_LOCK(&State.lock);
            const int ended = worker.ended;
            ZR_LEAVE_LOCK(&State.lock);
            if (ended) break;
            ProcessAsyncMain();
            ZR_ENTER_LOCK(&State.lock);
            if (State.running == 0) WakeWorkers(1, false);
            ZR_LEAVE_LOCK(&State.lock);
            PlatformSleep(STOP_POLL_MS);
        }
        ThreadJoin(&worker.thread);
        worker.exists = 0;
    }
    return 0;
}

int DeleteAsyncLock()
{
    if (!State.started || AnyWorkerExists()) return -1;
    SetHandleAsyncHooks(nullptr, nullptr);
    ZR_ENTER_LOCK(&State.lock);
    // Jobs no worker took before the stop are freed unrun.
    for (int slot = 0; slot < State.highWater; ++slot) {
        ZR_FREE(State.jobs[slot]);
        State.jobs[slot] = nullptr;
    }
    State.jobCount = 0;
    State.highWater = 0;
    State.requestCount = 0;
    State.started = 0;
    ZR_LEAVE_LOCK(&State.lock);
    DeleteLockRecord(&State.lock);
    return 0;
}

ASYNC_LOAD* AllocAsyncLoad(int parameterSize)
{
    const int64_t total = static_cast<int64_t>(parameterSize) + static_cast<int64_t>(sizeof(ASYNC_LOAD));
    ASYNC_LOAD* job = nullptr;
    if (parameterSize >= 0 && total <= INT_MAX) job = static_cast<ASYNC_LOAD*>(ZR_ALLOC(static_cast<size_t>(total)));
    if (job == nullptr) {
        WriteLogF("非同期読み込みデータを格納するメモリ領域 %dByte の確保に失敗しました",
                  static_cast<int>(total > INT_MAX ? INT_MAX : total));
        return nullptr;
    }
    job->index = -1;
    job->running = 0;
    job->queuedAt = 0;
    job->routine = nullptr;
    return job;
}

int AddAsyncLoad(ASYNC_LOAD* job)
{
    if (job == nullptr || job->routine == nullptr || !State.started) return -1;
    ZR_ENTER_LOCK(&State.lock);
    if (State.jobCount >= ASYNC_LOAD_MAX_JOBS) {
        ZR_LEAVE_LOCK(&State.lock);
        AbortLibrary("非同期読み込みデータの数が許容量を越えました終了します");
    }
    int slot = State.highWater;
    if (slot == ASYNC_LOAD_MAX_JOBS) {
        slot = 0;
        while (State.jobs[slot] != nullptr) ++slot;
    }
    job->index = slot;
    job->running = 0;
    job->queuedAt = GetMilliCount();
    if (slot == State.highWater) ++State.highWater;
    State.jobs[slot] = job;
    ++State.jobCount;
    WakeWorkers(State.runLimit, false);
    ZR_LEAVE_LOCK(&State.lock);
    return slot;
}

int RemoveAsyncLoad(int index, int onlyIfNotRunning)
{
    if (!State.started || index < 0 || index >= ASYNC_LOAD_MAX_JOBS) return -1;
    ZR_ENTER_LOCK(&State.lock);
    ASYNC_LOAD* job = State.jobs[index];
    if (job == nullptr) {
        ZR_LEAVE_LOCK(&State.lock);
        return -1;
    }
    // A running job is its worker's to free: freeing it under the routine
    // would pull its parameters away, so it is refused either way.
    if (job->running) {
        ZR_LEAVE_LOCK(&State.lock);
        return -2;
    }
    (void)onlyIfNotRunning;
    ReleaseJob(index);
    ZR_LEAVE_LOCK(&State.lock);
    return 0;
}

namespace {

struct HANDLE_DELETE_REQUEST {
    ASYNC_REQUEST request;
    int handle;
};

void* DeleteRequestedHandle(ASYNC_REQUEST* request)
{
    DeleteHandle(reinterpret_cast<HANDLE_DELETE_REQUEST*>(request)->handle);
    return request;
}

} // namespace

void DeleteHandleOnMainThread(int handle)
{
    HANDLE_DELETE_REQUEST del = {};
    del.request.routine = DeleteRequestedHandle;
    del.handle = handle;
    RequestMainThread(&del.request);
}

void* RequestMainThread(ASYNC_REQUEST* request)
{
    const char* const notWorker = "非同期読み込みスレッド以外からメインスレッドへの処理依頼が行われました";
    if (!State.started) AbortLibrary(notWorker);
    if (request == nullptr) return nullptr;
    ZR_ENTER_LOCK(&State.lock);
    if (State.requestCount >= ASYNC_LOAD_MAX_REQUESTS) {
        ZR_LEAVE_LOCK(&State.lock);
        AbortLibrary("非同期読み込みスレッドからメインスレッドへの処理依頼数が許容量を越えました終了します");
    }
    const int number = WorkerOfThread(PlatformThreadId());
    if (number < 0) {
        ZR_LEAVE_LOCK(&State.lock);
        AbortLibrary(notWorker);
    }
    ASYNC_WORKER* self = &State.workers[number];
    request->result = nullptr;
    request->workerNumber = number;
    State.requests[State.requestCount++] = request;
    self->requestPending = 1;
    // Another worker takes this one's turn while it waits.
    WakeWorkers(State.runLimit + 1, false);
    SuspendWorker(self);
    return request->result;
}

int ProcessAsyncMain()
{
    if (!State.started || !IsAsyncMainThread()) return -1;
    ZR_ENTER_LOCK(&State.lock);
    const int start = GetMilliCount();
    while (State.requestCount > 0) {
        // Taken off the queue before it runs, so a routine that comes back
        // here (deleting a handle, say) never serves it twice.
        ASYNC_REQUEST* request = State.requests[0];
        --State.requestCount;
        memmove(&State.requests[0], &State.requests[1], sizeof(State.requests[0]) * static_cast<size_t>(State.requestCount));
        ZR_LEAVE_LOCK(&State.lock);
        void* result = request->routine != nullptr ? request->routine(request) : nullptr;
        ZR_ENTER_LOCK(&State.lock);
        request->result = result;
        State.workers[request->workerNumber].requestPending = 0;
        WakeWorkers(State.runLimit, false);
        if (MilliElapsed(GetMilliCount(), start) > REQUEST_BUDGET_MS) break;
    }

    int target = State.runLimit == 1 ? 1 : State.runLimit - 1;
    if (target > State.jobCount) target = State.jobCount;
    if (State.jobCount > 0 && State.running < target) WakeWorkers(target, false);
    ZR_LEAVE_LOCK(&State.lock);
    return 0;
}

int GetAsyncLoadCount()
{
    if (!State.started) return 0;
    ZR_ENTER_LOCK(&State.lock);
    const int count = State.jobCount;
    ZR_LEAVE_LOCK(&State.lock);
    return count;
}

int AddAsyncParamInt(ASYNC_LOAD* job, int* offset, int value)
{
    if (job != nullptr) memcpy(job->parameters + *offset, &value, sizeof(value));
    *offset += static_cast<int>(sizeof(value));
    return 0;
}

int AddAsyncParamBlock(ASYNC_LOAD* job, int* offset, const void* block, int size)
{
    if (size < 0 || size > ASYNC_PARAM_MAX_BYTES || (block == nullptr && size > 0)) return -1;
    const int length = size + 2;
    if (job != nullptr) {
        WriteLength(job, *offset, length);
        if (size > 0) memcpy(job->parameters + *offset + 2, block, static_cast<size_t>(size));
    }
    *offset += length;
    return 0;
}

int AddAsyncParamText(ASYNC_LOAD* job, int* offset, const char* text)
{
    if (text == nullptr) {
        if (job != nullptr) WriteLength(job, *offset, 2);
        *offset += 2;
        return 0;
    }
    const size_t characters = strlen(text);
    if (characters + 1 > static_cast<size_t>(ASYNC_PARAM_MAX_BYTES)) return -1;
    const int length = static_cast<int>(characters) + 1 + 2;
    if (job != nullptr) {
        WriteLength(job, *offset, length);
        memcpy(job->parameters + *offset + 2, text, characters + 1);
    }
    *offset += length;
    return 0;
}

int GetAsyncParamInt(const ASYNC_LOAD* job, int* offset)
{
    int value;
    memcpy(&value, job->parameters + *offset, sizeof(value));
    *offset += static_cast<int>(sizeof(value));
    return value;
}

const void* GetAsyncParamBlock(const ASYNC_LOAD* job, int* offset, int* size)
{
    const int length = ReadLength(job, *offset);
    const void* block = job->parameters + *offset + 2;
    if (size != nullptr) *size = length - 2;
    *offset += length;
    return block;
}

const char* GetAsyncParamText(const ASYNC_LOAD* job, int* offset)
{
    const int length = ReadLength(job, *offset);
    const char* text = length == 2 ? nullptr : reinterpret_cast<const char*>(job->parameters + *offset + 2);
    *offset += length;
    return text;
}

} // namespace Zorvik
