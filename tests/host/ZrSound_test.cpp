// Host tests of ZrSound against a memory device: a buffer is bytes, a play
// cursor the test moves, and what the cursor passes is the captured output.
// They cover the buffer rotation of normal sounds, the stream ring's sizes
// and refills (gapless playback, looping, the end), the level arithmetic,
// the source limits and their log lines, and a program's PCM source.
#include "ZrSound.h"
#include "ZrSoftSound.h"

#include "ZrLog.h"
#include "ZrMemory.h"
#include "SoundTestFiles.h"
#include "TestSupport.h"

#include <Zorvik.h>
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace Zorvik;
using ZorvikTest::CountingPcm;
using ZorvikTest::TempDir;
using ZorvikTest::Wave;

// The library handles this type by pointer, so the tests are free to define its body. It holds
// both what the fake backend was told (flags, loop, levels, frequency) and what a test reads back
// or moves itself (cursor, captured).
struct Zorvik::SOUND_DEVICE_BUFFER {
    // Shared so that a duplicate can point at the same bytes as its source; the last of them to be
    // deleted frees the bytes.
    std::shared_ptr<std::vector<unsigned char>> data;
    SOUND_WAVEFORMAT format;
    int flags = 0;
    int playing = 0;
    int loop = 0;
    // Byte offset of the next byte to be played, kept below the buffer's size by Advance, which
    // puts it back to 0 at the end.
    uint32_t cursor = 0;
    SOUND_BUFFER_LEVELS levels = {};
    // Stays -1 until FakeSetFrequency is called, so a test can tell an untouched buffer from one
    // given a rate.
    int frequency = -1;
    // Grows over all passes through the buffer, so for a looping ring it becomes longer than the
    // buffer and reads as one continuous output.
    std::string captured;
};

namespace {

// Create and duplicate add to this list and release takes away. TearDown expects it to be empty,
// and tests compare its size to see whether a ring was released or is still held.
std::vector<SOUND_DEVICE_BUFFER*> LiveBuffers;
// Set: the device refuses every buffer, as it refuses a format it cannot play.
int RefuseBuffers = 0;
// The largest buffer asked for; more than 64 MiB is refused (a size taken from a hostile header).
uint64_t LargestBufferAsked = 0;

// Reports the DirectSound kind, so the levels that reach a buffer can be checked as a volume and a
// pan in that device's units.
int FakeStart(const SOUND_DEVICE_SETTINGS*) { return SOUND_DEVICE_DIRECTSOUND; }
int FakeCreate(const SOUND_WAVEFORMAT* format, uint32_t bytes, int flags, SOUND_DEVICE_BUFFER** out)
{
    // Noted before the refusal below, so a huge request shows up here even though no memory is
    // taken for it.
    LargestBufferAsked = std::max<uint64_t>(LargestBufferAsked, bytes);
    if (RefuseBuffers || bytes > (64u << 20)) return -1;
    auto* b = new SOUND_DEVICE_BUFFER;
    b->data = std::make_shared<std::vector<unsigned char>>(bytes);
    b->format = *format;
    b->flags = flags;
    LiveBuffers.push_back(b);
    *out = b;
    return 0;
}
// The copy shares the sample bytes but has its own cursor, play state and levels, which lets
// several plays of one sound overlap. A write through either buffer is heard in both.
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
    // A write must lie within the buffer as a whole; it is refused rather than split at the end,
    // so a caller filling a ring has to make two writes where the data wraps.
    if (offset + bytes > b->data->size()) return -1;
    memcpy(b->data->data() + offset, data, bytes);
    return 0;
}
// The cursor is left where it is. A sound starts over just when the library also calls
// FakeSetPosition, which is what the restart checks depend on.
int FakePlay(SOUND_DEVICE_BUFFER* b, int loop)
{
    b->playing = 1;
    b->loop = loop;
    return 0;
}
// Keeps the cursor, as a stop is not a rewind.
int FakeStop(SOUND_DEVICE_BUFFER* b)
{
    b->playing = 0;
    return 0;
}
// Turns 0 through FakeStop, or through Advance once a buffer that does not loop has reached its
// end; time alone changes nothing here.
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

// Designated initializers must follow the order in which the members are declared, and a member
// left out is null. SetUp installs this table before the sound system starts.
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
    // Each turn plays at most up to the end of the buffer. Looping over 400 bytes, an advance of
    // 1000 captures 400, 400 and 200 and leaves the cursor at 200; without looping it captures
    // 400, clears playing and drops the other 600.
    while (bytes > 0 && b->playing) {
        const uint32_t size = static_cast<uint32_t>(b->data->size());
        const uint32_t n = std::min(bytes, size - b->cursor);
        b->captured.append(reinterpret_cast<const char*>(b->data->data()) + b->cursor, n);
        b->cursor += n;
        bytes -= n;
        if (b->cursor == size) {
            // Wrapped for both kinds of play, so a buffer that has played to its end stands at 0
            // again.
            b->cursor = 0;
            if (!b->loop) b->playing = 0;
        }
    }
}

// Every test of this fixture gets a fresh log folder and a freshly started sound system on the
// fake backend. The test itself is the clock: Advance moves the device and ProcessStreamSoundAll
// does the refilling, so the results do not depend on timing.
class SoundSystem : public ::testing::Test {
protected:
    TempDir dir;

    void SetUp() override
    {
        SetLogFolder(dir.Path().c_str());
        ASSERT_EQ(StartLog(), 0);
        // The backend and the thread setting have to be in place before InitSoundSystem starts the
        // device.
        SetSoundBackend(&FakeBackend);
        // No service thread: refills happen exactly where a test calls ProcessStreamSoundAll, and
        // nothing else touches the buffers between its steps.
        SetSoundUseServiceThread(0);
        // Taken after the log has started and before the sound system does, so the comparison in
        // TearDown covers what the sound system allocated and not what the log holds.
        blocks = GetAllocCount();
        ASSERT_EQ(InitSoundSystem(), 0);
    }

    void TearDown() override
    {
        // Comes first, while the fake backend is still set, because the buffers a test left behind
        // are released through it. The two checks below then show that neither buffers nor blocks
        // remain.
        TermSoundSystem();
        EXPECT_TRUE(LiveBuffers.empty());
        EXPECT_EQ(GetAllocCount(), blocks);
        SetSoundBackend(nullptr);
        SetSoundUseServiceThread(-1);
        // The create mode is global, so it is put back here too for tests that leave it changed or
        // end early on a failed assertion.
        SetCreateSoundDataType(0);
        SetLogFolder("");
    }

    // Returns the full path, so that a call can stand directly as the argument of a load. Writing
    // the same name again replaces the earlier file.
    std::string Write(const std::string& name, const std::string& bytes)
    {
        ZorvikTest::WriteFileBytes(dir.File(name), bytes);
        return dir.File(name);
    }

    // Reads the log as it stands at the call, so call it after the actions whose lines are
    // expected.
    std::vector<std::string> Log() { return ZorvikTest::LogFileTexts(GetLogFilePath()); }

    // Plays a stream in 10 ms device steps with a refill after each, as the
    // service thread does, until it stops or limit bytes were played.
    static std::string PlayStreamOut(int sound, uint32_t bytesPer10Ms, size_t limit)
    {
        // A stream sound plays through one ring, its buffer 0. With a shared ring this is the same
        // device buffer for each handle that uses it.
        SOUND_DEVICE_BUFFER* ring = GetSoundRecord(sound)->buffers[0].device;
        // The limit ends the loop for a stream that loops or fails to stop; a handle that has gone
        // also ends it, since IsSoundPlaying then gives -1.
        while (IsSoundPlaying(sound) == 1 && ring->captured.size() < limit) {
            // The refill has to follow each step: without it the cursor would run past the filled
            // part and old bytes of the ring would be captured again.
            Advance(ring, bytesPer10Ms);
            ProcessStreamSoundAll();
        }
        // Everything the ring has captured so far, including output from before this call; a test
        // that wants a fresh start clears it first.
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
        // Channels and bits stay at 1 and 8 whatever the block size is, so the expected values
        // follow from the rate and the block align alone.
        SOUND_WAVEFORMAT f = {1, 1, c.rate, c.rate * c.block, c.block, 8, 0};
        EXPECT_EQ(StreamRingSize(&f), c.ring);
        EXPECT_EQ(StreamFirstFill(&f), c.first);
        EXPECT_EQ(StreamRefillAmount(&f, c.lead), c.refill) << c.rate << " lead " << c.lead;
    }
}

// The volume is that of the louder side and the pan is right minus left plus the sound's own pan.
// Left -1000 and right 0 give volume 0 and pan 1000, which is towards the right because the left
// side is the quieter one.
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
    // Levels are hundredths of a decibel: -2000 is -20 dB, an amplitude of 0.1.
    b.volume[0] = b.volume[1] = -2000;
    b.pan = -10000;
    SOUND_BUFFER_LEVELS levels;
    ComputeSoundBufferLevels(&b, &levels);
    EXPECT_FLOAT_EQ(levels.amplitudes[0], 0.1f);
    // Full left pan takes another 100 dB off the right side, a factor of 1e-5, so it is tiny but
    // not zero. The tolerance is a thousandth of the expected 1e-6.
    EXPECT_NEAR(levels.amplitudes[1], 0.1f * 1e-5f, 1e-9);
    EXPECT_EQ(SoftVolumeFactor(-10000), 0);
    // The soft factors are whole numbers with 256 as full level. A tenth of that is 25.6, and the
    // fraction is dropped.
    EXPECT_EQ(SoftVolumeFactor(-1000), 25);
    EXPECT_EQ(SoftVolumeFactor(0), 256);
    EXPECT_EQ(SoftPanFactor(-10000), -256);
    EXPECT_EQ(SoftPanFactor(0), 0);
    EXPECT_EQ(SoftPanFactor(1000), 25);
    // Mirrors the value for +1000: the fraction goes towards zero on both sides, where rounding
    // down would give -26.
    EXPECT_EQ(SoftPanFactor(-1000), -25);
}

// A format is accepted when it is PCM, its block align is channels times whole bytes per sample,
// its bytes per second are block align times rate, and rate, channels and bits are within their
// ranges. The wrapping cases need the product in 64 bits: 32768 x 131072 is 2 to the 32nd and
// would pass as 0 in 32 bits.
TEST(ZrSoundRing, FormatsWhoseFieldsDisagreeAreRefused)
{
    struct Case {
        const char* name;
        SOUND_WAVEFORMAT format;
        int consistent;
    } cases[] = {
        {"16-bit stereo", {1, 2, 44100, 176400, 4, 16, 0}, 1},
        {"24 bits in 3 bytes", {1, 2, 48000, 288000, 6, 24, 0}, 1},
        {"12 bits in 2 bytes", {1, 1, 8000, 16000, 2, 12, 0}, 1},
        {"the widest: 8 x 32 bits at 1 MHz", {1, 8, 1000000, 32000000, 32, 32, 0}, 1},
        {"block align above 16384", {1, 2, 100, 1638600, 16386, 16, 0}, 0},
        {"block x rate wraps to 0", {1, 1, 131072, 0, 32768, 16, 0}, 0},
        {"block x rate wraps to 1.1 GB", {1, 2, 1000000, 1109490560, 65534, 16, 0}, 0},
        {"722 MB a second, no wrap", {1, 2, 22050, 722622600, 32772, 16, 0}, 0},
        {"block align not channels x bytes", {1, 2, 44100, 264600, 6, 16, 0}, 0},
        {"bytes per second not block x rate", {1, 2, 44100, 44100, 4, 16, 0}, 0},
        {"below 1 kHz", {1, 2, 999, 3996, 4, 16, 0}, 0},
        {"above 1 MHz", {1, 1, 1000001, 2000002, 2, 16, 0}, 0},
        {"nine channels", {1, 9, 8000, 144000, 18, 16, 0}, 0},
        {"40 bits", {1, 1, 8000, 40000, 5, 40, 0}, 0},
        {"float", {3, 2, 44100, 352800, 8, 32, 0}, 0},
    };
    // The case's name goes into the message, as the result alone would not tell which row failed.
    for (const Case& c : cases) EXPECT_EQ(IsConsistentPcmFormat(&c.format), c.consistent) << c.name;
    // The widest consistent format's ring in 64-bit arithmetic: a second, 0.75 s, 0.375 s.
    const SOUND_WAVEFORMAT& widest = cases[3].format;
    // One second of 8 channels of 4 bytes at 1 MHz is 32000000 bytes. The refill share of 192/512
    // multiplies this to 6144000000 on the way, more than 32 bits hold, before it comes down to
    // 12000000.
    EXPECT_EQ(StreamRingSize(&widest), 32000000u);
    EXPECT_EQ(StreamFirstFill(&widest), 24000000u);
    EXPECT_EQ(StreamRefillAmount(&widest, 0), 12000000u);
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
    // Compares the shared pointers and not the bytes: the duplicates must hold the same memory as
    // buffer 0.
    EXPECT_EQ(s->buffers[1].device->data, s->buffers[0].device->data); // duplicates share
    EXPECT_EQ(GetSoundLengthMs(sound), 1000);

    // These plays start buffers 0, 1 and 2, leaving the turn at buffer 0 again.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(PlaySoundHandle(sound, PLAYMODE_BACKGROUND, 1), 0);
    Advance(s->buffers[0].device, 400);
    // Fourth play, buffer 0 still playing: left alone without restart...
    ASSERT_EQ(PlaySoundHandle(sound, PLAYMODE_BACKGROUND, 0), 0);
    EXPECT_EQ(s->buffers[0].device->cursor, 400u);
    // ...and started over with it.
    for (int i = 0; i < 2; ++i) ASSERT_EQ(PlaySoundHandle(sound, PLAYMODE_BACKGROUND, 1), 0);
    // The play that left buffer 0 alone still used up its turn, so the two plays above went to
    // buffers 1 and 2. Buffer 0 moves from 400 to 800, and the next play is its turn again, which
    // is why its cursor must drop to 0.
    Advance(s->buffers[0].device, 400);
    ASSERT_EQ(PlaySoundHandle(sound, PLAYMODE_BACKGROUND, 1), 0);
    EXPECT_EQ(s->buffers[0].device->cursor, 0u);
    EXPECT_EQ(IsSoundPlaying(sound), 1);
    ASSERT_EQ(StopSoundHandle(sound), 0);
    EXPECT_EQ(IsSoundPlaying(sound), 0);
    EXPECT_EQ(DeleteSoundHandle(sound), 0);
    // A deleted handle gives -1, which is distinct from the 0 of a sound that is merely stopped.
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
    // The sound is 100 samples of 4 bytes, so 1000 bytes run through its end twice; it can still
    // be playing just because the loop flag reached the device.
    Advance(b, 1000);
    EXPECT_EQ(IsSoundPlaying(sound), 1);
    // A frequency of 0 is valid and reaches the device as -1, undoing the 16000 set before; a
    // negative one is refused.
    ASSERT_EQ(SetSoundFrequency(sound, 0), 0);
    EXPECT_EQ(b->frequency, -1);
    EXPECT_EQ(SetSoundFrequency(sound, -5), -1);
}

TEST_F(SoundSystem, LongSoundsStreamAndBadFilesAreLogged)
{
    // 200 s of 8 kHz 8-bit mono in memory mode becomes a stream sound.
    const int sound = LoadSoundToHandle(Write("long.wav", Wave(std::string(1600000, '\x80'), 8000, 1, 8)).c_str(), 3);
    ASSERT_NE(sound, -1);
    // The decoded length decides: 1600000 bytes at 8000 a second are 200 s, so the sound becomes a
    // stream although the create mode is the memory one and three buffers were asked for.
    EXPECT_EQ(GetSoundRecord(sound)->kind, SOUND_KIND_STREAM);
    EXPECT_EQ(GetSoundLengthMs(sound), 200000);

    EXPECT_EQ(LoadSoundToHandle(dir.File("none.wav").c_str(), 1), -1);
    EXPECT_EQ(LoadSoundToHandle(Write("bad.wav", "RIFF....WAVEjunk").c_str(), 1), -1);
    const std::vector<std::string> log = Log();
    // The digit in the line tells the stage of failure: 1 when the file cannot be opened, 2 when
    // it opens but its contents cannot be turned into PCM.
    const std::string none = "右記の音声ファイルのロードに失敗しました_1：" + dir.File("none.wav");
    const std::string bad = "右記の音声ファイルのロードに失敗しました_2：" + dir.File("bad.wav");
    EXPECT_NE(std::find(log.begin(), log.end(), "右記のファイルのオープンに失敗しました：" + dir.File("none.wav")), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), none), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "音声ファイルのＰＣＭへの変換に失敗しました"), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), bad), log.end());
}

TEST_F(SoundSystem, RefusedBuffersLeaveNoPcmBehind)
{
    const std::string file = Write("a.wav", Wave(CountingPcm(8000), 8000));
    const SOUND_WAVEFORMAT format = {1, 2, 8000, 32000, 4, 16, 0};
    const std::string pcm = CountingPcm(800);
    // Taken once the file and the test data exist, so the comparison covers the refused loads
    // alone.
    const int before = GetAllocCount();
    RefuseBuffers = 1;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(LoadSoundToHandle(file.c_str(), 2), -1);
    EXPECT_EQ(CreateSoundFromPcm(&format, pcm.data(), pcm.size(), 1), -1);
    // The switch is global and no fixture code puts it back, so it is cleared before anything
    // else; the calls in between use EXPECT, which does not leave the test early.
    RefuseBuffers = 0;
    EXPECT_EQ(GetAllocCount(), before);
    const std::vector<std::string> log = Log();
    EXPECT_NE(std::find(log.begin(), log.end(), "DirectSoundBuffer の作成に失敗しました"), log.end());
}

// The header still announces 8000 samples while the file holds 4000. Both the memory mode and the
// stream mode must go by the data present, giving 500 ms and not 1000.
TEST_F(SoundSystem, CutWaveFilesPlayWhatTheyHoldAndSaySo)
{
    const std::string pcm = CountingPcm(4000);
    const std::string full = Wave(pcm + CountingPcm(4000, 9), 8000);
    // Takes 4000 samples of 4 bytes off the end and leaves the header as it was.
    const std::string cut = full.substr(0, full.size() - 4 * 4000);
    for (int mode : {0, 1}) {
        SetCreateSoundDataType(mode);
        const int sound = LoadSoundToHandle(Write("cut.wav", cut).c_str(), 1);
        ASSERT_NE(sound, -1) << mode;
        EXPECT_EQ(GetSoundLengthMs(sound), 500);
        if (mode == 0) EXPECT_EQ(*GetSoundRecord(sound)->buffers[0].device->data, std::vector<unsigned char>(pcm.begin(), pcm.end()));
        ASSERT_EQ(PlaySoundHandle(sound, PLAYMODE_BACKGROUND, 1), 0);
        // Silence may follow in the ring before the stream stops, so just the part as long as the
        // data is compared.
        if (mode == 1) EXPECT_EQ(PlayStreamOut(sound, 320, 1 << 20).substr(0, pcm.size()), pcm);
        EXPECT_EQ(DeleteSoundHandle(sound), 0);
    }
    SetCreateSoundDataType(0);
    const std::vector<std::string> log = Log();
    // One line for each of the two modes: each load reports the cut once, and playing adds no
    // further line.
    EXPECT_EQ(std::count(log.begin(), log.end(), "音声ファイルが途中で切れています。読み込めた所までを使用します"), 2);
}

// Hostile headers (tests/data/repro): refused in every create mode before
// any size is taken from them, quickly and without a large buffer.
TEST_F(SoundSystem, HostileWaveHeadersAreRefusedInEveryMode)
{
    for (const char* name : {"wav-stream-block-align-16386-play-spins.wav", "wav-avg-bytes-zero-divide.wav",
                             "wav-ring-wraps-to-1.1GB.wav", "wav-ring-722MB.wav"}) {
        const std::string path = std::string(ZORVIK_REPRO_DIR) + "/" + name;
        for (int mode = 0; mode <= 2; ++mode) {
            SCOPED_TRACE(std::string(name) + " mode " + std::to_string(mode));
            SetCreateSoundDataType(mode);
            // Reset for each load, because it holds the maximum since it was last cleared.
            LargestBufferAsked = 0;
            const int sound = LoadSoundToHandle(path.c_str(), 1);
            EXPECT_EQ(sound, -1);
            // FakeCreate notes a request even when it refuses it, so this also catches a large
            // buffer that was asked for and not given.
            EXPECT_LE(LargestBufferAsked, 1u << 20);
            // Were it taken, its play must still come back (it spun once).
            if (sound != -1) PlaySoundHandle(sound, PLAYMODE_BACKGROUND, 1);
        }
    }
    SetCreateSoundDataType(0);
}

// ---- Stream sounds -------------------------------------------------------------------------

TEST_F(SoundSystem, StreamPlaysEveryByteOnceThenSilenceAndStops)
{
    SetCreateSoundDataType(1);
    // 24123 samples of 4 bytes are 96492 bytes, about three times the ring, so the ring wraps
    // several times; the odd 123 make the data end away from any round position.
    const std::string pcm = CountingPcm(8000 * 3 + 123); // 3 s at 8 kHz, 32000 bytes a second
    const int sound = LoadSoundToHandle(Write("s.wav", Wave(pcm, 8000)).c_str(), 1);
    ASSERT_NE(sound, -1);
    SoundData* s = GetSoundRecord(sound);
    EXPECT_EQ(s->ringSize, 32000u);
    // 24123 samples at 8 per millisecond are 3015.375 ms, and the fraction is dropped.
    EXPECT_EQ(GetSoundLengthMs(sound), 3015);
    ASSERT_EQ(PlaySoundHandle(sound, PLAYMODE_BACKGROUND, 1), 0);
    EXPECT_EQ(s->writePosition, 24000); // the first fill: 0.75 s
    // 320 bytes are 10 ms at 32000 bytes a second. The limit of ten times the data is there so
    // that a stream which does not stop fails the next check instead of running on.
    const std::string out = PlayStreamOut(sound, 320, 10 * pcm.size());
    EXPECT_EQ(IsSoundPlaying(sound), 0);
    ASSERT_GE(out.size(), pcm.size());
    EXPECT_EQ(out.substr(0, pcm.size()), pcm);
    // After the last byte the ring must give zeros, not the samples of an earlier pass that are
    // still lying in it.
    EXPECT_EQ(out.substr(pcm.size()), std::string(out.size() - pcm.size(), '\0'));
    EXPECT_LT(out.size() - pcm.size(), 32000u); // stopped within a second of silence
}

TEST_F(SoundSystem, RepeatedStreamLoopsWithoutASeam)
{
    SetCreateSoundDataType(2);
    // 8077 samples are 32308 bytes, 308 more than the ring, so the seam falls at a different place
    // in the ring on each repeat.
    const std::string pcm = CountingPcm(8000 + 77);
    const int sound = LoadSoundToHandle(Write("s.wav", Wave(pcm, 8000)).c_str(), 1);
    ASSERT_NE(sound, -1);
    ASSERT_EQ(PlaySoundHandle(sound, PLAYMODE_REPEAT, 1), 0);
    // Uneven steps, as a service thread that wakes late would make.
    SOUND_DEVICE_BUFFER* ring = GetSoundRecord(sound)->buffers[0].device;
    for (int i = 0; ring->captured.size() < 4 * pcm.size(); ++i) {
        // Every third step is 1200 bytes and the others are 164; both are whole 4-byte samples,
        // and the refill has to keep ahead of the larger one.
        Advance(ring, i % 3 == 0 ? 1200 : 164);
        ProcessStreamSoundAll();
    }
    EXPECT_EQ(ring->captured.substr(0, 4 * pcm.size()), pcm + pcm + pcm + pcm);
    ASSERT_EQ(StopSoundHandle(sound), 0);
    EXPECT_EQ(IsSoundPlaying(sound), 0);
}

// A stream handle holds up to three sources of one format, played in the order they were added.
// Sources are refused when the format differs, when all three places are taken, once playback has
// begun, and on a sound that is not a stream.
TEST_F(SoundSystem, EntriesPlayInOrderAndTheirLimitsAreLogged)
{
    SetCreateSoundDataType(1);
    const std::string a = CountingPcm(3000, 1), b = CountingPcm(5000, 7);
    const int sound = LoadSoundToHandle(Write("a.wav", Wave(a, 8000)).c_str(), 1);
    ASSERT_NE(sound, -1);
    ASSERT_EQ(AddStreamSoundSource(sound, Write("b.wav", Wave(b, 8000)).c_str()), 0);
    EXPECT_EQ(AddStreamSoundSource(sound, Write("c.wav", Wave(b, 11025)).c_str()), -1);
    // The same file may be added twice, and the refused file before it used up no place: this
    // becomes the third entry, so the next call finds the list full.
    ASSERT_EQ(AddStreamSoundSource(sound, dir.File("a.wav").c_str()), 0);
    EXPECT_EQ(AddStreamSoundSource(sound, dir.File("b.wav").c_str()), -1);
    // The entries count together: 11000 samples at 8000 Hz are 1375 ms.
    EXPECT_EQ(GetSoundLengthMs(sound), (3000 + 5000 + 3000) * 1000 / 8000);
    ASSERT_EQ(PlaySoundHandle(sound, PLAYMODE_BACKGROUND, 1), 0);
    // The list is full as well by now, yet the log must show the line for a playing stream, so the
    // playing state is checked ahead of the free places.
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
    // The state behind the callbacks. It lives on the stack, so the handle has to be deleted
    // before the test returns: deleting it calls Release with this address.
    struct Source {
        std::string pcm;
        size_t at = 0;
        int released = 0;
    } src;
    src.pcm = CountingPcm(12000);
    SOUND_PCM_SOURCE source = {};
    source.user = &src;
    // The callbacks capture nothing, so they convert to plain function pointers; their state comes
    // in through user. Near the end Read gives fewer bytes than asked for, and 0 once all is read.
    source.Read = [](void* user, void* buffer, size_t bytes) {
        Source* s = static_cast<Source*>(user);
        const size_t n = std::min(bytes, s->pcm.size() - s->at);
        memcpy(buffer, s->pcm.data() + s->at, n);
        s->at += n;
        return n;
    };
    source.AtEnd = [](void* user) { return static_cast<Source*>(user)->at == static_cast<Source*>(user)->pcm.size() ? 1 : 0; };
    source.Release = [](void* user) { static_cast<Source*>(user)->released = 1; };
    // The bytes per second are left at 0, and the sound is created and played all the same.
    SOUND_WAVEFORMAT format = {1, 2, 8000, 0, 4, 16, 0};
    const int sound = CreateStreamSoundFromSource(&format, &source);
    ASSERT_NE(sound, -1);
    ASSERT_EQ(PlaySoundHandle(sound, PLAYMODE_BACKGROUND, 1), 0);
    const std::string out = PlayStreamOut(sound, 320, 1 << 20);
    EXPECT_EQ(out.substr(0, src.pcm.size()), src.pcm);
    EXPECT_EQ(IsSoundPlaying(sound), 0);
    ASSERT_EQ(DeleteSoundHandle(sound), 0);
    // Release has run by the time DeleteSoundHandle returns, which tells the program when it may
    // free its source.
    EXPECT_EQ(src.released, 1);
}

// ---- Shared rings and auto-release ------------------------------------------------------

TEST_F(SoundSystem, SharedRingPlaysOneHandleAtATimeAndOutlivesItsOwner)
{
    SetCreateSoundDataType(1);
    const std::string a = CountingPcm(6000, 1), b = CountingPcm(7000, 9);
    const int owner = LoadSoundToHandle(Write("a.wav", Wave(a, 8000)).c_str(), 1);
    const int user = LoadSoundToHandle(Write("b.wav", Wave(b, 8000)).c_str(), 1);
    const int other = LoadSoundToHandle(Write("c.wav", Wave(b, 11025)).c_str(), 1);
    ASSERT_NE(owner, -1);
    ASSERT_NE(user, -1);
    const size_t rings = LiveBuffers.size();
    EXPECT_EQ(ShareStreamSoundBuffer(other, owner), -1); // another format
    ASSERT_EQ(ShareStreamSoundBuffer(user, owner), 0);
    // Sharing releases the ring the user was loaded with and puts the owner's in its place.
    EXPECT_EQ(LiveBuffers.size(), rings - 1);
    SOUND_DEVICE_BUFFER* ring = GetSoundRecord(owner)->buffers[0].device;
    EXPECT_EQ(GetSoundRecord(user)->buffers[0].device, ring);
    EXPECT_EQ(ShareStreamSoundBuffer(owner, user), -1); // an owner with users shares no other ring

    // The owner plays a while; the user's play stops it and plays its own data from its start.
    ASSERT_EQ(PlaySoundHandle(owner, PLAYMODE_BACKGROUND, 1), 0);
    // 20 steps of 320 bytes are 6400 of the owner's 24000, so the owner is still in the middle of
    // its data when the user takes over.
    for (int i = 0; i < 20; ++i) {
        Advance(ring, 320);
        ProcessStreamSoundAll();
    }
    EXPECT_EQ(ring->captured, a.substr(0, ring->captured.size()));
    // The level is remembered with the handle while the owner has the ring, and reaches the device
    // when the user's play begins, as the check after that play shows.
    ASSERT_EQ(SetSoundVolume(user, -2500), 0);
    EXPECT_EQ(ring->levels.volume, 0); // the playing owner's level stays
    ASSERT_EQ(PlaySoundHandle(user, PLAYMODE_BACKGROUND, 0), 0);
    EXPECT_EQ(IsSoundPlaying(owner), 0);
    EXPECT_EQ(ring->levels.volume, -2500); // the user's own levels on the shared buffer
    ASSERT_EQ(SetSoundVolume(owner, -4000), 0);
    EXPECT_EQ(ring->levels.volume, -2500);
    // Drops what the owner played, so the user's bytes can be compared from position 0.
    ring->captured.clear();
    ring->cursor = 0;
    // Deleted while its ring is in use: the handle goes, the ring plays on.
    ASSERT_EQ(DeleteSoundHandle(owner), 0);
    EXPECT_EQ(IsSoundPlaying(owner), -1);
    EXPECT_EQ(DeleteSoundHandle(owner), -1);
    const std::string out = PlayStreamOut(user, 320, 1 << 20);
    EXPECT_EQ(out.substr(0, b.size()), b);
    // The buffer is still listed after the owner's handle has gone, because the user keeps it.
    // After the user's deletion the same pointer is looked up but no longer read through.
    EXPECT_NE(std::find(LiveBuffers.begin(), LiveBuffers.end(), ring), LiveBuffers.end());
    // The last user takes the ring along.
    ASSERT_EQ(DeleteSoundHandle(user), 0);
    EXPECT_EQ(std::find(LiveBuffers.begin(), LiveBuffers.end(), ring), LiveBuffers.end());
    const std::vector<std::string> log = Log();
    EXPECT_NE(std::find(log.begin(), log.end(), "フォーマットの違う音声データは同時に使うことは出来ません"), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "ストリームサウンドのバッファを共有できません"), log.end());
}

// Repeat keeps the user playing without an end, so shutdown meets a playing stream whose ring came
// from a handle already deleted. The checks are the ones in TearDown.
TEST_F(SoundSystem, SharedRingOwnerDeletedFirstGoesAtTheEnd)
{
    SetCreateSoundDataType(1);
    const int owner = LoadSoundToHandle(Write("a.wav", Wave(CountingPcm(3000), 8000)).c_str(), 1);
    const int user = LoadSoundToHandle(Write("b.wav", Wave(CountingPcm(3000, 5), 8000)).c_str(), 1);
    ASSERT_EQ(ShareStreamSoundBuffer(user, owner), 0);
    ASSERT_EQ(PlaySoundHandle(user, PLAYMODE_REPEAT, 1), 0);
    ASSERT_EQ(DeleteSoundHandle(owner), 0);
    // TearDown ends the subsystem with the user still playing: nothing may stay behind.
}

TEST_F(SoundSystem, AutoReleaseSoundsGoOnceAPlayOfTheirsHasEnded)
{
    const std::string file = Write("a.wav", Wave(CountingPcm(400), 8000));
    // The flag counts at the moment of loading: the three sounds loaded next carry it, and the one
    // loaded after it is cleared does not.
    SetCreateSoundAutoReleaseFlag(1);
    const int once = LoadSoundToHandle(file.c_str(), 1);
    const int stopped = LoadSoundToHandle(file.c_str(), 2);
    const int unplayed = LoadSoundToHandle(file.c_str(), 1);
    SetCreateSoundAutoReleaseFlag(0);
    const int kept = LoadSoundToHandle(file.c_str(), 1);
    ASSERT_NE(once, -1);
    for (int sound : {once, kept}) ASSERT_EQ(PlaySoundHandle(sound, PLAYMODE_BACKGROUND, 1), 0);
    ASSERT_EQ(PlaySoundHandle(stopped, PLAYMODE_REPEAT, 1), 0);
    // A pass while the sounds are still playing must release nothing.
    ProcessStreamSoundAll();
    EXPECT_EQ(IsSoundPlaying(once), 1);
    EXPECT_EQ(IsSoundPlaying(stopped), 1);
    // 400 samples are 1600 bytes, so this is exactly one full play; the device stops the buffer,
    // and the handle still exists until the next pass.
    Advance(GetSoundRecord(once)->buffers[0].device, 1600); // to its end
    Advance(GetSoundRecord(kept)->buffers[0].device, 1600);
    // An explicit stop ends a play just as reaching the end does, so this sound is released too
    // although it was set to repeat.
    ASSERT_EQ(StopSoundHandle(stopped), 0);
    // The release happens in this pass. Record pointers to the released sounds must not be used
    // after it.
    ProcessStreamSoundAll();
    EXPECT_EQ(IsSoundPlaying(once), -1);
    EXPECT_EQ(IsSoundPlaying(stopped), -1);
    EXPECT_EQ(IsSoundPlaying(unplayed), 0); // never played: stays
    EXPECT_EQ(IsSoundPlaying(kept), 0);
}

// ---- 3D sounds -------------------------------------------------------------------------------

TEST_F(SoundSystem, ThreeDSoundsTakeTheEmulatedLevels)
{
    const std::string file = Write("mono.wav", Wave(std::string(16000, '\x10'), 8000, 1, 16));
    // As with the other creation flags, this one is read at the load: the first sound becomes a 3D
    // sound and the second, loaded after it is cleared, stays flat and refuses a position.
    SetCreate3DSoundFlag(1);
    const int sound = LoadSoundToHandle(file.c_str(), 2);
    SetCreate3DSoundFlag(0);
    const int flat = LoadSoundToHandle(file.c_str(), 1);
    ASSERT_NE(sound, -1);
    const SOUND_DEVICE_BUFFER* b0 = GetSoundRecord(sound)->buffers[0].device;
    const SOUND_DEVICE_BUFFER* b1 = GetSoundRecord(sound)->buffers[1].device;
    ASSERT_EQ(SetSound3DRadius(sound, 10), 0);
    // One unit to the left: the worked example of the emulation's tests.
    ASSERT_EQ(SetSound3DPosition(sound, SOUND_VECTOR{-1, 0, 0}), 0);
    EXPECT_NEAR(b0->levels.volume, -128, 1);
    EXPECT_NEAR(b0->levels.pan, -1417, 2);
    EXPECT_EQ(b1->levels.pan, b0->levels.pan); // every buffer of the handle
    // The listener two units further left: now the sound is on the right.
    ASSERT_EQ(SetListener3DPosition(SOUND_VECTOR{-2, 0, 0}), 0);
    EXPECT_NEAR(b0->levels.volume, -128, 1);
    // Only the place relative to the listener counts: -1 minus -2 is one unit to the right, so the
    // volume is unchanged and the pan changes its sign.
    EXPECT_NEAR(b0->levels.pan, 1417, 2);
    // The sound's own volume stays under the placement (-1000 + -128).
    ASSERT_EQ(SetSoundVolume(sound, -1000), 0);
    EXPECT_NEAR(b0->levels.volume, -1128, 2);
    // Out of reach: silent.
    ASSERT_EQ(SetSound3DPosition(sound, SOUND_VECTOR{30, 0, 0}), 0);
    EXPECT_EQ(b0->levels.volume, -10000);
    // The listener belongs to the whole system and not to a sound, so it is put back to the
    // origin.
    ASSERT_EQ(SetListener3DPosition(SOUND_VECTOR{0, 0, 0}), 0);

    EXPECT_EQ(SetSound3DPosition(flat, SOUND_VECTOR{1, 0, 0}), -1);
    EXPECT_EQ(SetSound3DRadius(sound, 0), -1);
    // A coordinate that is not a number is refused at the call, before it can get into the level
    // arithmetic.
    EXPECT_EQ(SetSound3DPosition(sound, SOUND_VECTOR{NAN, 0, 0}), -1);
    EXPECT_EQ(SetSound3DReverbPreset(sound, SOUND3D_REVERB_CAVE), -1); // this device has no reverb
    EXPECT_EQ(SetSound3DReverbPreset(sound, SOUND3D_REVERB_NUM), -1);
}

// ---- Soft sounds -------------------------------------------------------------------------------

TEST_F(SoundSystem, SoftSoundsHoldSamplesTheProgramWrites)
{
    const int soft = MakeSoftSound(2, 16, 8000, 100);
    ASSERT_NE(soft, -1);
    // Both start at 1, so reading 0 shows that the call stored a value.
    int a = 1, b = 1;
    ASSERT_EQ(ReadSoftSoundData(soft, 0, &a, &b), 0);
    EXPECT_EQ(a, 0);
    ASSERT_EQ(WriteSoftSoundData(soft, 99, -40000, 1234), 0); // clamped
    ASSERT_EQ(ReadSoftSoundData(soft, 99, &a, &b), 0);
    EXPECT_EQ(a, -32768);
    EXPECT_EQ(b, 1234);
    EXPECT_EQ(ReadSoftSoundData(soft, 100, &a, &b), -1);
    EXPECT_EQ(WriteSoftSoundData(soft, -1, 0, 0), -1);
    const int mono8 = MakeSoftSound(1, 8, 11025, 10);
    ASSERT_EQ(ReadSoftSoundData(mono8, 3, &a, &b), 0);
    // Fresh 8-bit samples read 128, the middle of the unsigned range and so silence, where 16-bit
    // ones read 0.
    EXPECT_EQ(a, 128);
    // 300 is clamped to 255. The second value has no channel in a mono sound and is ignored;
    // reading gives the one sample in both outputs.
    ASSERT_EQ(WriteSoftSoundData(mono8, 3, 300, 7), 0);
    ASSERT_EQ(ReadSoftSoundData(mono8, 3, &a, &b), 0);
    EXPECT_EQ(a, 255);
    EXPECT_EQ(b, 255);
    int channels = 0, bits = 0, rate = 0;
    ASSERT_EQ(GetSoftSoundFormat(mono8, &channels, &bits, &rate), 0);
    EXPECT_EQ(channels, 1);
    EXPECT_EQ(bits, 8);
    EXPECT_EQ(rate, 11025);
    // Each call has one bad argument: channels, bits, rate, no samples, and a count whose size of
    // 4 bytes each goes beyond 32 bits.
    for (int bad : {MakeSoftSound(3, 16, 8000, 10), MakeSoftSound(2, 24, 8000, 10), MakeSoftSound(2, 16, 500, 10),
                    MakeSoftSound(2, 16, 8000, 0), MakeSoftSound(2, 16, 8000, 0x7FFFFFFF)})
        EXPECT_EQ(bad, -1);

    // From a file, and back into a sound handle.
    const std::string pcm = CountingPcm(500);
    const int loaded = LoadSoftSound(Write("a.wav", Wave(pcm, 8000)).c_str());
    ASSERT_NE(loaded, -1);
    EXPECT_EQ(GetSoftSoundSampleCount(loaded), 500);
    ASSERT_EQ(ReadSoftSoundData(loaded, 7, &a, &b), 0);
    EXPECT_EQ(a, 7);
    EXPECT_EQ(b, 21);
    EXPECT_EQ(LoadSoftSound(dir.File("none.wav").c_str()), -1);
    const int sound = LoadSoundFromSoftSound(loaded, 2);
    ASSERT_NE(sound, -1);
    EXPECT_EQ(*GetSoundRecord(sound)->buffers[0].device->data, std::vector<unsigned char>(pcm.begin(), pcm.end()));
    // 500 samples at 8 per millisecond are 62.5 ms, cut to 62.
    EXPECT_EQ(GetSoundLengthMs(sound), 62);
    EXPECT_EQ(DeleteSoftSound(loaded), 0);
    EXPECT_EQ(GetSoftSoundSampleCount(loaded), -1);
}

// A player is a stream fed from a queue that the program adds samples to. Unlike a file stream it
// does not stop when the data runs out: it plays silence and waits for more.
TEST_F(SoundSystem, PlayersPlayWhatIsQueuedAndComeBackAfterDeactivation)
{
    const std::string pcm = CountingPcm(12000, 3);
    const int soft = LoadSoftSound(Write("a.wav", Wave(pcm, 8000)).c_str());
    const int player = MakeSoftSoundPlayer(2, 16, 8000);
    const int other = MakeSoftSoundPlayer(1, 8, 8000);
    ASSERT_NE(player, -1);
    EXPECT_EQ(AddSoftSoundToPlayer(other, soft), -1); // another format
    ASSERT_EQ(AddSoftSoundToPlayer(player, soft), 0);
    ASSERT_EQ(AddOneSampleToSoftSoundPlayer(player, 1000, -1000), 0);
    EXPECT_EQ(GetSoftSoundPlayerQueuedSamples(player), 12001);
    EXPECT_EQ(IsSoftSoundPlayerPlaying(player), 0);
    ASSERT_EQ(StartSoftSoundPlayer(player), 0);
    EXPECT_EQ(IsSoftSoundPlayerPlaying(player), 1);
    // The player holds the handle of an ordinary stream sound, and that sound's ring is where its
    // output is captured.
    SOUND_DEVICE_BUFFER* ring = GetSoundRecord(GetSoftSoundRecord(player)->stream)->buffers[0].device;
    EXPECT_LT(GetSoftSoundPlayerQueuedSamples(player), 12001); // the first fill took some
    auto play = [ring](int steps) {
        for (int i = 0; i < steps; ++i) {
            Advance(ring, 320);
            ProcessStreamSoundAll();
        }
    };
    // 40 steps are 12800 of the 48004 queued bytes, so the pause falls in the middle of the data
    // and a lost or repeated piece would show in the final comparison.
    play(40);
    // Deactivation stops the player and remembers it; nothing plays meanwhile.
    ASSERT_EQ(PauseAllSounds(), 0);
    EXPECT_EQ(ring->playing, 0);
    // The player counts as playing though its ring has stopped; this remembered state is what
    // ResumeAllSounds goes by.
    EXPECT_EQ(IsSoftSoundPlayerPlaying(player), 1);
    const size_t paused = ring->captured.size();
    // Refill passes during the pause must not start the ring again, so the captured size may not
    // change.
    play(10);
    EXPECT_EQ(ring->captured.size(), paused);
    ASSERT_EQ(ResumeAllSounds(), 0);
    EXPECT_EQ(ring->playing, 1);
    // 64000 more bytes, more than what is left of the queue, so the player runs dry within these
    // steps.
    play(200);
    const std::string tail = ZorvikTest::Le16(1000) + ZorvikTest::Le16(static_cast<uint16_t>(-1000));
    ASSERT_GE(ring->captured.size(), pcm.size() + 4);
    EXPECT_EQ(ring->captured.substr(0, pcm.size() + 4), pcm + tail);
    // Starved: silence, and still playing.
    EXPECT_EQ(ring->captured.substr(pcm.size() + 4), std::string(ring->captured.size() - pcm.size() - 4, '\0'));
    EXPECT_EQ(IsSoftSoundPlayerPlaying(player), 1);
    EXPECT_EQ(GetSoftSoundPlayerQueuedSamples(player), 0);

    ASSERT_EQ(StopSoftSoundPlayer(player), 0);
    EXPECT_EQ(ring->playing, 0);
    // Samples are queued again first, so that the reset has something to empty.
    ASSERT_EQ(AddSoftSoundToPlayer(player, soft), 0);
    ASSERT_EQ(ResetSoftSoundPlayer(player), 0);
    EXPECT_EQ(GetSoftSoundPlayerQueuedSamples(player), 0);
    const size_t buffers = LiveBuffers.size();
    ASSERT_EQ(DeleteSoftSound(player), 0);
    // Deleting the player also releases the ring of the stream it made.
    EXPECT_EQ(LiveBuffers.size(), buffers - 1);
    EXPECT_EQ(IsSoftSoundPlayerPlaying(player), -1);
    EXPECT_EQ(IsSoftSoundPlayerPlaying(soft), -1); // not a player
}

TEST_F(SoundSystem, MusicLoadsAreRefusedWithTheirLinesWhereNoPlayerIs)
{
    // A valid file: the host binding has no MIDI player.
    const std::string track = std::string("\x00\x90\x3c\x64\x60\x80\x3c\x00\x00\xff\x2f\x00", 12);
    // The lengths are given because the data contains zero bytes, at which a plain literal would
    // end. The count in the track header must match the 12 bytes of track.
    const std::string midi = std::string("MThd\0\0\0\x06\0\0\0\x01\0\x60", 14) + "MTrk" + std::string("\0\0\0\x0c", 4) + track;
    const std::string song = Write("a.mid", midi);
    EXPECT_EQ(LoadMusicToHandle(song.c_str()), -1);
    EXPECT_EQ(LoadMusicToHandle(Write("b.mid", "MThd").c_str()), -1);
    EXPECT_EQ(LoadMusicToHandle(dir.File("none.mid").c_str()), -1);
    const std::vector<std::string> log = Log();
    // Three failures, each with its own line and the path: a valid file nothing can play, a file
    // too short to be MIDI, and a file that cannot be opened.
    for (const std::string& line : {"右記のＭＩＤＩファイルを演奏する手段がありません：" + song,
                                    "右記のファイルはＭＩＤＩファイルではありません：" + dir.File("b.mid"),
                                    "右記のＭＩＤＩファイルのオープンに失敗しました：" + dir.File("none.mid")})
        EXPECT_NE(std::find(log.begin(), log.end(), line), log.end()) << line;
}

// Stands outside the fixture, whose SetUp insists that the sound system starts. Here the start
// fails, after which loads, plays and queries must return -1 and shutting down must still succeed.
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
