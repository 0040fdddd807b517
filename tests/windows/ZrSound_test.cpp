// Windows tests of the sound subsystem under Wine: the device choice and its
// log lines with each back end missing in turn (DirectMusic's route too),
// playback on XAudio2 and DirectSound, the compression manager's decoders
// (ADPCM WAVE, MP3 with ID3 tags) and the filter graph's (FLAC, MP3) against
// the reference decodes of Debian's tools, and the pause while the window is
// inactive.
#include "ZrSound.h"
#include "ZrSoundConvert.h"

#include "Windows/ZrWindow.h"
#include "Windows/ZrPlatformLibs.h"
#include "ZrMemory.h"
#include "WinTestSupport.h"

#include <Zorvik.h>
#include <gtest/gtest.h>
#include <gtest/gtest-spi.h> // EXPECT_NONFATAL_FAILURE: the capture checks' own test

#include <windows.h>
#include <audioclient.h>   // the device's mix rate
#include <mmsystem.h>      // the sequencer's own answers (MCI string commands)
#include <mmreg.h>
#include <msacm.h>         // a counting codec of the test's own
#include <mmdeviceapi.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

using namespace Zorvik;
using ZorvikTest::AnyLineHas;
using ZorvikTest::ExpectLinesInOrder;
using ZorvikTest::ReadMovieFrameCounter;
using ZorvikTest::IsChildRun;
using ZorvikTest::LogTextLines;
using ZorvikTest::ReadFileBytes;
using ZorvikTest::RunSelfAsChild;
using ZorvikTest::StartUnixProgram;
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

// A decode by method into the test files' format: 16-bit stereo PCM at 44.1 kHz.
void ExpectCdFormat(const Decoded& d, int method)
{
    EXPECT_EQ(d.method, method);
    EXPECT_EQ(d.format.formatTag, 1);
    EXPECT_EQ(d.format.channels, 2);
    EXPECT_EQ(d.format.samplesPerSec, 44100u);
    EXPECT_EQ(d.format.bitsPerSample, 16);
    EXPECT_EQ(d.format.blockAlign, 4);
    EXPECT_EQ(d.format.avgBytesPerSec, 176400u);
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

TEST(SoundStart, DirectSoundThroughDirectMusicWhenChosen)
{
    SetSoundUseDirectMusic(1);
    const std::vector<std::string> lines = StartPlayAndEnd(SOUND_DEVICE_DIRECTSOUND);
    SetSoundUseDirectMusic(0);
    ExpectLinesInOrder(lines, {"DirectSound8 の初期化を行います", "ポート  Device0:", "DirectSound デバイスを列挙します",
                               "利用可能サンプリング精度", "DirectSound の初期化は正常に終了しました",
                               "DirectSound の終了処理は正常に終了しました"});
    // The DirectSound object is the performance's: neither other device is tried.
    EXPECT_FALSE(AnyLineHas(lines, "DirectSound の初期化を行います"));
    EXPECT_FALSE(AnyLineHas(lines, "XAudio2 の初期化を行います"));
}

TEST(SoundStart, SimulatedPlaybackOpensNoDevice)
{
    ScopedStartDirectory dir;
    SetSoundSimulatedPlayback(1);
    ChangeWindowMode(1);
    ASSERT_EQ(InitLibrary(), 0);
    SetSoundSimulatedPlayback(0);
    EXPECT_EQ(GetSoundDeviceKind(), SOUND_DEVICE_SIMULATED);
    const int sound = LoadSoundToHandle(DataPath("tone16.wav").c_str(), 2);
    ASSERT_NE(sound, -1);
    // Nothing is heard, but a blocking play still lasts the sound's second.
    const long long start = GetMicroCount();
    ASSERT_EQ(PlaySoundHandle(sound, PLAYMODE_BLOCKING, 1), 0);
    EXPECT_GE(GetMicroCount() - start, 990000);
    EXPECT_EQ(IsSoundPlaying(sound), 0);
    EXPECT_EQ(EndLibrary(), 0);
    const std::vector<std::string> lines = LogLines(dir);
    ExpectLinesInOrder(lines, {"DirectSound の初期化は正常に終了しました", "DirectSound の終了処理は正常に終了しました"});
    EXPECT_FALSE(AnyLineHas(lines, "XAudio2 の初期化を行います"));
    EXPECT_FALSE(AnyLineHas(lines, "DirectSound の初期化を行います"));
}

TEST(SoundStart, DirectMusicMissingStartsOverWithoutIt)
{
    struct Case {
        const char* dll;
        const char* failure;
        const char* then;
    } const cases[] = {
        {"dmloader", "DirectMusicLoader8 オブジェクトの作成に失敗しました", "前バージョンでの初期化処理に移ります"},
        {"dmime", "DirectMusicPerformance オブジェクトの作成に失敗しました", nullptr},
        {"dmusic", "DirectMusic オブジェクトの取得に失敗しました", nullptr},
    };
    const char* const CASE_VARIABLE = "ZORVIK_DIRECTMUSIC_CASE";
    if (IsChildRun(CHILD_FLAG)) {
        char index[8] = "";
        GetEnvironmentVariableA(CASE_VARIABLE, index, sizeof(index));
        const Case& c = cases[atoi(index)];
        SetSoundUseDirectMusic(1);
        std::vector<std::string> expected = {"DirectSound8 の初期化を行います", c.failure};
        if (c.then != nullptr) expected.push_back(c.then);
        expected.insert(expected.end(), {"XAudio2 の初期化を行います", "XAudio2 の初期化は正常に終了しました",
                                         "DirectSound の終了処理は正常に終了しました"});
        ExpectLinesInOrder(StartPlayAndEnd(SOUND_DEVICE_XAUDIO2), expected);
        // Only a missing loader switches the setting off for the starts after.
        EXPECT_EQ(GetSoundUseDirectMusic(), c.then == nullptr ? 1 : 0);
        SetSoundUseDirectMusic(0);
        return;
    }
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        SCOPED_TRACE(cases[i].dll);
        ScopedDisabledDll hidden(cases[i].dll);
        SetEnvironmentVariableA(CASE_VARIABLE, std::to_string(i).c_str());
        EXPECT_EQ(RunSelfAsChild("SoundStart.DirectMusicMissingStartsOverWithoutIt", CHILD_FLAG), 0);
    }
    SetEnvironmentVariableA(CASE_VARIABLE, nullptr);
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
        ExpectCdFormat(d, SOUNDCONV_METHOD_ACM);
        // The decoder keeps the encoder's delay and padding: up to four 1152-sample frames more.
        EXPECT_NEAR(static_cast<double>(d.pcm.size() / 4), 44100.0, 4 * 1152.0);
        int shift = 0;
        EXPECT_GT(AlignedSnrDb(*c.reference, d.pcm, 2, 3000, &shift), c.minSnr) << "best shift " << shift;
    }
    // With the MP3 decoder and the filter graph off nothing else takes the file.
    EXPECT_EQ(Decode(ReadFileBytes(DataPath("tone.mp3")), SOUNDCONV_DISABLE_MP3 | SOUNDCONV_DISABLE_DSHOW).result, -1);
}

namespace {

// A codec of the test's own, added to the compression manager for this
// process: format tag 0x7A7A, one byte a frame of mono sound, decoded to
// 16-bit PCM (byte b to (b - 128) x 256). It counts the bytes it decodes,
// so a test sees how often the library has the manager decode a source.
const WORD COUNTING_TAG = 0x7A7A;
LONG CountingCodecBytes = 0;

// The driver messages and records of the manager's driver interface (not in
// the toolchain's headers).
const UINT DM_DRIVER_DETAILS = ACMDM_BASE + 10, DM_FORMATTAG_DETAILS = ACMDM_BASE + 25,
           DM_FORMAT_SUGGEST = ACMDM_BASE + 27, DM_STREAM_OPEN = ACMDM_BASE + 76, DM_STREAM_CLOSE = ACMDM_BASE + 77,
           DM_STREAM_SIZE = ACMDM_BASE + 78, DM_STREAM_CONVERT = ACMDM_BASE + 79;
struct DRV_STREAM_INSTANCE {
    DWORD cbStruct;
    WAVEFORMATEX* source;
    WAVEFORMATEX* destination;
    void* filter;
    DWORD_PTR callback, instance;
    DWORD openFlags, driverFlags;
    DWORD_PTR driver;
    HACMSTREAM stream;
};
struct DRV_STREAM_HEADER {
    DWORD cbStruct, status;
    DWORD_PTR user;
    BYTE* source;
    DWORD sourceLength, sourceUsed;
    DWORD_PTR sourceUser;
    BYTE* destination;
    DWORD destinationLength, destinationUsed;
};
struct DRV_FORMAT_SUGGEST {
    DWORD cbStruct, flags;
    WAVEFORMATEX* source;
    DWORD sourceSize;
    WAVEFORMATEX* destination;
    DWORD destinationSize;
};
struct DRV_STREAM_SIZE {
    DWORD cbStruct, flags, sourceLength, destinationLength;
};

void PcmOfCountingFormat(const WAVEFORMATEX* source, WAVEFORMATEX* pcm)
{
    pcm->wFormatTag = WAVE_FORMAT_PCM;
    pcm->nChannels = 1;
    pcm->nSamplesPerSec = source->nSamplesPerSec;
    pcm->wBitsPerSample = 16;
    pcm->nBlockAlign = 2;
    pcm->nAvgBytesPerSec = 2 * source->nSamplesPerSec;
}

LRESULT CALLBACK CountingCodec(DWORD_PTR, HACMDRIVER, UINT message, LPARAM first, LPARAM second)
{
    switch (message) {
    case DRV_LOAD: case DRV_FREE: case DRV_OPEN: case DRV_CLOSE: case DRV_ENABLE: case DRV_DISABLE: return 1;
    case DM_DRIVER_DETAILS: {
        ACMDRIVERDETAILSW* details = reinterpret_cast<ACMDRIVERDETAILSW*>(first);
        const DWORD size = details->cbStruct;
        memset(details, 0, size);
        details->cbStruct = size;
        details->fccType = ACMDRIVERDETAILS_FCCTYPE_AUDIOCODEC;
        details->fdwSupport = ACMDRIVERDETAILS_SUPPORTF_CODEC;
        details->cFormatTags = 2;
        return MMSYSERR_NOERROR;
    }
    case DM_FORMATTAG_DETAILS: {
        // Two tags: the codec's own and PCM, one standard format each.
        ACMFORMATTAGDETAILSW* details = reinterpret_cast<ACMFORMATTAGDETAILSW*>(first);
        DWORD index = details->dwFormatTagIndex;
        const DWORD query = static_cast<DWORD>(second) & ACM_FORMATTAGDETAILSF_QUERYMASK;
        if (query == ACM_FORMATTAGDETAILSF_FORMATTAG) {
            if (details->dwFormatTag == COUNTING_TAG) index = 0;
            else if (details->dwFormatTag == WAVE_FORMAT_PCM) index = 1;
            else return ACMERR_NOTPOSSIBLE;
        } else if (query == ACM_FORMATTAGDETAILSF_LARGESTSIZE) {
            index = 0;
        } else if (index > 1) {
            return ACMERR_NOTPOSSIBLE;
        }
        details->dwFormatTagIndex = index;
        details->dwFormatTag = index == 0 ? COUNTING_TAG : WAVE_FORMAT_PCM;
        details->cbFormatSize = sizeof(WAVEFORMATEX);
        details->fdwSupport = ACMDRIVERDETAILS_SUPPORTF_CODEC;
        details->cStandardFormats = 1;
        details->szFormatTag[0] = 0;
        return MMSYSERR_NOERROR;
    }
    case DM_FORMAT_SUGGEST: {
        DRV_FORMAT_SUGGEST* suggest = reinterpret_cast<DRV_FORMAT_SUGGEST*>(first);
        if (suggest->source->wFormatTag != COUNTING_TAG || suggest->destinationSize < sizeof(PCMWAVEFORMAT))
            return ACMERR_NOTPOSSIBLE;
        PcmOfCountingFormat(suggest->source, suggest->destination);
        return MMSYSERR_NOERROR;
    }
    case DM_STREAM_OPEN: {
        const DRV_STREAM_INSTANCE* s = reinterpret_cast<const DRV_STREAM_INSTANCE*>(first);
        return s->source->wFormatTag == COUNTING_TAG && s->destination->wFormatTag == WAVE_FORMAT_PCM &&
                       s->destination->wBitsPerSample == 16
                   ? MMSYSERR_NOERROR
                   : ACMERR_NOTPOSSIBLE;
    }
    case DM_STREAM_CLOSE: return MMSYSERR_NOERROR;
    case DM_STREAM_SIZE: {
        DRV_STREAM_SIZE* size = reinterpret_cast<DRV_STREAM_SIZE*>(second);
        if (size->flags & ACM_STREAMSIZEF_DESTINATION) size->sourceLength = size->destinationLength / 2;
        else size->destinationLength = size->sourceLength * 2;
        return MMSYSERR_NOERROR;
    }
    case DM_STREAM_CONVERT: {
        DRV_STREAM_HEADER* h = reinterpret_cast<DRV_STREAM_HEADER*>(second);
        const DWORD n = std::min(h->sourceLength, h->destinationLength / 2);
        for (DWORD i = 0; i < n; ++i) {
            const int16_t v = static_cast<int16_t>((h->source[i] - 128) * 256);
            memcpy(h->destination + 2 * i, &v, 2);
        }
        h->sourceUsed = n;
        h->destinationUsed = 2 * n;
        InterlockedExchangeAdd(&CountingCodecBytes, static_cast<LONG>(n));
        return MMSYSERR_NOERROR;
    }
    }
    return MMSYSERR_NOTSUPPORTED;
}

} // namespace

// A compression-manager source is decoded once: its set-up learns the length
// without decoding (here from the manager's own size), and a whole
// conversion decodes each byte one time.
TEST_F(SoundAcm, SourcesAreDecodedOnce)
{
    HACMDRIVERID driver = nullptr;
    ASSERT_EQ(acmDriverAddW(&driver, GetModuleHandleW(nullptr), reinterpret_cast<LPARAM>(CountingCodec), 0,
                            ACM_DRIVERADDF_FUNCTION | ACM_DRIVERADDF_LOCAL),
              0u);
    std::string data(20000, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(128 + 100 * sin(i * 0.05));
    auto le16 = [](uint32_t v) { return std::string{char(v & 255), char((v >> 8) & 255)}; };
    auto le32 = [&](uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); };
    const std::string fmt = le16(COUNTING_TAG) + le16(1) + le32(8000) + le32(8000) + le16(1) + le16(8) + le16(0);
    const std::string body = "WAVEfmt " + le32(18) + fmt + "data" + le32(static_cast<uint32_t>(data.size())) + data;
    const std::string file = "RIFF" + le32(static_cast<uint32_t>(body.size())) + body;
    FileStream stream;
    ASSERT_EQ(OpenMemoryToStream(&stream, file.data(), file.size()), 0);
    SOUNDCONV conv;
    CountingCodecBytes = 0;
    const int setup = SetupSoundConvert(&conv, &stream, nullptr);
    const LONG atSetup = CountingCodecBytes;
    if (setup == 0) {
        EXPECT_EQ(conv.method, SOUNDCONV_METHOD_ACM);
        SOUND_WAVEFORMAT format;
        void* pcm = nullptr;
        size_t size = 0;
        EXPECT_EQ(ConvertSoundAll(&conv, &format, &pcm, &size), 0);
        EXPECT_EQ(size, 2 * data.size());
        if (pcm != nullptr) EXPECT_EQ(static_cast<const int16_t*>(pcm)[100], (static_cast<unsigned char>(data[100]) - 128) * 256);
        ZR_FREE(pcm);
        TerminateSoundConvert(&conv);
    }
    CloseFileStream(&stream);
    acmDriverRemove(driver, 0);
    ASSERT_EQ(setup, 0);
    EXPECT_EQ(atSetup, 0);
    EXPECT_EQ(CountingCodecBytes, static_cast<LONG>(data.size()));
}

namespace {

// Read piece by piece, and again after a seek to seekTo, the file gives the
// bytes of whole.
void ExpectPiecewiseMatchesWhole(const std::string& file, const std::string& whole, int64_t seekTo)
{
    FileStream stream;
    ASSERT_EQ(OpenMemoryToStream(&stream, file.data(), file.size()), 0);
    SOUNDCONV conv;
    ASSERT_EQ(SetupSoundConvert(&conv, &stream, nullptr), 0);
    std::string pieces;
    char buffer[3001];
    for (size_t got; (got = ReadSoundConvert(&conv, buffer, sizeof(buffer))) > 0;) pieces.append(buffer, got);
    EXPECT_TRUE(pieces == whole);
    ASSERT_EQ(SeekSoundConvert(&conv, seekTo), 0);
    ASSERT_EQ(ReadSoundConvert(&conv, buffer, 3000), 3000u);
    EXPECT_TRUE(std::string(buffer, 3000) == whole.substr(static_cast<size_t>(seekTo), 3000));
    TerminateSoundConvert(&conv);
    CloseFileStream(&stream);
}

} // namespace

TEST_F(SoundAcm, PiecewiseMp3MatchesTheWhole)
{
    const std::string file = ReadFileBytes(DataPath("tone.mp3"));
    const Decoded whole = Decode(file);
    ASSERT_EQ(whole.result, 0);
    ExpectPiecewiseMatchesWhole(file, whole.pcm, 4 * 20000);
}

// ---- Filter graph --------------------------------------------------------------------------

// The filter graph is COM, which the library loads at its start with the
// other run-time libraries; these cases decode without a start.
class SoundMedia : public ::testing::Test {
protected:
    void SetUp() override { LoadPlatformLibraries(); }
    void TearDown() override { ReleasePlatformLibraries(); }
};

TEST_F(SoundMedia, FlacDecodesToTheSamplesItWasMadeFrom)
{
    const std::string file = ReadFileBytes(DataPath("tone.flac"));
    const std::string tone = PcmOf("tone16.wav");
    const Decoded d = Decode(file);
    ASSERT_EQ(d.result, 0);
    ExpectCdFormat(d, SOUNDCONV_METHOD_DSHOW);
    ASSERT_EQ(d.pcm.size(), tone.size());
    EXPECT_TRUE(d.pcm == tone);

    ExpectPiecewiseMatchesWhole(file, tone, 4 * 30000);

    // With its disable bit nothing reads FLAC.
    EXPECT_EQ(Decode(file, SOUNDCONV_DISABLE_DSHOW).result, -1);
}

TEST_F(SoundMedia, Mp3WithTheManagerDecoderOffGoesThroughTheGraph)
{
    InitSoundConvert();
    const Decoded d = Decode(ReadFileBytes(DataPath("tone.mp3")), SOUNDCONV_DISABLE_MP3);
    TermSoundConvert();
    ASSERT_EQ(d.result, 0);
    ExpectCdFormat(d, SOUNDCONV_METHOD_DSHOW);
    EXPECT_NEAR(static_cast<double>(d.pcm.size() / 4), 44100.0, 4 * 1152.0);
    int shift = 0;
    EXPECT_GT(AlignedSnrDb(PcmOf("tone_mp3_ref.wav"), d.pcm, 2, 3000, &shift), 25.0) << "best shift " << shift;
}

TEST_F(SoundMedia, CutFilesGiveWhatTheyHoldOrFailWithoutLeaks)
{
    const std::string flac = ReadFileBytes(DataPath("tone.flac"));
    const std::string mp3 = ReadFileBytes(DataPath("tone.mp3"));
    const std::string tone = PcmOf("tone16.wav");
    struct Case {
        const char* name;
        std::string file;
        int disableBits;
        int result;
    } const cases[] = {
        {"half a FLAC file", flac.substr(0, flac.size() / 2), 0, 0},
        {"a FLAC header only", flac.substr(0, 100), 0, -1},
        {"half an MP3 file", mp3.substr(0, mp3.size() / 2), SOUNDCONV_DISABLE_MP3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int blocks = GetAllocCount();
        const Decoded d = Decode(c.file, c.disableBits);
        EXPECT_EQ(GetAllocCount(), blocks);
        ASSERT_EQ(d.result, c.result);
        if (d.result != 0) continue;
        // Some of the sound, and for the lossless file its first samples exactly.
        EXPECT_EQ(d.method, SOUNDCONV_METHOD_DSHOW);
        EXPECT_GT(d.pcm.size(), tone.size() / 4);
        EXPECT_LT(d.pcm.size(), tone.size());
        if (c.disableBits == 0) EXPECT_TRUE(d.pcm == tone.substr(0, d.pcm.size()));
    }
}

TEST_F(SoundMedia, UnreadableAndUnsupportedDataAreLogged)
{
    ScopedStartDirectory dir;
    ChangeWindowMode(1);
    ASSERT_EQ(InitLibrary(), 0);
    const std::string junk = dir.File("junk.snd");
    FILE* out = fopen(junk.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    const std::string zeros(4000, '\0');
    fwrite(zeros.data(), 1, zeros.size(), out);
    fclose(out);
    EXPECT_EQ(LoadSoundToHandle(junk.c_str(), 1), -1);
    // 24-bit PCM left to the graph alone comes out of it as 24-bit PCM.
    EXPECT_EQ(Decode(ReadFileBytes(DataPath("tone24.wav")), SOUNDCONV_DISABLE_WAVE | SOUNDCONV_DISABLE_ACM).result, -1);
    EXPECT_EQ(EndLibrary(), 0);
    ExpectLinesInOrder(LogLines(dir), {"グラフの構築に失敗しました", "音声ファイルのＰＣＭへの変換に失敗しました",
                                       "右記の音声ファイルのロードに失敗しました_2：", "サポート外のオーディオフォーマットです。"});
}

// ---- Pausing with the application ----------------------------------------------------------

namespace {

struct DeviceState {
    int playing = 0;
    uint32_t position = 0;
};

// What the device does with a sound's first buffer (a stream sound's ring).
DeviceState DeviceStateOf(int sound)
{
    DeviceState state;
    SoundData* s = GetSoundRecord(sound);
    if (s == nullptr || s->buffers[0].device == nullptr) return state;
    const SOUND_BACKEND* device = GetSoundBackendInUse();
    state.playing = device->IsPlaying(s->buffers[0].device);
    device->GetPosition(s->buffers[0].device, &state.position);
    return state;
}

void PumpFor(int ms)
{
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < static_cast<DWORD>(ms) && PumpMessages() == 0) Sleep(5);
}

// A looped normal sound and a looped stream sound stop at the device while
// the window is inactive, keep their places, and play on when it is active.
void ExpectSoundsPauseWithTheWindow(int kind)
{
    ScopedStartDirectory dir;
    ChangeWindowMode(1);
    ASSERT_EQ(InitLibrary(), 0);
    ASSERT_EQ(GetSoundDeviceKind(), kind);
    const int normal = LoadSoundToHandle(DataPath("tone16.wav").c_str(), 1);
    SetCreateSoundDataType(1);
    const int stream = LoadSoundToHandle(DataPath("sweep.wav").c_str(), 1);
    SetCreateSoundDataType(0);
    ASSERT_NE(normal, -1);
    ASSERT_NE(stream, -1);
    ASSERT_EQ(PlaySoundHandle(normal, PLAYMODE_REPEAT, 1), 0);
    ASSERT_EQ(PlaySoundHandle(stream, PLAYMODE_REPEAT, 1), 0);
    PumpFor(300);
    HWND window = WindowRecord.Window;

    SendMessageA(window, WM_ACTIVATE, WA_INACTIVE, 0);
    ASSERT_EQ(WindowRecord.Active, 0);
    const DeviceState normalPaused = DeviceStateOf(normal), streamPaused = DeviceStateOf(stream);
    EXPECT_EQ(normalPaused.playing, 0);
    EXPECT_EQ(streamPaused.playing, 0);
    // Paused, not stopped: the program still sees both playing.
    EXPECT_EQ(IsSoundPlaying(normal), 1);
    EXPECT_EQ(IsSoundPlaying(stream), 1);
    Sleep(400);
    EXPECT_EQ(DeviceStateOf(normal).position, normalPaused.position);
    EXPECT_EQ(DeviceStateOf(stream).position, streamPaused.position);

    SendMessageA(window, WM_ACTIVATE, WA_ACTIVE, 0);
    ASSERT_EQ(WindowRecord.Active, 1);
    EXPECT_EQ(DeviceStateOf(normal).playing, 1);
    EXPECT_EQ(DeviceStateOf(stream).playing, 1);
    // More than the stream's one-second ring: it is refilled after the pause too.
    PumpFor(1500);
    EXPECT_EQ(DeviceStateOf(normal).playing, 1);
    EXPECT_NE(DeviceStateOf(normal).position, normalPaused.position);
    EXPECT_EQ(DeviceStateOf(stream).playing, 1);
    EXPECT_EQ(IsSoundPlaying(stream), 1);

    // Allowed to run in the background, an inactive window leaves them playing.
    SetRunInBackground(1);
    SendMessageA(window, WM_ACTIVATE, WA_INACTIVE, 0);
    EXPECT_EQ(DeviceStateOf(normal).playing, 1);
    EXPECT_EQ(DeviceStateOf(stream).playing, 1);
    SendMessageA(window, WM_ACTIVATE, WA_ACTIVE, 0);
    SetRunInBackground(0);
    EXPECT_EQ(EndLibrary(), 0);
}

} // namespace

TEST(SoundActivation, XAudio2SoundsPauseWhileTheWindowIsInactive)
{
    ExpectSoundsPauseWithTheWindow(SOUND_DEVICE_XAUDIO2);
}

TEST(SoundActivation, DirectSoundSoundsPauseWhileTheWindowIsInactive)
{
    if (IsChildRun(CHILD_FLAG)) {
        ExpectSoundsPauseWithTheWindow(SOUND_DEVICE_DIRECTSOUND);
        return;
    }
    ScopedDisabledDll a("xaudio2_8"), b("xaudio2_7"), c("xaudio2_6");
    EXPECT_EQ(RunSelfAsChild("SoundActivation.DirectSoundSoundsPauseWhileTheWindowIsInactive", CHILD_FLAG), 0);
}

// ---- What the device plays -------------------------------------------------------------------
// A child process plays a scenario into an ALSA file sink of its own; the
// parent reads the capture (32-bit float stereo at 44.1 kHz, what Wine's
// mixer hands ALSA) and compares it with the PCM that had to come out.

namespace {

const char* const CAPTURE_FLAG = "ZORVIK_SOUND_CAPTURE";
const char* const SCENARIO_VARIABLE = "ZORVIK_SOUND_SCENARIO";
const char* const CAPTURE_FILE_VARIABLE = "ZORVIK_SOUND_CAPTURE_FILE";

enum { BACKEND_XAUDIO2 = 0, BACKEND_DIRECTSOUND = 1 };

// The rate the system mixes at: DirectSound's output reaches ALSA at it,
// while XAudio2 opens the device at its mastering voice's rate.
int DeviceMixRate()
{
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    int rate = 0;
    IMMDeviceEnumerator* enumerator = nullptr;
    IMMDevice* device = nullptr;
    IAudioClient* client = nullptr;
    WAVEFORMATEX* format = nullptr;
    if (SUCCEEDED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_INPROC_SERVER,
                                   __uuidof(IMMDeviceEnumerator), reinterpret_cast<void**>(&enumerator))) &&
        SUCCEEDED(enumerator->GetDefaultAudioEndpoint(eRender, eConsole, &device)) &&
        SUCCEEDED(device->Activate(__uuidof(IAudioClient), CLSCTX_INPROC_SERVER, nullptr, reinterpret_cast<void**>(&client))) &&
        SUCCEEDED(client->GetMixFormat(&format))) {
        rate = static_cast<int>(format->nSamplesPerSec);
        CoTaskMemFree(format);
    }
    if (client != nullptr) client->Release();
    if (device != nullptr) device->Release();
    if (enumerator != nullptr) enumerator->Release();
    return rate;
}

// Captured stereo frames brought to 44.1 kHz: linear interpolation starting
// phase capture frames in.
std::vector<float> At44k(const std::vector<float>& raw, int rate, double phase)
{
    if (rate == 44100) return raw;
    const double step = rate / 44100.0;
    const size_t frames = raw.size() / 2;
    std::vector<float> out;
    out.reserve(static_cast<size_t>(frames / step) * 2 + 2);
    for (double t = phase; t + 1 < frames; t += step) {
        const size_t i = static_cast<size_t>(t);
        const float f = static_cast<float>(t - i);
        for (int ch = 0; ch < 2; ++ch) out.push_back(raw[2 * i + ch] * (1 - f) + raw[2 * i + 2 + ch] * f);
    }
    return out;
}

std::vector<float> ReadCapture(const std::string& path, int rate)
{
    const std::string bytes = ReadFileBytes(path);
    std::vector<float> samples(bytes.size() / 4);
    memcpy(samples.data(), bytes.data(), samples.size() * 4);
    return At44k(samples, rate, 0.0);
}

std::string WindowsPathOf(const std::string& unixPath)
{
    std::string path = "Z:" + unixPath;
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

// The paced sink (tests/data/paced-sink.py) started on a FIFO of its own;
// false when it did not come up.
bool StartPacedSink(const std::string& fifoUnix, const std::string& outUnix, int bytesPerSecond)
{
    // Raised above the test run so that it wakes on time on a loaded machine
    // (without the right to, nice runs it as it is).
    const std::string command = "/usr/bin/nice -n -15 /usr/bin/python3 " + std::string(ZORVIK_TEST_DATA_SOURCE) +
                                "/paced-sink.py " + fifoUnix + " " + outUnix + " " + std::to_string(bytesPerSecond);
    if (!StartUnixProgram(command)) return false;
    // The capture file appears once the FIFO is there (Wine does not show a FIFO).
    const std::string out = WindowsPathOf(outUnix);
    for (int i = 0; i < 500; ++i, Sleep(10))
        if (GetFileAttributesA(out.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    return false;
}

// Runs the scenario in a child on the back end; the captured samples. The
// sink's configuration (ALSA_CONFIG_PATH, set for the whole test run) is
// pointed at a capture file of the scenario's own while the child runs: a
// child started from here keeps the environment the run began with.
// nativeRate not null: the samples stay at the device's rate, given there.
std::vector<float> CaptureScenario(const std::string& scenario, int backend, int* nativeRate = nullptr,
                                   bool paced = false)
{
    char confUnix[1024] = "";
    if (GetEnvironmentVariableA("ALSA_CONFIG_PATH", confUnix, sizeof(confUnix)) == 0) {
        ADD_FAILURE() << "ALSA_CONFIG_PATH names no sink configuration";
        return {};
    }
    const std::string confPath = WindowsPathOf(confUnix);
    const std::string saved = ReadFileBytes(confPath);
    const std::string rawUnix = std::string(ZORVIK_SOUND_DATA) + "/capture-" + scenario + (backend ? "-ds" : "-xa") + ".raw";
    // Paced: the device writes into the sink's FIFO, which takes the samples
    // in real time and writes them to the capture file.
    const std::string fifoUnix = rawUnix + ".fifo";
    const std::string conf = "</usr/share/alsa/alsa.conf>\npcm.!default { type file; slave.pcm \"null\"; file \"" +
                             (paced ? fifoUnix : rawUnix) + "\"; format \"raw\" }\n";
    auto writeConf = [&confPath](const std::string& text) {
        FILE* f = fopen(confPath.c_str(), "wb");
        if (f == nullptr) return;
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
    };
    DeleteFileA(WindowsPathOf(rawUnix).c_str());
    const int deviceRate = backend == BACKEND_DIRECTSOUND ? DeviceMixRate() : 44100;
    if (paced && !StartPacedSink(fifoUnix, rawUnix, deviceRate * 8)) {
        ADD_FAILURE() << "the paced sink did not start";
        return {};
    }
    writeConf(conf);
    SetEnvironmentVariableA(SCENARIO_VARIABLE, scenario.c_str());
    SetEnvironmentVariableA(CAPTURE_FILE_VARIABLE, WindowsPathOf(rawUnix).c_str());
    int code;
    if (backend == BACKEND_DIRECTSOUND) {
        ScopedDisabledDll a("xaudio2_8"), b("xaudio2_7"), c("xaudio2_6");
        code = RunSelfAsChild("SoundCaptureChild.Run", CAPTURE_FLAG);
    } else {
        code = RunSelfAsChild("SoundCaptureChild.Run", CAPTURE_FLAG);
    }
    SetEnvironmentVariableA(SCENARIO_VARIABLE, nullptr);
    SetEnvironmentVariableA(CAPTURE_FILE_VARIABLE, nullptr);
    writeConf(saved);
    EXPECT_EQ(code, 0) << scenario;
    // The sink ends (and marks its end) a few seconds after the last sample.
    for (int i = 0; paced && i < 1000 && GetFileAttributesA(WindowsPathOf(rawUnix + ".done").c_str()) == INVALID_FILE_ATTRIBUTES; ++i)
        Sleep(10);
    const int rate = deviceRate;
    EXPECT_NE(rate, 0);
    if (nativeRate != nullptr) *nativeRate = rate;
    return ReadCapture(WindowsPathOf(rawUnix), nativeRate != nullptr ? 44100 : rate);
}

// Stereo frames as floats from 16-bit PCM.
std::vector<float> FloatsOf(const std::string& pcm16)
{
    std::vector<float> out(pcm16.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) {
        int16_t v;
        memcpy(&v, pcm16.data() + 2 * i, 2);
        out[i] = v / 32768.0f;
    }
    return out;
}

size_t FirstSound(const std::vector<float>& s, size_t from = 0, float threshold = 0.0f)
{
    for (size_t i = from; i < s.size(); ++i)
        if (fabsf(s[i]) > threshold) return i & ~size_t(1);
    return s.size();
}

// Largest difference between the capture at offset and the expected frames.
float MaxDifference(const std::vector<float>& capture, size_t offset, const std::vector<float>& expected)
{
    if (offset + expected.size() > capture.size()) return 1e9f;
    float worst = 0;
    for (size_t i = 0; i < expected.size(); ++i) worst = std::max(worst, fabsf(capture[offset + i] - expected[i]));
    return worst;
}

double SnrAt(const std::vector<float>& capture, size_t offset, const std::vector<float>& expected)
{
    if (offset + expected.size() > capture.size()) return -1e9;
    double signal = 0, noise = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        signal += double(expected[i]) * expected[i];
        const double e = double(capture[offset + i]) - expected[i];
        noise += e * e;
    }
    return 10 * log10(signal / (noise + 1e-20));
}

// The capture offset where expected fits best near its first sound.
size_t AlignTo(const std::vector<float>& capture, const std::vector<float>& expected)
{
    const size_t c = FirstSound(capture), e = FirstSound(expected);
    if (c == capture.size() || e == expected.size() || c < e) return capture.size();
    size_t best = c - e;
    float bestDiff = 1e9f;
    for (long d = -8; d <= 8; d += 2) {
        const long at = static_cast<long>(c - e) + d;
        if (at < 0) continue;
        const float diff = -static_cast<float>(SnrAt(capture, static_cast<size_t>(at), std::vector<float>(expected.begin(), expected.begin() + std::min<size_t>(expected.size(), 8820))));
        if (diff < bestDiff) {
            bestDiff = diff;
            best = static_cast<size_t>(at);
        }
    }
    return best;
}

const float LSB = 1.0f / 32768;

// Amplitude of a frequency in the left channel over frames from a stereo
// 44.1 kHz capture (the Goertzel filter).
double ToneAmplitude(const std::vector<float>& capture, size_t from, size_t frames, double frequency)
{
    const double w = 2 * 3.14159265358979 * frequency / 44100, coefficient = 2 * cos(w);
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i < frames; ++i) {
        const double s0 = capture[from + 2 * i] + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    return 2 * sqrt(power) / frames;
}

int ScenarioPlayBlocking(const char* file)
{
    const int sound = LoadSoundToHandle(DataPath(file).c_str(), 1);
    if (sound == -1) return -1;
    return PlaySoundHandle(sound, PLAYMODE_BLOCKING, 1);
}

// Pumps for about ms milliseconds in frames of frameMs (a program's frame rate).
void RunFrames(int ms, int frameMs)
{
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < static_cast<DWORD>(ms) && PumpMessages() == 0) Sleep(frameMs);
}

void WaitWhilePlaying(int sound, int limitMs)
{
    const DWORD start = GetTickCount();
    while (IsSoundPlaying(sound) == 1 && GetTickCount() - start < static_cast<DWORD>(limitMs) && PumpMessages() == 0)
        Sleep(5);
}

const int MARKER_PLAYS = 5;
const int PAN_CASES[] = {-10000, -600, 0, 600, 10000};

// Plays a marker sound, then the movie whose track clicks at every tenth
// frame; at the marker's start and at each present it notes how far the
// device has played (the capture file's size) and the frame on the screen,
// one "bytes frame" line each, into the capture file's name plus ".frames".
int ScenarioMovieSync()
{
    char capture[MAX_PATH] = "";
    if (GetEnvironmentVariableA(CAPTURE_FILE_VARIABLE, capture, sizeof(capture)) == 0) return -1;
    auto playedBytes = [&capture]() -> long long {
        WIN32_FILE_ATTRIBUTE_DATA info;
        return GetFileAttributesExA(capture, GetFileExInfoStandard, &info) ? info.nFileSizeLow : -1;
    };
    // First the output path's own delay: a plain sound started at known
    // points of the capture (lines of frame -1), a few times, as the delay
    // varies with where the device's mixing period stands.
    const int marker = LoadSoundToHandle(DataPath("mix3k.wav").c_str(), 1);
    if (marker == -1) return -1;
    std::string lines;
    for (int i = 0; i < MARKER_PLAYS; ++i) {
        lines += std::to_string(playedBytes()) + " -1\n";
        if (PlaySoundHandle(marker, PLAYMODE_BLOCKING, 1) != 0) return -1;
        Sleep(150 + 37 * i);
    }
    const int graph = LoadImageToGraph(WindowsPathOf(std::string(ZORVIK_MOVIE_DATA_DIR) + "/movie-sync.ogv").c_str(), 0);
    if (graph == -1) return -1;
    SelectDrawScreen(DRAWTARGET_BACK);
    if (PlayMovieGraph(graph, 0) != 0) return -1;
    const DWORD start = GetTickCount();
    while (IsMovieGraphPlaying(graph) == 1 && GetTickCount() - start < 10000 && PumpMessages() == 0) {
        ClearDrawArea();
        // How far the sound is as the draw picks the picture; the picture
        // stays on the screen while it is read back.
        const long long bytes = playedBytes();
        DrawGraphAt(0, 0, graph, 0);
        FlipScreen();
        ZorvikTest::SettleWindow();
        const int frame = ReadMovieFrameCounter(ZorvikTest::CaptureClientArea(WindowRecord.Window, 320, 240), 320);
        lines += std::to_string(bytes) + " " + std::to_string(frame) + "\n";
    }
    FILE* f = fopen((std::string(capture) + ".frames").c_str(), "wb");
    if (f == nullptr) return -1;
    fwrite(lines.data(), 1, lines.size(), f);
    fclose(f);
    return IsMovieGraphPlaying(graph) == 0 ? 0 : -1;
}

// A Theora movie with a 3 s, 440 Hz Vorbis track, played through its graph
// at a volume; tagged: with bytes after its last page. A marker follows a
// movie played below full volume.
int ScenarioMovie(bool tagged, int volume)
{
    std::string path = WindowsPathOf(std::string(ZORVIK_MOVIE_DATA_DIR) + "/movie-pattern.ogv");
    if (tagged) {
        const std::string bytes = ReadFileBytes(path) + "TAG" + std::string(125, 'x');
        FILE* f = fopen("tagged.ogv", "wb");
        if (f == nullptr) return -1;
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
        path = "tagged.ogv";
    }
    const int graph = LoadImageToGraph(path.c_str(), 0);
    if (graph == -1 || (volume != 0 && SetMovieGraphVolume(graph, volume) != 0)) return -1;
    SelectDrawScreen(DRAWTARGET_BACK);
    if (PlayMovieGraph(graph, 0) != 0) return -1;
    const DWORD start = GetTickCount();
    while (IsMovieGraphPlaying(graph) == 1 && GetTickCount() - start < 8000 && PumpMessages() == 0) {
        ClearDrawArea();
        DrawGraphAt(0, 0, graph, 0);
        FlipScreen();
    }
    if (IsMovieGraphPlaying(graph) != 0) return -1;
    return volume != 0 ? ScenarioPlayBlocking("mix3k.wav") : 0;
}

// Integer samples: the device's start may lower the floating-point precision.
int Triangle(int i, int period, int amplitude)
{
    const int phase = i % period;
    return phase < period / 2 ? -amplitude + 4 * amplitude * phase / period : 3 * amplitude - 4 * amplitude * phase / period;
}

int RunScenario(const std::string& name)
{
    if (name == "wave16") return ScenarioPlayBlocking("tone16.wav");
    if (name == "wave8") return ScenarioPlayBlocking("tone8.wav");
    if (name == "wavefloat") return ScenarioPlayBlocking("tonefloat.wav");
    if (name == "ogg") return ScenarioPlayBlocking("tone.ogg");
    if (name == "mp3") return ScenarioPlayBlocking("tone.mp3");
    if (name == "flac") return ScenarioPlayBlocking("tone.flac");
    if (name == "silent" || name == "left") {
        const int sound = LoadSoundToHandle(DataPath("tone16.wav").c_str(), 1);
        if (sound == -1) return -1;
        if (name == "silent") SetSoundVolume(sound, -10000);
        else SetSoundPan(sound, -10000);
        // A marker after it shows that the capture ran on.
        const int marker = LoadSoundToHandle(DataPath("mix3k.wav").c_str(), 1);
        if (PlaySoundHandle(sound, PLAYMODE_BLOCKING, 1) != 0) return -1;
        return PlaySoundHandle(marker, PLAYMODE_BLOCKING, 1);
    }
    if (name == "mix") {
        const int a = LoadSoundToHandle(DataPath("tone16.wav").c_str(), 1);
        const int b = LoadSoundToHandle(DataPath("mix3k.wav").c_str(), 1);
        if (a == -1 || b == -1 || PlaySoundHandle(a, PLAYMODE_BACKGROUND, 1) != 0) return -1;
        Sleep(30);
        if (PlaySoundHandle(b, PLAYMODE_BACKGROUND, 1) != 0) return -1;
        WaitWhilePlaying(a, 5000);
        return 0;
    }
    if (name == "loop") {
        const int sound = LoadSoundToHandle(DataPath("loop.wav").c_str(), 1);
        if (sound == -1 || PlaySoundHandle(sound, PLAYMODE_REPEAT, 1) != 0) return -1;
        RunFrames(600, 16);
        return StopSoundHandle(sound);
    }
    if (name == "stall") {
        SetCreateSoundDataType(1);
        const int sound = LoadSoundToHandle(DataPath("sweep.wav").c_str(), 1);
        if (sound == -1 || PlaySoundHandle(sound, PLAYMODE_BACKGROUND, 1) != 0) return -1;
        // The game loop stalls for 200 ms every few frames; the service thread refills.
        const DWORD start = GetTickCount();
        for (int frame = 0; IsSoundPlaying(sound) == 1 && GetTickCount() - start < 10000; ++frame) {
            if (PumpMessages() != 0) break;
            Sleep(frame % 4 == 3 ? 200 : 16);
        }
        return IsSoundPlaying(sound) == 0 ? 0 : -1;
    }
    if (name == "pans") {
        // Each pan of PAN_CASES for the mono tone, then for the stereo pair,
        // a second each, with 300 ms of silence between.
        for (const char* file : {"mono.wav", "tone16.wav"}) {
            const int sound = LoadSoundToHandle(DataPath(file).c_str(), 1);
            if (sound == -1) return -1;
            for (int pan : PAN_CASES) {
                if (SetSoundPan(sound, pan) != 0 || PlaySoundHandle(sound, PLAYMODE_BLOCKING, 1) != 0) return -1;
                Sleep(300);
            }
        }
        return 0;
    }
    if (name == "resume") {
        // The sweep streams for a second, the window is inactive for half a
        // second (the sound pauses), then active again until the sweep ends.
        SetCreateSoundDataType(1);
        const int sound = LoadSoundToHandle(DataPath("sweep.wav").c_str(), 1);
        if (sound == -1 || PlaySoundHandle(sound, PLAYMODE_BACKGROUND, 1) != 0) return -1;
        RunFrames(1000, 16);
        SendMessageA(WindowRecord.Window, WM_ACTIVATE, WA_INACTIVE, 0);
        Sleep(500);
        SendMessageA(WindowRecord.Window, WM_ACTIVATE, WA_ACTIVE, 0);
        WaitWhilePlaying(sound, 10000);
        return IsSoundPlaying(sound) == 0 ? 0 : -1;
    }
    if (name == "rate22050") return ScenarioPlayBlocking("tone16.wav");
    if (name == "simulated") {
        if (GetSoundDeviceKind() != SOUND_DEVICE_SIMULATED) return -1;
        return ScenarioPlayBlocking("tone16.wav");
    }
    if (name == "doppler3d" || name == "doppler3dscaled") {
        // A 440 Hz tone ten units ahead, coming at the listener at 100 units a second.
        SetCreate3DSoundFlag(1);
        const int sound = LoadSoundToHandle(DataPath("mono.wav").c_str(), 1);
        SetCreate3DSoundFlag(0);
        if (sound == -1 || SetSound3DRadius(sound, 1000) != 0 || SetSound3DPosition(sound, SOUND_VECTOR{0, 0, 10}) != 0 ||
            SetSound3DVelocity(sound, SOUND_VECTOR{0, 0, -100}) != 0)
            return -1;
        return PlaySoundHandle(sound, PLAYMODE_BLOCKING, 1);
    }
    if (name == "streamwhileload") {
        // The sweep streams while the game loads another stream whose decoder
        // takes seconds to set up (an MP3 through the filter graph).
        SetCreateSoundDataType(1);
        const int sound = LoadSoundToHandle(DataPath("sweep.wav").c_str(), 1);
        if (sound == -1 || PlaySoundHandle(sound, PLAYMODE_BACKGROUND, 1) != 0) return -1;
        RunFrames(300, 16);
        GetSoundLoadSettings()->disableBits = SOUNDCONV_DISABLE_MP3;
        const int other = LoadSoundToHandle(DataPath("long.mp3").c_str(), 1);
        GetSoundLoadSettings()->disableBits = 0;
        if (other == -1) return -1;
        WaitWhilePlaying(sound, 10000);
        return IsSoundPlaying(sound) == 0 ? 0 : -1;
    }
    if (name == "streamloop1" || name == "streamloop50") {
        SetCreateSoundDataType(1);
        const int sound = LoadSoundToHandle(DataPath("loop.wav").c_str(), 1);
        if (sound == -1 || PlaySoundHandle(sound, PLAYMODE_REPEAT, 1) != 0) return -1;
        RunFrames(600, name == "streamloop1" ? 1 : 50);
        return StopSoundHandle(sound);
    }
    if (name == "moviesync") return ScenarioMovieSync();
    if (name == "left3d" || name == "reverb3d" || name == "dry3d") {
        SetCreate3DSoundFlag(1);
        const int sound = LoadSoundToHandle(DataPath(name == "left3d" ? "mono.wav" : "burst.wav").c_str(), 1);
        SetCreate3DSoundFlag(0);
        if (sound == -1 || SetSound3DRadius(sound, 10) != 0) return -1;
        // Two units to the left of a listener that looks along +z.
        if (SetSound3DPosition(sound, SOUND_VECTOR{-2, 0, 0}) != 0) return -1;
        if (name == "reverb3d" && SetSound3DReverbPreset(sound, SOUND3D_REVERB_CAVE) != 0) return -1;
        if (PlaySoundHandle(sound, PLAYMODE_BLOCKING, 1) != 0) return -1;
        // The room's tail goes on after the sound's own end.
        RunFrames(name == "left3d" ? 100 : 1500, 16);
        return 0;
    }
    if (name == "softplayer") {
        // Samples written by the program: 0.5 s of triangle waves, about 1 kHz
        // on the left and 300 Hz on the right.
        const int soft = MakeSoftSound(2, 16, 44100, 22050);
        if (soft == -1) return -1;
        for (int i = 0; i < 22050; ++i) WriteSoftSoundData(soft, i, Triangle(i, 44, 12000), Triangle(i, 147, 8000));
        const int player = MakeSoftSoundPlayer(2, 16, 44100);
        if (player == -1 || AddSoftSoundToPlayer(player, soft) != 0 || StartSoftSoundPlayer(player) != 0) return -1;
        RunFrames(1500, 16);
        return StopSoftSoundPlayer(player);
    }
    if (name == "movie") return ScenarioMovie(false, 0);
    if (name == "movietagged") return ScenarioMovie(true, 0);
    if (name == "moviequiet") return ScenarioMovie(false, -600);
    if (name == "moviesilent") return ScenarioMovie(false, -10000);
    return -1;
}

// A looped capture repeats with the loop's period exactly at every seam,
// from its first sound to the stop (the silence at its end), and ran for
// minPeriods at least. The last frames before the stop are left out: the
// device may end inside its mixing period.
void ExpectPeriodic(const std::vector<float>& capture, size_t periodFrames, size_t minPeriods, float tolerance)
{
    const size_t start = FirstSound(capture);
    ASSERT_LT(start, capture.size());
    size_t end = capture.size();
    while (end > start && capture[end - 1] == 0.0f) --end;
    const size_t period = 2 * periodFrames, margin = 2 * 64;
    ASSERT_GE(end - start, minPeriods * period + margin) << "the loop ran " << (end - start) / 2 << " frames";
    float worst = 0;
    size_t worstAt = start;
    for (size_t i = start + period; i + margin < end; ++i) {
        const float diff = fabsf(capture[i] - capture[i - period]);
        if (diff > worst) {
            worst = diff;
            worstAt = i;
        }
    }
    EXPECT_LE(worst, tolerance) << "at frame " << (worstAt - start) / 2 << " of " << (end - start) / 2 << ", period "
                                << periodFrames;
}

// A 440 Hz loop of 0.1 s played six times, with a 5 ms gap at its fourth seam.
std::vector<float> LoopWithAGap()
{
    std::vector<float> capture(2 * 1000, 0.0f);
    for (int p = 0; p < 6; ++p) {
        if (p == 4) capture.insert(capture.end(), 2 * 220, 0.0f);
        for (int i = 0; i < 4410; ++i) {
            const float v = 0.5f * static_cast<float>(sin(2 * 3.14159265358979 * 440 * i / 44100));
            capture.insert(capture.end(), {v, v});
        }
    }
    capture.insert(capture.end(), 2 * 2000, 0.0f);
    return capture;
}

// On XAudio2 the capture is the PCM itself (its mixer works in 32-bit float
// at the sound's rate). DirectSound's mixer resamples to the device's rate:
// there the capture, brought back to 44.1 kHz, must come within a signal to
// error ratio of the PCM.
class SoundCapture : public ::testing::TestWithParam<int> {
protected:
    bool Exact() const { return GetParam() == BACKEND_XAUDIO2; }

    // Checks that the capture from its first sound above threshold plays
    // expected. On DirectSound Wine's mixer also drops up to about 20 ms of a
    // sound's head, so the fit may start up to 50 ms into expected there.
    void ExpectPlayed(const std::vector<float>& capture, const std::vector<float>& expected, float lsbs = 1,
                      float threshold = 0)
    {
        if (Exact()) {
            const size_t c = FirstSound(capture, 0, threshold), e = FirstSound(expected, 0, threshold);
            ASSERT_LT(c, capture.size());
            ASSERT_GE(c, e);
            EXPECT_LE(MaxDifference(capture, c - e, expected), lsbs * LSB);
            return;
        }
        // The fit is to whole 44.1 kHz frames of a resampled capture, which
        // for a 4 kHz tone leaves some 15-25 dB; a gap or a repeat shifts
        // everything after it and drops the ratio below 3 dB.
        EXPECT_GT(BestHeadlessFit(capture, expected, threshold), 12.0);
    }

    static double BestHeadlessFit(const std::vector<float>& capture, const std::vector<float>& expected, float threshold)
    {
        const size_t c = FirstSound(capture, 0, threshold);
        if (c >= capture.size()) return -1e9;
        double best = -1e9;
        size_t bestHead = 0, bestAt = c;
        const size_t probe = 2 * 4410;
        for (size_t head = 0; head + probe < expected.size() && head < 2 * 2205; head += 2) {
            const std::vector<float> part(expected.begin() + head, expected.begin() + head + probe);
            for (size_t at = c >= 2 ? c - 2 : c; at <= c + 2; at += 2) {
                const double snr = SnrAt(capture, at, part);
                if (snr > best) {
                    best = snr;
                    bestHead = head;
                    bestAt = at;
                }
            }
        }
        const size_t length = std::min(expected.size() - bestHead, capture.size() - bestAt);
        return SnrAt(capture, bestAt, std::vector<float>(expected.begin() + bestHead, expected.begin() + bestHead + length));
    }

    // A looped 0.1 s repeats exactly at the device's own rate.
    void ExpectLoopSeamless(const std::string& scenario)
    {
        int rate = 0;
        const std::vector<float> capture = CaptureScenario(scenario, GetParam(), &rate);
        ASSERT_EQ(rate % 10, 0);
#if defined(_WIN64)
        // 64-bit Wine's DirectSound resampler, working in single-precision SSE
        // where the 32-bit one keeps x87 precision, repeats a period of the
        // same input to about a quarter of a 16-bit step (8.2e-6 seen); a seam
        // shifts whole samples, far more than half a step.
        const float tolerance = Exact() ? 1e-6f : LSB / 2;
#else
        const float tolerance = 1e-6f;
#endif
        ExpectPeriodic(capture, static_cast<size_t>(rate / 10), 3, tolerance);
    }
};

} // namespace

TEST(SoundCaptureChild, Run)
{
    if (!IsChildRun(CAPTURE_FLAG)) GTEST_SKIP() << "run by the SoundCapture tests";
    char scenario[64] = "";
    GetEnvironmentVariableA(SCENARIO_VARIABLE, scenario, sizeof(scenario));
    ScopedStartDirectory dir;
    ChangeWindowMode(1);
    // The device settings these scenarios are about, before the start reads them.
    if (strcmp(scenario, "doppler3dscaled") == 0) ASSERT_EQ(SetSound3DDistanceScale(10.0f), 0);
    if (strcmp(scenario, "rate22050") == 0) ASSERT_EQ(SetSoundOutputRate(22050), 0);
    SetSoundSimulatedPlayback(strcmp(scenario, "simulated") == 0);
    ASSERT_EQ(InitLibrary(), 0);
    ASSERT_NE(GetSoundDeviceKind(), 0);
    EXPECT_EQ(SetSoundOutputRate(48000), -1); // not while the device runs
    EXPECT_EQ(RunScenario(scenario), 0) << scenario;
    // A sound's end leaves the device's mixer with its last period still to
    // write out: let it reach the capture before the device closes.
    Sleep(300);
    EXPECT_EQ(EndLibrary(), 0);
}

TEST_P(SoundCapture, MovieSoundTrackComesOut)
{
    // Bytes after the movie's last page (a tag) once cost it its track.
    for (const char* scenario : {"movie", "movietagged"}) {
        SCOPED_TRACE(scenario);
        const std::vector<float> capture = CaptureScenario(scenario, GetParam());
        const size_t first = FirstSound(capture, 0, 0.01f);
        ASSERT_LT(first, capture.size());
        size_t last = capture.size();
        while (last > first && fabsf(capture[last - 1]) <= 0.01f) --last;
        // The whole three seconds of the track, and its tone (ffmpeg's sine at 1/8).
        EXPECT_NEAR((last - first) / 2 / 44100.0, 3.0, 0.15);
        EXPECT_NEAR(ToneAmplitude(capture, first + 2 * 22050, 4410, 440), 0.125, 0.02);
        EXPECT_LT(ToneAmplitude(capture, first + 2 * 22050, 4410, 1000), 0.01);
    }
}

// The movie's volume as it comes out: -600 halves the tone's amplitude
// (10^(-6/20)), -10000 silences it, so the first sound is the marker after it.
TEST_P(SoundCapture, MovieVolumeComesOut)
{
    const std::vector<float> quiet = CaptureScenario("moviequiet", GetParam());
    const size_t first = FirstSound(quiet, 0, 0.01f);
    ASSERT_LT(first + 2 * 30000, quiet.size());
    EXPECT_NEAR(ToneAmplitude(quiet, first + 2 * 22050, 4410, 440), 0.125 * pow(10.0, -6.0 / 20), 0.01);
    const std::vector<float> marker = FloatsOf(PcmOf("mix3k.wav"));
    ExpectPlayed(CaptureScenario("moviesilent", GetParam()), marker, 1, LSB / 2);
}

// While a movie plays, the frame on the screen and the sound coming out of
// the device stay within a frame of each other: the clicks of the track mark
// its time in the capture, and the capture's size at each present tells
// which part of the track the device had played by then.
TEST_P(SoundCapture, MovieSoundAndPictureStayWithinAFrame)
{
    const int MOVIE_FPS = 30, MOVIE_FRAMES = 90;
    int rate = 0;
    const std::vector<float> capture = CaptureScenario("moviesync", GetParam(), &rate, true);
    ASSERT_GT(rate, 0);
    // Click onsets (left channel) at the device's rate: every 10 frames of 30 a second.
    std::vector<size_t> clicks;
    size_t quietSince = 0;
    for (size_t i = 0; i < capture.size(); i += 2) {
        if (fabsf(capture[i]) < 0.05f) continue;
        if (clicks.empty() || i / 2 - quietSince > static_cast<size_t>(rate / 20)) clicks.push_back(i / 2);
        quietSince = i / 2;
    }
    // The markers, then the movie's nine clicks, a third of a second apart.
    ASSERT_EQ(clicks.size(), MARKER_PLAYS + 9u);
    const std::vector<size_t> markerOnsets(clicks.begin(), clicks.begin() + MARKER_PLAYS);
    clicks.erase(clicks.begin(), clicks.begin() + MARKER_PLAYS);
    for (size_t k = 1; k < clicks.size(); ++k)
        EXPECT_NEAR(static_cast<double>(clicks[k] - clicks[0]), k * rate / 3.0, rate / 200.0) << k;

    const std::string raw = WindowsPathOf(std::string(ZORVIK_SOUND_DATA) + "/capture-moviesync-" +
                                          (GetParam() == BACKEND_DIRECTSOUND ? "ds" : "xa") + ".raw");
    std::istringstream frames(ReadFileBytes(raw + ".frames"));
    long long bytes;
    int frame, checked = 0, sameFrame = 0;
    // What any sound takes from the play call to the capture: the device's
    // mixer, its buffers and the capture's own pipe. The picture is held to
    // the sound the device is playing, so it is that far ahead of the capture.
    std::vector<double> delays;
    for (int i = 0; i < MARKER_PLAYS; ++i) {
        ASSERT_TRUE(frames >> bytes >> frame);
        ASSERT_EQ(frame, -1);
        delays.push_back(static_cast<double>(markerOnsets[static_cast<size_t>(i)]) - bytes / 8.0);
    }
    std::sort(delays.begin(), delays.end());
    const double outputDelay = delays[MARKER_PLAYS / 2];
    EXPECT_LT(outputDelay / rate, 0.2);
    double lowest = 1e9, highest = -1e9;
    while (frames >> bytes >> frame) {
        // The movie's time of what the device was playing, in frames.
        const double played = bytes / 8.0 + outputDelay;
        const double soundFrame = (played - static_cast<double>(clicks[0])) / rate * MOVIE_FPS;
        if (soundFrame < 1 || soundFrame > MOVIE_FRAMES - 1 || frame < 0) continue; // before the start or after the end
        lowest = std::min(lowest, soundFrame - frame);
        highest = std::max(highest, soundFrame - frame);
        // The frame that the sound is in and the frame on the screen are at
        // most one apart (frame n is the picture from n to n + 1).
        EXPECT_LE(abs(static_cast<int>(floor(soundFrame)) - frame), 1) << "picture " << frame << ", sound " << soundFrame;
        if (static_cast<int>(floor(soundFrame)) == frame) ++sameFrame;
        ++checked;
    }
    EXPECT_GE(checked, 8); // reading the window back takes a while on a loaded machine
    printf("output delay %.1f ms (%.1f to %.1f); sound minus picture over %d presents: %.2f to %.2f frames, "
           "in the same frame at %d\n",
           outputDelay * 1000.0 / rate, delays.front() * 1000.0 / rate, delays.back() * 1000.0 / rate, checked, lowest,
           highest, sameFrame);
}

TEST_P(SoundCapture, PcmComesOutAsStored)
{
    const std::vector<float> tone = FloatsOf(PcmOf("tone16.wav"));
    // 8-bit samples are unsigned, 128 for silence.
    const std::string bytes = PcmOf("tone8.wav");
    std::vector<float> eight(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) eight[i] = (static_cast<unsigned char>(bytes[i]) - 128) / 128.0f;
    const std::vector<float> ogg = FloatsOf(PcmOf("tone_ogg_ref.wav"));
    struct Case {
        const char* scenario;
        const std::vector<float>* expected;
    } cases[] = {{"wave16", &tone}, {"wavefloat", &tone}, {"wave8", &eight}, {"ogg", &ogg}, {"flac", &tone}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        ExpectPlayed(CaptureScenario(c.scenario, GetParam()), *c.expected);
    }
}

TEST_P(SoundCapture, Mp3ComesOutCloseToItsReference)
{
    const std::vector<float> capture = CaptureScenario("mp3", GetParam());
    const std::string reference = PcmOf("tone_mp3_ref.wav");
    // Back to 16 bits, aligned by the best fit within the decoder's delay.
    const size_t start = FirstSound(capture, 0, 2 * LSB);
    ASSERT_LT(start, capture.size());
    std::string played;
    for (size_t i = start >= 4000 ? start - 4000 : 0; i < capture.size(); ++i) {
        const float v = std::max(-32768.0f, std::min(capture[i] * 32768.0f, 32767.0f));
        const int16_t s = static_cast<int16_t>(lrintf(v));
        played.append(reinterpret_cast<const char*>(&s), 2);
    }
    int shift = 0;
    EXPECT_GT(AlignedSnrDb(reference, played, 2, 6000, &shift), 25.0) << "shift " << shift;
}

TEST_P(SoundCapture, SilentVolumeAndFullLeftPan)
{
    const std::vector<float> tone = FloatsOf(PcmOf("tone16.wav"));
    const std::vector<float> marker = FloatsOf(PcmOf("mix3k.wav"));
    // Volume -10000: the first thing above half a 16-bit step is the marker after it.
    ExpectPlayed(CaptureScenario("silent", GetParam()), marker, 1, LSB / 2);
    // Pan -10000: the left channel as stored, the right silent until the marker.
    const std::vector<float> capture = CaptureScenario("left", GetParam());
    std::vector<float> leftOnly = tone;
    for (size_t i = 1; i < leftOnly.size(); i += 2) leftOnly[i] = 0;
    ExpectPlayed(capture, leftOnly, 2, LSB / 2);
    const size_t at = FirstSound(capture, 0, LSB / 2);
    ASSERT_LT(at + tone.size(), capture.size());
    float right = 0;
    for (size_t i = at + 1; i < at + tone.size() - 2 * 4410; i += 2) right = std::max(right, fabsf(capture[i]));
    EXPECT_LE(right, LSB / 2);
}

// The sounding stretches of a capture: [first, last) frames of each run of
// sound, runs apart by more than 0.1 s of silence.
std::vector<std::pair<size_t, size_t>> SoundingRuns(const std::vector<float>& capture, float threshold)
{
    std::vector<std::pair<size_t, size_t>> runs;
    const size_t frames = capture.size() / 2;
    size_t quiet = 0;
    for (size_t i = 0; i < frames; ++i) {
        if (fabsf(capture[2 * i]) <= threshold && fabsf(capture[2 * i + 1]) <= threshold) {
            ++quiet;
            continue;
        }
        if (runs.empty() || quiet > 4410) runs.push_back({i, i + 1});
        runs.back().second = i + 1;
        quiet = 0;
    }
    return runs;
}

// Root mean square of one channel of stereo frames [from, to).
double RunRms(const std::vector<float>& samples, size_t from, size_t to, int channel)
{
    double sum = 0;
    for (size_t i = from; i < to; ++i) sum += double(samples[2 * i + channel]) * samples[2 * i + channel];
    return to > from ? sqrt(sum / (to - from)) : 0;
}

// Pan p leaves the side it points to at full level and lowers the other by
// |p| / 100 dB; a mono sound is heard on both sides.
TEST_P(SoundCapture, PanPlacesMonoAndStereoSoundsAlike)
{
    const std::vector<float> capture = CaptureScenario("pans", GetParam());
    const std::vector<std::pair<size_t, size_t>> runs = SoundingRuns(capture, 0.002f);
    const size_t count = sizeof(PAN_CASES) / sizeof(PAN_CASES[0]);
    ASSERT_EQ(runs.size(), 2 * count);
    const std::vector<float> stereo = FloatsOf(PcmOf("tone16.wav"));
    std::vector<float> mono;
    for (float v : FloatsOf(PcmOf("mono.wav"))) mono.insert(mono.end(), {v, v});
    for (size_t k = 0; k < runs.size(); ++k) {
        const std::vector<float>& source = k < count ? mono : stereo;
        const int pan = PAN_CASES[k % count];
        SCOPED_TRACE(std::string(k < count ? "mono" : "stereo") + " pan " + std::to_string(pan));
        const double gain[2] = {pan > 0 ? pow(10.0, -pan / 2000.0) : 1.0, pan < 0 ? pow(10.0, pan / 2000.0) : 1.0};
        // The middle of the run: the device's head and tail are left out.
        const size_t length = runs[k].second - runs[k].first;
        const size_t from = runs[k].first + length / 5, to = runs[k].first + length * 4 / 5;
        for (int ch = 0; ch < 2; ++ch) {
            const double expected = RunRms(source, source.size() / 10, source.size() * 4 / 10, ch) * gain[ch];
            EXPECT_NEAR(RunRms(capture, from, to, ch), expected, 0.03 * expected + 0.002) << "channel " << ch;
        }
    }
}

// Simulated playback lasts the sound, and not one sample of it reaches the
// system's output.
TEST(SoundCaptureSimulated, SimulatedPlaybackSendsNothingToTheOutput)
{
    const std::vector<float> capture = CaptureScenario("simulated", BACKEND_XAUDIO2);
    EXPECT_EQ(FirstSound(capture), capture.size()) << capture.size() << " samples captured";
}

// On XAudio2 a 440 Hz tone coming at the listener at 100 units a second is
// raised by the Doppler factor, speed of sound / (speed of sound - 100): the
// speed of sound is 343.5 metres a second, in units of 1 metre, or of 10 in
// a metre once the distance scale says so.
TEST(SoundCapture3D, DopplerRaisesAnApproachingToneByTheSpeedOfSoundInTheProgramsUnits)
{
    const double oneMetre = 440.0 * 343.5 / 243.5, tenToTheMetre = 440.0 * 3435.0 / 3335.0;
    const struct {
        const char* scenario;
        double raised;
        std::vector<double> notHeard;
    } cases[] = {
        {"doppler3d", oneMetre, {440.0, tenToTheMetre}},
        {"doppler3dscaled", tenToTheMetre, {440.0, oneMetre}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        const std::vector<float> capture = CaptureScenario(c.scenario, BACKEND_XAUDIO2);
        const size_t first = FirstSound(capture, 0, 0.01f);
        ASSERT_LT(first + 2 * 22050, capture.size());
        const double heard = ToneAmplitude(capture, first + 2 * 4410, 8820, c.raised);
        EXPECT_GT(heard, 0.02);
        for (double other : c.notHeard) EXPECT_LT(ToneAmplitude(capture, first + 2 * 4410, 8820, other), heard / 3) << other;
    }
}

// XAudio2's mastering voice runs at the rate set before the start: a second
// of sound is 22050 frames at the device.
TEST(SoundCaptureRate, OutputRateSetsTheMasteringVoicesRate)
{
    int rate = 0;
    const std::vector<float> capture = CaptureScenario("rate22050", BACKEND_XAUDIO2, &rate);
    const size_t first = FirstSound(capture, 0, 0.01f);
    size_t last = capture.size();
    while (last > first && fabsf(capture[last - 1]) <= 0.01f) --last;
    EXPECT_NEAR((last - first) / 2.0, 22050.0, 300.0);
}

TEST_P(SoundCapture, TwoSoundsMix)
{
    const std::vector<float> a = FloatsOf(PcmOf("tone16.wav"));
    const std::vector<float> b = FloatsOf(PcmOf("mix3k.wav"));
    std::vector<float> capture = CaptureScenario("mix", GetParam());
    if (!Exact()) {
        // Resampled: both tones are there, at their levels, while both play.
        const size_t from = FirstSound(capture) + 2 * 11025;
        ASSERT_LT(from + 2 * 4410, capture.size());
        const double tone440 = ToneAmplitude(capture, from, 4410, 440), tone3k = ToneAmplitude(capture, from, 4410, 3000);
        EXPECT_NEAR(tone440, 0.5, 0.05);
        EXPECT_NEAR(tone3k, 0.25, 0.03);
        return;
    }
    const size_t atA = AlignTo(capture, a);
    ASSERT_LT(atA + a.size(), capture.size());
    // Take the first sound out; what is left is the second one, whole, later.
    for (size_t i = 0; i < a.size(); ++i) capture[atA + i] -= a[i];
    size_t atB = capture.size();
    double best = -1e9;
    for (size_t at = atA + 2; at + b.size() <= capture.size() && at < atA + 44100; at += 2) {
        const double snr = SnrAt(capture, at, b);
        if (snr > best) {
            best = snr;
            atB = at;
        }
    }
    ASSERT_LT(atB, capture.size());
    if (Exact()) EXPECT_LE(MaxDifference(capture, atB, b), 2 * LSB);
    else EXPECT_GT(best, 15.0); // what is left also holds the first sound's resampling error
}

// Root mean square of one channel over the capture's frames.
double ChannelRms(const std::vector<float>& capture, int channel)
{
    double sum = 0;
    const size_t frames = capture.size() / 2;
    for (size_t i = 0; i < frames; ++i) sum += double(capture[2 * i + channel]) * capture[2 * i + channel];
    return frames > 0 ? sqrt(sum / frames) : 0;
}

// Seconds from the first to the last sample above threshold.
double SoundingSeconds(const std::vector<float>& capture, float threshold)
{
    const size_t first = FirstSound(capture, 0, threshold);
    size_t last = capture.size();
    while (last > first && fabsf(capture[last - 1]) <= threshold) --last;
    return last > first ? (last - first) / 2 / 44100.0 : 0;
}

TEST_P(SoundCapture, ThreeDSoundOnTheLeftIsLouderOnTheLeft)
{
    const std::vector<float> capture = CaptureScenario("left3d", GetParam());
    const double left = ChannelRms(capture, 0), right = ChannelRms(capture, 1);
    // A 0.5 tone at distance 2 of 10: well above silence on the near side,
    // and the far side at most a third of it.
    EXPECT_GT(left, 0.05);
    EXPECT_LT(right, left / 3) << "left " << left << " right " << right;
}

TEST_P(SoundCapture, SoftSoundPlayerPlaysTheWrittenSamples)
{
    std::vector<float> expected(2 * 22050);
    for (int i = 0; i < 22050; ++i) {
        expected[2 * i] = Triangle(i, 44, 12000) / 32768.0f;
        expected[2 * i + 1] = Triangle(i, 147, 8000) / 32768.0f;
    }
    const std::vector<float> capture = CaptureScenario("softplayer", GetParam());
    ExpectPlayed(capture, expected);
    EXPECT_NEAR(SoundingSeconds(capture, 0.01f), 0.5, 0.03);
}

TEST(SoundCapture3D, ReverbRoomLengthensTheSoundOnXAudio2)
{
    const double dry = SoundingSeconds(CaptureScenario("dry3d", BACKEND_XAUDIO2), 0.002f);
    const double wet = SoundingSeconds(CaptureScenario("reverb3d", BACKEND_XAUDIO2), 0.002f);
    // A 0.2 s burst; the cave's decay runs for seconds.
    EXPECT_NEAR(dry, 0.2, 0.05);
    EXPECT_GT(wet, dry + 0.3) << "dry " << dry << " wet " << wet;
}

TEST(SoundCaptureCheck, TheLoopCheckSeesAGapAtAnySeam)
{
    static const std::vector<float> gap = LoopWithAGap();
    EXPECT_NONFATAL_FAILURE(ExpectPeriodic(gap, 4410, 3, 1e-6f), "at frame");
    std::vector<float> whole = LoopWithAGap();
    whole.erase(whole.begin() + 2 * (1000 + 4 * 4410), whole.begin() + 2 * (1000 + 4 * 4410 + 220));
    ExpectPeriodic(whole, 4410, 3, 1e-6f);
}

TEST_P(SoundCapture, LoopsWithoutASeam)
{
    ExpectLoopSeamless("loop");
}

TEST_P(SoundCapture, StreamsPlayOnWhileTheGameStalls)
{
    const std::vector<float> sweep = FloatsOf(PcmOf("sweep.wav"));
    ExpectPlayed(CaptureScenario("stall", GetParam()), sweep);
}

TEST_P(SoundCapture, StreamsPlayOnWhileAnotherStreamLoads)
{
    const std::vector<float> sweep = FloatsOf(PcmOf("sweep.wav"));
    ExpectPlayed(CaptureScenario("streamwhileload", GetParam()), sweep);
}

// After the window comes back, the stream goes on from where it paused and
// is refilled: with the pause's silence taken out, the capture is the sweep.
TEST_P(SoundCapture, StreamResumesWhereItPausedAfterActivation)
{
    std::vector<float> capture = CaptureScenario("resume", GetParam());
    const size_t start = FirstSound(capture, 0, 0.001f);
    // The pause: the longest run of silence inside the sound, over 0.2 s.
    size_t gapFrom = 0, gapLength = 0;
    for (size_t i = start, run = 0; i + 1 < capture.size(); i += 2) {
        const bool silent = fabsf(capture[i]) < 1e-6f && fabsf(capture[i + 1]) < 1e-6f;
        run = silent ? run + 2 : 0;
        if (run > gapLength) {
            gapLength = run;
            gapFrom = i + 2 - run;
        }
    }
    ASSERT_GT(gapLength, 2u * 8820) << "no pause in the capture";
    ASSERT_LT(gapFrom + gapLength, capture.size() - 2 * 44100) << "nothing after the pause";
    capture.erase(capture.begin() + static_cast<long>(gapFrom), capture.begin() + static_cast<long>(gapFrom + gapLength));
    ExpectPlayed(capture, FloatsOf(PcmOf("sweep.wav")));
}

TEST_P(SoundCapture, LoopedStreamsHaveNoSeamAtAnyFrameRate)
{
    for (const char* scenario : {"streamloop1", "streamloop50"}) {
        SCOPED_TRACE(scenario);
        ExpectLoopSeamless(scenario);
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, SoundCapture, ::testing::Values(BACKEND_XAUDIO2, BACKEND_DIRECTSOUND),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == BACKEND_XAUDIO2 ? "XAudio2" : "DirectSound");
                         });

TEST(SoundStream, TwoHundredSecondsStreamInBoundedMemory)
{
    ScopedStartDirectory dir;
    ChangeWindowMode(1);
    ASSERT_EQ(InitLibrary(), 0);
    const int before = GetAllocTotalSize();
    SetCreateSoundDataType(1);
    const int sound = LoadSoundToHandle(DataPath("long.wav").c_str(), 1);
    SetCreateSoundDataType(0);
    ASSERT_NE(sound, -1);
    EXPECT_EQ(GetSoundLengthMs(sound), 200000);
    ASSERT_EQ(PlaySoundHandle(sound, PLAYMODE_BACKGROUND, 1), 0);
    int peak = 0;
    for (int i = 0; i < 50; ++i) {
        PumpMessages();
        Sleep(10);
        peak = std::max(peak, GetAllocTotalSize() - before);
    }
    EXPECT_EQ(IsSoundPlaying(sound), 1);
    // The file holds 17.6 MB; the stream keeps a second of ring and a second of chunk.
    EXPECT_LT(peak, 1 << 20);
    EXPECT_EQ(DeleteSoundHandle(sound), 0);
    EXPECT_EQ(EndLibrary(), 0);
}

TEST(SoundLoad, QueuedOnTheLoader)
{
    ScopedStartDirectory dir;
    ChangeWindowMode(1);
    ASSERT_EQ(InitLibrary(), 0);
    SetUseASyncLoadFlag(1);
    const int sound = LoadSoundToHandle(DataPath("tone16.wav").c_str(), 2);
    const int missing = LoadSoundToHandle(DataPath("none.wav").c_str(), 2);
    SetUseASyncLoadFlag(0);
    ASSERT_NE(sound, -1);
    ASSERT_NE(missing, -1); // the handle comes back at once; the load fails later
    for (int i = 0; i < 2000 && (IsHandleLoading(sound) == 1 || IsHandleLoading(missing) == 1); ++i) {
        PumpMessages();
        Sleep(1);
    }
    EXPECT_EQ(GetSoundLengthMs(sound), 1000);
    EXPECT_EQ(IsSoundPlaying(missing), -1); // deleted by its failed load
    EXPECT_EQ(PlaySoundHandle(sound, PLAYMODE_BACKGROUND, 1), 0);
    EXPECT_EQ(IsSoundPlaying(sound), 1);
    EXPECT_EQ(EndLibrary(), 0);
}

namespace {

// A file-access table around the library's own that counts the reads of
// the sound test files by thread: the main thread's and the others'.
struct ReadWatch {
    const FileAccessFuncs* inner = nullptr;
    DWORD mainThread = 0;
    CRITICAL_SECTION lock;
    std::vector<FILEACCESS_HANDLE> watched;
    int mainReads = 0, otherReads = 0;
    size_t largestRead = 0;
};
ReadWatch Watch;

FILEACCESS_HANDLE WatchOpen(const char* path, int useCache, int reserved, int async)
{
    const FILEACCESS_HANDLE handle = Watch.inner->Open(path, useCache, reserved, async);
    if (handle != 0 && strstr(path, "sounddata") != nullptr) {
        EnterCriticalSection(&Watch.lock);
        Watch.watched.push_back(handle);
        LeaveCriticalSection(&Watch.lock);
    }
    return handle;
}

int WatchClose(FILEACCESS_HANDLE handle)
{
    EnterCriticalSection(&Watch.lock);
    Watch.watched.erase(std::remove(Watch.watched.begin(), Watch.watched.end(), handle), Watch.watched.end());
    LeaveCriticalSection(&Watch.lock);
    return Watch.inner->Close(handle);
}

size_t WatchRead(void* buffer, size_t size, size_t count, FILEACCESS_HANDLE handle)
{
    EnterCriticalSection(&Watch.lock);
    if (std::find(Watch.watched.begin(), Watch.watched.end(), handle) != Watch.watched.end())
    {
        ++(GetCurrentThreadId() == Watch.mainThread ? Watch.mainReads : Watch.otherReads);
        Watch.largestRead = std::max(Watch.largestRead, size * count);
    }
    LeaveCriticalSection(&Watch.lock);
    return Watch.inner->Read(buffer, size, count, handle);
}

// Installs the watch around the library's file access (after the start);
// the library's own table is kept in saved.
void StartReadWatch(FileAccessFuncs* saved)
{
    InitializeCriticalSection(&Watch.lock);
    *saved = *GetFileAccessFuncs();
    Watch.inner = saved;
    Watch.mainThread = GetCurrentThreadId();
    Watch.mainReads = Watch.otherReads = 0;
    Watch.largestRead = 0;
    FileAccessFuncs watching = *saved;
    watching.Open = WatchOpen;
    watching.Close = WatchClose;
    watching.Read = WatchRead;
    SetFileAccessFuncs(&watching);
}

} // namespace

// A queued load reads and decodes its file on the loader's worker: the main
// thread, whose pumps serve the loader, reads none of it.
TEST(SoundLoad, QueuedLoadsReadTheirFilesOnTheWorkers)
{
    ScopedStartDirectory dir;
    ChangeWindowMode(1);
    ASSERT_EQ(InitLibrary(), 0);
    FileAccessFuncs saved;
    StartReadWatch(&saved);
    SetUseASyncLoadFlag(1);
    std::vector<int> sounds;
    for (const char* name : {"tone16.wav", "tone.ogg", "tone.mp3", "adpcm.wav"})
        sounds.push_back(LoadSoundToHandle(DataPath(name).c_str(), 2));
    SetCreateSoundDataType(1);
    sounds.push_back(LoadSoundToHandle(DataPath("tone.ogg").c_str(), 1));
    SetCreateSoundDataType(0);
    SetUseASyncLoadFlag(0);
    for (int i = 0; i < 10000 && GetAsyncLoadCount() > 0; ++i) {
        PumpMessages();
        Sleep(1);
    }
    SetFileAccessFuncs(&saved);
    for (int sound : sounds) {
        EXPECT_EQ(IsHandleLoading(sound), 0);
        EXPECT_NEAR(GetSoundLengthMs(sound), 1000, 110); // MP3 and ADPCM keep their coders' padding
    }
    EXPECT_GT(Watch.otherReads, 0);
    EXPECT_EQ(Watch.mainReads, 0);
    ASSERT_EQ(PlaySoundHandle(sounds[4], PLAYMODE_BACKGROUND, 1), 0);
    EXPECT_EQ(IsSoundPlaying(sounds[4]), 1);
    EXPECT_EQ(EndLibrary(), 0);
    DeleteCriticalSection(&Watch.lock);
}

// The answer of an MCI string command, empty on an error.
std::string MciAnswer(const std::string& command)
{
    char text[256] = "";
    if (mciSendStringA(command.c_str(), text, sizeof(text), nullptr) != 0) return "";
    return text;
}

// The filter graph reads the file where it asks, piece by piece, as the
// file layer gives it: the file is never read whole into memory first.
TEST(SoundMediaRead, TheGraphReadsTheFileInPieces)
{
    ScopedStartDirectory dir;
    ChangeWindowMode(1);
    ASSERT_EQ(InitLibrary(), 0);
    const size_t fileSize = ReadFileBytes(DataPath("long.mp3")).size();
    FileAccessFuncs saved;
    StartReadWatch(&saved);
    SetCreateSoundDataType(1);
    GetSoundLoadSettings()->disableBits = SOUNDCONV_DISABLE_MP3;
    const int sound = LoadSoundToHandle(DataPath("long.mp3").c_str(), 1);
    GetSoundLoadSettings()->disableBits = 0;
    SetCreateSoundDataType(0);
    SetFileAccessFuncs(&saved);
    ASSERT_NE(sound, -1);
    EXPECT_EQ(GetSoundRecord(sound)->entries[0].conv.method, SOUNDCONV_METHOD_DSHOW);
    EXPECT_NEAR(GetSoundLengthMs(sound), 200000, 200);
    EXPECT_GT(Watch.mainReads + Watch.otherReads, 4);
    EXPECT_LT(Watch.largestRead, fileSize / 4) << "of " << fileSize;
    EXPECT_EQ(EndLibrary(), 0);
    DeleteCriticalSection(&Watch.lock);
}

TEST(SoundMusic, MidiFileLoadsPlaysAndStops)
{
    ScopedStartDirectory dir;
    ChangeWindowMode(1);
    ASSERT_EQ(InitLibrary(), 0);
    const int music = LoadMusicToHandle(DataPath("song.mid").c_str());
    ASSERT_NE(music, -1);
    EXPECT_EQ(IsMusicPlaying(music), 0);
    ASSERT_EQ(PlayMusicHandle(music, PLAYMODE_BACKGROUND), 0);
    EXPECT_EQ(IsMusicPlaying(music), 1);
    // The system's own view, through the sequencer's string commands: one
    // sequencer open with the song, playing, then stopped. (Without a MIDI
    // output device here its song position does not move.)
    EXPECT_EQ(MciAnswer("sysinfo sequencer quantity open"), "1");
    const std::string sequencer = MciAnswer("sysinfo sequencer name 1 open");
    ASSERT_FALSE(sequencer.empty());
    EXPECT_EQ(MciAnswer("status " + sequencer + " mode"), "playing");
    EXPECT_GT(atol(MciAnswer("status " + sequencer + " length").c_str()), 0);
    PumpMessages();
    ASSERT_EQ(StopMusicHandle(music), 0);
    EXPECT_EQ(IsMusicPlaying(music), 0);
    EXPECT_EQ(MciAnswer("status " + sequencer + " mode"), "stopped");
    ASSERT_EQ(PlayMusicHandle(music, PLAYMODE_REPEAT), 0);
    EXPECT_EQ(IsMusicPlaying(music), 1);
    EXPECT_EQ(DeleteMusicHandle(music), 0);
    EXPECT_EQ(IsMusicPlaying(music), -1);
    EXPECT_EQ(MciAnswer("sysinfo sequencer quantity open"), "0"); // the sequencer closed with its handle
    // Not MIDI data, and no file: refused.
    EXPECT_EQ(LoadMusicToHandle(DataPath("tone16.wav").c_str()), -1);
    EXPECT_EQ(LoadMusicToHandle(DataPath("none.mid").c_str()), -1);
    // A song left playing at the end goes with the library.
    ASSERT_NE(PlayMusicHandle(LoadMusicToHandle(DataPath("song.mid").c_str()), PLAYMODE_REPEAT), -1);
    EXPECT_EQ(EndLibrary(), 0);
    ExpectLinesInOrder(LogLines(dir), {"右記のファイルはＭＩＤＩファイルではありません：" + DataPath("tone16.wav"),
                                       "右記のＭＩＤＩファイルのオープンに失敗しました：" + DataPath("none.mid")});
}

// UTF-8 mode: the sequencer opens its file in a temporary folder whose name
// is not ASCII (Japanese here: Wine's sequencer itself reads narrow names).
TEST(SoundMusic, Utf8ModeSequencerFileInANonAsciiFolder)
{
    ScopedStartDirectory dir;
    wchar_t base[MAX_PATH];
    MultiByteToWideChar(CP_ACP, 0, dir.Path().c_str(), -1, base, MAX_PATH);
    const std::wstring folder = std::wstring(base) + L"\\\x65E5\x672C\x8A9E"; // 日本語
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    wchar_t savedTmp[MAX_PATH] = L"";
    const DWORD hadTmp = GetEnvironmentVariableW(L"TMP", savedTmp, MAX_PATH);
    SetEnvironmentVariableW(L"TMP", folder.c_str());
    const int savedSet = GetCharSet(), savedPage = GetCharCodePage();
    SetCharCodePage(65001);
    ChangeWindowMode(1);
    ASSERT_EQ(InitLibrary(), 0);
    const int music = LoadMusicToHandle(DataPath("song.mid").c_str());
    ASSERT_NE(music, -1);
    ASSERT_EQ(PlayMusicHandle(music, PLAYMODE_BACKGROUND), 0);
    EXPECT_EQ(IsMusicPlaying(music), 1);
    EXPECT_EQ(MciAnswer("sysinfo sequencer quantity open"), "1");
    EXPECT_EQ(DeleteMusicHandle(music), 0);
    EXPECT_EQ(EndLibrary(), 0);
    SetEnvironmentVariableW(L"TMP", hadTmp != 0 ? savedTmp : nullptr);
    SetCharSet(savedSet);
    SetCharCodePage(savedPage);
    EXPECT_TRUE(RemoveDirectoryW(folder.c_str())); // the temporary file went with the song
}
