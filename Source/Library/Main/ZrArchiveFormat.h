// ZrArchiveFormat: what the archive reader (ZrArchive_) and the archive
// packer (tools/zrpack through ZrArchivePack) must agree on: layout constants,
// the scramble key and its derivation, the fixed fallback key, the
// double-byte rule of the names, the search form of a name (NAMEKEY) and the
// compressed block format (DecompressBlock; the compressor is in
// ZrArchivePack).
//
// Depends on nothing but the C library. The key constants below are part of
// the file format: archives built by any tool use the same ones. They scramble
// data, they protect nothing.
#ifndef ZR_ARCHIVE_FORMAT_H
#define ZR_ARCHIVE_FORMAT_H

#include <stddef.h>
#include <stdint.h>

namespace Zorvik {

enum {
    ARCHIVE_VERSION_MAX = 6,
    ARCHIVE_VERSION_NEW_LAYOUT = 6,  // 64-bit offsets and sizes from here on
    ARCHIVE_VERSION_CODEPAGE = 4,    // CodePage field from here on
    ARCHIVE_VERSION_COMPRESS = 2,    // StoredSize field from here on
    ARCHIVE_VERSION_SPLIT_SCRAMBLE = 5, // head block and files scrambled apart

    ARCHIVE_HEADER_SIZE_V0 = 24,
    ARCHIVE_HEADER_SIZE_V4 = 28,
    ARCHIVE_HEADER_SIZE_V6 = 48,
    ARCHIVE_HEADER_SIZE_MAX = 48,

    ARCHIVE_FILE_ENTRY_SIZE_V0 = 40,
    ARCHIVE_FILE_ENTRY_SIZE_V2 = 44,
    ARCHIVE_FILE_ENTRY_SIZE_V6 = 64,
    ARCHIVE_DIR_ENTRY_SIZE_OLD = 16,
    ARCHIVE_DIR_ENTRY_SIZE_NEW = 32,

    ARCHIVE_ATTRIBUTE_DIRECTORY = 0x10,
    ARCHIVE_KEY_SIZE = 12,
    NAMEKEY_BYTES_MAX = 1024,

    COMPRESS_HEADER_SIZE = 9,
    COMPRESS_MIN_MATCH = 4,
    COMPRESS_MAX_MATCH = 8195,
    COMPRESS_MAX_DISTANCE = 16777216,
    // One 4-byte match token yields at most 8195 bytes: no valid block
    // expands by more than this factor, so larger claims are refused.
    COMPRESS_MAX_RATIO = 2049
};

// The signature "ZR" as the first two bytes.
const unsigned char ARCHIVE_SIGNATURE_0 = 'Z';
const unsigned char ARCHIVE_SIGNATURE_1 = 'R';
// StoredSize of a file kept uncompressed (all ones in either width).
const uint64_t ARCHIVE_NOT_COMPRESSED = ~0ULL;
const uint64_t ARCHIVE_NO_PARENT = ~0ULL;

// The header of either layout, widened.
struct ARCHIVE_HEADER {
    uint16_t Version;
    uint32_t HeadSize;
    uint64_t DataStart;
    uint64_t NameTableStart;
    uint64_t FileTableStart;
    uint64_t DirTableStart;
    uint64_t CodePage;
};

int ArchiveHeaderSize(int version);
int ArchiveFileEntrySize(int version);
int ArchiveDirEntrySize(int version);
// Parses a descrambled header (at least ArchiveHeaderSize bytes). 0 or -1.
int ParseArchiveHeader(const unsigned char* bytes, size_t size, ARCHIVE_HEADER* header);
// Writes the header in its version's layout; returns its size.
int WriteArchiveHeader(const ARCHIVE_HEADER* header, unsigned char* out);

// ---- Keys and scrambling ------------------------------------------------------

// Key string (null or empty: none) -> the 12-byte key through the per-byte
// transforms.
void DeriveScrambleKey(const char* keyString, unsigned char key[ARCHIVE_KEY_SIZE]);
// The second fixed key, all bytes equal, used without the transforms.
void GetFallbackScrambleKey(unsigned char key[ARCHIVE_KEY_SIZE]);
// XORs byte i with key[(position + i) mod 12]. Its own inverse.
void ApplyScramble(void* bytes, size_t count, uint64_t position, const unsigned char key[ARCHIVE_KEY_SIZE]);

// Where a range starts in the key stream: versions 0-4 scramble the whole
// file by absolute offset; 5 and 6 scramble the head block from 0 and each
// file from its DataSize.
uint64_t ArchiveHeadScramblePosition(int version, uint64_t nameTableStart);
uint64_t ArchiveFileScramblePosition(int version, uint64_t absoluteOffset, uint64_t dataSize,
                                     uint64_t offsetInFile);

// ---- Names ------------------------------------------------------------------------

// Character-set code of the names: 1 Shift-JIS, 2 Korean, 3 Big5, 4 GB2312,
// 0 (Shift-JIS rule) for anything else and for versions below 4.
int ArchiveCharSetFromCodePage(uint64_t codePage, int version);
int ArchiveCodePageFromCharSet(int charSet);

// Search form of one path component.
struct NAMEKEY {
    unsigned char Name[NAMEKEY_BYTES_MAX]; // upper-cased, zero-padded to Units * 4
    uint16_t Parity;                        // 16-bit wrapping byte sum
    uint16_t Units;                         // (length + 4) / 4
    uint32_t Length;                        // bytes before the padding
};

// Builds the key from text up to a zero byte, '\\' or '/'. *end (may be
// null) receives where the component stopped. -1 when the component is too
// long for a key (1024 bytes with its padding).
int BuildNameKey(const char* text, int charSet, NAMEKEY* key, const char** end);

// ---- Compressed blocks ----------------------------------------------------------------

// The block's output size from its header (no checks).
uint32_t CompressedBlockOutputSize(const void* block);
// Expands a block whose header is trusted: the output size and block size in
// its 9-byte header bound every read and write. With a null destination only
// the output size is returned.
uint32_t DecompressBlock(const void* block, void* destination);
// Expands a block of untrusted origin. available: bytes readable at block;
// destinationSize: room at destination. Returns the output size, or -1 when
// the header does not fit the room, a token runs off the input, a match
// reaches before the output's start, or the output size is not met exactly.
int64_t DecompressBlockChecked(const void* block, size_t available, void* destination,
                               size_t destinationSize);

} // namespace Zorvik

#endif
