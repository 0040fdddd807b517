// The order of the library's start and end: the core's sequence run with a
// platform table whose steps write their names into the log, so the log
// shows each platform step between the core's own lines.
#include "ZrLibrary.h"

#include "ZrLibraryPlatform.h"
#include "ZrLibraryState.h"
#include "ZrLog.h"

#include "TestSupport.h"

#include <Zorvik.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

using namespace Zorvik;

namespace {

struct FAKE_PLATFORM {
    int windowed;
    int desktopBits;
    int comFails;
    int windowFails;
    int graphicsFails;
    std::vector<std::string> steps;
};

FAKE_PLATFORM Fake;

void Step(const std::string& name)
{
    Fake.steps.push_back(name);
    WriteLog(("step:" + name + "\n").c_str());
}

const LIBRARY_PLATFORM RecordingPlatform = {
    .LoadLibraries = [] { Step("LoadLibraries"); },
    .IsWindowed = [] { return Fake.windowed; },
    .RecordWindowMode = [](int windowed) { Fake.windowed = windowed; },
    .RestyleWindow = [] { return 0; },
    .DesktopColorDepth = [] { return Fake.desktopBits; },
    .DisplayModeExists = [](int, int, int bits) { return bits == 32 ? 1 : 0; },
    .HasHighResCounter = [] { return 1; },
    .StartCom = [] { return Fake.comFails ? -1 : 0; },
    .MeasureMemory = [](unsigned long long* total, unsigned long long* available) { *total = *available = 0; },
    .PrepareWindow = [] {},
    .OemCodePage = [] { return 932; },
    .StartWindow = [] { Step("StartWindow"); return Fake.windowFails ? -1 : 0; },
    .SetQuit = [] {},
    .StartGraphics = [] { Step("StartGraphics"); return Fake.graphicsFails ? -1 : 0; },
    .BringToForeground = [] { Step("BringToForeground"); },
    .MarkEnding = [] { Step("MarkEnding"); },
    .EndGraphics = [] { Step("EndGraphics"); },
    .EndWindow = [] { Step("EndWindow"); return 0; },
    .EndCom = [] { Step("EndCom"); },
    .DrainMessages = [](int fromFailedStart) { Step(fromFailedStart ? "DrainMessages(failed start)" : "DrainMessages"); },
    .RemoveWindowClass = [] { Step("RemoveWindowClass"); },
    .ReleaseLibraries = [] { Step("ReleaseLibraries"); },
    .PumpMessages = [] { return 0; },
    .IsAppActive = [] { return 1; },
    .ExitProcess = [](int) {},
};

// The lines of the sequence: the platform steps and the core's own lines
// that mark its places (the system report and the input start lie between).
std::vector<std::string> SequenceLines(const std::string& logPath)
{
    static const std::vector<std::string> coreLines = {
        "設定されている画面設定 640x480 16bit color",
        "設定されている画面設定 640x480 32bit color",
        "対応している画面モードなし",
        "Zorvikは２４ビットカラーモードに対応していません",
        "システムの情報を出力します",
        "ＣＯＭの初期化... 成功しました",
        "ＣＯＭの初期化... ＣＯＭの初期化に失敗しました",
        "ＣＯＭを終了... 完了",
        "Alloc memory dump",
    };
    std::vector<std::string> lines;
    for (const std::string& text : ZorvikTest::LogFileTexts(logPath)) {
        if (text.rfind("step:", 0) == 0 ||
            std::find(coreLines.begin(), coreLines.end(), text) != coreLines.end())
            lines.push_back(text.rfind("step:", 0) == 0 ? text.substr(5) : text);
    }
    return lines;
}

struct SequenceCase {
    const char* name;
    FAKE_PLATFORM setting;
    int startResult;
    std::vector<std::string> lines; // after LoadLibraries, which runs before the log exists
};

void PrintTo(const SequenceCase& c, std::ostream* out) { *out << c.name; }

const std::vector<std::string> WholeEnd = {
    "MarkEnding", "EndGraphics", "EndWindow", "EndCom", "ＣＯＭを終了... 完了", "DrainMessages",
    "RemoveWindowClass", "Alloc memory dump", "ReleaseLibraries"};

std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const SequenceCase SequenceCases[] = {
    {"Windowed", {1, 32, 0, 0, 0, {}}, 0,
     Join({"システムの情報を出力します", "ＣＯＭの初期化... 成功しました", "StartWindow", "StartGraphics"}, WholeEnd)},
    // The 16-bit default falls back to 32 bits; the window is forced to the front after graphics.
    {"FullScreen", {0, 32, 0, 0, 0, {}}, 0,
     Join({"設定されている画面設定 640x480 16bit color", "対応している画面モードなし",
           "設定されている画面設定 640x480 32bit color", "システムの情報を出力します",
           "ＣＯＭの初期化... 成功しました", "StartWindow", "StartGraphics", "BringToForeground"},
          WholeEnd)},
    // A failed start tears down without waiting for window messages.
    {"WindowFails", {1, 32, 0, 1, 0, {}}, -1,
     {"システムの情報を出力します", "ＣＯＭの初期化... 成功しました", "StartWindow", "MarkEnding", "EndGraphics",
      "EndWindow", "EndCom", "ＣＯＭを終了... 完了", "DrainMessages(failed start)", "RemoveWindowClass",
      "Alloc memory dump", "ReleaseLibraries"}},
    {"GraphicsFails", {1, 32, 0, 0, 1, {}}, -1,
     {"システムの情報を出力します", "ＣＯＭの初期化... 成功しました", "StartWindow", "StartGraphics", "MarkEnding",
      "EndGraphics", "EndWindow", "EndCom", "ＣＯＭを終了... 完了", "DrainMessages(failed start)",
      "RemoveWindowClass", "Alloc memory dump", "ReleaseLibraries"}},
    // COM that did not start is not ended.
    {"ComFails", {1, 32, 1, 0, 0, {}}, 0,
     {"システムの情報を出力します", "ＣＯＭの初期化... ＣＯＭの初期化に失敗しました", "StartWindow",
      "StartGraphics", "MarkEnding", "EndGraphics", "EndWindow", "DrainMessages", "RemoveWindowClass",
      "Alloc memory dump", "ReleaseLibraries"}},
    // The 24-bit refusal returns before anything starts and undoes nothing.
    {"Desktop24Bits", {1, 24, 0, 0, 0, {}}, -1, {"Zorvikは２４ビットカラーモードに対応していません"}},
};

class LibrarySequence : public ::testing::TestWithParam<SequenceCase> {
protected:
    void SetUp() override
    {
        Library = LIBRARY_STATE{};
        Fake = GetParam().setting;
        SetLibraryPlatform(&RecordingPlatform);
        SetLogFolder(dir.Path().c_str());
    }
    void TearDown() override
    {
        SetLibraryPlatform(nullptr);
        SetLogFolder("");
        Library = LIBRARY_STATE{};
    }
    ZorvikTest::TempDir dir;
};

TEST_P(LibrarySequence, StepsRunInTheSystemOrder)
{
    const SequenceCase& c = GetParam();
    ASSERT_EQ(InitLibrary(), c.startResult);
    EXPECT_EQ(Library.Initialised, c.startResult == 0 ? 1 : 0);
    EXPECT_EQ(Library.Initialising, 0); // a refused start leaves the setters usable
    if (c.startResult == 0) {
        EXPECT_EQ(InitLibrary(), 0); // a second start changes nothing
        EXPECT_EQ(EndLibrary(), 0);
        EXPECT_EQ(Library.Initialised, 0);
    }
    EXPECT_EQ(EndLibrary(), 0); // not started: nothing runs
    ASSERT_FALSE(Fake.steps.empty());
    EXPECT_EQ(Fake.steps.front(), "LoadLibraries");
    EXPECT_EQ(SequenceLines(dir.File("Log.txt")), c.lines);
}

INSTANTIATE_TEST_SUITE_P(Cases, LibrarySequence, ::testing::ValuesIn(SequenceCases),
                         [](const ::testing::TestParamInfo<SequenceCase>& info) { return info.param.name; });

} // namespace

namespace {

// The host binding itself: no window, device or sound. The library starts
// and ends all the same, in the system's order, and the calls that need a
// started library work in between.
TEST(HostLibrary, StartsAndEndsWithoutAWindowInTheSystemOrder)
{
    ZorvikTest::TempDir dir;
    SetLogFolder(dir.Path().c_str());
    ASSERT_EQ(InitLibrary(), 0);
    EXPECT_EQ(InitLibrary(), 0);
    EXPECT_EQ(PumpMessages(), 0);

    const int image = MakeSoftImage(8, 4);
    EXPECT_NE(image, -1);
    EXPECT_EQ(DeleteSoftImage(image), 0);
    {
        std::ofstream out(dir.File("data.bin"), std::ios::binary);
        out << "twelve bytes";
    }
    const int file = OpenFileForRead(dir.File("data.bin").c_str());
    ASSERT_NE(file, -1);
    EXPECT_EQ(GetFileHandleSize(file), 12);
    EXPECT_EQ(CloseFileHandle(file), 0);
    // The window's calls exist here too; nothing is ever dropped on no window.
    EXPECT_EQ(GetDroppedFileCount(), 0);
    EXPECT_EQ(GetDroppedFileName(0, nullptr, 0), -1);
    EXPECT_EQ(SetRunInBackground(1), 0);
    EXPECT_EQ(SetRunInBackground(0), 0);
    EXPECT_EQ(EndLibrary(), 0);
    SetLogFolder("");

    // Where the start, end and the memory report stand among the lines: a
    // line's place in this list is its place in the system's sequence.
    const std::vector<std::string> order = {
        "システムの情報を出力します",                  // system report
        "ＣＯＭの初期化... ＣＯＭの初期化に失敗しました", // COM: none here, the start goes on
        "メモリ総量:",                                  // window step
        "ソフトウエアレンダリングモードで起動します",   // graphics without a device
        "フォントの初期化は正常に終了しました",         // fonts with the graphics
        "文字コードバッファの初期化を行います... 完了しました", // key-input buffer
        "ネットワーク関連の終了処理は完了しました",     // end: network
        "Alloc memory dump",                             // the memory report closes the log
        "Total size:0(0.000kb)  Alloc num:0",            // with nothing left allocated
    };
    const std::vector<std::string> lines = ZorvikTest::LogFileTexts(dir.File("Log.txt"));
    size_t next = 0;
    for (const std::string& line : lines)
        if (next < order.size() && line.rfind(order[next], 0) == 0) ++next;
    EXPECT_EQ(next, order.size()) << "missing or out of order: " << (next < order.size() ? order[next] : "");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string("システムの情報を出力します")), 1);
}

} // namespace
