// ZrMovie: movie handles, their clock and their graphs (see ZrMovie.h).
#include "ZrMovie.h"

#include "ZrFile.h"
#include "ZrGraphics.h" // GetGraphRecord: movies are played through their graphs
#include "ZrLog.h"
#include "ZrMoviePlatform.h"
#include "ZrSoundTrack.h"
#include "ZrString.h" // MultiplyU128, DivideU128: the clock in whole numbers
#include "ZrUseCLibOgg.h"

#include <Zorvik.h>

#include <string.h>

namespace Zorvik {

enum {
    THEORA_STOCK_FRAMES = 10,
    SEEK_FRAME_WAIT_MS = 500 // a seek of the media framework waits this long for its frame
};

static const MOVIE_BACKEND* Backend = nullptr;

// The platform backend is fetched on first use, so one installed earlier through SetMovieBackend
// takes its place. Passing null to SetMovieBackend makes the next call here fetch the platform's
// again.
static const MOVIE_BACKEND* ActiveBackend()
{
    if (Backend == nullptr) Backend = GetPlatformMovieBackend();
    return Backend;
}

void SetMovieBackend(const MOVIE_BACKEND* backend) { Backend = backend; }

// ---- Handle type --------------------------------------------------------------

static void MovieInitRoutine(HandleHeader* record)
{
    // -1 means "no sound track" throughout, and MovieDeleteRoutine tests for it, so a record whose
    // opening failed halfway can still be deleted.
    MovieData* movie = reinterpret_cast<MovieData*>(record);
    movie->SoundHandle = -1;
    movie->Stopped = 1;
    movie->PlayType = 1;
}

static int MovieDeleteRoutine(HandleHeader* record)
{
    MovieData* movie = reinterpret_cast<MovieData*>(record);
    if (movie->Theora != nullptr) CloseTheoraDecoder(movie->Theora);
    movie->Theora = nullptr;
    if (movie->SoundHandle != -1) DeleteSoundTrack(movie->SoundHandle);
    movie->SoundHandle = -1;
    // The backend's Close is called just for records that hold platform data, which leaves Theora
    // movies out.
    if (movie->Platform != nullptr && ActiveBackend()->Close != nullptr) ActiveBackend()->Close(movie);
    movie->Platform = nullptr;
    return 0;
}

int InitMovieHandleType()
{
    return InitHandleType(HTYPE_MOVIE, sizeof(MovieData), MOVIE_HANDLE_MAX, MovieInitRoutine, MovieDeleteRoutine,
                          "ムービー");
}

int TerminateMovieHandleType() { return TerminateHandleType(HTYPE_MOVIE); }

MovieData* GetMovieRecord(int movie) { return GetHandleRecordOf<MovieData>(movie, HTYPE_MOVIE); }

// ---- The Theora clock ----------------------------------------------------------------
// Times and frames of a Theora movie from its exact rate in whole numbers:
// in floating point a time frame's start can land just before the frame
// (the device's x87 precision makes 1000 / 30 x 120 come to 3999.99).

// a x b / c, rounded down (or up), held at INT64_MAX.
static int64_t MulDiv(uint64_t a, uint64_t b, uint64_t c, int roundUp)
{
    uint32_t product[4];
    MultiplyU128(a, b, product);
    uint64_t quotient = 0;
    if (DivideU128(product, c, &quotient) != 0 || quotient >= uint64_t{INT64_MAX}) return INT64_MAX;
    if (roundUp) {
        uint32_t back[4];
        MultiplyU128(quotient, c, back);
        if (memcmp(back, product, sizeof(back)) != 0) ++quotient;
    }
    return static_cast<int64_t>(quotient);
}

static int64_t TheoraMillisecondsOf(const MovieData* movie, int64_t frame)
{
    if (frame <= 0) return 0;
    const int64_t ms = MulDiv(static_cast<uint64_t>(frame) * 1000, movie->FpsDenominator, movie->FpsNumerator, 0);
    return ms > INT32_MAX ? INT32_MAX : ms;
}

// The time frame showing at a time from frame 0 (microseconds, or milliseconds).
static int64_t TheoraFrameAt(const MovieData* movie, int64_t time, uint64_t unitsPerSecond)
{
    if (time <= 0) return 0;
    return MulDiv(static_cast<uint64_t>(time), movie->FpsNumerator, uint64_t{movie->FpsDenominator} * unitsPerSecond,
                  0);
}

// ---- Open ------------------------------------------------------------------------

static int OpenTheora(MovieData* movie, const char* fileName)
{
    FileStream stream;
    if (OpenFileToStream(&stream, fileName, 0, 0) == -1) return -1;
    movie->Theora = OpenTheoraDecoder(&stream, THEORA_STOCK_FRAMES);
    if (movie->Theora == nullptr) {
        CloseFileStream(&stream);
        return -1;
    }
    THEORA_INFO info;
    GetTheoraInfo(movie->Theora, &info);
    movie->TheoraFlag = 1;
    movie->FramesPerSecond = info.FramesPerSecond;
    movie->FpsNumerator = info.FpsNumerator;
    movie->FpsDenominator = info.FpsDenominator;
    movie->FrameCount = info.FrameCount;
    movie->TotalTime = static_cast<int>(TheoraMillisecondsOf(movie, info.FrameCount));
    movie->Width = info.Width;
    movie->Height = info.Height;
    // The Ogg streams tell whether there is a sound track at all.
    movie->SoundHandle = info.HasVorbisTrack ? LoadSoundTrack(fileName) : -1;
    if (movie->SoundHandle != -1) {
        movie->SoundTotalTime = GetSoundTrackLength(movie->SoundHandle);
        movie->SoundTrackLonger = movie->TotalTime < movie->SoundTotalTime;
    }
    movie->CurrentFrameImage = GetTheoraFrameImage(movie->Theora);
    return 0;
}

static int OpenWithFramework(MovieData* movie, const char* fileName)
{
    const MOVIE_BACKEND* backend = ActiveBackend();
    if (backend->Open == nullptr || backend->Open(movie, fileName) != 0) return -1;
    if (movie->Duration == 0) movie->Duration = MOVIE_ZERO_DURATION;
    // Duration counts units of 100 ns, 10000 to the millisecond, so 25000000 becomes 2500 ms.
    movie->TotalTime = static_cast<int>(movie->Duration / 10000);
    movie->Width = movie->FrameImage.Width;
    movie->Height = movie->FrameImage.Height;
    // Points into the record itself, so the image lives exactly as long as the movie's record.
    movie->CurrentFrameImage = &movie->FrameImage;
    return 0;
}

int OpenMovieForGraph(const char* fileName, int rightHalfAlpha, int useAlpha, int decoderOption, int* width,
                      int* height)
{
    const int handle = CreateHandle(HTYPE_MOVIE, -1);
    if (handle == -1) return -1;
    MovieData* movie = GetMovieRecord(handle);
    // The options are stored before opening because the backend's Open is handed this record.
    movie->RightHalfAlpha = rightHalfAlpha;
    movie->UseAlpha = useAlpha;
    movie->DecoderOption = decoderOption;
    if (OpenTheora(movie, fileName) != 0 && OpenWithFramework(movie, fileName) != 0) {
        WriteLog("ムービーファイルオープン処理時にエラーが発生しました");
        DeleteHandle(handle);
        return -1;
    }
    movie->Stopped = 1;
    movie->PlayType = 1;
    movie->WasPlaying = 0;
    movie->FrameUpdated = 1; // the first frame is there to be shown
    if (width != nullptr) *width = movie->Width;
    if (height != nullptr) *height = movie->Height;
    return handle;
}

// ---- The clock --------------------------------------------------------------------

static int IsLooping(const MovieData* movie) { return (movie->PlayType & MOVIE_PLAYTYPE_LOOP) != 0; }

// The first microsecond of a time frame, so that the clock there shows it.
static long long FrameStartMicros(const MovieData* movie, int frame)
{
    if (frame <= 0) return 0;
    return MulDiv(static_cast<uint64_t>(frame) * 1000000, movie->FpsDenominator, movie->FpsNumerator, 1);
}

// The sound track leads the picture while it plays the movie's time.
static int SoundLeads(const MovieData* movie)
{
    return movie->SoundHandle != -1 && IsSoundTrackPlaying(movie->SoundHandle);
}

static void StartSoundAt(MovieData* movie, int milliseconds)
{
    // A sound track that has already ended at this position stays silent while the picture goes
    // on.
    if (movie->SoundHandle == -1 || milliseconds >= movie->SoundTotalTime) return;
    // The sound loops by itself only if it outlasts the picture; otherwise UpdateTheora restarts
    // it with the picture.
    PlaySoundTrack(movie->SoundHandle, milliseconds, movie->SoundTrackLonger && IsLooping(movie));
}

static void UpdateTheora(MovieData* movie)
{
    if (movie->Stopped) return;
    const int count = movie->FrameCount;
    const int soundPosition = SoundLeads(movie) ? GetSoundTrackPosition(movie->SoundHandle) : -1;
    // The picture's own clock follows the device while the sound leads, so
    // that it goes on from there once the sound has ended.
    if (soundPosition >= 0) movie->StartTime = GetMicroCount() - static_cast<int64_t>(soundPosition) * 1000;
    int64_t wanted = TheoraFrameAt(movie, GetMicroCount() - movie->StartTime, 1000000);
    if (wanted >= count && IsLooping(movie)) {
        wanted %= count;
        // A new round of the picture: its clock starts again, and a sound
        // track no longer than the picture starts with it.
        movie->StartTime = GetMicroCount() - FrameStartMicros(movie, static_cast<int>(wanted));
        if (!movie->SoundTrackLonger) StartSoundAt(movie, static_cast<int>(TheoraMillisecondsOf(movie, wanted)));
    } else if (wanted >= count - 1 && !IsLooping(movie)) {
        // Played once, it ends on reaching its last frame.
        wanted = count - 1;
        if (!SoundLeads(movie)) movie->Stopped = 1;
    }
    if (wanted == GetTheoraCurrentFrame(movie->Theora)) return;
    // A draw waits at most a frame's period for a decoder that lags; the
    // frame before stays on show meanwhile.
    const int periodMs = static_cast<int>(TheoraMillisecondsOf(movie, 1)) + 1;
    if (ShowTheoraFrameWithin(movie->Theora, static_cast<int>(wanted), periodMs) == 0) movie->FrameUpdated = 1;
}

static void UpdateFramework(MovieData* movie)
{
    const MOVIE_BACKEND* backend = ActiveBackend();
    // Asked before the test for Stopped, so a frame that arrives while the movie is paused, for
    // instance after a seek, is still flagged.
    if (backend->TakeNewFrame != nullptr && backend->TakeNewFrame(movie)) movie->FrameUpdated = 1;
    if (movie->Stopped || backend->GetPosition == nullptr) return;
    if (backend->GetPosition(movie) < movie->StopPosition) return;
    if (IsLooping(movie)) {
        backend->SetPosition(movie, 0);
        backend->Run(movie);
    } else {
        backend->Pause(movie);
        movie->Stopped = 1;
    }
}

int UpdateMovieFrame(int handle)
{
    MovieData* movie = GetMovieRecord(handle);
    if (movie == nullptr) return -1;
    if (movie->TheoraFlag) UpdateTheora(movie);
    else UpdateFramework(movie);
    // Called on every update, whether or not the picture changed; FrameUpdated tells the
    // difference.
    if (movie->FrameCallback != nullptr) movie->FrameCallback(movie, movie->UserData);
    return 0;
}

static int CurrentMilliseconds(MovieData* movie)
{
    if (movie->TheoraFlag) return static_cast<int>(TheoraMillisecondsOf(movie, GetTheoraCurrentFrame(movie->Theora)));
    const MOVIE_BACKEND* backend = ActiveBackend();
    return backend->GetPosition != nullptr ? static_cast<int>(backend->GetPosition(movie) / 10000) : 0;
}

static int PlayMovie(MovieData* movie, int playType)
{
    // Set before the early return, so a movie already playing can change between looping and not
    // looping without a restart.
    movie->PlayType = playType;
    if (!movie->Stopped) return 0;
    movie->Stopped = 0;
    if (movie->TheoraFlag) {
        int frame = GetTheoraCurrentFrame(movie->Theora);
        // A movie at its end starts again from the beginning.
        if (frame >= movie->FrameCount - 1 && !IsLooping(movie) && movie->FrameCount > 1) {
            frame = 0;
            ShowTheoraFrame(movie->Theora, 0);
            movie->FrameUpdated = 1;
        }
        // The clock starts once the sound track is under way, so both agree.
        StartSoundAt(movie, CurrentMilliseconds(movie));
        movie->StartTime = GetMicroCount() - FrameStartMicros(movie, frame);
        return 0;
    }
    // A backend without Run reports -1.
    return ActiveBackend()->Run != nullptr ? ActiveBackend()->Run(movie) : -1;
}

// The Theora decoder keeps its current frame, and PlayMovie later rebuilds StartTime from it, so
// the time spent paused doesn't count.
static void PauseMovie(MovieData* movie)
{
    if (movie->Stopped) return;
    movie->Stopped = 1;
    if (movie->TheoraFlag) {
        if (movie->SoundHandle != -1) StopSoundTrack(movie->SoundHandle);
    } else if (ActiveBackend()->Pause != nullptr) {
        ActiveBackend()->Pause(movie);
    }
}

static int SeekMovie(MovieData* movie, int milliseconds)
{
    if (milliseconds < 0) milliseconds = 0;
    if (movie->TheoraFlag) {
        const int64_t wanted = TheoraFrameAt(movie, milliseconds, 1000);
        const int frame = wanted < movie->FrameCount ? static_cast<int>(wanted) : movie->FrameCount - 1;
        if (ShowTheoraFrame(movie->Theora, frame) != 0) return -1;
        movie->FrameUpdated = 1;
        const int shown = GetTheoraCurrentFrame(movie->Theora);
        movie->StartTime = GetMicroCount() - FrameStartMicros(movie, shown);
        if (!movie->Stopped && movie->SoundHandle != -1) {
            StopSoundTrack(movie->SoundHandle);
            StartSoundAt(movie, CurrentMilliseconds(movie));
        }
        return 0;
    }
    const MOVIE_BACKEND* backend = ActiveBackend();
    if (backend->SetPosition == nullptr) return -1;
    int64_t position = static_cast<int64_t>(milliseconds) * 10000;
    if (position > movie->StopPosition) position = movie->StopPosition;
    if (backend->SetPosition(movie, position) != 0) return -1;
    // The next frame drawn is the new position's, not the one before.
    if (backend->WaitForPositionFrame != nullptr && backend->WaitForPositionFrame(movie, SEEK_FRAME_WAIT_MS) &&
        backend->TakeNewFrame != nullptr && backend->TakeNewFrame(movie))
        movie->FrameUpdated = 1;
    return 0;
}

int PauseAllMovies()
{
    HandleTable* table = GetHandleTable(HTYPE_MOVIE);
    if (table == nullptr || !table->initialised || table->count == 0) return 0;
    for (int slot = table->lowest; slot <= table->highest; ++slot) {
        MovieData* movie = reinterpret_cast<MovieData*>(table->records[slot]);
        if (movie == nullptr) continue;
        // Must be noted before PauseMovie sets Stopped. ResumeAllMovies restarts only movies
        // marked here, so those the caller had paused stay paused.
        movie->WasPlaying = !movie->Stopped;
        PauseMovie(movie);
    }
    return 0;
}

int ResumeAllMovies()
{
    HandleTable* table = GetHandleTable(HTYPE_MOVIE);
    if (table == nullptr || !table->initialised || table->count == 0) return 0;
    for (int slot = table->lowest; slot <= table->highest; ++slot) {
        MovieData* movie = reinterpret_cast<MovieData*>(table->records[slot]);
        if (movie == nullptr || !movie->WasPlaying) continue;
        movie->WasPlaying = 0;
        // Passing the stored play type back keeps a looping movie looping.
        PlayMovie(movie, movie->PlayType);
    }
    return 0;
}

int DropMovieSurfaces(int handle)
{
    MovieData* movie = GetMovieRecord(handle);
    if (movie == nullptr) return -1;
    // Frames live in memory; the graph's textures take the next one.
    movie->FrameUpdated = 1;
    return 0;
}

// ---- Public: movies through their graphs --------------------------------------------

static MovieData* MovieOfGraph(int graph)
{
    const GraphData* g = GetGraphRecord(graph);
    return g == nullptr ? nullptr : GetMovieRecord(g->MovieHandle);
}

int PlayMovieGraph(int graph, int loop)
{
    MovieData* movie = MovieOfGraph(graph);
    if (movie == nullptr) return -1;
    return PlayMovie(movie, loop ? 1 | MOVIE_PLAYTYPE_LOOP : 1);
}

int PauseMovieGraph(int graph)
{
    MovieData* movie = MovieOfGraph(graph);
    if (movie == nullptr) return -1;
    PauseMovie(movie);
    return 0;
}

// Pausing comes first: SeekMovie then finds the movie stopped and doesn't start the sound again at
// 0.
int StopMovieGraph(int graph)
{
    MovieData* movie = MovieOfGraph(graph);
    if (movie == nullptr) return -1;
    PauseMovie(movie);
    return SeekMovie(movie, 0);
}

int SeekMovieGraph(int graph, int milliseconds)
{
    MovieData* movie = MovieOfGraph(graph);
    return movie == nullptr ? -1 : SeekMovie(movie, milliseconds);
}

int TellMovieGraph(int graph)
{
    MovieData* movie = MovieOfGraph(graph);
    return movie == nullptr ? -1 : CurrentMilliseconds(movie);
}

int GetMovieGraphLength(int graph)
{
    MovieData* movie = MovieOfGraph(graph);
    return movie == nullptr ? -1 : movie->TotalTime;
}

int IsMovieGraphPlaying(int graph)
{
    MovieData* movie = MovieOfGraph(graph);
    return movie == nullptr ? -1 : !movie->Stopped;
}

int SetMovieGraphVolume(int graph, int volume)
{
    MovieData* movie = MovieOfGraph(graph);
    // The accepted range is -10000 to 0; anything else is refused and leaves the stored volume as
    // it was.
    if (movie == nullptr || volume > 0 || volume < -10000) return -1;
    movie->Volume = volume;
    // A Theora movie without sound accepts the volume and reports success.
    if (movie->TheoraFlag) return movie->SoundHandle != -1 ? SetSoundTrackVolume(movie->SoundHandle, volume) : 0;
    return ActiveBackend()->SetVolume != nullptr ? ActiveBackend()->SetVolume(movie, volume) : -1;
}

} // namespace Zorvik
