// DemoGame: the demo's map, player step and collision (see DemoGame.h).
// Depends on nothing but the C++ library, so it builds for the host tests.
// Coordinates beyond the range of int count as outside the map.
#include "DemoGame.h"

const float WALK_SPEED = 5.0f;
const float JUMP_SPEED = -9.0f;
const float GRAVITY = 0.3f;

// clang-format off
signed char MapData[MAP_WIDTH * MAP_HEIGHT] = {
    0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,
    1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,1,
    1,0,0,1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,1,
    1,0,0,1,0,0,0,0,0,0,0,0,0,0,0,0,0,1,0,1,
    1,0,0,1,1,1,1,0,0,0,0,0,0,0,0,0,0,1,0,1,
    1,0,0,0,0,0,0,0,1,1,0,0,0,0,0,0,0,1,0,1,
    1,0,0,0,0,0,0,0,0,0,0,0,1,1,0,0,0,1,0,1,
    1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,1,0,1,
    1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,1,
    1,0,0,0,0,0,0,1,1,0,0,0,0,0,0,1,0,0,0,1,
    1,0,0,0,0,1,1,1,1,1,0,0,0,0,1,1,0,0,0,1,
    1,0,0,0,0,1,1,1,1,1,0,0,0,1,1,1,0,0,0,1,
    1,0,0,0,0,0,0,0,0,0,0,0,0,1,1,1,0,0,0,1,
    1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,1,
    1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,
};
// clang-format on

float PlayerX = 320.0f, PlayerY = 240.0f;
float FallSpeed = 0.0f;
unsigned char JumpFlag = 0;
int PrevPad = 0;
int PadEdge = 0;

// Truncates toward zero; 0 when the value has no int (NaN, out of range).
static int TruncateToInt(float value, int* out)
{
    if (!(value > -2147483648.0f && value < 2147483648.0f)) return 0;
    *out = static_cast<int>(value);
    return 1;
}

// Column and row of a point (truncation and division both toward zero); 0 outside the map.
static int MapCell(float px, float py, int* column, int* row)
{
    int x, y;
    if (!TruncateToInt(px, &x) || !TruncateToInt(py, &y)) return 0;
    *column = x / TILE_SIZE;
    *row = y / TILE_SIZE;
    return *column >= 0 && *column < MAP_WIDTH && *row >= 0 && *row < MAP_HEIGHT;
}

int GetMapTile(float px, float py)
{
    int column, row;
    if (!MapCell(px, py, &column, &row)) return 0;
    return MapData[row * MAP_WIDTH + column];
}

int ClipMoveAtPoint(float px, float py, float* stepX, float* stepY)
{
    const float probeX = px + *stepX;
    const float probeY = py + *stepY;
    int column, row;
    if (!MapCell(probeX, probeY, &column, &row) || MapData[row * MAP_WIDTH + column] != 1) return 0;
    if (*stepY > 0) {
        *stepY = static_cast<float>(row * TILE_SIZE) - py - 1.0f;
        return 3;
    }
    if (*stepY < 0) {
        *stepY = static_cast<float>((row + 1) * TILE_SIZE) - py + 1.0f;
        return 4;
    }
    if (*stepX > 0) {
        *stepX = static_cast<float>(column * TILE_SIZE) - px - 1.0f;
        return 1;
    }
    if (*stepX < 0) {
        *stepX = static_cast<float>((column + 1) * TILE_SIZE) - px + 1.0f;
        return 2;
    }
    return 4;
}

int MovePlayer(float* x, float* y, float* fallSpeed, float moveX, float moveY, float size, unsigned char* jumpFlag)
{
    const float h = size * 0.5f;
    float z = 0.0f;

    // Vertical first, each corner seeing moveY as the corners before left it.
    if (ClipMoveAtPoint(*x - h, *y + h, &z, &moveY) == 3) *fallSpeed = 0.0f;
    if (ClipMoveAtPoint(*x + h, *y + h, &z, &moveY) == 3) *fallSpeed = 0.0f;
    if (ClipMoveAtPoint(*x - h, *y - h, &z, &moveY) == 4) *fallSpeed = -*fallSpeed;
    if (ClipMoveAtPoint(*x + h, *y - h, &z, &moveY) == 4) *fallSpeed = -*fallSpeed;
    *y = *y + moveY;

    ClipMoveAtPoint(*x - h, *y + h, &moveX, &z);
    ClipMoveAtPoint(*x + h, *y + h, &moveX, &z);
    ClipMoveAtPoint(*x - h, *y - h, &moveX, &z);
    ClipMoveAtPoint(*x + h, *y - h, &moveX, &z);
    *x = *x + moveX;

    if (GetMapTile(*x - h, *y + h + 1.0f) != 0 || GetMapTile(*x + h, *y + h + 1.0f) != 0)
        *jumpFlag = 0;
    else
        *jumpFlag = 1;
    return 0;
}

void ResetGame()
{
    PlayerX = 320.0f;
    PlayerY = 240.0f;
    JumpFlag = 0;
    PrevPad = 0;
    PadEdge = 0;
    FallSpeed = 0.0f;
}

void StepGame(int pad)
{
    PadEdge = pad & ~PrevPad;
    PrevPad = pad;
    float moveX = 0.0f;
    if (pad & PAD_LEFT) moveX = -WALK_SPEED;
    if (pad & PAD_RIGHT) moveX = moveX + WALK_SPEED;
    if (JumpFlag == 0 && (PadEdge & PAD_JUMP)) {
        JumpFlag = 1;
        FallSpeed = JUMP_SPEED;
    }
    FallSpeed = FallSpeed + GRAVITY;
    MovePlayer(&PlayerX, &PlayerY, &FallSpeed, moveX, FallSpeed, static_cast<float>(PLAYER_SIZE), &JumpFlag);
}

int FramePeriodPassed(int now, int lastFrameTime)
{
    if (now == -1 || lastFrameTime == -1) return 1;
    // Modulo 2^31, so the wrap of the clock is one more millisecond.
    const unsigned elapsed = (static_cast<unsigned>(now) - static_cast<unsigned>(lastFrameTime)) & 0x7FFFFFFFu;
    return elapsed >= FRAME_PERIOD_MS;
}

// A screen coordinate truncated toward zero, pinned to int's range.
static int ScreenCoordinate(float value)
{
    int result;
    if (TruncateToInt(value, &result)) return result;
    return value > 0 ? 2147483647 : -2147483647 - 1;
}

int ListWallPositions(SCREEN_POINT out[MAP_WIDTH * MAP_HEIGHT])
{
    int count = 0;
    for (int r = 0; r < MAP_HEIGHT; ++r) {
        for (int c = 0; c < MAP_WIDTH; ++c) {
            if (MapData[r * MAP_WIDTH + c] != 1) continue;
            out[count].x = ScreenCoordinate(static_cast<float>(c * TILE_SIZE) - PlayerX + SCREEN_CENTER_X);
            out[count].y = ScreenCoordinate(static_cast<float>(r * TILE_SIZE) - PlayerY + SCREEN_CENTER_Y);
            ++count;
        }
    }
    return count;
}

SCREEN_POINT PlayerScreenPosition()
{
    const float h = PLAYER_SIZE * 0.5f;
    SCREEN_POINT point;
    point.x = ScreenCoordinate((PlayerX - h) - PlayerX + SCREEN_CENTER_X);
    point.y = ScreenCoordinate((PlayerY - h) - PlayerY + SCREEN_CENTER_Y);
    return point;
}
