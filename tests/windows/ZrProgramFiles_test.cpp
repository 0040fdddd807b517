// A program reading its own data through the library on Wine's real Win32:
// archives built by zrpack.exe (compressed and stored, with a key) and the
// same files loose, byte for byte, searches with wildcards, preloaded and
// in-memory archives, and bad calls that fail and leave nothing behind; in
// UTF-8 mode, names in French, Greek, Korean and an emoji, loose and packed
// with UTF-8 names.
#include "WinTestSupport.h"

#include <Zorvik.h>

#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace Zorvik;
using ZorvikTest::ReadFileBytes;
using ZorvikTest::ScopedStartDirectory;

namespace {

// RunZrpack's child process inherits this variable, and --key-env tells the packer its name. The
// version cases further down spell the same name inside a literal, so the two must be changed
// together.
const char KEY_VARIABLE[] = "ZORVIK_TEST_ARCHIVE_KEY";
const char KEY[] = "program-key!";

// Binary mode keeps every \r\n and zero byte as given, which the byte-for-byte comparisons rely
// on. The folder must already exist, because ofstream does not create one.
void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The same seed gives the same bytes in every run. The top 8 bits of each 32-bit draw are taken
// directly, without a standard distribution, whose results may differ between libraries.
std::string RandomBytes(size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random() >> 24);
    return bytes;
}

// The program's data folder: a Shift-JIS text, binaries that do and do not
// compress, and a sub-folder.
std::map<std::string, std::string> DataFiles()
{
    std::string text;
    for (int i = 0; i < 200; ++i) text += "ステージ " + std::to_string(i) + " の説明\r\n";
    // Two things depend on these sizes. Every file needs at least 7 bytes, because a test reads
    // the last 7; the shortest, stage1.txt, has 13. SetUp expects compression to save more than
    // 20000 bytes: the run of 20000 '2' and the 4096 zeros offer 24096, before readme.txt adds its
    // own share.
    return {{"readme.txt", text},
            {"sprite.bin", RandomBytes(300000, 5)},
            {"sub\\stage1.txt", "first stage\r\n"},
            {"sub\\stage2.txt", std::string(20000, '2')},
            {"sub\\tiles.bin", RandomBytes(4096, 6) + std::string(4096, '\0')}};
}

// A program of the build machine, as a Wine path.
std::string WinePath(const char* unixPath)
{
    // Wine shows the Unix root as drive Z:, so "/build/zrpack.exe" becomes "Z:\build\zrpack.exe".
    std::string path = std::string("Z:") + unixPath;
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

int RunPacker(const char* packer, const std::string& arguments, const std::string& folder)
{
    // Under heavy load Wine now and then faults while starting a child and
    // hangs in its debugger: such a run is ended and the packer run again.
    int code = -1;
    // Only the result 1001 leads to another run; any other exit code, good or bad, ends the loop
    // at once. The attempt count is tested first, so there is no fourth run, and after three
    // results of 1001 the caller receives 1001 and its check for 0 fails.
    for (int attempt = 0; attempt < 3 && (code = ZorvikTest::RunProcess("\"" + WinePath(packer) + "\" " + arguments,
                                                                      folder.c_str(), 20000)) == 1001;
         ++attempt) {
    }
    return code;
}

// zrpack.exe of this build.
int RunZrpack(const std::string& arguments, const std::string& folder)
{
    return RunPacker(ZORVIK_ZRPACK_EXE, arguments, folder);
}

std::string ReadAll(int file)
{
    std::string all;
    // With 65539 bytes a read, later reads do not start on a 64 KB boundary: sprite.bin, at 300000
    // bytes, takes four full reads and one of 37844. Both the end of the file and an error stop
    // the loop, so a failed read shows up as a string that is too short.
    std::vector<char> buffer(65536 + 3);
    int64_t got;
    while ((got = ReadFromFile(file, buffer.data(), static_cast<int64_t>(buffer.size()))) > 0)
        all.append(buffer.data(), static_cast<size_t>(got));
    return all;
}

// Collects the names in a set, so the order in which the library finds them does not matter. A
// search that finds nothing and one that cannot start both give an empty set. The "." and ".."
// entries are kept, and callers have to allow for them.
std::set<std::string> Search(const std::string& pattern)
{
    std::set<std::string> names;
    FILEFINDINFO info;
    const int find = FindFileFirst(pattern.c_str(), &info);
    if (find == -1) return names;
    do {
        names.insert(info.Name);
        // The year check shows that the write time was really filled in, for archived files as
        // well as loose ones. Folders and the dot entries are left out of it.
        if (!info.DirFlag && std::string(info.Name) != "." && std::string(info.Name) != "..")
            EXPECT_GT(info.LastWriteTime.Year, 2000) << info.Name;
    } while (FindFileNext(find, &info) == 0);
    EXPECT_EQ(FindFileClose(find), 0);
    return names;
}

// Each test gets a fresh folder with the same files loose in "data" and packed in two archives,
// and a library started on it. The archives are complete before InitLibrary runs. googletest calls
// TearDown even when an ASSERT stopped SetUp, and destroys the members after that.
class ProgramData : public ::testing::Test {
protected:
    void SetUp() override
    {
        CreateDirectoryA(dir.File("data").c_str(), nullptr);
        CreateDirectoryA(dir.File("data\\sub").c_str(), nullptr);
        for (const auto& [name, bytes] : files) WriteBytes(dir.File("data\\" + name), bytes);
        // A child takes a copy of the environment when it starts, so the variable has to be set
        // before either packer run.
        SetEnvironmentVariableA(KEY_VARIABLE, KEY);
        ASSERT_EQ(RunZrpack(std::string("pack data packed.zra -q --key-env ") + KEY_VARIABLE, dir.Path()), 0);
        ASSERT_EQ(RunZrpack(std::string("pack data stored.zra -q -n --key-env ") + KEY_VARIABLE, dir.Path()), 0);
        // Passing null removes the variable, so the library gets the key from SetArchiveKeyString
        // below and not from the environment.
        SetEnvironmentVariableA(KEY_VARIABLE, nullptr);
        // The random bytes do not compress; everything else does.
        ASSERT_LT(ReadFileBytes(dir.File("packed.zra")).size() + 20000, ReadFileBytes(dir.File("stored.zra")).size());
        ChangeWindowMode(1);
        SetArchiveKeyString(KEY);
        ASSERT_EQ(InitLibrary(), 0);
    }
    void TearDown() override
    {
        // The end comes before the allocation count because some tests leave files, a search or an
        // archive open on purpose. A count of 0 afterwards shows that EndLibrary released them.
        EndLibrary();
        SetArchiveKeyString(nullptr);
        EXPECT_EQ(GetAllocCount(), 0) << GetAllocTotalSize() << " bytes left";
    }
    ScopedStartDirectory dir;
    const std::map<std::string, std::string> files = DataFiles();
};

// No folder named "packed" or "stored" exists on disk here, so those paths can only lead into
// packed.zra and stored.zra. The loose "data" folder goes through the same checks and must give
// the same answers.
TEST_F(ProgramData, ArchivedAndLooseFilesReadByteForByte)
{
    for (const char* folder : {"packed", "stored", "data"}) {
        SCOPED_TRACE(folder);
        for (const auto& [name, bytes] : files) {
            const std::string path = std::string(folder) + "\\" + name; // relative to the start directory
            const int file = OpenFileForRead(path.c_str());
            ASSERT_GE(file, 0) << path;
            EXPECT_EQ(GetFileHandleSize(file), static_cast<int64_t>(bytes.size())) << path;
            // Comparing inside EXPECT_TRUE keeps a failure from printing up to 300000 bytes of
            // binary data.
            EXPECT_TRUE(ReadAll(file) == bytes) << path;
            EXPECT_EQ(IsFileHandleAtEnd(file), 1);
            // Seeks back after the end was reached, so the handle must become readable again. In
            // the 13 bytes of stage1.txt this lands on offset 6, and the read returns "stage\r\n".
            ASSERT_EQ(SeekFileHandle(file, -7, FILESEEK_END), 0);
            char tail[7];
            EXPECT_EQ(ReadFromFile(file, tail, 7), 7);
            EXPECT_EQ(std::string(tail, 7), bytes.substr(bytes.size() - 7));
            EXPECT_EQ(CloseFileHandle(file), 0);

            std::string whole(bytes.size(), '\0');
            EXPECT_EQ(LoadFileToMemory(path.c_str(), whole.data(), static_cast<int64_t>(whole.size())),
                      static_cast<int64_t>(bytes.size()));
            EXPECT_TRUE(whole == bytes) << path;
        }
        EXPECT_EQ(Search(std::string(folder) + "\\sub\\*.txt"), (std::set<std::string>{"stage1.txt", "stage2.txt"}));
        EXPECT_EQ(Search(std::string(folder) + "\\sub\\stage?.*"), (std::set<std::string>{"stage1.txt", "stage2.txt"}));
        // sub\tiles.bin also ends in .bin but must not appear: a search stays in the folder named
        // by its pattern.
        EXPECT_EQ(Search(std::string(folder) + "\\*.bin"), (std::set<std::string>{"sprite.bin"}));
        EXPECT_TRUE(Search(std::string(folder) + "\\*.wav").empty());
    }
}

TEST_F(ProgramData, BadCallsReturnMinusOne)
{
    const int file = OpenFileForRead("packed\\readme.txt");
    ASSERT_GE(file, 0);
    const int64_t size = GetFileHandleSize(file);
    char buffer[16];
    // The three seeks aim one byte past the end, counted from the start and from the end, and one
    // byte before the start. Nothing has been read yet, so the position of 0 checked below shows
    // that a refused seek does not move it.
    EXPECT_EQ(SeekFileHandle(file, size + 1, FILESEEK_SET), -1);
    EXPECT_EQ(SeekFileHandle(file, 1, FILESEEK_END), -1);
    EXPECT_EQ(SeekFileHandle(file, -1, FILESEEK_CUR), -1);
    EXPECT_EQ(TellFileHandle(file), 0);
    EXPECT_EQ(CloseFileHandle(file), 0);
    // The first handle was valid until the close just above, and nothing has been opened since
    // that could reuse it. The others were never handed out in this test.
    for (const int handle : {file, -1, 0x7FFFFFFF, 99}) {
        EXPECT_EQ(ReadFromFile(handle, buffer, sizeof(buffer)), -1) << handle;
        EXPECT_EQ(SeekFileHandle(handle, 0, FILESEEK_SET), -1) << handle;
        EXPECT_EQ(TellFileHandle(handle), -1) << handle;
        EXPECT_EQ(IsFileHandleAtEnd(handle), -1) << handle;
        EXPECT_EQ(CloseFileHandle(handle), -1) << handle;
        EXPECT_EQ(FindFileNext(handle, nullptr), -1) << handle;
    }
    EXPECT_EQ(OpenFileForRead("packed\\missing.txt"), -1);
    // In the archive's folder only the archive counts.
    CreateDirectoryA(dir.File("packed").c_str(), nullptr);
    // The file really exists on disk at the path opened next, so the -1 comes from packed.zra
    // taking precedence over the folder of the same name.
    WriteBytes(dir.File("packed\\loose-only.txt"), "loose");
    EXPECT_EQ(OpenFileForRead("packed\\loose-only.txt"), -1);
    // Files left open and a search left running are closed by the end.
    EXPECT_GE(OpenFileForRead("stored\\sprite.bin"), 0);
    EXPECT_GE(FindFileFirst("data\\*", nullptr), 0);
}

TEST_F(ProgramData, PreloadedAndInMemoryArchives)
{
    const std::string image = ReadFileBytes(dir.File("packed.zra"));
    for (int async : {1, 0}) {
        const int archive = OpenArchivePreloaded("packed.zra", async);
        ASSERT_GE(archive, 0);
        // Waits for a background load for at most 5000 short sleeps. Running out of tries leaves
        // the state at 1 and an error gives some other value, so the check for 0 below catches
        // both.
        for (int i = 0; i < 5000 && IsArchiveLoading(archive) == 1; ++i) Sleep(1);
        EXPECT_EQ(IsArchiveLoading(archive), 0);
        const int file = OpenFileForRead("packed\\sprite.bin");
        ASSERT_GE(file, 0);
        EXPECT_TRUE(ReadAll(file) == files.at("sprite.bin"));
        EXPECT_EQ(CloseFileHandle(file), 0);
        // Closing here makes the second pass load the archive anew instead of finding the first
        // one still open.
        EXPECT_EQ(CloseOpenedArchive(archive), 0);
    }
    // The library is given this copy, so that comparing it with the untouched image later shows
    // whether reading or closing changed the caller's buffer.
    std::string bytes = image;
    // No memory.zra exists on disk. The name only gives the archive a place in paths, so
    // "memory\sub\tiles.bin" is found inside the buffer.
    const int archive = OpenArchiveInMemory(bytes.data(), bytes.size(), 0, "memory.zra");
    ASSERT_GE(archive, 0);
    const int file = OpenFileForRead("memory\\sub\\tiles.bin");
    ASSERT_GE(file, 0);
    EXPECT_TRUE(ReadAll(file) == files.at("sub\\tiles.bin"));
    CloseFileHandle(file);
    EXPECT_EQ(CloseOpenedArchive(archive), 0);
    EXPECT_EQ(OpenFileForRead("memory\\sub\\tiles.bin"), -1); // gone with the close
    EXPECT_TRUE(bytes == image);
    // Held by the program at the end: the end releases it.
    EXPECT_GE(OpenArchiveInMemory(bytes.data(), bytes.size(), 1, "held.zra"), 0);
}

#ifdef ZORVIK_PEER_ZRPACK_EXE
// The format is the format: the other target's packer (x86 beside x64)
// writes the same bytes for the same folder and key, in every version, and
// this build reads what either wrote. Unkeyed archives are only compared:
// the library here opens with the fixture's key.
TEST_F(ProgramData, BothTargetsPackersWriteTheSameArchiveOfEveryVersion)
{
    // Checked first so that a packer that was not built is reported as such, and not as a failed
    // run in the first case.
    ASSERT_EQ(GetFileAttributesA(WinePath(ZORVIK_PEER_ZRPACK_EXE).c_str()) != INVALID_FILE_ATTRIBUTES, true)
        << "the other target's packer is not built: " << ZORVIK_PEER_ZRPACK_EXE;
    struct Case {
        int version;
        const char* keying;
        bool readable;
    };
    std::vector<Case> cases;
    // Seven keyed cases, versions 0 to 6, and the three below make ten in all.
    for (int version = 0; version <= 6; ++version) cases.push_back({version, "--key-env ZORVIK_TEST_ARCHIVE_KEY", true});
    cases.push_back({6, "--fixed-key", true});
    cases.push_back({4, "--fixed-key -n", true});
    cases.push_back({6, "", false});
    SetEnvironmentVariableA(KEY_VARIABLE, KEY);
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE("version " + std::to_string(c.version) + " " + c.keying);
        const std::string options = " -q -v " + std::to_string(c.version) + " " + c.keying;
        // The case number goes into the name because versions repeat: version 6 is case 6, 7 and
        // 9. With separate names, no case can read an archive that an earlier one left open in the
        // library.
        const std::string own = "own" + std::to_string(i), peer = "peer" + std::to_string(i);
        ASSERT_EQ(RunZrpack("pack data " + own + ".zra" + options, dir.Path()), 0);
        ASSERT_EQ(RunPacker(ZORVIK_PEER_ZRPACK_EXE, "pack data " + peer + ".zra" + options, dir.Path()), 0);
        const std::string image = ReadFileBytes(dir.File(own + ".zra"));
        // Two empty images would compare equal, so this has to come before the comparison.
        ASSERT_FALSE(image.empty());
        EXPECT_TRUE(image == ReadFileBytes(dir.File(peer + ".zra"))) << "the two packers wrote different archives";
        if (!c.readable) continue;
        for (const std::string& archive : {own, peer})
            for (const auto& [name, bytes] : files) {
                const int file = OpenFileForRead((archive + "\\" + name).c_str());
                ASSERT_GE(file, 0) << archive << "\\" << name;
                EXPECT_TRUE(ReadAll(file) == bytes) << archive << "\\" << name;
                EXPECT_EQ(CloseFileHandle(file), 0);
            }
    }
    SetEnvironmentVariableA(KEY_VARIABLE, nullptr);
}
#endif

// ---- UTF-8 mode ----------------------------------------------------------

std::wstring Wide(const std::string& utf8)
{
    // UTF-16 never needs more units than UTF-8 needs bytes, so the byte count plus a terminator is
    // always enough. For "😀.txt", 8 bytes, the buffer holds 9 units; the call returns 7 with the
    // terminator, and 6 remain.
    std::wstring wide(utf8.size() + 1, L'\0');
    wide.resize(static_cast<size_t>(MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, wide.data(), static_cast<int>(wide.size())) - 1));
    return wide;
}

// A 3 x 2 24-bit BMP, bottom-up, rows padded to 4 bytes.
std::string SmallBmp()
{
    std::string bmp = std::string("BM") + std::string(12, '\0');
    // The multi-byte fields are little-endian and every value here fits in its low byte: the file
    // size is 14 + 40 + 24 = 78, and the pixels start at 14 + 40 = 54. The other bytes stay zero.
    bmp[2] = 14 + 40 + 2 * 12;
    bmp[10] = 14 + 40;
    std::string info(40, '\0');
    info[0] = 40;
    info[4] = 3;
    info[8] = 2;
    info[12] = 1;
    info[14] = 24;
    bmp += info;
    // Three pixels of 3 bytes make 9, and 3 more pad the row to 12. The lower row, stored first,
    // is grey 0x40 and the upper one grey 0x80.
    for (int row = 0; row < 2; ++row) bmp += std::string(9, static_cast<char>(0x40 * (row + 1))) + std::string(3, '\0');
    return bmp;
}

// French, Greek, Korean and an emoji, as a UTF-8 program names them.
std::map<std::string, std::string> Utf8DataFiles()
{
    return {{u8"données\\éclair.bmp", SmallBmp()},
            {u8"Ελληνικά.txt", "greek text\r\n"},
            {u8"한국어.txt", std::string(5000, 'k')},
            {u8"😀.txt", "emoji"}};
}

// Prepares a loose folder and an archive whose names do not fit together in any one ANSI code
// page, then starts the library in UTF-8 mode. The archive has no key, and none is set here.
class Utf8ProgramData : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The wide calls are needed because the ANSI ones would read these UTF-8 bytes in the
        // process's code page and create other names.
        CreateDirectoryW(Wide(dir.File("data8")).c_str(), nullptr);
        CreateDirectoryW(Wide(dir.File(u8"data8\\données")).c_str(), nullptr);
        for (const auto& [name, bytes] : files) {
            const HANDLE out = CreateFileW(Wide(dir.File("data8\\" + name)).c_str(), GENERIC_WRITE, 0, nullptr,
                                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            ASSERT_NE(out, INVALID_HANDLE_VALUE) << name;
            DWORD written = 0;
            WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
            CloseHandle(out);
        }
        ASSERT_EQ(RunZrpack("pack data8 utf8.zra -q --utf8", dir.Path()), 0);
        // Both settings are read before the code page changes, so that TearDown can put them back
        // for the tests that follow.
        savedSet = GetCharSet();
        savedPage = GetCharCodePage();
        SetCharCodePage(65001);
        ChangeWindowMode(1);
        ASSERT_EQ(InitLibrary(), 0);
    }
    void TearDown() override
    {
        EndLibrary();
        SetCharSet(savedSet);
        SetCharCodePage(savedPage);
        EXPECT_EQ(GetAllocCount(), 0) << GetAllocTotalSize() << " bytes left";
    }
    ScopedStartDirectory dir;
    const std::map<std::string, std::string> files = Utf8DataFiles();
    int savedSet = 0;
    int savedPage = 0;
};

TEST_F(Utf8ProgramData, NamesOutsideEveryCodePageReadLooseAndArchived)
{
    const std::set<std::string> topNames = {".", "..", u8"données", u8"Ελληνικά.txt", u8"한국어.txt", u8"😀.txt"};
    for (const char* folder : {"utf8", "data8"}) {
        SCOPED_TRACE(folder);
        for (const auto& [name, bytes] : files) {
            const std::string path = std::string(folder) + "\\" + name;
            const int file = OpenFileForRead(path.c_str());
            ASSERT_GE(file, 0) << path;
            EXPECT_TRUE(ReadAll(file) == bytes) << path;
            EXPECT_EQ(CloseFileHandle(file), 0);
            // With no buffer and a size of 0 the call still returns the file's size, so a program
            // can ask first and allocate afterwards.
            EXPECT_EQ(LoadFileToMemory(path.c_str(), nullptr, 0), static_cast<int64_t>(bytes.size())) << path;
        }
        std::set<std::string> names = Search(std::string(folder) + "\\*");
        names.erase(".."); // the archive's root has none
        std::set<std::string> expected = topNames;
        expected.erase("..");
        EXPECT_EQ(names, expected);
        const std::string image = std::string(folder) + u8"\\données\\éclair.bmp";
        const int graph = LoadImageToGraph(image.c_str());
        ASSERT_GE(graph, 0) << image;
        int width = 0, height = 0;
        EXPECT_EQ(QueryGraphSize(graph, &width, &height), 0);
        EXPECT_EQ(width, 3);
        EXPECT_EQ(height, 2);
        EXPECT_EQ(DeleteGraph(graph), 0);
    }
    // The current directory and full paths come back in UTF-8.
    const std::string folder = dir.Path() + u8"\\data8\\données";
    // Done after the loop, whose relative paths count from the start directory. MakeFullPath gets
    // no base folder below, so the result has to be built from this new current directory.
    ASSERT_TRUE(SetCurrentDirectoryW(Wide(folder).c_str()));
    char full[FILEPATH_MAX];
    const char* name = u8"éclair.bmp";
    ASSERT_EQ(MakeFullPath(name, full, sizeof(full), nullptr), 0);
    const std::string expectedFull = folder + "\\" + name;
    EXPECT_EQ(std::string(full), expectedFull);
}

TEST_F(Utf8ProgramData, ProgramTextInTheLogBecomesShiftJisWithQuestionMarks)
{
    // Shift-JIS has 中 but neither é nor the emoji. The emoji becomes one question mark, although
    // it takes two UTF-16 units.
    const char* text = u8"ログ: é 中 😀 ok";
    WriteLog(text);
    WriteLog("\n");
    // The second byte of 表 in Shift-JIS is 0x5C, the code of a backslash, so this also shows that
    // the character comes through formatting and conversion whole. 한 has no Shift-JIS form and
    // becomes a question mark.
    WriteLogF(u8"%s 한 %d", u8"表", 7);
    // The program's names inside the library's own lines are converted too.
    const char* missingImage = u8"missing\\é😀.bmp";
    const char* missingFace = u8"없는글꼴";
    EXPECT_EQ(LoadImageToGraph(missingImage), -1);
    // A missing face is not an error: another font is used and a valid handle returned, and the
    // log names the missing face, its four Korean letters as four question marks.
    EXPECT_GE(CreateFontToHandle(missingFace, 16, 4), 0);
    const char* image = u8"data8\\données\\éclair.bmp";
    // The image is not deleted, because DumpLiveHandles must still find it alive to log the call
    // that made it, with its path.
    EXPECT_GE(LoadImageToGraph(image), 0);
    DumpLiveHandles();
    const std::vector<std::string> lines = ZorvikTest::LogTextLines(ReadFileBytes(dir.File("Log.txt")));
    // The expected lines are the compiler's own Shift-JIS; the library's own
    // lines stay as they are.
    ZorvikTest::ExpectLinesInOrder(lines, {"ウインドウの作成に成功しました", "ログ: ? 中 ? ok", "表 ? 7",
                                           "\\missing\\??.bmp がありません",
                                           "指定のフォント「????」が見つからないため「",
                                           "LoadImageToGraph( data8\\donn?es\\?clair.bmp )"});
}

} // namespace
