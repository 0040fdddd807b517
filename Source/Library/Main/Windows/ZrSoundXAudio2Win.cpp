// ZrSoundXAudio2Win: the XAudio2 output device (2.8 from "XAudio2_8.dll",
// else 2.7 or 2.6 through COM). A buffer is a reference-counted memory image
// fed to a source voice from its processing-pass callback; 3D sounds are
// placed through X3DAudio's output matrix and the reverb is the voice's
// effect.
// Depends on ZrSoundWin, ZrLog, ZrMemory. Limits: voices take 8- and 16-bit
// PCM as the converter delivers it.
#include "ZrSoundWin.h"

#include "../ZrLog.h"
#include "../ZrMemory.h"
#include "ZrHresultWin.h"
#include "ZrPlatformLibs.h" // COM from the run-time libraries

#include <mmdeviceapi.h> // the default output endpoint
#include <xaudio2.h> // 2.8 and 2.7 interfaces
#include <xaudio2fx.h> // the reverb's classes of the COM versions

#include <string.h>

namespace Zorvik {

typedef IXAudio2VoiceCallback Z_IXAudio2VoiceCallback;

// One block holds this header and the sample data: bytes is the start of the PCM, and the
// allocation adds size bytes behind it. A buffer and its duplicates share one image, and the last
// ReleaseImage frees it.
struct SOUND_MEMORY_IMAGE {
    LONG references;
    uint32_t size;
    unsigned char bytes[1];
};

struct SOUNDBUFFER_CALLBACK;

// One playable sound: its own voice, callback and positions over an image it may share with
// duplicates. The volatile fields are touched both by the caller and by the callbacks on XAudio2's
// own thread, so they are written with interlocked calls.
struct VOICE_BUFFER {
    IXAudio2SourceVoice* voice;
    SOUNDBUFFER_CALLBACK* callback;
    SOUND_MEMORY_IMAGE* image;
    WAVEFORMATEX format;
    volatile LONG playing;
    volatile LONG loop;
    // Byte offset in the image of the next chunk to hand to the voice. It runs ahead of
    // playPosition by what is queued and may equal the image's size until the next pass wraps or
    // ends it.
    volatile LONG submitPosition;
    // Byte offset just behind the last chunk the voice finished, or the one SetPosition gave. Play
    // starts submitting from here unless the queue is held.
    volatile LONG playPosition;
    // Set once a sound that does not loop has no more data to submit. The pass callback then does
    // nothing, and OnBufferEnd may take the sound as finished.
    volatile LONG endSubmitted;
    float frequencyRatio; // the sound's own, 0 before it is set
    // Set3D only stores this factor; it reaches the voice with the next SetFrequency.
    float doppler;        // of its 3D placement, 0 none
    int placed3D;         // its output matrix is the 3D placement's
    int queueHeld;        // stopped with its submitted chunks kept, to go on from there
    int hasReverb;
};

// Of the seven notifications only the pass start and the buffer end work.
struct SOUNDBUFFER_CALLBACK final : public Z_IXAudio2VoiceCallback {
    // Not owned. CreateVoice sets it before the voice exists, because both working callbacks use
    // it without a check.
    VOICE_BUFFER* buffer = nullptr;

    // Runs on XAudio2's processing thread before each pass, so it must not block. It tops up the
    // voice's queue with the bytes the pass asks for.
    void STDMETHODCALLTYPE OnVoiceProcessingPassStart(UINT32 bytesRequired) override;
    void STDMETHODCALLTYPE OnVoiceProcessingPassEnd() override {}
    void STDMETHODCALLTYPE OnStreamEnd() override {}
    void STDMETHODCALLTYPE OnBufferStart(void*) override {}
    // The context is not a pointer but the byte offset where the finished chunk ended, packed in
    // by the pass callback.
    void STDMETHODCALLTYPE OnBufferEnd(void* context) override;
    void STDMETHODCALLTYPE OnLoopEnd(void*) override {}
    void STDMETHODCALLTYPE OnVoiceError(void*, HRESULT) override {}
};

namespace {

typedef HRESULT(WINAPI* XAudio2CreateFunc)(IXAudio2**, UINT32, XAUDIO2_PROCESSOR);
typedef HRESULT(WINAPI* CreateFxFunc)(IUnknown**);
// The 3D entry points use the C calling convention.
typedef HRESULT(__cdecl* X3DAudioInitializeFunc)(UINT32, float, void*);
typedef void(__cdecl* X3DAudioCalculateFunc)(const void*, const void*, const void*, UINT32, void*);

// The 3D calculation's records (its header is not part of the toolchain;
// every field is 4 bytes wide, so the packing of the original is the same).
struct X3D_VECTOR {
    float x, y, z;
};
struct X3D_CONE {
    float innerAngle, outerAngle, innerVolume, outerVolume, innerLPF, outerLPF, innerReverb, outerReverb;
};
struct X3D_CURVE_POINT {
    float distance, setting;
};
// X3DAudio takes the point distances as fractions from 0 to 1 and stretches them by the emitter's
// curveDistanceScaler.
struct X3D_CURVE {
    X3D_CURVE_POINT* points;
    UINT32 pointCount;
};
struct X3D_LISTENER {
    X3D_VECTOR front, top, position, velocity;
    X3D_CONE* cone;
};
struct X3D_EMITTER {
    X3D_CONE* cone;
    X3D_VECTOR front, top, position, velocity;
    float innerRadius, innerRadiusAngle;
    UINT32 channelCount;
    float channelRadius;
    float* channelAzimuths;
    X3D_CURVE *volumeCurve, *lfeCurve, *lpfDirectCurve, *lpfReverbCurve, *reverbCurve;
    float curveDistanceScaler, dopplerScaler;
};
// The caller sets matrixCoefficients and both channel counts before the calculation, with room for
// source times destination floats; the calculation fills in results such as dopplerFactor.
struct X3D_DSP_SETTINGS {
    float* matrixCoefficients;
    float* delayTimes;
    UINT32 sourceChannels, destinationChannels;
    float lpfDirect, lpfReverb, reverbLevel, dopplerFactor, emitterToListenerAngle, emitterToListenerDistance,
        emitterVelocityComponent, listenerVelocityComponent;
};
const UINT32 X3D_CALCULATE_MATRIX = 0x00000001;
const UINT32 X3D_CALCULATE_DOPPLER = 0x00000020;
// The source voices' largest frequency ratio.
const float MAX_FREQUENCY_RATIO = 8.0f;

// The one engine all buffers share. Either xaudio2 (2.8) or xaudio27 (2.7 and 2.6) is set, and
// CreateVoice picks its interface by that. The entry points stay null where a DLL does not export
// them, and users of the 3D and reverb ones test for that.
struct XAUDIO2_STATE {
    int version; // 8, 7 or 6
    HMODULE xaudio2Dll;
    HMODULE x3dAudioDll;
    XAudio2CreateFunc XAudio2Create;
    CreateFxFunc CreateAudioVolumeMeter;
    CreateFxFunc CreateAudioReverb;
    X3DAudioInitializeFunc X3DAudioInitialize;
    X3DAudioCalculateFunc X3DAudioCalculate;
    IXAudio2* xaudio2;
    IXAudio27* xaudio27;
    IXAudio2MasteringVoice* master;
    DWORD channelMask;
    int channels;
    unsigned char x3dHandle[20];
    int outputRate;
};

XAUDIO2_STATE Win = {};

// CLSIDs of the COM versions (the DLL version needs none).
const GUID ClsidXAudio27 = {0x5a508685, 0xa254, 0x4fba, {0x9b, 0x82, 0x9a, 0x24, 0xb0, 0x03, 0x06, 0xaf}};
const GUID ClsidXAudio26 = {0x3eda9b49, 0x2085, 0x498b, {0x9b, 0xb2, 0x39, 0xa6, 0x77, 0x84, 0x93, 0xde}};
const GUID IidXAudio27 = {0x8bcf1f58, 0x9fe7, 0x4583, {0x8a, 0xc6, 0xe2, 0xad, 0xc4, 0x65, 0xc8, 0xbb}};

int CountBits(DWORD mask)
{
    int n = 0;
    // Each step clears the lowest set bit: 0x0B goes to 0x0A, 0x08 and 0, which gives 3. A mask of
    // 0 gives 0.
    for (; mask != 0; mask &= mask - 1) ++n;
    return n;
}

// ---- XAudio2 --------------------------------------------------------------------------------

// Whether the system has a default output endpoint. Some XAudio2 builds fault
// inside CreateMasteringVoice when there is none, so the voice is not asked
// for then. 1 also when the endpoint cannot be asked about.
int HasAudioOutput()
{
    IMMDeviceEnumerator* enumerator = nullptr;
    if (FAILED(ComCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_INPROC_SERVER,
                                __uuidof(IMMDeviceEnumerator), reinterpret_cast<void**>(&enumerator))) ||
        enumerator == nullptr)
        return 1;
    IMMDevice* device = nullptr;
    const HRESULT hr = enumerator->GetDefaultAudioEndpoint(eRender, eConsole, &device);
    if (device != nullptr) device->Release();
    enumerator->Release();
    return SUCCEEDED(hr) ? 1 : 0;
}

// Also cleans up after a start that failed halfway, so each member is tested. The order matters:
// the mastering voice goes before its engine, and the engine before the DLL that holds its code.
// Source voices must be gone earlier, as XAudio2 does not destroy a mastering voice that one still
// feeds.
void ReleaseXAudio2()
{
    if (Win.master != nullptr) Win.master->DestroyVoice();
    Win.master = nullptr;
    if (Win.xaudio2 != nullptr) Win.xaudio2->Release();
    if (Win.xaudio27 != nullptr) Win.xaudio27->Release();
    Win.xaudio2 = nullptr;
    Win.xaudio27 = nullptr;
    if (Win.xaudio2Dll != nullptr) FreeLibrary(Win.xaudio2Dll);
    if (Win.x3dAudioDll != nullptr) FreeLibrary(Win.x3dAudioDll);
    Win.xaudio2Dll = Win.x3dAudioDll = nullptr;
    Win.XAudio2Create = nullptr;
    Win.X3DAudioInitialize = nullptr;
    Win.X3DAudioCalculate = nullptr;
}

// Needs Win.xaudio2Dll loaded. Only XAudio2Create is required here; without the X3DAudio entries
// the device still starts and Set3D refuses. On failure it returns -1 and leaves the release to
// StartXAudio2.
int StartXAudio28()
{
    WriteLog("XAudio2_8.dll を使用します\n");
    Win.XAudio2Create = Entry<XAudio2CreateFunc>(Win.xaudio2Dll, "XAudio2Create");
    Win.CreateAudioVolumeMeter = Entry<CreateFxFunc>(Win.xaudio2Dll, "CreateAudioVolumeMeter");
    Win.CreateAudioReverb = Entry<CreateFxFunc>(Win.xaudio2Dll, "CreateAudioReverb");
    Win.X3DAudioInitialize = Entry<X3DAudioInitializeFunc>(Win.xaudio2Dll, "X3DAudioInitialize");
    Win.X3DAudioCalculate = Entry<X3DAudioCalculateFunc>(Win.xaudio2Dll, "X3DAudioCalculate");
    if (Win.XAudio2Create == nullptr) {
        WriteLog("XAudio2インターフェースの取得に失敗しました\n");
        return -1;
    }
    const HRESULT hr = Win.XAudio2Create(&Win.xaudio2, 0, XAUDIO2_DEFAULT_PROCESSOR);
    if (FAILED(hr) || Win.xaudio2 == nullptr) {
        Win.xaudio2 = nullptr;
        ReportFailedCall(Win.xaudio27 != nullptr ? "IXAudio2::Initialize (2.7)" : "XAudio2Create", hr);
        WriteLog("初期化に失敗しました\n");
        WriteLogF("エラーコード %x", static_cast<unsigned>(hr));
        return -1;
    }
    WriteLog("成功 Ver2.8\n");
    Win.version = 8;
    IXAudio2MasteringVoice* master = nullptr;
    // No output endpoint: the voice is not asked for (see HasAudioOutput).
    const HRESULT made = HasAudioOutput() ? Win.xaudio2->CreateMasteringVoice(&master, XAUDIO2_DEFAULT_CHANNELS, Win.outputRate, 0,
                                                                            nullptr, nullptr, AudioCategory_GameEffects)
                                          : HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    if (FAILED(made)) {
        ReportFailedCall("IXAudio2::CreateMasteringVoice", made);
        WriteLog("XAudio2MasteringVoiceの作成に失敗しました\n");
        return -1;
    }
    Win.master = master;
    DWORD mask = 0;
    // The 2.8 mastering voice reports its speaker mask, and the channel count is the number of its
    // bits: 0x3 gives 2, 0x3F gives 6.
    master->GetChannelMask(&mask);
    Win.channelMask = mask;
    Win.channels = CountBits(Win.channelMask);
    return 0;
}

// Asks for 2.7 first and 2.6 only if that fails; both classes are asked for the same interface.
// Unlike the 2.8 start, it gives up when X3DAudio cannot be had.
int StartXAudio2Com()
{
    const GUID* classes[] = {&ClsidXAudio27, &ClsidXAudio26};
    for (int i = 0; i < 2 && Win.xaudio27 == nullptr; ++i) {
        void* object = nullptr;
        if (SUCCEEDED(ComCreateInstance(*classes[i], nullptr, CLSCTX_INPROC_SERVER, IidXAudio27, &object)) &&
            object != nullptr) {
            Win.xaudio27 = static_cast<IXAudio27*>(object);
            // The index gives the version: 0 is 2.7 and 1 is 2.6. CreateReverbEffect later picks
            // the matching effect class by it.
            Win.version = 7 - i;
        }
    }
    if (Win.xaudio27 == nullptr) {
        WriteLog("XAudio2インターフェースの取得に失敗しました\n");
        return -1;
    }
    WriteLogRawF("成功 Ver2.%d\n", Win.version);
    // An engine made through COM must be initialized before any other use; XAudio2Create does this
    // by itself in 2.8.
    const HRESULT hr = Win.xaudio27->Initialize(0, XAUDIO2_DEFAULT_PROCESSOR);
    if (FAILED(hr)) {
        ReportFailedCall(Win.xaudio27 != nullptr ? "IXAudio2::Initialize (2.7)" : "XAudio2Create", hr);
        WriteLog("初期化に失敗しました\n");
        WriteLogF("エラーコード %x", static_cast<unsigned>(hr));
        return -1;
    }
    Win.x3dAudioDll = LoadLibraryA("X3DAudio1_7.dll");
    if (Win.x3dAudioDll != nullptr) {
        Win.X3DAudioInitialize = Entry<X3DAudioInitializeFunc>(Win.x3dAudioDll, "X3DAudioInitialize");
        Win.X3DAudioCalculate = Entry<X3DAudioCalculateFunc>(Win.x3dAudioDll, "X3DAudioCalculate");
    }
    if (Win.X3DAudioInitialize == nullptr || Win.X3DAudioCalculate == nullptr) {
        WriteLog("失敗、X3DAudio、XAudio2は使用しません\n");
        return -1;
    }
    IXAudio2MasteringVoice* master = nullptr;
    const HRESULT made = HasAudioOutput()
                             ? Win.xaudio27->CreateMasteringVoice(&master, XAUDIO2_DEFAULT_CHANNELS, Win.outputRate, 0, 0, nullptr)
                             : HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    if (FAILED(made)) {
        ReportFailedCall("IXAudio2::CreateMasteringVoice (2.7)", made);
        WriteLog("XAudio2MasteringVoiceの作成に失敗しました\n");
        return -1;
    }
    Win.master = master;
    XAUDIO2_DEVICE_DETAILS details;
    // If the details cannot be read, the channel count stays 0 and the start still succeeds.
    // SetLevels then falls back to channel volumes and Set3D refuses.
    if (SUCCEEDED(Win.xaudio27->GetDeviceDetails(0, &details))) {
        char name[256];
        WideCharToMultiByte(CP_ACP, 0, details.DisplayName, -1, name, sizeof(name), nullptr, nullptr);
        WriteLogRawF("デバイス名：%s", name);
        WriteLogRawF("チャンネル数:%d", details.OutputFormat.Format.nChannels);
        WriteLogRawF("ビット精度:%dbit", details.OutputFormat.Format.wBitsPerSample);
        WriteLogRawF("サンプリングレート:%dHz", static_cast<int>(details.OutputFormat.Format.nSamplesPerSec));
        WriteLog("\n");
        Win.channelMask = details.OutputFormat.dwChannelMask;
        Win.channels = details.OutputFormat.Format.nChannels;
    }
    return 0;
}

int StartXAudio2(const SOUND_DEVICE_SETTINGS* settings)
{
    // Clears the state without releasing anything, so a running device must be ended before a new
    // start. The output rate is set after this, as the start functions read it.
    memset(&Win, 0, sizeof(Win));
    Win.outputRate = settings->outputRate != 0 ? settings->outputRate : 44100;
    WriteLog("XAudio2 の初期化を行います\n");
    Win.xaudio2Dll = LoadLibraryA("XAudio2_8.dll");
    // The choice hangs on the DLL loading, not on its start succeeding: when XAudio2_8.dll loads
    // but fails to start, the COM versions are not tried.
    const int result = Win.xaudio2Dll != nullptr ? StartXAudio28() : StartXAudio2Com();
    if (result != 0) {
        ReleaseXAudio2();
        return SOUND_DEVICE_NONE;
    }
    // The speed of sound in the program's units: 343.5 metres a second.
    if (Win.X3DAudioInitialize != nullptr)
        Win.X3DAudioInitialize(Win.channelMask, 343.5f * settings->distanceScale, Win.x3dHandle);
    return SOUND_DEVICE_XAUDIO2;
}

void EndXAudio2()
{
    ReleaseXAudio2();
    memset(&Win, 0, sizeof(Win));
}

// ---- Buffers --------------------------------------------------------------------------------

VOICE_BUFFER* Of(SOUND_DEVICE_BUFFER* buffer) { return reinterpret_cast<VOICE_BUFFER*>(buffer); }
// The handle given out is the VOICE_BUFFER's own address, so Of needs no lookup and makes no
// check: null or a released handle must not come in.
SOUND_DEVICE_BUFFER* AsDeviceBuffer(VOICE_BUFFER* buffer) { return reinterpret_cast<SOUND_DEVICE_BUFFER*>(buffer); }

// The format must be filled in first. On failure the callback is deleted again and the caller
// still owns b and its image reference.
int CreateVoice(VOICE_BUFFER* b)
{
    b->callback = new SOUNDBUFFER_CALLBACK();
    b->callback->buffer = b;
    IXAudio2SourceVoice* voice = nullptr;
    // XAudio2 fixes this ceiling when the voice is made, so SetFrequency clamps to the same
    // constant.
    const float maxRatio = MAX_FREQUENCY_RATIO;
    // The 2.7 source voice has the 2.8 layout for every method used here.
    const HRESULT hr = Win.xaudio2 != nullptr
                           ? Win.xaudio2->CreateSourceVoice(&voice, &b->format, 0, maxRatio, b->callback, nullptr, nullptr)
                           : Win.xaudio27->CreateSourceVoice(&voice, &b->format, 0, maxRatio, b->callback, nullptr, nullptr);
    if (FAILED(hr) || voice == nullptr) {
        delete b->callback;
        b->callback = nullptr;
        return -1;
    }
    b->voice = voice;
    return 0;
}

// The decrement returns the new count, so just one caller sees 0 and frees the block, even when
// two duplicates are released at once.
void ReleaseImage(SOUND_MEMORY_IMAGE* image)
{
    if (image != nullptr && InterlockedDecrement(&image->references) == 0) ZR_FREE(image);
}


int CreateBuffer(const SOUND_WAVEFORMAT* format, uint32_t bytes, int flags, SOUND_DEVICE_BUFFER** out)
{
    *out = nullptr;
    if (bytes == 0 || format->blockAlign == 0) return -1;
    // Keeps the header plus data below 2 GB, so the sum cannot wrap and every byte offset fits the
    // signed LONG positions.
    if (bytes > 0x7FFFFFF0u - sizeof(SOUND_MEMORY_IMAGE)) return -1;
    // The empty parentheses zero all fields; a new buffer counts as stopped, at position 0, not
    // placed in 3D and without reverb.
    VOICE_BUFFER* b = new VOICE_BUFFER();
    b->format = ToWaveFormat(format);
    // A static buffer is written whole before it plays: clearing a long one
    // first would cost the main thread a pass over all of it.
    const size_t imageBytes = sizeof(SOUND_MEMORY_IMAGE) + bytes;
    // A buffer without the static flag is cleared, so a stretch played before it is written does
    // not sound as leftover memory.
    b->image = static_cast<SOUND_MEMORY_IMAGE*>((flags & SOUNDBUF_STATIC) ? ZR_ALLOC(imageBytes) : ZR_ALLOC_ZERO(imageBytes));
    if (b->image == nullptr) {
        delete b;
        return -1;
    }
    b->image->references = 1;
    b->image->size = bytes;
    if (CreateVoice(b) != 0) {
        ReleaseImage(b->image);
        delete b;
        return -1;
    }
    *out = AsDeviceBuffer(b);
    return 0;
}

// The copy shares the sample data, so a WriteBuffer through either handle changes both. It has its
// own voice and starts stopped at position 0; levels, frequency, 3D placement and reverb are not
// carried over.
int DuplicateBuffer(SOUND_DEVICE_BUFFER* sourceBuffer, SOUND_DEVICE_BUFFER** out)
{
    *out = nullptr;
    VOICE_BUFFER* source = Of(sourceBuffer);
    VOICE_BUFFER* b = new VOICE_BUFFER();
    b->format = source->format;
    b->image = source->image;
    // Taken before CreateVoice, so that ReleaseImage on the failure path gives back just this
    // reference and the source keeps its own.
    InterlockedIncrement(&b->image->references);
    if (CreateVoice(b) != 0) {
        ReleaseImage(b->image);
        delete b;
        return -1;
    }
    *out = AsDeviceBuffer(b);
    return 0;
}

void ReleaseBuffer(SOUND_DEVICE_BUFFER* buffer)
{
    VOICE_BUFFER* b = Of(buffer);
    if (b->voice != nullptr) {
        // Lowered first, so callbacks that still arrive during the teardown return early.
        InterlockedExchange(&b->playing, 0);
        b->voice->Stop(0, XAUDIO2_COMMIT_NOW);
        // Destroying the voice waits for its callbacks, so the image can go after.
        b->voice->DestroyVoice();
    }
    delete b->callback;
    ReleaseImage(b->image);
    delete b;
}

int WriteBuffer(SOUND_DEVICE_BUFFER* buffer, uint32_t offset, const void* data, uint32_t bytes)
{
    VOICE_BUFFER* b = Of(buffer);
    // Testing offset first keeps the subtraction from wrapping. With size 1000, offset 900 and 200
    // bytes, only 100 remain and the write is refused whole, not cut short.
    if (offset > b->image->size || bytes > b->image->size - offset) return -1;
    // Submitted chunks point into this memory and are not copied, so a write over a queued part
    // that has not been read yet is heard too.
    memcpy(b->image->bytes + offset, data, bytes);
    return 0;
}

int Play(SOUND_DEVICE_BUFFER* buffer, int loop)
{
    VOICE_BUFFER* b = Of(buffer);
    InterlockedExchange(&b->loop, loop);
    if (b->queueHeld) {
        // A stop without a new position since: the voice goes on from the
        // sample it stopped at (the chunks it holds were submitted already).
        b->queueHeld = 0;
        InterlockedExchange(&b->playing, 1);
        return SUCCEEDED(b->voice->Start(0, XAUDIO2_COMMIT_NOW)) ? 0 : -1;
    }
    b->queueHeld = 0;
    // The stop must come before the flush: on a running voice XAudio2 keeps the chunk being played
    // in the queue.
    b->voice->Stop(0, XAUDIO2_COMMIT_NOW);
    b->voice->FlushSourceBuffers();
    InterlockedExchange(&b->loop, loop);
    InterlockedExchange(&b->endSubmitted, 0);
    // Submitting starts again at the last known play position: the one from SetPosition, or 0
    // after the sound ran to its end. The positions are set before playing is raised, because the
    // pass callback reads them once it is 1.
    InterlockedExchange(&b->submitPosition, b->playPosition);
    InterlockedExchange(&b->playing, 1);
    return SUCCEEDED(b->voice->Start(0, XAUDIO2_COMMIT_NOW)) ? 0 : -1;
}

// The queue is not flushed, so a following Play goes on from the same sample. A sound that had
// already ended has playing at 0 and holds nothing, so its next Play starts afresh.
int Stop(SOUND_DEVICE_BUFFER* buffer)
{
    VOICE_BUFFER* b = Of(buffer);
    const LONG wasPlaying = InterlockedExchange(&b->playing, 0);
    b->voice->Stop(0, XAUDIO2_COMMIT_NOW);
    // Stopped while it played: what it holds is the rest of the play.
    if (wasPlaying) b->queueHeld = 1;
    return 0;
}

// Reads the flag and does not ask the voice. It falls through Stop, or through OnBufferEnd when a
// sound that does not loop runs out.
int IsPlaying(SOUND_DEVICE_BUFFER* buffer) { return Of(buffer)->playing ? 1 : 0; }

// Moves in steps of whole chunks, as OnBufferEnd updates it, so it can lag the heard sample by up
// to about a 60th of a second of data. The size is never 0, since CreateBuffer refuses that.
int GetPosition(SOUND_DEVICE_BUFFER* buffer, uint32_t* bytes)
{
    VOICE_BUFFER* b = Of(buffer);
    *bytes = static_cast<uint32_t>(b->playPosition) % b->image->size;
    return 0;
}

// While the sound plays, chunks already queued are heard before the new place.
int SetPosition(SOUND_DEVICE_BUFFER* buffer, uint32_t bytes)
{
    VOICE_BUFFER* b = Of(buffer);
    if (b->queueHeld) {
        // A new position: the chunks held from before go.
        b->voice->FlushSourceBuffers();
        b->queueHeld = 0;
    }
    // A position at or past the end becomes the start. Others are rounded down to a whole sample
    // frame: with 4-byte blocks, 1003 becomes 1000; otherwise the channels or sample halves would
    // be misaligned.
    if (bytes >= b->image->size) bytes = 0;
    bytes -= bytes % b->format.nBlockAlign;
    InterlockedExchange(&b->playPosition, static_cast<LONG>(bytes));
    InterlockedExchange(&b->submitPosition, static_cast<LONG>(bytes));
    return 0;
}

// A mono sound not placed in 3D is panned by the output matrix. Others use channel volumes, which
// leave alone the matrix Set3D wrote; a mono sound then uses only the first amplitude.
int SetLevels(SOUND_DEVICE_BUFFER* buffer, const SOUND_BUFFER_LEVELS* levels)
{
    VOICE_BUFFER* b = Of(buffer);
    const UINT32 outputs = static_cast<UINT32>(Win.channels);
    if (b->format.nChannels == 1 && !b->placed3D && Win.master != nullptr && outputs >= 2 && outputs <= SOUND_MAX_CHANNELS) {
        // A mono sound is placed between the speakers by its output matrix:
        // the left and right amplitudes go to the front pair, as DirectSound pans.
        const float one = 1.0f;
        float matrix[SOUND_MAX_CHANNELS] = {levels->amplitudes[0], levels->amplitudes[1]};
        // The matrix carries the whole level here, so the channel volume goes back to 1; a value
        // left from another path would multiply with it. Outputs beyond the first two get 0 from
        // the initializer.
        if (FAILED(b->voice->SetChannelVolumes(1, &one, XAUDIO2_COMMIT_NOW))) return -1;
        return SUCCEEDED(b->voice->SetOutputMatrix(Win.master, 1, outputs, matrix, XAUDIO2_COMMIT_NOW)) ? 0 : -1;
    }
    const UINT32 channels = b->format.nChannels <= SOUND_MAX_CHANNELS ? b->format.nChannels : UINT32(SOUND_MAX_CHANNELS);
    return SUCCEEDED(b->voice->SetChannelVolumes(channels, levels->amplitudes, XAUDIO2_COMMIT_NOW)) ? 0 : -1;
}

int SetFrequency(SOUND_DEVICE_BUFFER* buffer, int frequency)
{
    VOICE_BUFFER* b = Of(buffer);
    // A negative frequency means the sound's own rate. 22050 for a 44100 Hz sound gives 0.5, and
    // with a doppler of 1.5 the voice gets 0.75.
    b->frequencyRatio = frequency < 0 ? 1.0f : static_cast<float>(frequency) / b->format.nSamplesPerSec;
    float ratio = b->frequencyRatio * (b->doppler > 0 ? b->doppler : 1.0f);
    if (ratio > MAX_FREQUENCY_RATIO) ratio = MAX_FREQUENCY_RATIO;
    return SUCCEEDED(b->voice->SetFrequencyRatio(ratio, XAUDIO2_COMMIT_NOW)) ? 0 : -1;
}

X3D_VECTOR X3DVector(const SOUND_3D_VECTOR& v) { return X3D_VECTOR{v.x, v.y, v.z}; }

// XAudio2 places a 3D sound through its output matrix: the listener's cone
// and a level falling linearly to nothing at the emitter's radius, as the
// emulation of the other devices does.
int Set3D(SOUND_DEVICE_BUFFER* buffer, const SOUND_3D_LISTENER* l, const SOUND_3D_EMITTER* e)
{
    VOICE_BUFFER* b = Of(buffer);
    const UINT32 source = b->format.nChannels, destination = static_cast<UINT32>(Win.channels);
    // Everything is checked before the voice is touched, and the channel limits also bound the
    // matrix below. The radius test is written negated so that NaN is refused as well as 0 and
    // negatives.
    if (b->voice == nullptr || Win.X3DAudioCalculate == nullptr || Win.master == nullptr || source == 0 ||
        source > SOUND_MAX_CHANNELS || destination == 0 || destination > SOUND_MAX_CHANNELS || !(e->radius > 0))
        return -1;
    float matrix[SOUND_MAX_CHANNELS * SOUND_MAX_CHANNELS] = {};
    float azimuths[SOUND_MAX_CHANNELS] = {};
    // Full level at distance 0 and none at 1, stretched by the radius set below: with a radius of
    // 500, a listener 250 away hears half the level and one at 500 or beyond hears nothing.
    X3D_CURVE_POINT points[2] = {{0.0f, 1.0f}, {1.0f, 0.0f}};
    X3D_CURVE curve = {points, 2};
    X3D_CONE cone = {l->coneInnerAngle, l->coneOuterAngle, l->coneInnerVolume, l->coneOuterVolume, 0, 0, 1, 1};
    X3D_LISTENER listener = {X3DVector(l->front), X3DVector(l->top), X3DVector(l->position), X3DVector(l->velocity), &cone};
    X3D_EMITTER emitter = {};
    emitter.front = X3D_VECTOR{0, 0, 1};
    emitter.top = X3D_VECTOR{0, 1, 0};
    emitter.position = X3DVector(e->position);
    emitter.velocity = X3DVector(e->velocity);
    emitter.channelCount = source;
    // All azimuths are 0 and the channel radius stays 0, so every channel of a stereo sound comes
    // from the emitter's position.
    emitter.channelAzimuths = azimuths;
    emitter.volumeCurve = &curve;
    emitter.curveDistanceScaler = e->radius;
    emitter.dopplerScaler = 1.0f;
    X3D_DSP_SETTINGS dsp = {};
    dsp.matrixCoefficients = matrix;
    dsp.sourceChannels = source;
    dsp.destinationChannels = destination;
    Win.X3DAudioCalculate(Win.x3dHandle, &listener, &emitter, X3D_CALCULATE_MATRIX | X3D_CALCULATE_DOPPLER, &dsp);
    if (FAILED(b->voice->SetOutputMatrix(Win.master, source, destination, matrix, XAUDIO2_COMMIT_NOW))) return -1;
    // Set only after the matrix was accepted. From then on SetLevels keeps off the matrix, and
    // nothing here clears the mark again.
    b->placed3D = 1;
    // A factor of 0 or below, or of 8 and above, is dropped to 1 and not clamped.
    b->doppler = dsp.dopplerFactor > 0 && dsp.dopplerFactor < MAX_FREQUENCY_RATIO ? dsp.dopplerFactor : 1.0f;
    return 0;
}

// The 2.8 DLL exports a maker function; the COM versions need the effect class that belongs to the
// engine's own version. The caller gets a reference and must release it.
HRESULT CreateReverbEffect(IUnknown** effect)
{
    if (Win.CreateAudioReverb != nullptr) return Win.CreateAudioReverb(effect);
    const GUID& reverbClass = Win.version == 7 ? __uuidof(AudioReverb27) : __uuidof(AudioReverb26);
    return ComCreateInstance(reverbClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(effect));
}

// The reverb effect of the voice's own channels (it takes 20 to 48 kHz, mono or stereo).
int SetReverb(SOUND_DEVICE_BUFFER* buffer, const SOUND_REVERB_NATIVE* reverb)
{
    VOICE_BUFFER* b = Of(buffer);
    if (b->voice == nullptr) return -1;
    if (reverb == nullptr) {
        if (b->hasReverb) b->voice->SetEffectChain(nullptr);
        b->hasReverb = 0;
        return 0;
    }
    // The effect chain is built once; later calls only change its parameters until a null reverb
    // removes it.
    if (!b->hasReverb) {
        if (b->format.nSamplesPerSec < 20000 || b->format.nSamplesPerSec > 48000 || b->format.nChannels > 2) return -1;
        IUnknown* effect = nullptr;
        if (FAILED(CreateReverbEffect(&effect)) || effect == nullptr) return -1;
        // The effect starts enabled and puts out as many channels as the voice has, so the levels
        // and the output matrix still fit.
        XAUDIO2_EFFECT_DESCRIPTOR descriptor = {effect, TRUE, b->format.nChannels};
        XAUDIO2_EFFECT_CHAIN chain = {1, &descriptor};
        const HRESULT hr = b->voice->SetEffectChain(&chain);
        effect->Release(); // the voice holds it
        if (FAILED(hr)) return -1;
        b->hasReverb = 1;
    }
    return SUCCEEDED(b->voice->SetEffectParameters(0, reverb, sizeof(*reverb), XAUDIO2_COMMIT_NOW)) ? 0 : -1;
}


// The table through which the sound code reaches this device. Except for Start, End, ReleaseBuffer
// and IsPlaying, its functions return 0 for success and -1 for refusal.
const SOUND_BACKEND XAudio2Device = {
    .Start = StartXAudio2,
    .End = EndXAudio2,
    .CreateBuffer = CreateBuffer,
    .DuplicateBuffer = DuplicateBuffer,
    .ReleaseBuffer = ReleaseBuffer,
    .WriteBuffer = WriteBuffer,
    .Play = Play,
    .Stop = Stop,
    .IsPlaying = IsPlaying,
    .GetPosition = GetPosition,
    .SetPosition = SetPosition,
    .SetLevels = SetLevels,
    .SetFrequency = SetFrequency,
    .Set3D = Set3D,
    .SetReverb = SetReverb,
};

} // namespace

// ---- XAudio2 buffer emulation -------------------------------------------------------------------

void SOUNDBUFFER_CALLBACK::OnVoiceProcessingPassStart(UINT32 bytesRequired)
{
    VOICE_BUFFER* b = buffer;
    // Nothing is submitted for a stopped sound, or once the end of one that does not loop has been
    // reached.
    if (!b->playing || b->endSubmitted) return;
    const uint32_t size = b->image->size;
    const uint32_t block = b->format.nBlockAlign;
    // A chunk is at most a 60th of a second: 44100 Hz with 4-byte blocks gives 735 * 4 = 2940
    // bytes. Smaller chunks make the position finer but fill the voice's queue with more entries.
    uint32_t chunkMax = (b->format.nSamplesPerSec / 60) * block;
    // A rate below 60 Hz divides to 0, and chunks of 0 bytes would never end the loop below.
    if (chunkMax < block) chunkMax = block;
    uint32_t submitted = 0;
    while (submitted < bytesRequired) {
        uint32_t at = static_cast<uint32_t>(b->submitPosition);
        // At the image's end a looping sound wraps to the start within the same pass, so there is
        // no gap. Another one marks its end and submits no more.
        if (at >= size) {
            if (!b->loop) {
                InterlockedExchange(&b->endSubmitted, 1);
                break;
            }
            at = 0;
        }
        // The last chunk is what remains: an image of 10000 bytes goes out as 2940, 2940, 2940 and
        // 1180.
        uint32_t n = size - at;
        if (n > chunkMax) n = chunkMax;
        XAUDIO2_BUFFER piece;
        memset(&piece, 0, sizeof(piece));
        piece.AudioBytes = n;
        piece.pAudioData = b->image->bytes + at;
        piece.pContext = reinterpret_cast<void*>(static_cast<uintptr_t>(at + n));
        // A refused chunk, for instance with the voice's queue full, leaves submitPosition alone,
        // so the next pass tries the same one again.
        if (FAILED(b->voice->SubmitSourceBuffer(&piece, nullptr))) break;
        InterlockedExchange(&b->submitPosition, static_cast<LONG>(at + n));
        submitted += n;
    }
}

void SOUNDBUFFER_CALLBACK::OnBufferEnd(void* context)
{
    VOICE_BUFFER* b = buffer;
    // Chunks that end while the sound is stopped, as flushed ones do, must not move the position,
    // or they would overwrite the one SetPosition chose.
    if (!b->playing) return;
    const uint32_t end = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(context));
    const uint32_t size = b->image->size;
    // The end of the image counts as position 0, so a finished sound played again starts from its
    // beginning.
    InterlockedExchange(&b->playPosition, static_cast<LONG>(end >= size ? 0 : end));
    // All three conditions are needed: a looping sound passes the image's end on each round, and
    // without endSubmitted more data may still follow.
    if (end >= size && b->endSubmitted && !b->loop) InterlockedExchange(&b->playing, 0);
}

const SOUND_BACKEND* GetXAudio2SoundDevice() { return &XAudio2Device; }

} // namespace Zorvik
