// ZrHandleOrigin: where each handle came from. A public call that makes
// handles opens a HandleOriginScope naming itself and its main argument; every
// handle made inside it records that call, the frame (the count of
// PumpMessages calls), the milliseconds since the log started and, when the
// program passes it, the program's own source place. Handles made outside any
// such scope, or inside a LibraryHandleScope, are the library's own.
// Depends on ZrHandle (the tables walked by the report), ZrLog, ZrPlatform.
// Limits: the argument is kept to its first HANDLE_ORIGIN_ARGUMENT_MAX - 1
// bytes; scopes belong to the main thread (a worker's handles are the library's).
#ifndef ZR_HANDLE_ORIGIN_H
#define ZR_HANDLE_ORIGIN_H

namespace Zorvik {

enum { HANDLE_ORIGIN_ARGUMENT_MAX = 96 };

struct HandleOrigin {
    const char* call;         // the public call; null: made by the library for itself
    const char* callerFile;   // the program's source place, null when not given
    int callerLine;
    int frame;
    int milliseconds;
    char argument[HANDLE_ORIGIN_ARGUMENT_MAX];
};

// Opened at the top of a public call that makes handles; the outermost scope
// names the handles (a public call made inside another keeps the outer name).
// argumentFormat is printf-style; null for a call without a main argument.
class HandleOriginScope {
public:
    HandleOriginScope(const char* call, const char* argumentFormat, ...);
    ~HandleOriginScope();
    HandleOriginScope(const HandleOriginScope&) = delete;
    HandleOriginScope& operator=(const HandleOriginScope&) = delete;

private:
    int opened;
};

// Handles made inside it are the library's own, even inside a program's call
// (a font's glyph cache, filter work graphs, the saved screen).
class LibraryHandleScope {
public:
    LibraryHandleScope();
    ~LibraryHandleScope();
    LibraryHandleScope(const LibraryHandleScope&) = delete;
    LibraryHandleScope& operator=(const LibraryHandleScope&) = delete;

private:
    const char* savedCall;
};

// Fills the origin of a handle being made now (called by CreateHandle).
void CaptureHandleOrigin(HandleOrigin* origin);

// The frame count the origins record; the pump counts it.
void CountPumpFrame();
int GetPumpFrameCount();

// The end of the library's list of the program's live handles, when the
// program asked for it (SetLiveHandleReport or the caller-place switch).
void WriteEndHandleReport();

} // namespace Zorvik

#endif
