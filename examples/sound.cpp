// sound: a music track streamed from its file and looped, effects played on
// keys (Z on the left, X on the right, up and down arrows set their volume),
// a 3D sound circling the listener, and the levels drawn. Escape ends.
#include <Zorvik.h>

#include <math.h>
#include <stdio.h>
#include <windows.h>

namespace {

// DirectInput key codes.
enum { KEY_ESCAPE = 1, KEY_Z = 0x2C, KEY_X = 0x2D, KEY_UP = 0xC8, KEY_DOWN = 0xD0 };

// A bar of value in [low, high] at row y, with its label.
void DrawLevel(int y, const char* label, int value, int low, int high)
{
    const int width = 400 * (value - low) / (high - low);
    Zorvik::DrawTextWithFont(16, y, label, 0xFFFFFF, Zorvik::DEFAULT_FONT);
    Zorvik::DrawFilledBox(200, y, 600, y + 16, 40, 40, 60);
    Zorvik::DrawFilledBox(200, y, 200 + width, y + 16, 80, 200, 120);
}

} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    Zorvik::ChangeWindowMode(1);
    Zorvik::SetLiveHandleReport(1);
    if (Zorvik::InitLibrary() == -1) return -1;
    Zorvik::SetCreateSoundDataType(1); // the music streams from its file
    const int music = Zorvik::LoadSoundToHandle("music.ogg");
    Zorvik::SetCreateSoundDataType(0);
    const int left = Zorvik::LoadSoundToHandle("left.wav");
    const int right = Zorvik::LoadSoundToHandle("right.wav");
    Zorvik::SetCreate3DSoundFlag(1);
    const int orbit = Zorvik::LoadSoundToHandle("orbit.wav");
    Zorvik::SetCreate3DSoundFlag(0);
    Zorvik::SetSoundPan(left, -10000);
    Zorvik::SetSoundPan(right, 10000);
    Zorvik::SetSound3DRadius(orbit, 200.0f);
    Zorvik::PlaySoundHandle(music, Zorvik::PLAYMODE_REPEAT);
    Zorvik::PlaySoundHandle(orbit, Zorvik::PLAYMODE_REPEAT);

    int effectVolume = 0, lastPan = 0, zDown = 0, xDown = 0, frame = 0;
    Zorvik::SelectDrawScreen(Zorvik::DRAWTARGET_BACK);
    while (Zorvik::PumpMessages() == 0 && !Zorvik::IsKeyPressed(KEY_ESCAPE)) {
        // A key starts its effect once per press.
        const int z = Zorvik::IsKeyPressed(KEY_Z), x = Zorvik::IsKeyPressed(KEY_X);
        if (z && !zDown) Zorvik::PlaySoundHandle(left, Zorvik::PLAYMODE_BACKGROUND), lastPan = -10000;
        if (x && !xDown) Zorvik::PlaySoundHandle(right, Zorvik::PLAYMODE_BACKGROUND), lastPan = 10000;
        zDown = z;
        xDown = x;
        if (Zorvik::IsKeyPressed(KEY_UP) && effectVolume < 0) effectVolume += 50;
        if (Zorvik::IsKeyPressed(KEY_DOWN) && effectVolume > -5000) effectVolume -= 50;
        Zorvik::SetSoundVolume(left, effectVolume);
        Zorvik::SetSoundVolume(right, effectVolume);

        // Once round the listener in about four seconds, 100 units away.
        const float angle = static_cast<float>(frame) * 0.025f;
        const Zorvik::SOUND_VECTOR position = {100.0f * cosf(angle), 0.0f, 100.0f * sinf(angle)};
        Zorvik::SetSound3DPosition(orbit, position);

        Zorvik::ClearDrawArea();
        DrawLevel(24, "music", Zorvik::IsSoundPlaying(music) == 1 ? 0 : -10000, -10000, 0);
        DrawLevel(56, "effects", effectVolume, -5000, 0);
        DrawLevel(88, "last pan", lastPan, -10000, 10000);
        Zorvik::DrawTextWithFont(16, 440, "Z: left  X: right  Up/Down: volume  Esc: end", 0x808080,
                                 Zorvik::DEFAULT_FONT);
        // The listener at the centre of the lower half, seen from above; the sound circling it.
        const int cx = 320, cy = 290;
        Zorvik::DrawFilledBox(cx - 4, cy - 4, cx + 4, cy + 4, 255, 255, 255);
        const int sx = cx + static_cast<int>(position.x * 1.2f), sy = cy - static_cast<int>(position.z * 1.2f);
        Zorvik::DrawFilledBox(sx - 6, sy - 6, sx + 6, sy + 6, 255, 160, 40);
        Zorvik::FlipScreen();
        ++frame;
    }
    Zorvik::DeleteSoundHandle(music);
    Zorvik::DeleteSoundHandle(left);
    Zorvik::DeleteSoundHandle(right);
    Zorvik::DeleteSoundHandle(orbit);
    Zorvik::EndLibrary();
    return 0;
}
