// ZrASyncLoadPlatform: the threads of the asynchronous loader. A worker
// sleeps by suspending itself and is woken by another thread resuming it, so
// the loader needs no event per worker. Windows/ZrASyncLoadWin.cpp uses the
// system's thread suspension; Posix/ZrASyncLoadPosix.cpp gives the same
// behaviour with a condition variable per thread for the host build.
#ifndef ZR_ASYNC_LOAD_PLATFORM_H
#define ZR_ASYNC_LOAD_PLATFORM_H

namespace Zorvik {

// Opaque: the thread handle and whatever the binding needs to suspend it.
struct ASYNC_THREAD {
    alignas(8) unsigned char storage[160];
};

typedef void (*AsyncThreadEntry)(void* argument);

// Starts a running thread at entry(argument) with the default stack. 0 with
// *threadId set (the id PlatformThreadId gives on that thread), or -1.
int AsyncThreadCreate(ASYNC_THREAD* thread, AsyncThreadEntry entry, void* argument, int* threadId);
void AsyncThreadSetLowestPriority(ASYNC_THREAD* thread);
// Called by the thread itself: sleeps until AsyncThreadResume.
void AsyncThreadSuspendSelf(ASYNC_THREAD* thread);
// 1 when the thread was asleep in AsyncThreadSuspendSelf and now runs; 0 when
// it had not reached its suspension yet (nothing happens then); -1 when the
// system refuses (the thread is gone).
int AsyncThreadResume(ASYNC_THREAD* thread);
// Resumes a thread marked asleep that may still be on its way to its
// suspension: tries again until it was asleep. 1, or -1 when the thread is
// gone. (ZrASyncLoad.cpp, over the calls above.)
int AsyncThreadWake(ASYNC_THREAD* thread);
// Waits for a thread whose entry has returned (or is returning) and releases it.
void AsyncThreadClose(ASYNC_THREAD* thread);

} // namespace Zorvik

#endif
