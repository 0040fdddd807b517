// ZrArchive_: reading archive files (versions 0-6, both layouts): opening an
// archive from a file (streaming), from a caller's memory image or by
// preloading it, name lookup, streams over archived files, searching inside
// an archive, and the table of open archives with reference counts that the
// archive-aware file layer (ZrFile) uses, including the archives a program
// opens itself (public calls in Zorvik.h).
//
// Depends on ZrArchiveFormat (layout, keys, blocks), ZrFile (the base
// FileAccessFuncs the archive files are read through, FILEFINDINFO), ZrMemory,
// ZrLock. Every offset and size taken from an archive is checked against the
// head block or the archive's size before use; a bad archive fails to open or
// reads as an error. Lookups change an archive's current directory for a
// moment and are not locked: one thread opens inside one archive at a time.
#ifndef ZR_ARCHIVE__H
#define ZR_ARCHIVE__H

#include "ZrArchiveFormat.h"
#include "ZrFile.h"
#include "ZrLock.h"

#include <stddef.h>
#include <stdint.h>

namespace Zorvik {

enum { ARCHIVE_TABLE_SIZE = 4096, ARCHIVE_PATH_MAX = 1024, ARCFIND_PATTERN_MAX = 256 };

// A file entry, widened (Self: its offset in the file table).
struct ARC_FILE_ENTRY {
    uint64_t Self;
    uint64_t NameOffset;
    uint64_t Attributes;
    uint64_t CreationTime;
    uint64_t LastAccessTime;
    uint64_t LastWriteTime;
    uint64_t DataOffset;
    uint64_t DataSize;
    uint64_t StoredSize; // ARCHIVE_NOT_COMPRESSED when stored as is
};

// A directory entry, widened (Self: its offset in the directory table).
struct ARC_DIR_ENTRY {
    uint64_t Self;
    uint64_t EntryOffset;
    uint64_t ParentOffset; // ARCHIVE_NO_PARENT for the root
    uint64_t FileCount;
    uint64_t FirstFileOffset;
};

// One open archive; zeroed when closed.
struct ARCHIVE {
    int InUse;
    int OldLayout;
    ARCHIVE_HEADER Header;
    int CharSet;
    FILEACCESS_HANDLE File;        // streaming mode
    unsigned char* Image;          // memory modes
    unsigned char* HeadBlock;      // descrambled head block
    int HeadBlockOwned;            // 1: its own buffer
    uint64_t CurrentDir;           // offset in the directory table
    char Path[ARCHIVE_PATH_MAX];
    unsigned char ScrambleKey[ARCHIVE_KEY_SIZE];
    int MemoryMode;
    int CallerImage;
    uint64_t ImageSize;            // bytes of the archive (all modes)
    int Copied;
    int KeepScrambled;
    void* CallerImagePointer;
    int PreloadPending;
    FILEACCESS_HANDLE PreloadFile;
    int FileEntrySize;
    int DirEntrySize;
    // Names looked up by hash: per slot the hash and the file entry's index
    // + 1 (0 empty); null when the archive is small or its directories
    // overlap (the entries are then walked).
    uint32_t* NameIndex;
    uint32_t NameIndexMask;
};

// One archived file open for reading.
struct ARCSTREAM {
    ARCHIVE* Archive;
    ARC_FILE_ENTRY File;
    unsigned char* Decoded;        // the whole decompressed file (compressed files)
    unsigned char* Temp;           // the compressed block while it is read
    FILEACCESS_HANDLE Handle;      // the stream's own file (streaming mode)
    int EndFlag;
    int Failed;                    // the stored bytes could not be read or decoded
    uint64_t Position;             // in the uncompressed bytes
    int Async;
    int Pending;                   // 0 none, 1 block being read, 2 plain read in flight
    uint64_t PendingOffset;        // file offset of the pending read
    void* PendingDestination;
    size_t PendingSize;
};

// One search inside an archive.
struct ARCFIND {
    ARCHIVE* Archive;
    char Pattern[ARCFIND_PATTERN_MAX];
    ARC_DIR_ENTRY Directory;
    uint64_t NextIndex;            // 0 ".", 1 "..", then 2 + entry index
};

// ---- Archives --------------------------------------------------------------------

// keyString: null for none. Returns 0 or -1; a failed open leaves the ARCHIVE free.
int OpenArchiveFile(ARCHIVE* archive, const char* path, const char* keyString);
int OpenArchiveMemory(ARCHIVE* archive, void* image, size_t size, int copy, int keepScrambled,
                      const char* keyString, const char* pathName);
int PreloadArchiveFile(ARCHIVE* archive, const char* path, const char* keyString, int async);
int CloseArchive(ARCHIVE* archive);
// The memory image in a memory mode, else null.
void* GetArchiveImage(ARCHIVE* archive);
// A file's DataStart + DataOffset and DataSize (outs may be null). 0 or -1.
int LocateArchiveFile(ARCHIVE* archive, const char* path, int* offset, int* size);
// Changes the current directory by a path (".", "\\", "..", a\b). 0 or -1.
int ChangeArchiveDir(ARCHIVE* archive, const char* path);

// ---- Streams over archived files ------------------------------------------------------

int OpenArchiveStream(ARCSTREAM* stream, ARCHIVE* archive, const char* path, int async);
size_t ReadArchiveStream(ARCSTREAM* stream, void* buffer, size_t bytes);
int SeekArchiveStream(ARCSTREAM* stream, int64_t offset, int origin);
int64_t TellArchiveStream(ARCSTREAM* stream);
int EofArchiveStream(ARCSTREAM* stream);
int IsIdleArchiveStream(ARCSTREAM* stream);
int CloseArchiveStream(ARCSTREAM* stream);

// ---- Searching ------------------------------------------------------------------------

// Returns the search (freed with FindArchiveClose) or null when nothing matches.
ARCFIND* FindArchiveFirst(ARCHIVE* archive, const char* path, FILEFINDINFO* info);
int FindArchiveNext(ARCFIND* find, FILEFINDINFO* info);
int FindArchiveClose(ARCFIND* find);
// The pattern rule: '?' one byte, '*' up to the next pattern byte's first
// occurrence (no backtracking), double-byte characters compared as pairs.
int MatchArchivePattern(const char* pattern, const char* name, int charSet);

// ---- The archive table --------------------------------------------------------------------

int StartArchiveManager();
int StopArchiveManager();
int IsArchiveManagerStarted();
// The manager's critical section (guards the archive table, its counts and
// the file layer's open-file table).
LOCK_RECORD* GetArchiveManagerLock();
// Where an archive that is not open yet comes from. No image and no
// preload (or no record at all): streamed from the file at its path.
struct ARCHIVE_SOURCE {
    void* image;       // the archive in the program's memory
    size_t imageSize;
    int copy;          // the image is copied, not borrowed
    int keepScrambled;
    int preload;       // the file is read whole into memory
    int async;         // the preload runs on the loader
};

// The slot of the table that holds an archive for path (exact name), or -1;
// no reference is added and nothing is opened.
int FindArchiveSlot(const char* path);
// The slot index of an open archive for path (a reference is added), or -1.
int AcquireArchive(int indexHint, const char* path, const ARCHIVE_SOURCE* source);
// Drops one reference (never below 0).
void ReleaseArchive(int index);
ARCHIVE* GetArchiveOfSlot(int index);
int GetArchiveRefCount(int index);
void CloseIdleArchives();
// The archive key setting (Zorvik.h: SetArchiveKeyString); null when unset.
const char* GetArchiveKeyStringSetting();

} // namespace Zorvik

#endif
