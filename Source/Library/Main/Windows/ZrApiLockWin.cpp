// ZrApiLockWin: the global API lock on Win32. Recursive on one thread, and
// handed to waiting threads strictly in arrival order: each waiter sleeps on
// its own manual-reset event, so the hand-over needs no polling.
#include "../ZrApiLock.h"

#include <windows.h>

#include <string.h>

namespace Zorvik {

enum { API_LOCK_QUEUE = 4096 };

struct API_LOCK_ENTRY {
    int threadId;
    HANDLE event;
};

struct API_LOCK_STATE {
    int created;
    int depth;
    int owned;
    int owner;
    API_LOCK_ENTRY queue[API_LOCK_QUEUE];
    int waiters;
    CRITICAL_SECTION guard;
};

static API_LOCK_STATE ApiLock;
// Creation is guarded by a one-time initialisation so that two threads
// arriving together do not both create the events.
static INIT_ONCE ApiLockOnce = INIT_ONCE_STATIC_INIT;

static BOOL CALLBACK CreateApiLock(PINIT_ONCE, PVOID, PVOID*)
{
    for (int i = 0; i < API_LOCK_QUEUE; ++i) {
        ApiLock.queue[i].threadId = -1;
        ApiLock.queue[i].event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    }
    InitializeCriticalSection(&ApiLock.guard);
    ApiLock.owner = -1;
    ApiLock.created = 1;
    return TRUE;
}

static void Take(int self)
{
    ++ApiLock.depth;
    ApiLock.owned = 1;
    ApiLock.owner = self;
    LeaveCriticalSection(&ApiLock.guard);
}

void EnterApiLock()
{
    InitOnceExecuteOnce(&ApiLockOnce, CreateApiLock, nullptr, nullptr);
    const int self = static_cast<int>(GetCurrentThreadId());
    for (;;) {
        EnterCriticalSection(&ApiLock.guard);
        if (ApiLock.owned) {
            if (ApiLock.owner == self) {
                Take(self);
                return;
            }
        } else {
            if (ApiLock.waiters == 0 || ApiLock.owner == self) {
                Take(self);
                return;
            }
            if (ApiLock.queue[0].threadId == self) {
                // The head's event moves to the last used place so every event stays owned.
                HANDLE headEvent = ApiLock.queue[0].event;
                memmove(&ApiLock.queue[0], &ApiLock.queue[1],
                        sizeof(API_LOCK_ENTRY) * static_cast<size_t>(ApiLock.waiters - 1));
                ApiLock.queue[ApiLock.waiters - 1].threadId = -1;
                ApiLock.queue[ApiLock.waiters - 1].event = headEvent;
                --ApiLock.waiters;
                Take(self);
                return;
            }
        }
        if (ApiLock.waiters >= API_LOCK_QUEUE) {
            LeaveCriticalSection(&ApiLock.guard);
            Sleep(1);
            continue;
        }
        // The waiter only reads its own entry's event, which nobody else resets.
        const int place = ApiLock.waiters++;
        ApiLock.queue[place].threadId = self;
        HANDLE event = ApiLock.queue[place].event;
        LeaveCriticalSection(&ApiLock.guard);
        WaitForSingleObject(event, INFINITE);
        ResetEvent(event);
    }
}

void LeaveApiLock()
{
    if (!ApiLock.created) return;
    EnterCriticalSection(&ApiLock.guard);
    int wake = 0;
    HANDLE headEvent = nullptr;
    if (ApiLock.depth == 1) {
        ApiLock.owned = 0;
        ApiLock.owner = -1;
        if (ApiLock.waiters > 0) {
            wake = 1;
            headEvent = ApiLock.queue[0].event;
        }
    }
    if (ApiLock.depth > 0) --ApiLock.depth;
    LeaveCriticalSection(&ApiLock.guard);
    if (wake) {
        SetEvent(headEvent);
        Sleep(0);
    }
}

void DestroyApiLock()
{
    if (!ApiLock.created) return;
    for (int i = 0; i < API_LOCK_QUEUE; ++i) CloseHandle(ApiLock.queue[i].event);
    DeleteCriticalSection(&ApiLock.guard);
    memset(&ApiLock, 0, sizeof(ApiLock));
    ApiLockOnce = INIT_ONCE_STATIC_INIT;
}

} // namespace Zorvik
