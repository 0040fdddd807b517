// ZrSound3D: listener, emitter, the two-channel emulation and the reverb
// presets (see ZrSound3D.h).
#include "ZrSound3D.h"

#include <math.h>

namespace Zorvik {

namespace {

// Room presets in the interactive 3D audio guideline's terms (level 2).
struct REVERB_ROOM {
    float wetDryMix;
    // Levels in 1/100 dB, like the reflections and reverb fields; GetSoundReverbPreset divides
    // them by 100, so -1000 goes out as -10.0 dB.
    int room, roomHF;
    float roomRolloff, decayTime, decayHFRatio;
    int reflections;
    // In seconds, as is reverbDelay; both are turned into milliseconds before they are clamped.
    float reflectionsDelay;
    int reverb;
    // Diffusion is a percentage here and is scaled to 0..15 for the effect.
    float reverbDelay, diffusion, density, hfReference;
};

// Default, generic, padded cell, room, bathroom, living room, stone room,
// auditorium, concert hall, cave, arena, hangar, carpeted hallway, hallway,
// stone corridor, alley, forest, city, mountains, quarry, plain, parking
// lot, sewer pipe, underwater, small room, medium room, large room, medium
// hall, large hall, plate.
const REVERB_ROOM Rooms[SOUND_REVERB_PRESET_COUNT] = {
    {100, -10000, 0, 0.0f, 1.00f, 0.50f, -10000, 0.020f, -10000, 0.040f, 100.0f, 100.0f, 5000.0f},
    {100, -1000, -100, 0.0f, 1.49f, 0.83f, -2602, 0.007f, 200, 0.011f, 100.0f, 100.0f, 5000.0f},
    {100, -1000, -6000, 0.0f, 0.17f, 0.10f, -1204, 0.001f, 207, 0.002f, 100.0f, 100.0f, 5000.0f},
    {100, -1000, -454, 0.0f, 0.40f, 0.83f, -1646, 0.002f, 53, 0.003f, 100.0f, 100.0f, 5000.0f},
    {100, -1000, -1200, 0.0f, 1.49f, 0.54f, -370, 0.007f, 1030, 0.011f, 100.0f, 60.0f, 5000.0f},
    {100, -1000, -6000, 0.0f, 0.50f, 0.10f, -1376, 0.003f, -1104, 0.004f, 100.0f, 100.0f, 5000.0f},
    {100, -1000, -300, 0.0f, 2.31f, 0.64f, -711, 0.012f, 83, 0.017f, 100.0f, 100.0f, 5000.0f},
    {100, -1000, -476, 0.0f, 4.32f, 0.59f, -789, 0.020f, -289, 0.030f, 100.0f, 100.0f, 5000.0f},
    {100, -1000, -500, 0.0f, 3.92f, 0.70f, -1230, 0.020f, -2, 0.029f, 100.0f, 100.0f, 5000.0f},
    {100, -1000, 0, 0.0f, 2.91f, 1.30f, -602, 0.015f, -302, 0.022f, 100.0f, 100.0f, 5000.0f},
    {100, -1000, -698, 0.0f, 7.24f, 0.33f, -1166, 0.020f, 16, 0.030f, 100.0f, 100.0f, 5000.0f},
    {100, -1000, -1000, 0.0f, 10.05f, 0.23f, -602, 0.020f, 198, 0.030f, 100.0f, 100.0f, 5000.0f},
    {100, -1000, -4000, 0.0f, 0.30f, 0.10f, -1831, 0.002f, -1630, 0.030f, 100.0f, 100.0f, 5000.0f},
    {100, -1000, -300, 0.0f, 1.49f, 0.59f, -1219, 0.007f, 441, 0.011f, 100.0f, 100.0f, 5000.0f},
    {100, -1000, -237, 0.0f, 2.70f, 0.79f, -1214, 0.013f, 395, 0.020f, 100.0f, 100.0f, 5000.0f},
    {100, -1000, -270, 0.0f, 1.49f, 0.86f, -1204, 0.007f, -4, 0.011f, 100.0f, 100.0f, 5000.0f},
    {100, -1000, -3300, 0.0f, 1.49f, 0.54f, -2560, 0.162f, -613, 0.088f, 79.0f, 100.0f, 5000.0f},
    {100, -1000, -800, 0.0f, 1.49f, 0.67f, -2273, 0.007f, -2217, 0.011f, 50.0f, 100.0f, 5000.0f},
    {100, -1000, -2500, 0.0f, 1.49f, 0.21f, -2780, 0.300f, -2014, 0.100f, 27.0f, 100.0f, 5000.0f},
    {100, -1000, -1000, 0.0f, 1.49f, 0.83f, -10000, 0.061f, 500, 0.025f, 100.0f, 100.0f, 5000.0f},
    {100, -1000, -2000, 0.0f, 1.49f, 0.50f, -2466, 0.179f, -2514, 0.100f, 21.0f, 100.0f, 5000.0f},
    {100, -1000, 0, 0.0f, 1.65f, 1.50f, -1363, 0.008f, -1153, 0.012f, 100.0f, 100.0f, 5000.0f},
    {100, -1000, -1000, 0.0f, 2.81f, 0.14f, 429, 0.014f, 648, 0.021f, 80.0f, 60.0f, 5000.0f},
    {100, -1000, -4000, 0.0f, 1.49f, 0.10f, -449, 0.007f, 1700, 0.011f, 100.0f, 100.0f, 5000.0f},
    {100, -1000, -600, 0.0f, 1.10f, 0.83f, -400, 0.005f, 500, 0.010f, 100.0f, 100.0f, 5000.0f},
    {100, -1000, -600, 0.0f, 1.30f, 0.83f, -1000, 0.010f, -200, 0.020f, 100.0f, 100.0f, 5000.0f},
    {100, -1000, -600, 0.0f, 1.50f, 0.83f, -1600, 0.020f, -1000, 0.040f, 100.0f, 100.0f, 5000.0f},
    {100, -1000, -600, 0.0f, 1.80f, 0.70f, -1300, 0.015f, -800, 0.030f, 100.0f, 100.0f, 5000.0f},
    {100, -1000, -600, 0.0f, 1.80f, 0.70f, -2000, 0.030f, -1400, 0.060f, 100.0f, 100.0f, 5000.0f},
    {100, -1000, -200, 0.0f, 1.30f, 0.90f, 0, 0.002f, 0, 0.010f, 100.0f, 75.0f, 5000.0f},
};

float Dot(SOUND_3D_VECTOR a, SOUND_3D_VECTOR b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// The order of the arguments sets the sign: top (0,1,0) crossed with front (0,0,1) gives right
// (1,0,0), and swapping them would exchange left and right in every pan.
SOUND_3D_VECTOR Cross(SOUND_3D_VECTOR a, SOUND_3D_VECTOR b)
{
    return SOUND_3D_VECTOR{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

SOUND_3D_VECTOR Normalised(SOUND_3D_VECTOR v, SOUND_3D_VECTOR fallback)
{
    const float length = sqrtf(Dot(v, v));
    // Written as a negated test so that a NaN length takes the fallback too, as does a vector too
    // short to have a usable direction.
    if (!(length > 1e-12f)) return fallback;
    return SOUND_3D_VECTOR{v.x / length, v.y / length, v.z / length};
}

// Angles are full cone openings in radians, twice the angle off the front axis. Between the two
// cones the volume is interpolated linearly: with the default listener a sound straight to the
// side has angle 3.14, t is about 0.167 and the result about 0.958. The two early returns leave
// only inner < angle < outer, so the divisor cannot be zero.
float ConeFactor(const SOUND_3D_LISTENER* l, float angle)
{
    if (angle <= l->coneInnerAngle) return l->coneInnerVolume;
    if (angle >= l->coneOuterAngle) return l->coneOuterVolume;
    const float t = (angle - l->coneInnerAngle) / (l->coneOuterAngle - l->coneInnerAngle);
    return l->coneInnerVolume + (l->coneOuterVolume - l->coneInnerVolume) * t;
}

// Turns an amplitude into 1/100 dB, cutting the fraction: 0.5 gives -602. Zero and NaN must be
// caught before the logarithm, and amplitudes above 1 are held at 0 because the scale has no gain.
int VolumeOf(double amplitude)
{
    if (!(amplitude > 0)) return -10000;
    const double volume = 2000.0 * log10(amplitude);
    if (volume < -10000) return -10000;
    if (volume > 0) return 0;
    return static_cast<int>(volume);
}

} // namespace

void InitSound3DListener(SOUND_3D_LISTENER* l)
{
    *l = SOUND_3D_LISTENER{};
    l->front = SOUND_3D_VECTOR{0, 0, 1};
    l->top = SOUND_3D_VECTOR{0, 1, 0};
    l->right = SOUND_3D_VECTOR{1, 0, 0};
    // The openings are 150 and 330 degrees in radians, so the level starts to drop 75 degrees off
    // the front and reaches its lowest at 165 degrees.
    l->coneInnerAngle = 2.617994f;
    l->coneOuterAngle = 5.759587f;
    l->coneInnerVolume = 1.0f;
    l->coneOuterVolume = 0.75f;
}

// Front and top are stored first because right is built from their normalised values. Top is not
// made perpendicular to front, so the cross product can be shorter than one and needs normalising
// itself; parallel vectors give a zero product and right falls back to the x axis.
void SetSound3DListenerOrientation(SOUND_3D_LISTENER* l, SOUND_3D_VECTOR front, SOUND_3D_VECTOR top)
{
    l->front = Normalised(front, SOUND_3D_VECTOR{0, 0, 1});
    l->top = Normalised(top, SOUND_3D_VECTOR{0, 1, 0});
    l->right = Normalised(Cross(l->top, l->front), SOUND_3D_VECTOR{1, 0, 0});
}

void InitSound3DEmitter(SOUND_3D_EMITTER* e, float radius)
{
    *e = SOUND_3D_EMITTER{};
    e->radius = radius;
    // Full level until ComputeSound3DEmulation replaces it.
    e->factor = 1.0f;
}

// Derives the emitter's factor and pan, which Sound3DChannelVolumes later applies, from its place
// relative to the listener. Run it again after the listener changes as well, since Sound3DMoved
// looks at the emitter alone.
void ComputeSound3DEmulation(const SOUND_3D_LISTENER* l, SOUND_3D_EMITTER* e)
{
    // Recorded before the early return, so that Sound3DMoved measures from this position on both
    // paths.
    e->computedAt = e->position;
    const SOUND_3D_VECTOR d = {e->position.x - l->position.x, e->position.y - l->position.y,
                               e->position.z - l->position.z};
    const float distance = sqrtf(Dot(d, d));
    // Both the cosine and the pan divide by the distance, so a near-zero one has to leave here.
    if (!(distance > 1e-6f)) {
        // At the listener: full level, no direction.
        e->factor = e->radius > 0 ? l->coneInnerVolume : 0.0f;
        e->pan = 0;
        return;
    }
    // Linear fall-off: radius 100 and distance 25 give 0.75, and the edge gives 0. A zero radius
    // takes the first branch, so it is never divided by.
    const float distanceFactor = distance > e->radius ? 0.0f : 1.0f - distance / e->radius;
    float cosine = Dot(l->front, d) / distance;
    // Rounding can push the quotient just past 1 or -1, where acosf returns NaN.
    if (cosine > 1) cosine = 1;
    if (cosine < -1) cosine = -1;
    // Doubled to match the full openings ConeFactor compares with: 0 straight ahead, about 6.28
    // straight behind.
    const float angle = 2.0f * acosf(cosine);
    e->factor = distanceFactor * ConeFactor(l, angle);
    float pan = Dot(l->right, d) / distance;
    // The limit of 0.8 leaves the far ear a fifth of the amplitude, about -1397, instead of
    // silence.
    if (pan < -0.8f) pan = -0.8f;
    if (pan > 0.8f) pan = 0.8f;
    e->pan = pan;
}

// Each axis is compared separately with the last computed position, not the last frame's, so slow
// drift adds up until it passes the threshold.
int Sound3DMoved(const SOUND_3D_EMITTER* e)
{
    return fabsf(e->position.x - e->computedAt.x) > SOUND_3D_MOVE_EPSILON ||
           fabsf(e->position.y - e->computedAt.y) > SOUND_3D_MOVE_EPSILON ||
           fabsf(e->position.z - e->computedAt.z) > SOUND_3D_MOVE_EPSILON;
}

// Works in amplitudes, where distance, cone and pan simply multiply. With both inputs 0, factor
// 0.5 and pan 0.8, left becomes 0.1 or -2000 and right 0.5 or -602.
void Sound3DChannelVolumes(const SOUND_3D_EMITTER* e, int left, int right, int* outLeft, int* outRight)
{
    double leftAmplitude = pow(10.0, left / 2000.0) * e->factor;
    double rightAmplitude = pow(10.0, right / 2000.0) * e->factor;
    // The ear turned away from the sound hears less of it.
    if (e->pan < 0) rightAmplitude *= 1.0 + e->pan;
    if (e->pan > 0) leftAmplitude *= 1.0 - e->pan;
    *outLeft = VolumeOf(leftAmplitude);
    *outRight = VolumeOf(rightAmplitude);
}

// Translates a row of Rooms into the effect's units. A preset out of range returns -1 and leaves
// the output untouched.
int GetSoundReverbPreset(int preset, SOUND_REVERB_NATIVE* n)
{
    if (preset < 0 || preset >= SOUND_REVERB_PRESET_COUNT) return -1;
    const REVERB_ROOM& r = Rooms[preset];
    *n = SOUND_REVERB_NATIVE{};
    // Settings the guideline has no word for keep the effect's defaults.
    n->rearDelay = 5;
    n->positionLeft = 6;
    n->positionRight = 6;
    n->positionMatrixLeft = 27;
    n->positionMatrixRight = 27;
    n->roomSize = 100.0f;
    n->lowEQCutoff = 4;
    n->highEQCutoff = 6;
    n->roomFilterMain = r.room / 100.0f;
    n->roomFilterHF = r.roomHF / 100.0f;
    // The high-frequency decay ratio becomes an equaliser step (4 steps a decade).
    if (r.decayHFRatio >= 1.0f) {
        // The cast cuts toward zero, so a ratio of 1.5 (-0.70) still gives step 0 and gain 8.
        int step = static_cast<int>(-4.0 * log10(r.decayHFRatio));
        if (step < -8) step = -8;
        n->lowEQGain = static_cast<uint8_t>(step < 0 ? step + 8 : 8);
        n->highEQGain = 8;
        // Here the high frequencies outlast the low ones, so the longer time becomes the base and
        // the low band is the one cut: 2.91 s at ratio 1.30 becomes about 3.78 s.
        n->decayTime = r.decayTime * r.decayHFRatio;
    } else {
        // A ratio of 0.5 gives -1.2, step -1 and gain 7. Holding the step at -8 keeps step + 8
        // from going negative and wrapping in the unsigned cast.
        int step = static_cast<int>(4.0 * log10(r.decayHFRatio));
        if (step < -8) step = -8;
        n->lowEQGain = 8;
        n->highEQGain = static_cast<uint8_t>(step < 0 ? step + 8 : 8);
        n->decayTime = r.decayTime;
    }
    float reflectionsDelay = r.reflectionsDelay * 1000.0f;
    // Kept within 1..299 ms; the preset with 0.300 s ends up at 299.
    if (reflectionsDelay >= 300) reflectionsDelay = 299;
    else if (reflectionsDelay <= 1) reflectionsDelay = 1;
    n->reflectionsDelay = static_cast<uint32_t>(reflectionsDelay);
    float reverbDelay = r.reverbDelay * 1000.0f;
    // Capped at 84 ms before the narrowing to 8 bits, which shortens the presets with 0.088 and
    // 0.100 s.
    if (reverbDelay >= 85) reverbDelay = 84;
    n->reverbDelay = static_cast<uint8_t>(reverbDelay);
    n->reflectionsGain = r.reflections / 100.0f;
    n->reverbGain = r.reverb / 100.0f;
    // The fraction is dropped: 79 percent gives 11.85 and is stored as 11, while 100 percent gives
    // the full 15.
    n->earlyDiffusion = static_cast<uint8_t>(15.0f * r.diffusion / 100.0f);
    n->lateDiffusion = n->earlyDiffusion;
    n->density = r.density;
    n->roomFilterFreq = r.hfReference;
    n->wetDryMix = r.wetDryMix;
    n->disableLateField = 0;
    return 0;
}

} // namespace Zorvik
