// Graph filters on Wine's Direct3D 9: graph pixels read back from managed,
// default-pool and drawable textures; every filter through the pixel
// shaders against the software path; the fall-back to software (and its
// log line) on a device without pixel shaders and in software mode.
#include "ZrBaseImage.h"
#include "ZrGraphFilter.h"
#include "ZrGraphics.h"
#include "ZrGraphicsScreen.h"

#include "GraphPixels.h"
#include "WinTestSupport.h"

#include <Zorvik.h>

#include <gtest/gtest.h>

#include <windows.h>

#include <stdarg.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

using namespace Zorvik;
using ZorvikTest::LogTextLines;
using ZorvikTest::ReadFileBytes;
using ZorvikTest::ScopedStartDirectory;

namespace {

using ZorvikTest::Pixels;

Pixels TestPixels(int w, int h)
{
    Pixels out(static_cast<size_t>(w) * h);
    uint32_t seed = 777;
    for (uint32_t& p : out) {
        seed = seed * 1664525u + 1013904223u;
        p = seed ^ (seed >> 13);
    }
    return out;
}

int MakeGraph(const Pixels& pixels, int w, int h) { return ZorvikTest::MakeGraphFromPixels(pixels, w, h); }
Pixels Read(int graph) { return ZorvikTest::ReadGraphPixels(graph); }

class FilterDevice : public ::testing::Test {
protected:
    void SetUp() override
    {
        ChangeWindowMode(1);
        ASSERT_EQ(SetScreenMode(-1, -1, 32, 0, -1), 0);
        ASSERT_EQ(InitLibrary(), 0);
        ASSERT_TRUE(IsHardwareGraphics());
        GraphCreateParam.NotUseTransColor = 1; // black is a colour here, not a key
    }
    void TearDown() override
    {
        GraphCreateParam.NotUseTransColor = 0;
        GraphCreateParam.DrawValid = 0;
        EndLibrary();
        EXPECT_EQ(GetAllocCount(), 0);
    }
    ScopedStartDirectory dir;
};

TEST_F(FilterDevice, TexturesReadBackAndTakeTheResult)
{
    const int w = 70, h = 33; // several texture pieces for a plain graph
    const Pixels image = TestPixels(w, h);
    for (int drawable : {0, 1}) {
        SCOPED_TRACE(drawable);
        GraphCreateParam.DrawValid = drawable;
        GraphCreateParam.DrawAlphaChannel = 1;
        const int graph = MakeGraph(image, w, h);
        ASSERT_GE(graph, 0);
        EXPECT_EQ(Read(graph), image);
        ASSERT_EQ(ApplyGraphFilter(graph, FILTERTYPE_INVERT), 0);
        Pixels inverted = image;
        for (uint32_t& p : inverted) p ^= 0x00FFFFFFu;
        EXPECT_EQ(Read(graph), inverted);
        ASSERT_EQ(ApplyGraphFilter(graph, FILTERTYPE_INVERT), 0);
        EXPECT_EQ(Read(graph), image);
        EXPECT_EQ(DeleteGraph(graph), 0);
    }
    GraphCreateParam.DrawAlphaChannel = 0;
}

// Counts the calls the device path served itself (it answers 1 when it leaves one to software).
int (*DeviceRoutine)(const FILTER_PLAN*, const GRAPH_FILTER_AREA*) = nullptr;
int DeviceServed = 0;
int CountingDeviceRoutine(const FILTER_PLAN* plan, const GRAPH_FILTER_AREA* area)
{
    const int result = DeviceRoutine(plan, area);
    if (result != 1) ++DeviceServed;
    return result;
}

int RunFilter(const GRAPH_FILTER_REQUEST* request, ...)
{
    va_list args;
    va_start(args, request);
    const int result = RunGraphFilter(request, args);
    va_end(args);
    return result;
}

struct ShaderCase {
    const char* name;
    int type;
    std::vector<int> args;
};

int Apply(int graph, const ShaderCase& c, const int* a)
{
    switch (c.args.size()) {
    case 0: return ApplyGraphFilter(graph, c.type);
    case 1: return ApplyGraphFilter(graph, c.type, a[0]);
    case 2: return ApplyGraphFilter(graph, c.type, a[0], a[1]);
    case 4: return ApplyGraphFilter(graph, c.type, a[0], a[1], a[2], a[3]);
    default: return ApplyGraphFilter(graph, c.type, a[0], a[1], a[2], a[3], a[4]);
    }
}

int ChannelDistance(uint32_t a, uint32_t b)
{
    int worst = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const int d = abs(static_cast<int>((a >> shift) & 255) - static_cast<int>((b >> shift) & 255));
        if (d > worst) worst = d;
    }
    return worst;
}

TEST_F(FilterDevice, ShadersGiveTheSoftwarePixelsWithinOne)
{
    ASSERT_TRUE(IsFilterDevicePathAvailable());
    const int w = 64, h = 40;
    Pixels image = TestPixels(w, h);
    // The first filter on the device runs the in-place self-test first; Wine's passes.
    const int first = MakeGraph(image, w, h);
    ASSERT_EQ(ApplyGraphFilter(first, FILTERTYPE_INVERT), 0);
    EXPECT_TRUE(IsFilterInPlaceTrusted());
    DeleteGraph(first);
    DeviceRoutine = GraphFilterDeviceRoutine;
    GraphFilterDeviceRoutine = CountingDeviceRoutine;
    // Greys, pure colours and the extremes too.
    const uint32_t fixed[] = {0xFF000000, 0xFFFFFFFF, 0x00808080, 0xFFFF0000, 0x8000FF00, 0x010000FF, 0xFF7F7F7F, 0};
    for (size_t i = 0; i < sizeof(fixed) / sizeof(fixed[0]); ++i) image[i] = fixed[i];
    Pixels ramp(256);
    for (int i = 0; i < 256; ++i) ramp[i] = 0xFF000000u | static_cast<uint32_t>(i) << 16 | static_cast<uint32_t>(255 - i);
    const int gradient = MakeGraph(ramp, 256, 1);
    ASSERT_GE(gradient, 0);
    const std::vector<ShaderCase> cases = {
        {"mono", FILTERTYPE_MONO, {-120, 200}},
        {"gauss 8", FILTERTYPE_GAUSS, {8, 150}},
        {"gauss 16", FILTERTYPE_GAUSS, {16, 1200}},
        {"gauss 32", FILTERTYPE_GAUSS, {32, 8000}},
        {"down scale 2", FILTERTYPE_DOWNSCALE, {2}},
        {"down scale 4", FILTERTYPE_DOWNSCALE, {4}},
        {"down scale 8", FILTERTYPE_DOWNSCALE, {8}},
        {"bright clip less", FILTERTYPE_BRIGHTCLIP, {2, 120, 0, 0, 0}},
        {"bright clip fill less", FILTERTYPE_BRIGHTCLIP, {2, 120, 1, 0x102030, 77}},
        {"bright clip greater", FILTERTYPE_BRIGHTCLIP, {5, 120, 0, 0, 0}},
        {"bright clip fill greater", FILTERTYPE_BRIGHTCLIP, {5, 120, 1, 0x405060, 200}},
        {"hsb relative", FILTERTYPE_HSB, {0, -100, 120, -60}},
        {"hsb relative brighter", FILTERTYPE_HSB, {0, 170, -200, 90}},
        {"hsb absolute", FILTERTYPE_HSB, {1, 250, 255, 30}},
        {"invert", FILTERTYPE_INVERT, {}},
        {"level", FILTERTYPE_LEVEL, {30, 220, 220, 10, 240}},
        {"level equal bounds", FILTERTYPE_LEVEL, {90, 90, 100, 0, 255}},
        {"two colour", FILTERTYPE_TWOCOLOR, {128, 0x102030, 40, 0xA0B0C0, 250}},
        {"gradient map", FILTERTYPE_GRADIENTMAP, {gradient, 0}},
        {"gradient map reversed", FILTERTYPE_GRADIENTMAP, {gradient, 1}},
        {"premultiply", FILTERTYPE_PREMULALPHA, {}},
        {"interpolate", FILTERTYPE_INTERPALPHA, {}},
    };
    for (int drawable : {0, 1}) {
        GraphCreateParam.DrawValid = drawable;
        GraphCreateParam.DrawAlphaChannel = 1;
        for (const ShaderCase& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << (drawable ? " (drawable)" : " (plain)"));
            const int* a = c.args.data();
            // The software path's pixels: a graph filtered with the device path switched off.
            GraphFilterDeviceRoutine = nullptr;
            const int soft = MakeGraph(image, w, h);
            ASSERT_EQ(Apply(soft, c, a), 0);
            const Pixels expect = Read(soft);
            GraphFilterDeviceRoutine = CountingDeviceRoutine;
            const int graph = MakeGraph(image, w, h);
            const int served = DeviceServed;
            ASSERT_EQ(Apply(graph, c, a), 0);
            EXPECT_EQ(DeviceServed, served + 1) << "the shader path did not run";
            const Pixels got = Read(graph);
            ASSERT_EQ(got.size(), expect.size());
            int bad = 0;
            for (size_t i = 0; i < got.size(); ++i)
                if (ChannelDistance(got[i], expect[i]) > 1 && ++bad <= 3)
                    ADD_FAILURE() << "pixel " << i << " of " << std::hex << image[i] << ": " << got[i] << " software "
                                  << expect[i];
            EXPECT_EQ(bad, 0);
            DeleteGraph(soft);
            DeleteGraph(graph);
        }
    }
    // Into another graph at another place: through a work graph, then drawn into a
    // drawable destination or transferred into a plain one.
    for (int drawable : {0, 1}) {
        SCOPED_TRACE(drawable ? "drawable destination" : "plain destination");
        const int source = MakeGraph(image, w, h);
        Pixels results[2];
        for (int device : {0, 1}) {
            GraphFilterDeviceRoutine = device ? CountingDeviceRoutine : nullptr;
            GraphCreateParam.DrawValid = drawable;
            const int dest = MakeGraph(Pixels(30 * 20, 0xFF336699u), 30, 20);
            GraphCreateParam.DrawValid = 0;
            GRAPH_FILTER_REQUEST request = {};
            request.source = source;
            request.dest = dest;
            request.type = FILTERTYPE_MONO;
            request.x1 = 10;
            request.y1 = 4;
            request.x2 = 40;
            request.y2 = 30;
            request.destX = 5;
            request.destY = 3;
            const int served = DeviceServed;
            ASSERT_EQ(RunFilter(&request, 30, -90), 0);
            EXPECT_EQ(DeviceServed, served + device);
            results[device] = Read(dest);
            DeleteGraph(dest);
        }
        ASSERT_EQ(results[0].size(), results[1].size());
        for (size_t i = 0; i < results[0].size(); ++i) EXPECT_LE(ChannelDistance(results[0][i], results[1][i]), 1) << i;
        DeleteGraph(source);
    }
    // Two overlapping graphs derived from one drawable store share its texture:
    // the second takes the first's inverse, 16 texels along, on that one texture.
    {
        Pixels results[2];
        for (int device : {0, 1}) {
            GraphFilterDeviceRoutine = device ? CountingDeviceRoutine : nullptr;
            GraphCreateParam.DrawValid = 1;
            const int whole = MakeGraph(image, w, h);
            GraphCreateParam.DrawValid = 0;
            const int left = DeriveGraph(0, 0, w - 16, h, whole), right = DeriveGraph(16, 0, w - 16, h, whole);
            ASSERT_GE(left, 0);
            ASSERT_GE(right, 0);
            GRAPH_FILTER_REQUEST request = {};
            request.source = left;
            request.dest = right;
            request.type = FILTERTYPE_INVERT;
            request.x2 = w - 16;
            request.y2 = h;
            ASSERT_EQ(RunFilter(&request), 0);
            results[device] = Read(whole);
            DeleteGraph(left);
            DeleteGraph(right);
            DeleteGraph(whole);
        }
        ASSERT_EQ(results[0].size(), results[1].size());
        for (size_t i = 0; i < results[0].size(); ++i) EXPECT_LE(ChannelDistance(results[0][i], results[1][i]), 1) << i;
    }
    GraphCreateParam.DrawAlphaChannel = 0;
    GraphFilterDeviceRoutine = DeviceRoutine;
    DeleteGraph(gradient);
}

// Without pixel shaders (Wine's shader model capped at 0, or no "d3d9.dll")
// the filters run in software and the start says so.
const char NO_SHADER_FLAG[] = "ZORVIK_TEST_FILTER_NO_SHADERS";
const char SOFTWARE_MODE_FLAG[] = "ZORVIK_TEST_FILTER_SOFTWARE";
const char SOFTWARE_LINE[] = "ピクセルシェーダーが使えないため、グラフィックフィルターはソフトウエアで処理します";

void RunFallBackChild(bool hardware)
{
    ScopedStartDirectory dir;
    ChangeWindowMode(1);
    ASSERT_EQ(SetScreenMode(-1, -1, 32, 0, -1), 0);
    ASSERT_EQ(InitLibrary(), 0);
    EXPECT_EQ(IsHardwareGraphics(), hardware ? 1 : 0);
    EXPECT_FALSE(IsFilterDevicePathAvailable());
    GraphCreateParam.NotUseTransColor = 1;
    const Pixels image = TestPixels(20, 10);
    const int graph = MakeGraph(image, 20, 10);
    ASSERT_EQ(ApplyGraphFilter(graph, FILTERTYPE_INVERT), 0);
    const Pixels got = Read(graph);
    ASSERT_EQ(got.size(), image.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], image[i] ^ 0x00FFFFFFu) << i;
    EndLibrary();
    EXPECT_TRUE(ZorvikTest::AnyLineHas(LogTextLines(ReadFileBytes(dir.File("Log.txt"))), SOFTWARE_LINE));
}

// Wine reads its Direct3D settings from the registry when a device starts.
struct CappedPixelShaders {
    HKEY key = nullptr;
    CappedPixelShaders()
    {
        if (RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Wine\\Direct3D", 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                            nullptr) == ERROR_SUCCESS) {
            const DWORD zero = 0;
            RegSetValueExA(key, "MaxShaderModelPS", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&zero), sizeof(zero));
        }
    }
    ~CappedPixelShaders()
    {
        if (key == nullptr) return;
        RegDeleteValueA(key, "MaxShaderModelPS");
        RegCloseKey(key);
    }
};

} // namespace

TEST(FilterFallBack, DeviceWithoutPixelShaders)
{
    if (ZorvikTest::IsChildRun(NO_SHADER_FLAG)) {
        RunFallBackChild(true);
        if (::testing::Test::HasFailure()) ExitProcess(1);
        return;
    }
    CappedPixelShaders capped;
    EXPECT_EQ(ZorvikTest::RunSelfAsChild("FilterFallBack.DeviceWithoutPixelShaders", NO_SHADER_FLAG), 0);
}

TEST(FilterFallBack, SoftwareMode)
{
    if (ZorvikTest::IsChildRun(SOFTWARE_MODE_FLAG)) {
        RunFallBackChild(false);
        if (::testing::Test::HasFailure()) ExitProcess(1);
        return;
    }
    ZorvikTest::ScopedDisabledDll hidden("d3d9");
    EXPECT_EQ(ZorvikTest::RunSelfAsChild("FilterFallBack.SoftwareMode", SOFTWARE_MODE_FLAG), 0);
}
