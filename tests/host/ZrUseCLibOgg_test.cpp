// The Ogg Theora decoder against movies that ffmpeg makes from a test
// pattern with a binary frame counter: the first frame against ffmpeg's own
// decode, every frame in order, seeks anywhere, and hostile files.
#include "ZrUseCLibOgg.h"

#include "ZrFile.h"
#include "ZrMemory.h"

#include "TestSupport.h"

#include <Zorvik.h>

#include <gtest/gtest.h>

#include <ogg/ogg.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace Zorvik;
using ZorvikTest::ReadFileBytes;
using ZorvikTest::TempDir;
using ZorvikTest::WriteFileBytes;

namespace {

const int WIDTH = 320, HEIGHT = 240, FPS = 30, FRAMES = 90;

void Shell(const std::string& command)
{
    ASSERT_EQ(system((command + " >/dev/null 2>&1").c_str()), 0) << command;
}

// The frame number the pattern's ten 32-pixel blocks spell.
int ReadCounter(const BaseImage* image)
{
    int number = 0;
    for (int bit = 0; bit < 10; ++bit) {
        const uint32_t pixel = GetPixelFullColor(image, bit * 32 + 16, 16);
        const int grey = ((pixel >> 16 & 0xFF) + (pixel >> 8 & 0xFF) + (pixel & 0xFF)) / 3;
        number = number << 1 | (grey > 128 ? 1 : 0);
    }
    return number;
}

// Recomputes the CRC of the page at offset after an edit.
void FixPageChecksum(std::string& bytes, size_t offset = 0)
{
    unsigned char* p = reinterpret_cast<unsigned char*>(&bytes[offset]);
    const int segments = p[26];
    long bodyLength = 0;
    for (int i = 0; i < segments; ++i) bodyLength += p[27 + i];
    ogg_page page = {p, 27 + segments, p + 27 + segments, bodyLength};
    ogg_page_checksum_set(&page);
}

class TheoraTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new TempDir;
        Shell(std::string("python3 ") + ZORVIK_TESTS_DIR "/data/make-movie.py " + Movie());
        Shell("ffmpeg -v error -y -i " + Movie() + " -frames:v 1 -f rawvideo -pix_fmt rgb24 " + dir_->File("first.rgb"));
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }
    static std::string Movie() { return dir_->File("pattern.ogv"); }

    THEORA_DECODER* OpenPath(const std::string& path)
    {
        FileStream stream;
        if (OpenFileToStream(&stream, path.c_str(), 0, 0) == -1) return nullptr;
        THEORA_DECODER* decoder = OpenTheoraDecoder(&stream, 10);
        if (decoder == nullptr) CloseFileStream(&stream);
        return decoder;
    }
    THEORA_DECODER* OpenBytes(const std::string& bytes)
    {
        const std::string path = dir_->File("case.ogv");
        WriteFileBytes(path, bytes);
        return OpenPath(path);
    }

    static TempDir* dir_;
};
TempDir* TheoraTest::dir_ = nullptr;

TEST_F(TheoraTest, FirstFrameMatchesTheReferenceDecode)
{
    THEORA_DECODER* decoder = OpenPath(Movie());
    ASSERT_NE(decoder, nullptr);
    THEORA_INFO info;
    GetTheoraInfo(decoder, &info);
    EXPECT_DOUBLE_EQ(info.FramesPerSecond, FPS);
    EXPECT_EQ(info.FrameCount, FRAMES);
    EXPECT_EQ(info.Width, WIDTH);
    EXPECT_EQ(info.Height, HEIGHT);

    const BaseImage* image = GetTheoraFrameImage(decoder);
    ASSERT_EQ(image->Format.BitsPerPixel, 32);
    EXPECT_EQ(ReadCounter(image), 0);
    // Both sides use BT.601 video range; they differ in rounding and in how
    // chroma is placed, which shows only at colour edges. Inside the bars
    // every channel is within 3; over the whole frame the mean within 2.
    const std::string reference = ReadFileBytes(dir_->File("first.rgb"));
    ASSERT_EQ(reference.size(), static_cast<size_t>(WIDTH * HEIGHT * 3));
    int worstInside = 0;
    double sum = 0;
    for (int y = 0; y < HEIGHT; ++y)
        for (int x = 0; x < WIDTH; ++x) {
            const uint32_t ours = GetPixelFullColor(image, x, y);
            const unsigned char* theirs = reinterpret_cast<const unsigned char*>(reference.data()) + (y * WIDTH + x) * 3;
            const int diff[3] = {abs(static_cast<int>(ours >> 16 & 0xFF) - theirs[0]),
                                 abs(static_cast<int>(ours >> 8 & 0xFF) - theirs[1]),
                                 abs(static_cast<int>(ours & 0xFF) - theirs[2])};
            const bool inside = y >= 40 && x % 40 >= 4 && x % 40 < 36 && y < HEIGHT - 4;
            for (int d : diff) {
                sum += d;
                if (inside && d > worstInside) worstInside = d;
            }
        }
    EXPECT_LE(worstInside, 3);
    EXPECT_LE(sum / (WIDTH * HEIGHT * 3), 2.0);
    CloseTheoraDecoder(decoder);
}

TEST_F(TheoraTest, EveryFrameInOrderThenSeeksLandOnTheAskedFrame)
{
    THEORA_DECODER* decoder = OpenPath(Movie());
    ASSERT_NE(decoder, nullptr);
    for (int frame = 0; frame < FRAMES; ++frame) {
        ASSERT_EQ(ShowTheoraFrame(decoder, frame), 0) << frame;
        ASSERT_EQ(ReadCounter(GetTheoraFrameImage(decoder)), frame);
    }
    // Middle, end, start, just before and after keyframes (every 15), backwards.
    for (int frame : {45, 89, 0, 14, 15, 16, 61, 29, 30, 3, 88, 44}) {
        ASSERT_EQ(ShowTheoraFrame(decoder, frame), 0) << frame;
        EXPECT_EQ(ReadCounter(GetTheoraFrameImage(decoder)), frame);
        EXPECT_EQ(GetTheoraCurrentFrame(decoder), frame);
    }
    // Out of range is held at the ends.
    ShowTheoraFrame(decoder, 1000);
    EXPECT_EQ(ReadCounter(GetTheoraFrameImage(decoder)), FRAMES - 1);
    ShowTheoraFrame(decoder, -5);
    EXPECT_EQ(ReadCounter(GetTheoraFrameImage(decoder)), 0);
    EXPECT_TRUE(IsTheoraKeyFrame(decoder, 0));
    EXPECT_TRUE(IsTheoraKeyFrame(decoder, 15));
    EXPECT_FALSE(IsTheoraKeyFrame(decoder, 16));
    CloseTheoraDecoder(decoder);
}

TEST_F(TheoraTest, LoopingWrapsPastTheLastFrame)
{
    THEORA_DECODER* decoder = OpenPath(Movie());
    ASSERT_NE(decoder, nullptr);
    for (int step = 0; step < 2 * FRAMES; step += 7) {
        const int frame = step % FRAMES;
        ASSERT_EQ(ShowTheoraFrame(decoder, frame), 0);
        EXPECT_EQ(ReadCounter(GetTheoraFrameImage(decoder)), frame);
    }
    CloseTheoraDecoder(decoder);
}

TEST_F(TheoraTest, NotOggAndHostileFilesFailCleanly)
{
    const int blocksBefore = GetAllocCount();
    const std::string good = ReadFileBytes(Movie());
    EXPECT_EQ(OpenBytes("RIFF....WAVEfmt "), nullptr);
    EXPECT_EQ(OpenBytes(""), nullptr);
    EXPECT_EQ(OpenBytes("OggS"), nullptr);
    // Cut inside the headers: nothing to show.
    EXPECT_EQ(OpenBytes(good.substr(0, 200)), nullptr);

    // Cut in the data, or damaged pages: it opens with what decoded, or not at
    // all; every frame it claims is shown or refused, never a crash.
    std::vector<std::string> cases = {good.substr(0, good.size() / 2), good.substr(0, good.size() - 100)};
    std::string corrupt = good;
    for (size_t i = 4000; i < corrupt.size(); i += 997) corrupt[i] = static_cast<char>(corrupt[i] ^ 0x5A);
    cases.push_back(corrupt);
    for (const std::string& bytes : cases) {
        THEORA_DECODER* decoder = OpenBytes(bytes);
        if (decoder == nullptr) continue;
        THEORA_INFO info;
        GetTheoraInfo(decoder, &info);
        EXPECT_LE(info.FrameCount, FRAMES);
        for (int frame = info.FrameCount - 1; frame >= 0; frame -= 11) ShowTheoraFrame(decoder, frame);
        CloseTheoraDecoder(decoder);
    }
    EXPECT_EQ(GetAllocCount(), blocksBefore);
}

TEST_F(TheoraTest, AbsurdPictureSizeInTheHeaderIsRefused)
{
    // The identification header's frame size in macroblocks sits at bytes 10-13
    // of the first packet; 0xFFFF x 0xFFFF macroblocks would be a terabyte.
    std::string bytes = ReadFileBytes(Movie());
    const size_t header = bytes.find("\x80theora");
    ASSERT_NE(header, std::string::npos);
    bytes[header + 10] = bytes[header + 11] = bytes[header + 12] = bytes[header + 13] = '\xFF';
    // The page's checksum no longer matches: fix it so the header is read.
    FixPageChecksum(bytes);
    const int blocksBefore = GetAllocCount();
    EXPECT_EQ(OpenBytes(bytes), nullptr);
    EXPECT_EQ(GetAllocCount(), blocksBefore);
}

TEST_F(TheoraTest, GranulesFarAheadOfThePacketsAreNotBelieved)
{
    // Every page after the headers claims a granule 2^40 frames on: the time
    // table would grow without bound if it believed them.
    std::string bytes = ReadFileBytes(Movie());
    int pages = 0;
    for (size_t at = bytes.find("OggS"); at != std::string::npos; at = bytes.find("OggS", at + 4)) {
        if (++pages <= 3) continue;
        const uint64_t granule = (uint64_t{1} << 40) + static_cast<uint64_t>(pages) * 7;
        for (int i = 0; i < 8; ++i) bytes[at + 6 + i] = static_cast<char>(granule >> (8 * i));
        FixPageChecksum(bytes, at);
    }
    const int blocksBefore = GetAllocCount();
    THEORA_DECODER* decoder = OpenBytes(bytes);
    if (decoder != nullptr) {
        THEORA_INFO info;
        GetTheoraInfo(decoder, &info);
        EXPECT_LE(info.FrameCount, FRAMES);
        EXPECT_EQ(ShowTheoraFrame(decoder, info.FrameCount - 1), 0);
        CloseTheoraDecoder(decoder);
    }
    EXPECT_EQ(GetAllocCount(), blocksBefore);
}

// File offsets of the first byte of each packet of the stream that begins
// on the first page, and of the page that holds it.
struct PacketPlace {
    size_t byte, page;
};
std::vector<PacketPlace> PacketPlaces(const std::string& bytes)
{
    std::vector<PacketPlace> places;
    const unsigned char* b = reinterpret_cast<const unsigned char*>(bytes.data());
    uint32_t serial = 0;
    bool inPacket = false;
    for (size_t at = 0; at + 27 <= bytes.size() && memcmp(b + at, "OggS", 4) == 0;) {
        const uint32_t pageSerial = b[at + 14] | b[at + 15] << 8 | b[at + 16] << 16 | uint32_t{b[at + 17]} << 24;
        if (at == 0) serial = pageSerial;
        const int segments = b[at + 26];
        size_t body = at + 27 + segments;
        for (int i = 0; i < segments; ++i) {
            if (pageSerial == serial && !inPacket) places.push_back({body, at});
            inPacket = b[at + 27 + i] == 255;
            body += b[at + 27 + i];
        }
        at = body;
    }
    return places;
}

// A packet the decoder refuses (here a keyframe whose three reserved header
// bits are set) used to mark its stock entry filled with whatever the entry
// held before: the frame shown was a stale one or uninitialised memory.
TEST_F(TheoraTest, RefusedPacketShowsTheLastGoodFrame)
{
    std::string bytes = ReadFileBytes(Movie());
    const std::vector<PacketPlace> places = PacketPlaces(bytes);
    const int BROKEN = 15; // a keyframe (one every 15)
    ASSERT_GT(places.size(), 3u + BROKEN);
    const PacketPlace place = places[3 + BROKEN]; // after the three headers
    ASSERT_EQ(bytes[place.byte] & 0xC0, 0); // a data packet, intra coded
    // The second byte: one quality index, then the reserved bits set.
    bytes[place.byte + 1] = static_cast<char>(0x70);
    FixPageChecksum(bytes, place.page);
    THEORA_DECODER* decoder = OpenBytes(bytes);
    ASSERT_NE(decoder, nullptr);
    EXPECT_TRUE(IsTheoraKeyFrame(decoder, BROKEN));
    // The stock's entries have held frames before the broken one reaches them.
    for (int frame = 0; frame < BROKEN; ++frame) {
        ASSERT_EQ(ShowTheoraFrame(decoder, frame), 0);
        ASSERT_EQ(ReadCounter(GetTheoraFrameImage(decoder)), frame);
    }
    ASSERT_EQ(ShowTheoraFrame(decoder, BROKEN), 0);
    EXPECT_EQ(ReadCounter(GetTheoraFrameImage(decoder)), BROKEN - 1);
    // The frames after it, and a keyframe further on, decode again.
    ASSERT_EQ(ShowTheoraFrame(decoder, 45), 0);
    EXPECT_EQ(ReadCounter(GetTheoraFrameImage(decoder)), 45);
    CloseTheoraDecoder(decoder);
}

// A stream over memory that, once slowed, gives at most 64 bytes a read,
// 30 ms late: a decoder that lags behind the picture.
struct SlowStream {
    FileStream inner;
    std::atomic<int> slow{0};
    static SlowStream* Of(void* state) { return static_cast<SlowStream*>(state); }
    static int64_t Tell(void* state) { return Of(state)->inner.Funcs.Tell(Of(state)->inner.State); }
    static int Seek(void* state, int64_t offset, int origin)
    {
        return Of(state)->inner.Funcs.Seek(Of(state)->inner.State, offset, origin);
    }
    static size_t Read(void* buffer, size_t size, size_t count, void* state)
    {
        SlowStream* s = Of(state);
        if (s->slow && size == 1 && count > 64) {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            count = 64;
        }
        return s->inner.Funcs.Read(buffer, size, count, s->inner.State);
    }
    static int Eof(void* state) { return Of(state)->inner.Funcs.Eof(Of(state)->inner.State); }
    static int IsIdle(void*) { return 1; }
    static int Close(void* state) { return Of(state)->inner.Funcs.Close(Of(state)->inner.State); }
};

// A draw that wants a frame the decoder has not reached waited for it (up
// to 5 s), and while the thread read or decoded under the decoder's lock it
// waited for that too. Asked to wait a frame's period, the call comes back
// in about that time with the picture before, and the frame follows.
TEST_F(TheoraTest, ALaggingDecoderIsWaitedForAtMostAsLongAsAsked)
{
    const std::string bytes = ReadFileBytes(Movie());
    SlowStream slow;
    ASSERT_EQ(OpenMemoryToStream(&slow.inner, bytes.data(), bytes.size()), 0);
    FileStream stream = {{SlowStream::Tell, SlowStream::Seek, SlowStream::Read, SlowStream::Eof, SlowStream::IsIdle,
                          SlowStream::Close},
                         &slow};
    THEORA_DECODER* decoder = OpenTheoraDecoder(&stream, 10);
    ASSERT_NE(decoder, nullptr);
    ASSERT_EQ(ShowTheoraFrame(decoder, 9), 0); // the stock holds frames 0 to 9
    slow.slow = 1;
    // A frame far ahead: the thread seeks to the keyframe before it (75)
    // and reads and decodes its way there; then the frames after it.
    for (int frame : {80, 81, 82}) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(ShowTheoraFrameWithin(decoder, frame, 33), 1) << frame;
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        EXPECT_LT(took.count(), 120) << frame;
        EXPECT_EQ(ReadCounter(GetTheoraFrameImage(decoder)), 9);
        EXPECT_EQ(GetTheoraCurrentFrame(decoder), 9);
    }
    slow.slow = 0;
    ASSERT_EQ(ShowTheoraFrame(decoder, 82), 0);
    EXPECT_EQ(ReadCounter(GetTheoraFrameImage(decoder)), 82);
    CloseTheoraDecoder(decoder);
}

} // namespace

// With a stock of more than a third of the movie, a frame just behind the
// decoder's position is also `stock` frames ahead of it: the thread took the
// frame for kept and rested, and it was waited for in vain (5 s, then -1).
// Straight after opening, the thread filling its stock stands behind the
// last frame by less than the stock: the last frame was lost until the
// stock was full. A stock larger than the movie must serve as well.
TEST_F(TheoraTest, StockOfMoreThanAThirdOfTheMovieServesEveryFrame)
{
    const std::string bytes = ReadFileBytes(Movie());
    for (int stock : {60, 89, 120}) {
        FileStream stream;
        ASSERT_EQ(OpenMemoryToStream(&stream, bytes.data(), bytes.size()), 0);
        THEORA_DECODER* decoder = OpenTheoraDecoder(&stream, stock);
        ASSERT_NE(decoder, nullptr);
        for (int frame : {FRAMES - 1, 30, 29, FRAMES - 2, 0}) {
            ASSERT_EQ(ShowTheoraFrame(decoder, frame), 0) << "stock " << stock << " frame " << frame;
            EXPECT_EQ(ReadCounter(GetTheoraFrameImage(decoder)), frame);
        }
        CloseTheoraDecoder(decoder);
    }
}
