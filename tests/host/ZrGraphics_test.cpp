// Graph handles and 2D drawing against the recording hardware layer: piece
// division, draw pieces, creation, derived graphs, deletion, restore, the
// draw state and the vertices the draws send. Software mode draws into
// real MEMIMGs and is read back pixel by pixel.
#include "ZrGraphics.h"
#include "ZrHandle.h"
#include "ZrGraphicsRecording.h"
#include "ZrGraphicsScreen.h"
#include "ZrMemImg.h"
#include "ZrMemory.h"
#include "ZrMovie.h"
#include "ZrSavedScreen.h"

#include "BlendModel.h"
#include "TestSupport.h"

#include <Zorvik.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <math.h>
#include <string.h>

#include <vector>

using namespace Zorvik;

namespace {

// Checks how images become textures, draw pieces, vertices and pixels. The piece functions are
// called directly with hand-made TEXTURE_CAPS, while the GraphHost tests first call StartWith,
// which starts the graphics on a device or in software mode. On a device, Wrapped stores vertices
// and blend states before passing the call to the recorder, so a test can check both; in software
// mode ScreenPixel reads the finished screen. The vectors and the call record grow over a test, so
// they are cleared just before the action in question. TearDown ends the graphics and compares the
// allocation count with the one at the start.
TEXTURE_CAPS Caps(int max, int pow2 = 0, int conditional = 0, int square = 0)
{
    TEXTURE_CAPS caps;
    caps.MaxTextureSize = max;
    caps.Pow2Only = pow2;
    caps.NonPow2Conditional = conditional;
    caps.SquareOnly = square;
    return caps;
}

// Returns the sizes as a vector, so a case reads as one line. A result of 0 or less becomes an
// empty vector instead of a negative length.
std::vector<int> Divide(int size, int forcePow2, int max)
{
    int sizes[32];
    const TEXTURE_CAPS caps = Caps(max);
    const int n = DivideTextureSize(size, forcePow2, 0, &caps, sizes);
    return std::vector<int>(sizes, sizes + (n > 0 ? n : 0));
}

// Captures the vertices every draw sends, then records the call as usual.
std::vector<HW_VERTEX_2D> SentVertices;
std::vector<HW_BLEND_STATE> SentBlends;
// Installed by address, so it must outlive the graphics, and a test can change an entry while they
// run. StartWith copies the recording table into it anew, which undoes such a change for the next
// test.
GRAPHICS_HARDWARE Wrapped;

// The vertices are copied before the call goes on, since the pointer is the caller's. Draws are
// lists of triangles, so one rectangular piece adds 6 entries.
int CapturingDraw(HW_TEXTURE* texture, const HW_VERTEX_2D* v, int count)
{
    SentVertices.insert(SentVertices.end(), v, v + count);
    return GetRecordingGraphicsHardware()->DrawTriangles(texture, v, count);
}

int CapturingBlend(const HW_BLEND_STATE* state)
{
    SentBlends.push_back(*state);
    return GetRecordingGraphicsHardware()->SetBlend(state);
}

class GraphHost : public ::testing::Test {
protected:
    void StartWith(int hardware, int maxTexture = 4096, uint32_t textureCaps = 0)
    {
        allocBaseline = GetAllocCount();
        ResetRecordingGraphics();
        FakeAdapter.caps.maxTextureWidth = maxTexture;
        FakeAdapter.caps.maxTextureHeight = maxTexture;
        FakeAdapter.caps.textureCaps = textureCaps;
        if (!hardware) FakeAdapter.runtimeResult = HW_RUNTIME_MISSING;
        Wrapped = *GetRecordingGraphicsHardware();
        Wrapped.DrawTriangles = CapturingDraw;
        Wrapped.SetBlend = CapturingBlend;
        SentVertices.clear();
        SentBlends.clear();
        ASSERT_EQ(StartRecordedGraphics(&Wrapped, 32), 0);
        ASSERT_EQ(IsHardwareGraphics(), hardware);
        ASSERT_EQ(SelectDrawScreen(DRAWTARGET_BACK), 0);
    }
    void TearDown() override
    {
        EndGraphics();
        UninstallGraphModule();
        // Ending the graphics deletes every graph: nothing of theirs stays allocated.
        if (allocBaseline >= 0) EXPECT_EQ(GetAllocCount(), allocBaseline);
        SetGraphRestoreFunction(nullptr);
        SetMaxGraphTextureSize(0);
        GraphCreateParam.DrawValid = 0;
    }
    int allocBaseline = -1;
    // An XRGB8 image in the test pattern.
    static void Pattern(BaseImage* image, int w, int h)
    {
        ASSERT_EQ(CreateXRGB8Image(w, h, image), 0);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) SetImagePixel(image, x, y, (x * 7) & 255, (y * 5) & 255, (x + y) & 255, 255);
    }
    int MakeGraph(int w, int h)
    {
        BaseImage image;
        Pattern(&image, w, h);
        const int graph = CreateGraphFromBaseImage(&image, nullptr);
        ReleaseImage(&image);
        return graph;
    }
};

} // namespace

TEST(GraphPieces, DivideTextureSizeExamples)
{
    // At a limit of 256 the rest is cut into exact powers of two: 356 - 256 = 100 = 64 + 32 + 4.
    // At 2048 the rest of 3000, 952, is rounded up to one 1024 instead.
    EXPECT_EQ(Divide(356, 1, 256), (std::vector<int>{256, 64, 32, 4}));
    EXPECT_EQ(Divide(300, 1, 256), (std::vector<int>{256, 32, 8, 4}));
    EXPECT_EQ(Divide(1500, 1, 2048), (std::vector<int>{2048}));
    EXPECT_EQ(Divide(3000, 1, 2048), (std::vector<int>{2048, 1024}));
    EXPECT_EQ(Divide(1, 1, 256), (std::vector<int>{1}));
    EXPECT_EQ(Divide(256, 1, 256), (std::vector<int>{256}));
    EXPECT_EQ(Divide(257, 1, 256), (std::vector<int>{256, 1}));
    // Without forcing, a device that takes any size gets the size itself.
    EXPECT_EQ(Divide(640, 0, 4096), (std::vector<int>{640}));
    // Forcing a power of two takes the next one up, 1024, as a single texture, although 4096 would
    // leave room for the exact size.
    EXPECT_EQ(Divide(640, 1, 4096), (std::vector<int>{1024}));
}

TEST(GraphPieces, DevicesThatDemandPowersOfTwoGetThem)
{
    int sizes[32];
    const TEXTURE_CAPS pow2 = Caps(4096, 1);
    ASSERT_EQ(DivideTextureSize(640, 0, 0, &pow2, sizes), 1);
    EXPECT_EQ(sizes[0], 1024);
    // Pow2Only together with NonPow2Conditional means that other sizes are allowed under
    // conditions. Without forcing, such a device gets the exact 640, while the strict one above
    // gets 1024.
    const TEXTURE_CAPS conditional = Caps(4096, 1, 1);
    ASSERT_EQ(DivideTextureSize(640, 0, 0, &conditional, sizes), 1);
    EXPECT_EQ(sizes[0], 640);
}

TEST(GraphPieces, PiecesCoverTheImageRowByRow)
{
    const TEXTURE_CAPS caps = Caps(256);
    GRAPH_TEXPIECE pieces[16];
    ASSERT_EQ(BuildTexturePieces(300, 257, 1, 0, &caps, pieces, 16), 8);
    // Columns 256, 32, 8, 4 and rows 256, 1.
    const int xs[4] = {0, 256, 288, 296};
    const int ws[4] = {256, 32, 8, 4};
    for (int r = 0; r < 2; r++)
        for (int c = 0; c < 4; c++) {
            // Pieces lie row by row, so row r and column c are at r * 4 + c. The columns add up to
            // exactly 300 and the rows to 257, which is why the used size equals the texture size
            // throughout.
            const GRAPH_TEXPIECE& p = pieces[r * 4 + c];
            EXPECT_EQ(p.X, xs[c]);
            EXPECT_EQ(p.Y, r * 256);
            EXPECT_EQ(p.TexWidth, ws[c]);
            EXPECT_EQ(p.TexHeight, r == 0 ? 256 : 1);
            EXPECT_EQ(p.UsedWidth, ws[c]);
            EXPECT_EQ(p.UsedHeight, r == 0 ? 256 : 1);
        }
}

TEST(GraphPieces, SquareOnlyDevicesSplitWidePiecesAtTheEnd)
{
    const TEXTURE_CAPS caps = Caps(256, 1, 0, 1);
    GRAPH_TEXPIECE pieces[16];
    // 200 x 100 -> one 256 x 128 texture, split into two 128 squares side by side.
    ASSERT_EQ(BuildTexturePieces(200, 100, 1, 0, &caps, pieces, 16), 2);
    EXPECT_EQ(pieces[0].X, 0);
    EXPECT_EQ(pieces[0].TexWidth, 128);
    EXPECT_EQ(pieces[0].UsedWidth, 128);
    EXPECT_EQ(pieces[1].X, 128);
    // The second square starts at 128 and holds the remaining 200 - 128 = 72 columns. Its 128 rows
    // hold 100 rows of the image, like those of the first.
    EXPECT_EQ(pieces[1].UsedWidth, 72);
    EXPECT_EQ(pieces[1].UsedHeight, 100);
}

TEST(GraphPieces, DrawPieceOfADerivedRectangle)
{
    // The values are the piece's place in the image (256, 0), its used size 44 x 100 and its
    // texture size 64 x 128. The graph covers columns 200 to 279, so the two share 256 to 279: 24
    // columns, starting at 256 - 200 = 56 within the graph.
    GRAPH_TEXPIECE piece = {nullptr, 256, 0, 44, 100, 64, 128};
    GRAPH_DRAWPIECE draw;
    // A graph at (200, 10) of 80 x 50: the piece begins 56 pixels into it.
    FillDrawPiece(&draw, &piece, 200, 10, 80, 50);
    EXPECT_EQ(draw.DstX, 56);
    EXPECT_EQ(draw.SrcX, 0);
    EXPECT_EQ(draw.DstY, 0);
    EXPECT_EQ(draw.SrcY, 10);
    EXPECT_EQ(draw.Width, 24);
    EXPECT_EQ(draw.Height, 50);
    // The corners run top left, top right, bottom left, bottom right. Texture coordinates are
    // divided by the texture's size, not the used size, so u ends at 24 / 64 and v runs from 10 /
    // 128 to 60 / 128.
    EXPECT_FLOAT_EQ(draw.Vertex[0].x, 56);
    EXPECT_FLOAT_EQ(draw.Vertex[3].x, 80);
    EXPECT_FLOAT_EQ(draw.Vertex[3].y, 50);
    EXPECT_FLOAT_EQ(draw.Vertex[0].u, 0.0f);
    EXPECT_FLOAT_EQ(draw.Vertex[1].u, 24.0f / 64);
    EXPECT_FLOAT_EQ(draw.Vertex[0].v, 10.0f / 128);
    EXPECT_FLOAT_EQ(draw.Vertex[2].v, 60.0f / 128);
    // y <= H - x * H / W with W 80, H 50: (56, 0) is above, (80, 50) below.
    EXPECT_EQ(draw.Diagonal[0], 1);
    // Corner 1 is (80, 0), and 50 - 80 * 50 / 80 = 0, so it lies on the line itself, which counts
    // as above. For x = 56 the line is at 50 - 35 = 15, so corner 0 at y 0 is above and corner 2
    // at y 50 is below.
    EXPECT_EQ(draw.Diagonal[1], 1);
    EXPECT_EQ(draw.Diagonal[2], 0);
    EXPECT_EQ(draw.Diagonal[3], 0);
}

TEST(GraphPieces, TextureFormatRules)
{
    TEXFMT_DESC d = {};
    d.ColorBits = 32;
    EXPECT_EQ(ChooseTextureFormat(&d), TEXFMT_RGB32);
    d.AlphaChannel = 1;
    EXPECT_EQ(ChooseTextureFormat(&d), TEXFMT_ALPHA_RGB32);
    d.ColorBits = 16;
    EXPECT_EQ(ChooseTextureFormat(&d), TEXFMT_ALPHA_RGB16);
    d.AlphaChannel = 0;
    d.AlphaTest = 1;
    EXPECT_EQ(ChooseTextureFormat(&d), TEXFMT_ALPHATEST_RGB16);
    d = {};
    d.Drawable = 1;
    d.ColorBits = 32;
    EXPECT_EQ(ChooseTextureFormat(&d), TEXFMT_DRAW_RGB32);
    d.AlphaChannel = 1;
    EXPECT_EQ(ChooseTextureFormat(&d), TEXFMT_DRAW_ALPHA_RGB32);
    // Drawable and AlphaChannel are still set from the lines above: a block-compressed source type
    // is chosen ahead of both.
    d.SourceColorType = 3;
    EXPECT_EQ(ChooseTextureFormat(&d), TEXFMT_DXT3);
    d = {};
    d.ChannelCount = 2;
    d.FloatType = 1;
    // 64 bits over two float channels are 32 bits each. Without a channel count, 128 bits mean
    // four channels of 32.
    d.ColorBits = 64;
    EXPECT_EQ(ChooseTextureFormat(&d), TEXFMT_DRAW_TWO_F32);
    d.ChannelCount = 0;
    d.ColorBits = 128;
    EXPECT_EQ(ChooseTextureFormat(&d), TEXFMT_DRAW_ABGR_F32);
}

TEST_F(GraphHost, OrdinaryGraphIsAPowerOfTwoAndADrawableOneIsExact)
{
    StartWith(1);
    ClearRecordedCalls();
    const int ordinary = MakeGraph(640, 480);
    ASSERT_GE(ordinary, 0);
    ASSERT_EQ(CountRecordedCalls(REC_CREATE_TEXTURE), 1);
    const RECORDED_CALL& texture = RecordedCalls[FindRecordedCall(REC_CREATE_TEXTURE, 0)];
    // Each side of an ordinary graph is rounded up by itself: 640 to 1024 and 480 to 512. A
    // drawable graph below keeps 640 x 480.
    EXPECT_EQ(texture.args[0], 1024);
    EXPECT_EQ(texture.args[1], 512);
    EXPECT_EQ(texture.args[3], 0);

    ClearRecordedCalls();
    GraphCreateParam.DrawValid = 1;
    const int drawable = MakeGraph(640, 480);
    // Put back at once, since the flag acts on each graph made while it is set.
    GraphCreateParam.DrawValid = 0;
    ASSERT_GE(drawable, 0);
    ASSERT_EQ(CountRecordedCalls(REC_CREATE_TEXTURE), 1);
    const RECORDED_CALL& target = RecordedCalls[FindRecordedCall(REC_CREATE_TEXTURE, 0)];
    EXPECT_EQ(target.args[0], 640);
    EXPECT_EQ(target.args[1], 480);
    EXPECT_EQ(target.args[3], 1);
    EXPECT_EQ(SelectDrawScreen(drawable), 0);
    EXPECT_EQ(SelectDrawScreen(ordinary), -1);
}

TEST_F(GraphHost, ScreensAnswerTheirSize)
{
    StartWith(1);
    int w = 0, h = 0;
    EXPECT_EQ(QueryGraphSize(DRAWTARGET_BACK, &w, &h), 0);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    w = h = 0;
    // Either pointer may be null when the caller wants one side alone.
    EXPECT_EQ(QueryGraphSize(DRAWTARGET_FRONT, &w, nullptr), 0);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(QueryGraphSize(DRAWTARGET_FRONT, nullptr, &h), 0);
    EXPECT_EQ(h, 480);
    // This is 253, neither one of the screens' numbers nor a graph handle, so the query fails.
    EXPECT_EQ(QueryGraphSize(-3 + 0x100, &w, &h), -1);
}

TEST_F(GraphHost, LargeGraphIsSplitAndEveryPieceIsDrawn)
{
    StartWith(1);
    SetMaxGraphTextureSize(512);
    const int graph = MakeGraph(1500, 1000);
    ASSERT_GE(graph, 0);
    GraphData* g = GetGraphRecord(graph);
    // 1500 -> 512, 512, 512 (the last holds 476); 1000 -> 512, 512.
    ASSERT_EQ(g->Store->PieceCount, 6);
    ASSERT_EQ(g->DrawPieceCount, 6);
    SentVertices.clear();
    ASSERT_EQ(SetClipArea(0, 0, 640, 480), 0);
    ASSERT_EQ(DrawGraphAt(0, 0, graph, 0), 0);
    // Only the two pieces that reach into the 640 x 480 target are sent.
    EXPECT_EQ(SentVertices.size(), 2u * 6);
    SentVertices.clear();
    // The columns now begin at -600, -88 and 424, and the rows at -400 and 112. Columns two and
    // three reach the target in both rows, which makes four pieces.
    ASSERT_EQ(DrawGraphAt(-600, -400, graph, 0), 0);
    EXPECT_EQ(SentVertices.size(), 4u * 6); // the first column lies wholly left of the target
}

TEST_F(GraphHost, VerticesTakeTheHalfPixelOffsetAndAreClippedOnTheCpu)
{
    StartWith(1);
    const int graph = MakeGraph(64, 32); // one 64 x 32 texture
    SentVertices.clear();
    ASSERT_EQ(DrawGraphAt(0, 0, graph, 0), 0);
    ASSERT_EQ(SentVertices.size(), 6u);
    // Vertices sit half a pixel up and to the left, as Direct3D 9 needs for texels to fall exactly
    // on pixels. The right edge is 64 - 0.5 = 63.5. A draw at 0.5 below cancels the offset and
    // gives 0.
    EXPECT_FLOAT_EQ(SentVertices[0].x, -0.5f);
    EXPECT_FLOAT_EQ(SentVertices[0].y, -0.5f);
    EXPECT_FLOAT_EQ(SentVertices[3].x, 63.5f);
    EXPECT_FLOAT_EQ(SentVertices[0].z, 0.2f);
    EXPECT_EQ(SentVertices[0].diffuse, 0xFFFFFFFFu);

    SentVertices.clear();
    ASSERT_EQ(DrawGraphAtF(0.5f, 0.5f, graph, 0), 0);
    EXPECT_FLOAT_EQ(SentVertices[0].x, 0.0f);
    EXPECT_FLOAT_EQ(SentVertices[0].u, 0.0f);

    SentVertices.clear();
    // The left edge would be at -10.5. Cutting it at 0 has to move u by the same 10.5 texels, or
    // the picture would be squeezed rather than cut.
    ASSERT_EQ(DrawGraphAt(-10, 0, graph, 0), 0);
    ASSERT_EQ(SentVertices.size(), 6u);
    // Left vertices (0 and 2) moved to 0, 10.5 texels into the texture.
    EXPECT_FLOAT_EQ(SentVertices[0].x, 0.0f);
    EXPECT_FLOAT_EQ(SentVertices[2].x, 0.0f);
    EXPECT_NEAR(SentVertices[0].u * 64, 10.5f, 1e-4);
    EXPECT_NEAR(SentVertices[1].u * 64, 64.0f, 1e-4);

    SentVertices.clear();
    // Wholly outside the 640 wide target: no vertices are sent, and the call still counts as a
    // success.
    ASSERT_EQ(DrawGraphAt(700, 0, graph, 0), 0);
    EXPECT_TRUE(SentVertices.empty());
}

TEST_F(GraphHost, ClipAreaRulesAndEmptyAreas)
{
    StartWith(1);
    const int graph = MakeGraph(16, 16);
    // Corners given in reverse are swapped, and the next call shows that values outside the target
    // are cut to it: -50 becomes 0 and 9999 becomes 640 or 480.
    ASSERT_EQ(SetClipArea(200, 200, 100, 100), 0);
    EXPECT_EQ(GraphDrawState.AreaLeft, 100);
    EXPECT_EQ(GraphDrawState.AreaTop, 100);
    EXPECT_EQ(GraphDrawState.AreaRight, 200);
    EXPECT_EQ(GraphDrawState.AreaBottom, 200);
    ASSERT_EQ(SetClipArea(-50, 10, 9999, 9999), 0);
    EXPECT_EQ(GraphDrawState.AreaLeft, 0);
    EXPECT_EQ(GraphDrawState.AreaRight, 640);
    EXPECT_EQ(GraphDrawState.AreaBottom, 480);

    // Left equals right, so the area is empty. Draws then return 0 and send nothing, and they work
    // again once the area has a width.
    ASSERT_EQ(SetClipArea(100, 100, 100, 200), 0);
    SentVertices.clear();
    EXPECT_EQ(DrawGraphAt(100, 100, graph, 0), 0);
    EXPECT_EQ(DrawFilledBox(0, 0, 50, 50, 255, 0, 0), 0);
    EXPECT_TRUE(SentVertices.empty());
    ASSERT_EQ(SetClipArea(0, 0, 640, 480), 0);
    EXPECT_EQ(DrawGraphAt(100, 100, graph, 0), 0);
    EXPECT_EQ(SentVertices.size(), 6u);
}

TEST_F(GraphHost, BlendStateClampsAndPicksTheRows)
{
    StartWith(1);
    ASSERT_EQ(SetBlendState(BLEND_ALPHA, 300), 0);
    EXPECT_EQ(GraphDrawState.BlendParam, 255);
    ASSERT_EQ(SetBlendState(BLEND_ALPHA, -5), 0);
    EXPECT_EQ(GraphDrawState.BlendParam, 0);
    ASSERT_EQ(SetBrightRGB(300, -1, 128), 0);
    EXPECT_EQ(GraphDrawState.BrightR, 255);
    EXPECT_EQ(GraphDrawState.BrightG, 0);
    EXPECT_EQ(GraphDrawState.BrightB, 128);
    ASSERT_EQ(SetBrightRGB(255, 255, 255), 0);

    const int graph = MakeGraph(8, 8);
    struct Case {
        int mode, param;
        int source, dest, op;
        // The blend parameter travels in the alpha of the vertex colour: 128 gives 0x80FFFFFF and
        // 200 gives 0xC8FFFFFF.
        uint32_t diffuse;
    } cases[] = {
        {BLEND_NONE, 0, 2, 1, 1, 0xFFFFFFFF},      // row 0: blending off (factors unused)
        {BLEND_ALPHA, 128, 5, 6, 1, 0x80FFFFFF},   // SRCALPHA, INVSRCALPHA
        {BLEND_ADD, 200, 5, 2, 1, 0xC8FFFFFF},     // SRCALPHA, ONE
        {BLEND_SUB, 255, 5, 2, 3, 0xFFFFFFFF},     // row 16: REVSUBTRACT
        {BLEND_MUL, 255, 1, 3, 1, 0xFFFFFFFF},     // ZERO, SRCCOLOR
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        ASSERT_EQ(SetBlendState(c.mode, c.param), 0);
        // Cleared after SetBlendState, so the single state counted below is the one that the draw
        // itself sends.
        SentBlends.clear();
        SentVertices.clear();
        ASSERT_EQ(DrawGraphAt(0, 0, graph, 0), 0);
        ASSERT_EQ(SentBlends.size(), 1u);
        EXPECT_EQ(SentBlends[0].enable, c.mode != BLEND_NONE);
        if (c.mode != BLEND_NONE) {
            EXPECT_EQ(SentBlends[0].sourceFactor, c.source);
            EXPECT_EQ(SentBlends[0].destFactor, c.dest);
            EXPECT_EQ(SentBlends[0].operation, c.op);
        }
        EXPECT_EQ(SentVertices[0].diffuse, c.diffuse);
    }
}

// The three steps stay within 0 to 255 and give the same result as a subtraction. For a screen
// value of 120 and a source share of 39: inverted 135, plus 39 is 174, inverted again 81, which is
// 120 - 39.
TEST_F(GraphHost, SubtractionWithoutBlendOperationsIsEmulated)
{
    StartWith(1);
    FakeAdapter.caps.primitiveMiscCaps = 0;
    // The graphics are already running, so the value they hold is cleared along with the adapter's
    // own.
    GraphicsSystem.caps.blendOperation = 0;
    const int graph = MakeGraph(8, 8);
    ASSERT_EQ(SetBlendState(BLEND_SUB, 100), 0);
    SentBlends.clear();
    SentVertices.clear();
    ASSERT_EQ(DrawGraphAt(10, 10, graph, 0), 0);
    // Invert the rectangle, add the graph, invert again.
    ASSERT_EQ(SentBlends.size(), 3u);
    EXPECT_EQ(SentBlends[0].sourceFactor, 10); // INVDESTCOLOR
    EXPECT_EQ(SentBlends[0].destFactor, 1);
    EXPECT_EQ(SentBlends[1].sourceFactor, 5);
    EXPECT_EQ(SentBlends[1].destFactor, 2);
    EXPECT_EQ(SentBlends[2].sourceFactor, 10);
    ASSERT_EQ(SentVertices.size(), 18u);
    EXPECT_EQ(SentVertices[0].diffuse, 0xFFFFFFFFu);
    // The first 6 vertices are the plain white rectangle of the inversion. The graph's own follow
    // at index 6, with the parameter 100, 0x64, as their alpha.
    EXPECT_EQ(SentVertices[6].diffuse, 0x64FFFFFFu);
}

TEST_F(GraphHost, BadHandlesDrawNothing)
{
    StartWith(1);
    const int graph = MakeGraph(8, 8);
    const int soft = CreateHandle(HTYPE_MASK, -1) ; // another type (may be -1 when unregistered)
    SentVertices.clear();
    EXPECT_EQ(DrawGraphAt(0, 0, -1, 0), -1);
    // If no mask handle could be made, the graph's own handle is used with its type bits changed
    // to a sound. The rest of it still fits a live graph, so just the type check can refuse it.
    EXPECT_EQ(DrawGraphAt(0, 0, soft >= 0 ? soft : (graph & ~HANDLE_TYPE_MASK) | (HTYPE_SOUND << HANDLE_TYPE_SHIFT), 0), -1);
    ASSERT_EQ(DeleteGraph(graph), 0);
    // The handle was good a moment ago. Once its graph is deleted, each kind of draw refuses it,
    // and so does a second delete.
    EXPECT_EQ(DrawGraphAt(0, 0, graph, 0), -1);
    EXPECT_EQ(DrawGraphStretch(0, 0, 10, 10, graph, 0), -1);
    EXPECT_EQ(DrawGraphQuad(0, 0, 1, 0, 1, 1, 0, 1, graph, 0), -1);
    EXPECT_EQ(DeleteGraph(graph), -1);
    EXPECT_TRUE(SentVertices.empty());
    if (soft >= 0) DeleteHandle(soft);
}

TEST_F(GraphHost, DerivedGraphsAreCutAndKeepTheStore)
{
    StartWith(1);
    const int source = MakeGraph(100, 50);
    // The rectangle is cut to the 100 x 50 source: from (60, 20) there are 40 columns and 30 rows
    // left. A start at the right edge or at a negative place is refused instead of cut.
    const int derived = DeriveGraph(60, 20, 100, 100, source);
    ASSERT_GE(derived, 0);
    int w = 0, h = 0;
    ASSERT_EQ(QueryGraphSize(derived, &w, &h), 0);
    EXPECT_EQ(w, 40);
    EXPECT_EQ(h, 30);
    EXPECT_EQ(DeriveGraph(100, 0, 10, 10, source), -1);
    EXPECT_EQ(DeriveGraph(-1, 0, 10, 10, source), -1);

    GraphData* d = GetGraphRecord(derived);
    EXPECT_EQ(d->StoreX, 60);
    // Source and derived graph share one store, and each holds a reference. The texture is
    // therefore released with the second delete, whichever graph goes first.
    EXPECT_EQ(d->Store->RefCount, 2);
    // The derived graph has no texture of its own, so its coordinates begin at column 60 of the
    // source's, whose width of 100 was rounded up to 128.
    EXPECT_FLOAT_EQ(d->DrawPieces[0].Vertex[0].u, 60.0f / 128);

    ClearRecordedCalls();
    ASSERT_EQ(DeleteGraph(source), 0);
    EXPECT_EQ(CountRecordedCalls(REC_RELEASE_TEXTURE), 0);
    SentVertices.clear();
    EXPECT_EQ(DrawGraphAt(0, 0, derived, 0), 0);
    EXPECT_EQ(SentVertices.size(), 6u);
    ASSERT_EQ(DeleteGraph(derived), 0);
    EXPECT_EQ(CountRecordedCalls(REC_RELEASE_TEXTURE), 1);
}

// A rectangle of a graph is drawn without a handle of its own: with the graph
// table full it still draws, over as many texture pieces as it covers.
TEST_F(GraphHost, RectDrawsNeedNoFreeHandle)
{
    StartWith(1);
    SetMaxGraphTextureSize(512);
    const int graph = MakeGraph(1500, 1000); // pieces 512, 512, 476 across; 512, 488 down
    ASSERT_GE(graph, 0);
    std::vector<int> fillers;
    for (int handle; (handle = CreateHandle(HTYPE_GRAPH, -1)) != -1;) fillers.push_back(handle);
    ASSERT_EQ(SetClipArea(0, 0, 640, 480), 0);
    struct Case {
        int srcX, srcY, width, height, mirror;
        size_t quads;                  // pieces the rectangle's parts cover
        float left, top, right, bottom; // the quads' extent on the screen, half-pixel offset included
    };
    const Case cases[] = {
        {500, 400, 100, 200, 0, 4, 9.5f, 19.5f, 109.5f, 219.5f},
        {500, 400, 100, 200, 1, 4, 9.5f, 19.5f, 109.5f, 219.5f},
        // Six pieces, more than a view holds: drawn in two halves of four
        // pieces each, the middle column cut between them.
        {400, 400, 630, 200, 0, 8, 9.5f, 19.5f, 639.5f, 219.5f},
    };
    for (const Case& c : cases) {
        SentVertices.clear();
        ASSERT_EQ(DrawGraphRect(10, 20, c.srcX, c.srcY, c.width, c.height, graph, 0, c.mirror), 0) << c.srcX;
        EXPECT_EQ(SentVertices.size(), c.quads * 6) << c.srcX;
        float l = 1e9f, t = 1e9f, r = -1e9f, b = -1e9f;
        for (const HW_VERTEX_2D& v : SentVertices) {
            l = std::min(l, v.x), t = std::min(t, v.y), r = std::max(r, v.x), b = std::max(b, v.y);
        }
        EXPECT_FLOAT_EQ(l, c.left);
        EXPECT_FLOAT_EQ(t, c.top);
        EXPECT_FLOAT_EQ(r, c.right);
        EXPECT_FLOAT_EQ(b, c.bottom);
    }
    // The mirrored rectangle's left edge shows the source's right column.
    SentVertices.clear();
    ASSERT_EQ(DrawGraphRect(10, 20, 0, 0, 100, 100, graph, 0, 1), 0);
    ASSERT_EQ(SentVertices.size(), 6u);
    for (const HW_VERTEX_2D& v : SentVertices)
        if (v.x < 50) EXPECT_NEAR(v.u, 100.0f / 512, 1e-6f);
    EXPECT_EQ(DrawGraphRect(10, 20, 1500, 0, 10, 10, graph, 0, 0), -1);
    for (int handle : fillers) DeleteHandle(handle);
}

// On a 16-bit screen an opaque image keeps all of green's six bits: only an
// image that holds the transparent colour gives a bit to the key's alpha.
TEST_F(GraphHost, SixteenBitGraphsTakeAlphaOnlyForTheKey)
{
    StartWith(1);
    GraphicsSystem.settings.colorBits = 16;
    struct Case {
        const char* name;
        int keyPixel;
        int wanted;
    };
    for (const Case& c : {Case{"opaque", 0, ZR_FMT_R5G6B5}, Case{"keyed", 1, ZR_FMT_A1R5G5B5}}) {
        BaseImage image;
        ASSERT_EQ(CreateXRGB8Image(8, 8, &image), 0);
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 8; x++) SetImagePixel(&image, x, y, 10 + x, 20 + y, 30, 255);
        if (c.keyPixel) SetImagePixel(&image, 5, 6, 0, 0, 0, 255); // black, the default key
        const int graph = CreateGraphFromBaseImage(&image, nullptr);
        ReleaseImage(&image);
        ASSERT_GE(graph, 0) << c.name;
        const GraphData* g = GetGraphRecord(graph);
        EXPECT_EQ(GraphicsSystem.texFormats.formats[g->Store->FormatIndex], c.wanted) << c.name;
        DeleteGraph(graph);
    }
}

TEST_F(GraphHost, DeletingTheDrawTargetSelectsTheFrontScreen)
{
    StartWith(1);
    GraphCreateParam.DrawValid = 1;
    const int target = MakeGraph(64, 64);
    GraphCreateParam.DrawValid = 0;
    ASSERT_EQ(SelectDrawScreen(target), 0);
    EXPECT_EQ(GraphDrawState.TargetWidth, 64);
    ASSERT_EQ(DeleteGraph(target), 0);
    // The target must not go on naming a deleted graph. The size changes with it, from 64 back to
    // the screen's 640.
    EXPECT_EQ(GraphDrawState.Target[0], DRAWTARGET_FRONT);
    EXPECT_EQ(GraphDrawState.TargetWidth, 640);
}

TEST_F(GraphHost, DeviceResetRestoresFromBaseImages)
{
    StartWith(1);
    const int graph = MakeGraph(32, 16);
    const int derived = DeriveGraph(8, 4, 8, 8, graph);
    ASSERT_GE(derived, 0);
    ClearRecordedCalls();
    ASSERT_EQ(ResetGraphicsDevice(0, 640, 480, 32, 0), 0);
    // Textures released, made again, and both graphs refilled from the copy.
    EXPECT_EQ(CountRecordedCalls(REC_RELEASE_TEXTURE), 1);
    EXPECT_EQ(CountRecordedCalls(REC_CREATE_TEXTURE), 1);
    ASSERT_EQ(CountRecordedCalls(REC_TRANSFER), 2);
    const RECORDED_CALL& whole = RecordedCalls[FindRecordedCall(REC_TRANSFER, 0)];
    EXPECT_EQ(whole.args[0], 32);
    EXPECT_EQ(whole.args[1], 16);
    // Searching from the index after the first transfer finds the second one.
    const RECORDED_CALL& part = RecordedCalls[FindRecordedCall(REC_TRANSFER, FindRecordedCall(REC_TRANSFER, 0) + 1)];
    EXPECT_EQ(part.args[0], 8);
    EXPECT_EQ(part.args[2], 8);
    EXPECT_EQ(part.args[3], 4);
}

int ProgramRestoreCalls = 0;
int CountingRestore() { return ++ProgramRestoreCalls, 0; }

// The reset's own steps run whichever restore routine is installed: the
// system graphs go before it, and a paused movie's graph takes its frame again.
TEST_F(GraphHost, ResetStepsRunAroundAProgramsRestoreRoutine)
{
    StartWith(1);
    ASSERT_EQ(InitMovieHandleType(), 0);
    const int system = MakeGraph(8, 8);
    GetGraphRecord(system)->SystemGraph = 1;
    const int shown = MakeGraph(4, 2);
    const int movie = CreateHandle(HTYPE_MOVIE, -1);
    ASSERT_GE(movie, 0);
    BaseImage frame;
    ASSERT_EQ(CreateXRGB8Image(4, 2, &frame), 0);
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 4; x++) SetImagePixel(&frame, x, y, 0x12, 0x34, 0x56, 255);
    MovieData* m = GetMovieRecord(movie);
    m->CurrentFrameImage = &frame; // paused: no new frame comes by itself
    GetGraphRecord(shown)->MovieHandle = movie;

    ProgramRestoreCalls = 0;
    SetGraphRestoreFunction(CountingRestore);
    ClearRecordedCalls();
    ASSERT_EQ(ResetGraphicsDevice(0, 640, 480, 32, 0), 0);
    EXPECT_EQ(ProgramRestoreCalls, 1);
    EXPECT_EQ(GetGraphRecord(system), nullptr);
    ASSERT_EQ(CountRecordedCalls(REC_TRANSFER), 1);
    const RECORDED_CALL& refill = RecordedCalls[FindRecordedCall(REC_TRANSFER, 0)];
    EXPECT_EQ(refill.args[0], 4);
    EXPECT_EQ(refill.args[1], 2);
    EXPECT_EQ(static_cast<uint32_t>(refill.args[5]) & 0xFFFFFF, 0x123456u);

    GetGraphRecord(shown)->MovieHandle = -1;
    m->CurrentFrameImage = nullptr;
    DeleteHandle(movie);
    ReleaseImage(&frame);
    TerminateMovieHandleType();
}

// A mode the device cannot be rebuilt in is given up for the previous one:
// the call fails, and the device keeps working instead of staying lost.
TEST_F(GraphHost, RefusedModeFallsBackToThePreviousOne)
{
    StartWith(1);
    const int made = CountRecordedCalls(REC_CREATE_DEVICE);
    // Every attempt of the new mode fails; the next device is made.
    for (int i = 0; i < 4; i++) FakeAdapter.deviceResults[made + i] = -1;
    FakeAdapter.deviceResultCount = made + 4;
    EXPECT_EQ(ChangeScreenMode(800, 600, 32, 0, 0), -1);
    int w = 0, h = 0, bits = 0;
    GetScreenSize(&w, &h, &bits);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    SentVertices.clear();
    EXPECT_EQ(DrawFilledBox(0, 0, 10, 10, 255, 0, 0), 0);
    EXPECT_FALSE(SentVertices.empty());
    EXPECT_EQ(CountRecordedCalls(REC_CREATE_DEVICE), made + 5);
}

// ---- Software mode ------------------------------------------------------------------



namespace {

// Reads one pixel of the software draw screen as 0 to 255 channels. The screen holds 2 or 4 bytes
// a pixel, so the raw value is read in that width and decoded by the screen's own format. It needs
// software mode and a place inside the screen.
void ScreenPixel(int x, int y, int* r, int* g, int* b)
{
    MEMIMG* screen = GetSoftwareDrawScreen();
    ASSERT_NE(screen, nullptr);
    const uint8_t* row = GetMemImgRow(screen, y);
    uint32_t v = screen->store->pixelBytes == 2 ? reinterpret_cast<const uint16_t*>(row)[x]
                                               : reinterpret_cast<const uint32_t*>(row)[x];
    int a;
    DecodeColor(screen->store->format, v, r, g, b, &a);
}

} // namespace

namespace {

// An 8 x 8 image of DXT1 or DXT5 blocks, every texel red; DXT5 with alpha 0x80.
void MakeRedBlocks(int kind, BaseImage* image)
{
    memset(image, 0, sizeof(*image));
    MakeARGB8Format(&image->Format);
    image->Format.FormatKind = static_cast<uint8_t>(kind);
    // A block covers 4 x 4 texels. 8 bytes for 16 texels make 4 bits each for DXT1, and 16 bytes
    // make 8 for DXT5.
    image->Format.BitsPerPixel = kind == FORMATKIND_DXT1 ? 4 : 8;
    image->Width = image->Height = 8;
    const int blockBytes = kind == FORMATKIND_DXT1 ? 8 : 16;
    // 8 x 8 texels are four blocks. Zeroed memory matters here: colour 1 and the index bits are
    // left at 0, so each texel picks colour 0. The memory belongs to the image from then on and
    // goes with ReleaseImage.
    uint8_t* blocks = static_cast<uint8_t*>(ZR_ALLOC_ZERO(4 * blockBytes));
    for (int i = 0; i < 4; i++) {
        uint8_t* b = blocks + i * blockBytes;
        if (kind == FORMATKIND_DXT5) {
            b[0] = b[1] = 0x80; // both alpha end points: every index gives 0x80
            b += 8;
        }
        // Stored low byte first, so 0x00, 0xF8 reads as 0xF800.
        b[0] = 0x00; // colour 0 = 0xF800 (red) > colour 1 = 0: four-colour block, indices 0
        b[1] = 0xF8;
    }
    image->Pixels = blocks;
}

} // namespace

// Block data at the default settings (transparent colour on): copied as
// blocks into a block texture, decoded for a texture of a plain format, and
// decoded for a software graph.
TEST_F(GraphHost, BlockImagesReachEveryKindOfStore)
{
    struct Case {
        int hardware;
        int kind;
        int fallbackFormat; // 0: the adapter has the block format
        // The first four uploaded bytes as a little-endian number. DXT1 starts 00 F8 00 00, DXT5
        // starts 80 80 00 00. Opaque red in A1R5G5B5 is 0x8000 + (31 << 10) = 0xFC00.
        uint32_t firstValue;
    };
    const Case cases[] = {
        {1, FORMATKIND_DXT1, 0, 0x0000F800u},              // the block's first bytes as they are
        {1, FORMATKIND_DXT5, 0, 0x00008080u},
        {1, FORMATKIND_DXT1, ZR_FMT_A1R5G5B5, 0xFC00u},     // decoded: opaque red
        {1, FORMATKIND_DXT5, ZR_FMT_A8R8G8B8, 0x80FF0000u}, // decoded: red, alpha 0x80
        {0, FORMATKIND_DXT1, 0, 0},
    };
    for (const Case& c : cases) {
        StartWith(c.hardware);
        // Changed after the start, which fills this table, to act as an adapter without the block
        // format. The loader must then decode the blocks to the format put here.
        if (c.fallbackFormat != 0) GraphicsSystem.texFormats.formats[TEXFMT_DXT1 + c.kind - 1] = c.fallbackFormat;
        BaseImage image;
        MakeRedBlocks(c.kind, &image);
        ClearRecordedCalls();
        const int graph = CreateGraphFromBaseImage(&image, nullptr);
        ReleaseImage(&image);
        ASSERT_GE(graph, 0) << c.kind << " " << c.fallbackFormat;
        if (c.hardware) {
            ASSERT_EQ(CountRecordedCalls(REC_TRANSFER), 1);
            EXPECT_EQ(static_cast<uint32_t>(RecordedCalls[FindRecordedCall(REC_TRANSFER, 0)].args[5]), c.firstValue)
                << c.kind << " " << c.fallbackFormat;
        } else {
            // Blue differs from the blocks' red in both channels checked, so the pixel shows that
            // the graph was drawn even with transparency on.
            ASSERT_EQ(SetBackgroundColor(0, 0, 255), 0);
            ASSERT_EQ(ClearDrawArea(), 0);
            ASSERT_EQ(DrawGraphAt(3, 4, graph, 1), 0);
            int r, g, b;
            ScreenPixel(3, 4, &r, &g, &b);
            EXPECT_EQ(r, 255);
            EXPECT_EQ(b, 0);
        }
        EndGraphics();
        UninstallGraphModule();
    }
}

// A full mip chain is filled level by level from the level above, and a
// cube map's six faces each from their own part of the image.
TEST_F(GraphHost, MipLevelsAndCubeFacesAreFilled)
{
    StartWith(1);
    // -1 asks for the full chain, down to 1 x 1.
    GraphCreateParam.MipMapCount = -1;
    const int mipped = MakeGraph(16, 8);
    GraphCreateParam.MipMapCount = 0;
    ASSERT_GE(mipped, 0);
    std::vector<const RECORDED_CALL*> transfers;
    for (int i = FindRecordedCall(REC_TRANSFER, 0); i >= 0; i = FindRecordedCall(REC_TRANSFER, i + 1))
        transfers.push_back(&RecordedCalls[i]);
    ASSERT_EQ(transfers.size(), 5u); // 16x8, 8x4, 4x2, 2x1, 1x1
    for (int level = 0; level < 5; level++) {
        EXPECT_EQ(transfers[level]->args[4], level);
        EXPECT_EQ(transfers[level]->args[0], 16 >> level);
        // 8 >> level gives 8, 4, 2 for the first three levels; after that the height stays at 1
        // while the width goes on halving.
        EXPECT_EQ(transfers[level]->args[1], level < 3 ? 8 >> level : 1);
    }
    // Level 1's first texel: the 2 x 2 box of the pattern's (0..1, 0..1).
    const uint32_t first = static_cast<uint32_t>(transfers[1]->args[5]);
    EXPECT_EQ((first >> 16) & 0xFF, (0u + 7 + 0 + 7) / 4);
    EXPECT_EQ((first >> 8) & 0xFF, (0u + 0 + 5 + 5) / 4);

    BaseImage cube;
    ASSERT_EQ(CreateXRGB8Image(8, 8 * 6, &cube), 0);
    for (int face = 0; face < 6; face++) FillImageRect(&cube, 0, face * 8, 8, 8, face * 40, 0, 0, 255);
    // The image is made as one 8 x 48 strip and then described as six faces of 8 x 8 lying one
    // below another. The true height is put back before the release, so that the image is freed as
    // it was created.
    cube.Height = 8;
    cube.FaceCount = 6;
    ClearRecordedCalls();
    const int graph = CreateGraphFromBaseImage(&cube, nullptr);
    cube.Height = 48;
    ReleaseImage(&cube);
    ASSERT_GE(graph, 0);
    ASSERT_EQ(CountRecordedCalls(REC_TRANSFER), 6);
    int face = 0;
    for (int i = FindRecordedCall(REC_TRANSFER, 0); i >= 0; i = FindRecordedCall(REC_TRANSFER, i + 1), face++) {
        // The recorded number is face * 16 plus the mip level, which is 0 here.
        EXPECT_EQ(RecordedCalls[i].args[4], face * 16);
        EXPECT_EQ((static_cast<uint32_t>(RecordedCalls[i].args[5]) >> 16) & 0xFF, static_cast<uint32_t>(face * 40));
    }
}

// A mode change and a forced reset while a graph is the draw target: the
// device ends on the graph with the stored clip area, and a new device is
// first cleared to the background colour.
TEST_F(GraphHost, ModeChangeAndResetKeepTheGraphTargetAndItsClip)
{
    StartWith(1);
    GraphCreateParam.DrawValid = 1;
    const int target = MakeGraph(64, 48);
    GraphCreateParam.DrawValid = 0;
    ASSERT_GE(target, 0);
    ASSERT_EQ(SelectDrawScreen(target), 0);
    ASSERT_EQ(SetClipArea(5, 6, 20, 30), 0);
    ASSERT_EQ(SetBackgroundColor(10, 20, 30), 0);
    // The second round resets to the size the first one set. ChangeScreenMode would find nothing
    // to change there, so the forced reset is needed to rebuild the device again.
    for (int modeChange = 1; modeChange >= 0; modeChange--) {
        ClearRecordedCalls();
        if (modeChange)
            ASSERT_EQ(ChangeScreenMode(800, 600, -1, 0, -1), 0);
        else
            ASSERT_EQ(ResetGraphicsDevice(0, 800, 600, 32, 0), 0);
        EXPECT_EQ(FakeAdapter.lastDeviceBackground, 0x0A141Eu);
        // A rebuild may set targets and areas several times on its way. Just the last of each
        // tells how the device is left for the next draw.
        int lastTarget = -1, lastArea = -1;
        for (int i = 0; i < RecordedCallCount && i < RECORDING_MAX_CALLS; i++) {
            if (RecordedCalls[i].op == REC_SET_TARGET && RecordedCalls[i].args[0] == 0) lastTarget = i;
            if (RecordedCalls[i].op == REC_SET_VIEWPORT) lastArea = i;
        }
        ASSERT_GE(lastTarget, 0);
        ASSERT_GE(lastArea, 0);
        EXPECT_EQ(RecordedCalls[lastTarget].args[1], 1) << "mode change " << modeChange; // the graph's texture
        const int* area = RecordedCalls[lastArea].args;
        EXPECT_EQ(std::vector<int>(area, area + 4), (std::vector<int>{5, 6, 20, 30})) << "mode change " << modeChange;
        EXPECT_EQ(GraphDrawState.Target[0], target);
    }
}

TEST_F(GraphHost, SoftwareDrawLandsOnTheSamePixels)
{
    StartWith(0);
    const int graph = MakeGraph(20, 10);
    ASSERT_GE(graph, 0);
    ASSERT_EQ(SetBackgroundColor(0, 0, 0), 0);
    ASSERT_EQ(ClearDrawArea(), 0);
    ASSERT_EQ(DrawGraphAt(5, 7, graph, 0), 0);
    // Software drawing goes to whole pixels: 40.75 lands on column 41 and 7.25 on row 7, so the
    // second copy covers columns 41 to 60.
    ASSERT_EQ(DrawGraphAtF(40.75f, 7.25f, graph, 0), 0);
    // A 16-bit screen keeps 5 bits of red and blue, steps of 8, so a channel read back can be up
    // to 8 away. A 32-bit screen must match exactly.
    const int tol = GetGraphScreenBits() == 16 ? 8 : 0;
    for (int y = 0; y < 20; y++)
        for (int x = 0; x < 70; x++) {
            int r, g, b;
            ScreenPixel(x, y, &r, &g, &b);
            int er = 0, eg = 0, eb = 0;
            if (x >= 5 && x < 25 && y >= 7 && y < 17) {
                er = ((x - 5) * 7) & 255, eg = ((y - 7) * 5) & 255, eb = (x - 5 + y - 7) & 255;
            } else if (x >= 41 && x < 61 && y >= 7 && y < 17) {
                er = ((x - 41) * 7) & 255, eg = ((y - 7) * 5) & 255, eb = (x - 41 + y - 7) & 255;
            }
            ASSERT_NEAR(r, er, tol) << x << "," << y;
            ASSERT_NEAR(g, eg, tol) << x << "," << y;
            ASSERT_NEAR(b, eb, tol) << x << "," << y;
        }
}

TEST_F(GraphHost, SoftwareBlendModesFollowTheirFormulas)
{
    StartWith(0);
    BaseImage image;
    ASSERT_EQ(CreateXRGB8Image(4, 4, &image), 0);
    FillImage(&image, 200, 100, 50, 255);
    const int graph = CreateGraphFromBaseImage(&image, nullptr);
    ReleaseImage(&image);
    ASSERT_GE(graph, 0);
    const int bg[3] = {40, 120, 240};
    const int src[3] = {200, 100, 50};
    struct Case {
        int mode, param;
    } cases[] = {{BLEND_NONE, 0}, {BLEND_ALPHA, 128}, {BLEND_ADD, 100}, {BLEND_SUB, 200}, {BLEND_MUL, 255}};
    const int tol = GetGraphScreenBits() == 16 ? 8 : 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        ASSERT_EQ(SetBlendState(BLEND_NONE, 0), 0);
        ASSERT_EQ(SetBackgroundColor(bg[0], bg[1], bg[2]), 0);
        ASSERT_EQ(ClearDrawArea(), 0);
        ASSERT_EQ(SetBlendState(c.mode, c.param), 0);
        ASSERT_EQ(DrawGraphAt(10, 10, graph, 0), 0);
        int rgb[3];
        ScreenPixel(11, 11, &rgb[0], &rgb[1], &rgb[2]);
        int d[3];
        ScreenPixel(0, 0, &d[0], &d[1], &d[2]); // the background as the screen holds it
        for (int i = 0; i < 3; i++) EXPECT_NEAR(rgb[i], ZorvikTest::BlendedChannel(c.mode, src[i], d[i], c.param), tol) << "channel " << i;
    }
    ASSERT_EQ(SetBlendState(BLEND_NONE, 0), 0);
}

TEST_F(GraphHost, EdgeFixFillsKeyPixelsFromTheirOpaqueNeighbours)
{
    StartWith(0);
    BaseImage image;
    ASSERT_EQ(CreateXRGB8Image(4, 2, &image), 0);
    FillImage(&image, 0, 0, 0, 255);                 // the key colour (black)
    SetImagePixel(&image, 1, 0, 200, 10, 20, 255);  // two opaque pixels in the top row
    SetImagePixel(&image, 2, 0, 30, 40, 250, 255);
    // The flag acts while the graph is created, so it is on for that call alone and the stored
    // pixels keep the result.
    ASSERT_EQ(SetUseTransColorEdgeFix(1), 0);
    const int graph = CreateGraphFromBaseImage(&image, nullptr);
    ASSERT_EQ(SetUseTransColorEdgeFix(0), 0);
    ReleaseImage(&image);
    ASSERT_GE(graph, 0);
    const MEMIMG& store = GetGraphRecord(graph)->Store->SoftImage;
    ASSERT_TRUE(store.store->useAlpha);
    // The store holds 32-bit pixels with alpha in the top byte, so 0x00C80A14 is the colour (200,
    // 10, 20) with alpha 0.
    auto pixel = [&](int x, int y) { return reinterpret_cast<const uint32_t*>(GetMemImgRow(&store, y))[x]; };
    EXPECT_EQ(pixel(0, 0), 0x00C80A14u); // left of (1, 0): its colour, alpha 0
    EXPECT_EQ(pixel(1, 0), 0xFFC80A14u);
    EXPECT_EQ(pixel(2, 0), 0xFF1E28FAu);
    EXPECT_EQ(pixel(3, 0), 0x001E28FAu); // right of (2, 0)
    EXPECT_EQ(pixel(1, 1), 0x00C80A14u); // below (1, 0)
    EXPECT_EQ(pixel(2, 1), 0x001E28FAu);
    // (1, 0) touches it just diagonally, and its direct neighbours (0, 0) and (1, 1) are key
    // pixels that were filled themselves. So neither diagonals nor filled pixels pass a colour on.
    EXPECT_EQ(pixel(0, 1), 0x00000000u); // no opaque neighbour
    // Transparent draws skip all of them: only the two opaque pixels land.
    ASSERT_EQ(SetBackgroundColor(9, 9, 9), 0);
    ASSERT_EQ(ClearDrawArea(), 0);
    ASSERT_EQ(DrawGraphAt(0, 0, graph, 1), 0);
    int r, g, b;
    ScreenPixel(0, 0, &r, &g, &b);
    EXPECT_EQ(r, 9);
    ScreenPixel(1, 0, &r, &g, &b);
    EXPECT_EQ(r, 200);
    ScreenPixel(1, 1, &r, &g, &b);
    EXPECT_EQ(r, 9);
}

TEST_F(GraphHost, ModeChangeKeepsTheStateAndResizesTheArea)
{
    for (int hardware = 1; hardware >= 0; --hardware) {
        SCOPED_TRACE(hardware);
        StartWith(hardware);
        const int graph = MakeGraph(16, 16);
        ASSERT_EQ(SetBlendState(BLEND_ADD, 77), 0);
        // The small area belongs to the old screen size. The change opens it to the whole new 800
        // x 600, whereas blend mode and parameter are kept.
        ASSERT_EQ(SetClipArea(10, 10, 20, 20), 0);
        ASSERT_EQ(ChangeScreenMode(800, 600, 32, 0, 0), 0);
        EXPECT_EQ(GraphDrawState.TargetWidth, 800);
        EXPECT_EQ(GraphDrawState.AreaRight, 800);
        EXPECT_EQ(GraphDrawState.AreaBottom, 600);
        EXPECT_EQ(GraphDrawState.BlendMode, BLEND_ADD);
        EXPECT_EQ(GraphDrawState.BlendParam, 77);
        // Graphs survive the change and still draw.
        EXPECT_EQ(DrawGraphAt(700, 500, graph, 0), 0);
        ASSERT_EQ(SetBlendState(BLEND_NONE, 0), 0);
        EndGraphics();
        UninstallGraphModule();
        GraphicsSystem.settings.width = 640;
        GraphicsSystem.settings.height = 480;
    }
}

TEST_F(GraphHost, SoftwareDrawsKeepOutOfTheMask)
{
    StartWith(0);
    const int graph = MakeGraph(20, 20);
    ASSERT_EQ(SetBackgroundColor(0, 0, 0), 0);
    ASSERT_EQ(ClearDrawArea(), 0);
    ASSERT_EQ(CreateMaskScreen(), 0);
    ASSERT_EQ(FillMaskScreen(0), 0);
    const int mask = MakeMask(10, 10);
    ASSERT_GE(mask, 0);
    ASSERT_EQ(FillMask(0, 0, 10, 10, mask, 1), 0);
    // The mask screen is 0 apart from the 10 x 10 block of ones at (5, 5). Draws are held off
    // where it is 1, so columns and rows 5 to 14 stay black.
    ASSERT_EQ(DrawMask(5, 5, mask, DRAWMASK_COPY), 0);
    ASSERT_EQ(DrawGraphAt(0, 0, graph, 0), 0);
    ASSERT_EQ(DeleteMaskScreen(), 0);
    for (int y = 0; y < 20; y++)
        for (int x = 0; x < 20; x++) {
            int r, g, b;
            ScreenPixel(x, y, &r, &g, &b);
            const int blocked = x >= 5 && x < 15 && y >= 5 && y < 15;
            EXPECT_EQ(r, blocked ? 0 : (x * 7) & 255) << x << "," << y;
            EXPECT_EQ(g, blocked ? 0 : (y * 5) & 255) << x << "," << y;
        }
    // Without the mask the whole graph lands again.
    ASSERT_EQ(DrawGraphAt(0, 0, graph, 0), 0);
    int r, g, b;
    ScreenPixel(7, 7, &r, &g, &b);
    EXPECT_EQ(r, 49);
}

// Boxes and polygons go through the mask as graphs do; a clear fills the
// whole target on the device as in software, mask or not.
TEST_F(GraphHost, EveryDrawGoesThroughTheMask)
{
    for (int hardware : {0, 1}) {
        SCOPED_TRACE(hardware ? "device" : "software");
        StartWith(hardware);
        const int graph = MakeGraph(32, 32); // a single texture piece on the device
        ASSERT_EQ(CreateMaskScreen(), 0);
        ASSERT_EQ(FillMaskScreen(0), 0);
        const int mask = MakeMask(10, 10);
        ASSERT_EQ(FillMask(0, 0, 10, 10, mask, 1), 0);
        ASSERT_EQ(DrawMask(5, 5, mask, DRAWMASK_COPY), 0);
        const GRAPH_POLYGON_VERTEX quad[6] = {{0, 0, 0, 0}, {20, 0, 1, 0}, {0, 20, 0, 1},
                                              {20, 0, 1, 0}, {20, 20, 1, 1}, {0, 20, 0, 1}};
        struct Draw {
            const char* name;
            std::function<int()> call;
        };
        const Draw draws[] = {
            {"box", [] { return DrawFilledBox(0, 0, 20, 20, 200, 100, 50); }},
            {"polygon", [&] { return DrawGraphPolygon(quad, 6, graph, 0); }},
            {"invert", [] { return InvertDrawRect(0, 0, 20, 20); }},
        };
        for (const Draw& d : draws) {
            SCOPED_TRACE(d.name);
            if (!hardware && strcmp(d.name, "invert") == 0) continue; // device only
            ASSERT_EQ(SetBackgroundColor(0, 0, 0), 0);
            ASSERT_EQ(ClearDrawArea(), 0);
            ClearRecordedCalls();
            ASSERT_EQ(d.call(), 0);
            if (hardware) {
                // Drawn into the scratch target and brought back through the mask.
                const int apply = FindRecordedCall(REC_MASK_DRAW, 0);
                ASSERT_GE(apply, 0);
                EXPECT_EQ(std::vector<int>(RecordedCalls[apply].args, RecordedCalls[apply].args + 4),
                          (std::vector<int>{0, 0, 20, 20}));
                continue;
            }
            for (int y = 0; y < 20; y++)
                for (int x = 0; x < 20; x++) {
                    int r, g, b;
                    ScreenPixel(x, y, &r, &g, &b);
                    if (x >= 5 && x < 15 && y >= 5 && y < 15) EXPECT_EQ(r + g + b, 0) << x << "," << y;
                    else if (x > 0 || y > 0) EXPECT_NE(r + g + b, 0) << x << "," << y; // the pattern is black at 0, 0
                }
        }
        if (hardware) {
            // The clear goes to the back buffer itself, then the scratch is selected again.
            ClearRecordedCalls();
            ASSERT_EQ(ClearDrawArea(), 0);
            const int clear = FindRecordedCall(REC_CLEAR, 0);
            ASSERT_GE(clear, 0);
            int targetAtClear = -1;
            for (int i = 0; i < clear; i++)
                if (RecordedCalls[i].op == REC_SET_TARGET) targetAtClear = RecordedCalls[i].args[1];
            EXPECT_EQ(targetAtClear, 0); // no texture given: the back buffer
            const int after = FindRecordedCall(REC_SET_TARGET, clear);
            ASSERT_GE(after, 0);
            EXPECT_EQ(RecordedCalls[after].args[1], 1);
        }
        ASSERT_EQ(DeleteMaskScreen(), 0);
        DeleteMask(mask);
        TearDown();
    }
}

// On the device a masked draw goes to the scratch target, which first takes
// the draw target's rectangle; its close uploads the mask bytes and draws the
// scratch back through them. A mode change makes the surfaces anew.
TEST_F(GraphHost, DeviceMaskedDrawGoesThroughTheScratchTarget)
{
    StartWith(1);
    const int graph = MakeGraph(20, 20);
    ASSERT_GE(graph, 0);
    ClearRecordedCalls();
    ASSERT_EQ(CreateMaskScreen(), 0);
    // One texture is the scratch target and the other takes the mask bytes; both have the screen's
    // size, as the mode change below shows.
    ASSERT_EQ(CountRecordedCalls(REC_CREATE_TEXTURE), 2);
    ASSERT_EQ(FindRecordedCall(REC_SET_TARGET, 0) >= 0, true);
    EXPECT_EQ(RecordedCalls[FindRecordedCall(REC_SET_TARGET, 0)].args[1], 1); // the scratch
    const int mask = MakeMask(10, 10);
    ASSERT_EQ(FillMask(0, 0, 10, 10, mask, 1), 0);
    ASSERT_EQ(DrawMask(5, 5, mask, DRAWMASK_COPY), 0);
    ClearRecordedCalls();
    ASSERT_EQ(DrawGraphAt(2, 3, graph, 0), 0);
    const int copy = FindRecordedCall(REC_COPY_RECT, 0);
    const int draw = FindRecordedCall(REC_DRAW, 0);
    const int upload = FindRecordedCall(REC_TRANSFER, 0);
    // Searched from the upload on, so this is the switch back to the real target and not an
    // earlier one. The same way of searching finds the switch after the masked draw.
    const int back = FindRecordedCall(REC_SET_TARGET, upload);
    const int apply = FindRecordedCall(REC_MASK_DRAW, 0);
    const int again = FindRecordedCall(REC_SET_TARGET, apply);
    ASSERT_GE(copy, 0);
    // The graph of 20 x 20 at (2, 3) gives the rectangle 2, 3 to 22, 23. Copying the target's
    // pixels there first means that what the draw leaves untouched comes back unchanged.
    EXPECT_EQ((std::vector<int>{RecordedCalls[copy].args[0], RecordedCalls[copy].args[1], RecordedCalls[copy].args[2],
                                RecordedCalls[copy].args[3], RecordedCalls[copy].args[4]}),
              (std::vector<int>{1, 0, 2, 3, 22})); // back buffer to scratch
    EXPECT_LT(copy, draw);
    EXPECT_LT(draw, upload);
    EXPECT_EQ(RecordedCalls[upload].args[0], 20);
    EXPECT_EQ(RecordedCalls[back].args[1], 0); // the back buffer again for the copy back
    EXPECT_LT(back, apply);
    EXPECT_EQ(std::vector<int>(RecordedCalls[apply].args, RecordedCalls[apply].args + 4), (std::vector<int>{2, 3, 22, 23}));
    // The scratch is the target again afterwards, ready for the next masked draw.
    EXPECT_EQ(RecordedCalls[again].args[1], 1);

    ClearRecordedCalls();
    ASSERT_EQ(ChangeScreenMode(800, 600, -1, 0, -1), 0);
    int scratchMade = 0;
    for (int i = FindRecordedCall(REC_CREATE_TEXTURE, 0); i >= 0; i = FindRecordedCall(REC_CREATE_TEXTURE, i + 1))
        scratchMade += RecordedCalls[i].args[0] == 800 && RecordedCalls[i].args[1] == 600;
    EXPECT_EQ(scratchMade, 2);
    ClearRecordedCalls();
    ASSERT_EQ(DeleteMaskScreen(), 0);
    ASSERT_GE(FindRecordedCall(REC_SET_TARGET, 0), 0);
    // Deleting the mask screen gives drawing back to the back buffer, and the draw after it goes
    // there without a mask step.
    EXPECT_EQ(RecordedCalls[FindRecordedCall(REC_SET_TARGET, 0)].args[1], 0);
    ClearRecordedCalls();
    ASSERT_EQ(DrawGraphAt(2, 3, graph, 0), 0);
    EXPECT_EQ(CountRecordedCalls(REC_MASK_DRAW), 0);
}

// A blend graph's grey value at each screen pixel, through the blend table,
// scales the alpha of what is drawn there; its edge pixels hold beyond its
// sides; a blend graph itself, and draws after it is deleted, go on as before.
TEST_F(GraphHost, SoftwareBlendGraphScalesAlphaByItsGreyValues)
{
    StartWith(0);
    BaseImage ramp;
    ASSERT_EQ(CreateXRGB8Image(16, 2, &ramp), 0);
    // Column x has the grey value x * 16, a ramp from 0 to 240 that runs through the closed,
    // rising and open parts of the blend table.
    for (int x = 0; x < 16; x++) FillImageRect(&ramp, x, 0, 1, 2, x * 16, x * 16, x * 16, 255);
    ASSERT_EQ(SetBlendGraphCreateFlag(1), 0);
    const int blend = CreateGraphFromBaseImage(&ramp, nullptr);
    ASSERT_EQ(SetBlendGraphCreateFlag(0), 0);
    ReleaseImage(&ramp);
    ASSERT_GE(blend, 0);
    BaseImage white;
    ASSERT_EQ(CreateXRGB8Image(24, 2, &white), 0);
    FillImage(&white, 255, 255, 255, 255);
    const int graph = CreateGraphFromBaseImage(&white, nullptr);
    ReleaseImage(&white);
    ASSERT_GE(graph, 0);
    ASSERT_EQ(SetBackgroundColor(0, 0, 0), 0);
    ASSERT_EQ(ClearDrawArea(), 0);
    const int border = 100, range = 64;
    ASSERT_EQ(SetDrawBlendGraph(blend, border, range), 0);
    ASSERT_EQ(SetDrawBlendGraphPosition(10, 0), 0);
    EXPECT_EQ(DrawGraphAt(blend, 0, blend, 0), -1); // a blend graph is no draw source then
    ASSERT_EQ(DrawGraphAt(6, 0, graph, 0), 0);
    // With border 100 and range 64, r is 65 and b is 100 * 1264 / 256 = 493, so v = i * 256 / 65 -
    // 237. Grey 0 gives 0, grey 64 gives 252 - 237 = 15, and grey 128 gives 267, held at 255.
    auto table = [&](int i) {
        const int r = range + 1, b = border * (65536 / r + 256) / 256;
        const int v = i * 256 / r - b + 256;
        return v < 0 ? 0 : v > 255 ? 255 : v;
    };
    for (int x = 6; x < 30; x++) {
        // The blend graph lies at x 10 to 25, while the drawn graph covers 6 to 29. Columns
        // outside take the nearest edge value: 0 at the left, 15 at the right.
        const int bx = x - 10 < 0 ? 0 : x - 10 > 15 ? 15 : x - 10;
        int r, g, b;
        ScreenPixel(x, 1, &r, &g, &b);
        // White drawn over black leaves the alpha itself in the pixel, so the red channel can be
        // compared with the table directly.
        EXPECT_NEAR(r, table(bx * 16), 1) << x;
    }
    ASSERT_EQ(DeleteGraph(blend), 0);
    ASSERT_EQ(DrawGraphAt(6, 0, graph, 0), 0);
    int r, g, b;
    ScreenPixel(6, 1, &r, &g, &b);
    // Column 6 was held at alpha 0 by the blend graph. It is white now, so deleting the graph also
    // took it out of use.
    EXPECT_EQ(r, 255);
}

// Slots past 0 and the depth target name drawable graphs, are set again after
// a reset and let go when their graph is deleted; shadow maps answer their size.
TEST_F(GraphHost, ExtraTargetSlotsDepthTargetAndShadowMaps)
{
    StartWith(1);
    GraphCreateParam.DrawValid = 1;
    const int first = MakeGraph(32, 32), second = MakeGraph(32, 32);
    GraphCreateParam.DrawValid = 0;
    const int plain = MakeGraph(32, 32);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    EXPECT_EQ(SetRenderTargetSlot(1, plain), -1); // not drawable
    EXPECT_EQ(SetRenderTargetSlot(4, first), -1); // past the device's slots
    ClearRecordedCalls();
    ASSERT_EQ(SetRenderTargetSlot(1, first), 0);
    ASSERT_EQ(SetDrawDepthTarget(second), 0);
    EXPECT_EQ(GetRenderTargetSlot(1), first);
    ASSERT_EQ(CountRecordedCalls(REC_SET_DEPTH), 1);
    // 1 stands for a graph's own depth surface and 0 for the screen's depth buffer, which comes
    // back after the delete below.
    EXPECT_EQ(RecordedCalls[FindRecordedCall(REC_SET_DEPTH, 0)].args[0], 1);
    EXPECT_EQ(SetDrawDepthTarget(plain), -1); // no depth surface

    ClearRecordedCalls();
    ASSERT_EQ(ResetGraphicsDevice(0, 640, 480, 32, 0), 0);
    // Slot 0 is set during a reset too, so the loop looks for a call that names slot 1 together
    // with a texture.
    bool slotAgain = false;
    for (int i = FindRecordedCall(REC_SET_TARGET, 0); i >= 0; i = FindRecordedCall(REC_SET_TARGET, i + 1))
        slotAgain = slotAgain || (RecordedCalls[i].args[0] == 1 && RecordedCalls[i].args[1] == 1);
    EXPECT_TRUE(slotAgain);
    EXPECT_GE(FindRecordedCall(REC_SET_DEPTH, 0), 0);

    ClearRecordedCalls();
    // Both graphs are still in use, one in slot 1 and one as the depth target. Deleting them must
    // empty the slot and go back to the screen's depth, or the device would hold on to released
    // surfaces.
    ASSERT_EQ(DeleteGraph(first), 0);
    ASSERT_EQ(DeleteGraph(second), 0);
    EXPECT_EQ(GetRenderTargetSlot(1), -1);
    EXPECT_EQ(GetDrawDepthTarget(), -2); // the screen's depth buffer again
    ASSERT_GE(FindRecordedCall(REC_SET_DEPTH, 0), 0);
    EXPECT_EQ(RecordedCalls[FindRecordedCall(REC_SET_DEPTH, 0)].args[0], 0);

    const int shadow = MakeShadowMap(256, 128);
    ASSERT_GE(shadow, 0);
    int w = 0, h = 0;
    ASSERT_EQ(QueryGraphSize(shadow, &w, &h), 0);
    EXPECT_EQ(w, 256);
    EXPECT_EQ(h, 128);
    ClearRecordedCalls();
    ASSERT_EQ(ResetGraphicsDevice(0, 640, 480, 32, 0), 0);
    bool remade = false;
    for (int i = FindRecordedCall(REC_CREATE_TEXTURE, 0); i >= 0; i = FindRecordedCall(REC_CREATE_TEXTURE, i + 1))
        remade = remade || (RecordedCalls[i].args[0] == 256 && RecordedCalls[i].args[1] == 128);
    EXPECT_TRUE(remade);
    ASSERT_EQ(DeleteShadowMap(shadow), 0);
    EXPECT_EQ(QueryGraphSize(shadow, &w, &h), -1);
    // An ordinary graph handle is not accepted as a shadow map.
    EXPECT_EQ(DeleteShadowMap(plain), -1);
}

TEST_F(GraphHost, SoftwarePaletteGraphsDrawTheirColoursAndSkipTheKey)
{
    StartWith(0);
    BaseImage image;
    ColorFormat format;
    MakePaletteFormat(&format);
    for (int i = 0; i < 256; i++) {
        // Entries are stored blue, green, red. Entry i is the colour (i, 255 - i, 2 * i modulo
        // 256), so the red value alone tells which entry a pixel used.
        format.Palette[i * 4] = static_cast<uint8_t>((2 * i) & 255); // blue
        format.Palette[i * 4 + 1] = static_cast<uint8_t>(255 - i);
        format.Palette[i * 4 + 2] = static_cast<uint8_t>(i);
    }
    ASSERT_EQ(CreateImage(&format, 16, 16, &image), 0);
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++) static_cast<uint8_t*>(image.Pixels)[y * image.Pitch + x] = static_cast<uint8_t>(x + 16 * y);
    // The colour (37, 218, 74) matches entry 37 and no other. The graph looks up this index when
    // it is created, so setting the key back to black afterwards does not change it.
    ASSERT_EQ(SetTransColor(37, 255 - 37, 74), 0);
    const int graph = CreateGraphFromBaseImage(&image, nullptr);
    ASSERT_EQ(SetTransColor(0, 0, 0), 0);
    ReleaseImage(&image);
    ASSERT_GE(graph, 0);
    EXPECT_TRUE(GetGraphRecord(graph)->Store->Desc.Palette);
    EXPECT_EQ(GetGraphRecord(graph)->Store->PaletteTransIndex, 37);
    ASSERT_EQ(SetBackgroundColor(1, 2, 3), 0);
    ASSERT_EQ(ClearDrawArea(), 0);
    ASSERT_EQ(DrawGraphAt(0, 0, graph, 1), 0);
    // The image holds index x + 16 * y, so entry i is at (i % 16, i / 16): entry 37 lies at (5, 2)
    // and must show the background.
    for (int i = 30; i < 40; i++) {
        int r, g, b;
        ScreenPixel(i % 16, i / 16, &r, &g, &b);
        EXPECT_EQ(r, i == 37 ? 1 : i) << i;
        EXPECT_EQ(g, i == 37 ? 2 : 255 - i) << i;
        EXPECT_EQ(b, i == 37 ? 3 : 2 * i) << i;
    }
}

// A shadow map as the draw target: its texture is bound, draws write depth
// (the depth output is on exactly while it is the target, again after a
// reset and when it is selected again), a clear sets the far plane rather
// than the background colour, the draw area is the whole map, and any other
// target or deleting the map ends it.
TEST_F(GraphHost, ShadowMapTargetsDrawDepthUntilAnotherTargetIsSelected)
{
    StartWith(1);
    const int shadow = MakeShadowMap(64, 32);
    const int graph = MakeGraph(16, 16);
    ASSERT_GE(shadow, 0);
    ASSERT_GE(graph, 0);
    // This area is set on the screen and must not carry over: the map opens its full 64 x 32, and
    // coming back to the screen gives its full width rather than this area.
    ASSERT_EQ(SetClipArea(5, 5, 10, 10), 0);
    ASSERT_EQ(SetBackgroundColor(10, 20, 30), 0);
    ClearRecordedCalls();
    ASSERT_EQ(SelectDrawScreen(shadow), 0);
    EXPECT_TRUE(IsShadowMapDrawing());
    const int target = FindRecordedCall(REC_SET_TARGET, 0), output = FindRecordedCall(REC_DEPTH_OUTPUT, 0);
    ASSERT_GE(target, 0);
    ASSERT_GT(output, target);
    EXPECT_EQ(RecordedCalls[target].args[0], 0);
    EXPECT_EQ(RecordedCalls[target].args[1], 1);
    EXPECT_EQ(RecordedCalls[output].args[0], 1);
    EXPECT_EQ(GraphDrawState.AreaLeft, 0);
    EXPECT_EQ(GraphDrawState.AreaRight, 64);
    EXPECT_EQ(GraphDrawState.AreaBottom, 32);
    ASSERT_EQ(ClearDrawArea(), 0);
    ASSERT_GE(FindRecordedCall(REC_CLEAR, 0), 0);
    // The background colour is set to (10, 20, 30), so clearing the map with it would show here as
    // 0x0A141E. The same clear on the screen further down does give that colour.
    EXPECT_EQ(static_cast<uint32_t>(RecordedCalls[FindRecordedCall(REC_CLEAR, 0)].args[0]), 0xFFFFFFFFu);
    ASSERT_EQ(DrawGraphAt(4, 4, graph, 1), 0);
    EXPECT_GT(FindRecordedCall(REC_DRAW, output), output);
    // Selected again, the map goes on being drawn: its depth output never goes off.
    const int before = RecordedCallCount;
    ASSERT_EQ(SelectDrawScreen(shadow), 0);
    EXPECT_TRUE(IsShadowMapDrawing());
    for (int i = FindRecordedCall(REC_DEPTH_OUTPUT, before); i >= 0; i = FindRecordedCall(REC_DEPTH_OUTPUT, i + 1))
        EXPECT_EQ(RecordedCalls[i].args[0], 1);

    // A reset keeps the map as the target, its depth output set on the new device.
    ClearRecordedCalls();
    ASSERT_EQ(ResetGraphicsDevice(0, 640, 480, 32, 0), 0);
    EXPECT_TRUE(IsShadowMapDrawing());
    const int again = FindRecordedCall(REC_DEPTH_OUTPUT, 0);
    ASSERT_GE(again, 0);
    EXPECT_EQ(RecordedCalls[again].args[0], 1);

    // Back to the screen: colour drawing first, then the screen's target; the
    // screen's own area comes back whole.
    ClearRecordedCalls();
    ASSERT_EQ(SelectDrawScreen(DRAWTARGET_BACK), 0);
    EXPECT_FALSE(IsShadowMapDrawing());
    const int off = FindRecordedCall(REC_DEPTH_OUTPUT, 0);
    ASSERT_GE(off, 0);
    EXPECT_EQ(RecordedCalls[off].args[0], 0);
    // The depth output goes off before the screen is bound again, so the screen is not the target
    // while draws still write depth.
    EXPECT_GT(FindRecordedCall(REC_SET_TARGET, off), off);
    EXPECT_EQ(GraphDrawState.AreaRight, 640);
    ClearRecordedCalls();
    ASSERT_EQ(ClearDrawArea(), 0);
    EXPECT_EQ(static_cast<uint32_t>(RecordedCalls[FindRecordedCall(REC_CLEAR, 0)].args[0]), 0x0A141Eu);

    // Deleting the map while it is the target leaves it for the front screen.
    ASSERT_EQ(SelectDrawScreen(shadow), 0);
    ClearRecordedCalls();
    ASSERT_EQ(DeleteShadowMap(shadow), 0);
    EXPECT_FALSE(IsShadowMapDrawing());
    EXPECT_EQ(GraphDrawState.Target[0], DRAWTARGET_FRONT_SCREEN);
    EXPECT_GE(FindRecordedCall(REC_DEPTH_OUTPUT, 0), 0);
    EXPECT_EQ(SelectDrawScreen(shadow), -1);
    EXPECT_EQ(SetShadowMapBlur(shadow, 8, 100), -1);
    // Neither a deleted map nor an ordinary graph can be blurred.
    EXPECT_EQ(SetShadowMapBlur(graph, 8, 100), -1);
}

// Without pixel shaders a shadow map cannot take depths: selecting it fails
// and drawing stays on the screen it was on.
TEST_F(GraphHost, ShadowMapTargetNeedsTheDepthShader)
{
    StartWith(1);
    const int shadow = MakeShadowMap(32, 32);
    ASSERT_GE(shadow, 0);
    // Taken away after the start and after the map was made, so the selection is the first step
    // that meets the lack. The old target and its area must be left untouched by the failure.
    Wrapped.CreatePixelShader = nullptr;
    EXPECT_EQ(SelectDrawScreen(shadow), -1);
    EXPECT_FALSE(IsShadowMapDrawing());
    EXPECT_EQ(GraphDrawState.Target[0], DRAWTARGET_BACK);
    EXPECT_EQ(GraphDrawState.AreaRight, 640);
    EXPECT_EQ(CountRecordedCalls(REC_DEPTH_OUTPUT), 0);
}

// The screen saved for an inactive window: a graph of what the screen shows,
// drawn into the window stretched to the client's size.
TEST_F(GraphHost, SavedScreenKeepsTheShownScreenAndPaintsItStretched)
{
    StartWith(0);
    ASSERT_EQ(ClearScreenTarget(0x336699), 0);
    // The saved graph must hold its own pixels. The screen is cleared to black right afterwards,
    // so the colour painted below can come just from the copy.
    const int saved = SaveScreenToGraph();
    ASSERT_NE(GetGraphRecord(saved), nullptr);
    int w = 0, h = 0;
    EXPECT_EQ(QueryGraphSize(saved, &w, &h), 0);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    ASSERT_EQ(ClearScreenTarget(0x000000), 0); // the game draws on; the saved picture stays
    ClearRecordedCalls();
    EXPECT_EQ(PaintSavedScreen(saved, 800, 600), 0);
    const int at = FindRecordedCall(REC_PRESENT_SOFTWARE, 0);
    ASSERT_GE(at, 0);
    EXPECT_EQ(RecordedCalls[at].args[0], 800);
    EXPECT_EQ(RecordedCalls[at].args[1], 600);
    // The upper byte is masked off, leaving the colour as 0xRRGGBB to compare.
    EXPECT_EQ(static_cast<uint32_t>(RecordedCalls[at].args[2]) & 0xFFFFFF, 0x336699u);
    // An empty client area is refused, and so are a handle that names no graph and the saved one
    // after its delete.
    EXPECT_EQ(PaintSavedScreen(saved, 0, 600), -1);
    EXPECT_EQ(PaintSavedScreen(-1, 800, 600), -1);
    EXPECT_EQ(DeleteGraph(saved), 0);
    EXPECT_EQ(PaintSavedScreen(saved, 800, 600), -1);
}

TEST_F(GraphHost, NoScreenIsSavedWhenItCannotBeRead)
{
    StartWith(1); // the fake adapter holds no pixels to read back
    EXPECT_EQ(SaveScreenToGraph(), -1);
    EndGraphics();
    // Once the graphics have ended there is no screen to read, and the save fails in the same way.
    EXPECT_EQ(SaveScreenToGraph(), -1);
}
