// ZrThreadPosix: the host binding of ZrThreadPlatform. POSIX threads
// cannot suspend themselves, so each thread sleeps on its own condition
// variable; a resume answers like the Windows call: 1 only when the thread
// was asleep and had not been woken already.
#include "../ZrThreadPlatform.h"

#include "../ZrPlatform.h"

#include <pthread.h>
#include <sys/resource.h> // setpriority: a thread's nice value on Linux

namespace Zorvik {

namespace {

struct POSIX_THREAD {
    pthread_t thread;
    pthread_mutex_t mutex;
    pthread_cond_t wake;
    ThreadEntry entry;
    void* argument;
    int threadId;   // 0 until the thread has published it
    int asleep;     // inside ThreadSuspendSelf
    int woken;      // resumed, not yet running again
    int created;
};

static_assert(sizeof(POSIX_THREAD) <= sizeof(PLATFORM_THREAD::storage), "thread storage too small");

POSIX_THREAD* AsPosix(PLATFORM_THREAD* thread) { return reinterpret_cast<POSIX_THREAD*>(thread->storage); }

void* ThreadStart(void* parameter)
{
    POSIX_THREAD* self = static_cast<POSIX_THREAD*>(parameter);
    pthread_mutex_lock(&self->mutex);
    self->threadId = PlatformThreadId();
    pthread_cond_broadcast(&self->wake);
    pthread_mutex_unlock(&self->mutex);
    self->entry(self->argument);
    return nullptr;
}

} // namespace

int ThreadCreate(PLATFORM_THREAD* thread, ThreadEntry entry, void* argument, int priority, int* threadId)
{
    POSIX_THREAD* record = AsPosix(thread);
    pthread_mutex_init(&record->mutex, nullptr);
    pthread_cond_init(&record->wake, nullptr);
    record->entry = entry;
    record->argument = argument;
    record->threadId = 0;
    record->asleep = 0;
    record->woken = 0;
    if (pthread_create(&record->thread, nullptr, ThreadStart, record) != 0) {
        pthread_cond_destroy(&record->wake);
        pthread_mutex_destroy(&record->mutex);
        record->created = 0;
        return -1;
    }
    record->created = 1;
    // The id is the thread's own (gettid), known only once it runs.
    pthread_mutex_lock(&record->mutex);
    while (record->threadId == 0) pthread_cond_wait(&record->wake, &record->mutex);
    *threadId = record->threadId;
    pthread_mutex_unlock(&record->mutex);
    // Linux keeps a nice value per thread; 19 is the lowest. A process may
    // not raise its threads above normal without a right it rarely has.
    if (priority == WORKER_PRIORITY_LOWEST) setpriority(PRIO_PROCESS, static_cast<id_t>(record->threadId), 19);
    return 0;
}

void ThreadSuspendSelf(PLATFORM_THREAD* thread)
{
    POSIX_THREAD* self = AsPosix(thread);
    pthread_mutex_lock(&self->mutex);
    self->asleep = 1;
    while (!self->woken) pthread_cond_wait(&self->wake, &self->mutex);
    self->woken = 0;
    self->asleep = 0;
    pthread_mutex_unlock(&self->mutex);
}

int ThreadResume(PLATFORM_THREAD* thread)
{
    POSIX_THREAD* record = AsPosix(thread);
    if (!record->created) return -1;
    pthread_mutex_lock(&record->mutex);
    const int resumed = record->asleep && !record->woken;
    if (resumed) {
        record->woken = 1;
        pthread_cond_signal(&record->wake);
    }
    pthread_mutex_unlock(&record->mutex);
    return resumed;
}

void ThreadJoin(PLATFORM_THREAD* thread)
{
    POSIX_THREAD* record = AsPosix(thread);
    if (!record->created) return;
    pthread_join(record->thread, nullptr);
    pthread_cond_destroy(&record->wake);
    pthread_mutex_destroy(&record->mutex);
    record->created = 0;
}

} // namespace Zorvik
