// ZrSoftSound: soft sounds (HTYPE_SOFTSOUND). A soft sound holds 8- or
// 16-bit PCM in memory that the program creates, reads and writes sample by
// sample; a soft-sound player (a handle of the same type) queues such PCM in
// a ring buffer and streams it to the device through a stream sound of its
// own, refilled by the sound thread under the soft-sound lock (the type's
// handle table lock). Depends on ZrSound (the stream sound and PCM
// decoding), ZrRingBuffer, ZrHandle, ZrMemory, ZrLog.
// Limits: 1 or 2 channels, 8 or 16 bits, 1000..192000 Hz; a soft sound holds
// below 2 GiB; a player plays what was queued some 0.4 to 0.75 s after it
// was queued (the device ring's lead) and silence while it has nothing.
#ifndef ZR_SOFT_SOUND_H
#define ZR_SOFT_SOUND_H

#include "ZrHandle.h"
#include "ZrRingBuffer.h"
#include "ZrSoundConvert.h"

namespace Zorvik {

struct SoftSoundData {
    HandleHeader header;
    int isPlayer;
    SOUND_WAVEFORMAT format;
    // A soft sound's samples.
    unsigned char* samples;
    int sampleCount;
    // A player's queue and its stream sound.
    RingBuffer queue;
    int stream;
    int playing;
    int pausedByApp;
};

// Registers HTYPE_SOFTSOUND (sound start).
void InitSoftSoundHandleType();
// The sound thread's (or the pump's) turn: refills every playing player.
void ServiceSoftSoundPlayers();
// Window deactivation: playing players stop and are remembered; reactivation
// starts them again.
void PauseSoftSoundPlayers();
void ResumeSoftSoundPlayers();

SoftSoundData* GetSoftSoundRecord(int softSound);

} // namespace Zorvik

#endif
