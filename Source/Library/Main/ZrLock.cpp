// ZrLock: LOCK_RECORD over the platform's recursive mutex.
#include "ZrLock.h"

#include <string.h>

namespace Zorvik {

void CreateLockRecord(LOCK_RECORD* lock)
{
    memset(lock, 0, sizeof(*lock));
    PlatformMutexInit(&lock->mutex);
}

void DeleteLockRecord(LOCK_RECORD* lock)
{
    PlatformMutexDelete(&lock->mutex);
}

void EnterLockRecord(LOCK_RECORD* lock, const char* file, int line)
{
    PlatformMutexEnter(&lock->mutex);
    // Callers pass __FILE__, which never changes under the same address: the
    // copy is needed only when the place moves to another file.
    if (file != lock->filePointer || file == nullptr) {
        size_t length = file != nullptr ? strlen(file) : 0;
        if (length > sizeof(lock->file) - 1) length = sizeof(lock->file) - 1;
        if (length > 0) memcpy(lock->file, file, length);
        lock->file[length] = '\0';
        lock->filePointer = file;
    }
    lock->line = line;
    lock->threadId = PlatformThreadId();
}

void LeaveLockRecord(LOCK_RECORD* lock)
{
    PlatformMutexLeave(&lock->mutex);
}

} // namespace Zorvik
