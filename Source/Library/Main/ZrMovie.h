// ZrMovie: movie handles. A movie decodes a file into a frame image that a
// graph shows: Ogg Theora through the library's own decoder (ZrUseCLibOgg),
// anything else through the platform's media framework (ZrMoviePlatform.h).
// The graph loader opens a file that no image loader reads as a movie; the
// movie then plays, pauses, seeks and loops through its graph, pauses and
// resumes with the application, and closes with its graph.
//
// Depends on ZrHandle, ZrUseCLibOgg, ZrFile (streams), ZrTime (the
// microsecond clock), ZrSound (the sound track of a Theora movie), ZrLog.
// Limits: 100 movie handles. Main thread only.
#ifndef ZR_MOVIE_H
#define ZR_MOVIE_H

#include "ZrBaseImage.h"
#include "ZrHandle.h"

#include <stdint.h>

namespace Zorvik {

struct THEORA_DECODER;
struct MovieData;

typedef void (*MovieFrameCallback)(MovieData* movie, void* userData);

enum {
    MOVIE_HANDLE_MAX = 100,
    MOVIE_PLAYTYPE_LOOP = 2, // bit 1 of the play type
    MOVIE_ZERO_DURATION = 166666 // 100 ns units: one frame at 60 frames a second
};

struct MovieData {
    HandleHeader header;
    int PlayType;
    int TheoraFlag;
    THEORA_DECODER* Theora;
    int64_t StartTime;       // microseconds of frame 0 while playing
    int TotalTime;           // milliseconds
    double FramesPerSecond;
    uint32_t FpsNumerator;   // a Theora movie's exact rate: numerator / denominator
    uint32_t FpsDenominator;
    int FrameCount;          // time frames of a Theora movie
    int SoundTrackLonger;    // the picture ends before the sound track
    int SoundHandle;         // -1 for none
    int SoundTotalTime;      // milliseconds
    void* Platform;          // the media framework's objects
    int64_t Duration;        // 100 ns units (media framework)
    int64_t StopPosition;
    BaseImage FrameImage;    // the media framework's frame buffer, described
    BaseImage* CurrentFrameImage;
    int FrameUpdated;
    int RightHalfAlpha;
    int UseAlpha;
    int DecoderOption;
    int Stopped;
    int WasPlaying;
    MovieFrameCallback FrameCallback;
    void* UserData;
    int Width, Height;
    int Volume;              // 1/100 dB, 0 full
};

int InitMovieHandleType();
int TerminateMovieHandleType();
MovieData* GetMovieRecord(int movie);

// Opens the file as a movie for a graph; the frame size comes back. The
// options are the graph load's right-half alpha, use-alpha and decoder option.
int OpenMovieForGraph(const char* fileName, int rightHalfAlpha, int useAlpha, int decoderOption, int* width,
                      int* height);
// Before every draw of a graph that shows a movie.
int UpdateMovieFrame(int movie);
int PauseAllMovies();
int ResumeAllMovies();
// The device reset released the device objects a movie may hold.
int DropMovieSurfaces(int movie);

} // namespace Zorvik

#endif
