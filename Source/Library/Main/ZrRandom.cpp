// ZrRandom: MT19937 with the classic 69069 seeding of its state words.
#include "ZrRandom.h"

namespace Zorvik {

// Hands out 32-bit numbers from one shared table of 624 words, each passed through a final bit
// mix, and rebuilds the whole table once all are used.
enum { MT_N = 624, MT_M = 397 };

static uint32_t MtState[MT_N];
// Above MT_N means never seeded, MT_N means used up, and below it is the next word to hand out.
static int MtIndex = MT_N + 1;

void SeedRandom(uint32_t seed)
{
    uint32_t x = seed;
    for (int i = 0; i < MT_N; ++i) {
        MtState[i] = x;
        x = 69069u * x + 1u;
    }
    MtIndex = MT_N;
}

static void Regenerate()
{
    static const uint32_t mag01[2] = {0u, 0x9908B0DFu};
    int k = 0;
    for (; k < MT_N - MT_M; ++k) {
        const uint32_t y = (MtState[k] & 0x80000000u) | (MtState[k + 1] & 0x7FFFFFFFu);
        MtState[k] = MtState[k + MT_M] ^ (y >> 1) ^ mag01[y & 1u];
    }
    // The offset is now 397 - 624 = -227, so word 227 takes word 0, already renewed in this pass.
    for (; k < MT_N - 1; ++k) {
        const uint32_t y = (MtState[k] & 0x80000000u) | (MtState[k + 1] & 0x7FFFFFFFu);
        MtState[k] = MtState[k + (MT_M - MT_N)] ^ (y >> 1) ^ mag01[y & 1u];
    }
    const uint32_t y = (MtState[MT_N - 1] & 0x80000000u) | (MtState[0] & 0x7FFFFFFFu);
    MtState[MT_N - 1] = MtState[MT_M - 1] ^ (y >> 1) ^ mag01[y & 1u];
    MtIndex = 0;
}

uint32_t NextRandom()
{
    if (MtIndex > MT_N) SeedRandom(4357u);
    if (MtIndex >= MT_N) Regenerate();
    uint32_t y = MtState[MtIndex++];
    y ^= y >> 11;
    y ^= (y << 7) & 0x9D2C5680u;
    y ^= (y << 15) & 0xEFC60000u;
    y ^= y >> 18;
    return y;
}

} // namespace Zorvik
