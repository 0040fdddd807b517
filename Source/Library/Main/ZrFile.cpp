// ZrFile: the platform-independent part of the file layer: the current
// FileAccessFuncs table and the file-layer settings, the archive-aware set
// (open-file table of 0x8000 slots, archive-as-folder resolution with the
// last-archive cache), the default and memory streams, MakeFullPath in both
// flavours and the start directory (HTYPE_FILE handles: ZrFileHandle).
//
// Depends on ZrArchive_ (archive table, archive streams and searches), the
// platform binding's direct set and current-directory calls, ZrMemory,
// ZrLog, ZrLock.
#include "ZrFile.h"
#include "ZrFilePlatform.h"

#include "ZrArchive_.h"
#include "ZrFolderNames.h"
#include "ZrLog.h"
#include "ZrMemory.h"
#include "ZrString.h"

#include <string.h>

namespace Zorvik {

// ---- Types and module state ---------------------------------------------------------

static const uint32_t OPENFILE_HANDLE_BITS = 0xF0000000u;
// An open-file handle is its slot number with the four top bits set, so slot 0 becomes 0xF0000000
// and cannot be mistaken for the 0 that a failed open returns.
static const uint32_t OPENFILE_INDEX_MASK = 0x0FFFFFFF;
enum {
    OPENFILE_MAX = 0x8000,
    ARCHIVE_EXTENSION_MAX = 63,
    ARCHIVE_CACHE_PATH_MAX = ARCHIVE_PATH_MAX
};

// One slot of the archive-aware set's open-file table.
struct OPENFILE {
    // Selects the live half of the record: File when zero, ArchiveIndex and Stream otherwise.
    // Records are allocated zeroed, so a new one counts as a loose file until an archive stream
    // has opened.
    int InArchive;
    FILEACCESS_HANDLE File; // loose file, through the base set
    // Carries the archive reference taken by ResolveArchive; ArchiveClose has to give it back
    // exactly once.
    int ArchiveIndex;
    ARCSTREAM Stream;
};

// One search of the archive-aware set.
struct FILEFIND_RECORD {
    // The search handle given to callers is the address of this record, so it is valid from
    // ArchiveFindFirst until ArchiveFindClose frees it.
    int InArchive;
    int ArchiveIndex;
    FILEFIND_HANDLE Find;   // base set search
    ARCFIND* ArchiveFind;
};

static FILEACCESS_HANDLE ArchiveOpen(const char* path, int useCache, int reserved, int async);
static int ArchiveClose(FILEACCESS_HANDLE handle);
static int64_t ArchiveTell(FILEACCESS_HANDLE handle);
static int ArchiveSeek(FILEACCESS_HANDLE handle, int64_t offset, int origin);
static size_t ArchiveRead(void* buffer, size_t size, size_t count, FILEACCESS_HANDLE handle);
static int ArchiveEof(FILEACCESS_HANDLE handle);
static int ArchiveIsIdle(FILEACCESS_HANDLE handle);
static int ArchiveChangeDir(const char* path);
static int ArchiveGetDir(char* buffer);
static FILEFIND_HANDLE ArchiveFindFirst(const char* path, FILEFINDINFO* info);
static int ArchiveFindNext(FILEFIND_HANDLE handle, FILEFINDINFO* info);
static int ArchiveFindClose(FILEFIND_HANDLE handle);

// Filled by position, so the entries must stay in the member order of FileAccessFuncs.
static const FileAccessFuncs ArchiveFuncs = {
    ArchiveOpen,      ArchiveClose,   ArchiveTell,       ArchiveSeek,      ArchiveRead,     ArchiveEof,
    ArchiveIsIdle,    ArchiveChangeDir, ArchiveGetDir,   ArchiveFindFirst, ArchiveFindNext, ArchiveFindClose,
};

static int64_t DefaultStreamTell(void* state);
static int DefaultStreamSeek(void* state, int64_t offset, int origin);
static size_t DefaultStreamRead(void* buffer, size_t size, size_t count, void* state);
static int DefaultStreamEof(void* state);
static int DefaultStreamIsIdle(void* state);
static int DefaultStreamClose(void* state);
static int64_t MemoryStreamTell(void* state);
static int MemoryStreamSeek(void* state, int64_t offset, int origin);
static size_t MemoryStreamRead(void* buffer, size_t size, size_t count, void* state);
static int MemoryStreamEof(void* state);
static int MemoryStreamIsIdle(void* state);

// The table holds the archive-aware set from process start.
static FileAccessFuncs CurrentFuncs = ArchiveFuncs;
// Null stands for the platform's direct set. Read it through GetBaseFileAccessFuncs, which makes
// that substitution.
static const FileAccessFuncs* BaseFuncs;
// The library's own stream tables; ResetStreamFuncs puts the live copies back to them.
static const StreamFuncs BuiltInDefaultStream = {
    .Tell = DefaultStreamTell,
    .Seek = DefaultStreamSeek,
    .Read = DefaultStreamRead,
    .Eof = DefaultStreamEof,
    .IsIdle = DefaultStreamIsIdle,
    .Close = DefaultStreamClose,
};
static const StreamFuncs BuiltInMemoryStream = {
    .Tell = MemoryStreamTell,
    .Seek = MemoryStreamSeek,
    .Read = MemoryStreamRead,
    .Eof = MemoryStreamEof,
    .IsIdle = MemoryStreamIsIdle,
    .Close = CloseMemoryStream,
};
// The live tables are copied into a stream when it is opened, so putting them back later leaves
// the function pointers of open streams as they were.
static StreamFuncs DefaultStream = BuiltInDefaultStream;
static StreamFuncs MemoryStream = BuiltInMemoryStream;

// Changing this flag does not touch CurrentFuncs; it is looked at there when SetFileAccessFuncs is
// next called with null.
static int UseArchives = 1;
// Decides the order in ArchiveOpen. ArchiveFindFirst does not consult it: there an archive that
// covers the folder comes first either way.
static int LooseFileFirst = 0;
static char ArchiveExtension[ARCHIVE_EXTENSION_MAX + 1];

// A null entry is a free slot, and OpenFileCount is the number of entries that are not null. Both
// are changed together inside the archive manager's lock.
static OPENFILE* OpenFiles[OPENFILE_MAX];
static int OpenFileCount;

// Remembers the archive that served the last resolved path. For C:\GAME\DATA\A.PNG served by
// C:\GAME\DATA.ZRA, path holds the archive's name and prefixLength is 12, the length of
// C:\GAME\DATA. The cache owns no reference: the one taken during a lookup goes to the caller, so
// index has to be acquired again on each hit.
struct LastArchiveCache {
    int set;
    size_t prefixLength;
    char path[ARCHIVE_CACHE_PATH_MAX];
    int index;
};
static LastArchiveCache LastArchive;

static char StartDirectory[FILEPATH_MAX];

// ---- Tables and settings ------------------------------------------------------------------

int SetFileAccessFuncs(const FileAccessFuncs* funcs)
{
    // The table is copied, so the caller need not keep its own. Null goes back to a built-in set,
    // chosen by UseArchives at this moment.
    if (funcs != nullptr)
        CurrentFuncs = *funcs;
    else
        CurrentFuncs = UseArchives ? ArchiveFuncs : *GetDirectFileAccessFuncs();
    return 0;
}

// Points at the live table, so what the caller sees through it changes with the next
// SetFileAccessFuncs. Copy the table to keep a fixed set.
const FileAccessFuncs* GetFileAccessFuncs() { return &CurrentFuncs; }
const FileAccessFuncs* GetArchiveFileAccessFuncs() { return &ArchiveFuncs; }
const FileAccessFuncs* GetBaseFileAccessFuncs() { return BaseFuncs != nullptr ? BaseFuncs : GetDirectFileAccessFuncs(); }
// The pointer itself is kept, so the table must outlive its use here. Loose files and searches go
// to the base set in force at each call, not the one that opened them, so do not change it while
// any are open.
void SetBaseFileAccessFuncs(const FileAccessFuncs* funcs) { BaseFuncs = funcs; }

// The library's character set; 0 (not chosen yet) walks as Shift-JIS.
int GetFileNameCharSet() { return GetCharSet(); }

int GetUseArchive() { return UseArchives; }
int GetLooseFileFirst() { return LooseFileFirst; }
const char* GetArchiveExtension() { return ArchiveExtension[0] != 0 ? ArchiveExtension : "ZRA"; }

int SetUseArchive(int flag)
{
    UseArchives = flag != 0;
    return 0;
}

int SetLooseFileFirst(int flag)
{
    LooseFileFirst = flag != 0;
    return 0;
}

int SetArchiveExtension(const char* extension)
{
    if (extension == nullptr) extension = "";
    // The limit leaves room for the terminator in ArchiveExtension and bounds the candidate
    // buffers below, which add ARCHIVE_EXTENSION_MAX to the path size. On failure the former
    // extension stays.
    if (strlen(extension) > ARCHIVE_EXTENSION_MAX) return -1;
    strcpy(ArchiveExtension, extension);
    LastArchive.set = 0; // the cached archive has the old extension
    return 0;
}

// ---- Paths ----------------------------------------------------------------------------------

static int IsPathSeparator(char c) { return c == '\\' || c == '/'; }
static char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Output under construction. length leaves out the terminator, and overflow is sticky: once set,
// Append does nothing more and MakeFullPathCore fails at its end.
struct PathBuilder {
    char* out;
    size_t capacity;
    size_t length;
    int overflow;
};

static void Append(PathBuilder* b, const char* text, size_t length)
{
    // The extra 1 keeps room for the terminator. With capacity 8 and length 5, two more characters
    // fit (5 + 2 + 1 = 8) and three do not. A piece that does not fit is left out whole.
    if (b->overflow || b->length + length + 1 > b->capacity) {
        b->overflow = 1;
        return;
    }
    memcpy(b->out + b->length, text, length);
    b->length += length;
    b->out[b->length] = 0;
}

// Removes the last component (back to the previous single-byte backslash),
// never a drive.
static void RemoveLastComponent(PathBuilder* b, int charSet)
{
    long lastSeparator = -1;
    // Walks forward a character at a time instead of searching from the end, because the second
    // byte of a Shift-JIS character can have the value of a backslash.
    for (size_t i = 0; i < b->length; i += static_cast<size_t>(CharLength(b->out + i, charSet))) {
        if (b->out[i] == '\\') lastSeparator = static_cast<long>(i);
    }
    if (lastSeparator < 0) {
        // This keeps ".." from climbing above the root: for C:\..\A the builder holds C: when ".."
        // is met, keeps it, and the result is C:\A.
        if (b->length == 2 && b->out[1] == ':') return; // a drive stays
        b->length = 0;
    } else {
        b->length = static_cast<size_t>(lastSeparator);
    }
    b->out[b->length] = 0;
}

// Writes a prefix (server start, drive or base), then adds the components one by one, each with a
// backslash in front. With base C:\GAME, the path data/../img/a.png grows to C:\GAME\data, falls
// back to C:\GAME and ends as C:\GAME\img\a.png. Upper-casing applies to what comes from path, not
// to base, so callers that need it must upper-case base themselves.
static int MakeFullPathCore(const char* path, char* out, size_t outSize, const char* base, int archiveFlavour,
                            int upperCase)
{
    if (out == nullptr || outSize == 0) return -1;
    out[0] = 0;
    const int charSet = GetFileNameCharSet();
    PathBuilder b = {out, outSize, 0, 0};
    if (base == nullptr) base = "";
    // A null path yields the base as given, including a separator at its end.
    if (path == nullptr) {
        Append(&b, base, strlen(base));
        return b.overflow ? (out[0] = 0, -1) : 0;
    }
    const char* p = path;
    if (IsPathSeparator(p[0]) && p[1] == p[0]) {
        // One backslash is enough here, since the loop puts another before the first component and
        // so completes the leading pair of a server path.
        Append(&b, "\\", 1);
        p += 2;
    } else if (IsPathSeparator(p[0])) {
        // A path from the root takes just the drive of the base: \data with base C:\GAME becomes
        // C:\data.
        Append(&b, base, strnlen(base, 2));
        p += 1;
    } else if (p[0] != 0 && p[1] == ':') {
        // A path that names a drive ignores the base, even without a separator after the colon:
        // D:a.png becomes D:\a.png.
        char drive[2] = {p[0], ':'};
        if (upperCase && drive[0] >= 'a' && drive[0] <= 'z') drive[0] = static_cast<char>(drive[0] - 'a' + 'A');
        Append(&b, drive, 2);
        p += 2;
        // A slash that the archive flavour leaves standing here is dropped by the loop below as an
        // empty component.
        if (archiveFlavour ? p[0] == '\\' : IsPathSeparator(p[0])) ++p;
    } else {
        size_t length = strlen(base);
        // The loop adds a separator before each component, so one at the end of the base would
        // come out doubled.
        if (length > 0 && IsPathSeparator(base[length - 1])) --length;
        Append(&b, base, length);
    }
    char component[FULLPATH_MAX];
    while (*p != 0 && !b.overflow) {
        size_t length = 0;
        int tooLong = 0;
        while (*p != 0 && !IsPathSeparator(*p)) {
            const unsigned char c = static_cast<unsigned char>(*p);
            const size_t width = static_cast<size_t>(CharLength(p, charSet));
            // Tested with the full width of the character, so that a double-byte character is not
            // split and a byte remains for the terminator.
            if (length + width >= sizeof(component)) tooLong = 1;
            if (!tooLong) {
                memcpy(component + length, p, width);
                // Single-byte letters alone are changed. The second byte of a double-byte
                // character may lie in the range a to z, and altering it would make another
                // character.
                if (upperCase && width == 1 && c >= 'a' && c <= 'z') component[length] = static_cast<char>(c - 'a' + 'A');
                length += width;
            }
            p += width;
        }
        if (tooLong) {
            b.overflow = 1;
            break;
        }
        component[length] = 0;
        const int ended = *p != 0; // a separator ends it
        if (ended) ++p;
        // Only a component closed by a separator can be dropped or resolved; the last one is taken
        // as a name. So C:\A\..\B gives C:\B, while C:\A\.. keeps its two dots.
        if (ended && (length == 0 || strcmp(component, ".") == 0)) continue;
        if (ended && strcmp(component, "..") == 0) {
            RemoveLastComponent(&b, charSet);
            continue;
        }
        if (!ended && length == 0) break;
        Append(&b, "\\", 1);
        Append(&b, component, length);
    }
    // A path that does not fit gives an empty string and -1, not a shortened path that could name
    // another file.
    if (b.overflow) {
        out[0] = 0;
        return -1;
    }
    return 0;
}

// The current directory of the file operations in use. The built-in sets ask
// the platform for all of it; a program's set gives what its GetDir holds.
static int GetCurrentDirectoryOfFuncs(char* buffer, size_t size)
{
    buffer[0] = 0;
    // The built-in sets are recognised by their GetDir function, so a program's table that reuses
    // one of these also takes the platform route, where the buffer size is passed along.
    if (CurrentFuncs.GetDir == ArchiveFuncs.GetDir || CurrentFuncs.GetDir == GetDirectFileAccessFuncs()->GetDir)
        return GetPlatformCurrentDir(buffer, size);
    // A program's GetDir receives no size, so the buffer must be large enough beforehand. The
    // result is then cut at FILEPATH_MAX - 1, and an empty one counts as failure.
    if (size < FILEPATH_MAX + 4) return -1;
    CurrentFuncs.GetDir(buffer);
    buffer[FILEPATH_MAX - 1] = 0;
    return buffer[0] != 0 ? 0 : -1;
}

// Without baseDir the current directory is read first, so the call fails when that cannot be read,
// even if path names its own drive.
int MakeFullPath(const char* path, char* out, size_t outSize, const char* baseDir)
{
    char current[FULLPATH_MAX];
    if (baseDir == nullptr) {
        // Never the root in place of a directory that could not be read.
        if (GetCurrentDirectoryOfFuncs(current, sizeof(current)) != 0) {
            if (out != nullptr && outSize > 0) out[0] = 0;
            return -1;
        }
        baseDir = current;
    }
    return MakeFullPathCore(path, out, outSize, baseDir, 0, 0);
}

int MakeArchiveFullPath(const char* path, char* out, size_t outSize)
{
    char current[FULLPATH_MAX];
    if (GetPlatformCurrentDir(current, sizeof(current)) != 0) current[0] = 0;
    // The core upper-cases only what comes from path, so the directory is upper-cased here. It
    // comes from the platform whichever table is in CurrentFuncs, and if unreadable it is taken as
    // empty and the call goes on.
    UpperCase(current, GetFileNameCharSet());
    return MakeFullPathCore(path, out, outSize, current, 1, 1);
}

// The archive flavour twice: upper-cased, and as written (same length, the
// same components at the same places) with the current directory it used.
static int MakeArchiveFullPaths(const char* path, char* upper, char* written, char* current, size_t size)
{
    if (GetPlatformCurrentDir(current, size) != 0) current[0] = 0;
    if (MakeFullPathCore(path, written, size, current, 1, 0) != 0) return -1;
    char upperCurrent[FULLPATH_MAX];
    strcpy(upperCurrent, current);
    UpperCase(upperCurrent, GetFileNameCharSet());
    // Both strings must keep the same offsets: ResolveArchive finds component bounds in the
    // upper-cased path, and IsArchiveSurelyAbsent uses them to cut names out of the written one.
    return MakeFullPathCore(path, upper, size, upperCurrent, 1, 1);
}

// ---- Archive-as-folder resolution --------------------------------------------------------------

// Listings stand for opens only while the platform's own opens serve the files.
static int UsesPlatformOpens() { return GetBaseFileAccessFuncs() == GetDirectFileAccessFuncs(); }

// Whether the candidate archive for the component [start, end) of the full
// path (as written) surely does not exist and is not in the archive table, so
// that trying to open it would only fail. The candidate's folder is the path
// before the component; for a first component "X:" it is the current
// directory when that is on drive X.
static int IsArchiveSurelyAbsent(const char* written, const char* current, size_t start, size_t end,
                                 const char* candidate)
{
    // The answer is one-sided: 1 lets the caller skip the candidate, and every doubtful case
    // returns 0 so that the open is still tried. A wrong 1 would hide an archive.
    if (!UsesPlatformOpens()) return 0;
    char folder[FULLPATH_MAX];
    char name[static_cast<int>(FULLPATH_MAX) + ARCHIVE_EXTENSION_MAX + 2];
    if (start == 0) {
        // "X:.ZRA" is a name in drive X's own current directory.
        if (end != 2 || written[1] != ':') return 0;
        if (current[1] == ':' && UpperAscii(current[0]) == UpperAscii(written[0])) {
            strcpy(folder, current);
        } else {
            char unused[FULLPATH_MAX];
            // For a drive other than the current one the platform works out the folder from the
            // candidate. The name part is not needed, as it is built below.
            if (SplitPlatformFullPath(candidate, folder, sizeof(folder), unused, sizeof(unused)) != 0) return 0;
        }
    } else {
        if (written[0] == '\\' && written[1] == '\\' && start == 2) return 0; // a server, not a folder
        // start is just past a separator, so this leaves that separator out. In C:\GAME\DATA\A.PNG
        // the component DATA runs from 8 to 12, giving the folder C:\GAME and the name DATA.ZRA.
        // For GAME, which starts at 3, the length 2 is raised to 3 to give C:\.
        size_t length = start - 1;
        if (length == 2 && written[1] == ':') length = 3; // a drive's root keeps its separator
        memcpy(folder, written, length);
        folder[length] = 0;
    }
    // The candidate's own name: the component, a dot and the extension (for
    // "X:" only the dot and the extension).
    const size_t stem = start == 0 ? 0 : end - start;
    memcpy(name, written + start, stem);
    name[stem] = '.';
    strcpy(name + stem + 1, GetArchiveExtension());
    // The table is asked as well because an archive registered there must be found even if the
    // folder's listing lacks its name.
    return IsNameSurelyAbsent(folder, name) && FindArchiveSlot(candidate) < 0;
}

// A name the library made up (an image's "_a" companion) is looked for in its
// folder's listing before it is opened; other names are opened at once.
static thread_local int LookingForGuessedName = 0;

// Applies to the calling thread alone. The former value is returned so that a caller can put it
// back, which keeps nested uses correct.
int SetGuessedNameLookup(int on)
{
    const int previous = LookingForGuessedName;
    LookingForGuessedName = on != 0;
    return previous;
}

static int IsLooseFileSurelyAbsent(const char* path)
{
    // Returning 0 means "try the open", so ordinary names and program-supplied base sets skip the
    // listing altogether.
    if (!LookingForGuessedName || !UsesPlatformOpens()) return 0;
    char folder[FULLPATH_MAX], name[FULLPATH_MAX];
    if (SplitPlatformFullPath(path, folder, sizeof(folder), name, sizeof(name)) != 0) return 0;
    return IsNameSurelyAbsent(folder, name);
}

// Finds the archive that stands for a folder of path. Returns its table index
// (one reference taken) and the inner path, or -1 when no archive covers it.
// Runs inside the manager's lock.
static int ResolveArchive(const char* path, char* inner, size_t innerSize)
{
    char full[FULLPATH_MAX], written[FULLPATH_MAX], current[FULLPATH_MAX];
    if (MakeArchiveFullPaths(path, full, written, current, sizeof(full)) != 0) return -1;
    const size_t fullLength = strlen(full);
    // The byte after the prefix must be a separator; otherwise C:\GAME\DATA2\X.PNG would match a
    // cached C:\GAME\DATA. A longer full path is required first so that this byte exists.
    if (LastArchive.set && fullLength > LastArchive.prefixLength &&
        memcmp(full, LastArchive.path, LastArchive.prefixLength) == 0 &&
        IsPathSeparator(full[LastArchive.prefixLength])) {
        // The cached index goes in together with the path, and the index returned replaces it. If
        // the archive can't be acquired, the ordinary walk below decides.
        const int index = AcquireArchive(LastArchive.index, LastArchive.path, nullptr);
        if (index >= 0) {
            const char* rest = full + LastArchive.prefixLength + 1;
            if (strlen(rest) < innerSize) {
                strcpy(inner, rest);
                LastArchive.index = index;
                return index;
            }
            // The acquired reference must be given back on this exit, since -1 tells the caller
            // that it holds none.
            ReleaseArchive(index);
            return -1;
        }
    }
    const char* extension = GetArchiveExtension();
    const int charSet = GetFileNameCharSet();
    // Skips the two leading backslashes of a server path; the empty component there would end the
    // walk at once.
    size_t at = full[0] == '\\' && full[1] == '\\' ? 2 : 0;
    char candidate[static_cast<int>(FULLPATH_MAX) + ARCHIVE_EXTENSION_MAX + 2];
    // Tries folders from the outermost inward and stops at the first that opens as an archive. For
    // C:\GAME\DATA\A.PNG the candidates are C:.ZRA, C:\GAME.ZRA and C:\GAME\DATA.ZRA; if the last
    // opens, the inner path is A.PNG. A.PNG itself is not tried as an archive, because no
    // separator follows it.
    for (;;) {
        const size_t componentStart = at;
        while (full[at] != 0 && full[at] != '\\') at += static_cast<size_t>(CharLength(full + at, charSet));
        // The last component (the file name) and empty components end the walk.
        if (full[at] == 0 || at == componentStart) return -1;
        if (at + 1 + strlen(extension) + 1 > sizeof(candidate)) return -1;
        memcpy(candidate, full, at);
        candidate[at] = '.';
        strcpy(candidate + at + 1, extension);
        if (IsArchiveSurelyAbsent(written, current, componentStart, at, candidate)) {
            ++at;
            continue;
        }
        const int index = AcquireArchive(-1, candidate, nullptr);
        if (index >= 0) {
            const char* rest = full + at + 1;
            // Both lengths are checked before the cache is touched, so a failure here leaves the
            // former entry whole.
            if (strlen(rest) >= innerSize || strlen(candidate) >= sizeof(LastArchive.path)) {
                ReleaseArchive(index);
                return -1;
            }
            strcpy(inner, rest);
            LastArchive.set = 1;
            LastArchive.prefixLength = at;
            strcpy(LastArchive.path, candidate);
            LastArchive.index = index;
            return index;
        }
        ++at;
    }
}

// ---- Archive-aware set ------------------------------------------------------------------------------

static void EnsureArchiveManager()
{
    if (!IsArchiveManagerStarted()) StartArchiveManager();
}

static OPENFILE* SlotOf(FILEACCESS_HANDLE handle)
{
    // Just the low 28 bits pick the slot. The result is null for a number outside the table and
    // for a slot that is free or already closed.
    const size_t index = static_cast<size_t>(handle & OPENFILE_INDEX_MASK);
    return index < OPENFILE_MAX ? OpenFiles[index] : nullptr;
}

// Runs under the manager's lock from the slot search to the table entry, so two opens cannot take
// the same slot and LastArchive does not change during a lookup. The path is resolved to an
// archive first, or tried as a loose file first when LooseFileFirst is set. Returns 0 on failure.
static FILEACCESS_HANDLE ArchiveOpen(const char* path, int useCache, int reserved, int async)
{
    if (path == nullptr) return 0;
    EnsureArchiveManager();
    LOCK_RECORD* lock = GetArchiveManagerLock();
    ZR_ENTER_LOCK(lock);
    if (OpenFileCount >= OPENFILE_MAX) {
        ZR_LEAVE_LOCK(lock);
        WriteLog("同時に開けるファイルの数が限界を超えました\n");
        return 0;
    }
    int slot = 0;
    while (slot < OPENFILE_MAX && OpenFiles[slot] != nullptr) ++slot;
    OPENFILE* file = slot < OPENFILE_MAX ? static_cast<OPENFILE*>(ZR_ALLOC_ZERO(sizeof(OPENFILE))) : nullptr;
    if (file == nullptr) {
        ZR_LEAVE_LOCK(lock);
        WriteLog("ファイルの情報を格納するメモリの確保に失敗しました\n");
        return 0;
    }
    const FileAccessFuncs* base = GetBaseFileAccessFuncs();
    char inner[FULLPATH_MAX];
    int opened = 0;
    if (LooseFileFirst && !IsLooseFileSurelyAbsent(path)) {
        file->File = base->Open(path, useCache, reserved, async);
        opened = file->File != 0;
    }
    if (!opened) {
        const int index = ResolveArchive(path, inner, sizeof(inner));
        if (index >= 0) {
            // On success the reference from ResolveArchive passes to the file record and stays
            // until ArchiveClose. On failure it is given back at once.
            if (OpenArchiveStream(&file->Stream, GetArchiveOfSlot(index), inner, async) == 0) {
                file->InArchive = 1;
                file->ArchiveIndex = index;
                opened = 1;
            } else {
                ReleaseArchive(index); // a loose file is not tried after this
            }
        } else if (!LooseFileFirst && !IsLooseFileSurelyAbsent(path)) {
            file->File = base->Open(path, useCache, reserved, async);
            opened = file->File != 0;
        }
    }
    if (!opened) {
        ZR_FREE(file);
        ZR_LEAVE_LOCK(lock);
        return 0;
    }
    // The slot is filled only after the open has succeeded, so the failure paths above have just
    // the record to free and the count stays right.
    OpenFiles[slot] = file;
    ++OpenFileCount;
    ZR_LEAVE_LOCK(lock);
    return static_cast<FILEACCESS_HANDLE>(static_cast<uint32_t>(slot) | OPENFILE_HANDLE_BITS);
}

static int ArchiveClose(FILEACCESS_HANDLE handle)
{
    const size_t index = static_cast<size_t>(handle & OPENFILE_INDEX_MASK);
    // Closing does not start the manager, unlike opening: while it is not running the handle is
    // refused.
    if (index >= OPENFILE_MAX || !IsArchiveManagerStarted()) return -1;
    LOCK_RECORD* lock = GetArchiveManagerLock();
    ZR_ENTER_LOCK(lock);
    OPENFILE* file = OpenFiles[index];
    if (file == nullptr) {
        ZR_LEAVE_LOCK(lock);
        return -1;
    }
    if (file->InArchive) {
        ReleaseArchive(file->ArchiveIndex);
        CloseArchiveStream(&file->Stream);
    } else {
        GetBaseFileAccessFuncs()->Close(file->File);
    }
    ZR_FREE(file);
    OpenFiles[index] = nullptr;
    --OpenFileCount;
    ZR_LEAVE_LOCK(lock);
    return 0;
}

static int64_t ArchiveTell(FILEACCESS_HANDLE handle)
{
    OPENFILE* file = SlotOf(handle);
    if (file == nullptr) return -1;
    return file->InArchive ? TellArchiveStream(&file->Stream) : GetBaseFileAccessFuncs()->Tell(file->File);
}

static int ArchiveSeek(FILEACCESS_HANDLE handle, int64_t offset, int origin)
{
    OPENFILE* file = SlotOf(handle);
    if (file == nullptr) return -1;
    return file->InArchive ? SeekArchiveStream(&file->Stream, offset, origin)
                           : GetBaseFileAccessFuncs()->Seek(file->File, offset, origin);
}

static size_t ArchiveRead(void* buffer, size_t size, size_t count, FILEACCESS_HANDLE handle)
{
    OPENFILE* file = SlotOf(handle);
    // An unknown handle reads nothing: -1 as an element count would be taken as data.
    if (file == nullptr) return 0;
    if (!file->InArchive) return GetBaseFileAccessFuncs()->Read(buffer, size, count, file->File);
    // Guards the divisions below. The cap on count then keeps size * count from wrapping, and the
    // final division reports whole elements: 10 bytes read with size 4 count as 2.
    if (size == 0) return 0;
    if (count > SIZE_MAX / size) count = SIZE_MAX / size;
    return ReadArchiveStream(&file->Stream, buffer, size * count) / size;
}

static int ArchiveEof(FILEACCESS_HANDLE handle)
{
    OPENFILE* file = SlotOf(handle);
    if (file == nullptr) return -1;
    return file->InArchive ? EofArchiveStream(&file->Stream) : GetBaseFileAccessFuncs()->Eof(file->File);
}

static int ArchiveIsIdle(FILEACCESS_HANDLE handle)
{
    OPENFILE* file = SlotOf(handle);
    if (file == nullptr) return -1;
    return file->InArchive ? IsIdleArchiveStream(&file->Stream) : GetBaseFileAccessFuncs()->IsIdle(file->File);
}

static int ArchiveChangeDir(const char* path)
{
    SetPlatformCurrentDir(path);
    return 0;
}

static int ArchiveGetDir(char* buffer)
{
    // The buffer must hold FILEPATH_MAX bytes. An unreadable directory is reported as an empty
    // string with a return of 0, so callers have to test the text and not the result.
    if (GetPlatformCurrentDir(buffer, FILEPATH_MAX) != 0) buffer[0] = 0;
    return 0;
}

// Returns the address of a new record, or -1 on failure, where ArchiveOpen uses 0. A successful
// search inside an archive holds a reference to it until ArchiveFindClose, so a search that is not
// closed keeps both the record and the reference.
static FILEFIND_HANDLE ArchiveFindFirst(const char* path, FILEFINDINFO* info)
{
    if (path == nullptr) return -1;
    EnsureArchiveManager();
    LOCK_RECORD* lock = GetArchiveManagerLock();
    ZR_ENTER_LOCK(lock);
    FILEFIND_RECORD* record = static_cast<FILEFIND_RECORD*>(ZR_ALLOC_ZERO(sizeof(FILEFIND_RECORD)));
    if (record == nullptr) {
        ZR_LEAVE_LOCK(lock);
        return -1;
    }
    char inner[FULLPATH_MAX];
    const int index = ResolveArchive(path, inner, sizeof(inner));
    int found;
    if (index >= 0) {
        record->InArchive = 1;
        record->ArchiveIndex = index;
        record->ArchiveFind = FindArchiveFirst(GetArchiveOfSlot(index), inner, info);
        found = record->ArchiveFind != nullptr;
        // The record that carries the index is about to be freed, so the reference is returned
        // here.
        if (!found) ReleaseArchive(index);
    } else {
        record->Find = GetBaseFileAccessFuncs()->FindFirst(path, info);
        found = record->Find != -1;
    }
    if (!found) {
        ZR_FREE(record);
        ZR_LEAVE_LOCK(lock);
        return -1;
    }
    ZR_LEAVE_LOCK(lock);
    return reinterpret_cast<FILEFIND_HANDLE>(record);
}

static int ArchiveFindNext(FILEFIND_HANDLE handle, FILEFINDINFO* info)
{
    if (handle == -1 || handle == 0) return -1;
    FILEFIND_RECORD* record = reinterpret_cast<FILEFIND_RECORD*>(handle);
    if (record->InArchive) return FindArchiveNext(record->ArchiveFind, info);
    return GetBaseFileAccessFuncs()->FindNext(record->Find, info);
}

static int ArchiveFindClose(FILEFIND_HANDLE handle)
{
    if (handle == -1 || handle == 0) return -1;
    FILEFIND_RECORD* record = reinterpret_cast<FILEFIND_RECORD*>(handle);
    EnsureArchiveManager();
    LOCK_RECORD* lock = GetArchiveManagerLock();
    ZR_ENTER_LOCK(lock);
    if (record->InArchive) {
        FindArchiveClose(record->ArchiveFind);
        ReleaseArchive(record->ArchiveIndex);
    } else {
        GetBaseFileAccessFuncs()->FindClose(record->Find);
    }
    ZR_FREE(record);
    ZR_LEAVE_LOCK(lock);
    return 0;
}

// ---- Streams -------------------------------------------------------------------------------------

const StreamFuncs* GetDefaultStreamFuncs() { return &DefaultStream; }
const StreamFuncs* GetMemoryStreamFuncs() { return &MemoryStream; }

// State holds the handle's value itself, not a pointer to it, so a default stream needs no
// allocation and its Close has nothing to free.
static FILEACCESS_HANDLE AsHandle(void* state) { return reinterpret_cast<FILEACCESS_HANDLE>(state); }

// Default streams look up CurrentFuncs at each call. If the table is replaced while one is open,
// its handle goes to the new set; OpenFileToStreamThrough gives a stream without that dependence.
static int64_t DefaultStreamTell(void* state) { return CurrentFuncs.Tell(AsHandle(state)); }
static int DefaultStreamSeek(void* state, int64_t offset, int origin)
{
    return CurrentFuncs.Seek(AsHandle(state), offset, origin);
}
static size_t DefaultStreamRead(void* buffer, size_t size, size_t count, void* state)
{
    return CurrentFuncs.Read(buffer, size, count, AsHandle(state));
}
static int DefaultStreamEof(void* state) { return CurrentFuncs.Eof(AsHandle(state)); }
static int DefaultStreamIsIdle(void* state) { return CurrentFuncs.IsIdle(AsHandle(state)); }
static int DefaultStreamClose(void* state) { return CurrentFuncs.Close(AsHandle(state)); }

// The bytes are not copied, so data must stay in place until the stream is closed. Size and
// position are 32-bit, hence the size limit; null data is accepted only with size 0.
MEMSTREAM* OpenMemoryStream(const void* data, size_t size)
{
    if ((sizeof(size_t) > 4 && static_cast<uint64_t>(size) > 0xFFFFFFFFull) || (data == nullptr && size > 0))
        return nullptr;
    MEMSTREAM* stream = static_cast<MEMSTREAM*>(ZR_ALLOC(sizeof(MEMSTREAM)));
    if (stream == nullptr) return nullptr;
    stream->Data = static_cast<const unsigned char*>(data);
    stream->Size = static_cast<uint32_t>(size);
    stream->Position = 0;
    stream->EndFlag = 0;
    return stream;
}

int CloseMemoryStream(void* state)
{
    ZR_FREE(state);
    return 0;
}

static int64_t MemoryStreamTell(void* state) { return static_cast<MEMSTREAM*>(state)->Position; }

static int MemoryStreamSeek(void* state, int64_t offset, int origin)
{
    MEMSTREAM* stream = static_cast<MEMSTREAM*>(state);
    int64_t target;
    if (origin == FILESEEK_SET)
        target = offset;
    else if (origin == FILESEEK_CUR)
        target = static_cast<int64_t>(stream->Position) + offset;
    else if (origin == FILESEEK_END)
        target = static_cast<int64_t>(stream->Size) + offset;
    else
        target = 0;
    // The target is held between 0 and Size and the call does not fail. In a stream of 10 bytes,
    // moving 5 on from 8 gives 10 and moving 5 back from 2 gives 0. An unknown origin goes to the
    // start.
    if (target < 0) target = 0;
    if (target > static_cast<int64_t>(stream->Size)) target = stream->Size;
    stream->Position = static_cast<uint32_t>(target);
    stream->EndFlag = 0;
    return 0;
}

static size_t MemoryStreamRead(void* buffer, size_t size, size_t count, void* state)
{
    MEMSTREAM* stream = static_cast<MEMSTREAM*>(state);
    // The end flag is set by a read that starts at the end, not by the one that takes the last
    // byte. A loop testing Eof therefore sees one more read, which returns 0.
    if (stream->Position >= stream->Size) {
        stream->EndFlag = 1;
        return 0;
    }
    const size_t left = stream->Size - stream->Position;
    // No bytes asked for fit in any rest: all the elements are "read".
    if (size == 0 || count == 0) {
        stream->EndFlag = 0;
        return count;
    }
    size_t copied;
    // Compared by division because size * count could wrap. With 10 bytes left, size 4 and count
    // 5, two elements (8 bytes) are copied. The next such read finds 2 bytes, copies them and
    // returns 1, so a result of 1 does not prove that the element is complete.
    if (count <= left / size) {
        copied = size * count;
    } else {
        count = left / size;
        if (count > 0) {
            copied = count * size;
        } else {
            copied = left; // a partial element counts as one
            count = 1;
        }
    }
    memcpy(buffer, stream->Data + stream->Position, copied);
    stream->Position += static_cast<uint32_t>(copied);
    stream->EndFlag = 0;
    return count;
}

static int MemoryStreamEof(void* state) { return static_cast<MEMSTREAM*>(state)->EndFlag; }
static int MemoryStreamIsIdle(void*) { return 1; }

int OpenFileToStream(FileStream* stream, const char* path, int useCache, int async)
{
    if (stream == nullptr) return -1;
    // Cleared before the open, so after a failure Funcs.Close is null and CloseFileStream answers
    // -1 without calling anything.
    memset(stream, 0, sizeof(*stream));
    const FILEACCESS_HANDLE handle = CurrentFuncs.Open(path, useCache, 1, async);
    if (handle == 0) return -1;
    stream->Funcs = DefaultStream;
    stream->State = reinterpret_cast<void*>(handle);
    return 0;
}

// A file stream bound to the operations that opened its file.
struct BOUND_FILE {
    // A copy of the table, so the stream keeps working after the caller's table is gone or
    // CurrentFuncs has been replaced.
    FileAccessFuncs funcs;
    FILEACCESS_HANDLE file;
};
static BOUND_FILE* Bound(void* state) { return static_cast<BOUND_FILE*>(state); }
static int64_t BoundTell(void* state) { return Bound(state)->funcs.Tell(Bound(state)->file); }
static int BoundSeek(void* state, int64_t offset, int origin)
{
    return Bound(state)->funcs.Seek(Bound(state)->file, offset, origin);
}
static size_t BoundRead(void* buffer, size_t size, size_t count, void* state)
{
    return Bound(state)->funcs.Read(buffer, size, count, Bound(state)->file);
}
static int BoundEof(void* state) { return Bound(state)->funcs.Eof(Bound(state)->file); }
static int BoundIsIdle(void* state) { return Bound(state)->funcs.IsIdle(Bound(state)->file); }
static int BoundClose(void* state)
{
    const int result = Bound(state)->funcs.Close(Bound(state)->file);
    // The record is freed whatever the file's Close returned, so a failed close cannot be tried
    // again.
    ZR_FREE(state);
    return result;
}
static const StreamFuncs BoundStream = {
    .Tell = BoundTell,
    .Seek = BoundSeek,
    .Read = BoundRead,
    .Eof = BoundEof,
    .IsIdle = BoundIsIdle,
    .Close = BoundClose,
};

int OpenFileToStreamThrough(FileStream* stream, const FileAccessFuncs* funcs, const char* path)
{
    if (stream == nullptr) return -1;
    memset(stream, 0, sizeof(*stream));
    if (funcs == nullptr || funcs->Open == nullptr) return -1;
    BOUND_FILE* bound = static_cast<BOUND_FILE*>(ZR_ALLOC(sizeof(BOUND_FILE)));
    if (bound == nullptr) return -1;
    bound->funcs = *funcs;
    bound->file = funcs->Open(path, 0, 1, 0);
    if (bound->file == 0) {
        ZR_FREE(bound);
        return -1;
    }
    stream->Funcs = BoundStream;
    stream->State = bound;
    return 0;
}

int OpenMemoryToStream(FileStream* stream, const void* data, size_t size)
{
    if (stream == nullptr) return -1;
    memset(stream, 0, sizeof(*stream));
    MEMSTREAM* state = OpenMemoryStream(data, size);
    if (state == nullptr) return -1;
    stream->Funcs = MemoryStream;
    stream->State = state;
    return 0;
}

int CloseFileStream(FileStream* stream)
{
    if (stream == nullptr || stream->Funcs.Close == nullptr) return -1;
    const int result = stream->Funcs.Close(stream->State);
    // Clearing the stream makes a second close return -1 instead of passing a dead state to Close
    // again.
    memset(stream, 0, sizeof(*stream));
    return result;
}

// ---- Stream tables ------------------------------------------------------------------------------------

void ResetStreamFuncs()
{
    DefaultStream = BuiltInDefaultStream;
    MemoryStream = BuiltInMemoryStream;
}

// ---- Start directory ------------------------------------------------------------------------------------

int RecordStartDirectory()
{
    char buffer[FILEPATH_MAX + 4];
    buffer[0] = 0;
    // GetDir is given no size, hence the larger buffer and the forced terminator below. The buffer
    // is emptied first, so a GetDir that writes nothing is reported as -1.
    CurrentFuncs.GetDir(buffer);
    buffer[FILEPATH_MAX - 1] = 0;
    strcpy(StartDirectory, buffer);
    return StartDirectory[0] != 0 ? 0 : -1;
}

const char* GetStartDirectory() { return StartDirectory; }

int RestoreStartDirectory()
{
    if (StartDirectory[0] == 0) return -1;
    CurrentFuncs.ChangeDir(StartDirectory); // the sets differ in what they return
    return 0;
}

// ---- Shared stream operations ------------------------------------------------

int64_t GetStreamSize(FileStream* stream)
{
    // Measures by seeking to the end and leaves the stream at its start, not where it was, so a
    // caller in the middle of a file must note the position first.
    if (stream->Funcs.Seek(stream->State, 0, FILESEEK_END) != 0) return -1;
    const int64_t size = stream->Funcs.Tell(stream->State);
    if (stream->Funcs.Seek(stream->State, 0, FILESEEK_SET) != 0) return -1;
    return size;
}

int ReadStreamExact(FileStream* stream, void* buffer, size_t size)
{
    // Reading nothing succeeds without calling Read, which in a memory stream at its end would set
    // the end flag.
    if (size == 0) return 0;
    // Asks for size elements of one byte so that the result counts bytes. With 3 bytes left and 8
    // wanted, a memory stream returns 3 and this fails; asked for one element of 8 it would return
    // 1 and look complete.
    return stream->Funcs.Read(buffer, 1, size, stream->State) == size ? 0 : -1;
}

int SeekStream(FileStream* stream, int64_t position)
{
    return stream->Funcs.Seek(stream->State, position, FILESEEK_SET);
}

int64_t MeasureFileSize(const FileAccessFuncs* funcs, FILEACCESS_HANDLE file)
{
    // The same measurement on a bare handle; funcs must be the set that opened file. It too leaves
    // the file at its start.
    if (funcs->Seek(file, 0, FILESEEK_END) != 0) return -1;
    const int64_t size = funcs->Tell(file);
    if (funcs->Seek(file, 0, FILESEEK_SET) != 0) return -1;
    return size;
}

void* CreateTempFile(char* nameOut) { return PlatformCreateTempFile(nameOut); }

} // namespace Zorvik
