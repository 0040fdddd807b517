// Decode time of a 2048 x 2048 image in each format: the library's loader
// chain from memory, beside the bare libpng / libjpeg-turbo decode of the
// same file and stb_image (Debian's libstb-dev, when installed), in one run.
// The files are written once by ImageMagick into a temporary folder.
#include "ZrBaseImage.h"
#include "ZrImageLoad.h"

#include <benchmark/benchmark.h>

#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <jpeglib.h>
#include <png.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#if __has_include(<stb/stb_image.h>)
// This one switch guards both the Stb function and its registrations at the end, so the program
// still builds where the header is absent.
#define ZR_BENCH_STB 1
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO
#include <stb/stb_image.h>
#endif

using namespace Zorvik;

namespace {

// Returns the named file's contents from a linear-searched cache, reading from disk only on a
// miss. The reference points into a vector that grows, so it holds only until another new name is
// requested; each benchmark asks for one name and keeps to it.
const std::string& FileBytes(const std::string& name)
{
    static std::string folder;
    static std::vector<std::pair<std::string, std::string>> cache;
    for (const auto& entry : cache)
        if (entry.first == name) return entry.second;
    if (folder.empty()) {
        // mkdtemp overwrites the X's in place, so this must be a writable array and not a pointer
        // to a literal.
        char templ[] = "/tmp/zorvik-bench-XXXXXX";
        folder = mkdtemp(templ);
        const std::string src = folder + "/src.png";
        // The steps are joined by &&, so one failure stops the rest and leads to the abort below.
        // The alpha channel is i/w, a ramp across the width: column 1024 of 2048 gets 0.5. Only
        // the TGA is made from that image; the others come from the opaque source.
        const std::string make = "convert -size 2048x2048 plasma:fractal -seed 7 -blur 0x2 '" + src + "' && "
            "convert '" + src + "' -alpha set -channel A -fx 'i/w' +channel '" + folder + "/argb.png' && "
            "convert '" + src + "' -quality 90 '" + folder + "/img.jpg' && "
            "convert '" + src + "' -type TrueColor BMP3:'" + folder + "/img.bmp' && "
            "convert '" + folder + "/argb.png' TGA:'" + folder + "/img.tga' && "
            "convert '" + src + "' -depth 8 '" + folder + "/img.png'";
        if (system(make.c_str()) != 0) abort();
    }
    std::ifstream in(folder + "/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    cache.push_back({name, s.str()});
    return cache.back().second;
}

void LoadWithLibrary(benchmark::State& state, const char* name)
{
    // Fetched before the timed loop, so that making and reading the files is not measured.
    const std::string& bytes = FileBytes(name);
    IMAGELOADPARAMS params;
    GetImageLoadParams(&params);
    for (auto _ : state) {
        BaseImage image{};
        if (LoadBaseImage(&params, ImageMemorySource(bytes.data(), bytes.size()), nullptr, 0, &image, nullptr) != 0) {
            state.SkipWithError("load failed");
            break;
        }
        benchmark::DoNotOptimize(image.Pixels);
        // Freed inside the loop, so the release is timed too, as the pixel vector's destruction is
        // in the bare decoders.
        ReleaseImage(&image);
    }
    // Counts four bytes a pixel whatever the format, 16,777,216 per iteration, so rates compare by
    // pixels and not by file size.
    state.SetBytesProcessed((int64_t)state.iterations() * 2048 * 2048 * 4);
}

// Read position for libpng's callback; a new one is made for each decode, which therefore starts
// at byte 0.
struct PngMemory {
    const std::string* data;
    size_t at;
};

void BarePng(benchmark::State& state)
{
    const std::string& bytes = FileBytes("img.png");
    for (auto _ : state) {
        png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        PngMemory memory = {&bytes, 0};
        // The lambda captures nothing, so it converts to the plain function pointer libpng takes;
        // its state arrives through the io pointer instead.
        png_set_read_fn(png, &memory, [](png_structp p, png_bytep out, png_size_t n) {
            PngMemory* m = static_cast<PngMemory*>(png_get_io_ptr(p));
            memcpy(out, m->data->data() + m->at, n);
            m->at += n;
        });
        png_read_info(png, info);
        // The transforms must be set before png_read_update_info, which makes the row size below
        // account for them.
        png_set_strip_16(png);
        png_set_bgr(png);
        png_read_update_info(png, info);
        const size_t rowBytes = png_get_rowbytes(png, info);
        const png_uint_32 height = png_get_image_height(png, info);
        std::vector<png_byte> pixels(rowBytes * height);
        std::vector<png_bytep> rows(height);
        // libpng wants one pointer per row; these all point into a single unpadded block.
        for (png_uint_32 y = 0; y < height; ++y) rows[y] = pixels.data() + y * rowBytes;
        png_read_image(png, rows.data());
        png_read_end(png, nullptr);
        png_destroy_read_struct(&png, &info, nullptr);
        benchmark::DoNotOptimize(pixels.data());
    }
}

void BareJpeg(benchmark::State& state)
{
    const std::string& bytes = FileBytes("img.jpg");
    for (auto _ : state) {
        jpeg_decompress_struct cinfo;
        jpeg_error_mgr err;
        // The error manager has to be in place before jpeg_create_decompress, which may already
        // report through it.
        cinfo.err = jpeg_std_error(&err);
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        jpeg_read_header(&cinfo, TRUE);
        // Must come after the header is read, which sets the default colour space, and before
        // decompression starts. BGR gives three components, so a 2048-pixel row takes 6144 bytes.
        cinfo.out_color_space = JCS_EXT_BGR;
        jpeg_start_decompress(&cinfo);
        const size_t pitch = (size_t)cinfo.output_width * cinfo.output_components;
        std::vector<unsigned char> pixels(pitch * cinfo.output_height);
        // jpeg_read_scanlines advances output_scanline itself, so it both picks the row and ends
        // the loop.
        while (cinfo.output_scanline < cinfo.output_height) {
            JSAMPROW row = pixels.data() + cinfo.output_scanline * pitch;
            jpeg_read_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        benchmark::DoNotOptimize(pixels.data());
    }
}

#ifdef ZR_BENCH_STB
// The final 0 in the load call keeps the file's own channel count, so no channels are added or
// dropped.
void Stb(benchmark::State& state, const char* name)
{
    const std::string& bytes = FileBytes(name);
    for (auto _ : state) {
        int w, h, n;
        unsigned char* p = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), (int)bytes.size(), &w,
                                                 &h, &n, 0);
        if (p == nullptr) {
            state.SkipWithError("stb failed");
            break;
        }
        benchmark::DoNotOptimize(p);
        stbi_image_free(p);
    }
}
#endif

} // namespace

// The second argument becomes the suffix of the reported name, as in LoadWithLibrary/png. PNG and
// JPEG are each followed by their bare decoder.
BENCHMARK_CAPTURE(LoadWithLibrary, png, "img.png")->Unit(benchmark::kMillisecond);
BENCHMARK(BarePng)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LoadWithLibrary, jpeg, "img.jpg")->Unit(benchmark::kMillisecond);
BENCHMARK(BareJpeg)->Unit(benchmark::kMillisecond);
// BMP and TGA have no bare decoder here; their only comparison is stb_image below.
BENCHMARK_CAPTURE(LoadWithLibrary, bmp24, "img.bmp")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LoadWithLibrary, tga32, "img.tga")->Unit(benchmark::kMillisecond);
#ifdef ZR_BENCH_STB
BENCHMARK_CAPTURE(Stb, png, "img.png")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Stb, jpeg, "img.jpg")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Stb, bmp24, "img.bmp")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Stb, tga32, "img.tga")->Unit(benchmark::kMillisecond);
#endif
