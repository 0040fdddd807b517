// What one colour channel of a draw must become under each public blend
// mode (source s, destination d, parameter p, 0..255 each), written from
// the modes' rules: the expectation of the blend tests on the host and
// under Wine.
#ifndef ZORVIK_TEST_BLEND_MODEL_H
#define ZORVIK_TEST_BLEND_MODEL_H

#include <Zorvik.h>

namespace ZorvikTest {

inline int BlendedChannel(int mode, int s, int d, int p)
{
    switch (mode) {
    case Zorvik::BLEND_ALPHA: return (s * p + d * (255 - p) + 127) / 255;
    case Zorvik::BLEND_ADD: {
        const int v = d + (s * p + 127) / 255;
        return v > 255 ? 255 : v;
    }
    case Zorvik::BLEND_SUB: {
        const int v = d - (s * p + 127) / 255;
        return v < 0 ? 0 : v;
    }
    case Zorvik::BLEND_MUL: return (s * d + 127) / 255;
    default: return s; // BLEND_NONE
    }
}

} // namespace ZorvikTest

#endif
