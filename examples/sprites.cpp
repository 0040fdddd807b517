// sprites: graphs read from an archive, a scrolling tiled background, 2,000
// moving sprites in three blend modes, and the frame rate. Escape ends.
// The images come from "sprites.zra" beside the program, packed with zrpack
// from the folder "sprites": the same paths read the loose folder when the
// archive is not there.
#include <Zorvik.h>

#include <stdio.h>
#include <windows.h>

namespace {

const int WIDTH = 640, HEIGHT = 480, SPRITES = 2000;

struct Sprite {
    float x, y, dx, dy;
};

unsigned Next(unsigned& seed) { return seed = seed * 1664525u + 1013904223u; }

} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    Zorvik::ChangeWindowMode(1);
    Zorvik::SetLiveHandleReport(1);
    if (Zorvik::InitLibrary() == -1) return -1;
    const int tile = Zorvik::LoadImageToGraph("sprites\\tile.bmp");
    const int ball = Zorvik::LoadImageToGraph("sprites\\ball.bmp");
    const int star = Zorvik::LoadImageToGraph("sprites\\star.bmp");
    if (tile == -1 || ball == -1 || star == -1) {
        Zorvik::EndLibrary();
        return -1;
    }

    static Sprite sprites[SPRITES];
    unsigned seed = 12345;
    for (Sprite& s : sprites) {
        s.x = static_cast<float>(Next(seed) % (WIDTH - 16));
        s.y = static_cast<float>(Next(seed) % (HEIGHT - 16));
        s.dx = static_cast<float>(static_cast<int>(Next(seed) % 200) - 100) / 50.0f;
        s.dy = static_cast<float>(static_cast<int>(Next(seed) % 200) - 100) / 50.0f;
    }

    Zorvik::SelectDrawScreen(Zorvik::DRAWTARGET_BACK);
    int frame = 0, framesThisSecond = 0, second = Zorvik::GetMilliCount();
    char rate[32] = "FPS --";
    while (Zorvik::PumpMessages() == 0 && !Zorvik::IsKeyPressed(1 /* Escape */)) {
        Zorvik::ClearDrawArea();
        // The background scrolls one pixel a frame to the left and up.
        Zorvik::SetBlendState(Zorvik::BLEND_NONE, 0);
        const int scroll = frame % 32;
        for (int y = -scroll; y < HEIGHT; y += 32)
            for (int x = -scroll; x < WIDTH; x += 32) Zorvik::DrawGraphAt(x, y, tile, 0);

        // A third of the sprites opaque, a third half transparent, a third added.
        for (int i = 0; i < SPRITES; ++i) {
            Sprite& s = sprites[i];
            s.x += s.dx;
            s.y += s.dy;
            if (s.x < 0 || s.x > WIDTH - 16) s.dx = -s.dx;
            if (s.y < 0 || s.y > HEIGHT - 16) s.dy = -s.dy;
            const int kind = i % 3;
            Zorvik::SetBlendState(kind == 0 ? Zorvik::BLEND_NONE : kind == 1 ? Zorvik::BLEND_ALPHA : Zorvik::BLEND_ADD,
                                  kind == 1 ? 128 : 255);
            Zorvik::DrawGraphAtF(s.x, s.y, i % 2 ? star : ball, 1);
        }

        Zorvik::SetBlendState(Zorvik::BLEND_NONE, 0);
        ++framesThisSecond;
        const int now = Zorvik::GetMilliCount();
        if (now - second >= 1000) {
            snprintf(rate, sizeof(rate), "FPS %.1f", framesThisSecond * 1000.0 / (now - second));
            framesThisSecond = 0;
            second = now;
        }
        Zorvik::DrawFilledBox(0, 0, 120, 32, 0, 0, 0);
        Zorvik::DrawTextWithFont(8, 8, rate, 0xFFFFFF, Zorvik::DEFAULT_FONT);
        Zorvik::FlipScreen();
        ++frame;
    }
    Zorvik::DeleteGraph(tile);
    Zorvik::DeleteGraph(ball);
    Zorvik::DeleteGraph(star);
    Zorvik::EndLibrary();
    return 0;
}
