// ZrSoundDirectSoundWin: the DirectSound output device, its object made
// through COM or taken from DirectMusic's performance (the DirectMusic
// route, ZrSoundDirectMusicWin). The start sets the cooperative level and
// the primary buffer's format, keeps a looping silent buffer playing and logs
// the devices and their capabilities; a buffer is a DirectSound buffer.
// Depends on ZrSoundWin, ZrSoundDirectMusicWin, ZrLog.
#include "ZrSoundWin.h"

#include "../ZrLog.h"
#include "ZrHresultWin.h"
#include "ZrPlatformLibs.h" // COM from the run-time libraries
#include "ZrSoundDirectMusicWin.h"

#include <dsound.h>

#include <string.h>

namespace Zorvik {

namespace {

// Puts DirectSound behind a table of functions that take opaque buffer pointers. A start function
// clears the shared state Win, obtains a DirectSound object and hands it to SetUpDirectSound,
// which makes the primary and silent buffers. The buffer functions work on the object in Win, so
// they need a start that succeeded. Both tables share these functions and differ in their start.
// End releases the buffers and the device object first, then closes the DirectMusic route.
typedef HRESULT(WINAPI* DirectSoundEnumerateFunc)(LPDSENUMCALLBACKA, void*);

// What a SOUND_DEVICE_BUFFER pointer really points to. It owns one reference to ds, and keeps the
// format so that DuplicateBuffer can hand it on to the copy.
struct DIRECTSOUND_BUFFER {
    IDirectSoundBuffer* ds;
    WAVEFORMATEX format;
};

// Each non-null interface pointer here holds one reference, given back by ReleaseDirectSound.
// softwareMixing is copied from the settings before any buffer is made, because it decides the
// location flags.
struct DIRECTSOUND_STATE {
    HMODULE dsoundDll;
    IDirectSound* ds;
    IDirectSoundBuffer* primary;
    IDirectSoundBuffer* silent;
    int softwareMixing;
};

DIRECTSOUND_STATE Win = {};


BOOL CALLBACK LogDevice(LPGUID, LPCSTR description, LPCSTR module, void*)
{
    WriteLogRawF("モジュール名:%15s  ドライバ記述:%s \n", module != nullptr ? module : "",
                 description != nullptr ? description : "");
    // TRUE asks DirectSound to go on to the next device; FALSE would end the listing here.
    return TRUE;
}

// Works on a half-made device as well, since null members are skipped. The pointers are cleared
// afterwards, so when a failed set-up has already called this, a later End finds nothing left to
// release.
void ReleaseDirectSound()
{
    if (Win.silent != nullptr) {
        Win.silent->Stop();
        Win.silent->Release();
    }
    // The buffers go before the object that made them, and the DLL reference goes last, after the
    // calls into DirectSound.
    if (Win.primary != nullptr) Win.primary->Release();
    if (Win.ds != nullptr) Win.ds->Release();
    Win.silent = Win.primary = nullptr;
    Win.ds = nullptr;
    if (Win.dsoundDll != nullptr) FreeLibrary(Win.dsoundDll);
    Win.dsoundDll = nullptr;
}

// Only informs: a failure here is logged or ends the listing, and the device stays usable. The DLL
// reference taken for the enumeration is kept in Win until ReleaseDirectSound.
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
    // DirectSound reads dwSize to tell which structure it was given, so it must be set before
    // GetCaps.
    caps.dwSize = sizeof(caps);
    if (FAILED(Win.ds->GetCaps(&caps))) return;
    auto ok = [&caps](DWORD flag) { return (caps.dwFlags & flag) ? "OK" : "NO"; };
    // Rates are divided by 1000 and memory sizes by 1024, so 44100 Hz is logged as 44.10KHz.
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

// A looping buffer keeps DirectSound's mixer running between sounds, so it need not be started
// again for each one. The 400 bytes are 100 stereo 16-bit frames, about 2.3 ms at 44100 Hz.
int CreateSilentBuffer()
{
    WAVEFORMATEX format = {WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
    DSBUFFERDESC desc;
    memset(&desc, 0, sizeof(desc));
    desc.dwSize = sizeof(desc);
    // Global focus keeps the silence playing while another application's window is in front.
    desc.dwFlags = DSBCAPS_GLOBALFOCUS | (Win.softwareMixing ? DSBCAPS_LOCSOFTWARE : DSBCAPS_STATIC);
    desc.dwBufferBytes = 400;
    desc.lpwfxFormat = &format;
    HRESULT hr = Win.ds->CreateSoundBuffer(&desc, &Win.silent, nullptr);
    if (FAILED(hr)) {
        ReportFailedCall("IDirectSound::CreateSoundBuffer (silent)", hr);
        Win.silent = nullptr;
        WriteLogF("無音バッファの作成に失敗しました");
        return -1;
    }
    void* area = nullptr;
    DWORD bytes = 0;
    // The lock covers the whole buffer from offset 0, so it cannot wrap and no second area is
    // asked for. If it fails, the buffer stays in Win.silent for ReleaseDirectSound.
    hr = Win.silent->Lock(0, 400, &area, &bytes, nullptr, nullptr, 0);
    if (FAILED(hr)) {
        ReportFailedCall("IDirectSoundBuffer::Lock (silent)", hr);
        WriteLogF("無音バッファのロックに失敗しました");
        return -1;
    }
    // Zero is silence for signed 16-bit samples; in 8-bit PCM the middle value would be 128.
    memset(area, 0, bytes);
    Win.silent->Unlock(area, bytes, nullptr, 0);
    Win.silent->Play(0, 0, DSBPLAY_LOOPING);
    return 0;
}

// The DirectSound object in Win.ds (made here or by DirectMusic) set up
// for playing: cooperative level, primary format, silent buffer, caps.
int SetUpDirectSound()
{
    // The priority level must come before SetFormat below, which DirectSound refuses at the normal
    // level.
    HRESULT hr = Win.ds->SetCooperativeLevel(GetDesktopWindow(), DSSCL_PRIORITY);
    if (FAILED(hr)) {
        ReportFailedCall("IDirectSound::SetCooperativeLevel", hr);
        WriteLog("DirectSoundの協調レベルの設定に失敗しました\n");
        ReleaseDirectSound();
        return -1;
    }
    DSBUFFERDESC desc;
    memset(&desc, 0, sizeof(desc));
    desc.dwSize = sizeof(desc);
    // A primary buffer must be described with no size and no format, so those fields keep their
    // zeros; the format is set separately afterwards.
    desc.dwFlags = DSBCAPS_PRIMARYBUFFER | (Win.softwareMixing ? DSBCAPS_LOCSOFTWARE : 0);
    hr = Win.ds->CreateSoundBuffer(&desc, &Win.primary, nullptr);
    if (FAILED(hr)) {
        ReportFailedCall("IDirectSound::CreateSoundBuffer (primary)", hr);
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
    // The device's highest rate is taken if it is known and below 44100, otherwise 44100: 22050
    // stays 22050, while 48000 and 0 both give 44100.
    format.nSamplesPerSec = caps.dwMaxSecondarySampleRate != 0 && caps.dwMaxSecondarySampleRate < 44100
                                ? caps.dwMaxSecondarySampleRate
                                : 44100;
    format.wBitsPerSample = (caps.dwFlags & DSCAPS_PRIMARY16BIT) ? 16 : 8;
    format.nChannels = (caps.dwFlags & DSCAPS_PRIMARYSTEREO) ? 2 : 1;
    // The frame size must be known before the byte rate: 2 channels of 16 bits give 4 bytes, and 4
    // * 44100 gives 176400 bytes per second.
    format.nBlockAlign = static_cast<WORD>(format.nChannels * format.wBitsPerSample / 8);
    format.nAvgBytesPerSec = format.nBlockAlign * format.nSamplesPerSec;
    hr = Win.primary->SetFormat(&format);
    if (FAILED(hr)) {
        ReportFailedCall("IDirectSoundBuffer::SetFormat (primary)", hr);
        WriteLog("DirectSoundのプライマリサウンドバッファのフォーマット設定に失敗しました\n");
        ReleaseDirectSound();
        return -1;
    }
    // The result is not used: the device starts even when there is no silent buffer.
    CreateSilentBuffer();
    LogDirectSoundCaps();
    return 0;
}

int StartDirectSound()
{
    WriteLog("DirectSound の初期化を行います\n");
    void* object = nullptr;
    HRESULT hr = ComCreateInstance(CLSID_DirectSound, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectSound, &object);
    if (FAILED(hr) || object == nullptr) {
        ReportFailedCall("CoCreateInstance (DirectSound)", hr);
        WriteLog("DirectSoundインターフェースの取得に失敗しました\n");
        return -1;
    }
    Win.ds = static_cast<IDirectSound*>(object);
    // An object made through COM must be initialized before its other methods are called. Null
    // selects the default playback device.
    hr = Win.ds->Initialize(nullptr);
    if (FAILED(hr)) {
        ReportFailedCall("IDirectSound::Initialize", hr);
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
    // From here the reference belongs to Win, and ReleaseDirectSound gives it back.
    Win.ds = ds;
    // SetUpDirectSound has already released Win's objects when it fails, so only the DirectMusic
    // side is left to close.
    if (SetUpDirectSound() != 0) {
        EndDirectMusicAudio();
        return -1;
    }
    return 0;
}

// ---- Start and end ----------------------------------------------------------------------------

void ResetState(const SOUND_DEVICE_SETTINGS* settings)
{
    // Pointers are overwritten without a release, so an earlier start must have been ended before
    // this runs.
    memset(&Win, 0, sizeof(Win));
    Win.softwareMixing = settings->softwareMixing;
}

int Start(const SOUND_DEVICE_SETTINGS* settings)
{
    ResetState(settings);
    return StartDirectSound() == 0 ? SOUND_DEVICE_DIRECTSOUND : SOUND_DEVICE_NONE;
}

int StartThroughDirectMusic(const SOUND_DEVICE_SETTINGS* settings)
{
    ResetState(settings);
    return StartDirectSoundThroughDirectMusic() == 0 ? SOUND_DEVICE_DIRECTSOUND : SOUND_DEVICE_NONE;
}

void End()
{
    ReleaseDirectSound();
    // Both tables use this End, so the call is also made after a start that did not go through
    // DirectMusic.
    EndDirectMusicAudio();
    memset(&Win, 0, sizeof(Win));
}

// ---- Buffers ----------------------------------------------------------------------------------

DIRECTSOUND_BUFFER* Of(SOUND_DEVICE_BUFFER* buffer) { return reinterpret_cast<DIRECTSOUND_BUFFER*>(buffer); }
// The reverse of Of. The two types are unrelated, so a device buffer must go back through Of
// before use.
SOUND_DEVICE_BUFFER* AsDeviceBuffer(DIRECTSOUND_BUFFER* buffer) { return reinterpret_cast<SOUND_DEVICE_BUFFER*>(buffer); }

// Returns 0 with a buffer that the caller gives back through ReleaseBuffer, or -1 with null in
// out.
int CreateBuffer(const SOUND_WAVEFORMAT* format, uint32_t bytes, int flags, SOUND_DEVICE_BUFFER** out)
{
    *out = nullptr;
    if (bytes == 0 || format->blockAlign == 0) return -1;
    DIRECTSOUND_BUFFER* b = new DIRECTSOUND_BUFFER();
    b->format = ToWaveFormat(format);
    DSBUFFERDESC desc;
    memset(&desc, 0, sizeof(desc));
    desc.dwSize = sizeof(desc);
    // Volume and pan control are requested for every buffer made here because SetLevels uses both.
    // DirectSound refuses a control that was not requested at creation, so SetFrequency needs
    // SOUNDBUF_FREQUENCY.
    desc.dwFlags = DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN;
    if (flags & SOUNDBUF_FREQUENCY) desc.dwFlags |= DSBCAPS_CTRLFREQUENCY;
    if (flags & SOUNDBUF_GLOBAL) desc.dwFlags |= DSBCAPS_GLOBALFOCUS;
    if (flags & SOUNDBUF_STATIC) desc.dwFlags |= DSBCAPS_STATIC;
    // Asks for the more exact play position, which matters when a stream is refilled behind the
    // play cursor.
    if (flags & SOUNDBUF_STREAM) desc.dwFlags |= DSBCAPS_GETCURRENTPOSITION2;
    if (Win.softwareMixing) desc.dwFlags |= DSBCAPS_LOCSOFTWARE;
    desc.dwBufferBytes = bytes;
    desc.lpwfxFormat = &b->format;
    if (FAILED(Win.ds->CreateSoundBuffer(&desc, &b->ds, nullptr))) {
        delete b;
        return -1;
    }
    *out = AsDeviceBuffer(b);
    return 0;
}

// The copy shares the source's sample memory but has its own position and levels. Writing into
// either one therefore changes what both play.
int DuplicateBuffer(SOUND_DEVICE_BUFFER* sourceBuffer, SOUND_DEVICE_BUFFER** out)
{
    *out = nullptr;
    DIRECTSOUND_BUFFER* source = Of(sourceBuffer);
    DIRECTSOUND_BUFFER* b = new DIRECTSOUND_BUFFER();
    b->format = source->format;
    if (FAILED(Win.ds->DuplicateSoundBuffer(source->ds, &b->ds))) {
        delete b;
        return -1;
    }
    *out = AsDeviceBuffer(b);
    return 0;
}

// The buffer must not be null. It is stopped before its reference goes, and the pointer is invalid
// afterwards.
void ReleaseBuffer(SOUND_DEVICE_BUFFER* buffer)
{
    DIRECTSOUND_BUFFER* b = Of(buffer);
    if (b->ds != nullptr) {
        b->ds->Stop();
        b->ds->Release();
    }
    delete b;
}

int WriteBuffer(SOUND_DEVICE_BUFFER* buffer, uint32_t offset, const void* data, uint32_t bytes)
{
    DIRECTSOUND_BUFFER* b = Of(buffer);
    void* first = nullptr;
    void* second = nullptr;
    DWORD firstBytes = 0, secondBytes = 0;
    // The buffer is circular, so a range past its end comes back as two areas. In a 1000-byte
    // buffer, 400 bytes at offset 800 give 200 bytes at 800 and 200 at the start.
    HRESULT hr = b->ds->Lock(offset, bytes, &first, &firstBytes, &second, &secondBytes, 0);
    // A lost buffer has had its memory taken away. Restore gets memory back but not the old
    // samples, and the lock is then tried once more.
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

// Starts at the current position and does not rewind; SetPosition with 0 comes first when a sound
// must start from its beginning.
int Play(SOUND_DEVICE_BUFFER* buffer, int loop)
{
    return SUCCEEDED(Of(buffer)->ds->Play(0, 0, loop ? DSBPLAY_LOOPING : 0)) ? 0 : -1;
}

int Stop(SOUND_DEVICE_BUFFER* buffer) { return SUCCEEDED(Of(buffer)->ds->Stop()) ? 0 : -1; }

int IsPlaying(SOUND_DEVICE_BUFFER* buffer)
{
    DWORD status = 0;
    // A failed status query counts as not playing.
    return SUCCEEDED(Of(buffer)->ds->GetStatus(&status)) && (status & DSBSTATUS_PLAYING) ? 1 : 0;
}

int GetPosition(SOUND_DEVICE_BUFFER* buffer, uint32_t* bytes)
{
    DWORD play = 0, write = 0;
    // Only the play cursor is handed on. On failure the caller's value is left unchanged.
    if (FAILED(Of(buffer)->ds->GetCurrentPosition(&play, &write))) return -1;
    *bytes = play;
    return 0;
}

int SetPosition(SOUND_DEVICE_BUFFER* buffer, uint32_t bytes)
{
    return SUCCEEDED(Of(buffer)->ds->SetCurrentPosition(bytes)) ? 0 : -1;
}

int SetLevels(SOUND_DEVICE_BUFFER* buffer, const SOUND_BUFFER_LEVELS* levels)
{
    DIRECTSOUND_BUFFER* b = Of(buffer);
    // The values go to DirectSound unconverted, so they are in its unit, hundredths of a decibel:
    // volume from -10000 to 0, pan from -10000 to 10000. The results are not reported.
    b->ds->SetVolume(levels->volume);
    b->ds->SetPan(levels->pan);
    return 0;
}

int SetFrequency(SOUND_DEVICE_BUFFER* buffer, int frequency)
{
    // A negative frequency restores the rate of the buffer's format. DSBFREQUENCY_ORIGINAL is
    // itself 0, so 0 has the same effect.
    const HRESULT hr = Of(buffer)->ds->SetFrequency(frequency < 0 ? DSBFREQUENCY_ORIGINAL : static_cast<DWORD>(frequency));
    return SUCCEEDED(hr) ? 0 : -1;
}

// The two routes differ only in how the device's object is made. The device
// has no 3D placement or reverb of its own: the subsystem emulates 3D.
const SOUND_BACKEND DirectSoundDevice = {
    .Start = Start,
    .End = End,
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
};

// Copies the finished table and replaces its start, so a function added to DirectSoundDevice
// reaches this route too.
SOUND_BACKEND ThroughDirectMusic()
{
    SOUND_BACKEND device = DirectSoundDevice;
    device.Start = StartThroughDirectMusic;
    return device;
}

// Built during static initialization from the table defined above it; the order within the source
// matters.
const SOUND_BACKEND DirectMusicDevice = ThroughDirectMusic();

} // namespace

// Both getters return static tables, which the caller must not free.
const SOUND_BACKEND* GetDirectSoundDevice() { return &DirectSoundDevice; }
const SOUND_BACKEND* GetDirectMusicSoundDevice() { return &DirectMusicDevice; }

} // namespace Zorvik
