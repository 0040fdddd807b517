// Fuzz target: what the sound layer does with a decoded format. The input is
// loaded as a sound file in one of the three create modes over a memory
// device, played, and its ring refilled while a play cursor moves, then
// stopped and deleted. No buffer is larger than a second of the widest PCM
// (or the PCM itself), no write leaves its buffer, every step returns, and
// no block is left.
// Input: one option byte (bits 0-1: create mode, bit 2: repeat, bits 3-7:
// the cursor's step in 64-byte units), then the file.
#include "ZrLog.h"
#include "ZrMemory.h"
#include "ZrSound.h"

#include "FuzzCheck.h"

#include <Zorvik.h>

#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

using namespace Zorvik;

struct Zorvik::SOUND_DEVICE_BUFFER {
    std::vector<unsigned char> data;
    int playing;
    int loop;
    uint32_t cursor;
};

namespace {

// A second of 8 channels of 32-bit samples at 1 MHz: the largest ring.
const uint32_t RING_MAX = 32000000;
int LiveBuffers = 0;

int FuzzStart(const SOUND_DEVICE_SETTINGS*) { return SOUND_DEVICE_DIRECTSOUND; }
int FuzzCreate(const SOUND_WAVEFORMAT* format, uint32_t bytes, int flags, SOUND_DEVICE_BUFFER** out)
{
    Check(IsConsistentPcmFormat(format));
    Check(bytes > 0 && bytes % format->blockAlign == 0);
    // A ring is one second; a whole sound at most what the file can decode to.
    if (flags & SOUNDBUF_STREAM) Check(bytes <= RING_MAX && bytes <= format->avgBytesPerSec + format->blockAlign);
    if (bytes > (64u << 20)) return -1; // a long decode of a small Ogg file: refused as a device would
    *out = new SOUND_DEVICE_BUFFER{std::vector<unsigned char>(bytes), 0, 0, 0};
    ++LiveBuffers;
    return 0;
}
int FuzzDuplicate(SOUND_DEVICE_BUFFER* source, SOUND_DEVICE_BUFFER** out)
{
    *out = new SOUND_DEVICE_BUFFER{source->data, 0, 0, 0};
    ++LiveBuffers;
    return 0;
}
void FuzzRelease(SOUND_DEVICE_BUFFER* b)
{
    --LiveBuffers;
    delete b;
}
int FuzzWrite(SOUND_DEVICE_BUFFER* b, uint32_t offset, const void* data, uint32_t bytes)
{
    Check(offset <= b->data.size() && bytes <= b->data.size() - offset);
    memcpy(b->data.data() + offset, data, bytes);
    return 0;
}
int FuzzPlay(SOUND_DEVICE_BUFFER* b, int loop)
{
    b->playing = 1;
    b->loop = loop;
    return 0;
}
int FuzzStop(SOUND_DEVICE_BUFFER* b)
{
    b->playing = 0;
    return 0;
}
int FuzzIsPlaying(SOUND_DEVICE_BUFFER* b) { return b->playing; }
int FuzzGetPosition(SOUND_DEVICE_BUFFER* b, uint32_t* bytes)
{
    *bytes = b->cursor;
    return 0;
}
int FuzzSetPosition(SOUND_DEVICE_BUFFER* b, uint32_t bytes)
{
    b->cursor = bytes < b->data.size() ? bytes : 0;
    return 0;
}
int FuzzSetLevels(SOUND_DEVICE_BUFFER*, const SOUND_BUFFER_LEVELS*) { return 0; }
int FuzzSetFrequency(SOUND_DEVICE_BUFFER*, int) { return 0; }

const SOUND_BACKEND FuzzBackend = {
    .Start = FuzzStart,
    .CreateBuffer = FuzzCreate,
    .DuplicateBuffer = FuzzDuplicate,
    .ReleaseBuffer = FuzzRelease,
    .WriteBuffer = FuzzWrite,
    .Play = FuzzPlay,
    .Stop = FuzzStop,
    .IsPlaying = FuzzIsPlaying,
    .GetPosition = FuzzGetPosition,
    .SetPosition = FuzzSetPosition,
    .SetLevels = FuzzSetLevels,
    .SetFrequency = FuzzSetFrequency,
};

void Advance(SOUND_DEVICE_BUFFER* b, uint32_t bytes)
{
    const uint32_t size = static_cast<uint32_t>(b->data.size());
    if (!b->playing || size == 0) return;
    const uint32_t next = b->cursor + bytes % size;
    b->cursor = next >= size ? next - size : next;
    if (next >= size && !b->loop) b->playing = 0;
}

std::string FilePath()
{
    char path[64];
    snprintf(path, sizeof(path), "/tmp/zorvik-soundplay-%d.snd", static_cast<int>(getpid()));
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    static const int started = [] {
        SetSoundBackend(&FuzzBackend);
        SetSoundUseServiceThread(0);
        return InitSoundSystem();
    }();
    Check(started == 0);
    const uint8_t option = data[0];
    const std::string path = FilePath();
    FILE* file = fopen(path.c_str(), "wb");
    if (file == nullptr) return 0;
    fwrite(data + 1, 1, size - 1, file);
    fclose(file);

    const int blocks = GetAllocCount();
    SetCreateSoundDataType((option & 3) == 3 ? 0 : option & 3);
    const int sound = LoadSoundToHandle(path.c_str(), 2);
    SetCreateSoundDataType(0);
    if (sound != -1) {
        SoundData* s = GetSoundRecord(sound);
        Check(s != nullptr && IsConsistentPcmFormat(&s->format));
        Check(GetSoundLengthMs(sound) >= 0);
        Check(PlaySoundHandle(sound, (option & 4) ? PLAYMODE_REPEAT : PLAYMODE_BACKGROUND, 1) == 0);
        SOUND_DEVICE_BUFFER* device = s->buffers[s->kind == SOUND_KIND_STREAM ? 0 : s->current].device;
        const uint32_t step = 64u * ((option >> 3) + 1);
        for (int i = 0; i < 64 && IsSoundPlaying(sound) == 1; ++i) {
            Advance(device, step);
            ProcessStreamSoundAll();
        }
        StopSoundHandle(sound);
        Check(IsSoundPlaying(sound) == 0);
        Check(DeleteSoundHandle(sound) == 0);
    }
    Check(LiveBuffers == 0);
    Check(GetAllocCount() == blocks);
    return 0;
}
