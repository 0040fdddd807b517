// ZrThreadPlatform: the one contract for every worker thread of the library
// (the loader's workers, the font worker, the sound thread, the Theora
// decoder): a thread made at a priority, that may sleep by suspending
// itself until another thread wakes it, and that is joined at its end; and
// the atomic flags a thread shares with those that steer it.
// Windows/ZrThreadWin.cpp uses the system's threads and suspension;
// Posix/ZrThreadPosix.cpp gives the same behaviour with a condition
// variable per thread for the host build.
#ifndef ZR_THREAD_PLATFORM_H
#define ZR_THREAD_PLATFORM_H

namespace Zorvik {

// Opaque: the thread handle and whatever the binding needs to suspend it.
struct PLATFORM_THREAD {
    alignas(8) unsigned char storage[160];
};

typedef void (*ThreadEntry)(void* argument);

enum {
    WORKER_PRIORITY_LOWEST = 0,       // the loader's workers
    WORKER_PRIORITY_NORMAL = 1,
    WORKER_PRIORITY_TIME_CRITICAL = 2 // the sound thread
};

// Starts entry(argument) on a thread with the default stack at the
// priority. 0 with *threadId set (the id PlatformThreadId gives on that
// thread), or -1.
int ThreadCreate(PLATFORM_THREAD* thread, ThreadEntry entry, void* argument, int priority, int* threadId);
// Called by the thread itself: sleeps until ThreadResume.
void ThreadSuspendSelf(PLATFORM_THREAD* thread);
// 1 when the thread was asleep in ThreadSuspendSelf and now runs; 0 when it
// had not reached its suspension yet (nothing happens then); -1 when the
// system refuses (the thread is gone).
int ThreadResume(PLATFORM_THREAD* thread);
// Resumes a thread marked asleep that may still be on its way to its
// suspension: tries again until it was asleep. 1, or -1 when the thread is
// gone. (ZrThread.cpp, over the calls above.)
int ThreadWake(PLATFORM_THREAD* thread);
// Waits for a thread whose entry has returned (or is returning) and releases it.
void ThreadJoin(PLATFORM_THREAD* thread);

// A flag that threads read and write without a lock (a plain int inside, so
// records holding one may be cleared with memset).
struct ATOMIC_FLAG {
    int value;
};

inline int AtomicGet(const ATOMIC_FLAG* flag) { return __atomic_load_n(&flag->value, __ATOMIC_SEQ_CST); }
inline void AtomicSet(ATOMIC_FLAG* flag, int value) { __atomic_store_n(&flag->value, value, __ATOMIC_SEQ_CST); }

} // namespace Zorvik

#endif
