// ZrSoundPlatform: what the sound subsystem needs of its binding. Each way
// to an output device is a SOUND_BACKEND, a table of playback-buffer
// operations over one device kind; the sound start tries them in its own
// order. The decoders the platform owns (the audio compression manager, the
// media decoder) are plain calls; the service thread is a thread of
// ZrThreadPlatform. Windows/ZrSoundWin.cpp hands out the XAudio2 and
// DirectSound tables, beside the ACM and DirectShow; Posix/ZrSoundPosix.cpp
// is the host build, which has no sound device and no platform decoders.
// Tests install a backend of their own.
#ifndef ZR_SOUND_PLATFORM_H
#define ZR_SOUND_PLATFORM_H

#include "ZrSoundConvert.h"

#include <stddef.h>
#include <stdint.h>

namespace Zorvik {

enum {
    SOUND_DEVICE_NONE = 0,
    SOUND_DEVICE_XAUDIO2 = 1,
    SOUND_DEVICE_DIRECTSOUND = 2,
    SOUND_DEVICE_SIMULATED = 3 // no device: playback only simulated
};

// Buffer creation flags.
enum {
    SOUNDBUF_STATIC = 0x01,     // whole sound, written once
    SOUNDBUF_STREAM = 0x02,     // ring refilled while it plays, precise cursor
    SOUNDBUF_FREQUENCY = 0x04,  // frequency control
    SOUNDBUF_GLOBAL = 0x08      // keeps playing when the window loses focus
};

// Settings the start reads.
struct SOUND_DEVICE_SETTINGS {
    int outputRate;     // Hz (44100 when 0)
    int useDirectMusic; // DirectSound through DirectMusic
    int noXAudio2;      // XAudio2 ruled out
    int softwareMixing;
    float distanceScale; // 3D sounds: the program's units in a metre (1.0 when 0)
};

// What a buffer must play at: the DirectSound form (volume and pan in
// 1/100 dB) and the XAudio2 form (channel amplitudes).
struct SOUND_BUFFER_LEVELS {
    int volume;
    int pan;
    float amplitudes[SOUND_MAX_CHANNELS];
};

// 3D sounds: the listener and a sound's emitter, in the program's world units.
struct SOUND_3D_VECTOR {
    float x, y, z;
};

struct SOUND_3D_LISTENER {
    SOUND_3D_VECTOR position;
    SOUND_3D_VECTOR velocity;
    SOUND_3D_VECTOR front;
    SOUND_3D_VECTOR top;
    SOUND_3D_VECTOR right;
    // The cone around the front direction (full angles in radians).
    float coneInnerAngle;
    float coneOuterAngle;
    float coneInnerVolume;
    float coneOuterVolume;
};

struct SOUND_3D_EMITTER {
    SOUND_3D_VECTOR position;
    SOUND_3D_VECTOR velocity;
    float radius;               // heard up to this distance
    SOUND_3D_VECTOR computedAt; // the position the factor and pan are for
    float factor;               // cone x distance, 0..1
    float pan;                  // -0.8 (left) .. 0.8 (right)
};


// The device's reverb parameters (the layout its reverb effect takes).
#pragma pack(push, 1)
struct SOUND_REVERB_NATIVE {
    float wetDryMix;
    uint32_t reflectionsDelay;
    uint8_t reverbDelay;
    uint8_t rearDelay;
    uint8_t positionLeft;
    uint8_t positionRight;
    uint8_t positionMatrixLeft;
    uint8_t positionMatrixRight;
    uint8_t earlyDiffusion;
    uint8_t lateDiffusion;
    uint8_t lowEQGain;
    uint8_t lowEQCutoff;
    uint8_t highEQGain;
    uint8_t highEQCutoff;
    float roomFilterFreq;
    float roomFilterMain;
    float roomFilterHF;
    float reflectionsGain;
    float reverbGain;
    float decayTime;
    float density;
    float roomSize;
    int32_t disableLateField;
};
#pragma pack(pop)

struct SOUND_DEVICE_BUFFER; // the binding's

struct SOUND_BACKEND {
    // Starts the device with the start's log lines; the device kind, or
    // SOUND_DEVICE_NONE with what it made released.
    int (*Start)(const SOUND_DEVICE_SETTINGS* settings);
    void (*End)(); // also after a failed Start
    // bytes of format's PCM, SOUNDBUF_* flags. 0 or -1.
    int (*CreateBuffer)(const SOUND_WAVEFORMAT* format, uint32_t bytes, int flags, SOUND_DEVICE_BUFFER** out);
    // A buffer that plays the source's data with its own position. 0 or -1.
    int (*DuplicateBuffer)(SOUND_DEVICE_BUFFER* source, SOUND_DEVICE_BUFFER** out);
    void (*ReleaseBuffer)(SOUND_DEVICE_BUFFER* buffer);
    // Copies bytes into the buffer at offset (the region does not wrap). 0 or -1.
    int (*WriteBuffer)(SOUND_DEVICE_BUFFER* buffer, uint32_t offset, const void* data, uint32_t bytes);
    int (*Play)(SOUND_DEVICE_BUFFER* buffer, int loop);
    int (*Stop)(SOUND_DEVICE_BUFFER* buffer);
    // 1 playing, 0 not.
    int (*IsPlaying)(SOUND_DEVICE_BUFFER* buffer);
    // Play cursor in bytes. 0 or -1.
    int (*GetPosition)(SOUND_DEVICE_BUFFER* buffer, uint32_t* bytes);
    int (*SetPosition)(SOUND_DEVICE_BUFFER* buffer, uint32_t bytes);
    int (*SetLevels)(SOUND_DEVICE_BUFFER* buffer, const SOUND_BUFFER_LEVELS* levels);
    // Hz; -1 the data's own rate.
    int (*SetFrequency)(SOUND_DEVICE_BUFFER* buffer, int frequency);
    // A 3D sound placed by the device itself (may be null). 0, or -1 when
    // the device has no 3D of its own: the subsystem then emulates it.
    int (*Set3D)(SOUND_DEVICE_BUFFER* buffer, const SOUND_3D_LISTENER* listener, const SOUND_3D_EMITTER* emitter);
    // The buffer's reverb, null for none (may be null). 0, or -1 when the
    // device or the buffer's format has no reverb.
    int (*SetReverb)(SOUND_DEVICE_BUFFER* buffer, const SOUND_REVERB_NATIVE* reverb);
};

// The ways to an output device. The start tries them in this order:
// DirectSound through DirectMusic when chosen, XAudio2 unless ruled out,
// then DirectSound.
enum {
    SOUND_ROUTE_DIRECTMUSIC = 0,
    SOUND_ROUTE_XAUDIO2 = 1,
    SOUND_ROUTE_DIRECTSOUND = 2
};

// The binding's table for a route; null when the platform has no such device.
const SOUND_BACKEND* GetPlatformSoundDevice(int route);

// ---- Audio compression manager ---------------------------------------------------

// Loads the manager's entry points (sound start) and frees them (sound end).
// Load: 0, or -1 when unavailable (ACM decoding is then off).
int SoundAcmLoad();
void SoundAcmUnload();
// Opens a decoder from the source format block (a WAVEFORMATEX with its extra
// bytes) to the PCM format the manager suggests. 0 or -1.
int SoundAcmOpen(const void* sourceFormat, uint32_t formatSize, SOUND_WAVEFORMAT* pcm, SOUND_ACM_STREAM** out);
// PCM bytes the decoder may produce from sourceBytes. 0 or -1.
int SoundAcmOutputSize(SOUND_ACM_STREAM* stream, uint32_t sourceBytes, uint32_t* outputBytes);
// Decodes: final marks the last piece. Used and produced counts out. 0 or -1.
int SoundAcmConvert(SOUND_ACM_STREAM* stream, const void* source, uint32_t sourceBytes, uint32_t* sourceUsed,
                    void* output, uint32_t outputCapacity, uint32_t* produced, int final);
void SoundAcmClose(SOUND_ACM_STREAM* stream);

// ---- Media decoder --------------------------------------------------------------------

// Decodes a whole source of size bytes to PCM (allocated with the tracked
// allocator), reading the stream where the decoder asks (from the decoding
// threads, one read at a time; the caller leaves the stream alone meanwhile).
// 0, or -1 with the path's own log line.
int SoundMediaDecode(const FileStream* stream, int64_t size, SOUND_WAVEFORMAT* format, unsigned char** pcm, size_t* pcmSize);

} // namespace Zorvik

#endif
