// ZrSoundWin: the Windows sound binding. The device is XAudio2 (2.8 from
// "XAudio2_8.dll", else 2.7 or 2.6 through COM) or, failing that,
// DirectSound (when chosen, DirectSound through DirectMusic comes first);
// a SOUND_DEVICE_BUFFER is a DirectSound buffer or, on XAudio2, a
// reference-counted memory image fed to a source voice from its
// processing-pass callback. Also the audio compression manager from
// "msacm32.dll" and the service thread (the media decoder is in
// ZrSoundMediaWin.cpp).
// Depends on ZrSoundPlatform, ZrLog, ZrMemory, ZrWindow (the pump, the
// activation state). Limits: XAudio2 voices take 8- and 16-bit PCM as the
// converter delivers it.
#include "../ZrSoundPlatform.h"

#include "../ZrLog.h"
#include "../ZrMemory.h"
#include "ZrSoundDirectMusicWin.h"
#include "ZrWindow.h"
#include "ZrPlatformLibs.h" // COM from the run-time libraries

#include <Zorvik.h>

#include <windows.h>
#include <mmsystem.h> // WAVEFORMATEX and FOURCC for the headers below
#include <mmreg.h>
#include <msacm.h>   // ACM structures and flags
#include <dsound.h>
#include <mmdeviceapi.h> // the default output endpoint
#include <xaudio2.h> // 2.8 and 2.7 interfaces
#include <xaudio2fx.h> // the reverb's classes of the COM versions

#include <math.h>
#include <stdio.h>
#include <string.h>

namespace Zorvik {

typedef IXAudio2VoiceCallback Z_IXAudio2VoiceCallback;

struct SOUND_MEMORY_IMAGE {
    LONG references;
    uint32_t size;
    unsigned char bytes[1];
};

struct SOUNDBUFFER_CALLBACK;

struct SOUND_DEVICE_BUFFER {
    IDirectSoundBuffer* ds;
    // XAudio2 emulation.
    IXAudio2SourceVoice* voice;
    SOUNDBUFFER_CALLBACK* callback;
    SOUND_MEMORY_IMAGE* image;
    WAVEFORMATEX format;
    volatile LONG playing;
    volatile LONG loop;
    volatile LONG submitPosition;
    volatile LONG playPosition;
    volatile LONG endSubmitted;
    float frequencyRatio; // the sound's own, 0 before it is set
    float doppler;        // of its 3D placement, 0 none
    int hasReverb;
};

// Of the seven notifications only the pass start and the buffer end work.
struct SOUNDBUFFER_CALLBACK final : public Z_IXAudio2VoiceCallback {
    SOUND_DEVICE_BUFFER* buffer = nullptr;

    void STDMETHODCALLTYPE OnVoiceProcessingPassStart(UINT32 bytesRequired) override;
    void STDMETHODCALLTYPE OnVoiceProcessingPassEnd() override {}
    void STDMETHODCALLTYPE OnStreamEnd() override {}
    void STDMETHODCALLTYPE OnBufferStart(void*) override {}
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
typedef HRESULT(WINAPI* DirectSoundEnumerateFunc)(LPDSENUMCALLBACKA, void*);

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

struct SOUND_WIN_STATE {
    int kind;
    int version; // XAudio2: 8, 7 or 6
    HMODULE xaudio2Dll;
    HMODULE x3dAudioDll;
    HMODULE dsoundDll;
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
    IDirectSound* ds;
    IDirectSoundBuffer* primary;
    IDirectSoundBuffer* silent;
    int softwareMixing;
    int outputRate;
};

SOUND_WIN_STATE Win = {};

// CLSIDs of the COM versions (the DLL version needs none).
const GUID ClsidXAudio27 = {0x5a508685, 0xa254, 0x4fba, {0x9b, 0x82, 0x9a, 0x24, 0xb0, 0x03, 0x06, 0xaf}};
const GUID ClsidXAudio26 = {0x3eda9b49, 0x2085, 0x498b, {0x9b, 0xb2, 0x39, 0xa6, 0x77, 0x84, 0x93, 0xde}};
const GUID IidXAudio27 = {0x8bcf1f58, 0x9fe7, 0x4583, {0x8a, 0xc6, 0xe2, 0xad, 0xc4, 0x65, 0xc8, 0xbb}};

template <class Function>
Function Entry(HMODULE module, const char* name)
{
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

void WriteLogRawF(const char* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    WriteLog(text);
}

int CountBits(DWORD mask)
{
    int n = 0;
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
        WriteLog("初期化に失敗しました\n");
        WriteLogF("エラーコード %x", static_cast<unsigned>(hr));
        return -1;
    }
    WriteLog("成功 Ver2.8\n");
    Win.version = 8;
    IXAudio2MasteringVoice* master = nullptr;
    if (!HasAudioOutput() || FAILED(Win.xaudio2->CreateMasteringVoice(&master, XAUDIO2_DEFAULT_CHANNELS, Win.outputRate, 0, nullptr, nullptr,
                                                 AudioCategory_GameEffects))) {
        WriteLog("XAudio2MasteringVoiceの作成に失敗しました\n");
        return -1;
    }
    Win.master = master;
    DWORD mask = 0;
    master->GetChannelMask(&mask);
    Win.channelMask = mask;
    Win.channels = CountBits(Win.channelMask);
    return 0;
}

int StartXAudio2Com()
{
    const GUID* classes[] = {&ClsidXAudio27, &ClsidXAudio26};
    for (int i = 0; i < 2 && Win.xaudio27 == nullptr; ++i) {
        void* object = nullptr;
        if (SUCCEEDED(ComCreateInstance(*classes[i], nullptr, CLSCTX_INPROC_SERVER, IidXAudio27, &object)) &&
            object != nullptr) {
            Win.xaudio27 = static_cast<IXAudio27*>(object);
            Win.version = 7 - i;
        }
    }
    if (Win.xaudio27 == nullptr) {
        WriteLog("XAudio2インターフェースの取得に失敗しました\n");
        return -1;
    }
    WriteLogRawF("成功 Ver2.%d\n", Win.version);
    const HRESULT hr = Win.xaudio27->Initialize(0, XAUDIO2_DEFAULT_PROCESSOR);
    if (FAILED(hr)) {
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
    if (!HasAudioOutput() || FAILED(Win.xaudio27->CreateMasteringVoice(&master, XAUDIO2_DEFAULT_CHANNELS, Win.outputRate, 0, 0, nullptr))) {
        WriteLog("XAudio2MasteringVoiceの作成に失敗しました\n");
        return -1;
    }
    Win.master = master;
    XAUDIO2_DEVICE_DETAILS details;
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

int StartXAudio2()
{
    WriteLog("XAudio2 の初期化を行います\n");
    Win.xaudio2Dll = LoadLibraryA("XAudio2_8.dll");
    const int result = Win.xaudio2Dll != nullptr ? StartXAudio28() : StartXAudio2Com();
    if (result != 0) {
        ReleaseXAudio2();
        return -1;
    }
    if (Win.X3DAudioInitialize != nullptr) Win.X3DAudioInitialize(Win.channelMask, 343.5f, Win.x3dHandle);
    Win.kind = SOUND_DEVICE_XAUDIO2;
    return 0;
}

// ---- DirectSound ------------------------------------------------------------------------------

BOOL CALLBACK LogDevice(LPGUID, LPCSTR description, LPCSTR module, void*)
{
    WriteLogRawF("モジュール名:%15s  ドライバ記述:%s \n", module != nullptr ? module : "",
                 description != nullptr ? description : "");
    return TRUE;
}

void ReleaseDirectSound()
{
    if (Win.silent != nullptr) {
        Win.silent->Stop();
        Win.silent->Release();
    }
    if (Win.primary != nullptr) Win.primary->Release();
    if (Win.ds != nullptr) Win.ds->Release();
    Win.silent = Win.primary = nullptr;
    Win.ds = nullptr;
    if (Win.dsoundDll != nullptr) FreeLibrary(Win.dsoundDll);
    Win.dsoundDll = nullptr;
}

void LogDirectSoundCaps()
{
    WriteLog("DirectSound デバイスを列挙します\n");
    Win.dsoundDll = LoadLibraryA("DSOUND.DLL");
    if (Win.dsoundDll == nullptr) {
        WriteLog("DSOUND.DLL のロードに失敗しました\n");
    } else {
        DirectSoundEnumerateFunc enumerate =
            Entry<DirectSoundEnumerateFunc>(Win.dsoundDll, "DirectSoundEnumerateA");
        if (enumerate == nullptr) WriteLog("DirectSound デバイスの列挙用関数のポインタ取得に失敗しました\n");
        else enumerate(LogDevice, nullptr);
    }
    DSCAPS caps;
    memset(&caps, 0, sizeof(caps));
    caps.dwSize = sizeof(caps);
    if (FAILED(Win.ds->GetCaps(&caps))) return;
    auto ok = [&caps](DWORD flag) { return (caps.dwFlags & flag) ? "OK" : "NO"; };
    WriteLogRawF("最大サンプリングレート:%.2fKHz 最小サンプリングレート:%.2fKHz ", caps.dwMaxSecondarySampleRate / 1000.0,
                 caps.dwMinSecondarySampleRate / 1000.0);
    WriteLogRawF("総サウンドメモリ領域:%.2fKB 空きサウンドメモリ領域:%.2fKB \n", caps.dwTotalHwMemBytes / 1024.0,
                 caps.dwFreeHwMemBytes / 1024.0);
    WriteLog("利用可能サンプリング精度\n");
    WriteLogRawF(" プライマリ １６bit = %s  ８bit = %s ", ok(DSCAPS_PRIMARY16BIT), ok(DSCAPS_PRIMARY8BIT));
    WriteLogRawF(" セカンダリ １６bit = %s  ８bit = %s \n", ok(DSCAPS_SECONDARY16BIT), ok(DSCAPS_SECONDARY8BIT));
    WriteLog("利用可能チャンネル\n");
    WriteLogRawF(" プライマリ MONO = %s  STEREO = %s ", ok(DSCAPS_PRIMARYMONO), ok(DSCAPS_PRIMARYSTEREO));
    WriteLogRawF(" セカンダリ MONO = %s  STEREO = %s \n", ok(DSCAPS_SECONDARYMONO), ok(DSCAPS_SECONDARYSTEREO));
}

int CreateSilentBuffer()
{
    WAVEFORMATEX format = {WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
    DSBUFFERDESC desc;
    memset(&desc, 0, sizeof(desc));
    desc.dwSize = sizeof(desc);
    desc.dwFlags = DSBCAPS_GLOBALFOCUS | (Win.softwareMixing ? DSBCAPS_LOCSOFTWARE : DSBCAPS_STATIC);
    desc.dwBufferBytes = 400;
    desc.lpwfxFormat = &format;
    if (FAILED(Win.ds->CreateSoundBuffer(&desc, &Win.silent, nullptr))) {
        Win.silent = nullptr;
        WriteLogF("無音バッファの作成に失敗しました");
        return -1;
    }
    void* area = nullptr;
    DWORD bytes = 0;
    if (FAILED(Win.silent->Lock(0, 400, &area, &bytes, nullptr, nullptr, 0))) {
        WriteLogF("無音バッファのロックに失敗しました");
        return -1;
    }
    memset(area, 0, bytes);
    Win.silent->Unlock(area, bytes, nullptr, 0);
    Win.silent->Play(0, 0, DSBPLAY_LOOPING);
    return 0;
}

// The DirectSound object in Win.ds (made here or by DirectMusic) set up
// for playing: cooperative level, primary format, silent buffer, caps.
int SetUpDirectSound()
{
    if (FAILED(Win.ds->SetCooperativeLevel(GetDesktopWindow(), DSSCL_PRIORITY))) {
        WriteLog("DirectSoundの協調レベルの設定に失敗しました\n");
        ReleaseDirectSound();
        return -1;
    }
    DSBUFFERDESC desc;
    memset(&desc, 0, sizeof(desc));
    desc.dwSize = sizeof(desc);
    desc.dwFlags = DSBCAPS_PRIMARYBUFFER | (Win.softwareMixing ? DSBCAPS_LOCSOFTWARE : 0);
    if (FAILED(Win.ds->CreateSoundBuffer(&desc, &Win.primary, nullptr))) {
        Win.primary = nullptr;
        WriteLog("DirectSoundのプライマリサウンドバッファの作成に失敗しました\n");
        ReleaseDirectSound();
        return -1;
    }
    DSCAPS caps;
    memset(&caps, 0, sizeof(caps));
    caps.dwSize = sizeof(caps);
    Win.ds->GetCaps(&caps);
    WAVEFORMATEX format;
    memset(&format, 0, sizeof(format));
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nSamplesPerSec = caps.dwMaxSecondarySampleRate != 0 && caps.dwMaxSecondarySampleRate < 44100
                                ? caps.dwMaxSecondarySampleRate
                                : 44100;
    format.wBitsPerSample = (caps.dwFlags & DSCAPS_PRIMARY16BIT) ? 16 : 8;
    format.nChannels = (caps.dwFlags & DSCAPS_PRIMARYSTEREO) ? 2 : 1;
    format.nBlockAlign = static_cast<WORD>(format.nChannels * format.wBitsPerSample / 8);
    format.nAvgBytesPerSec = format.nBlockAlign * format.nSamplesPerSec;
    if (FAILED(Win.primary->SetFormat(&format))) {
        WriteLog("DirectSoundのプライマリサウンドバッファのフォーマット設定に失敗しました\n");
        ReleaseDirectSound();
        return -1;
    }
    CreateSilentBuffer();
    LogDirectSoundCaps();
    Win.kind = SOUND_DEVICE_DIRECTSOUND;
    return 0;
}

int StartDirectSound()
{
    WriteLog("DirectSound の初期化を行います\n");
    void* object = nullptr;
    if (FAILED(ComCreateInstance(CLSID_DirectSound, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectSound, &object)) ||
        object == nullptr) {
        WriteLog("DirectSoundインターフェースの取得に失敗しました\n");
        return -1;
    }
    Win.ds = static_cast<IDirectSound*>(object);
    if (FAILED(Win.ds->Initialize(nullptr))) {
        WriteLog("DirectSoundインターフェースの取得に失敗しました\n");
        ReleaseDirectSound();
        return -1;
    }
    return SetUpDirectSound();
}

// The DirectSound object taken from DirectMusic's performance.
int StartDirectSoundThroughDirectMusic()
{
    IDirectSound* ds = nullptr;
    if (StartDirectMusicAudio(GetDesktopWindow(), &ds) != 0) return -1;
    Win.ds = ds;
    if (SetUpDirectSound() != 0) {
        EndDirectMusicAudio();
        return -1;
    }
    return 0;
}

// ---- Backend: start and end ---------------------------------------------------------------------

int WinStart(const SOUND_DEVICE_SETTINGS* settings)
{
    memset(&Win, 0, sizeof(Win));
    Win.outputRate = settings->outputRate != 0 ? settings->outputRate : 44100;
    Win.softwareMixing = settings->softwareMixing;
    // A failed DirectMusic route starts over without it.
    if (settings->useDirectMusic && StartDirectSoundThroughDirectMusic() == 0) return Win.kind;
    if (!settings->noXAudio2 && StartXAudio2() == 0) return Win.kind;
    if (StartDirectSound() == 0) return Win.kind;
    return SOUND_DEVICE_NONE;
}

void WinEnd()
{
    ReleaseXAudio2();
    ReleaseDirectSound();
    EndDirectMusicAudio();
    memset(&Win, 0, sizeof(Win));
}

// ---- Backend: buffers -----------------------------------------------------------------------------

WAVEFORMATEX ToWaveFormat(const SOUND_WAVEFORMAT* f)
{
    WAVEFORMATEX w;
    w.wFormatTag = f->formatTag;
    w.nChannels = f->channels;
    w.nSamplesPerSec = f->samplesPerSec;
    w.nAvgBytesPerSec = f->avgBytesPerSec;
    w.nBlockAlign = f->blockAlign;
    w.wBitsPerSample = f->bitsPerSample;
    w.cbSize = 0;
    return w;
}

int CreateVoice(SOUND_DEVICE_BUFFER* b)
{
    b->callback = new SOUNDBUFFER_CALLBACK();
    b->callback->buffer = b;
    IXAudio2SourceVoice* voice = nullptr;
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

void ReleaseImage(SOUND_MEMORY_IMAGE* image)
{
    if (image != nullptr && InterlockedDecrement(&image->references) == 0) ZR_FREE(image);
}

int WinCreateBuffer(const SOUND_WAVEFORMAT* format, uint32_t bytes, int flags, SOUND_DEVICE_BUFFER** out)
{
    *out = nullptr;
    if (bytes == 0 || format->blockAlign == 0) return -1;
    SOUND_DEVICE_BUFFER* b = new SOUND_DEVICE_BUFFER();
    b->format = ToWaveFormat(format);
    if (Win.kind == SOUND_DEVICE_DIRECTSOUND) {
        DSBUFFERDESC desc;
        memset(&desc, 0, sizeof(desc));
        desc.dwSize = sizeof(desc);
        desc.dwFlags = DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN;
        if (flags & SOUNDBUF_FREQUENCY) desc.dwFlags |= DSBCAPS_CTRLFREQUENCY;
        if (flags & SOUNDBUF_GLOBAL) desc.dwFlags |= DSBCAPS_GLOBALFOCUS;
        if (flags & SOUNDBUF_STATIC) desc.dwFlags |= DSBCAPS_STATIC;
        if (flags & SOUNDBUF_STREAM) desc.dwFlags |= DSBCAPS_GETCURRENTPOSITION2;
        if (Win.softwareMixing) desc.dwFlags |= DSBCAPS_LOCSOFTWARE;
        desc.dwBufferBytes = bytes;
        desc.lpwfxFormat = &b->format;
        if (FAILED(Win.ds->CreateSoundBuffer(&desc, &b->ds, nullptr))) {
            delete b;
            return -1;
        }
    } else {
        if (bytes > 0x7FFFFFF0u - sizeof(SOUND_MEMORY_IMAGE)) {
            delete b;
            return -1;
        }
        b->image = static_cast<SOUND_MEMORY_IMAGE*>(ZR_ALLOC_ZERO(sizeof(SOUND_MEMORY_IMAGE) + bytes));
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
    }
    *out = b;
    return 0;
}

int WinDuplicateBuffer(SOUND_DEVICE_BUFFER* source, SOUND_DEVICE_BUFFER** out)
{
    *out = nullptr;
    SOUND_DEVICE_BUFFER* b = new SOUND_DEVICE_BUFFER();
    b->format = source->format;
    if (source->ds != nullptr) {
        if (FAILED(Win.ds->DuplicateSoundBuffer(source->ds, &b->ds))) {
            delete b;
            return -1;
        }
    } else {
        b->image = source->image;
        InterlockedIncrement(&b->image->references);
        if (CreateVoice(b) != 0) {
            ReleaseImage(b->image);
            delete b;
            return -1;
        }
    }
    *out = b;
    return 0;
}

void WinReleaseBuffer(SOUND_DEVICE_BUFFER* b)
{
    if (b->ds != nullptr) {
        b->ds->Stop();
        b->ds->Release();
    }
    if (b->voice != nullptr) {
        InterlockedExchange(&b->playing, 0);
        b->voice->Stop(0, XAUDIO2_COMMIT_NOW);
        // Destroying the voice waits for its callbacks, so the image can go after.
        b->voice->DestroyVoice();
    }
    delete b->callback;
    ReleaseImage(b->image);
    delete b;
}

int WinWriteBuffer(SOUND_DEVICE_BUFFER* b, uint32_t offset, const void* data, uint32_t bytes)
{
    if (b->ds != nullptr) {
        void* first = nullptr;
        void* second = nullptr;
        DWORD firstBytes = 0, secondBytes = 0;
        HRESULT hr = b->ds->Lock(offset, bytes, &first, &firstBytes, &second, &secondBytes, 0);
        if (hr == DSERR_BUFFERLOST) {
            b->ds->Restore();
            hr = b->ds->Lock(offset, bytes, &first, &firstBytes, &second, &secondBytes, 0);
        }
        if (FAILED(hr)) return -1;
        memcpy(first, data, firstBytes);
        if (second != nullptr) memcpy(second, static_cast<const unsigned char*>(data) + firstBytes, secondBytes);
        b->ds->Unlock(first, firstBytes, second, secondBytes);
        return 0;
    }
    if (offset > b->image->size || bytes > b->image->size - offset) return -1;
    memcpy(b->image->bytes + offset, data, bytes);
    return 0;
}

int WinPlay(SOUND_DEVICE_BUFFER* b, int loop)
{
    if (b->ds != nullptr) return SUCCEEDED(b->ds->Play(0, 0, loop ? DSBPLAY_LOOPING : 0)) ? 0 : -1;
    b->voice->Stop(0, XAUDIO2_COMMIT_NOW);
    b->voice->FlushSourceBuffers();
    InterlockedExchange(&b->loop, loop);
    InterlockedExchange(&b->endSubmitted, 0);
    InterlockedExchange(&b->submitPosition, b->playPosition);
    InterlockedExchange(&b->playing, 1);
    return SUCCEEDED(b->voice->Start(0, XAUDIO2_COMMIT_NOW)) ? 0 : -1;
}

int WinStop(SOUND_DEVICE_BUFFER* b)
{
    if (b->ds != nullptr) return SUCCEEDED(b->ds->Stop()) ? 0 : -1;
    InterlockedExchange(&b->playing, 0);
    b->voice->Stop(0, XAUDIO2_COMMIT_NOW);
    b->voice->FlushSourceBuffers();
    return 0;
}

int WinIsPlaying(SOUND_DEVICE_BUFFER* b)
{
    if (b->ds != nullptr) {
        DWORD status = 0;
        return SUCCEEDED(b->ds->GetStatus(&status)) && (status & DSBSTATUS_PLAYING) ? 1 : 0;
    }
    return b->playing ? 1 : 0;
}

int WinGetPosition(SOUND_DEVICE_BUFFER* b, uint32_t* bytes)
{
    if (b->ds != nullptr) {
        DWORD play = 0, write = 0;
        if (FAILED(b->ds->GetCurrentPosition(&play, &write))) return -1;
        *bytes = play;
        return 0;
    }
    *bytes = static_cast<uint32_t>(b->playPosition) % b->image->size;
    return 0;
}

int WinSetPosition(SOUND_DEVICE_BUFFER* b, uint32_t bytes)
{
    if (b->ds != nullptr) return SUCCEEDED(b->ds->SetCurrentPosition(bytes)) ? 0 : -1;
    if (bytes >= b->image->size) bytes = 0;
    bytes -= bytes % b->format.nBlockAlign;
    InterlockedExchange(&b->playPosition, static_cast<LONG>(bytes));
    InterlockedExchange(&b->submitPosition, static_cast<LONG>(bytes));
    return 0;
}

int WinSetLevels(SOUND_DEVICE_BUFFER* b, const SOUND_BUFFER_LEVELS* levels)
{
    if (b->ds != nullptr) {
        b->ds->SetVolume(levels->volume);
        b->ds->SetPan(levels->pan);
        return 0;
    }
    const UINT32 channels = b->format.nChannels <= SOUND_MAX_CHANNELS ? b->format.nChannels : UINT32(SOUND_MAX_CHANNELS);
    return SUCCEEDED(b->voice->SetChannelVolumes(channels, levels->amplitudes, XAUDIO2_COMMIT_NOW)) ? 0 : -1;
}

int WinSetFrequency(SOUND_DEVICE_BUFFER* b, int frequency)
{
    if (b->ds != nullptr) {
        const HRESULT hr = b->ds->SetFrequency(frequency < 0 ? DSBFREQUENCY_ORIGINAL : static_cast<DWORD>(frequency));
        return SUCCEEDED(hr) ? 0 : -1;
    }
    b->frequencyRatio = frequency < 0 ? 1.0f : static_cast<float>(frequency) / b->format.nSamplesPerSec;
    float ratio = b->frequencyRatio * (b->doppler > 0 ? b->doppler : 1.0f);
    if (ratio > MAX_FREQUENCY_RATIO) ratio = MAX_FREQUENCY_RATIO;
    return SUCCEEDED(b->voice->SetFrequencyRatio(ratio, XAUDIO2_COMMIT_NOW)) ? 0 : -1;
}

X3D_VECTOR X3DVector(const SOUND_3D_VECTOR& v) { return X3D_VECTOR{v.x, v.y, v.z}; }

// XAudio2 places a 3D sound through its output matrix: the listener's cone
// and a level falling linearly to nothing at the emitter's radius, as the
// emulation of the other devices does.
int WinSet3D(SOUND_DEVICE_BUFFER* b, const SOUND_3D_LISTENER* l, const SOUND_3D_EMITTER* e)
{
    const UINT32 source = b->format.nChannels, destination = static_cast<UINT32>(Win.channels);
    if (b->voice == nullptr || Win.X3DAudioCalculate == nullptr || Win.master == nullptr || source == 0 ||
        source > SOUND_MAX_CHANNELS || destination == 0 || destination > SOUND_MAX_CHANNELS || !(e->radius > 0))
        return -1;
    float matrix[SOUND_MAX_CHANNELS * SOUND_MAX_CHANNELS] = {};
    float azimuths[SOUND_MAX_CHANNELS] = {};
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
    b->doppler = dsp.dopplerFactor > 0 && dsp.dopplerFactor < MAX_FREQUENCY_RATIO ? dsp.dopplerFactor : 1.0f;
    return 0;
}

HRESULT CreateReverbEffect(IUnknown** effect)
{
    if (Win.CreateAudioReverb != nullptr) return Win.CreateAudioReverb(effect);
    const GUID& reverbClass = Win.version == 7 ? __uuidof(AudioReverb27) : __uuidof(AudioReverb26);
    return ComCreateInstance(reverbClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(effect));
}

// The reverb effect of the voice's own channels (it takes 20 to 48 kHz, mono or stereo).
int WinSetReverb(SOUND_DEVICE_BUFFER* b, const SOUND_REVERB_NATIVE* reverb)
{
    if (b->voice == nullptr) return -1;
    if (reverb == nullptr) {
        if (b->hasReverb) b->voice->SetEffectChain(nullptr);
        b->hasReverb = 0;
        return 0;
    }
    if (!b->hasReverb) {
        if (b->format.nSamplesPerSec < 20000 || b->format.nSamplesPerSec > 48000 || b->format.nChannels > 2) return -1;
        IUnknown* effect = nullptr;
        if (FAILED(CreateReverbEffect(&effect)) || effect == nullptr) return -1;
        XAUDIO2_EFFECT_DESCRIPTOR descriptor = {effect, TRUE, b->format.nChannels};
        XAUDIO2_EFFECT_CHAIN chain = {1, &descriptor};
        const HRESULT hr = b->voice->SetEffectChain(&chain);
        effect->Release(); // the voice holds it
        if (FAILED(hr)) return -1;
        b->hasReverb = 1;
    }
    return SUCCEEDED(b->voice->SetEffectParameters(0, reverb, sizeof(*reverb), XAUDIO2_COMMIT_NOW)) ? 0 : -1;
}

int WinPumpMessages() { return PumpMessages(); }

int WinIsAppActive() { return !MustWaitForActivation(); }

int WinProcessorCount()
{
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return static_cast<int>(info.dwNumberOfProcessors);
}

const SOUND_BACKEND WinBackend = {
    .Start = WinStart,
    .End = WinEnd,
    .CreateBuffer = WinCreateBuffer,
    .DuplicateBuffer = WinDuplicateBuffer,
    .ReleaseBuffer = WinReleaseBuffer,
    .WriteBuffer = WinWriteBuffer,
    .Play = WinPlay,
    .Stop = WinStop,
    .IsPlaying = WinIsPlaying,
    .GetPosition = WinGetPosition,
    .SetPosition = WinSetPosition,
    .SetLevels = WinSetLevels,
    .SetFrequency = WinSetFrequency,
    .Set3D = WinSet3D,
    .SetReverb = WinSetReverb,
    .PumpMessages = WinPumpMessages,
    .IsAppActive = WinIsAppActive,
    .ProcessorCount = WinProcessorCount,
};

// ---- Service thread ------------------------------------------------------------------------------

struct SERVICE_THREAD {
    HANDLE thread;
    void (*entry)(void*);
    void* argument;
};

SERVICE_THREAD ServiceThread = {};

DWORD WINAPI ServiceThreadMain(void*)
{
    ServiceThread.entry(ServiceThread.argument);
    return 0;
}

// ---- ACM ---------------------------------------------------------------------------------------------

typedef MMRESULT(WINAPI* AcmFormatSuggestFunc)(HACMDRIVER, LPWAVEFORMATEX, LPWAVEFORMATEX, DWORD, DWORD);
typedef MMRESULT(WINAPI* AcmStreamOpenFunc)(LPHACMSTREAM, HACMDRIVER, LPWAVEFORMATEX, LPWAVEFORMATEX, LPWAVEFILTER,
                                            DWORD_PTR, DWORD_PTR, DWORD);
typedef MMRESULT(WINAPI* AcmStreamCloseFunc)(HACMSTREAM, DWORD);
typedef MMRESULT(WINAPI* AcmMetricsFunc)(HACMOBJ, UINT, LPVOID);
typedef MMRESULT(WINAPI* AcmStreamHeaderFunc)(HACMSTREAM, LPACMSTREAMHEADER, DWORD);
typedef MMRESULT(WINAPI* AcmStreamSizeFunc)(HACMSTREAM, DWORD, LPDWORD, DWORD);

struct ACM_FUNCS {
    HMODULE dll;
    AcmFormatSuggestFunc FormatSuggest;
    AcmStreamOpenFunc StreamOpen;
    AcmStreamCloseFunc StreamClose;
    AcmMetricsFunc Metrics;
    AcmStreamHeaderFunc StreamPrepareHeader;
    AcmStreamHeaderFunc StreamConvert;
    AcmStreamHeaderFunc StreamUnprepareHeader;
    AcmStreamSizeFunc StreamSize;
};

ACM_FUNCS Acm = {};

} // namespace

struct SOUND_ACM_STREAM {
    HACMSTREAM handle;
    int started;
};

// ---- XAudio2 buffer emulation -------------------------------------------------------------------

void SOUNDBUFFER_CALLBACK::OnVoiceProcessingPassStart(UINT32 bytesRequired)
{
    SOUND_DEVICE_BUFFER* b = buffer;
    if (!b->playing || b->endSubmitted) return;
    const uint32_t size = b->image->size;
    const uint32_t block = b->format.nBlockAlign;
    uint32_t chunkMax = (b->format.nSamplesPerSec / 60) * block;
    if (chunkMax < block) chunkMax = block;
    uint32_t submitted = 0;
    while (submitted < bytesRequired) {
        uint32_t at = static_cast<uint32_t>(b->submitPosition);
        if (at >= size) {
            if (!b->loop) {
                InterlockedExchange(&b->endSubmitted, 1);
                break;
            }
            at = 0;
        }
        uint32_t n = size - at;
        if (n > chunkMax) n = chunkMax;
        XAUDIO2_BUFFER piece;
        memset(&piece, 0, sizeof(piece));
        piece.AudioBytes = n;
        piece.pAudioData = b->image->bytes + at;
        piece.pContext = reinterpret_cast<void*>(static_cast<uintptr_t>(at + n));
        if (FAILED(b->voice->SubmitSourceBuffer(&piece, nullptr))) break;
        InterlockedExchange(&b->submitPosition, static_cast<LONG>(at + n));
        submitted += n;
    }
}

void SOUNDBUFFER_CALLBACK::OnBufferEnd(void* context)
{
    SOUND_DEVICE_BUFFER* b = buffer;
    if (!b->playing) return;
    const uint32_t end = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(context));
    const uint32_t size = b->image->size;
    InterlockedExchange(&b->playPosition, static_cast<LONG>(end >= size ? 0 : end));
    if (end >= size && b->endSubmitted && !b->loop) InterlockedExchange(&b->playing, 0);
}

// ---- Contract -------------------------------------------------------------------------------------

const SOUND_BACKEND* GetPlatformSoundBackend() { return &WinBackend; }

int SoundThreadStart(void (*entry)(void*), void* argument)
{
    if (ServiceThread.thread != nullptr) return -1;
    ServiceThread.entry = entry;
    ServiceThread.argument = argument;
    ServiceThread.thread = CreateThread(nullptr, 0, ServiceThreadMain, nullptr, CREATE_SUSPENDED, nullptr);
    if (ServiceThread.thread == nullptr) return -1;
    SetThreadPriority(ServiceThread.thread, THREAD_PRIORITY_TIME_CRITICAL);
    ResumeThread(ServiceThread.thread);
    return 0;
}

void SoundThreadJoin()
{
    if (ServiceThread.thread == nullptr) return;
    WaitForSingleObject(ServiceThread.thread, INFINITE);
    CloseHandle(ServiceThread.thread);
    ServiceThread.thread = nullptr;
}

int SoundAcmLoad()
{
    if (Acm.dll != nullptr) return 0;
    HMODULE dll = LoadLibraryA("msacm32.dll");
    if (dll == nullptr) return -1;
    Acm.dll = dll;
    Acm.FormatSuggest = Entry<AcmFormatSuggestFunc>(dll, "acmFormatSuggest");
    Acm.StreamOpen = Entry<AcmStreamOpenFunc>(dll, "acmStreamOpen");
    Acm.StreamClose = Entry<AcmStreamCloseFunc>(dll, "acmStreamClose");
    Acm.Metrics = Entry<AcmMetricsFunc>(dll, "acmMetrics");
    Acm.StreamPrepareHeader = Entry<AcmStreamHeaderFunc>(dll, "acmStreamPrepareHeader");
    Acm.StreamConvert = Entry<AcmStreamHeaderFunc>(dll, "acmStreamConvert");
    Acm.StreamUnprepareHeader = Entry<AcmStreamHeaderFunc>(dll, "acmStreamUnprepareHeader");
    Acm.StreamSize = Entry<AcmStreamSizeFunc>(dll, "acmStreamSize");
    if (Acm.FormatSuggest == nullptr || Acm.StreamOpen == nullptr || Acm.StreamClose == nullptr || Acm.Metrics == nullptr ||
        Acm.StreamPrepareHeader == nullptr || Acm.StreamConvert == nullptr || Acm.StreamUnprepareHeader == nullptr ||
        Acm.StreamSize == nullptr) {
        SoundAcmUnload();
        return -1;
    }
    return 0;
}

void SoundAcmUnload()
{
    if (Acm.dll != nullptr) FreeLibrary(Acm.dll);
    memset(&Acm, 0, sizeof(Acm));
}

int SoundAcmOpen(const void* sourceFormat, uint32_t formatSize, SOUND_WAVEFORMAT* pcm, SOUND_ACM_STREAM** out)
{
    *out = nullptr;
    if (Acm.dll == nullptr || formatSize < 18) return -1;
    WAVEFORMATEX* source = static_cast<WAVEFORMATEX*>(ZR_ALLOC(formatSize));
    if (source == nullptr) return -1;
    memcpy(source, sourceFormat, formatSize);
    WAVEFORMATEX suggested;
    memset(&suggested, 0, sizeof(suggested));
    suggested.wFormatTag = WAVE_FORMAT_PCM;
    int result = -1;
    HACMSTREAM handle = nullptr;
    if (Acm.FormatSuggest(nullptr, source, &suggested, sizeof(suggested), ACM_FORMATSUGGESTF_WFORMATTAG) == 0 &&
        Acm.StreamOpen(&handle, nullptr, source, &suggested, nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME) == 0) {
        SOUND_ACM_STREAM* stream = static_cast<SOUND_ACM_STREAM*>(ZR_ALLOC_ZERO(sizeof(SOUND_ACM_STREAM)));
        if (stream == nullptr) {
            Acm.StreamClose(handle, 0);
        } else {
            stream->handle = handle;
            pcm->formatTag = suggested.wFormatTag;
            pcm->channels = suggested.nChannels;
            pcm->samplesPerSec = suggested.nSamplesPerSec;
            pcm->avgBytesPerSec = suggested.nAvgBytesPerSec;
            pcm->blockAlign = suggested.nBlockAlign;
            pcm->bitsPerSample = suggested.wBitsPerSample;
            pcm->extraSize = 0;
            *out = stream;
            result = 0;
        }
    }
    ZR_FREE(source);
    return result;
}

int SoundAcmOutputSize(SOUND_ACM_STREAM* stream, uint32_t sourceBytes, uint32_t* outputBytes)
{
    DWORD size = 0;
    if (Acm.StreamSize(stream->handle, sourceBytes, &size, ACM_STREAMSIZEF_SOURCE) != 0) return -1;
    *outputBytes = size;
    return 0;
}

int SoundAcmConvert(SOUND_ACM_STREAM* stream, const void* source, uint32_t sourceBytes, uint32_t* sourceUsed,
                    void* output, uint32_t outputCapacity, uint32_t* produced, int final)
{
    *sourceUsed = *produced = 0;
    ACMSTREAMHEADER header;
    memset(&header, 0, sizeof(header));
    header.cbStruct = sizeof(header);
    header.pbSrc = static_cast<LPBYTE>(const_cast<void*>(source));
    header.cbSrcLength = sourceBytes;
    header.pbDst = static_cast<LPBYTE>(output);
    header.cbDstLength = outputCapacity;
    if (Acm.StreamPrepareHeader(stream->handle, &header, 0) != 0) return -1;
    DWORD flags = final ? ACM_STREAMCONVERTF_END : ACM_STREAMCONVERTF_BLOCKALIGN;
    if (!stream->started) flags |= ACM_STREAMCONVERTF_START;
    const MMRESULT converted = Acm.StreamConvert(stream->handle, &header, flags);
    stream->started = 1;
    *sourceUsed = header.cbSrcLengthUsed;
    *produced = header.cbDstLengthUsed;
    header.cbSrcLength = sourceBytes;
    header.cbDstLength = outputCapacity;
    Acm.StreamUnprepareHeader(stream->handle, &header, 0);
    return converted == 0 ? 0 : -1;
}

void SoundAcmClose(SOUND_ACM_STREAM* stream)
{
    if (stream == nullptr) return;
    if (Acm.StreamClose != nullptr) Acm.StreamClose(stream->handle, 0);
    ZR_FREE(stream);
}

} // namespace Zorvik
