// ZrSound: the sound device and the sound handles. A normal sound holds its
// whole PCM in one to ten device buffers (plays rotate through them; buffers
// 1..n-1 duplicate buffer 0); a stream sound plays a one-second device ring
// that a service thread refills every 10 ms from up to three decoding
// sources (files, file images in memory, or a PCM callback). Volumes are in
// 1/100 dB (0 full, -10000 silent), pans -10000 (left) .. 10000 (right).
// Depends on ZrHandle, ZrLog, ZrFile, ZrMemory, ZrASyncLoad (queued loads),
// ZrSoundConvert (decoding) and ZrSoundPlatform (device and thread).
// Limits: 32768 sound handles, 10 buffers, 3 stream sources, 8 channels.
#ifndef ZR_SOUND_H
#define ZR_SOUND_H

#include "ZrHandle.h"
#include "ZrSound3D.h"
#include "ZrSoundConvert.h"
#include "ZrSoundPlatform.h"

namespace Zorvik {

enum {
    SOUND_HANDLE_MAX = 32768,
    SOFTSOUND_HANDLE_MAX = 8192,
    MUSIC_HANDLE_MAX = 256,
    SOUND_BUFFER_MAX = 10,
    STREAM_ENTRY_MAX = 3,
    SOUND_KIND_NORMAL = 0,
    SOUND_KIND_STREAM = 1,
    STREAM_FRESH = -800,            // write position of a ring not yet filled
    SOUND_STREAM_THRESHOLD_S = 180  // longer sounds loaded in memory mode stream
};

// Stream entry sources.
enum {
    STREAM_SOURCE_PCM_IMAGE = 0,
    STREAM_SOURCE_FILE_IMAGE = 2,
    STREAM_SOURCE_FILE = 3,
    STREAM_SOURCE_CALLBACK = 4
};

// Create modes of SoundLoadSettings.
enum { SOUND_CREATE_MEMORY = 0, SOUND_CREATE_STREAM = 1, SOUND_CREATE_STREAM_IMAGE = 2 };

struct SoundLoadSettings {
    int createMode;
    int disableBits;        // SOUNDCONV_DISABLE_*
    int oggOpenMode;
    int oggBytesPerSample;  // default 2
    int reserved;
};

// PCM delivered by the program (a movie's sound track). Read returns the
// bytes it had (fewer than asked pads with silence while AtEnd is 0).
struct SOUND_PCM_SOURCE {
    void* user;
    size_t (*Read)(void* user, void* buffer, size_t bytes);
    int (*AtEnd)(void* user);
    void (*Release)(void* user); // may be null; called when the handle goes
};

struct SoundBuffer {
    int valid;
    SOUND_DEVICE_BUFFER* device;
    int pan;
    int volume[SOUND_MAX_CHANNELS];
    int frequency; // -1 the data's own rate
    uint32_t length; // samples
    SOUND_WAVEFORMAT format;
    int loop;
    int pausedByApp;
    // 3D sounds only.
    int is3D;
    SOUND_3D_EMITTER emitter;
};

struct StreamEntry {
    uint8_t loop;
    int sourceType;
    void* image;
    size_t imageSize;
    FileStream stream;
    int streamOpen;
    SOUNDCONV conv;
    int64_t loopEnd; // samples, -1 none
    SOUND_PCM_SOURCE source;
};

struct SoundData {
    HandleHeader header;
    HandleListNode streamNode;
    int inStreamList;
    HandleListNode playNode; // the auto-release playing list
    int inPlayList;
    int autoRelease;         // deleted once it has stopped after a play
    int make3D;              // its buffers are 3D sounds
    int bufferCount;
    SoundBuffer buffers[SOUND_BUFFER_MAX];
    int bufferShared[SOUND_BUFFER_MAX];
    int current;
    int kind;
    SOUND_WAVEFORMAT format;
    void* pcm;
    size_t pcmSize;
    int* pcmRefCount;
    StreamEntry entries[STREAM_ENTRY_MAX];
    int entryCount;
    // Stream ring state (bytes).
    int writePosition;
    int windowStart;
    int64_t totalSamples;
    int64_t ringDataWritten; // bytes of real data written since the stream started
    int finishing;
    int endPosition;   // ring offset where the real data ended
    int silenceWritten;
    uint32_t ringSize;
    int streamPlaying;
    int playLoop;
    int entryIndex;
    int pausedByApp;
    int pendingVolume[SOUND_MAX_CHANNELS];
    int pendingVolumeSet[SOUND_MAX_CHANNELS];
    // A stream ring shared between handles: the users point at the owner,
    // which counts them and, deleted while they remain, waits for the last.
    int ringOwner;      // handle whose ring this one plays through, -1 own
    int ringUsers;      // handles playing through this one's ring
    int releasePending; // deleted while users remained
    int ringPlayer;     // the handle that last started this ring, -1 none
    int internalUse;    // a soft-sound player's stream: paused with the players
};

// ---- Start, end, pump, activation (called by the lifecycle) --------------------------

// Conversion start: loads the compression manager. Always 0.
int InitSoundConvert();
int TermSoundConvert();
// Chooses the device, registers the handle types, starts the service thread. 0 or -1.
int InitSoundSystem();
int TermSoundSystem();
// The pump's step: refills stream sounds when no service thread runs.
int ProcessStreamSoundAll();
// Window deactivation and reactivation.
int PauseAllSounds();
int ResumeAllSounds();

// The device used (SOUND_DEVICE_*), 0 before the start or without device.
int GetSoundDeviceKind();
// Tests install a backend before the start; null restores the platform's.
void SetSoundBackend(const SOUND_BACKEND* backend);
void SetSoundUseServiceThread(int flag); // -1 by processor count (default)
// Library settings the next start reads (both 0 by default): DirectSound
// reached through DirectMusic first; playback without a device, simulated.
void SetSoundUseDirectMusic(int flag);
int GetSoundUseDirectMusic();
void SetSoundSimulatedPlayback(int flag);

// ---- Loading ------------------------------------------------------------------------

SoundLoadSettings* GetSoundLoadSettings();
int LoadSoundWithSettings(const SoundLoadSettings* settings, const char* fileName, int bufferCount, int async);
// A stream sound fed by a program's PCM source (taken over). Handle or -1.
int CreateStreamSoundFromSource(const SOUND_WAVEFORMAT* format, const SOUND_PCM_SOURCE* source);
SoundData* GetSoundRecord(int sound);

// A whole file read through the file-access layer (tracked memory). 0, -1
// when it cannot be opened or read, -2 without memory.
int ReadSoundFileImage(const char* fileName, void** image, size_t* size);
// A whole sound file decoded to PCM (tracked memory) with the load settings. 0 or -1.
int DecodeSoundFileToPcm(const char* fileName, SOUND_WAVEFORMAT* format, void** pcm, size_t* pcmSize);
// Starts a stream sound's record from the beginning, or where it stopped
// when restart is 0, without waiting for the application (its caller may
// hold locks the pump needs). 0 or -1.
int StartStreamSoundRecord(SoundData* sound, int restart);
// Bytes of a playing stream's data that the device has played since the
// stream started, from the device's play cursor. -1 when it is not playing.
int64_t GetStreamSoundPlayedBytes(int sound);
// A normal sound playing a copy of PCM. Handle or -1.
int CreateSoundFromPcm(const SOUND_WAVEFORMAT* format, const void* pcm, size_t bytes, int bufferCount);
// Changes every buffer of the sound under the sound lock and applies its
// levels again. 0 or -1.
int ChangeSoundBuffers(int sound, void (*change)(SoundBuffer* buffer, void* argument), void* argument);
// Applies the levels of every 3D sound again (the listener moved).
void UpdateAll3DSounds();
// The listener and the reverb presets in the device's form (null when the
// device has no reverb).
SOUND_3D_LISTENER* GetSound3DListener();
// The backend of the running device, null before the start.
const SOUND_BACKEND* GetSoundBackendInUse();
const SOUND_REVERB_NATIVE* GetSoundReverbNative(int preset);
// The sound thread's and the pump's turn of the auto-release list (under
// the sound lock): stopped members are deleted.
void ProcessAutoReleaseSounds();

// ---- Stream ring (under the sound lock) -----------------------------------------------

int RefillStreamSound(SoundData* sound);
// The ring's byte sizes for a format: one second, the first fill, the step.
uint32_t StreamRingSize(const SOUND_WAVEFORMAT* format);
uint32_t StreamFirstFill(const SOUND_WAVEFORMAT* format);
uint32_t StreamRefillAmount(const SOUND_WAVEFORMAT* format, uint32_t lead);

// ---- Level arithmetic -------------------------------------------------------------------

// The DirectSound volume and pan for channel volumes left, right and a pan.
void ComputeDirectSoundLevels(int left, int right, int pan, int* volume, int* outPan);
void ComputeSoundBufferLevels(const SoundBuffer* buffer, SOUND_BUFFER_LEVELS* levels);
// Volume and pan factors (of 256) of playback without a device.
int SoftVolumeFactor(int volume);
int SoftPanFactor(int pan);

} // namespace Zorvik

#endif
