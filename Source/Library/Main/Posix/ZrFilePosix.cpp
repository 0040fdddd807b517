// ZrFilePosix: the direct FileAccessFuncs set on the host, so that the file
// and archive layers above it run and are tested on Linux.
//
// Paths are taken in the library's form: backslashes (never the second byte
// of a double-byte character) become slashes, and a leading drive "X:" is
// dropped, since the host's current directory is reported as the virtual
// drive "Z:" before a backslash path. Windows matches names without regard to
// ASCII case; an exact name that does not exist is looked up again component
// by component that way. The use-cache and asynchronous flags are accepted
// and read synchronously: the host has no reader thread. Depends on
// ZrMemory, ZrString (character set), ZrFile, ZrFileDirect (edge arithmetic).
#include "../ZrFile.h"
#include "../ZrFilePlatform.h"

#include "../ZrFileDirect.h"
#include "../ZrMemory.h"
#include "../ZrString.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

namespace Zorvik {

// Serves files through a table of functions whose handles are heap objects cast to integers. A
// path goes through ToNativePath and, where it must name something existing, ResolveCase, before a
// system call sees it. An open file keeps its own position, size and end flag, which seek, tell,
// read and end-of-file share; the descriptor's own offset plays no part. A search reads the whole
// folder on its first call and later calls step through that sorted copy. Temporary files stand
// apart from the table and use stdio streams, which their caller writes and then closes.
enum { NATIVE_PATH_MAX = 4096 };

// One open file, owned by its handle from PosixOpen to PosixClose. The size is taken once at
// opening, so later growth of the file is not seen. The end flag is raised by a read and lowered
// by a successful seek.
struct POSIXFILE {
    int fd;
    int endFlag;
    int64_t position;
    int64_t size;
};

// A finished search: count entries, of which those before next have been handed out. It owns the
// entries array, so PosixFindClose has two blocks to free.
struct POSIXFIND {
    FILEFINDINFO* entries;
    int count;
    int next;
};

// ---- Paths ------------------------------------------------------------------------

static int ToNativePath(const char* path, char* out, size_t size)
{
    if (path == nullptr) return -1;
    const char* p = path;
    // Only the two drive characters go, so "C:\data\a.txt" becomes "/data/a.txt" while "C:a.txt"
    // becomes the relative "a.txt".
    if (((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':') p += 2;
    const int charSet = GetCharSet();
    size_t length = 0;
    while (*p != 0) {
        // Room is kept for this byte and the terminator, so a path that does not fit is refused
        // rather than cut short to another name.
        if (length + 2 >= size) return -1;
        const unsigned char c = static_cast<unsigned char>(*p);
        const int width = CharLength(p, charSet);
        if (width > 1) {
            if (length + static_cast<size_t>(width) + 1 >= size) return -1;
            memcpy(out + length, p, static_cast<size_t>(width));
            length += static_cast<size_t>(width);
            p += width;
            continue;
        }
        out[length++] = c == '\\' ? '/' : static_cast<char>(c);
        ++p;
    }
    // An empty path, or a bare "C:", means the current directory.
    if (length == 0) out[length++] = '.';
    out[length] = 0;
    return 0;
}

// Only a to z are folded. The loop stops at the shorter name's end, and the last comparison then
// rejects a mere prefix: "data" against "data1" compares 0 with '1'.
static int SameIgnoringCase(const char* a, const char* b)
{
    for (; *a != 0 && *b != 0; ++a, ++b) {
        unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
        if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
        if (x != y) return 0;
    }
    return *a == *b;
}

// The existing path that native names when case is ignored; the path itself
// when it exists as written or no such path exists.
static void ResolveCase(const char* native, char* out, size_t size)
{
    struct stat info;
    // The answer is preset to the path as written, so every early return below leaves it there,
    // and the caller's own system call reports the missing file.
    snprintf(out, size, "%s", native);
    // lstat does not follow links, so a link whose target is gone still counts as existing.
    if (lstat(native, &info) == 0) return;
    char built[NATIVE_PATH_MAX];
    size_t length = 0;
    const char* p = native;
    if (*p == '/') {
        built[length++] = '/';
        while (*p == '/') ++p;
    }
    built[length] = 0;
    // built holds the part resolved so far, ending in a slash between components. With
    // "data/bgm/A.OGG" on disk, "Data/BGM/a.ogg" grows it to "data/", "data/bgm/" and then the
    // full name.
    while (*p != 0) {
        const char* end = strchr(p, '/');
        const size_t partLength = end != nullptr ? static_cast<size_t>(end - p) : strlen(p);
        char part[NAME_MAX + 1];
        // The 2 covers the slash and the terminator. Testing the written part is enough, since a
        // name that differs only in case has the same length.
        if (partLength > NAME_MAX || length + partLength + 2 >= sizeof(built)) return;
        memcpy(part, p, partLength);
        part[partLength] = 0;
        char candidate[NATIVE_PATH_MAX + NAME_MAX + 1];
        snprintf(candidate, sizeof(candidate), "%s%s", built, part);
        const char* chosen = part;
        char found[NAME_MAX + 1];
        // The exact spelling wins at each level; the folder is scanned only when it is missing. If
        // several names differ only in case, the first one readdir gives is taken.
        if (lstat(candidate, &info) != 0) {
            DIR* directory = opendir(length > 0 ? built : ".");
            if (directory == nullptr) return;
            int hit = 0;
            while (struct dirent* entry = readdir(directory)) {
                if (SameIgnoringCase(entry->d_name, part)) {
                    snprintf(found, sizeof(found), "%s", entry->d_name);
                    hit = 1;
                    break;
                }
            }
            closedir(directory);
            if (!hit) return;
            chosen = found;
        }
        length += static_cast<size_t>(snprintf(built + length, sizeof(built) - length, "%s", chosen));
        if (end == nullptr) break;
        if (length + 1 < sizeof(built)) built[length++] = '/';
        built[length] = 0;
        p = end;
        while (*p == '/') ++p;
    }
    snprintf(out, size, "%s", built);
}

// For paths that must already exist, as in opening a file or changing directory. A search cannot
// use it on its whole path, whose last component is a pattern.
static int PrepareNative(const char* path, char* out, size_t size)
{
    char native[NATIVE_PATH_MAX];
    if (ToNativePath(path, native, sizeof(native)) != 0) return -1;
    ResolveCase(native, out, size);
    return 0;
}

int GetPlatformCurrentDir(char* buffer, size_t size)
{
    char native[NATIVE_PATH_MAX];
    if (buffer == nullptr || size < 4 || getcwd(native, sizeof(native)) == nullptr) return -1;
    if (strlen(native) + 3 > size) return -1;
    buffer[0] = 'Z';
    buffer[1] = ':';
    size_t length = 2;
    for (const char* p = native; *p != 0; ++p) buffer[length++] = *p == '/' ? '\\' : *p;
    // The root stays "Z:\"; other directories have no trailing separator.
    buffer[length] = 0;
    return 0;
}

int SetPlatformCurrentDir(const char* path)
{
    char native[NATIVE_PATH_MAX];
    if (PrepareNative(path, native, sizeof(native)) != 0) return -1;
    return chdir(native) == 0 ? 0 : -1;
}

void FileTimeToLocalDate(uint64_t fileTime, LOCALDATE* out)
{
    // File time counts 100-nanosecond units from 1601, and 11644473600 seconds lie between that
    // and 1970. So 116444736000000000 gives 0, the start of Unix time. Fractions of a second are
    // dropped.
    const int64_t unixSeconds = static_cast<int64_t>(fileTime / 10000000ull) - 11644473600ll;
    const time_t seconds = static_cast<time_t>(unixSeconds);
    struct tm local;
    // Cleared first so that a time localtime_r cannot convert yields an all-zero date instead of
    // leftovers.
    memset(out, 0, sizeof(*out));
    if (localtime_r(&seconds, &local) == nullptr) return;
    out->Year = local.tm_year + 1900;
    // tm_mon counts from 0 and tm_year from 1900, so January 2000 arrives as 0 and 100.
    out->Mon = local.tm_mon + 1;
    out->Day = local.tm_mday;
    out->Hour = local.tm_hour;
    out->Min = local.tm_min;
    out->Sec = local.tm_sec;
}

// The inverse of the conversion in FileTimeToLocalDate, for whole seconds. The sum is made in
// signed arithmetic so that times before 1970 come out right.
static uint64_t ToFileTime(time_t seconds)
{
    return (static_cast<uint64_t>(static_cast<int64_t>(seconds) + 11644473600ll)) * 10000000ull;
}

// ---- Direct set ------------------------------------------------------------------------

static POSIXFILE* AsFile(FILEACCESS_HANDLE handle) { return reinterpret_cast<POSIXFILE*>(handle); }

static FILEACCESS_HANDLE PosixOpen(const char* path, int, int, int)
{
    char native[NATIVE_PATH_MAX];
    if (PrepareNative(path, native, sizeof(native)) != 0) return 0;
    const int fd = open(native, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    struct stat info;
    // Directories do not open as files, as on Windows.
    if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        close(fd);
        return 0;
    }
    // Zeroed memory gives the starting state, position 0 with the end flag down; only the
    // descriptor and size need setting.
    POSIXFILE* file = static_cast<POSIXFILE*>(ZR_ALLOC_ZERO(sizeof(POSIXFILE)));
    if (file == nullptr) {
        close(fd);
        return 0;
    }
    file->fd = fd;
    file->size = static_cast<int64_t>(info.st_size);
    return reinterpret_cast<FILEACCESS_HANDLE>(file);
}

static int PosixClose(FILEACCESS_HANDLE handle)
{
    POSIXFILE* file = AsFile(handle);
    if (file == nullptr) return -1;
    // The object is freed even when close reports an error, so the handle is dead after this call
    // whatever it returns.
    const int result = close(file->fd);
    ZR_FREE(file);
    return result == 0 ? 0 : -1;
}

static int64_t PosixTell(FILEACCESS_HANDLE handle)
{
    POSIXFILE* file = AsFile(handle);
    return file != nullptr ? file->position : -1;
}

static int PosixSeek(FILEACCESS_HANDLE handle, int64_t offset, int origin)
{
    POSIXFILE* file = AsFile(handle);
    if (file == nullptr) return -1;
    const int64_t target = DirectSeekTarget(file->position, file->size, offset, origin);
    if (target < 0) return -1; // the position stays
    file->position = target;
    // Lowered on any successful seek, even one to the end: only a read that finds nothing left
    // raises it again.
    file->endFlag = 0;
    return 0;
}

static size_t PosixRead(void* buffer, size_t size, size_t count, FILEACCESS_HANDLE handle)
{
    POSIXFILE* file = AsFile(handle);
    if (file == nullptr || size == 0) return 0;
    // The count is passed by address so that it can be fitted to the file, so the byte total must
    // be worked out after this call. A zero result raises the end flag.
    if (!FitReadToFileEnd(file->position, file->size, size, &count)) {
        file->endFlag = 1;
        return 0;
    }
    const size_t wanted = size * count;
    size_t done = 0;
    while (done < wanted) {
        // pread takes an explicit offset and leaves the descriptor's alone, so file->position is
        // the one position to maintain. It may return fewer bytes than asked, hence the loop.
        const ssize_t got = pread(file->fd, static_cast<char*>(buffer) + done, wanted - done,
                                  static_cast<off_t>(file->position + static_cast<int64_t>(done)));
        // A signal that interrupts the call is no failure; the same range is asked for again. End
        // of file or another error ends the loop.
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<size_t>(got);
    }
    file->position += static_cast<int64_t>(wanted);
    // Whole elements only: 38 bytes read in elements of 4 count as 9.
    return done / size;
}

static int PosixEof(FILEACCESS_HANDLE handle)
{
    POSIXFILE* file = AsFile(handle);
    return file != nullptr && file->endFlag ? -1 : 0;
}

// Reads are complete when PosixRead returns, so nothing is ever pending.
static int PosixIsIdle(FILEACCESS_HANDLE) { return 1; }

// SetCurrentDirectoryA's convention: nonzero on success.
static int PosixChangeDir(const char* path) { return SetPlatformCurrentDir(path) == 0 ? 1 : 0; }

static int PosixGetDir(char* buffer)
{
    // The buffer must hold FILEPATH_MAX bytes, since no size is passed in. Failure gives an empty
    // string and length 0.
    if (GetPlatformCurrentDir(buffer, FILEPATH_MAX) != 0) {
        buffer[0] = 0;
        return 0;
    }
    return static_cast<int>(strlen(buffer));
}

// Windows wildcard rule: '*' any run, '?' one character, ASCII case ignored;
// "*.*" takes every name.
static int MatchWildcard(const char* pattern, const char* name)
{
    // Taken apart because the general rule would demand a dot, and a name such as "README" has
    // none.
    if (strcmp(pattern, "*.*") == 0) return 1;
    const char* starPattern = nullptr;
    const char* starName = nullptr;
    while (*name != 0) {
        unsigned char p = static_cast<unsigned char>(*pattern), n = static_cast<unsigned char>(*name);
        if (p >= 'a' && p <= 'z') p = static_cast<unsigned char>(p - 32);
        if (n >= 'a' && n <= 'z') n = static_cast<unsigned char>(n - 32);
        if (p == '*') {
            // Remembers the place after the star and lets the star take nothing at first.
            starPattern = ++pattern;
            starName = name;
        } else if (p != 0 && (p == '?' || p == n)) {
            ++pattern;
            ++name;
        } else if (starPattern != nullptr) {
            // On a mismatch the latest star takes one more character and matching restarts behind
            // it. For "*ab" and "aab", 'b' fails against the second 'a', so the star takes the
            // first 'a' and "ab" then matches the rest. Going back to the latest star is enough,
            // as earlier ones need not take more.
            pattern = starPattern;
            name = ++starName;
        } else {
            return 0;
        }
    }
    while (*pattern == '*') ++pattern;
    // Trailing stars match nothing, so "a*" accepts "a"; any other leftover means the name was too
    // short.
    return *pattern == 0;
}

static void FillInfo(FILEFINDINFO* info, const char* name, const struct stat* status)
{
    memset(info, 0, sizeof(*info));
    snprintf(info->Name, sizeof(info->Name), "%s", name);
    info->DirFlag = S_ISDIR(status->st_mode) ? 1 : 0;
    info->Size = info->DirFlag ? 0 : static_cast<int64_t>(status->st_size);
    // The host keeps no creation time; the last write stands in for it.
    FileTimeToLocalDate(ToFileTime(status->st_mtime), &info->CreationTime);
    FileTimeToLocalDate(ToFileTime(status->st_mtime), &info->LastWriteTime);
}

// Builds the whole result list at once and returns its first entry; -1 means a bad path, an
// unreadable folder or no match. The caller ends a successful search with PosixFindClose.
static FILEFIND_HANDLE PosixFindFirst(const char* path, FILEFINDINFO* info)
{
    char native[NATIVE_PATH_MAX];
    if (ToNativePath(path, native, sizeof(native)) != 0) return -1;
    char* slash = strrchr(native, '/');
    char directoryPath[NATIVE_PATH_MAX];
    const char* pattern = native;
    if (slash != nullptr) {
        *slash = 0;
        pattern = slash + 1;
        ResolveCase(slash == native ? "/" : native, directoryPath, sizeof(directoryPath));
    } else {
        strcpy(directoryPath, ".");
    }
    if (*pattern == 0) return -1;
    DIR* directory = opendir(directoryPath);
    if (directory == nullptr) return -1;
    POSIXFIND* find = static_cast<POSIXFIND*>(ZR_ALLOC_ZERO(sizeof(POSIXFIND)));
    int capacity = 0;
    while (find != nullptr) {
        struct dirent* entry = readdir(directory);
        if (entry == nullptr) break;
        // "." and ".." are not filtered out, so a pattern such as "*" lists them too.
        if (!MatchWildcard(pattern, entry->d_name)) continue;
        char full[NATIVE_PATH_MAX + NAME_MAX + 2];
        snprintf(full, sizeof(full), "%s/%s", directoryPath, entry->d_name);
        struct stat status;
        // stat follows links, so a link is described by its target; a dangling link, or a file
        // removed since readdir, is skipped.
        if (stat(full, &status) != 0) continue;
        if (find->count == capacity) {
            const int grown = capacity > 0 ? capacity * 2 : 16;
            FILEFINDINFO* entries = static_cast<FILEFINDINFO*>(
                ZR_REALLOC(find->entries, sizeof(FILEFINDINFO) * static_cast<size_t>(grown)));
            // The old array stays valid when growing fails, so the pointer is replaced only after
            // this test and the entries gathered so far are kept.
            if (entries == nullptr) break;
            find->entries = entries;
            capacity = grown;
        }
        FillInfo(&find->entries[find->count++], entry->d_name, &status);
    }
    closedir(directory);
    if (find == nullptr || find->count == 0) {
        if (find != nullptr) ZR_FREE(find->entries);
        ZR_FREE(find);
        return -1;
    }
    // Listing order is the file system's on Windows; sorted here so that
    // runs repeat.
    std::sort(find->entries, find->entries + find->count,
              [](const FILEFINDINFO& a, const FILEFINDINFO& b) { return strcmp(a.Name, b.Name) < 0; });
    // At least one entry exists here, so the first is given out now and PosixFindNext starts from
    // index 1.
    if (info != nullptr) *info = find->entries[0];
    find->next = 1;
    return reinterpret_cast<FILEFIND_HANDLE>(find);
}

static int PosixFindNext(FILEFIND_HANDLE handle, FILEFINDINFO* info)
{
    if (handle == -1 || handle == 0) return -1;
    POSIXFIND* find = reinterpret_cast<POSIXFIND*>(handle);
    // The end of the list leaves info untouched, and further calls keep returning -1.
    if (find->next >= find->count) return -1;
    if (info != nullptr) *info = find->entries[find->next];
    ++find->next;
    return 0;
}

static int PosixFindClose(FILEFIND_HANDLE handle)
{
    if (handle == -1 || handle == 0) return -1;
    POSIXFIND* find = reinterpret_cast<POSIXFIND*>(handle);
    ZR_FREE(find->entries);
    ZR_FREE(find);
    return 0;
}

// The initializers go by position, so their order must match the members of FileAccessFuncs.
static const FileAccessFuncs PosixFuncs = {
    PosixOpen,   PosixClose,     PosixTell,   PosixSeek,      PosixRead,     PosixEof,
    PosixIsIdle, PosixChangeDir, PosixGetDir, PosixFindFirst, PosixFindNext, PosixFindClose,
};

const FileAccessFuncs* GetDirectFileAccessFuncs() { return &PosixFuncs; }

// ---- Temporary files --------------------------------------------------------------------

void* PlatformCreateTempFile(char* nameOut)
{
    const char* folder = getenv("TMPDIR");
    // The empty case matters too: the separator test below reads the folder's last character.
    if (folder == nullptr || folder[0] == 0) folder = "/tmp";
    char pattern[NATIVE_PATH_MAX];
    const size_t length = strlen(folder);
    if (snprintf(pattern, sizeof(pattern), "%s%stmpXXXXXX", folder, folder[length - 1] == '/' ? "" : "/") >=
        static_cast<int>(sizeof(pattern)))
        return nullptr;
    // mkstemp creates the file and overwrites the X's in place, so pattern holds the real name
    // from here on.
    const int fd = mkstemp(pattern);
    if (fd < 0) return nullptr;
    // Once fdopen succeeds the stream owns the descriptor, so later failures use fclose and not
    // close.
    FILE* file = fdopen(fd, "wb");
    if (file == nullptr) {
        close(fd);
        unlink(pattern);
        return nullptr;
    }
    // Without its name the caller could not find the file again, so failure here removes it.
    // nameOut must hold FILEPATH_MAX bytes.
    if (nameOut != nullptr && MakeFullPath(pattern, nameOut, FILEPATH_MAX, nullptr) != 0) {
        fclose(file);
        unlink(pattern);
        return nullptr;
    }
    return file;
}

// Success may only mean that the data reached the stream's buffer; a full disk can first show up
// in CloseTempFile.
int WriteTempFile(void* file, const void* data, size_t size)
{
    if (file == nullptr) return -1;
    return fwrite(data, 1, size, static_cast<FILE*>(file)) == size ? 0 : -1;
}

// fclose writes out what is still buffered, so its result belongs to the writes as well. The file
// itself stays on disk.
int CloseTempFile(void* file)
{
    if (file == nullptr) return -1;
    return fclose(static_cast<FILE*>(file)) == 0 ? 0 : -1;
}

// The host's opens find names as written and scan no folder, so it keeps no
// folder listings: every name is looked up by opening it.
int GetPlatformFolderStamp(const char*, uint64_t*, uint64_t*) { return -1; }
int ListPlatformFolder(const char*, void (*)(void*, const char*, int), void*) { return -1; }
int SplitPlatformFullPath(const char*, char*, size_t, char*, size_t) { return -1; }

} // namespace Zorvik
