// ZrGraphFilterSoft: the filters' arguments turned into plans, and the
// software path: each filter in integer arithmetic on 32-bit pixels (byte
// order B, G, R, A). Keeps the two library-wide caches, the Gaussian weights
// and the level filter's gamma table.
//
// Depends on ZrBaseImage (the images), ZrMemory (the blur's work image).
// Limits: images are ARGB8 (4 bytes a pixel); nothing here locks, it runs on
// the main thread.
#include "ZrGraphFilter.h"

#include <Zorvik.h>
#include "ZrMemory.h"

#include <math.h>
#include <string.h>

namespace Zorvik {

namespace {

// Holds the last weights built, keyed by width and variance, so repeated blurs with the same
// arguments skip the exponentials. Only the first width / 2 weights are meaningful, and they are
// normalised so that weight 0 plus twice the others makes 1.
struct GAUSS_CACHE {
    int width;
    float variance;
    float weights[FILTER_GAUSS_WEIGHTS_MAX];
};

struct GAMMA_CACHE {
    float gamma;
    // Level plans point straight at this table instead of copying it, so its contents must stay
    // put until the plan has run.
    int table[256];
};

// Impossible keys, so that the first call builds each table.
GAUSS_CACHE GaussCache = {0, -1.0f, {}};
GAMMA_CACHE GammaCache = {-1.0f, {}};

// Indexed by filter type, so the order must follow the FILTERTYPE values. PrepareFilterPlan reads
// exactly this many ints from the caller's array.
const int ArgCounts[FILTER_TYPE_COUNT] = {2, 2, 1, 5, 4, 0, 5, 5, 2, 0, 0};

float ClampFloat(float value, float low, float high)
{
    return value < low ? low : value > high ? high : value;
}

int ClampByte(int value)
{
    return value < 0 ? 0 : value > 255 ? 255 : value;
}

// Clamps each channel first, because these values come from filter arguments; an oversized one
// would otherwise spill into the neighbouring byte.
uint32_t PackPixel(int r, int g, int b, int a)
{
    return static_cast<uint32_t>(ClampByte(a)) << 24 | static_cast<uint32_t>(ClampByte(r)) << 16 |
           static_cast<uint32_t>(ClampByte(g)) << 8 | static_cast<uint32_t>(ClampByte(b));
}

uint32_t ColorCodePixel(int code, int alpha)
{
    int r, g, b;
    DecodeScreenColorCode(static_cast<uint32_t>(code), &r, &g, &b);
    return PackPixel(r, g, b, alpha);
}

// Fills the plan with half of a symmetric kernel, in float and in 16.16 fixed point. The weights
// come from GaussCache, which is rebuilt only when the width or variance has changed.
void PrepareGauss(const int* args, FILTER_PLAN* plan)
{
    // The width is rounded up to a supported size and capped at 32: 9 gives 16, 40 gives 32.
    const int width = args[0] <= 8 ? 8 : args[0] <= 16 ? 16 : 32;
    const int count = width / 2;
    const float variance = static_cast<float>(args[1]) / 100.0f;
    // A variance near zero must not reach the division below, so the cache is left alone and
    // gaussCopy makes RunGauss copy instead. The tolerance is far below the 0.01 step of the
    // argument, so 150 followed by 151 still rebuilds.
    if (variance >= 1e-7f && (fabsf(variance - GaussCache.variance) > 0.0002f || width != GaussCache.width)) {
        float w[FILTER_GAUSS_WEIGHTS_MAX];
        float total = 0.0f;
        for (int j = 0; j < count; ++j) {
            w[j] = expf(-0.5f * static_cast<float>(j * j) / variance);
            // Every weight but the centre is used on both sides, so it counts twice in the total.
            total += j == 0 ? w[j] : 2.0f * w[j];
        }
        for (int j = 0; j < count; ++j) GaussCache.weights[j] = w[j] / total;
        GaussCache.width = width;
        GaussCache.variance = variance;
    }
    plan->gaussWidth = width;
    plan->gaussCopy = variance < 1e-7f;
    for (int j = 0; j < count; ++j) {
        plan->gaussFloatWeights[j] = GaussCache.weights[j];
        plan->gaussWeights[j] = static_cast<int>(GaussCache.weights[j] * 65536.0f);
    }
}

// Turns two chroma arguments into per-channel offsets that MonoPixel adds to the luminance. An
// argument of 255 becomes 100 percent and then 0.5, the end of the chroma range; -255 becomes
// -0.5.
void PrepareMono(const int* args, FILTER_PLAN* plan)
{
    const float cb = ClampFloat(static_cast<float>(args[0] * 100 / 255) / 200.0f, -0.5f, 0.5f);
    const float cr = ClampFloat(static_cast<float>(args[1] * 100 / 255) / 200.0f, -0.5f, 0.5f);
    // Offsets carry 12 fractional bits, the scale MonoChannel shifts away. With args[1] at 255, cr
    // is 0.5 and red gains 0.5 * 1.402 * 255, about 178.75 levels.
    const float scale = 255.0f * 4096.0f;
    plan->monoOffset[0] = static_cast<int>(cr * 1.402f * scale);
    plan->monoOffset[1] = static_cast<int>((-0.34414f * cb - 0.71414f * cr) * scale);
    plan->monoOffset[2] = static_cast<int>(cb * 1.772f * scale);
}

// Converts the arguments to the fixed-point units of HsbPixel: a full hue turn is 1536, six
// sectors of 256, and scales use 256 for 1. An argument of 90 degrees gives 384.
void PrepareHsb(const int* args, FILTER_PLAN* plan)
{
    const int saturationPercent = args[2] * 100 / 255;
    const int brightPercent = args[3] * 100 / 255;
    plan->hsbMode = args[0] == 1 ? 1 : 0;
    float h = static_cast<float>(args[1]) / 360.0f;
    // Mode 1 sets an absolute hue from 0 to a full turn; otherwise the value is a shift of at most
    // half a turn either way.
    h = plan->hsbMode ? ClampFloat(h, 0.0f, 1.0f) : ClampFloat(h, -0.5f, 0.5f);
    const float sat = ClampFloat(static_cast<float>(saturationPercent) / 100.0f, -1.0f, 1.0f);
    plan->hueOffset = static_cast<int>(h * 6.0f * 256.0f);
    // Zero gives 256, which leaves saturation unchanged. Negative values fall to 0 at -100
    // percent, while positive ones rise five times as steeply, to 1536 or six times at 100
    // percent.
    plan->saturationScale = static_cast<int>((sat > 0.0f ? sat * 5.0f : sat) * 256.0f) + 256;
    plan->brightScale = static_cast<int>(static_cast<float>(brightPercent) / 100.0f * 256.0f);
}

void PrepareLevel(const int* args, FILTER_PLAN* plan)
{
    float lo = ClampFloat(static_cast<float>(args[0]) / 255.0f, 0.0f, 1.0f);
    const float hi = ClampFloat(static_cast<float>(args[1]) / 255.0f, 0.0f, 1.0f);
    float gamma = static_cast<float>(args[2]) / 100.0f;
    // Keeps the exponent 1 / gamma finite when the argument is zero or negative.
    if (gamma < 0.001f) gamma = 0.001f;
    float outLo = ClampFloat(static_cast<float>(args[3]) / 255.0f, 0.0f, 1.0f);
    const float outHi = ClampFloat(static_cast<float>(args[4]) / 255.0f, 0.0f, 1.0f);
    // Crossed bounds collapse onto the upper one. LevelChannel then sees equal input bounds and
    // applies a step, and never has to deal with a negative range.
    if (hi < lo) lo = hi;
    if (outHi < outLo) outLo = outHi;
    if (fabsf(GammaCache.gamma - gamma) > 0.0001f) {
        for (int i = 0; i < 256; ++i) {
            // A gamma above 1 brightens the middle tones: at 2.0, entry 64 becomes 127.
            const double value = 255.0 * pow(i / 255.0, 1.0 / gamma);
            GammaCache.table[i] = value > 255.0 ? 255 : static_cast<int>(value);
        }
        GammaCache.gamma = gamma;
    }
    // The plan borrows the shared table. Preparing another level plan with a different gamma
    // rewrites it, so run this plan before that happens.
    plan->gammaTable = GammaCache.table;
    plan->levelLow = static_cast<int>(lo * 255.0f);
    plan->levelHigh = static_cast<int>(hi * 255.0f);
    plan->levelOutLow = static_cast<int>(outLo * 255.0f);
    plan->levelOutHigh = static_cast<int>(outHi * 255.0f);
}

// ---- Per-pixel filters ---------------------------------------------------------

inline int Red(uint32_t p) { return (p >> 16) & 0xFF; }
inline int Green(uint32_t p) { return (p >> 8) & 0xFF; }
inline int Blue(uint32_t p) { return p & 0xFF; }
inline int Alpha(uint32_t p) { return p >> 24; }
// Unlike PackPixel this does not clamp: each channel must already be 0 to 255, or its bits run
// into the next one.
inline uint32_t Pack(int r, int g, int b, int a)
{
    return static_cast<uint32_t>(a) << 24 | static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 |
           static_cast<uint32_t>(b);
}

inline int MonoChannel(int sum)
{
    // The sum has 12 fractional bits, so 0x100000 is 256.0, the first value whose whole part no
    // longer fits a byte.
    return sum < 0 ? 0 : sum >= 0x100000 ? 255 : sum >> 12;
}

uint32_t MonoPixel(const FILTER_PLAN* plan, uint32_t p)
{
    const int y = FilterLuminance(Red(p), Green(p), Blue(p));
    return Pack(MonoChannel(y + plan->monoOffset[0]), MonoChannel(y + plan->monoOffset[1]),
                MonoChannel(y + plan->monoOffset[2]), Alpha(p));
}

// Applies brightness in RGB, derives hue, saturation and lightness in integers, adjusts the first
// two, and rebuilds the colour from a fully saturated hue. Alpha passes through.
uint32_t HsbPixel(const FILTER_PLAN* plan, uint32_t p)
{
    int c[3] = {Red(p), Green(p), Blue(p)};
    const int bm = plan->brightScale;
    // Zero or below scales towards black, above zero moves towards white. At 128 a channel of 100
    // becomes 100 + (155 * 128 >> 8) = 177.
    for (int& v : c) v = bm <= 0 ? v * (bm + 256) >> 8 : v + ((255 - v) * bm >> 8);
    const int r = c[0], g = c[1], b = c[2];
    const int mx = r > g ? (r > b ? r : b) : (g > b ? g : b);
    const int mn = r < g ? (r < b ? r : b) : (g < b ? g : b);
    const int sum = mx + mn;
    const int dark = sum < 258;
    // Saturation runs from 0 to 256. Greys are handled first, which also avoids dividing by a zero
    // sum for black; in the light half the divisor is at least 2.
    const int s8 = mx == mn ? 0 : ((mx - mn) << 8) / (dark ? sum : 512 - mx - mn);
    int h;
    if (plan->hsbMode == 1) {
        // An absolute hue of 360 degrees arrives as 1536 and must wrap to 0, since the sector
        // switch covers 0 to 1535.
        h = plan->hueOffset >= 1536 ? plan->hueOffset - 1536 : plan->hueOffset;
    } else {
        h = 0;
        if (mx != mn) {
            const int range = mx - mn;
            const int rc = ((mx - r) << 8) / range, gc = ((mx - g) << 8) / range, bc = ((mx - b) << 8) / range;
            // The strongest channel picks the base, red 0, green 512 or blue 1024, and the other
            // two move the hue up to 256 either side. Only the red case can go negative and needs
            // wrapping.
            h = r == mx ? bc - gc : g == mx ? 512 + rc - bc : 1024 + gc - rc;
            if (h < 0) h += 1536;
        }
        h += plan->hueOffset;
        while (h < 0) h += 1536;
        while (h >= 1536) h -= 1536;
    }
    int s = plan->saturationScale * s8 >> 8;
    // Raised saturation can exceed full; without the cap the blend towards grey below would turn
    // into a push past the channel range.
    if (s > 256) s = 256;
    const int f = h & 255;
    int hue[3];
    // The high part of the hue selects the sector and the low 8 bits say how far one channel has
    // risen or fallen within it.
    switch (h >> 8) {
    case 0: hue[0] = 255; hue[1] = f; hue[2] = 0; break;
    case 1: hue[0] = 255 - f; hue[1] = 255; hue[2] = 0; break;
    case 2: hue[0] = 0; hue[1] = 255; hue[2] = f; break;
    case 3: hue[0] = 0; hue[1] = 255 - f; hue[2] = 255; break;
    case 4: hue[0] = f; hue[1] = 0; hue[2] = 255; break;
    default: hue[0] = 255; hue[1] = 0; hue[2] = 255 - f; break;
    }
    const int l = sum >> 1;
    for (int& v : hue) {
        // First blend towards mid grey by the missing saturation, then apply lightness: darken
        // below the middle, lighten above it. A grey of 100 has s = 0, so each hue channel becomes
        // 128, and 128 * 100 >> 7 returns 100.
        v = v + ((128 - v) * (256 - s) >> 8);
        v = dark ? v * l >> 7 : v + ((255 - v) * (l - 128) * 2 >> 8);
    }
    return Pack(hue[0], hue[1], hue[2], Alpha(p));
}

inline int LevelChannel(const FILTER_PLAN* plan, int c)
{
    const int lo = plan->levelLow, hi = plan->levelHigh;
    int e;
    if (hi == lo) {
        // No mapping between equal bounds: a step at the bound.
        e = plan->gammaTable[c < lo ? 0 : 255];
    } else {
        // Stretches the input range over the table. With bounds 50 and 150, a channel of 100 gives
        // index 128; values outside the bounds, and the upper bound itself at 256, are clamped
        // below.
        const int index = (c - lo) * 256 / (hi - lo);
        e = plan->gammaTable[index < 0 ? 0 : index > 255 ? 255 : index];
    }
    return ((plan->levelOutLow << 8) + (plan->levelOutHigh - plan->levelOutLow) * e) >> 8;
}

uint32_t FilterPixel(const FILTER_PLAN* plan, uint32_t p)
{
    switch (plan->type) {
    case FILTERTYPE_MONO: return MonoPixel(plan, p);
    case FILTERTYPE_HSB: return HsbPixel(plan, p);
    case FILTERTYPE_INVERT: return (p & 0xFF000000u) | (~p & 0xFFFFFFu);
    case FILTERTYPE_LEVEL:
        return Pack(LevelChannel(plan, Red(p)), LevelChannel(plan, Green(p)), LevelChannel(plan, Blue(p)), Alpha(p));
    case FILTERTYPE_TWOCOLOR:
        // The result takes its alpha from the chosen colour, not from the source pixel. A
        // luminance equal to the threshold gets the high colour.
        return FilterLuminance(Red(p), Green(p), Blue(p)) < plan->threshold ? plan->lowPixel : plan->highPixel;
    // Dropping the 12 fractional bits leaves the whole luminance level as the index into the
    // gradient.
    case FILTERTYPE_GRADIENTMAP: return plan->gradient[FilterLuminance(Red(p), Green(p), Blue(p)) >> 12];
    case FILTERTYPE_PREMULALPHA: {
        const int a = Alpha(p);
        return Pack(Red(p) * a >> 8, Green(p) * a >> 8, Blue(p) * a >> 8, a);
    }
    case FILTERTYPE_INTERPALPHA: {
        const int a = Alpha(p);
        // A fully transparent pixel has no colour to recover, and dividing by its alpha would
        // fail.
        if (a == 0) return 0;
        // Divides the alpha back out: 64 at alpha 128 becomes 127. The cap covers channels larger
        // than their alpha, which would overflow the byte.
        auto back = [a](int v) { const int c = v * 255 / a; return c > 255 ? 255 : c; };
        return Pack(back(Red(p)), back(Green(p)), back(Blue(p)), a);
    }
    default: return p;
    }
}

// Steps by Pitch in bytes, not by Width, because rows may be padded.
inline const uint32_t* Row(const BaseImage* image, int y)
{
    return reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(image->Pixels) +
                                             static_cast<size_t>(y) * static_cast<size_t>(image->Pitch));
}

inline uint32_t* Row(BaseImage* image, int y)
{
    return reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(image->Pixels) +
                                       static_cast<size_t>(y) * static_cast<size_t>(image->Pitch));
}

// Walks the source's size, so the destination must be at least as large. Each output depends only
// on the input pixel at the same place, so both may be the same image.
void RunPerPixel(const FILTER_PLAN* plan, const BaseImage* s, BaseImage* d)
{
    for (int y = 0; y < s->Height; ++y) {
        const uint32_t* in = Row(s, y);
        uint32_t* out = Row(d, y);
        for (int x = 0; x < s->Width; ++x) out[x] = FilterPixel(plan, in[x]);
    }
}

// Both comparisons are strict, so a pixel exactly at the threshold is kept. A clipped pixel
// without fill is not written at all, and the destination keeps what it held there.
void RunBrightClip(const FILTER_PLAN* plan, const BaseImage* s, BaseImage* d)
{
    for (int y = 0; y < s->Height; ++y) {
        const uint32_t* in = Row(s, y);
        uint32_t* out = Row(d, y);
        for (int x = 0; x < s->Width; ++x) {
            const int lum = FilterLuminance(Red(in[x]), Green(in[x]), Blue(in[x]));
            const int clipped = plan->compare == FILTER_COMPARE_LESS ? lum < plan->threshold : lum > plan->threshold;
            if (!clipped)
                out[x] = in[x];
            else if (plan->fill)
                out[x] = plan->fillPixel;
        }
    }
}

// Averages each n by n block into one pixel, alpha included. The loops follow the destination's
// size, so the source must hold at least n times its width and height.
void RunDownScale(const FILTER_PLAN* plan, const BaseImage* s, BaseImage* d)
{
    const int n = plan->divisor;
    for (int y = 0; y < d->Height; ++y) {
        uint32_t* out = Row(d, y);
        for (int x = 0; x < d->Width; ++x) {
            int sum[4] = {0, 0, 0, 0};
            for (int j = 0; j < n; ++j) {
                const uint32_t* in = Row(s, y * n + j) + x * n;
                for (int i = 0; i < n; ++i)
                    for (int c = 0; c < 4; ++c) sum[c] += (in[i] >> (c * 8)) & 0xFF;
            }
            out[x] = static_cast<uint32_t>(sum[0] >> plan->divisorShift) |
                     static_cast<uint32_t>(sum[1] >> plan->divisorShift) << 8 |
                     static_cast<uint32_t>(sum[2] >> plan->divisorShift) << 16 |
                     static_cast<uint32_t>(sum[3] >> plan->divisorShift) << 24;
        }
    }
}

// One blur pass along lines: `count` lines of `length` pixels; pixel i of
// line l is at base + l * lineStep + i * step (in pixels).
void BlurLines(const FILTER_PLAN* plan, const uint32_t* src, int srcLineStep, int srcStep, uint32_t* dst,
               int dstLineStep, int dstStep, int count, int length, uint32_t* line)
{
    const int n = plan->gaussWidth / 2;
    // The farthest sample is 2 * (n - 1) pixels away: 6 for width 8, where n is 4. Padding by that
    // much lets the inner loop read without bounds checks.
    const int reach = plan->gaussWidth - 2;
    const int* k = plan->gaussWeights;
    for (int l = 0; l < count; ++l) {
        // The line with its end pixels repeated `reach` times on each side.
        const uint32_t* in = src + static_cast<ptrdiff_t>(l) * srcLineStep;
        for (int i = -reach; i < length + reach; ++i) {
            const int at = i < 0 ? 0 : i >= length ? length - 1 : i;
            line[i + reach] = in[static_cast<ptrdiff_t>(at) * srcStep];
        }
        uint32_t* out = dst + static_cast<ptrdiff_t>(l) * dstLineStep;
        for (int i = 0; i < length; ++i) {
            const uint32_t* p = line + i + reach;
            uint32_t result = 0;
            for (int c = 0; c < 32; c += 8) {
                int side = 0;
                for (int j = 1; j < n; ++j) {
                    // Each weight serves two neighbouring pixels on each side, so width 8 covers
                    // offsets 1 to 6 with three weights.
                    const int near = 2 * j - 1, far = 2 * j;
                    side += k[j] * static_cast<int>(((p[-near] >> c) & 0xFF) + ((p[near] >> c) & 0xFF) +
                                                    ((p[-far] >> c) & 0xFF) + ((p[far] >> c) & 0xFF));
                }
                // Each side weight was applied to four pixels but counts only twice in the
                // normalised total, hence the halving. The shift by 16 then removes the weights'
                // fixed-point scale.
                const int value = (k[0] * static_cast<int>((p[0] >> c) & 0xFF) + (side >> 1)) >> 16;
                result |= static_cast<uint32_t>(value > 255 ? 255 : value) << c;
            }
            out[static_cast<ptrdiff_t>(i) * dstStep] = result;
        }
    }
}

// Blurs rows into a work image, then columns of that into the destination. Returns -1 when an
// allocation fails, before anything is written to the destination.
int RunGauss(const FILTER_PLAN* plan, const BaseImage* s, BaseImage* d)
{
    if (plan->gaussCopy) {
        for (int y = 0; y < s->Height; ++y) memcpy(Row(d, y), Row(s, y), static_cast<size_t>(s->Width) * 4);
        return 0;
    }
    BaseImage temp;
    if (CreateARGB8Image(s->Width, s->Height, &temp) != 0) return -1;
    const int longest = s->Width > s->Height ? s->Width : s->Height;
    // One padded line is shared by both passes, so it is sized for the longer side; twice the
    // width exceeds the padding BlurLines adds at the two ends.
    uint32_t* line = static_cast<uint32_t*>(
        ZR_ALLOC(sizeof(uint32_t) * (static_cast<size_t>(longest) + 2 * static_cast<size_t>(plan->gaussWidth))));
    if (line == nullptr) {
        ReleaseImage(&temp);
        return -1;
    }
    // BlurLines steps in pixels, so the byte pitches are divided by 4.
    const int sp = s->Pitch / 4, tp = temp.Pitch / 4, dp = d->Pitch / 4;
    BlurLines(plan, static_cast<const uint32_t*>(s->Pixels), sp, 1, static_cast<uint32_t*>(temp.Pixels), tp, 1,
              s->Height, s->Width, line);
    // Swapping the two steps makes each line a column: neighbouring pixels are a pitch apart and
    // neighbouring lines one pixel apart.
    BlurLines(plan, static_cast<const uint32_t*>(temp.Pixels), 1, tp, static_cast<uint32_t*>(d->Pixels), 1, dp,
              s->Width, s->Height, line);
    ZR_FREE(line);
    ReleaseImage(&temp);
    return 0;
}

} // namespace

int FilterArgCount(int type)
{
    return type >= 0 && type < FILTER_TYPE_COUNT ? ArgCounts[type] : -1;
}

// Checks the type and derives what the Run functions need, so they never read the raw arguments.
// Returns -1 for an unknown type, leaving the plan untouched, or for a bad comparison, when the
// plan is only partly filled.
int PrepareFilterPlan(int type, const int* args, FILTER_PLAN* plan)
{
    if (type < 0 || type >= FILTER_TYPE_COUNT) return -1;
    memset(plan, 0, sizeof(*plan));
    plan->type = type;
    for (int i = 0; i < ArgCounts[type]; ++i) plan->args[i] = args[i];
    switch (type) {
    case FILTERTYPE_MONO: PrepareMono(args, plan); break;
    case FILTERTYPE_GAUSS: PrepareGauss(args, plan); break;
    case FILTERTYPE_DOWNSCALE:
        plan->divisor = args[0] <= 2 ? 2 : args[0] <= 4 ? 4 : 8;
        // The shift divides by the block's pixel count: 4, 16 or 64 pixels need 2, 4 or 6 bits.
        plan->divisorShift = plan->divisor == 2 ? 2 : plan->divisor == 4 ? 4 : 6;
        break;
    case FILTERTYPE_BRIGHTCLIP: {
        if (args[0] != FILTER_COMPARE_LESS && args[0] != FILTER_COMPARE_GREATER) return -1;
        plan->compare = args[0];
        const float t = ClampFloat(static_cast<float>(args[1]) / 255.0f, 0.0f, 1.0f);
        // Brought to the 12-bit fractional scale of FilterLuminance, so pixels compare without
        // conversion.
        plan->threshold = static_cast<int>(t * 255.0f * 4096.0f);
        plan->fill = args[2] == 1;
        if (plan->fill) plan->fillPixel = ColorCodePixel(args[3], args[4]);
        break;
    }
    case FILTERTYPE_HSB: PrepareHsb(args, plan); break;
    case FILTERTYPE_LEVEL: PrepareLevel(args, plan); break;
    case FILTERTYPE_TWOCOLOR:
        plan->threshold = static_cast<int>(static_cast<float>(args[0]) * 4096.0f);
        plan->lowPixel = ColorCodePixel(args[1], args[2]);
        plan->highPixel = ColorCodePixel(args[3], args[4]);
        break;
    // The remaining types need no derived values here. For a gradient map the gradient pointer is
    // still null and the caller must set it before running the plan.
    default: break;
    }
    return 0;
}

// Expects a plan that PrepareFilterPlan accepted and returns 0 on success. Filters that need
// neighbouring pixels, a different output size or skipped writes have their own loops; the rest go
// through FilterPixel.
int RunSoftwareFilter(const FILTER_PLAN* plan, const BaseImage* s, BaseImage* d)
{
    if (s == nullptr || d == nullptr || !IsARGB8Format(&s->Format) || !IsARGB8Format(&d->Format)) return -1;
    switch (plan->type) {
    case FILTERTYPE_GAUSS: return RunGauss(plan, s, d);
    case FILTERTYPE_DOWNSCALE: RunDownScale(plan, s, d); return 0;
    case FILTERTYPE_BRIGHTCLIP: RunBrightClip(plan, s, d); return 0;
    case FILTERTYPE_GRADIENTMAP:
        if (plan->gradient == nullptr) return -1;
        RunPerPixel(plan, s, d);
        return 0;
    default: RunPerPixel(plan, s, d); return 0;
    }
}

} // namespace Zorvik
