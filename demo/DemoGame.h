// DemoGame: the demo's game logic, apart from its window and drawing so that
// tests can run it frame by frame: the map, the player's state, the walk,
// jump and gravity step, the collision against the map, and the screen
// positions of what a frame shows. Single-precision floats throughout.
#ifndef DEMO_GAME_H
#define DEMO_GAME_H

enum {
    TILE_SIZE = 32,
    MAP_WIDTH = 20,
    MAP_HEIGHT = 15,
    SCREEN_CENTER_X = 320,
    SCREEN_CENTER_Y = 240,
    PLAYER_SIZE = 30,
    FRAME_PERIOD_MS = 16,
    PAD_LEFT = 0x2,  // PADBTN_LEFT
    PAD_RIGHT = 0x4, // PADBTN_RIGHT
    PAD_JUMP = 0x10  // PADBTN_1
};

extern const float WALK_SPEED;
extern const float JUMP_SPEED;
extern const float GRAVITY;

// 0 = empty, 1 = wall; row-major, 20 columns by 15 rows.
extern signed char MapData[MAP_WIDTH * MAP_HEIGHT];

extern float PlayerX, PlayerY; // centre of the player in map pixels
extern float FallSpeed;        // pixels per frame, positive downwards
extern unsigned char JumpFlag; // 0 standing (may jump), 1 in the air
extern int PrevPad;
extern int PadEdge;

// The map byte under a point, 0 outside the map.
int GetMapTile(float px, float py);
// Clips the movement of one corner point against the map; the collision code:
// 0 none, 1 right, 2 left, 3 down (landed), 4 up (ceiling) or no movement.
int ClipMoveAtPoint(float px, float py, float* stepX, float* stepY);
// Moves the player square against the map; always 0.
int MovePlayer(float* x, float* y, float* fallSpeed, float moveX, float moveY, float size,
               unsigned char* jumpFlag);

// The state at the start of the frame loop.
void ResetGame();
// One frame of play from the pad bits read this frame.
void StepGame(int pad);

// 1 once a frame period has passed from lastFrameTime to now on the 31-bit
// millisecond clock (also across its wrap); a clock that reports -1 does not
// hold the frame.
int FramePeriodPassed(int now, int lastFrameTime);

struct SCREEN_POINT {
    int x, y;
};
// Screen positions of the walls in drawing order; returns the count (at most 300).
int ListWallPositions(SCREEN_POINT out[MAP_WIDTH * MAP_HEIGHT]);
SCREEN_POINT PlayerScreenPosition();

#endif
