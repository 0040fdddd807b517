// Graph handles and 2D drawing against Wine's Direct3D 9, and the same scenes
// in software mode (a child process with "d3d9.dll" hidden). After FlipScreen
// the back buffer is copied out through the hardware layer (with a device) or
// the window is read back with GDI (software mode).
#include "Windows/ZrWindow.h"

#include "ZrBaseImage.h"
#include "ZrGraphics.h"
#include "ZrGraphicsScreen.h"
#include "ZrSoftImage.h"

#include "PixelCompare.h"
#include "BlendModel.h"
#include "ImageFiles.h"
#include "WinTestSupport.h"

#include <Zorvik.h>

#include <gtest/gtest.h>

#include <windows.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

using namespace Zorvik;
using ZorvikTest::LogTextLines;
using ZorvikTest::ReadFileBytes;
using ZorvikTest::ScopedStartDirectory;

namespace {

const char SOFTWARE_FLAG[] = "ZORVIK_TEST_GRAPH_SOFTWARE";

struct Rgb {
    int r, g, b;
};

// The test pattern: every pixel of a graph has a colour that names its place.
Rgb PatternAt(int x, int y) { return {(x * 7 + 13) & 0xFF, (y * 5 + 40) & 0xFF, ((x + y) * 3 + 90) & 0xFF}; }

// A 24-bit BMP of colour(x, y).
std::string MakeBmp(int width, int height, const std::function<Rgb(int, int)>& colour)
{
    const int rowBytes = (width * 3 + 3) & ~3;
    std::string data(static_cast<size_t>(rowBytes) * height, '\0');
    for (int y = 0; y < height; ++y) {
        const size_t row = static_cast<size_t>(height - 1 - y) * rowBytes;
        for (int x = 0; x < width; ++x) {
            const Rgb c = colour(x, y);
            data[row + x * 3] = char(c.b);
            data[row + x * 3 + 1] = char(c.g);
            data[row + x * 3 + 2] = char(c.r);
        }
    }
    return ZorvikTest::MakeBmp(width, height, 24, 0, {}, data);
}

// An 8-bit BMP: index x + 16 y; the entries differ even at 5 and 6 bits per
// channel, so that a 16-bit screen still tells the key entry from the rest.
Rgb PaletteColour(int i) { return {(i & 7) * 32 + 16, ((i >> 3) & 7) * 32 + 8, (i >> 6) * 64 + 24}; }

std::string MakePaletteBmp()
{
    const int w = 16, h = 16;
    std::vector<uint32_t> table(256);
    for (int i = 0; i < 256; ++i) {
        const Rgb c = PaletteColour(i);
        table[i] = static_cast<uint32_t>(c.r) << 16 | static_cast<uint32_t>(c.g) << 8 | static_cast<uint32_t>(c.b);
    }
    std::string data(w * h, '\0');
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) data[(h - 1 - y) * w + x] = char(x + 16 * y);
    return ZorvikTest::MakeBmp(w, h, 8, 0, table, data, 256);
}

void WriteFile(const std::string& path, const std::string& bytes)
{
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

// The whole 640 x 480 client area as it is on the screen.
struct Capture {
    std::vector<uint32_t> pixels; // 0x00RRGGBB
    Rgb At(int x, int y) const
    {
        const uint32_t v = pixels[static_cast<size_t>(y) * 640 + x];
        return {int((v >> 16) & 0xFF), int((v >> 8) & 0xFF), int(v & 0xFF)};
    }
};

// With a device: the back buffer as the hardware layer copies it out (the
// copy swap effect keeps it after the present). In software mode: what GDI
// put into the window.
Capture CaptureClient() { return Capture{ZorvikTest::CaptureScreenPixels(640, 480)}; }

// The client area as the display shows it after the present. The window's
// first expose repaints it from its GDI surface, so the messages are let
// through and the frame presented again first. Empty when it could not be read.
Capture CaptureScreen()
{
    ZorvikTest::SettleWindow();
    if (FlipScreen() != 0) return Capture{};
    return Capture{ZorvikTest::CaptureClientArea(WindowRecord.Window, 640, 480)};
}

// Within 1 per channel of the formula; a 16-bit screen (5 and 6 bits per
// channel) holds colours only to within 8.
int Tolerance() { return GetGraphScreenBits() == 16 ? 8 : 1; }

// Alpha-blended pixels on a 16-bit screen: the source is held at 5 and 6
// bits a channel and so is the result, two roundings of up to 8 each.
int AlphaTolerance() { return GetGraphScreenBits() == 16 ? 12 : 1; }

uint32_t Packed(const Rgb& c) { return static_cast<uint32_t>(c.r) << 16 | static_cast<uint32_t>(c.g) << 8 | static_cast<uint32_t>(c.b); }

bool Near(const Rgb& a, const Rgb& b, int tolerance) { return ZorvikTest::ColorNear(Packed(a), Packed(b), tolerance); }

std::string Text(const Rgb& c) { return ZorvikTest::ColorText(Packed(c)); }

// Counts the pixels of a rectangle that differ from what the function says.
int CountMismatches(const Capture& cap, int left, int top, int right, int bottom,
                    const std::function<Rgb(int, int)>& expected, int tolerance, std::string* first)
{
    return ZorvikTest::CountMismatches(cap.pixels, 640, left, top, right, bottom,
                                       [&](int x, int y) { return Packed(expected(x, y)); }, tolerance, first);
}

// ---- Scenes, run with the device and again in software mode -------------------------

struct SceneCase {
    const char* name;
    void (*run)(const ScopedStartDirectory& dir);
};

void Present()
{
    ASSERT_EQ(FlipScreen(), 0);
}

void ClearTo(int r, int g, int b)
{
    ASSERT_EQ(SelectDrawScreen(DRAWTARGET_BACK), 0);
    ASSERT_EQ(SetBlendState(BLEND_NONE, 0), 0);
    ASSERT_EQ(SetBrightRGB(255, 255, 255), 0);
    ASSERT_EQ(SetClipArea(0, 0, 640, 480), 0);
    ASSERT_EQ(SetBackgroundColor(r, g, b), 0);
    ASSERT_EQ(ClearDrawArea(), 0);
}

void ScenePositions(const ScopedStartDirectory&)
{
    const int graph = LoadImageToGraph("pattern.bmp");
    ASSERT_GE(graph, 0);
    int w = 0, h = 0;
    ASSERT_EQ(QueryGraphSize(graph, &w, &h), 0);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 48);
    ClearTo(0, 0, 0);
    ASSERT_EQ(DrawGraphAt(100, 50, graph, 0), 0);
    ASSERT_EQ(DrawGraphAtF(300.25f, 200.25f, graph, 0), 0);
    ASSERT_EQ(DrawGraphAtF(450.75f, 300.75f, graph, 0), 0);
    ASSERT_EQ(DrawGraphMirror(100, 300, graph, 0), 0);
    Present();
    const Capture cap = CaptureClient();
    std::string first;
    auto scene = [](int x, int y) -> Rgb {
        if (x >= 100 && x < 164 && y >= 50 && y < 98) return PatternAt(x - 100, y - 50);
        // Vertices at 299.75: pixel 300's centre is inside and samples texel 0.
        if (x >= 300 && x < 364 && y >= 200 && y < 248) return PatternAt(x - 300, y - 200);
        // Vertices at 450.25: pixel 450's centre is outside, 451 samples texel 0.
        if (x >= 451 && x < 515 && y >= 301 && y < 349) return PatternAt(x - 451, y - 301);
        if (x >= 100 && x < 164 && y >= 300 && y < 348) return PatternAt(163 - x, y - 300);
        return {0, 0, 0};
    };
    EXPECT_EQ(CountMismatches(cap, 0, 0, 640, 480, scene, Tolerance(), &first), 0) << first;
    EXPECT_EQ(DeleteGraph(graph), 0);
}

void SceneBlendModes(const ScopedStartDirectory& dir)
{
    WriteFile(dir.File("solid.bmp"), MakeBmp(16, 16, [](int, int) { return Rgb{200, 100, 50}; }));
    const int graph = LoadImageToGraph("solid.bmp");
    ASSERT_GE(graph, 0);
    const Rgb bg = {40, 120, 240};
    struct Case {
        int mode, param;
        int (*formula)(int s, int d, int p);
    } cases[] = {
        {BLEND_NONE, 0, [](int s, int d, int p) { return ZorvikTest::BlendedChannel(BLEND_NONE, s, d, p); }},
        {BLEND_ALPHA, 128, [](int s, int d, int p) { return ZorvikTest::BlendedChannel(BLEND_ALPHA, s, d, p); }},
        {BLEND_ALPHA, 40, [](int s, int d, int p) { return ZorvikTest::BlendedChannel(BLEND_ALPHA, s, d, p); }},
        {BLEND_ADD, 100, [](int s, int d, int p) { return ZorvikTest::BlendedChannel(BLEND_ADD, s, d, p); }},
        {BLEND_ADD, 255, [](int s, int d, int p) { return ZorvikTest::BlendedChannel(BLEND_ADD, s, d, p); }},
        {BLEND_SUB, 200, [](int s, int d, int p) { return ZorvikTest::BlendedChannel(BLEND_SUB, s, d, p); }},
        {BLEND_SUB, 255, [](int s, int d, int p) { return ZorvikTest::BlendedChannel(BLEND_SUB, s, d, p); }},
        {BLEND_MUL, 255, [](int s, int d, int p) { return ZorvikTest::BlendedChannel(BLEND_MUL, s, d, p); }},
        // Rows past the public modes: complemented source, four-times source,
        // source scaled by the parameter, whitened source multiplied, plain add.
        {10, 100, [](int s, int d, int p) { return ((255 - s) * p + d * (255 - p) + 127) / 255; }},
        {12, 160, [](int s, int d, int p) { const int c = s * 4 > 255 ? 255 : s * 4; return (c * p + d * (255 - p) + 127) / 255; }},
        {13, 64, [](int s, int d, int p) { const int c = s * 4 > 255 ? 255 : s * 4; const int v = d + (c * p + 127) / 255; return v > 255 ? 255 : v; }},
        {18, 128, [](int s, int d, int p) { const int v = d + (s * p + 127) / 255; return v > 255 ? 255 : v; }},
        {11, 100, [](int s, int d, int p) { const int c = (s * p + 255 * (255 - p) + 127) / 255; return (d * c + 127) / 255; }},
        {15, 200, [](int s, int d, int p) { const int v = s + (d * (255 - p) + 127) / 255; return v > 255 ? 255 : v; }},
    };
    const int count = sizeof(cases) / sizeof(cases[0]);
    ClearTo(bg.r, bg.g, bg.b);
    for (int i = 0; i < count; ++i) {
        ASSERT_EQ(SetBlendState(cases[i].mode, cases[i].param), 0);
        ASSERT_EQ(DrawGraphAt(20 + i * 40, 100, graph, 0), 0);
    }
    ASSERT_EQ(SetBlendState(BLEND_NONE, 0), 0);
    Present();
    auto check = [&](const Capture& cap, const char* where) {
        const Rgb d = cap.At(5, 5); // the background as the screen holds it
        const int src[3] = {200, 100, 50};
        const int dst[3] = {d.r, d.g, d.b};
        for (int i = 0; i < count; ++i) {
            const Rgb got = cap.At(20 + i * 40 + 8, 108);
            const int want[3] = {cases[i].formula(src[0], dst[0], cases[i].param),
                                 cases[i].formula(src[1], dst[1], cases[i].param),
                                 cases[i].formula(src[2], dst[2], cases[i].param)};
            EXPECT_TRUE(Near(got, Rgb{want[0], want[1], want[2]}, Tolerance()))
                << where << ": mode " << cases[i].mode << " param " << cases[i].param << " got " << Text(got)
                << " want " << Text(Rgb{want[0], want[1], want[2]});
        }
    };
    check(CaptureClient(), IsHardwareGraphics() ? "back buffer" : "window");
    // The back buffer is read through the library, which flushes its own
    // batch on the way: what the present put on the screen must agree.
    if (IsHardwareGraphics()) {
        const Capture shown = CaptureScreen();
        ASSERT_FALSE(shown.pixels.empty()) << "the screen could not be read";
        EXPECT_TRUE(Near(shown.At(5, 5), Rgb{bg.r, bg.g, bg.b}, Tolerance())) << Text(shown.At(5, 5));
        check(shown, "screen");
    }
    EXPECT_EQ(DeleteGraph(graph), 0);
}

void SceneBrightAndClip(const ScopedStartDirectory&)
{
    const int graph = LoadImageToGraph("pattern.bmp");
    ASSERT_GE(graph, 0);
    ClearTo(0, 0, 0);
    ASSERT_EQ(SetBrightRGB(128, 255, 64), 0);
    ASSERT_EQ(DrawGraphAt(10, 10, graph, 0), 0);
    ASSERT_EQ(SetBrightRGB(255, 255, 255), 0);
    ASSERT_EQ(SetClipArea(220, 130, 200, 110), 0); // swapped: (200, 110) - (220, 130)
    ASSERT_EQ(DrawGraphAt(190, 100, graph, 0), 0);
    ASSERT_EQ(DrawFilledBox(0, 0, 640, 480, 255, 255, 255), 0);
    ASSERT_EQ(SetClipArea(0, 0, 640, 480), 0);
    ASSERT_EQ(DrawFilledBox(400, 300, 410, 305, 10, 200, 30), 0);
    Present();
    const Capture cap = CaptureClient();
    std::string first;
    auto scene = [](int x, int y) -> Rgb {
        if (x >= 10 && x < 74 && y >= 10 && y < 58) {
            const Rgb p = PatternAt(x - 10, y - 10);
            return {(p.r * 128 + 127) / 255, p.g, (p.b * 64 + 127) / 255};
        }
        if (x >= 200 && x < 220 && y >= 110 && y < 130) return {255, 255, 255}; // the box covers the graph
        if (x >= 400 && x < 410 && y >= 300 && y < 305) return {10, 200, 30};
        return {0, 0, 0};
    };
    EXPECT_EQ(CountMismatches(cap, 0, 0, 640, 480, scene, Tolerance(), &first), 0) << first;
    EXPECT_EQ(DeleteGraph(graph), 0);
}

void SceneLargeGraph(const ScopedStartDirectory& dir)
{
    WriteFile(dir.File("large.bmp"), MakeBmp(1500, 1000, PatternAt));
    ASSERT_EQ(SetMaxGraphTextureSize(512), 0);
    const int graph = LoadImageToGraph("large.bmp");
    ASSERT_EQ(SetMaxGraphTextureSize(0), 0);
    ASSERT_GE(graph, 0);
    if (IsHardwareGraphics()) EXPECT_EQ(GetGraphRecord(graph)->Store->PieceCount, 6);
    ClearTo(0, 0, 0);
    // Piece edges at graph x 512 and 1024, y 512: on the screen at 412, 924 and 312.
    ASSERT_EQ(DrawGraphAt(-100, -200, graph, 0), 0);
    Present();
    const Capture cap = CaptureClient();
    std::string first;
    EXPECT_EQ(CountMismatches(cap, 0, 0, 640, 480, [](int x, int y) { return PatternAt(x + 100, y + 200); },
                              Tolerance(), &first),
              0)
        << first;
    EXPECT_EQ(DeleteGraph(graph), 0);
}

void SceneDerived(const ScopedStartDirectory&)
{
    const int graph = LoadImageToGraph("pattern.bmp");
    ASSERT_GE(graph, 0);
    const int derived = DeriveGraph(10, 5, 20, 30, graph);
    ASSERT_GE(derived, 0);
    const int derived2 = DeriveGraph(4, 4, 100, 100, derived); // cut to 16 x 26
    ASSERT_GE(derived2, 0);
    int w = 0, h = 0;
    ASSERT_EQ(QueryGraphSize(derived2, &w, &h), 0);
    EXPECT_EQ(w, 16);
    EXPECT_EQ(h, 26);
    // The source goes first; its textures stay for the derived graphs.
    ASSERT_EQ(DeleteGraph(graph), 0);
    ClearTo(0, 0, 0);
    ASSERT_EQ(DrawGraphAt(200, 100, derived, 0), 0);
    ASSERT_EQ(DrawGraphAt(300, 100, derived2, 0), 0);
    ASSERT_EQ(DrawGraphRect(400, 100, 2, 3, 10, 10, derived, 0, 0), 0);
    Present();
    const Capture cap = CaptureClient();
    std::string first;
    auto scene = [](int x, int y) -> Rgb {
        if (x >= 200 && x < 220 && y >= 100 && y < 130) return PatternAt(x - 200 + 10, y - 100 + 5);
        if (x >= 300 && x < 316 && y >= 100 && y < 126) return PatternAt(x - 300 + 14, y - 100 + 9);
        if (x >= 400 && x < 410 && y >= 100 && y < 110) return PatternAt(x - 400 + 12, y - 100 + 8);
        return {0, 0, 0};
    };
    EXPECT_EQ(CountMismatches(cap, 0, 0, 640, 480, scene, Tolerance(), &first), 0) << first;
    EXPECT_EQ(DeleteGraph(derived), 0);
    EXPECT_EQ(DeleteGraph(derived2), 0);
}

void SceneBadInput(const ScopedStartDirectory& dir)
{
    EXPECT_EQ(LoadImageToGraph("missing.bmp"), -1);
    const int graph = LoadImageToGraph("pattern.bmp");
    ASSERT_GE(graph, 0);
    ASSERT_EQ(DeleteGraph(graph), 0);
    ClearTo(10, 20, 30);
    EXPECT_EQ(DrawGraphAt(0, 0, -1, 0), -1);
    EXPECT_EQ(DrawGraphAt(0, 0, graph, 0), -1);
    const int soft = MakeSoftImage(4, 4);
    ASSERT_GE(soft, 0);
    EXPECT_EQ(DrawGraphAt(0, 0, soft, 0), -1);
    EXPECT_EQ(DeleteSoftImage(soft), 0);
    Present();
    const Capture cap = CaptureClient();
    std::string first;
    EXPECT_EQ(CountMismatches(cap, 0, 0, 640, 480, [](int, int) { return Rgb{10, 20, 30}; }, Tolerance(), &first), 0)
        << first;
    EndLibrary();
    const std::vector<std::string> lines = LogTextLines(ReadFileBytes(dir.File("Log.txt")));
    const std::string expected = "画像ファイル " + dir.File("missing.bmp") + " がありません";
    bool found = false;
    for (const std::string& line : lines) found = found || line.find(expected) != std::string::npos;
    std::string all;
    for (const std::string& line : lines)
        if (line.find("missing") != std::string::npos || line.find(".bmp") != std::string::npos) all += line + "\n";
    EXPECT_TRUE(found) << expected << "\nlines naming files:\n" << all << lines.size();
}

// A forced device reset refills graphs from a file, a file image in memory
// and a base image (a soft image's copy).
void SceneDeviceReset(const ScopedStartDirectory& dir)
{
    if (!IsHardwareGraphics()) return; // software images survive a mode change as they are
    const int fromFile = LoadImageToGraph("pattern.bmp");
    const std::string bytes = MakeBmp(32, 24, [](int x, int y) { return PatternAt(x + 5, y + 9); });
    const int fromMemory = CreateGraphFromMem(bytes.data(), static_cast<int>(bytes.size()));
    WriteFile(dir.File("soft.bmp"), MakeBmp(20, 20, [](int x, int y) { return PatternAt(y, x); }));
    const int soft = LoadSoftImage("soft.bmp");
    ASSERT_GE(soft, 0);
    const int fromImage = CreateGraphFromSoftImage(soft);
    ASSERT_EQ(DeleteSoftImage(soft), 0);
    ASSERT_GE(fromFile, 0);
    ASSERT_GE(fromMemory, 0);
    ASSERT_GE(fromImage, 0);
    const int derived = DeriveGraph(16, 8, 16, 16, fromFile);
    ASSERT_GE(derived, 0);

    ASSERT_EQ(SetScreenMode(-1, -1, -1, 1, -1), 0); // forced: the device is rebuilt
    ClearTo(0, 0, 0);
    ASSERT_EQ(DrawGraphAt(10, 10, fromFile, 0), 0);
    ASSERT_EQ(DrawGraphAt(100, 10, fromMemory, 0), 0);
    ASSERT_EQ(DrawGraphAt(200, 10, fromImage, 0), 0);
    ASSERT_EQ(DrawGraphAt(300, 10, derived, 0), 0);
    Present();
    const Capture cap = CaptureClient();
    std::string first;
    auto scene = [](int x, int y) -> Rgb {
        if (x >= 10 && x < 74 && y >= 10 && y < 58) return PatternAt(x - 10, y - 10);
        if (x >= 100 && x < 132 && y >= 10 && y < 34) return PatternAt(x - 100 + 5, y - 10 + 9);
        if (x >= 200 && x < 220 && y >= 10 && y < 30) return PatternAt(y - 10, x - 200);
        if (x >= 300 && x < 316 && y >= 10 && y < 26) return PatternAt(x - 300 + 16, y - 10 + 8);
        return {0, 0, 0};
    };
    EXPECT_EQ(CountMismatches(cap, 0, 0, 640, 480, scene, Tolerance(), &first), 0) << first;
    EndLibrary();
    const std::vector<std::string> lines = LogTextLines(ReadFileBytes(dir.File("Log.txt")));
    size_t restoring = lines.size(), done = lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find("グラフィックを復帰します") != std::string::npos) restoring = i;
        if (lines[i].find("グラフィックの復帰が完了しました") != std::string::npos) done = i;
    }
    EXPECT_LT(restoring, done);
    EXPECT_LT(done, lines.size());
}

// Queued loads come back at once; the pump finishes them on the main thread.
void SceneQueuedLoad(const ScopedStartDirectory&)
{
    ASSERT_EQ(SetUseASyncLoadFlag(1), 0);
    const int graph = LoadImageToGraph("pattern.bmp");
    const int missing = LoadImageToGraph("missing.bmp");
    ASSERT_EQ(SetUseASyncLoadFlag(0), 0);
    ASSERT_GE(graph, 0);
    ASSERT_GE(missing, 0);
    int w = 0, h = 0;
    // The failed job ends its count first, then has the main thread delete its handle.
    for (int i = 0; i < 500 && (IsHandleLoading(graph) == 1 || IsHandleLoading(missing) != -1); ++i) {
        ASSERT_EQ(PumpMessages(), 0);
        Sleep(2);
    }
    ASSERT_EQ(IsHandleLoading(graph), 0);
    EXPECT_EQ(IsHandleLoading(missing), -1); // the failed load took its handle with it
    ASSERT_EQ(QueryGraphSize(graph, &w, &h), 0);
    EXPECT_EQ(w, 64);
    ClearTo(0, 0, 0);
    ASSERT_EQ(DrawGraphAt(50, 60, graph, 0), 0);
    Present();
    const Capture cap = CaptureClient();
    std::string first;
    auto scene = [](int x, int y) -> Rgb {
        if (x >= 50 && x < 114 && y >= 60 && y < 108) return PatternAt(x - 50, y - 60);
        return {0, 0, 0};
    };
    EXPECT_EQ(CountMismatches(cap, 0, 0, 640, 480, scene, Tolerance(), &first), 0) << first;
}

// Stretched, free quads, polygons and a translucent box.
void SceneShapes(const ScopedStartDirectory&)
{
    const int graph = LoadImageToGraph("pattern.bmp");
    ASSERT_GE(graph, 0);
    ClearTo(0, 0, 0);
    ASSERT_EQ(DrawGraphStretch(20, 20, 148, 116, graph, 0), 0);
    ASSERT_EQ(DrawGraphQuad(200, 20, 264, 20, 264, 68, 200, 68, graph, 0), 0);
    const GRAPH_POLYGON_VERTEX polygon[6] = {
        {300, 20, 0, 0}, {364, 20, 1, 0}, {300, 68, 0, 1}, {364, 68, 1, 1}, {300, 68, 0, 1}, {364, 20, 1, 0},
    };
    ASSERT_EQ(DrawGraphPolygon(polygon, 6, graph, 0), 0);
    EXPECT_EQ(DrawGraphPolygon(polygon, 5, graph, 0), -1);
    ASSERT_EQ(SetBlendState(BLEND_ALPHA, 128), 0);
    ASSERT_EQ(DrawFilledBox(400, 20, 440, 60, 255, 0, 0), 0);
    ASSERT_EQ(SetBlendState(BLEND_NONE, 0), 0);
    Present();
    const Capture cap = CaptureClient();
    std::string first;
    auto scene = [](int x, int y) -> Rgb {
        // Twice the size: pixel centres 20.5, 21.5 fall on texel 0, and so on.
        if (x >= 20 && x < 148 && y >= 20 && y < 116) return PatternAt((x - 20) / 2, (y - 20) / 2);
        if (x >= 200 && x < 264 && y >= 20 && y < 68) return PatternAt(x - 200, y - 20);
        if (x >= 300 && x < 364 && y >= 20 && y < 68) return PatternAt(x - 300, y - 20);
        if (x >= 400 && x < 440 && y >= 20 && y < 60) return {128, 0, 0};
        return {0, 0, 0};
    };
    EXPECT_EQ(CountMismatches(cap, 0, 0, 640, 480, scene, Tolerance(), &first), 0) << first;
}

// Drawing into a drawable graph, then the graph onto the screen.
void SceneRenderTarget(const ScopedStartDirectory& dir)
{
    WriteFile(dir.File("solid.bmp"), MakeBmp(16, 16, [](int, int) { return Rgb{200, 100, 50}; }));
    const int solid = LoadImageToGraph("solid.bmp");
    ASSERT_EQ(SetDrawValidGraphCreateFlag(1), 0);
    const int target = LoadImageToGraph("pattern.bmp");
    ASSERT_EQ(SetDrawValidGraphCreateFlag(0), 0);
    ASSERT_GE(solid, 0);
    ASSERT_GE(target, 0);
    // Only a device needs render-target textures; every software graph can be drawn into.
    if (IsHardwareGraphics()) EXPECT_EQ(SelectDrawScreen(solid), -1);
    ASSERT_EQ(SelectDrawScreen(target), 0);
    int w = 0, h = 0;
    ASSERT_EQ(QueryGraphSize(target, &w, &h), 0);
    ASSERT_EQ(SetBackgroundColor(0, 0, 255), 0);
    ASSERT_EQ(ClearDrawArea(), 0);
    ASSERT_EQ(DrawGraphAt(10, 10, solid, 0), 0);
    ClearTo(0, 0, 0);
    ASSERT_EQ(DrawGraphAt(100, 100, target, 0), 0);
    Present();
    const Capture cap = CaptureClient();
    std::string first;
    auto scene = [](int x, int y) -> Rgb {
        if (x >= 110 && x < 126 && y >= 110 && y < 126) return {200, 100, 50};
        if (x >= 100 && x < 164 && y >= 100 && y < 148) return {0, 0, 255};
        return {0, 0, 0};
    };
    EXPECT_EQ(CountMismatches(cap, 0, 0, 640, 480, scene, Tolerance(), &first), 0) << first;
    // Deleting the current target falls back to the front screen.
    ASSERT_EQ(SelectDrawScreen(target), 0);
    ASSERT_EQ(DeleteGraph(target), 0);
    EXPECT_EQ(GraphDrawState.Target[0], DRAWTARGET_FRONT);
}

// The transparent colour: skipped by transparent draws, drawn by the others.
void SceneTransparency(const ScopedStartDirectory& dir)
{
    auto keyed = [](int x, int y) { return (x / 4 + y / 4) % 2 == 0 ? Rgb{255, 0, 255} : PatternAt(x, y); };
    WriteFile(dir.File("keyed.bmp"), MakeBmp(32, 32, keyed));
    ASSERT_EQ(SetTransColor(255, 0, 255), 0);
    const int graph = LoadImageToGraph("keyed.bmp");
    ASSERT_EQ(SetTransColor(0, 0, 0), 0);
    ASSERT_GE(graph, 0);
    ClearTo(0, 0, 200);
    ASSERT_EQ(DrawGraphAt(50, 50, graph, 1), 0);
    ASSERT_EQ(DrawGraphAt(150, 50, graph, 0), 0);
    ASSERT_EQ(SetBlendState(BLEND_ALPHA, 255), 0);
    ASSERT_EQ(DrawGraphAt(250, 50, graph, 1), 0);
    ASSERT_EQ(SetBlendState(BLEND_NONE, 0), 0);
    Present();
    const Capture cap = CaptureClient();
    std::string first;
    auto scene = [&](int x, int y) -> Rgb {
        if (y >= 50 && y < 82) {
            if ((x >= 50 && x < 82) || (x >= 250 && x < 282)) {
                const int gx = x < 100 ? x - 50 : x - 250;
                const Rgb c = keyed(gx, y - 50);
                return c.r == 255 && c.g == 0 && c.b == 255 ? Rgb{0, 0, 200} : c;
            }
            if (x >= 150 && x < 182) return keyed(x - 150, y - 50);
        }
        return {0, 0, 200};
    };
    EXPECT_EQ(CountMismatches(cap, 0, 0, 640, 480, scene, Tolerance(), &first), 0) << first;
}

// A palette image, drawn whole and with its key colour (entry 37) left out.
void ScenePalette(const ScopedStartDirectory& dir)
{
    WriteFile(dir.File("palette.bmp"), MakePaletteBmp());
    const Rgb key = PaletteColour(37);
    ASSERT_EQ(SetTransColor(key.r, key.g, key.b), 0);
    const int graph = LoadImageToGraph("palette.bmp");
    ASSERT_EQ(SetTransColor(0, 0, 0), 0);
    ASSERT_GE(graph, 0);
    ClearTo(1, 2, 3);
    ASSERT_EQ(DrawGraphAt(10, 10, graph, 0), 0);
    ASSERT_EQ(DrawGraphAt(40, 10, graph, 1), 0);
    Present();
    const Capture cap = CaptureClient();
    std::string first;
    auto scene = [](int x, int y) -> Rgb {
        if (y >= 10 && y < 26 && x >= 10 && x < 26) return PaletteColour(x - 10 + 16 * (y - 10));
        if (y >= 10 && y < 26 && x >= 40 && x < 56) {
            const int index = x - 40 + 16 * (y - 10);
            return index == 37 ? Rgb{1, 2, 3} : PaletteColour(index);
        }
        return {1, 2, 3};
    };
    EXPECT_EQ(CountMismatches(cap, 0, 0, 640, 480, scene, Tolerance(), &first), 0) << first;
}

// ---- Image files the scenes write -------------------------------------------------

struct Lcg {
    uint32_t state;
    uint32_t Next()
    {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
};

// A DDS file of DXT1, DXT3 or DXT5 blocks (random, from the seed); opaque:
// DXT1 blocks in their four-colour form only. Levels of at least 4 x 4.
std::string MakeDds(int kind, int width, int height, int mips, int cube, uint32_t seed, int opaque)
{
    std::string file(128, '\0');
    auto put32 = [&](size_t at, uint32_t v) { for (int k = 0; k < 4; ++k) file[at + k] = char((v >> (8 * k)) & 0xFF); };
    memcpy(&file[0], "DDS ", 4);
    put32(4, 124);
    put32(8, 0x1 | 0x2 | 0x4 | 0x1000 | (mips > 1 ? 0x20000u : 0u));
    put32(12, static_cast<uint32_t>(height));
    put32(16, static_cast<uint32_t>(width));
    put32(28, static_cast<uint32_t>(mips > 1 ? mips : 0));
    put32(76, 32);
    put32(80, 0x4); // DDPF_FOURCC
    memcpy(&file[84], kind == 1 ? "DXT1" : kind == 3 ? "DXT3" : "DXT5", 4);
    put32(108, 0x1000 | (mips > 1 ? 0x400008u : 0u) | (cube ? 0x8u : 0u));
    put32(112, cube ? 0x200u | 0xFC00u : 0u);
    Lcg random = {seed};
    const int blockBytes = kind == 1 ? 8 : 16;
    for (int face = 0; face < (cube ? 6 : 1); ++face)
        for (int level = 0, w = width, h = height; level < (mips > 1 ? mips : 1); ++level, w /= 2, h /= 2)
            for (int b = 0; b < (w / 4) * (h / 4); ++b) {
                std::string block(static_cast<size_t>(blockBytes), '\0');
                for (char& c : block) c = char(random.Next() & 0xFF);
                if (opaque) {
                    // Colour 0 above colour 1: the four-colour form.
                    uint16_t c0 = static_cast<uint16_t>((uint8_t)block[0] | (uint8_t)block[1] << 8);
                    uint16_t c1 = static_cast<uint16_t>((uint8_t)block[2] | (uint8_t)block[3] << 8);
                    if (c0 == c1) c0 = static_cast<uint16_t>(c1 ^ 0x8000);
                    if (c0 < c1) std::swap(c0, c1);
                    block[0] = char(c0 & 0xFF), block[1] = char(c0 >> 8), block[2] = char(c1 & 0xFF), block[3] = char(c1 >> 8);
                }
                file += block;
            }
    return file;
}

// An uncompressed RGBA TIFF, 8 bits a sample, the alpha sample declared by
// extraSamples (1 associated, 2 unassociated); tile 0: one strip.
std::string MakeTiff(int width, int height, int tile, int extraSamples, const std::function<uint32_t(int, int)>& rgba)
{
    const int across = tile ? (width + tile - 1) / tile : 1, down = tile ? (height + tile - 1) / tile : 1;
    const int blockW = tile ? tile : width, blockH = tile ? tile : height;
    const uint32_t blockBytes = static_cast<uint32_t>(blockW * blockH * 4);
    std::vector<uint32_t> offsets(static_cast<size_t>(across * down)), counts(offsets.size(), blockBytes);
    for (size_t i = 0; i < offsets.size(); ++i) offsets[i] = static_cast<uint32_t>(i * blockBytes);
    std::vector<ZorvikTest::TiffEntry> entries = {{256, 4, {static_cast<uint32_t>(width)}}, {257, 4, {static_cast<uint32_t>(height)}},
                                                  {258, 3, {8, 8, 8, 8}}, {259, 3, {1}}, {262, 3, {2}}};
    if (!tile) entries.push_back({273, 4, offsets});
    entries.push_back({277, 3, {4}});
    if (!tile) entries.push_back({278, 4, {static_cast<uint32_t>(height)}}), entries.push_back({279, 4, counts});
    entries.push_back({284, 3, {1}});
    if (tile) {
        entries.push_back({322, 3, {static_cast<uint32_t>(tile)}});
        entries.push_back({323, 3, {static_cast<uint32_t>(tile)}});
        entries.push_back({324, 4, offsets});
        entries.push_back({325, 4, counts});
    }
    entries.push_back({338, 3, {static_cast<uint32_t>(extraSamples)}});
    std::string pixels(offsets.size() * blockBytes, '\0');
    for (int t = 0; t < across * down; ++t)
        for (int y = 0; y < blockH; ++y)
            for (int x = 0; x < blockW; ++x) {
                const int px = (t % across) * blockW + x, py = (t / across) * blockH + y;
                const uint32_t v = px < width && py < height ? rgba(px, py) : 0;
                ZorvikTest::Put32(pixels, offsets[t] + (static_cast<size_t>(y) * blockW + x) * 4, v); // r, g, b, a in that byte order
            }
    return ZorvikTest::MakeTiff(entries, pixels);
}

Rgb Blend(const Rgb& s, int a, const Rgb& d)
{
    return {(s.r * a + d.r * (255 - a) + 127) / 255, (s.g * a + d.g * (255 - a) + 127) / 255,
            (s.b * a + d.b * (255 - a) + 127) / 255};
}

// DDS DXT1, DXT3 and DXT5 files drawn through LoadImageToGraph + DrawGraphAt
// at the default settings match the library's decode of the same blocks: on
// the device's block textures, again through the plain formats a device
// without them falls back to, and in software mode.
void SceneDdsBlocks(const ScopedStartDirectory& dir)
{
    struct Case {
        const char* name;
        int kind, mips, cube, opaque;
    };
    const Case cases[] = {{"dxt1.dds", 1, 1, 0, 1}, {"dxt1a.dds", 1, 1, 0, 0}, {"dxt3.dds", 3, 1, 0, 0},
                          {"dxt5.dds", 5, 1, 0, 0}, {"dxt5mips.dds", 5, 3, 0, 0}, {"cube.dds", 1, 2, 1, 0}};
    const int count = sizeof(cases) / sizeof(cases[0]);
    std::vector<std::vector<uint32_t>> decoded(count); // ARGB of the top level of face 0
    for (int i = 0; i < count; ++i) {
        const Case& c = cases[i];
        const std::string bytes = MakeDds(c.kind, 16, 16, c.mips, c.cube, 77u + i, c.opaque);
        WriteFile(dir.File(c.name), bytes);
        const int soft = LoadSoftImageFromMemory(bytes.data(), static_cast<int>(bytes.size()));
        ASSERT_GE(soft, 0) << c.name;
        BaseImage copy;
        ASSERT_EQ(CopyDecodedImage(GetSoftImageBaseImage(soft), &copy), 0);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) decoded[i].push_back(GetPixelFullColor(&copy, x, y));
        ReleaseImage(&copy);
        DeleteSoftImage(soft);
    }
    const Rgb bg = {40, 120, 240};
    for (int pass = 0; pass < (IsHardwareGraphics() ? 2 : 1); ++pass) {
        if (pass == 1) {
            // No block formats on this device: the table's own fallbacks.
            GraphicsSystem.texFormats.formats[TEXFMT_DXT1] = GraphicsSystem.texFormats.formats[TEXFMT_ALPHATEST_RGB16];
            for (int k = TEXFMT_DXT2; k <= TEXFMT_DXT5; ++k)
                GraphicsSystem.texFormats.formats[k] = GraphicsSystem.texFormats.formats[TEXFMT_ALPHA_RGB32];
        }
        ClearTo(bg.r, bg.g, bg.b);
        for (int i = 0; i < count; ++i) {
            const int graph = LoadImageToGraph(cases[i].name, 0);
            ASSERT_GE(graph, 0) << cases[i].name << " pass " << pass;
            // A cube map drawn in 2D shows its first face.
            ASSERT_EQ(DrawGraphAt(20 + i * 30, 40, graph, cases[i].opaque ? 0 : 1), 0);
            ASSERT_EQ(DeleteGraph(graph), 0);
        }
        Present();
        const Capture cap = CaptureClient();
        const Rgb screenBg = cap.At(5, 5); // the background as the screen holds it
        for (int i = 0; i < count; ++i) {
            std::string first;
            auto want = [&](int x, int y) -> Rgb {
                if (x < 20 + i * 30 || x >= 36 + i * 30 || y < 40 || y >= 56) return screenBg;
                const uint32_t v = decoded[i][static_cast<size_t>(y - 40) * 16 + (x - 20 - i * 30)];
                const Rgb s = {int((v >> 16) & 0xFF), int((v >> 8) & 0xFF), int(v & 0xFF)};
                return cases[i].opaque ? s : Blend(s, int(v >> 24), screenBg);
            };
            // The device's own block decoder rounds interpolated colours up to
            // two steps from ours; DXT1's fallback is a 16-bit format.
            int tolerance = AlphaTolerance();
            if (IsHardwareGraphics()) tolerance = pass == 0 ? 2 : cases[i].kind == 1 ? 8 : 1;
            EXPECT_EQ(CountMismatches(cap, 16 + i * 30, 36, 40 + i * 30, 60, want, tolerance, &first), 0)
                << cases[i].name << " pass " << pass << " " << first;
        }
    }
}

// TIFF alpha as declared, over a known background: unassociated (stripped
// and tiled files) and associated alpha both draw as straight alpha.
void SceneTiffAlpha(const ScopedStartDirectory& dir)
{
    auto colour = [](int x, int y) { return PatternAt(x, y); };
    auto alpha = [](int x, int y) { return (x * 16 + y * 7) & 0xFF; };
    auto straight = [&](int x, int y) -> uint32_t {
        const Rgb c = colour(x, y);
        return uint32_t(c.r) | uint32_t(c.g) << 8 | uint32_t(c.b) << 16 | uint32_t(alpha(x, y)) << 24;
    };
    auto associated = [&](int x, int y) -> uint32_t {
        const Rgb c = colour(x, y);
        const int a = alpha(x, y);
        return uint32_t((c.r * a + 127) / 255) | uint32_t((c.g * a + 127) / 255) << 8 |
               uint32_t((c.b * a + 127) / 255) << 16 | uint32_t(a) << 24;
    };
    WriteFile(dir.File("straight.tif"), MakeTiff(32, 32, 0, 2, straight));
    WriteFile(dir.File("tiled.tif"), MakeTiff(32, 32, 16, 2, straight));
    WriteFile(dir.File("premultiplied.tif"), MakeTiff(32, 32, 0, 1, associated));
    const char* names[] = {"straight.tif", "tiled.tif", "premultiplied.tif"};
    const Rgb bg = {40, 120, 240};
    ClearTo(bg.r, bg.g, bg.b);
    for (int i = 0; i < 3; ++i) {
        const int graph = LoadImageToGraph(names[i], 0);
        ASSERT_GE(graph, 0) << names[i];
        ASSERT_EQ(DrawGraphAt(50 + i * 50, 50, graph, 1), 0);
    }
    Present();
    const Capture cap = CaptureClient();
    const Rgb screenBg = cap.At(5, 5); // the background as the screen holds it
    for (int i = 0; i < 3; ++i) {
        std::string first;
        auto want = [&](int x, int y) -> Rgb {
            const int gx = x - 50 - i * 50, gy = y - 50;
            if (gx < 0 || gx >= 32 || gy < 0 || gy >= 32) return screenBg;
            return Blend(colour(gx, gy), alpha(gx, gy), screenBg);
        };
        // Associated alpha keeps colours only to a step of 255 / alpha: one more.
        EXPECT_EQ(CountMismatches(cap, 45 + i * 50, 45, 87 + i * 50, 87, want, AlphaTolerance() + (i == 2 ? 1 : 0), &first), 0)
            << names[i] << " " << first;
    }
}

// Draw Z reaches the device's depth test: a farther draw stays behind a nearer one.
void SceneDrawZ(const ScopedStartDirectory& dir)
{
    WriteFile(dir.File("red.bmp"), MakeBmp(16, 16, [](int, int) { return Rgb{255, 0, 0}; }));
    WriteFile(dir.File("green.bmp"), MakeBmp(16, 16, [](int, int) { return Rgb{0, 255, 0}; }));
    const int red = LoadImageToGraph("red.bmp"), green = LoadImageToGraph("green.bmp");
    ASSERT_GE(red, 0);
    ASSERT_GE(green, 0);
    ClearTo(0, 0, 0);
    ASSERT_EQ(SetDrawZ(0.1f), 0);
    ASSERT_EQ(DrawGraphAt(100, 100, red, 0), 0);
    ASSERT_EQ(SetDrawZ(0.5f), 0);
    ASSERT_EQ(DrawGraphAt(108, 108, green, 0), 0);
    ASSERT_EQ(SetDrawZ(0.2f), 0);
    EXPECT_EQ(SetDrawZ(1.5f), -1);
    Present();
    const Capture cap = CaptureClient();
    std::string first;
    auto scene = [](int x, int y) -> Rgb {
        if (x >= 100 && x < 116 && y >= 100 && y < 116) return {255, 0, 0};
        if (x >= 108 && x < 124 && y >= 108 && y < 124) return {0, 255, 0};
        return {0, 0, 0};
    };
    EXPECT_EQ(CountMismatches(cap, 90, 90, 130, 130, scene, Tolerance(), &first), 0) << first;
}

// A forced mode change and a lost device rebuilt while a graph is the draw
// target with a clip area: the next draws land on the graph, clipped, and
// the new device's back buffer starts in the background colour.
void SceneTargetAcrossReset(const ScopedStartDirectory&)
{
    ASSERT_EQ(SetDrawValidGraphCreateFlag(1), 0);
    const int target = LoadImageToGraph("pattern.bmp");
    ASSERT_EQ(SetDrawValidGraphCreateFlag(0), 0);
    ASSERT_GE(target, 0);
    const Rgb bg = {30, 60, 90};
    for (int kind = 0; kind < 2; ++kind) {
        ASSERT_EQ(SelectDrawScreen(target), 0);
        ASSERT_EQ(SetClipArea(10, 10, 30, 20), 0);
        ASSERT_EQ(SetBackgroundColor(bg.r, bg.g, bg.b), 0);
        if (kind == 0) {
            ASSERT_EQ(SetScreenMode(-1, -1, -1, 1, -1), 0);
        } else {
            GraphicsSystem.deviceLost = 1;
            ASSERT_EQ(RestoreGraphicsScreen(), 0);
        }
        EXPECT_EQ(GraphDrawState.Target[0], target);
        ASSERT_EQ(DrawFilledBox(0, 0, 64, 48, 255, 0, 0), 0);
        ASSERT_EQ(SelectDrawScreen(DRAWTARGET_BACK), 0);
        ASSERT_EQ(DrawGraphAt(100, 100, target, 0), 0);
        Present();
        const Capture cap = CaptureClient();
        std::string first;
        auto scene = [&](int x, int y) -> Rgb {
            if (x < 100 || x >= 164 || y < 100 || y >= 148) return bg;
            if (x >= 110 && x < 130 && y >= 110 && y < 120) return {255, 0, 0};
            return PatternAt(x - 100, y - 100);
        };
        EXPECT_EQ(CountMismatches(cap, 0, 0, 640, 480, scene, Tolerance(), &first), 0) << "kind " << kind << " " << first;
    }
}

// Masked draws: the mask screen keeps a drawn mask's pixels out (in), a
// blended draw still blends with what the screen held.
void SceneMasked(const ScopedStartDirectory& dir)
{
    WriteFile(dir.File("solid.bmp"), MakeBmp(48, 48, [](int, int) { return Rgb{200, 100, 50}; }));
    const int pattern = LoadImageToGraph("pattern.bmp"), solid = LoadImageToGraph("solid.bmp");
    ASSERT_GE(pattern, 0);
    ASSERT_GE(solid, 0);
    ClearTo(10, 20, 30);
    ASSERT_EQ(CreateMaskScreen(), 0);
    ASSERT_EQ(FillMaskScreen(0), 0);
    const int mask = MakeMask(32, 16);
    ASSERT_GE(mask, 0);
    ASSERT_EQ(FillMask(0, 0, 32, 16, mask, 1), 0);
    ASSERT_EQ(DrawMask(110, 60, mask, DRAWMASK_COPY), 0);
    ASSERT_EQ(DrawMask(310, 60, mask, DRAWMASK_COPY), 0);
    ASSERT_EQ(DrawMask(110, 260, mask, DRAWMASK_COPY), 0);
    ASSERT_EQ(DrawGraphAt(100, 50, pattern, 0), 0);
    ASSERT_EQ(SetBlendState(BLEND_ALPHA, 128), 0);
    ASSERT_EQ(DrawGraphAt(300, 50, solid, 0), 0);
    ASSERT_EQ(SetBlendState(BLEND_NONE, 0), 0);
    ASSERT_EQ(SetMaskReverseEffectFlag(1), 0);
    ASSERT_EQ(DrawGraphAt(100, 250, pattern, 0), 0);
    ASSERT_EQ(SetMaskReverseEffectFlag(0), 0);
    ASSERT_EQ(DeleteMaskScreen(), 0);
    ASSERT_EQ(DeleteMask(mask), 0);
    Present();
    const Capture cap = CaptureClient();
    const Rgb bg = cap.At(5, 5);
    std::string first;
    auto inMask = [](int x, int y, int left, int top) { return x >= left && x < left + 32 && y >= top && y < top + 16; };
    auto scene = [&](int x, int y) -> Rgb {
        if (x >= 100 && x < 164 && y >= 50 && y < 98) return inMask(x, y, 110, 60) ? bg : PatternAt(x - 100, y - 50);
        if (x >= 300 && x < 348 && y >= 50 && y < 98) return inMask(x, y, 310, 60) ? bg : Blend({200, 100, 50}, 128, bg);
        if (inMask(x, y, 110, 260)) return PatternAt(x - 100, y - 250);
        return bg;
    };
    EXPECT_EQ(CountMismatches(cap, 0, 0, 640, 480, scene, AlphaTolerance(), &first), 0) << first;
}

// A blend graph (a grey ramp) wipes a graph in: the same alphas on the
// device and in software.
void SceneBlendGraph(const ScopedStartDirectory& dir)
{
    WriteFile(dir.File("ramp.bmp"), MakeBmp(64, 16, [](int x, int) { return Rgb{x * 4, x * 4, x * 4}; }));
    WriteFile(dir.File("solid.bmp"), MakeBmp(64, 16, [](int, int) { return Rgb{200, 100, 50}; }));
    ASSERT_EQ(SetBlendGraphCreateFlag(1), 0);
    const int ramp = LoadImageToGraph("ramp.bmp");
    ASSERT_EQ(SetBlendGraphCreateFlag(0), 0);
    const int solid = LoadImageToGraph("solid.bmp");
    ASSERT_GE(ramp, 0);
    ASSERT_GE(solid, 0);
    ClearTo(40, 120, 240);
    struct Case {
        int border, range, x;
    } cases[] = {{128, 64, 100}, {40, 200, 300}};
    for (const Case& c : cases) {
        ASSERT_EQ(SetDrawBlendGraph(ramp, c.border, c.range), 0);
        ASSERT_EQ(SetDrawBlendGraphPosition(c.x, 100), 0);
        ASSERT_EQ(DrawGraphAt(c.x, 100, solid, 0), 0);
    }
    ASSERT_EQ(SetDrawBlendGraph(-1, 0, 0), 0);
    Present();
    const Capture cap = CaptureClient();
    const Rgb bg = cap.At(5, 5);
    for (const Case& c : cases) {
        auto alpha = [&](int i) {
            const int r = c.range + 1, b = c.border * (65536 / r + 256) / 256;
            const int v = i * 256 / r - b + 256;
            return v < 0 ? 0 : v > 255 ? 255 : v;
        };
        std::string first;
        auto want = [&](int x, int y) -> Rgb {
            if (x < c.x || x >= c.x + 64 || y < 100 || y >= 116) return bg;
            return Blend({200, 100, 50}, alpha((x - c.x) * 4), bg);
        };
        EXPECT_EQ(CountMismatches(cap, c.x - 4, 96, c.x + 68, 120, want, AlphaTolerance(), &first), 0)
            << "border " << c.border << " " << first;
    }
}

// A 320 x 240 screen in a window scaled twice: the window shows every
// screen pixel as a 2 x 2 block (point filtering), on the device and in software.
void SceneScaledWindow(const ScopedStartDirectory&)
{
    const int graph = LoadImageToGraph("pattern.bmp");
    ASSERT_GE(graph, 0);
    ASSERT_EQ(SetScreenMode(320, 240, -1, 0, -1), 0);
    ASSERT_EQ(SetScreenScale(2.0f, 0), 0);
    int w = 0, h = 0;
    ASSERT_EQ(QueryGraphSize(DRAWTARGET_BACK, &w, &h), 0);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
    ClearTo(0, 0, 0);
    ASSERT_EQ(SetClipArea(0, 0, 320, 240), 0);
    ASSERT_EQ(DrawGraphAt(10, 20, graph, 0), 0);
    Present();
    ZorvikTest::SettleWindow();
    const Capture cap = Capture{ZorvikTest::CaptureClientArea(WindowRecord.Window, 640, 480)};
    std::string first;
    auto scene = [](int x, int y) -> Rgb {
        const int gx = x / 2 - 10, gy = y / 2 - 20;
        return gx >= 0 && gx < 64 && gy >= 0 && gy < 48 ? PatternAt(gx, gy) : Rgb{0, 0, 0};
    };
    EXPECT_EQ(CountMismatches(cap, 0, 0, 640, 480, scene, Tolerance(), &first), 0) << first;
    ASSERT_EQ(SetScreenScale(1.0f, 0), 0);
}

// A clear reaches every bound render target: slot 0 and slot 1 both take
// the background colour.
void SceneTargetSlots(const ScopedStartDirectory&)
{
    if (GraphicsSystem.caps.renderTargetCount < 2) GTEST_SKIP() << "one render target on this device";
    ASSERT_EQ(SetDrawValidGraphCreateFlag(1), 0);
    const int first = LoadImageToGraph("pattern.bmp"), second = LoadImageToGraph("pattern.bmp");
    ASSERT_EQ(SetDrawValidGraphCreateFlag(0), 0);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    ASSERT_EQ(SelectDrawScreen(first), 0);
    ASSERT_EQ(SetRenderTargetSlot(1, second), 0);
    ASSERT_EQ(SetBackgroundColor(10, 200, 30), 0);
    ASSERT_EQ(ClearDrawArea(), 0);
    ASSERT_EQ(SetRenderTargetSlot(1, -1), 0);
    ClearTo(0, 0, 0);
    ASSERT_EQ(DrawGraphAt(100, 100, first, 0), 0);
    ASSERT_EQ(DrawGraphAt(200, 100, second, 0), 0);
    Present();
    const Capture cap = CaptureClient();
    std::string first_;
    auto scene = [](int x, int y) -> Rgb {
        if (y >= 100 && y < 148 && ((x >= 100 && x < 164) || (x >= 200 && x < 264))) return {10, 200, 30};
        return {0, 0, 0};
    };
    EXPECT_EQ(CountMismatches(cap, 0, 0, 640, 480, scene, Tolerance(), &first_), 0) << first_;
}

const SceneCase Scenes[] = {
    {"Masked", SceneMasked}, {"BlendGraph", SceneBlendGraph}, {"ScaledWindow", SceneScaledWindow},
    {"DdsBlocks", SceneDdsBlocks}, {"TiffAlpha", SceneTiffAlpha}, {"DrawZ", SceneDrawZ},
    {"TargetAcrossReset", SceneTargetAcrossReset}, {"TargetSlots", SceneTargetSlots},
    {"Palette", ScenePalette},
    {"Transparency", SceneTransparency},
    {"Shapes", SceneShapes}, {"RenderTarget", SceneRenderTarget},
    {"DeviceReset", SceneDeviceReset}, {"QueuedLoad", SceneQueuedLoad},
    {"Positions", ScenePositions},   {"BlendModes", SceneBlendModes}, {"BrightAndClip", SceneBrightAndClip},
    {"LargeGraph", SceneLargeGraph}, {"Derived", SceneDerived},       {"BadInput", SceneBadInput},
};

void RunScene(const char* name)
{
    ScopedStartDirectory dir;
    ChangeWindowMode(1);
    char bits[8] = {};
    if (GetEnvironmentVariableA("ZORVIK_TEST_GRAPH_BITS", bits, sizeof(bits)) > 0)
        ASSERT_EQ(SetScreenMode(-1, -1, atoi(bits), 0, -1), 0);
    ASSERT_EQ(InitLibrary(), 0);
    EXPECT_EQ(IsHardwareGraphics(), !ZorvikTest::IsChildRun(SOFTWARE_FLAG));
    WriteFile(dir.File("pattern.bmp"), MakeBmp(64, 48, PatternAt));
    for (const SceneCase& scene : Scenes)
        if (strcmp(scene.name, name) == 0) scene.run(dir);
    EndLibrary();
    // Graphs, stores, restore copies and textures' records all went with the end.
    EXPECT_EQ(GetAllocCount(), 0) << GetAllocTotalSize() << " bytes left";
}

} // namespace

// Each scene with the device, and again in a child process with "d3d9.dll"
// hidden (software mode); every start gets its own process, as the log wants.
int RunSceneWithoutD3D9(const char* name, int colorBits)
{
    ZorvikTest::ScopedDisabledDll hidden("d3d9");
    SetEnvironmentVariableA("ZORVIK_TEST_GRAPH_BITS", colorBits == 32 ? "32" : "16");
    SetEnvironmentVariableA("WINEDLLOVERRIDES", "d3d9=d");
    SetEnvironmentVariableA("ZORVIK_TEST_GRAPH_SCENE", name);
    const int code = ZorvikTest::RunSelfAsChild("GraphSoftware.SceneChild", SOFTWARE_FLAG);
    SetEnvironmentVariableA("ZORVIK_TEST_GRAPH_SCENE", nullptr);
    SetEnvironmentVariableA("ZORVIK_TEST_GRAPH_BITS", nullptr);
    SetEnvironmentVariableA("WINEDLLOVERRIDES", nullptr);
    return code;
}

TEST(GraphSoftware, SceneChild)
{
    if (!ZorvikTest::IsChildRun(SOFTWARE_FLAG)) GTEST_SKIP() << "runs as a child of the GraphSoftware scenes";
    char name[64] = {};
    GetEnvironmentVariableA("ZORVIK_TEST_GRAPH_SCENE", name, sizeof(name));
    RunScene(name);
    if (::testing::Test::HasFailure()) ExitProcess(1);
}

// Software mode on a 16-bit screen (the default depth) holds colours to within
// 8 per channel; on a 32-bit screen its pixels match the device's within 1.
#define GRAPH_SCENE_TESTS(name)                                                 \
    TEST(GraphDraw, name) { RunScene(#name); }                                  \
    TEST(GraphSoftware, name) { EXPECT_EQ(RunSceneWithoutD3D9(#name, 16), 0); } \
    TEST(GraphSoftware32, name) { EXPECT_EQ(RunSceneWithoutD3D9(#name, 32), 0); }

GRAPH_SCENE_TESTS(Positions)
GRAPH_SCENE_TESTS(BlendModes)
GRAPH_SCENE_TESTS(BrightAndClip)
GRAPH_SCENE_TESTS(LargeGraph)
GRAPH_SCENE_TESTS(Derived)
GRAPH_SCENE_TESTS(BadInput)
GRAPH_SCENE_TESTS(QueuedLoad)
GRAPH_SCENE_TESTS(Shapes)
GRAPH_SCENE_TESTS(RenderTarget)
GRAPH_SCENE_TESTS(Transparency)
GRAPH_SCENE_TESTS(Palette)
// Full screen scaled into the desktop's own mode (Xvfb's 1024 x 768): an
// 800 x 480 screen fills the width, black bands above and below it.
TEST(GraphFullScreen, ScaledIntoTheDesktopModeWithBorders)
{
    ScopedStartDirectory dir;
    ChangeWindowMode(0);
    ASSERT_EQ(SetScreenMode(800, 480, -1, 0, -1), 0);
    ASSERT_EQ(SetFullScreenScaling(1), 0);
    ASSERT_EQ(InitLibrary(), 0);
    ASSERT_TRUE(IsHardwareGraphics());
    int w = 0, h = 0;
    ASSERT_EQ(QueryGraphSize(DRAWTARGET_BACK, &w, &h), 0);
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 480);
    ASSERT_EQ(SelectDrawScreen(DRAWTARGET_BACK), 0);
    ASSERT_EQ(SetBackgroundColor(200, 40, 20), 0);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(ClearDrawArea(), 0);
        ASSERT_EQ(FlipScreen(), 0);
        PumpMessages();
    }
    Sleep(100);
    HDC screen = GetDC(nullptr);
    const COLORREF border = GetPixel(screen, 512, 30), middle = GetPixel(screen, 512, 384),
                   low = GetPixel(screen, 512, 740);
    ReleaseDC(nullptr, screen);
    EndLibrary();
    ChangeWindowMode(1);
    EXPECT_EQ(border, RGB(0, 0, 0));
    EXPECT_EQ(middle, RGB(200, 40, 20));
    EXPECT_EQ(low, RGB(0, 0, 0));
}

GRAPH_SCENE_TESTS(Masked)
GRAPH_SCENE_TESTS(BlendGraph)
GRAPH_SCENE_TESTS(ScaledWindow)
GRAPH_SCENE_TESTS(DdsBlocks)
GRAPH_SCENE_TESTS(TiffAlpha)
TEST(GraphDraw, DeviceReset) { RunScene("DeviceReset"); }
TEST(GraphDraw, DrawZ) { RunScene("DrawZ"); }
TEST(GraphDraw, TargetAcrossReset) { RunScene("TargetAcrossReset"); }
TEST(GraphDraw, TargetSlots) { RunScene("TargetSlots"); }
