// Tests of ZrImageLoad and its decoders. Conformance: files written by
// ImageMagick (and the PNG test suite from libpng's source package) are
// loaded and compared pixel by pixel with ImageMagick's own decode. Where
// ImageMagick cannot write a variant, the test builds the file bytes itself.
// Then the edge cases of the chain and a table of broken and hostile files.
#include "ZrBaseImage.h"
#include "ZrFile.h"
#include "ZrFilePlatform.h"
#include "ZrImageDecode.h"
#include "ZrImageLoad.h"
#include "ZrMemory.h"
#include "ZrString.h"

#include "ImageFiles.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace Zorvik;
using ZorvikTest::ReadFileBytes;
using ZorvikTest::TempDir;
using ZorvikTest::WriteFileBytes;

namespace {

// ---- Helpers ----

std::string Capture(const std::string& command, int* status)
{
    // Collects only what the command writes to standard output; a caller that wants the error text
    // as well must redirect it, as Shell does with 2>&1.
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    // A failed popen leaves -1 in status, so a caller that compares status with 0 sees the failure
    // and gets an empty string.
    if (pipe == nullptr) {
        *status = -1;
        return out;
    }
    char buffer[4096];
    // The bytes are appended by count, not as a C string: MagickDecode reads raw pixels through
    // this pipe, and a 0 byte in them must not end the text.
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
    *status = pclose(pipe);
    // This is the wait status from pclose, not the plain exit code, so it is good only for a
    // comparison with 0. For a pipeline the shell reports the status of its last command.
    return out;
}

// ASSERT_EQ needs a function that returns void, and on failure it leaves only Shell: the calling
// test is marked as failed but goes on with its next line.
void Shell(const std::string& command)
{
    int status = 0;
    const std::string out = Capture(command + " 2>&1", &status);
    ASSERT_EQ(status, 0) << command << "\n" << out;
}

// Rows run from top to bottom without padding, so pixel (x, y) starts at (y * width + x) * 4.
struct Rgba {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;   // r, g, b, a
};

// ImageMagick's decode of the first frame, 8 bits per channel.
Rgba MagickDecode(const std::string& path, const std::string& options = "")
{
    // The path stands between single quotes in both commands, so it must not contain one itself.
    // The options follow the input file, which makes ImageMagick apply them to the picture it has
    // already read.
    Rgba result;
    int status = 0;
    const std::string size = Capture("identify -format '%w %h' '" + path + "[0]' 2>/dev/null", &status);
    EXPECT_EQ(status, 0) << path;
    // When no size can be read the pixels stay empty, and MaxDifference then reports a size
    // mismatch instead of comparing anything.
    if (sscanf(size.c_str(), "%d %d", &result.width, &result.height) != 2) return result;
    const std::string raw = Capture("convert '" + path + "[0]' " + options + " -depth 8 rgba:- 2>/dev/null", &status);
    EXPECT_EQ(status, 0) << path;
    result.pixels.assign(raw.begin(), raw.end());
    // EXPECT is used here because ASSERT cannot stand in a function that returns a value. A short
    // decode is thus reported and still handed back, and MaxDifference checks the sizes again
    // before it indexes.
    EXPECT_EQ(result.pixels.size(), (size_t)result.width * result.height * 4) << path;
    return result;
}

// Any BaseImage as 8-bit RGBA through the library's own conversion.
Rgba ToRgba(BaseImage* image)
{
    // The image is passed without const because block-compressed pixels are decoded in place
    // first; a caller must not count on the compressed data afterwards.
    Rgba result;
    EXPECT_EQ(DecodeBlockImage(image), 0);
    result.width = image->Width;
    result.height = image->Height;
    // The target rows are packed, Width * 4 bytes each, which is the pitch handed to ConvertPixels
    // and the layout Rgba expects.
    std::vector<uint32_t> argb((size_t)image->Width * image->Height);
    ColorFormat format;
    MakeARGB8Format(&format);
    EXPECT_GE(ConvertPixels(argb.data(), image->Width * 4, &format, 0, 0, WholeImageSource(image)), 0);
    result.pixels.resize(argb.size() * 4);
    // Each value is 0xAARRGGBB and is taken apart by shifts, so the byte order of the machine
    // plays no part: 0x80FF0000 becomes FF, 00, 00, 80.
    for (size_t i = 0; i < argb.size(); ++i) {
        result.pixels[i * 4 + 0] = (uint8_t)(argb[i] >> 16);
        result.pixels[i * 4 + 1] = (uint8_t)(argb[i] >> 8);
        result.pixels[i * 4 + 2] = (uint8_t)argb[i];
        result.pixels[i * 4 + 3] = (uint8_t)(argb[i] >> 24);
    }
    return result;
}

// Largest channel difference; alpha only when compareAlpha. -1 for a size mismatch.
int MaxDifference(const Rgba& a, const Rgba& b, bool compareAlpha, std::string* where)
{
    // The vector sizes are compared too, since the loop below indexes both vectors with the length
    // of the first.
    if (a.width != b.width || a.height != b.height || a.pixels.size() != b.pixels.size()) {
        *where = "size " + std::to_string(a.width) + "x" + std::to_string(a.height) + " vs " +
            std::to_string(b.width) + "x" + std::to_string(b.height);
        return -1;
    }
    int worst = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) {
        if (!compareAlpha && i % 4 == 3) continue;
        const int d = std::abs((int)a.pixels[i] - (int)b.pixels[i]);
        // The strict comparison keeps the first pixel that reaches the largest difference. For
        // equal pictures where stays untouched, so it has to be empty on entry if it is to be
        // printed.
        if (d > worst) {
            worst = d;
            // Four channels make a pixel: with a width of 37, index 151 is pixel 37, that is (0,
            // 1), and channel 3.
            const size_t p = i / 4;
            *where = "pixel (" + std::to_string(p % a.width) + ", " + std::to_string(p / a.width) + ") channel " +
                std::to_string(i % 4) + ": " + std::to_string(a.pixels[i]) + " vs " + std::to_string(b.pixels[i]);
        }
    }
    return worst;
}

// These are the settings in force at the time of the call, not constants. A test that changes them
// through the public setters has to put them back, or later loads in the same process will use
// them.
IMAGELOADPARAMS DefaultParams()
{
    IMAGELOADPARAMS params;
    GetImageLoadParams(&params);
    return params;
}

// Bytes come as a std::string, so their length includes 0 bytes. After a result of 0 the caller
// owns the pixels in image and has to release them.
int LoadFromMemory(const std::string& bytes, BaseImage* image, const IMAGELOADPARAMS* params = nullptr)
{
    const IMAGELOADPARAMS p = params != nullptr ? *params : DefaultParams();
    return LoadBaseImage(&p, ImageMemorySource(bytes.data(), bytes.size()), nullptr, 0, image, nullptr);
}

// Loads path through the library and compares with ImageMagick's decode.
void ExpectMatchesMagick(const std::string& path, int tolerance, bool compareAlpha = true,
                         const std::string& magickOptions = "")
{
    SCOPED_TRACE(path);
    const std::string bytes = ReadFileBytes(path);
    BaseImage image{};
    // Leaving here frees nothing: a refused load is expected to have left no pixels in the image,
    // which the test of broken files checks.
    ASSERT_EQ(LoadFromMemory(bytes, &image), 0);
    const Rgba ours = ToRgba(&image);
    // The copy in ours no longer needs the image, so it is released before the comparisons, whose
    // outcome then cannot leak it.
    ReleaseImage(&image);
    const Rgba theirs = MagickDecode(path, magickOptions);
    std::string where;
    const int difference = MaxDifference(ours, theirs, compareAlpha, &where);
    // Both checks are needed. A size mismatch gives -1, which the upper bound alone would accept
    // as a perfect match.
    EXPECT_GE(difference, 0) << where;
    EXPECT_LE(difference, tolerance) << where;
}

using ZorvikTest::MakeBmp;
using ZorvikTest::Put16;
using ZorvikTest::Put32;

// Reads little-endian. The cast through uint8_t matters where char is signed: 0xFF would otherwise
// widen to 0xFFFFFFFF and set every higher byte. The caller must make sure that at + 3 lies inside
// the string.
uint32_t Get32(const std::string& s, size_t at)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= (uint32_t)(uint8_t)s[at + i] << (8 * i);
    return v;
}

// The BGRA raw format: header, then pixels.
std::string MakeBgra(uint32_t channels, int width, int height, const std::string& data)
{
    // The header is 16 bytes: the four letters, then channel widths, width and height as 32-bit
    // values at 4, 8 and 12. A negative size wraps in the cast, so -1 is stored as 0xFFFFFFFF.
    std::string file = "BGRA" + std::string(12, '\0');
    Put32(file, 4, channels);
    Put32(file, 8, (uint32_t)width);
    Put32(file, 12, (uint32_t)height);
    return file + data;
}

// A PNG chunk is a big-endian length, a type of four letters, the body and a big-endian CRC. The
// length counts the body alone.
std::string PngChunk(const char* type, const std::string& body)
{
    std::string chunk(4, '\0');
    chunk[0] = (char)(body.size() >> 24);
    chunk[1] = (char)(body.size() >> 16);
    chunk[2] = (char)(body.size() >> 8);
    chunk[3] = (char)body.size();
    // The CRC covers type and body but not the length, so a test can overwrite the length
    // afterwards without touching the bytes the checksum was made from.
    const std::string typed = std::string(type, 4) + body;
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(typed.data()), (uInt)typed.size());
    std::string tail(4, '\0');
    tail[0] = (char)(crc >> 24);
    tail[1] = (char)(crc >> 16);
    tail[2] = (char)(crc >> 8);
    tail[3] = (char)crc;
    return chunk + typed + tail;
}

// Images written once for the whole suite.
class ImageFiles : public ::testing::Test {
protected:
    // One directory serves all tests of this fixture, so two tests that write the same file name
    // write the same file. It is a pointer so that its lifetime is tied to the suite's set-up and
    // tear-down, not to static construction.
    static TempDir* dir;
    static std::string Path(const std::string& name) { return dir->File(name); }

    static void SetUpTestSuite()
    {
        // Several tests rely on the size 37 x 23: a row of 37 * 3 = 111 bytes is padded to 112 in
        // a BMP, and the last row has index 22.
        dir = new TempDir();
        // An opaque picture with an odd width (row padding) and a translucent one.
        Shell("convert -size 37x23 gradient:'#ff2000-#0040ff' -swirl 120 \\( -size 37x23 radial-gradient:white-black "
            "\\) -compose Multiply -composite -depth 8 '" + Path("rgb.png") + "'");
        // The grey gradient is turned on its side and copied into the alpha channel, so alpha
        // falls from opaque to about 0x20 across the width and varies independently of the
        // colours.
        Shell("convert '" + Path("rgb.png") + "' \\( -size 37x23 gradient:white-'#202020' -rotate 90 -resize 37x23! \\) "
            "-alpha off -compose CopyOpacity -composite -depth 8 '" + Path("rgba.png") + "'");
    }

    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
    }
};

TempDir* ImageFiles::dir = nullptr;

} // namespace

// ---- Conformance ----

TEST(ZrImageLoadPngSuite, EveryFileMatchesMagick)
{
    // __FILE__ is absolute: the script sits in tests/data of the same tree.
    const std::string self = __FILE__;
    // Searches for the last "/host/", so a directory of that name higher up does no harm:
    // /src/tests/host/x.cpp gives /src/tests/data/fetch-testdata.sh.
    const std::string script = self.substr(0, self.rfind("/host/")) + "/data/fetch-testdata.sh";
    int status = 0;
    // What the script prints is taken as the path of its cache directory. The loop below strips
    // the line end, which would otherwise land inside the quoted path of the ls command.
    std::string cache = Capture("sh '" + script + "'", &status);
    ASSERT_EQ(status, 0) << "fetching the PNG suite failed";
    while (!cache.empty() && (cache.back() == '\n' || cache.back() == '\r')) cache.pop_back();
    const std::string suite = cache + "/pngsuite";
    // The status is that of grep, which is 1 when nothing matched. A missing or empty directory
    // therefore stops the test here.
    const std::string list = Capture("ls '" + suite + "' | grep '\\.png$'", &status);
    ASSERT_EQ(status, 0);
    int files = 0;
    size_t start = 0;
    // Takes one name per line. For a last line without a line end, find returns npos: substr then
    // takes the rest, and start is set to the list's size, which ends the loop.
    while (start < list.size()) {
        const size_t end = list.find('\n', start);
        const std::string name = list.substr(start, end - start);
        start = end == std::string::npos ? list.size() : end + 1;
        if (name.empty()) continue;
        ++files;
        // 16-bit samples: libpng keeps the high byte, ImageMagick rounds.
        const int tolerance = name.find("16") != std::string::npos ? 1 : 0;
        // The suite's gAMA chunks would make ImageMagick convert the samples;
        // the loader hands out the stored samples, so compare those.
        ExpectMatchesMagick(suite + "/" + name, tolerance, true, "-set colorspace sRGB");
    }
    // Without a lower bound the test would pass on a listing that had lost most of its files.
    EXPECT_GE(files, 50);
}

TEST_F(ImageFiles, BmpEveryDepthAndCompression)
{
    // The tolerance is the largest difference accepted in a channel; alpha false leaves the fourth
    // channel out of the comparison.
    struct Case {
        const char* name;
        const char* options;
        int tolerance;
        bool alpha;
    };
    // Bit fields narrower than 8 bits are widened by bit replication (as GDI
    // does); ImageMagick rounds, hence the tolerance of 1 there.
    const Case cases[] = {
        {"m1.bmp", "-monochrome -compress None BMP3:", 0, true},
        {"c4.bmp", "-colors 16 -compress None BMP3:", 0, true},
        {"c8.bmp", "-colors 200 -compress None BMP3:", 0, true},
        {"r8.bmp", "-colors 200 -compress RLE BMP3:", 0, true},
        {"t24.bmp", "-type TrueColor BMP3:", 0, true},
        {"v5_24.bmp", "-type TrueColor BMP:", 0, true},
        {"t32.bmp", "-define bmp3:alpha=true BMP3:", 0, true},
        {"v5_32.bmp", "BMP:", 0, false},
        {"s555.bmp", "-define bmp:subtype=RGB555 BMP3:", 1, true},
        {"s565.bmp", "-define bmp:subtype=RGB565 BMP:", 1, true},
    };
    for (const Case& c : cases) {
        // The name chooses the input: one with 32 in it gets the translucent picture. Renaming a
        // case can therefore change what it tests.
        const std::string source = std::string(c.name).find("32") != std::string::npos ||
                std::string(c.name).find("4444") != std::string::npos
            ? Path("rgba.png")
            : Path("rgb.png");
        // The options end in a format prefix such as BMP3: and the quoted path follows without a
        // space, so the shell joins the two into one argument. An entry without its prefix would
        // lose the intended BMP version.
        Shell("convert '" + source + "' " + c.options + "'" + Path(c.name) + "'");
        ExpectMatchesMagick(Path(c.name), c.tolerance, c.alpha);
    }
    // Four-bit fields: ImageMagick only shifts them up; GDI (and the loader)
    // repeats the four bits, so 0x7 is 0x77 here and 0x70 there.
    Shell("convert '" + Path("rgba.png") + "' -define bmp:subtype=ARGB4444 BMP:'" + Path("s4444.bmp") + "'");
    {
        // This case stands outside the table because its expected pixels have to be adjusted
        // before they can be compared.
        BaseImage image{};
        ASSERT_EQ(LoadFromMemory(ReadFileBytes(Path("s4444.bmp")), &image), 0);
        const Rgba ours = ToRgba(&image);
        ReleaseImage(&image);
        Rgba theirs = MagickDecode(Path("s4444.bmp"));
        // Repeats the upper four bits in the lower ones: 0x70 becomes 0x70 | 0x07 = 0x77. Alpha
        // bytes are changed as well, but the comparison below leaves them out.
        for (size_t i = 0; i < theirs.pixels.size(); ++i)
            theirs.pixels[i] = (uint8_t)((theirs.pixels[i] & 0xF0) | (theirs.pixels[i] >> 4));
        std::string where;
        EXPECT_EQ(MaxDifference(ours, theirs, false, &where), 0) << where;
    }
    // What the tests above went through: the file's own headers.
    const std::string r8 = ReadFileBytes(Path("r8.bmp"));
    // The compression field lies at 30: 14 bytes of file header plus 16 into the info header.
    // Without this check an ImageMagick that quietly wrote plain rows would leave the run-length
    // decoder untested.
    EXPECT_EQ(Get32(r8, 30), 1u) << "RLE8";
    const std::string v5 = ReadFileBytes(Path("v5_32.bmp"));
    // The header size at 14 tells the BMP versions apart; 124 is the V5 header, so the case did
    // not fall back to the older layout.
    EXPECT_EQ(Get32(v5, 14), 124u);
    EXPECT_EQ(Get32(v5, 30), 3u) << "bit fields";
}

TEST_F(ImageFiles, BmpVariantsBuiltByTheTest)
{
    const Rgba reference = MagickDecode(Path("rgb.png"));
    const int w = reference.width, h = reference.height;
    // Gives a pointer to the four bytes r, g, b, a of a pixel counted from the top left. It points
    // into reference, which must outlive its use.
    auto pixel = [&](int x, int y) { return &reference.pixels[((size_t)y * w + x) * 4]; };

    // 24 bits top-down and 16 bits BI_RGB (X1R5G5B5), bottom-up.
    std::string top, rgb16;
    // BMP rows are padded to a multiple of 4: for w = 37 the 24-bit row is (111 + 3) & ~3 = 112
    // bytes and the 16-bit row (74 + 3) & ~3 = 76.
    const size_t row24 = ((size_t)w * 3 + 3) & ~(size_t)3, row16 = ((size_t)w * 2 + 3) & ~(size_t)3;
    for (int y = 0; y < h; ++y) {
        std::string r(row24, '\0'), s(row16, '\0');
        for (int x = 0; x < w; ++x) {
            const uint8_t* p = pixel(x, y);
            // BMP stores blue first, the reverse of the order in Rgba.
            r[x * 3] = (char)p[2];
            r[x * 3 + 1] = (char)p[1];
            r[x * 3 + 2] = (char)p[0];
        }
        top += r;
        const uint8_t* unused = pixel(0, 0);
        (void)unused;
        const int fileRow = h - 1 - y;
        (void)fileRow;
        for (int x = 0; x < w; ++x) {
            // A bottom-up file begins with the picture's last row, so file row y is filled from
            // row h - 1 - y.
            const uint8_t* p = pixel(x, h - 1 - y);
            // Five bits per channel with red on top: FF, 20, 00 gives 31 << 10 | 4 << 5 | 0 =
            // 0x7C80. The top bit has no meaning in this format and is set on purpose, so that the
            // colours must come out right in spite of it.
            Put16(s, (size_t)x * 2, (uint32_t)((p[0] >> 3) << 10 | (p[1] >> 3) << 5 | (p[2] >> 3)) | 0x8000u);
        }
        rgb16 += s;
    }
    BaseImage image{};
    // The negative height marks the rows as stored from top to bottom, so the loader must not turn
    // them over.
    ASSERT_EQ(LoadFromMemory(MakeBmp(w, -h, 24, 0, {}, top), &image), 0);
    EXPECT_TRUE(IsRGB8Format(&image.Format));
    std::string where;
    EXPECT_EQ(MaxDifference(ToRgba(&image), reference, true, &where), 0) << where;
    ReleaseImage(&image);

    ASSERT_EQ(LoadFromMemory(MakeBmp(w, h, 16, 0, {}, rgb16), &image), 0);
    Rgba ours = ToRgba(&image);
    ReleaseImage(&image);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                // The expected value repeats the upper bits of the five in the gap: 4 becomes 32 |
                // 1 = 33, and 31 becomes 248 | 7 = 255, so full white stays full white.
                const int v = pixel(x, y)[c] >> 3;
                ASSERT_EQ(ours.pixels[((size_t)y * w + x) * 4 + c], (v << 3) | (v >> 2)) << x << "," << y;
            }

    // RLE4: ImageMagick writes no such file. Runs, a literal run of odd
    // length, a delta and the end of the image; skipped pixels are index 0.
    const std::vector<uint32_t> table = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
    // The stream is written from the bottom row up. After the end of the first row the position is
    // (0, 1); the delta moves it to (2, 2), the top row, where the two 3s land at x = 2 and 3. The
    // length is given because the text contains 0 bytes.
    const std::string rle4("\x05\x12"        // 1 2 1 2 1
                           "\x00\x03\x31\x20" // literal 3 1 2
                           "\x00\x00"         // end of row
                           "\x00\x02\x02\x01" // delta: 2 right, 1 row on
                           "\x02\x33"         // 3 3
                           "\x00\x01",        // end of image
                           16);
    ASSERT_EQ(LoadFromMemory(MakeBmp(9, 3, 4, 2, table, rle4), &image), 0);
    // Four-bit indices come out as one byte per pixel, so the 9 pixels of a row take 9 bytes,
    // padded to a pitch of 12.
    ASSERT_EQ(image.Format.PixelBytes, 1);
    EXPECT_EQ(image.Pitch, 12);
    const uint8_t* p = static_cast<const uint8_t*>(image.Pixels);
    // The run gives five indices and the literal three more; the ninth pixel is never written and
    // has to read as 0.
    const uint8_t bottom[9] = {1, 2, 1, 2, 1, 3, 1, 2, 0};
    for (int x = 0; x < 9; ++x) EXPECT_EQ(p[2 * 12 + x], bottom[x]) << x;
    for (int x = 0; x < 9; ++x) EXPECT_EQ(p[1 * 12 + x], 0) << x;   // the row the delta skipped
    EXPECT_EQ(p[0 * 12 + 2], 3);
    EXPECT_EQ(p[0 * 12 + 3], 3);
    EXPECT_EQ(p[0 * 12 + 4], 0);
    // A palette entry is four bytes with blue first, so byte 2 of entry 1 is the red of 0xFF0000.
    EXPECT_EQ(image.Format.Palette[4 * 1 + 2], 0xFF);
    ReleaseImage(&image);
}

TEST_F(ImageFiles, TgaTypesAndOrientations)
{
    struct Type {
        const char* options;
        int type;
    };
    // Types 1 and 2 are colour-mapped and true-colour pixels stored plainly; 9 and 10 are the same
    // two with run-length coding. Byte 2 of the file holds the type, and the loop checks it.
    const Type types[] = {{"-type Palette -colors 100", 1}, {"", 2}, {"-type Palette -colors 100 -compress RLE", 9},
                          {"-compress RLE", 10}};
    const char* orientations[] = {"TopLeft", "BottomLeft", "TopRight", "BottomRight"};
    for (const Type& t : types) {
        for (const char* orientation : orientations) {
            const std::string name = Path("t" + std::to_string(t.type) + orientation + ".tga");
            // The true-colour types get the picture with alpha, so that channel is tested too; the
            // palette types get the opaque one.
            const std::string source = t.type == 2 || t.type == 10 ? Path("rgba.png") : Path("rgb.png");
            Shell("convert '" + source + "' " + t.options + " -orient " + orientation + " TGA:'" + name + "'");
            const std::string bytes = ReadFileBytes(name);
            // Makes sure ImageMagick wrote the type that was asked for. Otherwise two cases could
            // silently test the same decoder path.
            ASSERT_EQ((int)(uint8_t)bytes[2], t.type) << name;
            // ImageMagick's reader keeps the stored row and pixel order and
            // records the origin as the picture's orientation; -auto-orient
            // applies it.
            const bool rightToLeft = ((uint8_t)bytes[17] & 0x10) != 0;
            ASSERT_EQ(rightToLeft, std::string(orientation).find("Right") != std::string::npos) << name;
            ExpectMatchesMagick(name, 0, true, "-auto-orient");
        }
    }
}

TEST_F(ImageFiles, DdsBlockAndMaskedFormatsWithMipsAndCubeMaps)
{
    struct Case {
        const char* name;
        const char* compression;
        int tolerance;
    };
    // DXT: both decoders read the same blocks; they differ only in how the
    // interpolated colours are rounded (at most 1).
    const Case cases[] = {{"dxt1.dds", "dxt1", 1}, {"dxt3.dds", "dxt3", 1}, {"dxt5.dds", "dxt5", 1},
                          {"none.dds", "none", 0}};
    for (const Case& c : cases) {
        // Mip levels need power-of-two sides; a non-square chain.
        Shell("convert '" + Path("rgba.png") + "' -resize 64x32! -define dds:compression=" + c.compression +
            " -define dds:mipmaps=3 '" + Path(c.name) + "'");
        const std::string bytes = ReadFileBytes(Path(c.name));
        BaseImage image{};
        ASSERT_EQ(LoadFromMemory(bytes, &image), 0) << c.name;
        // The count at offset 28 is what the file declares. The next line asks for at least 2,
        // since a file without smaller levels would make the equality prove nothing.
        EXPECT_EQ(image.MipCount, (int)Get32(bytes, 28)) << c.name;
        EXPECT_GE(image.MipCount, 2) << c.name;
        ReleaseImage(&image);
        // DXT1's one-bit alpha is compared too: both read the same blocks.
        ExpectMatchesMagick(Path(c.name), c.tolerance);
    }

    // A cube map of six faces made from six DXT1 files of different pictures.
    std::string cube;
    std::vector<Rgba> faces;
    // The file is put together as the first face's 128-byte header and then each face's data with
    // its smaller levels, in face order. Only one header is kept, so all six must have the same
    // size, format and number of levels.
    for (int f = 0; f < 6; ++f) {
        const std::string name = Path("face" + std::to_string(f) + ".dds");
        Shell("convert '" + Path("rgba.png") + "' -modulate 100,100," + std::to_string(f * 30) +
            " -resize 32x32! -define dds:compression=dxt1 -define dds:mipmaps=2 '" + name + "'");
        const std::string bytes = ReadFileBytes(name);
        if (f == 0) cube = bytes.substr(0, 128);
        cube += bytes.substr(128);
        faces.push_back(MagickDecode(name));
    }
    Put32(cube, 112, Get32(cube, 112) | 0x200 | 0xFC00);   // DDSCAPS2_CUBEMAP and all faces
    BaseImage image{};
    ASSERT_EQ(LoadFromMemory(cube, &image), 0);
    EXPECT_EQ(image.FaceCount, 6);
    // Decoding comes before the faces are cut out: the offset f * Pitch * Height used below needs
    // plain rows of Pitch bytes, and faces that follow each other directly.
    ASSERT_EQ(DecodeBlockImage(&image), 0);
    for (int f = 0; f < 6; ++f) {
        // A shallow copy that borrows the pixels of image, so only image is released. FaceCount 0
        // turns the copy into an ordinary single picture.
        BaseImage face = image;
        face.Pixels = static_cast<uint8_t*>(image.Pixels) + (size_t)f * image.Pitch * image.Height;
        face.FaceCount = 0;
        std::string where;
        const int difference = MaxDifference(ToRgba(&face), faces[f], true, &where);
        EXPECT_GE(difference, 0) << where;
        EXPECT_LE(difference, 1) << "face " << f << " " << where;
    }
    ReleaseImage(&image);

    // DXT2 and DXT4: DXT3 and DXT5 blocks whose colours are divided back by alpha.
    for (const char* pair : {"dxt3.dds2", "dxt5.dds4"}) {
        // The first four letters name a file written earlier in this test, and the ninth character
        // chooses the format to pretend: "dxt3.dds2" reads dxt3.dds and relabels it as DXT2.
        // Offset 84 + 3 is the last letter of the four-character code.
        std::string bytes = ReadFileBytes(Path(std::string(pair, 4) + ".dds"));
        bytes[84 + 3] = pair[8] == '2' ? '2' : '4';
        ASSERT_EQ(LoadFromMemory(bytes, &image), 0);
        const Rgba ours = ToRgba(&image);
        ReleaseImage(&image);
        // The original letter is put back and the same blocks are loaded again, which gives the
        // colours before the division.
        bytes[84 + 3] = pair[8] == '2' ? '3' : '5';
        ASSERT_EQ(LoadFromMemory(bytes, &image), 0);
        const Rgba plain = ToRgba(&image);
        ReleaseImage(&image);
        for (size_t i = 0; i < plain.pixels.size(); i += 4) {
            const int a = plain.pixels[i + 3];
            for (int c = 0; c < 3; ++c) {
                // The quotient is cut off, not rounded, and capped at 255: colour 64 with alpha
                // 128 gives 64 * 255 / 128 = 127. With alpha 0 there is nothing to divide by, so
                // the stored colour stays.
                const int expected = a == 0 ? plain.pixels[i + c] : std::min(255, plain.pixels[i + c] * 255 / a);
                ASSERT_EQ(ours.pixels[i + c], expected) << pair << " at " << i / 4;
            }
        }
    }
}

TEST_F(ImageFiles, DdsFourCcDirect3DFormats)
{
    // Made here too: each test case may run alone in its own process.
    Shell("convert '" + Path("rgba.png") + "' -resize 64x32! -define dds:compression=none -define dds:mipmaps=3 '" +
          Path("none.dds") + "'");
    const std::string masked = ReadFileBytes(Path("none.dds"));
    ASSERT_GT(masked.size(), 128u);
    BaseImage reference{};
    ASSERT_EQ(LoadFromMemory(masked, &reference), 0);
    // The comparison below needs a file that already has alpha in the top byte; only then does the
    // numeric format code describe the same bytes.
    ASSERT_EQ(reference.Format.AlphaMask, 0xFF000000u);
    std::string bytes = masked;
    // Offset 80 holds the pixel format's flags and 84 its code. Here the code is a plain number
    // instead of four letters, and the masks that are still in the file no longer count.
    Put32(bytes, 80, 0x4);    // DDPF_FOURCC only
    Put32(bytes, 84, 21);     // D3DFMT_A8R8G8B8
    BaseImage image{};
    ASSERT_EQ(LoadFromMemory(bytes, &image), 0);
    EXPECT_TRUE(IsARGB8Format(&image.Format));
    // Compares the largest level only: Pitch * Height bytes from the start of the pixels.
    EXPECT_EQ(memcmp(image.Pixels, reference.Pixels, (size_t)reference.Pitch * reference.Height), 0);
    ReleaseImage(&image);
    ReleaseImage(&reference);
    Put32(bytes, 84, 28);     // D3DFMT_A8: not a format the loader knows
    EXPECT_EQ(LoadFromMemory(bytes, &image), -1);
}

TEST_F(ImageFiles, TiffAndJpeg)
{
    struct Case {
        const char* name;
        const char* options;
        int tolerance;
    };
    // A TIFF colour map has 16-bit entries: libtiff keeps the high byte,
    // ImageMagick rounds. JPEG: the same library (libjpeg-turbo, integer DCT,
    // fancy upsampling) decodes for both sides: exact.
    const Case cases[] = {
        {"rgb.tif", "-compress None", 0},    {"lzw.tif", "-compress LZW", 0},
        {"zip.tif", "-compress Zip", 0},     {"grey.tif", "-colorspace Gray", 0},
        {"pal.tif", "-type Palette", 1},     {"strips.tif", "-define tiff:rows-per-strip=5", 0},
        {"q90.jpg", "-quality 90", 0},       {"grey.jpg", "-colorspace Gray -quality 80", 0},
        {"prog.jpg", "-interlace Plane", 0}, {"s444.jpg", "-sampling-factor 1x1 -quality 95", 0},
    };
    // In strips.tif the 23 rows are split into strips of 5, so there are four full strips and a
    // last one of three rows.
    for (const Case& c : cases) {
        Shell("convert '" + Path("rgb.png") + "' " + c.options + " '" + Path(c.name) + "'");
        ExpectMatchesMagick(Path(c.name), c.tolerance);
    }
}

// Alpha as the file declares it: unassociated (what most tools write) comes
// out as it is stored; associated is divided back into straight alpha, so
// that its colours times alpha are the file's within rounding. Tiled files
// read like stripped ones.
TEST_F(ImageFiles, TiffAlphaKindsAndTiles)
{
    struct Case {
        const char* name;
        const char* options;
        int premultiplied; // compare colour x alpha / 255 (associated alpha loses precision)
    };
    // Neither tile size divides the picture. Tiles of 16 x 16 cover 37 x 23 in three columns and
    // two rows, with only 5 columns and 7 rows of the edge tiles in use; the rest must not reach
    // the image.
    const Case cases[] = {
        {"unassociated.tif", "-define tiff:alpha=unassociated", 0},
        {"associated.tif", "-define tiff:alpha=associated", 1},
        {"tiled.tif", "-define tiff:tile-geometry=16x16", 0},
        {"tiledlzw.tif", "-define tiff:tile-geometry=16x8 -compress LZW", 0},
    };
    for (const Case& c : cases) {
        Shell("convert '" + Path("rgba.png") + "' " + c.options + " '" + Path(c.name) + "'");
        BaseImage image{};
        ASSERT_EQ(LoadFromMemory(ReadFileBytes(Path(c.name)), &image), 0) << c.name;
        Rgba ours = ToRgba(&image);
        ReleaseImage(&image);
        Rgba theirs = MagickDecode(Path(c.name));
        // Dividing by a small alpha loses detail, so both sides are multiplied again first. Colour
        // 200 at alpha 32 is stored as 25 and comes back as 199; multiplied by alpha, both 200 and
        // 199 give 25. Alpha itself is left alone and compared directly.
        if (c.premultiplied)
            for (Rgba* side : {&ours, &theirs})
                for (size_t i = 0; i < side->pixels.size(); i += 4)
                    for (int k = 0; k < 3; ++k)
                        side->pixels[i + k] = (uint8_t)((side->pixels[i + k] * side->pixels[i + 3] + 127) / 255);
        std::string where;
        const int difference = MaxDifference(ours, theirs, true, &where);
        EXPECT_GE(difference, 0) << c.name << " " << where;
        // The flag doubles as the tolerance: 0 where the samples are stored as they are, 1 where
        // they were multiplied and divided.
        EXPECT_LE(difference, c.premultiplied) << c.name << " " << where;
    }
}

TEST(ZrImageLoadBgra, EightAndSixteenBitChannels)
{
    const std::string eight = MakeBgra(0x08080808, 2, 1, std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8));
    BaseImage image{};
    ASSERT_EQ(LoadFromMemory(eight, &image), 0);
    EXPECT_TRUE(IsARGB8Format(&image.Format));
    EXPECT_EQ(image.Pitch, 8);
    EXPECT_EQ(memcmp(image.Pixels, "\x01\x02\x03\x04\x05\x06\x07\x08", 8), 0);
    ReleaseImage(&image);
    // Samples are little-endian, so FF 11 is 0x11FF and the expected result is its high byte.
    // Rounding would give 0x12 here, which makes this sample tell the two apart.
    const std::string sixteen = MakeBgra(0x10101010, 1, 1, std::string("\xFF\x11\x00\x22\x10\x33\x99\x44", 8));
    ASSERT_EQ(LoadFromMemory(sixteen, &image), 0);
    EXPECT_EQ(memcmp(image.Pixels, "\x11\x22\x33\x44", 4), 0);
    ReleaseImage(&image);
    // Three channels of 8 bits and one of 16: mixed widths are refused.
    EXPECT_EQ(LoadFromMemory(MakeBgra(0x08080810, 1, 1, std::string(4, '\0')), &image), -1);
}

// ---- The chain and its settings ----

TEST_F(ImageFiles, PngNamedBmpLoadsFromAFile)
{
    const std::string name = Path("looks.bmp");
    // The bytes are PNG and the name says BMP, so the load succeeds only if the format is taken
    // from the contents.
    WriteFileBytes(name, ReadFileBytes(Path("rgba.png")));
    const IMAGELOADPARAMS params = DefaultParams();
    BaseImage image{};
    ASSERT_EQ(LoadBaseImage(&params, ImageFileSource(name.c_str()), nullptr, 0, &image, nullptr), 0);
    EXPECT_TRUE(IsARGB8Format(&image.Format));
    EXPECT_EQ(image.Width, 37);
    ReleaseImage(&image);
    EXPECT_EQ(LoadBaseImage(&params, ImageFileSource(Path("missing.bmp").c_str()), nullptr, 0, &image, nullptr), -1);
}

TEST_F(ImageFiles, BottomUpBmpFirstRowIsTheFilesLast)
{
    Shell("convert '" + Path("rgb.png") + "' -type TrueColor BMP3:'" + Path("bu.bmp") + "'");
    const std::string bytes = ReadFileBytes(Path("bu.bmp"));
    BaseImage image{};
    ASSERT_EQ(LoadFromMemory(bytes, &image), 0);
    EXPECT_TRUE(IsRGB8Format(&image.Format));
    const size_t row = (37 * 3 + 3) & ~3;
    EXPECT_EQ(image.Pitch, (int)row);
    // Offset 10 holds the start of the pixels. Of 23 rows the last in the file is number 22, and
    // in a bottom-up BMP that is the top of the picture.
    const size_t last = Get32(bytes, 10) + row * 22;
    // Compares 111 bytes, not the whole 112-byte row: the padding byte is not part of the picture.
    EXPECT_EQ(memcmp(image.Pixels, bytes.data() + last, 37 * 3), 0);
    ReleaseImage(&image);
}

TEST(ZrImageLoadBmp, Rle8DeltaMovesRightAndOn)
{
    std::vector<uint32_t> table(256, 0);
    table[7] = 0x112233;
    // Two 7s, delta (3, 1), one 7, end of image: the third 7 lands at x = 5
    // of the second row from the bottom.
    const std::string rle("\x02\x07\x00\x02\x03\x01\x01\x07\x00\x01", 10);
    BaseImage image{};
    ASSERT_EQ(LoadFromMemory(MakeBmp(8, 3, 8, 1, table, rle), &image), 0);
    // With a width of 8 the rows need no padding, so the pitch is 8. After the two 7s the position
    // is x = 2, and the delta's 3 makes it 5.
    const uint8_t* p = static_cast<const uint8_t*>(image.Pixels);
    EXPECT_EQ(p[2 * 8 + 0], 7);
    EXPECT_EQ(p[2 * 8 + 1], 7);
    EXPECT_EQ(p[2 * 8 + 2], 0);
    for (int x = 0; x < 8; ++x) EXPECT_EQ(p[1 * 8 + x], x == 5 ? 7 : 0) << x;
    ReleaseImage(&image);
}

TEST(ZrImageLoadBmp, AlphaCheckMakesEmptyAlphaXrgb)
{
    // Both pixels have an alpha byte of 0, which taken literally means a picture nobody can see.
    const std::string data("\x01\x02\x03\x00\x04\x05\x06\x00", 8);
    const std::string file = MakeBmp(2, 1, 32, 0, {}, data);
    IMAGELOADPARAMS params = DefaultParams();
    BaseImage image{};
    ASSERT_EQ(LoadFromMemory(file, &image, &params), 0);
    EXPECT_TRUE(IsARGB8Format(&image.Format));
    ReleaseImage(&image);
    // With the check on, the same bytes must come out without alpha: the top byte becomes padding,
    // described by PadMask in place of an alpha mask.
    params.BmpAlphaCheck = 1;
    ASSERT_EQ(LoadFromMemory(file, &image, &params), 0);
    EXPECT_EQ(image.Format.AlphaBits, 0);
    EXPECT_EQ(image.Format.PadMask, 0xFF000000u);
    ReleaseImage(&image);
}

TEST(ZrImageLoadTga, OriginAndWidthAreChecked)
{
    // Builds an uncompressed true-colour file one row high, with the x origin at 8, the width at
    // 12, the height at 14 and the bits per pixel at 16. The 0x20 at 17 puts the first row at the
    // top.
    auto tga = [](int xOrigin, int width) {
        std::string file(18, '\0');
        file[2] = 2;
        Put16(file, 8, (uint32_t)xOrigin);
        Put16(file, 12, (uint32_t)width);
        Put16(file, 14, 1);
        file[16] = 24;
        file[17] = 0x20;
        return file + std::string((size_t)width * 3, '\x40');
    };
    BaseImage image{};
    ASSERT_EQ(LoadFromMemory(tga(0, 8192), &image), 0);
    EXPECT_EQ(image.Width, 8192);
    ReleaseImage(&image);
    // A TGA has no signature at its start, so its header fields have to show whether it is one.
    // The data is complete in both calls; the origin in the first and the width in the second are
    // what gets them refused.
    EXPECT_EQ(LoadFromMemory(tga(5, 8), &image), -1);
    EXPECT_EQ(LoadFromMemory(tga(0, 8193), &image), -1);
}

namespace {

// "ZZIM", width and height bytes, then 0xAARRGGBB values.
int ZzimLoader(const void* data, int size, USER_IMAGE* image)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // The length is checked first, so neither the signature nor the size bytes are read past the
    // end of a short file.
    if (size < 6 || memcmp(p, "ZZIM", 4) != 0) return -1;
    // Pixels are taken before the length of the data is checked. A short file thus fails while the
    // loader holds a block, which is the path the test wants to see cleaned up.
    if (AllocUserImagePixels(image, p[4], p[5]) == nullptr) return -1;
    if (size < 6 + p[4] * p[5] * 4) return -1; // the pixels it took go back to the library
    // Copies the rows in one piece, which relies on the block having no padding between rows of
    // four-byte pixels.
    memcpy(image->pixels, p + 6, static_cast<size_t>(p[4]) * p[5] * 4);
    return 0;
}

} // namespace

TEST_F(ImageFiles, ProgramLoadersComeFirstAndCanBeRemoved)
{
    const uint32_t pixels[2] = {0x80FF0000u, 0xFF00FF00u};
    std::string file = std::string("ZZIM\x02\x01", 6) + std::string(reinterpret_cast<const char*>(pixels), 8);
    BaseImage image{};
    EXPECT_EQ(LoadFromMemory(file, &image), -1);
    // Counted before the loader is added, so the later comparison also covers whatever adding it
    // may allocate.
    const int allocs = GetAllocCount();
    ASSERT_EQ(AddUserImageLoader(ZzimLoader), 0);
    ASSERT_EQ(LoadFromMemory(file, &image), 0);
    EXPECT_TRUE(IsARGB8Format(&image.Format));
    EXPECT_EQ(image.Width, 2);
    EXPECT_EQ(GetPixelFullColor(&image, 0, 0), 0x80FF0000u);
    EXPECT_EQ(GetPixelFullColor(&image, 1, 0), 0xFF00FF00u);
    ReleaseImage(&image);
    // The header asks for 2 x 1 pixels, so 6 + 8 = 14 bytes are needed and 10 are given: the
    // loader fails after it has taken its pixels, and the count below shows they were returned.
    EXPECT_EQ(LoadFromMemory(file.substr(0, 10), &image), -1); // short: refused, nothing kept
    EXPECT_EQ(GetAllocCount(), allocs);
    // A BMP still reaches the library's own loader past the program's.
    Shell("convert '" + Path("rgb.png") + "' BMP3:'" + Path("after.bmp") + "'");
    ASSERT_EQ(LoadFromMemory(ReadFileBytes(Path("after.bmp")), &image), 0);
    ReleaseImage(&image);
    ASSERT_EQ(RemoveUserImageLoader(ZzimLoader), 0);
    EXPECT_EQ(RemoveUserImageLoader(ZzimLoader), -1);
    EXPECT_EQ(LoadFromMemory(file, &image), -1);
    // The same function may be added several times, and each removal takes off one entry. There is
    // room for ten; the eleventh is refused.
    for (int i = 0; i < 10; ++i) ASSERT_EQ(AddUserImageLoader(ZzimLoader), 0);
    EXPECT_EQ(AddUserImageLoader(ZzimLoader), -1);
    for (int i = 0; i < 10; ++i) ASSERT_EQ(RemoveUserImageLoader(ZzimLoader), 0);
}

namespace {

// Two sets of file operations over the same files, each counting its reads.
int ReadsThroughFirst = 0, ReadsThroughSecond = 0;
// Forwards to the direct operations, not to the installed ones: those may be this very set, and
// the call would then never end.
size_t FirstRead(void* buffer, size_t size, size_t count, FILEACCESS_HANDLE file)
{
    ++ReadsThroughFirst;
    return GetDirectFileAccessFuncs()->Read(buffer, size, count, file);
}
size_t SecondRead(void* buffer, size_t size, size_t count, FILEACCESS_HANDLE file)
{
    ++ReadsThroughSecond;
    return GetDirectFileAccessFuncs()->Read(buffer, size, count, file);
}

} // namespace

// A load reads through the operations it opened its file with (a queued
// load copies them when it is asked for), whatever is installed meanwhile.
TEST_F(ImageFiles, LoadReadsThroughTheOperationsItOpenedWith)
{
    // The two sets differ only in Read, so opening, seeking and closing work as usual and the
    // counters alone show which set was used.
    FileAccessFuncs first = *GetDirectFileAccessFuncs(), second = first;
    first.Read = FirstRead;
    second.Read = SecondRead;
    ASSERT_EQ(SetFileAccessFuncs(&first), 0);
    IMAGELOADPARAMS params;
    GetImageLoadParams(&params); // as a queued load does
    // The second set is installed after the parameters were taken and before the load starts. A
    // loader that asked for the installed operations now would count under SecondRead.
    ASSERT_EQ(SetFileAccessFuncs(&second), 0);
    ReadsThroughFirst = ReadsThroughSecond = 0;
    BaseImage image{};
    const int result = LoadBaseImage(&params, ImageFileSource(Path("rgb.png").c_str()), nullptr, 0, &image, nullptr);
    // This comes before the assertions because a failed ASSERT leaves the test at once, and the
    // second set would stay installed for the tests that follow.
    SetFileAccessFuncs(nullptr);
    ASSERT_EQ(result, 0);
    EXPECT_EQ(image.Width, 37);
    ReleaseImage(&image);
    // The first count must be above zero as well: two zeros would mean that the load used neither
    // set.
    EXPECT_GT(ReadsThroughFirst, 0);
    EXPECT_EQ(ReadsThroughSecond, 0);
}

namespace {

// Takes 2 x 2 pixels, then claims another size or hands back pixels of its own.
enum { LIE_WIDER, LIE_TALLER, LIE_OWN_PIXELS };
// A loader is a plain function without a context argument, so the test tells it which lie to tell
// through this variable.
int LieMode = LIE_WIDER;
// Large enough for the 64 x 64 pixels the loader claims, so a library that did read them would
// fail the test's check on the result and not crash.
unsigned int ForeignPixels[64 * 64];

int LyingLoader(const void*, int, USER_IMAGE* image)
{
    if (AllocUserImagePixels(image, 2, 2) == nullptr) return -1;
    if (LieMode == LIE_WIDER) image->width = 64;
    if (LieMode == LIE_TALLER) image->height = 64;
    if (LieMode == LIE_OWN_PIXELS) {
        image->pixels = ForeignPixels; // the handed block stays the library's to free
        image->width = image->height = 64;
    }
    return 0;
}

} // namespace

// The library reads only the pixels it handed out, at the size it gave them.
TEST_F(ImageFiles, ProgramLoaderThatChangesTheSizeIsRefused)
{
    ASSERT_EQ(AddUserImageLoader(LyingLoader), 0);
    const int allocs = GetAllocCount();
    // For each lie the allocation count must return to its start. With LIE_OWN_PIXELS the loader
    // has overwritten the pointer, so the library can free its block only if it remembers it
    // elsewhere.
    for (int mode : {LIE_WIDER, LIE_TALLER, LIE_OWN_PIXELS}) {
        LieMode = mode;
        BaseImage image{};
        EXPECT_EQ(LoadFromMemory(std::string("ZZIM\x02\x02", 6), &image), -1) << mode;
        EXPECT_EQ(GetAllocCount(), allocs) << mode;
    }
    ASSERT_EQ(RemoveUserImageLoader(LyingLoader), 0);
}

TEST_F(ImageFiles, AlphaCompanionFile)
{
    char name[64];
    // The suffix goes before the last dot of the file name proper. A dot in a directory name does
    // not count, so "data.v2\\Wall" gets its suffix at the end.
    EXPECT_EQ(MakeAlphaFileName(name, sizeof(name), "Player.bmp"), 0);
    EXPECT_STREQ(name, "Player_a.bmp");
    EXPECT_EQ(MakeAlphaFileName(name, sizeof(name), "data.v2\\Wall"), 0);
    EXPECT_STREQ(name, "data.v2\\Wall_a");
    // "表" is 0x95 0x5C in code page 932: its trail byte is no separator.
    EXPECT_EQ(MakeAlphaFileName(name, sizeof(name), "表.bmp"), 0);
    EXPECT_STREQ(name, "表_a.bmp");
    // "Player_a.bmp" needs 13 bytes with its terminator, so a buffer of 8 is refused.
    EXPECT_EQ(MakeAlphaFileName(name, 8, "Player.bmp"), -1);
    // Traditional Chinese: 0xA4 0x5C is one character there (in Shift-JIS a
    // katakana and a separator).
    const int charSet = GetCharSet(), codePage = GetCharCodePage();
    SetCharSet(3);
    // Read as one character, the two bytes after the dot are the extension, and the suffix goes
    // before the dot. Under the other character set 0x5C is a separator, the dot belongs to a
    // directory name and the suffix goes to the end.
    EXPECT_EQ(MakeAlphaFileName(name, sizeof(name), "a.\xA4\x5C"), 0);
    EXPECT_STREQ(name, "a_a.\xA4\x5C");
    SetCharSet(1);
    EXPECT_EQ(MakeAlphaFileName(name, sizeof(name), "a.\xA4\x5C"), 0);
    EXPECT_STREQ(name, "a.\xA4\x5C_a");
    SetCharSet(charSet);
    SetCharCodePage(codePage);

    Shell("convert '" + Path("rgb.png") + "' BMP3:'" + Path("Wall.bmp") + "'");
    const IMAGELOADPARAMS params = DefaultParams();
    BaseImage image{}, alpha{};
    const std::string wall = Path("Wall.bmp");
    // The result tells three outcomes apart: 0 when both pictures were loaded, 1 when only the
    // main one was, and -1 when the main one failed. Here no companion file has been written yet.
    EXPECT_EQ(LoadBaseImageWithAlpha(&params, ImageFileSource(wall.c_str()), nullptr, &image, &alpha, 0), 1);
    EXPECT_NE(image.Pixels, nullptr);
    EXPECT_EQ(alpha.Pixels, nullptr);
    ReleaseImage(&image);
    Shell("convert '" + Path("rgb.png") + "' -colorspace Gray BMP3:'" + Path("Wall_a.bmp") + "'");
    EXPECT_EQ(LoadBaseImageWithAlpha(&params, ImageFileSource(wall.c_str()), nullptr, &image, &alpha, 0), 0);
    EXPECT_EQ(alpha.Width, 37);
    ReleaseImage(&image);
    ReleaseImage(&alpha);
    // Wall_a.bmp exists by now, but the caller gives no place for it, so the result is 1 as if
    // there were none.
    EXPECT_EQ(LoadBaseImageWithAlpha(&params, ImageFileSource(wall.c_str()), nullptr, &image, nullptr, 0), 1);
    ReleaseImage(&image);
    EXPECT_EQ(LoadBaseImageWithAlpha(&params, ImageFileSource(Path("none.bmp").c_str()), nullptr, &image, &alpha, 0),
              -1);
}

TEST(ZrImageLoadSettings, PremultiplyWithTransparentMagenta)
{
    // A 24-bit BMP: magenta, grey, magenta.
    const std::string data("\xFF\x00\xFF\x80\x80\x80\xFF\x00\xFF\x00\x00\x00", 12);
    const std::string file = MakeBmp(3, -1, 24, 0, {}, data);
    IMAGELOADPARAMS params = DefaultParams();
    params.PremultiplyOnLoad = 1;
    params.TransColorFlag = 1;
    params.TransColor = 0xFF00FF;
    BaseImage image{};
    ASSERT_EQ(LoadFromMemory(file, &image, &params), 0);
    // A 24-bit image has nowhere to store transparency, so the key colour forces a change to ARGB:
    // magenta becomes 0 in all four channels and the grey gets full alpha.
    ASSERT_TRUE(IsARGB8Format(&image.Format));
    const uint32_t* p = static_cast<const uint32_t*>(image.Pixels);
    EXPECT_EQ(p[0], 0x00000000u);
    EXPECT_EQ(p[1], 0xFF808080u);
    EXPECT_EQ(p[2], 0x00000000u);
    ReleaseImage(&image);

    // With alpha in the image the colour key is not used: premultiplied.
    const std::string argb = MakeBmp(1, 1, 32, 0, {}, std::string("\xFF\x00\xFF\x80", 4));
    ASSERT_EQ(LoadFromMemory(argb, &image, &params), 0);
    EXPECT_EQ(*static_cast<const uint32_t*>(image.Pixels), 0x80800080u);
    ReleaseImage(&image);

    // The public setters reach the parameters of the next load.
    SetImageLoadPremultiply(1);
    // The top byte is not part of the colour: 0x12FF00FF has to be stored as 0xFF00FF.
    SetImageLoadTransColor(1, 0x12FF00FF);
    SetBmpAlphaCheck(1);
    IMAGELOADPARAMS current;
    GetImageLoadParams(&current);
    EXPECT_EQ(current.PremultiplyOnLoad, 1);
    EXPECT_EQ(current.TransColorFlag, 1);
    EXPECT_EQ(current.TransColor, 0xFF00FFu);
    EXPECT_EQ(current.BmpAlphaCheck, 1);
    // Put back because DefaultParams reads these same settings for the other tests.
    SetImageLoadPremultiply(0);
    SetImageLoadTransColor(0, 0);
    SetBmpAlphaCheck(0);
}

namespace {
int UserLoaderCalls;
int AcceptEverything(FileStream* stream, BaseImage* image)
{
    ++UserLoaderCalls;
    uint8_t first = 0;
    // Reads one byte to show that a program's loader gets a stream it can use. The image it makes
    // is 1 x 1 whatever the file holds, which is how the test knows who answered.
    if (stream->Funcs.Read(&first, 1, 1, stream->State) != 1) return -1;
    return CreateARGB8Image(1, 1, image) == 0 ? 0 : -1;
}
} // namespace

TEST(ZrImageLoadSettings, UserLoadersComeFirstMirrorAndDib)
{
    UserLoaderCalls = 0;
    ASSERT_EQ(AddImageLoader(AcceptEverything), 0);
    const std::string bmp = MakeBmp(2, -1, 24, 0, {}, std::string("\x01\x02\x03\x04\x05\x06\x00\x00", 8));
    BaseImage image{};
    ASSERT_EQ(LoadFromMemory(bmp, &image), 0);
    // Exactly one call, and a width of 1 where the BMP has 2: the program's loader was asked first
    // and the library's own did not replace its answer.
    EXPECT_EQ(UserLoaderCalls, 1);
    EXPECT_EQ(image.Width, 1);
    ReleaseImage(&image);
    EXPECT_EQ(RemoveImageLoader(AcceptEverything), 0);
    EXPECT_EQ(RemoveImageLoader(AcceptEverything), -1);
    // Fills the table with the same function and then empties it again. An entry left behind would
    // take over every later load in this process.
    for (int i = 0; i < IMAGE_USER_LOADER_MAX; ++i) EXPECT_EQ(AddImageLoader(AcceptEverything), 0);
    EXPECT_EQ(AddImageLoader(AcceptEverything), -1);
    for (int i = 0; i < IMAGE_USER_LOADER_MAX; ++i) EXPECT_EQ(RemoveImageLoader(AcceptEverything), 0);

    // Mirror flag: rows reversed.
    const IMAGELOADPARAMS params = DefaultParams();
    ASSERT_EQ(LoadBaseImage(&params, ImageMemorySource(bmp.data(), bmp.size()), nullptr, 1, &image, nullptr), 0);
    // The pixels change places, but the bytes within each keep their order.
    EXPECT_EQ(memcmp(image.Pixels, "\x04\x05\x06\x01\x02\x03", 6), 0);
    ReleaseImage(&image);

    // DIB out: header and rows, both the caller's.
    DIB_INFO* header = nullptr;
    void* rows = nullptr;
    ASSERT_EQ(LoadBaseImage(&params, ImageMemorySource(bmp.data(), bmp.size()), &header, 0, nullptr, &rows), 0);
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->bmiHeader.biBitCount, 24);
    // A negative height in a DIB header means that the rows are stored from the top down.
    EXPECT_EQ(header->bmiHeader.biHeight, -1);
    EXPECT_EQ(memcmp(rows, "\x01\x02\x03\x04\x05\x06", 6), 0);
    ZR_FREE(header);
    ZR_FREE(rows);
}

// ---- Broken and hostile files ----

TEST_F(ImageFiles, TruncatedGarbageAndHostileFilesFailCleanly)
{
    // The first part names the case and also carries a rule: only a case whose name begins with
    // "noise" may load, all others must be refused.
    std::vector<std::pair<std::string, std::string>> cases;
    // Every format cut short at many lengths.
    Shell("convert '" + Path("rgba.png") + "' '" + Path("cut.png") + "'");
    Shell("convert '" + Path("rgb.png") + "' '" + Path("cut.jpg") + "'");
    Shell("convert '" + Path("rgb.png") + "' -compress LZW '" + Path("cut.tif") + "'");
    Shell("convert '" + Path("rgb.png") + "' -colors 200 -compress RLE BMP3:'" + Path("cut.bmp") + "'");
    Shell("convert '" + Path("rgba.png") + "' -compress RLE TGA:'" + Path("cut.tga") + "'");
    Shell("convert '" + Path("rgba.png") + "' -define dds:compression=dxt5 '" + Path("cut.dds") + "'");
    for (const char* name : {"cut.png", "cut.jpg", "cut.tif", "cut.bmp", "cut.tga", "cut.dds"}) {
        const std::string whole = ReadFileBytes(Path(name));
        // Several cuts fall on or beside header ends: 18 bytes for TGA, 54 for a BMP's two
        // headers, 128 for DDS. A length that reaches the whole file is left out, because that
        // file would rightly load.
        for (size_t length : {(size_t)0, (size_t)1, (size_t)2, (size_t)3, (size_t)8, (size_t)17, (size_t)18,
                              (size_t)30, (size_t)54, (size_t)100, (size_t)127, (size_t)128, whole.size() / 2})
            if (length < whole.size()) cases.push_back({std::string(name) + " cut at " + std::to_string(length), whole.substr(0, length)});
    }
    // Hostile headers.
    {
        std::string b = MakeBmp(0x7FFFFFFF, 0x7FFFFFFF, 32, 0, {}, std::string(64, '\0'));
        cases.push_back({"BMP dimensions overflow", b});
        // 65536 * 65536 is 2^32, which is 0 in 32 bits: a size check done in 32-bit arithmetic
        // would take this for an empty picture.
        b = MakeBmp(0x10000, 0x10000, 24, 0, {}, std::string(64, '\0'));
        cases.push_back({"BMP 4 GiB pixels, 64 bytes", b});
        b = MakeBmp(40000, 40000, 8, 1, std::vector<uint32_t>(256, 0), std::string("\x00\x01", 2));
        cases.push_back({"RLE8 output above the cap", b});
        b = MakeBmp(4, 4, 24, 0, {}, std::string(48, '\0'));
        // Offset 10 tells where the pixels start. Adding a row size to a value this close to 2^32
        // wraps round in 32 bits and would look like a position inside the file.
        Put32(b, 10, 0xFFFFFFF0u);
        cases.push_back({"BMP pixel offset past the file", b});
        b = MakeBmp(2, 2, 16, 3, {}, std::string(8, '\0'));
        // The cut leaves 6 bytes after the 54 bytes of headers, fewer than the 12 that three
        // colour masks take.
        cases.push_back({"BMP bit fields without masks", b.substr(0, 60)});
        b = MakeBmp(4, 4, 8, 0, {0x10, 0x20}, std::string(16, '\0'), 0xFFFFFFFFu);
        cases.push_back({"BMP colour table of 2^32 entries", b.substr(0, 60)});
        b = MakeBmp(4, 4, 16, 4, {}, std::string(64, '\0'));
        cases.push_back({"BMP JPEG compression", b});
        b = MakeBmp(3, 3, 24, 0, {}, std::string(36, '\0'));
        Put32(b, 14, 12);
        cases.push_back({"BMP core header", b});
        b = MakeBmp(3, 3, 24, 0, {}, std::string(36, '\0'));
        // Offset 22 is the height. This value is the smallest int, whose negation does not fit in
        // an int, so it cannot be handled like other top-down heights.
        Put32(b, 22, 0x80000000u);
        cases.push_back({"BMP height INT_MIN", b});
    }
    {
        std::string t(18, '\0');
        t[2] = 10;
        Put16(t, 12, 8192);
        Put16(t, 14, 8192);
        t[16] = 32;
        // The size is within the limit that other tests show to be accepted, so only the data can
        // give the file away: one run of 128 pixels, then a packet that lacks its pixel, against
        // 67 million declared.
        cases.push_back({"TGA RLE 8192x8192 from 20 bytes", t + "\xFF\x01\x02\x03\x04\xFF"});
        t[2] = 1;
        t[1] = 1;
        Put16(t, 3, 65000);
        Put16(t, 5, 65535);
        // The colour map would take 65535 entries of 4 bytes, 262140 in all, and 100 bytes follow
        // the header.
        t[7] = 32;
        t[16] = 8;
        cases.push_back({"TGA colour map past the file", t + std::string(100, '\x01')});
        t[2] = 2;
        t[1] = 0;
        t[16] = 24;
        cases.push_back({"TGA raw pixels missing", t + std::string(100, '\x01')});
    }
    {
        // Uses the whole file written above for the cuts; each case changes one thing in an
        // otherwise good header.
        std::string d = ReadFileBytes(Path("cut.dds"));
        std::string h = d;
        Put32(h, 4, 0xFFFFFFFFu);
        cases.push_back({"DDS description size 2^32 - 1", h});
        h = d;
        Put32(h, 12, 0x8000);
        Put32(h, 16, 0x8000);
        cases.push_back({"DDS 32768x32768 from a small file", h});
        h = d;
        // The flags that announce smaller levels are set as well, so that the count is one the
        // loader has reason to believe.
        Put32(h, 8, Get32(h, 8) | 0x20000);        // DDSD_MIPMAPCOUNT
        Put32(h, 108, Get32(h, 108) | 0x400008);   // DDSCAPS_MIPMAP | DDSCAPS_COMPLEX
        Put32(h, 28, 0xFFFFFFFFu);
        cases.push_back({"DDS mip count 2^32 - 1", h});
    }
    cases.push_back({"BGRA 2^32 pixels", MakeBgra(0x08080808, 0x10000, 0x10000, std::string(64, '\0'))});
    cases.push_back({"BGRA negative width", MakeBgra(0x08080808, -1, 4, std::string(64, '\0'))});
    {
        // The header chunk holds width and height as big-endian values, then the bit depth 8 and
        // colour type 6, which is RGB with alpha. PngChunk gives it a correct CRC, so the size is
        // what has to be refused and not a damaged chunk.
        std::string ihdr(13, '\0');
        ihdr[0] = 0x7F; ihdr[1] = ihdr[2] = ihdr[3] = (char)0xFF;
        ihdr[4] = 0x7F; ihdr[5] = ihdr[6] = ihdr[7] = (char)0xFF;
        ihdr[8] = 8;
        ihdr[9] = 6;
        const std::string png = std::string("\x89PNG\r\n\x1A\n", 8) + PngChunk("IHDR", ihdr) + PngChunk("IEND", "");
        cases.push_back({"PNG 2^31 - 1 square", png});
        // 16384 x 16384 pixels of 4 bytes are exactly 1 GiB.
        ihdr[0] = 0; ihdr[1] = 0; ihdr[2] = 0x40; ihdr[3] = 0;    // 16384
        ihdr[4] = 0; ihdr[5] = 0; ihdr[6] = 0x40; ihdr[7] = 0;
        cases.push_back({"PNG 1 GiB of pixels, no data", std::string("\x89PNG\r\n\x1A\n", 8) + PngChunk("IHDR", ihdr)});
        // A text chunk that says 1.3 GB: libpng allocates a chunk's stated length.
        ihdr[2] = 0; ihdr[3] = 13; ihdr[6] = 0; ihdr[7] = 7;   // 13 x 7
        std::string text = PngChunk("tEXt", "Comment\0hello");
        text[0] = 0x4E; text[1] = 0; text[2] = 0; text[3] = 0;
        cases.push_back({"PNG text chunk of 1.3 GB", std::string("\x89PNG\r\n\x1A\n", 8) + PngChunk("IHDR", ihdr) + text});
    }
    {
        const std::string jpeg = ReadFileBytes(Path("cut.jpg"));
        std::string big = jpeg;
        // Looks for the frame header, marker FF C0 or, in a progressive file, FF C2. Two bytes of
        // length and one of precision follow the marker, so the height is at i + 5 and the width
        // at i + 7.
        for (size_t i = 0; i + 8 < big.size(); ++i)
            if ((uint8_t)big[i] == 0xFF && ((uint8_t)big[i + 1] == 0xC0 || (uint8_t)big[i + 1] == 0xC2)) {
                big[i + 5] = (char)0xFF; big[i + 6] = (char)0xF0;   // height 65520
                big[i + 7] = (char)0xFF; big[i + 8] = (char)0xF0;   // width 65520
                break;
            }
        cases.push_back({"JPEG 65520x65520 with a small body", big.substr(0, big.size() / 2)});
        std::string garbage = jpeg;
        for (size_t i = 600; i < garbage.size(); i += 7) garbage[i] = (char)(garbage[i] ^ 0x5A);
        // libjpeg decodes damaged entropy data with warnings: it may load.
        cases.push_back({"noise: JPEG with scrambled entropy data", garbage});
    }
    {
        std::string tiff = ReadFileBytes(Path("cut.tif"));
        std::string bad = tiff;
        // Point the first directory past the end of the file.
        bad[4] = (char)0xF0; bad[5] = (char)0xFF; bad[6] = (char)0xFF; bad[7] = 0x7F;
        cases.push_back({"TIFF directory past the end", bad});
    }
    // The seeds are fixed, so each run tests the same bytes and a failure can be repeated from the
    // seed in its name. The upper byte of the generator is used because its low bits repeat after
    // short periods.
    for (int seed = 1; seed <= 40; ++seed) {
        std::string noise(200 + seed * 13, '\0');
        uint32_t x = (uint32_t)seed * 2654435761u;
        for (char& c : noise) {
            x = x * 1103515245u + 12345u;
            c = (char)(x >> 24);
        }
        static const char* heads[] = {"BM", "\xFF\xD8", "\x89PNG\r\n\x1A\n", "DDS ", "II*\0", "MM\0*", "BGRA", ""};
        const std::string head = heads[seed % 8];
        // The head replaces as many noise bytes as it is long, so the total length stays the same.
        // A known signature carries the noise past a decoder's first test; the empty head leaves
        // pure noise.
        cases.push_back({"noise " + std::to_string(seed), head + noise.substr(head.size())});
    }

    // Taken after the cases are built and compared after all have run, so a block lost on any
    // refusal shows up in the count, and a wrong size in the total.
    const int countBefore = GetAllocCount();
    const int totalBefore = GetAllocTotalSize();
    for (const auto& c : cases) {
        BaseImage image{};
        const int result = LoadFromMemory(c.second, &image);
        if (result == 0) {
            // A guesser such as TGA may take noise; then it must be a sane image.
            EXPECT_GT(image.Width, 0) << c.first;
            // The product is formed in 64 bits, since two large sides would overflow an int and
            // could pass the check.
            EXPECT_LE((int64_t)image.Width * image.Height, 8192 * 8192) << c.first;
            EXPECT_EQ(c.first.rfind("noise", 0), 0u) << c.first << " loaded " << image.Width << "x" << image.Height;
            ReleaseImage(&image);
        } else {
            EXPECT_EQ(result, -1) << c.first;
            // A refused load must leave no pixels behind, because callers do not release an image
            // after a failure.
            EXPECT_EQ(image.Pixels, nullptr) << c.first;
        }
    }
    EXPECT_EQ(GetAllocCount(), countBefore);
    EXPECT_EQ(GetAllocTotalSize(), totalBefore);
}

// ---- Files that once broke the loaders ----

TEST(ZrImageLoadRepro, RefusedUnderEveryLoadSetting)
{
    // DDS files whose green mask is bits apart (0x00808080), and run-length
    // BMPs of about a hundred bytes that declare 47 megapixels or more.
    for (const char* name : {"dds-noncontiguous-mask-read.dds", "dds-noncontiguous-mask-write.dds",
                             "bmp-rle8-107-bytes-47-megapixels.bmp", "bmp-rle8-112-bytes-huge.bmp"}) {
        const std::string bytes = ReadFileBytes(std::string(ZORVIK_REPRO_DIR) + "/" + name);
        // A missing file would give no bytes, and an empty input is refused as well: without this
        // check the test would pass without testing anything.
        ASSERT_FALSE(bytes.empty()) << name;
        // The two bits of setting run through the combinations: 0 neither, 1 premultiply, 2 colour
        // key, 3 both. The conversions after decoding are thus asked for as well as the plain
        // load.
        for (int setting = 0; setting < 4; ++setting) {
            IMAGELOADPARAMS params = DefaultParams();
            params.PremultiplyOnLoad = setting & 1;
            params.TransColorFlag = setting >> 1;
            params.TransColor = 0xFF00FF;
            BaseImage image{};
            EXPECT_EQ(LoadFromMemory(bytes, &image, &params), -1) << name << " setting " << setting;
            EXPECT_EQ(image.Pixels, nullptr) << name;
        }
    }
}

TEST(ZrImageLoadBmp, SizeCappedAndRunLengthBoundedByItsData)
{
    // Every entry is the key colour set below, so the pixels that a blank run-length image never
    // writes are converted to transparent ones too.
    const std::vector<uint32_t> palette(256, 0x00FF00FF);
    struct Case {
        const char* what;
        int width, height, bits;
        uint32_t compression;
        std::string data;
        int result;
    };
    const Case cases[] = {
        // Two bytes of run-length data: "end of image" over a blank canvas.
        {"RLE8 1024x1024, blank", 1024, 1024, 8, 1, std::string("\x00\x01", 2), 0},
        {"RLE8 4096x4096 from two bytes", 4096, 4096, 8, 1, std::string("\x00\x01", 2), -1},
        {"RLE4 4096x4096 from two bytes", 4096, 4096, 4, 2, std::string("\x00\x01", 2), -1},
        {"24 bits, 32768 wide", 32768, 1, 24, 0, std::string(32768 * 3, '\x10'), 0},
        {"24 bits, 32769 wide", 32769, 1, 24, 0, std::string(32772 * 3, '\x10'), -1},
        {"8 bits, 32769 tall", 1, 32769, 8, 0, std::string(32769 * 4, '\x01'), -1},
    };
    // The cases just past the limit carry all their data: 32769 pixels need 98308 bytes with
    // padding and get 98316. Only the limit itself can refuse them, while a run-length file is
    // refused for declaring far more than its two bytes can account for.
    for (const Case& c : cases) {
        const std::string file = MakeBmp(c.width, c.height, c.bits, c.compression,
                                         c.bits <= 8 ? palette : std::vector<uint32_t>{}, c.data);
        IMAGELOADPARAMS params = DefaultParams();
        params.PremultiplyOnLoad = 1;
        params.TransColorFlag = 1;
        params.TransColor = 0xFF00FF;
        BaseImage image{};
        EXPECT_EQ(LoadFromMemory(file, &image, &params), c.result) << c.what;
        if (c.result == 0) {
            EXPECT_EQ(image.Width, c.width) << c.what;
            EXPECT_EQ(image.Height, c.height) << c.what;
        }
        ReleaseImage(&image);
    }
}

// libpng allocates a text or profile chunk at its stated length before it
// reads it: a 100-byte PNG must not cost more than its image, whatever
// length its chunks claim. The tracked allocator's peak shows what it took.
TEST(ZrImageLoadPng, HugeDeclaredChunksCostNothing)
{
    std::string ihdr(13, '\0');
    ihdr[3] = 13;   // 13 x 7, 8-bit RGB
    ihdr[7] = 7;
    ihdr[8] = 8;
    ihdr[9] = 2;
    const std::string head = std::string("\x89PNG\r\n\x1A\n", 8) + PngChunk("IHDR", ihdr);
    // Each body starts as its chunk type demands, with a name or keyword and a 0 byte. The
    // explicit lengths keep the text from ending at that byte.
    const struct {
        const char* type;
        std::string body;
    } chunks[] = {
        {"tEXt", std::string("Comment\0hello", 13)},
        {"zTXt", std::string("Comment\0\0x\x9C", 11)},
        {"iTXt", std::string("Comment\0\0\0\0\0hello", 17)},
        {"iCCP", std::string("icc\0\0x\x9C", 7)},
        {"sPLT", std::string("s\0\x08", 3)},
    };
    for (const auto& c : chunks) {
        // The first two lengths are over a gigabyte, the second just below the 2^31 - 1 that PNG
        // allows. Twenty million is modest enough to pass a coarse limit, yet far above the 1 MiB
        // tolerated below.
        for (uint32_t stated : {0x4E000000u, 0x7FFFFFF0u, 20000000u}) {
            std::string chunk = PngChunk(c.type, c.body);
            // Overwrites the chunk's big-endian length and leaves its short body, so the file ends
            // long before the stated size.
            for (int i = 0; i < 4; ++i) chunk[i] = (char)(stated >> (24 - 8 * i));
            const std::string file = head + chunk + std::string(64, '\0');
            // What the process already holds is subtracted from the peak, so memory kept from
            // elsewhere does not count against this load. The picture itself needs only 13 * 7 * 3
            // = 273 bytes.
            const long long held = GetAllocTotalSize();
            ResetAllocPeakSize();
            BaseImage image{};
            EXPECT_EQ(LoadFromMemory(file, &image), -1) << c.type << " " << stated;
            EXPECT_LT(GetAllocPeakSize() - held, 1 << 20) << c.type << " stating " << stated << " bytes";
            ReleaseImage(&image);
        }
    }
}

namespace {

// A little-endian 8-bit grey TIFF of one directory. Strip i holds
// data[i % data.size()] (strips may share bytes); with pastEnd, every strip
// after the first points past the end of the file with its stated size.
std::string MakeGreyTiff(uint32_t width, uint32_t height, uint16_t compression, uint32_t rowsPerStrip,
                         const std::vector<std::string>& data, bool pastEnd = false)
{
    // Rounds up, so that a last strip with fewer rows is counted: 2048 rows in strips of 64 give
    // 32 strips.
    const uint32_t strips = (height + rowsPerStrip - 1) / rowsPerStrip;
    std::vector<uint32_t> blobAt;
    std::string blobs;
    for (const std::string& d : data) {
        blobAt.push_back(static_cast<uint32_t>(blobs.size()));
        blobs += d;
    }
    std::vector<uint32_t> offsets, counts;
    // Offsets are counted from the start of blobs. With a single entry in data all strips get the
    // same offset and so share their bytes; with as many entries as strips each has its own.
    for (uint32_t i = 0; i < strips; ++i) {
        const size_t blob = i % data.size();
        // Strip 0 stays good, so the file is not refused for its first strip alone; strip 1 then
        // points 4096 bytes past the end of the blobs, strip 2 another 4096 further on.
        offsets.push_back(pastEnd && i > 0 ? static_cast<uint32_t>(blobs.size()) + 4096 * i : blobAt[blob]);
        counts.push_back(static_cast<uint32_t>(data[blob].size()));
    }
    // Each entry is a tag, a field type (3 for 16 bits, 4 for 32) and its values. The tags are in
    // ascending order, as TIFF requires, so a new one must go in its place.
    return ZorvikTest::MakeTiff({{256, 4, {width}},
                                 {257, 4, {height}},
                                 {258, 3, {8}},
                                 {259, 3, {compression}},
                                 {262, 3, {1}}, // black is zero
                                 {273, 4, offsets},
                                 {277, 3, {1}},
                                 {278, 4, {rowsPerStrip}},
                                 {279, 4, counts}},
                                blobs);
}

std::string Deflated(const std::string& raw)
{
    // compressBound gives the largest size the result can have; compress2 then sets size to the
    // real one. Without the final resize the unused zeros would count as strip data.
    uLongf size = compressBound((uLong)raw.size());
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(&out[0]), &size, reinterpret_cast<const Bytef*>(raw.data()), (uLong)raw.size(),
              9);
    out.resize(size);
    return out;
}

} // namespace

// The TIFF loader believes a declared size only as far as the strips could
// code it: raw strips hold every byte, compressed ones at most their
// compression's ratio, and strips past the end or sharing bytes count for
// what the file holds. Real files of each kind load.
TEST(ZrImageLoadTiff, DeclaredSizeBoundedByItsStrips)
{
    const uint32_t side = 2048;
    const std::string row(side, '\x40');
    std::string rows64;
    // 64 rows of 2048 bytes make one strip of 128 KiB, and the image of 32 such strips is 4 MiB.
    for (int i = 0; i < 64; ++i) rows64 += row;
    std::string image;
    for (uint32_t i = 0; i < side / 64; ++i) image += rows64;
    // In PackBits 0x81 means 257 - 129 = 128 copies of the next byte, the longest run it can code.
    // A row of 2048 takes 16 such pairs, 32 bytes, which is the best possible ratio of 64 to 1.
    const std::string packedRow = [&] {
        std::string r;
        for (uint32_t x = 0; x < side; x += 128) r += std::string("\x81\x40", 2);
        return r;
    }();
    std::string packed;
    for (uint32_t i = 0; i < side; ++i) packed += packedRow;
    // The strips hold equal bytes, but as 32 entries they are stored 32 times, each at its own
    // offset. The refused deflate case passes just one of them, which codes for 128 KiB of the 4
    // MiB declared.
    const std::vector<std::string> ownStrips(side / 64, Deflated(rows64));
    struct Case {
        const char* what;
        std::string file;
        int result;
    };
    // The real PackBits file is 64 KiB for 4 MiB, right at the ratio's limit. An eighth of it, 8
    // KiB, can code for at most 512 KiB. In the 8192 x 8192 case a row needs 8192 bytes and its
    // strip has 4096.
    const Case cases[] = {
        {"raw, every strip its own", MakeGreyTiff(side, side, 1, 64, {image}), 0},
        {"raw, every strip the same 128 KB", MakeGreyTiff(side, side, 1, 64, {rows64}), -1},
        {"raw, strips past the end", MakeGreyTiff(side, side, 1, 64, {rows64}, true), -1},
        {"raw, 8192 x 8192 from 4 KB strips", MakeGreyTiff(8192, 8192, 1, 1, {std::string(4096, '\x40')}), -1},
        {"PackBits, real", MakeGreyTiff(side, side, 32773, side, {packed}), 0},
        {"PackBits, an eighth of it", MakeGreyTiff(side, side, 32773, side, {packed.substr(0, packed.size() / 8)}), -1},
        {"deflate, every strip its own", MakeGreyTiff(side, side, 8, 64, ownStrips), 0},
        {"deflate, every strip the same bytes", MakeGreyTiff(side, side, 8, 64, {ownStrips[0]}), -1},
    };
    for (const Case& c : cases) {
        BaseImage loaded{};
        EXPECT_EQ(LoadFromMemory(c.file, &loaded), c.result) << c.what;
        if (c.result == 0) {
            EXPECT_EQ(loaded.Width, (int)side) << c.what;
            EXPECT_EQ(loaded.Height, (int)side) << c.what;
            // Looks at the first pixel of the last row, which is 0x40 only if decoding went on to
            // the end of the image.
            EXPECT_EQ(((const uint8_t*)loaded.Pixels)[(size_t)loaded.Pitch * (side - 1)], 0x40) << c.what;
        }
        ReleaseImage(&loaded);
    }
}
