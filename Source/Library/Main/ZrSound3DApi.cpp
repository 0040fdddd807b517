// ZrSound3DApi: the public calls of 3D sounds: a sound's position, velocity,
// radius and reverb room, and the listener's position, velocity and
// orientation. The device places a sound itself where it can (XAudio2);
// elsewhere ZrSound3D's emulation sets its two channel volumes.
// Depends on ZrSound (records, levels, the listener) and ZrSound3D.
// Limits: only sounds loaded while the 3D flag was set are 3D sounds.
#include "ZrSound.h"

#include "ZrLog.h"

#include <Zorvik.h>

#include <math.h>

namespace Zorvik {

namespace {

SOUND_3D_VECTOR ToVector(SOUND_VECTOR v) { return SOUND_3D_VECTOR{v.x, v.y, v.z}; }

int Finite(SOUND_VECTOR v) { return isfinite(v.x) && isfinite(v.y) && isfinite(v.z); }

// The 3D sound's record, or null (logged) for a sound that is not one.
SoundData* Sound3DRecord(int sound)
{
    SoundData* s = GetSoundRecord(sound);
    if (s == nullptr) return nullptr;
    if (s->bufferCount == 0 || !s->buffers[0].is3D) {
        WriteLog("３Ｄサウンドではないサウンドデータが渡されました\n");
        return nullptr;
    }
    return s;
}

void MoveEmitter(SoundBuffer* b, void* argument)
{
    b->emitter.position = *static_cast<SOUND_3D_VECTOR*>(argument);
    // Small moves keep the levels already computed.
    if (Sound3DMoved(&b->emitter)) ComputeSound3DEmulation(GetSound3DListener(), &b->emitter);
}

void SetEmitterVelocity(SoundBuffer* b, void* argument)
{
    b->emitter.velocity = *static_cast<SOUND_3D_VECTOR*>(argument);
}

void SetEmitterRadius(SoundBuffer* b, void* argument)
{
    b->emitter.radius = *static_cast<float*>(argument);
    ComputeSound3DEmulation(GetSound3DListener(), &b->emitter);
}

struct REVERB_CHANGE {
    const SOUND_REVERB_NATIVE* native;
    int failed;
};

void SetBufferReverb(SoundBuffer* b, void* argument)
{
    REVERB_CHANGE* change = static_cast<REVERB_CHANGE*>(argument);
    const SOUND_BACKEND* backend = GetSoundBackendInUse();
    if (b->device == nullptr || backend->SetReverb == nullptr || backend->SetReverb(b->device, change->native) != 0)
        change->failed = 1;
}

} // namespace

int SetSound3DPosition(int sound, SOUND_VECTOR position)
{
    if (!Finite(position) || Sound3DRecord(sound) == nullptr) return -1;
    SOUND_3D_VECTOR at = ToVector(position);
    return ChangeSoundBuffers(sound, MoveEmitter, &at);
}

int SetSound3DVelocity(int sound, SOUND_VECTOR velocity)
{
    if (!Finite(velocity) || Sound3DRecord(sound) == nullptr) return -1;
    SOUND_3D_VECTOR v = ToVector(velocity);
    return ChangeSoundBuffers(sound, SetEmitterVelocity, &v);
}

int SetSound3DRadius(int sound, float radius)
{
    if (!(radius > 0) || !isfinite(radius) || Sound3DRecord(sound) == nullptr) return -1;
    return ChangeSoundBuffers(sound, SetEmitterRadius, &radius);
}

int SetSound3DReverbPreset(int sound, int preset)
{
    if (preset < -1 || preset >= SOUND_REVERB_PRESET_COUNT || Sound3DRecord(sound) == nullptr) return -1;
    REVERB_CHANGE change = {nullptr, 0};
    if (preset >= 0) {
        change.native = GetSoundReverbNative(preset);
        if (change.native == nullptr) {
            WriteLog("このサウンドデバイスではリバーブを使用できません\n");
            return -1;
        }
    }
    if (ChangeSoundBuffers(sound, SetBufferReverb, &change) != 0) return -1;
    if (change.failed) {
        WriteLog("リバーブの設定に失敗しました\n");
        return -1;
    }
    return 0;
}

int SetListener3DPosition(SOUND_VECTOR position)
{
    if (GetSoundDeviceKind() == 0 || !Finite(position)) return -1;
    GetSound3DListener()->position = ToVector(position);
    UpdateAll3DSounds();
    return 0;
}

int SetListener3DVelocity(SOUND_VECTOR velocity)
{
    if (GetSoundDeviceKind() == 0 || !Finite(velocity)) return -1;
    GetSound3DListener()->velocity = ToVector(velocity);
    UpdateAll3DSounds();
    return 0;
}

int SetListener3DOrientation(SOUND_VECTOR front, SOUND_VECTOR top)
{
    if (GetSoundDeviceKind() == 0 || !Finite(front) || !Finite(top)) return -1;
    SetSound3DListenerOrientation(GetSound3DListener(), ToVector(front), ToVector(top));
    UpdateAll3DSounds();
    return 0;
}

} // namespace Zorvik
