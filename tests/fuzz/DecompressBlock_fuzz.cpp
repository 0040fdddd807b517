// Fuzz target: any bytes as a compressed block. The checked decoder must
// refuse or decode without leaving its buffers; a block that decodes is
// decoded again by the trusting decoder into a buffer of the stated size.
#include "ZrArchiveFormat.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

using namespace Zorvik;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const int64_t claimed = DecompressBlockChecked(data, size, nullptr, 0);
    if (claimed < 0 || claimed > (1 << 22)) return 0;
    std::vector<uint8_t> out(static_cast<size_t>(claimed));
    const int64_t produced = DecompressBlockChecked(data, size, out.data(), out.size());
    if (produced >= 0) {
        if (produced != claimed) abort();
        std::vector<uint8_t> again(out.size());
        if (DecompressBlock(data, again.data()) != out.size() || again != out) abort();
    }
    // A room smaller than the output is refused, never overrun.
    if (claimed > 0) {
        std::vector<uint8_t> small(static_cast<size_t>(claimed)); // non-null even when the room is 0
        if (DecompressBlockChecked(data, size, small.data(), small.size() - 1) != -1) abort();
    }
    return 0;
}
