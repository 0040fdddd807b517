// The program's file calls: reading loose and archived files alike through
// file handles, searches, bad calls, the deletion watch, a program's own
// FileAccessFuncs, and archives the program opens in memory or preloaded.
#include "ZrArchive_.h"
#include "ZrFile.h"
#include "ZrHandle.h"
#include "ZrLog.h"
#include "ZrMemory.h"
#include <Zorvik.h>

#include "ArchiveTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

using namespace Zorvik;
using namespace ZorvikTest;

namespace {

// Both sides of the fixture use this one key: SetUp packs the archives with it and then sets it
// for opening. If the two differed, every archive open would be refused, as the wrong-key check
// further down shows.
const char KEY[] = "secret-key-1";

// The sizes matter to the tests. level.bin needs 29 reads of the 7001-byte buffer (28 full ones
// and 3972 bytes), and the 5000 bytes of notes.txt are the bound that the seek and load checks
// count from. A name ending in a backslash is a directory entry with no content.
std::map<std::string, std::string> ProgramTree()
{
    return {{"readme.txt", "Line one\r\nLine two\r\n"},
            {"level.bin", MixedBytes(200000, 7)},
            {"notes.txt", std::string(5000, 'n')},
            {"maps\\", ""},
            {"maps\\m1.map", MixedBytes(3000, 8)}};
}

// Reads on from the handle's current position, so a caller that wants the whole file again must
// seek to the start first. An error ends the loop just as the end of the file does, which is why
// callers compare the full content.
std::string ReadThroughHandle(int file)
{
    std::string all;
    char buffer[7001];
    for (;;) {
        const int64_t got = ReadFromFile(file, buffer, sizeof(buffer));
        if (got <= 0) break;
        all.append(buffer, static_cast<size_t>(got));
    }
    return all;
}

// The set drops order and repeats, so loose and archived folders can be compared even when they
// list names differently. A pattern that matches nothing gives an empty set.
std::set<std::string> SearchNames(const std::string& pattern)
{
    std::set<std::string> names;
    FILEFINDINFO info;
    const int find = FindFileFirst(pattern.c_str(), &info);
    if (find == -1) return names;
    // FindFileFirst has already filled info with the first match, so the name is stored before
    // FindFileNext overwrites it.
    do names.insert(info.Name);
    while (FindFileNext(find, &info) == 0);
    EXPECT_EQ(FindFileClose(find), 0);
    return names;
}

class ProgramFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The count is taken before InitFile, so whatever the file layer allocates from here on
        // must be gone again when TearDown compares.
        allocBefore = GetAllocCount();
        ASSERT_EQ(InitFile(), 0);
        WriteTree(dir.File("src"), ProgramTree());
        // "loose" exists as a plain folder without an archive, while "packed" and "stored" exist
        // just as .zra files without a folder. The same kind of path therefore exercises both ways
        // of finding a file.
        WriteTree(dir.File("loose"), ProgramTree());
        PackConfig packed;
        packed.key = KEY;
        WriteFileBytes(dir.File("packed.zra"), PackFolderToBytes(dir.File("src"), packed));
        // The configuration is reused, so stored.zra keeps the key and differs from packed.zra in
        // compression alone.
        packed.compress = 0;
        WriteFileBytes(dir.File("stored.zra"), PackFolderToBytes(dir.File("src"), packed));
        SetArchiveKeyString(KEY);
    }
    void TearDown() override
    {
        // The order counts: TermFile closes handles that a test left open, which makes their
        // archives idle, and CloseIdleArchives can then drop them before the allocations are
        // compared.
        TermFile();
        // The key outlives the fixture, so it is cleared for later tests that pack and open
        // archives without one.
        SetArchiveKeyString(nullptr);
        CloseIdleArchives();
        EXPECT_EQ(GetAllocCount(), allocBefore); // nothing left behind
    }
    TempDir dir;
    int allocBefore = 0;
};

TEST_F(ProgramFiles, LooseAndArchivedFilesReadAlike)
{
    const auto tree = ProgramTree();
    for (const char* folder : {"packed", "stored", "loose"}) {
        SCOPED_TRACE(folder);
        for (const char* name : {"readme.txt", "level.bin", "maps\\m1.map"}) {
            // For "packed" and "stored" this path runs through a folder that does not exist on
            // disk, so the open succeeds only if the archive of that name stands in for it.
            const std::string path = dir.File(folder) + "\\" + name;
            const std::string& expected = tree.at(name);
            const int file = OpenFileForRead(path.c_str());
            ASSERT_GE(file, 0) << path;
            EXPECT_EQ(GetFileHandleSize(file), static_cast<int64_t>(expected.size()));
            EXPECT_EQ(IsFileHandleAtEnd(file), 0);
            EXPECT_TRUE(ReadThroughHandle(file) == expected) << name;
            EXPECT_EQ(IsFileHandleAtEnd(file), 1);
            // A null buffer is accepted when no bytes are asked for, even at the end; with a
            // length of 4 the same null is an error in the next test.
            EXPECT_EQ(ReadFromFile(file, nullptr, 0), 0);

            // Traced for the 20 bytes of readme.txt: 10 before the end is 10, five back is 5, and
            // the 8 bytes read from there are those at 5 to 12, which is where size - 15 points.
            ASSERT_EQ(SeekFileHandle(file, -10, FILESEEK_END), 0);
            EXPECT_EQ(TellFileHandle(file), static_cast<int64_t>(expected.size()) - 10);
            ASSERT_EQ(SeekFileHandle(file, -5, FILESEEK_CUR), 0);
            char part[8];
            ASSERT_EQ(ReadFromFile(file, part, 8), 8);
            EXPECT_EQ(std::string(part, 8), expected.substr(expected.size() - 15, 8));
            ASSERT_EQ(SeekFileHandle(file, 3, FILESEEK_SET), 0);
            ASSERT_EQ(ReadFromFile(file, part, 4), 4);
            EXPECT_EQ(std::string(part, 4), expected.substr(3, 4));
            EXPECT_EQ(CloseFileHandle(file), 0);

            std::string whole(expected.size(), '\0');
            // With a null buffer the call just returns the size, so a program can ask first,
            // allocate, and then load with a second call.
            EXPECT_EQ(LoadFileToMemory(path.c_str(), nullptr, 0), static_cast<int64_t>(expected.size()));
            EXPECT_EQ(LoadFileToMemory(path.c_str(), whole.data(), static_cast<int64_t>(whole.size())),
                      static_cast<int64_t>(expected.size()));
            EXPECT_TRUE(whole == expected);
        }
        EXPECT_EQ(SearchNames(dir.File(folder) + "\\*.txt"), (std::set<std::string>{"notes.txt", "readme.txt"}));
        // The pattern's upper-case extension has to find m1.map, so matching ignores case in the
        // real folder as well as in the archives.
        EXPECT_EQ(SearchNames(dir.File(folder) + "\\maps\\m?.MAP").size(), 1u);
        EXPECT_TRUE(SearchNames(dir.File(folder) + "\\*.none").empty());
    }
}

TEST_F(ProgramFiles, BadCallsFailWithoutSideEffects)
{
    const std::string path = dir.File("packed\\notes.txt");
    const int file = OpenFileForRead(path.c_str());
    ASSERT_GE(file, 0);
    // Position 100 is the mark for the refused seeks below: each must fail and leave it there.
    ASSERT_EQ(SeekFileHandle(file, 100, FILESEEK_SET), 0);
    struct Seek {
        int64_t offset;
        int origin;
    };
    // Counted from position 100 in 5000 bytes: 5001 and end + 1 are one past the end, -1 and 100 -
    // 101 are one before the start, INT64_MAX + 100 would overflow, and 3 is no known origin.
    for (const Seek bad : {Seek{5001, FILESEEK_SET}, Seek{1, FILESEEK_END}, Seek{-1, FILESEEK_SET},
                           Seek{-101, FILESEEK_CUR}, Seek{INT64_MAX, FILESEEK_CUR}, Seek{0, 3}}) {
        EXPECT_EQ(SeekFileHandle(file, bad.offset, bad.origin), -1) << bad.offset << " from " << bad.origin;
        EXPECT_EQ(TellFileHandle(file), 100); // the position stays
    }
    EXPECT_EQ(SeekFileHandle(file, 0, FILESEEK_END), 0); // the end itself is a position
    char buffer[4];
    EXPECT_EQ(ReadFromFile(file, nullptr, 4), -1);
    EXPECT_EQ(ReadFromFile(file, buffer, -1), -1);
    EXPECT_EQ(LoadFileToMemory(path.c_str(), buffer, sizeof(buffer)), -1); // does not fit

    const int find = FindFileFirst(dir.File("loose\\*").c_str(), nullptr);
    ASSERT_GE(find, 0);
    // Files and searches are both plain int handles, so each call has to check the kind of handle
    // as well as whether it is open. A refused close must leave the handle usable, since file is
    // closed properly just below.
    EXPECT_EQ(ReadFromFile(find, buffer, 4), -1); // a search is no file
    EXPECT_EQ(FindFileNext(file, nullptr), -1);   // and a file no search
    EXPECT_EQ(CloseFileHandle(find), -1);
    EXPECT_EQ(FindFileClose(file), -1);

    EXPECT_EQ(CloseFileHandle(file), 0);
    // The list holds a handle just closed, three numbers that were not handed out here, and one
    // that carries another handle type from bit 26 upwards. Each call must refuse them all.
    for (const int handle : {file, -1, 0, 12345, (HTYPE_GRAPH << 26) | 1}) {
        EXPECT_EQ(ReadFromFile(handle, buffer, 4), -1) << handle;
        EXPECT_EQ(SeekFileHandle(handle, 0, FILESEEK_SET), -1);
        EXPECT_EQ(TellFileHandle(handle), -1);
        EXPECT_EQ(GetFileHandleSize(handle), -1);
        EXPECT_EQ(IsFileHandleAtEnd(handle), -1);
        EXPECT_EQ(CloseFileHandle(handle), -1);
    }
    EXPECT_EQ(OpenFileForRead(dir.File("packed\\none.txt").c_str()), -1);
    EXPECT_EQ(OpenFileForRead(nullptr), -1);
    EXPECT_EQ(FindFileFirst(dir.File("packed\\*.none").c_str(), nullptr), -1);
    EXPECT_EQ(LoadFileToMemory(dir.File("none").c_str(), nullptr, 0), -1);
    // The search is still open here: the end of the layer closes it.
}

// A file that is not there is a failure like any other: the log names it.
TEST_F(ProgramFiles, MissingFilesAreLoggedByName)
{
    // The folder is set before StartLog so that Log.txt lands in the temporary directory, where
    // the test can read it back.
    SetLogFolder(dir.Path().c_str());
    ASSERT_EQ(StartLog(), 0);
    const std::string missingFile = dir.File("packed\\none.txt"), missingWhole = dir.File("none.bin"),
                      missingSearch = dir.File("loose\\*.none");
    EXPECT_EQ(OpenFileForRead(missingFile.c_str()), -1);
    EXPECT_EQ(LoadFileToMemory(missingWhole.c_str(), nullptr, 0), -1);
    EXPECT_EQ(FindFileFirst(missingSearch.c_str(), nullptr), -1);
    const std::vector<std::string> lines = LogFileTexts(dir.File("Log.txt"));
    // The log is read first and the folder reset afterwards, so later logging does not point into
    // a directory that goes away with this test.
    SetLogFolder("");
    // Opening a handle and loading a whole file log the same message. The comparison is by whole
    // line, so the path must appear exactly as the caller gave it.
    const std::string openFailed = "ファイルのオープンに失敗しました : ";
    for (const std::string& expected :
         {openFailed + missingFile, openFailed + missingWhole, "ファイルの検索に失敗しました : " + missingSearch})
        EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected;
}

TEST_F(ProgramFiles, MemoryHandlesReadTheirOwnCopy)
{
    std::string block = "memory block";
    const int file = OpenMemoryForRead(block.data(), static_cast<int64_t>(block.size()));
    ASSERT_GE(file, 0);
    // The new text has the same 12 bytes, so a handle that still pointed at the program's block
    // would read "!!!!!" from offset 7 instead of "block".
    block = "changed!!!!!";
    EXPECT_EQ(SeekFileHandle(file, 7, FILESEEK_SET), 0);
    char buffer[16];
    // Asking for 16 bytes with 5 left is a short read, not a failure.
    EXPECT_EQ(ReadFromFile(file, buffer, sizeof(buffer)), 5);
    EXPECT_EQ(std::string(buffer, 5), "block");
    EXPECT_EQ(IsFileHandleAtEnd(file), 1);
    // The block has 12 bytes: 12 would be the end and a valid position, 13 is one past it. The
    // handle stays open here and TearDown's TermFile releases it.
    EXPECT_EQ(SeekFileHandle(file, 13, FILESEEK_SET), -1);
    EXPECT_EQ(OpenMemoryForRead(nullptr, 4), -1);
    EXPECT_EQ(OpenMemoryForRead(buffer, -1), -1);
}

TEST_F(ProgramFiles, WatchedVariablesAreClearedByCloseAndByTheEnd)
{
    int closed = OpenFileForRead(dir.File("loose\\readme.txt").c_str());
    int ended = OpenMemoryForRead("abc", 3);
    ASSERT_GE(closed, 0);
    ASSERT_GE(ended, 0);
    // The watch keeps the variable's address, so the variable must outlive the handle or the watch
    // would write -1 into memory that is no longer its own.
    ASSERT_EQ(WatchHandleDeletion(closed, &closed), 0);
    ASSERT_EQ(WatchHandleDeletion(ended, &ended), 0);
    // TermFile is about to overwrite ended, so the number is kept to show afterwards that the old
    // handle can no longer be watched.
    const int kept = ended;
    EXPECT_EQ(CloseFileHandle(closed), 0);
    EXPECT_EQ(closed, -1);
    EXPECT_EQ(ended, kept);
    TermFile();
    EXPECT_EQ(ended, -1);
    EXPECT_EQ(WatchHandleDeletion(kept, &ended), -1);
    ASSERT_EQ(InitFile(), 0); // for TearDown
}

// A program's own operations: one fixed file, counted closes.
struct OwnSet {
    static int closes;
    // Any non-zero value is an open file and 0 is a failed open, so every name but "own" is
    // missing in this set.
    static FILEACCESS_HANDLE Open(const char* path, int, int, int) { return std::string(path) == "own" ? 1 : 0; }
    static int Close(FILEACCESS_HANDLE) { return ++closes, 0; }
    static int64_t Tell(FILEACCESS_HANDLE) { return position; }
    // 6 is the length of "ownset". Nothing is clamped or refused here; keeping the position within
    // 0 to 6 is left to the caller, and Read depends on it.
    static int Seek(FILEACCESS_HANDLE, int64_t offset, int origin)
    {
        position = origin == FILESEEK_END ? 6 + offset : origin == FILESEEK_CUR ? position + offset : offset;
        return 0;
    }
    static size_t Read(void* buffer, size_t size, size_t count, FILEACCESS_HANDLE)
    {
        // The subtraction is made unsigned, so position must not pass 6. From position 4 a request
        // for 10 single bytes is cut to the 2 that remain.
        const size_t n = std::min<size_t>(size * count, static_cast<size_t>(6 - position));
        memcpy(buffer, "ownset" + position, n);
        position += static_cast<int64_t>(n);
        return n / size;
    }
    // One position serves the whole set and Open does not rewind it, so this set can carry one
    // open file at a time.
    static int64_t position;
};
int OwnSet::closes;
int64_t OwnSet::position;

TEST_F(ProgramFiles, AProgramsOwnOperationsServeItsFiles)
{
    // Starting from the current table keeps valid pointers in the operations that are not
    // replaced, such as searches and directory calls.
    FileAccessFuncs own = *GetFileAccessFuncs();
    own.Open = OwnSet::Open;
    own.Close = OwnSet::Close;
    own.Tell = OwnSet::Tell;
    own.Seek = OwnSet::Seek;
    own.Read = OwnSet::Read;
    ASSERT_EQ(SetFileAccessFuncs(&own), 0);
    EXPECT_EQ(GetFileAccessFuncs()->Open, &OwnSet::Open);
    const int file = OpenFileForRead("own");
    // The built-in set comes back while the file is still open. The size, read and close below
    // must still reach OwnSet, so an open file has to remember the operations it was opened with.
    SetFileAccessFuncs(nullptr);
    ASSERT_GE(file, 0);
    EXPECT_EQ(GetFileHandleSize(file), 6);
    EXPECT_EQ(ReadThroughHandle(file), "ownset");
    EXPECT_EQ(CloseFileHandle(file), 0);
    EXPECT_EQ(OwnSet::closes, 1); // closed by the set that opened it
    EXPECT_EQ(OpenFileForRead("own"), -1); // the built-in set is back
}

TEST_F(ProgramFiles, ArchivesTheProgramOpensStandForTheirFolder)
{
    const std::string image = ReadFileBytes(dir.File("packed.zra"));
    const auto tree = ProgramTree();
    // From memory, under a name with no file behind it, copied or in place.
    for (int copy : {1, 0}) {
        // Each pass gets its own copy of the image. With copy 0 the archive works on these very
        // bytes, so the string must stay alive and unmoved until the archive is gone.
        std::string bytes = image;
        const int archive = OpenArchiveInMemory(bytes.data(), bytes.size(), copy, dir.File("mem.zra").c_str());
        ASSERT_GE(archive, 0);
        EXPECT_EQ(IsArchiveLoading(archive), 0);
        const int file = OpenFileForRead(dir.File("mem\\level.bin").c_str());
        ASSERT_GE(file, 0);
        EXPECT_TRUE(ReadThroughHandle(file) == tree.at("level.bin"));
        // A second archive under a name already in use is refused while the first is open.
        EXPECT_EQ(OpenArchiveInMemory(bytes.data(), bytes.size(), 1, dir.File("mem.zra").c_str()), -1);
        EXPECT_EQ(CloseOpenedArchive(archive), 0);
        EXPECT_EQ(CloseOpenedArchive(archive), -1);
        // The open file keeps the archive until it closes.
        EXPECT_EQ(SeekFileHandle(file, 0, FILESEEK_SET), 0);
        EXPECT_TRUE(ReadThroughHandle(file) == tree.at("level.bin"));
        // Closing the last file leaves the archive idle, and CloseIdleArchives then drops it. The
        // bytes are compared after that, and the folder name no longer leads anywhere.
        CloseFileHandle(file);
        CloseIdleArchives();
        EXPECT_TRUE(bytes == image); // the program's bytes are as they were
        EXPECT_EQ(OpenFileForRead(dir.File("mem\\level.bin").c_str()), -1);
    }
    // Preloaded from its file, at once and in the background.
    for (int async : {0, 1}) {
        const int archive = OpenArchivePreloaded(dir.File("stored.zra").c_str(), async);
        ASSERT_GE(archive, 0);
        // Waits at most about ten seconds, 10000 steps of a millisecond. A load that never
        // finishes then fails the next check instead of hanging the run.
        for (int i = 0; i < 10000 && IsArchiveLoading(archive) == 1; ++i) usleep(1000);
        EXPECT_EQ(IsArchiveLoading(archive), 0);
        std::string whole(tree.at("notes.txt").size(), '\0');
        EXPECT_EQ(LoadFileToMemory(dir.File("stored\\notes.txt").c_str(), whole.data(), 5000), 5000);
        EXPECT_TRUE(whole == tree.at("notes.txt"));
        EXPECT_EQ(CloseOpenedArchive(archive), 0);
    }
    // Not archives, wrong key, bad ids.
    std::string junk = "not an archive at all";
    EXPECT_EQ(OpenArchiveInMemory(junk.data(), junk.size(), 1, dir.File("junk.zra").c_str()), -1);
    EXPECT_EQ(OpenArchivePreloaded(dir.File("loose\\readme.txt").c_str(), 0), -1);
    // The background flag is set on purpose: a wrong key must be reported by the open itself, not
    // later through IsArchiveLoading.
    SetArchiveKeyString("wrong");
    EXPECT_EQ(OpenArchivePreloaded(dir.File("packed.zra").c_str(), 1), -1);
    for (const int bad : {-1, 4096, 77}) {
        EXPECT_EQ(IsArchiveLoading(bad), -1);
        EXPECT_EQ(CloseOpenedArchive(bad), -1);
    }
}

// Runs without the fixture, so it starts and stops the archive layer itself. The archive id is
// dropped without a close, which leaves its release to StopArchiveManager.
TEST(ProgramArchives, TheArchiveLayerEndReleasesThem)
{
    const int before = GetAllocCount();
    TempDir dir;
    WriteTree(dir.File("src"), {{"a.txt", "held"}});
    std::string bytes = PackFolderToBytes(dir.File("src"), PackConfig{});
    // The default configuration has no key, which works because the fixture cleared the key after
    // each of its tests.
    StartArchiveManager();
    ASSERT_GE(OpenArchiveInMemory(bytes.data(), bytes.size(), 1, dir.File("held.zra").c_str()), 0);
    StopArchiveManager();
    EXPECT_EQ(GetAllocCount(), before);
}

} // namespace
