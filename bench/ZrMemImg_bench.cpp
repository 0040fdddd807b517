// Software images at 640 x 480: raw fills and same-format copies in every
// colour type beside memset / memcpy of the same bytes, plus the converting
// paths (a cross-format copy, a full load with premultiplied and side
// planes) and the mask's closing copy.
#include "ZrBaseImage.h"
#include "ZrMask.h"
#include "ZrMemImg.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

using namespace Zorvik;

namespace {

const int W = 640, H = 480;

// One image format as MakeMemImg takes it: the three numbers are passed on unchanged, and the name
// becomes the label of the run.
struct Kind {
    const char* name;
    int type, palette, alpha;
};
// The order matters: the benchmarks pick a row by their argument, registered as 0 to 7, and the
// conversion benchmark takes rows 0 and 3 by number. A new row needs the registered ranges
// widened.
const Kind Kinds[] = {
    {"type0_rgb565", 0, 0, 0}, {"type0_alpha", 0, 0, 1}, {"type0_palette", 0, 1, 0}, {"type1_xrgb8", 1, 0, 0},
    {"type1_argb8", 1, 0, 1},  {"type1_palette", 1, 1, 0}, {"type2_gray8", 2, 0, 0}, {"type3_gray16", 3, 0, 0},
};

// The caller owns the result and gives it back with one ReleaseMemImg, although the struct itself
// is returned by value.
MEMIMG MakeImage(const Kind& k)
{
    MEMIMG img = {};
    MakeMemImg(&img, W, H, -1, 0, k.type, k.palette, k.alpha, 0, nullptr);
    return img;
}

// Uses the pitch and not the width, so any row padding counts too. Without padding a 16-bit image
// is 640 * 2 * 480 = 614400 bytes.
size_t ImageBytes(const MEMIMG& img) { return static_cast<size_t>(img.store->pitch) * H; }

void BM_FillMemImg(benchmark::State& state)
{
    const Kind& k = Kinds[state.range(0)];
    state.SetLabel(k.name);
    MEMIMG img = MakeImage(k);
    // The bytes of this starting value all differ, in contrast to the zero fill below, and the
    // increment gives each iteration a new value. The type is unsigned, so running past the top
    // simply wraps.
    uint32_t value = 0x12345678;
    for (auto _ : state) {
        FillMemImg(&img, nullptr, value++);
        benchmark::DoNotOptimize(img.pixels[0]);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(ImageBytes(img)));
    ReleaseMemImg(&img);
}

// Clearing to black: the bytes of the value are alike.
void BM_FillMemImgZero(benchmark::State& state)
{
    const Kind& k = Kinds[state.range(0)];
    state.SetLabel(k.name);
    MEMIMG img = MakeImage(k);
    for (auto _ : state) {
        FillMemImg(&img, nullptr, 0);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(ImageBytes(img)));
    ReleaseMemImg(&img);
}

// The baseline for the fills: it writes to a buffer obtained from MakeImage for the same kind, so
// size and placement in memory come from the same allocation path as in the library's case.
void BM_Memset(benchmark::State& state)
{
    const Kind& k = Kinds[state.range(0)];
    state.SetLabel(k.name);
    MEMIMG img = MakeImage(k);
    const size_t bytes = ImageBytes(img);
    int value = 0;
    for (auto _ : state) {
        memset(img.pixels, value++ & 0xFF, bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
    ReleaseMemImg(&img);
}

// Both images are of the same kind, so no pixel conversion is involved.
void BM_CopyMemImg(benchmark::State& state)
{
    const Kind& k = Kinds[state.range(0)];
    state.SetLabel(k.name);
    MEMIMG src = MakeImage(k), dst = MakeImage(k);
    // Writing the source before the timing makes sure its memory is really backed by pages and
    // holds known bytes.
    FillMemImg(&src, nullptr, 0x5A5A5A5A);
    for (auto _ : state) {
        CopyMemImg(&dst, &src, nullptr, 0, 0);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(ImageBytes(src)));
    ReleaseMemImg(&src);
    ReleaseMemImg(&dst);
}

// The baseline for the same-format copies. The two images are made separately, so the ranges do
// not overlap, as memcpy requires.
void BM_Memcpy(benchmark::State& state)
{
    const Kind& k = Kinds[state.range(0)];
    state.SetLabel(k.name);
    MEMIMG src = MakeImage(k), dst = MakeImage(k);
    const size_t bytes = ImageBytes(src);
    for (auto _ : state) {
        memcpy(dst.pixels, src.pixels, bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
    ReleaseMemImg(&src);
    ReleaseMemImg(&dst);
}

// R5G6B5 to XRGB8 through ConvertPixels.
void BM_CopyMemImgConvert565To8888(benchmark::State& state)
{
    MEMIMG src = MakeImage(Kinds[0]), dst = MakeImage(Kinds[3]);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            // Gives neighbouring pixels different values; the largest, 639 * 31 + 479 * 7 = 23162,
            // still fits 16 bits. The memcpy below stores it without assuming anything about the
            // alignment of the byte pointer.
            const uint16_t v = static_cast<uint16_t>(x * 31 + y * 7);
            memcpy(src.pixels + y * src.store->pitch + 2 * x, &v, 2);
        }
    for (auto _ : state) {
        CopyMemImg(&dst, &src, nullptr, 0, 0);
        benchmark::ClobberMemory();
    }
    // Counts pixels instead of bytes, because a pixel has two bytes in the source and four in the
    // destination: 640 * 480 = 307200 an iteration.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * W * H);
    ReleaseMemImg(&src);
    ReleaseMemImg(&dst);
}

// A whole ARGB8 image into a type 1 alpha store with both planes.
void BM_TransferArgbWithPlanes(benchmark::State& state)
{
    BaseImage image = {};
    CreateARGB8Image(W, H, &image);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            // The top byte is the low byte of x, so each row runs through all alpha values from 0
            // to 255 and the conversion meets transparent, partly transparent and opaque pixels.
            const uint32_t v = static_cast<uint32_t>((x & 0xFF) << 24 | (y & 0xFF) << 16 | x * y);
            memcpy(static_cast<uint8_t*>(image.Pixels) + y * image.Pitch + 4 * x, &v, 4);
        }
    MEMIMG img = {};
    // The ninth argument is 1 here and in MakeLoadedArgb, where planes beside the pixels are
    // wanted, and 0 in MakeImage.
    MakeMemImg(&img, W, H, -1, 0, 1, 0, 1, 1, nullptr);
    for (auto _ : state) {
        TransferImageToMemImg(&image, nullptr, &img, 0, 0, W, H, 0, 0, 0);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * W * H);
    ReleaseMemImg(&img);
    ReleaseImage(&image);
}

// At namespace scope because the callback below takes no arguments and so has no other way to
// reach the screen. It must stay alive while the callback is installed.
MEMIMG BenchScreen;
MEMIMG* BenchDrawScreen() { return &BenchScreen; }

// The software mask: copy the screen out, then back through a half-set mask.
void BM_MaskDrawRoundTrip(benchmark::State& state)
{
    const int type = static_cast<int>(state.range(0));
    state.SetLabel(type == 0 ? "type0_rgb565" : "type1_xrgb8");
    // The default colour type, the mask system and the callbacks are library-wide state, so the
    // end of this function takes all of it down again before the run with the other type begins.
    SetMemImgDefaultColorType(type);
    StartMask();
    CreateScreenMemImg(&BenchScreen, W, H, type);
    SetMemImgDrawArea(0, 0, W, H);
    MASK_GRAPHICS_FUNCS funcs = {};
    funcs.GetDrawScreen = BenchDrawScreen;
    SetMaskGraphicsFuncs(&funcs);
    MakeMaskScreen(1, W, H);
    EnableMaskScreen(1);
    // The mask is 320 x 480 and drawn at the origin, so it covers the left half of the screen and
    // the right half is left as MakeMaskScreen set it up.
    const int mask = MakeMask(W / 2, H);
    FillMask(0, 0, W / 2, H, mask, 0xFF);
    DrawMask(0, 0, mask, 0);
    // Begin and End form one round trip and must stay paired within an iteration.
    for (auto _ : state) {
        BeginMaskDraw(nullptr);
        EndMaskDraw(nullptr);
        benchmark::ClobberMemory();
    }
    // Counts each screen pixel once an iteration, although it is copied both out and back.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * W * H);
    EndMask();
    // The callback is unhooked before the screen it hands out is released, so the library is never
    // left with a way to reach a freed image.
    SetMaskGraphicsFuncs(nullptr);
    ReleaseMemImg(&BenchScreen);
    SetMemImgDefaultColorType(0);
}

} // namespace

// DenseRange includes both ends, so 0 to 7 gives one run for each of the eight rows of Kinds.
BENCHMARK(BM_FillMemImg)->DenseRange(0, 7);
BENCHMARK(BM_FillMemImgZero)->DenseRange(0, 7);
BENCHMARK(BM_Memset)->DenseRange(0, 7);
BENCHMARK(BM_CopyMemImg)->DenseRange(0, 7);
BENCHMARK(BM_Memcpy)->DenseRange(0, 7);
BENCHMARK(BM_CopyMemImgConvert565To8888);
BENCHMARK(BM_TransferArgbWithPlanes);
// The arguments are the colour types themselves, not rows of Kinds.
BENCHMARK(BM_MaskDrawRoundTrip)->Arg(0)->Arg(1);

namespace {

// Writes the pixels straight into the store and not through a library load, so computing the
// planes from them is left to the timed calls. The caller releases the image.
MEMIMG MakeLoadedArgb()
{
    MEMIMG img = {};
    MakeMemImg(&img, W, H, -1, 0, 1, 0, 1, 1, nullptr);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const uint32_t v = static_cast<uint32_t>((x & 0xFF) << 24 | (y & 0xFF) << 16 | x * y);
            memcpy(img.pixels + y * img.store->pitch + 4 * x, &v, 4);
        }
    return img;
}

// Rebuilds the plane of the same store in every iteration, so the timing holds neither allocation
// of the image nor the loading of its pixels.
void BM_BuildSidePlane(benchmark::State& state)
{
    MEMIMG img = MakeLoadedArgb();
    for (auto _ : state) {
        BuildMemImgSidePlane(img.store);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * W * H);
    ReleaseMemImg(&img);
}

// The counterpart of BM_BuildSidePlane on identical pixels, so the two item rates can be compared
// directly.
void BM_BuildPremultipliedPlane(benchmark::State& state)
{
    MEMIMG img = MakeLoadedArgb();
    for (auto _ : state) {
        BuildMemImgPremultipliedPlane(img.store);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * W * H);
    ReleaseMemImg(&img);
}

} // namespace

BENCHMARK(BM_BuildSidePlane);
BENCHMARK(BM_BuildPremultipliedPlane);
