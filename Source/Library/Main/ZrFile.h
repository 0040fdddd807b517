// ZrFile: the file-access and stream layers that every file read of the
// library goes through.
//
// - FileAccessFuncs: twelve file-system operations. Two built-in sets: the
//   direct set (Windows/ZrFileWin.cpp on Win32, Posix/ZrFilePosix.cpp on the
//   host) and the archive-aware set, which serves a path such as
//   data\chara\a.bmp from the archive data.zra when that archive exists
//   (archive format and reading: ZrArchive_).
// - StreamFuncs / FileStream: six stream operations over an opaque state; the
//   default stream forwards to the current FileAccessFuncs, the memory stream
//   reads a caller's buffer (MEMSTREAM).
// - MakeFullPath, CreateTempFile, the HTYPE_FILE handle type.
//
// Depends on ZrMemory, ZrLog, ZrLock, ZrHandle (HTYPE_FILE). Limits: at most
// 0x8000 files open at once through the archive-aware set; paths are at most
// 260 bytes in the platform calls (1024 in the normaliser).
#ifndef ZR_FILE_H
#define ZR_FILE_H

#include <stddef.h>
#include <stdint.h>

namespace Zorvik {

// ---- Types -----------------------------------------------------------------

// A file handle of FileAccessFuncs: a 32-bit value on the Win32 target (a
// pointer or an open-file slot); 0 means failure for Open.
typedef uintptr_t FILEACCESS_HANDLE;
// A search handle of FileAccessFuncs.FindFirst; -1 when nothing matched.
typedef intptr_t FILEFIND_HANDLE;

enum { FILEPATH_MAX = 260, FULLPATH_MAX = 1024 };

// Seek origins, as the C library numbers them.
enum { FILESEEK_SET = 0, FILESEEK_CUR = 1, FILESEEK_END = 2 };

// Local time, as FileTimeToLocalFileTime + FileTimeToSystemTime give it.
struct LOCALDATE {
    int Year;
    int Mon; // 1-12
    int Day;
    int Hour;
    int Min;
    int Sec;
};

// One search result.
struct FILEFINDINFO {
    char Name[FILEPATH_MAX]; // without its directory
    int DirFlag;             // 1 for a directory
    int64_t Size;
    LOCALDATE CreationTime;
    LOCALDATE LastWriteTime;
};

// The twelve operations, in the table's layout (a caller-supplied table has
// exactly this layout; fill it by member name).
struct FileAccessFuncs {
    // path, use-cache flag, reserved (callers pass 1), asynchronous flag.
    FILEACCESS_HANDLE (*Open)(const char* path, int useCache, int reserved, int async);
    int (*Close)(FILEACCESS_HANDLE handle);
    int64_t (*Tell)(FILEACCESS_HANDLE handle);
    int (*Seek)(FILEACCESS_HANDLE handle, int64_t offset, int origin);
    // Returns the number of whole elements read.
    size_t (*Read)(void* buffer, size_t size, size_t count, FILEACCESS_HANDLE handle);
    int (*Eof)(FILEACCESS_HANDLE handle);
    int (*IsIdle)(FILEACCESS_HANDLE handle);
    int (*ChangeDir)(const char* path);
    // buffer holds at least FILEPATH_MAX bytes.
    int (*GetDir)(char* buffer);
    FILEFIND_HANDLE (*FindFirst)(const char* path, FILEFINDINFO* info);
    int (*FindNext)(FILEFIND_HANDLE handle, FILEFINDINFO* info);
    int (*FindClose)(FILEFIND_HANDLE handle);
};

// The six stream operations over an opaque state.
struct StreamFuncs {
    int64_t (*Tell)(void* state);
    int (*Seek)(void* state, int64_t offset, int origin);
    size_t (*Read)(void* buffer, size_t size, size_t count, void* state);
    int (*Eof)(void* state);
    int (*IsIdle)(void* state);
    int (*Close)(void* state);
};

// A stream: its operations (copied by value) and the state they work on.
struct FileStream {
    StreamFuncs Funcs;
    void* State;
};

// State of a memory stream over a caller's bytes (not owned).
struct MEMSTREAM {
    const unsigned char* Data;
    uint32_t Size;
    uint32_t Position;
    int EndFlag; // 1 after a read at the end; cleared by other reads and seeks
};

// ---- File-access table -----------------------------------------------------

// Non-null: copies the caller's twelve operations. Null: installs the
// archive-aware set, or the direct set when archives are switched off. 0.
int SetFileAccessFuncs(const FileAccessFuncs* funcs);
const FileAccessFuncs* GetFileAccessFuncs();
// The built-in sets (the direct set is the platform binding's).
const FileAccessFuncs* GetDirectFileAccessFuncs();
const FileAccessFuncs* GetArchiveFileAccessFuncs();

// File-layer settings (public setters in Zorvik.h).
int GetUseArchive();
int GetLooseFileFirst();
// The archive extension without the dot: the setting, or "ZRA" when empty.
const char* GetArchiveExtension();

// The set that the archive-aware set builds on (loose files and the archive
// files themselves): the direct set unless replaced; null restores it.
const FileAccessFuncs* GetBaseFileAccessFuncs();
void SetBaseFileAccessFuncs(const FileAccessFuncs* funcs);
// Character set of file names (the library's, Shift-JIS rule by default).
int GetFileNameCharSet();

// ---- Streams ---------------------------------------------------------------

const StreamFuncs* GetDefaultStreamFuncs();
const StreamFuncs* GetMemoryStreamFuncs();

// A memory stream state over size bytes at data (null when the allocation
// fails or size exceeds 32 bits). Position 0, end flag 0.
MEMSTREAM* OpenMemoryStream(const void* data, size_t size);
// Frees the state; the caller's bytes are untouched. 0.
int CloseMemoryStream(void* state);

// Convenience openers for loaders. OpenFileToStream opens path with the
// current FileAccessFuncs.Open and pairs it with the default stream;
// OpenMemoryToStream pairs a memory stream with the memory stream table.
// 0 or -1 (the stream is zeroed on failure). Close with CloseFileStream.
int OpenFileToStream(FileStream* stream, const char* path, int useCache, int async);
int OpenMemoryToStream(FileStream* stream, const void* data, size_t size);
int CloseFileStream(FileStream* stream);

// ---- Paths -----------------------------------------------------------------

// Writes the absolute, normalised form of path into out (outSize bytes).
// baseDir: where relative paths start; null takes FileAccessFuncs.GetDir.
// 0, or -1 when the result does not fit (out is then empty).
int MakeFullPath(const char* path, char* out, size_t outSize, const char* baseDir);
// The archive flavour: current directory of the platform, upper-cased, only
// backslashes in the result. 0 or -1 as above.
int MakeArchiveFullPath(const char* path, char* out, size_t outSize);

// ---- Temporary files (platform binding) -------------------------------------

// Creates a new empty file in the user's temporary folder, open for writing.
// Returns an opaque file (a Win32 HANDLE on Windows) or null; nameOut
// (FILEPATH_MAX bytes) receives its full path when non-null.
void* CreateTempFile(char* nameOut);
// Writes to / closes a file from CreateTempFile. 0 or -1.
int WriteTempFile(void* file, const void* data, size_t size);
int CloseTempFile(void* file);

// ---- Platform binding services used by the file and archive layers ----------

// The process's current directory as the platform reports it (on the host:
// a virtual drive "Z:" before a backslash path). 0 or -1.
int GetPlatformCurrentDir(char* buffer, size_t size);
int SetPlatformCurrentDir(const char* path);
// A Win32 FILETIME (100 ns units since 1601, UTC) as a local date.
void FileTimeToLocalDate(uint64_t fileTime, LOCALDATE* out);

// ---- HTYPE_FILE handles ------------------------------------------------------

// Record behind an HTYPE_FILE handle (after the common handle header).
enum { FILEHANDLE_KIND_FILE = 0, FILEHANDLE_KIND_MEMORY = 1 };

// Registers HTYPE_FILE (0x8000 handles, "ファイル") and fills the stream
// tables. -1 when already started.
int InitFile();
// Deletes every HTYPE_FILE handle. -1 when not started.
int TermFile();

// A handle over a file opened through FileAccessFuncs.Open, or over a copy
// of a memory block. Handle or -1.
int CreateFileHandleFromPath(const char* path);
int CreateFileHandleFromMemory(const void* data, size_t size);
// The stream operations on an HTYPE_FILE handle; -1 for an invalid handle.
int64_t FileHandleTell(int handle);
int FileHandleSeek(int handle, int64_t offset, int origin);
int64_t FileHandleRead(int handle, void* buffer, size_t bytes);
int FileHandleEof(int handle);
int DeleteFileHandle(int handle);

// ---- Library start and end -----------------------------------------------------

// Records the current directory (FileAccessFuncs.GetDir) as the start
// directory. 0 or -1.
int RecordStartDirectory();
const char* GetStartDirectory();
// Changes back to the recorded start directory (FileAccessFuncs.ChangeDir).
int RestoreStartDirectory();

} // namespace Zorvik

#endif
