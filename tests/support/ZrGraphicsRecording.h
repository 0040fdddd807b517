// ZrGraphicsRecording: a graphics hardware table for tests (the test-support
// target, never linked into the library): a fake adapter whose formats,
// device results, capabilities and timings a test sets, and a record of
// every call the screen logic, graph handles and 2D drawing make. A fake microsecond
// clock advances with sleeps, presents and vertical-blank waits, so timing
// rules run without waiting.
//
// Limits: 4096 recorded calls (later ones are counted, not kept), 256 live
// fake textures, 32 formats per list.
#ifndef ZR_GRAPHICS_RECORDING_H
#define ZR_GRAPHICS_RECORDING_H

#include "ZrGraphicsHardware.h"

namespace Zorvik {

enum {
    REC_LOAD_RUNTIME = 1,
    REC_UNLOAD_RUNTIME,
    REC_CREATE_OBJECT,    // args: extended
    REC_RELEASE_OBJECT,
    REC_CREATE_DEVICE,    // args: width, height, colorBits, extended, immediate
    REC_RELEASE_DEVICE,
    REC_CREATE_DEPTH,     // args: width, height, format
    REC_CREATE_DECLARATIONS,
    REC_WAIT_VBLANK,
    REC_CHANGE_MODE,      // args: width, height, bits
    REC_RESTORE_MODE,
    REC_PRESENT,
    REC_PRESENT_SOFTWARE, // args: width, height, first pixel, left, top, border cleared first
    REC_CREATE_TEXTURE,   // args: width, height, format, renderTarget
    REC_RELEASE_TEXTURE,
    REC_TRANSFER,         // args: width, height, destX, destY, face * 16 + level, first source pixel
    REC_SET_TARGET,       // args: slot, texture given, face
    REC_SET_VIEWPORT,     // args: left, top, right, bottom
    REC_CLEAR,            // args: color
    REC_SET_BLEND,        // args: enable, source, dest, operation
    REC_DRAW,             // args: vertex count, textured
    REC_FLUSH,
    REC_COPY_RECT,        // args: dest given, source given, left, top, right
    REC_MASK_DRAW,        // args: left, top, right, bottom
    REC_DRAW_BLEND,       // args: vertex count, textured, blend texture given
    REC_SUB_BACKBUFFER,   // args: width, height, linear, dest left, dest top
    REC_SET_DEPTH,        // args: texture given
    REC_DEPTH_OUTPUT,     // args: shader given

    RECORDING_MAX_CALLS = 4096,
    FAKE_FORMAT_LIST_MAX = 32,
    FAKE_DEVICE_ATTEMPTS_MAX = 16,
};

struct RECORDED_CALL {
    int op;
    int args[6];
};

struct FAKE_ADAPTER {
    int runtimeResult;          // LoadRuntime's result (0, HW_RUNTIME_MISSING, -1)
    int extendedObject;         // 1: CreateObject(1) works
    int plainObject;            // 1: CreateObject(0) works
    int desktopFormat;
    int textureFormats[FAKE_FORMAT_LIST_MAX]; // usable as plain textures
    int targetFormats[FAKE_FORMAT_LIST_MAX];  // usable as render targets
    int depthFormats[FAKE_FORMAT_LIST_MAX];
    int depthMatches[FAKE_FORMAT_LIST_MAX];   // depth formats that match the adapter format
    // Result of each CreateDevice call in turn (0, -1, HW_RETRY_PLAIN); past the list: 0.
    int deviceResults[FAKE_DEVICE_ATTEMPTS_MAX];
    int deviceResultCount;
    int softwareVertex;
    int depthBufferResult;
    ADAPTER_CAPS caps;
    int lockNs, copyNs;         // TimeBackBufferTransfer
    int presentResult;
    long long presentMicros;    // how long a present takes
    long long refreshMicros;    // > 0: waits block until the next multiple; 0: they return at once
    int nominalRefreshRate;
    int changeModeResult;
    uint32_t lastDeviceBackground; // what the last CreateDevice was asked to clear to
};

extern FAKE_ADAPTER FakeAdapter;
extern RECORDED_CALL RecordedCalls[RECORDING_MAX_CALLS];
extern int RecordedCallCount;  // all calls, also those past the array

// A working adapter with a 32-bit desktop and the usual formats; clears the record and the clock.
void ResetRecordingGraphics();
void ClearRecordedCalls();
const GRAPHICS_HARDWARE* GetRecordingGraphicsHardware();
// How many recorded calls have this op.
int CountRecordedCalls(int op);
// Index of the first call with op at or after from; -1 when none.
int FindRecordedCall(int op, int from);

// The fake clock: Sleep(ms) advances it by ms milliseconds (0 by one microsecond).
long long FakeMicroCount();
// Starts graphics on table (the recording table, or one that wraps it) as
// the library's start does, with the fake clock and a started library: a
// 1024x768 32-bit desktop, a 640x480 screen at colorBits, the graph module
// installed. StartGraphics' result, or -1 when the module did not install.
int StartRecordedGraphics(const GRAPHICS_HARDWARE* table, int colorBits);
void FakeSleep(int milliseconds);
void SetFakeMicroCount(long long micros);

} // namespace Zorvik

#endif
