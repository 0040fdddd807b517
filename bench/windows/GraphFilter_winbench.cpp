// Graph filters on a 1024 x 1024 graph: every filter type through the
// software path and through the pixel shaders, and the Gaussian blur beside
// a plain separable reference (float weights, one tap per offset, edges
// repeated) on the same pixels, at a small and a large radius. Each device
// run ends with a one-pixel read of the result, so that the device's queued
// work is inside the time. Run under Wine with the test wrapper:
//   cmake/wine-run.sh <build>/bench/windows/zorvik_filter_bench.exe [repeats]
#include "ZrBaseImage.h"
#include "ZrGraphFilter.h"
#include "ZrGraphics.h"
#include "ZrGraphicsScreen.h"

#include "WinBenchSupport.h" // Seconds: the shared timer, small before it becomes floating point

#include <Zorvik.h>

#include <windows.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

using namespace Zorvik;

namespace {

// Times each filter case three ways: with the device routine pointer cleared, with it restored on
// a plain graph, and with it restored on a drawable graph. WinMain holds the table of cases,
// TimeFilter builds a fresh graph for each round through MakeTestGraph, and Apply hands the case's
// arguments to the library. A second table sets the library's CPU blur beside TimeReferenceBlur,
// which generates the same pixel sequence for itself. GraphFilterDeviceRoutine is the shared
// switch between the paths, so it has to be put back after each software run.
const int SIZE = 1024;

int MakeTestGraph(int drawable)
{
    BaseImage image;
    if (CreateARGB8Image(SIZE, SIZE, &image) != 0) return -1;
    // The fixed seed gives every round identical pixels. TimeReferenceBlur repeats this generator,
    // so a change here has to be made there too.
    uint32_t seed = 99;
    for (int y = 0; y < SIZE; ++y) {
        // Pitch is counted in bytes, so the row is found on a byte pointer before the cast to
        // pixels.
        uint32_t* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(image.Pixels) + y * image.Pitch);
        for (int x = 0; x < SIZE; ++x) {
            seed = seed * 1664525u + 1013904223u;
            // The low bits of such a generator repeat quickly (the lowest one just alternates), so
            // higher bits are folded into them.
            row[x] = seed ^ (seed >> 11);
        }
    }
    // These settings are global and apply to graphs created afterwards. DrawValid goes back to 0
    // below, so that a drawable round does not change the graphs made later.
    GraphCreateParam.DrawValid = drawable;
    GraphCreateParam.DrawAlphaChannel = 1;
    const int graph = CreateGraphFromBaseImage(&image, nullptr);
    GraphCreateParam.DrawValid = 0;
    ReleaseImage(&image);
    return graph;
}

// One row of the table. Only the first count entries of args are passed on with counts 0, 1, 2 and
// 4; entries left out of an initialiser are zero.
struct BENCH_CASE {
    const char* name;
    int type;
    int count;
    int args[5];
};

int Apply(int graph, const BENCH_CASE& c)
{
    const int* a = c.args;
    // The number of arguments in a call is fixed at compile time, so each count in the table has
    // its own call, with five under default.
    switch (c.count) {
    case 0: return ApplyGraphFilter(graph, c.type);
    case 1: return ApplyGraphFilter(graph, c.type, a[0]);
    case 2: return ApplyGraphFilter(graph, c.type, a[0], a[1]);
    case 4: return ApplyGraphFilter(graph, c.type, a[0], a[1], a[2], a[3]);
    default: return ApplyGraphFilter(graph, c.type, a[0], a[1], a[2], a[3], a[4]);
    }
}

// Milliseconds per call, the best of `repeats` (each on a fresh graph).
double TimeFilter(const BENCH_CASE& c, int drawable, int repeats)
{
    // A negative value means that no round has finished yet. It is also what a failure returns, so
    // a failed case shows up as -1.0 in the printed table.
    double best = -1;
    for (int r = 0; r < repeats; ++r) {
        const int graph = MakeTestGraph(drawable);
        if (graph < 0) return -1;
        BaseImage pixel;
        // Creating the graph stays outside the time, as does the clean-up after the read.
        const double start = Seconds();
        const int result = Apply(graph, c);
        const int read = ReadGraphImage(graph, 0, 0, 1, 1, &pixel);
        const double ms = (Seconds() - start) * 1000.0;
        if (read == 0) ReleaseImage(&pixel);
        // The graph is deleted before the results are tested, so a failed round leaves none
        // behind.
        DeleteGraph(graph);
        if (result != 0 || read != 0) return -1;
        if (best < 0 || ms < best) best = ms;
    }
    return best;
}

// The plain separable blur: float weights exp(-o^2 / 2v) for o = -reach..reach,
// normalised, horizontal then vertical, edges repeated, all four channels.
double TimeReferenceBlur(int reach, float variance, int repeats)
{
    std::vector<uint32_t> src(static_cast<size_t>(SIZE) * SIZE), tmp(src.size()), dst(src.size());
    uint32_t seed = 99;
    for (uint32_t& p : src) {
        seed = seed * 1664525u + 1013904223u;
        p = seed ^ (seed >> 11);
    }
    // The kernel is symmetric, so only offsets 0 to reach are stored and every weight but the
    // centre counts twice in the total. With reach 6 and variance 1 the raw weights start 1,
    // 0.607, 0.135, the total is about 2.507, and the centre weight becomes about 0.399.
    std::vector<float> w(reach + 1);
    float total = 0;
    for (int o = 0; o <= reach; ++o) {
        w[o] = expf(-0.5f * static_cast<float>(o * o) / variance);
        total += o == 0 ? w[o] : 2 * w[o];
    }
    for (float& v : w) v /= total;
    auto pass = [&](const std::vector<uint32_t>& in, std::vector<uint32_t>& out, bool horizontal) {
        for (int y = 0; y < SIZE; ++y)
            for (int x = 0; x < SIZE; ++x) {
                float sum[4] = {0, 0, 0, 0};
                for (int o = -reach; o <= reach; ++o) {
                    int xx = x, yy = y;
                    // Offsets beyond an edge use the edge pixel: x = 2 with o = -6 gives -4, which
                    // becomes 0.
                    if (horizontal) xx = x + o < 0 ? 0 : x + o >= SIZE ? SIZE - 1 : x + o;
                    else yy = y + o < 0 ? 0 : y + o >= SIZE ? SIZE - 1 : y + o;
                    const uint32_t p = in[static_cast<size_t>(yy) * SIZE + xx];
                    const float k = w[o < 0 ? -o : o];
                    for (int c = 0; c < 4; ++c) sum[c] += k * static_cast<float>((p >> (8 * c)) & 255);
                }
                uint32_t q = 0;
                // Adding 0.5 rounds to the nearest integer. The weights sum to 1, so a channel
                // full of 255 comes to about 255.5 and is cut to 255, without spilling into the
                // next channel.
                for (int c = 0; c < 4; ++c) q |= static_cast<uint32_t>(sum[c] + 0.5f) << (8 * c);
                out[static_cast<size_t>(y) * SIZE + x] = q;
            }
    };
    double best = -1;
    for (int r = 0; r < repeats; ++r) {
        const double start = Seconds();
        // The vertical pass reads what the horizontal one wrote. src is not changed, so each
        // repeat does the same work.
        pass(src, tmp, true);
        pass(tmp, dst, false);
        const double ms = (Seconds() - start) * 1000.0;
        if (best < 0 || ms < best) best = ms;
    }
    return dst[12345] == 0xDEADBEEF ? -best : best; // keeps the work observable
}

} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    const int repeats = __argc > 1 ? atoi(__argv[1]) : 3;
    ChangeWindowMode(1);
    SetScreenMode(-1, -1, 32, 0, -1);
    if (InitLibrary() != 0) return 1;
    GraphCreateParam.UseTransColor = 0;
    BaseImage rampImage;
    CreateARGB8Image(256, 1, &rampImage);
    for (int i = 0; i < 256; ++i) static_cast<uint32_t*>(rampImage.Pixels)[i] = 0xFF000000u | (i << 8) | (255 - i);
    const int ramp = CreateGraphFromBaseImage(&rampImage, nullptr);
    ReleaseImage(&rampImage);

    const BENCH_CASE cases[] = {
        {"MONO (-120, 200)", FILTERTYPE_MONO, 2, {-120, 200}},
        {"GAUSS 8, param 100", FILTERTYPE_GAUSS, 2, {8, 100}},
        {"GAUSS 32, param 10000", FILTERTYPE_GAUSS, 2, {32, 10000}},
        {"DOWNSCALE 2", FILTERTYPE_DOWNSCALE, 1, {2}},
        {"DOWNSCALE 8", FILTERTYPE_DOWNSCALE, 1, {8}},
        {"BRIGHTCLIP less, fill", FILTERTYPE_BRIGHTCLIP, 5, {2, 128, 1, 0x102030, 255}},
        {"HSB relative", FILTERTYPE_HSB, 4, {0, 60, 100, 20}},
        {"HSB absolute", FILTERTYPE_HSB, 4, {1, 200, 100, 20}},
        {"INVERT", FILTERTYPE_INVERT, 0, {}},
        {"LEVEL gamma 2.2", FILTERTYPE_LEVEL, 5, {10, 240, 220, 0, 255}},
        {"TWOCOLOR", FILTERTYPE_TWOCOLOR, 5, {128, 0x000000, 255, 0xFFFFFF, 255}},
        {"GRADIENTMAP", FILTERTYPE_GRADIENTMAP, 2, {ramp, 0}},
        {"PREMULALPHA", FILTERTYPE_PREMULALPHA, 0, {}},
        {"INTERPALPHA", FILTERTYPE_INTERPALPHA, 0, {}},
    };
    int (*device)(const FILTER_PLAN*, const GRAPH_FILTER_AREA*) = GraphFilterDeviceRoutine;
    printf("%-24s %12s %14s %16s\n", "filter (1024 x 1024)", "software ms", "shader ms", "shader drawable");
    for (const BENCH_CASE& c : cases) {
        GraphFilterDeviceRoutine = nullptr;
        const double soft = TimeFilter(c, 0, repeats);
        GraphFilterDeviceRoutine = device;
        const double plain = TimeFilter(c, 0, repeats);
        const double drawable = TimeFilter(c, 1, repeats);
        printf("%-24s %12.1f %14.1f %16.1f\n", c.name, soft, plain, drawable);
    }
    // The blur beside the plain separable reference, both on the CPU.
    const struct {
        int pixelWidth, param;
    } blurs[] = {{8, 100}, {32, 10000}};
    for (const auto& b : blurs) {
        const BENCH_CASE c = {"GAUSS", FILTERTYPE_GAUSS, 2, {b.pixelWidth, b.param}};
        GraphFilterDeviceRoutine = nullptr;
        const double soft = TimeFilter(c, 0, repeats);
        GraphFilterDeviceRoutine = device;
        const double reference = TimeReferenceBlur(b.pixelWidth - 2, static_cast<float>(b.param) / 100.0f, repeats);
        printf("GAUSS %2d (reach %2d): library software %.1f ms, plain separable reference %.1f ms\n", b.pixelWidth,
               b.pixelWidth - 2, soft, reference);
    }
    // The self-test runs before the first filter on the device.
    printf("pixel shaders: %s, in-place drawing trusted: %s\n", IsFilterDevicePathAvailable() ? "yes" : "no",
           IsFilterInPlaceTrusted() ? "yes" : "no");
    DeleteGraph(ramp);
    EndLibrary();
    return 0;
}
