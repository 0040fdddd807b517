// ZrSoundPosix: the sound binding of the host build. The host has no sound
// device and no platform decoders, so the start finds no device (tests
// install a backend of their own) and the compression manager and media
// decoder decline; the service thread is a POSIX thread.
#include "../ZrSoundPlatform.h"

#include <pthread.h>

namespace Zorvik {

namespace {

struct SERVICE_THREAD {
    pthread_t thread;
    void (*entry)(void*);
    void* argument;
    int running;
};

SERVICE_THREAD ServiceThread = {};

void* ServiceThreadMain(void*)
{
    ServiceThread.entry(ServiceThread.argument);
    return nullptr;
}

} // namespace

const SOUND_BACKEND* GetPlatformSoundDevice(int) { return nullptr; }

int SoundThreadStart(void (*entry)(void*), void* argument)
{
    if (ServiceThread.running) return -1;
    ServiceThread.entry = entry;
    ServiceThread.argument = argument;
    if (pthread_create(&ServiceThread.thread, nullptr, ServiceThreadMain, nullptr) != 0) return -1;
    ServiceThread.running = 1;
    return 0;
}

void SoundThreadJoin()
{
    if (!ServiceThread.running) return;
    pthread_join(ServiceThread.thread, nullptr);
    ServiceThread.running = 0;
}

int SoundAcmLoad() { return -1; }
void SoundAcmUnload() {}
int SoundAcmOpen(const void*, uint32_t, SOUND_WAVEFORMAT*, SOUND_ACM_STREAM**) { return -1; }
int SoundAcmOutputSize(SOUND_ACM_STREAM*, uint32_t, uint32_t*) { return -1; }
int SoundAcmConvert(SOUND_ACM_STREAM*, const void*, uint32_t, uint32_t*, void*, uint32_t, uint32_t*, int) { return -1; }
void SoundAcmClose(SOUND_ACM_STREAM*) {}

int SoundMediaDecode(const void*, size_t, SOUND_WAVEFORMAT*, unsigned char**, size_t*) { return -1; }

} // namespace Zorvik
