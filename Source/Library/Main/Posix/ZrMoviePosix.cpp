// ZrMoviePosix: the host build has no media framework; only the library's
// own decoder plays movies here.
#include "../ZrMoviePlatform.h"

namespace Zorvik {

static int RefuseOpen(MovieData*, const char*) { return -1; }

static const MOVIE_BACKEND NoFramework = {
    .Open = RefuseOpen,
};

const MOVIE_BACKEND* GetPlatformMovieBackend() { return &NoFramework; }

} // namespace Zorvik
