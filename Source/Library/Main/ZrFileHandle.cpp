// ZrFileHandle: HTYPE_FILE handles and the program's file calls over them:
// files read through the current FileAccessFuncs (so also inside archives),
// copies of memory blocks, searches, and reading a whole file at once.
//
// Depends on ZrFile (FileAccessFuncs, memory streams), ZrHandle, ZrMemory.
// Limits: 0x8000 handles of all kinds together; a file's size is taken once
// at open, so a file that grows meanwhile reads only up to that size.
#include "ZrFile.h"

#include "ZrHandle.h"
#include "ZrHandleOrigin.h"
#include "ZrLog.h"
#include "ZrMemory.h"

#include <stdint.h>
#include <string.h>

namespace Zorvik {

// Turns files, copied memory blocks and searches into integer handles, each backed by one record
// that carries its kind. The opening calls make a record through NewRecord; later calls look it up
// through ReadableOf or RecordOf, so a handle of the wrong kind is refused before its fields are
// used. Reads and seeks go to the memory stream table or to the file operations copied at open.
// Closing goes through DeleteHandle, with DeleteFileHandleRecord registered to release what the
// record owns. InitFile must run before a handle can be made; LoadFileToMemory makes none.
enum { FILEHANDLE_MAX = 0x8000 };

// Record behind an HTYPE_FILE handle. A file keeps the operations it was
// opened with, so a program that installs other FileAccessFuncs later still
// closes it through the set that owns it.
struct FILEHANDLE {
    // Must stay first: DeleteFileHandleRecord casts the header pointer straight to the whole
    // record.
    HandleHeader Header;
    int Kind;
    FILEACCESS_HANDLE File;
    FileAccessFuncs Funcs;
    void* Memory;      // the copy behind a memory handle
    MEMSTREAM* Stream; // over Memory
    int64_t Size;      // -1 when the file's operations could not tell it
    FILEFIND_HANDLE Find;
};

static int FileLayerStarted;

// ---- Records ----------------------------------------------------------------------

static int DeleteFileHandleRecord(HandleHeader* header)
{
    FILEHANDLE* record = reinterpret_cast<FILEHANDLE*>(header);
    switch (record->Kind) {
    case FILEHANDLE_KIND_FILE:
        // Zero means that Open failed, so there is nothing to close; OpenFileForRead deletes its
        // handle in that state.
        if (record->File != 0) record->Funcs.Close(record->File);
        break;
    case FILEHANDLE_KIND_MEMORY:
        // The stream only points into Memory, so it is closed before the block it reads is freed.
        if (record->Stream != nullptr) CloseMemoryStream(record->Stream);
        ZR_FREE(record->Memory);
        break;
    case FILEHANDLE_KIND_FIND:
        if (record->Find != -1) record->Funcs.FindClose(record->Find);
        break;
    default: break;
    }
    record->File = 0;
    record->Stream = nullptr;
    record->Memory = nullptr;
    record->Find = -1;
    return 0;
}

int InitFile()
{
    if (FileLayerStarted) return -1;
    if (InitHandleType(HTYPE_FILE, sizeof(FILEHANDLE), FILEHANDLE_MAX, nullptr, DeleteFileHandleRecord,
                       "ファイル") != 0)
        return -1;
    ResetStreamFuncs();
    // Set only after registration succeeded, so a failed start can be tried again.
    FileLayerStarted = 1;
    return 0;
}

int TermFile()
{
    if (!FileLayerStarted) return -1;
    TerminateHandleType(HTYPE_FILE);
    FileLayerStarted = 0;
    return 0;
}

static FILEHANDLE* RecordOf(int handle, int kind)
{
    FILEHANDLE* record = GetHandleRecordOf<FILEHANDLE>(handle, HTYPE_FILE);
    return record != nullptr && record->Kind == kind ? record : nullptr;
}

// A file or memory handle: the two kinds that read.
static FILEHANDLE* ReadableOf(int handle)
{
    FILEHANDLE* record = GetHandleRecordOf<FILEHANDLE>(handle, HTYPE_FILE);
    if (record == nullptr || record->Kind == FILEHANDLE_KIND_FIND) return nullptr;
    return record;
}

// Makes a handle of the given kind and returns its record, or null when the layer is not started
// or no handle could be made. Find is set to -1 because the deleter would take 0 for a live
// search.
static FILEHANDLE* NewRecord(int kind, int* handle)
{
    *handle = FileLayerStarted ? CreateHandle(HTYPE_FILE, -1) : -1;
    FILEHANDLE* record = GetHandleRecordOf<FILEHANDLE>(*handle, HTYPE_FILE);
    if (record == nullptr) return nullptr;
    record->Kind = kind;
    record->Find = -1;
    return record;
}

// A file or search that is not there fails like any other call: the log names it.
static void LogOpenFailure(const char* fileName) { WriteLogF("ファイルのオープンに失敗しました : %s", fileName); }

// ---- Opening and closing -------------------------------------------------------------

int OpenFileForRead(const char* fileName)
{
    HandleOriginScope origin("OpenFileForRead", "%s", fileName != nullptr ? fileName : "");
    if (fileName == nullptr) return -1;
    int handle;
    FILEHANDLE* record = NewRecord(FILEHANDLE_KIND_FILE, &handle);
    if (record == nullptr) return -1;
    record->Funcs = *GetFileAccessFuncs();
    record->File = record->Funcs.Open(fileName, 0, 1, 0);
    if (record->File == 0) {
        DeleteHandle(handle);
        LogOpenFailure(fileName);
        return -1;
    }
    // A size of -1 does not fail the open: reads still work, while SeekFileHandle and
    // IsFileHandleAtEnd have their own paths for an unknown size.
    record->Size = MeasureFileSize(&record->Funcs, record->File);
    return handle;
}

int OpenMemoryForRead(const void* data, int64_t size)
{
    HandleOriginScope origin("OpenMemoryForRead", "%lld bytes", static_cast<long long>(size));
    // An empty block may come with a null pointer. The 32-bit limit matches Size and Position in
    // MEMSTREAM.
    if (size < 0 || (data == nullptr && size > 0) || static_cast<uint64_t>(size) > 0xFFFFFFFFull ||
        static_cast<uint64_t>(size) > SIZE_MAX)
        return -1;
    int handle;
    FILEHANDLE* record = NewRecord(FILEHANDLE_KIND_MEMORY, &handle);
    if (record == nullptr) return -1;
    // At least one byte is asked for, so a null result means failure even for an empty block.
    record->Memory = ZR_ALLOC(size > 0 ? static_cast<size_t>(size) : 1);
    if (record->Memory != nullptr) {
        if (size > 0) memcpy(record->Memory, data, static_cast<size_t>(size));
        record->Stream = OpenMemoryStream(record->Memory, static_cast<size_t>(size));
    }
    // Covers both failures, since without the copy the stream is never opened; the deleter then
    // cleans up.
    if (record->Stream == nullptr) {
        DeleteHandle(handle);
        return -1;
    }
    record->Size = size;
    return handle;
}

int CloseFileHandle(int fileHandle)
{
    if (ReadableOf(fileHandle) == nullptr) return -1;
    return DeleteHandle(fileHandle);
}

// ---- Reading -----------------------------------------------------------------------------

static int64_t TellOf(const FILEHANDLE* record)
{
    if (record->Kind == FILEHANDLE_KIND_MEMORY) return record->Stream->Position;
    return record->Funcs.Tell(record->File);
}

int64_t ReadFromFile(int fileHandle, void* buffer, int64_t size)
{
    FILEHANDLE* record = ReadableOf(fileHandle);
    if (record == nullptr || size < 0 || (buffer == nullptr && size > 0)) return -1;
    if (size == 0) return 0;
    // Where size_t has 32 bits, a request of 5000000000 bytes is cut to 4294967295, so callers
    // must go by the returned count.
    const size_t wanted = static_cast<uint64_t>(size) > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(size);
    if (record->Kind == FILEHANDLE_KIND_MEMORY)
        return static_cast<int64_t>(GetMemoryStreamFuncs()->Read(buffer, 1, wanted, record->Stream));
    return static_cast<int64_t>(record->Funcs.Read(buffer, 1, wanted, record->File));
}

// Works out an absolute target first and then seeks from the start, so both kinds obey the same
// bounds. In a 100-byte file, offset -10 from FILESEEK_END gives 90; a target of 100 is accepted
// and 101 is refused with the position unchanged.
int SeekFileHandle(int fileHandle, int64_t offset, int origin)
{
    FILEHANDLE* record = ReadableOf(fileHandle);
    if (record == nullptr) return -1;
    int64_t base;
    switch (origin) {
    case FILESEEK_SET: base = 0; break;
    case FILESEEK_CUR: base = TellOf(record); break;
    case FILESEEK_END: base = record->Size; break;
    default: return -1;
    }
    int64_t target;
    // A negative base means that Tell failed or the size is unknown, so seeking from the end needs
    // a known size.
    if (base < 0 || __builtin_add_overflow(base, offset, &target) || target < 0) return -1;
    if (record->Size >= 0 && target > record->Size) return -1;
    if (record->Kind == FILEHANDLE_KIND_MEMORY)
        return GetMemoryStreamFuncs()->Seek(record->Stream, target, FILESEEK_SET);
    return record->Funcs.Seek(record->File, target, FILESEEK_SET) == 0 ? 0 : -1;
}

int64_t TellFileHandle(int fileHandle)
{
    FILEHANDLE* record = ReadableOf(fileHandle);
    return record != nullptr ? TellOf(record) : -1;
}

int64_t GetFileHandleSize(int fileHandle)
{
    FILEHANDLE* record = ReadableOf(fileHandle);
    return record != nullptr ? record->Size : -1;
}

int IsFileHandleAtEnd(int fileHandle)
{
    FILEHANDLE* record = ReadableOf(fileHandle);
    if (record == nullptr) return -1;
    // Compares positions, so a 10-byte file counts as ended right after its tenth byte is read,
    // and an empty one from the start; no read past the end is needed first.
    if (record->Size >= 0) return TellOf(record) >= record->Size ? 1 : 0;
    return record->Funcs.Eof(record->File) != 0 ? 1 : 0;
}

// Returns the file's size. With a null buffer nothing is read, so a caller can ask for the size,
// allocate and call again. A buffer that is too small, a short read or an unknown size gives -1.
int64_t LoadFileToMemory(const char* fileName, void* buffer, int64_t bufferSize)
{
    if (fileName == nullptr) return -1;
    const FileAccessFuncs funcs = *GetFileAccessFuncs();
    const FILEACCESS_HANDLE file = funcs.Open(fileName, 0, 1, 0);
    if (file == 0) {
        LogOpenFailure(fileName);
        return -1;
    }
    int64_t size = MeasureFileSize(&funcs, file);
    if (size >= 0 && buffer != nullptr) {
        if (bufferSize < size || static_cast<uint64_t>(size) > SIZE_MAX) {
            size = -1;
        } else if (size > 0) {
            const size_t wanted = static_cast<size_t>(size);
            if (funcs.Read(buffer, 1, wanted, file) != wanted) size = -1;
        }
    }
    funcs.Close(file);
    return size;
}

// ---- Searching ----------------------------------------------------------------------------

int FindFileFirst(const char* path, FILEFINDINFO* info)
{
    HandleOriginScope origin("FindFileFirst", "%s", path != nullptr ? path : "");
    if (path == nullptr || !FileLayerStarted) return -1;
    const FileAccessFuncs funcs = *GetFileAccessFuncs();
    const FILEFIND_HANDLE find = funcs.FindFirst(path, info);
    if (find == -1) {
        WriteLogF("ファイルの検索に失敗しました : %s", path);
        return -1;
    }
    int handle;
    FILEHANDLE* record = NewRecord(FILEHANDLE_KIND_FIND, &handle);
    if (record == nullptr) {
        // The search was started before any record existed, so the deleter does not know it and it
        // must be closed here.
        funcs.FindClose(find);
        return -1;
    }
    record->Funcs = funcs;
    record->Find = find;
    return handle;
}

int FindFileNext(int findHandle, FILEFINDINFO* info)
{
    FILEHANDLE* record = RecordOf(findHandle, FILEHANDLE_KIND_FIND);
    if (record == nullptr) return -1;
    // Any nonzero result becomes -1, and the handle stays open until FindFileClose.
    return record->Funcs.FindNext(record->Find, info) == 0 ? 0 : -1;
}

int FindFileClose(int findHandle)
{
    if (RecordOf(findHandle, FILEHANDLE_KIND_FIND) == nullptr) return -1;
    return DeleteHandle(findHandle);
}

} // namespace Zorvik
