// Graph filters on Wine's Direct3D 9: graph pixels read back from managed,
// default-pool and drawable textures; every filter through the pixel
// shaders against the software path; shadow maps drawn into and filtered;
// the fall-back to software (and its log line) on a device without pixel
// shaders and in software mode.
#include "ZrBaseImage.h"
#include "ZrGraphFilter.h"
#include "ZrGraphics.h"
#include "ZrGraphicsScreen.h"
#include "Windows/ZrGraphicsD3D9.h" // the device, to read its sampler states

#include "FilterRequest.h"
#include "GraphPixels.h"
#include "PixelCompare.h"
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

// The seed is fixed, so two calls with the same size return the same pixels. That lets a test
// build one graph per path and compare the results pixel by pixel. Alpha varies along with the
// colours.
Pixels TestPixels(int w, int h)
{
    Pixels out(static_cast<size_t>(w) * h);
    uint32_t seed = 777;
    for (uint32_t& p : out) {
        seed = seed * 1664525u + 1013904223u;
        // The low bits of such a multiply-and-add sequence repeat after short periods, so higher
        // bits are folded into them. Only the stored pixel is mixed; the seed runs on unmixed.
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
        GraphCreateParam.UseTransColor = 0; // black is a colour here, not a key
    }
    void TearDown() override
    {
        GraphCreateParam.UseTransColor = 1;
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
        // Inverting flips the three colour bytes and leaves alpha alone: 0x80102030 becomes
        // 0x80EFDFCF.
        for (uint32_t& p : inverted) p ^= 0x00FFFFFFu;
        EXPECT_EQ(Read(graph), inverted);
        // The second filter has to start from the first one's result. Getting the original image
        // back shows that the result landed where both the next filter and the read-back look for
        // it.
        ASSERT_EQ(ApplyGraphFilter(graph, FILTERTYPE_INVERT), 0);
        EXPECT_EQ(Read(graph), image);
        EXPECT_EQ(DeleteGraph(graph), 0);
    }
    GraphCreateParam.DrawAlphaChannel = 0;
}

// Counts the calls the device path served itself (it answers 1 when it leaves one to software).
int (*DeviceRoutine)(const FILTER_PLAN*, const GRAPH_FILTER_AREA*) = nullptr;
// A running total that is never reset; tests note it before a filter and compare afterwards. Any
// answer other than 1 counts, an error code included.
int DeviceServed = 0;
// Stands in for GraphFilterDeviceRoutine and passes each call on to the routine saved in
// DeviceRoutine, which must therefore be set before this one is installed.
int CountingDeviceRoutine(const FILTER_PLAN* plan, const GRAPH_FILTER_AREA* area)
{
    const int result = DeviceRoutine(plan, area);
    if (result != 1) ++DeviceServed;
    return result;
}

// RunGraphFilter takes a va_list, so this wrapper collects the filter's own parameters for it. The
// request comes as a pointer because va_start must not be given a parameter of reference type.
int RunFilter(const GRAPH_FILTER_REQUEST* request, ...)
{
    va_list args;
    va_start(args, request);
    const int result = RunGraphFilter(request, args);
    va_end(args);
    return result;
}

// One filter call as data: the label for failure messages, the filter type, and the parameters in
// the order they follow the type in the call.
struct ShaderCase {
    const char* name;
    int type;
    std::vector<int> args;
};

// A variadic call can't be built from a vector at run time, so the parameter count picks a
// written-out call. Lists of 0, 1, 2, 4 or 5 values fit; any other length would reach the default,
// which reads five. With no parameters the pointer isn't read.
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

// The filters' colour-code argument for a colour on the current screen.
int Code(int r, int g, int b) { return static_cast<int>(MakeScreenColorCode(r, g, b)); }

// Alpha counts: the filters write it.
int ChannelDistance(uint32_t a, uint32_t b) { return ZorvikTest::ChannelDistance(a, b, true); }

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
        {"bright clip fill less", FILTERTYPE_BRIGHTCLIP, {2, 120, 1, Code(0x10, 0x20, 0x30), 77}},
        {"bright clip greater", FILTERTYPE_BRIGHTCLIP, {5, 120, 0, 0, 0}},
        {"bright clip fill greater", FILTERTYPE_BRIGHTCLIP, {5, 120, 1, Code(0x40, 0x50, 0x60), 200}},
        {"hsb relative", FILTERTYPE_HSB, {0, -100, 120, -60}},
        {"hsb relative brighter", FILTERTYPE_HSB, {0, 170, -200, 90}},
        {"hsb absolute", FILTERTYPE_HSB, {1, 250, 255, 30}},
        {"invert", FILTERTYPE_INVERT, {}},
        {"level", FILTERTYPE_LEVEL, {30, 220, 220, 10, 240}},
        {"level equal bounds", FILTERTYPE_LEVEL, {90, 90, 100, 0, 255}},
        {"two colour", FILTERTYPE_TWOCOLOR, {128, Code(0x10, 0x20, 0x30), 40, Code(0xA0, 0xB0, 0xC0), 250}},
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
            const GRAPH_FILTER_REQUEST request = ZorvikTest::AreaFilterRequest(source, dest, FILTERTYPE_MONO, 10, 4, 40, 30, 5, 3);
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

// A shadow map seen as a graph: its depth in red, the rest full.
Pixels DepthView(const Pixels& image)
{
    Pixels out(image.size());
    // For example 0x80123456 becomes 0xFF12FFFF: the red byte stays and the other three are
    // filled.
    for (size_t i = 0; i < image.size(); ++i) out[i] = (image[i] & 0x00FF0000u) | 0xFF00FFFFu;
    return out;
}

// Builds a shadow map whose depth comes from the image's red channel, so that reading it back
// gives DepthView of the same image. Returns the handle, which the caller deletes, or -1 on
// failure.
int MakeShadowMapFrom(const Pixels& image, int w, int h)
{
    const int map = MakeShadowMap(w, h);
    BaseImage source;
    if (map < 0 || CreateARGB8Image(w, h, &source) != 0) return -1;
    // Copied row by row because the image's rows are Pitch bytes apart, which need not equal w *
    // 4.
    for (int y = 0; y < h; ++y)
        memcpy(static_cast<uint8_t*>(source.Pixels) + static_cast<size_t>(y) * source.Pitch, &image[static_cast<size_t>(y) * w],
               static_cast<size_t>(w) * 4);
    // The result is kept so that the source image is released whether or not the transfer worked.
    const int rc = TransferImageToShadowMap(map, 0, 0, &source);
    ReleaseImage(&source);
    return rc == 0 ? map : -1;
}

// Shadow maps as filter sources and destinations, in place and across to
// graphs, on both paths: the red channel follows the filter of a graph that
// holds the same depth view, exactly in software and within 1 through shaders.
// A shader pass sets clamped point sampling for itself and gives every
// sampler state back as it found it, V as well as U.
TEST_F(FilterDevice, ShaderPassesRestoreBothAddressModes)
{
    ASSERT_TRUE(IsFilterDevicePathAvailable());
    DeviceRoutine = GraphFilterDeviceRoutine;
    GraphFilterDeviceRoutine = CountingDeviceRoutine;
    const int graph = MakeGraph(TestPixels(16, 16), 16, 16);
    ASSERT_EQ(ApplyGraphFilter(graph, FILTERTYPE_INVERT), 0); // the self-test runs first
    IDirect3DDevice9* device = D3D9.device;
    ASSERT_NE(device, nullptr);
    device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_MIRROR);
    device->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
    const int served = DeviceServed;
    ASSERT_EQ(ApplyGraphFilter(graph, FILTERTYPE_INVERT), 0);
    EXPECT_EQ(DeviceServed, served + 1) << "the shader path did not run";
    DWORD u = 0, v = 0;
    device->GetSamplerState(0, D3DSAMP_ADDRESSU, &u);
    device->GetSamplerState(0, D3DSAMP_ADDRESSV, &v);
    EXPECT_EQ(u, static_cast<DWORD>(D3DTADDRESS_MIRROR));
    EXPECT_EQ(v, static_cast<DWORD>(D3DTADDRESS_WRAP));
    device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    device->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    GraphFilterDeviceRoutine = DeviceRoutine;
    DeleteGraph(graph);
}

TEST_F(FilterDevice, ShadowMapsFilterLikeTheirDepthView)
{
    ASSERT_TRUE(IsFilterDevicePathAvailable());
    const int w = 48, h = 24;
    const Pixels image = TestPixels(w, h);
    const Pixels view = DepthView(image);
    {
        // The first filter on the device runs its self-test: done before the counting starts.
        const int first = MakeGraph(image, w, h);
        ASSERT_EQ(ApplyGraphFilter(first, FILTERTYPE_INVERT), 0);
        DeleteGraph(first);
    }
    {
        const int map = MakeShadowMapFrom(image, w, h);
        ASSERT_GE(map, 0);
        EXPECT_EQ(Read(map), view); // the depth keeps 8 bits exactly
        DeleteShadowMap(map);
    }
    DeviceRoutine = GraphFilterDeviceRoutine;
    const std::vector<ShaderCase> cases = {
        {"invert", FILTERTYPE_INVERT, {}},
        {"gauss 8", FILTERTYPE_GAUSS, {8, 300}},
        {"gauss 32", FILTERTYPE_GAUSS, {32, 5000}},
        {"level", FILTERTYPE_LEVEL, {30, 220, 150, 10, 240}},
        {"down scale 4", FILTERTYPE_DOWNSCALE, {4}},
        {"bright clip fill less", FILTERTYPE_BRIGHTCLIP, {2, 240, 1, Code(0x10, 0x20, 0x30), 77}},
    };
    for (const ShaderCase& c : cases) {
        const int* a = c.args.data();
        GraphFilterDeviceRoutine = nullptr;
        const int graph = MakeGraph(view, w, h);
        ASSERT_EQ(Apply(graph, c, a), 0);
        const Pixels expect = Read(graph);
        DeleteGraph(graph);
        for (int device : {0, 1}) {
            SCOPED_TRACE(testing::Message() << c.name << (device ? " (shaders)" : " (software)"));
            GraphFilterDeviceRoutine = device ? CountingDeviceRoutine : nullptr;
            const int map = MakeShadowMapFrom(image, w, h);
            ASSERT_GE(map, 0);
            const int served = DeviceServed;
            ASSERT_EQ(Apply(map, c, a), 0);
            EXPECT_EQ(DeviceServed, served + device);
            const Pixels got = Read(map);
            ASSERT_EQ(got.size(), expect.size());
            int bad = 0;
            for (size_t i = 0; i < got.size(); ++i) {
                const int d = abs(static_cast<int>((got[i] >> 16) & 255) - static_cast<int>((expect[i] >> 16) & 255));
                if (d > (device ? 1 : 0) && ++bad <= 3)
                    ADD_FAILURE() << "pixel " << i << ": " << std::hex << got[i] << " graph " << expect[i];
            }
            EXPECT_EQ(bad, 0);
            DeleteShadowMap(map);
        }
    }
    // Across: a map's area into a graph elsewhere, and a graph's into a map.
    for (int device : {0, 1}) {
        SCOPED_TRACE(device ? "across (shaders)" : "across (software)");
        GraphFilterDeviceRoutine = device ? CountingDeviceRoutine : nullptr;
        const int map = MakeShadowMapFrom(image, w, h);
        const int graph = MakeGraph(Pixels(20 * 10, 0xFF336699u), 20, 10);
        ASSERT_GE(map, 0);
        ASSERT_GE(graph, 0);
        GRAPH_FILTER_REQUEST request = ZorvikTest::AreaFilterRequest(map, graph, FILTERTYPE_INVERT, 5, 2, 25, 12, 3, 1);
        ASSERT_EQ(RunFilter(&request), 0);
        const Pixels toGraph = Read(graph);
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 20; ++x) {
                const bool inside = x >= 3 && y >= 1;
                const uint32_t want = inside ? view[static_cast<size_t>(y - 1 + 2) * w + (x - 3 + 5)] ^ 0x00FFFFFFu : 0xFF336699u;
                EXPECT_LE(ChannelDistance(toGraph[static_cast<size_t>(y) * 20 + x], want), device) << x << "," << y;
            }
        request = ZorvikTest::AreaFilterRequest(graph, map, FILTERTYPE_INVERT, 0, 0, 20, 10, 10, 5);
        ASSERT_EQ(RunFilter(&request), 0);
        const Pixels toMap = Read(map);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const bool inside = x >= 10 && x < 30 && y >= 5 && y < 15;
                const uint32_t want = inside ? DepthView({toGraph[static_cast<size_t>(y - 5) * 20 + (x - 10)] ^ 0x00FFFFFFu})[0]
                                             : view[static_cast<size_t>(y) * w + x];
                EXPECT_LE(ChannelDistance(toMap[static_cast<size_t>(y) * w + x], want), device) << x << "," << y;
            }
        DeleteGraph(graph);
        DeleteShadowMap(map);
    }
    GraphFilterDeviceRoutine = DeviceRoutine;
}

// Drawing into a shadow map writes each draw's Z where it is not transparent,
// the z test keeping the nearest; a clear sets the far plane; leaving it for
// another target blurs it as its blur setting says.
TEST_F(FilterDevice, ShadowMapDrawingWritesDepthAndBlursAtItsEnd)
{
    const int w = 64, h = 32;
    const int map = MakeShadowMap(w, h);
    ASSERT_GE(map, 0);
    Pixels half(16 * 16, 0xFF808080u);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 8; ++x) half[static_cast<size_t>(y) * 16 + x] = 0x00808080u; // transparent left half
    const int opaque = MakeGraph(Pixels(16 * 16, 0xFF404040u), 16, 16);
    const int holed = MakeGraph(half, 16, 16);
    ASSERT_GE(opaque, 0);
    ASSERT_GE(holed, 0);
    // With black as the background, a map cleared like a colour target would read 0, whereas the
    // test expects 255 wherever nothing was drawn.
    ASSERT_EQ(SetBackgroundColor(0, 0, 0), 0);
    ASSERT_EQ(SelectDrawScreen(map), 0);
    ASSERT_EQ(ClearDrawArea(), 0);
    ASSERT_EQ(SetDrawZ(0.5f), 0);
    ASSERT_EQ(DrawGraphAt(4, 4, opaque, 1), 0);
    ASSERT_EQ(SetDrawZ(0.75f), 0);
    ASSERT_EQ(DrawGraphAt(12, 4, opaque, 1), 0); // behind the first where they overlap
    ASSERT_EQ(SetDrawZ(0.25f), 0);
    // Only the right half of this graph is opaque, so depth should appear in columns 38 to 45 and
    // the far plane should remain in columns 30 to 37.
    ASSERT_EQ(DrawGraphAt(30, 10, holed, 1), 0);
    ASSERT_EQ(SetDrawZ(0.2f), 0);
    // Leaving the map ends the drawing. No blur has been set yet, so the depths can be checked
    // exactly.
    ASSERT_EQ(SelectDrawScreen(DRAWTARGET_BACK), 0);
    const Pixels drawn = Read(map);
    ASSERT_EQ(drawn.size(), static_cast<size_t>(w * h));
    // Depths read back as Z times 255, rounded: 127.5 gives 128, 191.25 gives 191 and 63.75 gives
    // 64. The second square begins at column 20 here because the nearer first one wins in columns
    // 12 to 19.
    auto expected = [](int x, int y) {
        if (x >= 4 && x < 20 && y >= 4 && y < 20) return 128; // 0.5
        if (x >= 20 && x < 28 && y >= 4 && y < 20) return 191; // 0.75
        if (x >= 38 && x < 46 && y >= 10 && y < 26) return 64; // 0.25, the opaque half
        return 255;
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            EXPECT_EQ(static_cast<int>((drawn[static_cast<size_t>(y) * w + x] >> 16) & 255), expected(x, y)) << x << "," << y;

    // With a blur set, the end of drawing blurs what was drawn.
    ASSERT_EQ(SetShadowMapBlur(map, 16, 400), 0);
    const auto deviceRoutine = GraphFilterDeviceRoutine;
    // The reference blur is made in software from the pixels just read. The routine is put back
    // before the map is selected again, so the map's own blur is free to use the shaders.
    GraphFilterDeviceRoutine = nullptr;
    const int reference = MakeGraph(drawn, w, h);
    ASSERT_EQ(ApplyGraphFilter(reference, FILTERTYPE_GAUSS, 16, 400), 0);
    const Pixels blurred = Read(reference);
    GraphFilterDeviceRoutine = deviceRoutine;
    // Nothing is drawn between the two selections: entering and leaving is enough to blur what the
    // map already holds.
    ASSERT_EQ(SelectDrawScreen(map), 0);
    ASSERT_EQ(SelectDrawScreen(DRAWTARGET_BACK), 0);
    const Pixels got = Read(map);
    ASSERT_EQ(got.size(), blurred.size());
    int bad = 0;
    for (size_t i = 0; i < got.size(); ++i)
        if (abs(static_cast<int>((got[i] >> 16) & 255) - static_cast<int>((blurred[i] >> 16) & 255)) > 1 && ++bad <= 3)
            ADD_FAILURE() << "pixel " << i << ": " << std::hex << got[i] << " blurred " << blurred[i];
    EXPECT_EQ(bad, 0);
    // Shows that the map really changed, which the closeness to the reference alone doesn't state.
    EXPECT_NE(got, drawn);

    // A device rebuilt while the map is the target: drawing goes on into its new texture.
    ASSERT_EQ(SelectDrawScreen(map), 0);
    ASSERT_EQ(SetScreenMode(-1, -1, -1, 1, -1), 0);
    ASSERT_EQ(SelectDrawScreen(map), 0); // the same map again: no blur in between
    // Clearing first makes every pixel outside the one square below a known 255, whatever the
    // rebuilt texture started with.
    ASSERT_EQ(ClearDrawArea(), 0);
    ASSERT_EQ(SetDrawZ(0.5f), 0);
    ASSERT_EQ(DrawGraphAt(4, 4, opaque, 1), 0);
    ASSERT_EQ(SetDrawZ(0.2f), 0);
    // The earlier blur of 16 and 400 is still set on the map and would soften the square's edges
    // on leaving. A strength of 0 keeps them sharp, so the check can ask for exactly 128 or 255.
    ASSERT_EQ(SetShadowMapBlur(map, 8, 0), 0);
    ASSERT_EQ(SelectDrawScreen(DRAWTARGET_BACK), 0);
    const Pixels after = Read(map);
    ASSERT_EQ(after.size(), static_cast<size_t>(w * h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            EXPECT_EQ(static_cast<int>((after[static_cast<size_t>(y) * w + x] >> 16) & 255),
                      x >= 4 && x < 20 && y >= 4 && y < 20 ? 128 : 255)
                << x << "," << y;
    DeleteGraph(reference);
    DeleteGraph(opaque);
    DeleteGraph(holed);
    DeleteShadowMap(map);
}

// Without pixel shaders (Wine's shader model capped at 0, or no "d3d9.dll")
// the filters run in software and the start says so.
const char NO_SHADER_FLAG[] = "ZORVIK_TEST_FILTER_NO_SHADERS";
const char SOFTWARE_MODE_FLAG[] = "ZORVIK_TEST_FILTER_SOFTWARE";
// Searched for in the log as it stands, so it has to match the library's message. It says that
// pixel shaders can't be used and graph filters are processed in software.
const char SOFTWARE_LINE[] = "ピクセルシェーダーが使えないため、グラフィックフィルターはソフトウエアで処理します";

void RunFallBackChild(bool hardware)
{
    ScopedStartDirectory dir;
    ChangeWindowMode(1);
    ASSERT_EQ(SetScreenMode(-1, -1, 32, 0, -1), 0);
    ASSERT_EQ(InitLibrary(), 0);
    EXPECT_EQ(IsHardwareGraphics(), hardware ? 1 : 0);
    EXPECT_FALSE(IsFilterDevicePathAvailable());
    GraphCreateParam.UseTransColor = 0;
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
    // Stays null when the registry key could not be opened, and the destructor then has nothing to
    // undo.
    HKEY key = nullptr;
    CappedPixelShaders()
    {
        if (RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Wine\\Direct3D", 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                            nullptr) == ERROR_SUCCESS) {
            // A cap of 0 tells Wine to offer no pixel shaders while the device itself still
            // starts.
            const DWORD zero = 0;
            RegSetValueExA(key, "MaxShaderModelPS", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&zero), sizeof(zero));
        }
    }
    ~CappedPixelShaders()
    {
        if (key == nullptr) return;
        // Removes just the value, so that devices started later are no longer capped.
        RegDeleteValueA(key, "MaxShaderModelPS");
        RegCloseKey(key);
    }
};

} // namespace

TEST(FilterFallBack, DeviceWithoutPixelShaders)
{
    // The same test runs in two processes. The parent prepares the surroundings and starts this
    // program again for this one test; the child finds its flag and does the real work.
    if (ZorvikTest::IsChildRun(NO_SHADER_FLAG)) {
        RunFallBackChild(true);
        // The parent sees only the exit code, so a failure in the child has to be turned into a
        // non-zero one.
        if (::testing::Test::HasFailure()) ExitProcess(1);
        return;
    }
    // Must stay in scope until the child has finished, since the child's device reads the setting
    // when it starts.
    CappedPixelShaders capped;
    // The string is this test's full name and has to follow any renaming of the test, or the child
    // would not run it.
    EXPECT_EQ(ZorvikTest::RunSelfAsChild("FilterFallBack.DeviceWithoutPixelShaders", NO_SHADER_FLAG), 0);
}

TEST(FilterFallBack, SoftwareMode)
{
    if (ZorvikTest::IsChildRun(SOFTWARE_MODE_FLAG)) {
        RunFallBackChild(false);
        if (::testing::Test::HasFailure()) ExitProcess(1);
        return;
    }
    // Declared before the child is started and alive until it returns, so the child runs its whole
    // course without Direct3D 9 and the library has to start in software mode.
    ZorvikTest::ScopedDisabledDll hidden("d3d9");
    EXPECT_EQ(ZorvikTest::RunSelfAsChild("FilterFallBack.SoftwareMode", SOFTWARE_MODE_FLAG), 0);
}
