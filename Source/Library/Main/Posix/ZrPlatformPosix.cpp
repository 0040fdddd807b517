// ZrPlatformPosix: the host binding of ZrPlatform, so that the
// platform-independent modules build and are tested on Linux.
#include "../ZrPlatform.h"

#include <errno.h>
#include <fcntl.h>
#include <iconv.h>
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
#include <wchar.h>

namespace Zorvik {

// Puts mutexes, thread ids, sleeping, a millisecond clock, file output and text conversion on the
// POSIX calls of the host. A PLATFORM_MUTEX is raw storage that AsMutex views as a pthread mutex,
// so PlatformMutexInit must run before the other mutex calls and PlatformMutexDelete after them.
// The file functions share no state: each opens the path, does its work and closes the descriptor
// again.
static_assert(sizeof(pthread_mutex_t) <= sizeof(PLATFORM_MUTEX::storage), "mutex storage too small");

static pthread_mutex_t* AsMutex(PLATFORM_MUTEX* mutex)
{
    return reinterpret_cast<pthread_mutex_t*>(mutex->storage);
}

void PlatformMutexInit(PLATFORM_MUTEX* mutex)
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    // A thread that already holds the mutex may enter again; a normal mutex would deadlock there.
    // Each enter needs its own leave.
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(AsMutex(mutex), &attributes);
    pthread_mutexattr_destroy(&attributes);
}

void PlatformMutexDelete(PLATFORM_MUTEX* mutex) { pthread_mutex_destroy(AsMutex(mutex)); }
void PlatformMutexEnter(PLATFORM_MUTEX* mutex) { pthread_mutex_lock(AsMutex(mutex)); }
void PlatformMutexLeave(PLATFORM_MUTEX* mutex) { pthread_mutex_unlock(AsMutex(mutex)); }

int PlatformThreadId()
{
    // Every lock entry records the thread; a system call each time would
    // cost more than the rest of the entry.
    static thread_local int id = static_cast<int>(syscall(SYS_gettid));
    return id;
}

void PlatformSleep(int milliseconds)
{
    if (milliseconds <= 0) {
        sched_yield();
        return;
    }
    // The split keeps tv_nsec below one second, as nanosleep demands: 1500 ms becomes 1 s and
    // 500000000 ns.
    struct timespec delay = {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    // A signal ends nanosleep early and leaves the remaining time in delay, so the loop sleeps
    // only the rest.
    while (nanosleep(&delay, &delay) != 0 && errno == EINTR) {
    }
}

int PlatformMilliCount()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const unsigned long long ms = static_cast<unsigned long long>(now.tv_sec) * 1000ULL +
                                  static_cast<unsigned long long>(now.tv_nsec / 1000000L);
    // Keeping 31 bits makes the count non-negative; it returns to 0 after about 24.8 days.
    return static_cast<int>(ms & 0x7FFFFFFFULL);
}

void PlatformDebugOutput(const char*)
{
    // The host has no debugger output channel; the file is the record.
}

int PlatformRecreateFile(const char* path)
{
    // The result is ignored because a missing file is fine; if the old one could not be removed,
    // O_EXCL makes the open fail.
    unlink(path);
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    close(fd);
    return 0;
}

int PlatformAppendToFile(const char* path, const void* data, size_t size)
{
    const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = write(fd, bytes, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            close(fd);
            return -1;
        }
        // write may accept only a part: with 4 of 10 bytes written, the next round sends the other
        // 6.
        bytes += written;
        size -= static_cast<size_t>(written);
    }
    close(fd);
    return 0;
}

int PlatformWideToCP932(const wchar_t* text, char* out, int capacity)
{
    if (capacity <= 0) return 0;
    out[0] = '\0';
    iconv_t converter = iconv_open("CP932", "WCHAR_T");
    if (converter == reinterpret_cast<iconv_t>(-1)) return 0;
    char* input = const_cast<char*>(reinterpret_cast<const char*>(text));
    size_t inputLeft = wcslen(text) * sizeof(wchar_t);
    char* output = out;
    // One byte stays back for the terminator, so a capacity of 8 gives at most 7 bytes of text.
    size_t outputLeft = static_cast<size_t>(capacity - 1);
    // Stops quietly at the first character that does not fit or convert.
    iconv(converter, &input, &inputLeft, &output, &outputLeft);
    iconv_close(converter);
    *output = '\0';
    return static_cast<int>(output - out);
}

static const char* IconvCodeName(int codePage)
{
    switch (codePage) {
    case 932: return "CP932";
    case 936: return "CP936";
    case 949: return "CP949";
    case 950: return "CP950";
    case 65001: return "UTF-8";
    default: return nullptr;
    }
}

int PlatformConvertCodePage(const char* text, int fromCodePage, int toCodePage, char* out, int capacity)
{
    if (out == nullptr || capacity <= 0) return -1;
    out[0] = '\0';
    const char* from = IconvCodeName(fromCodePage);
    const char* to = IconvCodeName(toCodePage);
    if (text == nullptr || from == nullptr || to == nullptr) return -1;
    iconv_t converter = iconv_open(to, from);
    if (converter == reinterpret_cast<iconv_t>(-1)) return -1;
    char* input = const_cast<char*>(text);
    size_t inputLeft = strlen(text);
    char* output = out;
    size_t outputLeft = static_cast<size_t>(capacity - 1);
    const size_t result = iconv(converter, &input, &inputLeft, &output, &outputLeft);
    iconv_close(converter);
    if (result == static_cast<size_t>(-1) || inputLeft != 0) {
        out[0] = '\0';
        return -1;
    }
    *output = '\0';
    return static_cast<int>(output - out);
}

char PlatformPathSeparator() { return '/'; }

} // namespace Zorvik
