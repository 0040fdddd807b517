// ZrThreadWin: the Win32 binding of ZrThreadPlatform. A thread is made
// suspended, given its priority and started; it suspends itself with
// SuspendThread and is woken with ResumeThread, whose answer (the previous
// suspend count) tells whether the thread had got that far.
#include "../ZrThreadPlatform.h"

#include <windows.h>

namespace Zorvik {

namespace {

struct WIN_THREAD {
    HANDLE handle;
    ThreadEntry entry;
    void* argument;
};

static_assert(sizeof(WIN_THREAD) <= sizeof(PLATFORM_THREAD::storage), "thread storage too small");

WIN_THREAD* AsWin(PLATFORM_THREAD* thread) { return reinterpret_cast<WIN_THREAD*>(thread->storage); }

DWORD WINAPI ThreadStart(LPVOID parameter)
{
    WIN_THREAD* self = static_cast<WIN_THREAD*>(parameter);
    self->entry(self->argument);
    return 0;
}

} // namespace

int ThreadCreate(PLATFORM_THREAD* thread, ThreadEntry entry, void* argument, int priority, int* threadId)
{
    WIN_THREAD* record = AsWin(thread);
    record->entry = entry;
    record->argument = argument;
    DWORD id = 0;
    record->handle = CreateThread(nullptr, 0, ThreadStart, record, CREATE_SUSPENDED, &id);
    if (record->handle == nullptr) return -1;
    const int level = priority == WORKER_PRIORITY_LOWEST          ? THREAD_PRIORITY_LOWEST
                      : priority == WORKER_PRIORITY_TIME_CRITICAL ? THREAD_PRIORITY_TIME_CRITICAL
                                                                  : THREAD_PRIORITY_NORMAL;
    SetThreadPriority(record->handle, level);
    ResumeThread(record->handle);
    *threadId = static_cast<int>(id);
    return 0;
}

void ThreadSuspendSelf(PLATFORM_THREAD*) { SuspendThread(GetCurrentThread()); }

int ThreadResume(PLATFORM_THREAD* thread)
{
    const DWORD previous = ResumeThread(AsWin(thread)->handle);
    if (previous == static_cast<DWORD>(-1)) return -1;
    return previous > 0 ? 1 : 0;
}

void ThreadJoin(PLATFORM_THREAD* thread)
{
    WIN_THREAD* record = AsWin(thread);
    if (record->handle == nullptr) return;
    WaitForSingleObject(record->handle, INFINITE);
    CloseHandle(record->handle);
    record->handle = nullptr;
}

} // namespace Zorvik
