// Host tests of ZrSoundConvert: the plain WAVE walk (bext, odd padding, short
// "fmt "), float to 16-bit, Ogg Vorbis through vorbisfile on the library's
// streams (files made with Debian's oggenc), whole against piecewise reads,
// the decoder order and hostile files.
#include "ZrSoundConvert.h"

#include "ZrMemory.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h> // leaks of the decoding libraries, which the tracked allocator cannot see
#endif

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

using namespace Zorvik;
using ZorvikTest::TempDir;

namespace {

// The low byte comes first, as RIFF stores numbers: 0x1234 becomes 34 12. Building the string from
// a list of two chars keeps zero bytes, which a C string would end at. Le32 relies on the mask
// here and sends its low half first.
std::string Le16(uint32_t v) { return std::string{char(v & 255), char((v >> 8) & 255)}; }
std::string Le32(uint32_t v) { return Le16(v & 0xFFFF) + Le16(v >> 16); }

// The all-ones default of sizeOverride means "declare the true size", so a chunk that claims
// 0xFFFFFFFF has to be put together by hand, as the 4 GiB case does. The pad byte after an odd
// body is not counted in the size field: a 7-byte body declares 7 and takes 4 + 4 + 7 + 1 = 16
// bytes.
std::string Chunk(const std::string& id, const std::string& body, uint32_t sizeOverride = 0xFFFFFFFFu)
{
    std::string c = id + Le32(sizeOverride != 0xFFFFFFFFu ? sizeOverride : static_cast<uint32_t>(body.size())) + body;
    if (body.size() & 1) c += '\0';
    return c;
}

// Block align and byte rate are worked out from the other arguments, so they agree with each
// other: 2 channels of 16 bits at 44100 Hz give 4 and 176400. The short form leaves out the
// extra-size field, giving a body of 16 bytes instead of 18, and also stores 0 as the bit depth;
// the test that uses it still expects 16 bits back.
std::string Fmt(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, bool shortForm = false)
{
    const uint16_t block = static_cast<uint16_t>(channels * bits / 8);
    std::string body = Le16(tag) + Le16(channels) + Le32(rate) + Le32(rate * block) + Le16(block) +
                       Le16(shortForm ? 0 : bits);
    if (!shortForm) body += Le16(0);
    return Chunk("fmt ", body);
}

// The RIFF size counts what follows the size field: the 4 bytes of "WAVE" and the chunks, but not
// the first 8 bytes.
std::string Riff(const std::string& chunks) { return "RIFF" + Le32(static_cast<uint32_t>(4 + chunks.size())) + "WAVE" + chunks; }

std::string Pcm16(const std::vector<int16_t>& samples)
{
    std::string s;
    for (int16_t v : samples) s += Le16(static_cast<uint16_t>(v));
    return s;
}

// Neighbouring samples differ by 37, so data shifted by a sample or a frame does not compare
// equal. The cast keeps the low 16 bits; the 200 samples used at most here reach 199 x 37 = 7363
// and do not wrap.
std::vector<int16_t> Ramp(size_t count)
{
    std::vector<int16_t> v(count);
    for (size_t i = 0; i < count; ++i) v[i] = static_cast<int16_t>((i * 37) & 0xFFFF);
    return v;
}

struct Decoded {
    int result = -1;
    SOUND_WAVEFORMAT format = {};
    std::string pcm;
};

// Converts the whole image in one call and copies the result into a string. The converter's block
// is released here whatever the result, so callers can compare GetAllocCount before and after to
// see what a conversion left behind.
Decoded DecodeAll(const std::string& file, const SOUNDCONV_OPTIONS* options = nullptr)
{
    Decoded d;
    void* data = nullptr;
    size_t size = 0;
    d.result = ConvertSoundImage(file.data(), file.size(), options, &d.format, &data, &size);
    if (d.result == 0) d.pcm.assign(static_cast<const char*>(data), size);
    ZR_FREE(data);
    return d;
}

// Tells which decoder accepts the file without reading any sound. The result is -2 when the memory
// stream does not open, -1 when setup refuses the file, and the decoder's method number otherwise.
int MethodOf(const std::string& file, const SOUNDCONV_OPTIONS* options = nullptr)
{
    FileStream stream;
    if (OpenMemoryToStream(&stream, file.data(), file.size()) != 0) return -2;
    SOUNDCONV conv;
    const int method = SetupSoundConvert(&conv, &stream, options) == 0 ? conv.method : -1;
    // The converter is ended only after a setup that succeeded, and before the stream it reads
    // from is closed.
    if (method >= 0) TerminateSoundConvert(&conv);
    CloseFileStream(&stream);
    return method;
}

// ASSERT_EQ returns from the function it stands in, which must therefore return void. A failed
// command is recorded as a fatal failure but leaves Shell alone, so the caller's next statement
// still runs.
void Shell(const std::string& command)
{
    ASSERT_EQ(system(command.c_str()), 0) << command;
}

// A stereo 44.1 kHz Ogg Vorbis file of a 440/660 Hz tone pair, made by oggenc.
class OggFiles : public ::testing::Test {
protected:
    // Static, because the suite's set-up runs once for all its tests: oggenc encodes the tone one
    // time and the tests share the bytes. They must leave these strings unchanged and damage
    // copies instead.
    static TempDir* dir;
    static std::string ogg;
    static std::string source; // the 16-bit PCM oggenc was given

    static void SetUpTestSuite()
    {
        dir = new TempDir();
        std::vector<int16_t> samples;
        // One second: 44100 frames of two samples, 176400 bytes. The two channels carry different
        // tones, so swapped channels would ruin the signal to error ratio, and a peak of 12000
        // leaves the lossy codec room to overshoot without clipping.
        for (int i = 0; i < 44100; ++i) {
            samples.push_back(static_cast<int16_t>(12000 * sin(2 * M_PI * 440 * i / 44100.0)));
            samples.push_back(static_cast<int16_t>(12000 * sin(2 * M_PI * 660 * i / 44100.0)));
        }
        source = Pcm16(samples);
        ZorvikTest::WriteFileBytes(dir->File("tone.wav"), Riff(Fmt(1, 2, 44100, 16) + Chunk("data", source)));
        Shell("oggenc -Q -q 6 -o '" + dir->File("tone.ogg") + "' '" + dir->File("tone.wav") + "'");
        ogg = ZorvikTest::ReadFileBytes(dir->File("tone.ogg"));
    }

    // The folder has to outlive the last test of the suite, because the chained-file test encodes
    // tone.wav from it again.
    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
    }
};

TempDir* OggFiles::dir = nullptr;
std::string OggFiles::ogg;
std::string OggFiles::source;

// Signal to error ratio in dB of a decoded 16-bit stream against its source.
double SnrDb(const std::string& a, const std::string& b)
{
    // Only the common length is compared, in 16-bit samples, so a missing tail does not show in
    // the ratio; callers check the size separately.
    const size_t n = std::min(a.size(), b.size()) / 2;
    double signal = 0, noise = 0;
    for (size_t i = 0; i < n; ++i) {
        int16_t x, y;
        memcpy(&x, a.data() + 2 * i, 2);
        memcpy(&y, b.data() + 2 * i, 2);
        // The products are formed in double: two 16-bit samples can differ by 65535, whose square
        // does not fit an int.
        signal += double(x) * x;
        noise += double(x - y) * (x - y);
    }
    // The 1 added to the noise keeps identical streams from dividing by zero. An error energy of a
    // thousandth of the signal gives 30 dB.
    return 10 * log10(signal / (noise + 1));
}

} // namespace

// ---- Plain WAVE -----------------------------------------------------------------------

TEST(ZrSoundConvertWave, ChunkLayoutsDecodeToTheStoredPcm)
{
    // 200 samples are 400 bytes, which is 100 whole frames of 4 bytes and also 400 frames of 8-bit
    // mono, so the same bytes serve every layout and come back uncut.
    const std::string pcm = Pcm16(Ramp(200));
    const std::string bext = Chunk("bext", std::string(602, 'b'));
    const std::string odd = Chunk("LIST", std::string(7, 'x')); // 7 bytes and a pad byte
    struct Case {
        const char* name;
        std::string file;
        uint16_t channels, bits, block;
    } cases[] = {
        {"plain", Riff(Fmt(1, 2, 44100, 16) + Chunk("data", pcm)), 2, 16, 4},
        {"bext before fmt", Riff(bext + Fmt(1, 2, 44100, 16) + Chunk("data", pcm)), 2, 16, 4},
        {"odd chunk before data", Riff(Fmt(1, 2, 44100, 16) + odd + Chunk("data", pcm)), 2, 16, 4},
        {"16-byte fmt", Riff(Fmt(1, 2, 44100, 16, true) + Chunk("data", pcm)), 2, 16, 4},
        {"8-bit mono", Riff(Fmt(1, 1, 22050, 8) + Chunk("data", pcm)), 1, 8, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Decoded d = DecodeAll(c.file);
        ASSERT_EQ(d.result, 0);
        EXPECT_EQ(d.format.formatTag, 1);
        EXPECT_EQ(d.format.channels, c.channels);
        EXPECT_EQ(d.format.bitsPerSample, c.bits);
        EXPECT_EQ(d.format.blockAlign, c.block);
        EXPECT_EQ(d.format.avgBytesPerSec, d.format.samplesPerSec * c.block);
        EXPECT_EQ(d.format.extraSize, 0);
        EXPECT_EQ(d.pcm, pcm);
        // Matching PCM does not say who decoded it; this makes sure that the WAVE reader took the
        // file and not a decoder further down the order.
        EXPECT_EQ(MethodOf(c.file), SOUNDCONV_METHOD_WAVE);
    }
}

TEST(ZrSoundConvertWave, FloatBecomes16BitWithClipping)
{
    // The expected values are the input times 32768 with the fraction dropped: 0.999 gives
    // 32735.23, so 32735, and -0.00001 gives -0.33, so 0 and not -1. 1.0 gives 32768, one more
    // than 16 bits hold, and is clipped to 32767, while -1.0 fits exactly.
    const float in[] = {0.5f, 1.5f, -1.0f, -1.5f, 1.0f, 0.25f, -0.00001f, 0.999f};
    const int16_t expected[] = {16384, 32767, -32768, -32768, 32767, 8192, 0, 32735};
    std::string data(reinterpret_cast<const char*>(in), sizeof(in));
    const Decoded d = DecodeAll(Riff(Fmt(3, 2, 48000, 32) + Chunk("data", data)));
    ASSERT_EQ(d.result, 0);
    EXPECT_EQ(d.format.formatTag, 1);
    EXPECT_EQ(d.format.bitsPerSample, 16);
    EXPECT_EQ(d.format.blockAlign, 4);
    EXPECT_EQ(d.format.avgBytesPerSec, 48000u * 4); // half the source's 384000
    // Eight floats become eight 16-bit samples, 16 bytes. The size must be settled first, since
    // memcmp reads that many bytes from the result.
    ASSERT_EQ(d.pcm.size(), sizeof(expected));
    EXPECT_EQ(memcmp(d.pcm.data(), expected, sizeof(expected)), 0);
}

TEST(ZrSoundConvertWave, PiecewiseReadsAndSeeksMatchTheWhole)
{
    // Float over several chunks (one second is 88200 output bytes at 22050 Hz stereo).
    std::vector<float> samples(22050 * 2 * 3 + 6);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(sin(i * 0.001) * 0.9);
    const std::string file = Riff(Fmt(3, 2, 22050, 32) +
                                  Chunk("data", std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * 4)));
    const Decoded whole = DecodeAll(file);
    ASSERT_EQ(whole.result, 0);

    FileStream stream;
    ASSERT_EQ(OpenMemoryToStream(&stream, file.data(), file.size()), 0);
    SOUNDCONV conv;
    ASSERT_EQ(SetupSoundConvert(&conv, &stream, nullptr), 0);
    // The total counts converted bytes, not stored ones: 132306 floats take 529224 bytes in the
    // file and give 264612.
    EXPECT_EQ(GetSoundConvertTotalSize(&conv), static_cast<int64_t>(whole.pcm.size()));
    std::string pieces;
    // 7777 is one more than 4 x 1944, so the buffer does not hold a whole number of frames.
    // Whatever each read returns, the pieces must join without a lost or repeated byte.
    char buffer[7777];
    for (size_t got; (got = ReadSoundConvert(&conv, buffer, sizeof(buffer))) > 0;) pieces.append(buffer, got);
    EXPECT_EQ(pieces, whole.pcm);
    // A seek rounds down to a frame and reads on from there.
    ASSERT_EQ(SeekSoundConvert(&conv, 100003), 0);
    ASSERT_EQ(ReadSoundConvert(&conv, buffer, 5000), 5000u);
    // 100003 is 3 bytes into frame 25000, so the data starts at 100000. The seek also comes after
    // the stream was read to its end, which shows that reading can resume from there.
    EXPECT_EQ(std::string(buffer, 5000), whole.pcm.substr(100000, 5000));
    TerminateSoundConvert(&conv);
    CloseFileStream(&stream);
}

TEST(ZrSoundConvertWave, HostileFilesFailWithoutLeaks)
{
    const std::string pcm = Pcm16(Ramp(64));
    // The layout is 12 bytes of RIFF header, 8 + 18 of "fmt ", 8 of data header and 128 of PCM.
    // The cut at 20 therefore falls right after the fmt chunk's header, and the one at 30 falls 10
    // bytes into its body.
    const std::string good = Riff(Fmt(1, 2, 44100, 16) + Chunk("data", pcm));
    // Unlike Fmt, this takes the block align as given, so either the channel count or the block
    // align can be zero while the other stays plausible.
    auto fmtWith = [](uint16_t channels, uint16_t block) {
        return Chunk("fmt ", Le16(1) + Le16(channels) + Le32(44100) + Le32(176400) + Le16(block) + Le16(16) + Le16(0));
    };
    struct Case {
        const char* name;
        std::string file;
    } cases[] = {
        {"empty", ""},
        {"truncated header", good.substr(0, 20)},
        {"truncated in fmt", good.substr(0, 30)},
        {"no data chunk", Riff(Fmt(1, 2, 44100, 16))},
        {"chunk past the file", Riff(Fmt(1, 2, 44100, 16) + "LIST" + Le32(0x7FFFFFF0) + pcm)},
        {"fmt of 4 GiB", Riff("fmt " + Le32(0xFFFFFFFFu) + std::string(40, '\1'))},
        {"zero channels", Riff(fmtWith(0, 4) + Chunk("data", pcm))},
        {"zero block align", Riff(fmtWith(2, 0) + Chunk("data", pcm))},
        {"not WAVE", "RIFF" + Le32(100) + "AVI " + std::string(100, '\0')},
        {"junk before fmt", Riff(Chunk("JUNK", "abcd") + Fmt(1, 2, 44100, 16) + Chunk("data", pcm))},
        {"float of 16 bits", Riff(Fmt(3, 2, 44100, 16) + Chunk("data", pcm))},
    };
    const int blocks = GetAllocCount();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A JUNK chunk ahead of "fmt " is refused, although a bext chunk in the same place decodes
        // in ChunkLayoutsDecodeToTheStoredPcm.
        EXPECT_EQ(DecodeAll(c.file).result, -1);
        // Compared after each file and not once at the end, so a block left behind is reported
        // under the name of the case that caused it.
        EXPECT_EQ(GetAllocCount(), blocks);
    }
}

TEST(ZrSoundConvertWave, CutFilesGiveTheFramesTheyHold)
{
    // 64 samples are 128 bytes, or 32 frames. A data chunk that claims more than the file holds is
    // cut to what is there and then to whole frames: the second file has 130 bytes of data, and
    // its last 2, half a frame, are dropped. Another chunk that runs past the file is an error, as
    // the hostile cases show.
    const std::string pcm = Pcm16(Ramp(64));
    struct Case {
        const char* name;
        std::string file;
    } cases[] = {
        {"data claims a megabyte", Riff(Fmt(1, 2, 44100, 16) + "data" + Le32(1000000) + pcm)},
        {"cut inside a frame", Riff(Fmt(1, 2, 44100, 16) + "data" + Le32(1000000) + pcm + "\x01\x02")},
    };
    const int blocks = GetAllocCount();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Decoded d = DecodeAll(c.file);
        ASSERT_EQ(d.result, 0);
        EXPECT_EQ(d.pcm, pcm);
        EXPECT_EQ(MethodOf(c.file), SOUNDCONV_METHOD_WAVE);
        EXPECT_EQ(GetAllocCount(), blocks);
    }
}

// ---- Ogg Vorbis ------------------------------------------------------------------------

TEST_F(OggFiles, DecodesCloseToTheSourceWholeAndPiecewise)
{
    const Decoded d = DecodeAll(ogg);
    ASSERT_EQ(d.result, 0);
    EXPECT_EQ(d.format.formatTag, 1);
    EXPECT_EQ(d.format.channels, 2);
    EXPECT_EQ(d.format.samplesPerSec, 44100u);
    EXPECT_EQ(d.format.bitsPerSample, 16);
    EXPECT_EQ(d.format.blockAlign, 4);
    // Vorbis codes in blocks, but the last page's granule position gives the true length, so
    // exactly 44100 frames come back without padding.
    EXPECT_EQ(d.pcm.size(), source.size());
    EXPECT_GT(SnrDb(source, d.pcm), 30.0);
    EXPECT_EQ(MethodOf(ogg), SOUNDCONV_METHOD_OGG);

    // The second open mode decodes the same data.
    SOUNDCONV_OPTIONS lazy = {0, 2, 1};
    const Decoded e = DecodeAll(ogg, &lazy);
    ASSERT_EQ(e.result, 0);
    EXPECT_EQ(e.pcm, d.pcm);

    FileStream stream;
    ASSERT_EQ(OpenMemoryToStream(&stream, ogg.data(), ogg.size()), 0);
    SOUNDCONV conv;
    ASSERT_EQ(SetupSoundConvert(&conv, &stream, nullptr), 0);
    // Offsets are in bytes of converted PCM: 4 bytes a frame, so this is frame 30000, about 0.68 s
    // into the sound.
    ASSERT_EQ(SeekSoundConvert(&conv, 4 * 30000), 0);
    char buffer[4000];
    ASSERT_EQ(ReadSoundConvert(&conv, buffer, sizeof(buffer)), sizeof(buffer));
    // Compared with the whole decode and not with the source, because the codec is lossy; the seek
    // has to land on the exact frame for the bytes to match.
    EXPECT_EQ(std::string(buffer, sizeof(buffer)), d.pcm.substr(4 * 30000, sizeof(buffer)));
    TerminateSoundConvert(&conv);
    CloseFileStream(&stream);
}

TEST_F(OggFiles, OneBytePerSampleGivesUnsigned8BitPcm)
{
    const Decoded wide = DecodeAll(ogg);
    // The fields in order are the decoder disable bits, the bytes per output sample and the open
    // mode.
    SOUNDCONV_OPTIONS options = {0, 1, 0};
    const Decoded d = DecodeAll(ogg, &options);
    ASSERT_EQ(d.result, 0);
    EXPECT_EQ(d.format.bitsPerSample, 8);
    EXPECT_EQ(d.format.blockAlign, 2);
    EXPECT_EQ(d.format.avgBytesPerSec, 88200u);
    // Half the size means the same number of samples. It must hold before the loop, which reads
    // the wide data at twice the index.
    ASSERT_EQ(d.pcm.size() * 2, wide.pcm.size());
    // Each byte is the high byte of the 16-bit sample, offset to unsigned.
    for (size_t i = 0; i < d.pcm.size(); i += 997) {
        int16_t w;
        memcpy(&w, wide.pcm.data() + 2 * i, 2);
        // A wide sample of 12000 has the high byte 46 and is expected as 174; -256 has -1 and
        // gives 127. The tolerance of 1 leaves room for rounding. The odd step of 997 makes the
        // loop alternate between the left and right channels.
        EXPECT_NEAR(static_cast<unsigned char>(d.pcm[i]), (w >> 8) + 128, 1) << i;
    }
}

TEST_F(OggFiles, DecoderOrderAndDisableBits)
{
    const std::string wave = Riff(Fmt(1, 2, 44100, 16) + Chunk("data", Pcm16(Ramp(64))));
    SOUNDCONV_OPTIONS noOgg = {SOUNDCONV_DISABLE_OGG, 2, 0};
    SOUNDCONV_OPTIONS noWave = {SOUNDCONV_DISABLE_WAVE, 2, 0};
    // Sets the low five bits except the Ogg one, so the Ogg reader has to be reached with the
    // others named by these bits turned off.
    SOUNDCONV_OPTIONS allButOgg = {0x1F & ~SOUNDCONV_DISABLE_OGG, 2, 0};
    EXPECT_EQ(MethodOf(ogg, &noOgg), -1);
    EXPECT_EQ(MethodOf(ogg, &allButOgg), SOUNDCONV_METHOD_OGG);
    // The host build has no compression manager to take the WAVE instead.
    EXPECT_EQ(MethodOf(wave, &noWave), -1);
}

// A file that does not end on a page plays its pages up to the last
// complete one; one with too little for the headers is refused.
TEST_F(OggFiles, CutAndTaggedFilesPlayTheirCompletePages)
{
    const Decoded whole = DecodeAll(ogg);
    ASSERT_EQ(whole.result, 0);
    const int blocks = GetAllocCount();
    // Both cuts end before the Vorbis headers are complete, and without those no audio can be
    // decoded.
    for (size_t cut : {size_t(30), size_t(200)}) {
        EXPECT_EQ(DecodeAll(ogg.substr(0, cut)).result, -1) << cut;
        EXPECT_EQ(GetAllocCount(), blocks);
    }
    for (size_t cut : {ogg.size() - 400, ogg.size() - 100}) { // inside the last page
        SCOPED_TRACE(cut);
        const Decoded d = DecodeAll(ogg.substr(0, cut));
        ASSERT_EQ(d.result, 0);
        EXPECT_GT(d.pcm.size(), 0u);
        EXPECT_LT(d.pcm.size(), whole.pcm.size());
        // The shorter result must be an exact prefix of the whole. EXPECT_TRUE on the comparison
        // keeps a failure from printing two long binary strings, as EXPECT_EQ would.
        EXPECT_TRUE(d.pcm == whole.pcm.substr(0, d.pcm.size()));
        EXPECT_EQ(GetAllocCount(), blocks);
    }
    // A tag after the last page: the whole sound.
    const Decoded tagged = DecodeAll(ogg + "TAG" + std::string(125, 't'));
    // The 3 + 125 = 128 bytes have the shape of an ID3v1 tag and hold no Ogg page, so they may
    // change neither the length nor the samples.
    ASSERT_EQ(tagged.result, 0);
    EXPECT_TRUE(tagged.pcm == whole.pcm);
    EXPECT_EQ(GetAllocCount(), blocks);
}

// ---- MP3 frame headers ---------------------------------------------------------------------

TEST(ZrSoundConvertMp3, FrameHeaders)
{
    // The length is 144 x bitrate / rate for MPEG-1 and 72 x bitrate / rate for MPEG-2 and 2.5,
    // rounded down, plus one byte when padded. 144 x 128000 / 44100 is 417.96, so 417, or 418 with
    // the padding bit of 0x92; 72 x 64000 / 24000 is 192. The top two bits of the last byte are
    // both set for mono, as in 0xC4.
    struct Case {
        unsigned char header[4];
        int length, rate, channels, bitrate;
    } cases[] = {
        {{0xFF, 0xFB, 0x90, 0x64}, 417, 44100, 2, 128000}, // MPEG-1, 128 kbit/s
        {{0xFF, 0xFB, 0x92, 0xC4}, 418, 44100, 1, 128000}, // padded, mono
        {{0xFF, 0xF3, 0x84, 0x64}, 192, 24000, 2, 64000},  // MPEG-2
        {{0xFF, 0xE3, 0x48, 0x64}, 288, 8000, 2, 32000},   // MPEG-2.5
        {{0xFF, 0xFD, 0x90, 0x64}, 0, 0, 0, 0},            // layer II
        {{0xFF, 0xFB, 0xF0, 0x64}, 0, 0, 0, 0},            // bad bitrate
        {{0xFF, 0xFB, 0x9C, 0x64}, 0, 0, 0, 0},            // bad rate
        {{'I', 'D', '3', 0x04}, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        int rate = 0, channels = 0, bitrate = 0;
        const int length = ParseMp3FrameHeader(c.header, &rate, &channels, &bitrate);
        EXPECT_EQ(length, c.length);
        // A refused header is judged by its zero length alone; what the other outputs hold is not
        // checked.
        if (c.length == 0) continue;
        EXPECT_EQ(rate, c.rate);
        EXPECT_EQ(channels, c.channels);
        EXPECT_EQ(bitrate, c.bitrate);
    }
}

// ---- Found by the fuzz targets ---------------------------------------------------------------

TEST(ZrSoundConvertFound, OggPagesPastTheLastGranuleStayWithinTheTotal)
{
    // A WAVE header over an Ogg stream whose pages yield more than its length.
    const std::string self = __FILE__;
    // The input is found relative to this source: the path is cut at its last "/host/", which
    // leaves the tests folder. Moving this file out of host, or running where the compiled path
    // does not exist, breaks the lookup.
    const std::string input = ZorvikTest::ReadFileBytes(self.substr(0, self.rfind("/host/")) +
                                                        "/data/fuzz/ZrSoundConvert-ogg-longer-than-its-total.bin");
    ASSERT_GT(input.size(), 1u);
    const std::string file = input.substr(1); // the target's option byte
    FileStream stream;
    ASSERT_EQ(OpenMemoryToStream(&stream, file.data(), file.size()), 0);
    SOUNDCONV conv;
    ASSERT_EQ(SetupSoundConvert(&conv, &stream, nullptr), 0);
    size_t read = 0;
    char buffer[4096];
    for (size_t got; (got = ReadSoundConvert(&conv, buffer, sizeof(buffer))) > 0;) read += got;
    // Code that sizes a buffer from the total relies on this bound. Fewer bytes than the total are
    // accepted, more are not.
    EXPECT_LE(static_cast<int64_t>(read), GetSoundConvertTotalSize(&conv));
    TerminateSoundConvert(&conv);
    CloseFileStream(&stream);
}

// Links one after another: the first link plays, whatever follows it. A
// later link with broken headers (the found input: a WAVE header, one good
// link, a broken one) once made vorbisfile leak what it took for that link;
// it never sees more than the first link now, in both open modes.
TEST_F(OggFiles, ChainedFilesPlayTheirFirstLinkWithoutLeaks)
{
    // A chain needs a different stream serial for each link, and a fixed one also makes the
    // encoding repeatable. The source is the same tone at a lower quality.
    Shell("oggenc -Q -q 0 --serial 7 -o '" + dir->File("second.ogg") + "' '" + dir->File("tone.wav") + "'");
    const std::string second = ZorvikTest::ReadFileBytes(dir->File("second.ogg"));
    const std::string self = __FILE__;
    const std::string found = ZorvikTest::ReadFileBytes(self.substr(0, self.rfind("/host/")) +
                                                        "/data/fuzz/ZrSoundConvert-ogg-chain-with-a-broken-link.bin");
    ASSERT_GT(found.size(), 1u);
    std::string broken = second;
    broken[0x40] ^= 0x55; // inside the second link's identification header: its page checksum fails
    const Decoded first = DecodeAll(ogg);
    ASSERT_EQ(first.result, 0);
    const struct {
        const char* what;
        std::string file;
        bool firstIsOurs;
    } cases[] = {
        {"found: a chain with a broken second link", found.substr(1), false},
        {"two good links", ogg + second, true},
        {"a good link, then one cut short", ogg + second.substr(0, 3000), true},
        {"a good link, then a damaged one", ogg + broken, true},
    };
    const int blocks = GetAllocCount();
    for (const auto& c : cases) {
        for (int mode = 0; mode < 2; ++mode) {
            SCOPED_TRACE(std::string(c.what) + " mode " + std::to_string(mode));
            const SOUNDCONV_OPTIONS options = {0, 2, mode};
            const Decoded d = DecodeAll(c.file, &options);
            // The found input's own first link is damaged too: refused or played, it must not leak.
            if (c.firstIsOurs) {
                ASSERT_EQ(d.result, 0);
                // Equality covers the length too, so nothing of a following link may be appended
                // to the first link's samples.
                EXPECT_TRUE(d.pcm == first.pcm);
            }
#if defined(__SANITIZE_ADDRESS__)
            // Checked inside the loop so that a leak is reported under the case and open mode that
            // caused it. The call returns nonzero when it finds one and lets the test go on.
            EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
        }
    }
    // The tracked allocator has its own check, which also runs in builds without the address
    // sanitizer.
    EXPECT_EQ(GetAllocCount(), blocks);
}
