// Where handles come from: the program's call and argument, the frame and
// time, the library's own handles, the list written to the log and the live
// counts, and the caller place the program's switch passes.
#include "ZrFile.h"
#include "ZrHandle.h"
#include "ZrHandleOrigin.h"
#include "ZrLog.h"
#include "ZrMemory.h"
#include "ZrString.h"

#include "LogLines.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <Zorvik.h>

#include <stdio.h>

#include <string>
#include <vector>

using namespace Zorvik;

namespace {

// Types 19 to 31 have no table in the library; 30 and 31 are the handle
// and loader tests' own, whose check numbers must start afresh.
const int SPRITE_TYPE = 28;
// A second type lets the tests tell per-type results apart: its live count must stay 0 while
// sprites exist, and the list must keep its handle out of the sprite group.
const int VOICE_TYPE = 29;

// The value behind the header is the payload the resize test looks for again after the record has
// grown.
struct SmallRecord {
    HandleHeader header;
    int value;
};

// Gives eight lower-case digits with leading zeros, the form the list is expected to print: 255
// becomes 000000ff. The cast is there because %x takes an unsigned argument.
std::string Hex(int handle)
{
    char text[16];
    snprintf(text, sizeof(text), "%08x", static_cast<unsigned>(handle));
    return text;
}

class HandleOriginTest : public ::testing::Test {
protected:
    // The log starts before the allocation count is taken, so what it allocates in starting is not
    // measured, while the two types and their handles are.
    void SetUp() override
    {
        SetLogFolder(dir.Path().c_str());
        ASSERT_EQ(StartLog(), 0);
        allocBefore = GetAllocCount();
        ASSERT_EQ(InitHandleType(SPRITE_TYPE, sizeof(SmallRecord), 64, nullptr, nullptr, "スプライト"), 0);
        ASSERT_EQ(InitHandleType(VOICE_TYPE, sizeof(SmallRecord), 64, nullptr, nullptr, "ボイス"), 0);
    }
    // Tests may leave handles live. Terminating both types has to free them, so the allocation
    // count is compared only afterwards.
    void TearDown() override
    {
        TerminateHandleType(SPRITE_TYPE);
        TerminateHandleType(VOICE_TYPE);
        EXPECT_EQ(GetAllocCount(), allocBefore);
        SetLogFolder("");
    }
    std::vector<std::string> LogLines() const
    {
        return ZorvikTest::LogLineTexts(ZorvikTest::ReadFileBytes(dir.File("Log.txt")), false);
    }

    ZorvikTest::TempDir dir;
    int allocBefore = 0;
};

// The handle must be live, since neither lookup is checked. Call this again after a resize instead
// of keeping the reference, because the record may have moved.
const HandleOrigin& OriginOfHandle(int handle) { return *GetHandleOrigin(GetHandleRecord(handle)); }

} // namespace

TEST_F(HandleOriginTest, TheOutermostProgramCallNamesTheHandlesAndTheLibraryKeepsItsOwn)
{
    // No scope is open here or at the last creation, so both handles must have a null call.
    const int before = CreateHandle(SPRITE_TYPE, -1);
    int outer = -1, nested = -1, library = -1, afterLibrary = -1;
    {
        HandleOriginScope scope("LoadImageToGraph", "%s", "chara.png");
        outer = CreateHandle(SPRITE_TYPE, -1);
        {
            // An inner scope must not replace the outer one: the nested handle is still expected
            // to name LoadImageToGraph and chara.png, not DeriveGraph and 5.
            HandleOriginScope inner("DeriveGraph", "%d", 5);
            nested = CreateHandle(SPRITE_TYPE, -1);
        }
        {
            // While this scope lives the outer call is hidden; once it closes the outer call
            // applies again, as afterLibrary shows.
            LibraryHandleScope own;
            library = CreateHandle(SPRITE_TYPE, -1);
        }
        afterLibrary = CreateHandle(SPRITE_TYPE, -1);
    }
    const int after = CreateHandle(SPRITE_TYPE, -1);

    EXPECT_EQ(OriginOfHandle(before).call, nullptr);
    EXPECT_EQ(OriginOfHandle(after).call, nullptr);
    EXPECT_EQ(OriginOfHandle(library).call, nullptr);
    for (int handle : {outer, nested, afterLibrary}) {
        ASSERT_NE(OriginOfHandle(handle).call, nullptr);
        EXPECT_STREQ(OriginOfHandle(handle).call, "LoadImageToGraph");
        EXPECT_STREQ(OriginOfHandle(handle).argument, "chara.png");
        EXPECT_EQ(OriginOfHandle(handle).callerFile, nullptr);
    }
    // Six sprites exist, but before, library and after carry no program call, so 3 are counted.
    EXPECT_EQ(GetLiveHandleCount(SPRITE_TYPE), 3);
    EXPECT_EQ(GetLiveHandleCount(VOICE_TYPE), 0);
    // -1 and 32 lie outside the type numbers 0 to 31 and give -1, unlike a registered type without
    // handles, which gives 0.
    EXPECT_EQ(GetLiveHandleCount(-1), -1);
    EXPECT_EQ(GetLiveHandleCount(32), -1);
    DeleteHandle(nested);
    EXPECT_EQ(GetLiveHandleCount(SPRITE_TYPE), 2);
}

TEST_F(HandleOriginTest, FramesAndTimeAreThoseOfTheCall)
{
    const int frame = GetPumpFrameCount();
    // Two frames pass between reading the counter and creating the handle, hence frame + 2 below.
    CountPumpFrame();
    CountPumpFrame();
    const int start = GetLogElapsedMilliseconds();
    HandleOriginScope scope("MakeSoftImage", "%d x %d", 8, 8);
    const int handle = CreateHandle(SPRITE_TYPE, -1);
    EXPECT_EQ(OriginOfHandle(handle).frame, frame + 2);
    // The exact time cannot be foreseen, so it is bounded by readings taken before and after the
    // creation.
    EXPECT_GE(OriginOfHandle(handle).milliseconds, start);
    EXPECT_LE(OriginOfHandle(handle).milliseconds, GetLogElapsedMilliseconds());
    EXPECT_STREQ(OriginOfHandle(handle).argument, "8 x 8");
}

TEST_F(HandleOriginTest, LongArgumentsAreCutAndTheOriginSurvivesAResize)
{
    const std::string longName(300, 'a');
    int handle = -1;
    {
        HandleOriginScope scope("LoadSoundToHandle", "%s", longName.c_str());
        handle = CreateHandle(SPRITE_TYPE, -1);
    }
    EXPECT_EQ(std::string(OriginOfHandle(handle).argument), longName.substr(0, HANDLE_ORIGIN_ARGUMENT_MAX - 1));
    // A double-byte character the cut would split is left out whole.
    const std::string kanjiName = std::string(HANDLE_ORIGIN_ARGUMENT_MAX - 2, 'b') + "\x8A\xBF.png";
    // Whether \x8A starts a pair depends on the character set, which is global, so the old value
    // is kept and put back.
    const int previousCharSet = CharSet;
    SetCharSet(1);
    int kanji = -1;
    {
        HandleOriginScope scope("LoadImageToGraph", "%s", kanjiName.c_str());
        kanji = CreateHandle(SPRITE_TYPE, -1);
    }
    CharSet = previousCharSet;
    // The b's leave room for one more byte before the terminator, which would be \x8A without its
    // partner, so the text must end at the last b.
    EXPECT_EQ(std::string(OriginOfHandle(kanji).argument), kanjiName.substr(0, HANDLE_ORIGIN_ARGUMENT_MAX - 2));

    SmallRecord* record = GetHandleRecordOf<SmallRecord>(handle, SPRITE_TYPE);
    record->value = 77;
    // sizeof(SmallRecord) is a multiple of four, so this size is odd: the origin must be found
    // again even when the record's length is not aligned.
    const int bigger = static_cast<int>(sizeof(SmallRecord)) + 501;
    ASSERT_EQ(ResizeHandleRecord(handle, bigger), 0);
    record = GetHandleRecordOf<SmallRecord>(handle, SPRITE_TYPE);
    EXPECT_EQ(record->value, 77);
    const unsigned char* grown = reinterpret_cast<const unsigned char*>(record) + sizeof(SmallRecord);
    for (int i = 0; i < 501; ++i) ASSERT_EQ(grown[i], 0) << i; // new bytes zero, not the old origin
    EXPECT_STREQ(OriginOfHandle(handle).call, "LoadSoundToHandle");
    ASSERT_EQ(ResizeHandleRecord(handle, sizeof(SmallRecord)), 0);
    EXPECT_STREQ(OriginOfHandle(handle).call, "LoadSoundToHandle");
    EXPECT_EQ(std::string(OriginOfHandle(handle).argument), longName.substr(0, HANDLE_ORIGIN_ARGUMENT_MAX - 1));
}

TEST_F(HandleOriginTest, TheListGroupsTheProgramsHandlesByTypeOldestFirst)
{
    DumpLiveHandles();
    int voice = -1, first = -1, second = -1;
    {
        HandleOriginScope scope("LoadSoundToHandle", "%s", "se.wav");
        voice = CreateHandle(VOICE_TYPE, -1);
    }
    CountPumpFrame();
    const int frame = GetPumpFrameCount();
    {
        HandleOriginScope scope("LoadImageToGraph", "%s", "a.png");
        first = CreateHandle(SPRITE_TYPE, -1);
    }
    CreateHandle(SPRITE_TYPE, -1); // the library's own: not listed
    {
        HandleOriginScope scope("LoadImageToGraph", "%s", "b.png");
        second = CreateHandle(SPRITE_TYPE, -1);
    }
    DumpLiveHandles();

    const std::vector<std::string> lines = LogLines();
    // One line comes from the first, empty dump; the second writes a heading, three handles and
    // two per-type counts.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], "作成されているハンドルはありません");
    EXPECT_EQ(lines[1], "作成されているハンドルの一覧");
    // Builds the line only up to the time label, because the milliseconds differ from run to run.
    auto expected = [](const char* type, int handle, const char* call, const char* argument, int atFrame) {
        return std::string("\t") + type + "  ハンドル:" + Hex(handle) + "  " + call + "( " + argument + " )  フレーム:" +
               std::to_string(atFrame) + "  時間:";
    };
    // rfind with position 0 can match only at the start, so this is a starts-with test.
    EXPECT_EQ(lines[2].rfind(expected("スプライト", first, "LoadImageToGraph", "a.png", frame), 0), 0u) << lines[2];
    EXPECT_EQ(lines[3].rfind(expected("スプライト", second, "LoadImageToGraph", "b.png", frame), 0), 0u) << lines[3];
    // The voice was created first yet is listed last: age orders handles only within a type, and
    // type 28 comes before 29.
    EXPECT_EQ(lines[4].rfind(expected("ボイス", voice, "LoadSoundToHandle", "se.wav", frame - 1), 0), 0u) << lines[4];
    EXPECT_EQ(lines[5], "\tスプライト: 2 個");
    EXPECT_EQ(lines[6], "\tボイス: 1 個");
}

TEST_F(HandleOriginTest, TheEndReportIsWrittenOnlyWhenAskedFor)
{
    {
        HandleOriginScope scope("MakeMask", "%d x %d", 4, 4);
        CreateHandle(SPRITE_TYPE, -1);
    }
    WriteEndHandleReport();
    EXPECT_TRUE(LogLines().empty());
    SetLiveHandleReport(1);
    WriteEndHandleReport();
    // Switched off at once, since the setting is global and would carry over into later tests.
    SetLiveHandleReport(0);
    const std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "削除されていないハンドルがあります");
    EXPECT_NE(lines[1].find("MakeMask( 4 x 4 )"), std::string::npos) << lines[1];
    EXPECT_EQ(lines[2], "\tスプライト: 1 個");
}

// The program's own source place, passed by the header's switch.
int OpenMemoryAtKnownLine(const void* data, int64_t size, int* line); // ZrHandleOrigin_caller_test.cpp

TEST_F(HandleOriginTest, TheSwitchRecordsTheProgramsFileAndLine)
{
    ASSERT_EQ(InitFile(), 0);
    const char bytes[4] = {1, 2, 3, 4};
    int line = 0;
    const int file = OpenMemoryAtKnownLine(bytes, sizeof(bytes), &line);
    ASSERT_GE(file, 0);
    const HandleOrigin& origin = OriginOfHandle(file);
    ASSERT_NE(origin.callerFile, nullptr);
    // Only the file name is searched for, as __FILE__ may include directories that depend on the
    // build.
    EXPECT_NE(std::string(origin.callerFile).find("ZrHandleOrigin_caller_test.cpp"), std::string::npos);
    // The helper computes this number as the line after its own assignment, so its call must stay
    // directly below that assignment.
    EXPECT_EQ(origin.callerLine, line);
    EXPECT_STREQ(origin.call, "OpenMemoryForRead");
    EXPECT_STREQ(origin.argument, "4 bytes");
    // A call without the switch records no place.
    const int plain = OpenMemoryForRead(bytes, sizeof(bytes));
    EXPECT_EQ(OriginOfHandle(plain).callerFile, nullptr);
    CloseFileHandle(plain);
    CloseFileHandle(file);
    // Must come before TearDown, whose allocation check would otherwise count what InitFile set
    // up.
    TermFile();
    SetLiveHandleReport(0);
}
