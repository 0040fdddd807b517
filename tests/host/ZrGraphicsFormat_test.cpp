// The decisions taken from the adapter: capability flags and texture-size
// limits, each texture-format slot's candidate order, the start-up failure of
// an empty plain slot and the depth-format rules, against fake adapters.
#include "ZrGraphicsFormat.h"
#include "ZrGraphicsRecording.h"
#include "ZrLog.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace Zorvik;

namespace {

// Overwrites all FAKE_FORMAT_LIST_MAX entries of a fake adapter list, so a longer list from an
// earlier case leaves nothing behind. Entries past the end of formats become 0, and formats beyond
// the maximum are dropped without notice. An empty vector therefore describes an adapter that
// offers nothing.
void SetFormats(int* list, const std::vector<int>& formats)
{
    for (int i = 0; i < FAKE_FORMAT_LIST_MAX; ++i) list[i] = i < static_cast<int>(formats.size()) ? formats[i] : 0;
}

class GraphicsFormatTest : public ::testing::Test {
protected:
    // The order matters: the log folder has to point into the temporary directory before StartLog
    // runs, so that LogLines finds Log.txt there. The reset puts FakeAdapter back to its defaults,
    // because tests change that global and several of them rely on the default lists for whatever
    // they don't set.
    void SetUp() override
    {
        SetLogFolder(dir.Path().c_str());
        ASSERT_EQ(StartLog(), 0);
        ResetRecordingGraphics();
        hw = GetRecordingGraphicsHardware();
    }
    void TearDown() override { SetLogFolder(""); }

    // Log lines (code page 932, as the literals here) without stamps and indentation.
    std::vector<std::string> LogLines() const
    {
        return ZorvikTest::LogFileTexts(dir.File("Log.txt"));
    }

    ZorvikTest::TempDir dir;
    const GRAPHICS_HARDWARE* hw = nullptr;
    // Shared by all the cases of one test and not cleared between them, so an expected 0 also
    // proves that a value from an earlier case was overwritten.
    TEXFMT_TABLE table = {};
};

// R5G6B5 for slot 0, X8R8G8B8 for slot 1, A4R4G4B4 once for slot 2; nothing after.
int GateSlot2Done;
// Stands in for CheckTextureFormat. Its state makes the answer for A4R4G4B4 depend on how often it
// was asked: the first call returns 1 and closes the gate in the same assignment, later calls
// return 0. GateSlot2Done must be 0 before each table fill. Render targets are refused throughout.
int GatedCheck(int, int renderTarget, int format)
{
    if (renderTarget) return 0;
    if (format == ZR_FMT_R5G6B5 || format == ZR_FMT_X8R8G8B8) return 1;
    if (format == ZR_FMT_A4R4G4B4 && !GateSlot2Done) return GateSlot2Done = 1;
    return 0;
}

} // namespace

TEST_F(GraphicsFormatTest, TextureLimitsAndFlagsFromCaps)
{
    // The first four columns go into ADAPTER_CAPS, the rest are the derived results. maxSize is
    // the smaller of the two derived sides: 4096 x 2048 gives 2048, and 0 x 4096 gives 256 because
    // the 0 is replaced first. The target count is kept between 1 and 16, so 0 becomes 1 and 32
    // becomes 16.
    struct Case {
        int width, height;
        uint32_t textureCaps;
        int rts;
        int maxWidth, maxHeight, maxSize, pow2, nonPow2Conditional, squareOnly, targets;
    };
    const Case cases[] = {
        {0, 4096, 0, 1, 256, 4096, 256, 0, 0, 0, 1},        // a width of 0 is taken as 256
        {2048, 0, 0, 1, 2048, 256, 256, 0, 0, 0, 1},
        {0, 0, 0, 0, 256, 256, 256, 0, 0, 0, 1},            // no targets reported: one
        {4096, 2048, ZR_PTEXTURECAPS_POW2, 4, 4096, 2048, 2048, 1, 0, 0, 4},
        {4096, 4096, ZR_PTEXTURECAPS_POW2 | ZR_PTEXTURECAPS_NONPOW2CONDITIONAL, 32, 4096, 4096, 4096, 1, 1, 0, 16},
        {1024, 1024, ZR_PTEXTURECAPS_SQUAREONLY, 2, 1024, 1024, 1024, 0, 0, 1, 2},
    };
    for (const Case& c : cases) {
        ADAPTER_CAPS raw = {};
        raw.maxTextureWidth = c.width;
        raw.maxTextureHeight = c.height;
        raw.textureCaps = c.textureCaps;
        raw.numSimultaneousRTs = c.rts;
        // Left uninitialised on purpose of the checks below: each field they read has to be
        // written by DeriveGraphicsCaps, also when its value is 0.
        GRAPHICS_CAPS caps;
        DeriveGraphicsCaps(&raw, 0, &caps);
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " caps " << c.textureCaps);
        EXPECT_EQ(caps.maxTextureWidth, c.maxWidth);
        EXPECT_EQ(caps.maxTextureHeight, c.maxHeight);
        EXPECT_EQ(caps.maxTextureSize, c.maxSize);
        EXPECT_EQ(caps.pow2Only, c.pow2);
        EXPECT_EQ(caps.nonPow2Conditional, c.nonPow2Conditional);
        EXPECT_EQ(caps.squareOnly, c.squareOnly);
        EXPECT_EQ(caps.renderTargetCount, c.targets);
    }
}

TEST_F(GraphicsFormatTest, BlendAndShaderFlags)
{
    ADAPTER_CAPS raw = {};
    raw.primitiveMiscCaps = ZR_PMISCCAPS_BLENDOP;
    // The two versions differ so that the flags can be told apart: both reach 2.0, but only the
    // vertex version reaches 3.0.
    raw.vertexShaderVersion = 0xFFFE0300;
    raw.pixelShaderVersion = 0xFFFF0200;
    GRAPHICS_CAPS caps;
    DeriveGraphicsCaps(&raw, 0, &caps);
    EXPECT_EQ(caps.blendOperation, 1);
    EXPECT_EQ(caps.tssArgTemp, 0);
    EXPECT_EQ(caps.shaderModel2, 1);
    EXPECT_EQ(caps.shaderModel3, 0); // both must be 3.0
    // Same raw caps as before, so the change of shaderModel2 from 1 to 0 can come only from the
    // second argument.
    DeriveGraphicsCaps(&raw, 1, &caps);
    EXPECT_EQ(caps.shaderModel2, 0); // software vertex processing forces them off
}

TEST_F(GraphicsFormatTest, EachSlotTakesItsFirstSupportedCandidate)
{
    struct Case {
        int slot;
        std::vector<int> textures; // plain texture formats the adapter offers
        int expected;
    };
    // The smallest convenient set that still fills the plain slots, so the fill returns 0 and one
    // slot can be looked at. X8R8G8B8 is missing to force the fallback of slot 1.
    const std::vector<int> base = {ZR_FMT_R5G6B5, ZR_FMT_A8R8G8B8, ZR_FMT_A4R4G4B4, ZR_FMT_A1R5G5B5};
    // Puts the extra formats in front of base. The position must not influence the choice: with
    // X1R5G5B5 listed before R5G6B5, slot 0 still takes R5G6B5, since the preference belongs to
    // the slot and not to the adapter's list.
    auto with = [&](std::vector<int> extra) {
        std::vector<int> all = extra;
        all.insert(all.end(), base.begin(), base.end());
        return all;
    };
    const Case cases[] = {
        {TEXFMT_RGB16, {ZR_FMT_X1R5G5B5, ZR_FMT_A8R8G8B8, ZR_FMT_A4R4G4B4, ZR_FMT_A1R5G5B5}, ZR_FMT_X1R5G5B5},
        {TEXFMT_RGB16, with({ZR_FMT_X1R5G5B5}), ZR_FMT_R5G6B5},
        {TEXFMT_RGB32, with({ZR_FMT_X8R8G8B8}), ZR_FMT_X8R8G8B8},
        {TEXFMT_RGB32, base, ZR_FMT_R5G6B5}, // no X8R8G8B8: the 16-bit slot's format
        {TEXFMT_ALPHA_RGB16, base, ZR_FMT_A4R4G4B4},
        {TEXFMT_ALPHA_RGB16, {ZR_FMT_R5G6B5, ZR_FMT_A8R8G8B8}, ZR_FMT_A8R8G8B8},
        {TEXFMT_ALPHA_RGB32, base, ZR_FMT_A8R8G8B8},
        {TEXFMT_ALPHA_RGB32, {ZR_FMT_R5G6B5, ZR_FMT_A4R4G4B4}, ZR_FMT_A4R4G4B4},
        {TEXFMT_ALPHATEST_RGB16, base, ZR_FMT_A1R5G5B5},
        {TEXFMT_ALPHATEST_RGB16, {ZR_FMT_R5G6B5, ZR_FMT_A8R8G8B8, ZR_FMT_A4R4G4B4}, ZR_FMT_A8R8G8B8},
        {TEXFMT_ALPHATEST_RGB16, {ZR_FMT_R5G6B5, ZR_FMT_A4R4G4B4}, ZR_FMT_A4R4G4B4},
        {TEXFMT_ALPHATEST_RGB32, base, ZR_FMT_A8R8G8B8},
        {TEXFMT_ALPHATEST_RGB32, {ZR_FMT_R5G6B5, ZR_FMT_A4R4G4B4, ZR_FMT_A1R5G5B5}, ZR_FMT_A1R5G5B5},
        {TEXFMT_ALPHATEST_RGB32, {ZR_FMT_R5G6B5, ZR_FMT_A4R4G4B4}, ZR_FMT_A4R4G4B4},
        {TEXFMT_DXT1, with({ZR_FMT_DXT1}), ZR_FMT_DXT1},
        {TEXFMT_DXT1, base, ZR_FMT_A1R5G5B5},                  // slot 4's format
        {TEXFMT_DXT1 + 2, with({ZR_FMT_DXT3}), ZR_FMT_DXT3},
        {TEXFMT_DXT1 + 2, {ZR_FMT_R5G6B5, ZR_FMT_A4R4G4B4}, ZR_FMT_A4R4G4B4}, // slot 3's format
        {TEXFMT_DXT5, base, ZR_FMT_A8R8G8B8},
    };
    for (const Case& c : cases) {
        SetFormats(FakeAdapter.textureFormats, c.textures);
        SCOPED_TRACE(testing::Message() << "slot " << c.slot);
        // Each case fills the whole table, because a slot may inherit from an earlier one. With
        // only R5G6B5 and A4R4G4B4, slot 3 falls back to A4R4G4B4 and the slot at TEXFMT_DXT1 + 2
        // then takes that over.
        ASSERT_EQ(FillTexFormatTable(hw, ZR_FMT_X8R8G8B8, 32, &table), 0);
        EXPECT_EQ(table.formats[c.slot], c.expected);
    }
}

TEST_F(GraphicsFormatTest, DrawableSlotsFollowTheAdapterAndMayStayEmpty)
{
    struct Case {
        int adapter;
        int screenBits;
        std::vector<int> targets;
        int slot;
        int expected;
    };
    // Holds both 16-bit formats, so the result shows which was preferred: an R5G6B5 adapter gets
    // R5G6B5, an X8R8G8B8 adapter gets X1R5G5B5. It has neither A8R8G8B8 nor A1R5G5B5, so the
    // formats expected for TEXFMT_SCREEN_ALPHATEST cannot come from the target list.
    const std::vector<int> both16 = {ZR_FMT_R5G6B5, ZR_FMT_X1R5G5B5, ZR_FMT_X8R8G8B8};
    const Case cases[] = {
        {ZR_FMT_R5G6B5, 16, both16, TEXFMT_DRAW_RGB16, ZR_FMT_R5G6B5},
        {ZR_FMT_X8R8G8B8, 32, both16, TEXFMT_DRAW_RGB16, ZR_FMT_X1R5G5B5}, // not the adapter's own: X1R5G5B5 first
        {ZR_FMT_X8R8G8B8, 32, {ZR_FMT_R5G6B5, ZR_FMT_X8R8G8B8}, TEXFMT_DRAW_RGB16, ZR_FMT_R5G6B5},
        {ZR_FMT_X8R8G8B8, 32, {ZR_FMT_X8R8G8B8}, TEXFMT_DRAW_RGB16, ZR_FMT_X8R8G8B8},
        {ZR_FMT_X8R8G8B8, 32, {ZR_FMT_X1R5G5B5}, TEXFMT_DRAW_RGB32, ZR_FMT_X1R5G5B5},
        {ZR_FMT_X8R8G8B8, 32, {ZR_FMT_A4R4G4B4}, TEXFMT_DRAW_ALPHA_RGB32, ZR_FMT_A4R4G4B4},
        {ZR_FMT_X8R8G8B8, 32, {}, TEXFMT_DRAW_RGB32, 0},
        {ZR_FMT_X8R8G8B8, 32, {ZR_FMT_A16B16G16R16F}, 16, ZR_FMT_A16B16G16R16F},
        {ZR_FMT_X8R8G8B8, 32, {ZR_FMT_A8L8}, 17, ZR_FMT_A8L8},
        {ZR_FMT_X8R8G8B8, 32, {ZR_FMT_A32B32G32R32F}, 19, ZR_FMT_A32B32G32R32F},
        {ZR_FMT_X8R8G8B8, 32, {ZR_FMT_A16B16G16R16F}, 24, ZR_FMT_A16B16G16R16F},
        {ZR_FMT_X8R8G8B8, 32, both16, TEXFMT_SCREEN_PLAIN, ZR_FMT_X8R8G8B8},  // slot 12 on a 32-bit screen
        {ZR_FMT_R5G6B5, 16, both16, TEXFMT_SCREEN_PLAIN, ZR_FMT_R5G6B5},      // slot 11 else
        {ZR_FMT_X8R8G8B8, 32, both16, TEXFMT_SCREEN_ALPHATEST, ZR_FMT_A8R8G8B8},
        {ZR_FMT_R5G6B5, 16, both16, TEXFMT_SCREEN_ALPHATEST, ZR_FMT_A1R5G5B5},
    };
    for (const Case& c : cases) {
        // Only the target list changes; the texture list keeps its defaults, which lets the plain
        // slots fill and the call return 0 in every case.
        SetFormats(FakeAdapter.targetFormats, c.targets);
        SCOPED_TRACE(testing::Message() << "slot " << c.slot << " adapter " << c.adapter);
        ASSERT_EQ(FillTexFormatTable(hw, c.adapter, c.screenBits, &table), 0);
        EXPECT_EQ(table.formats[c.slot], c.expected);
    }
    // Unlike an empty plain slot, an adapter without any drawable format is no failure: the call
    // still returns 0 and the log tells of the gaps.
    SetFormats(FakeAdapter.targetFormats, {});
    ASSERT_EQ(FillTexFormatTable(hw, ZR_FMT_X8R8G8B8, 32, &table), 0);
    const auto lines = LogLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "使用できる描画用 16bit カラーフォーマットがありませんでした"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "使用できる描画用 32bit カラーフォーマットがありませんでした"), lines.end());
}

TEST_F(GraphicsFormatTest, EmptyPlainSlotFailsWithItsMessage)
{
    struct Case {
        std::vector<int> textures;
        const char* message;
    };
    // Each list lacks what one slot needs. Without R5G6B5 and X1R5G5B5, slot 0 stays empty
    // although X8R8G8B8 is there. In the second case slot 1 borrows R5G6B5 from slot 0, then slot
    // 2 fails because A1R5G5B5 is not among its candidates.
    const Case cases[] = {
        {{ZR_FMT_X8R8G8B8, ZR_FMT_A8R8G8B8, ZR_FMT_A4R4G4B4, ZR_FMT_A1R5G5B5},
         "使用できる 16bit カラーフォーマットが見つかりませんでした"},
        {{ZR_FMT_R5G6B5, ZR_FMT_A1R5G5B5}, "使用できるアルファ付き 16bit カラーフォーマットが見つかりませんでした"},
        {{ZR_FMT_R5G6B5}, "使用できるアルファ付き 16bit カラーフォーマットが見つかりませんでした"},
    };
    for (const Case& c : cases) {
        SetFormats(FakeAdapter.textureFormats, c.textures);
        EXPECT_EQ(FillTexFormatTable(hw, ZR_FMT_X8R8G8B8, 32, &table), -1);
        const auto lines = LogLines();
        ASSERT_FALSE(lines.empty());
        // The message has to be the last line, so nothing may be logged after the failure. The
        // check before it keeps back() from being called on an empty vector.
        EXPECT_EQ(lines.back(), c.message);
    }
    // Slots 3 to 5 cannot be emptied alone (their candidates overlap slot 2's), so
    // an adapter answering only for some slots shows them: one that refuses
    // everything after slot 2 fails at slot 3.
    GRAPHICS_HARDWARE gated = *hw;
    GateSlot2Done = 0;
    // Replaces the check in the copy only. Slot 0 gets R5G6B5, slot 1 X8R8G8B8 and slot 2
    // A4R4G4B4, which closes the gate; slot 3 is then refused both A8R8G8B8 and A4R4G4B4.
    gated.CheckTextureFormat = GatedCheck;
    EXPECT_EQ(FillTexFormatTable(&gated, ZR_FMT_X8R8G8B8, 32, &table), -1);
    EXPECT_EQ(LogLines().back(), "使用できるアルファ付き 32bit カラーフォーマットが見つかりませんでした");
}


TEST_F(GraphicsFormatTest, DepthFormatRules)
{
    struct Case {
        std::vector<int> supported;
        std::vector<int> matching;
        // The 16-bit entry has no column because D16 is expected in each case, even with nothing
        // supported. The 24-bit entry needs a match: D24X8, then D32, else D16. The 32-bit entry
        // goes by support alone, so it takes D24X8 where nothing matches, and 0 where nothing is
        // supported.
        int expected24, expected32;
    };
    const Case cases[] = {
        {{ZR_FMT_D16, ZR_FMT_D24X8, ZR_FMT_D32}, {ZR_FMT_D24X8, ZR_FMT_D32}, ZR_FMT_D24X8, ZR_FMT_D32},
        {{ZR_FMT_D16, ZR_FMT_D24X8, ZR_FMT_D32}, {ZR_FMT_D32}, ZR_FMT_D32, ZR_FMT_D32},     // D24X8 does not match
        {{ZR_FMT_D16, ZR_FMT_D24X8}, {}, ZR_FMT_D16, ZR_FMT_D24X8},                       // nothing matches
        {{ZR_FMT_D16}, {ZR_FMT_D16}, ZR_FMT_D16, ZR_FMT_D16},
        {{}, {}, ZR_FMT_D16, 0},
    };
    for (const Case& c : cases) {
        SetFormats(FakeAdapter.depthFormats, c.supported);
        SetFormats(FakeAdapter.depthMatches, c.matching);
        ChooseDepthFormats(hw, ZR_FMT_X8R8G8B8, &table);
        EXPECT_EQ(table.depthFormats[DEPTHFMT_16], ZR_FMT_D16);
        EXPECT_EQ(table.depthFormats[DEPTHFMT_24], c.expected24);
        EXPECT_EQ(table.depthFormats[DEPTHFMT_32], c.expected32);
    }
}

TEST_F(GraphicsFormatTest, LogNamesEveryChosenFormat)
{
    ASSERT_EQ(FillTexFormatTable(hw, ZR_FMT_X8R8G8B8, 32, &table), 0);
    const auto lines = LogLines();
    // A selection of the lines, looked up without regard to their order. Whole lines are compared,
    // so the spacing counts too, such as the missing space before D3DFMT_DXT1.
    const std::vector<std::string> expected = {
        "画面のフォーマットは D3DFMT_X8R8G8B8 です",
        "16bit カラーフォーマットは D3DFMT_R5G6B5 です",
        "32bit カラーフォーマットは D3DFMT_X8R8G8B8 です",
        "アルファ付き 16bit カラーフォーマットは D3DFMT_A4R4G4B4 です",
        "ＤＸＴ１テクスチャフォーマットはD3DFMT_DXT1 です",
        "描画用 32bit カラーフォーマットは D3DFMT_X8R8G8B8 です",
        "24bit Ｚバッファフォーマットは D3DFMT_D24X8 です",
    };
    for (const std::string& line : expected)
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
    SetFormats(FakeAdapter.textureFormats, {ZR_FMT_R5G6B5, ZR_FMT_A8R8G8B8, ZR_FMT_A4R4G4B4, ZR_FMT_A1R5G5B5});
    ASSERT_EQ(FillTexFormatTable(hw, ZR_FMT_X8R8G8B8, 32, &table), 0);
    // The log now holds the lines of both fills. The first one chose DXT1, so the line looked for
    // here stems from the second, whose list has no DXT format.
    const auto again = LogLines();
    EXPECT_NE(std::find(again.begin(), again.end(), "ＤＸＴ１テクスチャフォーマットは使えません"), again.end());
}
