// ZrLock: LOCK_RECORD, the library's lock. A recursive critical section that
// also records where and by which thread it was last entered, for debugging.
#ifndef ZR_LOCK_H
#define ZR_LOCK_H

#include "ZrPlatform.h"

namespace Zorvik {

struct LOCK_RECORD {
    PLATFORM_MUTEX mutex;
    char file[256]; // caller's source path, cut at 255 characters
    int line;
    int threadId;
    const char* filePointer; // the path last copied into file, to skip copying it again
};

void CreateLockRecord(LOCK_RECORD* lock);
void DeleteLockRecord(LOCK_RECORD* lock);
void EnterLockRecord(LOCK_RECORD* lock, const char* file, int line);
void LeaveLockRecord(LOCK_RECORD* lock);

} // namespace Zorvik

#define ZR_ENTER_LOCK(lock) ::Zorvik::EnterLockRecord((lock), __FILE__, __LINE__)
#define ZR_LEAVE_LOCK(lock) ::Zorvik::LeaveLockRecord((lock))

#endif
