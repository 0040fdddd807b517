// ZrArchivePack: builds archives. The block compressor whose output
// DecompressBlock reads, and a writer that lays out a tree of directories and
// files in any version 0-6 with the keys of ZrArchiveFormat. The library
// itself only reads archives; the packer (tools/zrpack) and the tests build
// them through this module.
//
// Depends on ZrArchiveFormat and ZrMemory. Limits: a compressed file must fit
// in memory while it is packed and below 4 GiB (larger files are stored);
// versions 0-5 hold at most 4 GiB in all; names are at most 1023 bytes.
#ifndef ZR_ARCHIVE_PACK_H
#define ZR_ARCHIVE_PACK_H

#include <stddef.h>
#include <stdint.h>

namespace Zorvik {

// ---- Compressor ------------------------------------------------------------------

// Room that CompressBlock may need for inputSize bytes.
size_t CompressBlockBound(size_t inputSize);
// Compresses into one block (9-byte header included). level 1 (fast) to 9
// (thorough). Returns the block size, or -1 when the input is too large for a
// block, the room is too small or memory ran out.
int64_t CompressBlock(const void* input, size_t inputSize, void* out, size_t outCapacity, int level);

// ---- Writer --------------------------------------------------------------------------

enum { PACK_KEY_DERIVED = 0, PACK_KEY_FALLBACK = 1 };

struct ARCHIVE_PACK_OPTIONS {
    int Version;           // 0-6
    const char* KeyString; // null or empty: none
    int KeyKind;           // PACK_KEY_DERIVED, or PACK_KEY_FALLBACK for the second fixed key
    int Compress;          // 1: compress files where it pays (versions 2 and up)
    int Level;             // compressor level, 0 for the default
    uint32_t CodePage;     // written for versions 4 and up; 0 gives 932
};

// Win32 FILETIME values (100 ns since 1601, UTC).
struct PACK_TIMES {
    uint64_t Creation;
    uint64_t LastAccess;
    uint64_t LastWrite;
};

// Reads size bytes of a file at offset; 0, or -1 on failure.
typedef int (*PackReadRoutine)(void* user, uint64_t offset, void* buffer, size_t size);

// Where the archive goes: sequential writes plus one seek back to the start.
struct PACK_SINK {
    void* User;
    int (*Write)(void* user, const void* data, size_t size); // 0 or -1
    int (*SeekStart)(void* user, uint64_t position);         // 0 or -1
};

// Progress: called after each file with the bytes done and the total.
typedef void (*PackProgressRoutine)(void* user, uint64_t doneBytes, uint64_t totalBytes,
                                    int doneFiles, int totalFiles, const char* name);

struct ARCHIVE_PACKER;

ARCHIVE_PACKER* CreateArchivePacker(const ARCHIVE_PACK_OPTIONS* options);
void DeleteArchivePacker(ARCHIVE_PACKER* packer);
// The root directory is node 0. Names are in the archive's code page, one
// component each (no separators). Return the new node, or -1 (bad name,
// duplicate name, parent not a directory, out of memory).
int PackerAddDirectory(ARCHIVE_PACKER* packer, int parent, const char* name, const PACK_TIMES* times);
int PackerAddFile(ARCHIVE_PACKER* packer, int parent, const char* name, uint64_t size,
                  const PACK_TIMES* times, PackReadRoutine read, void* readUser);
// Writes the whole archive. 0, or -1 with a reason in the packer's error text.
int WriteArchive(ARCHIVE_PACKER* packer, const PACK_SINK* sink, PackProgressRoutine progress,
                 void* progressUser);
// The last error as English text ("" when none).
const char* GetPackerError(const ARCHIVE_PACKER* packer);
// How many files were stored compressed and the bytes in/out of the data area.
void GetPackerStats(const ARCHIVE_PACKER* packer, int* compressedFiles, uint64_t* rawBytes,
                    uint64_t* storedBytes);

} // namespace Zorvik

#endif
