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

#include <Zorvik.h>

#include <stddef.h>
#include <stdint.h>

namespace Zorvik {

// ---- Types -----------------------------------------------------------------

// The public types (FileAccessFuncs, StreamFuncs, FileStream, FILEFINDINFO,
// LOCALDATE, seek origins, FILEPATH_MAX) are in Zorvik.h.
enum { FULLPATH_MAX = 1024 };

// State of a memory stream over a caller's bytes (not owned).
struct MEMSTREAM {
    const unsigned char* Data;
    uint32_t Size;
    uint32_t Position;
    int EndFlag; // 1 after a read at the end; cleared by other reads and seeks
};

// ---- File-access table -----------------------------------------------------

// SetFileAccessFuncs / GetFileAccessFuncs are public (Zorvik.h).
// The archive-aware set (the direct set is the binding's, ZrFilePlatform.h).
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

// GetDefaultStreamFuncs / GetMemoryStreamFuncs are public (Zorvik.h).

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
// Opens path through funcs and reads it through them for the stream's whole
// life, whatever FileAccessFuncs are installed meanwhile (a queued load).
int OpenFileToStreamThrough(FileStream* stream, const FileAccessFuncs* funcs, const char* path);
int CloseFileStream(FileStream* stream);

// Stream operations every reader shares. The size (seek to the end, tell),
// leaving the stream at its start; -1 when the stream cannot tell.
int64_t GetStreamSize(FileStream* stream);
// 0 when exactly size bytes were read, else -1.
int ReadStreamExact(FileStream* stream, void* buffer, size_t size);
int SeekStream(FileStream* stream, int64_t position);
// A file's size through its own operations, the position back at 0; -1
// when it cannot tell.
int64_t MeasureFileSize(const FileAccessFuncs* funcs, FILEACCESS_HANDLE file);

// ---- Paths -----------------------------------------------------------------

// MakeFullPath is public (Zorvik.h). The archive flavour: current directory of the platform, upper-cased, only
// backslashes in the result. 0 or -1 as above.
int MakeArchiveFullPath(const char* path, char* out, size_t outSize);
// While on (for the calling thread), a loose open through the archive-aware
// set first looks its name up in the folder's listing and fails at once when
// the folder surely has no such entry: for names the library made up, such as
// an image's "_a" companion. Returns the previous setting.
int SetGuessedNameLookup(int on);

// ---- HTYPE_FILE handles ------------------------------------------------------

// Record kinds behind an HTYPE_FILE handle (after the common handle header):
// a file opened through FileAccessFuncs.Open, a copy of a memory block, or a
// search of FileAccessFuncs.FindFirst.
enum { FILEHANDLE_KIND_FILE = 0, FILEHANDLE_KIND_MEMORY = 1, FILEHANDLE_KIND_FIND = 2 };

// Registers HTYPE_FILE (0x8000 handles, "ファイル") and fills the stream
// tables. -1 when already started.
int InitFile();
// Deletes every HTYPE_FILE handle. -1 when not started.
int TermFile();
// Puts the built-in stream tables back (InitFile does it too).
void ResetStreamFuncs();

// ---- Library start and end -----------------------------------------------------

// Records the current directory (FileAccessFuncs.GetDir) as the start
// directory. 0 or -1.
int RecordStartDirectory();
const char* GetStartDirectory();
// Changes back to the recorded start directory (FileAccessFuncs.ChangeDir).
int RestoreStartDirectory();

} // namespace Zorvik

#endif
