// The graphics start, presenting, screen modes and device resets against
// Wine's real Direct3D 9, and the software mode with "d3d9.dll" hidden.
// What reached the window is read back from the screen with GDI.
#include "Windows/ZrWindow.h"

#include "Windows/ZrGraphicsD3D9.h" // the staging pool

#include "ZrBaseImage.h"
#include "ZrGraphicsFormat.h"
#include "ZrGraphicsHardware.h"
#include "ZrGraphicsScreen.h"

#include "PixelCompare.h"
#include "WinTestSupport.h"

#include <Zorvik.h>

#include <gtest/gtest.h>

#include <windows.h>

#include <d3d9.h> // the format names as Direct3D spells them

#include <stdio.h>

#include <string>
#include <vector>

using namespace Zorvik;
using ZorvikTest::AnyLineHas;
using ZorvikTest::ExpectLinesInOrder;
using ZorvikTest::LogTextLines;
using ZorvikTest::ReadFileBytes;
using ZorvikTest::ScopedStartDirectory;
using ZorvikTest::SettleWindow;

namespace {

// Switches the child test on: SoftwareModeWithoutD3D9 hands this name to RunSelfAsChild, and
// StartsWithoutDirect3DChild skips itself unless it is set.
const char SOFTWARE_CHILD_FLAG[] = "ZORVIK_TEST_NO_D3D9";

std::vector<std::string> Lines(const ScopedStartDirectory& dir) { return LogTextLines(ReadFileBytes(dir.File("Log.txt"))); }

// Six points of the client area as the screen shows them, 0x00RRGGBB.
std::vector<uint32_t> ReadClient()
{
    // GDI drawing reaches X when Wine next flushes the window's surface, in its message loop.
    if (!IsHardwareGraphics()) SettleWindow();
    // The capture size has to match the row length of 640 used in the index below: point (100,
    // 400) is element 400 * 640 + 100 = 256100.
    const std::vector<uint32_t> pixels = ZorvikTest::CaptureClientArea(WindowRecord.Window, 640, 480);
    // An empty capture comes back as no samples, which ExpectClientColour reports as an unreadable
    // screen.
    if (pixels.empty()) return {};
    // The four corners catch a picture that is shifted or does not cover the whole client area;
    // the two inner points catch one that is only partly drawn.
    const int points[][2] = {{0, 0}, {639, 0}, {0, 479}, {639, 479}, {320, 240}, {100, 400}};
    std::vector<uint32_t> samples;
    for (const auto& p : points) samples.push_back(pixels[static_cast<size_t>(p[1]) * 640 + p[0]]);
    return samples;
}

// Within 8 per channel: a 16-bit screen widens its 5- and 6-bit channels.
void ExpectClientColour(uint32_t expected)
{
    const std::vector<uint32_t> samples = ReadClient();
    // A failed ASSERT leaves only this helper, not the calling test, so the test goes on to its
    // next step.
    ASSERT_EQ(samples.size(), 6u) << "the screen could not be read";
    // A 5-bit channel loses its low 3 bits, an error of at most 7 when they come back as zero, so
    // 8 lets it pass while a wrong colour still fails.
    for (size_t i = 0; i < samples.size(); ++i)
        EXPECT_TRUE(ZorvikTest::ColorNear(samples[i], expected, 8))
            << "sample " << i << " is " << ZorvikTest::ColorText(samples[i]) << ", expected " << ZorvikTest::ColorText(expected);
}

// Starts the library in a window before each test and ends it after. The directory is a member, so
// it exists before SetUp and outlives TearDown, and the log can be read at any point of a test.
class GraphicsStart : public ::testing::Test {
protected:
    void SetUp() override
    {
        ChangeWindowMode(1);
        ASSERT_EQ(InitLibrary(), 0);
    }
    // Tests that read the log have already called EndLibrary themselves, so for them this is a
    // second call.
    void TearDown() override { EndLibrary(); }
    ScopedStartDirectory dir;
};

} // namespace

TEST_F(GraphicsStart, CreatesTheDeviceAndLogsTheStartInOrder)
{
    ASSERT_TRUE(IsHardwareGraphics());
    // The last line expected below, the release of d3d9.dll, belongs to the shutdown, so the
    // library ends before the log is read.
    EndLibrary();
    const auto lines = Lines(dir);
    if (ZorvikTest::IsChildRun("ZORVIK_TEST_PRINT_LOG"))
        for (const std::string& line : lines) printf("%s\n", line.c_str());
    // Entries such as "Driver:" or the texture size stop before the value, which depends on the
    // machine; the formats spelled out in full are required as they stand.
    ExpectLinesInOrder(lines, {
        "DirectDraw オブジェクトの取得を行います.... 成功",
        "IDirect3D9Ex オブジェクトを取得します.... 成功",
        "IDirect3DDevice9Ex オブジェクトを取得します.... 成功",
        "垂直同期の間隔を計測します... ",
        "Driver:",
        "画面のフォーマットは D3DFMT_X8R8G8B8 です",
        "16bit カラーフォーマットは D3DFMT_R5G6B5 です",
        "32bit カラーフォーマットは D3DFMT_X8R8G8B8 です",
        "アルファ付き 16bit カラーフォーマットは D3DFMT_A4R4G4B4 です",
        "アルファ付き 32bit カラーフォーマットは D3DFMT_A8R8G8B8 です",
        "アルファテスト用 16bit カラーフォーマットは D3DFMT_A1R5G5B5 です",
        "アルファテスト用 32bit カラーフォーマットは D3DFMT_A8R8G8B8 です",
        "ＤＸＴ１テクスチャフォーマットは",
        "ＤＸＴ５テクスチャフォーマットは",
        "描画用 16bit カラーフォーマットは",
        "描画用 32bit カラーフォーマットは D3DFMT_X8R8G8B8 です",
        "16bit Ｚバッファフォーマットは D3DFMT_D16 です",
        "一度に描画できるプリミティブの最大数:",
        "対応している最大頂点インデックス:",
        "同時にレンダリングできるバッファの数:",
        "最大テクスチャサイズ　幅:",
        "テクスチャステージテンポラリレジスタ：",
        "減算合成のハードウェア対応：",
        "Ｚバッファを作成します.... 成功",
        "d3d9.dll の解放 1",
    });
    // The refresh measurement ends in a period, a period taken from the
    // display's rate, or, when the waits seemed to block but measured no
    // refresh period (a loaded machine), that the period is unknown.
    EXPECT_TRUE(AnyLineHas(lines, "垂直同期の間隔は ") || AnyLineHas(lines, "マイクロ秒とします") ||
                AnyLineHas(lines, "垂直同期の間隔は不明です"));
}

TEST_F(GraphicsStart, LogNamesTheFormatsActuallyChosen)
{
    ASSERT_TRUE(IsHardwareGraphics());
    // A copy, not a reference: the chosen formats are compared after EndLibrary has run.
    const TEXFMT_TABLE table = GraphicsSystem.texFormats;
    EndLibrary();
    const auto lines = Lines(dir);
    const struct {
        int slot;
        const char* text;
    } slots[] = {
        {TEXFMT_RGB16, "16bit カラーフォーマットは "},
        {TEXFMT_ALPHA_RGB32, "アルファ付き 32bit カラーフォーマットは "},
        {TEXFMT_DRAW_RGB16, "描画用 16bit カラーフォーマットは "},
        {TEXFMT_DRAW_ALPHA_RGB32, "描画用アルファ付き 32bit カラーフォーマットは "},
        {TEXFMT_DRAW_ABGR_I16, "描画用 ABGR 整数 16bit カラーフォーマットは "},
    };
    // The names as Direct3D's own header spells them, not the library's table.
#define ZR_NAMED_FORMAT(format) {format, #format}
    // The macro's # operator turns each constant's own spelling into its text, so number and name
    // cannot drift apart.
    const struct {
        int format;
        const char* name;
    } names[] = {
        ZR_NAMED_FORMAT(D3DFMT_R8G8B8),   ZR_NAMED_FORMAT(D3DFMT_A8R8G8B8),      ZR_NAMED_FORMAT(D3DFMT_X8R8G8B8),
        ZR_NAMED_FORMAT(D3DFMT_R5G6B5),   ZR_NAMED_FORMAT(D3DFMT_X1R5G5B5),      ZR_NAMED_FORMAT(D3DFMT_A1R5G5B5),
        ZR_NAMED_FORMAT(D3DFMT_A4R4G4B4), ZR_NAMED_FORMAT(D3DFMT_A16B16G16R16),   ZR_NAMED_FORMAT(D3DFMT_G16R16),
        ZR_NAMED_FORMAT(D3DFMT_A8B8G8R8), ZR_NAMED_FORMAT(D3DFMT_A2R10G10B10),    ZR_NAMED_FORMAT(D3DFMT_X4R4G4B4),
    };
#undef ZR_NAMED_FORMAT
    for (const auto& s : slots) {
        // Zero means that no format was chosen for the slot.
        ASSERT_NE(table.formats[s.slot], 0) << s.text;
        const char* name = nullptr;
        for (const auto& n : names)
            if (n.format == table.formats[s.slot]) name = n.name;
        // The name stays null when the chosen format is not in the list above; a newly chosen
        // format needs an entry there.
        ASSERT_NE(name, nullptr) << s.text << " chose format " << table.formats[s.slot];
        const std::string expected = std::string(s.text) + name + " です";
        bool found = false;
        // The whole line is compared, with or without a leading tab. A search for part of it would
        // not do: "16bit カラーフォーマットは " also occurs inside the lines for the alpha and drawing
        // formats, so another slot's line could match.
        for (const std::string& line : lines) found = found || line == expected || line == "\t" + expected;
        EXPECT_TRUE(found) << expected;
    }
}

TEST_F(GraphicsStart, FlipScreenShowsTheClearedBackBuffer)
{
    ASSERT_TRUE(IsHardwareGraphics());
    SettleWindow();
    ASSERT_EQ(SelectScreenDrawTarget(DRAWTARGET_BACK), 0);
    // The three channels differ, so swapped red and blue would show: 0x33 against 0xCC is 153
    // apart, far beyond the tolerance of 8.
    ASSERT_EQ(ClearScreenTarget(0x3366CC), 0);
    ASSERT_EQ(FlipScreen(), 0);
    ExpectClientColour(0x3366CC);
}

TEST_F(GraphicsStart, VerticalSyncCannotBeSwitchedOffAfterTheStart)
{
    EXPECT_EQ(SetWaitForVSync(0), -1);
    // The refused call must also leave the setting alone: 0 keeps the wait on.
    EXPECT_EQ(GraphicsSystem.settings.noVSyncWait, 0);
    EXPECT_EQ(FlipScreen(), 0);
}

TEST_F(GraphicsStart, UnchangedScreenModeDoesNothing)
{
    // Holds the time value of the last vertical blank, not a count; if it is unchanged after both
    // calls, neither of them touched it.
    const long long presentsBefore = GraphicsSystem.lastVBlank;
    // The first call names the current size outright, the second passes -1 to keep it; both have
    // to be seen as no change.
    EXPECT_EQ(SetScreenMode(640, 480, -1, 0, -1), 0);
    EXPECT_EQ(SetScreenMode(-1, -1, -1, 0, -1), 0);
    EXPECT_EQ(GraphicsSystem.lastVBlank, presentsBefore);
    EndLibrary();
    EXPECT_FALSE(AnyLineHas(Lines(dir), "画面モード変更処理を開始します"));
}

TEST_F(GraphicsStart, DeviceResetRebuildsTheDeviceAndDrawingGoesOn)
{
    ASSERT_TRUE(IsHardwareGraphics());
    ASSERT_EQ(SetScreenMode(-1, -1, -1, 1, -1), 0); // forced: the device is rebuilt
    ASSERT_TRUE(IsHardwareGraphics());
    SettleWindow();
    // The back buffer is selected again because the rebuild replaced the device it belonged to.
    ASSERT_EQ(SelectScreenDrawTarget(DRAWTARGET_BACK), 0);
    ASSERT_EQ(ClearScreenTarget(0xC03010), 0);
    ASSERT_EQ(FlipScreen(), 0);
    ExpectClientColour(0xC03010);

    GraphicsSystem.deviceLost = 1; // as after a lost present: the next flip rebuilds first
    ASSERT_EQ(ClearScreenTarget(0x10A020), 0);
    EXPECT_EQ(FlipScreen(), 0);
    EXPECT_EQ(GraphicsSystem.deviceLost, 0);
    EndLibrary();
    // The rebuild line is listed twice. The first lies within the mode change; the second comes
    // after that change has finished, so it can only be the rebuild made by FlipScreen.
    ExpectLinesInOrder(Lines(dir), {
        "画面モード変更処理を開始します",
        "グラフィックスデバイスを作り直します",
        "IDirect3DDevice9Ex オブジェクトを取得します.... 成功",
        "Ｚバッファを作成します.... 成功",
        "画面モード変更処理は正常に終了しました",
        "グラフィックスデバイスを作り直します",
        "d3d9.dll の解放 1",
    });
}

TEST_F(GraphicsStart, TextureThroughTheStagingPoolIsDrawn)
{
    ASSERT_TRUE(IsHardwareGraphics());
    const GRAPHICS_HARDWARE* hw = GraphicsHardware;
    BaseImage image;
    ASSERT_EQ(CreateARGB8Image(64, 64, &image), 0);
    // Pitch counts bytes, so it is divided by 4 to step in pixels; a row may be longer than 64
    // pixels.
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            static_cast<uint32_t*>(image.Pixels)[y * (image.Pitch / 4) + x] = 0xFF20A0E0;
    HW_TEXTURE_DESC desc = {};
    desc.width = 64;
    desc.height = 64;
    desc.format = ZR_FMT_A8R8G8B8;
    desc.levels = 1;
    HW_TEXTURE* texture = hw->CreateTexture(&desc); // default pool: filled through staging
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(hw->NeedsConversion(&image, ZR_FMT_A8R8G8B8), 0);
    ASSERT_EQ(hw->TransferImage(texture, 0, 0, &image, 0, 0, 64, 64, 0, 0), 0);
    // Copies a quarter of the image to (32, 32), where it ends exactly at the texture's edge, 32 +
    // 32 = 64. The image has one colour, so the texture stays uniform.
    ASSERT_EQ(hw->TransferImage(texture, 0, 0, &image, 0, 0, 32, 32, 32, 32), 0);
    int pooled = 0; // the start's own transfers may have left staging textures of other sizes
    for (const D3D9_STAGING& entry : D3D9.staging)
        pooled += entry.texture != nullptr && entry.width == 64 && entry.height == 64;
    EXPECT_EQ(pooled, 1); // the same size and format reuses the staging texture
    EXPECT_EQ(hw->TransferImage(texture, 0, 0, &image, 0, 0, 65, 64, 0, 0), -1); // past the image

    SettleWindow();
    ASSERT_EQ(SelectScreenDrawTarget(DRAWTARGET_BACK), 0);
    // Black first, so that the colour read back can only come from the quad.
    ASSERT_EQ(ClearScreenTarget(0x000000), 0);
    HW_BLEND_STATE blend = {};
    ASSERT_EQ(hw->SetBlend(&blend), 0);
    // Direct3D 9 puts pixel centres at whole coordinates, so edges at -0.5 and 639.5 cover pixels
    // 0 to 639 exactly.
    const float l = -0.5f, t = -0.5f, r = 639.5f, b = 479.5f;
    // Two triangles sharing the diagonal from top right to bottom left, both clockwise on the
    // screen, so culling treats them alike. The white vertex colour leaves the texture's colour as
    // it is.
    const HW_VERTEX_2D quad[6] = {
        {l, t, 0.2f, 1.0f, 0xFFFFFFFF, 0, 0}, {r, t, 0.2f, 1.0f, 0xFFFFFFFF, 1, 0}, {l, b, 0.2f, 1.0f, 0xFFFFFFFF, 0, 1},
        {r, b, 0.2f, 1.0f, 0xFFFFFFFF, 1, 1}, {l, b, 0.2f, 1.0f, 0xFFFFFFFF, 0, 1}, {r, t, 0.2f, 1.0f, 0xFFFFFFFF, 1, 0},
    };
    ASSERT_EQ(hw->DrawTriangles(texture, quad, 6), 0);
    ASSERT_EQ(FlipScreen(), 0);
    ExpectClientColour(0x20A0E0);
    hw->ReleaseTexture(texture);
    ReleaseImage(&image);
}

TEST(GraphicsSettings, TwentyFourBitScreenRefusesTheStart)
{
    ScopedStartDirectory dir;
    ChangeWindowMode(1);
    // Before the start a depth of 24 is accepted as a setting; the refusal comes from InitLibrary.
    // A depth of 8 is turned down at once, as the last check shows.
    ASSERT_EQ(SetScreenMode(-1, -1, 24, 0, -1), 0);
    EXPECT_EQ(InitLibrary(), -1);
    EXPECT_TRUE(AnyLineHas(Lines(dir), "Zorvikは２４ビットカラーモードに対応していません"));
    EXPECT_EQ(SetScreenMode(-1, -1, 8, 0, -1), -1);
}

TEST(GraphicsFullScreen, StartsPresentsAndEnds)
{
    ScopedStartDirectory dir;
    ChangeWindowMode(0);
    ASSERT_EQ(InitLibrary(), 0);
    EXPECT_TRUE(IsGraphicsStarted());
    // Xvfb offers only its own size: the device falls back through the sizes to it.
    const int hardware = IsHardwareGraphics();
    EXPECT_TRUE(hardware);
    ASSERT_EQ(SelectScreenDrawTarget(DRAWTARGET_BACK), 0);
    ASSERT_EQ(ClearScreenTarget(0x804020), 0);
    EXPECT_EQ(FlipScreen(), 0);
    EndLibrary();
    // Puts the window mode back for tests that run later in the same process.
    ChangeWindowMode(1);
    const auto lines = Lines(dir);
    if (ZorvikTest::IsChildRun("ZORVIK_TEST_PRINT_LOG"))
        for (const std::string& line : lines) printf("%s\n", line.c_str());
    // Uses the value read before EndLibrary, when the device still existed.
    if (hardware) EXPECT_TRUE(AnyLineHas(lines, "Ｚバッファを作成します.... 成功"));
    EXPECT_TRUE(AnyLineHas(lines, "d3d9.dll の解放 1"));
}

// Run in a child with "d3d9.dll" hidden.
TEST(GraphicsSoftware, StartsWithoutDirect3DChild)
{
    if (!ZorvikTest::IsChildRun(SOFTWARE_CHILD_FLAG)) GTEST_SKIP() << "runs as a child of SoftwareModeWithoutD3D9";
    {
        // The inner block destroys the directory object before the ExitProcess below, which would
        // not run the destructors of locals.
        ScopedStartDirectory dir;
        ChangeWindowMode(1);
        ASSERT_EQ(InitLibrary(), 0);
        EXPECT_FALSE(IsHardwareGraphics());
        EXPECT_TRUE(IsGraphicsStarted());
        SettleWindow();
        ASSERT_EQ(SelectScreenDrawTarget(DRAWTARGET_BACK), 0);
        ASSERT_EQ(ClearScreenTarget(0x20C040), 0);
        ASSERT_EQ(FlipScreen(), 0);
        ExpectClientColour(0x20C040);
        EndLibrary();
        // The failed load must be followed by the switch to software mode, and the refresh
        // measurement still runs there.
        ExpectLinesInOrder(Lines(dir), {
            "DirectDraw オブジェクトの取得を行います.... 成功",
            "d3d9.dll の読み込みに失敗しました",
            "ソフトウエアレンダリングモードで起動します",
            "垂直同期の間隔を計測します... ",
        });
    }
    // Makes the exit code non-zero, which is how the parent test learns of a failure here.
    if (::testing::Test::HasFailure()) ExitProcess(1);
}

TEST(GraphicsSoftware, SoftwareModeWithoutD3D9)
{
    ZorvikTest::ScopedDisabledDll hidden("d3d9"); // the environment alone does not reach the child
    // Set before the child starts, because a child inherits its parent's environment; "d" disables
    // the library in Wine.
    SetEnvironmentVariableA("WINEDLLOVERRIDES", "d3d9=d");
    // The first argument is the full name of the test above and has to change with it.
    const int code = ZorvikTest::RunSelfAsChild("GraphicsSoftware.StartsWithoutDirect3DChild", SOFTWARE_CHILD_FLAG);
    // A null value removes the variable, so children started later see Direct3D again. This comes
    // before the check so that it happens whatever the result.
    SetEnvironmentVariableA("WINEDLLOVERRIDES", nullptr);
    EXPECT_EQ(code, 0);
}
