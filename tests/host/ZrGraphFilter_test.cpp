// Graph filters in software mode: every filter type over a test image
// against formulas written here from the filters' definitions, the clipping
// of areas into other graphs, the caches and the refusals; shadow maps as
// sources and destinations on a recording device.
#include "ZrGraphFilter.h"
#include "ZrGraphics.h"
#include "ZrGraphicsRecording.h"
#include "ZrGraphicsScreen.h"

#include "FilterRequest.h"
#include "GraphPixels.h"

#include <Zorvik.h>

#include <gtest/gtest.h>

#include <math.h>
#include <stdarg.h>

#include <functional>
#include <map>
#include <utility>
#include <vector>

using namespace Zorvik;

namespace {

using ZorvikTest::Pixels;

// Pixels are 0xAARRGGBB throughout. These accessors return int, so the formulas below can subtract
// channels and go negative without unsigned wraparound.
int R(uint32_t p) { return (p >> 16) & 255; }
int G(uint32_t p) { return (p >> 8) & 255; }
int B(uint32_t p) { return p & 255; }
int A(uint32_t p) { return p >> 24; }
// Each part must already lie in 0..255: nothing is masked here, so a larger value would spill into
// the channel above it. The formulas clamp before they call this.
uint32_t Argb(int a, int r, int g, int b)
{
    return static_cast<uint32_t>(a) << 24 | static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 |
           static_cast<uint32_t>(b);
}
// Luminance in 4096ths. The weights add up to 4094, not 4096, so white gives 4094 * 255 = 1043970,
// which shifted right by 12 is 254. No pixel reaches step 255, and the sum always fits an int.
int Luma(uint32_t p) { return 1224 * R(p) + 2404 * G(p) + 466 * B(p); }

// The filters' colour-code argument for a colour on the current screen.
int Code(int r, int g, int b) { return static_cast<int>(MakeScreenColorCode(r, g, b)); }

// Test image: greys, pure colours, extremes and pseudo-random pixels with every kind of alpha.
Pixels TestImage(int w, int h)
{
    Pixels out(static_cast<size_t>(w) * h);
    // The fixed seed gives the same pixels on every call, so a test can build its expectation from
    // the image it uploaded. The multiplication wraps in unsigned arithmetic, which is well
    // defined.
    uint32_t seed = 12345;
    for (uint32_t& p : out) {
        seed = seed * 1103515245u + 12345u;
        p = seed ^ (seed >> 15);
    }
    // These overwrite the first twelve pixels. Among them are colour under alpha 0 (0x00808080),
    // alpha 1 with full blue (0x010000FF) and an all-zero pixel, which reach the division and
    // saturation edges of the alpha filters. A smaller image takes as many as fit.
    const uint32_t fixed[] = {0xFF000000, 0xFFFFFFFF, 0x00808080, 0xFFFF0000, 0x8000FF00, 0x010000FF,
                              0xFF7F7F7F, 0x00000000, 0xFE010203, 0xFFFFFF00, 0xFF00FFFF, 0xFFFF00FF};
    for (size_t i = 0; i < sizeof(fixed) / sizeof(fixed[0]) && i < out.size(); ++i) out[i] = fixed[i];
    return out;
}

// Starts graphics for each test and checks at the end that nothing stays allocated. SetUp asks the
// virtual Hardware, Table and ScreenBits for its settings, so a derived fixture changes the mode,
// the device table or the screen depth by overriding them, without a SetUp of its own.
class FilterHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The count is taken before graphics start, so whatever start-up allocates must also be
        // gone when TearDown compares.
        allocBaseline = GetAllocCount();
        ResetRecordingGraphics();
        // The failing runtime has to be set before the start, because the start decides between
        // hardware and software mode. The check of IsHardwareGraphics below catches a fall into
        // the wrong mode, where the tests would exercise another path.
        if (!Hardware()) FakeAdapter.runtimeResult = HW_RUNTIME_MISSING; // software mode
        ASSERT_EQ(StartRecordedGraphics(Table(), ScreenBits()), 0);
        ASSERT_EQ(IsHardwareGraphics(), Hardware());
        // Black is a colour of the test image, not a transparent key.
        GraphCreateParam.UseTransColor = 0;
    }
    void TearDown() override
    {
        // Graphics end and the graph module is uninstalled before the count is compared, since
        // both may still hold memory until then. UseTransColor is global and goes back to 1 so
        // that the change does not leak into later tests.
        EndGraphics();
        UninstallGraphModule();
        GraphCreateParam.UseTransColor = 1;
        EXPECT_EQ(GetAllocCount(), allocBaseline);
    }
    virtual int ScreenBits() { return 32; }
    virtual int Hardware() { return 0; }
    virtual const GRAPHICS_HARDWARE* Table() { return GetRecordingGraphicsHardware(); }

    static int MakeGraph(const Pixels& pixels, int w, int h, bool alpha = true)
    {
        return ZorvikTest::MakeGraphFromPixels(pixels, w, h, alpha);
    }
    static Pixels Read(int graph) { return ZorvikTest::ReadGraphPixels(graph); }
    int allocBaseline = 0;
};

// RunGraphFilter with a source rectangle and a destination position.
int FilterInto(int source, int x1, int y1, int x2, int y2, int dest, int destX, int destY, int type, ...)
{
    // The rectangle's right and bottom edges are exclusive: 0, 0, 20, 10 covers 20 x 10 pixels.
    const GRAPH_FILTER_REQUEST request = ZorvikTest::AreaFilterRequest(source, dest, type, x1, y1, x2, y2, destX, destY);
    // The filter's own arguments follow type, the last named parameter, and are handed on unread.
    // They have to be ints in the order the filter takes them. After RunGraphFilter the list may
    // be used up, so va_end is all that is done with it.
    va_list args;
    va_start(args, type);
    const int result = RunGraphFilter(&request, args);
    va_end(args);
    return result;
}

// ---- Reference formulas --------------------------------------------------------

int Clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }
float ClampF(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }

// Builds the expected tint: luminance plus one constant offset per channel, worked out once from
// cb and cr and captured by value.
std::function<uint32_t(uint32_t)> Mono(int cb, int cr)
{
    // The integer division to a percentage comes first and truncates toward zero: -120 * 100 / 255
    // is -47, which gives -0.235. An argument of 255 gives 100 and so exactly 0.5. Dividing in
    // float instead would move the offsets and break the exact comparison.
    const float fb = ClampF(static_cast<float>(cb * 100 / 255) / 200.0f, -0.5f, 0.5f);
    const float fr = ClampF(static_cast<float>(cr * 100 / 255) / 200.0f, -0.5f, 0.5f);
    const int off[3] = {static_cast<int>(fr * 1.402f * 255.0f * 4096.0f),
                        static_cast<int>((-0.34414f * fb - 0.71414f * fr) * 255.0f * 4096.0f),
                        static_cast<int>(fb * 1.772f * 255.0f * 4096.0f)};
    return [off](uint32_t p) {
        int c[3];
        for (int i = 0; i < 3; ++i) {
            const int sum = Luma(p) + off[i];
            // The sum is in 4096ths, so 0x100000 stands for 256 and anything from there up becomes
            // 255. Negative sums are cut to 0 before the division.
            c[i] = sum < 0 ? 0 : sum >= 0x100000 ? 255 : sum / 4096;
        }
        return Argb(A(p), c[0], c[1], c[2]);
    };
}

// Expects bounds that are in order and differ after conversion, because the lambda divides by hi -
// lo. The crossed-bounds case therefore has a formula of its own in the case table.
std::function<uint32_t(uint32_t)> Level(int min, int max, int gamma, int outMin, int outMax)
{
    auto to8 = [](int v) { return static_cast<int>(ClampF(v / 255.0f, 0.0f, 1.0f) * 255.0f); };
    const int lo = to8(min), hi = to8(max), olo = to8(outMin), ohi = to8(outMax);
    std::vector<int> table(256);
    // The floor on gamma keeps 1 / g finite. Gamma 0 becomes an exponent of about 1000, so entry
    // 254 falls to 5, entry 253 and everything below to 0, and only entry 255 stays full.
    const float g = gamma / 100.0f < 0.001f ? 0.001f : gamma / 100.0f;
    for (int i = 0; i < 256; ++i) table[i] = static_cast<int>(fmin(255.0, 255.0 * pow(i / 255.0, 1.0 / g)));
    return [=](uint32_t p) {
        auto one = [&](int c) {
            // The input range is stretched over 256 steps, so the top bound itself gives index 256
            // and takes the last entry, and inputs below lo take the first. The output scaling
            // truncates as well: with the identity settings, 255 becomes 255 * 255 / 256 = 254.
            const int idx = (c - lo) * 256 / (hi - lo); // C++ division truncates toward zero
            const int e = idx < 0 ? table[0] : idx > 255 ? table[255] : table[idx];
            return (olo * 256 + (ohi - olo) * e) / 256;
        };
        return Argb(A(p), one(R(p)), one(G(p)), one(B(p)));
    };
}

// Hue, saturation and lightness in the filter's integer hexcone terms.
std::function<uint32_t(uint32_t)> Hsb(int mode, int hue, int saturation, int bright)
{
    // Mode 1 sets an absolute hue from 0 to a full turn, any other mode shifts the hue by up to
    // half a turn either way. A hue of 400 in mode 1 is clamped to 1.0, giving L = 1536, which the
    // later modulo turns into 0.
    float h = hue / 360.0f;
    h = mode == 1 ? ClampF(h, 0.0f, 1.0f) : ClampF(h, -0.5f, 0.5f);
    const float sat = ClampF((saturation * 100 / 255) / 100.0f, -1.0f, 1.0f);
    const int L = static_cast<int>(h * 1536.0f);
    // Saturation is a factor in 256ths, where 256 leaves it alone. Lowering runs down to 0,
    // raising is five times as strong: an argument of 255 gives 1536, a factor of six, and 120
    // gives 47 percent and so 601 + 256 = 857.
    const int Sm = static_cast<int>((sat > 0 ? sat * 5.0f : sat) * 256.0f) + 256;
    const int Bm = static_cast<int>((bright * 100 / 255) / 100.0f * 256.0f);
    return [=](uint32_t p) {
        // Zero or negative brightness scales the channel toward black, positive brightness moves
        // it part of the way to 255. With Bm = 89, a channel of 100 gains 155 * 89 >> 8 = 53 and
        // becomes 153. This happens before hue and saturation are measured.
        auto lighten = [&](int c) { return Bm <= 0 ? (c * (Bm + 256)) >> 8 : c + (((255 - c) * Bm) >> 8); };
        const int r = lighten(R(p)), g = lighten(G(p)), b = lighten(B(p));
        const int mx = std::max(r, std::max(g, b)), mn = std::min(r, std::min(g, b));
        const int sum = mx + mn;
        // The sum of the largest and smallest channel is twice the lightness, and the halves are
        // split at 258. Every division by sum, 512 - sum or mx - mn is guarded by mx != mn, which
        // also keeps sum above 0. Greys get saturation 0.
        const bool dark = sum < 258;
        const int s8 = mx == mn ? 0 : (mx - mn) * 256 / (dark ? sum : 512 - sum);
        int H;
        if (mode == 1) {
            H = L % 1536;
        } else {
            H = 0;
            if (mx != mn) {
                // Each value is a channel's distance from the maximum in 256ths. Red starts at 0,
                // green at 512, blue at 1024. On a tie red is tested first: yellow gives 256 - 0 =
                // 256, and magenta gives -256, wrapped to 1280.
                const int rc = (mx - r) * 256 / (mx - mn), gc = (mx - g) * 256 / (mx - mn), bc = (mx - b) * 256 / (mx - mn);
                if (r == mx) H = bc - gc;
                else if (g == mx) H = 512 + rc - bc;
                else H = 1024 + gc - rc;
                if (H < 0) H += 1536;
            }
            // L may be negative and C++ keeps the sign in the remainder, so the circle's length is
            // added and the remainder taken again. Otherwise H / 256 could index before the
            // pattern table.
            H = ((H + L) % 1536 + 1536) % 1536;
        }
        const int S = std::min(Sm * s8 / 256, 256);
        const int f = H % 256;
        // One row for each of the six hue sectors, giving red, green and blue at full saturation.
        // 1 stands for the rising fraction f, -1 for the falling 255 - f, and 0 and 255 for
        // themselves. Hue 256 is row 1 with f = 0: 255, 255, 0, which is yellow.
        static const int pattern[6][3] = {{255, 1, 0}, {-1, 255, 0}, {0, 255, 1}, {0, -1, 255}, {1, 0, 255}, {255, 0, -1}};
        int c[3];
        for (int i = 0; i < 3; ++i) {
            const int k = pattern[H / 256][i];
            int v = k == 1 ? f : k == -1 ? 255 - f : k;
            // Saturation below 256 pulls the channel toward 128, and S = 0 lands exactly there.
            v += (128 - v) * (256 - S) >> 8; // arithmetic shift: floor, as the filter's integers do
            const int l = sum / 2;
            // Lightness is applied last: the dark half scales toward 0, the bright half moves
            // toward 255. Grey 128 comes back as 128, but white comes out as 128 + (127 * 127 * 2
            // >> 8) = 254 even with neutral settings, so a neutral call is not an exact copy.
            c[i] = dark ? v * l / 128 : v + ((255 - v) * (l - 128) * 2 >> 8);
        }
        return Argb(A(p), c[0], c[1], c[2]);
    };
}

// One call and its expected result. args holds the variadic arguments in the filter's order, and
// expect maps a source pixel to the whole result pixel, so only filters that look at no
// neighbouring pixels fit here.
struct PixelCase {
    const char* name;
    int type;
    std::vector<int> args;
    std::function<uint32_t(uint32_t)> expect;
};

TEST_F(FilterHost, EveryPixelFilterFollowsItsFormula)
{
    // The brightness threshold 200 in Luma's 4096ths, about 819200. The float steps are spelled
    // out instead of writing 200 * 4096, since rounding before the truncation could make the two
    // differ.
    const int T200 = static_cast<int>(200.0f / 255.0f * 255.0f * 4096.0f);
    // Bright clip takes the comparison (2 for less, 5 for greater), the threshold, the fill flag,
    // the fill colour and the fill alpha. An alpha of 300 saturates to 255. Both comparisons are
    // strict: with threshold 0 black is kept, and at 255 not even white, with 1043970 against
    // 1044480, is greater.
    const std::vector<PixelCase> cases = {
        {"mono grey", FILTERTYPE_MONO, {0, 0}, [](uint32_t p) { const int y = Luma(p) >> 12; return Argb(A(p), y, y, y); }},
        {"mono tinted", FILTERTYPE_MONO, {-120, 200}, Mono(-120, 200)},
        {"mono clamped", FILTERTYPE_MONO, {255, -255}, Mono(255, -255)},
        {"invert", FILTERTYPE_INVERT, {}, [](uint32_t p) { return Argb(A(p), 255 - R(p), 255 - G(p), 255 - B(p)); }},
        {"level identity, gamma 1", FILTERTYPE_LEVEL, {0, 255, 100, 0, 255}, Level(0, 255, 100, 0, 255)},
        {"level with gamma", FILTERTYPE_LEVEL, {30, 220, 220, 10, 240}, Level(30, 220, 220, 10, 240)},
        {"level tiny gamma", FILTERTYPE_LEVEL, {0, 255, 0, 0, 255}, Level(0, 255, 0, 0, 255)},
        // Crossed bounds collapse: min to max, output min to output max.
        {"level crossed bounds", FILTERTYPE_LEVEL, {250, 100, 50, 200, 20}, [](uint32_t p) { return Argb(A(p), 20, 20, 20); }},
        {"two colour", FILTERTYPE_TWOCOLOR, {128, Code(0x10, 0x20, 0x30), 40, Code(0xA0, 0xB0, 0xC0), 250},
         [](uint32_t p) { return Luma(p) < 128 * 4096 ? Argb(40, 0x10, 0x20, 0x30) : Argb(250, 0xA0, 0xB0, 0xC0); }},
        {"premultiply", FILTERTYPE_PREMULALPHA, {},
         [](uint32_t p) { return Argb(A(p), R(p) * A(p) >> 8, G(p) * A(p) >> 8, B(p) * A(p) >> 8); }},
        {"interpolate", FILTERTYPE_INTERPALPHA, {},
         [](uint32_t p) {
             // Alpha 0 would divide by zero, and the expected result is a fully cleared pixel,
             // colour included. For other alphas the quotient is capped: blue 255 under alpha 1
             // gives 65025 and becomes 255.
             if (A(p) == 0) return 0u;
             auto f = [&](int v) { return std::min(255, v * 255 / A(p)); };
             return Argb(A(p), f(R(p)), f(G(p)), f(B(p)));
         }},
        {"hsb neutral", FILTERTYPE_HSB, {0, 0, 0, 0}, Hsb(0, 0, 0, 0)},
        {"hsb shifted", FILTERTYPE_HSB, {0, -100, 120, -60}, Hsb(0, -100, 120, -60)},
        {"hsb brighter, greyer", FILTERTYPE_HSB, {0, 170, -200, 90}, Hsb(0, 170, -200, 90)},
        {"hsb absolute hue", FILTERTYPE_HSB, {1, 250, 255, 30}, Hsb(1, 250, 255, 30)},
        {"hsb absolute full circle", FILTERTYPE_HSB, {1, 400, 40, 0}, Hsb(1, 400, 40, 0)},
        {"bright clip fill less", FILTERTYPE_BRIGHTCLIP, {2, 200, 1, Code(0x11, 0x22, 0x33), 99},
         [T200](uint32_t p) { return Luma(p) < T200 ? Argb(99, 0x11, 0x22, 0x33) : p; }},
        {"bright clip fill greater", FILTERTYPE_BRIGHTCLIP, {5, 200, 1, Code(0x44, 0x55, 0x66), 300},
         [T200](uint32_t p) { return Luma(p) > T200 ? Argb(255, 0x44, 0x55, 0x66) : p; }},
        // The clip bounds: nothing is darker than 0, nothing brighter than 255.
        {"bright clip below 0", FILTERTYPE_BRIGHTCLIP, {2, -40, 1, 0, 0}, [](uint32_t p) { return p; }},
        {"bright clip above 255", FILTERTYPE_BRIGHTCLIP, {5, 999, 1, 0, 0}, [](uint32_t p) { return p; }},
        {"bright clip everything", FILTERTYPE_BRIGHTCLIP, {5, -1, 1, Code(255, 255, 255), 7},
         [](uint32_t p) { return Luma(p) > 0 ? Argb(7, 255, 255, 255) : p; }},
    };
    const int w = 37, h = 23;
    const Pixels image = TestImage(w, h);
    for (const PixelCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The filter writes in place, so each case needs a fresh graph, while image stays
        // unchanged as the input to the formulas.
        const int graph = MakeGraph(image, w, h);
        ASSERT_GE(graph, 0);
        const int* a = c.args.data();
        int result;
        // A vector cannot be spread into a variadic call, so its size picks the call. The default
        // branch reads five values: a new case with one or three arguments needs a branch of its
        // own, or a[4] would lie outside the vector.
        switch (c.args.size()) {
        case 0: result = ApplyGraphFilter(graph, c.type); break;
        case 2: result = ApplyGraphFilter(graph, c.type, a[0], a[1]); break;
        case 4: result = ApplyGraphFilter(graph, c.type, a[0], a[1], a[2], a[3]); break;
        default: result = ApplyGraphFilter(graph, c.type, a[0], a[1], a[2], a[3], a[4]); break;
        }
        ASSERT_EQ(result, 0);
        const Pixels got = Read(graph);
        ASSERT_EQ(got.size(), image.size());
        // The loop stops after five mismatches, so that a broken formula does not print all 851
        // pixels.
        int wrong = 0;
        for (size_t i = 0; i < image.size() && wrong < 5; ++i)
            if (got[i] != c.expect(image[i])) {
                ++wrong;
                ADD_FAILURE() << "pixel " << i << " of " << std::hex << image[i] << ": " << got[i] << " expected "
                              << c.expect(image[i]);
            }
        DeleteGraph(graph);
    }
}

// Offsets 1 and 2 share weight 1, 3 and 4 weight 2 ...; the line's ends repeat.
Pixels ReferenceBlur(const Pixels& in, int w, int h, int width, int param)
{
    // A width of 8 has 4 weights and reaches offsets 1 to 6 on each side. The weight index (o + 1)
    // / 2 maps these to 1, 1, 2, 2, 3, 3. The width has to be even, and param must not be 0
    // because it ends up as a divisor.
    const int n = width / 2;
    const float v = param / 100.0f;
    std::vector<float> wf(n);
    float total = 0;
    for (int j = 0; j < n; ++j) {
        wf[j] = expf(-0.5f * static_cast<float>(j * j) / v);
        // The centre counts once and each other weight twice, once per side. As each is really
        // applied at two offsets per side, the side sum is halved later to match this total.
        total += j ? 2 * wf[j] : wf[j];
    }
    std::vector<int> k(n);
    // Weights in 65536ths, truncated. Their sum can fall a little short of 65536, so even an
    // evenly coloured area may come out one step darker. The reference has to truncate at the same
    // places to match exactly.
    for (int j = 0; j < n; ++j) k[j] = static_cast<int>(wf[j] / total * 65536.0f);
    auto pass = [&](const Pixels& src, bool horizontal) {
        Pixels out(src.size());
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                auto at = [&](int o) {
                    const int xx = horizontal ? Clamp(x + o, 0, w - 1) : x, yy = horizontal ? y : Clamp(y + o, 0, h - 1);
                    return src[static_cast<size_t>(yy) * w + xx];
                };
                uint32_t result = 0;
                // All four channels are blurred alike, alpha included, and the colours are not
                // weighted by alpha.
                for (int shift = 0; shift < 32; shift += 8) {
                    long long side = 0;
                    for (int o = 1; o <= width - 2; ++o)
                        side += static_cast<long long>(k[(o + 1) / 2]) * (((at(-o) >> shift) & 255) + ((at(o) >> shift) & 255));
                    const long long value = (k[0] * static_cast<long long>((at(0) >> shift) & 255) + (side >> 1)) >> 16;
                    result |= static_cast<uint32_t>(value) << shift;
                }
                out[static_cast<size_t>(y) * w + x] = result;
            }
        return out;
    };
    // The second pass reads the first one's results, already cut to 8 bits. Swapping the passes or
    // keeping more precision between them could change single pixels.
    return pass(pass(in, true), false);
}

TEST_F(FilterHost, GaussianBlurMatchesTheSeparableFormula)
{
    const int w = 41, h = 19;
    const Pixels image = TestImage(w, h);
    struct {
        // kernel is the width the blur really uses for the requested pixelWidth: 3 runs as 8, 12
        // as 16, and 64 is held at 32. A 32 kernel reaches 30 pixels to each side, more than the
        // image's height of 19, so the repeated ends matter for every pixel of a column.
        int pixelWidth, param, kernel;
    } const cases[] = {{8, 150, 8}, {3, 40, 8}, {16, 900, 16}, {12, 900, 16}, {32, 5000, 32}, {64, 20, 32}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pixelWidth << " " << c.param);
        const int graph = MakeGraph(image, w, h);
        ASSERT_EQ(ApplyGraphFilter(graph, FILTERTYPE_GAUSS, c.pixelWidth, c.param), 0);
        EXPECT_EQ(Read(graph), ReferenceBlur(image, w, h, c.kernel, c.param));
        DeleteGraph(graph);
    }
    // A zero-size blur is a copy; the weights cached before stay for the next call.
    const int graph = MakeGraph(image, w, h);
    // Param 0 is checked against the image itself, since ReferenceBlur would compute 0 / 0 for its
    // centre weight.
    ASSERT_EQ(ApplyGraphFilter(graph, FILTERTYPE_GAUSS, 16, 0), 0);
    EXPECT_EQ(Read(graph), image);
    ASSERT_EQ(ApplyGraphFilter(graph, FILTERTYPE_GAUSS, 16, 900), 0);
    EXPECT_EQ(Read(graph), ReferenceBlur(image, w, h, 16, 900));
    DeleteGraph(graph);
}

TEST_F(FilterHost, DownScaleAveragesBlocksIntoTheTopLeft)
{
    const int w = 101, h = 75;
    const Pixels image = TestImage(w, h);
    for (int asked : {2, 4, 7}) {
        SCOPED_TRACE(asked);
        // The factor is rounded up to 2, 4 or 8, so 7 averages blocks of 8 x 8.
        const int d = asked <= 2 ? 2 : asked <= 4 ? 4 : 8;
        const int graph = MakeGraph(image, w, h);
        ASSERT_EQ(ApplyGraphFilter(graph, FILTERTYPE_DOWNSCALE, asked), 0);
        const Pixels got = Read(graph);
        // The expectation starts as the whole image because the reduced picture covers only the
        // top left corner and the rest stays as it was. The averages read image, not expect, so
        // blocks already written cannot feed into later ones.
        Pixels expect = image;
        // Only whole blocks count: 101 x 75 by 8 gives 12 x 9 pixels, and the 5 columns and 3 rows
        // left over are dropped. Each channel's average is truncated.
        for (int y = 0; y < h / d; ++y)
            for (int x = 0; x < w / d; ++x) {
                uint32_t p = 0;
                for (int shift = 0; shift < 32; shift += 8) {
                    int sum = 0;
                    for (int j = 0; j < d; ++j)
                        for (int i = 0; i < d; ++i) sum += (image[static_cast<size_t>(y * d + j) * w + x * d + i] >> shift) & 255;
                    p |= static_cast<uint32_t>(sum / (d * d)) << shift;
                }
                expect[static_cast<size_t>(y) * w + x] = p;
            }
        EXPECT_EQ(got, expect);
        DeleteGraph(graph);
    }
    // 101 x 75 by 4 writes 25 x 18 pixels: column 25 and row 18 keep the image.
    const int graph = MakeGraph(image, w, h);
    // The 30 x 20 destination is larger than the 25 x 18 result, so both limits can be seen: index
    // 24 is the last written column, 17 * 30 the start of the last written row, and the neighbours
    // past them must still be black.
    const int into = MakeGraph(Pixels(30 * 20, 0xFF000000u), 30, 20);
    ASSERT_EQ(FilterInto(graph, 0, 0, w, h, into, 0, 0, FILTERTYPE_DOWNSCALE, 4), 0);
    const Pixels got = Read(into);
    EXPECT_NE(got[24], 0xFF000000u);
    EXPECT_EQ(got[25], 0xFF000000u);
    EXPECT_NE(got[17 * 30], 0xFF000000u);
    EXPECT_EQ(got[18 * 30], 0xFF000000u);
    DeleteGraph(graph);
    DeleteGraph(into);
}

TEST_F(FilterHost, BrightClipWithoutFillKeepsTheDestination)
{
    const int w = 16, h = 12;
    const Pixels image = TestImage(w, h);
    const int graph = MakeGraph(image, w, h);
    // In place, source and destination are the same graph, so a clipped pixel keeps its own value
    // and neither comparison changes anything. The clipping shows only with a separate
    // destination, as below.
    for (int compare : {2, 5}) {
        ASSERT_EQ(ApplyGraphFilter(graph, FILTERTYPE_BRIGHTCLIP, compare, 128, 0, 0, 0), 0);
        EXPECT_EQ(Read(graph), image);
    }
    // Into another graph: clipped pixels keep what the destination held.
    const Pixels old(static_cast<size_t>(w) * h, 0xFF123456u);
    const int into = MakeGraph(old, w, h);
    ASSERT_EQ(FilterInto(graph, 0, 0, w, h, into, 0, 0, FILTERTYPE_BRIGHTCLIP, 2, 128, 0, 0, 0), 0);
    const Pixels got = Read(into);
    const int T = static_cast<int>(128.0f / 255.0f * 255.0f * 4096.0f);
    for (size_t i = 0; i < image.size(); ++i) EXPECT_EQ(got[i], Luma(image[i]) < T ? old[i] : image[i]) << i;
    DeleteGraph(graph);
    DeleteGraph(into);
}

TEST_F(FilterHost, GradientMapTakesTheTopRow)
{
    const int w = 23, h = 9;
    const Pixels image = TestImage(w, h);
    // 256 entries: each luminance step has a pixel of its own; a second row is never read.
    Pixels ramp(256 * 2, 0xFFFFFFFFu);
    // Alpha 255 - i and red i are never both 255, so no entry equals the white of the second row,
    // and a read from the wrong row would show. Red also makes each entry unique.
    for (int i = 0; i < 256; ++i) ramp[i] = Argb(255 - i, i, (i * 3) & 255, 255 - i);
    const int wide = MakeGraph(ramp, 256, 2);
    const int single = MakeGraph(Pixels{0x80112233u}, 1, 1);
    struct {
        // reverse reads the gradient from its far end: luminance i takes entry 255 - i. With a
        // single pixel both directions give the same colour. The gradient's alpha replaces the
        // source's, as the whole entry is compared.
        int gradient, reverse;
        std::function<uint32_t(int)> entry;
    } const cases[] = {
        {wide, 0, [&](int i) { return ramp[i]; }},
        {wide, 1, [&](int i) { return ramp[255 - i]; }},
        {single, 0, [](int) { return 0x80112233u; }},
        {single, 1, [](int) { return 0x80112233u; }},
    };
    for (const auto& c : cases) {
        const int graph = MakeGraph(image, w, h);
        ASSERT_EQ(ApplyGraphFilter(graph, FILTERTYPE_GRADIENTMAP, c.gradient, c.reverse), 0);
        const Pixels got = Read(graph);
        for (size_t i = 0; i < image.size(); ++i) EXPECT_EQ(got[i], c.entry(Luma(image[i]) >> 12)) << i;
        DeleteGraph(graph);
    }
    // A short gradient row: entry i is column (i * width) >> 8.
    Pixels three = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u};
    const int short3 = MakeGraph(three, 3, 1);
    const int graph = MakeGraph(image, w, h);
    ASSERT_EQ(ApplyGraphFilter(graph, FILTERTYPE_GRADIENTMAP, short3, 0), 0);
    const Pixels got = Read(graph);
    // With three columns, luminance 0 to 85 takes column 0, 86 to 170 column 1 and the rest column
    // 2: 85 * 3 >> 8 is 0, 86 * 3 >> 8 is 1.
    for (size_t i = 0; i < image.size(); ++i) EXPECT_EQ(got[i], three[((Luma(image[i]) >> 12) * 3) >> 8]) << i;
    DeleteGraph(graph);
    DeleteGraph(short3);
    DeleteGraph(wide);
    DeleteGraph(single);
}

TEST_F(FilterHost, RoundTripsAndAlphaFreeGraphs)
{
    const int w = 29, h = 13;
    const Pixels image = TestImage(w, h);
    const int graph = MakeGraph(image, w, h);
    ASSERT_EQ(ApplyGraphFilter(graph, FILTERTYPE_INVERT), 0);
    ASSERT_EQ(ApplyGraphFilter(graph, FILTERTYPE_INVERT), 0);
    EXPECT_EQ(Read(graph), image);
    // Unlike inverting, this pair loses information: premultiplying drops low bits, and colour
    // under alpha 0 is gone for good, hence the zero expected there.
    ASSERT_EQ(ApplyGraphFilter(graph, FILTERTYPE_PREMULALPHA), 0);
    ASSERT_EQ(ApplyGraphFilter(graph, FILTERTYPE_INTERPALPHA), 0);
    const Pixels back = Read(graph);
    for (size_t i = 0; i < image.size(); ++i) {
        if (A(image[i]) == 0) {
            EXPECT_EQ(back[i], 0u) << i;
            continue;
        }
        EXPECT_EQ(A(back[i]), A(image[i]));
        // Scaling by alpha / 256 and back by 255 / alpha truncates twice:
        // at most two premultiplied steps, each worth 255 / alpha.
        const int slack = 2 * (255 / A(image[i])) + 2;
        // For red 200 under alpha 10, premultiplying gives 7 and going back gives 178. The loss of
        // 22 is within the slack of 2 * 25 + 2 = 52. At alpha 255 the slack is only 4.
        EXPECT_LE(abs(R(back[i]) - R(image[i])), slack) << i;
        EXPECT_LE(abs(B(back[i]) - B(image[i])), slack) << i;
    }
    DeleteGraph(graph);
    // A graph without alpha reads alpha 255 and keeps it.
    const int plain = MakeGraph(image, w, h, false);
    // The image's alpha values are lost when a graph without alpha is made, so the expectation
    // uses 255 for every pixel and takes only the colours from image.
    ASSERT_EQ(ApplyGraphFilter(plain, FILTERTYPE_INVERT), 0);
    const Pixels got = Read(plain);
    for (size_t i = 0; i < image.size(); ++i) EXPECT_EQ(got[i], Argb(255, 255 - R(image[i]), 255 - G(image[i]), 255 - B(image[i])));
    DeleteGraph(plain);
}

TEST_F(FilterHost, AreasAreClippedIntoTheDestination)
{
    const int w = 20, h = 10;
    const Pixels image = TestImage(w, h);
    const int src = MakeGraph(image, w, h);
    const uint32_t fill = 0xFF0A0B0Cu;
    struct {
        // The first six values are the request. The others are the expected outcome: the first
        // source pixel that survives clipping, where it lands, and the size copied. Both starts
        // move together: a source origin of -3 begins at source 0 but lands at destination 3, so
        // pixels keep their relative places.
        int x1, y1, x2, y2, destX, destY;
        int firstSrcX, firstSrcY, firstDestX, firstDestY, width, height;
    } const cases[] = {
        {0, 0, 20, 10, 0, 0, 0, 0, 0, 0, 12, 8},       // cut to the 12 x 8 destination
        {5, 2, 9, 6, 3, 1, 5, 2, 3, 1, 4, 4},          // an inner rectangle placed elsewhere
        {-3, -2, 6, 5, 0, 0, 0, 0, 3, 2, 6, 5},        // a negative source origin moves the destination
        {0, 0, 20, 10, -4, -1, 4, 1, 0, 0, 12, 8},     // a negative destination cuts the source's start
        {15, 0, 40, 30, 10, 6, 15, 0, 10, 6, 2, 2},    // cut to both graphs
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x1 << "," << c.y1 << " -> " << c.destX << "," << c.destY);
        const int dest = MakeGraph(Pixels(12 * 8, fill), 12, 8);
        ASSERT_EQ(FilterInto(src, c.x1, c.y1, c.x2, c.y2, dest, c.destX, c.destY, FILTERTYPE_INVERT), 0);
        const Pixels got = Read(dest);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 12; ++x) {
                const int inside = x >= c.firstDestX && x < c.firstDestX + c.width && y >= c.firstDestY &&
                                   y < c.firstDestY + c.height;
                uint32_t expect = fill;
                if (inside) {
                    // Steps back from the destination pixel to its source pixel through the two
                    // starts. The exclusive or flips the three colours, the same as 255 - c, and
                    // leaves alpha alone.
                    const uint32_t p = image[static_cast<size_t>(c.firstSrcY + y - c.firstDestY) * w + c.firstSrcX + x - c.firstDestX];
                    expect = p ^ 0x00FFFFFFu;
                }
                EXPECT_EQ(got[static_cast<size_t>(y) * 12 + x], expect) << x << "," << y;
            }
        DeleteGraph(dest);
    }
    // Areas that clip to nothing do nothing and succeed.
    const int dest = MakeGraph(Pixels(12 * 8, fill), 12, 8);
    // The first call starts just right of the 12-pixel destination, the second just right of the
    // 20-pixel source, and the third holds no whole 8 x 8 block. These are valid requests and
    // return 0, unlike the empty or reversed rectangles refused in the next test.
    EXPECT_EQ(FilterInto(src, 0, 0, 20, 10, dest, 12, 0, FILTERTYPE_INVERT), 0);
    EXPECT_EQ(FilterInto(src, 20, 0, 30, 10, dest, 0, 0, FILTERTYPE_INVERT), 0);
    EXPECT_EQ(FilterInto(src, 0, 0, 7, 7, dest, 0, 0, FILTERTYPE_DOWNSCALE, 8), 0);
    EXPECT_EQ(Read(dest), Pixels(12 * 8, fill));
    DeleteGraph(dest);
    DeleteGraph(src);
}

TEST_F(FilterHost, RefusalsReturnMinusOne)
{
    const Pixels image = TestImage(8, 8);
    const int graph = MakeGraph(image, 8, 8);
    EXPECT_EQ(ApplyGraphFilter(-1, FILTERTYPE_INVERT), -1);
    // A live handle with further bits set must not be taken for the graph itself.
    EXPECT_EQ(ApplyGraphFilter(graph | 0x3FF0000, FILTERTYPE_INVERT), -1);
    EXPECT_EQ(ApplyGraphFilter(graph, 11), -1);
    EXPECT_EQ(ApplyGraphFilter(graph, -1), -1);
    // The comparisons used in these tests are 2 and 5; 3 is refused, not treated as one of them.
    // The next line gives a handle that is no graph as the gradient.
    EXPECT_EQ(ApplyGraphFilter(graph, FILTERTYPE_BRIGHTCLIP, 3, 100, 0, 0, 0), -1);
    EXPECT_EQ(ApplyGraphFilter(graph, FILTERTYPE_GRADIENTMAP, -1, 0), -1);
    // A rectangle of zero width, and then one whose bottom lies above its top, are errors in the
    // request itself. The last check makes sure that no refused call touched the graph.
    EXPECT_EQ(FilterInto(graph, 4, 0, 4, 8, graph, 0, 0, FILTERTYPE_INVERT), -1);
    EXPECT_EQ(FilterInto(graph, 0, 5, 8, 2, graph, 0, 0, FILTERTYPE_INVERT), -1);
    EXPECT_EQ(FilterInto(graph, 0, 0, 8, 8, -1, 0, 0, FILTERTYPE_INVERT), -1);
    EXPECT_EQ(Read(graph), image);
    DeleteGraph(graph);
}

// Shadow maps on the recording device, whose textures keep the pixels sent
// to them: 32-bit ones as they are, one-channel floats (the maps) as their
// red at 0..255 beside green, blue and alpha the device leaves undefined.
// The device has no shaders: filters run in software.
std::map<std::pair<HW_TEXTURE*, int>, uint32_t> StoredPixels; // (texture, y * 65536 + x)

// Takes the place of the device's upload. Pixels are stored per texture and position, and any
// format other than the two it knows is refused with -1.
int StorePixels(HW_TEXTURE* texture, int, int, const BaseImage* image, int srcX, int srcY, int width, int height,
                int destX, int destY)
{
    const ColorFormat& f = image->Format;
    const bool depth = f.ChannelCount == 1 && f.FloatChannels && f.ChannelBits == 32;
    if (!depth && (f.ChannelCount != 0 || f.PixelBytes != 4)) return -1;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint32_t value;
            // image->Pitch counts bytes, while ReadPixels below gets its pitch in pixels. The
            // memcpy reads the four bytes whatever their type or alignment, as they may be a
            // colour or a float.
            memcpy(&value, static_cast<const uint8_t*>(image->Pixels) + static_cast<size_t>(srcY + y) * image->Pitch +
                               static_cast<size_t>(srcX + x) * 4, 4);
            if (depth) {
                float d;
                memcpy(&d, &value, 4);
                // Rounding to the nearest step brings an 8-bit depth back exactly: 128 / 255 is
                // stored as red 128. The 0x1234 puts stray values into green and blue and leaves
                // alpha 0, so a reader that fails to replace them is noticed.
                value = static_cast<uint32_t>(d * 255.0f + 0.5f) << 16 | 0x1234;
            }
            StoredPixels[{texture, (destY + y) * 65536 + destX + x}] = value;
        }
    return 0;
}

// Positions that were never uploaded read as 0. The lookup uses find, so reading adds no entries
// to the map.
int ReadPixels(HW_TEXTURE* texture, int left, int top, int width, int height, uint32_t* pixels, int pitch)
{
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const auto found = StoredPixels.find({texture, (top + y) * 65536 + left + x});
            pixels[static_cast<size_t>(y) * pitch + x] = found != StoredPixels.end() ? found->second : 0;
        }
    return 0;
}

class FilterShadowHost : public FilterHost {
protected:
    int Hardware() override { return 1; }
    // Copies the recording table and replaces just the upload and the read-back. SetUp calls this
    // before graphics start, so the store is empty by then. The returned pointer is to a member,
    // which outlives TearDown.
    const GRAPHICS_HARDWARE* Table() override
    {
        StoredPixels.clear();
        wrapped = *GetRecordingGraphicsHardware();
        wrapped.TransferImage = StorePixels;
        wrapped.ReadTexture = ReadPixels;
        return &wrapped;
    }
    void TearDown() override
    {
        // Graphics shut down first, while the device functions and their store are still usable,
        // and the stored pixels are cleared afterwards.
        FilterHost::TearDown();
        StoredPixels.clear();
    }
    // Builds a shadow map from the red of the given pixels, or returns -1. The single memcpy
    // relies on the new image's rows lying w * 4 bytes apart without padding. The image is
    // released whether or not the transfer works.
    static int MakeMap(const Pixels& pixels, int w, int h)
    {
        const int map = MakeShadowMap(w, h);
        BaseImage image;
        if (map < 0 || CreateARGB8Image(w, h, &image) != 0) return -1;
        memcpy(image.Pixels, pixels.data(), pixels.size() * 4);
        const int rc = TransferImageToShadowMap(map, 0, 0, &image);
        ReleaseImage(&image);
        return rc == 0 ? map : -1;
    }
    GRAPHICS_HARDWARE wrapped;
};

// A shadow map's red filters as the red of a graph holding its depth view
// (red the depth, the rest 255), in place and across to graphs; 8-bit
// depths come back exactly.
TEST_F(FilterShadowHost, ShadowMapsFilterAsTheirDepthView)
{
    const int w = 24, h = 12;
    const Pixels image = TestImage(w, h);
    Pixels view(image.size());
    // What reading a map is expected to give: the depth in red, and alpha, green and blue at 255.
    for (size_t i = 0; i < image.size(); ++i) view[i] = (image[i] & 0xFF0000u) | 0xFF00FFFFu;
    const int first = MakeMap(image, w, h);
    ASSERT_GE(first, 0);
    EXPECT_EQ(Read(first), view);
    DeleteShadowMap(first);

    // apply runs the same filter with the same arguments on either handle, so the graph holding
    // the view serves as the reference for the map.
    struct Case {
        const char* name;
        std::function<int(int)> apply;
    };
    const std::vector<Case> cases = {
        {"invert", [](int g) { return ApplyGraphFilter(g, FILTERTYPE_INVERT); }},
        {"gauss", [](int g) { return ApplyGraphFilter(g, FILTERTYPE_GAUSS, 16, 900); }},
        {"level", [](int g) { return ApplyGraphFilter(g, FILTERTYPE_LEVEL, 20, 200, 300, 5, 250); }},
        {"bright clip keeps", [](int g) { return ApplyGraphFilter(g, FILTERTYPE_BRIGHTCLIP, 5, 200, 0, 0, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int map = MakeMap(image, w, h);
        const int graph = MakeGraph(view, w, h);
        ASSERT_EQ(c.apply(map), 0);
        ASSERT_EQ(c.apply(graph), 0);
        // The map keeps the red; its other channels read full again.
        Pixels want = Read(graph);
        // The graph's green, blue and alpha were filtered too, inverting for instance turns green
        // 255 into 0, but a map has no place for them. They are set back to 255 before comparing.
        for (uint32_t& p : want) p = (p & 0xFF0000u) | 0xFF00FFFFu;
        EXPECT_EQ(Read(map), want);
        DeleteShadowMap(map);
        DeleteGraph(graph);
    }
    // A map's area into a graph at another place, and back into a second map.
    const int map = MakeMap(image, w, h), other = MakeMap(Pixels(image.size(), 0), w, h);
    const int graph = MakeGraph(Pixels(10 * 6, 0xFF102030u), 10, 6);
    // The area from 2, 1 to 12, 7 is 10 x 6 and fills the graph exactly, so graph pixel x, y comes
    // from map pixel x + 2, y + 1.
    ASSERT_EQ(FilterInto(map, 2, 1, 12, 7, graph, 0, 0, FILTERTYPE_INVERT), 0);
    const Pixels filtered = Read(graph);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 10; ++x)
            EXPECT_EQ(filtered[y * 10 + x], view[(y + 1) * w + x + 2] ^ 0x00FFFFFFu) << x << "," << y;
    // Inverting a second time restores the original depths. The 24 x 12 map has room for 4 x 4
    // pixels from 20, 8 on.
    ASSERT_EQ(FilterInto(graph, 0, 0, 10, 6, other, 20, 8, FILTERTYPE_INVERT), 0); // clipped to 4 x 4
    const Pixels back = Read(other);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool inside = x >= 20 && y >= 8;
            // Inside, the offsets of both copies are undone: minus 20, 8 for the second, plus 2, 1
            // for the first. Outside, the map still holds depth 0, which reads as 0xFF00FFFF.
            EXPECT_EQ(back[y * w + x], inside ? view[(y - 8 + 1) * w + x - 20 + 2] : 0xFF00FFFFu) << x << "," << y;
        }
    EXPECT_EQ(ApplyGraphFilter(map, FILTERTYPE_GRADIENTMAP, map, 0), 0); // a map as the gradient too
    DeleteShadowMap(map);
    // The handle of a deleted map is refused, as an unknown graph is.
    EXPECT_EQ(ApplyGraphFilter(map, FILTERTYPE_INVERT), -1);
    DeleteShadowMap(other);
    DeleteGraph(graph);
}

// On a 16-bit screen, colour codes are R5G6B5 and each field is scaled to 0..255.
class FilterHost16 : public FilterHost {
protected:
    int ScreenBits() override { return 16; }
};

// The code of a colour on a 16-bit screen is R5G6B5; the filters take it back
// to the colour at that screen's precision, while 0xRRGGBB means another colour.
TEST_F(FilterHost16, ScreenColorCodesAreMadeInTheScreenFormat)
{
    EXPECT_EQ(MakeScreenColorCode(255, 0, 0), 0xF800u);
    EXPECT_EQ(MakeScreenColorCode(0, 255, 0), 0x07E0u);
    EXPECT_EQ(MakeScreenColorCode(0, 0, 255), 0x001Fu);
    EXPECT_EQ(MakeScreenColorCode(0x10, 0x20, 0x30), (0x10u >> 3) << 11 | (0x20u >> 2) << 5 | 0x30u >> 3);
    EXPECT_EQ(MakeScreenColorCode(300, -5, 255), 0xF81Fu); // clamped
    // Five bits are widened by 255 / 31 and six by 255 / 63, truncated. Blue 0x30 becomes 6 * 255
    // / 31 = 49, not 48, so a colour need not come back exactly.
    auto q5 = [](int v) { return (v >> 3) * 255 / 31; };
    auto q6 = [](int v) { return (v >> 2) * 255 / 63; };
    // Threshold, then colour and alpha for the dark side, then colour and alpha for the bright
    // side. The plan is inspected directly, without filtering a graph, so the decoded colours are
    // seen as they are.
    const int args[] = {128, Code(0x10, 0x20, 0x30), 40, Code(0xA0, 0xB0, 0xC0), 250};
    FILTER_PLAN plan;
    ASSERT_EQ(PrepareFilterPlan(FILTERTYPE_TWOCOLOR, args, &plan), 0);
    EXPECT_EQ(plan.lowPixel, Argb(40, q5(0x10), q6(0x20), q5(0x30)));
    EXPECT_EQ(plan.highPixel, Argb(250, q5(0xA0), q6(0xB0), q5(0xC0)));
    const int fill[] = {2, 100, 1, Code(0xC0, 0x40, 0x80), 9};
    ASSERT_EQ(PrepareFilterPlan(FILTERTYPE_BRIGHTCLIP, fill, &plan), 0);
    EXPECT_EQ(plan.fillPixel, Argb(9, q5(0xC0), q6(0x40), q5(0x80)));
}

TEST_F(FilterHost, ScreenColorCodesOnA32BitScreenAreRgb)
{
    EXPECT_EQ(MakeScreenColorCode(0x12, 0x34, 0x56), 0x123456u);
    EXPECT_EQ(MakeScreenColorCode(255, 255, 255), 0xFFFFFFu);
}

// The bright clip without fill takes three arguments: nothing after the fill
// flag is read (the list here ends with a marker that must come next).
int MarkerAfterArgs(int type, ...)
{
    // ReadFilterArgs gets the list's address, so what it consumes also moves the position here,
    // and the next va_arg shows where it stopped. One argument read too many would swallow the
    // marker.
    va_list args;
    va_start(args, type);
    int values[FILTER_ARG_MAX];
    ReadFilterArgs(type, &args, values);
    const int next = va_arg(args, int);
    va_end(args);
    return next;
}

TEST_F(FilterHost, BrightClipReadsItsFillColourOnlyWhenItFills)
{
    const int mark = 0x5EED;
    // With fill flag 0 the marker stands where the fill colour would be. With flag 1 colour and
    // alpha are read first, five arguments in all. Inverting takes none, so its marker comes right
    // after the type.
    EXPECT_EQ(MarkerAfterArgs(FILTERTYPE_BRIGHTCLIP, 2, 128, 0, mark), mark);
    EXPECT_EQ(MarkerAfterArgs(FILTERTYPE_BRIGHTCLIP, 5, 128, 1, 0x102030, 77, mark), mark);
    EXPECT_EQ(MarkerAfterArgs(FILTERTYPE_TWOCOLOR, 1, 2, 3, 4, 5, mark), mark);
    EXPECT_EQ(MarkerAfterArgs(FILTERTYPE_INVERT, mark), mark);
    const Pixels image = TestImage(9, 7);
    const int graph = MakeGraph(image, 9, 7);
    // Calls the filter with just three arguments, so a read of colour or alpha would go past the
    // end of the list.
    ASSERT_EQ(ApplyGraphFilter(graph, FILTERTYPE_BRIGHTCLIP, 2, 128, 0), 0);
    EXPECT_EQ(Read(graph), image); // without fill, in place: nothing changes
    DeleteGraph(graph);
}

TEST_F(FilterHost16, ColourCodesFollowTheScreenFormat)
{
    int r, g, b;
    DecodeScreenColorCode(0xF800, &r, &g, &b);
    EXPECT_EQ(r, 255);
    EXPECT_EQ(g, 0);
    // The fields are put in directly, so the expected values are the scaled fields: 16 gives 131,
    // 32 in the six-bit green gives 129, and 3 gives 24.
    DecodeScreenColorCode((0x10 << 11) | (0x20 << 5) | 0x03, &r, &g, &b);
    EXPECT_EQ(r, 16 * 255 / 31);
    EXPECT_EQ(g, 32 * 255 / 63);
    EXPECT_EQ(b, 3 * 255 / 31);
}

} // namespace
