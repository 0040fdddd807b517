// The direct file set on Wine's real Win32: plain files, threaded files with
// the reader thread (cached, asynchronous, both), the Win32 search, temporary
// files, and an archive standing in for its folder through real file calls.
#include "ZrArchivePack.h"
#include "ZrArchive_.h"
#include "ZrFile.h"
#include "ZrFilePlatform.h"

#include "WinTestSupport.h"

#include <Zorvik.h>

#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace Zorvik;
using ZorvikTest::ReadFileBytes;
using ZorvikTest::ScopedStartDirectory;

namespace {

// Binary mode keeps line feeds as they are, and the stream closes on return, so the file is
// complete before a test opens it.
void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The fixed seed gives the same bytes on every run, so a failure can be repeated.
std::string Pattern(size_t size)
{
    std::mt19937 random(3);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

// Must come between an asynchronous Read and the first look at its buffer, which is still being
// filled when Read returns. After 10000 sleeps it gives up without a word, and the caller's
// comparisons have to catch that.
void WaitIdle(const FileAccessFuncs* funcs, FILEACCESS_HANDLE file)
{
    for (int i = 0; i < 10000 && !funcs->IsIdle(file); ++i) Sleep(1);
}

TEST(WinDirectSet, EveryOpenModeReadsSeeksAndEnds)
{
    ScopedStartDirectory dir;
    const std::string bytes = Pattern(1300 * 1024 + 13); // larger than the read-ahead cache
    WriteBytes(dir.File("big.bin"), bytes);
    const FileAccessFuncs* direct = GetDirectFileAccessFuncs();
    for (int mode = 0; mode < 4; ++mode) {
        // Bit 0 of mode is the cache and bit 1 the asynchronous flag, so modes 0 to 3 give plain,
        // cached, asynchronous and both.
        const int useCache = mode & 1, async = mode >> 1;
        SCOPED_TRACE("cache " + std::to_string(useCache) + " async " + std::to_string(async));
        const FILEACCESS_HANDLE file = direct->Open(dir.File("big.bin").c_str(), useCache, 1, async);
        ASSERT_NE(file, 0u);
        if (useCache) Sleep(250); // the reader thread fills the cache meanwhile
        std::string all;
        std::vector<char> buffer(70000);
        // The file has 1331213 bytes, so this makes 19 full reads of 70000, one short read of
        // 1213, and a last one that returns 0 and ends the loop.
        for (;;) {
            const size_t got = direct->Read(buffer.data(), 1, buffer.size(), file);
            // Waits before the append copies the buffer, and before the next Read reuses it.
            WaitIdle(direct, file);
            if (got == 0) break;
            all.append(buffer.data(), got);
        }
        EXPECT_TRUE(all == bytes);
        EXPECT_EQ(direct->Eof(file), -1);
        // Seeks, and a read that starts where the cache starts.
        for (const int64_t at : {int64_t(5), int64_t(200000), int64_t(bytes.size() - 3)}) {
            ASSERT_EQ(direct->Seek(file, at, FILESEEK_SET), 0);
            // A seek clears the end mark that the reads before it had set.
            EXPECT_EQ(direct->Eof(file), 0);
            if (useCache) Sleep(150);
            char part[16] = {0};
            const size_t elements = direct->Read(part, 2, 4, file);
            WaitIdle(direct, file);
            // Read counts whole elements of two bytes. At three bytes before the end, 3 / 2 gives
            // 1 element, and the position moves by 2, not 3; at offset 5 the full 4 elements fit.
            const size_t expected = std::min<size_t>(4, (bytes.size() - static_cast<size_t>(at)) / 2);
            EXPECT_EQ(elements, expected) << at;
            EXPECT_EQ(std::string(part, elements * 2), bytes.substr(static_cast<size_t>(at), elements * 2)) << at;
            EXPECT_EQ(direct->Tell(file), at + static_cast<int64_t>(elements * 2));
        }
        // Lands ten bytes before the end, so the next read takes exactly the tail and the one
        // after it finds nothing.
        ASSERT_EQ(direct->Seek(file, -10, FILESEEK_END), 0);
        char tail[10];
        EXPECT_EQ(direct->Read(tail, 1, 10, file), 10u);
        WaitIdle(direct, file);
        EXPECT_EQ(std::string(tail, 10), bytes.substr(bytes.size() - 10));
        EXPECT_EQ(direct->Read(tail, 1, 1, file), 0u);
        EXPECT_EQ(direct->Eof(file), -1);
        EXPECT_EQ(direct->Seek(file, -1, FILESEEK_SET), 0);
        EXPECT_EQ(direct->Tell(file), 0); // a negative offset from the start gives 0
        // Going back past the start from the current position is refused and leaves the position
        // alone, unlike the same move from the start, which is clamped.
        EXPECT_EQ(direct->Seek(file, -5, FILESEEK_CUR), -1);
        EXPECT_EQ(direct->Tell(file), 0);
        EXPECT_EQ(direct->Close(file), 0);
        // The failure value is 0 in each of the four modes, also where a reader thread would serve
        // the file.
        EXPECT_EQ(direct->Open(dir.File("missing.bin").c_str(), useCache, 1, async), 0u);
    }
}

TEST(WinDirectSet, AsynchronousReadsCompleteInTheBackground)
{
    ScopedStartDirectory dir;
    const std::string bytes = Pattern(4 * 1024 * 1024);
    WriteBytes(dir.File("a.bin"), bytes);
    const FileAccessFuncs* direct = GetDirectFileAccessFuncs();
    const FILEACCESS_HANDLE file = direct->Open(dir.File("a.bin").c_str(), 0, 1, 1);
    ASSERT_NE(file, 0u);
    std::string out(bytes.size(), '\0');
    // 4096 elements of 1024 bytes make the whole 4 MiB. The string must stay alive and unread
    // until the file is idle.
    EXPECT_EQ(direct->Read(&out[0], 1024, 4096, file), 4096u); // answers at once with the count
    WaitIdle(direct, file);
    // Checked apart from the wait, since WaitIdle also returns when its tries run out.
    EXPECT_EQ(direct->IsIdle(file), 1);
    EXPECT_TRUE(out == bytes);
    EXPECT_EQ(direct->Tell(file), static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(direct->Close(file), 0);
}

TEST(WinDirectSet, SearchAndDirectories)
{
    ScopedStartDirectory dir;
    CreateDirectoryA(dir.File("sub").c_str(), nullptr);
    WriteBytes(dir.File("one.txt"), "12345");
    // A known write time, and its local date as Windows itself gives it.
    const ULONGLONG stamp = 132512345678900000ull;
    // FILETIME holds the 64-bit stamp as two halves: the cast keeps the low 32 bits, the shift
    // gives the high ones.
    FILETIME written = {static_cast<DWORD>(stamp), static_cast<DWORD>(stamp >> 32)};
    // FILE_WRITE_ATTRIBUTES is the access right that SetFileTime needs; the contents are not
    // touched.
    const HANDLE touched = CreateFileA(dir.File("one.txt").c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(touched, INVALID_HANDLE_VALUE);
    // Sets the creation and last write times; the null leaves the last access time as it is.
    ASSERT_TRUE(SetFileTime(touched, &written, nullptr, &written));
    CloseHandle(touched);
    FILETIME local;
    SYSTEMTIME expected;
    // The expected date goes through Windows' own conversion instead of fixed numbers, so the test
    // holds in any time zone.
    ASSERT_TRUE(FileTimeToLocalFileTime(&written, &local) && FileTimeToSystemTime(&local, &expected));
    const FileAccessFuncs* direct = GetDirectFileAccessFuncs();
    std::set<std::string> names;
    FILEFINDINFO info;
    // FindFirst already fills info with the first entry, which is why the loop below uses the
    // entry before it asks for the next.
    const FILEFIND_HANDLE find = direct->FindFirst(dir.File("*").c_str(), &info);
    ASSERT_NE(find, -1);
    do {
        // Names are gathered in a set because the search promises no order; other entries, such as
        // the dot folders, do no harm.
        names.insert(info.Name);
        if (std::string(info.Name) == "one.txt") {
            EXPECT_EQ(info.Size, 5);
            EXPECT_EQ(info.DirFlag, 0);
            const LOCALDATE& date = info.LastWriteTime;
            EXPECT_EQ(date.Year, expected.wYear);
            EXPECT_EQ(date.Mon, expected.wMonth);
            EXPECT_EQ(date.Day, expected.wDay);
            EXPECT_EQ(date.Hour, expected.wHour);
            EXPECT_EQ(date.Min, expected.wMinute);
            EXPECT_EQ(date.Sec, expected.wSecond);
        }
        if (std::string(info.Name) == "sub") EXPECT_EQ(info.DirFlag, 1);
    } while (direct->FindNext(find, &info) == 0);
    EXPECT_EQ(direct->FindClose(find), 0);
    EXPECT_EQ(names.count("one.txt"), 1u);
    EXPECT_EQ(names.count("sub"), 1u);
    // A pattern without a match gives -1, the same value that the first search is checked against.
    EXPECT_EQ(direct->FindFirst(dir.File("*.none").c_str(), &info), -1);
    // Kept so that the test can step back out of "sub" before the scoped folder is destroyed.
    char current[MAX_PATH];
    EXPECT_GT(direct->GetDir(current), 0);
    EXPECT_NE(direct->ChangeDir(dir.File("sub").c_str()), 0);
    char inside[MAX_PATH];
    direct->GetDir(inside);
    EXPECT_EQ(std::string(inside), dir.File("sub"));
    direct->ChangeDir(current);
}

TEST(WinTempFile, NewEmptyWritableFileInTheTemporaryFolder)
{
    char name[MAX_PATH] = {0};
    // Creates the file, writes its path into name and hands back an open handle, which
    // CloseTempFile must close.
    void* file = CreateTempFile(name);
    ASSERT_NE(file, nullptr);
    char folder[MAX_PATH];
    GetTempPathA(MAX_PATH, folder);
    char full[MAX_PATH];
    // Brings the temporary folder to its full form, so that it can be compared as a prefix of the
    // file's name.
    MakeFullPath(folder, full, sizeof(full), nullptr);
    EXPECT_EQ(std::string(name).compare(0, strlen(full), full), 0) << name << " in " << full;
    EXPECT_EQ(WriteTempFile(file, "abc", 3), 0);
    EXPECT_EQ(CloseTempFile(file), 0);
    // Read back after the close, which shows that the bytes are on disk and that closing does not
    // delete the file. The test removes it itself.
    EXPECT_EQ(ReadFileBytes(name), "abc");
    EXPECT_TRUE(DeleteFileA(name));
}

// The packer's source callback: user is the string to pack. A range that runs past its end gives
// -1 and copies nothing; 0 means success.
int ReadString(void* user, uint64_t offset, void* buffer, size_t size)
{
    const std::string* bytes = static_cast<const std::string*>(user);
    if (offset + size > bytes->size()) return -1;
    memcpy(buffer, bytes->data() + offset, size);
    return 0;
}

int AppendSink(void* user, const void* data, size_t size)
{
    std::string* out = static_cast<std::string*>(user);
    out->append(static_cast<const char*>(data), size);
    return 0;
}

TEST(WinArchiveFolder, ArchiveStandsInForItsFolder)
{
    ScopedStartDirectory dir;
    // Random bytes hardly compress while the run of one letter shrinks to very little, so both
    // kinds of data pass through the packer.
    const std::string big = Pattern(1200 * 1024);
    const std::string text(50000, 't');
    // A Shift-JIS name whose second byte is a backslash when the code page is 932.
    ASSERT_EQ(GetACP(), 932u) << "the tests run in code page 932";
    // Code that splits paths byte by byte would cut this name at its second byte and look for a
    // folder that does not exist.
    const std::string sjis = "\x95\x5C.txt";
    std::string image;
    for (int version : {3, 6}) {
        ARCHIVE_PACK_OPTIONS options = {};
        options.Version = version;
        options.Compress = 1;
        ARCHIVE_PACKER* packer = CreateArchivePacker(&options);
        ASSERT_NE(packer, nullptr);
        // Parent 0 is the archive's root; the returned number is the parent for the file inside
        // "Sub".
        const int sub = PackerAddDirectory(packer, 0, "Sub", nullptr);
        // The string is passed as the callback's user pointer, so it must outlive the packing. The
        // cast drops const for the void pointer, but ReadString just reads.
        ASSERT_GE(PackerAddFile(packer, sub, "big.bin", big.size(), nullptr, ReadString, const_cast<std::string*>(&big)), 0);
        ASSERT_GE(PackerAddFile(packer, 0, sjis.c_str(), text.size(), nullptr, ReadString, const_cast<std::string*>(&text)), 0);
        // The image is reused for both versions; leftovers of a longer first archive would
        // otherwise trail the second.
        image.clear();
        // The sink appends; the header is written again at the start at the end.
        struct Sink {
            std::string* out;
            size_t at;
        } sink = {&image, 0};
        // The lambdas capture nothing, so they convert to plain function pointers and reach the
        // sink through user.
        PACK_SINK out = {&sink,
                         [](void* user, const void* data, size_t size) {
                             Sink* s = static_cast<Sink*>(user);
                             // Grows the image when the write ends past it and overwrites
                             // otherwise: 28 bytes at position 0 of a 100-byte image leave it at
                             // 100 and move the position to 28.
                             if (s->out->size() < s->at + size) s->out->resize(s->at + size);
                             memcpy(&(*s->out)[s->at], data, size);
                             s->at += size;
                             return 0;
                         },
                         [](void* user, uint64_t position) {
                             // Moves the write position and keeps the bytes already there, which
                             // lets the header be rewritten in place.
                             static_cast<Sink*>(user)->at = static_cast<size_t>(position);
                             return 0;
                         }};
        ASSERT_EQ(WriteArchive(packer, &out, nullptr, nullptr), 0);
        DeleteArchivePacker(packer);
        const std::string archiveName = "pack" + std::to_string(version);
        // The archive lies where a folder of its name would be, "pack3.zra" for "pack3"; no such
        // folder is made.
        WriteBytes(dir.File(archiveName + ".zra"), image);

        const FileAccessFuncs* funcs = GetArchiveFileAccessFuncs();
        for (int mode = 0; mode < 4; ++mode) {
            // The case differs from the stored "Sub" and "big.bin" on purpose: the lookup has to
            // ignore it.
            const std::string path = dir.File(archiveName + "\\sub\\BIG.BIN");
            const FILEACCESS_HANDLE file = funcs->Open(path.c_str(), mode & 1, 1, mode >> 1);
            ASSERT_NE(file, 0u) << path;
            // Asks for ten bytes more than the file holds, so the returned count shows that
            // reading stops at the file's end and not at the buffer's.
            std::string all(big.size() + 10, '\0');
            const size_t got = funcs->Read(&all[0], 1, all.size(), file);
            WaitIdle(funcs, file);
            EXPECT_EQ(got, big.size());
            // Trimmed after the wait, as an asynchronous read may still be writing into the string
            // before it.
            all.resize(got);
            EXPECT_TRUE(all == big) << version << " mode " << mode;
            EXPECT_EQ(funcs->Close(file), 0);
        }
        const FILEACCESS_HANDLE named = funcs->Open(dir.File(archiveName + "\\" + sjis).c_str(), 0, 1, 0);
        ASSERT_NE(named, 0u);
        std::string read(text.size() + 10, '\0');
        // This file is opened without the asynchronous flag, so its bytes are there when Read
        // returns and the string can be cut to the count at once.
        read.resize(funcs->Read(&read[0], 1, read.size(), named));
        EXPECT_TRUE(read == text) << "the Shift-JIS-named file read " << read.size() << " bytes";
        funcs->Close(named);
        std::set<std::string> names;
        FILEFINDINFO info;
        const FILEFIND_HANDLE find = funcs->FindFirst(dir.File(archiveName + "\\*").c_str(), &info);
        ASSERT_NE(find, -1);
        do names.insert(info.Name);
        while (funcs->FindNext(find, &info) == 0);
        funcs->FindClose(find);
        // The root lists itself as ".", has no "..", and keeps the stored case. "big.bin" is
        // absent because the search does not enter "Sub".
        EXPECT_EQ(names, (std::set<std::string>{".", "Sub", sjis}));
    }
    // The files and searches above are closed by now, and dir still lives, so the archives are let
    // go before their folder's scope ends.
    CloseIdleArchives();
}


// The whole archive the packer writes for one file at the root.
std::string PackOneFile(const char* name, const std::string& bytes)
{
    ARCHIVE_PACK_OPTIONS options = {};
    options.Version = 6;
    ARCHIVE_PACKER* packer = CreateArchivePacker(&options);
    PackerAddFile(packer, 0, name, bytes.size(), nullptr, ReadString, const_cast<std::string*>(&bytes));
    struct Sink {
        std::string out;
        size_t at;
    } sink = {std::string(), 0};
    PACK_SINK out = {&sink,
                     [](void* user, const void* data, size_t size) {
                         Sink* s = static_cast<Sink*>(user);
                         if (s->out.size() < s->at + size) s->out.resize(s->at + size);
                         memcpy(&s->out[s->at], data, size);
                         s->at += size;
                         return 0;
                     },
                     [](void* user, uint64_t position) {
                         static_cast<Sink*>(user)->at = static_cast<size_t>(position);
                         return 0;
                     }};
    WriteArchive(packer, &out, nullptr, nullptr);
    DeleteArchivePacker(packer);
    return sink.out;
}

// Sets a folder's last-write time to a moment minutes in the past, as if it
// had last changed then (each call a different moment).
void AgeFolder(const std::string& folder)
{
    static int calls = 0;
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER value;
    value.LowPart = now.dwLowDateTime;
    value.HighPart = now.dwHighDateTime;
    value.QuadPart -= (600ull + static_cast<uint64_t>(++calls) * 7) * 10000000ull;
    FILETIME old;
    old.dwLowDateTime = value.LowPart;
    old.dwHighDateTime = value.HighPart;
    HANDLE handle = CreateFileA(folder.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE) << folder;
    EXPECT_TRUE(SetFileTime(handle, nullptr, nullptr, &old));
    CloseHandle(handle);
}

// Whether the archive-aware set opens path; the file is closed again.
bool Opens(const std::string& path)
{
    const FileAccessFuncs* funcs = GetArchiveFileAccessFuncs();
    const FILEACCESS_HANDLE file = funcs->Open(path.c_str(), 0, 1, 0);
    if (file == 0) return false;
    funcs->Close(file);
    return true;
}

// Folders where an archive or a companion was looked for and not found are
// remembered, and the names are found again as soon as their folder changes:
// at once (a folder changed in the last seconds is always read again) and
// later (its time differs from the one remembered).
TEST(WinArchiveFolder, NamesNotFoundAreFoundOnceTheirFolderChanges)
{
    ScopedStartDirectory dir;
    const std::string folder = dir.File("Data");
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
    WriteBytes(folder + "\\img.png", "loose");
    AgeFolder(folder);
    AgeFolder(dir.Path());
    const std::string inArchive = folder + "\\x.bin";
    const std::string archive = dir.File("Data.zra");
    // Asked twice: the second answer comes from the remembered listing.
    EXPECT_FALSE(Opens(inArchive));
    EXPECT_FALSE(Opens(inArchive));
    EXPECT_TRUE(Opens(folder + "\\img.png"));

    WriteBytes(archive, PackOneFile("x.bin", "archived"));
    EXPECT_TRUE(Opens(inArchive)) << "an archive made just now";
    EXPECT_FALSE(Opens(folder + "\\img.png")) << "the archive stands for the folder";
    CloseIdleArchives();
    ASSERT_TRUE(DeleteFileA(archive.c_str()));
    AgeFolder(dir.Path());
    EXPECT_FALSE(Opens(inArchive));
    EXPECT_TRUE(Opens(folder + "\\img.png"));
    WriteBytes(archive, PackOneFile("x.bin", "archived"));
    AgeFolder(dir.Path());
    EXPECT_TRUE(Opens(inArchive)) << "an archive made in a folder whose time has settled again";
    CloseIdleArchives();
    ASSERT_TRUE(DeleteFileA(archive.c_str()));
    AgeFolder(dir.Path());

    // A companion's name is looked up in its folder's listing, case ignored.
    const int previous = SetGuessedNameLookup(1);
    const std::string companion = folder + "\\img_a.png";
    EXPECT_FALSE(Opens(companion));
    EXPECT_FALSE(Opens(companion));
    WriteBytes(folder + "\\IMG_A.PNG", "alpha");
    EXPECT_TRUE(Opens(companion)) << "a companion made just now";
    AgeFolder(folder);
    EXPECT_TRUE(Opens(companion));
    ASSERT_TRUE(DeleteFileA((folder + "\\IMG_A.PNG").c_str()));
    AgeFolder(folder);
    EXPECT_FALSE(Opens(companion));
    // Names the system opens without an entry of their own are opened as before.
    EXPECT_TRUE(Opens(folder + "\\NUL"));
    EXPECT_TRUE(Opens(folder + "\\img.png."));
    SetGuessedNameLookup(previous);
    EXPECT_FALSE(Opens(companion));
}

} // namespace
