// ZrArchive_: the archive reader and the archive table. Depends on
// ZrArchiveFormat, ZrFile (base FileAccessFuncs, FILEFINDINFO, local dates),
// ZrMemory, ZrLock, ZrPlatform (sleeping while a read is pending).
//
// Untrusted numbers: every table offset is checked against the head block,
// every data range against the archive's size, sizes are widened to 64 bits
// before they are added or multiplied, and nothing is allocated from a size
// that the archive's own length does not bound.
#include "ZrArchive_.h"
#include "ZrFolderNames.h"

#include "ZrFilePlatform.h"
#include "ZrMemory.h"
#include "ZrPlatform.h"
#include "ZrString.h"

#include <stdlib.h>
#include <string.h>

namespace Zorvik {

// ---- Module state -------------------------------------------------------------------

struct ARCHIVESLOT {
    // Number of holders. A slot at zero stays in the table with its archive open, ready for the
    // next acquire, until CloseIdleArchives or a program open of the same path closes it.
    int RefCount;
    int ProgramHeld; // the program opened it and holds one of the references
    ARCHIVE Archive;
    // The name the table searches by, compared byte for byte with strcmp. Two spellings of one
    // file are two entries, which is why ProgramArchivePath settles the spelling before a
    // program's archive is looked up.
    char Path[ARCHIVE_PATH_MAX];
};

// The index into this array is the handle given to callers. The slots are separate allocations, so
// an ARCHIVE keeps its address for as long as its slot lives; streams and searches hold pointers
// to it.
static ARCHIVESLOT* ArchiveSlots[ARCHIVE_TABLE_SIZE];
static int ManagerStarted;
static LOCK_RECORD ManagerLock;
static char KeyStringSetting[ARCHIVE_KEY_SIZE + 1];

// ---- Small helpers -----------------------------------------------------------------------

static uint64_t LoadField(const unsigned char* p, int width)
{
    uint64_t value = 0;
    // Little-endian, so the loop runs from the highest byte down. With width 2 the bytes 34 12
    // give 0x12 first, then 0x12 << 8 | 0x34 = 0x1234. The width may be 2, 4 or 8, and the result
    // is widened to 64 bits.
    for (int i = width - 1; i >= 0; --i) value = (value << 8) | p[i];
    return value;
}

static const FileAccessFuncs* Base() { return GetBaseFileAccessFuncs(); }

// All or nothing: a short read counts as a failure, so callers don't handle partial tables. The
// offset is checked first because Seek takes a signed 64-bit value and a larger one would turn
// negative.
static int ReadAt(FILEACCESS_HANDLE file, uint64_t offset, void* buffer, size_t size)
{
    if (offset > static_cast<uint64_t>(INT64_MAX)) return -1;
    if (Base()->Seek(file, static_cast<int64_t>(offset), FILESEEK_SET) != 0) return -1;
    // An empty request succeeds without reaching Read, which lets a head block of zero bytes pass
    // this step and be judged by the checks that follow.
    if (size == 0) return 0;
    return Base()->Read(buffer, 1, size, file) == size ? 0 : -1;
}

static int IsSeparator(unsigned char c) { return c == '\\' || c == '/'; }

static int IsCompressed(const ARCHIVE* archive, const ARC_FILE_ENTRY* file)
{
    // Both tests are needed. Versions before compression have no stored size field, and later ones
    // mark a plain file with the ARCHIVE_NOT_COMPRESSED value in that field.
    return archive->Header.Version >= ARCHIVE_VERSION_COMPRESS && file->StoredSize != ARCHIVE_NOT_COMPRESSED;
}

static uint64_t StoredBytes(const ARCHIVE* archive, const ARC_FILE_ENTRY* file)
{
    return IsCompressed(archive, file) ? file->StoredSize : file->DataSize;
}

// ---- Tables ----------------------------------------------------------------------------------

// Is [start + offset, + size) inside the head block?
static int InHead(const ARCHIVE* archive, uint64_t start, uint64_t offset, uint64_t size)
{
    const uint64_t head = archive->Header.HeadSize;
    // Each subtraction is made only after the test before it has shown that it can't wrap, and
    // nothing is added. With head 100 and start 60, offset 30 and size 10 pass (30 <= 40, 10 <=
    // 10), while size 11 fails. A sum of huge values from the archive could wrap round to a small
    // number and pass.
    return start <= head && offset <= head - start && size <= head - start - offset;
}

static int GetFileEntry(const ARCHIVE* archive, uint64_t offset, ARC_FILE_ENTRY* entry)
{
    const uint64_t start = archive->Header.FileTableStart;
    // The only range check for the whole entry. FileEntrySize was chosen from the version, so the
    // field reads below stay inside the head block once this holds.
    if (!InHead(archive, start, offset, static_cast<uint64_t>(archive->FileEntrySize))) return -1;
    const unsigned char* p = archive->HeadBlock + start + offset;
    // Old entries use 4-byte fields and new ones 8-byte fields, but the three times are 8 bytes in
    // both. Old offsets are name 0, attributes 4, times 8, 16 and 24, data 32, size 36, stored 40.
    // New ones are 0, 8, 16, 24, 32, 40, 48 and 56.
    const int width = archive->OldLayout ? 4 : 8;
    const int timeBase = archive->OldLayout ? 8 : 16;
    const int dataBase = archive->OldLayout ? 32 : 40;
    entry->Self = offset;
    entry->NameOffset = LoadField(p, width);
    entry->Attributes = LoadField(p + width, width);
    entry->CreationTime = LoadField(p + timeBase, 8);
    entry->LastAccessTime = LoadField(p + timeBase + 8, 8);
    entry->LastWriteTime = LoadField(p + timeBase + 16, 8);
    entry->DataOffset = LoadField(p + dataBase, width);
    entry->DataSize = LoadField(p + dataBase + width, width);
    entry->StoredSize = ARCHIVE_NOT_COMPRESSED;
    if (archive->Header.Version >= ARCHIVE_VERSION_COMPRESS) {
        entry->StoredSize = LoadField(p + dataBase + 2 * width, width);
        // The 4-byte form of the marker has to be turned into the constant that IsCompressed
        // compares with. Left as read, a plain file would look like a compressed one with
        // 4294967295 stored bytes.
        if (archive->OldLayout && entry->StoredSize == 0xFFFFFFFFull) entry->StoredSize = ARCHIVE_NOT_COMPRESSED;
    }
    return 0;
}

// Reads a directory entry by its byte offset in the directory table, not by an index. The four
// fields lie one width apart: 0, 4, 8, 12 in the old layout and 0, 8, 16, 24 in the new. Self
// keeps the offset, because the name index and the root test identify a directory by it.
static int GetDirEntry(const ARCHIVE* archive, uint64_t offset, ARC_DIR_ENTRY* entry)
{
    const uint64_t start = archive->Header.DirTableStart;
    if (!InHead(archive, start, offset, static_cast<uint64_t>(archive->DirEntrySize))) return -1;
    const unsigned char* p = archive->HeadBlock + start + offset;
    const int width = archive->OldLayout ? 4 : 8;
    entry->Self = offset;
    entry->EntryOffset = LoadField(p, width);
    entry->ParentOffset = LoadField(p + width, width);
    if (archive->OldLayout && entry->ParentOffset == 0xFFFFFFFFull) entry->ParentOffset = ARCHIVE_NO_PARENT;
    entry->FileCount = LoadField(p + 2 * width, width);
    entry->FirstFileOffset = LoadField(p + 3 * width, width);
    return 0;
}

// The directory's entries must lie wholly in the file table.
static int CheckChildren(const ARCHIVE* archive, const ARC_DIR_ENTRY* directory)
{
    const uint64_t start = archive->Header.FileTableStart;
    const uint64_t size = archive->FileEntrySize;
    // The count is bounded by a division first, so the product on the next line can't overflow.
    // With 800 bytes after the table start and entries of 44 bytes, a count above 18 is refused.
    // The subtraction relies on AcceptHeader having refused a table start beyond the head block.
    if (directory->FileCount > (archive->Header.HeadSize - start) / size) return -1;
    return InHead(archive, start, directory->FirstFileOffset, directory->FileCount * size) ? 0 : -1;
}

// The search name of an entry: its units, parity and bytes. Null when the
// name entry runs off the head block.
static const unsigned char* GetSearchName(const ARCHIVE* archive, uint64_t nameOffset, unsigned int* units,
                                          unsigned int* parity)
{
    // A name entry is two bytes of units, two bytes of parity, then units * 4 bytes of search
    // name, with the name in its own case behind it. The four leading bytes must be inside the
    // head block before the length in them can be read and checked in turn.
    if (!InHead(archive, 0, nameOffset, 4)) return nullptr;
    const unsigned char* p = archive->HeadBlock + nameOffset;
    *units = static_cast<unsigned int>(LoadField(p, 2));
    *parity = static_cast<unsigned int>(LoadField(p + 2, 2));
    if (!InHead(archive, 0, nameOffset + 4, *units * 4ull)) return nullptr;
    return p + 4;
}

static int NameEquals(const ARCHIVE* archive, const ARC_FILE_ENTRY* entry, const NAMEKEY* key)
{
    unsigned int units, parity;
    const unsigned char* name = GetSearchName(archive, entry->NameOffset, &units, &parity);
    // Units and parity are compared before any name byte. Equal units also fix the length of the
    // comparison, so the loop reads no further than the name range that GetSearchName checked.
    if (name == nullptr || units != key->Units || parity != key->Parity) return 0;
    for (unsigned int i = 0; i < units * 4; i += 4)
        if (memcmp(name + i, key->Name + i, 4) != 0) return 0;
    return 1;
}

// Copies a bounded string out of the head block (cut to fit out).
static void CopyHeadString(const ARCHIVE* archive, uint64_t offset, uint64_t limit, char* out, size_t outSize)
{
    size_t length = 0;
    const uint64_t head = archive->Header.HeadSize;
    // Four things end the copy: the head block's end, the caller's limit, a full buffer and a zero
    // byte. The bound on the head block comes first so that the byte is read only when it exists,
    // and length + 1 keeps a place for the terminator. outSize must be at least 1.
    while (offset + length < head && length < limit && length + 1 < outSize &&
           archive->HeadBlock[offset + length] != 0) {
        out[length] = static_cast<char>(archive->HeadBlock[offset + length]);
        ++length;
    }
    out[length] = 0;
}

// The entry's name in its own case.
static void GetOwnName(const ARCHIVE* archive, const ARC_FILE_ENTRY* entry, char* out, size_t outSize)
{
    unsigned int units, parity;
    out[0] = 0;
    if (GetSearchName(archive, entry->NameOffset, &units, &parity) == nullptr) return;
    // The own-case name follows the search name. For a name entry at offset 100 with 3 units it
    // starts at 100 + 4 + 12 = 116. The limit is left open here, so the zero byte, the head
    // block's end or the buffer size stops the copy.
    CopyHeadString(archive, entry->NameOffset + 4 + units * 4ull, ~0ull, out, outSize);
}

// ---- Name index ------------------------------------------------------------------------------

enum { NAME_INDEX_MIN_ENTRIES = 64 };

// FNV-1a over the directory, the kind and the search name.
static uint32_t NameHash(uint64_t directory, int isDirectory, unsigned int units, unsigned int parity,
                         const unsigned char* name)
{
    uint32_t hash = 2166136261u;
    auto mix = [&hash](uint32_t value) {
        for (int i = 0; i < 4; ++i, value >>= 8) hash = (hash ^ (value & 0xFF)) * 16777619u;
    };
    mix(static_cast<uint32_t>(directory));
    mix(static_cast<uint32_t>(directory >> 32));
    // Kind in bit 0, parity from bit 8 and the low byte of units from bit 24. Units above 255 lose
    // their high bits here, which can only cause more equal hashes: both users of the hash compare
    // the real names afterwards.
    mix(static_cast<uint32_t>(isDirectory) | parity << 8 | units << 24);
    for (unsigned int i = 0; i < units * 4; ++i) hash = (hash ^ name[i]) * 16777619u;
    return hash | 1; // 0 marks an empty slot
}

static uint64_t DirTableEntries(const ARCHIVE* archive)
{
    // Counts the whole entries that fit between the table's start and the end of the head block,
    // rounding down. It is an upper limit given by the space, not a stored count of directories.
    const uint64_t start = archive->Header.DirTableStart;
    return start <= archive->Header.HeadSize ? (archive->Header.HeadSize - start) / archive->DirEntrySize : 0;
}

// The index holds the first entry of each (directory, kind, name), as the
// walk finds it. Built only when every directory's entries lie apart.
static void BuildNameIndex(ARCHIVE* archive)
{
    // Works in two passes: the first counts the entries and decides whether an index pays, the
    // second fills an open-addressed hash table. Any early return leaves NameIndex null, which is
    // a normal state: LookUpName then answers 1 and FindInDirectory scans the entries.
    const uint64_t fileStart = archive->Header.FileTableStart;
    if (fileStart > archive->Header.HeadSize) return;
    const uint64_t fileEntries = (archive->Header.HeadSize - fileStart) / archive->FileEntrySize;
    const uint64_t directories = DirTableEntries(archive);
    uint64_t total = 0;
    for (uint64_t d = 0; d < directories; ++d) {
        ARC_DIR_ENTRY directory;
        if (GetDirEntry(archive, d * archive->DirEntrySize, &directory) != 0) return;
        // Such a directory is left out instead of giving up the index, because FindInDirectory
        // refuses it by the same check before it asks the index.
        if (CheckChildren(archive, &directory) != 0) continue;
        total += directory.FileCount;
        // More children than the file table has room for means that some entries were counted
        // twice. Testing inside the loop also keeps the sum small, as each directory adds at most
        // fileEntries.
        if (total > fileEntries) return; // children shared between directories
    }
    // Small archives are scanned faster than an index is built. The upper limit keeps 2 * total at
    // or below 0x7FFFFFFE, so the capacity computed next reaches at most 2^31 and still fits in 32
    // bits.
    if (total < NAME_INDEX_MIN_ENTRIES || total > 0x3FFFFFFF) return;
    uint32_t capacity = 1;
    while (capacity < 2 * total) capacity <<= 1;
    // Each slot is two numbers, the hash and the entry's index plus one. The capacity is the power
    // of two at or above twice the total: 100 entries give 256 slots. At least half stay empty, so
    // the probing loops meet a zero hash and end, and the mask can replace a modulo.
    uint32_t* slots = static_cast<uint32_t*>(ZR_ALLOC_ZERO(sizeof(uint32_t) * 2 * static_cast<size_t>(capacity)));
    if (slots == nullptr) return; // the walk serves
    const uint32_t mask = capacity - 1;
    for (uint64_t d = 0; d < directories; ++d) {
        ARC_DIR_ENTRY directory;
        // The result isn't tested because the first pass read these same entries, or the function
        // returned there.
        GetDirEntry(archive, d * archive->DirEntrySize, &directory);
        if (CheckChildren(archive, &directory) != 0) continue;
        for (uint64_t i = 0; i < directory.FileCount; ++i) {
            ARC_FILE_ENTRY entry;
            const uint64_t offset = directory.FirstFileOffset + i * archive->FileEntrySize;
            GetFileEntry(archive, offset, &entry);
            unsigned int units, parity;
            const unsigned char* name = GetSearchName(archive, entry.NameOffset, &units, &parity);
            // An entry whose name can't be read is not indexed. The scan treats it the same way,
            // since NameEquals reports no match for it.
            if (name == nullptr) continue;
            const int isDirectory = (entry.Attributes & ARCHIVE_ATTRIBUTE_DIRECTORY) != 0;
            const uint32_t hash = NameHash(directory.Self, isDirectory, units, parity, name);
            // Held as an index, not a byte offset, so that it fits in 32 bits. It is stored plus
            // one, and both places that read it subtract one again.
            const uint32_t index = static_cast<uint32_t>(offset / archive->FileEntrySize) + 1;
            for (uint32_t slot = hash & mask;; slot = (slot + 1) & mask) {
                if (slots[2 * slot] == 0) {
                    slots[2 * slot] = hash;
                    slots[2 * slot + 1] = index;
                    break;
                }
                // A slot taken by another hash is passed over, and the search moves to the next
                // one, wrapping at the mask.
                if (slots[2 * slot] != hash) continue;
                // The same key already there (an earlier entry of the same name) keeps its place.
                ARC_FILE_ENTRY earlier;
                GetFileEntry(archive, (slots[2 * slot + 1] - 1) * static_cast<uint64_t>(archive->FileEntrySize), &earlier);
                unsigned int earlierUnits, earlierParity;
                const unsigned char* earlierName = GetSearchName(archive, earlier.NameOffset, &earlierUnits, &earlierParity);
                // An entry does not record its directory, so the directory is recognised by
                // whether the earlier entry's offset lies in this directory's range. If range,
                // kind and name all agree, the later duplicate is dropped, as a scan would also
                // return the first. Otherwise the keys merely share a hash, and probing goes on so
                // that both are kept.
                const uint64_t first = directory.FirstFileOffset;
                const uint64_t end = first + directory.FileCount * archive->FileEntrySize;
                if (earlier.Self >= first && earlier.Self < end &&
                    ((earlier.Attributes & ARCHIVE_ATTRIBUTE_DIRECTORY) != 0) == isDirectory &&
                    earlierUnits == units && earlierParity == parity && memcmp(earlierName, name, units * 4) == 0)
                    break;
            }
        }
    }
    // Published only when complete. The table holds offsets in the form of indices and no
    // pointers, so it stays valid when CompletePreload exchanges the head block.
    archive->NameIndex = slots;
    archive->NameIndexMask = mask;
}

static void FreeNameIndex(ARCHIVE* archive)
{
    ZR_FREE(archive->NameIndex);
    archive->NameIndex = nullptr;
}

// 0 found, -1 not there; 1 when the index cannot answer (no index, or a
// directory entry off the table's grid).
static int LookUpName(const ARCHIVE* archive, const ARC_DIR_ENTRY* directory, const NAMEKEY* key,
                      int wantDirectory, ARC_FILE_ENTRY* out)
{
    // The index covers the directory offsets 0, DirEntrySize, 2 * DirEntrySize and so on. An
    // offset between these was not visited by the build, so not finding its names would prove
    // nothing, and the caller must scan.
    if (archive->NameIndex == nullptr || directory->Self % archive->DirEntrySize != 0 ||
        directory->Self / archive->DirEntrySize >= DirTableEntries(archive))
        return 1;
    const uint32_t hash = NameHash(directory->Self, wantDirectory, key->Units, key->Parity, key->Name);
    const uint64_t first = directory->FirstFileOffset;
    const uint64_t end = first + directory->FileCount * archive->FileEntrySize;
    const uint32_t mask = archive->NameIndexMask;
    // Nothing is removed from the table once it is built, so the first empty slot on the probe
    // path proves that the name is absent and -1 is a final answer.
    for (uint32_t slot = hash & mask; archive->NameIndex[2 * slot] != 0; slot = (slot + 1) & mask) {
        if (archive->NameIndex[2 * slot] != hash) continue;
        ARC_FILE_ENTRY entry;
        const uint64_t offset = (archive->NameIndex[2 * slot + 1] - 1) * static_cast<uint64_t>(archive->FileEntrySize);
        // An entry outside this directory's range belongs to another directory whose key gave the
        // same hash. It is skipped, not reported.
        if (offset < first || offset >= end || GetFileEntry(archive, offset, &entry) != 0) continue;
        if (((entry.Attributes & ARCHIVE_ATTRIBUTE_DIRECTORY) != 0) != wantDirectory || !NameEquals(archive, &entry, key))
            continue;
        *out = entry;
        return 0;
    }
    return -1;
}

// The first entry of the directory whose directory bit equals wantDirectory
// and whose search name equals the key.
static int FindInDirectory(const ARCHIVE* archive, const ARC_DIR_ENTRY* directory, const NAMEKEY* key,
                           int wantDirectory, ARC_FILE_ENTRY* out)
{
    // Checked before either way of searching, so both the index and the scan work with a range
    // that lies in the file table.
    if (CheckChildren(archive, directory) != 0) return -1;
    const int indexed = LookUpName(archive, directory, key, wantDirectory, out);
    // Only 1 leads on to the scan. A -1 from the index is as final as a hit, which spares a scan
    // for each name that does not exist.
    if (indexed != 1) return indexed;
    for (uint64_t i = 0; i < directory->FileCount; ++i) {
        ARC_FILE_ENTRY entry;
        if (GetFileEntry(archive, directory->FirstFileOffset + i * archive->FileEntrySize, &entry) != 0) return -1;
        const int isDirectory = (entry.Attributes & ARCHIVE_ATTRIBUTE_DIRECTORY) != 0;
        if (isDirectory != wantDirectory || !NameEquals(archive, &entry, key)) continue;
        *out = entry;
        return 0;
    }
    return -1;
}

// A subdirectory appears in its parent as a file entry with the directory bit set, and the
// DataOffset of that entry is the offset of its own record in the directory table. That double
// meaning is why the kind is part of the search.
static int EnterSubdirectory(const ARCHIVE* archive, uint64_t current, const NAMEKEY* key, uint64_t* next)
{
    ARC_DIR_ENTRY directory, child;
    ARC_FILE_ENTRY entry;
    if (GetDirEntry(archive, current, &directory) != 0) return -1;
    if (FindInDirectory(archive, &directory, key, 1, &entry) != 0) return -1;
    // The child is read only to prove that its record exists. The caller can then store the offset
    // as the current directory without checking it again.
    if (GetDirEntry(archive, entry.DataOffset, &child) != 0) return -1;
    *next = entry.DataOffset;
    return 0;
}

// Fails in a directory without a parent, so ".." there is an error and does not stay in place. The
// parent's record is read for the same reason as the child's in EnterSubdirectory.
static int ParentOf(const ARCHIVE* archive, uint64_t current, uint64_t* parent)
{
    ARC_DIR_ENTRY directory, up;
    if (GetDirEntry(archive, current, &directory) != 0 || directory.ParentOffset == ARCHIVE_NO_PARENT) return -1;
    if (GetDirEntry(archive, directory.ParentOffset, &up) != 0) return -1;
    *parent = directory.ParentOffset;
    return 0;
}

// ---- Names between the library's strings and the archive's code page -------------------------

// Only UTF-8 is converted: an archive of one double-byte page read by a
// program of another is matched byte for byte, as it always was.
static int NamesNeedConversion(const ARCHIVE* archive)
{
    // True when exactly one side is UTF-8. Two UTF-8 sides need no conversion, and two sides that
    // both use other pages are taken as they are.
    return (archive->CharSet == CHARSET_UTF8) != (GetFileNameCharSet() == CHARSET_UTF8);
}

static int LibraryNameCodePage() { return ArchiveCodePageFromCharSet(GetFileNameCharSet()); }

// path as the archive spells it: path itself, or its conversion in buffer;
// null when the archive's page cannot hold it (so no name can match).
static const char* ArchivePathOf(const ARCHIVE* archive, const char* path, char* buffer, size_t size)
{
    // The result may be the caller's own pointer, with buffer left unwritten. FindArchiveFirst
    // compares the result with its buffer to learn whether a conversion took place.
    if (!NamesNeedConversion(archive)) return path;
    const int archivePage = ArchiveCodePageFromCharSet(archive->CharSet);
    if (PlatformConvertCodePage(path, LibraryNameCodePage(), archivePage, buffer, static_cast<int>(size)) < 0)
        return nullptr;
    return buffer;
}

// A name of the archive as the program reads it; a name the program's page
// cannot hold stays as stored.
static void LibraryNameOf(const ARCHIVE* archive, char* name, size_t size)
{
    if (!NamesNeedConversion(archive)) return;
    char converted[FILEPATH_MAX];
    const int archivePage = ArchiveCodePageFromCharSet(archive->CharSet);
    if (PlatformConvertCodePage(name, archivePage, LibraryNameCodePage(), converted, sizeof(converted)) < 0) return;
    // Converting can lengthen a name. One that would no longer fit with its terminator also stays
    // as stored, and is not cut in the middle of a character.
    if (strlen(converted) < size) strcpy(name, converted);
}

// Walks the first length bytes of path component by component from the
// current directory. On failure the current directory stays at the last
// directory reached.
static int WalkPath(ARCHIVE* archive, const char* path, size_t length)
{
    size_t at = 0;
    while (at < length) {
        if (IsSeparator(static_cast<unsigned char>(path[at]))) {
            // This holds inside a path as well as at its start. In A\\B the walk enters A, steps
            // over the first separator, finds the second where a name should start, returns to the
            // root and looks for B there.
            archive->CurrentDir = 0; // an empty component goes to the root
            ++at;
            continue;
        }
        NAMEKEY key;
        const char* end = nullptr;
        // The string may go on past length, so the end of the component comes from BuildNameKey.
        // For A\B\C.TXT with length 3, A ends at 1, B starts at 2 and ends at 3, and the loop
        // stops before the file name.
        if (BuildNameKey(path + at, archive->CharSet, &key, &end) != 0) return -1;
        const size_t componentLength = static_cast<size_t>(end - (path + at));
        if (componentLength == 1 && path[at] == '.') {
            // stays
        } else if (componentLength == 2 && path[at] == '.' && path[at + 1] == '.') {
            uint64_t parent;
            if (ParentOf(archive, archive->CurrentDir, &parent) != 0) return -1;
            archive->CurrentDir = parent;
        } else {
            uint64_t next;
            if (EnterSubdirectory(archive, archive->CurrentDir, &key, &next) != 0) return -1;
            archive->CurrentDir = next;
        }
        at = static_cast<size_t>(end - path);
        // Without this step the separator that ends a component would be read as an empty
        // component on the next round and send the walk back to the root.
        if (at < length) ++at; // the separator; a trailing one ends the walk
    }
    return 0;
}

int ChangeArchiveDir(ARCHIVE* archive, const char* libraryPath)
{
    if (archive == nullptr || !archive->InUse || libraryPath == nullptr) return -1;
    char converted[ARCHIVE_PATH_MAX];
    const char* path = ArchivePathOf(archive, libraryPath, converted, sizeof(converted));
    if (path == nullptr) return -1;
    if (strcmp(path, ".") == 0) return 0;
    if (strcmp(path, "\\") == 0 || strcmp(path, "/") == 0) {
        archive->CurrentDir = 0;
        return 0;
    }
    if (strcmp(path, "..") == 0) {
        uint64_t parent;
        if (ParentOf(archive, archive->CurrentDir, &parent) != 0) return -1;
        archive->CurrentDir = parent;
        return 0;
    }
    // A path that fails half way leaves the current directory moved. Callers that need the old one
    // must save it first, as FindArchiveFile and FindArchiveFirst do.
    return WalkPath(archive, path, strlen(path));
}

// Position of the last separator of path ('\\', '/', and ':' when asked),
// double-byte characters skipped; -1 when there is none.
static long LastSeparator(const char* path, int charSet, int withColon)
{
    long last = -1;
    // The scan runs forward by whole characters because the second byte of a double-byte character
    // can have the value of a backslash. Searching backwards for that byte could cut such a
    // character in two.
    for (long i = 0; path[i] != 0; i += CharLength(path + i, charSet)) {
        const unsigned char c = static_cast<unsigned char>(path[i]);
        if (IsSeparator(c) || (withColon && c == ':')) last = i;
    }
    return last;
}

// Finds a file (not a directory) by its path from the root.
static int FindArchiveFile(ARCHIVE* archive, const char* libraryPath, ARC_FILE_ENTRY* out)
{
    char converted[ARCHIVE_PATH_MAX];
    const char* path = ArchivePathOf(archive, libraryPath, converted, sizeof(converted));
    if (path == nullptr) return -1;
    // The walk uses the archive's own current directory as its working variable, so it is set to
    // the root here and put back below on success and failure alike. Two lookups on one archive
    // must therefore not run at the same time.
    const uint64_t saved = archive->CurrentDir;
    archive->CurrentDir = 0;
    int result = -1;
    const long separator = LastSeparator(path, archive->CharSet, 0);
    const char* name = separator >= 0 ? path + separator + 1 : path;
    // A path that ends in a separator has no file name and fails. For DATA\A.PNG the separator is
    // at 4, so the first four bytes are walked and A.PNG is looked up. With a separator at 0 the
    // walk has no bytes to do and the lookup stays at the root.
    if (*name != 0 && (separator < 0 || WalkPath(archive, path, static_cast<size_t>(separator)) == 0)) {
        NAMEKEY key;
        ARC_DIR_ENTRY directory;
        if (BuildNameKey(name, archive->CharSet, &key, nullptr) == 0 &&
            GetDirEntry(archive, archive->CurrentDir, &directory) == 0)
            result = FindInDirectory(archive, &directory, &key, 0, out);
    }
    archive->CurrentDir = saved;
    return result;
}

// ---- Opening ----------------------------------------------------------------------------------

// Descrambles the first four bytes with the derived key, else with the
// fallback key (which then becomes the archive's key). The version, or -1.
static int RecogniseArchive(const unsigned char* first, unsigned char* key)
{
    // ApplyScramble changes its buffer, so each key is tried on a fresh copy and the caller's
    // bytes stay as they were. The caller then descrambles the whole header from position 0 with
    // the key that fitted.
    unsigned char bytes[4];
    memcpy(bytes, first, 4);
    ApplyScramble(bytes, 4, 0, key);
    if (bytes[0] != ARCHIVE_SIGNATURE_0 || bytes[1] != ARCHIVE_SIGNATURE_1) {
        unsigned char fallback[ARCHIVE_KEY_SIZE];
        GetFallbackScrambleKey(fallback);
        memcpy(bytes, first, 4);
        ApplyScramble(bytes, 4, 0, fallback);
        if (bytes[0] != ARCHIVE_SIGNATURE_0 || bytes[1] != ARCHIVE_SIGNATURE_1) return -1;
        // The key is replaced only after the fallback has produced the signature. Later steps then
        // use archive->ScrambleKey without asking which key it was.
        memcpy(key, fallback, ARCHIVE_KEY_SIZE);
    }
    // The version is little-endian in bytes 2 and 3. One above the supported maximum is refused
    // here, because the header size and entry sizes are chosen from it.
    const int version = bytes[2] | (bytes[3] << 8);
    return version <= ARCHIVE_VERSION_MAX ? version : -1;
}

// Checks the header against the archive's size and fills the layout fields.
static int AcceptHeader(ARCHIVE* archive, const unsigned char* plainHeader, uint64_t archiveSize)
{
    ARCHIVE_HEADER header;
    if (ParseArchiveHeader(plainHeader, ARCHIVE_HEADER_SIZE_MAX, &header) != 0) return -1;
    const uint64_t head = header.HeadSize;
    // The size is compared with what remains after the start, so two large numbers from the header
    // can't wrap round in a sum. With an archive of 1000 bytes and a start of 900, a head block of
    // up to 100 bytes is accepted.
    if (header.NameTableStart > archiveSize || head > archiveSize - header.NameTableStart) return -1;
    if (head > SIZE_MAX || header.DataStart > archiveSize) return -1;
    // The fields are filled before the last checks, because InHead reads them from the archive.
    // After a failure the archive is half filled, and the callers zero it.
    archive->Header = header;
    archive->OldLayout = header.Version < ARCHIVE_VERSION_NEW_LAYOUT;
    archive->FileEntrySize = ArchiveFileEntrySize(header.Version);
    archive->DirEntrySize = ArchiveDirEntrySize(header.Version);
    archive->CharSet = ArchiveCharSetFromCodePage(header.CodePage, header.Version);
    if (!archive->OldLayout && header.CodePage > 0xFFFFFFFFull) archive->CharSet = 0;
    // The root directory entry and its own file entry must exist.
    if (header.FileTableStart > head || header.DirTableStart > head) return -1;
    if (!InHead(archive, header.DirTableStart, 0, static_cast<uint64_t>(archive->DirEntrySize))) return -1;
    return 0;
}

// Needs a head block that is already descrambled and must succeed before the archive is marked in
// use. Searches start at directory offset 0 and so depend on the root being readable.
static int CheckRoot(const ARCHIVE* archive)
{
    ARC_DIR_ENTRY root;
    ARC_FILE_ENTRY entry;
    if (GetDirEntry(archive, 0, &root) != 0 || CheckChildren(archive, &root) != 0) return -1;
    return GetFileEntry(archive, root.EntryOffset, &entry);
}

// Where a file's stored bytes start, when they lie inside the archive.
static int DataRange(const ARCHIVE* archive, const ARC_FILE_ENTRY* file, uint64_t* absolute)
{
    const uint64_t start = archive->Header.DataStart;
    // AcceptHeader made sure that DataStart is not beyond the archive, so the difference can't
    // wrap. The stored size is used below, not the unpacked one, because only the stored bytes
    // have to lie in the archive.
    if (file->DataOffset > archive->ImageSize - start) return -1;
    const uint64_t at = start + file->DataOffset;
    const uint64_t stored = StoredBytes(archive, file);
    if (stored > archive->ImageSize - at) return -1;
    *absolute = at;
    return 0;
}

// Doubles a tracked array that is full. 0, or -1 (the array kept) when the
// memory is not there.
template <typename T>
static int MakeRoomForOneMore(T** items, size_t count, size_t* capacity)
{
    // Call this before each append. The capacity must start above zero, since doubling zero gains
    // nothing; both arrays in WalkFileData start at 64. After a failed realloc the old block is
    // still owned by the caller, who frees it in the common cleanup.
    if (count < *capacity) return 0;
    T* grown = static_cast<T*>(ZR_REALLOC(*items, sizeof(T) * *capacity * 2));
    if (grown == nullptr) return -1;
    *items = grown;
    *capacity *= 2;
    return 0;
}

// A half-open range: End is the first byte after the data. [10, 20) and [20, 30) touch without
// overlapping.
struct DataSpan {
    uint64_t Start;
    uint64_t End;
};

static int CompareSpans(const void* a, const void* b)
{
    // The starts are compared, not subtracted, because a 64-bit difference cut to int could have
    // the wrong sign and spoil the order.
    const uint64_t x = static_cast<const DataSpan*>(a)->Start, y = static_cast<const DataSpan*>(b)->Start;
    return x < y ? -1 : (x > y ? 1 : 0);
}

// Each file's bytes are scrambled at their own position, so a byte that two
// files share cannot be descrambled for both: one range read in place would
// differ from the same range read from the file. 0 when no two spans meet.
static int CheckSpansApart(DataSpan* spans, size_t count)
{
    qsort(spans, count, sizeof(DataSpan), CompareSpans);
    // After sorting, comparing neighbours is enough: while no overlap has been found, the span
    // just before has the highest end so far. Spans [10, 21) and [20, 30) fail because 20 < 21.
    // Empty ranges are not collected by the caller.
    for (size_t i = 1; i < count; ++i)
        if (spans[i].Start < spans[i - 1].End) return -1;
    return 0;
}

// Visits every file with data once per containing directory, each directory
// once (cycles and shared directories are cut by a visited map). With apply,
// scrambles each file's stored bytes in image at its own position; without,
// only checks that every range lies in the image clear of the header and the
// head block, and that no two ranges overlap. 0 or -1.
static int WalkFileData(ARCHIVE* archive, unsigned char* image, int apply)
{
    const uint64_t dirTableSize = archive->Header.HeadSize - archive->Header.DirTableStart;
    // One bit for each byte offset of the directory table, as directories are named by offset and
    // need not lie on the grid of entries. A table of 100 bytes takes 100 / 8 + 1 = 13 bytes.
    const size_t mapBytes = static_cast<size_t>(dirTableSize / 8 + 1);
    unsigned char* visited = static_cast<unsigned char*>(ZR_ALLOC_ZERO(mapBytes));
    size_t queueCapacity = 64, queueCount = 0;
    uint64_t* queue = static_cast<uint64_t*>(ZR_ALLOC(sizeof(uint64_t) * queueCapacity));
    size_t spanCapacity = 64, spanCount = 0;
    DataSpan* spans = apply ? nullptr : static_cast<DataSpan*>(ZR_ALLOC(sizeof(DataSpan) * spanCapacity));
    int result = visited != nullptr && queue != nullptr && (apply || spans != nullptr) ? 0 : -1;
    if (result == 0) {
        // The walk starts at the root, which is marked at once so that an entry pointing back to
        // offset 0 doesn't queue it again. The queue grows while the outer loop runs through it,
        // which makes the walk go level by level without recursion.
        queue[queueCount++] = 0;
        visited[0] |= 1;
    }
    const uint64_t headStart = archive->Header.NameTableStart;
    const uint64_t headEnd = headStart + archive->Header.HeadSize;
    const uint64_t headerEnd = static_cast<uint64_t>(ArchiveHeaderSize(archive->Header.Version));
    for (size_t q = 0; q < queueCount && result == 0; ++q) {
        ARC_DIR_ENTRY directory;
        if (GetDirEntry(archive, queue[q], &directory) != 0 || CheckChildren(archive, &directory) != 0) {
            result = -1;
            break;
        }
        for (uint64_t i = 0; i < directory.FileCount && result == 0; ++i) {
            ARC_FILE_ENTRY entry;
            if (GetFileEntry(archive, directory.FirstFileOffset + i * archive->FileEntrySize, &entry) != 0) {
                result = -1;
                break;
            }
            if (entry.Attributes & ARCHIVE_ATTRIBUTE_DIRECTORY) {
                ARC_DIR_ENTRY child;
                // Must come before the bitmap is touched. It proves that the offset lies in the
                // directory table, and the bitmap is only as large as that table.
                if (GetDirEntry(archive, entry.DataOffset, &child) != 0) {
                    result = -1;
                    break;
                }
                if (visited[entry.DataOffset / 8] & (1u << (entry.DataOffset % 8))) continue;
                visited[entry.DataOffset / 8] |= static_cast<unsigned char>(1u << (entry.DataOffset % 8));
                if (MakeRoomForOneMore(&queue, queueCount, &queueCapacity) != 0) {
                    result = -1;
                    break;
                }
                queue[queueCount++] = entry.DataOffset;
                continue;
            }
            // A file without data has nothing to descramble, so its DataOffset is not checked
            // here.
            if (entry.DataSize == 0) continue;
            uint64_t absolute;
            if (DataRange(archive, &entry, &absolute) != 0) {
                result = -1;
                break;
            }
            const uint64_t stored = StoredBytes(archive, &entry);
            const uint64_t end = absolute + stored;
            // The ranges meet when each starts before the other ends. With a head block at [1000,
            // 1400), data at [900, 1000) is accepted because its end, 1000, is not above 1000.
            // Data over the head block would let an applying walk scramble the very tables it is
            // reading.
            if (absolute < headerEnd || (absolute < headEnd && end > headStart)) {
                result = -1;
                break;
            }
            if (apply) {
                // Scrambling a second time at the same position restores the bytes, so this one
                // pass serves to descramble at opening and to scramble again at closing. The
                // position depends on the unpacked size even when the stored bytes are compressed.
                ApplyScramble(image + absolute, static_cast<size_t>(stored),
                              ArchiveFileScramblePosition(archive->Header.Version, absolute, entry.DataSize, 0),
                              archive->ScrambleKey);
                continue;
            }
            // A compressed file can claim zero stored bytes. An empty span would confuse the
            // overlap test, so it is not recorded.
            if (stored == 0) continue;
            if (MakeRoomForOneMore(&spans, spanCount, &spanCapacity) != 0) {
                result = -1;
                break;
            }
            spans[spanCount++] = {absolute, end};
        }
    }
    // Overlaps can only be judged once the spans of the whole archive are known. An applying walk
    // collects none and relies on a checking walk made before it.
    if (result == 0 && !apply) result = CheckSpansApart(spans, spanCount);
    ZR_FREE(visited);
    ZR_FREE(queue);
    ZR_FREE(spans);
    return result;
}

// The part of opening an archive file that both the streamed and the preloaded
// open share: path through the base set, then header and head block read,
// descrambled and checked into the zeroed archive. A file larger than
// sizeLimit bytes is refused. The open file with its size and version; 0 when
// anything fails (the file is closed again, and the archive zeroed unless it
// was refused as in use).
static FILEACCESS_HANDLE OpenArchiveHead(ARCHIVE* archive, const char* path, const char* keyString,
                                         uint64_t sizeLimit, int64_t* sizeOut, int* versionOut)
{
    // Refused before anything is written, so an archive that is in use survives a mistaken second
    // open. This also means that the caller's structure must have been zeroed before its first
    // use.
    if (archive == nullptr || path == nullptr || archive->InUse || archive->File != 0 || archive->Image != nullptr)
        return 0;
    if (strlen(path) >= ARCHIVE_PATH_MAX) return 0;
    memset(archive, 0, sizeof(*archive));
    const FILEACCESS_HANDLE file = Base()->Open(path, 0, 1, 0);
    if (file == 0) return 0;
    strcpy(archive->Path, path);
    DeriveScrambleKey(keyString, archive->ScrambleKey);
    // Zeroed at the largest header size because ParseArchiveHeader is given that size for each
    // version. With a shorter header the remaining bytes are zeros.
    unsigned char header[ARCHIVE_HEADER_SIZE_MAX] = {0};
    const int64_t size = MeasureFileSize(Base(), file);
    int version = -1;
    // The size of the header depends on the version, and the version is in the first four bytes.
    // Those are read alone first, and the whole header is then read again from offset 0.
    if (size >= 4 && static_cast<uint64_t>(size) <= sizeLimit && ReadAt(file, 0, header, 4) == 0)
        version = RecogniseArchive(header, archive->ScrambleKey);
    const int headerSize = version >= 0 ? ArchiveHeaderSize(version) : -1;
    archive->ImageSize = static_cast<uint64_t>(size);
    if (headerSize < 0 || size < headerSize || ReadAt(file, 0, header, static_cast<size_t>(headerSize)) != 0)
        goto failed;
    ApplyScramble(header, static_cast<size_t>(headerSize), 0, archive->ScrambleKey);
    if (AcceptHeader(archive, header, static_cast<uint64_t>(size)) != 0) goto failed;
    // At least one byte is asked for, so a null result means that memory ran out and not that the
    // head block is empty. The size was bounded by the file's length in AcceptHeader.
    archive->HeadBlock = static_cast<unsigned char*>(ZR_ALLOC(archive->Header.HeadSize > 0 ? archive->Header.HeadSize : 1));
    if (archive->HeadBlock == nullptr) goto failed;
    archive->HeadBlockOwned = 1;
    if (ReadAt(file, archive->Header.NameTableStart, archive->HeadBlock, archive->Header.HeadSize) != 0) goto failed;
    ApplyScramble(archive->HeadBlock, archive->Header.HeadSize,
                  ArchiveHeadScramblePosition(version, archive->Header.NameTableStart), archive->ScrambleKey);
    if (CheckRoot(archive) != 0) goto failed;
    *sizeOut = size;
    *versionOut = version;
    // The open handle passes to the caller, who must store it or close it. archive->File is left
    // at zero here because a streamed open and a preload keep the handle in different fields.
    return file;

failed:
    Base()->Close(file);
    ZR_FREE(archive->HeadBlock);
    memset(archive, 0, sizeof(*archive));
    return 0;
}

int OpenArchiveFile(ARCHIVE* archive, const char* path, const char* keyString)
{
    int64_t size;
    int version;
    // No size limit applies to a streamed archive, since only its head block is held in memory.
    const FILEACCESS_HANDLE file = OpenArchiveHead(archive, path, keyString, UINT64_MAX, &size, &version);
    if (file == 0) return -1;
    // Refused as the memory modes refuse it, so that every mode reads the same.
    if (version >= ARCHIVE_VERSION_SPLIT_SCRAMBLE && WalkFileData(archive, nullptr, 0) != 0) {
        Base()->Close(file);
        ZR_FREE(archive->HeadBlock);
        memset(archive, 0, sizeof(*archive));
        return -1;
    }
    archive->File = file;
    archive->CurrentDir = 0;
    archive->MemoryMode = 0;
    BuildNameIndex(archive);
    // Set last. The other entry points refuse an archive without this flag, so none of them can
    // meet a half-built one.
    archive->InUse = 1;
    return 0;
}

// There are three ways to hold the image. With copy, a private copy is descrambled. With
// keepScrambled, the caller's bytes are left alone and each read is descrambled separately.
// Otherwise the caller's own memory is descrambled in place and scrambled again by CloseArchive.
// Without copy, the image must stay alive and unchanged until the archive is closed.
int OpenArchiveMemory(ARCHIVE* archive, void* image, size_t size, int copy, int keepScrambled,
                      const char* keyString, const char* pathName)
{
    if (archive == nullptr || archive->InUse || archive->File != 0 || archive->Image != nullptr) return -1;
    if (image == nullptr || size < 4) return -1;
    if (pathName != nullptr && strlen(pathName) >= ARCHIVE_PATH_MAX) return -1;
    // A private copy can be descrambled without touching the caller's bytes, so copy takes
    // precedence and there is one case fewer to handle below.
    if (copy) keepScrambled = 0;
    memset(archive, 0, sizeof(*archive));
    DeriveScrambleKey(keyString, archive->ScrambleKey);
    if (pathName != nullptr) strcpy(archive->Path, pathName);
    unsigned char* work = static_cast<unsigned char*>(image);
    if (copy) {
        work = static_cast<unsigned char*>(ZR_ALLOC(size));
        if (work == nullptr) return -1;
        memcpy(work, image, size);
        archive->CallerImagePointer = image;
        archive->Copied = 1;
    }
    archive->ImageSize = size;
    unsigned char header[ARCHIVE_HEADER_SIZE_MAX] = {0};
    const int version = RecogniseArchive(work, archive->ScrambleKey);
    const int headerSize = version >= 0 ? ArchiveHeaderSize(version) : -1;
    int wholeDescrambled = 0, headDescrambled = 0;
    if (headerSize < 0 || size < static_cast<size_t>(headerSize)) goto failed;
    // The header is descrambled in its own buffer. The image is still untouched if the header is
    // refused, and a failure up to this point has nothing to undo.
    memcpy(header, work, static_cast<size_t>(headerSize));
    ApplyScramble(header, static_cast<size_t>(headerSize), 0, archive->ScrambleKey);
    if (AcceptHeader(archive, header, size) != 0) goto failed;
    if (keepScrambled) {
        // The tables must be readable while the image stays scrambled, so they get a plain copy
        // that the archive owns.
        archive->HeadBlock = static_cast<unsigned char*>(ZR_ALLOC(archive->Header.HeadSize > 0 ? archive->Header.HeadSize : 1));
        if (archive->HeadBlock == nullptr) goto failed;
        archive->HeadBlockOwned = 1;
        memcpy(archive->HeadBlock, work + archive->Header.NameTableStart, archive->Header.HeadSize);
        ApplyScramble(archive->HeadBlock, archive->Header.HeadSize,
                      ArchiveHeadScramblePosition(version, archive->Header.NameTableStart), archive->ScrambleKey);
        if (CheckRoot(archive) != 0) goto failed;
        if (version >= ARCHIVE_VERSION_SPLIT_SCRAMBLE && WalkFileData(archive, nullptr, 0) != 0) goto failed;
    } else if (version < ARCHIVE_VERSION_SPLIT_SCRAMBLE) {
        // Older versions are scrambled as one run from position 0, so a single pass over the whole
        // image is enough and no walk over the files is needed.
        ApplyScramble(work, size, 0, archive->ScrambleKey);
        wholeDescrambled = 1;
        archive->HeadBlock = work + archive->Header.NameTableStart;
        if (CheckRoot(archive) != 0) goto failed;
    } else {
        archive->HeadBlock = work + archive->Header.NameTableStart;
        // The order matters. The head block must be plain before its tables can lead to the files.
        // The walk then runs once as a check before it changes anything, so a refused archive has
        // only the head block to put back.
        ApplyScramble(archive->HeadBlock, archive->Header.HeadSize, 0, archive->ScrambleKey);
        headDescrambled = 1;
        if (CheckRoot(archive) != 0 || WalkFileData(archive, work, 0) != 0) goto failed;
        WalkFileData(archive, work, 1);
    }
    archive->Image = work;
    archive->KeepScrambled = keepScrambled;
    archive->MemoryMode = 1;
    // Set for a copy as well. Copied tells the two apart, and CloseArchive tests it before it
    // considers restoring the caller's bytes.
    archive->CallerImage = 1;
    archive->CurrentDir = 0;
    BuildNameIndex(archive);
    archive->InUse = 1;
    return 0;

failed:
    // A private copy is simply freed. In the caller's memory the steps already taken are applied
    // once more, which restores the original bytes; the two flags tell which step was reached.
    if (copy) {
        ZR_FREE(work);
    } else {
        if (wholeDescrambled) ApplyScramble(work, size, 0, archive->ScrambleKey);
        if (headDescrambled) ApplyScramble(archive->HeadBlock, archive->Header.HeadSize, 0, archive->ScrambleKey);
    }
    if (archive->HeadBlockOwned) ZR_FREE(archive->HeadBlock);
    memset(archive, 0, sizeof(*archive));
    return -1;
}

// Finishes a preload: the file is closed and the image descrambled in place.
static void CompletePreload(ARCHIVE* archive)
{
    // May be called at any time and does its work once. The functions that hand out image bytes or
    // change the image call it first, so a caller may block here until the background read ends.
    if (!archive->PreloadPending) return;
    // An asynchronous preload's read runs on the file's reader thread.
    while (!Base()->IsIdle(archive->PreloadFile)) PlatformSleep(0);
    Base()->Close(archive->PreloadFile);
    archive->PreloadFile = 0;
    const int version = archive->Header.Version;
    unsigned char* image = archive->Image;
    if (version < ARCHIVE_VERSION_SPLIT_SCRAMBLE) {
        ApplyScramble(image, static_cast<size_t>(archive->ImageSize), 0, archive->ScrambleKey);
    } else {
        // The walk reads the separate plain copy of the head block.
        WalkFileData(archive, image, 1);
        ApplyScramble(image + archive->Header.NameTableStart, archive->Header.HeadSize, 0, archive->ScrambleKey);
    }
    // From here the tables are read from the descrambled image and the separate copy is no longer
    // needed. Ownership is cleared with it, so that CloseArchive doesn't free a pointer into the
    // middle of the image.
    ZR_FREE(archive->HeadBlock);
    archive->HeadBlock = image + archive->Header.NameTableStart;
    archive->HeadBlockOwned = 0;
    archive->PreloadPending = 0;
}

int PreloadArchiveFile(ARCHIVE* archive, const char* path, const char* keyString, int async)
{
    int64_t size;
    int version;
    // The whole file is taken into memory, so it must fit in a size_t.
    FILEACCESS_HANDLE file = OpenArchiveHead(archive, path, keyString, SIZE_MAX, &size, &version);
    if (file == 0) return -1;
    // The checks belong here, before the image is read, because CompletePreload runs later and
    // returns nothing through which it could report a refused archive.
    if (version >= ARCHIVE_VERSION_SPLIT_SCRAMBLE && WalkFileData(archive, nullptr, 0) != 0) goto failed;
    archive->Image = static_cast<unsigned char*>(ZR_ALLOC(static_cast<size_t>(size)));
    if (archive->Image == nullptr) goto failed;
    if (async) {
        // The head was read plainly; the whole image is read by a threaded file.
        Base()->Close(file);
        file = Base()->Open(path, 0, 1, 1);
        if (file == 0) goto failed;
        // For a threaded file the full count is returned while the bytes are still arriving, so
        // the image must not be read or freed until the file is idle.
        if (Base()->Read(archive->Image, 1, static_cast<size_t>(size), file) != static_cast<size_t>(size)) goto failed;
    } else if (ReadAt(file, 0, archive->Image, static_cast<size_t>(size)) != 0) {
        goto failed;
    }
    archive->PreloadFile = file;
    archive->PreloadPending = 1;
    archive->MemoryMode = 1;
    archive->CallerImage = 0;
    archive->CurrentDir = 0;
    // The index is built from the separate plain head block, so it doesn't have to wait for the
    // image.
    BuildNameIndex(archive);
    archive->InUse = 1;
    if (!async) CompletePreload(archive);
    return 0;

failed:
    // The handle is zero when the second open failed. Otherwise a reader may still be writing into
    // the image, so the file must be idle and closed before the image is freed.
    if (file != 0) {
        while (!Base()->IsIdle(file)) PlatformSleep(0);
        Base()->Close(file);
    }
    ZR_FREE(archive->HeadBlock);
    ZR_FREE(archive->Image);
    memset(archive, 0, sizeof(*archive));
    return -1;
}

int CloseArchive(ARCHIVE* archive)
{
    // Closing null or an already closed archive reports success. Streams must be closed before
    // their archive, as CloseArchiveStream still looks into it.
    if (archive == nullptr || !archive->InUse) return 0;
    // A pending preload is finished even though its result is about to be dropped: its reader
    // writes into the image, which can be freed only after that.
    CompletePreload(archive);
    FreeNameIndex(archive);
    if (!archive->MemoryMode) {
        Base()->Close(archive->File);
        ZR_FREE(archive->HeadBlock);
    } else if (!archive->CallerImage) {
        if (archive->HeadBlockOwned) ZR_FREE(archive->HeadBlock);
        ZR_FREE(archive->Image);
    } else if (archive->Copied) {
        // The head block of a private copy points into the copy, so it is not freed on its own.
        ZR_FREE(archive->Image);
    } else if (archive->KeepScrambled) {
        // Only the plain head block belongs to the archive in this mode. The caller's image was
        // not changed and needs nothing.
        ZR_FREE(archive->HeadBlock);
    } else if (archive->Header.Version >= ARCHIVE_VERSION_SPLIT_SCRAMBLE) {
        // Exactly the operations of the open, so the caller's bytes return.
        WalkFileData(archive, archive->Image, 1);
        ApplyScramble(archive->HeadBlock, archive->Header.HeadSize, 0, archive->ScrambleKey);
    } else {
        ApplyScramble(archive->Image, static_cast<size_t>(archive->ImageSize), 0, archive->ScrambleKey);
    }
    memset(archive, 0, sizeof(*archive));
    return 0;
}

// Returns a pointer that the archive still owns and that ends with CloseArchive. For an archive
// opened with keepScrambled the bytes behind it are still scrambled.
void* GetArchiveImage(ARCHIVE* archive)
{
    if (archive == nullptr || !archive->InUse || !archive->MemoryMode) return nullptr;
    CompletePreload(archive);
    return archive->Image;
}

int LocateArchiveFile(ARCHIVE* archive, const char* path, int* offset, int* size)
{
    if (archive == nullptr || !archive->InUse || path == nullptr) return -1;
    CompletePreload(archive);
    ARC_FILE_ENTRY entry;
    uint64_t absolute;
    if (FindArchiveFile(archive, path, &entry) != 0 || DataRange(archive, &entry, &absolute) != 0) return -1;
    if (offset != nullptr) *offset = static_cast<int>(static_cast<uint32_t>(absolute));
    // This is the unpacked size. For a compressed file it differs from the number of stored bytes
    // found at offset.
    if (size != nullptr) *size = static_cast<int>(static_cast<uint32_t>(entry.DataSize));
    return 0;
}

// ---- Streams ----------------------------------------------------------------------------------

static uint64_t StreamDataStart(const ARCSTREAM* stream)
{
    // Adds without checking because OpenArchiveStream has already passed the entry through
    // DataRange.
    return stream->Archive->Header.DataStart + stream->File.DataOffset;
}

static uint64_t StreamScramblePosition(const ARCSTREAM* stream, uint64_t offsetInFile)
{
    // The offset in the file is part of the position, so a read from the middle can be descrambled
    // without the bytes before it.
    return ArchiveFileScramblePosition(stream->Archive->Header.Version, StreamDataStart(stream),
                                       stream->File.DataSize, offsetInFile);
}

// Descrambles and expands the stored block into the file buffer.
static int DecodeBlock(ARCSTREAM* stream, unsigned char* block, int descramble)
{
    const size_t stored = static_cast<size_t>(stream->File.StoredSize);
    // Works in place, so the block must be memory that may be changed. An image that is already
    // plain is passed with descramble 0 and is only read.
    if (descramble) ApplyScramble(block, stored, StreamScramblePosition(stream, 0), stream->Archive->ScrambleKey);
    const int64_t produced = DecompressBlockChecked(block, stored, stream->Decoded, static_cast<size_t>(stream->File.DataSize));
    // A block that unpacks to fewer bytes than the entry promises is a failure. Reads trust
    // DataSize as the length of Decoded.
    return produced >= 0 && static_cast<uint64_t>(produced) == stream->File.DataSize ? 0 : -1;
}

static void WaitStreamIdle(ARCSTREAM* stream)
{
    while (!IsIdleArchiveStream(stream)) PlatformSleep(1);
}

int OpenArchiveStream(ARCSTREAM* stream, ARCHIVE* archive, const char* path, int async)
{
    if (stream == nullptr || archive == nullptr || !archive->InUse || path == nullptr) return -1;
    // The lookup and the data below may use the image, so a background preload is completed before
    // a stream is opened on it.
    CompletePreload(archive);
    memset(stream, 0, sizeof(*stream));
    stream->Archive = archive;
    stream->Async = async;
    uint64_t absolute = 0;
    // The name is looked up before the archive file is opened: a name that is
    // not there (an image's "_a" companion, mostly) costs no open.
    if (FindArchiveFile(archive, path, &stream->File) != 0 || DataRange(archive, &stream->File, &absolute) != 0)
        goto failed;
    if (!archive->MemoryMode) {
        // Each stream on a streamed archive has a handle of its own, so several can be read in
        // turn without disturbing one another's position.
        stream->Handle = Base()->Open(archive->Path, 0, 1, 0);
        if (stream->Handle == 0) goto failed;
    }
    // A plain file is read piece by piece in ReadArchiveStream. A compressed one is unpacked whole
    // when it is opened, and later reads and seeks work on that buffer.
    if (!IsCompressed(archive, &stream->File)) return 0;
    {
        const uint64_t dataSize = stream->File.DataSize;
        const uint64_t stored = stream->File.StoredSize;
        // DataSize comes from the archive and decides an allocation, so it is limited by what the
        // stored bytes could unpack to. The stored size is compared with the header size first,
        // otherwise the subtraction could wrap.
        if (stored < COMPRESS_HEADER_SIZE || stored > SIZE_MAX || dataSize > SIZE_MAX ||
            dataSize > (stored - COMPRESS_HEADER_SIZE) * COMPRESS_MAX_RATIO)
            goto failed;
        stream->Decoded = static_cast<unsigned char*>(ZR_ALLOC(dataSize > 0 ? static_cast<size_t>(dataSize) : 1));
        if (stream->Decoded == nullptr) goto failed;
        if (archive->MemoryMode && !archive->KeepScrambled) {
            // The image is already plain, so it is unpacked straight from there without a
            // temporary copy.
            if (DecodeBlock(stream, archive->Image + absolute, 0) != 0) goto failed;
            return 0;
        }
        stream->Temp = static_cast<unsigned char*>(ZR_ALLOC(static_cast<size_t>(stored)));
        if (stream->Temp == nullptr) goto failed;
        if (archive->MemoryMode) {
            // Descrambling happens in place and the caller's image must keep its scrambled bytes,
            // so the block is copied first.
            memcpy(stream->Temp, archive->Image + absolute, static_cast<size_t>(stored));
        } else {
            stream->PendingOffset = absolute;
            if (ReadAt(stream->Handle, absolute, stream->Temp, static_cast<size_t>(stored)) != 0) goto failed;
            if (async) {
                stream->Pending = 1; // decoded once the read is seen complete
                return 0;
            }
            while (!Base()->IsIdle(stream->Handle)) PlatformSleep(1);
        }
        const int decoded = DecodeBlock(stream, stream->Temp, 1);
        ZR_FREE(stream->Temp);
        stream->Temp = nullptr;
        if (decoded != 0) goto failed;
        return 0;
    }

failed:
    ZR_FREE(stream->Decoded);
    ZR_FREE(stream->Temp);
    if (stream->Handle != 0) Base()->Close(stream->Handle);
    memset(stream, 0, sizeof(*stream));
    return -1;
}

// More than a query: the call that sees the read finished also descrambles or unpacks the data.
// Pending is 1 for a compressed block read at opening and 2 for a plain read into the caller's
// buffer. That buffer must not be used before this has returned 1.
int IsIdleArchiveStream(ARCSTREAM* stream)
{
    if (stream == nullptr || !stream->Async || stream->Pending == 0) return 1;
    if (stream->Handle != 0 && !Base()->IsIdle(stream->Handle)) return 0;
    if (stream->Pending == 1) {
        // The open has already reported success, so a damaged block can only be noted here. Later
        // reads then return 0.
        if (DecodeBlock(stream, stream->Temp, 1) != 0) stream->Failed = 1;
        ZR_FREE(stream->Temp);
        stream->Temp = nullptr;
    } else {
        // The stream's position has already moved past this read, so the place is recovered from
        // the absolute offset. With data starting at 1000 and a read made at 1300, the offset in
        // the file is 300.
        const uint64_t offsetInFile = stream->PendingOffset - StreamDataStart(stream);
        ApplyScramble(stream->PendingDestination, stream->PendingSize, StreamScramblePosition(stream, offsetInFile),
                      stream->Archive->ScrambleKey);
    }
    stream->Pending = 0;
    return 1;
}

size_t ReadArchiveStream(ARCSTREAM* stream, void* buffer, size_t bytes)
{
    if (stream == nullptr || stream->Archive == nullptr) return 0;
    WaitStreamIdle(stream);
    if (stream->Failed || stream->EndFlag) return 0;
    const uint64_t dataSize = stream->File.DataSize;
    // The end is noticed by a read that starts there, not by the one that takes the last byte. In
    // a file of 100 bytes at position 90, a request for 20 gives 10 and leaves the flag clear. The
    // next request gives 0 and sets it.
    if (stream->Position >= dataSize) {
        stream->EndFlag = 1;
        return 0;
    }
    size_t count = bytes;
    if (count > dataSize - stream->Position) count = static_cast<size_t>(dataSize - stream->Position);
    ARCHIVE* archive = stream->Archive;
    const uint64_t source = StreamDataStart(stream) + stream->Position;
    if (stream->Decoded != nullptr) {
        memcpy(buffer, stream->Decoded + stream->Position, count);
    } else if (archive->MemoryMode) {
        memcpy(buffer, archive->Image + source, count);
        // The copy in the caller's buffer is descrambled, and the image itself stays as it is.
        if (archive->KeepScrambled)
            ApplyScramble(buffer, count, StreamScramblePosition(stream, stream->Position), archive->ScrambleKey);
    } else {
        const FileAccessFuncs* base = Base();
        // Reads in sequence already stand at the right place, so the seek is made only after the
        // position has changed.
        if (base->Tell(stream->Handle) != static_cast<int64_t>(source) &&
            base->Seek(stream->Handle, static_cast<int64_t>(source), FILESEEK_SET) != 0)
            return 0;
        const size_t got = base->Read(buffer, 1, count, stream->Handle);
        if (stream->Async) {
            // These fields keep what IsIdleArchiveStream needs to finish the job. The buffer
            // belongs to the pending read until then and must not be freed or reused.
            stream->Pending = 2;
            stream->PendingOffset = source;
            stream->PendingDestination = buffer;
            stream->PendingSize = got;
        } else {
            while (!base->IsIdle(stream->Handle)) PlatformSleep(1);
            ApplyScramble(buffer, got, StreamScramblePosition(stream, stream->Position), archive->ScrambleKey);
        }
        count = got; // a truncated archive gives fewer bytes
    }
    // Moves on at once, even when the bytes are still arriving, so the next call continues behind
    // this read.
    stream->Position += count;
    stream->EndFlag = 0;
    return count;
}

int SeekArchiveStream(ARCSTREAM* stream, int64_t offset, int origin)
{
    if (stream == nullptr || stream->Archive == nullptr) return -1;
    WaitStreamIdle(stream);
    const int64_t size = static_cast<int64_t>(stream->File.DataSize);
    int64_t target;
    if (origin == FILESEEK_CUR)
        target = static_cast<int64_t>(stream->Position) + offset;
    else if (origin == FILESEEK_END)
        target = size + offset;
    else
        target = offset;
    // The target is held between the start and the end, not refused. In a file of 100 bytes, 10
    // past the end gives 100 and -5 from the start gives 0.
    if (target < 0) target = 0;
    if (target > size) target = size;
    stream->Position = static_cast<uint64_t>(target);
    // A seek clears the end flag even when it lands on the end; the next read there sets it again.
    stream->EndFlag = 0;
    return 0;
}

int64_t TellArchiveStream(ARCSTREAM* stream)
{
    if (stream == nullptr || stream->Archive == nullptr) return -1;
    WaitStreamIdle(stream);
    return static_cast<int64_t>(stream->Position);
}

int EofArchiveStream(ARCSTREAM* stream)
{
    if (stream == nullptr || stream->Archive == nullptr) return -1;
    WaitStreamIdle(stream);
    // The end is reported as -1, the same value that an invalid stream gives; 0 means that the end
    // has not been met.
    return stream->EndFlag ? -1 : 0;
}

int CloseArchiveStream(ARCSTREAM* stream)
{
    if (stream == nullptr || stream->Archive == nullptr) return 0;
    // A pending read still writes into Temp or into the caller's buffer, so it must finish before
    // the memory is freed and the handle closed.
    WaitStreamIdle(stream);
    ZR_FREE(stream->Decoded);
    ZR_FREE(stream->Temp);
    if (!stream->Archive->MemoryMode && stream->Handle != 0) Base()->Close(stream->Handle);
    memset(stream, 0, sizeof(*stream));
    return 0;
}

// ---- Searching -----------------------------------------------------------------------------------

int MatchArchivePattern(const char* pattern, const char* name, int charSet)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(pattern);
    const unsigned char* s = reinterpret_cast<const unsigned char*>(name);
    for (;;) {
        if (*p == 0 && *s == 0) return 1;
        if (*p == '*') {
            while (*p == '*') ++p;
            // A star at the end of the pattern accepts whatever is left of the name, including
            // nothing.
            if (*p == 0) return 1;
            while (*s != 0 && *s != *p) ++s;
            if (*s == 0) return 0;
            ++p;
            ++s;
            continue;
        }
        if (*p == 0 || *s == 0) return 0;
        // A multi-byte character of the pattern is compared as a whole, so that its second byte is
        // not taken for a star or a question mark.
        const int width = CharLength(reinterpret_cast<const char*>(p), charSet);
        if (width > 1) {
            for (int i = 0; i < width; ++i)
                if (s[i] != p[i]) return 0; // stops at the name's terminator
            p += width;
            s += width;
            continue;
        }
        if (*p != '?' && *p != *s) return 0;
        ++p;
        ++s;
    }
}

static void FillDotInfo(FILEFINDINFO* info, const char* name)
{
    // A search may be made without an info structure, just to learn whether something matches.
    if (info == nullptr) return;
    memset(info, 0, sizeof(*info));
    strcpy(info->Name, name);
    info->DirFlag = 1;
}

int FindArchiveNext(ARCFIND* find, FILEFINDINFO* info)
{
    if (find == nullptr || find->Archive == nullptr) return -1;
    ARCHIVE* archive = find->Archive;
    const int isRoot = find->Directory.Self == 0;
    const int entriesValid = CheckChildren(archive, &find->Directory) == 0;
    for (;;) {
        // Index 0 stands for ".", 1 for "..", and from 2 on for the directory's entries, so index
        // 5 is entry 3. The counter moves before the tests, so an entry that is skipped is not
        // visited again.
        const uint64_t index = find->NextIndex++;
        if (index == 0 || index == 1) {
            const char* dot = index == 0 ? "." : "..";
            // The root has no parent, so ".." is not listed there.
            if (index == 1 && isRoot) continue;
            if (!MatchArchivePattern(find->Pattern, dot, archive->CharSet)) continue;
            FillDotInfo(info, dot);
            return 0;
        }
        if (!entriesValid || index - 2 >= find->Directory.FileCount) {
            // Takes back the increment made above, so further calls keep reporting the end and the
            // counter doesn't run on.
            find->NextIndex = index; // stay at the end
            return -1;
        }
        ARC_FILE_ENTRY entry;
        if (GetFileEntry(archive, find->Directory.FirstFileOffset + (index - 2) * archive->FileEntrySize, &entry) != 0)
            return -1;
        unsigned int units, parity;
        const unsigned char* searchName = GetSearchName(archive, entry.NameOffset, &units, &parity);
        if (searchName == nullptr) continue;
        char candidate[NAMEKEY_BYTES_MAX + 1];
        // The pattern was upper-cased in FindArchiveFirst, so it is compared with the search name
        // and not with the name in its own case. The limit of units * 4 stops the copy at the end
        // of the search name even when that has no zero byte.
        CopyHeadString(archive, static_cast<uint64_t>(searchName - archive->HeadBlock), units * 4ull, candidate,
                       sizeof(candidate));
        if (!MatchArchivePattern(find->Pattern, candidate, archive->CharSet)) continue;
        if (info != nullptr) {
            memset(info, 0, sizeof(*info));
            // The program is given the name in its own case and in its own code page, although the
            // match was made on the search name.
            GetOwnName(archive, &entry, info->Name, sizeof(info->Name));
            LibraryNameOf(archive, info->Name, sizeof(info->Name));
            info->DirFlag = (entry.Attributes & ARCHIVE_ATTRIBUTE_DIRECTORY) != 0;
            info->Size = static_cast<int64_t>(entry.DataSize);
            FileTimeToLocalDate(entry.CreationTime, &info->CreationTime);
            FileTimeToLocalDate(entry.LastWriteTime, &info->LastWriteTime);
        }
        return 0;
    }
}

ARCFIND* FindArchiveFirst(ARCHIVE* archive, const char* libraryPath, FILEFINDINFO* info)
{
    if (archive == nullptr || !archive->InUse || libraryPath == nullptr) return nullptr;
    CompletePreload(archive);
    char converted[ARCHIVE_PATH_MAX];
    const char* path = ArchivePathOf(archive, libraryPath, converted, sizeof(converted));
    if (path == nullptr) return nullptr;
    // A converted pattern is in the archive's page and is upper-cased by its rule.
    const int caseCharSet = path == converted ? archive->CharSet : GetFileNameCharSet();
    char directory[ARCHIVE_PATH_MAX];
    char pattern[ARCFIND_PATTERN_MAX];
    // A colon also ends the directory part here, unlike in FindArchiveFile. For DATA\*.PNG the
    // separator is at 4, which leaves DATA to walk and *.PNG as the pattern.
    const long separator = LastSeparator(path, archive->CharSet, 1);
    const size_t directoryLength = separator >= 0 ? static_cast<size_t>(separator) : 0;
    const char* patternStart = separator >= 0 ? path + separator + 1 : path;
    if (directoryLength >= sizeof(directory) || strlen(patternStart) >= sizeof(pattern)) return nullptr;
    memcpy(directory, path, directoryLength);
    directory[directoryLength] = 0;
    strcpy(pattern, patternStart);
    UpperCase(directory, caseCharSet);
    UpperCase(pattern, caseCharSet);

    const uint64_t saved = archive->CurrentDir;
    archive->CurrentDir = 0;
    int walked = directoryLength == 0 ? 0 : WalkPath(archive, directory, directoryLength);
    ARC_DIR_ENTRY searched;
    if (walked == 0) walked = GetDirEntry(archive, archive->CurrentDir, &searched);
    // Put back before the result is looked at, so a search that fails also leaves the current
    // directory unchanged.
    archive->CurrentDir = saved;
    if (walked != 0) return nullptr;

    ARCFIND* find = static_cast<ARCFIND*>(ZR_ALLOC_ZERO(sizeof(ARCFIND)));
    if (find == nullptr) return nullptr;
    find->Archive = archive;
    strcpy(find->Pattern, pattern);
    // The record is copied into the search, so a later change of the current directory doesn't
    // affect it.
    find->Directory = searched;
    find->NextIndex = 0;
    // The first match is looked for at once. A search that is returned has already filled info,
    // and null means a failure or that nothing matched.
    if (FindArchiveNext(find, info) != 0) {
        ZR_FREE(find);
        return nullptr;
    }
    return find;
}

int FindArchiveClose(ARCFIND* find)
{
    if (find == nullptr) return -1;
    ZR_FREE(find);
    return 0;
}

// ---- The archive table ------------------------------------------------------------------------

int StartArchiveManager()
{
    if (ManagerStarted) return -1;
    CreateLockRecord(&ManagerLock);
    ManagerStarted = 1;
    // Archives that were still referenced when the manager last stopped stay in the table. Those
    // released since then are closed here.
    CloseIdleArchives();
    return 0;
}

int StopArchiveManager()
{
    if (!ManagerStarted) return -1;
    for (ARCHIVESLOT* slot : ArchiveSlots) {
        if (slot == nullptr || !slot->ProgramHeld) continue;
        // Only the program's own reference is given up. An archive that something else still holds
        // keeps a count above zero and is passed over by CloseIdleArchives.
        slot->ProgramHeld = 0;
        if (slot->RefCount > 0) --slot->RefCount;
    }
    CloseIdleArchives();
    ForgetFolderNames();
    DeleteLockRecord(&ManagerLock);
    ManagerStarted = 0;
    return 0;
}

int IsArchiveManagerStarted() { return ManagerStarted; }

// AcquireArchive, ReleaseArchive and CloseIdleArchives do not take this lock themselves. Whoever
// calls them from code that can run in parallel has to hold it, as OpenProgramArchive does.
LOCK_RECORD* GetArchiveManagerLock() { return &ManagerLock; }

void CloseIdleArchives()
{
    for (int i = 0; i < ARCHIVE_TABLE_SIZE; ++i) {
        ARCHIVESLOT* slot = ArchiveSlots[i];
        if (slot == nullptr || slot->RefCount > 0) continue;
        CloseArchive(&slot->Archive);
        ZR_FREE(slot);
        ArchiveSlots[i] = nullptr;
    }
}

static int FindFreeSlot()
{
    for (int i = 0; i < ARCHIVE_TABLE_SIZE; ++i)
        if (ArchiveSlots[i] == nullptr) return i;
    return -1;
}

int FindArchiveSlot(const char* path)
{
    if (path == nullptr) return -1;
    for (int i = 0; i < ARCHIVE_TABLE_SIZE; ++i)
        if (ArchiveSlots[i] != nullptr && strcmp(ArchiveSlots[i]->Path, path) == 0) return i;
    return -1;
}

int AcquireArchive(int indexHint, const char* path, const ARCHIVE_SOURCE* source)
{
    // With its fields at zero it has neither an image nor a preload request, which selects the
    // streamed open below.
    static const ARCHIVE_SOURCE streamed = {};
    const ARCHIVE_SOURCE& from = source != nullptr ? *source : streamed;
    if (path == nullptr || strlen(path) >= ARCHIVE_PATH_MAX) return -1;
    // The hint saves the search through the table, but the path is still compared, because the
    // slot may hold another archive by now. When the archive is already open, source plays no part
    // and its present mode stays.
    if (indexHint >= 0 && indexHint < ARCHIVE_TABLE_SIZE && ArchiveSlots[indexHint] != nullptr &&
        strcmp(ArchiveSlots[indexHint]->Path, path) == 0) {
        ++ArchiveSlots[indexHint]->RefCount;
        return indexHint;
    }
    for (int i = 0; i < ARCHIVE_TABLE_SIZE; ++i) {
        if (ArchiveSlots[i] != nullptr && strcmp(ArchiveSlots[i]->Path, path) == 0) {
            ++ArchiveSlots[i]->RefCount;
            return i;
        }
    }
    int index = FindFreeSlot();
    if (index < 0) {
        // Idle archives are kept open for reuse until the table is full. Only then are they closed
        // to make room, and the acquire fails if each slot is still referenced.
        CloseIdleArchives();
        index = FindFreeSlot();
        if (index < 0) return -1;
    }
    ARCHIVESLOT* slot = static_cast<ARCHIVESLOT*>(ZR_ALLOC_ZERO(sizeof(ARCHIVESLOT)));
    if (slot == nullptr) return -1;
    const char* key = GetArchiveKeyStringSetting();
    int opened;
    if (from.image != nullptr)
        opened = OpenArchiveMemory(&slot->Archive, from.image, from.imageSize, from.copy, from.keepScrambled, key, path);
    else if (from.preload)
        opened = PreloadArchiveFile(&slot->Archive, path, key, from.async);
    else
        opened = OpenArchiveFile(&slot->Archive, path, key);
    if (opened != 0) {
        ZR_FREE(slot);
        return -1;
    }
    slot->RefCount = 1;
    strcpy(slot->Path, path);
    // Entered in the table only after the open has succeeded, so a search of the table doesn't
    // find a slot without an open archive.
    ArchiveSlots[index] = slot;
    return index;
}

void ReleaseArchive(int index)
{
    if (index < 0 || index >= ARCHIVE_TABLE_SIZE || ArchiveSlots[index] == nullptr) return;
    // Only the count goes down. The archive stays open at zero, so acquiring it again costs no new
    // open.
    if (ArchiveSlots[index]->RefCount > 0) --ArchiveSlots[index]->RefCount;
}

ARCHIVE* GetArchiveOfSlot(int index)
{
    if (index < 0 || index >= ARCHIVE_TABLE_SIZE || ArchiveSlots[index] == nullptr) return nullptr;
    // Adds no reference. The pointer is good only while the caller holds one, as an idle slot may
    // be closed and freed.
    return &ArchiveSlots[index]->Archive;
}

int GetArchiveRefCount(int index)
{
    if (index < 0 || index >= ARCHIVE_TABLE_SIZE || ArchiveSlots[index] == nullptr) return -1;
    return ArchiveSlots[index]->RefCount;
}

const char* GetArchiveKeyStringSetting()
{
    return KeyStringSetting[0] != 0 ? KeyStringSetting : nullptr;
}

// Public setter (Zorvik.h). Only the first 12 bytes take part in the key.
int SetArchiveKeyString(const char* keyString)
{
    // Clearing the whole buffer first leaves the extra last byte at zero, which ends the string
    // when strncpy fills all the bytes before it. Archives that are already open keep the key
    // derived when they were opened.
    memset(KeyStringSetting, 0, sizeof(KeyStringSetting));
    if (keyString != nullptr) strncpy(KeyStringSetting, keyString, ARCHIVE_KEY_SIZE);
    return 0;
}

// ---- Archives the program opens ------------------------------------------------------

// The table's name for an archive file: the archive flavour of the full path,
// with the extension spelled as the resolution spells it.
static int ProgramArchivePath(const char* archivePath, char* full, size_t size)
{
    if (archivePath == nullptr || MakeArchiveFullPath(archivePath, full, size) != 0) return -1;
    const char* extension = GetArchiveExtension();
    const size_t length = strlen(full), extensionLength = strlen(extension);
    // The extension is taken as equal when it differs only by capitals in the path, and is then
    // rewritten. With the extension dat, C:\DATA.DAT has its point at 11 - 3 - 1 = 7 and becomes
    // C:\DATA.dat. Without this the table's strcmp would treat the two spellings as different
    // archives.
    if (length > extensionLength && full[length - extensionLength - 1] == '.') {
        char* tail = full + length - extensionLength;
        size_t i = 0;
        while (i < extensionLength && (tail[i] == extension[i] || (extension[i] >= 'a' && extension[i] <= 'z' &&
                                                                   tail[i] == extension[i] - 'a' + 'A')))
            ++i;
        if (i == extensionLength) memcpy(tail, extension, extensionLength);
    }
    return 0;
}

// Opens an archive for the program under path. An idle archive of that name
// (opened earlier for a file read) gives way; one in use or already held
// by the program refuses.
static int OpenProgramArchive(const char* archivePath, void* image, size_t size, int copy, int preload, int async)
{
    char full[ARCHIVE_PATH_MAX];
    if (ProgramArchivePath(archivePath, full, sizeof(full)) != 0) return -1;
    // Must come before the lock is entered, because starting the manager is what creates the lock
    // record.
    if (!ManagerStarted) StartArchiveManager();
    ZR_ENTER_LOCK(&ManagerLock);
    for (int i = 0; i < ARCHIVE_TABLE_SIZE; ++i) {
        ARCHIVESLOT* slot = ArchiveSlots[i];
        if (slot == nullptr || strcmp(slot->Path, full) != 0) continue;
        // Replacing the archive would pull it away from its current holders, so the open is
        // refused. An idle one is closed below, since AcquireArchive would otherwise return it in
        // its old mode and ignore the new source.
        if (slot->RefCount > 0) {
            ZR_LEAVE_LOCK(&ManagerLock);
            return -1;
        }
        CloseArchive(&slot->Archive);
        ZR_FREE(slot);
        ArchiveSlots[i] = nullptr;
    }
    const ARCHIVE_SOURCE source = {image, size, copy, 0, preload, async};
    const int index = AcquireArchive(-1, full, &source);
    // The reference just taken by AcquireArchive is the program's. The mark lets
    // CloseOpenedArchive or StopArchiveManager drop it once.
    if (index >= 0) ArchiveSlots[index]->ProgramHeld = 1;
    ZR_LEAVE_LOCK(&ManagerLock);
    return index;
}

int OpenArchiveInMemory(void* image, size_t size, int copyFlag, const char* archivePath)
{
    // A null image must be refused here: in the source structure it means that the archive is to
    // be opened from its file.
    if (image == nullptr) return -1;
    return OpenProgramArchive(archivePath, image, size, copyFlag != 0, 0, 0);
}

int OpenArchivePreloaded(const char* archivePath, int async)
{
    return OpenProgramArchive(archivePath, nullptr, 0, 0, 1, async != 0);
}

static ARCHIVESLOT* ProgramSlotOf(int archive)
{
    if (!ManagerStarted || archive < 0 || archive >= ARCHIVE_TABLE_SIZE) return nullptr;
    ARCHIVESLOT* slot = ArchiveSlots[archive];
    // Indices of archives that were opened only for file reads are not accepted, so the program
    // can't close what it didn't open.
    return slot != nullptr && slot->ProgramHeld ? slot : nullptr;
}

int IsArchiveLoading(int archive)
{
    if (!ManagerStarted) return -1;
    ZR_ENTER_LOCK(&ManagerLock);
    ARCHIVESLOT* slot = ProgramSlotOf(archive);
    int result = -1;
    if (slot != nullptr)
        result = slot->Archive.PreloadPending && !Base()->IsIdle(slot->Archive.PreloadFile) ? 1 : 0;
    ZR_LEAVE_LOCK(&ManagerLock);
    return result;
}

int CloseOpenedArchive(int archive)
{
    if (!ManagerStarted) return -1;
    ZR_ENTER_LOCK(&ManagerLock);
    ARCHIVESLOT* slot = ProgramSlotOf(archive);
    if (slot == nullptr) {
        ZR_LEAVE_LOCK(&ManagerLock);
        return -1;
    }
    slot->ProgramHeld = 0;
    ReleaseArchive(archive);
    // If streams or other users still hold references, the archive stays open without the
    // program's mark and is closed later as an idle one.
    if (slot->RefCount == 0) {
        CloseArchive(&slot->Archive);
        ZR_FREE(slot);
        ArchiveSlots[archive] = nullptr;
    }
    ZR_LEAVE_LOCK(&ManagerLock);
    return 0;
}

} // namespace Zorvik
