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

// One entry of a TIFF directory: type 3 (16-bit) or 4 (32-bit) values.
struct TiffEntry {
    uint16_t tag, type;
    std::vector<uint32_t> values;
};

// A little-endian TIFF of one directory at offset 8: the entries in the
// order given (values too long for their entry follow the directory, in
// entry order), then data. The values of the strip and tile offsets (tags
// 273 and 324) count from the start of data and become file offsets.
inline std::string MakeTiff(std::vector<TiffEntry> entries, const std::string& data)
{
    const size_t ifd = 8, ifdSize = 2 + entries.size() * 12 + 4;
    size_t dataAt = ifd + ifdSize;
    for (const TiffEntry& e : entries) {
        const size_t bytes = e.values.size() * (e.type == 3 ? 2 : 4);
        if (bytes > 4) dataAt += bytes;
    }
    for (TiffEntry& e : entries)
        if (e.tag == 273 || e.tag == 324)
            for (uint32_t& v : e.values) v += static_cast<uint32_t>(dataAt);
    std::string file = std::string("II*\0", 4) + std::string(4, '\0');
    Put32(file, 4, static_cast<uint32_t>(ifd));
    file.resize(dataAt, '\0');
    Put16(file, ifd, static_cast<uint32_t>(entries.size()));
    size_t extra = ifd + ifdSize;
    for (size_t i = 0; i < entries.size(); ++i) {
        const TiffEntry& e = entries[i];
        const size_t at = ifd + 2 + i * 12;
        const size_t size = e.type == 3 ? 2 : 4;
        Put16(file, at, e.tag);
        Put16(file, at + 2, e.type);
        Put32(file, at + 4, static_cast<uint32_t>(e.values.size()));
        size_t where = at + 8;
        if (e.values.size() * size > 4) {
            Put32(file, at + 8, static_cast<uint32_t>(extra));
            where = extra;
            extra += e.values.size() * size;
        }
        for (size_t k = 0; k < e.values.size(); ++k) {
            if (size == 2)
                Put16(file, where + k * size, e.values[k]);
            else
                Put32(file, where + k * size, e.values[k]);
        }
    }
    return file + data;
}

} // namespace ZorvikTest

#endif
