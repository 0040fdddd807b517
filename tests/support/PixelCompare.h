// Pixel comparison shared by the host and Wine tests: colours as 0x00RRGGBB
// (or 0xAARRGGBB) values, rows of pixels as vectors of them, a tolerance per
// channel because screens and filters round.
#ifndef ZORVIK_TEST_PIXEL_COMPARE_H
#define ZORVIK_TEST_PIXEL_COMPARE_H

#include <stdint.h>
#include <stdio.h>

#include <functional>
#include <string>
#include <vector>

namespace ZorvikTest {

// The largest difference of red, green and blue (and alpha, with withAlpha).
inline int ChannelDistance(uint32_t a, uint32_t b, bool withAlpha = false)
{
    int largest = 0;
    for (int shift = 0; shift < (withAlpha ? 32 : 24); shift += 8) {
        const int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
        const int magnitude = d < 0 ? -d : d;
        if (magnitude > largest) largest = magnitude;
    }
    return largest;
}

inline bool ColorNear(uint32_t a, uint32_t b, int tolerance, bool withAlpha = false)
{
    return ChannelDistance(a, b, withAlpha) <= tolerance;
}

// "(r, g, b)", or "(a, r, g, b)" with withAlpha.
inline std::string ColorText(uint32_t c, bool withAlpha = false)
{
    char text[40];
    if (withAlpha)
        snprintf(text, sizeof(text), "(%u, %u, %u, %u)", c >> 24, (c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF);
    else
        snprintf(text, sizeof(text), "(%u, %u, %u)", (c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF);
    return text;
}

// The pixels of [left, right) x [top, bottom) of rows width pixels long that
// are farther than tolerance from what expected(x, y) says; the first of them
// is described in *first (may be null).
inline int CountMismatches(const std::vector<uint32_t>& pixels, int width, int left, int top, int right, int bottom,
                           const std::function<uint32_t(int, int)>& expected, int tolerance, std::string* first,
                           bool withAlpha = false)
{
    int bad = 0;
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x) {
            const uint32_t want = expected(x, y);
            const uint32_t got = pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
            if (ColorNear(got, want, tolerance, withAlpha)) continue;
            if (bad++ == 0 && first != nullptr)
                *first = "at " + std::to_string(x) + "," + std::to_string(y) + " got " + ColorText(got, withAlpha) +
                         " want " + ColorText(want, withAlpha);
        }
    return bad;
}

// The pixels of the rectangle within tolerance of one colour.
inline int CountNearColor(const std::vector<uint32_t>& pixels, int width, int left, int top, int right, int bottom,
                          uint32_t color, int tolerance)
{
    const int area = (right - left) * (bottom - top);
    return area - CountMismatches(pixels, width, left, top, right, bottom, [color](int, int) { return color; }, tolerance,
                                  nullptr);
}

} // namespace ZorvikTest

#endif
