// ZrFileWin: the direct FileAccessFuncs set on Win32. Plain files wrap the
// Win32 file calls; a file opened with the use-cache or asynchronous flag is
// read by its own reader thread, which with the use-cache flag also fills a
// 128 KiB read-ahead cache while the owner is idle. Also the platform pieces
// of the file layer: current directory, local dates, temporary files.
//
// Depends on ZrFile (the interface), ZrFileDirect (edge arithmetic), ZrMemory,
// ZrLog. Limits: paths of at most 259 characters (the ANSI calls).
#include "../ZrFile.h"
#include "../ZrFilePlatform.h"

#include "../ZrFileDirect.h"
#include "../ZrLog.h"
#include "../ZrMemory.h"
#include "../ZrString.h" // IsUtf8Mode

#include "ZrTextWin.h" // the wide calls of UTF-8 mode

#include <windows.h>

#include <string.h>

namespace Zorvik {

// Serves reads either straight from a file handle or through one reader thread per open file, as
// WinOpen decides from its flags. For a threaded file the owner writes the arguments into WINFILE
// and PostCommand wakes ReaderThread, which alone touches threadFile and the cache while it runs.
// A signalled doneEvent means the thread is finished with the arguments, so the owner waits for it
// before changing them. WinClose posts the exit command and waits for the thread to end before the
// memory goes.
enum { FILE_CACHE_SIZE = 0x20000 };

enum { COMMAND_OPEN = 0, COMMAND_CLOSE_FILE = 1, COMMAND_READ = 2, COMMAND_SEEK = 3, COMMAND_EXIT = 4 };

// One file opened through the direct set; zeroed at creation.
struct WINFILE {
    HANDLE file;           // the synchronous handle (plain files)
    int threaded;
    int useCache;
    int async;
    int endFlag;
    int64_t position;      // the caller's logical read position
    // WinSeek and WinRead work from this value, not from the file's present size.
    int64_t size;          // taken once at open
    DWORD threadId;
    HANDLE thread;
    HANDLE threadFile;     // the reader thread's own handle
    HANDLE requestEvent;   // manual reset, starts unsignalled
    HANDLE doneEvent;      // manual reset, starts signalled
    volatile LONG command;
    volatile LONG threadEnded;
    volatile LONG openFailed;
    char path[MAX_PATH];
    void* readDestination;
    int64_t readPosition;
    DWORD readSize;        // also receives the count actually read
    int64_t seekTarget;
    unsigned char* cache;
    // The cache holds the file bytes from cachePosition up to cachePosition + cacheFill, and the
    // first of them is at cache[0].
    int64_t cachePosition; // file offset of the cache's first byte
    int64_t cacheFill;     // valid bytes in the cache
};

// ---- Helpers ---------------------------------------------------------------------------

static HANDLE OpenForReading(const char* path)
{
    return CreateFileByPath(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
}

static int64_t SizeOf(HANDLE file)
{
    DWORD high = 0;
    const DWORD low = GetFileSize(file, &high);
    // The halves join into 64 bits: high 1 and low 5 give 4294967301.
    return (static_cast<int64_t>(high) << 32) | low;
}

static BOOL SeekTo(HANDLE file, int64_t target)
{
    LARGE_INTEGER distance;
    distance.QuadPart = target;
    return SetFilePointerEx(file, distance, nullptr, FILE_BEGIN);
}

static void WaitThreadExit(HANDLE thread, DWORD pause)
{
    // Polling works because ReaderThread returns 1; a thread returning the value of STILL_ACTIVE
    // would look alive forever.
    DWORD code = STILL_ACTIVE;
    while (GetExitCodeThread(thread, &code) && code == STILL_ACTIVE) Sleep(pause);
}

// One command at a time: wait for the previous one, then hand this one over.
static void PostCommand(WINFILE* file, LONG command)
{
    WaitForSingleObject(file->doneEvent, INFINITE);
    file->command = command;
    // The reset must come before the request. The other way round, a quick thread could signal
    // completion first, the reset would wipe that out, and the next wait would never end.
    ResetEvent(file->doneEvent);
    SetEvent(file->requestEvent);
}

// ---- Reader thread ------------------------------------------------------------------------

static void ThreadRead(WINFILE* file)
{
    unsigned char* destination = static_cast<unsigned char*>(file->readDestination);
    DWORD wanted = file->readSize;
    DWORD served = 0;
    // The cache helps only when the read starts exactly at its first byte. With 300 bytes cached
    // at 1000, a read of 500 at 1000 takes those 300, then fetches 200 from the file at 1300,
    // leaving an empty cache at 1500.
    if (file->cache != nullptr && file->cacheFill > 0 && file->readPosition == file->cachePosition) {
        const DWORD take = static_cast<DWORD>(file->cacheFill < wanted ? file->cacheFill : wanted);
        memcpy(destination, file->cache, take);
        destination += take;
        file->readPosition += take;
        file->cachePosition += take;
        wanted -= take;
        file->cacheFill -= take;
        // The unread rest moves to the front to keep the first cached byte at cache[0]; source and
        // target can overlap, hence memmove.
        memmove(file->cache, file->cache + take, static_cast<size_t>(file->cacheFill));
        served = take;
    }
    if (wanted > 0) {
        DWORD got = 0;
        // The handle's own pointer can be elsewhere, since FillCache reads ahead through the same
        // handle.
        SeekTo(file->threadFile, file->readPosition);
        if (!ReadFile(file->threadFile, destination, wanted, &got, nullptr)) got = 0;
        file->readSize = served + got;
        if (file->cache != nullptr) {
            // The read used up the cache, so read-ahead restarts where the next sequential read
            // will begin.
            file->cachePosition = file->readPosition + got;
            file->cacheFill = 0;
        }
    } else {
        file->readSize = served;
    }
}

static void FillCache(WINFILE* file)
{
    // A timeout can come before the open command has supplied a handle, and a full cache has no
    // room; both leave nothing to do.
    if (file->threadFile == INVALID_HANDLE_VALUE || file->threadFile == nullptr || file->cacheFill >= FILE_CACHE_SIZE)
        return;
    DWORD got = 0;
    // New bytes go behind the valid ones, so the cached range stays unbroken. At the end of the
    // file got is 0 and the fill stays as it is.
    SeekTo(file->threadFile, file->cachePosition + file->cacheFill);
    if (ReadFile(file->threadFile, file->cache + file->cacheFill, static_cast<DWORD>(FILE_CACHE_SIZE - file->cacheFill),
                 &got, nullptr))
        file->cacheFill += got;
}

static DWORD WINAPI ReaderThread(LPVOID parameter)
{
    WINFILE* file = static_cast<WINFILE*>(parameter);
    for (;;) {
        if (file->cache == nullptr) {
            WaitForSingleObject(file->requestEvent, INFINITE);
        } else if (WaitForSingleObject(file->requestEvent, 100) == WAIT_TIMEOUT) {
            FillCache(file);
            continue;
        }
        // The event is manual reset, so it must be cleared here, before doneEvent lets the owner
        // post again; clearing it later could lose the next request.
        ResetEvent(file->requestEvent);
        ResetEvent(file->doneEvent);
        switch (file->command) {
        case COMMAND_OPEN:
            file->threadFile = OpenForReading(file->path);
            if (file->threadFile == INVALID_HANDLE_VALUE) {
                file->threadFile = nullptr;
                // The flag must be set before doneEvent, because WinOpen looks at it as soon as
                // that wait ends.
                file->openFailed = 1;
                SetEvent(file->doneEvent);
                file->threadEnded = 1;
                return 1;
            }
            break;
        case COMMAND_CLOSE_FILE:
            if (file->threadFile != nullptr) CloseHandle(file->threadFile);
            file->threadFile = nullptr;
            break;
        case COMMAND_READ:
            ThreadRead(file);
            break;
        case COMMAND_SEEK:
            SeekTo(file->threadFile, file->seekTarget);
            if (file->cache != nullptr) {
                // A seek drops the cached bytes even when the target lies among them, and
                // read-ahead starts again from the target.
                file->cachePosition = file->seekTarget;
                file->cacheFill = 0;
            }
            break;
        case COMMAND_EXIT:
        default:
            if (file->threadFile != nullptr) CloseHandle(file->threadFile);
            file->threadFile = nullptr;
            SetEvent(file->doneEvent);
            // The thread still writes to the record after signalling doneEvent, which is why the
            // owner also waits for the thread's exit before freeing it.
            file->threadEnded = 1;
            return 1;
        }
        SetEvent(file->doneEvent);
    }
}

// ---- Direct set ------------------------------------------------------------------------------

static WINFILE* AsFile(FILEACCESS_HANDLE handle) { return reinterpret_cast<WINFILE*>(handle); }

// Call this only when the thread has ended or was never created, as the thread uses both events
// and the cache. Events that could not be created are skipped.
static void FreeThreadParts(WINFILE* file)
{
    ZR_FREE(file->cache);
    file->cache = nullptr;
    if (file->requestEvent != nullptr) CloseHandle(file->requestEvent);
    if (file->doneEvent != nullptr) CloseHandle(file->doneEvent);
    file->requestEvent = file->doneEvent = nullptr;
}

static FILEACCESS_HANDLE WinOpen(const char* path, int useCache, int, int async)
{
    // MAX_PATH counts the terminator, so a path that passes fits file->path in the strcpy below.
    if (path == nullptr || strlen(path) >= MAX_PATH) return 0;
    WINFILE* file = static_cast<WINFILE*>(ZR_ALLOC_ZERO(sizeof(WINFILE)));
    if (file == nullptr) return 0;
    file->useCache = useCache != 0;
    file->async = async != 0;
    // Either flag brings in the thread, but only useCache allocates a cache.
    file->threaded = file->useCache || file->async;
    const HANDLE handle = OpenForReading(path);
    if (handle == INVALID_HANDLE_VALUE) {
        ZR_FREE(file);
        return 0;
    }
    file->size = SizeOf(handle);
    if (!file->threaded) {
        file->file = handle;
        return reinterpret_cast<FILEACCESS_HANDLE>(file);
    }
    // The thread opens its own handle; this one only gave the size.
    CloseHandle(handle);
    if (file->useCache) {
        file->cache = static_cast<unsigned char*>(ZR_ALLOC(FILE_CACHE_SIZE));
        if (file->cache == nullptr) {
            WriteLog("ファイル読み込みキャッシュ用メモリの確保に失敗しました\n");
            ZR_FREE(file);
            return 0;
        }
    }
    file->requestEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // Starting signalled lets the first PostCommand pass its wait, as no earlier command exists to
    // finish.
    file->doneEvent = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    if (file->requestEvent != nullptr && file->doneEvent != nullptr)
        file->thread = CreateThread(nullptr, 0, ReaderThread, file, 0, &file->threadId);
    // The record was zeroed, so thread is also null when an event failed and CreateThread was
    // skipped; one test covers both cases.
    if (file->thread == nullptr) {
        FreeThreadParts(file);
        WriteLog("ファイルアクセス専用スレッドの作成に失敗しました\n");
        ZR_FREE(file);
        return 0;
    }
    SetThreadPriority(file->thread, THREAD_PRIORITY_LOWEST);
    // The thread is already running but sleeps until a request comes, so the path may be filled in
    // now, before the open command.
    strcpy(file->path, path);
    PostCommand(file, COMMAND_OPEN);
    // Opening waits for the thread even with the asynchronous flag, so a failure is known before a
    // handle is returned.
    WaitForSingleObject(file->doneEvent, INFINITE);
    if (file->openFailed) {
        WaitThreadExit(file->thread, 0);
        CloseHandle(file->thread);
        FreeThreadParts(file);
        WriteLog("ファイルのオープンに失敗しました\n");
        ZR_FREE(file);
        return 0;
    }
    return reinterpret_cast<FILEACCESS_HANDLE>(file);
}

static int WinClose(FILEACCESS_HANDLE handle)
{
    WINFILE* file = AsFile(handle);
    if (file == nullptr) return -1;
    if (!file->threaded) {
        const BOOL closed = CloseHandle(file->file);
        ZR_FREE(file);
        return closed ? 0 : -1;
    }
    // PostCommand first waits for a read still under way, so the buffer of an asynchronous read
    // must stay valid until then.
    PostCommand(file, COMMAND_EXIT);
    WaitForSingleObject(file->doneEvent, INFINITE);
    WaitThreadExit(file->thread, 1);
    CloseHandle(file->thread);
    FreeThreadParts(file);
    ZR_FREE(file);
    return 0;
}

static int64_t WinTell(FILEACCESS_HANDLE handle)
{
    WINFILE* file = AsFile(handle);
    return file != nullptr ? file->position : -1;
}

static int WinSeek(FILEACCESS_HANDLE handle, int64_t offset, int origin)
{
    WINFILE* file = AsFile(handle);
    if (file == nullptr) return -1;
    const int64_t target = DirectSeekTarget(file->position, file->size, offset, origin);
    if (file->threaded) {
        // Before the start no file position exists; the thread is not asked.
        if (target < 0) return -1;
        WaitForSingleObject(file->doneEvent, INFINITE); // the thread may still read the last target
        file->seekTarget = target;
        PostCommand(file, COMMAND_SEEK);
    } else {
        LONG high = static_cast<LONG>(target >> 32);
        // INVALID_SET_FILE_POINTER is also a valid low half, for example for target 0xFFFFFFFF.
        // Only a cleared and then changed last error tells failure from success.
        SetLastError(NO_ERROR);
        const DWORD low = SetFilePointer(file->file, static_cast<LONG>(target & 0xFFFFFFFF), &high, FILE_BEGIN);
        if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return -1;
    }
    // The logical position moves at once, even if the thread has yet to carry out the seek; a
    // failed seek leaves it and endFlag alone.
    file->position = target;
    file->endFlag = 0;
    return 0;
}

static size_t WinRead(void* buffer, size_t size, size_t count, FILEACCESS_HANDLE handle)
{
    WINFILE* file = AsFile(handle);
    if (file == nullptr || size == 0) return 0;
    // count goes in by address and may come back changed, so the byte count is worked out only
    // afterwards. A refusal sets the end flag and reads nothing.
    if (!FitReadToFileEnd(file->position, file->size, size, &count)) {
        file->endFlag = 1;
        return 0;
    }
    const size_t bytes = size * count;
    size_t result;
    if (file->threaded) {
        WaitForSingleObject(file->doneEvent, INFINITE); // the arguments belong to the thread until then
        file->readDestination = buffer;
        file->readPosition = file->position;
        file->readSize = static_cast<DWORD>(bytes);
        PostCommand(file, COMMAND_READ);
        // An asynchronous read returns before the data is there: the caller must keep buffer alive
        // and untouched until WinIsIdle returns 1.
        if (!file->async) WaitForSingleObject(file->doneEvent, INFINITE);
        result = count;
    } else {
        DWORD got = 0;
        // Only whole items count: 10 bytes read with a size of 4 give 2.
        result = ReadFile(file->file, buffer, static_cast<DWORD>(bytes), &got, nullptr) ? got / size : 0;
    }
    file->position += static_cast<int64_t>(bytes);
    return result;
}

static int WinEof(FILEACCESS_HANDLE handle)
{
    WINFILE* file = AsFile(handle);
    // The flag is raised by a refused read and cleared by a seek; the position itself is not
    // compared here.
    return file != nullptr && file->endFlag ? -1 : 0;
}

static int WinIsIdle(FILEACCESS_HANDLE handle)
{
    WINFILE* file = AsFile(handle);
    if (file == nullptr) return -1;
    if (!file->threaded) return 1;
    // A zero timeout only looks at the event, and being manual reset it stays signalled for later
    // waits.
    return WaitForSingleObject(file->doneEvent, 0) == WAIT_OBJECT_0 ? 1 : 0;
}

static BOOL SetCurrentDirectoryByPath(const char* path)
{
    if (!IsUtf8Mode()) return SetCurrentDirectoryA(path);
    wchar_t wide[MAX_PATH];
    return LibraryToWide(path, wide, MAX_PATH) >= 0 && SetCurrentDirectoryW(wide);
}

// The length written, as GetCurrentDirectory counts it (the size needed when
// the buffer is too small).
static DWORD GetCurrentDirectoryAsLibrary(DWORD size, char* buffer)
{
    if (!IsUtf8Mode()) return GetCurrentDirectoryA(size, buffer);
    wchar_t wide[MAX_PATH];
    const DWORD length = GetCurrentDirectoryW(MAX_PATH, wide);
    if (length == 0 || length >= MAX_PATH) return length;
    const int written = WideToLibrary(wide, static_cast<int>(length), buffer, static_cast<int>(size));
    return written >= 0 ? static_cast<DWORD>(written) : size;
}

static int WinChangeDir(const char* path) { return SetCurrentDirectoryByPath(path); }

static int WinGetDir(char* buffer) { return static_cast<int>(GetCurrentDirectoryAsLibrary(MAX_PATH, buffer)); }

static void FillFindInfo(FILEFINDINFO* info, const WIN32_FIND_DATAA* data)
{
    memset(info, 0, sizeof(*info));
    // One byte stays unused, and the memset above has made it the terminator.
    const size_t length = strnlen(data->cFileName, sizeof(info->Name) - 1);
    memcpy(info->Name, data->cFileName, length);
    info->DirFlag = (data->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0;
    info->Size = (static_cast<int64_t>(data->nFileSizeHigh) << 32) | data->nFileSizeLow;
    FileTimeToLocalDate((static_cast<uint64_t>(data->ftCreationTime.dwHighDateTime) << 32) |
                            data->ftCreationTime.dwLowDateTime,
                        &info->CreationTime);
    FileTimeToLocalDate((static_cast<uint64_t>(data->ftLastWriteTime.dwHighDateTime) << 32) |
                            data->ftLastWriteTime.dwLowDateTime,
                        &info->LastWriteTime);
}

// The wide result as the narrow one: the name in UTF-8 (cut before a
// character that would not fit), everything else as it is.
static void NarrowFindData(const WIN32_FIND_DATAW* wide, WIN32_FIND_DATAA* data)
{
    memset(data, 0, sizeof(*data));
    data->dwFileAttributes = wide->dwFileAttributes;
    data->ftCreationTime = wide->ftCreationTime;
    data->ftLastWriteTime = wide->ftLastWriteTime;
    data->nFileSizeHigh = wide->nFileSizeHigh;
    data->nFileSizeLow = wide->nFileSizeLow;
    WideToLibrary(wide->cFileName, -1, data->cFileName, sizeof(data->cFileName));
}

static HANDLE FindFirstByPath(const char* path, WIN32_FIND_DATAA* data)
{
    if (!IsUtf8Mode()) return FindFirstFileA(path, data);
    wchar_t widePath[MAX_PATH];
    WIN32_FIND_DATAW wide;
    if (LibraryToWide(path, widePath, MAX_PATH) < 0) return INVALID_HANDLE_VALUE;
    const HANDLE find = FindFirstFileW(widePath, &wide);
    if (find != INVALID_HANDLE_VALUE) NarrowFindData(&wide, data);
    return find;
}

static BOOL FindNextByPath(HANDLE find, WIN32_FIND_DATAA* data)
{
    if (!IsUtf8Mode()) return FindNextFileA(find, data);
    WIN32_FIND_DATAW wide;
    if (!FindNextFileW(find, &wide)) return FALSE;
    NarrowFindData(&wide, data);
    return TRUE;
}

static FILEFIND_HANDLE WinFindFirst(const char* path, FILEFINDINFO* info)
{
    WIN32_FIND_DATAA data;
    const HANDLE find = FindFirstByPath(path, &data);
    if (find == INVALID_HANDLE_VALUE) return -1;
    if (info != nullptr) FillFindInfo(info, &data);
    return reinterpret_cast<FILEFIND_HANDLE>(find);
}

static int WinFindNext(FILEFIND_HANDLE handle, FILEFINDINFO* info)
{
    WIN32_FIND_DATAA data;
    if (!FindNextByPath(reinterpret_cast<HANDLE>(handle), &data)) return -1;
    if (info != nullptr) FillFindInfo(info, &data);
    return 0;
}

static int WinFindClose(FILEFIND_HANDLE handle) { return FindClose(reinterpret_cast<HANDLE>(handle)) ? 0 : -1; }

// The entries are matched by position, so their order must follow FileAccessFuncs. WinClose,
// WinEof and WinIsIdle have the same signature, so the compiler would not notice a swap.
static const FileAccessFuncs WinFuncs = {
    WinOpen,   WinClose,     WinTell,   WinSeek,      WinRead,     WinEof,
    WinIsIdle, WinChangeDir, WinGetDir, WinFindFirst, WinFindNext, WinFindClose,
};

const FileAccessFuncs* GetDirectFileAccessFuncs() { return &WinFuncs; }

// ---- Platform pieces of the file layer --------------------------------------------------------------

int GetPlatformCurrentDir(char* buffer, size_t size)
{
    if (buffer == nullptr || size == 0) return -1;
    const DWORD length = GetCurrentDirectoryAsLibrary(static_cast<DWORD>(size), buffer);
    if (length == 0 || length >= size) {
        buffer[0] = 0;
        return -1;
    }
    return 0;
}

int SetPlatformCurrentDir(const char* path) { return SetCurrentDirectoryByPath(path) ? 0 : -1; }

void FileTimeToLocalDate(uint64_t fileTime, LOCALDATE* out)
{
    FILETIME utc, local;
    SYSTEMTIME system;
    utc.dwLowDateTime = static_cast<DWORD>(fileTime);
    utc.dwHighDateTime = static_cast<DWORD>(fileTime >> 32);
    // Clearing first means a time that cannot be converted leaves an all-zero date.
    memset(out, 0, sizeof(*out));
    if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &system)) return;
    out->Year = system.wYear;
    out->Mon = system.wMonth;
    out->Day = system.wDay;
    out->Hour = system.wHour;
    out->Min = system.wMinute;
    out->Sec = system.wSecond;
}

// ---- Folder listings ---------------------------------------------------------------------------------

// A library path in UTF-16 as the opens take it: the ANSI calls read it in
// the system code page, the wide calls of UTF-8 mode in UTF-8.
static int PathToWide(const char* path, wchar_t* out, int capacity)
{
    if (IsUtf8Mode()) return LibraryToWide(path, out, capacity);
    const int written = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path, -1, out, capacity);
    return written > 0 ? written - 1 : -1;
}

static int WideToPath(const wchar_t* text, int length, char* out, int capacity)
{
    if (IsUtf8Mode()) return WideToLibrary(text, length, out, capacity);
    BOOL lossy = FALSE;
    const int written = WideCharToMultiByte(CP_ACP, 0, text, length, out, capacity - 1, nullptr, &lossy);
    if (written <= 0 || lossy) return -1;
    out[written] = 0;
    return written;
}

static uint64_t FileTimeValue(const FILETIME& time)
{
    return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

int GetPlatformFolderStamp(const char* folder, uint64_t* stamp, uint64_t* now)
{
    wchar_t wide[MAX_PATH];
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (PathToWide(folder, wide, MAX_PATH) < 0 || !GetFileAttributesExW(wide, GetFileExInfoStandard, &data)) return -1;
    // A link's own time does not move when its target's entries change.
    if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return -1;
    FILETIME current;
    GetSystemTimeAsFileTime(&current);
    *stamp = FileTimeValue(data.ftLastWriteTime);
    *now = FileTimeValue(current);
    return 0;
}

int ListPlatformFolder(const char* folder, void (*add)(void* context, const char* name, int plainAscii), void* context)
{
    wchar_t pattern[MAX_PATH];
    const int length = PathToWide(folder, pattern, MAX_PATH - 2);
    if (length <= 0) return -1;
    int at = length;
    if (pattern[at - 1] != L'\\' && pattern[at - 1] != L'/') pattern[at++] = L'\\';
    pattern[at++] = L'*';
    pattern[at] = 0;
    WIN32_FIND_DATAW data;
    const HANDLE find = FindFirstFileW(pattern, &data);
    if (find == INVALID_HANDLE_VALUE) return -1;
    do {
        char name[MAX_PATH];
        int plain = 1;
        int i = 0;
        for (; data.cFileName[i] != 0 && i < MAX_PATH - 1; ++i) {
            if (data.cFileName[i] >= 0x80) plain = 0;
            name[i] = static_cast<char>(data.cFileName[i]);
        }
        name[i] = 0;
        add(context, plain ? name : nullptr, plain);
    } while (FindNextFileW(find, &data));
    const DWORD error = GetLastError();
    FindClose(find);
    return error == ERROR_NO_MORE_FILES ? 0 : -1;
}

int SplitPlatformFullPath(const char* path, char* folder, size_t folderSize, char* name, size_t nameSize)
{
    wchar_t wide[MAX_PATH], full[MAX_PATH];
    if (PathToWide(path, wide, MAX_PATH) < 0) return -1;
    const DWORD length = GetFullPathNameW(wide, MAX_PATH, full, nullptr);
    if (length == 0 || length >= MAX_PATH) return -1;
    int cut = static_cast<int>(length);
    while (cut > 0 && full[cut - 1] != L'\\' && full[cut - 1] != L'/') --cut;
    if (cut == 0 || cut == static_cast<int>(length) || length - cut >= nameSize) return -1;
    for (DWORD i = cut; i <= length; ++i) {
        if (full[i] >= 0x80) return -1;
        name[i - cut] = static_cast<char>(full[i]);
    }
    // A root keeps its separator (C:\); other folders lose it.
    const int folderLength = cut >= 2 && full[cut - 2] == L':' ? cut : cut - 1;
    return WideToPath(full, folderLength, folder, static_cast<int>(folderSize)) >= 0 ? 0 : -1;
}

// GetTempPath and GetTempFileName; in UTF-8 mode the name comes back in UTF-8.
static int MakeTempFileName(char* name)
{
    if (!IsUtf8Mode()) {
        char folder[MAX_PATH + 2];
        const DWORD length = GetTempPathA(256, folder);
        if (length == 0 || length >= 256) return -1;
        if (folder[length - 1] != '\\') strcat(folder, "\\");
        return GetTempFileNameA(folder, "tmp", 0, name) != 0 ? 0 : -1;
    }
    wchar_t folder[MAX_PATH + 2];
    const DWORD length = GetTempPathW(256, folder);
    if (length == 0 || length >= 256) return -1;
    if (folder[length - 1] != L'\\') lstrcatW(folder, L"\\");
    wchar_t wide[MAX_PATH];
    if (GetTempFileNameW(folder, L"tmp", 0, wide) == 0) return -1;
    if (WideToLibrary(wide, -1, name, MAX_PATH) >= 0) return 0;
    DeleteFileW(wide);
    return -1;
}

void* PlatformCreateTempFile(char* nameOut)
{
    char name[MAX_PATH];
    if (MakeTempFileName(name) != 0) return nullptr;
    char full[MAX_PATH];
    if (MakeFullPath(name, full, sizeof(full), nullptr) != 0) {
        DeleteFileByPath(name);
        return nullptr;
    }
    DeleteFileByPath(full);
    const HANDLE file = CreateFileByPath(full, GENERIC_WRITE, 0, CREATE_NEW);
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    if (nameOut != nullptr) strcpy(nameOut, full);
    return file;
}

int WriteTempFile(void* file, const void* data, size_t size)
{
    if (file == nullptr) return -1;
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        DWORD written = 0;
        // WriteFile takes a 32-bit count, so large data goes in pieces: 2.5 GiB becomes 1, 1 and
        // 0.5 GiB. A write of zero bytes counts as failure, or the loop might never end.
        const DWORD piece = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
        if (!WriteFile(static_cast<HANDLE>(file), bytes, piece, &written, nullptr) || written == 0) return -1;
        bytes += written;
        size -= written;
    }
    return 0;
}

int CloseTempFile(void* file)
{
    if (file == nullptr) return -1;
    // Closing does not delete the file; it stays on disk under the name CreateTempFile gave.
    return CloseHandle(static_cast<HANDLE>(file)) ? 0 : -1;
}

} // namespace Zorvik
