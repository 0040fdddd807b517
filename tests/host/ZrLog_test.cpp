// The log's line format: time stamp, indentation, line-end conversion and
// continuation of a line that did not end.
#include "ZrLog.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

using namespace Zorvik;
using ZorvikTest::ReadFileBytes;
using ZorvikTest::SplitCrLfLines;

namespace {

// Each test works on a Log.txt of its own. The folder has to be set before StartLog, which creates
// the file there, and TearDown clears it again so that log calls after the test write to no file.
// The dir member is destroyed only after TearDown has run.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetLogFolder(dir.Path().c_str());
        ASSERT_EQ(StartLog(), 0);
    }
    void TearDown() override { SetLogFolder(""); }
    // Reads the file while the log is still in use, so the tests also rely on each write having
    // reached the file when its call returns.
    std::string Contents() const { return ReadFileBytes(dir.File("Log.txt")); }

    ZorvikTest::TempDir dir;
};

// Strips the "ms:" prefix, checking its shape.
std::string WithoutStamp(const std::string& line)
{
    // Only the digits and the colon are cut off; the indentation tabs follow the stamp and stay in
    // the returned text, where the tests compare them.
    static const std::regex stamp("^[0-9]+:");
    std::smatch match;
    EXPECT_TRUE(std::regex_search(line, match, stamp)) << line;
    return match.suffix();
}

} // namespace

TEST(LogLineEnds, Conversion)
{
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"a\nb\n", "a\r\nb\r\n"},
        {"a\r\nb\nc", "a\r\nb\nc"}, // stops at the first line end already in Windows form
        {"\n", "\r\n"},
        {"a\nb\r\nc\n", "a\r\nb\r\nc\n"},
        {"plain", "plain"},
        {"", ""},
    };
    for (const Case& c : cases) {
        const std::string text = c.text;
        // The worst case is a text made only of line feeds, where each byte becomes two: "\n"
        // needs 2 bytes and gets 3. The extra byte also keeps the buffer from being empty for "".
        std::string out(text.size() * 2 + 1, '\0');
        const size_t length = ConvertLogLineEnds(text.data(), text.size(), out.data());
        out.resize(length);
        EXPECT_EQ(out, c.expected) << "input: " << text;
    }
}

TEST_F(LogTest, LineWithoutNewlineContinues)
{
    LogIndentAdd();
    // Without a line feed the line stays open, so the next write must add neither a stamp nor a
    // tab: one stamp and one tab for both pieces together.
    WriteLog("XInput DLL の読み込み中... ");
    WriteLog("成功\n");
    LogIndentSub();
    WriteLog("next\n");
    const auto lines = SplitCrLfLines(Contents());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(WithoutStamp(lines[0]), "\tXInput DLL の読み込み中... 成功");
    EXPECT_EQ(WithoutStamp(lines[1]), "next");
}

TEST_F(LogTest, BareLineFeedInsideTextGetsCarriageReturn)
{
    WriteLog("one\ntwo\n");
    const std::string contents = Contents();
    EXPECT_NE(contents.find("one\r\n"), std::string::npos);
    // The second line of one text carries no stamp of its own.
    EXPECT_NE(contents.find("\r\ntwo\r\n"), std::string::npos);
}

TEST_F(LogTest, IndentationNeverBelowZero)
{
    // Were the level to drop to -1 here, the two adds below would reach only 1 and the first line
    // would show one tab instead of two.
    LogIndentSub();
    EXPECT_EQ(GetLogIndent(), 0);
    LogIndentAdd();
    LogIndentAdd();
    WriteLogF("two %d", 2);
    LogIndentSub();
    LogIndentSub();
    LogIndentSub();
    EXPECT_EQ(GetLogIndent(), 0);
    // Neither formatted text has a line feed, yet two lines are expected: WriteLogF ends its line
    // itself, unlike WriteLog.
    WriteLogF("zero");
    const auto lines = SplitCrLfLines(Contents());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(WithoutStamp(lines[0]), "\t\ttwo 2");
    EXPECT_EQ(WithoutStamp(lines[1]), "zero");
}

TEST_F(LogTest, RestartRecreatesTheFile)
{
    WriteLog("first run\n");
    // Starting again in the same folder empties the existing Log.txt instead of appending to it.
    ASSERT_EQ(StartLog(), 0);
    WriteLog("second run\n");
    const std::string contents = Contents();
    EXPECT_EQ(contents.find("first run"), std::string::npos);
    EXPECT_NE(contents.find("second run"), std::string::npos);
}

TEST_F(LogTest, LongAndWideTexts)
{
    const std::string longText = std::string(700, 'x') + "\n";
    WriteLog(longText.c_str());
    WriteLogFW(L"%ls %d", L"ワイド", 7);
    const auto lines = SplitCrLfLines(Contents());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(WithoutStamp(lines[0]), std::string(700, 'x'));
    EXPECT_EQ(WithoutStamp(lines[1]), "ワイド 7");
}

TEST(LogWithoutFolder, WritesNothing)
{
    // A log that was open stops taking lines, and none lands in the working
    // folder. (WriteLog always returns -1: only the files can tell.)
    ZorvikTest::TempDir logs, work;
    SetLogFolder(logs.Path().c_str());
    ASSERT_EQ(StartLog(), 0);
    WriteLog("kept\n");
    const std::filesystem::path previous = std::filesystem::current_path();
    // The working folder is switched to an empty one before the log folder is cleared, so a file
    // opened by a bare relative name would show up in work.
    std::filesystem::current_path(work.Path());
    SetLogFolder("");
    WriteLog("dropped\n");
    WriteLogF("dropped %d", 2);
    std::filesystem::current_path(previous);
    EXPECT_TRUE(std::filesystem::is_empty(work.Path()));
    const std::string kept = ReadFileBytes(logs.File("Log.txt"));
    EXPECT_NE(kept.find("kept"), std::string::npos);
    EXPECT_EQ(kept.find("dropped"), std::string::npos);
}

TEST(LogText, Utf8BecomesShiftJisWithAQuestionMarkForWhatItLacks)
{
    struct Case {
        std::string utf8;
        std::string expected; // Shift-JIS through the test's own converter
    };
    // One question mark stands for one character, not one byte: the two bytes of é and the four of
    // the emoji give a single mark each. In the last case 0xC3 lacks its continuation byte, so it
    // is replaced alone and the x after it survives.
    const Case cases[] = {
        {u8"abc", "abc"},
        {u8"ログ中", ZorvikTest::Utf8ToCp932(u8"ログ中")},
        {u8"é", "?"},
        {u8"a😀b", "a?b"},
        {u8"한글", "??"},
        {"\xC3" "x\x80", "?x?"}, // invalid bytes, one '?' each
    };
    for (const Case& c : cases) {
        std::vector<char> out(c.utf8.size() + 1);
        const size_t length = Zorvik::Utf8ToLogText(c.utf8.c_str(), out.data());
        EXPECT_EQ(std::string(out.data(), length), c.expected) << c.utf8;
    }
}
