// ZrUseCLib: JPEG, PNG and TIFF decoding through the installed libraries.
// Library errors jump back (setjmp) into the loader, which frees what it took
// and fails; nothing is printed. libpng allocates through the tracked
// allocator; libjpeg and libtiff keep their own (bounded) allocators.
#include "ZrUseCLib.h"

#include "ZrImageDecode.h"
#include "ZrMemory.h"

#include <setjmp.h>
#include <stdio.h>   // jpeglib.h needs FILE
#include <stdint.h>  // UINT64_MAX
#include <string.h>

#include <jpeglib.h>
#include <jerror.h>   // WARNMS, JWRN_JPEG_EOF
#include <png.h>
#include <tiffio.h>

namespace Zorvik {

// ---- JPEG ----

enum { JPEG_READ_BLOCK = 4096 };

struct JpegSource {
    jpeg_source_mgr pub;
    FileStream* stream;
    int64_t left;   // bytes of the stream not yet read
    JOCTET buffer[JPEG_READ_BLOCK];
};

struct JpegError {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

struct JpegWork {
    jpeg_decompress_struct cinfo;
    JpegError error;
    JpegSource source;
    uint8_t* pixels;
    int created;
};

static void JpegInitSource(j_decompress_ptr) {}

static boolean JpegFillInput(j_decompress_ptr cinfo)
{
    JpegSource* src = reinterpret_cast<JpegSource*>(cinfo->src);
    size_t got = 0;
    if (src->left > 0) {
        const size_t want = src->left < JPEG_READ_BLOCK ? (size_t)src->left : (size_t)JPEG_READ_BLOCK;
        got = src->stream->Funcs.Read(src->buffer, 1, want, src->stream->State);
        src->left -= (int64_t)got;
        if (got < want) src->left = 0;
    }
    if (got == 0) {
        // Premature end: hand libjpeg an end-of-image marker.
        WARNMS(cinfo, JWRN_JPEG_EOF);
        src->buffer[0] = 0xFF;
        src->buffer[1] = JPEG_EOI;
        got = 2;
    }
    src->pub.next_input_byte = src->buffer;
    src->pub.bytes_in_buffer = got;
    return TRUE;
}

static void JpegSkipInput(j_decompress_ptr cinfo, long count)
{
    JpegSource* src = reinterpret_cast<JpegSource*>(cinfo->src);
    if (count <= 0) return;
    while ((size_t)count > src->pub.bytes_in_buffer) {
        count -= (long)src->pub.bytes_in_buffer;
        JpegFillInput(cinfo);
    }
    src->pub.next_input_byte += count;
    src->pub.bytes_in_buffer -= (size_t)count;
}

static void JpegTermSource(j_decompress_ptr) {}

static void JpegErrorExit(j_common_ptr cinfo)
{
    longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}

static void JpegOutputMessage(j_common_ptr) {}

static int FreeJpegWork(JpegWork* work, int result)
{
    if (work->created) jpeg_destroy_decompress(&work->cinfo);
    if (result != 0 && work->pixels != nullptr) ZR_FREE(work->pixels);
    ZR_FREE(work);
    return result;
}

// Every 8 x 8 block of a scan costs at least one bit: 512 pixels a byte at
// most, twice that allowed. A cut file is decoded to its end as grey, so
// without this a header alone would buy a decode of any size.
static const uint64_t JPEG_PIXELS_PER_BYTE = 1024;

int LoadJpegImage(FileStream* stream, BaseImage* image)
{
    uint8_t first = 0;
    const int64_t size = GetStreamSize(stream);
    if (size < 2 || ReadStreamExact(stream, &first, 1) != 0 || first != 0xFF || SeekStream(stream, 0) != 0) return -1;
    JpegWork* work = static_cast<JpegWork*>(ZR_ALLOC_ZERO(sizeof(JpegWork)));
    if (work == nullptr) return -1;
    work->cinfo.err = jpeg_std_error(&work->error.pub);
    work->error.pub.error_exit = JpegErrorExit;
    work->error.pub.output_message = JpegOutputMessage;
    if (setjmp(work->error.jump) != 0) return FreeJpegWork(work, -1);
    jpeg_create_decompress(&work->cinfo);
    work->created = 1;
    // Progressive files keep every coefficient; bound what they may take.
    work->cinfo.mem->max_memory_to_use = (long)(IMAGE_MAX_BYTES > 0x7FFFFFFF ? 0x7FFFFFFF : IMAGE_MAX_BYTES);
    JpegSource* src = &work->source;
    src->stream = stream;
    src->left = size;
    src->pub.init_source = JpegInitSource;
    src->pub.fill_input_buffer = JpegFillInput;
    src->pub.skip_input_data = JpegSkipInput;
    src->pub.resync_to_restart = jpeg_resync_to_restart;
    src->pub.term_source = JpegTermSource;
    work->cinfo.src = &src->pub;

    jpeg_read_header(&work->cinfo, TRUE);
    if (!IsLoadableImageSize(work->cinfo.image_width, work->cinfo.image_height, (uint64_t)size, JPEG_PIXELS_PER_BYTE))
        return FreeJpegWork(work, -1);
    const int components = work->cinfo.num_components;
    if (components == 1) {
        work->cinfo.out_color_space = JCS_GRAYSCALE;
    } else if (components == 3) {
        work->cinfo.out_color_space = JCS_EXT_BGR;
    } else {
        return FreeJpegWork(work, -1);
    }
    jpeg_start_decompress(&work->cinfo);
    const uint64_t pitch = (uint64_t)work->cinfo.output_width * (uint64_t)work->cinfo.output_components;
    const uint64_t total = pitch * work->cinfo.output_height;
    if (total == 0 || total > IMAGE_MAX_BYTES) return FreeJpegWork(work, -1);
    work->pixels = static_cast<uint8_t*>(ZR_ALLOC((size_t)total));
    if (work->pixels == nullptr) return FreeJpegWork(work, -1);
    while (work->cinfo.output_scanline < work->cinfo.output_height) {
        JSAMPROW row = work->pixels + (size_t)work->cinfo.output_scanline * pitch;
        if (jpeg_read_scanlines(&work->cinfo, &row, 1) != 1) return FreeJpegWork(work, -1);
    }
    jpeg_finish_decompress(&work->cinfo);

    ColorFormat format;
    if (components == 1) {
        MakeGrayFormat(&format);
    } else {
        MakeRGB8Format(&format);
    }
    memset(image, 0, sizeof(*image));
    memcpy(&image->Format, &format, sizeof(format));
    image->Width = (int)work->cinfo.output_width;
    image->Height = (int)work->cinfo.output_height;
    image->Pitch = (int)pitch;
    image->Pixels = work->pixels;
    return FreeJpegWork(work, 0);
}

// ---- PNG ----

struct PngWork {
    png_structp png;
    png_infop info;
    FileStream* stream;
    uint8_t* pixels;
    png_bytep* rows;
};

static void PngRead(png_structp png, png_bytep data, png_size_t length)
{
    PngWork* work = static_cast<PngWork*>(png_get_io_ptr(png));
    if (work->stream->Funcs.Read(data, 1, length, work->stream->State) != length) png_error(png, "Read Error");
}

static void PngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
static void PngWarning(png_structp, png_const_charp) {}
static png_voidp PngAlloc(png_structp, png_alloc_size_t size) { return ZR_ALLOC(size); }
static void PngFree(png_structp, png_voidp p) { ZR_FREE(p); }

static int FreePngWork(PngWork* work, int result)
{
    if (work->png != nullptr) png_destroy_read_struct(&work->png, work->info != nullptr ? &work->info : nullptr, nullptr);
    if (work->rows != nullptr) ZR_FREE(work->rows);
    if (result != 0 && work->pixels != nullptr) ZR_FREE(work->pixels);
    ZR_FREE(work);
    return result;
}

// Deflate expands a byte to at most 1032, and a byte holds up to eight 1-bit
// pixels.
static const uint64_t PNG_PIXELS_PER_BYTE = 8 * 1032 + 64;

int LoadPngImage(FileStream* stream, BaseImage* image)
{
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    uint8_t head[8];
    const int64_t fileSize = GetStreamSize(stream);
    if (fileSize < 8 || ReadStreamExact(stream, head, 8) != 0 || memcmp(head, signature, 8) != 0 ||
        SeekStream(stream, 0) != 0)
        return -1;
    PngWork* work = static_cast<PngWork*>(ZR_ALLOC_ZERO(sizeof(PngWork)));
    if (work == nullptr) return -1;
    work->stream = stream;
    work->png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, work, PngError, PngWarning, work, PngAlloc, PngFree);
    if (work->png == nullptr) return FreePngWork(work, -1);
    work->info = png_create_info_struct(work->png);
    if (work->info == nullptr) return FreePngWork(work, -1);
    if (setjmp(png_jmpbuf(work->png)) != 0) return FreePngWork(work, -1);
    png_set_read_fn(work->png, work, PngRead);
    // libpng allocates the stated length of a text, profile or palette-
    // suggestion chunk before reading it, and on reading only warns when the
    // length is past its limit. None of them is used here: they are skipped.
    static const png_byte unusedChunks[] = "tEXt\0zTXt\0iTXt\0iCCP\0sPLT\0pCAL\0sCAL\0eXIf";
    png_set_keep_unknown_chunks(work->png, PNG_HANDLE_CHUNK_NEVER, unusedChunks, 8);
    png_set_user_limits(work->png, IMAGE_MAX_SIDE, IMAGE_MAX_SIDE);
    png_read_info(work->png, work->info);
    png_uint_32 width = 0, height = 0;
    int depth = 0, colorType = 0, interlace = 0;
    png_get_IHDR(work->png, work->info, &width, &height, &depth, &colorType, &interlace, nullptr, nullptr);
    if (!IsLoadableImageSize(width, height, (uint64_t)fileSize, PNG_PIXELS_PER_BYTE))
        return FreePngWork(work, -1);
    png_set_strip_16(work->png);
    png_set_packing(work->png);
    png_set_packswap(work->png);
    const int hasTrns = png_get_valid(work->png, work->info, PNG_INFO_tRNS) != 0;
    const int expanded = (colorType == PNG_COLOR_TYPE_GRAY && depth <= 8) || hasTrns;
    if (expanded) png_set_expand(work->png);
    png_set_bgr(work->png);
    png_set_interlace_handling(work->png);
    png_read_update_info(work->png, work->info);
    const uint64_t rowBytes = png_get_rowbytes(work->png, work->info);
    const int channels = png_get_channels(work->png, work->info);
    const uint64_t total = rowBytes * height;
    if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF || rowBytes > 0x7FFFFFFF ||
        total > IMAGE_MAX_BYTES)
        return FreePngWork(work, -1);
    work->pixels = static_cast<uint8_t*>(ZR_ALLOC((size_t)total));
    work->rows = static_cast<png_bytep*>(ZR_ALLOC(sizeof(png_bytep) * height));
    if (work->pixels == nullptr || work->rows == nullptr) return FreePngWork(work, -1);
    for (png_uint_32 y = 0; y < height; ++y) work->rows[y] = work->pixels + (size_t)y * rowBytes;
    png_read_image(work->png, work->rows);
    png_read_end(work->png, nullptr);

    ColorFormat format;
    memset(&format, 0, sizeof(format));
    if (colorType == PNG_COLOR_TYPE_PALETTE && !expanded) {
        MakePaletteFormat(&format);
        memset(format.Palette, 0, sizeof(format.Palette));
        png_colorp palette = nullptr;
        int count = 0;
        if (png_get_PLTE(work->png, work->info, &palette, &count) != 0) {
            for (int i = 0; i < count && i < 256; ++i) {
                format.Palette[i * 4 + 0] = palette[i].blue;
                format.Palette[i * 4 + 1] = palette[i].green;
                format.Palette[i * 4 + 2] = palette[i].red;
            }
        }
    } else if ((colorType & PNG_COLOR_MASK_COLOR) != 0) {
        if (channels == 4) {
            MakeARGB8Format(&format);
        } else {
            MakeRGB8Format(&format);
        }
    } else if (channels == 1) {
        MakeGrayFormat(&format);
    } else {
        // Grey and alpha: all three colours read the grey byte; the second
        // byte is the alpha.
        MakeMaskFormat(&format, 16, 0xFF, 0xFF, 0xFF, 0xFF00);
    }
    memset(image, 0, sizeof(*image));
    memcpy(&image->Format, &format, sizeof(format));
    image->Width = (int)width;
    image->Height = (int)height;
    image->Pitch = (int)rowBytes;
    image->Pixels = work->pixels;
    return FreePngWork(work, 0);
}

// ---- TIFF ----

struct TiffClient {
    FileStream* stream;
    int64_t size;
};

static tmsize_t TiffRead(thandle_t handle, void* buffer, tmsize_t size)
{
    TiffClient* client = static_cast<TiffClient*>(handle);
    if (size <= 0) return 0;
    return (tmsize_t)client->stream->Funcs.Read(buffer, 1, (size_t)size, client->stream->State);
}

static tmsize_t TiffWrite(thandle_t, void*, tmsize_t) { return 0; }

static toff_t TiffSeek(thandle_t handle, toff_t offset, int whence)
{
    TiffClient* client = static_cast<TiffClient*>(handle);
    const int origin = whence == SEEK_CUR ? FILESEEK_CUR : (whence == SEEK_END ? FILESEEK_END : FILESEEK_SET);
    if (client->stream->Funcs.Seek(client->stream->State, (int64_t)offset, origin) != 0) return (toff_t)-1;
    return (toff_t)client->stream->Funcs.Tell(client->stream->State);
}

static int TiffClose(thandle_t) { return 0; }
static toff_t TiffSize(thandle_t handle) { return (toff_t) static_cast<TiffClient*>(handle)->size; }
static int TiffMap(thandle_t, void**, toff_t*) { return 0; }
static void TiffUnmap(thandle_t, void*, toff_t) {}

// libtiff's RGBA reader turns unassociated alpha into associated alpha; the
// library's ARGB8 is straight alpha, so that conversion is made the identity
// and associated alpha is divided back out.
static void KeepStraightAlpha(TIFFRGBAImage* reader)
{
    if (reader->alpha == EXTRASAMPLE_UNASSALPHA && reader->UaToAa != nullptr)
        for (int a = 0; a < 256; ++a)
            for (int v = 0; v < 256; ++v) reader->UaToAa[(a << 8) + v] = (uint8_t)v;
}

static void UnpremultiplyRow(uint8_t* row, uint32_t width)
{
    for (uint32_t x = 0; x < width; ++x, row += 4) {
        const int a = row[3];
        if (a == 0 || a == 255) continue;
        for (int c = 0; c < 3; ++c) {
            const int v = (row[c] * 255 + a / 2) / a;
            row[c] = (uint8_t)(v > 255 ? 255 : v);
        }
    }
}

// Decoded bytes one byte of coded data can give at most, by compression
// (generous: a real file is far from these).
static uint64_t TiffMostBytesPerCodedByte(uint16_t compression, uint64_t rowBytes)
{
    switch (compression) {
    case COMPRESSION_NONE:
        return 1;
    case COMPRESSION_PACKBITS:
        return 64; // two bytes repeat one up to 128 times
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTRLEW:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4:
        return rowBytes * 8; // a row like the one before costs a bit
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
        return 1032;
    case COMPRESSION_OJPEG:
    case COMPRESSION_JPEG:
        return 1024; // a bit for each 8 x 8 block, subsampled colour
    case COMPRESSION_LZW:
        return 4096; // a code of 9 bits or more stands for a string of at most 4096
    default:
        return 0x10000;
    }
}

// 1 when the strips or tiles, as far as the file holds their stated bytes,
// could decode to the declared image. Strips may share bytes, so the file's
// size bounds them too: a few bytes never buy a decode of a huge image.
static int IsPlausibleTiff(TIFF* tiff, uint32_t width, uint32_t height, int64_t fileSize)
{
    if ((uint64_t)width * height <= IMAGE_SMALL_PIXELS) return 1;
    uint16_t compression = COMPRESSION_NONE, planar = PLANARCONFIG_CONTIG, samples = 1;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    const uint64_t plane = TIFFVStripSize64(tiff, height);
    const uint64_t planes = planar == PLANARCONFIG_SEPARATE && samples > 0 ? samples : 1;
    if (plane == 0 || plane > (UINT64_MAX >> 17) / planes) return 0;
    const uint64_t perByte = TiffMostBytesPerCodedByte(compression, TIFFScanlineSize64(tiff));
    if (perByte == 0) return 0;
    const uint64_t needed = (plane * planes + perByte - 1) / perByte;
    if (needed > (uint64_t)fileSize) return 0;
    const uint32_t striles = TIFFIsTiled(tiff) ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
    // Each strip or tile has at least a 2-byte offset in the file.
    if (striles == 0 || (striles > 1 && striles > (uint64_t)fileSize / 2)) return 0;
    uint64_t coded = 0;
    for (uint32_t i = 0; i < striles && coded < needed; ++i) {
        const uint64_t offset = TIFFGetStrileOffset(tiff, i);
        if (offset >= (uint64_t)fileSize) continue;
        const uint64_t count = TIFFGetStrileByteCount(tiff, i);
        coded += count < (uint64_t)fileSize - offset ? count : (uint64_t)fileSize - offset;
    }
    return coded >= needed;
}

int LoadTiffImage(FileStream* stream, BaseImage* image)
{
    uint8_t head[2];
    const int64_t size = GetStreamSize(stream);
    if (size < 8 || ReadStreamExact(stream, head, 2) != 0) return -1;
    if (!((head[0] == 'I' && head[1] == 'I') || (head[0] == 'M' && head[1] == 'M'))) return -1;
    if (SeekStream(stream, 0) != 0) return -1;
    // libtiff would print its complaints; a failed load says enough.
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    TiffClient client = {stream, size};
    TIFF* tiff = TIFFClientOpen("Read", "r", &client, TiffRead, TiffWrite, TiffSeek, TiffClose, TiffSize, TiffMap,
                                TiffUnmap);
    if (tiff == nullptr) return -1;
    uint32_t width = 0, height = 0, rowsPerStrip = 0, tileLength = 0;
    uint16_t bitsPerSample = 0, samplesPerPixel = 0, photometric = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bitsPerSample);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samplesPerPixel);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
    char message[1024];
    const uint64_t total = (uint64_t)width * height * 4;
    TIFFRGBAImage reader;
    if (!IsLoadableImageSize(width, height, 0, 0) || total > IMAGE_MAX_BYTES ||
        !IsPlausibleTiff(tiff, width, height, size) || !TIFFRGBAImageOK(tiff, message) ||
        !TIFFRGBAImageBegin(&reader, tiff, 0, message)) {
        TIFFClose(tiff);
        return -1;
    }
    // Bands of whole strips, or of whole tile rows in a tiled file.
    uint32_t band = rowsPerStrip;
    if (TIFFIsTiled(tiff)) band = TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileLength) ? tileLength : 0;
    if (band == 0 || band > height) band = height;
    KeepStraightAlpha(&reader);
    const int associated = reader.alpha == EXTRASAMPLE_ASSOCALPHA;
    BaseImage out;
    uint32_t* strip = (uint64_t)width * band * 4 > IMAGE_MAX_BYTES
                          ? nullptr
                          : static_cast<uint32_t*>(ZR_ALLOC((size_t)width * band * 4));
    if (strip == nullptr || CreateARGB8Image((int)width, (int)height, &out) != 0) {
        ZR_FREE(strip);
        TIFFRGBAImageEnd(&reader);
        TIFFClose(tiff);
        return -1;
    }
    int ok = 1;
    for (uint32_t row = 0; row < height && ok; row += band) {
        const uint32_t rows = height - row < band ? height - row : band;
        reader.row_offset = (int)row;
        reader.col_offset = 0;
        if (!TIFFRGBAImageGet(&reader, strip, width, rows)) {
            ok = 0;
            break;
        }
        // The band's rows come bottom row first.
        for (uint32_t k = 0; k < rows; ++k) {
            const uint32_t* s = strip + (size_t)k * width;
            uint8_t* d = static_cast<uint8_t*>(out.Pixels) + (size_t)(row + rows - 1 - k) * out.Pitch;
            uint8_t* rowStart = d;
            for (uint32_t x = 0; x < width; ++x, d += 4) {
                d[0] = (uint8_t)TIFFGetB(s[x]);
                d[1] = (uint8_t)TIFFGetG(s[x]);
                d[2] = (uint8_t)TIFFGetR(s[x]);
                d[3] = (uint8_t)TIFFGetA(s[x]);
            }
            if (associated) UnpremultiplyRow(rowStart, width);
        }
    }
    ZR_FREE(strip);
    TIFFRGBAImageEnd(&reader);
    TIFFClose(tiff);
    if (!ok) {
        ReleaseImage(&out);
        return -1;
    }
    *image = out;
    return 0;
}

} // namespace Zorvik
