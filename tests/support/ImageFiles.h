// Image files the tests write byte by byte (host and Wine): little-endian
// fields and BMP files, so that what a loader reads comes from the format's
// own layout, not from the library.
#ifndef ZORVIK_TEST_IMAGE_FILES_H
#define ZORVIK_TEST_IMAGE_FILES_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace ZorvikTest {

inline void Put16(std::string& s, size_t at, uint32_t v)
{
    s[at] = static_cast<char>(v & 0xFF);
    s[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

inline void Put32(std::string& s, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A BMP with a 40-byte header, a colour table and the pixel data as given
// (rows bottom-up, each padded to 4 bytes by the caller).
inline std::string MakeBmp(int width, int height, int bits, uint32_t compression, const std::vector<uint32_t>& table,
                           const std::string& data, uint32_t clrUsed = 0)
{
    std::string file(54, '\0');
    file[0] = 'B';
    file[1] = 'M';
    const uint32_t offBits = 54 + static_cast<uint32_t>(table.size()) * 4;
    Put32(file, 2, offBits + static_cast<uint32_t>(data.size()));
    Put32(file, 10, offBits);
    Put32(file, 14, 40);
    Put32(file, 18, static_cast<uint32_t>(width));
    Put32(file, 22, static_cast<uint32_t>(height));
    Put16(file, 26, 1);
    Put16(file, 28, static_cast<uint32_t>(bits));
    Put32(file, 30, compression);
    Put32(file, 34, static_cast<uint32_t>(data.size()));
    Put32(file, 46, clrUsed);
    for (uint32_t entry : table) {
        std::string e(4, '\0');
        Put32(e, 0, entry);
        file += e;
    }
    return file + data;
}

} // namespace ZorvikTest

#endif
