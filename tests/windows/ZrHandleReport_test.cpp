// The end-of-run list of live handles: a program built with the caller-place
// switch loads three graphs, a sound and a font, deletes one graph and ends;
// "Log.txt" names what it left, with its frames and its own file and line.
#define ZORVIK_TRACK_CALLER
#include <Zorvik.h>

#include "WinTestSupport.h"

#include <gtest/gtest.h>

#include <stdio.h>

#include <string>
#include <vector>

using ZorvikTest::ScopedStartDirectory;

namespace {

// A 2 x 1 24-bit bottom-up bitmap: one red and one blue pixel.
const unsigned char TINY_BMP[] = {
    'B', 'M', 62, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,                   // file header
    40, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 1, 0, 24, 0, 0, 0, 0, 0,     // info header
    8, 0, 0, 0, 0x13, 0x0B, 0, 0, 0x13, 0x0B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 255, 255, 0, 0, 0, 0,                                       // one row, padded to 8
};

// 0.1 s of 16-bit mono silence at 22050 Hz.
std::string TinyWav()
{
    // 2205 samples of two bytes each give 4410 data bytes. The RIFF size is 36 more, 4446, as it
    // counts what follows it: the WAVE tag (4), the format chunk (24) and the data chunk's header
    // (8).
    const unsigned dataSize = 2205 * 2;
    // Low byte first: 22050 is 0x5622 and becomes 22 56 00 00. The braces build the string from a
    // list of characters, so its zero bytes are kept.
    auto le32 = [](unsigned v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    auto le16 = [](unsigned v) { return std::string{char(v), char(v >> 8)}; };
    return "RIFF" + le32(36 + dataSize) + "WAVEfmt " + le32(16) + le16(1) + le16(1) + le32(22050) + le32(44100) +
           le16(2) + le16(16) + "data" + le32(dataSize) + std::string(dataSize, '\0');
}

// Returns void because ASSERT_NE needs it. A failed open leaves only this function, and the
// calling test runs on without the file.
void WriteFile(const std::string& path, const std::string& bytes)
{
    FILE* file = fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    fwrite(bytes.data(), 1, bytes.size(), file);
    fclose(file);
}

// Eight lower-case digits padded with zeros, so 255 gives "000000ff".
std::string Hex(int handle)
{
    char text[16];
    snprintf(text, sizeof(text), "%08x", static_cast<unsigned>(handle));
    return text;
}

// Gives the first line containing the text, or null. The pointer is into the caller's vector,
// which must outlive it unchanged.
const std::string* LineWith(const std::vector<std::string>& lines, const std::string& text)
{
    for (const std::string& line : lines)
        if (line.find(text) != std::string::npos) return &line;
    return nullptr;
}

} // namespace

TEST(HandleReport, TheEndNamesWhatTheProgramLeftAndWhereItMadeIt)
{
    ScopedStartDirectory dir;
    // The length is passed because the array holds zero bytes: read as a C string it would end
    // after three of its 62 bytes.
    const std::string bmp(reinterpret_cast<const char*>(TINY_BMP), sizeof(TINY_BMP));
    for (const char* name : {"a.bmp", "b.bmp", "c.bmp"}) WriteFile(dir.File(name), bmp);
    WriteFile(dir.File("se.wav"), TinyWav());

    Zorvik::ChangeWindowMode(1);
    ASSERT_EQ(Zorvik::InitLibrary(), 0);
    // Counts the pumps so far, which is the frame number the report should give: 1 for a, 3 for c,
    // 4 for the sound and the font.
    int pumps = 0;
    auto pump = [&pumps]() {
        Zorvik::PumpMessages();
        ++pumps;
    };
    pump();
    // The load must stay on the very next line: anything put between, even a comment, makes the
    // expected number wrong. The same holds for the other three below.
    const int lineA = __LINE__ + 1;
    const int a = Zorvik::LoadImageToGraph("a.bmp");
    const int frameA = pumps;
    pump();
    pump();
    const int b = Zorvik::LoadImageToGraph("b.bmp");
    const int lineC = __LINE__ + 1;
    const int c = Zorvik::LoadImageToGraph("c.bmp");
    const int frameC = pumps;
    pump();
    const int lineSound = __LINE__ + 1;
    const int sound = Zorvik::LoadSoundToHandle("se.wav");
    const int frameSound = pumps;
    const int lineFont = __LINE__ + 1;
    const int font = Zorvik::CreateFontToHandle("IPAGothic", 20, 3);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    ASSERT_GE(c, 0);
    ASSERT_GE(sound, 0);
    ASSERT_GE(font, 0);
    ASSERT_EQ(Zorvik::DeleteGraph(b), 0);
    // What a program's own test would assert before the end.
    EXPECT_EQ(Zorvik::GetLiveHandleCount(Zorvik::HANDLETYPE_GRAPH), 2);
    EXPECT_EQ(Zorvik::GetLiveHandleCount(Zorvik::HANDLETYPE_SOUND), 1);
    EXPECT_EQ(Zorvik::GetLiveHandleCount(Zorvik::HANDLETYPE_FONT), 1);
    Zorvik::EndLibrary();

    const std::vector<std::string> lines = ZorvikTest::LogTextLines(ZorvikTest::ReadFileBytes(dir.File("Log.txt")));
    // The bracket opened here is closed after the number below, so an expected 12 cannot match
    // 123.
    const std::string place = std::string("  場所:") + __FILE__ + "(";
    struct Expected {
        int handle;
        std::string text;
        int frame;
        int line;
    };
    const Expected expected[] = {
        {a, "LoadImageToGraph( a.bmp )", frameA, lineA},
        {c, "LoadImageToGraph( c.bmp )", frameC, lineC},
        {sound, "LoadSoundToHandle( se.wav )", frameSound, lineSound},
        {font, "CreateFontToHandle( IPAGothic, 20 )", frameSound, lineFont},
    };
    // Grows in the order the log must show: this heading, the handles as created, the totals by
    // kind, then the memory dump.
    std::vector<std::string> inOrder = {"削除されていないハンドルがあります"};
    for (const Expected& e : expected) {
        const std::string* line = LineWith(lines, e.text);
        ASSERT_NE(line, nullptr) << e.text;
        EXPECT_NE(line->find("ハンドル:" + Hex(e.handle)), std::string::npos) << *line;
        // The space after the number keeps frame 1 from matching 10.
        EXPECT_NE(line->find("フレーム:" + std::to_string(e.frame) + " "), std::string::npos) << *line;
        EXPECT_NE(line->find(place + std::to_string(e.line) + ")"), std::string::npos) << *line;
        inOrder.push_back(e.text);
    }
    // Searches the whole log, so no line of any kind may name this file.
    EXPECT_EQ(LineWith(lines, "b.bmp"), nullptr) << "the deleted graph is listed";
    inOrder.push_back("グラフィック: 2 個");
    inOrder.push_back("サウンド: 1 個");
    inOrder.push_back("フォント: 1 個");
    // Before the memory report.
    inOrder.push_back("Alloc memory dump");
    ZorvikTest::ExpectLinesInOrder(lines, inOrder);
    // The library's own handles (the default font, the glyph caches) are not listed.
    int listed = 0;
    // Each line adds at most one; a total over four means a handle the program did not make or had
    // deleted.
    for (const std::string& line : lines) listed += line.find("  ハンドル:") != std::string::npos ? 1 : 0;
    EXPECT_EQ(listed, 4);
}

TEST(HandleReport, AProgramThatLeavesNothingGetsOneLine)
{
    ScopedStartDirectory dir;
    WriteFile(dir.File("a.bmp"), std::string(reinterpret_cast<const char*>(TINY_BMP), sizeof(TINY_BMP)));
    Zorvik::ChangeWindowMode(1);
    ASSERT_EQ(Zorvik::InitLibrary(), 0);
    const int graph = Zorvik::LoadImageToGraph("a.bmp");
    ASSERT_GE(graph, 0);
    Zorvik::DeleteGraph(graph);
    EXPECT_EQ(Zorvik::GetLiveHandleCount(Zorvik::HANDLETYPE_GRAPH), 0);
    Zorvik::EndLibrary();
    const std::vector<std::string> lines = ZorvikTest::LogTextLines(ZorvikTest::ReadFileBytes(dir.File("Log.txt")));
    ZorvikTest::ExpectLinesInOrder(lines, {"削除されていないハンドルはありません", "Alloc memory dump"});
    // Both headings begin with the same words, so the full text is needed to tell them apart.
    EXPECT_EQ(LineWith(lines, "削除されていないハンドルがあります"), nullptr);
}
