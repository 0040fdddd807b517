// The DIB drawing behind the BMP loader and ImageFromDIB: GDI's
// SetDIBitsToDevice into a 24-bit DIB section against the software drawing
// the host build uses, byte for byte, over every kind of DIB they take.
#include "ZrBaseImage.h"
#include "ZrImageGdi.h"
#include "ZrImageGdiPlatform.h"
#include "ZrImageDecode.h"
#include "ZrMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace Zorvik;

namespace {

// Draws the same DIB by two routes and compares the 24-bit results, then loads one small BMP from
// start to finish. Fill turns a table entry into a DIB header, Noise supplies repeatable pixel
// bytes, and ExpectSameDrawing runs both drawings over them. Those tests ask only for agreement,
// so no expected picture is stored. The last test builds a BMP in a string, reads it through
// TestStream and checks fixed byte values. TestStream keeps its state in the shared TheStream, so
// one stream can be in use at a time, and its string must outlive it.
struct DibCase {
    const char* name;
    int width;
    int height;   // negative: top-down
    int bits;
    uint32_t compression;
    uint32_t masks[3];
    uint32_t clrUsed;
};

// A linear congruential generator: equal size and seed give equal bytes on each run, so a mismatch
// can be reproduced. Unsigned arithmetic wraps by definition. The byte comes from bits 23 to 30,
// since the low bits of such a generator repeat after short periods.
std::vector<uint8_t> Noise(size_t size, uint32_t seed)
{
    std::vector<uint8_t> data(size);
    uint32_t x = seed * 2654435761u + 1;
    for (uint8_t& b : data) {
        x = x * 1103515245u + 12345u;
        b = (uint8_t)(x >> 23);
    }
    return data;
}

void Fill(DIB_INFO* info, const DibCase& c)
{
    memset(info, 0, sizeof(*info));
    info->bmiHeader.biSize = 40;
    info->bmiHeader.biWidth = c.width;
    info->bmiHeader.biHeight = c.height;
    info->bmiHeader.biPlanes = 1;
    info->bmiHeader.biBitCount = (uint16_t)c.bits;
    info->bmiHeader.biCompression = c.compression;
    info->bmiHeader.biClrUsed = c.clrUsed;
    // With bit fields the first three colour slots hold the red, green and blue masks instead of a
    // palette. Otherwise all 256 slots are filled whatever biClrUsed says, so the slots past a
    // short table hold known values too.
    if (c.compression == DIB_COMPRESSION_BITFIELDS) {
        for (int i = 0; i < 3; ++i) info->bmiColors[i] = c.masks[i];
    } else {
        const std::vector<uint8_t> colours = Noise(256 * 4, 99);
        for (int i = 0; i < 256; ++i) {
            uint32_t v;
            memcpy(&v, &colours[i * 4], 4);
            info->bmiColors[i] = v & 0xFFFFFF;
        }
    }
}

// A failed ASSERT leaves only this function, so the caller still goes on to its next case.
void ExpectSameDrawing(const DIB_INFO& info, const std::vector<uint8_t>& bits, const char* name)
{
    SCOPED_TRACE(name);
    uint8_t* gdi = nullptr;
    uint8_t* soft = nullptr;
    int gdiPitch = 0, softPitch = 0;
    ASSERT_EQ(PlatformDrawDIB24(&info, bits.data(), bits.size(), &gdi, &gdiPitch), DRAWDIB_OK);
    ASSERT_EQ(SoftDrawDIB24(&info, bits.data(), bits.size(), &soft, &softPitch), DRAWDIB_OK);
    ASSERT_EQ(gdiPitch, softPitch);
    const int height = info.bmiHeader.biHeight < 0 ? -info.bmiHeader.biHeight : info.bmiHeader.biHeight;
    int mismatches = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < info.bmiHeader.biWidth * 3; ++x) {
            const uint8_t a = gdi[(size_t)y * gdiPitch + x], b = soft[(size_t)y * softPitch + x];
            // The difference is tested first, so equal bytes do not raise the count. The first
            // five mismatches are described and later ones only counted, which keeps a wholly
            // wrong picture from flooding the output.
            if (a != b && mismatches++ < 5)
                ADD_FAILURE() << "byte " << x << " of row " << y << ": GDI " << (int)a << ", software " << (int)b;
        }
    EXPECT_EQ(mismatches, 0);
    ZR_FREE(gdi);
    ZR_FREE(soft);
}

// A stream over a string, so that the loader runs without the file layer.
struct StringStream {
    const std::string* data;
    int64_t position;
};
StringStream TheStream;

FileStream TestStream(const std::string& data)
{
    TheStream = {&data, 0};
    FileStream stream{};
    stream.Funcs.Tell = [](void* s) { return static_cast<StringStream*>(s)->position; };
    stream.Funcs.Seek = [](void* s, int64_t offset, int origin) {
        StringStream* t = static_cast<StringStream*>(s);
        // Origin 1 counts from the current position, 2 from the end, anything else from the start.
        // The result is clamped to the data, so Read's subtraction cannot go negative: in 70
        // bytes, -100 from the end lands on 0.
        const int64_t base = origin == 1 ? t->position : (origin == 2 ? (int64_t)t->data->size() : 0);
        t->position = std::min<int64_t>(std::max<int64_t>(base + offset, 0), (int64_t)t->data->size());
        return 0;
    };
    stream.Funcs.Read = [](void* buffer, size_t size, size_t count, void* s) -> size_t {
        StringStream* t = static_cast<StringStream*>(s);
        if (size == 0) return 0;
        // Whole elements only, as with fread: at position 62 of 70 bytes, size 4 and count 5 give
        // 2. The zero size has to be turned away before this division.
        const size_t n = std::min(count, (size_t)((int64_t)t->data->size() - t->position) / size);
        memcpy(buffer, t->data->data() + t->position, n * size);
        t->position += (int64_t)(n * size);
        return n;
    };
    stream.Funcs.Eof = [](void* s) { return (int)(static_cast<StringStream*>(s)->position >= (int64_t)static_cast<StringStream*>(s)->data->size()); };
    stream.Funcs.IsIdle = [](void*) { return 1; };
    stream.Funcs.Close = [](void*) { return 0; };
    stream.State = &TheStream;
    return stream;
}

} // namespace

TEST(WinDibDrawing, GdiAndSoftwareAgreeOnUncompressedDibs)
{
    const DibCase cases[] = {
        {"1 bit", 37, 5, 1, DIB_COMPRESSION_RGB, {}, 0},
        {"4 bits, 5 colours: indices past the table", 13, 4, 4, DIB_COMPRESSION_RGB, {}, 5},
        {"8 bits", 11, 6, 8, DIB_COMPRESSION_RGB, {}, 0},
        {"8 bits, 20 colours, top-down", 11, -6, 8, DIB_COMPRESSION_RGB, {}, 20},
        {"16 bits BI_RGB", 9, 7, 16, DIB_COMPRESSION_RGB, {}, 0},
        {"16 bits BI_RGB top-down", 9, -7, 16, DIB_COMPRESSION_RGB, {}, 0},
        {"24 bits", 10, 3, 24, DIB_COMPRESSION_RGB, {}, 0},
        {"32 bits BI_RGB", 10, 3, 32, DIB_COMPRESSION_RGB, {}, 0},
        {"565", 7, 5, 16, DIB_COMPRESSION_BITFIELDS, {0xF800, 0x7E0, 0x1F}, 0},
        {"555 top-down", 7, -5, 16, DIB_COMPRESSION_BITFIELDS, {0x7C00, 0x3E0, 0x1F}, 0},
        {"4444", 7, 5, 16, DIB_COMPRESSION_BITFIELDS, {0xF00, 0xF0, 0xF}, 0},
        {"narrow fields 1, 2, 3 bits", 7, 5, 16, DIB_COMPRESSION_BITFIELDS, {0x1, 0x6, 0x38}, 0},
        {"32 bits BGR bit fields", 6, 4, 32, DIB_COMPRESSION_BITFIELDS, {0xFF, 0xFF00, 0xFF0000}, 0},
        {"32 bits 10-bit fields", 6, 4, 32, DIB_COMPRESSION_BITFIELDS, {0x3FF00000, 0xFFC00, 0x3FF}, 0},
    };
    for (const DibCase& c : cases) {
        DIB_INFO info;
        Fill(&info, c);
        const int height = c.height < 0 ? -c.height : c.height;
        // DIB rows are padded to 4 bytes: 37 pixels of 1 bit give (37 + 31) / 32 = 2 words, so 8
        // bytes.
        const size_t row = (((size_t)c.width * c.bits + 31) / 32) * 4;
        // The seed depends on depth and width alone, so the two 8-bit cases (8 * 7 + 11 = 67) draw
        // the same bytes, once bottom-up and once top-down.
        ExpectSameDrawing(info, Noise(row * height, (uint32_t)c.bits * 7 + (uint32_t)c.width), c.name);
    }
}

TEST(WinDibDrawing, GdiAndSoftwareAgreeOnRunLengthDibs)
{
    // Runs, literal runs (odd lengths padded), deltas, ends of rows, a run
    // past the row's end and the end of the image; skipped pixels stay black.
    const std::vector<uint8_t> rle8 = {3, 1,             // 1 1 1
                                       0, 3, 4, 5, 6, 0, // literal 4 5 6, padded
                                       0, 0,             // end of row
                                       0, 2, 2, 1,       // delta: 2 right, 1 row on
                                       2, 7,             // 7 7
                                       0, 0,             // end of row
                                       20, 9,            // 9 ..., past the row's end
                                       0, 1};            // end of image
    // Counts are in pixels, two to a byte: 1 2 1 2 1, then literal 3 4 5 with a filler nibble, end
    // of row, delta 3 right and 1 row on, 7 7 7, end of image.
    const std::vector<uint8_t> rle4 = {5, 0x12, 0, 3, 0x34, 0x50, 0, 0, 0, 2, 3, 1, 3, 0x77, 0, 1};
    DIB_INFO info;
    const DibCase c8 = {"RLE8", 9, 4, 8, DIB_COMPRESSION_RLE8, {}, 0};
    Fill(&info, c8);
    ExpectSameDrawing(info, rle8, "RLE8");
    const DibCase c4 = {"RLE4", 9, 4, 4, DIB_COMPRESSION_RLE4, {}, 16};
    Fill(&info, c4);
    ExpectSameDrawing(info, rle4, "RLE4");
}

TEST(WinDibDrawing, BmpLoaderGdiPathMatchesTheHostRule)
{
    // A 16-bit 565 BMP goes through GDI here; each field is widened by
    // repeating its top bits.
    std::string file(66, '\0');
    // Stores the value low byte first, the order BMP headers use.
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) file[at + i] = (char)(v >> (8 * i));
    };
    file[0] = 'B';
    file[1] = 'M';
    // Pixels start at 66: 14 bytes of file header, 40 of info header and 12 of masks.
    put32(10, 66);
    put32(14, 40);
    put32(18, 2);
    put32(22, 1);
    file[26] = 1;
    file[28] = 16;
    put32(30, DIB_COMPRESSION_BITFIELDS);
    put32(54, 0xF800);
    put32(58, 0x7E0);
    put32(62, 0x1F);
    // The first pixel is 0x8410, low byte first. Two 16-bit pixels fill 4 bytes, so the row needs
    // no padding.
    file += std::string("\x10\x84\xFF\xFF", 4);   // (16, 32, 16), white
    BaseImage image{};
    FileStream stream = TestStream(file);
    ASSERT_EQ(LoadBmpImage(&stream, &image, 0), 0);
    ASSERT_TRUE(IsRGB8Format(&image.Format));
    const uint8_t* p = static_cast<const uint8_t*>(image.Pixels);
    // Five bits: 16 << 3 | 16 >> 2 = 0x84. Six bits, for green: 32 << 2 | 32 >> 4 = 0x82.
    EXPECT_EQ(p[0], 0x84);
    EXPECT_EQ(p[1], 0x82);
    EXPECT_EQ(p[2], 0x84);
    EXPECT_EQ(p[3], 0xFF);
    ReleaseImage(&image);
}
