// Movies under Wine: an Ogg Theora file that ffmpeg made from a pattern with
// a binary frame counter, loaded with LoadImageToGraph and drawn into the
// real window; its first frame against ffmpeg's decode, playback at the
// file's rate read back from the screen, seeking, loose and archived files,
// and the files that are neither image nor movie.
#include "Windows/ZrWindow.h"
#include "ZrGraphics.h"
#include "ZrMovie.h"

#include "PixelCompare.h"
#include "WinTestSupport.h"

#include <Zorvik.h>

#include <gtest/gtest.h>

#include <windows.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace Zorvik;
using ZorvikTest::ReadMovieFrameCounter;
using ZorvikTest::ReadFileBytes;
using ZorvikTest::ScopedStartDirectory;

namespace {

const int WIDTH = 320, HEIGHT = 240, FPS = 30, FRAMES = 90;

std::string DataPath(const char* name)
{
    std::string path = std::string("Z:") + ZORVIK_MOVIE_DATA_DIR + "/" + name;
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

struct Shot {
    std::vector<uint32_t> pixels;
    int At(int x, int y, int shift) const { return static_cast<int>(pixels[static_cast<size_t>(y) * WIDTH + x] >> shift & 0xFF); }
    int Counter() const { return ReadMovieFrameCounter(pixels, WIDTH); }
};

Shot DrawAndCapture(int graph)
{
    ClearDrawArea();
    EXPECT_EQ(DrawGraphAt(0, 0, graph, 0), 0);
    FlipScreen();
    ZorvikTest::SettleWindow();
    return {ZorvikTest::CaptureClientArea(WindowRecord.Window, WIDTH, HEIGHT)};
}

class MovieWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        ChangeWindowMode(1);
        ASSERT_EQ(InitLibrary(), 0);
        SelectDrawScreen(DRAWTARGET_BACK);
        // The window reaches the screen before the first capture.
        const DWORD start = GetTickCount();
        while (GetTickCount() - start < 300) {
            PumpMessages();
            Sleep(5);
        }
    }
    void TearDown() override { EndLibrary(); }
    ScopedStartDirectory dir_;
};

TEST_F(MovieWindow, FirstFrameIsShownAsFfmpegDecodesIt)
{
    const int graph = LoadImageToGraph(DataPath("movie-pattern.ogv").c_str(), 0);
    ASSERT_NE(graph, -1);
    int width = 0, height = 0;
    QueryGraphSize(graph, &width, &height);
    EXPECT_EQ(width, WIDTH);
    EXPECT_EQ(height, HEIGHT);
    EXPECT_EQ(GetMovieGraphLength(graph), 1000 * FRAMES / FPS);
    EXPECT_EQ(IsMovieGraphPlaying(graph), 0);

    const Shot shot = DrawAndCapture(graph);
    EXPECT_EQ(shot.Counter(), 0);
    // ffmpeg's own decode of frame 0. Inside the colour bars (away from the
    // chroma edges) every channel is within 3: both use BT.601 video range
    // and differ only in rounding.
    const std::string reference = ReadFileBytes(DataPath("movie-first.rgb"));
    ASSERT_EQ(reference.size(), static_cast<size_t>(WIDTH * HEIGHT * 3));
    int worst = 0;
    for (int y = 40; y < HEIGHT - 4; ++y)
        for (int x = 0; x < WIDTH; ++x) {
            if (x % 40 < 4 || x % 40 >= 36) continue;
            const unsigned char* theirs = reinterpret_cast<const unsigned char*>(reference.data()) + (y * WIDTH + x) * 3;
            const uint32_t packed = static_cast<uint32_t>(theirs[0]) << 16 | theirs[1] << 8 | theirs[2];
            const int d = ZorvikTest::ChannelDistance(shot.pixels[static_cast<size_t>(y) * WIDTH + x], packed);
            if (d > worst) worst = d;
        }
    EXPECT_LE(worst, 3);
    // Not playing: later draws keep showing frame 0.
    Sleep(200);
    EXPECT_EQ(DrawAndCapture(graph).Counter(), 0);
}

// A movie with sound follows the samples the device has played, and the
// tests' sound sink takes them faster than real time: the picture's own
// clock is seen on the same pattern without sound.
TEST_F(MovieWindow, PlaysAtTheFilesRate)
{
    const int graph = LoadImageToGraph(DataPath("movie-silent.ogv").c_str(), 0);
    ASSERT_NE(graph, -1);
    ASSERT_EQ(PlayMovieGraph(graph, 0), 0);
    const DWORD start = GetTickCount();
    int last = -1;
    std::vector<std::pair<int, int>> seen; // (milliseconds, frame)
    while (GetTickCount() - start < 2000) {
        // The frame is chosen when the graph is drawn; the capture comes later.
        const int elapsed = static_cast<int>(GetTickCount() - start);
        const int frame = DrawAndCapture(graph).Counter();
        EXPECT_GE(frame, last) << "at " << elapsed << " ms";
        last = frame;
        seen.emplace_back(elapsed, frame);
    }
    ASSERT_GT(seen.size(), 5u);
    // Each shot within a few frames of the clock, and the frames advance at
    // 30 a second overall.
    int outliers = 0;
    for (const auto& [ms, frame] : seen)
        if (abs(frame - ms * FPS / 1000) > 4) ++outliers;
    EXPECT_LE(outliers, 1);
    const double rate = (seen.back().second - seen.front().second) * 1000.0 / (seen.back().first - seen.front().first);
    EXPECT_NEAR(rate, FPS, 3);
    RecordProperty("frames_per_second", std::to_string(rate));

    // Played once: it stops on its last frame.
    const DWORD deadline = GetTickCount() + 3000;
    while (IsMovieGraphPlaying(graph) == 1 && GetTickCount() < deadline) DrawAndCapture(graph);
    EXPECT_EQ(IsMovieGraphPlaying(graph), 0);
    EXPECT_EQ(DrawAndCapture(graph).Counter(), FRAMES - 1);
}

TEST_F(MovieWindow, SoundTrackPlaysWithThePicture)
{
    const int graph = LoadImageToGraph(DataPath("movie-pattern.ogv").c_str(), 0);
    ASSERT_NE(graph, -1);
    const MovieData* movie = GetMovieRecord(GetGraphRecord(graph)->MovieHandle);
    ASSERT_NE(movie, nullptr);
    ASSERT_NE(movie->SoundHandle, -1);
    EXPECT_NEAR(movie->SoundTotalTime, 3000, 50);
    EXPECT_EQ(IsSoundPlaying(movie->SoundHandle), 0);
    ASSERT_EQ(PlayMovieGraph(graph, 0), 0);
    EXPECT_EQ(IsSoundPlaying(movie->SoundHandle), 1);
    DrawAndCapture(graph);
    PauseMovieGraph(graph);
    EXPECT_EQ(IsSoundPlaying(movie->SoundHandle), 0);
    SeekMovieGraph(graph, 2000);
    PlayMovieGraph(graph, 0);
    EXPECT_EQ(IsSoundPlaying(movie->SoundHandle), 1);
    EXPECT_EQ(SetMovieGraphVolume(graph, -10000), 0);
    const DWORD start = GetTickCount();
    while (IsMovieGraphPlaying(graph) == 1 && GetTickCount() - start < 3000) DrawAndCapture(graph);
    EXPECT_EQ(IsMovieGraphPlaying(graph), 0);
    EXPECT_EQ(DrawAndCapture(graph).Counter(), FRAMES - 1);
}

// The length from the file's exact rate: under the device's x87 precision
// 1000 / 30 x 120 came to 3999, and so did 1000 / 15 x 60.
TEST_F(MovieWindow, LengthComesFromTheExactRate)
{
    for (const char* name : {"movie-silent-30.ogv", "movie-silent-15.ogv"}) {
        const int graph = LoadImageToGraph(DataPath(name).c_str(), 0);
        ASSERT_NE(graph, -1) << name;
        EXPECT_EQ(GetMovieGraphLength(graph), 4000) << name;
        ASSERT_EQ(SeekMovieGraph(graph, 4000), 0);
        EXPECT_EQ(TellMovieGraph(graph), 4000 - (strstr(name, "15") ? 1000 / 15 + 1 : 1000 / 30 + 1)) << name;
        DeleteGraph(graph);
    }
}

// A movie without a Vorbis stream has no sound track; it used to be offered
// to the last-resort decoder, which read the whole movie into memory, built
// a graph and logged its failure.
TEST_F(MovieWindow, SilentMovieIsNotProbedForSound)
{
    const int graph = LoadImageToGraph(DataPath("movie-silent-30.ogv").c_str(), 0);
    ASSERT_NE(graph, -1);
    EXPECT_EQ(GetMovieRecord(GetGraphRecord(graph)->MovieHandle)->SoundHandle, -1);
    DeleteGraph(graph);
    EndLibrary();
    const std::string log = ReadFileBytes(dir_.File("Log.txt"));
    for (const char* line : {"グラフの構築に失敗しました", "サポート外のオーディオフォーマットです。", "音声データのデコードに失敗しました"})
        EXPECT_EQ(log.find(line), std::string::npos) << line;
}

// Bytes after the last Ogg page (a tag, say) cost the movie its sound track.
TEST_F(MovieWindow, TrailingBytesKeepTheSoundTrack)
{
    std::string bytes = ReadFileBytes(DataPath("movie-pattern.ogv"));
    bytes += "TAG" + std::string(125, 'x');
    FILE* file = fopen(dir_.File("tagged.ogv").c_str(), "wb");
    ASSERT_NE(file, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), file);
    fclose(file);
    const int graph = LoadImageToGraph("tagged.ogv", 0);
    ASSERT_NE(graph, -1);
    const MovieData* movie = GetMovieRecord(GetGraphRecord(graph)->MovieHandle);
    ASSERT_NE(movie->SoundHandle, -1);
    EXPECT_NEAR(movie->SoundTotalTime, 3000, 50);
    EXPECT_EQ(GetMovieGraphLength(graph), 3000);
}

TEST_F(MovieWindow, SeekLandsOnTheAskedFrame)
{
    const int graph = LoadImageToGraph(DataPath("movie-pattern.ogv").c_str(), 0);
    ASSERT_NE(graph, -1);
    const struct {
        int milliseconds, frame;
    } cases[] = {{1500, 45}, {2999, 89}, {5000, 89}, {0, 0}, {500, 15}, {1000, 30}, {2000, 60}, {33, 0}, {34, 1}};
    for (const auto& c : cases) {
        ASSERT_EQ(SeekMovieGraph(graph, c.milliseconds), 0) << c.milliseconds;
        EXPECT_EQ(DrawAndCapture(graph).Counter(), c.frame) << c.milliseconds;
        EXPECT_EQ(TellMovieGraph(graph), c.frame * 1000 / FPS);
    }
    // Playing on from a seek, looped, the counter wraps past the end.
    SeekMovieGraph(graph, 2800);
    ASSERT_EQ(PlayMovieGraph(graph, 1), 0);
    bool wrapped = false;
    int last = DrawAndCapture(graph).Counter();
    const DWORD start = GetTickCount();
    while (!wrapped && GetTickCount() - start < 2000) {
        const int frame = DrawAndCapture(graph).Counter();
        wrapped = frame < last;
        last = frame;
    }
    EXPECT_TRUE(wrapped);
    EXPECT_EQ(IsMovieGraphPlaying(graph), 1);
    EXPECT_EQ(StopMovieGraph(graph), 0);
    EXPECT_EQ(DrawAndCapture(graph).Counter(), 0);
    EXPECT_EQ(DeleteGraph(graph), 0);
    EXPECT_EQ(PlayMovieGraph(graph, 0), -1);
}

TEST_F(MovieWindow, FrameComesBackAfterADeviceReset)
{
    const int graph = LoadImageToGraph(DataPath("movie-pattern.ogv").c_str(), 0);
    ASSERT_NE(graph, -1);
    SeekMovieGraph(graph, 1000);
    EXPECT_EQ(DrawAndCapture(graph).Counter(), 30);
    // A forced mode change resets the device; the graph's textures are made
    // again and take the movie's current frame.
    ASSERT_EQ(SetScreenMode(640, 480, 32, 1, 0), 0);
    SelectDrawScreen(DRAWTARGET_BACK);
    EXPECT_EQ(DrawAndCapture(graph).Counter(), 30);
    SeekMovieGraph(graph, 2000);
    EXPECT_EQ(DrawAndCapture(graph).Counter(), 60);
}

TEST_F(MovieWindow, MovieFromAnArchive)
{
    // The archive stands in for the folder "packed".
    CreateDirectoryA(dir_.File("packed").c_str(), nullptr);
    ASSERT_TRUE(CopyFileA(DataPath("movie-pattern.ogv").c_str(), dir_.File("packed\\clip.ogv").c_str(), FALSE));
    std::string zrpack = std::string("Z:") + ZORVIK_ZRPACK_EXE;
    for (char& c : zrpack)
        if (c == '/') c = '\\';
    ASSERT_EQ(ZorvikTest::RunProcess("\"" + zrpack + "\" pack packed packed.zra -q", dir_.Path().c_str()), 0);
    DeleteFileA(dir_.File("packed\\clip.ogv").c_str());
    RemoveDirectoryA(dir_.File("packed").c_str());
    const int graph = LoadImageToGraph("packed\\clip.ogv", 0);
    ASSERT_NE(graph, -1);
    SeekMovieGraph(graph, 1000);
    EXPECT_EQ(DrawAndCapture(graph).Counter(), 30);
}

// What Wine's DirectShow renders here into the library's renderer filter.
TEST_F(MovieWindow, SystemFrameworkPlaysWhatItCan)
{
    const char* files[] = {"movie-rgb24.avi", "movie-yuy2.avi", "movie-mjpeg.avi", "movie-mpeg1.avi"};
    std::string played;
    for (const char* name : files) {
        SCOPED_TRACE(name);
        const int graph = LoadImageToGraph(DataPath(name).c_str(), 0);
        if (graph == -1) continue;
        played += std::string(played.empty() ? "" : " ") + name;
        int width = 0, height = 0;
        QueryGraphSize(graph, &width, &height);
        EXPECT_EQ(width, WIDTH);
        EXPECT_EQ(height, HEIGHT);
        EXPECT_EQ(DrawAndCapture(graph).Counter(), 0);
        EXPECT_EQ(GetMovieGraphLength(graph), 1000);
        EXPECT_EQ(SeekMovieGraph(graph, 500), 0);
        PlayMovieGraph(graph, 0);
        int last = 0;
        const DWORD start = GetTickCount();
        while (IsMovieGraphPlaying(graph) == 1 && GetTickCount() - start < 6000) {
            const int frame = DrawAndCapture(graph).Counter();
            EXPECT_GE(frame, last);
            last = frame;
        }
        EXPECT_EQ(IsMovieGraphPlaying(graph), 0);
        // The frames delivered up to the end are shown once more.
        last = DrawAndCapture(graph).Counter();
        EXPECT_GE(last, 25);
        DeleteGraph(graph);
    }
    RecordProperty("played", played);
    printf("system framework played: %s\n", played.c_str());
    // RGB and packed YUV through the renderer's own conversion, and coded
    // files through the framework's decoders. MPEG-1 comes in an AVI file:
    // Wine reads MPEG-1 system streams only with a demuxer these machines
    // lack, and with it reports 833 ms for this one second, from a first
    // frame half a second late.
    for (const char* name : {"movie-rgb24.avi", "movie-yuy2.avi", "movie-mjpeg.avi", "movie-mpeg1.avi"})
        EXPECT_NE(played.find(name), std::string::npos) << name;
}

// A seek or a stop of a framework movie took effect on the screen up to a
// few frames later: the next frame drawn is the new position's. After the
// end, the position stayed at the length through a seek or a looped play.
TEST_F(MovieWindow, SystemFrameworkSeekStopAndTellTakeEffectAtOnce)
{
    const int graph = LoadImageToGraph(DataPath("movie-rgb24.avi").c_str(), 0);
    ASSERT_NE(graph, -1);
    ASSERT_EQ(PlayMovieGraph(graph, 0), 0);
    for (const DWORD start = GetTickCount(); GetTickCount() - start < 300;) DrawAndCapture(graph);
    // Playing: the frame at 600 ms, or the one after it if it came meanwhile.
    ASSERT_EQ(SeekMovieGraph(graph, 600), 0);
    const int playing = DrawAndCapture(graph).Counter();
    EXPECT_GE(playing, 18);
    EXPECT_LE(playing, 19);
    ASSERT_EQ(PauseMovieGraph(graph), 0);
    ASSERT_EQ(SeekMovieGraph(graph, 300), 0);
    EXPECT_EQ(DrawAndCapture(graph).Counter(), 9);
    EXPECT_EQ(TellMovieGraph(graph), 300);
    ASSERT_EQ(StopMovieGraph(graph), 0);
    EXPECT_EQ(DrawAndCapture(graph).Counter(), 0);
    EXPECT_EQ(TellMovieGraph(graph), 0);

    // Played to its end, then sought and played again in a loop.
    ASSERT_EQ(SeekMovieGraph(graph, 800), 0);
    ASSERT_EQ(PlayMovieGraph(graph, 0), 0);
    for (const DWORD start = GetTickCount(); IsMovieGraphPlaying(graph) == 1 && GetTickCount() - start < 3000;)
        DrawAndCapture(graph);
    ASSERT_EQ(IsMovieGraphPlaying(graph), 0);
    EXPECT_EQ(TellMovieGraph(graph), 1000);
    ASSERT_EQ(SeekMovieGraph(graph, 500), 0);
    EXPECT_EQ(TellMovieGraph(graph), 500);
    EXPECT_EQ(DrawAndCapture(graph).Counter(), 15);
    ASSERT_EQ(SeekMovieGraph(graph, 1000), 0);
    ASSERT_EQ(PlayMovieGraph(graph, 1), 0);
    int lowest = 1000;
    for (const DWORD start = GetTickCount(); GetTickCount() - start < 500;) {
        DrawAndCapture(graph);
        lowest = std::min(lowest, TellMovieGraph(graph));
    }
    EXPECT_LT(lowest, 500);
    EXPECT_EQ(IsMovieGraphPlaying(graph), 1);
}

TEST_F(MovieWindow, NeitherImageNorMovieFails)
{
    const std::string bytes = "this is no image and no movie";
    FILE* file = fopen(dir_.File("junk.dat").c_str(), "wb");
    ASSERT_NE(file, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), file);
    fclose(file);
    EXPECT_EQ(LoadImageToGraph("junk.dat", 0), -1);
    EXPECT_EQ(LoadImageToGraph("missing.ogv", 0), -1);
    // An Ogg file whose first bytes are not "OggS" is not the library's own.
    std::string ogg = ReadFileBytes(DataPath("movie-pattern.ogv"));
    ogg[0] = 'X';
    file = fopen(dir_.File("broken.ogv").c_str(), "wb");
    fwrite(ogg.data(), 1, ogg.size(), file);
    fclose(file);
    EXPECT_EQ(LoadImageToGraph("broken.ogv", 0), -1);
    EndLibrary();
    // The load failure's text ends in a line end of its own before the one
    // WriteLogF adds, so the log is searched as bytes.
    const std::string log = ReadFileBytes(dir_.File("Log.txt"));
    EXPECT_NE(log.find("ムービーファイルオープン処理時にエラーが発生しました右記のグラフィックファイルのロードに失敗しました："),
              std::string::npos);
    EXPECT_NE(log.find("missing.ogv がありません"), std::string::npos);
}

} // namespace

// A desktop change while the program is in the background resumes its movies
// inside the pump: a movie with a sound track starts its sound there at once,
// and the pump goes on to the activation that follows.
TEST(MovieWindowMessages, DisplayChangeResumesASoundMovieInsideThePump)
{
    const char* flag = "ZORVIK_DISPLAY_CHANGE_MOVIE_CHILD";
    if (ZorvikTest::IsChildRun(flag)) {
        ScopedStartDirectory dir;
        ChangeWindowMode(1);
        if (InitLibrary() != 0) ExitProcess(3);
        const int graph = LoadImageToGraph(DataPath("movie-pattern.ogv").c_str(), 0);
        if (graph == -1 || PlayMovieGraph(graph, 0) != 0) ExitProcess(4);
        HWND window = WindowRecord.Window;
        PostMessageA(window, WM_ACTIVATE, WA_INACTIVE, 0); // pauses the movie
        PumpMessages();
        if (WindowRecord.Active != 0 || IsMovieGraphPlaying(graph) != 0) ExitProcess(5);
        PostMessageA(window, WM_DISPLAYCHANGE, 32, MAKELPARAM(1024, 768));
        PostMessageA(window, WM_ACTIVATE, WA_ACTIVE, 0);
        if (PumpMessages() != 0 || WindowRecord.Active != 1) ExitProcess(6);
        if (IsMovieGraphPlaying(graph) != 1) ExitProcess(7);
        DeleteGraph(graph);
        EndLibrary();
        ExitProcess(0);
    }
    EXPECT_EQ(ZorvikTest::RunSelfAsChild("MovieWindowMessages.DisplayChangeResumesASoundMovieInsideThePump", flag, 40000),
              0);
}
