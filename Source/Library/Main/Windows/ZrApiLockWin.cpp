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
// Outside the state, which the destruction clears: threads inside the lock's
// calls (waiting or holding), and the mark that sends waiters away.
static volatile LONG ApiLockUsers = 0;
static volatile LONG ApiLockClosing = 0;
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

static int SentAway()
{
    InterlockedDecrement(&ApiLockUsers);
    return -1;
}

int EnterApiLock()
{
    InterlockedIncrement(&ApiLockUsers);
    if (InterlockedCompareExchange(&ApiLockClosing, 0, 0) != 0) return SentAway();
    InitOnceExecuteOnce(&ApiLockOnce, CreateApiLock, nullptr, nullptr);
    const int self = static_cast<int>(GetCurrentThreadId());
    for (;;) {
        EnterCriticalSection(&ApiLock.guard);
        if (ApiLockClosing != 0) {
            LeaveCriticalSection(&ApiLock.guard);
            return SentAway();
        }
        if (ApiLock.owned) {
            if (ApiLock.owner == self) {
                Take(self);
                return 0;
            }
        } else {
            if (ApiLock.waiters == 0 || ApiLock.owner == self) {
                Take(self);
                return 0;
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
                return 0;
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
    const int held = ApiLock.depth > 0;
    if (held) --ApiLock.depth;
    LeaveCriticalSection(&ApiLock.guard);
    if (held) InterlockedDecrement(&ApiLockUsers);
    if (wake) {
        SetEvent(headEvent);
        Sleep(0);
    }
}

void DestroyApiLock()
{
    if (!ApiLock.created) return;
    InterlockedExchange(&ApiLockClosing, 1);
    const int self = static_cast<int>(GetCurrentThreadId());
    LONG ownHolds = 0;
    for (;;) {
        EnterCriticalSection(&ApiLock.guard);
        const LONG holds = ApiLock.owned ? ApiLock.depth : 0;
        const int heldElsewhere = ApiLock.owned && ApiLock.owner != self;
        ownHolds = heldElsewhere ? 0 : holds;
        // Woken waiters see the mark and leave with -1.
        for (int i = 0; i < ApiLock.waiters; ++i) SetEvent(ApiLock.queue[i].event);
        if (InterlockedCompareExchange(&ApiLockUsers, 0, 0) <= holds) {
            if (heldElsewhere) {
                // Its holder still leaves through the guard: nothing is freed,
                // and the queue starts again empty, its events unsignalled.
                for (int i = 0; i < ApiLock.waiters; ++i) {
                    ApiLock.queue[i].threadId = -1;
                    ResetEvent(ApiLock.queue[i].event);
                }
                ApiLock.waiters = 0;
                LeaveCriticalSection(&ApiLock.guard);
                InterlockedExchange(&ApiLockClosing, 0);
                return;
            }
            LeaveCriticalSection(&ApiLock.guard);
            break;
        }
        LeaveCriticalSection(&ApiLock.guard);
        Sleep(1);
    }
    for (int i = 0; i < API_LOCK_QUEUE; ++i) CloseHandle(ApiLock.queue[i].event);
    DeleteCriticalSection(&ApiLock.guard);
    memset(&ApiLock, 0, sizeof(ApiLock));
    ApiLockOnce = INIT_ONCE_STATIC_INIT;
    InterlockedExchangeAdd(&ApiLockUsers, -ownHolds);
    InterlockedExchange(&ApiLockClosing, 0);
}

} // namespace Zorvik
