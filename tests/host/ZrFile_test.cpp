// The file layer: MakeFullPath, the memory stream, the host's direct set,
// the archive-aware set (archive-as-folder resolution, LooseFileFirst, the
// open-file table and its limit), streams, temporary files and the start
// directory.
#include "ZrFile.h"
#include "ZrFilePlatform.h"

#include "ZrArchive_.h"
#include "ZrHandle.h"
#include "ZrLog.h"
#include "ZrString.h"
#include <Zorvik.h>

#include "ArchiveTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <utime.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string.h>
#include <unistd.h>

using namespace Zorvik;
using namespace ZorvikTest;

namespace {

// Covers path building against a given base: forward slashes turn into backslashes, doubled
// separators and "." parts vanish, and ".." removes the part before it.
TEST(MakeFullPath, NormalisesAgainstTheBase)
{
    struct Case {
        const char* path;
        const char* base;
        const char* expected;
    };
    // How much of the base is used depends on the start of the path. "\dir\f" takes just the
    // drive, "E:f" takes nothing and is rooted at E:\, and two leading separators keep a network
    // path whole. Surplus ".." parts stop at the root, so three of them from C:\X still give C:\a.
    const Case cases[] = {
        {"..\\a.bmp", "C:\\GAME\\BIN", "C:\\GAME\\a.bmp"},
        {"..\\..\\..\\a", "C:\\X", "C:\\a"},
        {"\\\\SRV\\S\\f", "C:\\X", "\\\\SRV\\S\\f"},
        {"//SRV/S/f", "C:\\X", "\\\\SRV\\S\\f"},
        {"\\dir\\f", "D:\\X\\Y", "D:\\dir\\f"},
        {"/dir/f", "D:\\X\\Y", "D:\\dir\\f"},
        {"E:f", "C:\\X", "E:\\f"},
        {"E:\\f\\.\\g", "C:\\X", "E:\\f\\g"},
        {"a\\\\b\\.\\c/d", "C:\\X\\", "C:\\X\\a\\b\\c\\d"},
        {"a\\..", "C:\\X", "C:\\X\\a\\.."}, // a final ".." is kept as it stands
        {"a\\.", "C:\\X", "C:\\X\\a\\."},
        {"a\\", "C:\\X", "C:\\X\\a"},
        // 0x95 0x5C and 0x83 0x5C: the second byte is never a separator.
        {"\x95\x5C\\x", "C:\\X", "C:\\X\\\x95\x5C\\x"},
        {"\x95\x5C\\..\\y", "C:\\X", "C:\\X\\y"},
        {"..\\z", "C:\\\x83\x5C", "C:\\z"},
        {"..\\z", "C:\\A\\\x83\x5C", "C:\\A\\z"},
    };
    for (const Case& c : cases) {
        char out[FULLPATH_MAX];
        ASSERT_EQ(MakeFullPath(c.path, out, sizeof(out), c.base), 0) << c.path;
        EXPECT_STREQ(out, c.expected) << c.path << " from " << c.base;
    }
    char out[FULLPATH_MAX];
    // With no path the result is the base itself.
    EXPECT_EQ(MakeFullPath(nullptr, out, sizeof(out), "C:\\BASE"), 0);
    EXPECT_STREQ(out, "C:\\BASE");
    // "C:\X\a\long\name" needs 17 bytes with its terminator. The call fails and empties the
    // buffer, so no caller can go on with a path cut short.
    char small[8];
    EXPECT_EQ(MakeFullPath("a\\long\\name", small, sizeof(small), "C:\\X"), -1);
    EXPECT_STREQ(small, "");
}

// Without a base the current directory is the base, however long it is: the
// set a program gets by default and the archive flavour alike.
TEST(MakeFullPath, LongCurrentDirectoryIsTheBase)
{
    TempDir dir;
    // getcwd with a null buffer allocates the string here, whatever its length, so it has to be
    // released with free at the end.
    char* previous = getcwd(nullptr, 0);
    // The lengths include the two characters of "Z:", and both lie beyond 256 characters. Each
    // step adds a directory name of at most 60 letters, because a single name has its own limit in
    // the file system.
    for (size_t wanted : {258u, 400u}) {
        std::string native = dir.Path();
        while (native.size() + 2 < wanted) native += "/" + std::string(std::min<size_t>(60, wanted - native.size() - 3), 'd');
        std::filesystem::create_directories(native);
        ASSERT_EQ(chdir(native.c_str()), 0);
        // A host path appears to the program as drive Z: with backslashes, so the expected text is
        // built in that form.
        std::string current = "Z:" + native;
        for (char& c : current)
            if (c == '/') c = '\\';
        ASSERT_GE(current.size(), 256u);
        char out[FULLPATH_MAX];
        ASSERT_EQ(MakeFullPath("sub\\a.txt", out, sizeof(out), nullptr), 0) << current.size();
        EXPECT_EQ(std::string(out), current + "\\sub\\a.txt");
        ASSERT_EQ(MakeArchiveFullPath("a.txt", out, sizeof(out)), 0) << current.size();
        // The archive flavour upper-cases the path, so the length alone is compared: "\a.txt" adds
        // 6 characters.
        EXPECT_EQ(std::string(out).size(), current.size() + 6) << out;
    }
    // The directory is shared by the whole process, so it is put back before the temporary tree
    // goes away and other tests run.
    ASSERT_EQ(chdir(previous), 0);
    free(previous);
}

TEST(MakeFullPath, ArchiveFlavourUpperCasesButNotDoubleByteCharacters)
{
    char cwd[FILEPATH_MAX];
    ASSERT_EQ(GetPlatformCurrentDir(cwd, sizeof(cwd)), 0);
    // The expected path folds the letters a to z alone.
    std::string expected = cwd;
    for (char& c : expected)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    char out[FULLPATH_MAX];
    // 0x61 is the letter a when it stands alone, but here it is the second byte of a Shift-JIS
    // character that starts with 0x83. Folding it to 0x41 would make a different character, while
    // the "bmp" after it must still be folded.
    ASSERT_EQ(MakeArchiveFullPath("sub/a\x83\x61.bmp", out, sizeof(out)), 0);
    EXPECT_EQ(std::string(out), expected + "\\SUB\\A\x83\x61.BMP");
    ASSERT_EQ(MakeArchiveFullPath("c:\\x\\y", out, sizeof(out)), 0);
    EXPECT_STREQ(out, "C:\\X\\Y");
}

TEST(MakeFullPath, Utf8DirectoryNamesOfEveryWidth)
{
    CharSetScope scope(CHARSET_UTF8);
    // One directory whose name holds a character of each width, and bytes
    // that would hide a backslash under Shift-JIS but not under UTF-8.
    const std::string dir = u8"dé€😀";
    struct Case {
        std::string path;
        std::string base;
        std::string expected;
    };
    // The last case is the counterpart of the Shift-JIS table above. Under UTF-8 0x95 does not
    // claim the next byte, so 0x5C is a real separator and the result has a part of one byte
    // followed by "d".
    const Case cases[] = {
        {dir + "\\a.png", "C:\\X", "C:\\X\\" + dir + "\\a.png"},
        {dir + "\\..\\b", "C:\\X", "C:\\X\\b"},
        {"..\\c", "C:\\" + dir, "C:\\c"},
        {"..\\c", "C:\\" + dir + "\\" + dir, "C:\\" + dir + "\\c"},
        {"\x95\x5C" "d", "C:\\X", "C:\\X\\\x95\\d"},
    };
    for (const Case& c : cases) {
        char out[FULLPATH_MAX];
        ASSERT_EQ(MakeFullPath(c.path.c_str(), out, sizeof(out), c.base.c_str()), 0);
        EXPECT_EQ(std::string(out), c.expected) << c.path << " from " << c.base;
    }
    char out[FULLPATH_MAX];
    // Just the "d" at the start of the directory name changes; the bytes of the wider characters
    // stay. A stray 0xC3 does not swallow the letter after it either, so that "a" is still
    // upper-cased.
    ASSERT_EQ(MakeArchiveFullPath(("c:\\" + dir + "\\\xC3" "a.bmp").c_str(), out, sizeof(out)), 0);
    EXPECT_EQ(std::string(out), "C:\\D" + dir.substr(1) + "\\\xC3" "A.BMP");
}

// Pins the memory stream's own rules, which differ from the direct set's below: a partial last
// element is delivered and counted, and seeks out of range are clamped instead of refused.
TEST(MemoryStream, ReadsWholeElementsThenThePartialOne)
{
    const char data[10] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
    FileStream stream;
    ASSERT_EQ(OpenMemoryToStream(&stream, data, sizeof(data)), 0);
    char out[16] = {0};
    // No bytes asked for: every element is "read", nothing moves.
    EXPECT_EQ(stream.Funcs.Read(out, 0, 5, stream.State), 5u);
    EXPECT_EQ(stream.Funcs.Tell(stream.State), 0);
    // Twelve bytes are asked for and ten exist, so two whole elements of 4 are read and the
    // position stops at 8.
    EXPECT_EQ(stream.Funcs.Read(out, 4, 3, stream.State), 2u);
    EXPECT_EQ(std::string(out, 8), "01234567");
    // Two bytes are left, less than one element. They are copied all the same and count as one
    // element, so the return value alone does not tell how many bytes arrived.
    EXPECT_EQ(stream.Funcs.Read(out, 4, 1, stream.State), 1u);
    EXPECT_EQ(std::string(out, 2), "89");
    // The position is already 10, but the end is reported only after a read that finds nothing,
    // which is the next one.
    EXPECT_EQ(stream.Funcs.Eof(stream.State), 0);
    EXPECT_EQ(stream.Funcs.Read(out, 4, 1, stream.State), 0u);
    EXPECT_EQ(stream.Funcs.Eof(stream.State), 1);
    // A seek clears the end mark, even though the stream had just reported it.
    EXPECT_EQ(stream.Funcs.Seek(stream.State, -3, FILESEEK_END), 0);
    EXPECT_EQ(stream.Funcs.Eof(stream.State), 0);
    EXPECT_EQ(stream.Funcs.Tell(stream.State), 7);
    // 7 - 100 is held at 0, and 100 from the start is held at the length, 10. Both calls report
    // success.
    EXPECT_EQ(stream.Funcs.Seek(stream.State, -100, FILESEEK_CUR), 0);
    EXPECT_EQ(stream.Funcs.Tell(stream.State), 0);
    EXPECT_EQ(stream.Funcs.Seek(stream.State, 100, FILESEEK_SET), 0);
    EXPECT_EQ(stream.Funcs.Tell(stream.State), 10);
    EXPECT_EQ(stream.Funcs.Seek(stream.State, 5, 7), 0); // an unknown origin goes to the start
    EXPECT_EQ(stream.Funcs.Tell(stream.State), 0);
    EXPECT_EQ(stream.Funcs.IsIdle(stream.State), 1);
    EXPECT_EQ(CloseFileStream(&stream), 0);
    // The stream was opened straight on this array, so reading and closing must leave it as it
    // was.
    EXPECT_EQ(memcmp(data, "0123456789", 10), 0);
}

TEST(DirectSet, ReadSeekAndEndFollowTheWin32Rules)
{
    TempDir dir;
    WriteFileBytes(dir.File("file.txt"), "0123456789");
    std::filesystem::create_directories(dir.File("sub"));
    const FileAccessFuncs* direct = GetDirectFileAccessFuncs();
    // The set reports a failed open as 0, so a valid file handle must differ from 0.
    EXPECT_EQ(direct->Open(dir.File("missing").c_str(), 0, 1, 0), 0u);
    EXPECT_EQ(direct->Open(dir.File("sub").c_str(), 0, 1, 0), 0u); // a directory is no file
    // Bit 0 of mode is the cache flag and bit 1 the async flag, so the four passes cover each
    // combination; all must behave alike.
    for (int mode = 0; mode < 4; ++mode) {
        // Windows ignores case; so does the host's direct set when the exact name is missing.
        const FILEACCESS_HANDLE file = direct->Open((dir.Path() + "\\FILE.TXT").c_str(), mode & 1, 1, mode >> 1);
        ASSERT_NE(file, 0u);
        char out[16] = {0};
        // 12 bytes are asked for and 10 exist, so the read is cut to two whole elements and the
        // position stays at 8. Unlike the memory stream, this set does not deliver the last two
        // bytes as a partial element.
        EXPECT_EQ(direct->Read(out, 4, 3, file), 2u);
        EXPECT_EQ(direct->Tell(file), 8);
        EXPECT_EQ(direct->Read(out, 4, 1, file), 0u); // no whole element is left
        // The end is reported as -1 here, not 1, and comes from the read that could not be filled:
        // the position is 8 of 10.
        EXPECT_EQ(direct->Eof(file), -1);
        EXPECT_EQ(direct->Seek(file, -100, FILESEEK_CUR), -1);
        EXPECT_EQ(direct->Tell(file), 8); // a failed seek leaves the position
        // A target before the start is refused when counted from the current position but becomes
        // 0 when counted from the start.
        EXPECT_EQ(direct->Seek(file, -100, FILESEEK_SET), 0);
        EXPECT_EQ(direct->Tell(file), 0);
        EXPECT_EQ(direct->Eof(file), 0);
        EXPECT_EQ(direct->Seek(file, -2, FILESEEK_END), 0);
        EXPECT_EQ(direct->Read(out, 1, 5, file), 2u);
        EXPECT_EQ(std::string(out, 2), "89");
        // An empty read counts no elements here, where the memory stream answers with the full
        // count.
        EXPECT_EQ(direct->Read(out, 0, 5, file), 0u);
        EXPECT_EQ(direct->IsIdle(file), 1);
        EXPECT_EQ(direct->Close(file), 0);
    }
    // Dates are local: nine hours east of UTC here, so a UTC date or a
    // swapped field shows.
    const long long written = 1700000000 + 3 * 3600 + 25 * 60 + 7;
    const struct utimbuf times = {static_cast<time_t>(written), static_cast<time_t>(written)};
    ASSERT_EQ(utime(dir.File("file.txt").c_str(), &times), 0);
    // The sign in a POSIX zone string is reversed: "JST-9" lies nine hours ahead of UTC, which
    // matches the 9 * 3600 added to the expected text.
    ZorvikTest::ScopedTimeZone zone("JST-9");
    std::set<std::string> names;
    FILEFINDINFO info;
    const FILEFIND_HANDLE find = direct->FindFirst((dir.Path() + "/*").c_str(), &info);
    ASSERT_NE(find, -1);
    do {
        names.insert(info.Name);
        if (std::string(info.Name) == "file.txt") {
            EXPECT_EQ(info.Size, 10);
            EXPECT_EQ(info.DirFlag, 0);
            EXPECT_EQ(ZorvikTest::DateText(info.LastWriteTime), ZorvikTest::ShiftedUtcDateText(written, 9 * 3600));
        }
        if (std::string(info.Name) == "sub") EXPECT_EQ(info.DirFlag, 1);
    } while (direct->FindNext(find, &info) == 0);
    EXPECT_EQ(direct->FindClose(find), 0);
    // A search of a real folder lists both dot entries; the archive search further down gives just
    // the single dot.
    EXPECT_EQ(names, (std::set<std::string>{".", "..", "file.txt", "sub"}));
    EXPECT_EQ(direct->FindFirst((dir.Path() + "/*.png").c_str(), &info), -1);
}

// A base set that counts what the archive-aware set asks of it.
struct CountingBase {
    static FileAccessFuncs funcs;
    // Static because Open is a plain function pointer without a context argument, so the list has
    // to be reachable without an object.
    static std::vector<std::string> opened;
    // Notes the path and passes the call on, so the files really open and the archive-aware set
    // behaves as usual.
    static FILEACCESS_HANDLE Open(const char* path, int useCache, int reserved, int async)
    {
        opened.push_back(path);
        return GetDirectFileAccessFuncs()->Open(path, useCache, reserved, async);
    }
    // Starts from the direct set and replaces Open alone. The list is cleared too, so counts from
    // an earlier test do not carry over.
    static void Install()
    {
        funcs = *GetDirectFileAccessFuncs();
        funcs.Open = Open;
        opened.clear();
        SetBaseFileAccessFuncs(&funcs);
    }
    // Counts opens whose path ends in upper-case ".ZRA", the form in which the archive-aware set
    // asks for an archive. The length test comes first because size() - 4 would wrap for a shorter
    // path.
    static int ArchiveAttempts()
    {
        int count = 0;
        for (const std::string& path : opened)
            if (path.size() > 4 && path.compare(path.size() - 4, 4, ".ZRA") == 0) ++count;
        return count;
    }
};
FileAccessFuncs CountingBase::funcs;
std::vector<std::string> CountingBase::opened;

class ArchiveAwareSet : public ::testing::Test {
protected:
    // Builds the conflict the tests need: data.zra next to a folder data. A.BMP is in both with
    // different text, so the text read tells the source; sub\b.txt is in the archive alone,
    // missing.bmp in the folder alone, and plain has no archive at all.
    void SetUp() override
    {
        CountingBase::Install();
        SetLooseFileFirst(0);
        WriteTree(dir.File("src"), {{"A.BMP", "archived"}, {"sub\\", ""}, {"sub\\b.txt", "bee"}});
        WriteFileBytes(dir.File("data.zra"), PackFolderToBytes(dir.File("src"), PackConfig{}));
        WriteTree(dir.File("data"), {{"missing.bmp", "loose"}, {"A.BMP", "loose A"}});
        WriteTree(dir.File("plain"), {{"p\\q\\r.bin", "plain file"}});
    }
    // The loose-first setting and the base set belong to the process, not to the fixture, so both
    // are put back for the tests that follow.
    void TearDown() override
    {
        SetLooseFileFirst(0);
        SetBaseFileAccessFuncs(nullptr);
        CloseIdleArchives();
    }
    std::string ReadWhole(const std::string& path)
    {
        const FileAccessFuncs* funcs = GetArchiveFileAccessFuncs();
        const FILEACCESS_HANDLE file = funcs->Open(path.c_str(), 0, 1, 0);
        if (file == 0) return "<none>";
        char buffer[256];
        const size_t got = funcs->Read(buffer, 1, sizeof(buffer), file);
        funcs->Close(file);
        return std::string(buffer, got);
    }
    TempDir dir;
};

TEST_F(ArchiveAwareSet, OneArchiveAttemptPerDirectoryWhenThereIsNone)
{
    const std::string path = dir.File("plain/p/q/r.bin");
    // Each slash in the path ends one directory, so their number is the number of places where an
    // archive could stand in for a folder.
    const int directories = static_cast<int>(std::count(path.begin(), path.end(), '/')); // drive included
    EXPECT_EQ(ReadWhole(path), "plain file");
    EXPECT_EQ(CountingBase::ArchiveAttempts(), directories);
    ASSERT_FALSE(CountingBase::opened.empty());
    EXPECT_EQ(CountingBase::opened.back(), path); // then the loose file, as asked
}

TEST_F(ArchiveAwareSet, TheArchiveWinsOverLooseFiles)
{
    EXPECT_EQ(ReadWhole(dir.File("data/a.bmp")), "archived");
    EXPECT_EQ(ReadWhole(dir.File("data\\SUB\\B.TXT")), "bee");
    // Missing from the archive: not found, even though the loose file exists.
    EXPECT_EQ(ReadWhole(dir.File("data/missing.bmp")), "<none>");
    // The archive stays in the table, unreferenced once its files are closed.
    char full[FULLPATH_MAX];
    // The archive table is searched by the full upper-case path, so the test has to build the name
    // in the same way.
    ASSERT_EQ(MakeArchiveFullPath(dir.File("data.zra").c_str(), full, sizeof(full)), 0);
    const int index = AcquireArchive(-1, full, nullptr);
    ASSERT_GE(index, 0);
    // A count of 1 is this test's own reference, which shows that the reads above gave theirs back
    // when they closed.
    EXPECT_EQ(GetArchiveRefCount(index), 1);
    ReleaseArchive(index);
    ReleaseArchive(index);
    EXPECT_EQ(GetArchiveRefCount(index), 0); // never below zero
}

TEST_F(ArchiveAwareSet, LooseFileFirstTriesTheFolderFirst)
{
    // With the setting on, the folder answers for A.BMP, which the previous test got from the
    // archive; the archive is then asked just for what the folder lacks.
    SetLooseFileFirst(1);
    EXPECT_EQ(ReadWhole(dir.File("data/missing.bmp")), "loose");
    EXPECT_EQ(ReadWhole(dir.File("data/A.BMP")), "loose A");
    EXPECT_EQ(ReadWhole(dir.File("data/sub/b.txt")), "bee"); // only in the archive
    EXPECT_EQ(ReadWhole(dir.File("data/none.txt")), "<none>");
}

TEST_F(ArchiveAwareSet, TheLastArchiveSavesThePathWalk)
{
    EXPECT_EQ(ReadWhole(dir.File("data/A.BMP")), "archived");
    // Forgets the opens of the first read, so the count below belongs to the second read alone.
    CountingBase::opened.clear();
    EXPECT_EQ(ReadWhole(dir.File("data/sub/b.txt")), "bee");
    // Only the stream's own handle on the archive: no candidate was tried.
    EXPECT_EQ(CountingBase::ArchiveAttempts(), 1);
}

TEST_F(ArchiveAwareSet, SearchesGoIntoTheArchiveOrTheFolder)
{
    const FileAccessFuncs* funcs = GetArchiveFileAccessFuncs();
    std::set<std::string> names;
    FILEFINDINFO info;
    FILEFIND_HANDLE find = funcs->FindFirst(dir.File("data/*").c_str(), &info);
    ASSERT_NE(find, -1);
    do names.insert(info.Name);
    while (funcs->FindNext(find, &info) == 0);
    EXPECT_EQ(funcs->FindClose(find), 0);
    // missing.bmp lies in the folder data but is not listed: once the archive stands for the
    // folder, the search does not mix in loose files.
    EXPECT_EQ(names, (std::set<std::string>{".", "A.BMP", "sub"}));
    EXPECT_EQ(funcs->FindFirst(dir.File("data/none/*").c_str(), &info), -1);
    // plain has no archive, so this search runs in the real folder. It also shows that the caller
    // may pass no place for the result.
    find = funcs->FindFirst(dir.File("plain/p/*").c_str(), nullptr);
    ASSERT_NE(find, -1);
    EXPECT_EQ(funcs->FindClose(find), 0);
}

// Names in French, Greek, Korean and an emoji, as a UTF-8 program gives them.
const std::map<std::string, std::string>& Utf8Tree()
{
    // Built once and shared by reference. The same tree is packed and written loose, so both
    // sources can be checked against one list.
    static const std::map<std::string, std::string> tree = {
        {u8"données\\", ""},
        {u8"données\\éclair.png", "eclair"},
        {u8"Ελληνικά.txt", "greek"},
        {u8"한국어.txt", "korean"},
        {u8"😀.txt", "emoji"},
    };
    return tree;
}

// Works on the archive-aware set directly, without program handles. No match gives an empty set,
// and there is then no search to close.
std::set<std::string> SearchNames(const std::string& pattern)
{
    const FileAccessFuncs* funcs = GetArchiveFileAccessFuncs();
    std::set<std::string> names;
    FILEFINDINFO info;
    const FILEFIND_HANDLE find = funcs->FindFirst(pattern.c_str(), &info);
    if (find == -1) return names;
    do names.insert(info.Name);
    while (funcs->FindNext(find, &info) == 0);
    funcs->FindClose(find);
    return names;
}

TEST_F(ArchiveAwareSet, Utf8ModeReadsUtf8NamesAndConvertsCodePageNames)
{
    WriteTree(dir.File("usrc"), Utf8Tree());
    PackConfig utf8;
    // 65001 is the code page number of UTF-8, so the names in this archive are stored as UTF-8
    // instead of the default code page.
    utf8.codePage = 65001;
    WriteFileBytes(dir.File("u.zra"), PackFolderToBytes(dir.File("usrc"), utf8));
    const std::string japanese = Utf8ToCp932(u8"日本語.txt");
    // These names are already Shift-JIS bytes when they are written, so j.zra is an archive with
    // code page names that later has to answer to UTF-8 paths.
    WriteTree(dir.File("jsrc"), {{japanese, "nihongo"}, {SjisFileName(), "table"}});
    WriteFileBytes(dir.File("j.zra"), PackFolderToBytes(dir.File("jsrc"), PackConfig{}));
    WriteTree(dir.File("loose"), Utf8Tree());

    // The character set is switched after all archives are packed, so the mode affects the lookups
    // and not the preparation.
    CharSetScope scope(CHARSET_UTF8);
    struct Read {
        std::string path;
        std::string expected;
    };
    std::vector<Read> reads;
    for (const std::string folder : {"u", "loose"})
        for (const auto& [name, bytes] : Utf8Tree())
            if (name.back() != '\\') reads.push_back({folder + "/" + ToNative(name), bytes});
    // The typed path keeps the small é in both parts and changes ASCII letters alone. With a
    // capital É, as in the next entry, nothing matches.
    reads.push_back({u8"u/DONNéES/éCLAIR.PNG", "eclair"}); // ASCII letters fold, others do not
    reads.push_back({u8"u/DONNÉES/éclair.png", "<none>"});
    // An archive made before, with Shift-JIS names, still opens by UTF-8 paths.
    reads.push_back({u8"j/日本語.txt", "nihongo"});
    // The second byte of this character in Shift-JIS is 0x5C, the backslash. A lookup that took it
    // for a separator would split the name and miss the file.
    reads.push_back({u8"j/表.txt", "table"});
    reads.push_back({u8"j/😀.txt", "<none>"}); // no Shift-JIS form: no match
    for (const Read& read : reads) EXPECT_EQ(ReadWhole(dir.File(read.path)), read.expected) << read.path;

    // The .png file is absent from the expected names because of its extension and because it lies
    // one directory deeper.
    const std::set<std::string> utf8Names = {u8"Ελληνικά.txt", u8"한국어.txt", u8"😀.txt"};
    EXPECT_EQ(SearchNames(dir.File("u/*.txt")), utf8Names);
    const std::set<std::string> convertedNames = {u8"日本語.txt", u8"表.txt"};
    EXPECT_EQ(SearchNames(dir.File("j/*.txt")), convertedNames);
}

TEST_F(ArchiveAwareSet, OutsideUtf8ModeCodePageNamesMatchByteForByte)
{
    const std::string japanese = Utf8ToCp932(u8"日本語.txt");
    WriteTree(dir.File("jsrc"), {{japanese, "nihongo"}});
    WriteFileBytes(dir.File("j.zra"), PackFolderToBytes(dir.File("jsrc"), PackConfig{}));
    // Here the path is given in code page 932 bytes, the form the archive stores, and the search
    // must hand the same bytes back without converting them.
    CharSetScope scope(CHARSET_SHIFTJIS);
    EXPECT_EQ(ReadWhole(dir.File("j/" + japanese)), "nihongo");
    EXPECT_EQ(SearchNames(dir.File("j/*.txt")), (std::set<std::string>{japanese}));
}

TEST_F(ArchiveAwareSet, UnknownHandlesFail)
{
    const FileAccessFuncs* funcs = GetArchiveFileAccessFuncs();
    char buffer[4];
    // 0xF0007FFF has the form of the table's last slot, which holds no file; 0xF0008000 is one
    // beyond the table, and the last value is far outside it.
    for (const FILEACCESS_HANDLE handle : {FILEACCESS_HANDLE(0xF0007FFFu), FILEACCESS_HANDLE(0xF0008000u),
                                           FILEACCESS_HANDLE(0xFFFFFFFFu)}) {
        EXPECT_EQ(funcs->Tell(handle), -1);
        EXPECT_EQ(funcs->Seek(handle, 0, FILESEEK_SET), -1);
        // Read returns an element count and has no room for an error value, so an unknown handle
        // gives 0 where the other calls give -1.
        EXPECT_EQ(funcs->Read(buffer, 1, 4, handle), 0u);
        EXPECT_EQ(funcs->Eof(handle), -1);
        EXPECT_EQ(funcs->IsIdle(handle), -1);
        EXPECT_EQ(funcs->Close(handle), -1);
    }
}

// A base whose files are only numbers, so that 0x8000 of them cost nothing.
struct FakeBase {
    static uintptr_t next;
    // Counting up before returning makes the first handle 1, since 0 would mean a failed open.
    static FILEACCESS_HANDLE Open(const char*, int, int, int) { return ++next; }
    static int Close(FILEACCESS_HANDLE) { return 0; }
};
uintptr_t FakeBase::next;

TEST(OpenFileTable, RefusesTheFileBeyondTheLimit)
{
    TempDir dir;
    SetLogFolder(dir.Path().c_str());
    // The log is started because the refusal is checked by its message as well as by the return
    // value.
    ASSERT_EQ(StartLog(), 0);
    FileAccessFuncs fake = *GetDirectFileAccessFuncs();
    fake.Open = FakeBase::Open;
    fake.Close = FakeBase::Close;
    SetBaseFileAccessFuncs(&fake);
    // With loose files first, each open is settled by the fake base at once. Otherwise the fake
    // would also accept every archive name, and its bare numbers would then be read as archives.
    SetLooseFileFirst(1);
    const FileAccessFuncs* funcs = GetArchiveFileAccessFuncs();
    std::vector<FILEACCESS_HANDLE> handles;
    // Fills all 32768 slots. Handles are 0xF0000000 plus the slot number, so the last one is
    // 0xF0007FFF and the next open has no slot left.
    for (int i = 0; i < 0x8000; ++i) {
        const FILEACCESS_HANDLE handle = funcs->Open("any.bin", 0, 1, 0);
        ASSERT_NE(handle, 0u) << i;
        handles.push_back(handle);
    }
    EXPECT_EQ(handles.front(), 0xF0000000u);
    EXPECT_EQ(handles.back(), 0xF0007FFFu);
    EXPECT_EQ(funcs->Open("any.bin", 0, 1, 0), 0u);
    const std::string log = ReadFileBytes(dir.File("Log.txt")); // literals here are code page 932 too
    EXPECT_NE(log.find("同時に開けるファイルの数が限界を超えました"), std::string::npos) << log;
    EXPECT_EQ(funcs->Close(handles[100]), 0);
    const FILEACCESS_HANDLE again = funcs->Open("any.bin", 0, 1, 0);
    EXPECT_EQ(again, handles[100]); // the first empty slot
    // The reopened file has the same value as handles[100], so this loop closes it too, once, and
    // the table is empty for later tests.
    for (const FILEACCESS_HANDLE handle : handles) EXPECT_EQ(funcs->Close(handle), 0);
    SetLooseFileFirst(0);
    SetBaseFileAccessFuncs(nullptr);
    SetLogFolder("");
}

TEST(FileAccessTable, SettingsChooseTheBuiltInSet)
{
    EXPECT_EQ(GetFileAccessFuncs()->Open, GetArchiveFileAccessFuncs()->Open); // from process start
    // The setting is followed by SetFileAccessFuncs(nullptr), the call that puts a built-in set in
    // place; the setting decides which of the two it is.
    SetUseArchive(0);
    SetFileAccessFuncs(nullptr);
    EXPECT_EQ(GetFileAccessFuncs()->Open, GetDirectFileAccessFuncs()->Open);
    FileAccessFuncs own = *GetDirectFileAccessFuncs();
    // A lambda without captures converts to the plain function pointer the table needs. 42 is an
    // arbitrary value that shows the call went through the program's own set.
    own.Tell = [](FILEACCESS_HANDLE) -> int64_t { return 42; };
    SetFileAccessFuncs(&own);
    EXPECT_EQ(GetFileAccessFuncs()->Tell(0), 42);
    SetUseArchive(1);
    SetFileAccessFuncs(nullptr);
    EXPECT_EQ(GetFileAccessFuncs()->Open, GetArchiveFileAccessFuncs()->Open);

    EXPECT_STREQ(GetArchiveExtension(), "ZRA");
    EXPECT_EQ(SetArchiveExtension("dat"), 0);
    EXPECT_STREQ(GetArchiveExtension(), "dat");
    // An extension of 64 characters is refused with -1. A null extension, by contrast, is valid
    // and brings back the default.
    EXPECT_EQ(SetArchiveExtension(std::string(64, 'x').c_str()), -1);
    EXPECT_EQ(SetArchiveExtension(nullptr), 0);
    EXPECT_STREQ(GetArchiveExtension(), "ZRA");
}

TEST(FileAccessTable, ArchiveExtensionNamesTheCandidates)
{
    TempDir dir;
    WriteTree(dir.File("src"), {{"x.txt", "in pak"}});
    WriteFileBytes(dir.File("game.pak"), PackFolderToBytes(dir.File("src"), PackConfig{}));
    const FileAccessFuncs* funcs = GetArchiveFileAccessFuncs();
    // The archive is game.pak, so while candidates end in ZRA the file cannot be found. The same
    // path must work after the change, so the failed attempt must not stick.
    EXPECT_EQ(funcs->Open(dir.File("game/x.txt").c_str(), 0, 1, 0), 0u);
    ASSERT_EQ(SetArchiveExtension("pak"), 0);
    const FILEACCESS_HANDLE file = funcs->Open(dir.File("game/x.txt").c_str(), 0, 1, 0);
    ASSERT_NE(file, 0u);
    char buffer[16];
    EXPECT_EQ(funcs->Read(buffer, 1, sizeof(buffer), file), 6u);
    funcs->Close(file);
    // The extension holds for the whole process, so the default is restored before the now idle
    // archive is dropped.
    SetArchiveExtension(nullptr);
    CloseIdleArchives();
}

TEST(DefaultStream, ForwardsToTheCurrentTable)
{
    TempDir dir;
    WriteFileBytes(dir.File("s.bin"), "stream bytes");
    FileStream stream;
    ASSERT_EQ(OpenFileToStream(&stream, dir.File("s.bin").c_str(), 0, 0), 0);
    // Shows that a stream opened by path gets the default functions, which pass its calls on to
    // the file set in use.
    EXPECT_EQ(stream.Funcs.Seek, GetDefaultStreamFuncs()->Seek);
    char buffer[32] = {0};
    EXPECT_EQ(stream.Funcs.Seek(stream.State, 7, FILESEEK_SET), 0);
    // From position 7 of 12 bytes, 5 remain. Single-byte elements make the returned count the
    // number of bytes.
    EXPECT_EQ(stream.Funcs.Read(buffer, 1, 32, stream.State), 5u);
    EXPECT_EQ(std::string(buffer, 5), "bytes");
    EXPECT_EQ(stream.Funcs.Tell(stream.State), 12);
    EXPECT_EQ(stream.Funcs.IsIdle(stream.State), 1);
    EXPECT_EQ(CloseFileStream(&stream), 0);
    EXPECT_EQ(OpenFileToStream(&stream, dir.File("none.bin").c_str(), 0, 0), -1);
}

TEST(TempFile, IsNewEmptyAndWritable)
{
    char name[FILEPATH_MAX] = {0};
    void* file = CreateTempFile(name);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(std::string(name).compare(0, 3, "Z:\\"), 0) << name; // normalised
    EXPECT_NE(std::string(name).find("tmp"), std::string::npos);
    EXPECT_EQ(WriteTempFile(file, "temp", 4), 0);
    EXPECT_EQ(CloseTempFile(file), 0);
    const FileAccessFuncs* direct = GetDirectFileAccessFuncs();
    // The file is reopened by the name that was returned, which proves that the normalised form
    // really leads to it.
    const FILEACCESS_HANDLE read = direct->Open(name, 0, 1, 0);
    ASSERT_NE(read, 0u);
    char buffer[8];
    EXPECT_EQ(direct->Read(buffer, 1, 8, read), 4u);
    direct->Close(read);
    // unlink needs the host's form of the path, so the two characters of "Z:" are dropped and the
    // backslashes turned. The file lies outside any TempDir and would otherwise be left behind.
    std::string native = name + 2;
    std::replace(native.begin(), native.end(), '\\', '/');
    EXPECT_EQ(unlink(native.c_str()), 0);
}

TEST(StartDirectory, IsRecordedAndRestored)
{
    TempDir dir;
    ASSERT_EQ(RecordStartDirectory(), 0);
    // Copied into a string of its own, so the comparisons below do not depend on the storage
    // behind the returned pointer.
    const std::string start = GetStartDirectory();
    GetFileAccessFuncs()->ChangeDir(dir.Path().c_str());
    char now[FILEPATH_MAX];
    GetFileAccessFuncs()->GetDir(now);
    // Makes sure the directory really changed; without this the last check would pass even if the
    // restore did nothing.
    EXPECT_NE(start, now);
    EXPECT_EQ(RestoreStartDirectory(), 0);
    GetFileAccessFuncs()->GetDir(now);
    EXPECT_EQ(start, now);
}

} // namespace
