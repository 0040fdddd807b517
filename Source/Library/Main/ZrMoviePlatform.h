// ZrMoviePlatform: the platform's media framework for the movies that the
// library's own decoder does not read. Windows/ZrMovieWin.cpp renders them
// through a filter graph with the library's own renderer filter;
// Posix/ZrMoviePosix.cpp (the host build) has no framework and refuses them.
#ifndef ZR_MOVIE_PLATFORM_H
#define ZR_MOVIE_PLATFORM_H

#include <stdint.h>

namespace Zorvik {

struct MovieData;

struct MOVIE_BACKEND {
    // Opens the file, keeps the framework's objects in movie->Platform, reads
    // Duration and StopPosition and describes the first frame buffer in
    // movie->FrameImage. 0, or -1 with its failure logged and nothing kept.
    int (*Open)(MovieData* movie, const char* fileName);
    void (*Close)(MovieData* movie);
    int (*Run)(MovieData* movie);
    int (*Pause)(MovieData* movie);
    // 1 when a frame arrived since the last call; movie->FrameImage is then
    // described anew.
    int (*TakeNewFrame)(MovieData* movie);
    // 100 ns units; short of StopPosition until every frame up to the end of
    // the stream has been delivered.
    int64_t (*GetPosition)(MovieData* movie);
    int (*SetPosition)(MovieData* movie, int64_t position);
    // After a SetPosition: waits up to waitMs for the first frame of the new
    // position (may be null). 1 when it came, 0 when not.
    int (*WaitForPositionFrame)(MovieData* movie, int waitMs);
    int (*SetVolume)(MovieData* movie, int volume); // 1/100 dB
};

const MOVIE_BACKEND* GetPlatformMovieBackend();
// Null puts the platform's own back.
void SetMovieBackend(const MOVIE_BACKEND* backend);

} // namespace Zorvik

#endif
