// Windows tests of the sound subsystem under Wine: the device choice and its
// log lines with each back end missing in turn, playback on XAudio2 and
// DirectSound, and the compression manager's decoders (ADPCM WAVE, MP3 with
// ID3 tags) against the reference decodes of Debian's tools.
#include "ZrSound.h"
#include "ZrSoundConvert.h"

#include "ZrMemory.h"
#include "WinTestSupport.h"

#include <Zorvik.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

using namespace Zorvik;
using ZorvikTest::ExpectLinesInOrder;
using ZorvikTest::IsChildRun;
using ZorvikTest::LogTextLines;
using ZorvikTest::ReadFileBytes;
using ZorvikTest::RunSelfAsChild;
using ZorvikTest::ScopedDisabledDll;
using ZorvikTest::ScopedStartDirectory;

namespace {

const char* const CHILD_FLAG = "ZORVIK_SOUND_CHILD";

std::string DataPath(const std::string& name)
{
    std::string path = std::string("Z:") + ZORVIK_SOUND_DATA + "/" + name;
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

struct Decoded {
    int result = -1;
    int method = -1;
    SOUND_WAVEFORMAT format = {};
    std::string pcm;
};

Decoded Decode(const std::string& file, int disableBits = 0)
{
    Decoded d;
    FileStream stream;
    if (OpenMemoryToStream(&stream, file.data(), file.size()) != 0) return d;
    SOUNDCONV conv;
    SOUNDCONV_OPTIONS options = {disableBits, 2, 0};
    if (SetupSoundConvert(&conv, &stream, &options) == 0) {
        d.method = conv.method;
        void* data = nullptr;
        size_t size = 0;
        d.result = ConvertSoundAll(&conv, &d.format, &data, &size);
        if (d.result == 0) d.pcm.assign(static_cast<const char*>(data), size);
        ZR_FREE(data);
        TerminateSoundConvert(&conv);
    }
    CloseFileStream(&stream);
    return d;
}

// The PCM of a plain 16-bit WAVE file from the data folder.
std::string PcmOf(const std::string& name)
{
    return Decode(ReadFileBytes(DataPath(name))).pcm;
}

// Best alignment of b against a (b delayed by 0..maxShift frames) and the
// signal to error ratio there, in dB, over the frames both have.
double AlignedSnrDb(const std::string& a, const std::string& b, int channels, int maxShift, int* shiftOut)
{
    const int16_t* x = reinterpret_cast<const int16_t*>(a.data());
    const int16_t* y = reinterpret_cast<const int16_t*>(b.data());
    const long nx = static_cast<long>(a.size() / 2), ny = static_cast<long>(b.size() / 2);
    double best = -1e9;
    for (int shift = 0; shift <= maxShift; ++shift) {
        const long offset = static_cast<long>(shift) * channels;
        const long n = std::min(nx, ny - offset);
        if (n <= 0) break;
        double signal = 0, noise = 0;
        for (long i = 0; i < n; ++i) {
            signal += double(x[i]) * x[i];
            const double e = double(x[i]) - y[i + offset];
            noise += e * e;
        }
        const double snr = 10 * log10(signal / (noise + 1));
        if (snr > best) {
            best = snr;
            *shiftOut = shift;
        }
    }
    return best;
}

std::vector<std::string> LogLines(const ScopedStartDirectory& dir)
{
    const std::string bytes = ReadFileBytes(dir.File("Log.txt"));
    if (IsChildRun("ZORVIK_TEST_PRINT_LOG")) fwrite(bytes.data(), 1, bytes.size(), stdout);
    return LogTextLines(bytes);
}

// Plays a one-second sound blocking: the call returns once the device is
// done with it. (The ALSA file sink takes data faster than real time, so
// the wall clock tells nothing here; the captures check what was played.)
void ExpectBlockingPlayLastsTheSound()
{
    const int sound = LoadSoundToHandle(DataPath("tone16.wav").c_str(), 2);
    ASSERT_NE(sound, -1);
    EXPECT_EQ(GetSoundLengthMs(sound), 1000);
    ASSERT_EQ(PlaySoundHandle(sound, PLAYMODE_BLOCKING, 1), 0);
    EXPECT_EQ(IsSoundPlaying(sound), 0);
    ASSERT_EQ(PlaySoundHandle(sound, PLAYMODE_BACKGROUND, 1), 0);
    EXPECT_EQ(IsSoundPlaying(sound), 1);
    EXPECT_EQ(StopSoundHandle(sound), 0);
    EXPECT_EQ(IsSoundPlaying(sound), 0);
    EXPECT_EQ(DeleteSoundHandle(sound), 0);
}

// Starts the library, checks the device kind and a blocking play, ends it;
// the start's log lines.
std::vector<std::string> StartPlayAndEnd(int kind)
{
    ScopedStartDirectory dir;
    ChangeWindowMode(1);
    EXPECT_EQ(InitLibrary(), 0);
    EXPECT_EQ(GetSoundDeviceKind(), kind);
    ExpectBlockingPlayLastsTheSound();
    EXPECT_EQ(EndLibrary(), 0);
    return LogLines(dir);
}

} // namespace

// ---- Device choice ------------------------------------------------------------------------

TEST(SoundStart, XAudio28FromItsDll)
{
    ExpectLinesInOrder(StartPlayAndEnd(SOUND_DEVICE_XAUDIO2), {"XAudio2 の初期化を行います", "XAudio2_8.dll を使用します",
                                       "成功 Ver2.8", "XAudio2 の初期化は正常に終了しました",
                                       "DirectSound の終了処理は正常に終了しました", "ＣＯＭを終了... 完了"});
}

TEST(SoundStart, ComXAudio2WithoutTheDll)
{
    if (IsChildRun(CHILD_FLAG)) {
        ExpectLinesInOrder(StartPlayAndEnd(SOUND_DEVICE_XAUDIO2), {"XAudio2 の初期化を行います", "成功 Ver2.7", "XAudio2 の初期化は正常に終了しました"});
        return;
    }
    ScopedDisabledDll hidden("xaudio2_8");
    EXPECT_EQ(RunSelfAsChild("SoundStart.ComXAudio2WithoutTheDll", CHILD_FLAG), 0);
}

TEST(SoundStart, DirectSoundWithoutXAudio2)
{
    if (IsChildRun(CHILD_FLAG)) {
        ExpectLinesInOrder(StartPlayAndEnd(SOUND_DEVICE_DIRECTSOUND), {"XAudio2 の初期化を行います", "XAudio2インターフェースの取得に失敗しました",
                                   "DirectSound の初期化を行います", "DirectSound デバイスを列挙します", "モジュール名:",
                                   "最大サンプリングレート:", "利用可能サンプリング精度", " プライマリ １６bit = OK",
                                   "利用可能チャンネル", " プライマリ MONO = ", "DirectSound の初期化は正常に終了しました",
                                   "DirectSound の終了処理は正常に終了しました"});
        return;
    }
    ScopedDisabledDll a("xaudio2_8"), b("xaudio2_7"), c("xaudio2_6");
    EXPECT_EQ(RunSelfAsChild("SoundStart.DirectSoundWithoutXAudio2", CHILD_FLAG), 0);
}

TEST(SoundStart, NoDeviceStartsWithoutSound)
{
    if (IsChildRun(CHILD_FLAG)) {
        ScopedStartDirectory dir;
        ChangeWindowMode(1);
        ASSERT_EQ(InitLibrary(), 0);
        EXPECT_EQ(GetSoundDeviceKind(), 0);
        EXPECT_EQ(LoadSoundToHandle(DataPath("short.wav").c_str(), 1), -1);
        EXPECT_EQ(PlaySoundHandle(0x0C000000, PLAYMODE_BACKGROUND, 1), -1);
        EXPECT_EQ(IsSoundPlaying(0x0C000000), -1);
        ASSERT_EQ(EndLibrary(), 0);
        const std::vector<std::string> lines = LogLines(dir);
        ExpectLinesInOrder(lines, {"DirectSound の初期化を行います", "DirectSoundインターフェースの取得に失敗しました"});
        for (const std::string& line : lines) {
            EXPECT_EQ(line.find("XAudio2 の初期化は正常に終了しました"), std::string::npos);
            EXPECT_EQ(line.find("DirectSound の初期化は正常に終了しました"), std::string::npos);
            EXPECT_EQ(line.find("DirectSound の終了処理"), std::string::npos);
        }
        return;
    }
    ScopedDisabledDll a("xaudio2_8"), b("xaudio2_7"), c("xaudio2_6"), d("dsound");
    EXPECT_EQ(RunSelfAsChild("SoundStart.NoDeviceStartsWithoutSound", CHILD_FLAG), 0);
}

// ---- Compression manager ---------------------------------------------------------------------

class SoundAcm : public ::testing::Test {
protected:
    void SetUp() override { InitSoundConvert(); }
    void TearDown() override { TermSoundConvert(); }
};

TEST_F(SoundAcm, PcmWaveWithThePlainDecoderOffGoesThroughTheManager)
{
    const std::string file = ReadFileBytes(DataPath("tone16.wav"));
    const Decoded plain = Decode(file);
    const Decoded acm = Decode(file, SOUNDCONV_DISABLE_WAVE);
    ASSERT_EQ(acm.result, 0);
    EXPECT_EQ(plain.method, SOUNDCONV_METHOD_WAVE);
    EXPECT_EQ(acm.method, SOUNDCONV_METHOD_ACM);
    EXPECT_EQ(acm.format.bitsPerSample, 16);
    EXPECT_EQ(acm.pcm, plain.pcm);
}

TEST_F(SoundAcm, AdpcmAndMp3DecodeCloseToTheirReferences)
{
    const std::string tone = PcmOf("tone16.wav");
    const std::string mp3Ref = PcmOf("tone_mp3_ref.wav");
    struct Case {
        const char* file;
        const std::string* reference;
        double minSnr;
    } cases[] = {
        {"adpcm.wav", &tone, 20.0},
        {"tone.mp3", &mp3Ref, 25.0},    // ID3 version 2 at the start
        {"tone_v1.mp3", &mp3Ref, 25.0}, // ID3 version 1 at the end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const Decoded d = Decode(ReadFileBytes(DataPath(c.file)));
        ASSERT_EQ(d.result, 0);
        EXPECT_EQ(d.method, SOUNDCONV_METHOD_ACM);
        EXPECT_EQ(d.format.formatTag, 1);
        EXPECT_EQ(d.format.channels, 2);
        EXPECT_EQ(d.format.samplesPerSec, 44100u);
        EXPECT_EQ(d.format.bitsPerSample, 16);
        // The decoder keeps the encoder's delay and padding: up to four 1152-sample frames more.
        EXPECT_NEAR(static_cast<double>(d.pcm.size() / 4), 44100.0, 4 * 1152.0);
        int shift = 0;
        EXPECT_GT(AlignedSnrDb(*c.reference, d.pcm, 2, 3000, &shift), c.minSnr) << "best shift " << shift;
    }
    // With the MP3 decoder off nothing else takes the file.
    EXPECT_EQ(Decode(ReadFileBytes(DataPath("tone.mp3")), SOUNDCONV_DISABLE_MP3).result, -1);
}

TEST_F(SoundAcm, PiecewiseMp3MatchesTheWhole)
{
    const std::string file = ReadFileBytes(DataPath("tone.mp3"));
    const Decoded whole = Decode(file);
    ASSERT_EQ(whole.result, 0);
    FileStream stream;
    ASSERT_EQ(OpenMemoryToStream(&stream, file.data(), file.size()), 0);
    SOUNDCONV conv;
    ASSERT_EQ(SetupSoundConvert(&conv, &stream, nullptr), 0);
    std::string pieces;
    char buffer[3001];
    for (size_t got; (got = ReadSoundConvert(&conv, buffer, sizeof(buffer))) > 0;) pieces.append(buffer, got);
    EXPECT_EQ(pieces, whole.pcm);
    ASSERT_EQ(SeekSoundConvert(&conv, 4 * 20000), 0);
    ASSERT_EQ(ReadSoundConvert(&conv, buffer, 3000), 3000u);
    EXPECT_EQ(std::string(buffer, 3000), whole.pcm.substr(4 * 20000, 3000));
    TerminateSoundConvert(&conv);
    CloseFileStream(&stream);
}
