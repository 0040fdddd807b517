// ZrRandom: the library's random number generator (MT19937).
#ifndef ZR_RANDOM_H
#define ZR_RANDOM_H

#include <stdint.h>

namespace Zorvik {

// Seeds the state with the linear-congruential rule x = 69069 x + 1.
void SeedRandom(uint32_t seed);
uint32_t NextRandom();

} // namespace Zorvik

#endif
