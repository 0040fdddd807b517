// A candidate list in the input method's own layout, as a scripted input
// method hands it out: six 32-bit words (size, style, count, selection,
// page start, page size), one offset per candidate from the block's start,
// then the candidates as terminated strings.
#ifndef ZR_TEST_IME_CANDIDATE_BLOCK_H
#define ZR_TEST_IME_CANDIDATE_BLOCK_H

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

namespace ZorvikTest {

inline std::vector<unsigned char> ImeCandidateBlock(const std::vector<std::string>& candidates)
{
    const uint32_t count = static_cast<uint32_t>(candidates.size());
    std::vector<unsigned char> block(24 + 4 * static_cast<size_t>(count), 0);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t offset = static_cast<uint32_t>(block.size());
        memcpy(block.data() + 24 + 4 * i, &offset, 4);
        block.insert(block.end(), candidates[i].begin(), candidates[i].end());
        block.push_back(0);
    }
    const uint32_t size = static_cast<uint32_t>(block.size());
    memcpy(block.data(), &size, 4);
    memcpy(block.data() + 8, &count, 4);
    return block;
}

} // namespace ZorvikTest

#endif
