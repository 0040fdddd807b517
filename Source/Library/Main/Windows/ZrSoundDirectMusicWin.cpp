// ZrSoundDirectMusicWin: DirectSound reached through DirectMusic (see
// ZrSoundDirectMusicWin.h). Every object is made through COM; a failure
// logs its line and releases what was made, and the caller starts over
// without this route.
#include "ZrSoundDirectMusicWin.h"

#include "../ZrLog.h"
#include "../ZrSound.h" // the DirectMusic setting
#include "../ZrString.h" // CharCodePage
#include "ZrPlatformLibs.h" // COM from the run-time libraries

#include <dmusicc.h> // IDirectMusic8, port capabilities
#include <dmusici.h> // loader, performance, audio parameters

#include <string.h>

namespace Zorvik {

namespace {

// Brings up a DirectMusic performance and hands the DirectSound object it creates to the caller.
// StartDirectMusicAudio makes the loader, the performance and the DirectMusic object in turn, logs
// the ports and then starts the audio; after a failure past the loader, EndDirectMusicAudio
// releases whatever exists. The objects stay in one shared state until that same function ends a
// successful run. The DirectSound reference is not kept there and belongs to the caller.
enum { PERFORMANCE_CHANNELS = 64, PATH_SAMPLE_RATE = 44100 };

struct DIRECTMUSIC_STATE {
    IDirectMusicLoader8* loader;
    IDirectMusicPerformance8* performance;
    IDirectMusic* music;
    IDirectMusic8* music8;
    // Set once InitAudio has succeeded, so that CloseDown is called only on a performance that was
    // started.
    int audioStarted;
};

DIRECTMUSIC_STATE Music = {};

// Takes the pointer by reference to null it, so releasing a second time does nothing.
template <class T> void ReleaseObject(T*& object)
{
    if (object != nullptr) object->Release();
    object = nullptr;
}

template <class T> int CreateObject(REFCLSID classId, REFIID id, T** out, const char* failure)
{
    *out = nullptr;
    // Received as a plain pointer and cast to T, so id must name the very interface T.
    void* object = nullptr;
    if (SUCCEEDED(ComCreateInstance(classId, nullptr, CLSCTX_INPROC_SERVER, id, &object)) && object != nullptr) {
        *out = static_cast<T*>(object);
        return 0;
    }
    WriteLog(failure);
    return -1;
}

void LogPorts()
{
    for (DWORD index = 0;; ++index) {
        DMUS_PORTCAPS caps;
        memset(&caps, 0, sizeof(caps));
        caps.dwSize = sizeof(caps);
        // EnumPort answers S_FALSE past the last port, which is a success code; testing with
        // FAILED would never end the loop.
        if (Music.music8->EnumPort(index, &caps) != S_OK) break;
        // Two bytes for each wide character and one more: with 128 as the maximum, 127 double-byte
        // characters take 254 bytes plus the terminator, within 257.
        char name[DMUS_MAX_DESCRIPTION * 2 + 1];
        // The conversion below reads up to a zero, so one is forced at the end of the array.
        caps.wszDescription[DMUS_MAX_DESCRIPTION - 1] = 0;
        // The log is in the library's double-byte code page.
        const UINT codePage = CharCodePage != 0 ? static_cast<UINT>(CharCodePage) : CP_ACP;
        if (WideCharToMultiByte(codePage, 0, caps.wszDescription, -1, name, sizeof(name), nullptr, nullptr) <= 0)
            name[0] = '\0';
        WriteLogF("%s  Device%d:%s ", caps.dwClass == DMUS_PC_OUTPUTCLASS ? "出力ポート" : "入力ポート",
                  static_cast<int>(index), name);
    }
}

int InitPerformanceAudio(HWND window, IDirectSound** directSound)
{
    DMUS_AUDIOPARAMS params;
    memset(&params, 0, sizeof(params));
    params.dwSize = sizeof(params);
    params.fInitNow = TRUE;
    // Marks only the sample rate as given; the other audio parameters are left to DirectMusic.
    params.dwValidData = DMUS_AUDIOPARAMS_SAMPLERATE;
    params.dwSampleRate = PATH_SAMPLE_RATE;
    // InitAudio takes both pointers in and out: the existing DirectMusic object is used, while the
    // null sound asks for a new one. The local copy keeps the shared pointer from being changed.
    IDirectMusic* music = Music.music8;
    IDirectSound* sound = nullptr;
    const HRESULT hr = Music.performance->InitAudio(&music, &sound, window, DMUS_APATH_SHARED_STEREOPLUSREVERB,
                                                    PERFORMANCE_CHANNELS, DMUS_AUDIOF_ALL, &params);
    if (FAILED(hr) || sound == nullptr) {
        if (sound != nullptr) sound->Release();
        WriteLog("DirectMusicPerformanceオブジェクトの初期化に失敗しました\n");
        return -1;
    }
    Music.audioStarted = 1;
    *directSound = sound;
    return 0;
}

} // namespace

int StartDirectMusicAudio(HWND window, IDirectSound** directSound)
{
    *directSound = nullptr;
    // Overwrites the pointers without releasing them, so a running start must be ended with
    // EndDirectMusicAudio before the next.
    memset(&Music, 0, sizeof(Music));
    WriteLog("DirectSound8 の初期化を行います\n");
    if (CreateObject(CLSID_DirectMusicLoader, IID_IDirectMusicLoader8, &Music.loader,
                     "DirectMusicLoader8 オブジェクトの作成に失敗しました\n") != 0) {
        WriteLog("前バージョンでの初期化処理に移ります\n");
        // Without the loader the route is given up for good, not tried at every start.
        SetSoundUseDirectMusic(0);
        return -1;
    }
    if (CreateObject(CLSID_DirectMusicPerformance, IID_IDirectMusicPerformance8, &Music.performance,
                     "DirectMusicPerformance オブジェクトの作成に失敗しました\n") != 0 ||
        CreateObject(CLSID_DirectMusic, IID_IDirectMusic, &Music.music, "DirectMusic オブジェクトの取得に失敗しました\n") != 0) {
        EndDirectMusicAudio();
        return -1;
    }
    // The object is made under its older interface and then asked for the newer one, which holds a
    // reference of its own; both are released at the end.
    if (FAILED(Music.music->QueryInterface(IID_IDirectMusic8, reinterpret_cast<void**>(&Music.music8))) ||
        Music.music8 == nullptr) {
        Music.music8 = nullptr;
        WriteLog("DirectMusic8 オブジェクトの取得に失敗しました\n");
        EndDirectMusicAudio();
        return -1;
    }
    LogPorts();
    if (InitPerformanceAudio(window, directSound) != 0) {
        EndDirectMusicAudio();
        return -1;
    }
    return 0;
}

void EndDirectMusicAudio()
{
    // CloseDown has to come before the release, while the performance and the objects it uses
    // still exist. The null tests let this run on a half-finished start as well.
    if (Music.performance != nullptr && Music.audioStarted) Music.performance->CloseDown();
    ReleaseObject(Music.performance);
    ReleaseObject(Music.music8);
    ReleaseObject(Music.music);
    ReleaseObject(Music.loader);
    memset(&Music, 0, sizeof(Music));
}

} // namespace Zorvik
