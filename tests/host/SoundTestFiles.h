// Sound files the host sound tests build in memory: little-endian fields,
// PCM frames that count up (so that any gap, repeat or swap shows in what
// was played) and plain PCM WAVE files around them.
#ifndef ZORVIK_SOUND_TEST_FILES_H
#define ZORVIK_SOUND_TEST_FILES_H

#include <stdint.h>

#include <string>

namespace ZorvikTest {

inline std::string Le16(uint32_t v) { return std::string{char(v & 255), char((v >> 8) & 255)}; }
inline std::string Le32(uint32_t v) { return Le16(v & 0xFFFF) + Le16(v >> 16); }

// 16-bit stereo frames counting up from seed (the right channel three times as fast).
inline std::string CountingPcm(uint32_t frames, uint32_t seed = 0)
{
    std::string pcm;
    for (uint32_t i = 0; i < frames; ++i) pcm += Le16((i + seed) & 0xFFFF) + Le16((i * 3 + seed) & 0xFFFF);
    return pcm;
}

inline std::string Wave(const std::string& pcm, uint32_t rate, uint16_t channels = 2, uint16_t bits = 16)
{
    const uint16_t block = static_cast<uint16_t>(channels * bits / 8);
    std::string fmt = Le16(1) + Le16(channels) + Le32(rate) + Le32(rate * block) + Le16(block) + Le16(bits) + Le16(0);
    std::string body = "WAVE" + std::string("fmt ") + Le32(18) + fmt + "data" + Le32(static_cast<uint32_t>(pcm.size())) + pcm;
    return "RIFF" + Le32(static_cast<uint32_t>(body.size())) + body;
}

} // namespace ZorvikTest

#endif
