// Fuzz target: a memory stream under any sequence of seeks, reads, tells and
// end tests, checked step by step against a model of the stream's rules.
// Input: 2 bytes of data length, the data, then 5-byte steps (kind, value).
#include "ZrFile.h"

#include "FuzzCheck.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

using namespace Zorvik;

namespace {

// The expected state of the stream. The position stays within 0 to size; end is set only by a read
// that starts at the end, and any seek or other read clears it.
struct Model {
    int64_t size;
    int64_t position;
    int end;
};

// Bytes are widened to unsigned before the shift, so a high top byte never shifts into a sign bit;
// FF FF FF FF gives -1, a backward seek.
int32_t Le32(const uint8_t* p) { return (int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    size_t length = (size_t)(data[0] | data[1] << 8);
    // A length claim beyond the input is cut to what is there, which leaves no steps.
    if (length > size - 2) length = size - 2;
    const uint8_t* bytes = data + 2;
    const uint8_t* steps = bytes + length;
    const size_t stepBytes = size - 2 - length;
    MEMSTREAM* stream = OpenMemoryStream(bytes, length);
    if (stream == nullptr) abort();
    const StreamFuncs* funcs = GetMemoryStreamFuncs();
    Model model = {(int64_t)length, 0, 0};
    std::vector<uint8_t> buffer;
    for (size_t at = 0; at + 5 <= stepBytes; at += 5) {
        const int kind = steps[at] % 6;
        const int32_t value = Le32(steps + at + 1);
        switch (kind) {
        case 0: case 1: case 2: {
            // Origins 0-2 and one outside them, which seeks to 0.
            const int origin = kind == 2 && (steps[at] & 0x80) ? 7 : kind == 2 ? FILESEEK_END : kind;
            Check(funcs->Seek(stream, value, origin) == 0);
            // The sum is 64-bit, so a 32-bit offset cannot overflow it before the clamp to 0 and
            // size.
            int64_t target = origin == FILESEEK_SET ? value
                : origin == FILESEEK_CUR ? model.position + value
                : origin == FILESEEK_END ? model.size + value : 0;
            if (target < 0) target = 0;
            if (target > model.size) target = model.size;
            model.position = target;
            model.end = 0;
            break;
        }
        case 3: {
            // Element size 0-16, count from the rest of the value.
            const size_t elementSize = (size_t)(value & 0xFF) % 17;
            const size_t count = (size_t)((uint32_t)value >> 8) % 5000;
            // The extra byte is a guard behind the largest possible copy, at most 16 * 4999 bytes.
            buffer.assign(elementSize * count + 1, 0xA5);
            const size_t got = funcs->Read(buffer.data(), elementSize, count, stream);
            const int64_t left = model.size - model.position;
            size_t expected, copied;
            // Tested first, so even a read of zero bytes at the end sets the flag.
            if (left == 0) {
                expected = 0;
                copied = 0;
                model.end = 1;
            } else if ((uint64_t)elementSize * count <= (uint64_t)left) {
                expected = count;
                copied = elementSize * count;
                // The element size cannot be 0 here, since a zero product took the branch above.
                // With 10 bytes left, 5 elements of 4 give 2 elements and 8 bytes.
                model.end = 0;
            } else if ((size_t)left / elementSize > 0) {
                expected = (size_t)left / elementSize;
                copied = expected * elementSize;
                model.end = 0;
            } else {
                // Less than one element is left: the tail is copied and counts as one, so 3 bytes
                // left for elements of 8 return 1.
                expected = 1;
                copied = (size_t)left;
                model.end = 0;
            }
            Check(got == expected);
            Check(memcmp(buffer.data(), bytes + model.position, copied) == 0);
            Check(buffer[copied] == 0xA5);   // nothing written past what was copied
            model.position += (int64_t)copied;
            break;
        }
        case 4:
            Check(funcs->Tell(stream) == model.position);
            break;
        // Reading exactly up to the end leaves the flag at 0 until the next read.
        default:
            Check(funcs->Eof(stream) == model.end);
            Check(funcs->IsIdle(stream) == 1);
            break;
        }
    }
    Check(funcs->Close(stream) == 0);
    return 0;
}
