// ZrApiLock: the global API lock taken by the public InitLibrary, EndLibrary
// and PumpMessages. Recursive on one thread and handed to waiting threads in
// arrival order. Windows/ZrApiLockWin.cpp and Posix/ZrApiLockPosix.cpp
// implement it; the lock is made on first use.
#ifndef ZR_API_LOCK_H
#define ZR_API_LOCK_H

namespace Zorvik {

// 0 once the lock is held; -1 when the lock was destroyed while this thread
// waited for it (the call it guards then fails without running).
int EnterApiLock();
void LeaveApiLock();
// Releases the calling thread's hold, sends every waiting thread away with -1
// and frees the lock once none of them is inside it any more; the next
// EnterApiLock makes it again. A hold by another thread (a fatal exit on a
// worker) keeps the lock as it is, for that thread to leave.
void DestroyApiLock();

} // namespace Zorvik

#endif
