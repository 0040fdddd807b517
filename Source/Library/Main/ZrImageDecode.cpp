// ZrImageDecode: BMP, TGA, DDS and raw "BGRA" decoders. See ZrImageDecode.h.
#include "ZrImageDecode.h"

#include "ZrBaseImageInternal.h"
#include "ZrImageGdi.h"
#include "ZrMemory.h"

#include <string.h>

namespace Zorvik {

// ---- Stream reads ----

static uint16_t Le16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }
// Each byte is widened to uint32_t before its shift, because p[3] << 24 in plain int would run
// into the sign bit for bytes of 0x80 and up. The bytes 36 04 00 00 give 0x436, which is 1078.
static uint32_t Le32(const uint8_t* p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// Reads size bytes from the current position into a new buffer.
static uint8_t* ReadBlock(FileStream* stream, uint64_t size)
{
    // Keeps the casts to size_t below exact where size_t is only 32 bits wide.
    if (size > (uint64_t)SIZE_MAX / 2) return nullptr;
    // An empty block still gets one byte, so a null result means failure and not "nothing to
    // read". The caller owns the buffer.
    uint8_t* data = static_cast<uint8_t*>(ZR_ALLOC(size == 0 ? 1 : (size_t)size));
    if (data == nullptr) return nullptr;
    if (ReadStreamExact(stream, data, (size_t)size) != 0) {
        ZR_FREE(data);
        return nullptr;
    }
    return data;
}

// Hands the pixel buffer over to the image without copying it. The memset also clears the fields
// not passed here, so a loader that needs them, as LoadDdsImage does for MipCount and FaceCount,
// has to set them after this call.
static void SetImage(BaseImage* image, const ColorFormat* format, int width, int height, int pitch, void* pixels)
{
    memset(image, 0, sizeof(*image));
    memcpy(&image->Format, format, sizeof(*format));
    image->Width = width;
    image->Height = height;
    image->Pitch = pitch;
    image->Pixels = pixels;
}

// Copies rows in reverse order (bottom-up data to top-down rows).
static uint8_t* ReverseRows(const uint8_t* data, size_t rowBytes, int height)
{
    uint8_t* out = static_cast<uint8_t*>(ZR_ALLOC(rowBytes * (size_t)height));
    if (out == nullptr) return nullptr;
    // With height 3, output rows 0, 1, 2 come from data rows 2, 1, 0. The caller still owns data
    // and has to free it.
    for (int y = 0; y < height; ++y) memcpy(out + (size_t)y * rowBytes, data + (size_t)(height - 1 - y) * rowBytes, rowBytes);
    return out;
}

// ---- BMP ----

static void LoadBmpPalette(ColorFormat* format, const uint8_t* table, size_t entries)
{
    // Indices past the entries given stay black, so a pixel that uses one still finds a defined
    // colour.
    memset(format->Palette, 0, sizeof(format->Palette));
    for (size_t i = 0; i < entries && i < 256; ++i) {
        format->Palette[i * 4 + 0] = table[i * 4 + 0];
        format->Palette[i * 4 + 1] = table[i * 4 + 1];
        format->Palette[i * 4 + 2] = table[i * 4 + 2];
        format->Palette[i * 4 + 3] = 0;
    }
}

// The headers are read from the current position, so the stream must stand at its start; later
// seeks count from the start of the file. After the colour table and the pixel data are in memory,
// the image takes one of three ways: run-length decoding, DrawDIBToRGB8 for the rarer layouts, or
// a direct copy of the rows.
int LoadBmpImage(FileStream* stream, BaseImage* image, int alphaCheck)
{
    const int64_t fileSize = GetStreamSize(stream);
    if (fileSize < 14 + 40) return -1;
    uint8_t fileHeader[14];
    uint8_t info[44];
    if (ReadStreamExact(stream, fileHeader, 14) != 0 || fileHeader[0] != 'B' || fileHeader[1] != 'M') return -1;
    if (ReadStreamExact(stream, info, 44) != 0) return -1;
    DIB_INFO dib;
    memset(&dib, 0, sizeof(dib));
    memcpy(&dib.bmiHeader, info, 40);
    DIB_INFO_HEADER* h = &dib.bmiHeader;
    // Core headers (12 bytes) lay their fields out differently.
    if (h->biSize < 40 || h->biSize > 0x10000) return -1;
    // INT32_MIN has no positive counterpart in an int, so it has to go before the height is
    // negated below.
    if (h->biWidth <= 0 || h->biHeight == 0 || h->biHeight == INT32_MIN || h->biPlanes > 1) return -1;
    const int width = h->biWidth;
    const int height = h->biHeight < 0 ? -h->biHeight : h->biHeight;
    // A negative height marks rows stored top first; -200 means 200 rows that need no reversal.
    const int topDown = h->biHeight < 0;
    const int bits = h->biBitCount;
    const uint32_t compression = h->biCompression;
    if (bits == 0 || bits > 32 || !IsLoadableImageSize((uint64_t)width, (uint64_t)height, 0, 0)) return -1;

    // Colour table: masks for bit fields (at the same place in every header
    // version), palette entries after the header for 8 bits or fewer.
    if (compression == DIB_COMPRESSION_BITFIELDS) {
        // The header read above already went past offset 54, hence the seek back. The three masks
        // go into the first colour slots, where a DIB with bit fields carries them for
        // DrawDIBToRGB8.
        uint8_t masks[12];
        if (SeekStream(stream, 14 + 40) != 0 || ReadStreamExact(stream, masks, 12) != 0) return -1;
        dib.bmiColors[0] = Le32(masks);
        dib.bmiColors[1] = Le32(masks + 4);
        dib.bmiColors[2] = Le32(masks + 8);
    }
    size_t paletteEntries = 0;
    if (bits <= 8) {
        paletteEntries = GetDIBColorTableBytes(h) / 4;
        const int64_t tableAt = 14 + (int64_t)h->biSize;
        // Limits the palette to what the file can hold: with 100 bytes and a 40-byte header the
        // table starts at 54, so at most (100 - 54) / 4 = 11 entries are read. A header size
        // reaching past the end of the file gives a negative number, taken as 0.
        int64_t available = (fileSize - tableAt) / 4;
        if (available < 0) available = 0;
        if ((int64_t)paletteEntries > available) paletteEntries = (size_t)available;
        uint8_t table[256 * 4];
        if (SeekStream(stream, tableAt) != 0 || ReadStreamExact(stream, table, paletteEntries * 4) != 0) return -1;
        // The bytes B, G, R, x become 0x00RRGGBB; the unused fourth byte is dropped because files
        // may hold anything there.
        for (size_t i = 0; i < paletteEntries; ++i) dib.bmiColors[i] = Le32(table + i * 4) & 0xFFFFFFu;
        // Keeps the header in step with the entries really loaded, since DrawDIBToRGB8 gets this
        // same header.
        h->biClrUsed = (uint32_t)paletteEntries;
    }

    const uint32_t offBits = Le32(fileHeader + 10);
    if ((int64_t)offBits >= fileSize) return -1;
    // All bytes up to the end of the file count as pixel data; the size fields in the headers are
    // not consulted.
    const uint64_t dataSize = (uint64_t)(fileSize - offBits);
    // Rows are padded to 4 bytes. 5 pixels of 24 bits are 120 bits, so 15 bytes, rounded up to 16.
    const uint64_t rowBytes = (((uint64_t)width * bits + 7) / 8 + 3) & ~(uint64_t)3;
    // The row size ends up in the image's int pitch.
    if (rowBytes > 0x7FFFFFFF) return -1;
    if (SeekStream(stream, offBits) != 0) return -1;
    // From here on each way out has to free data or pass it on to the image.
    uint8_t* data = ReadBlock(stream, dataSize);
    if (data == nullptr) return -1;

    ColorFormat format;
    memset(&format, 0, sizeof(format));
    const int rle8 = compression == DIB_COMPRESSION_RLE8 && bits == 8;
    const int rle4 = compression == DIB_COMPRESSION_RLE4 && bits == 4;
    if (rle8 || rle4) {
        // The first size check had no data length to work with. Run-length data can be far smaller
        // than its image, so the claimed size is checked again with the compressed length and the
        // pixels-per-byte limit.
        if (!IsLoadableImageSize((uint64_t)width, (uint64_t)height, dataSize, DIB_RLE_PIXELS_PER_BYTE)) {
            ZR_FREE(data);
            return -1;
        }
        // Decoded pixels take one byte each, for 4-bit data as well, and rows are padded to 4
        // bytes: width 5 gives 8.
        const uint64_t outRow = ((uint64_t)width + 3) & ~(uint64_t)3;
        const uint64_t total = outRow * (uint64_t)height;
        // Zero-filled, so pixels the decoder does not write show palette entry 0 instead of stray
        // memory.
        uint8_t* pixels = total <= IMAGE_MAX_BYTES ? static_cast<uint8_t*>(ZR_ALLOC_ZERO((size_t)total)) : nullptr;
        if (pixels == nullptr) {
            ZR_FREE(data);
            return -1;
        }
        // The decoder is told the row order itself, so this way needs no ReverseRows.
        DecodeDIBRle(data, (size_t)dataSize, bits, width, height, topDown, pixels, (size_t)outRow, nullptr);
        ZR_FREE(data);
        MakePaletteFormat(&format);
        LoadBmpPalette(&format, reinterpret_cast<const uint8_t*>(dib.bmiColors), paletteEntries);
        SetImage(image, &format, width, height, (int)outRow, pixels);
        return 0;
    }

    // Other layouts, such as 1 or 16 bits and bit fields, are converted by DrawDIBToRGB8, which
    // fills the image itself.
    const int direct = compression == DIB_COMPRESSION_RGB && (bits == 4 || bits == 8 || bits == 24 || bits == 32);
    if (!direct) {
        const int result = DrawDIBToRGB8(&dib, data, (size_t)dataSize, image);
        ZR_FREE(data);
        return result;
    }
    // The copies below index whole rows without further checks, so all rows must be present here.
    if (rowBytes * (uint64_t)height > dataSize) {
        ZR_FREE(data);
        return -1;
    }

    if (bits == 4) {
        const uint64_t outRow = ((uint64_t)width + 3) & ~(uint64_t)3;
        uint8_t* pixels = static_cast<uint8_t*>(ZR_ALLOC_ZERO((size_t)(outRow * (uint64_t)height)));
        if (pixels == nullptr) {
            ZR_FREE(data);
            return -1;
        }
        for (int y = 0; y < height; ++y) {
            // The source row is picked from the other end for bottom-up data, which turns the
            // image while it is unpacked.
            const uint8_t* s = data + (size_t)(topDown ? y : height - 1 - y) * rowBytes;
            uint8_t* d = pixels + (size_t)y * outRow;
            // Two pixels share a byte, the left one in the high half: 0x3A gives index 3 and then
            // 10.
            for (int x = 0; x < width; ++x) d[x] = (x & 1) ? s[x >> 1] & 15 : s[x >> 1] >> 4;
        }
        ZR_FREE(data);
        MakePaletteFormat(&format);
        LoadBmpPalette(&format, reinterpret_cast<const uint8_t*>(dib.bmiColors), paletteEntries);
        SetImage(image, &format, width, height, (int)outRow, pixels);
        return 0;
    }

    // Top-down data becomes the image's buffer as it stands, and any file bytes after the last row
    // simply stay at its end. Bottom-up data is copied in reverse and the original freed.
    uint8_t* pixels = data;
    if (!topDown) {
        pixels = ReverseRows(data, (size_t)rowBytes, height);
        ZR_FREE(data);
        if (pixels == nullptr) return -1;
    }
    if (bits == 8) {
        MakePaletteFormat(&format);
        LoadBmpPalette(&format, reinterpret_cast<const uint8_t*>(dib.bmiColors), paletteEntries);
    } else if (bits == 24) {
        MakeRGB8Format(&format);
    } else {
        MakeARGB8Format(&format);
        // Many 32-bit files leave the fourth byte at zero throughout. Read as alpha, that would
        // make the whole picture transparent, so with alphaCheck set such an image is marked as
        // having no alpha. One non-zero byte is enough to keep ARGB and end the search.
        if (alphaCheck) {
            int anyAlpha = 0;
            for (int y = 0; y < height && !anyAlpha; ++y) {
                const uint8_t* row = pixels + (size_t)y * rowBytes;
                for (int x = 0; x < width; ++x)
                    if (row[x * 4 + 3] != 0) {
                        anyAlpha = 1;
                        break;
                    }
            }
            if (!anyAlpha) MakeXRGB8Format(&format);
        }
    }
    SetImage(image, &format, width, height, (int)rowBytes, pixels);
    return 0;
}

// ---- TGA ----

// Reads run-length packets of pixelBytes-wide values until count values
// were produced. 0, or -1 when the data ends first.
static int DecodeTgaRle(const uint8_t* data, size_t size, int pixelBytes, uint64_t count, uint8_t* out)
{
    size_t at = 0;
    uint64_t produced = 0;
    while (produced < count) {
        if (at >= size) return -1;
        const int header = data[at++];
        // The low seven bits hold the length less one and the top bit marks a run: 0x83 repeats
        // one value 4 times, 0x03 is followed by 4 separate values.
        uint64_t n = (uint64_t)(header & 0x7F) + 1;
        // A last packet may reach past the image. With 2 values left, a packet of 128 writes only
        // 2, which keeps the writes inside out.
        if (n > count - produced) n = count - produced;
        if (header & 0x80) {
            // Written as a subtraction because at never exceeds size here, so it cannot wrap.
            if (size - at < (size_t)pixelBytes) return -1;
            for (uint64_t i = 0; i < n; ++i) memcpy(out + (size_t)(produced + i) * pixelBytes, data + at, pixelBytes);
            at += pixelBytes;
        } else {
            const uint64_t bytes = n * (uint64_t)pixelBytes;
            // Only the values still needed must be present; a cut tail of the last packet does no
            // harm.
            if (size - at < bytes) return -1;
            memcpy(out + (size_t)produced * pixelBytes, data + at, (size_t)bytes);
            // A raw packet longer than the image still consumes all its values.
            const size_t full = (size_t)((header & 0x7F) + 1) * (size_t)pixelBytes;
            // Held at size, so that size - at stays valid for the next packet.
            at += full < size - at ? full : size - at;
        }
        produced += n;
    }
    return 0;
}

// 16-bit values are read as 5-5-5 with the top bit ignored. Anything but 16 and 24 falls to ARGB,
// so the caller must already have limited depth to 16, 24 or 32.
static void MakeTgaFormat(ColorFormat* format, int depth)
{
    if (depth == 16) {
        MakeMaskFormat(format, 16, 0x7C00, 0x3E0, 0x1F, 0);
    } else if (depth == 24) {
        MakeRGB8Format(format);
    } else {
        MakeARGB8Format(format);
    }
}

// The footer is looked at first, since it decides where the pixel data may end. Then come the
// header, the colour map if there is one, and the values, which are unpacked, turned into colours
// and finally put into top-left order.
int LoadTgaImage(FileStream* stream, BaseImage* image)
{
    const int64_t fileSize = GetStreamSize(stream);
    if (fileSize < 18) return -1;
    int64_t dataEnd = fileSize;
    if (fileSize >= 18 + 26) {
        uint8_t footer[26];
        if (SeekStream(stream, fileSize - 26) != 0 || ReadStreamExact(stream, footer, 26) != 0) return -1;
        // With a zero first field in the footer, its 26 bytes are kept out of the pixel data;
        // otherwise the data may run to the end of the file.
        if (memcmp(footer + 8, "TRUEVISION-XFILE", 16) == 0 && Le32(footer) == 0) dataEnd = fileSize - 26;
    }
    uint8_t header[18];
    if (SeekStream(stream, 0) != 0 || ReadStreamExact(stream, header, 18) != 0) return -1;
    const int idLength = header[0];
    const int mapType = header[1];
    const int type = header[2];
    const int mapFirst = Le16(header + 3);
    const int mapLength = Le16(header + 5);
    const int mapEntryBits = header[7];
    const int xOrigin = Le16(header + 8);
    const int yOrigin = Le16(header + 10);
    const int width = Le16(header + 12);
    const int height = Le16(header + 14);
    const int pixelBits = header[16];
    const int descriptor = header[17];
    // 1 and 2 are colour-mapped and true-colour images, 9 and 10 their run-length forms. Grey and
    // other types are refused.
    if (type != 1 && type != 2 && type != 9 && type != 10) return -1;
    if (xOrigin != 0 || yOrigin != 0) return -1;
    if (width == 0 || height == 0 || width > 8192 || height > 8192) return -1;
    const int mapped = type == 1 || type == 9;
    const int rle = type == 9 || type == 10;
    // In a mapped image the pixels are 8-bit indices, so the colour depth is that of the map
    // entries.
    const int depth = mapped ? mapEntryBits : pixelBits;
    if (depth != 16 && depth != 24 && depth != 32) return -1;
    if (mapped && (mapType != 1 || pixelBits != 8)) return -1;
    const int bytes = depth / 8;

    int64_t position = 18 + idLength;
    uint8_t* map = nullptr;
    if (mapType == 1) {
        // Rounded up, so a 15-bit entry takes 2 bytes. This matters when a true-colour file
        // carries a map that is only skipped.
        const int entryBytes = (mapEntryBits + 7) / 8;
        const int64_t mapBytes = (int64_t)mapLength * entryBytes;
        if (position + mapBytes > dataEnd) return -1;
        if (mapped) {
            // A full 256 entries of up to 4 bytes, zeroed: any 8-bit index then stays inside the
            // map, even where the file gives no colour for it.
            map = static_cast<uint8_t*>(ZR_ALLOC_ZERO(256 * 4));
            uint8_t* fileMap = static_cast<uint8_t*>(ZR_ALLOC(mapBytes == 0 ? 1 : (size_t)mapBytes));
            if (map == nullptr || fileMap == nullptr || SeekStream(stream, position) != 0 ||
                ReadStreamExact(stream, fileMap, (size_t)mapBytes) != 0) {
                ZR_FREE(map);
                ZR_FREE(fileMap);
                return -1;
            }
            // The file's entries start at index mapFirst: with mapFirst 16, the first one lands in
            // slot 16. Entries that would pass slot 255 are dropped.
            for (int i = 0; i < mapLength && mapFirst + i < 256; ++i)
                memcpy(map + (size_t)(mapFirst + i) * bytes, fileMap + (size_t)i * entryBytes, bytes);
            ZR_FREE(fileMap);
        }
        // Also done for a map that is not used, as the pixel data lies behind it.
        position += mapBytes;
    }

    const uint64_t count = (uint64_t)width * (uint64_t)height;
    const int valueBytes = mapped ? 1 : bytes;
    const int64_t available = dataEnd - position;
    // Every packet gives at most 128 values from at least 1 + valueBytes bytes.
    const uint64_t least = rle ? (count + 127) / 128 * (uint64_t)(1 + valueBytes) : count * (uint64_t)valueBytes;
    // Checked before the large buffers are allocated. A 100 x 100 run-length image of 24 bits
    // needs at least 79 packets of 4 bytes, so 316 bytes.
    if (available < 0 || (uint64_t)available < least) {
        ZR_FREE(map);
        return -1;
    }
    // The packed length is not stored, so run-length data is read up to dataEnd; plain data has an
    // exact size.
    const uint64_t readBytes = rle ? (uint64_t)available : count * (uint64_t)valueBytes;
    uint8_t* values = nullptr;
    uint8_t* raw = nullptr;
    if (SeekStream(stream, position) == 0) raw = ReadBlock(stream, readBytes);
    if (raw != nullptr && rle) {
        values = static_cast<uint8_t*>(ZR_ALLOC((size_t)(count * valueBytes)));
        if (values != nullptr && DecodeTgaRle(raw, (size_t)readBytes, valueBytes, count, values) != 0) {
            ZR_FREE(values);
            values = nullptr;
        }
        ZR_FREE(raw);
    } else {
        // Plain data is used as it was read. A failed seek or read also comes through here, with
        // raw null, and is caught by the check below.
        values = raw;
    }
    if (values == nullptr) {
        ZR_FREE(map);
        return -1;
    }
    uint8_t* pixels = values;
    if (mapped) {
        // Each index is replaced by its colour from the map; afterwards neither the indices nor
        // the map are needed.
        pixels = static_cast<uint8_t*>(ZR_ALLOC((size_t)(count * bytes)));
        if (pixels != nullptr)
            for (uint64_t i = 0; i < count; ++i) memcpy(pixels + i * bytes, map + (size_t)values[i] * bytes, bytes);
        ZR_FREE(values);
        ZR_FREE(map);
        if (pixels == nullptr) return -1;
    }

    const size_t pitch = (size_t)width * bytes;
    // The image wants the top row first and the left pixel first. Bit 0x20 set means the rows
    // already run from the top, bit 0x10 set means the pixels run from the right.
    const int bottomFirst = (descriptor & 0x20) == 0;
    const int rightToLeft = (descriptor & 0x10) != 0;
    // Turned in place: a second buffer of the image's size costs more in
    // fresh pages than the swap itself.
    if (bottomFirst) {
        // Rows are swapped from both ends inwards; with height 5, 0 and 4, then 1 and 3, while row
        // 2 stays.
        for (int top = 0, bottom = height - 1; top < bottom; ++top, --bottom) {
            uint8_t* a = pixels + (size_t)top * pitch;
            uint8_t* b = pixels + (size_t)bottom * pitch;
            for (size_t i = 0; i < pitch; ++i) {
                const uint8_t t = a[i];
                a[i] = b[i];
                b[i] = t;
            }
        }
    }
    if (rightToLeft) {
        for (int y = 0; y < height; ++y) {
            uint8_t* row = pixels + (size_t)y * pitch;
            for (int l = 0, r = width - 1; l < r; ++l, --r) {
                // Whole pixels are exchanged, not single bytes, so the channel order inside a
                // pixel survives. Four bytes hold the widest depth.
                uint8_t t[4];
                memcpy(t, row + (size_t)l * bytes, bytes);
                memcpy(row + (size_t)l * bytes, row + (size_t)r * bytes, bytes);
                memcpy(row + (size_t)r * bytes, t, bytes);
            }
        }
    }
    ColorFormat format;
    MakeTgaFormat(&format, depth);
    SetImage(image, &format, width, height, (int)pitch, pixels);
    return 0;
}

// ---- DDS ----

enum {
    DDSD_PITCH = 0x8,
    DDSD_MIPMAPCOUNT = 0x20000,
    DDPF_ALPHAPIXELS = 0x1,
    DDPF_FOURCC = 0x4,
    DDPF_RGB = 0x40,
    DDSCAPS_COMPLEX = 0x8,
    DDSCAPS_MIPMAP = 0x400000,
    DDSCAPS2_CUBEMAP = 0x200,
    // The six face bits together, 0x400 to 0x8000.
    DDSCAPS2_ALLFACES = 0xFC00,
};

// One uncompressed layout; a mask of 0 means the format has no such channel.
struct D3DFormatMasks {
    uint32_t code;
    int bits;
    uint32_t r, g, b, a;
};

// Direct3D 9 format numbers a FourCC field may hold, with their layouts.
static const D3DFormatMasks D3DFormats[] = {
    {20, 24, 0xFF0000, 0xFF00, 0xFF, 0},
    {21, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u},
    {22, 32, 0xFF0000, 0xFF00, 0xFF, 0},
    {23, 16, 0xF800, 0x7E0, 0x1F, 0},
    {24, 16, 0x7C00, 0x3E0, 0x1F, 0},
    {25, 16, 0x7C00, 0x3E0, 0x1F, 0x8000},
    {26, 16, 0xF00, 0xF0, 0xF, 0xF000},
    {27, 8, 0xE0, 0x1C, 0x3, 0},
    {29, 16, 0xE0, 0x1C, 0x3, 0xFF00},
    {30, 16, 0xF00, 0xF0, 0xF, 0},
    {31, 32, 0x3FF, 0xFFC00, 0x3FF00000u, 0xC0000000u},
    {32, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000u},
    {33, 32, 0xFF, 0xFF00, 0xFF0000, 0},
    {35, 32, 0x3FF00000u, 0xFFC00, 0x3FF, 0xC0000000u},
};

// The pixel format is settled first, because the pitch, the size of the mip chain and so the
// number of bytes to read all follow from it.
int LoadDdsImage(FileStream* stream, BaseImage* image)
{
    const int64_t fileSize = GetStreamSize(stream);
    uint8_t magic[4];
    uint8_t desc[124];
    if (fileSize < 128 || ReadStreamExact(stream, magic, 4) != 0 || memcmp(magic, "DDS", 3) != 0) return -1;
    // The descriptor's own size comes first and is read alone: a longer descriptor is accepted,
    // its known first 124 bytes are used, and the pixels start behind its full length. A size of
    // 124 puts them at 128.
    if (ReadStreamExact(stream, desc, 4) != 0) return -1;
    const uint32_t descSize = Le32(desc);
    if (descSize < 124 || descSize > 4096 || ReadStreamExact(stream, desc + 4, 120) != 0) return -1;
    const int64_t dataStart = 4 + (int64_t)descSize;
    const uint32_t flags = Le32(desc + 4);
    const uint32_t height = Le32(desc + 8);
    const uint32_t width = Le32(desc + 12);
    const uint32_t pitchField = Le32(desc + 16);
    const uint32_t mipField = Le32(desc + 24);
    const uint32_t pfFlags = Le32(desc + 76);
    const uint32_t fourCC = Le32(desc + 80);
    const uint32_t bitCount = Le32(desc + 84);
    const uint32_t masks[4] = {Le32(desc + 88), Le32(desc + 92), Le32(desc + 96), Le32(desc + 100)};
    const uint32_t caps = Le32(desc + 104);
    const uint32_t caps2 = Le32(desc + 108);
    if (!IsLoadableImageSize(width, height, 0, 0)) return -1;

    ColorFormat format;
    int block = 0;
    if (pfFlags & DDPF_FOURCC) {
        const D3DFormatMasks* known = nullptr;
        for (const D3DFormatMasks& f : D3DFormats)
            if (f.code == fourCC) known = &f;
        if (known != nullptr) {
            MakeMaskFormat(&format, known->bits, known->r, known->g, known->b, known->a);
        } else if (memcmp(desc + 80, "DXT", 3) == 0 && desc[83] >= '1' && desc[83] <= '5') {
            // Serves as a base; the kind and the bits per pixel are then overwritten, so this call
            // has to come first.
            MakeARGB8Format(&format);
            // The digit is the kind: "DXT3" gives 3. A DXT1 block packs 4 x 4 pixels into 8 bytes,
            // so 4 bits each; the others use 16 bytes, so 8 bits.
            format.FormatKind = (uint8_t)(desc[83] - '0');
            format.BitsPerPixel = format.FormatKind == FORMATKIND_DXT1 ? 4 : 8;
            block = 1;
        } else {
            return -1;
        }
    } else if (pfFlags & DDPF_RGB) {
        if (bitCount != 8 && bitCount != 16 && bitCount != 24 && bitCount != 32) return -1;
        // These masks come straight from the file, unlike those of the table, so they are checked
        // before a format is built from them.
        if (!IsUsableMaskLayout((int)bitCount, masks[0], masks[1], masks[2], masks[3])) return -1;
        MakeMaskFormat(&format, (int)bitCount, masks[0], masks[1], masks[2], masks[3]);
    } else {
        return -1;
    }

    int mipCount = 0;
    // The mip field counts only when all three flags agree; otherwise the image is loaded without
    // a mip count.
    if ((flags & DDSD_MIPMAPCOUNT) && (caps & DDSCAPS_MIPMAP) && (caps & DDSCAPS_COMPLEX)) {
        if (mipField > 32) return -1;
        mipCount = (int)mipField;
    }
    // A cube map is taken as one only with all six faces present; with fewer, a single face is
    // read.
    const int faces = ((caps2 & DDSCAPS2_CUBEMAP) && (caps2 & DDSCAPS2_ALLFACES) == DDSCAPS2_ALLFACES) ? 6 : 1;
    // Stays 0 for block-compressed data, which has no pitch per pixel row.
    int pitch = 0;
    if (!block) {
        // Some writers put the width into the pitch field; a pitch shorter
        // than a row cannot be meant.
        const uint64_t least = (uint64_t)width * format.PixelBytes;
        // With 100 pixels of 32 bits a row needs 400 bytes: a field of 100 is ignored and 400
        // used, while 416 is kept as padding.
        const uint64_t p = (flags & DDSD_PITCH) && pitchField > least ? pitchField : least;
        if (p > 0x7FFFFFFF) return -1;
        pitch = (int)p;
    }
    const uint64_t faceBytes = GetImageChainBytes(&format, (int)width, (int)height, pitch, mipCount);
    const uint64_t total = faceBytes * (uint64_t)faces;
    // The faces lie one after another, each with its own mip chain. Their sum must fit in the file
    // before a buffer is allocated; bytes after it are ignored.
    if (dataStart + (int64_t)total > fileSize || SeekStream(stream, dataStart) != 0) return -1;
    uint8_t* pixels = ReadBlock(stream, total);
    if (pixels == nullptr) return -1;
    SetImage(image, &format, (int)width, (int)height, pitch, pixels);
    // Set after SetImage, which clears the whole structure.
    image->MipCount = mipCount;
    image->FaceCount = faces == 6 ? 6 : 0;
    return 0;
}

// ---- Raw BGRA ----

int LoadBgraImage(FileStream* stream, BaseImage* image)
{
    const int64_t fileSize = GetStreamSize(stream);
    uint8_t header[16];
    if (fileSize < 16 || ReadStreamExact(stream, header, 16) != 0 || memcmp(header, "BGRA", 4) != 0) return -1;
    const uint32_t channels = Le32(header + 4);
    // Read as signed, so sizes of 0x80000000 and up turn negative and fail the check below.
    const int32_t width = (int32_t)Le32(header + 8);
    const int32_t height = (int32_t)Le32(header + 12);
    int valueBytes;
    // One byte per channel gives its bits: four times 8, or four times 16. Mixed depths are
    // refused.
    if (channels == 0x08080808u) {
        valueBytes = 1;
    } else if (channels == 0x10101010u) {
        valueBytes = 2;
    } else {
        return -1;
    }
    if (width <= 0 || height <= 0 || !IsLoadableImageSize((uint64_t)width, (uint64_t)height, 0, 0)) return -1;
    const uint64_t count = (uint64_t)width * (uint64_t)height;
    const uint64_t dataBytes = count * 4 * (uint64_t)valueBytes;
    // The file is at least 16 bytes long here, so the subtraction cannot go below zero. The second
    // test keeps the pitch, width * 4, within an int.
    if ((uint64_t)(fileSize - 16) < dataBytes || (uint64_t)width * 4 > 0x7FFFFFFF) return -1;
    uint8_t* data = ReadBlock(stream, dataBytes);
    if (data == nullptr) return -1;
    uint8_t* pixels = data;
    if (valueBytes == 2) {
        // 16-bit channels are cut to 8 by keeping the high byte, which comes second in
        // little-endian order: the bytes 34 AB give AB.
        pixels = static_cast<uint8_t*>(ZR_ALLOC((size_t)(count * 4)));
        if (pixels != nullptr)
            for (uint64_t i = 0; i < count * 4; ++i) pixels[i] = data[i * 2 + 1];
        ZR_FREE(data);
        if (pixels == nullptr) return -1;
    }
    ColorFormat format;
    MakeARGB8Format(&format);
    // Rows are kept in file order and without padding.
    SetImage(image, &format, width, height, width * 4, pixels);
    return 0;
}

} // namespace Zorvik
