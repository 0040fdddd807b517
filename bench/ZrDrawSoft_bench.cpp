// The software renderer: a 640 x 480 alpha-blended textured quad through
// SoftDrawTriangles (the whole per-pixel path), and the blend arithmetic
// alone on the same number of pixels three ways: the renderer's rounded
// division by 255 (which the compiler turns into a multiply and shifts),
// the multiply table of the software images (MemImgMulTable), and the
// signed-difference table.
#include "ZrDrawSoft.h"
#include "ZrMemImg.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

using namespace Zorvik;

namespace {

const int W = 640, H = 480;

void BM_SoftAlphaQuad(benchmark::State& state)
{
    StartMemImg();
    MEMIMG dest = {}, source = {};
    MakeMemImg(&dest, W, H, -1, 0, MEMIMG_TYPE_XRGB8, 0, 0, 0, nullptr);
    MakeMemImg(&source, 256, 256, -1, 0, MEMIMG_TYPE_XRGB8, 0, 1, 0, nullptr);
    FillMemImg(&source, nullptr, 0x80C06030u);
    SOFT_DRAW d = {};
    d.dest = &dest;
    d.clip = {0, 0, W, H};
    d.source = &source;
    d.blend = {1, 5, 6, 1, 1, 0, 1, 0}; // SRCALPHA / INVSRCALPHA, texture alpha times diffuse alpha
    const float l = -0.5f, t = -0.5f, r = W - 0.5f, b = H - 0.5f;
    const HW_VERTEX_2D v[6] = {{l, t, 0, 1, 0xC0FFFFFF, 0, 0}, {r, t, 0, 1, 0xC0FFFFFF, 1, 0},
                               {l, b, 0, 1, 0xC0FFFFFF, 0, 1}, {r, b, 0, 1, 0xC0FFFFFF, 1, 1},
                               {l, b, 0, 1, 0xC0FFFFFF, 0, 1}, {r, t, 0, 1, 0xC0FFFFFF, 1, 0}};
    for (auto _ : state) {
        SoftDrawTriangles(&d, v, 6);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * W * H);
    ReleaseMemImg(&source);
    ReleaseMemImg(&dest);
}
BENCHMARK(BM_SoftAlphaQuad)->Unit(benchmark::kMillisecond);

// s * a + d * (255 - a) for every channel of W x H pixels, three ways.
std::vector<uint8_t> Channels(uint32_t seed)
{
    std::vector<uint8_t> v(static_cast<size_t>(W) * H * 4);
    for (uint8_t& c : v) c = static_cast<uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
    return v;
}

void BM_BlendDivide(benchmark::State& state)
{
    const std::vector<uint8_t> s = Channels(1), d0 = Channels(2);
    std::vector<uint8_t> d = d0;
    for (auto _ : state) {
        for (size_t i = 0; i < d.size(); i += 4) {
            const int a = s[i + 3];
            for (int c = 0; c < 3; c++) d[i + c] = static_cast<uint8_t>((s[i + c] * a + d[i + c] * (255 - a) + 127) / 255);
        }
        benchmark::DoNotOptimize(d.data());
    }
    state.SetItemsProcessed(state.iterations() * W * H);
}
BENCHMARK(BM_BlendDivide)->Unit(benchmark::kMillisecond);

void BM_BlendMultiplyTable(benchmark::State& state)
{
    StartMemImg();
    const std::vector<uint8_t> s = Channels(1), d0 = Channels(2);
    std::vector<uint8_t> d = d0;
    for (auto _ : state) {
        for (size_t i = 0; i < d.size(); i += 4) {
            const int a = s[i + 3];
            for (int c = 0; c < 3; c++)
                d[i + c] = static_cast<uint8_t>(MemImgMulTable[a][s[i + c]] + MemImgMulTable[255 - a][d[i + c]]);
        }
        benchmark::DoNotOptimize(d.data());
    }
    state.SetItemsProcessed(state.iterations() * W * H);
}
BENCHMARK(BM_BlendMultiplyTable)->Unit(benchmark::kMillisecond);

void BM_BlendSignedTable(benchmark::State& state)
{
    StartMemImg();
    const std::vector<uint8_t> s = Channels(1), d0 = Channels(2);
    std::vector<uint8_t> d = d0;
    for (auto _ : state) {
        for (size_t i = 0; i < d.size(); i += 4) {
            const int a = s[i + 3];
            for (int c = 0; c < 3; c++)
                d[i + c] = static_cast<uint8_t>(d[i + c] + MemImgSignedTable[a][s[i + c] - d[i + c] + 255]);
        }
        benchmark::DoNotOptimize(d.data());
    }
    state.SetItemsProcessed(state.iterations() * W * H);
}
BENCHMARK(BM_BlendSignedTable)->Unit(benchmark::kMillisecond);

} // namespace
