// Movie handles without a window: the open order (the library's Theora
// decoder, then the platform's framework), the framework's duration and end
// rules against a scripted backend, and the playback clock of a Theora movie.
#include "ZrMovie.h"
#include "ZrMoviePlatform.h"
#include "ZrSound.h"
#include "ZrSoundTrack.h"
#include "ZrUseCLibOgg.h"

#include "TestSupport.h"

#include <Zorvik.h>

#include <gtest/gtest.h>

#include <stdlib.h>

#include <string.h>

#include <string>
#include <vector>
#include <thread>

using namespace Zorvik;
using ZorvikTest::TempDir;
using ZorvikTest::WriteFileBytes;

namespace {

// Movie handles are opened on files written to a temporary folder and driven by hand, with a
// scripted backend standing where the platform's framework would be. The backend functions report
// the duration and position a test put in the record, and count the calls that come back. A test
// sets Stopped, PlayType or StartTime directly in the movie's record, calls the update, then
// checks both the record and the counters. The handle type has to be initialised before the first
// open.
struct ScriptedFramework {
    int opened = 0;
    int64_t duration = 0;
    int64_t position = 0;
    int runs = 0, pauses = 0, seeksToStart = 0;
};
// The backend functions get no context of their own, so they reach the running test's record
// through this pointer. It is valid while that test's fixture lives.
ScriptedFramework* Script = nullptr;
uint32_t FramePixels[4 * 2];

int ScriptOpen(MovieData* movie, const char*)
{
    ++Script->opened;
    // The scripted duration is passed on unchanged, even 0, so that the library's own handling of
    // a zero duration is what the test sees.
    movie->Duration = Script->duration;
    movie->StopPosition = Script->duration;
    MakeXRGB8Format(&movie->FrameImage.Format);
    movie->FrameImage.Width = 4;
    movie->FrameImage.Height = 2;
    // Bytes per row: 4 pixels of 4 bytes each, matching FramePixels.
    movie->FrameImage.Pitch = 16;
    movie->FrameImage.Pixels = FramePixels;
    movie->Platform = Script;
    return 0;
}
void ScriptClose(MovieData*) {}
// The comma operator counts the call first and then yields 0 for success.
int ScriptRun(MovieData*) { return ++Script->runs, 0; }
int ScriptPause(MovieData*) { return ++Script->pauses, 0; }
int ScriptNoFrame(MovieData*) { return 0; }
int64_t ScriptPosition(MovieData*) { return Script->position; }
int ScriptSetPosition(MovieData*, int64_t position)
{
    Script->position = position;
    // Counts rewinds alone: a seek to another position moves the script without touching this
    // counter.
    if (position == 0) ++Script->seeksToStart;
    return 0;
}

const MOVIE_BACKEND ScriptBackend = {
    .Open = ScriptOpen,
    .Close = ScriptClose,
    .Run = ScriptRun,
    .Pause = ScriptPause,
    .TakeNewFrame = ScriptNoFrame,
    .GetPosition = ScriptPosition,
    .SetPosition = ScriptSetPosition,
    .SetVolume = nullptr,
};

class MovieTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(InitMovieHandleType(), 0);
        Script = &script_;
        SetMovieBackend(&ScriptBackend);
    }
    void TearDown() override
    {
        // The handle type goes down while the scripted backend is still installed; swapping the
        // two calls would leave movies that are still open without the backend that opened them.
        TerminateMovieHandleType();
        SetMovieBackend(nullptr);
    }
    std::string File(const std::string& name, const std::string& bytes)
    {
        WriteFileBytes(dir_.File(name), bytes);
        return dir_.File(name);
    }
    ScriptedFramework script_;
    TempDir dir_;
};

TEST_F(MovieTest, NotOggGoesToTheFrameworkAndAZeroDurationIsOneFrame)
{
    int width = 0, height = 0;
    const int movie = OpenMovieForGraph(File("clip.avi", "RIFF....AVI ").c_str(), 0, 0, 0, &width, &height);
    ASSERT_NE(movie, -1);
    EXPECT_EQ(script_.opened, 1);
    EXPECT_EQ(width, 4);
    EXPECT_EQ(height, 2);
    const MovieData* data = GetMovieRecord(movie);
    // Positions count 10000000 to the second, so 166666 is a sixtieth of a second; divided by
    // 10000 it gives the 16 whole milliseconds in TotalTime.
    EXPECT_EQ(data->Duration, 166666);
    EXPECT_EQ(data->TotalTime, 16);
    EXPECT_EQ(data->Stopped, 1);
    EXPECT_EQ(data->PlayType, 1);

    // "OggS" is the library's own decoder's; anything else, even named .ogv, is not.
    const int other = OpenMovieForGraph(File("fake.ogv", "OggX not really").c_str(), 0, 0, 0, nullptr, nullptr);
    EXPECT_NE(other, -1);
    EXPECT_EQ(script_.opened, 2);
    EXPECT_EQ(GetMovieRecord(other)->TheoraFlag, 0);
}

TEST_F(MovieTest, FrameworkMovieAtItsStopPositionPausesOrLoops)
{
    script_.duration = 10000000; // one second
    const int movie = OpenMovieForGraph(File("clip.avi", "RIFF").c_str(), 0, 0, 0, nullptr, nullptr);
    MovieData* data = GetMovieRecord(movie);
    data->Stopped = 0;
    script_.position = 5000000;
    UpdateMovieFrame(movie);
    EXPECT_EQ(script_.pauses, 0);
    // The position equals the stop position here, so reaching it already counts as the end; it
    // need not be passed.
    script_.position = 10000000;
    UpdateMovieFrame(movie);
    EXPECT_EQ(script_.pauses, 1);
    EXPECT_EQ(data->Stopped, 1);

    data->Stopped = 0;
    data->PlayType = 1 | MOVIE_PLAYTYPE_LOOP;
    // The script still stands at 10000000 because pausing does not move it. With the loop flag the
    // same end now gives a seek to 0 and a run instead of a pause.
    UpdateMovieFrame(movie);
    EXPECT_EQ(script_.seeksToStart, 1);
    EXPECT_EQ(script_.runs, 1);
    EXPECT_EQ(data->Stopped, 0);
}

TEST_F(MovieTest, PauseAllResumesOnlyWhatWasPlaying)
{
    const int a = OpenMovieForGraph(File("a.avi", "RIFF").c_str(), 0, 0, 0, nullptr, nullptr);
    const int b = OpenMovieForGraph(File("b.avi", "RIFF").c_str(), 0, 0, 0, nullptr, nullptr);
    GetMovieRecord(a)->Stopped = 0;
    PauseAllMovies();
    EXPECT_EQ(GetMovieRecord(a)->Stopped, 1);
    EXPECT_EQ(script_.pauses, 1);
    ResumeAllMovies();
    EXPECT_EQ(GetMovieRecord(a)->Stopped, 0);
    EXPECT_EQ(GetMovieRecord(b)->Stopped, 1);
    // One run for two movies: b was stopped before the pause, so resuming must leave it alone.
    EXPECT_EQ(script_.runs, 1);
}

TEST_F(MovieTest, NeitherImageNorMovieIsRefusedWithItsLine)
{
    SetMovieBackend(nullptr); // the host's own: no framework
    EXPECT_EQ(OpenMovieForGraph(File("junk.dat", "nothing").c_str(), 0, 0, 0, nullptr, nullptr), -1);
}

TEST_F(MovieTest, TheoraMovieFollowsTheClock)
{
    const std::string path = dir_.File("pattern.ogv");
    // The movie is generated at test time, so python3 must be on the path; a failing script ends
    // the test here.
    ASSERT_EQ(system(("python3 " ZORVIK_TESTS_DIR "/data/make-movie.py " + path + " --no-audio").c_str()), 0);
    int width = 0, height = 0;
    const int movie = OpenMovieForGraph(path.c_str(), 0, 0, 0, &width, &height);
    ASSERT_NE(movie, -1);
    MovieData* data = GetMovieRecord(movie);
    EXPECT_EQ(data->TheoraFlag, 1);
    EXPECT_EQ(data->TotalTime, 3000);
    EXPECT_EQ(width, 320);
    EXPECT_EQ(script_.opened, 0);
    int frames = 0;
    // A lambda without captures converts to a plain function pointer, so the counter has to travel
    // through UserData.
    data->FrameCallback = [](MovieData*, void* user) { ++*static_cast<int*>(user); };
    data->UserData = &frames;
    // Played from 2.5 s: half a second later it has stopped on its last frame.
    data->StartTime = GetMicroCount() - 2500000;
    data->Stopped = 0;
    UpdateMovieFrame(movie);
    EXPECT_EQ(data->Stopped, 0);
    EXPECT_GE(data->CurrentFrameImage->Width, 320);
    // 500 ms of the 3000 remain, so 600 ms puts the clock past the end.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    UpdateMovieFrame(movie);
    EXPECT_EQ(data->Stopped, 1);
    // One frame for each update: the one that stops the movie still delivers its last frame.
    EXPECT_EQ(frames, 2);
    EXPECT_EQ(DeleteHandle(movie), 0);
}

// ---- A movie with its sound track on a device whose play cursor the test moves

// The device's buffers are the test's own type behind the opaque pointer
// (the sound tests define the type itself in this program).
struct CursorBuffer {
    std::vector<unsigned char> data;
    int playing = 0;
    uint32_t cursor = 0;
};
CursorBuffer* Ring = nullptr; // the last buffer made: the sound track's ring

CursorBuffer* Of(SOUND_DEVICE_BUFFER* b) { return reinterpret_cast<CursorBuffer*>(b); }
int DeviceStart(const SOUND_DEVICE_SETTINGS*) { return SOUND_DEVICE_DIRECTSOUND; }
int DeviceCreate(const SOUND_WAVEFORMAT*, uint32_t bytes, int, SOUND_DEVICE_BUFFER** out)
{
    Ring = new CursorBuffer;
    Ring->data.resize(bytes);
    *out = reinterpret_cast<SOUND_DEVICE_BUFFER*>(Ring);
    return 0;
}
void DeviceRelease(SOUND_DEVICE_BUFFER* b)
{
    if (Of(b) == Ring) Ring = nullptr;
    delete Of(b);
}
int DeviceWrite(SOUND_DEVICE_BUFFER* b, uint32_t offset, const void* data, uint32_t bytes)
{
    if (offset + bytes > Of(b)->data.size()) return -1;
    memcpy(Of(b)->data.data() + offset, data, bytes);
    return 0;
}
int DevicePlay(SOUND_DEVICE_BUFFER* b, int) { return Of(b)->playing = 1, 0; }
int DeviceStop(SOUND_DEVICE_BUFFER* b) { return Of(b)->playing = 0, 0; }
int DeviceIsPlaying(SOUND_DEVICE_BUFFER* b) { return Of(b)->playing; }
int DeviceGetPosition(SOUND_DEVICE_BUFFER* b, uint32_t* bytes) { return *bytes = Of(b)->cursor, 0; }
int DeviceSetPosition(SOUND_DEVICE_BUFFER* b, uint32_t bytes) { return Of(b)->cursor = bytes, 0; }
int DeviceSetLevels(SOUND_DEVICE_BUFFER*, const SOUND_BUFFER_LEVELS*) { return 0; }
int DeviceSetFrequency(SOUND_DEVICE_BUFFER*, int) { return 0; }

const SOUND_BACKEND CursorDevice = {
    .Start = DeviceStart,
    .CreateBuffer = DeviceCreate,
    .ReleaseBuffer = DeviceRelease,
    .WriteBuffer = DeviceWrite,
    .Play = DevicePlay,
    .Stop = DeviceStop,
    .IsPlaying = DeviceIsPlaying,
    .GetPosition = DeviceGetPosition,
    .SetPosition = DeviceSetPosition,
    .SetLevels = DeviceSetLevels,
    .SetFrequency = DeviceSetFrequency,
};

class MovieSoundTest : public MovieTest {
protected:
    void SetUp() override
    {
        MovieTest::SetUp();
        SetSoundBackend(&CursorDevice);
        SetSoundUseServiceThread(0);
        ASSERT_EQ(InitSoundSystem(), 0);
    }
    void TearDown() override
    {
        TermSoundSystem();
        SetSoundBackend(nullptr);
        SetSoundUseServiceThread(-1);
        MovieTest::TearDown();
    }
    // The device plays bytes of the ring in small steps; the pump refills it.
    static void Play(uint32_t bytes)
    {
        for (uint32_t step = 2000; bytes > 0 && Ring != nullptr;) {
            const uint32_t n = bytes < step ? bytes : step;
            Ring->cursor = static_cast<uint32_t>((Ring->cursor + n) % Ring->data.size());
            bytes -= n;
            ProcessStreamSoundAll();
        }
    }
};

// The sound track's time was the clock since its play began, whatever the
// device had played; the picture follows what the device has played.
TEST_F(MovieSoundTest, PictureFollowsTheSamplesTheDevicePlayed)
{
    const std::string path = dir_.File("pattern.ogv");
    ASSERT_EQ(system(("python3 " ZORVIK_TESTS_DIR "/data/make-movie.py " + path).c_str()), 0);
    const int movie = OpenMovieForGraph(path.c_str(), 0, 0, 0, nullptr, nullptr);
    ASSERT_NE(movie, -1);
    MovieData* data = GetMovieRecord(movie);
    ASSERT_NE(data->SoundHandle, -1);
    // The track: 44.1 kHz, mono, 16 bits.
    const uint32_t bytesPerSecond = 88200;
    ASSERT_EQ(PlaySoundTrack(data->SoundHandle, 0, 0), 0);
    data->StartTime = GetMicroCount();
    data->Stopped = 0;
    ASSERT_NE(Ring, nullptr);
    // A second of sound played in a moment of the clock: frame 30.
    Play(bytesPerSecond);
    UpdateMovieFrame(movie);
    EXPECT_EQ(GetTheoraCurrentFrame(data->Theora), 30);
    // The device stalls while the clock runs on: the picture waits with it.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    UpdateMovieFrame(movie);
    EXPECT_EQ(GetTheoraCurrentFrame(data->Theora), 30);
    // Another half second of sound.
    Play(bytesPerSecond / 2);
    UpdateMovieFrame(movie);
    EXPECT_EQ(GetTheoraCurrentFrame(data->Theora), 45);
    // The sound ends there: the picture goes on from where the device was,
    // not from the clock since the play began.
    StopSoundTrack(data->SoundHandle);
    UpdateMovieFrame(movie);
    EXPECT_GE(GetTheoraCurrentFrame(data->Theora), 45);
    EXPECT_LE(GetTheoraCurrentFrame(data->Theora), 47);
    EXPECT_EQ(DeleteHandle(movie), 0);
}

// Bytes after the last Ogg page (a tag) cost the movie its sound track.
TEST_F(MovieSoundTest, TrailingBytesKeepTheSoundTrack)
{
    const std::string path = dir_.File("pattern.ogv");
    ASSERT_EQ(system(("python3 " ZORVIK_TESTS_DIR "/data/make-movie.py " + path).c_str()), 0);
    const std::string tagged = File("tagged.ogv", ZorvikTest::ReadFileBytes(path) + "TAG" + std::string(125, 'x'));
    const int movie = OpenMovieForGraph(tagged.c_str(), 0, 0, 0, nullptr, nullptr);
    ASSERT_NE(movie, -1);
    const MovieData* data = GetMovieRecord(movie);
    ASSERT_NE(data->SoundHandle, -1);
    // ffmpeg's sine of 3 s at 44.1 kHz.
    EXPECT_NEAR(data->SoundTotalTime, 3000, 30);
    EXPECT_EQ(DeleteHandle(movie), 0);
}

// Without a sound track a movie played once stopped only when the clock was
// a whole frame past the last frame's start: it kept reporting playing for
// that frame. It stops on reaching the last frame, as with a sound track.
TEST_F(MovieTest, TheoraMovieWithoutSoundStopsOnItsLastFrame)
{
    const std::string path = dir_.File("pattern.ogv");
    ASSERT_EQ(system(("python3 " ZORVIK_TESTS_DIR "/data/make-movie.py " + path + " --no-audio").c_str()), 0);
    const int movie = OpenMovieForGraph(path.c_str(), 0, 0, 0, nullptr, nullptr);
    ASSERT_NE(movie, -1);
    MovieData* data = GetMovieRecord(movie);
    ASSERT_EQ(data->SoundHandle, -1);
    // 90 frames at 30 a second: frame 88 from 2933.3 ms, frame 89 from 2966.7 ms.
    data->StartTime = GetMicroCount() - 2940000;
    data->Stopped = 0;
    UpdateMovieFrame(movie);
    EXPECT_EQ(GetTheoraCurrentFrame(data->Theora), 88);
    EXPECT_EQ(data->Stopped, 0);
    data->StartTime = GetMicroCount() - 2970000;
    UpdateMovieFrame(movie);
    EXPECT_EQ(GetTheoraCurrentFrame(data->Theora), 89);
    EXPECT_EQ(data->Stopped, 1);
    EXPECT_EQ(DeleteHandle(movie), 0);
}

} // namespace
