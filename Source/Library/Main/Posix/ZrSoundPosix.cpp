// ZrSoundPosix: the sound binding of the host build. The host has no sound
// device and no platform decoders, so the start finds no device (tests
// install a backend of their own) and the compression manager and media
// decoder decline.
#include "../ZrSoundPlatform.h"

namespace Zorvik {

const SOUND_BACKEND* GetPlatformSoundDevice(int) { return nullptr; }

int SoundAcmLoad() { return -1; }
void SoundAcmUnload() {}
int SoundAcmOpen(const void*, uint32_t, SOUND_WAVEFORMAT*, SOUND_ACM_STREAM**) { return -1; }
int SoundAcmOutputSize(SOUND_ACM_STREAM*, uint32_t, uint32_t*) { return -1; }
int SoundAcmConvert(SOUND_ACM_STREAM*, const void*, uint32_t, uint32_t*, void*, uint32_t, uint32_t*, int) { return -1; }
void SoundAcmClose(SOUND_ACM_STREAM*) {}

int SoundMediaDecode(const FileStream*, int64_t, SOUND_WAVEFORMAT*, unsigned char**, size_t*) { return -1; }

} // namespace Zorvik
