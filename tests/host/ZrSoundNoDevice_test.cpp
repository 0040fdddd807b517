// Host tests of playback without a device: the simulated back end chosen by
// its setting, positions and playing flags that follow a test clock at the
// buffer's rate, loops, stream rings refilled from simulated positions, a
// blocking play that lasts the sound, and the volume and pan factors.
#include "ZrSoundNoDevice.h"

#include "ZrSound.h"
#include "ZrLog.h"
#include "ZrMemory.h"
#include "SoundTestFiles.h"
#include "TestSupport.h"

#include <Zorvik.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace Zorvik;
using ZorvikTest::CountingPcm;
using ZorvikTest::TempDir;
using ZorvikTest::Wave;

namespace {

long long TestNow = 0;
long long TestTick = 0; // added at every read: time passes while the library polls
long long TestClock()
{
    TestNow += TestTick;
    return TestNow;
}

class SimulatedSound : public ::testing::Test {
protected:
    TempDir dir;

    void SetUp() override
    {
        SetLogFolder(dir.Path().c_str());
        ASSERT_EQ(StartLog(), 0);
        TestNow = 1000000;
        TestTick = 0;
        SetNoDeviceSoundClock(TestClock);
        SetSoundSimulatedPlayback(1);
        SetSoundUseServiceThread(0);
        blocks = GetAllocCount();
        ASSERT_EQ(InitSoundSystem(), 0);
    }

    void TearDown() override
    {
        TermSoundSystem();
        EXPECT_EQ(GetAllocCount(), blocks);
        SetSoundSimulatedPlayback(0);
        SetSoundUseServiceThread(-1);
        SetNoDeviceSoundClock(nullptr);
        SetCreateSoundDataType(0);
        SetLogFolder("");
    }

    int Load(const std::string& name, const std::string& bytes, int buffers)
    {
        ZorvikTest::WriteFileBytes(dir.File(name), bytes);
        return LoadSoundToHandle(dir.File(name).c_str(), buffers);
    }

    static NO_DEVICE_BUFFER_STATE State(int sound, int buffer = 0)
    {
        NO_DEVICE_BUFFER_STATE state = {};
        EXPECT_EQ(GetNoDeviceBufferState(GetSoundRecord(sound)->buffers[buffer].device, &state), 0);
        return state;
    }

    int blocks = 0;
};

} // namespace

TEST_F(SimulatedSound, ChosenBySettingWithoutAnyDevice)
{
    EXPECT_EQ(GetSoundDeviceKind(), SOUND_DEVICE_SIMULATED);
    const std::vector<std::string> log = ZorvikTest::LogFileTexts(GetLogFilePath());
    EXPECT_NE(std::find(log.begin(), log.end(), "DirectSound の初期化は正常に終了しました"), log.end());
}

TEST_F(SimulatedSound, PositionFollowsTheClockAndTheSoundEnds)
{
    // One second at 8 kHz.
    const int sound = Load("a.wav", Wave(CountingPcm(8000), 8000), 2);
    ASSERT_NE(sound, -1);
    ASSERT_EQ(PlaySoundHandle(sound, PLAYMODE_BACKGROUND, 1), 0);
    TestNow += 250000;
    EXPECT_EQ(State(sound).position, 2000u);
    EXPECT_EQ(IsSoundPlaying(sound), 1);
    // A second play takes the next buffer, which shares the data and has its own position.
    ASSERT_EQ(PlaySoundHandle(sound, PLAYMODE_BACKGROUND, 1), 0);
    TestNow += 500000;
    EXPECT_EQ(State(sound, 0).position, 6000u);
    EXPECT_EQ(State(sound, 1).position, 4000u);
    TestNow += 250000;
    EXPECT_EQ(State(sound, 0).playing, 0);
    EXPECT_EQ(State(sound, 0).position, 0u);
    EXPECT_EQ(IsSoundPlaying(sound), 1);
    TestNow += 250000;
    EXPECT_EQ(IsSoundPlaying(sound), 0);

    // Stopped, the position stays; played without restart it goes on from there.
    ASSERT_EQ(PlaySoundHandle(sound, PLAYMODE_BACKGROUND, 1), 0);
    TestNow += 100000;
    ASSERT_EQ(StopSoundHandle(sound), 0);
    TestNow += 500000;
    EXPECT_EQ(State(sound).position, 800u);
    EXPECT_EQ(IsSoundPlaying(sound), 0);
}

TEST_F(SimulatedSound, LoopsWrapAndTheFrequencySetsTheRate)
{
    const int sound = Load("a.wav", Wave(CountingPcm(8000), 8000), 1);
    ASSERT_NE(sound, -1);
    ASSERT_EQ(PlaySoundHandle(sound, PLAYMODE_REPEAT, 1), 0);
    TestNow += 2250000;
    NO_DEVICE_BUFFER_STATE s = State(sound);
    EXPECT_EQ(s.playing, 1);
    EXPECT_EQ(s.loop, 1);
    EXPECT_EQ(s.position, 2000u);
    // Twice the rate from here: 0.25 s more moves 4000 samples.
    ASSERT_EQ(SetSoundFrequency(sound, 16000), 0);
    EXPECT_EQ(State(sound).frequency, 16000);
    TestNow += 250000;
    EXPECT_EQ(State(sound).position, 6000u);
    ASSERT_EQ(SetSoundFrequency(sound, 0), 0);
    TestNow += 125000;
    EXPECT_EQ(State(sound).position, 7000u);
    EXPECT_EQ(State(sound).frequency, -1);
}

TEST_F(SimulatedSound, VolumeAndPanBecomeFactorsOf256)
{
    const int sound = Load("a.wav", Wave(CountingPcm(800), 8000), 1);
    ASSERT_NE(sound, -1);
    struct Case {
        int volume, pan;
        int volumeFactor, panFactor;
    } cases[] = {
        // Volume and pan as the buffer takes them (the DirectSound form of the
        // sound's channel volumes and pan).
        {0, 0, 256, 0},
        {0, -10000, 256, -256},
        {-9999, 10000, 0, 256},  // 10^-9.999 of 256 truncates to 0
        {-1000, 0, 25, 0},       // 10^-1 x 256 = 25.6
        {-500, 2000, 80, 2},     // 10^-0.5 x 256 = 80.95; 10^-2 x 256 = 2.56
        {-1, 0, 255, 0},         // 10^-0.001 x 256 = 255.41
        {0, -300, 256, -128},    // 10^-0.3 x 256 = 128.3
        {0, 1, 256, 255},
        {-3000, 0, 0, 0},        // 10^-3 x 256 = 0.256
        {-10000, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.volume << " " << c.pan);
        ASSERT_EQ(SetSoundVolume(sound, c.volume), 0);
        ASSERT_EQ(SetSoundPan(sound, c.pan), 0);
        const NO_DEVICE_BUFFER_STATE s = State(sound);
        EXPECT_EQ(s.volumeFactor, c.volumeFactor);
        EXPECT_EQ(s.panFactor, c.panFactor);
    }
}

TEST_F(SimulatedSound, BlockingPlayLastsTheSimulatedSound)
{
    const int sound = Load("a.wav", Wave(CountingPcm(4000), 8000), 1); // 0.5 s
    ASSERT_NE(sound, -1);
    TestTick = 1000; // each look at the clock is 1 ms later
    const long long start = TestNow;
    ASSERT_EQ(PlaySoundHandle(sound, PLAYMODE_BLOCKING, 1), 0);
    EXPECT_GE(TestNow - start, 500000);
    EXPECT_LT(TestNow - start, 520000);
    EXPECT_EQ(IsSoundPlaying(sound), 0);
}

TEST_F(SimulatedSound, StreamRingIsRefilledUntilTheDataEnds)
{
    SetCreateSoundDataType(1);
    const int sound = Load("s.wav", Wave(CountingPcm(8000 * 3), 8000), 1); // 3 s
    ASSERT_NE(sound, -1);
    EXPECT_EQ(GetSoundLengthMs(sound), 3000);
    ASSERT_EQ(PlaySoundHandle(sound, PLAYMODE_BACKGROUND, 1), 0);
    int steps = 0;
    // 10 ms service steps; the ring's own cursor moves with the clock.
    while (IsSoundPlaying(sound) == 1 && steps < 1000) {
        TestNow += 10000;
        ProcessStreamSoundAll();
        ++steps;
    }
    EXPECT_EQ(IsSoundPlaying(sound), 0);
    // The data lasts 3 s; the stop comes once the cursor is in the silence after it.
    EXPECT_GE(steps, 300);
    EXPECT_LE(steps, 400);
}
