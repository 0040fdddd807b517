// The demo's game logic frame by frame, without a window: map lookups at
// the map's edges, the collision codes, walking, jumping on the edge of the
// jump bit, the ceiling bounce, the standing drift and the screen positions.
#include "DemoGame.h"

#include <gtest/gtest.h>

#include <math.h>

namespace {

class DemoGame : public ::testing::Test {
protected:
    void SetUp() override { ResetGame(); }
    void TearDown() override { MapData[0] = 0; }

    // Plays frames with the pad held until the player stands (or 300 frames).
    static void Settle(int pad = 0)
    {
        for (int i = 0; i < 300; ++i) {
            StepGame(pad);
            if (i > 2 && JumpFlag == 0) return;
        }
    }
};

TEST_F(DemoGame, MapTileAtTheMapsEdges)
{
    MapData[0] = 1; // row 0 is open; a wall at its corner shows where row 0 begins
    struct Case {
        float x, y;
        int tile;
    } cases[] = {
        {-31.9f, 40.0f, 1}, {-0.1f, 40.0f, 1}, {-32.0f, 40.0f, 0}, {-40.0f, 40.0f, 0},  // column 0 from -31.9
        {5.0f, -31.9f, 1},  {5.0f, -0.1f, 1},  {5.0f, -32.0f, 0},  {-0.5f, -0.5f, 1},   // row 0 from -31.9
        {639.9f, 40.0f, 1}, {640.0f, 40.0f, 0}, {40.0f, 479.9f, 1}, {40.0f, 480.0f, 0}, // right and bottom
        {320.0f, 240.0f, 0}, {100.0f, 460.0f, 1},
        {NAN, 40.0f, 0},    {1e30f, 40.0f, 0}, {-1e30f, 40.0f, 0}, {40.0f, INFINITY, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(GetMapTile(c.x, c.y), c.tile) << c.x << ", " << c.y;
}

TEST_F(DemoGame, ClipCodesAndStops)
{
    struct Case {
        float px, py, stepX, stepY;
        int code;
        float clippedX, clippedY;
    } cases[] = {
        {320, 440, 0, 10, 3, 0, 7},      // down onto row 14: one pixel above its top (447)
        {133, 162, 0, -5, 4, 0, -1},     // up into row 4: one pixel clear of its bottom (161)
        {600, 421, 10, 0, 1, 7, 0},      // right into column 19: last pixel before it (607)
        {40, 421, -10, 0, 2, -7, 0},     // left into column 0: one pixel clear (33)
        {5, 40, 0, 0, 4, 0, 0},          // no movement inside a wall
        {320, 240, 5, 5, 0, 5, 5},       // into empty tiles
        {-40, 100, -5, 0, 0, -5, 0},     // outside the map: no collision
        {320, -50, 0, 9, 0, 0, 9},       // above the map: no collision
        {600, 440, 10, 10, 3, 10, 7},    // vertical wins when both move
    };
    for (const Case& c : cases) {
        float stepX = c.stepX, stepY = c.stepY;
        EXPECT_EQ(ClipMoveAtPoint(c.px, c.py, &stepX, &stepY), c.code) << c.px << ", " << c.py;
        EXPECT_FLOAT_EQ(stepX, c.clippedX) << c.px << ", " << c.py;
        EXPECT_FLOAT_EQ(stepY, c.clippedY) << c.px << ", " << c.py;
    }
}

TEST_F(DemoGame, FirstFrameFromTheStart)
{
    StepGame(0);
    EXPECT_FLOAT_EQ(PlayerX, 320.0f);
    EXPECT_FLOAT_EQ(PlayerY, 240.3f);
    EXPECT_FLOAT_EQ(FallSpeed, 0.3f);
    EXPECT_EQ(JumpFlag, 1);
    const SCREEN_POINT player = PlayerScreenPosition();
    EXPECT_EQ(player.x, 305);
    EXPECT_EQ(player.y, 225);
    SCREEN_POINT walls[MAP_WIDTH * MAP_HEIGHT];
    int expected = 0;
    for (signed char tile : MapData) expected += tile == 1;
    ASSERT_EQ(ListWallPositions(walls), expected);
    // Row 1, column 0 is the first wall: x = 0 - 320 + 320, y = trunc(32 - 240.3 + 240).
    EXPECT_EQ(walls[0].x, 0);
    EXPECT_EQ(walls[0].y, 31);
    // The last is row 14, column 19.
    EXPECT_EQ(walls[expected - 1].x, 608);
    EXPECT_EQ(walls[expected - 1].y, 447);
}

TEST_F(DemoGame, FallsAndStandsOnTheFloorWithItsDrift)
{
    // From the start the player falls onto row 10, whose wall in column 9
    // lies under its left half (top edge at 320).
    Settle();
    EXPECT_EQ(JumpFlag, 0);
    EXPECT_FLOAT_EQ(PlayerX, 320.0f);
    // Standing: gravity drifts the player down by fractions until a probe
    // enters the floor and is pushed back; the ground test finds the floor throughout.
    float lowest = PlayerY, highest = PlayerY;
    for (int frame = 0; frame < 2000; ++frame) {
        StepGame(0);
        ASSERT_EQ(JumpFlag, 0) << frame;
        lowest = fminf(lowest, PlayerY);
        highest = fmaxf(highest, PlayerY);
    }
    EXPECT_GE(lowest + 15.0f, 319.0f);
    EXPECT_LT(highest + 15.0f, 320.0f); // never inside the floor's row
    EXPECT_GT(highest, lowest);         // it does drift
    EXPECT_EQ(PlayerScreenPosition().x, 305);
    EXPECT_EQ(PlayerScreenPosition().y, 225);
}

TEST_F(DemoGame, LeftAndRightTogetherDoNotMove)
{
    Settle();
    const float x = PlayerX;
    for (int frame = 0; frame < 20; ++frame) StepGame(PAD_LEFT | PAD_RIGHT);
    EXPECT_FLOAT_EQ(PlayerX, x);
    StepGame(PAD_LEFT);
    EXPECT_FLOAT_EQ(PlayerX, x - 5.0f);
}

TEST_F(DemoGame, HoldingRightScrollsFiveAFrameUntilTheWall)
{
    Settle();
    SCREEN_POINT walls[MAP_WIDTH * MAP_HEIGHT];
    ListWallPositions(walls);
    int lastWallX = walls[0].x;
    float lastX = PlayerX;
    int freeFrames = 0, blockedFrames = 0;
    for (int frame = 0; frame < 150; ++frame) {
        StepGame(PAD_RIGHT);
        ListWallPositions(walls);
        const float moved = PlayerX - lastX;
        // The walls move against the player, 5 a frame while nothing stops it.
        if (moved == 5.0f) {
            EXPECT_EQ(walls[0].x, lastWallX - 5) << frame;
            ++freeFrames;
        } else {
            EXPECT_LT(moved, 5.0f) << frame;
            EXPECT_GE(moved, 0.0f) << frame;
            ++blockedFrames;
        }
        lastWallX = walls[0].x;
        lastX = PlayerX;
    }
    EXPECT_GT(freeFrames, 20);
    EXPECT_GT(blockedFrames, 20);
    // It ends against a wall: the pixel right of a right corner is in one
    // (on the block of columns 13-15 at 432, or at column 19 at 592,
    // depending on the frame the walk began).
    EXPECT_TRUE(GetMapTile(PlayerX + 16.0f, PlayerY - 15.0f) == 1 || GetMapTile(PlayerX + 16.0f, PlayerY + 15.0f) == 1);
    EXPECT_FLOAT_EQ(PlayerX - 320.0f, static_cast<float>(-walls[0].x));
    EXPECT_EQ(JumpFlag, 0);
}

TEST_F(DemoGame, WalkFromTheFloorEndsAtTheRightWall)
{
    PlayerY = 432.0f; // standing on row 14
    for (int frame = 0; frame < 100; ++frame) StepGame(PAD_RIGHT);
    EXPECT_FLOAT_EQ(PlayerX, 592.0f); // the right corners on 607, before column 19
    SCREEN_POINT walls[MAP_WIDTH * MAP_HEIGHT];
    ListWallPositions(walls);
    EXPECT_EQ(walls[0].x, 320 - 592);
}

TEST_F(DemoGame, JumpOnlyOnTheFrameTheBitGoesDown)
{
    Settle();
    const float ground = PlayerY;
    StepGame(PAD_JUMP);
    EXPECT_EQ(JumpFlag, 1);
    EXPECT_FLOAT_EQ(FallSpeed, -9.0f + 0.3f);
    // Held through the flight and after landing: no second jump.
    float highest = PlayerY;
    int landedAt = -1;
    for (int frame = 0; frame < 200; ++frame) {
        StepGame(PAD_JUMP);
        highest = fminf(highest, PlayerY);
        if (JumpFlag == 0 && landedAt < 0) landedAt = frame;
    }
    ASSERT_GE(landedAt, 0);
    EXPECT_LT(highest, ground - 90.0f); // up to the ceiling of row 5
    EXPECT_EQ(JumpFlag, 0);
    EXPECT_NEAR(PlayerY, ground, 1.0f);
    // Released and pressed again: a new jump.
    StepGame(0);
    StepGame(PAD_JUMP);
    EXPECT_EQ(JumpFlag, 1);
    EXPECT_LT(FallSpeed, 0.0f);
}

TEST_F(DemoGame, CeilingReversesTheVerticalSpeed)
{
    // Under row 4 (walls in columns 3-6, bottom edge at 160), moving up.
    float x = 150.0f, y = 178.0f, speed = -8.0f;
    unsigned char jump = 1;
    EXPECT_EQ(MovePlayer(&x, &y, &speed, 0.0f, speed, 30.0f, &jump), 0);
    EXPECT_FLOAT_EQ(speed, 8.0f);        // turned, not stopped
    EXPECT_FLOAT_EQ(y - 15.0f, 161.0f);  // top one pixel clear of the ceiling
    EXPECT_EQ(jump, 1);
    // Landing on the floor stops the fall instead.
    x = 320.0f;
    y = 430.0f;
    speed = 6.0f;
    MovePlayer(&x, &y, &speed, 0.0f, speed, 30.0f, &jump);
    EXPECT_FLOAT_EQ(speed, 0.0f);
    EXPECT_FLOAT_EQ(y + 15.0f, 447.0f);
    EXPECT_EQ(jump, 0);
}

TEST_F(DemoGame, NoCollisionOutsideTheMap)
{
    // Above row 0 nothing stops the player: it falls freely into the map.
    PlayerX = 320.0f;
    PlayerY = -200.0f;
    FallSpeed = 0.0f;
    JumpFlag = 1;
    StepGame(0);
    EXPECT_FLOAT_EQ(PlayerY, -199.7f);
    // Beside the map (left of column 0) there is no wall to hit either way.
    float x = -100.0f, y = 100.0f, speed = 3.0f;
    unsigned char jump = 0;
    MovePlayer(&x, &y, &speed, -5.0f, speed, 30.0f, &jump);
    EXPECT_FLOAT_EQ(x, -105.0f);
    EXPECT_FLOAT_EQ(y, 103.0f);
    EXPECT_EQ(jump, 1);
    // Far away the positions stay defined.
    PlayerX = 1e30f;
    SCREEN_POINT walls[MAP_WIDTH * MAP_HEIGHT];
    ListWallPositions(walls);
    EXPECT_LT(walls[0].x, 0);
}

TEST_F(DemoGame, FramePeriodAcrossTheClocksWrap)
{
    struct Case {
        int now, last, passed;
    } cases[] = {{16, 0, 1},  {15, 0, 0},          {1000, 990, 0}, {1006, 990, 1},
                 {3, 0x7FFFFFF0, 1} /* 19 ms across the wrap */,    {0x7FFFFFFF, 0x7FFFFFF5, 0},
                 {-1, 100, 1} /* no clock: never held */,           {100, -1, 1}};
    for (const Case& c : cases) EXPECT_EQ(FramePeriodPassed(c.now, c.last), c.passed) << c.now << " " << c.last;
}

} // namespace
