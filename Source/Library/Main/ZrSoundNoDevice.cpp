// ZrSoundNoDevice: simulated playback (see ZrSoundNoDevice.h). A buffer's
// position is worked out when asked: the position at the last play, seek or
// rate change plus the samples the clock says have passed since.
#include "ZrSoundNoDevice.h"

#include "ZrLock.h"
#include "ZrMemory.h"
#include "ZrSound.h"

#include <Zorvik.h>

#include <string.h>

namespace Zorvik {

namespace {

const uint32_t SIMULATED_MAGIC = 0x4E4F4456; // tells a simulated buffer apart

// Shared by a buffer and its duplicates. The sound data starts at bytes and runs on past the
// struct: SimCreateBuffer allocates the struct and the data as one block, so a single free
// releases both.
struct SIMULATED_IMAGE {
    int references;
    uint32_t size;
    unsigned char bytes[1];
};

// basePosition and baseTime belong together: while the buffer plays, its position is basePosition
// plus the samples that fit in the time since baseTime. Code that changes one has to set the other
// to match, or the position jumps.
struct SIMULATED_BUFFER {
    uint32_t magic;
    SIMULATED_IMAGE* image;
    SOUND_WAVEFORMAT format;
    uint32_t length; // samples
    int playing;
    int loop;
    uint32_t basePosition; // samples at baseTime
    long long baseTime;    // microseconds
    int frequency;
    int volumeFactor;
    int panFactor;
};

struct NO_DEVICE_STATE {
    // The lock exists only while this is 1.
    int started;
    LOCK_RECORD lock;
};

NO_DEVICE_STATE NoDevice = {};
long long (*Clock)() = nullptr;

long long Now() { return Clock != nullptr ? Clock() : GetMicroCount(); }

SIMULATED_BUFFER* Of(SOUND_DEVICE_BUFFER* buffer) { return reinterpret_cast<SIMULATED_BUFFER*>(buffer); }

uint32_t Rate(const SIMULATED_BUFFER* b)
{
    return b->frequency > 0 ? static_cast<uint32_t>(b->frequency) : b->format.samplesPerSec;
}

// Brings the position up to now (under the lock): a buffer that ran past
// its end wraps when looping and otherwise stops at position 0.
void Advance(SIMULATED_BUFFER* b)
{
    const long long now = Now();
    // The length test also keeps the modulo below from dividing by zero for a buffer that holds
    // less than one whole sample block.
    if (b->playing && b->length > 0) {
        const long long elapsed = now > b->baseTime ? now - b->baseTime : 0;
        const unsigned long long moved = static_cast<unsigned long long>(elapsed) * Rate(b) / 1000000ull;
        const unsigned long long at = b->basePosition + moved;
        // With length 1000, basePosition 900 and 250 samples moved, at is 1150: a looping buffer
        // goes on at 150, another one stops at 0.
        if (at < b->length) {
            b->basePosition = static_cast<uint32_t>(at);
        } else if (b->loop) {
            b->basePosition = static_cast<uint32_t>(at % b->length);
        } else {
            b->basePosition = 0;
            b->playing = 0;
        }
        // The remainder below one sample stays in the clock.
        b->baseTime = now - static_cast<long long>((static_cast<unsigned long long>(elapsed) * Rate(b) % 1000000ull) / Rate(b));
        return;
    }
    b->baseTime = now;
}

// The caller holds the lock, because duplicates share the count. The last release frees the data.
void ReleaseImage(SIMULATED_IMAGE* image)
{
    if (image != nullptr && --image->references == 0) ZR_FREE(image);
}

// Leaves the image's reference count to the caller. Zeroed memory makes the new buffer stopped,
// not looping and at position 0.
SIMULATED_BUFFER* NewBuffer(const SOUND_WAVEFORMAT* format, SIMULATED_IMAGE* image)
{
    SIMULATED_BUFFER* b = static_cast<SIMULATED_BUFFER*>(ZR_ALLOC_ZERO(sizeof(SIMULATED_BUFFER)));
    if (b == nullptr) return nullptr;
    b->magic = SIMULATED_MAGIC;
    b->image = image;
    b->format = *format;
    b->length = image->size / format->blockAlign;
    b->frequency = -1;
    b->volumeFactor = SoftVolumeFactor(0);
    b->panFactor = SoftPanFactor(0);
    b->baseTime = Now();
    return b;
}

// ---- The table ----------------------------------------------------------------------------

int SimStart(const SOUND_DEVICE_SETTINGS*)
{
    // A repeated start keeps the existing lock.
    if (!NoDevice.started) CreateLockRecord(&NoDevice.lock);
    NoDevice.started = 1;
    return SOUND_DEVICE_SIMULATED;
}

void SimEnd()
{
    // The test lets SimEnd run without a start, or twice. SimReleaseBuffer takes this lock, so
    // buffers have to be released first.
    if (NoDevice.started) DeleteLockRecord(&NoDevice.lock);
    NoDevice.started = 0;
}

int SimCreateBuffer(const SOUND_WAVEFORMAT* format, uint32_t bytes, int, SOUND_DEVICE_BUFFER** out)
{
    *out = nullptr;
    // A zero blockAlign would divide by zero in NewBuffer. The upper limit keeps the struct plus
    // the data within 0x7FFFFFF0 bytes, so the sum cannot wrap.
    if (bytes == 0 || format->blockAlign == 0 || bytes > 0x7FFFFFF0u - sizeof(SIMULATED_IMAGE)) return -1;
    SIMULATED_IMAGE* image = static_cast<SIMULATED_IMAGE*>(ZR_ALLOC_ZERO(sizeof(SIMULATED_IMAGE) + bytes));
    if (image == nullptr) return -1;
    image->references = 1;
    image->size = bytes;
    SIMULATED_BUFFER* b = NewBuffer(format, image);
    if (b == nullptr) {
        ZR_FREE(image);
        return -1;
    }
    *out = reinterpret_cast<SOUND_DEVICE_BUFFER*>(b);
    return 0;
}

// The duplicate shares the data, so a later write through either buffer reaches both, but it
// starts with default levels and frequency rather than the source's.
int SimDuplicateBuffer(SOUND_DEVICE_BUFFER* source, SOUND_DEVICE_BUFFER** out)
{
    *out = nullptr;
    SIMULATED_BUFFER* from = Of(source);
    ZR_ENTER_LOCK(&NoDevice.lock);
    SIMULATED_BUFFER* b = NewBuffer(&from->format, from->image);
    // Counted only once the buffer exists, so a failed allocation leaves the count right.
    if (b != nullptr) ++from->image->references;
    ZR_LEAVE_LOCK(&NoDevice.lock);
    if (b == nullptr) return -1;
    *out = reinterpret_cast<SOUND_DEVICE_BUFFER*>(b);
    return 0;
}

void SimReleaseBuffer(SOUND_DEVICE_BUFFER* buffer)
{
    SIMULATED_BUFFER* b = Of(buffer);
    ZR_ENTER_LOCK(&NoDevice.lock);
    ReleaseImage(b->image);
    ZR_LEAVE_LOCK(&NoDevice.lock);
    b->magic = 0;
    ZR_FREE(b);
}

int SimWriteBuffer(SOUND_DEVICE_BUFFER* buffer, uint32_t offset, const void* data, uint32_t bytes)
{
    SIMULATED_IMAGE* image = Of(buffer)->image;
    // Compared by subtraction because offset + bytes could wrap in 32 bits. With size 1000 and
    // offset 900, at most 100 bytes fit.
    if (offset > image->size || bytes > image->size - offset) return -1;
    memcpy(image->bytes + offset, data, bytes);
    return 0;
}

// Runs change on the buffer brought up to now, under the lock; its result.
template <class F> int Updated(SOUND_DEVICE_BUFFER* buffer, F change)
{
    SIMULATED_BUFFER* b = Of(buffer);
    ZR_ENTER_LOCK(&NoDevice.lock);
    Advance(b);
    const int result = change(b);
    ZR_LEAVE_LOCK(&NoDevice.lock);
    return result;
}

// Advance has just set the base time of a stopped buffer to now, so the time it stood still does
// not count and it resumes where it stopped.
int SimPlay(SOUND_DEVICE_BUFFER* buffer, int loop)
{
    return Updated(buffer, [loop](SIMULATED_BUFFER* b) {
        b->loop = loop != 0;
        b->playing = 1;
        return 0;
    });
}

int SimStop(SOUND_DEVICE_BUFFER* buffer)
{
    return Updated(buffer, [](SIMULATED_BUFFER* b) {
        b->playing = 0;
        return 0;
    });
}

// No timer ends a sound: the flag drops when a call such as this one brings the buffer past its
// end.
int SimIsPlaying(SOUND_DEVICE_BUFFER* buffer)
{
    return Updated(buffer, [](SIMULATED_BUFFER* b) { return b->playing; });
}

// The position stays below length, which is size / blockAlign, so the product cannot exceed the
// image size.
int SimGetPosition(SOUND_DEVICE_BUFFER* buffer, uint32_t* bytes)
{
    return Updated(buffer, [bytes](SIMULATED_BUFFER* b) {
        *bytes = b->basePosition * b->format.blockAlign;
        return 0;
    });
}

int SimSetPosition(SOUND_DEVICE_BUFFER* buffer, uint32_t bytes)
{
    SIMULATED_BUFFER* b = Of(buffer);
    ZR_ENTER_LOCK(&NoDevice.lock);
    // Rounds down to a whole sample: byte 10 with blockAlign 4 gives sample 2. A position at or
    // past the end becomes 0.
    const uint32_t sample = bytes / b->format.blockAlign;
    b->basePosition = sample < b->length ? sample : 0;
    b->baseTime = Now();
    ZR_LEAVE_LOCK(&NoDevice.lock);
    return 0;
}

// Levels do not affect the position, so Advance is not needed. The channel amplitudes are not used
// here.
int SimSetLevels(SOUND_DEVICE_BUFFER* buffer, const SOUND_BUFFER_LEVELS* levels)
{
    SIMULATED_BUFFER* b = Of(buffer);
    ZR_ENTER_LOCK(&NoDevice.lock);
    b->volumeFactor = SoftVolumeFactor(levels->volume);
    b->panFactor = SoftPanFactor(levels->pan);
    ZR_LEAVE_LOCK(&NoDevice.lock);
    return 0;
}

int SimSetFrequency(SOUND_DEVICE_BUFFER* buffer, int frequency)
{
    // Brought up to now first: the samples played so far count at the old rate.
    return Updated(buffer, [frequency](SIMULATED_BUFFER* b) {
        b->frequency = frequency > 0 ? frequency : -1;
        return 0;
    });
}

// Set3D and SetReverb are left null, which the table allows. The initialisers have to follow the
// order of the fields in SOUND_BACKEND.
const SOUND_BACKEND Table = {
    .Start = SimStart,
    .End = SimEnd,
    .CreateBuffer = SimCreateBuffer,
    .DuplicateBuffer = SimDuplicateBuffer,
    .ReleaseBuffer = SimReleaseBuffer,
    .WriteBuffer = SimWriteBuffer,
    .Play = SimPlay,
    .Stop = SimStop,
    .IsPlaying = SimIsPlaying,
    .GetPosition = SimGetPosition,
    .SetPosition = SimSetPosition,
    .SetLevels = SimSetLevels,
    .SetFrequency = SimSetFrequency,
};

} // namespace

const SOUND_BACKEND* GetNoDeviceSoundBackend() { return &Table; }

// A buffer already playing keeps a base time from the previous clock, so its next update measures
// across both clocks.
void SetNoDeviceSoundClock(long long (*clock)()) { Clock = clock; }

int GetNoDeviceBufferState(SOUND_DEVICE_BUFFER* buffer, NO_DEVICE_BUFFER_STATE* state)
{
    SIMULATED_BUFFER* b = Of(buffer);
    // started is tested because Updated takes the lock, which exists only between start and end.
    if (b == nullptr || !NoDevice.started || b->magic != SIMULATED_MAGIC) return -1;
    return Updated(buffer, [state](SIMULATED_BUFFER* s) {
        state->playing = s->playing;
        state->loop = s->loop;
        state->position = s->basePosition;
        state->volumeFactor = s->volumeFactor;
        state->panFactor = s->panFactor;
        state->frequency = s->frequency;
        return 0;
    });
}

} // namespace Zorvik
