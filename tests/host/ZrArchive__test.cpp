// The archive reader: round trips of a folder tree packed at every version,
// with and without a key, compressed and not, read through the archive-aware
// file access and through memory and preloaded archives; keys, character
// sets, lookup, search order and patterns, the block format; and hostile
// archives, which must fail or read as errors without touching memory they
// do not own (the sanitizers watch).
#include "ZrArchive_.h"
#include "ZrArchiveFormat.h"
#include "ZrArchivePack.h"
#include "ZrFile.h"
#include "ZrPlatform.h"
#include "ZrString.h"
#include <Zorvik.h>

#include "ArchiveTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>
#include <string.h>

using namespace Zorvik;
using namespace ZorvikTest;

namespace {

// Each read asks for elements of one byte, so the count returned is a number of bytes. The loop
// ends at the first read that gives nothing, and never asks for the file's size.
std::string ReadAllThrough(const FileAccessFuncs* funcs, FILEACCESS_HANDLE handle, size_t chunk)
{
    std::string out;
    std::vector<char> buffer(chunk);
    for (;;) {
        const size_t got = funcs->Read(buffer.data(), 1, chunk, handle);
        while (!funcs->IsIdle(handle)) PlatformSleep(0);
        if (got == 0) break;
        // The bytes are taken only after the wait for idle above: a file opened for background
        // reading may still be filling the buffer when Read returns. The wait also comes before
        // the end test, so no read is pending on the buffer when the function returns and frees
        // it.
        out.append(buffer.data(), got);
    }
    return out;
}

// The counterpart of ReadAllThrough for a stream opened directly on an ARCHIVE, with the same wait
// before the bytes are used.
std::string ReadAllStream(ARCSTREAM* stream)
{
    std::string out;
    char buffer[65536];
    for (;;) {
        const size_t got = ReadArchiveStream(stream, buffer, sizeof(buffer));
        while (!IsIdleArchiveStream(stream)) PlatformSleep(0);
        if (got == 0) break;
        out.append(buffer, got);
    }
    return out;
}

// The result is a set, so the order of the search is lost; order is tested by SmallArchive::Search
// instead. A find handle of -1 means that nothing matched: it gives an empty set, and there is no
// handle to close.
std::set<std::string> ListThrough(const FileAccessFuncs* funcs, const std::string& pattern)
{
    std::set<std::string> names;
    FILEFINDINFO info;
    const FILEFIND_HANDLE find = funcs->FindFirst(pattern.c_str(), &info);
    if (find == -1) return names;
    do {
        names.insert(info.Name);
    } while (funcs->FindNext(find, &info) == 0);
    funcs->FindClose(find);
    return names;
}

// Names directly under a folder of the sample tree (relative prefix ending in '\\' or empty).
std::set<std::string> ExpectedNames(const std::map<std::string, std::string>& tree, const std::string& prefix)
{
    std::set<std::string> names;
    for (const auto& [path, bytes] : tree) {
        // Skips paths outside the folder, and the folder's own entry, which equals the prefix.
        if (path.compare(0, prefix.size(), prefix) != 0 || path.size() == prefix.size()) continue;
        std::string rest = path.substr(prefix.size());
        // Folders are listed in the tree with a trailing backslash. It has to go before the
        // separator test, or a direct subfolder would look nested. With prefix "sub\", the entry
        // "sub\deeper\" becomes "deeper" and is kept, while "sub\deeper\x.txt" leaves
        // "deeper\x.txt", which still has a separator and is dropped.
        if (!rest.empty() && rest.back() == '\\') rest.pop_back();
        if (ToNative(rest).find('/') == std::string::npos) names.insert(rest);
    }
    return names;
}

// One packing configuration. A null key means that no key string is given at all.
struct RoundTripCase {
    int version;
    const char* key;
    int compress;
};

// Gives names such as V3_NoKey_Compressed. GoogleTest allows only letters, digits and underscores
// here, so the key's bytes stay out. SetUp also uses the name to find an archive already packed,
// so two cases with different non-null keys would share one archive unless the name told them
// apart.
std::string CaseName(const ::testing::TestParamInfo<RoundTripCase>& info)
{
    return "V" + std::to_string(info.param.version) + (info.param.key ? "_Key" : "_NoKey") +
           (info.param.compress ? "_Compressed" : "_Stored");
}

std::vector<RoundTripCase> AllRoundTripCases()
{
    std::vector<RoundTripCase> cases;
    // Two keys and two compression settings give four cases for every version from 0 up. The cast
    // on nullptr gives both list elements the type const char*, without which the list's type
    // could not be deduced.
    for (int version = 0; version <= ARCHIVE_VERSION_MAX; ++version)
        for (const char* key : {static_cast<const char*>(nullptr), "Ka9\x82\xA0"})
            for (int compress : {0, 1}) cases.push_back({version, key, compress});
    return cases;
}

// Each test gets a folder of its own with the source tree in src and the packed archive in
// data.zra. The key string is set for the library as a whole, not per archive, which is why
// TearDown has to take it back.
class ArchiveRoundTrip : public ::testing::TestWithParam<RoundTripCase> {
protected:
    void SetUp() override
    {
        tree = SampleTree();
        WriteTree(dir.File("src"), tree);
        PackConfig config;
        config.version = GetParam().version;
        config.key = GetParam().key;
        config.compress = GetParam().compress;
        // Packing is the slow part under the sanitizers: once per configuration.
        static std::map<std::string, std::pair<std::string, int>> packed;
        // The index in the TestParamInfo is a dummy, since CaseName reads only the parameter.
        const std::string name = CaseName(::testing::TestParamInfo<RoundTripCase>(GetParam(), 0));
        if (packed.count(name) == 0) {
            std::string error;
            int compressed = 0;
            const std::string bytes = PackFolderToBytes(dir.File("src"), config, &error, &compressed);
            // A fatal failure leaves SetUp before the result is stored, so a failed packing is not
            // remembered and the next test of the configuration packs again.
            ASSERT_FALSE(bytes.empty()) << error;
            packed[name] = {bytes, compressed};
        }
        image = packed[name].first;
        compressedFiles = packed[name].second;
        // Only the bytes are shared between tests. Each test writes them to its own folder, so one
        // test cannot disturb another's file.
        WriteFileBytes(dir.File("data.zra"), image);
        // The file access functions take no key argument, so the key string has to be in place
        // before a test opens or searches a path through them.
        SetArchiveKeyString(GetParam().key);
    }
    void TearDown() override
    {
        // TearDown runs before the dir member is destroyed, so archives the library keeps open are
        // closed while their folder still exists, and under the key they were opened with.
        CloseIdleArchives();
        SetArchiveKeyString(nullptr);
    }
    // The path goes through a folder named data that is not on disk: only src and data.zra are
    // written. A file found this way must therefore have come out of the archive.
    std::string InArchive(const std::string& relative) const { return dir.Path() + "/data\\" + relative; }

    TempDir dir;
    std::map<std::string, std::string> tree;
    std::string image;
    int compressedFiles = 0;
};

TEST_P(ArchiveRoundTrip, PackerCompressesWhenAsked)
{
    // Versions below ARCHIVE_VERSION_COMPRESS store files as they are even when compression is
    // asked for, so the packer must then report no compressed file.
    const bool expectCompressed = GetParam().compress && GetParam().version >= ARCHIVE_VERSION_COMPRESS;
    EXPECT_EQ(compressedFiles > 0, expectCompressed);
}

TEST_P(ArchiveRoundTrip, FilesReadBackInEveryOpenMode)
{
    const FileAccessFuncs* funcs = GetArchiveFileAccessFuncs();
    for (const auto& [path, bytes] : tree) {
        // Paths ending in a backslash are folders and have no bytes to read.
        if (path.back() == '\\') continue;
        // Bit 0 of the mode becomes Open's second argument and bit 1 its fourth, so modes 0 to 3
        // run through the four combinations of the two.
        for (int mode = 0; mode < 4; ++mode) {
            SCOPED_TRACE(path + " mode " + std::to_string(mode));
            const FILEACCESS_HANDLE handle = funcs->Open(InArchive(path).c_str(), mode & 1, 1, mode >> 1);
            ASSERT_NE(handle, 0u);
            // A handle to a file inside an archive has its top four bits set.
            EXPECT_EQ((handle & 0xF0000000u), 0xF0000000u);
            // Mode 3 reads in pieces of 4093 bytes, an odd size, so reads start at uneven
            // positions in the file; the other modes ask for 65536 at a time.
            EXPECT_EQ(ReadAllThrough(funcs, handle, mode == 3 ? 4093 : 65536), bytes);
            EXPECT_NE(funcs->Eof(handle), 0);

            // Seeks and partial reads, including element sizes that do not divide the rest.
            const int64_t size = static_cast<int64_t>(bytes.size());
            ASSERT_EQ(funcs->Seek(handle, size / 3, FILESEEK_SET), 0);
            // Eof follows reads, not the position. For an empty file the seek goes to 0, which is
            // also its end, and Eof must still be 0 until a read comes up short.
            EXPECT_EQ(funcs->Eof(handle), 0);
            EXPECT_EQ(funcs->Tell(handle), size / 3);
            std::string part(1000, '\0');
            const size_t got = funcs->Read(part.data(), 1, part.size(), handle);
            while (!funcs->IsIdle(handle)) PlatformSleep(0);
            // Both sides shrink near the end of a file: got is what was left, and substr stops at
            // the end of the string.
            EXPECT_EQ(part.substr(0, got), bytes.substr(static_cast<size_t>(size / 3), 1000));
            // For a file shorter than five bytes this target lies before the start. The seek must
            // still succeed, and the position stops at 0.
            ASSERT_EQ(funcs->Seek(handle, -5, FILESEEK_END), 0);
            char tail[8] = {0};
            const size_t elements = funcs->Read(tail, 4, 2, handle);
            while (!funcs->IsIdle(handle)) PlatformSleep(0);
            // Five bytes are left and elements are four bytes long, so one whole element is
            // counted and the fifth byte is not. The zero for smaller files holds for sizes 0 to
            // 3. A file of exactly 4 bytes would give one element, so the sample tree must not
            // contain one.
            EXPECT_EQ(elements, size >= 5 ? 1u : 0u);
            if (size >= 5) EXPECT_EQ(std::string(tail, 4), bytes.substr(bytes.size() - 5, 4));
            ASSERT_EQ(funcs->Seek(handle, -3, FILESEEK_CUR), 0);
            // All five remaining bytes were consumed, although only one element of four was
            // counted: size - 5 + 5 - 3 is size - 3. For files of up to three bytes the step back
            // reaches the start and stops at 0.
            EXPECT_EQ(funcs->Tell(handle), size >= 5 ? size - 3 : 0); // archived files advance by the bytes read
            ASSERT_EQ(funcs->Seek(handle, 100, FILESEEK_END), 0); // clamps to the end
            EXPECT_EQ(funcs->Tell(handle), size);
            EXPECT_EQ(funcs->Read(tail, 1, 1, handle), 0u);
            EXPECT_NE(funcs->Eof(handle), 0);
            EXPECT_EQ(funcs->Close(handle), 0);
        }
    }
    // A failed open gives handle 0, so there is nothing to close.
    EXPECT_EQ(funcs->Open(InArchive("missing.bin").c_str(), 0, 1, 0), 0u);
}

TEST_P(ArchiveRoundTrip, SearchesMatchTheFolder)
{
    const FileAccessFuncs* funcs = GetArchiveFileAccessFuncs();
    std::set<std::string> root = ListThrough(funcs, InArchive("*"));
    // The dot entries are checked and erased first, because ExpectedNames is built from the tree
    // and does not contain them.
    EXPECT_EQ(root.count("."), 1u);
    EXPECT_EQ(root.count(".."), 0u); // the archive's root has no parent entry
    root.erase(".");
    EXPECT_EQ(root, ExpectedNames(tree, ""));
    // The last folder has a Shift-JIS name, so double-byte characters go through the path
    // splitting of a search as well.
    for (const std::string folder : {std::string("sub\\"), std::string("sub\\deeper\\"), SjisDirName() + "\\"}) {
        std::set<std::string> names = ListThrough(funcs, InArchive(folder + "*"));
        EXPECT_EQ(names.count(".."), 1u) << folder;
        names.erase(".");
        names.erase("..");
        EXPECT_EQ(names, ExpectedNames(tree, folder)) << folder;
    }
    // Searching a folder that does not exist looks the same as a search without a match.
    EXPECT_TRUE(ListThrough(funcs, InArchive("nothere\\*")).empty());
}

TEST_P(ArchiveRoundTrip, MemoryArchivesReadAndLeaveTheCallersBuffer)
{
    struct Mode {
        int copy;
        int keepScrambled;
    };
    // Runs through all four pairs of the copy and keepScrambled flags. The key is passed to the
    // open call itself here.
    for (const Mode mode : {Mode{0, 0}, Mode{1, 0}, Mode{0, 1}, Mode{1, 1}}) {
        SCOPED_TRACE("copy " + std::to_string(mode.copy) + " keep " + std::to_string(mode.keepScrambled));
        // A fresh copy for each mode. The open call takes a writable pointer, and image is needed
        // unchanged for the comparison at the end.
        std::string buffer = image;
        ARCHIVE archive = {};
        ASSERT_EQ(OpenArchiveMemory(&archive, buffer.data(), buffer.size(), mode.copy, mode.keepScrambled,
                                    GetParam().key, nullptr),
                  0);
        for (const auto& [path, bytes] : tree) {
            if (path.back() == '\\') continue;
            ARCSTREAM stream;
            ASSERT_EQ(OpenArchiveStream(&stream, &archive, path.c_str(), 0), 0) << path;
            EXPECT_EQ(ReadAllStream(&stream), bytes) << path;
            CloseArchiveStream(&stream);
        }
        CloseArchive(&archive);
        // Compared only after CloseArchive: the promise tested is that the caller has the original
        // bytes back once the archive is closed, not that they stay untouched while it is open.
        // EXPECT_TRUE keeps a failure from printing the whole archive.
        EXPECT_TRUE(buffer == image);
    }
}

TEST_P(ArchiveRoundTrip, PreloadedArchivesRead)
{
    // With async set, nothing waits for the preload to finish: the streams are opened straight
    // after the call, so opening and reading have to work while the image may still be loading.
    for (int async : {0, 1}) {
        ARCHIVE archive = {};
        ASSERT_EQ(PreloadArchiveFile(&archive, dir.File("data.zra").c_str(), GetParam().key, async), 0);
        for (const std::string path : {std::string("big.bin"), std::string("sub\\deeper\\x.txt"),
                                       SjisDirName() + "\\" + SjisInnerName(), std::string("empty.bin")}) {
            ARCSTREAM stream;
            ASSERT_EQ(OpenArchiveStream(&stream, &archive, path.c_str(), async), 0) << path;
            // Indexing the map would add an empty entry for a name the tree lacks and then compare
            // against that, so the paths listed above must be names in SampleTree.
            EXPECT_EQ(ReadAllStream(&stream), tree[path]) << path;
            CloseArchiveStream(&stream);
        }
        EXPECT_NE(GetArchiveImage(&archive), nullptr);
        CloseArchive(&archive);
    }
}

INSTANTIATE_TEST_SUITE_P(AllVersions, ArchiveRoundTrip, ::testing::ValuesIn(AllRoundTripCases()), CaseName);

// ---- Keys and character sets ----------------------------------------------------------------

std::string PackSmall(const PackConfig& config)
{
    // The folder lasts only for this call and the archive comes back as bytes. Tests below depend
    // on this exact tree: A.BMP with 3 bytes in the root and b.txt with 2 bytes in sub.
    TempDir folder;
    WriteTree(folder.File("t"), {{"A.BMP", "abc"}, {"sub\\", ""}, {"sub\\b.txt", "bb"}});
    return PackFolderToBytes(folder.File("t"), config);
}

int OpensWith(const std::string& image, const char* key)
{
    std::string buffer = image;
    ARCHIVE archive = {};
    const int result = OpenArchiveMemory(&archive, buffer.data(), buffer.size(), 1, 0, key, nullptr);
    // Called after a refused open too. The ARCHIVE starts zeroed, so one path through the function
    // serves both outcomes.
    CloseArchive(&archive);
    return result;
}

// A wrong key shows itself at open, with -1, not later when files are read.
TEST(ArchiveKeys, KeyStringMustMatchUnlessAFixedKeyWasUsed)
{
    PackConfig keyed;
    keyed.version = 4;
    keyed.key = "secret";
    const std::string withKey = PackSmall(keyed);
    EXPECT_EQ(OpensWith(withKey, "secret"), 0);
    EXPECT_EQ(OpensWith(withKey, nullptr), -1);
    // Differs from the right key only in the case of its last letter: keys are compared by byte,
    // unlike file names.
    EXPECT_EQ(OpensWith(withKey, "secreT"), -1);
    // Only 12 bytes count, and a shorter key repeats to fill them.
    keyed.key = "0123456789ABxyz";
    // The packing key has 15 characters. The last three, "xyz", fall outside the 12 that count, so
    // the first 12 alone open the archive.
    EXPECT_EQ(OpensWith(PackSmall(keyed), "0123456789AB"), 0);
    keyed.key = "abc";
    // Three characters repeated four times fill the 12 bytes, so "abc" and "abcabcabcabc" are one
    // key.
    EXPECT_EQ(OpensWith(PackSmall(keyed), "abcabcabcabc"), 0);

    PackConfig fallback;
    fallback.version = 4;
    fallback.keyKind = PACK_KEY_FALLBACK;
    const std::string fixed = PackSmall(fallback);
    // An archive packed with PACK_KEY_FALLBACK opens whatever key string the caller gives, or
    // none.
    EXPECT_EQ(OpensWith(fixed, nullptr), 0);
    EXPECT_EQ(OpensWith(fixed, "anything"), 0);
    // No key string and an empty one are the same key.
    EXPECT_EQ(OpensWith(PackSmall(PackConfig{}), ""), 0);
}

TEST(ArchiveKeys, ScramblingIsItsOwnInverseAtAnyPhase)
{
    unsigned char key[ARCHIVE_KEY_SIZE];
    DeriveScrambleKey("k", key);
    std::string bytes = MixedBytes(1000, 9);
    const std::string original = bytes;
    ApplyScramble(bytes.data(), bytes.size(), 7, key);
    EXPECT_NE(bytes, original);
    // Descrambling in two pieces at their own positions undoes it.
    ApplyScramble(bytes.data(), 333, 7, key);
    // The position of a byte is the starting phase plus its index, so the second piece starts at 7
    // + 333 = 340. This is what lets a reader descramble any range of an archive without the bytes
    // before it.
    ApplyScramble(bytes.data() + 333, bytes.size() - 333, 7 + 333, key);
    EXPECT_EQ(bytes, original);
}

TEST(ArchiveCharSets, CodePageSelectsTheDoubleByteRule)
{
    struct Case {
        int version;
        uint32_t codePage;
        int charSet;
    };
    // Up to version 3 the code page is ignored, so 949 and 932 both give 0. From version 4 on 932
    // gives 1, 949 gives 2, 950 gives 3 and 936 gives 4; a code page without double-byte
    // characters, such as 1252, gives 0.
    const Case cases[] = {
        {3, 949, 0}, {3, 932, 0}, {4, 932, 1}, {4, 949, 2}, {5, 950, 3}, {6, 936, 4}, {6, 1252, 0},
    };
    for (const Case& c : cases) {
        PackConfig config;
        config.version = c.version;
        config.codePage = c.codePage;
        std::string image = PackSmall(config);
        ARCHIVE archive = {};
        ASSERT_EQ(OpenArchiveMemory(&archive, image.data(), image.size(), 1, 0, nullptr, nullptr), 0);
        EXPECT_EQ(archive.CharSet, c.charSet) << c.version << " " << c.codePage;
        CloseArchive(&archive);
    }
    // The archive's character-set codes are the library's: its lead-byte rule applies.
    EXPECT_TRUE(IsLeadByte(0xA4, CHARSET_HANGEUL));
    // In Shift-JIS 0xA4 is a half-width character of a single byte; in the Korean code page it
    // starts a double-byte one.
    EXPECT_FALSE(IsLeadByte(0xA4, CHARSET_SHIFTJIS));
}

// ---- Lookup and search ------------------------------------------------------------------------

class SmallArchive : public ::testing::Test {
protected:
    // If this assertion fails GoogleTest skips the test body but still runs TearDown, which then
    // closes the zeroed archive.
    void SetUp() override
    {
        image = PackSmall(PackConfig{});
        ASSERT_EQ(OpenArchiveMemory(&archive, image.data(), image.size(), 1, 0, nullptr, nullptr), 0);
    }
    void TearDown() override { CloseArchive(&archive); }
    // Keeps the names in the order found, repeats included, so tests can check the order as well
    // as the contents. No match gives a null find, which must not be closed.
    std::vector<std::string> Search(const char* pattern)
    {
        std::vector<std::string> names;
        FILEFINDINFO info;
        ARCFIND* find = FindArchiveFirst(&archive, pattern, &info);
        if (find == nullptr) return names;
        do {
            names.push_back(info.Name);
        } while (FindArchiveNext(find, &info) == 0);
        FindArchiveClose(find);
        return names;
    }
    std::string image;
    ARCHIVE archive = {};
};

TEST_F(SmallArchive, LookupIgnoresCaseAndNeedsRealDirectories)
{
    int offset = 0, size = 0;
    EXPECT_EQ(LocateArchiveFile(&archive, "a.bmp", &offset, &size), 0);
    EXPECT_EQ(size, 3);
    // The offset returned by LocateArchiveFile counts from the start of the image, so the two are
    // simply added.
    const char* copy = static_cast<const char*>(GetArchiveImage(&archive));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::string(copy + offset, 3), "abc"); // the library's copy is descrambled
    // Forward slashes separate folders as well, and either output pointer may be null when the
    // caller does not need the value.
    EXPECT_EQ(LocateArchiveFile(&archive, "SUB/B.TXT", nullptr, &size), 0);
    EXPECT_EQ(size, 2);
    // A leading backslash starts the lookup at the root.
    EXPECT_EQ(LocateArchiveFile(&archive, "\\sub\\b.txt", nullptr, nullptr), 0);
    // A file is not a directory, a directory is not a file.
    EXPECT_EQ(LocateArchiveFile(&archive, "A.BMP\\b.txt", nullptr, nullptr), -1);
    EXPECT_EQ(LocateArchiveFile(&archive, "sub", nullptr, nullptr), -1);
    EXPECT_EQ(LocateArchiveFile(&archive, "sub\\", nullptr, nullptr), -1);
    ARCSTREAM stream;
    // The path runs through a file as if it were a folder. The open is refused, so there is no
    // stream to close.
    EXPECT_EQ(OpenArchiveStream(&stream, &archive, "a.bmp\\b.bmp", 0), -1);
}

TEST_F(SmallArchive, DirectoryChanges)
{
    // CurrentDir is 0 at the root and non-zero elsewhere. A failed step up must leave it there, as
    // the next change to "sub" starts from it.
    EXPECT_EQ(ChangeArchiveDir(&archive, ".."), -1); // the root has no parent
    EXPECT_EQ(ChangeArchiveDir(&archive, "sub"), 0);
    EXPECT_NE(archive.CurrentDir, 0u);
    EXPECT_EQ(ChangeArchiveDir(&archive, "."), 0);
    EXPECT_EQ(ChangeArchiveDir(&archive, ".."), 0);
    EXPECT_EQ(archive.CurrentDir, 0u);
    EXPECT_EQ(ChangeArchiveDir(&archive, "sub\\"), 0);
    EXPECT_EQ(ChangeArchiveDir(&archive, "\\"), 0);
    EXPECT_EQ(archive.CurrentDir, 0u);
    // The path is followed one part at a time: "sub" succeeds, "none" fails. The call reports -1
    // but does not go back to where it started, so a caller that needs the old directory has to
    // return to it.
    EXPECT_EQ(ChangeArchiveDir(&archive, "sub\\none"), -1);
    EXPECT_NE(archive.CurrentDir, 0u); // stays at the last directory reached
    ChangeArchiveDir(&archive, "\\");
}

TEST_F(SmallArchive, SearchOrderHasDotsFirst)
{
    // "*.*" needs a dot in the name: no backtracking, no special case.
    EXPECT_EQ(Search("*.*"), (std::vector<std::string>{".", "A.BMP"}));
    EXPECT_EQ(Search("*"), (std::vector<std::string>{".", "A.BMP", "sub"}));
    EXPECT_EQ(Search("sub\\*.*"), (std::vector<std::string>{".", "..", "b.txt"}));
    EXPECT_EQ(Search("sub/*"), (std::vector<std::string>{".", "..", "b.txt"}));
    // The "." entry drops out here: after its dot the pattern still wants "BMP".
    EXPECT_EQ(Search("*.bmp"), (std::vector<std::string>{"A.BMP"}));
    EXPECT_EQ(Search("s?b"), (std::vector<std::string>{"sub"}));
    EXPECT_TRUE(Search("*.png").empty());
    EXPECT_TRUE(Search("none\\*").empty());
    FILEFINDINFO info;
    // The packer's FILETIMEs, shown as local dates nine hours east of UTC.
    ZorvikTest::ScopedTimeZone zone("JST-9");
    ARCFIND* find = FindArchiveFirst(&archive, "a.bmp", &info);
    ASSERT_NE(find, nullptr);
    EXPECT_EQ(info.Size, 3);
    EXPECT_EQ(info.DirFlag, 0);
    // A FILETIME counts units of 100 nanoseconds from 1601. Dividing by 10000000 gives 13200000000
    // seconds, and taking off the 11644473600 seconds between 1601 and 1970 leaves Unix time
    // 1555526400.
    const long long created = 132000000000000000ll / 10000000 - 11644473600ll;
    const long long written = 132500000000000000ll / 10000000 - 11644473600ll;
    // The expected text is made by adding nine hours (32400 seconds) to the UTC time, so it does
    // not depend on the local-time conversion that the search itself goes through.
    EXPECT_EQ(ZorvikTest::DateText(info.CreationTime), ZorvikTest::ShiftedUtcDateText(created, 9 * 3600));
    EXPECT_EQ(ZorvikTest::DateText(info.LastWriteTime), ZorvikTest::ShiftedUtcDateText(written, 9 * 3600));
    FindArchiveClose(find);
}

TEST(ArchivePatterns, StarTakesTheFirstOccurrenceWithoutBacktracking)
{
    struct Case {
        const char* pattern;
        const char* name;
        int match;
    };
    // "*.BMP" fails on "A.B.BMP" because the star ends at the first dot, after which "BMP" is
    // compared with "B.B". In the last case 0x95 is a Shift-JIS lead byte, so the question mark
    // after it is the second half of a character and not a wildcard; it differs from 0x5C and the
    // match fails.
    const Case cases[] = {
        {"*.BMP", "A.BMP", 1},   {"*.BMP", "A.B.BMP", 0}, {"*", "", 1},          {"*", "ANY", 1},
        {"A?C", "ABC", 1},       {"A?C", "AC", 0},        {"ABC", "ABCD", 0},    {"ABCD", "ABC", 0},
        {"*.*", ".", 1},         {"*.*", "README", 0},    {"**B", "AB", 1},      {"A*", "A", 1},
        {"\x95\x5C*", "\x95\x5C.TXT", 1},                 {"\x95?", "\x95\x5C", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(MatchArchivePattern(c.pattern, c.name, 1), c.match) << c.pattern << " " << c.name;
}

TEST(ArchiveNameKeys, UnitsParityAndPadding)
{
    NAMEKEY key;
    const char* end = nullptr;
    ASSERT_EQ(BuildNameKey("abc\\rest", 1, &key, &end), 0);
    // Building stops at the separator and end points to it, so a caller can go on with the next
    // part of the path from there.
    EXPECT_STREQ(end, "\\rest");
    // A unit is four bytes: "ABC" and one zero byte fill exactly one.
    EXPECT_EQ(key.Units, 1);
    // The sum of the name's bytes after upper-casing: 65 + 66 + 67 = 198.
    EXPECT_EQ(key.Parity, 'A' + 'B' + 'C');
    ASSERT_EQ(BuildNameKey("abcd", 1, &key, nullptr), 0);
    EXPECT_EQ(key.Units, 2); // at least one zero byte follows
    EXPECT_EQ(memcmp(key.Name, "ABCD\0\0\0\0", 8), 0);
    // The second byte of a double-byte character is neither a separator nor upper-cased.
    ASSERT_EQ(BuildNameKey("\x83\x5C\x83\x61z", 1, &key, &end), 0);
    // Reaching the terminator shows that the 0x5C inside the first character was not taken for a
    // backslash.
    EXPECT_EQ(*end, 0);
    // 0x61 is also the letter a, but as the second byte of a character it must stay as it is,
    // while the single-byte z after it becomes Z.
    EXPECT_EQ(memcmp(key.Name, "\x83\x5C\x83\x61Z", 5), 0);
    // A name too long for the key is refused, not cut: a shortened key could match another file.
    EXPECT_EQ(BuildNameKey(std::string(1024, 'a').c_str(), 1, &key, nullptr), -1);
}

// ---- The block format ---------------------------------------------------------------------------

std::string Block(uint32_t outputSize, unsigned char escape, const std::string& tokens, int64_t blockSize = -1)
{
    // Builds a block by hand. Bytes 0 to 3 hold the output size, bytes 4 to 7 the size of the
    // block with its nine header bytes, both little-endian, and byte 8 the escape; the tokens
    // follow. A blockSize of -1 writes the true size, and any other value lets a test write a
    // false one.
    std::string block(9, '\0');
    const uint32_t size = blockSize >= 0 ? static_cast<uint32_t>(blockSize) : static_cast<uint32_t>(9 + tokens.size());
    for (int i = 0; i < 4; ++i) {
        block[i] = static_cast<char>(outputSize >> (8 * i));
        block[4 + i] = static_cast<char>(size >> (8 * i));
    }
    block[8] = static_cast<char>(escape);
    return block + tokens;
}

TEST(DecompressBlockFormat, Examples)
{
    struct Case {
        const char* what;
        std::string block;
        std::string expected; // empty with fail: must be refused
        bool fail;
    };
    // Token strings that contain zero bytes are given with an explicit length, since a plain C
    // string would end at the first zero.
    const std::string elevenX(11, 'X');
    // After the escape comes a control byte: its upper five bits plus 4 are the length, bit 2 says
    // that a length byte follows, and the low two bits give the index size. So 0x30 is 6 + 4 = 10
    // bytes, and index 0 is distance 1. A control at or above the escape is stored one higher, as
    // two escapes mean the byte itself: 0xFD stands for 0xFC, which has length 31 + 255 * 32 + 4 =
    // 8195. In the two-byte case index 255 is distance 256.
    const Case cases[] = {
        {"distance 1 length 10 after X", Block(11, 0xF0, std::string("X\xF0\x30\x00", 4)), elevenX, false},
        {"escape twice is the escape", Block(1, 0x30, "\x30\x30"), "\x30", false},
        {"control above the escape", Block(11, 0x30, std::string("X\x30\x31\x00", 4)), elevenX, false},
        {"long match with a length byte", Block(4 + 8191 + 1, 0xF0, std::string("X\xF0\xFD\xFF\x00", 5)),
         std::string(8196, 'X'), false},
        {"two-byte index", Block(260, 0xF0, std::string(256, 'a') + std::string("\xF0\x01\xFF\x00", 4)),
         std::string(256, 'a') + "aaaa", false},
        {"empty", Block(0, 0, ""), "", false},
        {"match before the start", Block(4, 0xF0, std::string("\xF0\x00\x00", 3)), "", true},
        {"output size too large", Block(12, 0xF0, std::string("X\xF0\x30\x00", 4)), "", true},
        {"output size too small", Block(10, 0xF0, std::string("X\xF0\x30\x00", 4)), "", true},
        {"escape at the end", Block(1, 0xF0, "X\xF0"), "", true},
        {"index cut off", Block(300, 0xF0, std::string("XX\xF0\x01\x00", 5)), "", true},
        {"index size 3", Block(11, 0xF0, std::string("X\xF0\x03\x00\x00\x00\x00", 7)), "", true},
        {"block size beyond the data", Block(1, 0xF0, "X", 100), "", true},
        {"block size below its header", Block(1, 0xF0, "X", 3), "", true},
    };
    for (const Case& c : cases) {
        // For a good block the capacity passed is exactly the expected size, and the 64 bytes
        // behind it hold 0xCD so that a write past the end can be seen.
        std::vector<unsigned char> out(c.expected.size() + 64, 0xCD);
        const int64_t result = DecompressBlockChecked(c.block.data(), c.block.size(), out.data(), c.expected.size());
        if (c.fail) {
            EXPECT_EQ(result, -1) << c.what;
            continue;
        }
        ASSERT_EQ(result, static_cast<int64_t>(c.expected.size())) << c.what;
        EXPECT_EQ(std::string(out.begin(), out.begin() + static_cast<long>(c.expected.size())), c.expected) << c.what;
        EXPECT_EQ(out[c.expected.size()], 0xCD) << c.what; // nothing past the output
        // With a null destination DecompressBlock writes nothing and returns the output size, so a
        // caller can size its buffer first.
        EXPECT_EQ(DecompressBlock(c.block.data(), nullptr), c.expected.size()) << c.what;
        // The extra byte keeps data() from being null for the empty block, as a null destination
        // would turn the call into a size query.
        std::vector<unsigned char> again(c.expected.size() + 1);
        // This form is given neither the block's length nor the room in the output, so it is
        // called only on blocks that the checked form has accepted just above.
        EXPECT_EQ(DecompressBlock(c.block.data(), again.data()), c.expected.size()) << c.what;
        EXPECT_EQ(std::string(again.begin(), again.begin() + static_cast<long>(c.expected.size())), c.expected);
    }
}

TEST(CompressBlockRoundTrip, VariedInputs)
{
    std::string allBytes;
    // 7 and 256 have no common factor, so each run of 256 steps gives every byte value once. No
    // value is missing from the input, so whichever escape the compressor picks also occurs as
    // data and has to be doubled.
    for (int i = 0; i < 256 * 40; ++i) allBytes.push_back(static_cast<char>(i * 7));
    // The fixed seed gives the same noise on each run, so a failure can be repeated.
    std::mt19937 random(5);
    std::string noise(100000, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    // The order matters in one place: the size check at the end takes element 3, the long run of
    // z.
    const std::string inputs[] = {
        "", "a", "abcd", std::string(100000, 'z'), MixedBytes(300000, 4), noise, allBytes,
        std::string(20000, 'a') + noise.substr(0, 3000) + std::string(20000, 'a'),
    };
    for (const std::string& input : inputs) {
        for (int level : {1, 6, 9}) {
            std::vector<unsigned char> block(CompressBlockBound(input.size()));
            const int64_t size = CompressBlock(input.data(), input.size(), block.data(), block.size(), level);
            // Holds for the empty input as well, because its block still has a header.
            ASSERT_GT(size, 0) << input.size();
            std::string out(input.size(), '\0');
            EXPECT_EQ(DecompressBlockChecked(block.data(), static_cast<size_t>(size), out.data(), out.size()),
                      static_cast<int64_t>(input.size()));
            EXPECT_TRUE(out == input) << input.size() << " level " << level;
        }
    }
    std::vector<unsigned char> block(CompressBlockBound(100000));
    const int64_t runSize = CompressBlock(inputs[3].data(), inputs[3].size(), block.data(), block.size(), 6);
    // One literal and then matches of up to 8195 bytes at four bytes each: 99999 bytes need 13 of
    // them, so with the nine header bytes about 62 bytes are enough.
    EXPECT_LT(runSize, 100);
    // Five bytes do not even hold the nine-byte header.
    EXPECT_EQ(CompressBlock("abc", 3, block.data(), 5, 6), -1); // no room
}

// ---- Hostile archives -------------------------------------------------------------------------------

// A plain (descrambled) view of a version-4 archive: the whole file is one
// stream, so any byte can be changed and the image scrambled again.
struct PlainArchive {
    std::string bytes;
    // Parsed from the undamaged archive and not updated when a mutation edits bytes. The helpers
    // below and Image() therefore keep using the original places, however wrong the stored numbers
    // have become.
    ARCHIVE_HEADER header = {};
    int width = 4;
    int fileEntrySize = 44;
    int dirEntrySize = 16;

    // Works only for archives packed without a key string, since the scramble key is derived from
    // null. The version has to be passed in, as it cannot be read from bytes that are still
    // scrambled.
    explicit PlainArchive(std::string image, int version)
    {
        unsigned char key[ARCHIVE_KEY_SIZE];
        DeriveScrambleKey(nullptr, key);
        bytes = std::move(image);
        if (version >= ARCHIVE_VERSION_SPLIT_SCRAMBLE) {
            // The header has to be descrambled first, because it tells where the head block lies.
            // The head block is scrambled from position 0 again, not from its place in the file.
            ApplyScramble(bytes.data(), static_cast<size_t>(ArchiveHeaderSize(version)), 0, key);
            ParseArchiveHeader(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &header);
            ApplyScramble(bytes.data() + header.NameTableStart, header.HeadSize, 0, key);
        } else {
            ApplyScramble(bytes.data(), bytes.size(), 0, key);
            ParseArchiveHeader(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &header);
        }
        width = version >= 6 ? 8 : 4;
        fileEntrySize = ArchiveFileEntrySize(version);
        dirEntrySize = ArchiveDirEntrySize(version);
    }
    // Scrambled again the way the version does it (file bytes of versions
    // 5 and 6 were never descrambled).
    std::string Image() const
    {
        unsigned char key[ARCHIVE_KEY_SIZE];
        DeriveScrambleKey(nullptr, key);
        std::string out = bytes;
        // This is the version that was parsed, not the one now in the bytes, so an archive changed
        // to claim version 7 is still scrambled in the way its real version asks for.
        if (header.Version >= ARCHIVE_VERSION_SPLIT_SCRAMBLE) {
            // The original places; a truncation may have cut them short.
            const size_t head = std::min<size_t>(header.NameTableStart, out.size());
            // The start is limited to the file's size, so the subtraction cannot wrap: with 10
            // bytes left, head is 10 and the length is 0.
            ApplyScramble(out.data() + head, std::min<size_t>(header.HeadSize, out.size() - head), 0, key);
            ApplyScramble(out.data(), std::min<size_t>(ArchiveHeaderSize(header.Version), out.size()), 0, key);
        } else {
            ApplyScramble(out.data(), out.size(), 0, key);
        }
        return out;
    }
    // Writes the low bytes of the value, least significant first, and drops whatever falls past
    // the end. A value such as ~0ull - 5 thus becomes 0xFFFFFFFA in a four-byte field.
    void Put(size_t at, uint64_t value, int fieldWidth)
    {
        for (int i = 0; i < fieldWidth && at + i < bytes.size(); ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
    }
    // Unlike Put this does not check the end of the bytes, so the field has to lie inside them.
    uint64_t Get(size_t at, int fieldWidth) const
    {
        uint64_t value = 0;
        for (int i = fieldWidth - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
        return value;
    }
    // Field 0, the head size, is four bytes at offset 4 in each version. The rest start at 8 and
    // are width bytes each: field 1 is the data start, 2 the head block's start, 3 the file table
    // and 4 the directory table. Field 2 is at 12 with four-byte fields and at 16 with eight-byte
    // ones.
    size_t HeaderField(int index) const { return index == 0 ? 4 : static_cast<size_t>(8 + (index - 1) * width); }
    size_t Head() const { return static_cast<size_t>(header.NameTableStart); }
    // The table starts in the header count from the head block, not from the start of the file, so
    // Head() is added.
    size_t FileEntry(size_t index) const { return Head() + header.FileTableStart + index * fileEntrySize; }
    size_t DirEntry(size_t index) const { return Head() + header.DirTableStart + index * dirEntrySize; }
    // There is no stored count. The name, file and directory tables follow one another in the head
    // block, so each count comes from where the next table, or the block, ends.
    size_t FileCount() const { return (header.DirTableStart - header.FileTableStart) / fileEntrySize; }
    size_t DirCount() const { return (header.HeadSize - header.DirTableStart) / dirEntrySize; }
    size_t DataField(size_t entry, int which) const // 0 DataOffset, 1 DataSize, 2 StoredSize
    {
        // The three data fields stand side by side: with four-byte fields StoredSize is at 32 + 2
        // * 4 = 40 in the entry, with eight-byte ones at 40 + 2 * 8 = 56.
        return FileEntry(entry) + (width == 4 ? 32 : 40) + which * width;
    }
    // The attributes are the entry's second field, and bit 0x10 marks a directory.
    bool IsDirectory(size_t entry) const { return Get(FileEntry(entry) + width, width) & 0x10; }
};

// Opens in every mode and reads every file reachable by search; returns how
// many modes opened. The sanitizers catch what a test cannot see.
// Opens the archive in the three memory modes, streamed and preloaded, and
// reads every file each mode finds. The modes that open must read the same
// bytes (each file's contents, or its failure). The count of modes that opened.
int ExerciseArchive(const std::string& image, const std::string& folder)
{
    int opened = 0;
    typedef std::map<std::string, std::string> Contents;
    // Gives a map from path to contents, with a marker text in place of the contents where a file
    // would not open or failed, so that the comparison between modes covers failures as well.
    auto readAll = [](ARCHIVE* archive) {
        Contents contents;
        // A std::function held by reference, since the lambda has to call itself.
        std::function<void(const std::string&, int)> walk = [&](const std::string& prefix, int depth) {
            // Damaged tables can make directories contain one another. The depth limit is what
            // ends the walk then.
            if (depth > 6) return;
            FILEFINDINFO info;
            ARCFIND* find = FindArchiveFirst(archive, (prefix + "*").c_str(), &info);
            if (find == nullptr) return;
            std::vector<FILEFINDINFO> entries;
            // Takes at most 64 entries of a directory, so a false file count cannot keep the loop
            // going.
            do {
                entries.push_back(info);
            } while (FindArchiveNext(find, &info) == 0 && entries.size() < 64);
            // The search is closed before the walk goes deeper, so only one is open at a time.
            FindArchiveClose(find);
            for (const FILEFINDINFO& entry : entries) {
                const std::string name = entry.Name;
                // Following these would lead back to the same directory or its parent.
                if (name == "." || name == "..") continue;
                if (entry.DirFlag) {
                    walk(prefix + name + "\\", depth + 1);
                    continue;
                }
                std::string& bytes = contents[prefix + name];
                ARCSTREAM stream;
                if (OpenArchiveStream(&stream, archive, (prefix + name).c_str(), 0) != 0) {
                    bytes = "<no open>";
                    continue;
                }
                char buffer[4096];
                size_t got = 0;
                // At most 4096 reads of 4096 bytes, 16 MiB per file, however large a size the
                // archive claims.
                for (int i = 0; i < 4096 && (got = ReadArchiveStream(&stream, buffer, sizeof(buffer))) > 0; ++i)
                    bytes.append(buffer, got);
                // Drops what was read before the failure: how far a mode gets is its own matter,
                // and only the fact of the failure is compared.
                if (stream.Failed) bytes = "<failed>";
                // Asks for 100 bytes from ten before the end, after a failure too. The result is
                // not checked; the point is that the read must stay inside memory the library
                // owns.
                SeekArchiveStream(&stream, -10, FILESEEK_END);
                ReadArchiveStream(&stream, buffer, 100);
                CloseArchiveStream(&stream);
            }
        };
        walk("", 0);
        LocateArchiveFile(archive, "A.BMP", nullptr, nullptr);
        return contents;
    };
    std::vector<std::pair<std::string, Contents>> reads;
    struct Mode {
        int copy, keep;
        const char* name;
    };
    for (const Mode mode : {Mode{0, 0, "memory"}, Mode{1, 0, "memory copy"}, Mode{0, 1, "memory kept scrambled"}}) {
        std::string buffer = image;
        ARCHIVE archive = {};
        if (OpenArchiveMemory(&archive, buffer.data(), buffer.size(), mode.copy, mode.keep, nullptr, nullptr) == 0) {
            reads.push_back({mode.name, readAll(&archive)});
            CloseArchive(&archive);
        }
        // Also checked when the open was refused, so a failed open has to leave the caller's bytes
        // as they were too.
        EXPECT_TRUE(buffer == image) << "memory mode changed the caller's buffer";
    }
    const std::string path = folder + "/hostile.zra";
    WriteFileBytes(path, image);
    // One ARCHIVE serves both file modes; the first is closed before the second is opened.
    ARCHIVE archive = {};
    if (OpenArchiveFile(&archive, path.c_str(), nullptr) == 0) {
        reads.push_back({"streamed", readAll(&archive)});
        CloseArchive(&archive);
    }
    if (PreloadArchiveFile(&archive, path.c_str(), nullptr, 0) == 0) {
        reads.push_back({"preloaded", readAll(&archive)});
        CloseArchive(&archive);
    }
    // Each mode is compared with the first one that opened. A mode that refused the archive has no
    // entry here and shows only in the returned count.
    for (size_t i = 1; i < reads.size(); ++i)
        EXPECT_TRUE(reads[i].second == reads[0].second) << reads[i].first << " reads otherwise than " << reads[0].first;
    opened = static_cast<int>(reads.size());
    return opened;
}

// The text in what is not only for messages: MutationsFailCleanly also uses it to choose which
// mutations a version gets.
struct Mutation {
    const char* what;
    std::function<void(PlainArchive&)> change;
    // When false, the archive may open or not, but modes that do open must still agree and stay
    // within their memory.
    bool mustFail; // refused at open in every mode
};

std::vector<Mutation> Mutations()
{
    std::vector<Mutation> list;
    // keep is captured by value because the returned function outlives the call that made it. The
    // min makes sure that the bytes are never extended.
    auto truncate = [](size_t keep) { return [keep](PlainArchive& a) { a.bytes.resize(std::min(keep, a.bytes.size())); }; };
    for (size_t keep : {0, 1, 3, 4, 10, 23}) list.push_back({"truncated in the header", truncate(keep), true});
    list.push_back({"truncated in the head block", [](PlainArchive& a) { a.bytes.resize(a.Head() + a.header.HeadSize / 2); }, true});
    list.push_back({"truncated by one byte", [](PlainArchive& a) { a.bytes.pop_back(); }, true});
    // Cuts at half the distance to the head block, so the head block is gone completely.
    list.push_back({"truncated in the data", [](PlainArchive& a) { a.bytes.resize(a.Head() / 2); }, true});
    list.push_back({"wrong signature", [](PlainArchive& a) { a.bytes[0] = 'Q'; }, true});
    list.push_back({"version 7", [](PlainArchive& a) { a.Put(2, 7, 2); }, true});
    list.push_back({"head size 4 GiB", [](PlainArchive& a) { a.Put(4, 0xFFFFFFFFu, 4); }, true});
    list.push_back({"head size 0", [](PlainArchive& a) { a.Put(4, 0, 4); }, true});
    list.push_back({"head block past the end", [](PlainArchive& a) { a.Put(a.HeaderField(2), a.bytes.size(), a.width); }, true});
    // Just below the largest value the field can hold, so that start plus size wraps round to a
    // small number if it is added in the field's width.
    list.push_back({"head block far past the end", [](PlainArchive& a) { a.Put(a.HeaderField(2), ~0ull - 5, a.width); }, true});
    list.push_back({"file table past the head", [](PlainArchive& a) { a.Put(a.HeaderField(3), a.header.HeadSize + 1, a.width); }, true});
    // The table starts one byte before the head block ends, which leaves no room for even the
    // root's entry.
    list.push_back({"directory table at the head's end", [](PlainArchive& a) { a.Put(a.HeaderField(4), a.header.HeadSize - 1, a.width); }, true});
    list.push_back({"data start past the end", [](PlainArchive& a) { a.Put(a.HeaderField(1), ~0ull >> 8, a.width); }, true});
    // In a directory entry field 1 is the parent, field 2 the file count and field 3 the first
    // file. A damaged root is refused at open.
    list.push_back({"root file count huge", [](PlainArchive& a) { a.Put(a.DirEntry(0) + 2 * a.width, ~0ull >> 1, a.width); }, true});
    list.push_back({"root first file huge", [](PlainArchive& a) { a.Put(a.DirEntry(0) + 3 * a.width, ~0ull - 3, a.width); }, true});
    list.push_back({"every directory's count huge", [](PlainArchive& a) {
                        // Starts at 1 to leave the root alone, since damage there would refuse the
                        // archive before the other directories were looked at.
                        for (size_t d = 1; d < a.DirCount(); ++d) a.Put(a.DirEntry(d) + 2 * a.width, 0x7FFFFFFF, a.width);
                    }, false});
    list.push_back({"every parent far away", [](PlainArchive& a) {
                        for (size_t d = 1; d < a.DirCount(); ++d) a.Put(a.DirEntry(d) + a.width, 1u << 30, a.width);
                    }, false});
    list.push_back({"directories cycle to the root", [](PlainArchive& a) {
                        // Entry 0 belongs to the root itself. For a directory DataOffset is the
                        // place of its entry in the directory table, so 0 sends it back to the
                        // root.
                        for (size_t f = 1; f < a.FileCount(); ++f)
                            if (a.IsDirectory(f)) a.Put(a.DataField(f, 0), 0, a.width);
                    }, false});
    list.push_back({"directories point at themselves", [](PlainArchive& a) {
                        for (size_t d = 1; d < a.DirCount(); ++d) {
                            // Gives every subdirectory the root's first file and count. Listing
                            // one then shows the root's entries again, the subdirectory among
                            // them.
                            a.Put(a.DirEntry(d) + 3 * a.width, a.Get(a.DirEntry(0) + 3 * a.width, a.width), a.width);
                            a.Put(a.DirEntry(d) + 2 * a.width, a.Get(a.DirEntry(0) + 2 * a.width, a.width), a.width);
                        }
                    }, false});
    list.push_back({"directory entry offsets off the table", [](PlainArchive& a) {
                        for (size_t f = 1; f < a.FileCount(); ++f)
                            if (a.IsDirectory(f)) a.Put(a.DataField(f, 0), 0xFFFFFFF0u, a.width);
                    }, false});
    list.push_back({"data offsets past the end", [](PlainArchive& a) {
                        for (size_t f = 1; f < a.FileCount(); ++f)
                            if (!a.IsDirectory(f)) a.Put(a.DataField(f, 0), a.bytes.size(), a.width);
                    }, false});
    list.push_back({"data sizes huge", [](PlainArchive& a) {
                        for (size_t f = 1; f < a.FileCount(); ++f)
                            if (!a.IsDirectory(f)) a.Put(a.DataField(f, 1), ~0ull >> 1, a.width);
                    }, false});
    list.push_back({"data sizes huge, stored as is", [](PlainArchive& a) {
                        for (size_t f = 1; f < a.FileCount(); ++f)
                            if (!a.IsDirectory(f)) {
                                a.Put(a.DataField(f, 1), 0xFFFFFF00u, a.width);
                                // All bits set in StoredSize marks a file that is stored
                                // uncompressed, so the false DataSize alone decides how much would
                                // be read.
                                a.Put(a.DataField(f, 2), ~0ull, a.width);
                            }
                    }, false});
    list.push_back({"stored sizes below a block header", [](PlainArchive& a) {
                        // A block header alone takes nine bytes.
                        for (size_t f = 1; f < a.FileCount(); ++f)
                            if (!a.IsDirectory(f)) a.Put(a.DataField(f, 2), 5, a.width);
                    }, false});
    list.push_back({"stored sizes huge", [](PlainArchive& a) {
                        // Nearly the largest value, but not all bits set, so with four-byte fields
                        // it still counts as a compressed size.
                        for (size_t f = 1; f < a.FileCount(); ++f)
                            if (!a.IsDirectory(f)) a.Put(a.DataField(f, 2), 0xFFFFFFF0u, a.width);
                    }, false});
    list.push_back({"name entries run off the table", [](PlainArchive& a) {
                        for (size_t f = 0; f < a.FileCount(); ++f) {
                            const size_t name = a.Head() + a.Get(a.FileEntry(f), a.width);
                            // The check keeps the write inside the file. The two bytes changed are
                            // the first of the name entry.
                            if (name + 2 <= a.bytes.size()) a.Put(name, 0xFFFF, 2);
                        }
                    }, false});
    list.push_back({"name offsets past the head", [](PlainArchive& a) {
                        // Leaves two bytes of the head block for the whole name entry.
                        for (size_t f = 0; f < a.FileCount(); ++f) a.Put(a.FileEntry(f), a.header.HeadSize - 2, a.width);
                    }, false});
    list.push_back({"own-case names without their end", [](PlainArchive& a) {
                        // The last name entry's own-case name runs to the head's end unterminated.
                        const size_t nameTableEnd = a.Head() + a.header.FileTableStart;
                        // Replaces every zero in the name table, padding and terminators alike, so
                        // a scan for the end of a name runs on into the file table.
                        for (size_t at = a.Head(); at < nameTableEnd; ++at)
                            if (a.bytes[at] == 0) a.bytes[at] = 'n';
                    }, false});
    list.push_back({"block output sizes lie", [](PlainArchive& a) {
                        for (size_t f = 1; f < a.FileCount(); ++f) {
                            // Skips files without a block. Get returns a four-byte field without
                            // extending its sign, so the mark is 0xFFFFFFFF there and all 64 bits
                            // only with eight-byte fields.
                            if (a.IsDirectory(f) || a.Get(a.DataField(f, 2), a.width) == (a.width == 4 ? 0xFFFFFFFFull : ~0ull)) continue;
                            const size_t block = a.header.DataStart + a.Get(a.DataField(f, 0), a.width);
                            // The first four bytes of a block are its output size, which now
                            // differs from both the tokens and the file's DataSize.
                            a.Put(block, a.Get(block, 4) + 1000, 4);
                        }
                    }, false});
    list.push_back({"block matches reach before the start", [](PlainArchive& a) {
                        for (size_t f = 1; f < a.FileCount(); ++f) {
                            if (a.IsDirectory(f) || a.Get(a.DataField(f, 2), a.width) == (a.width == 4 ? 0xFFFFFFFFull : ~0ull)) continue;
                            const size_t block = a.header.DataStart + a.Get(a.DataField(f, 0), a.width);
                            const unsigned char escape = static_cast<unsigned char>(a.bytes[block + 8]);
                            // Overwrites the first token after the nine-byte header, when no
                            // output exists yet to copy from.
                            a.bytes[block + 9] = static_cast<char>(escape);
                            // With an escape of 0x10 the control has to be stored as 0x11, because
                            // two equal bytes would mean the escape itself.
                            a.bytes[block + 10] = static_cast<char>(escape == 0x10 ? 0x11 : 0x10); // length 6, 1-byte index
                            a.bytes[block + 11] = '\x7F';
                        }
                    }, false});
    list.push_back({"files share their bytes", [](PlainArchive& a) {
                        // Every file's range grows to the end of the data, over the files after it.
                        for (size_t f = 1; f < a.FileCount(); ++f)
                            if (!a.IsDirectory(f) && a.Get(a.DataField(f, 2), a.width) == (a.width == 4 ? 0xFFFFFFFFull : ~0ull))
                                a.Put(a.DataField(f, 1), a.bytes.size() - a.header.DataStart - a.Get(a.DataField(f, 0), a.width),
                                      a.width);
                    }, false});
    return list;
}

class HostileArchive : public ::testing::TestWithParam<int> {};

TEST_P(HostileArchive, MutationsFailCleanly)
{
    const int version = GetParam();
    TempDir folder;
    // The nested folders, the empty file and the two larger files give each mutation something to
    // hit: directory links, a size of zero and compressible data.
    WriteTree(folder.File("t"), {{"A.BMP", MixedBytes(5000, 7)}, {"sub\\", ""}, {"sub\\deep\\", ""},
                                 {"sub\\deep\\c.bin", MixedBytes(20000, 8)}, {"sub\\b.txt", "bb"}, {"e", ""}});
    PackConfig config;
    config.version = version;
    const std::string image = PackFolderToBytes(folder.File("t"), config);
    ASSERT_FALSE(image.empty());
    // The undamaged archive must open in all five modes first. Without this, the zero expected for
    // damaged ones would prove nothing.
    ASSERT_EQ(ExerciseArchive(image, folder.Path()), 5);
    for (const Mutation& mutation : Mutations()) {
        // PlainArchive leaves the file bytes of these versions scrambled, so edits inside a block
        // would not land as meant. The choice is made on the text, so each mutation with "block"
        // in its name is left out here, those of the head block included.
        if (version >= ARCHIVE_VERSION_SPLIT_SCRAMBLE && (strstr(mutation.what, "block") != nullptr)) continue;
        // A new copy for each mutation, so changes do not add up.
        PlainArchive plain(image, version);
        mutation.change(plain);
        const int opened = ExerciseArchive(plain.Image(), folder.Path());
        if (mutation.mustFail) EXPECT_EQ(opened, 0) << mutation.what;
    }
}

TEST_P(HostileArchive, RandomByteChangesInTheTables)
{
    const int version = GetParam();
    TempDir folder;
    WriteTree(folder.File("t"), {{"A.BMP", MixedBytes(3000, 7)}, {"sub\\", ""}, {"sub\\b.txt", MixedBytes(900, 9)}});
    PackConfig config;
    config.version = version;
    const std::string image = PackFolderToBytes(folder.File("t"), config);
    ASSERT_FALSE(image.empty());
    // The seed depends only on the version, so each round can be repeated exactly.
    std::mt19937 random(1000 + version);
    for (int round = 0; round < 150; ++round) {
        PlainArchive plain(image, version);
        const int changes = 1 + static_cast<int>(random() % 4);
        for (int i = 0; i < changes; ++i) {
            // Mostly the header and head block, where the numbers are.
            const size_t size = plain.bytes.size();
            // One change in three falls anywhere in the file, one in the first 48 bytes and one in
            // the head block.
            size_t at = random() % 3 == 0 ? random() % size
                                          : (random() % 2 ? random() % 48 : plain.Head() + random() % plain.header.HeadSize);
            if (at >= size) at = size - 1;
            // A third of the bytes become 0xFF, since fields near their largest value are the
            // likeliest to overflow a sum.
            plain.bytes[at] = static_cast<char>(random() % 3 == 0 ? 0xFF : random());
        }
        ExerciseArchive(plain.Image(), folder.Path());
    }
}

// Directories of many entries are looked up by hash: every name is found
// in any case, in its own directory only, and no other name is; damage to the
// tables of such an archive fails cleanly as it does for small ones.
TEST_P(HostileArchive, LargeDirectoriesFindEveryNameAndNothingElse)
{
    const int version = GetParam();
    TempDir folder;
    std::map<std::string, std::string> tree;
    for (int d = 0; d < 3; ++d) {
        const std::string dir = "d" + std::to_string(d) + "\\";
        tree[dir] = "";
        // The size depends on the directory as well as the number: File0.bin has 1 byte in d0, 2
        // in d1 and 3 in d2. A name found in the wrong directory therefore shows up as a wrong
        // size.
        for (int i = 0; i < 120; ++i) tree[dir + "File" + std::to_string(i) + ".bin"] = std::string(1 + (i + d) % 7, static_cast<char>('a' + d));
    }
    for (int i = 0; i < 70; ++i) tree["top" + std::to_string(i)] = std::string(1 + i % 5, 't');
    WriteTree(folder.File("t"), tree);
    PackConfig config;
    config.version = version;
    const std::string image = PackFolderToBytes(folder.File("t"), config);
    ASSERT_FALSE(image.empty());
    std::string buffer = image;
    ARCHIVE archive = {};
    ASSERT_EQ(OpenArchiveMemory(&archive, buffer.data(), buffer.size(), 1, 0, nullptr, nullptr), 0);
    // Makes sure that this archive really has the index, so the lookups below test it and not a
    // plain scan.
    EXPECT_NE(archive.NameIndex, nullptr);
    for (const auto& [path, bytes] : tree) {
        if (path.back() == '\\') continue;
        int size = 0;
        std::string upper = path;
        for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        EXPECT_EQ(LocateArchiveFile(&archive, path.c_str(), nullptr, &size), 0) << path;
        EXPECT_EQ(size, static_cast<int>(bytes.size())) << path;
        EXPECT_EQ(LocateArchiveFile(&archive, upper.c_str(), nullptr, nullptr), 0) << upper;
    }
    // Near misses: one past the last number, names that exist only in another directory, a file
    // used as a folder, folders used as files, a missing folder, and a name one letter short.
    const char* absent[] = {"d0\\File120.bin", "d1\\top3", "top3\\x", "top70", "d0", "d3\\File1.bin", "File1.bin",
                            "d0\\File1.bi", "d0\\File1.bin\\"};
    for (const char* path : absent) EXPECT_EQ(LocateArchiveFile(&archive, path, nullptr, nullptr), -1) << path;
    CloseArchive(&archive);

    std::mt19937 random(2000 + version);
    for (int round = 0; round < 60; ++round) {
        PlainArchive plain(image, version);
        // The limit is drawn again on each pass, so between one and four bytes change, four being
        // the rarest.
        for (int i = 0; i < 1 + static_cast<int>(random() % 4); ++i) {
            size_t at = plain.Head() + random() % plain.header.HeadSize;
            if (at >= plain.bytes.size()) at = plain.bytes.size() - 1;
            plain.bytes[at] = static_cast<char>(random() % 3 == 0 ? 0xFF : random());
        }
        // The walk stops after 64 entries per directory, so the large directories here are read
        // only in part.
        ExerciseArchive(plain.Image(), folder.Path());
    }
}

// Versions 2 and 4 are scrambled as one stream with four-byte fields; version 6 has the split
// scrambling and eight-byte fields.
INSTANTIATE_TEST_SUITE_P(OldAndNewLayout, HostileArchive, ::testing::Values(2, 4, 6));

TEST(ArchiveRepro, OverlappingRangesRefusedInEveryMode)
{
    // Version 5: a.txt's size field says 781 instead of 13, so its range runs
    // into the next file's, and the two are scrambled at different positions.
    TempDir folder;
    const std::string image = ReadFileBytes(std::string(ZORVIK_REPRO_DIR) + "/zra-v5-overlapping-ranges.zra");
    // Needed for the next check to mean anything: an empty image would be refused in every mode as
    // well.
    ASSERT_FALSE(image.empty());
    EXPECT_EQ(ExerciseArchive(image, folder.Path()), 0);
}

} // namespace
