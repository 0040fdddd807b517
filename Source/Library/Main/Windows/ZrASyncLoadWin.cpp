// ZrASyncLoadWin: the Win32 binding of ZrASyncLoadPlatform. Workers suspend
// themselves with SuspendThread and are woken with ResumeThread, whose answer
// (the previous suspend count) tells whether the thread had got that far.
#include "../ZrASyncLoadPlatform.h"

#include <windows.h>

namespace Zorvik {

namespace {

// Runs a worker on a Win32 thread whose handle, entry and argument lie inside the caller's
// ASYNC_THREAD storage. ThreadStart reads that record through a pointer, so the storage must stay
// in place until AsyncThreadClose has waited for the thread.
struct WIN_ASYNC_THREAD {
    HANDLE handle;
    AsyncThreadEntry entry;
    void* argument;
};

static_assert(sizeof(WIN_ASYNC_THREAD) <= sizeof(ASYNC_THREAD::storage), "thread storage too small");

WIN_ASYNC_THREAD* AsWin(ASYNC_THREAD* thread) { return reinterpret_cast<WIN_ASYNC_THREAD*>(thread->storage); }

DWORD WINAPI ThreadStart(LPVOID parameter)
{
    WIN_ASYNC_THREAD* self = static_cast<WIN_ASYNC_THREAD*>(parameter);
    self->entry(self->argument);
    return 0;
}

} // namespace

int AsyncThreadCreate(ASYNC_THREAD* thread, AsyncThreadEntry entry, void* argument, int* threadId)
{
    WIN_ASYNC_THREAD* record = AsWin(thread);
    // Entry and argument must be in the record before CreateThread, as the new thread may read
    // them at once.
    record->entry = entry;
    record->argument = argument;
    DWORD id = 0;
    record->handle = CreateThread(nullptr, 0, ThreadStart, record, 0, &id);
    if (record->handle == nullptr) return -1;
    *threadId = static_cast<int>(id);
    return 0;
}

void AsyncThreadSetLowestPriority(ASYNC_THREAD* thread) { SetThreadPriority(AsWin(thread)->handle, THREAD_PRIORITY_LOWEST); }

void AsyncThreadSuspendSelf(ASYNC_THREAD*) { SuspendThread(GetCurrentThread()); }

int AsyncThreadResume(ASYNC_THREAD* thread)
{
    const DWORD previous = ResumeThread(AsWin(thread)->handle);
    if (previous == static_cast<DWORD>(-1)) return -1;
    // A previous count of 1 means the worker slept and now runs, giving 1; 0 means it was not
    // suspended and this call changed nothing.
    return previous > 0 ? 1 : 0;
}

void AsyncThreadClose(ASYNC_THREAD* thread)
{
    WIN_ASYNC_THREAD* record = AsWin(thread);
    if (record->handle == nullptr) return;
    // The wait has no time limit, so a suspended worker must be resumed and its entry must return
    // first.
    WaitForSingleObject(record->handle, INFINITE);
    CloseHandle(record->handle);
    record->handle = nullptr;
}

} // namespace Zorvik
