// ZrImageGdi: the software drawing of a DIB into 24-bit rows, the RLE
// decoder shared with the BMP loader, and the colour-table size rule.
// Matches what GDI's SetDIBitsToDevice into a zeroed 24-bit DIB section
// gives: bit fields are widened by replicating their top bits, colour
// indices past the table and pixels an RLE stream skips are black.
#include "ZrImageGdi.h"

#include "ZrMemory.h"

#include <string.h>

namespace Zorvik {

// Turns a DIB into top-down, blue-first 24-bit rows in two stages. CheckDrawableDIB settles from
// the header and the byte count whether the DIB can be drawn, and SoftDrawDIB24 runs that check
// itself before it computes any address. It then prepares a palette or three bit-field positions,
// allocates zeroed rows and fills them, either straight from the packed source rows or, for
// run-length data, through an index plane that DecodeDIBRle writes. The functions share no state,
// and the finished rows belong to the caller.
size_t GetDIBColorTableBytes(const DIB_INFO_HEADER* header)
{
    if (header->biCompression == DIB_COMPRESSION_BITFIELDS) return 12;
    if (header->biBitCount > 8) return 0;
    const uint32_t full = 1u << header->biBitCount;
    const uint32_t used = header->biClrUsed != 0 && header->biClrUsed < full ? header->biClrUsed : full;
    return (size_t)used * 4;
}

// Keeps a cursor (x, row) in data order and lets put turn it into an output address. written may
// be null; otherwise it has the same layout as out and gets a 1 for each pixel that a code set.
int DecodeDIBRle(const uint8_t* data, size_t size, int pixelBits, int width, int height, int topDown,
                 uint8_t* out, size_t rowBytes, uint8_t* written)
{
    int x = 0;
    int row = 0;
    size_t i = 0;
    auto put = [&](int value) {
        if (x < width && row < height) {
            // Row 0 of the data is the bottom row unless topDown is set: with height 10 it lands
            // in output row 9.
            const size_t at = (size_t)(topDown ? row : height - 1 - row) * rowBytes + (size_t)x;
            out[at] = (uint8_t)value;
            if (written != nullptr) written[at] = 1;
        }
        // x stops at width, so an overlong run is cut at the row's end and does not spill into the
        // next row.
        if (x < width) ++x;
    };
    // Each code takes two bytes, so a lone last byte ends the loop. Filling the last row ends it
    // too, with or without an end code.
    while (i + 1 < size && row < height) {
        const int count = data[i];
        const int code = data[i + 1];
        i += 2;
        if (count != 0) {
            // A 4-bit run alternates the two halves of its byte, high half first: count 5 with
            // 0x3A gives 3, A, 3, A, 3.
            for (int k = 0; k < count && x < width; ++k)
                put(pixelBits == 8 ? code : ((k & 1) ? code & 15 : code >> 4));
            continue;
        }
        if (code == 0) {
            x = 0;
            ++row;
        } else if (code == 1) {
            break;
        } else if (code == 2) {
            if (i + 1 >= size) break;
            // A move only shifts the cursor and leaves the pixels it passes unwritten. row may go
            // past height here, which the loop condition then catches.
            x += data[i];
            row += data[i + 1];
            if (x > width) x = width;
            i += 2;
        } else {
            // Literal pixels: code is their number, and 4-bit data packs two in a byte, so 5
            // pixels take 3 bytes.
            const size_t bytes = pixelBits == 8 ? (size_t)code : (size_t)(code + 1) / 2;
            for (int k = 0; k < code; ++k) {
                const size_t at = i + (pixelBits == 8 ? (size_t)k : (size_t)k / 2);
                if (at >= size) return 0;
                const int v = data[at];
                put(pixelBits == 8 ? v : ((k & 1) ? v & 15 : v >> 4));
            }
            // Literal data is padded to an even length: those 3 bytes advance i by 4, which keeps
            // the next code aligned.
            i += (bytes + 1) & ~(size_t)1;
        }
    }
    return 0;
}

// A bit field widened to 8 bits the way GDI does it.
static int GetField(uint32_t pixel, int shift, int len)
{
    static const uint32_t fieldMasks[9] = {0x00, 0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE, 0xFF};
    if (len == 0) return 0;
    // shift becomes the distance that brings the field's top bit to bit 7. A 5-bit field at 10
    // moves right by 7, and one at 0 gives -3 and moves left by 3. A field wider than 8 bits keeps
    // its top 8.
    shift = shift - (8 - len);
    if (shift < 0) {
        pixel <<= -shift;
    } else {
        pixel >>= shift;
    }
    pixel &= fieldMasks[len > 8 ? 8 : len];
    // The top bits are copied into the empty low ones, so a full 5-bit field reaches 255 (0xF8 |
    // 0x07) and the value 16 becomes 0x84.
    if (len < 8) pixel |= pixel >> len; // a wider field already fills the byte
    return (int)(pixel & 0xFF);
}

// Finds the lowest unbroken run of set bits: 0xF800 gives shift 11 and length 5. Bits above a gap
// are ignored.
static void MaskField(uint32_t mask, int* shift, int* len)
{
    *shift = 0;
    *len = 0;
    // An empty mask must leave here, as the search for its lowest set bit would not end. Length 0
    // makes GetField return 0 for that channel.
    if (mask == 0) return;
    while (((mask >> *shift) & 1) == 0) ++*shift;
    while (*shift + *len < 32 && ((mask >> (*shift + *len)) & 1) != 0) ++*len;
}

int CheckDrawableDIB(const DIB_INFO* info, size_t bitsSize)
{
    const DIB_INFO_HEADER* h = &info->bmiHeader;
    const int bits = h->biBitCount;
    const uint32_t compression = h->biCompression;
    // INT32_MIN is refused because its negation two lines below does not fit in an int.
    if (h->biWidth <= 0 || h->biHeight == 0 || h->biHeight == INT32_MIN) return DRAWDIB_REFUSED;
    const int width = h->biWidth;
    const int height = h->biHeight < 0 ? -h->biHeight : h->biHeight;
    const int topDown = h->biHeight < 0;
    int rle = 0;
    if (compression == DIB_COMPRESSION_RGB) {
        if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return DRAWDIB_REFUSED;
    } else if (compression == DIB_COMPRESSION_BITFIELDS) {
        if (bits != 16 && bits != 32) return DRAWDIB_REFUSED;
    } else if ((compression == DIB_COMPRESSION_RLE8 && bits == 8) || (compression == DIB_COMPRESSION_RLE4 && bits == 4)) {
        if (topDown) return DRAWDIB_REFUSED;
        rle = 1;
    } else {
        return DRAWDIB_REFUSED;
    }
    // Both row sizes round up to 4 bytes and are computed in 64 bits. At width 5 the output row is
    // 15 bytes padded to 16, and a 4-bit source row is 20 bits padded to 4 bytes.
    const uint64_t pitch = ((uint64_t)width * 3 + 3) & ~(uint64_t)3;
    const uint64_t srcRow = (((uint64_t)width * bits + 31) / 32) * 4;
    if (pitch * (uint64_t)height > IMAGE_MAX_BYTES) return DRAWDIB_REFUSED;
    // The header cannot tell how long run-length data should be, so that kind passes a
    // pixels-per-byte limit here and the others pass 0.
    if (!IsLoadableImageSize((uint64_t)width, (uint64_t)height, bitsSize, rle ? DIB_RLE_PIXELS_PER_BYTE : 0))
        return DRAWDIB_REFUSED;
    // The row loop of SoftDrawDIB24 reads uncompressed data without further bounds checks and
    // relies on this test.
    if (!rle && srcRow * (uint64_t)height > bitsSize) return DRAWDIB_REFUSED;
    return DRAWDIB_OK;
}

int SoftDrawDIB24(const DIB_INFO* info, const void* bitsData, size_t bitsSize, uint8_t** rowsOut, int* pitchOut)
{
    if (CheckDrawableDIB(info, bitsSize) != DRAWDIB_OK) return DRAWDIB_REFUSED;
    const DIB_INFO_HEADER* h = &info->bmiHeader;
    const int bits = h->biBitCount;
    const uint32_t compression = h->biCompression;
    const int width = h->biWidth;
    const int height = h->biHeight < 0 ? -h->biHeight : h->biHeight;
    const int topDown = h->biHeight < 0;
    const int rle = compression == DIB_COMPRESSION_RLE8 || compression == DIB_COMPRESSION_RLE4;
    const uint64_t pitch = ((uint64_t)width * 3 + 3) & ~(uint64_t)3;
    const uint64_t total = pitch * (uint64_t)height;
    const uint64_t srcRow = (((uint64_t)width * bits + 31) / 32) * 4;

    // Palette in 0x00RRGGBB; entries past the table are black.
    uint32_t palette[256];
    // The table has 256 entries whatever the DIB declares, so an index byte cannot read outside
    // it.
    memset(palette, 0, sizeof(palette));
    if (bits <= 8) {
        const size_t n = GetDIBColorTableBytes(h) / 4;
        for (size_t i = 0; i < n && i < 256; ++i) palette[i] = info->bmiColors[i] & 0xFFFFFFu;
    }
    // Red, green and blue positions. The defaults are the 5-5-5 layout of a 16-bit DIB without
    // masks.
    int shifts[3] = {10, 5, 0};
    int lens[3] = {5, 5, 5};
    if (compression == DIB_COMPRESSION_BITFIELDS) {
        // With bit fields, the first three colour-table entries are the red, green and blue masks,
        // not colours.
        for (int c = 0; c < 3; ++c) MaskField(info->bmiColors[c], &shifts[c], &lens[c]);
    } else if (bits == 32) {
        shifts[0] = 16; shifts[1] = 8; shifts[2] = 0;
        lens[0] = lens[1] = lens[2] = 8;
    }

    uint8_t* rows = static_cast<uint8_t*>(ZR_ALLOC_ZERO((size_t)total));
    if (rows == nullptr) return DRAWDIB_NO_MEMORY;
    const uint8_t* src = static_cast<const uint8_t*>(bitsData);

    if (rle) {
        const uint64_t indexBytes = (uint64_t)width * (uint64_t)height;
        // One allocation holds two planes of width * height bytes: the palette indices, then the
        // written flags.
        uint8_t* indices = static_cast<uint8_t*>(ZR_ALLOC_ZERO((size_t)indexBytes * 2));
        if (indices == nullptr) {
            ZR_FREE(rows);
            return DRAWDIB_NO_MEMORY;
        }
        uint8_t* written = indices + indexBytes;
        // Passing topDown as 0 makes the decoder flip the rows, so the loop below copies them in
        // order.
        DecodeDIBRle(src, bitsSize, bits, width, height, 0, indices, (size_t)width, written);
        for (int y = 0; y < height; ++y) {
            uint8_t* d = rows + (size_t)y * pitch;
            for (int x = 0; x < width; ++x, d += 3) {
                const size_t at = (size_t)y * width + x;
                // Index 0 may have a colour of its own, so only the flag tells a pixel set to 0
                // from one that was skipped, which stays black.
                if (!written[at]) continue;
                const uint32_t c = palette[indices[at]];
                d[0] = (uint8_t)c;
                d[1] = (uint8_t)(c >> 8);
                d[2] = (uint8_t)(c >> 16);
            }
        }
        ZR_FREE(indices);
    } else {
        for (int y = 0; y < height; ++y) {
            // For a bottom-up DIB, output row 0 reads the last source row.
            const uint8_t* s = src + (size_t)(topDown ? y : height - 1 - y) * srcRow;
            uint8_t* d = rows + (size_t)y * pitch;
            for (int x = 0; x < width; ++x, d += 3) {
                uint32_t c = 0;
                switch (bits) {
                // The leftmost pixel is the highest bit: x = 10 reads bit 5 of byte 1.
                case 1: c = palette[(s[x >> 3] >> (7 - (x & 7))) & 1]; break;
                case 4: c = palette[(x & 1) ? s[x >> 1] & 15 : s[x >> 1] >> 4]; break;
                case 8: c = palette[s[x]]; break;
                case 24: c = (uint32_t)s[x * 3] | (uint32_t)s[x * 3 + 1] << 8 | (uint32_t)s[x * 3 + 2] << 16; break;
                // Only 16 and 32 bits get here, since CheckDrawableDIB refuses other depths. The
                // pixel is assembled low byte first, then split by the field positions.
                default: {
                    const uint32_t v = bits == 16 ? (uint32_t)(s[x * 2] | s[x * 2 + 1] << 8)
                                                  : (uint32_t)s[x * 4] | (uint32_t)s[x * 4 + 1] << 8 |
                            (uint32_t)s[x * 4 + 2] << 16 | (uint32_t)s[x * 4 + 3] << 24;
                    c = (uint32_t)GetField(v, shifts[0], lens[0]) << 16 | (uint32_t)GetField(v, shifts[1], lens[1]) << 8 |
                        (uint32_t)GetField(v, shifts[2], lens[2]);
                    break;
                }
                }
                d[0] = (uint8_t)c;
                d[1] = (uint8_t)(c >> 8);
                d[2] = (uint8_t)(c >> 16);
            }
        }
    }
    *rowsOut = rows;
    *pitchOut = (int)pitch;
    return DRAWDIB_OK;
}

} // namespace Zorvik
