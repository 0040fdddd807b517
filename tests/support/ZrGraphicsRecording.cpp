// ZrGraphicsRecording: a graphics hardware table for tests, a fake adapter
// that records every call. See ZrGraphicsRecording.h.
#include "ZrGraphicsRecording.h"

#include "ZrBaseImage.h"
#include "ZrGraphics.h" // the graph module
#include "ZrGraphicsScreen.h"
#include "ZrMemImg.h"

#include <initializer_list>
#include <string.h>

namespace Zorvik {

// The table functions and the tests share these globals. ResetRecordingGraphics zeroes FakeAdapter
// before it fills in defaults, so a test changes fields after the reset and before the calls that
// should see them.
FAKE_ADAPTER FakeAdapter;
RECORDED_CALL RecordedCalls[RECORDING_MAX_CALLS];
int RecordedCallCount;

namespace {

enum { FAKE_TEXTURES_MAX = 256 };

// An HW_TEXTURE pointer handed out by CreateTexture is really the address of one of these slots.
// The slot keeps the description but no pixels.
struct FAKE_TEXTURE {
    int used;
    HW_TEXTURE_DESC desc;
};

FAKE_TEXTURE FakeTextures[FAKE_TEXTURES_MAX];
// Microseconds. Only waits for the vertical blank, presents, FakeSleep, SetFakeMicroCount and the
// reset change it.
long long Clock;
// Index of the next CreateDevice call into deviceResults. ClearRecordedCalls leaves it alone; only
// ResetRecordingGraphics rewinds it.
int DeviceCalls;

// Arguments left out are stored as 0, so a 0 in the record may also mean that the call has no such
// argument.
void Record(int op, int a = 0, int b = 0, int c = 0, int d = 0, int e = 0, int f = 0)
{
    if (RecordedCallCount < RECORDING_MAX_CALLS) {
        RECORDED_CALL& call = RecordedCalls[RecordedCallCount];
        call.op = op;
        call.args[0] = a;
        call.args[1] = b;
        call.args[2] = c;
        call.args[3] = d;
        call.args[4] = e;
        call.args[5] = f;
    }
    // Counts past the array on purpose: after 5000 calls it is 5000 while 4096 are kept, so a loop
    // over RecordedCalls must clamp it first.
    ++RecordedCallCount;
}

// The first 0 ends a list, so format 0 is never found. The index bound covers a list that a test
// filled to its last entry.
int InList(const int* list, int format)
{
    for (int i = 0; i < FAKE_FORMAT_LIST_MAX && list[i] != 0; ++i)
        if (list[i] == format) return 1;
    return 0;
}

void SetList(int* list, std::initializer_list<int> formats)
{
    // Zeroing first removes what a longer earlier list left behind. With the bound below, at most
    // 31 formats are stored and the last entry stays 0 as the end mark.
    memset(list, 0, sizeof(int) * FAKE_FORMAT_LIST_MAX);
    int i = 0;
    for (int format : formats)
        if (i < FAKE_FORMAT_LIST_MAX - 1) list[i++] = format;
}

int LoadRuntime()
{
    Record(REC_LOAD_RUNTIME);
    return FakeAdapter.runtimeResult;
}

void UnloadRuntime() { Record(REC_UNLOAD_RUNTIME); }

// The two kinds succeed independently: with extendedObject 0 and plainObject 1, a request for the
// extended object fails and one for the plain object works.
int CreateObject(int extended)
{
    Record(REC_CREATE_OBJECT, extended);
    return (extended ? FakeAdapter.extendedObject : FakeAdapter.plainObject) ? 0 : -1;
}

void ReleaseObject() { Record(REC_RELEASE_OBJECT); }

// The format checks add nothing to the record, so probing for formats does not use up its entries.
int CheckTextureFormat(int, int renderTarget, int format)
{
    return InList(renderTarget ? FakeAdapter.targetFormats : FakeAdapter.textureFormats, format);
}

int CheckDepthFormat(int, int format) { return InList(FakeAdapter.depthFormats, format); }
int CheckDepthMatch(int, int, int format) { return InList(FakeAdapter.depthMatches, format); }

int CreateDevice(const DEVICE_REQUEST* request, DEVICE_RESULT* result)
{
    Record(REC_CREATE_DEVICE, request->width, request->height, request->colorBits, request->extended,
           request->immediate);
    FakeAdapter.lastDeviceBackground = request->background;
    // Failed attempts use up an entry too. With deviceResults {-1, 0} and a count of 2, the first
    // call fails, the second works, and the third is past the list and works.
    const int call = DeviceCalls++;
    const int rc = call < FakeAdapter.deviceResultCount ? FakeAdapter.deviceResults[call] : 0;
    // A failure returns before anything is written, so the caller's result keeps its old contents.
    if (rc != 0) return rc;
    // A windowed device takes the desktop format whatever colour depth was asked for; full screen,
    // anything but 32 bits becomes R5G6B5.
    result->backBufferFormat = request->windowed ? FakeAdapter.desktopFormat
                               : request->colorBits == 32 ? ZR_FMT_X8R8G8B8
                                                          : ZR_FMT_R5G6B5;
    // Follows the format chosen above, not the request: a windowed request for 32 bits on an
    // R5G6B5 desktop reports 16.
    result->colorBits = result->backBufferFormat == ZR_FMT_X8R8G8B8 ? 32 : 16;
    result->softwareVertex = FakeAdapter.softwareVertex;
    return 0;
}

void ReleaseDevice() { Record(REC_RELEASE_DEVICE); }

int GetCaps(ADAPTER_CAPS* caps)
{
    *caps = FakeAdapter.caps;
    return 0;
}

int CreateDepthBuffer(int width, int height, int format)
{
    Record(REC_CREATE_DEPTH, width, height, format);
    return FakeAdapter.depthBufferResult;
}

int CreateVertexDeclarations()
{
    Record(REC_CREATE_DECLARATIONS);
    return 0;
}

// Hands out the configured timings without moving the clock or adding to the record.
int TimeBackBufferTransfer(int* lockNs, int* copyNs)
{
    *lockNs = FakeAdapter.lockNs;
    *copyNs = FakeAdapter.copyNs;
    return 0;
}

int WaitForVerticalBlank()
{
    Record(REC_WAIT_VBLANK);
    const long long period = FakeAdapter.refreshMicros;
    // Rounds up to the next multiple of the period. From 1000000 with a period of 16667 the
    // quotient is 59, so the clock moves to 60 * 16667 = 1000020; from there a further wait takes
    // a whole period, to 1016687. Without a period the clock still moves by one, so time never
    // stands still across waits.
    if (period > 0)
        Clock = (Clock / period + 1) * period;
    else
        Clock += 1;
    return 0;
}

int GetNominalRefreshRate() { return FakeAdapter.nominalRefreshRate; }

int ChangeDisplayMode(int width, int height, int bits, int)
{
    Record(REC_CHANGE_MODE, width, height, bits);
    return FakeAdapter.changeModeResult;
}

void RestoreDisplayMode() { Record(REC_RESTORE_MODE); }
void EnableComposition(int) {}

int Present()
{
    Record(REC_PRESENT);
    // The present takes its time even when presentResult reports a failure.
    Clock += FakeAdapter.presentMicros;
    return FakeAdapter.presentResult;
}

int PresentSoftware(const MEMIMG* screen, const HW_PRESENT_AREA* area)
{
    if (!IsMemImgValid(screen)) return -1;
    uint32_t first = 0;
    memcpy(&first, screen->pixels, static_cast<size_t>(screen->store->pixelBytes));
    Record(REC_PRESENT_SOFTWARE, area->width, area->height, static_cast<int>(first), area->left, area->top,
           area->clearFirst);
    return 0;
}

HW_TEXTURE* CreateTexture(const HW_TEXTURE_DESC* desc)
{
    Record(REC_CREATE_TEXTURE, desc->width, desc->height, desc->format, desc->renderTarget);
    // Takes the first free slot, so a released texture's pointer can come back from the next
    // creation. With all 256 slots in use the result is null, though the call has been recorded.
    for (FAKE_TEXTURE& texture : FakeTextures) {
        if (texture.used) continue;
        texture.used = 1;
        texture.desc = *desc;
        return reinterpret_cast<HW_TEXTURE*>(&texture);
    }
    return nullptr;
}

void ReleaseTexture(HW_TEXTURE* texture)
{
    Record(REC_RELEASE_TEXTURE);
    // A null release is recorded but frees nothing.
    if (texture != nullptr) reinterpret_cast<FAKE_TEXTURE*>(texture)->used = 0;
}

// The fake copies pixels of the texture's size only.
int NeedsConversion(const BaseImage* image, int format)
{
    // Among plain formats only the pixel size is compared: any 4-byte image goes into a 4-byte
    // format unconverted.
    return image->Format.FormatKind != 0 || image->Format.PixelBytes != GetSurfaceFormatPixelBytes(format);
}

int TransferImage(HW_TEXTURE* texture, int face, int level, const BaseImage* image, int srcX, int srcY, int width,
                  int height, int destX, int destY)
{
    // The first pixel as the texture receives it (block data: its first four bytes).
    uint32_t first = 0;
    const int bytes = image->Format.FormatKind != 0 ? 4 : image->Format.PixelBytes;
    const uint8_t* p = static_cast<const uint8_t*>(image->Pixels);
    // Only plain pixels honour the source position; block data is read from its start. With srcX
    // 3, srcY 2, a pitch of 64 and 4-byte pixels the offset is 2 * 64 + 3 * 4 = 140.
    if (image->Format.FormatKind == 0) p += static_cast<size_t>(srcY) * image->Pitch + static_cast<size_t>(srcX) * bytes;
    memcpy(&first, p, static_cast<size_t>(bytes > 4 ? 4 : bytes));
    // Face and level share one argument because a record holds six: face 2, level 3 is stored as
    // 35. The entry is made before the texture is checked, so a failed transfer shows up too.
    Record(REC_TRANSFER, width, height, destX, destY, face * 16 + level, static_cast<int>(first));
    return texture != nullptr ? 0 : -1;
}

int SetRenderTarget(int slot, HW_TEXTURE* texture, int face)
{
    Record(REC_SET_TARGET, slot, texture != nullptr, face);
    return 0;
}

int SetViewport(int left, int top, int right, int bottom)
{
    Record(REC_SET_VIEWPORT, left, top, right, bottom);
    return 0;
}

int Clear(uint32_t color)
{
    // Stored as int, so a colour with its top bit set, such as 0xFF000000, reads back negative;
    // compare it after a cast to uint32_t.
    Record(REC_CLEAR, static_cast<int>(color));
    return 0;
}

int SetBlend(const HW_BLEND_STATE* state)
{
    Record(REC_SET_BLEND, state->enable, state->sourceFactor, state->destFactor, state->operation);
    return 0;
}

int DrawTriangles(HW_TEXTURE* texture, const HW_VERTEX_2D*, int count)
{
    Record(REC_DRAW, count, texture != nullptr);
    // Fails for a count that is not whole triangles, so 6 passes and 7 does not. A count of 0
    // passes.
    return count % 3 == 0 ? 0 : -1;
}

int FlushBatch()
{
    Record(REC_FLUSH);
    return 0;
}

int CopyTargetRect(HW_TEXTURE* dest, HW_TEXTURE* source, int left, int top, int right, int)
{
    Record(REC_COPY_RECT, dest != nullptr, source != nullptr, left, top, right);
    return 0;
}

int DrawThroughMask(HW_TEXTURE* source, HW_TEXTURE* mask, int left, int top, int right, int bottom)
{
    Record(REC_MASK_DRAW, left, top, right, bottom);
    return source != nullptr && mask != nullptr ? 0 : -1;
}

int DrawTrianglesBlend(HW_TEXTURE* texture, HW_TEXTURE* blend, const HW_VERTEX_2D_BLEND*, int count)
{
    Record(REC_DRAW_BLEND, count, texture != nullptr, blend != nullptr);
    // Unlike the plain draw, this one fails without a blend texture; the base texture may be null.
    return count % 3 == 0 && blend != nullptr ? 0 : -1;
}

int SetDepthTarget(HW_TEXTURE* texture)
{
    Record(REC_SET_DEPTH, texture != nullptr);
    return 0;
}

int SetSubBackBuffer(int width, int height, int linear, const int* dest)
{
    // A null dest is recorded as -1, -1. Of a given one only the first two values are read.
    Record(REC_SUB_BACKBUFFER, width, height, linear, dest != nullptr ? dest[0] : -1, dest != nullptr ? dest[1] : -1);
    return 0;
}

// Shaders are made (their text is not looked at) but never drawn with.
struct FakeShader {
    int unused;
} TheFakeShader;

HW_SHADER* CreatePixelShader(const char* source, int length)
{
    // Every shader is the same static object, so handles of different shaders compare equal and a
    // release has nothing to free.
    return source != nullptr && length > 0 ? reinterpret_cast<HW_SHADER*>(&TheFakeShader) : nullptr;
}

void ReleasePixelShader(HW_SHADER*) {}

int SetDepthOutput(HW_SHADER* shader)
{
    Record(REC_DEPTH_OUTPUT, shader != nullptr);
    return 0;
}

// The entries must stay in the order of the GRAPHICS_HARDWARE fields, as C++ demands of designated
// initialisers.
const GRAPHICS_HARDWARE RecordingHardware = {
    .name = "recording",
    .LoadRuntime = LoadRuntime,
    .UnloadRuntime = UnloadRuntime,
    .CreateObject = CreateObject,
    .ReleaseObject = ReleaseObject,
    .CheckTextureFormat = CheckTextureFormat,
    .CheckDepthFormat = CheckDepthFormat,
    .CheckDepthMatch = CheckDepthMatch,
    .CreateDevice = CreateDevice,
    .ReleaseDevice = ReleaseDevice,
    .GetCaps = GetCaps,
    .CreateDepthBuffer = CreateDepthBuffer,
    .CreateVertexDeclarations = CreateVertexDeclarations,
    .TimeBackBufferTransfer = TimeBackBufferTransfer,
    .WaitForVerticalBlank = WaitForVerticalBlank,
    .GetNominalRefreshRate = GetNominalRefreshRate,
    .ChangeDisplayMode = ChangeDisplayMode,
    .RestoreDisplayMode = RestoreDisplayMode,
    .EnableComposition = EnableComposition,
    .Present = Present,
    .PresentSoftware = PresentSoftware,
    .CreateTexture = CreateTexture,
    .ReleaseTexture = ReleaseTexture,
    .NeedsConversion = NeedsConversion,
    .TransferImage = TransferImage,
    .SetRenderTarget = SetRenderTarget,
    .SetViewport = SetViewport,
    .Clear = Clear,
    .SetBlend = SetBlend,
    .DrawTriangles = DrawTriangles,
    .FlushBatch = FlushBatch,
    .ReadBackBuffer = nullptr, // the fake adapter has no pixels
    .CopyTargetRect = CopyTargetRect,
    .DrawThroughMask = DrawThroughMask,
    .SetDepthTarget = SetDepthTarget,
    .SetSubBackBuffer = SetSubBackBuffer,
    .DrawTrianglesBlend = DrawTrianglesBlend,
    .CreatePixelShader = CreatePixelShader,
    .ReleasePixelShader = ReleasePixelShader,
    .DrawShaderQuad = nullptr, // filters run in software
    .SetDepthOutput = SetDepthOutput,
};

} // namespace

// Forgets the calls but keeps the adapter settings, clock, textures and device count, so a test
// can use it halfway to look only at what follows.
void ClearRecordedCalls()
{
    memset(RecordedCalls, 0, sizeof(RecordedCalls));
    RecordedCallCount = 0;
}

void ResetRecordingGraphics()
{
    // Zero means success for the runtime, depth buffer, present and mode change results, and an
    // empty deviceResults list lets each device creation work.
    memset(&FakeAdapter, 0, sizeof(FakeAdapter));
    // Frees all slots at once. Texture pointers from before the reset must not be used again,
    // since the slots are handed out anew.
    memset(FakeTextures, 0, sizeof(FakeTextures));
    ClearRecordedCalls();
    Clock = 1000000;
    DeviceCalls = 0;
    FakeAdapter.extendedObject = 1;
    FakeAdapter.plainObject = 1;
    FakeAdapter.desktopFormat = ZR_FMT_X8R8G8B8;
    SetList(FakeAdapter.textureFormats,
            {ZR_FMT_R5G6B5, ZR_FMT_X1R5G5B5, ZR_FMT_X8R8G8B8, ZR_FMT_A8R8G8B8, ZR_FMT_A4R4G4B4, ZR_FMT_A1R5G5B5,
             ZR_FMT_DXT1, ZR_FMT_DXT2, ZR_FMT_DXT3, ZR_FMT_DXT4, ZR_FMT_DXT5});
    // Differs from the texture list on purpose-relevant points: the DXT formats are textures only,
    // A16B16G16R16F and R32F are targets only.
    SetList(FakeAdapter.targetFormats, {ZR_FMT_R5G6B5, ZR_FMT_X1R5G5B5, ZR_FMT_X8R8G8B8, ZR_FMT_A8R8G8B8,
                                        ZR_FMT_A16B16G16R16F, ZR_FMT_R32F});
    SetList(FakeAdapter.depthFormats, {ZR_FMT_D16, ZR_FMT_D24X8, ZR_FMT_D32});
    SetList(FakeAdapter.depthMatches, {ZR_FMT_D16, ZR_FMT_D24X8, ZR_FMT_D32});
    FakeAdapter.caps.maxTextureWidth = 4096;
    FakeAdapter.caps.maxTextureHeight = 4096;
    FakeAdapter.caps.numSimultaneousRTs = 4;
    FakeAdapter.caps.maxTextureBlendStages = 8;
    FakeAdapter.caps.maxPrimitiveCount = 65535;
    FakeAdapter.caps.maxVertexIndex = 65535;
    FakeAdapter.caps.vertexShaderVersion = 0xFFFE0300;
    FakeAdapter.caps.pixelShaderVersion = 0xFFFF0300;
    FakeAdapter.caps.primitiveMiscCaps = ZR_PMISCCAPS_BLENDOP;
    strcpy(FakeAdapter.caps.driver, "fake.dll");
    strcpy(FakeAdapter.caps.description, "Recording adapter");
    FakeAdapter.lockNs = 2000;
    FakeAdapter.copyNs = 1000;
    FakeAdapter.presentMicros = 2000;
    // About 60 blanks a second, in line with the nominal rate below. The two are separate fields,
    // so a test that changes one sets the other itself.
    FakeAdapter.refreshMicros = 16667;
    FakeAdapter.nominalRefreshRate = 60;
}

const GRAPHICS_HARDWARE* GetRecordingGraphicsHardware() { return &RecordingHardware; }

int CountRecordedCalls(int op)
{
    int count = 0;
    // Calls beyond the array have no stored op, so they are missing from this count.
    const int kept = RecordedCallCount < RECORDING_MAX_CALLS ? RecordedCallCount : RECORDING_MAX_CALLS;
    for (int i = 0; i < kept; ++i) count += RecordedCalls[i].op == op;
    return count;
}

int FindRecordedCall(int op, int from)
{
    const int kept = RecordedCallCount < RECORDING_MAX_CALLS ? RecordedCallCount : RECORDING_MAX_CALLS;
    // To walk through all calls with one op, pass the last result plus 1; passing the result
    // itself finds the same call again.
    for (int i = from < 0 ? 0 : from; i < kept; ++i)
        if (RecordedCalls[i].op == op) return i;
    return -1;
}

long long FakeMicroCount() { return Clock; }
// Zero or negative sleeps still move the clock by one microsecond, so a loop polling with sleep 0
// reaches its deadline. The product is formed in long long because large sleeps would overflow
// int.
void FakeSleep(int milliseconds) { Clock += milliseconds > 0 ? static_cast<long long>(milliseconds) * 1000 : 1; }
void SetFakeMicroCount(long long micros) { Clock = micros; }

static int LibraryStarted() { return 1; }

int StartRecordedGraphics(const GRAPHICS_HARDWARE* table, int colorBits)
{
    GRAPHICS_HOOKS hooks = {};
    hooks.MicroCount = FakeMicroCount;
    hooks.Sleep = FakeSleep;
    hooks.IsLibraryStarted = LibraryStarted;
    SetGraphicsHooks(&hooks);
    GRAPHICS_WINDOW_INFO window = {1, 1024, 768, 32};
    SetGraphicsWindowInfo(&window);
    GraphicsSystem.settings.width = 640;
    GraphicsSystem.settings.height = 480;
    GraphicsSystem.settings.colorBits = colorBits;
    SetGraphicsHardware(table);
    if (InstallGraphModule() != 0) return -1;
    return StartGraphics();
}

} // namespace Zorvik
