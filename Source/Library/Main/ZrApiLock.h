// ZrApiLock: the global API lock taken by the public InitLibrary, EndLibrary
// and PumpMessages. Recursive on one thread and handed to waiting threads in
// arrival order. Windows/ZrApiLockWin.cpp and Posix/ZrApiLockPosix.cpp
// implement it; the lock is made on first use.
#ifndef ZR_API_LOCK_H
#define ZR_API_LOCK_H

namespace Zorvik {

void EnterApiLock();
void LeaveApiLock();
// Frees the lock's events and guard; the next EnterApiLock makes them again.
void DestroyApiLock();

} // namespace Zorvik

#endif
