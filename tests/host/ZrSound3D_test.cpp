// Host tests of ZrSound3D: the two-channel emulation of 3D sounds against
// values worked out by hand (distance, cone, clamped pan, 2000 x log10 and
// the far ear turned down), the listener's orientation, the move threshold,
// and the room presets in the device's reverb form.
#include "ZrSound3D.h"
#include "ZrSound.h"

#include <gtest/gtest.h>

using namespace Zorvik;

TEST(ZrSound3DEmulation, ChannelVolumesFollowPlaceAndDistance)
{
    struct Case {
        SOUND_3D_VECTOR listener, front, emitter;
        float radius;
        int baseLeft, baseRight;
        float factor, pan;
        int left, right;
        int dsVolume, dsPan; // the DirectSound form with pan 0
    } cases[] = {
        // Left of the listener: cone half-way in, pan clamped, right ear down.
        {{0, 0, 0}, {0, 0, 1}, {-1, 0, 0}, 10, 0, 0, 0.8625f, -0.8f, -128, -1526, -128, -1417},
        // Ahead and right, inside the inner cone.
        {{0, 0, 0}, {0, 0, 1}, {3, 0, 4}, 10, 0, 0, 0.5f, 0.6f, -1397, -602, -602, 846},
        // Behind: past the outer cone.
        {{0, 0, 0}, {0, 0, 1}, {0, 0, -2}, 4, 0, 0, 0.375f, 0.0f, -851, -851, -851, 0},
        // Past the radius: silent.
        {{0, 0, 0}, {0, 0, 1}, {0, 0, 20}, 10, 0, 0, 0.0f, 0.0f, -10000, -10000, -10000, 0},
        // A listener elsewhere, looking along x: +z is on its left.
        {{10, 0, 0}, {1, 0, 0}, {10, 0, 5}, 10, 0, 0, 0.479167f, -0.8f, -639, -2036, -639, -1493},
        // The sound's own channel volumes scale the amplitudes.
        {{0, 0, 0}, {0, 0, 1}, {2, 0, 2}, 8, -1000, -500, 0.646447f, 0.707107f, -2445, -878, -878, 1718},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.emitter.x << "," << c.emitter.y << "," << c.emitter.z);
        SOUND_3D_LISTENER listener;
        InitSound3DListener(&listener);
        listener.position = c.listener;
        SetSound3DListenerOrientation(&listener, c.front, SOUND_3D_VECTOR{0, 1, 0});
        SOUND_3D_EMITTER emitter;
        InitSound3DEmitter(&emitter, c.radius);
        emitter.position = c.emitter;
        ComputeSound3DEmulation(&listener, &emitter);
        EXPECT_NEAR(emitter.factor, c.factor, 1e-5);
        EXPECT_NEAR(emitter.pan, c.pan, 1e-5);
        int left = 0, right = 0;
        Sound3DChannelVolumes(&emitter, c.baseLeft, c.baseRight, &left, &right);
        EXPECT_NEAR(left, c.left, 1);
        EXPECT_NEAR(right, c.right, 1);
        int volume = 0, pan = 0;
        ComputeDirectSoundLevels(left, right, 0, &volume, &pan);
        EXPECT_NEAR(volume, c.dsVolume, 1);
        EXPECT_NEAR(pan, c.dsPan, 2);
    }
}

TEST(ZrSound3DEmulation, DefaultsOrientationAndMoveThreshold)
{
    SOUND_3D_LISTENER l;
    InitSound3DListener(&l);
    EXPECT_FLOAT_EQ(l.right.x, 1);
    EXPECT_FLOAT_EQ(l.coneInnerAngle, 2.617994f);
    EXPECT_FLOAT_EQ(l.coneOuterAngle, 5.759587f);
    EXPECT_FLOAT_EQ(l.coneInnerVolume, 1.0f);
    EXPECT_FLOAT_EQ(l.coneOuterVolume, 0.75f);
    // Unnormalised vectors are normalised; zero ones keep the defaults.
    SetSound3DListenerOrientation(&l, SOUND_3D_VECTOR{0, 0, -5}, SOUND_3D_VECTOR{0, 0, 0});
    EXPECT_FLOAT_EQ(l.front.z, -1);
    EXPECT_FLOAT_EQ(l.top.y, 1);
    EXPECT_FLOAT_EQ(l.right.x, -1); // turned round: right is -x

    SOUND_3D_EMITTER e;
    InitSound3DEmitter(&e, 10);
    e.position = SOUND_3D_VECTOR{1, 0, 0};
    ComputeSound3DEmulation(&l, &e);
    EXPECT_EQ(Sound3DMoved(&e), 0);
    e.position.y = 0.0009f;
    EXPECT_EQ(Sound3DMoved(&e), 0);
    e.position.y = 0.0011f;
    EXPECT_EQ(Sound3DMoved(&e), 1);
    // At the listener itself: full level, centred, no division by zero.
    e.position = l.position;
    ComputeSound3DEmulation(&l, &e);
    EXPECT_FLOAT_EQ(e.factor, 1.0f);
    EXPECT_FLOAT_EQ(e.pan, 0.0f);
}

TEST(ZrSound3DReverb, PresetsInTheDeviceForm)
{
    static_assert(sizeof(SOUND_REVERB_NATIVE) == 56, "the device's reverb parameter layout");
    SOUND_REVERB_NATIVE n;
    ASSERT_EQ(GetSoundReverbPreset(1, &n), 0); // generic
    EXPECT_FLOAT_EQ(n.roomFilterMain, -10.0f);
    EXPECT_FLOAT_EQ(n.roomFilterHF, -1.0f);
    EXPECT_FLOAT_EQ(n.decayTime, 1.49f);
    EXPECT_EQ(n.reflectionsDelay, 7u);
    EXPECT_EQ(n.reverbDelay, 11);
    EXPECT_FLOAT_EQ(n.reflectionsGain, -26.02f);
    EXPECT_FLOAT_EQ(n.reverbGain, 2.0f);
    EXPECT_EQ(n.earlyDiffusion, 15);
    EXPECT_EQ(n.lowEQGain, 8);
    EXPECT_EQ(n.highEQGain, 8);
    EXPECT_FLOAT_EQ(n.roomFilterFreq, 5000.0f);
    EXPECT_FLOAT_EQ(n.wetDryMix, 100.0f);
    struct Case {
        int preset;
        int lowEQ, highEQ;
        float decay;
        unsigned reflections;
    } cases[] = {
        {2, 8, 4, 0.17f, 1},      // padded cell: HF ratio 0.1 is four steps down, 1 ms stays 1
        {9, 8, 8, 2.91f * 1.3f, 15}, // cave: a ratio above 1 lengthens the decay
        {18, 8, 6, 1.49f, 299},   // mountains: 0.3 s of reflections delay is capped below 300 ms
        {22, 8, 5, 2.81f, 14},    // sewer pipe
    };
    for (const Case& c : cases) {
        ASSERT_EQ(GetSoundReverbPreset(c.preset, &n), 0);
        EXPECT_EQ(n.lowEQGain, c.lowEQ) << c.preset;
        EXPECT_EQ(n.highEQGain, c.highEQ) << c.preset;
        EXPECT_FLOAT_EQ(n.decayTime, c.decay) << c.preset;
        EXPECT_EQ(n.reflectionsDelay, c.reflections) << c.preset;
    }
    EXPECT_EQ(GetSoundReverbPreset(-1, &n), -1);
    EXPECT_EQ(GetSoundReverbPreset(SOUND_REVERB_PRESET_COUNT, &n), -1);
}
