// Host tests of ZrSound against a memory device: a buffer is bytes, a play
// cursor the test moves, and what the cursor passes is the captured output.
// They cover the buffer rotation of normal sounds, the stream ring's sizes
// and refills (gapless playback, looping, the end), the level arithmetic,
// the source limits and their log lines, and a program's PCM source.
#include "ZrSound.h"

#include "ZrLog.h"
#include "ZrMemory.h"
#include "SoundTestFiles.h"
#include "TestSupport.h"

#include <Zorvik.h>
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace Zorvik;
using ZorvikTest::CountingPcm;
using ZorvikTest::TempDir;
using ZorvikTest::Wave;

struct Zorvik::SOUND_DEVICE_BUFFER {
    std::shared_ptr<std::vector<unsigned char>> data;
    SOUND_WAVEFORMAT format;
    int flags = 0;
    int playing = 0;
    int loop = 0;
    uint32_t cursor = 0;
    SOUND_BUFFER_LEVELS levels = {};
    int frequency = -1;
    std::string captured;
};

namespace {

std::vector<SOUND_DEVICE_BUFFER*> LiveBuffers;

int FakeStart(const SOUND_DEVICE_SETTINGS*) { return SOUND_DEVICE_DIRECTSOUND; }
int FakeCreate(const SOUND_WAVEFORMAT* format, uint32_t bytes, int flags, SOUND_DEVICE_BUFFER** out)
{
    auto* b = new SOUND_DEVICE_BUFFER;
    b->data = std::make_shared<std::vector<unsigned char>>(bytes);
    b->format = *format;
    b->flags = flags;
    LiveBuffers.push_back(b);
    *out = b;
    return 0;
}
int FakeDuplicate(SOUND_DEVICE_BUFFER* source, SOUND_DEVICE_BUFFER** out)
{
    auto* b = new SOUND_DEVICE_BUFFER;
    b->data = source->data;
    b->format = source->format;
    LiveBuffers.push_back(b);
    *out = b;
    return 0;
}
void FakeRelease(SOUND_DEVICE_BUFFER* b)
{
    LiveBuffers.erase(std::remove(LiveBuffers.begin(), LiveBuffers.end(), b), LiveBuffers.end());
    delete b;
}
int FakeWrite(SOUND_DEVICE_BUFFER* b, uint32_t offset, const void* data, uint32_t bytes)
{
    if (offset + bytes > b->data->size()) return -1;
    memcpy(b->data->data() + offset, data, bytes);
    return 0;
}
int FakePlay(SOUND_DEVICE_BUFFER* b, int loop)
{
    b->playing = 1;
    b->loop = loop;
    return 0;
}
int FakeStop(SOUND_DEVICE_BUFFER* b)
{
    b->playing = 0;
    return 0;
}
int FakeIsPlaying(SOUND_DEVICE_BUFFER* b) { return b->playing; }
int FakeGetPosition(SOUND_DEVICE_BUFFER* b, uint32_t* bytes)
{
    *bytes = b->cursor;
    return 0;
}
int FakeSetPosition(SOUND_DEVICE_BUFFER* b, uint32_t bytes)
{
    b->cursor = bytes;
    return 0;
}
int FakeSetLevels(SOUND_DEVICE_BUFFER* b, const SOUND_BUFFER_LEVELS* levels)
{
    b->levels = *levels;
    return 0;
}
int FakeSetFrequency(SOUND_DEVICE_BUFFER* b, int frequency)
{
    b->frequency = frequency;
    return 0;
}

const SOUND_BACKEND FakeBackend = {
    .Start = FakeStart,
    .CreateBuffer = FakeCreate,
    .DuplicateBuffer = FakeDuplicate,
    .ReleaseBuffer = FakeRelease,
    .WriteBuffer = FakeWrite,
    .Play = FakePlay,
    .Stop = FakeStop,
    .IsPlaying = FakeIsPlaying,
    .GetPosition = FakeGetPosition,
    .SetPosition = FakeSetPosition,
    .SetLevels = FakeSetLevels,
    .SetFrequency = FakeSetFrequency,
};

// Plays bytes of a buffer: the cursor moves and what it passes is captured.
void Advance(SOUND_DEVICE_BUFFER* b, uint32_t bytes)
{
    while (bytes > 0 && b->playing) {
        const uint32_t size = static_cast<uint32_t>(b->data->size());
        const uint32_t n = std::min(bytes, size - b->cursor);
        b->captured.append(reinterpret_cast<const char*>(b->data->data()) + b->cursor, n);
        b->cursor += n;
        bytes -= n;
        if (b->cursor == size) {
            b->cursor = 0;
            if (!b->loop) b->playing = 0;
        }
    }
}

class SoundSystem : public ::testing::Test {
protected:
    TempDir dir;

    void SetUp() override
    {
        SetLogFolder(dir.Path().c_str());
        ASSERT_EQ(StartLog(), 0);
        SetSoundBackend(&FakeBackend);
        SetSoundUseServiceThread(0);
        blocks = GetAllocCount();
        ASSERT_EQ(InitSoundSystem(), 0);
    }

    void TearDown() override
    {
        TermSoundSystem();
        EXPECT_TRUE(LiveBuffers.empty());
        EXPECT_EQ(GetAllocCount(), blocks);
        SetSoundBackend(nullptr);
        SetSoundUseServiceThread(-1);
        SetCreateSoundDataType(0);
        SetLogFolder("");
    }

    std::string Write(const std::string& name, const std::string& bytes)
    {
        ZorvikTest::WriteFileBytes(dir.File(name), bytes);
        return dir.File(name);
    }

    std::vector<std::string> Log() { return ZorvikTest::LogFileTexts(GetLogFilePath()); }

    // Plays a stream in 10 ms device steps with a refill after each, as the
    // service thread does, until it stops or limit bytes were played.
    static std::string PlayStreamOut(int sound, uint32_t bytesPer10Ms, size_t limit)
    {
        SOUND_DEVICE_BUFFER* ring = GetSoundRecord(sound)->buffers[0].device;
        while (IsSoundPlaying(sound) == 1 && ring->captured.size() < limit) {
            Advance(ring, bytesPer10Ms);
            ProcessStreamSoundAll();
        }
        return ring->captured;
    }

    int blocks = 0;
};

} // namespace

// ---- Arithmetic ----------------------------------------------------------------------------

TEST(ZrSoundRing, SizesFollowTheFormat)
{
    struct Case {
        uint32_t rate;
        uint16_t block;
        uint32_t ring, first, step, lead;
        uint32_t refill;
    } cases[] = {
        // 44.1 kHz 16-bit stereo: one second, 0.75 s, 1/8 s once the lead passes 191/512 s.
        {44100, 4, 176400, 132300, 0, 70000, 22048},
        // Short lead: enough for 0.375 s (lead 0.1 s: L = 51, (192 - 51) x 176400 / 512 = 48579.x).
        {44100, 4, 176400, 132300, 0, 17640, 48576},
        {22050, 1, 22050, 16537, 0, 11025, 2756},
        {11025, 6, 66150, 49608, 0, 0, 24804},
    };
    for (const Case& c : cases) {
        SOUND_WAVEFORMAT f = {1, 1, c.rate, c.rate * c.block, c.block, 8, 0};
        EXPECT_EQ(StreamRingSize(&f), c.ring);
        EXPECT_EQ(StreamFirstFill(&f), c.first);
        EXPECT_EQ(StreamRefillAmount(&f, c.lead), c.refill) << c.rate << " lead " << c.lead;
    }
}

TEST(ZrSoundLevels, DirectSoundVolumeAndPan)
{
    struct Case {
        int left, right, pan, volume, outPan;
    } cases[] = {
        {0, 0, -10000, 0, -10000}, {0, 0, 0, 0, 0},          {0, 0, 10000, 0, 10000},
        {0, 0, 5000, 0, 5000},     {-1000, 0, 0, 0, 1000},   {0, -2500, 0, 0, -2500},
        {-10000, -10000, 0, -10000, 0}, {-3000, -3000, -2000, -3000, -2000},
    };
    for (const Case& c : cases) {
        int volume, pan;
        ComputeDirectSoundLevels(c.left, c.right, c.pan, &volume, &pan);
        EXPECT_EQ(volume, c.volume) << c.left << "/" << c.right << "/" << c.pan;
        EXPECT_EQ(pan, c.outPan) << c.left << "/" << c.right << "/" << c.pan;
    }
}

TEST(ZrSoundLevels, AmplitudesAndSoftFactors)
{
    SoundBuffer b = {};
    b.format.channels = 2;
    b.volume[0] = b.volume[1] = -2000;
    b.pan = -10000;
    SOUND_BUFFER_LEVELS levels;
    ComputeSoundBufferLevels(&b, &levels);
    EXPECT_FLOAT_EQ(levels.amplitudes[0], 0.1f);
    EXPECT_NEAR(levels.amplitudes[1], 0.1f * 1e-5f, 1e-9);
    EXPECT_EQ(SoftVolumeFactor(-10000), 0);
    EXPECT_EQ(SoftVolumeFactor(-1000), 25);
    EXPECT_EQ(SoftVolumeFactor(0), 256);
    EXPECT_EQ(SoftPanFactor(-10000), -256);
    EXPECT_EQ(SoftPanFactor(0), 0);
    EXPECT_EQ(SoftPanFactor(1000), 25);
    EXPECT_EQ(SoftPanFactor(-1000), -25);
}

// ---- Normal sounds -------------------------------------------------------------------------

TEST_F(SoundSystem, BuffersRotateAndTheRestartFlagDecides)
{
    const std::string pcm = CountingPcm(8000);
    const int sound = LoadSoundToHandle(Write("a.wav", Wave(pcm, 8000)).c_str(), 3);
    ASSERT_NE(sound, -1);
    SoundData* s = GetSoundRecord(sound);
    ASSERT_EQ(s->bufferCount, 3);
    EXPECT_EQ(*s->buffers[0].device->data, std::vector<unsigned char>(pcm.begin(), pcm.end()));
    EXPECT_EQ(s->buffers[1].device->data, s->buffers[0].device->data); // duplicates share
    EXPECT_EQ(GetSoundLengthMs(sound), 1000);

    for (int i = 0; i < 3; ++i) ASSERT_EQ(PlaySoundHandle(sound, PLAYMODE_BACKGROUND, 1), 0);
    Advance(s->buffers[0].device, 400);
    // Fourth play, buffer 0 still playing: left alone without restart...
    ASSERT_EQ(PlaySoundHandle(sound, PLAYMODE_BACKGROUND, 0), 0);
    EXPECT_EQ(s->buffers[0].device->cursor, 400u);
    // ...and started over with it.
    for (int i = 0; i < 2; ++i) ASSERT_EQ(PlaySoundHandle(sound, PLAYMODE_BACKGROUND, 1), 0);
    Advance(s->buffers[0].device, 400);
    ASSERT_EQ(PlaySoundHandle(sound, PLAYMODE_BACKGROUND, 1), 0);
    EXPECT_EQ(s->buffers[0].device->cursor, 0u);
    EXPECT_EQ(IsSoundPlaying(sound), 1);
    ASSERT_EQ(StopSoundHandle(sound), 0);
    EXPECT_EQ(IsSoundPlaying(sound), 0);
    EXPECT_EQ(DeleteSoundHandle(sound), 0);
    EXPECT_EQ(IsSoundPlaying(sound), -1);
}

TEST_F(SoundSystem, LoopingAndLevelsReachTheBuffer)
{
    const int sound = LoadSoundToHandle(Write("a.wav", Wave(CountingPcm(100), 8000)).c_str(), 1);
    ASSERT_NE(sound, -1);
    SOUND_DEVICE_BUFFER* b = GetSoundRecord(sound)->buffers[0].device;
    ASSERT_EQ(SetSoundPan(sound, -20000), 0); // clamped
    ASSERT_EQ(SetSoundFrequency(sound, 16000), 0);
    EXPECT_EQ(b->levels.volume, 0);
    EXPECT_EQ(b->levels.pan, -10000);
    EXPECT_EQ(b->frequency, 16000);
    ASSERT_EQ(PlaySoundHandle(sound, PLAYMODE_REPEAT, 1), 0);
    EXPECT_EQ(b->loop, 1);
    Advance(b, 1000);
    EXPECT_EQ(IsSoundPlaying(sound), 1);
    ASSERT_EQ(SetSoundFrequency(sound, 0), 0);
    EXPECT_EQ(b->frequency, -1);
    EXPECT_EQ(SetSoundFrequency(sound, -5), -1);
}

TEST_F(SoundSystem, LongSoundsStreamAndBadFilesAreLogged)
{
    // 200 s of 8 kHz 8-bit mono in memory mode becomes a stream sound.
    const int sound = LoadSoundToHandle(Write("long.wav", Wave(std::string(1600000, '\x80'), 8000, 1, 8)).c_str(), 3);
    ASSERT_NE(sound, -1);
    EXPECT_EQ(GetSoundRecord(sound)->kind, SOUND_KIND_STREAM);
    EXPECT_EQ(GetSoundLengthMs(sound), 200000);

    EXPECT_EQ(LoadSoundToHandle(dir.File("none.wav").c_str(), 1), -1);
    EXPECT_EQ(LoadSoundToHandle(Write("bad.wav", "RIFF....WAVEjunk").c_str(), 1), -1);
    const std::vector<std::string> log = Log();
    const std::string none = "右記の音声ファイルのロードに失敗しました_1：" + dir.File("none.wav");
    const std::string bad = "右記の音声ファイルのロードに失敗しました_2：" + dir.File("bad.wav");
    EXPECT_NE(std::find(log.begin(), log.end(), "右記のファイルのオープンに失敗しました：" + dir.File("none.wav")), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), none), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "音声ファイルのＰＣＭへの変換に失敗しました"), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), bad), log.end());
}

// ---- Stream sounds -------------------------------------------------------------------------

TEST_F(SoundSystem, StreamPlaysEveryByteOnceThenSilenceAndStops)
{
    SetCreateSoundDataType(1);
    const std::string pcm = CountingPcm(8000 * 3 + 123); // 3 s at 8 kHz, 32000 bytes a second
    const int sound = LoadSoundToHandle(Write("s.wav", Wave(pcm, 8000)).c_str(), 1);
    ASSERT_NE(sound, -1);
    SoundData* s = GetSoundRecord(sound);
    EXPECT_EQ(s->ringSize, 32000u);
    EXPECT_EQ(GetSoundLengthMs(sound), 3015);
    ASSERT_EQ(PlaySoundHandle(sound, PLAYMODE_BACKGROUND, 1), 0);
    EXPECT_EQ(s->writePosition, 24000); // the first fill: 0.75 s
    const std::string out = PlayStreamOut(sound, 320, 10 * pcm.size());
    EXPECT_EQ(IsSoundPlaying(sound), 0);
    ASSERT_GE(out.size(), pcm.size());
    EXPECT_EQ(out.substr(0, pcm.size()), pcm);
    EXPECT_EQ(out.substr(pcm.size()), std::string(out.size() - pcm.size(), '\0'));
    EXPECT_LT(out.size() - pcm.size(), 32000u); // stopped within a second of silence
}

TEST_F(SoundSystem, RepeatedStreamLoopsWithoutASeam)
{
    SetCreateSoundDataType(2);
    const std::string pcm = CountingPcm(8000 + 77);
    const int sound = LoadSoundToHandle(Write("s.wav", Wave(pcm, 8000)).c_str(), 1);
    ASSERT_NE(sound, -1);
    ASSERT_EQ(PlaySoundHandle(sound, PLAYMODE_REPEAT, 1), 0);
    // Uneven steps, as a service thread that wakes late would make.
    SOUND_DEVICE_BUFFER* ring = GetSoundRecord(sound)->buffers[0].device;
    for (int i = 0; ring->captured.size() < 4 * pcm.size(); ++i) {
        Advance(ring, i % 3 == 0 ? 1200 : 164);
        ProcessStreamSoundAll();
    }
    EXPECT_EQ(ring->captured.substr(0, 4 * pcm.size()), pcm + pcm + pcm + pcm);
    ASSERT_EQ(StopSoundHandle(sound), 0);
    EXPECT_EQ(IsSoundPlaying(sound), 0);
}

TEST_F(SoundSystem, EntriesPlayInOrderAndTheirLimitsAreLogged)
{
    SetCreateSoundDataType(1);
    const std::string a = CountingPcm(3000, 1), b = CountingPcm(5000, 7);
    const int sound = LoadSoundToHandle(Write("a.wav", Wave(a, 8000)).c_str(), 1);
    ASSERT_NE(sound, -1);
    ASSERT_EQ(AddStreamSoundSource(sound, Write("b.wav", Wave(b, 8000)).c_str()), 0);
    EXPECT_EQ(AddStreamSoundSource(sound, Write("c.wav", Wave(b, 11025)).c_str()), -1);
    ASSERT_EQ(AddStreamSoundSource(sound, dir.File("a.wav").c_str()), 0);
    EXPECT_EQ(AddStreamSoundSource(sound, dir.File("b.wav").c_str()), -1);
    EXPECT_EQ(GetSoundLengthMs(sound), (3000 + 5000 + 3000) * 1000 / 8000);
    ASSERT_EQ(PlaySoundHandle(sound, PLAYMODE_BACKGROUND, 1), 0);
    EXPECT_EQ(AddStreamSoundSource(sound, dir.File("b.wav").c_str()), -1);
    const std::string out = PlayStreamOut(sound, 320, 1 << 20);
    EXPECT_EQ(out.substr(0, a.size() + b.size() + a.size()), a + b + a);

    const int normal = LoadSoundToHandle(dir.File("a.wav").c_str(), 1); // create mode is still 1
    SetCreateSoundDataType(0);
    const int memory = LoadSoundToHandle(dir.File("a.wav").c_str(), 1);
    ASSERT_NE(normal, -1);
    EXPECT_EQ(AddStreamSoundSource(memory, dir.File("a.wav").c_str()), -1);
    const std::vector<std::string> log = Log();
    for (const char* line : {"ストリーム風サウンドの制御データ領域がいっぱいです", "フォーマットの違う音声データは同時に使うことは出来ません",
                             "既に再生中のストリームサウンドデータにデータを追加しようとしました",
                             "ストリーム風サウンドではないサウンドデータが渡されました in AddSreamSound"})
        EXPECT_NE(std::find(log.begin(), log.end(), line), log.end()) << line;
}

TEST_F(SoundSystem, ProgramSourceFeedsTheRing)
{
    struct Source {
        std::string pcm;
        size_t at = 0;
        int released = 0;
    } src;
    src.pcm = CountingPcm(12000);
    SOUND_PCM_SOURCE source = {};
    source.user = &src;
    source.Read = [](void* user, void* buffer, size_t bytes) {
        Source* s = static_cast<Source*>(user);
        const size_t n = std::min(bytes, s->pcm.size() - s->at);
        memcpy(buffer, s->pcm.data() + s->at, n);
        s->at += n;
        return n;
    };
    source.AtEnd = [](void* user) { return static_cast<Source*>(user)->at == static_cast<Source*>(user)->pcm.size() ? 1 : 0; };
    source.Release = [](void* user) { static_cast<Source*>(user)->released = 1; };
    SOUND_WAVEFORMAT format = {1, 2, 8000, 0, 4, 16, 0};
    const int sound = CreateStreamSoundFromSource(&format, &source);
    ASSERT_NE(sound, -1);
    ASSERT_EQ(PlaySoundHandle(sound, PLAYMODE_BACKGROUND, 1), 0);
    const std::string out = PlayStreamOut(sound, 320, 1 << 20);
    EXPECT_EQ(out.substr(0, src.pcm.size()), src.pcm);
    EXPECT_EQ(IsSoundPlaying(sound), 0);
    ASSERT_EQ(DeleteSoundHandle(sound), 0);
    EXPECT_EQ(src.released, 1);
}

TEST(ZrSoundStart, NoDeviceMeansEverySoundCallFails)
{
    SetSoundBackend(nullptr); // the host build's binding has no device
    EXPECT_EQ(InitSoundSystem(), -1);
    EXPECT_EQ(GetSoundDeviceKind(), 0);
    EXPECT_EQ(LoadSoundToHandle("a.wav", 1), -1);
    EXPECT_EQ(PlaySoundHandle(0x0C000000, PLAYMODE_BACKGROUND, 1), -1);
    EXPECT_EQ(IsSoundPlaying(0x0C000000), -1);
    EXPECT_EQ(TermSoundSystem(), 0);
}
