// The demo's entry point and frame loop: windowed mode, start the library,
// load the player and wall images, then per frame pump messages, read the
// keys and pad, step the game (DemoGame) and draw the map around the player,
// until Escape or the window's close; end the library.
#include "DemoGame.h"

#include <Zorvik.h>

#include <windows.h>

using namespace Zorvik;

static int PlayerGraph = -1;
static int WallGraph = -1;
static int LastFrameTime = 0;

enum { KEY_ESCAPE = 1 };

// Busy wait, as the frame pacing is the demo's own; the clock's wrap and a
// missing clock cannot hold it (FramePeriodPassed).
static void WaitForFrame()
{
    while (!FramePeriodPassed(GetMilliCount(), LastFrameTime)) {
    }
    LastFrameTime = GetMilliCount();
}

static void DrawFrame()
{
    SCREEN_POINT walls[MAP_WIDTH * MAP_HEIGHT];
    const int count = ListWallPositions(walls);
    for (int i = 0; i < count; ++i) DrawGraphAt(walls[i].x, walls[i].y, WallGraph, 1);
    const SCREEN_POINT player = PlayerScreenPosition();
    DrawGraphAt(player.x, player.y, PlayerGraph, 1);
}

int RunGame()
{
    // A failed load leaves -1, which every draw refuses: the rest still shows.
    PlayerGraph = LoadImageToGraph("Player.bmp", 0);
    WallGraph = LoadImageToGraph("Wall.bmp", 0);
    SelectDrawScreen(DRAWTARGET_BACK);
    // Refused once the library runs; the frame wait paces the game instead.
    SetWaitForVSync(0);

    ResetGame();
    LastFrameTime = GetMilliCount();
    while (PumpMessages() == 0) {
        if (IsKeyPressed(KEY_ESCAPE) != 0) break;
        ClearDrawArea();
        WaitForFrame();
        StepGame(ReadPadState(INPUTSRC_PAD1_KEYS));
        DrawFrame();
        FlipScreen();
    }
    return 0;
}

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    ChangeWindowMode(1);
    if (InitLibrary() == -1) return -1;
    RunGame();
    EndLibrary();
    return 0;
}
