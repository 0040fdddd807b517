// Graph handles and 2D drawing against Wine's Direct3D 9, and the same scenes
// in software mode (a child process with "d3d9.dll" hidden). What reached
// the window is read back from the screen with GDI after FlipScreen.
#include "Windows/ZrWindow.h"

#include "ZrBaseImage.h"
#include "ZrGraphics.h"
#include "ZrGraphicsScreen.h"

#include "WinTestSupport.h"

#include <Zorvik.h>

#include <gtest/gtest.h>

#include <windows.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <functional>
#include <string>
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

std::string MakeBmp(int width, int height, const std::function<Rgb(int, int)>& colour)
{
    const int rowBytes = (width * 3 + 3) & ~3;
    const uint32_t imageSize = static_cast<uint32_t>(rowBytes) * height;
    std::string file(54 + imageSize, '\0');
    auto put16 = [&](size_t at, uint32_t v) { file[at] = char(v & 0xFF); file[at + 1] = char((v >> 8) & 0xFF); };
    auto put32 = [&](size_t at, uint32_t v) { put16(at, v & 0xFFFF); put16(at + 2, v >> 16); };
    file[0] = 'B';
    file[1] = 'M';
    put32(2, 54 + imageSize);
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<uint32_t>(width));
    put32(22, static_cast<uint32_t>(height));
    put16(26, 1);
    put16(28, 24);
    put32(34, imageSize);
    for (int y = 0; y < height; ++y) {
        const size_t row = 54 + static_cast<size_t>(height - 1 - y) * rowBytes;
        for (int x = 0; x < width; ++x) {
            const Rgb c = colour(x, y);
            file[row + x * 3] = char(c.b);
            file[row + x * 3 + 1] = char(c.g);
            file[row + x * 3 + 2] = char(c.r);
        }
    }
    return file;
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

Capture CaptureClient()
{
    for (int i = 0; i < 5; ++i) {
        MSG message;
        // Bounded: a window that keeps asking for repaints must not hold the test.
        for (int n = 0; n < 50 && PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE); ++n) DispatchMessageA(&message);
        Sleep(20);
    }
    POINT origin = {0, 0};
    ClientToScreen(WindowRecord.Window, &origin);
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = 640;
    info.bmiHeader.biHeight = -480;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP dib = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, dib);
    BitBlt(memory, 0, 0, 640, 480, screen, origin.x, origin.y, SRCCOPY);
    GdiFlush();
    Capture capture;
    const uint32_t* p = static_cast<const uint32_t*>(bits);
    capture.pixels.assign(p, p + 640 * 480);
    for (uint32_t& v : capture.pixels) v &= 0xFFFFFF;
    SelectObject(memory, old);
    DeleteObject(dib);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return capture;
}

// Software mode draws into a 16-bit screen image: 5 and 6 bits per channel.
int Tolerance() { return IsHardwareGraphics() ? 1 : 8; }

bool Near(const Rgb& a, const Rgb& b, int tolerance)
{
    return abs(a.r - b.r) <= tolerance && abs(a.g - b.g) <= tolerance && abs(a.b - b.b) <= tolerance;
}

std::string Text(const Rgb& c)
{
    char buffer[40];
    snprintf(buffer, sizeof(buffer), "(%d, %d, %d)", c.r, c.g, c.b);
    return buffer;
}

// Counts the pixels of a rectangle that differ from what the function says.
int CountMismatches(const Capture& cap, int left, int top, int right, int bottom,
                    const std::function<Rgb(int, int)>& expected, int tolerance, std::string* first)
{
    int bad = 0;
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x) {
            const Rgb want = expected(x, y);
            const Rgb got = cap.At(x, y);
            if (!Near(want, got, tolerance)) {
                if (bad == 0 && first != nullptr)
                    *first = "at " + std::to_string(x) + "," + std::to_string(y) + " got " + Text(got) + " want " + Text(want);
                ++bad;
            }
        }
    return bad;
}

class GraphDraw : public ::testing::Test {
protected:
    void SetUp() override
    {
        ChangeWindowMode(1);
        ASSERT_EQ(InitLibrary(), 0);
        WriteFile(dir.File("pattern.bmp"), MakeBmp(64, 48, PatternAt));
    }
    void TearDown() override { EndLibrary(); }
    ScopedStartDirectory dir;
};

} // namespace

// The demo's road: load, select the back buffer, clear, draw, present.
TEST_F(GraphDraw, LoadedGraphLandsOnItsPixels)
{
    const int graph = LoadImageToGraph("pattern.bmp");
    ASSERT_GE(graph, 0);
    int w = 0, h = 0;
    ASSERT_EQ(QueryGraphSize(graph, &w, &h), 0);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 48);
    ASSERT_EQ(SelectDrawScreen(DRAWTARGET_BACK), 0);
    ASSERT_EQ(SetBackgroundColor(0, 0, 0), 0);
    ASSERT_EQ(ClearDrawArea(), 0);
    ASSERT_EQ(DrawGraphAt(100, 50, graph, 0), 0);
    ASSERT_EQ(DrawGraphAtF(300.25f, 200.25f, graph, 0), 0);
    ASSERT_EQ(DrawGraphAtF(450.75f, 300.75f, graph, 0), 0);
    ASSERT_EQ(FlipScreen(), 0);
    const Capture cap = CaptureClient();
    std::string first;
    const int tol = Tolerance();
    auto scene = [](int x, int y) -> Rgb {
        if (x >= 100 && x < 164 && y >= 50 && y < 98) return PatternAt(x - 100, y - 50);
        // Vertices at 299.75: pixel 300's centre is inside and samples texel 0.
        if (x >= 300 && x < 364 && y >= 200 && y < 248) return PatternAt(x - 300, y - 200);
        // Vertices at 450.25: pixel 450's centre is outside, 451 samples texel 0.
        if (x >= 451 && x < 515 && y >= 301 && y < 349) return PatternAt(x - 451, y - 301);
        return {0, 0, 0};
    };
    EXPECT_EQ(CountMismatches(cap, 80, 30, 560, 400, scene, tol, &first), 0) << first;
}
