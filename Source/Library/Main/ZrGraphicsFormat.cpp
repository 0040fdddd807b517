// ZrGraphicsFormat: texture-format table, depth formats and capability flags
// from what the adapter reports. See ZrGraphicsFormat.h.
#include "ZrGraphicsFormat.h"

#include "ZrBaseImage.h"
#include "ZrLog.h"

#include <string.h>

namespace Zorvik {

// ---- Format names -------------------------------------------------------------

namespace {

// Turns the adapter's answers about formats and limits into tables and flags. For each texture
// slot, FillTexFormatTable asks the GRAPHICS_HARDWARE callbacks about candidate formats in order
// of preference and stores the first one accepted; 0 marks a slot left empty. Later steps copy
// slots that earlier ones filled, so the order inside that function matters, and it ends by
// choosing the depth formats. Separate lookups translate a surface format into a name, a pixel
// size or a ColorFormat, and DeriveGraphicsCaps condenses the raw capability bits without touching
// the device.
struct FORMAT_INFO {
    int format;
    const char* name;
    // 0 for depth formats and for the DXT formats, which store 4x4 blocks and so have no whole
    // byte count per pixel (DXT1 uses half a byte).
    int pixelBytes;
};

const FORMAT_INFO FormatInfos[] = {
    {ZR_FMT_R8G8B8, "D3DFMT_R8G8B8", 3},
    {ZR_FMT_A8R8G8B8, "D3DFMT_A8R8G8B8", 4},
    {ZR_FMT_X8R8G8B8, "D3DFMT_X8R8G8B8", 4},
    {ZR_FMT_R5G6B5, "D3DFMT_R5G6B5", 2},
    {ZR_FMT_X1R5G5B5, "D3DFMT_X1R5G5B5", 2},
    {ZR_FMT_A1R5G5B5, "D3DFMT_A1R5G5B5", 2},
    {ZR_FMT_A4R4G4B4, "D3DFMT_A4R4G4B4", 2},
    {ZR_FMT_G16R16, "D3DFMT_G16R16", 4},
    {ZR_FMT_A16B16G16R16, "D3DFMT_A16B16G16R16", 8},
    {ZR_FMT_L8, "D3DFMT_L8", 1},
    {ZR_FMT_A8L8, "D3DFMT_A8L8", 2},
    {ZR_FMT_L16, "D3DFMT_L16", 2},
    {ZR_FMT_R16F, "D3DFMT_R16F", 2},
    {ZR_FMT_G16R16F, "D3DFMT_G16R16F", 4},
    {ZR_FMT_A16B16G16R16F, "D3DFMT_A16B16G16R16F", 8},
    {ZR_FMT_R32F, "D3DFMT_R32F", 4},
    {ZR_FMT_G32R32F, "D3DFMT_G32R32F", 8},
    {ZR_FMT_A32B32G32R32F, "D3DFMT_A32B32G32R32F", 16},
    {ZR_FMT_D16, "D3DFMT_D16", 0},
    {ZR_FMT_D24X8, "D3DFMT_D24X8", 0},
    {ZR_FMT_D24S8, "D3DFMT_D24S8", 0},
    {ZR_FMT_D32, "D3DFMT_D32", 0},
    {ZR_FMT_DXT1, "D3DFMT_DXT1", 0},
    {ZR_FMT_DXT2, "D3DFMT_DXT2", 0},
    {ZR_FMT_DXT3, "D3DFMT_DXT3", 0},
    {ZR_FMT_DXT4, "D3DFMT_DXT4", 0},
    {ZR_FMT_DXT5, "D3DFMT_DXT5", 0},
};

// Linear search, null when the format is not listed. Both callers turn null into a default, so 0,
// the empty-slot value, is a valid argument.
const FORMAT_INFO* FindFormat(int format)
{
    for (const FORMAT_INFO& info : FormatInfos)
        if (info.format == format) return &info;
    return nullptr;
}

// One slot of the table: its candidates in order (0 ends the list) and its log wording.
struct SLOT_RULE {
    int slot;
    int renderTarget;
    // Entries left out of an initialiser become 0 and so end the list. A rule with four candidates
    // has no terminator, and the search is then stopped by its count argument.
    int candidates[4];
    // Used directly as the format string of WriteLogF with one argument, so it must contain
    // exactly one "%s".
    const char* chosenText;   // "%s" is the format's name
    const char* missingText;
    int required;             // 1: an empty slot fails the start
};

// The lists cross bit depths, so a 16-bit slot may end up holding a 32-bit format and the reverse.
// These slots are required because the DXT fallbacks and the alpha-test screen slot copy from
// them.
const SLOT_RULE PlainRules[] = {
    {TEXFMT_ALPHA_RGB16, 0, {ZR_FMT_A4R4G4B4, ZR_FMT_A8R8G8B8}, "アルファ付き 16bit カラーフォーマットは %s です",
     "使用できるアルファ付き 16bit カラーフォーマットが見つかりませんでした\n", 1},
    {TEXFMT_ALPHA_RGB32, 0, {ZR_FMT_A8R8G8B8, ZR_FMT_A4R4G4B4}, "アルファ付き 32bit カラーフォーマットは %s です",
     "使用できるアルファ付き 32bit カラーフォーマットが見つかりませんでした\n", 1},
    {TEXFMT_ALPHATEST_RGB16, 0, {ZR_FMT_A1R5G5B5, ZR_FMT_A8R8G8B8, ZR_FMT_A4R4G4B4},
     "アルファテスト用 16bit カラーフォーマットは %s です",
     "使用できるアルファテスト用 16bit カラーフォーマットが見つかりませんでした\n", 1},
    {TEXFMT_ALPHATEST_RGB32, 0, {ZR_FMT_A8R8G8B8, ZR_FMT_A1R5G5B5, ZR_FMT_A4R4G4B4},
     "アルファテスト用 32bit カラーフォーマットは %s です",
     "使用できるアルファテスト用 32bit カラーフォーマットが見つかりませんでした\n", 1},
};

// Slots 12-24 (slot 11's first candidates depend on the adapter format).
const SLOT_RULE DrawRules[] = {
    {TEXFMT_DRAW_RGB32, 1, {ZR_FMT_X8R8G8B8, ZR_FMT_R5G6B5, ZR_FMT_X1R5G5B5}, "描画用 32bit カラーフォーマットは %s です",
     "使用できる描画用 32bit カラーフォーマットがありませんでした\n", 0},
    {TEXFMT_DRAW_ALPHA_RGB32, 1, {ZR_FMT_A8R8G8B8, ZR_FMT_A4R4G4B4},
     "描画用アルファ付き 32bit カラーフォーマットは %s です",
     "使用できる描画用アルファ付き 32bit カラーフォーマットがありませんでした\n", 0},
    {14, 1, {ZR_FMT_A16B16G16R16}, "描画用 ABGR 整数 16bit カラーフォーマットは %s です",
     "使用できる描画用 ABGR 整数 16bit カラーフォーマットがありませんでした\n", 0},
    {15, 1, {ZR_FMT_A16B16G16R16F}, "描画用 ABGR 浮動小数点 16bit カラーフォーマットは %s です",
     "使用できる描画用 ABGR 浮動小数点 16bit カラーフォーマットがありませんでした\n", 0},
    {16, 1, {ZR_FMT_A32B32G32R32F, ZR_FMT_A16B16G16R16F}, "描画用 ABGR 浮動小数点 32bit カラーフォーマットは %s です",
     "使用できる描画用 ABGR 浮動小数点 32bit カラーフォーマットがありませんでした\n", 0},
    {17, 1, {ZR_FMT_L8, ZR_FMT_A8L8, ZR_FMT_A8R8G8B8}, "描画用１チャンネル整数 8bit カラーフォーマットは %s です",
     "使用できる描画用１チャンネル整数 8bit カラーフォーマットがありませんでした\n", 0},
    {18, 1, {ZR_FMT_L16, ZR_FMT_G16R16, ZR_FMT_A16B16G16R16},
     "描画用１チャンネル整数 16bit カラーフォーマットは %s です",
     "使用できる描画用１チャンネル整数 16bit カラーフォーマットがありませんでした\n", 0},
    {19, 1, {ZR_FMT_R16F, ZR_FMT_G16R16F, ZR_FMT_A16B16G16R16F, ZR_FMT_A32B32G32R32F},
     "描画用１チャンネル浮動小数点 16bit カラーフォーマットは %s です",
     "使用できる描画用１チャンネル浮動小数点 16bit カラーフォーマットがありませんでした\n", 0},
    {20, 1, {ZR_FMT_R32F, ZR_FMT_G32R32F, ZR_FMT_A32B32G32R32F, ZR_FMT_A16B16G16R16F},
     "描画用１チャンネル浮動小数点 32bit カラーフォーマットは %s です",
     "使用できる描画用１チャンネル浮動小数点 32bit カラーフォーマットがありませんでした\n", 0},
    {21, 1, {ZR_FMT_A8L8, ZR_FMT_A8R8G8B8}, "描画用２チャンネル整数 8bit カラーフォーマットは %s です",
     "使用できる描画用２チャンネル整数 8bit カラーフォーマットがありませんでした\n", 0},
    {22, 1, {ZR_FMT_G16R16, ZR_FMT_A16B16G16R16}, "描画用２チャンネル整数 16bit カラーフォーマットは %s です",
     "使用できる描画用２チャンネル整数 16bit カラーフォーマットがありませんでした\n", 0},
    {23, 1, {ZR_FMT_G16R16F, ZR_FMT_A16B16G16R16F, ZR_FMT_A32B32G32R32F},
     "描画用２チャンネル浮動小数点 16bit カラーフォーマットは %s です",
     "使用できる描画用２チャンネル浮動小数点 16bit カラーフォーマットがありませんでした\n", 0},
    {24, 1, {ZR_FMT_G32R32F, ZR_FMT_A32B32G32R32F, ZR_FMT_A16B16G16R16F},
     "描画用２チャンネル浮動小数点 32bit カラーフォーマットは %s です",
     "使用できる描画用２チャンネル浮動小数点 32bit カラーフォーマットがありませんでした\n", 0},
};

// Indexed in step with the dxt array in FillTexFormatTable. Here "%s" takes the end of the
// sentence, either the format name with its verb or the words for "cannot be used".
const char* const DxtTexts[5] = {"ＤＸＴ１テクスチャフォーマットは%s", "ＤＸＴ２テクスチャフォーマットは%s",
                                 "ＤＸＴ３テクスチャフォーマットは%s", "ＤＸＴ４テクスチャフォーマットは%s",
                                 "ＤＸＴ５テクスチャフォーマットは%s"};

// Returns the first candidate the device accepts, or 0 for none. With {A4R4G4B4, A8R8G8B8, 0, 0}
// and a device that takes only the second, the result is A8R8G8B8; if it takes neither, the loop
// stops at the first 0.
int FirstSupported(const GRAPHICS_HARDWARE* hw, int adapterFormat, int renderTarget, const int* candidates,
                   int count)
{
    for (int i = 0; i < count && candidates[i] != 0; ++i)
        if (hw->CheckTextureFormat(adapterFormat, renderTarget, candidates[i]) == 1) return candidates[i];
    return 0;
}

// Fills one rule's slot and logs it; -1 when a required slot stays empty.
int FillSlot(const GRAPHICS_HARDWARE* hw, int adapterFormat, const SLOT_RULE& rule, TEXFMT_TABLE* table)
{
    // The 4 is the length of SLOT_RULE::candidates and must change together with it.
    const int format = FirstSupported(hw, adapterFormat, rule.renderTarget, rule.candidates, 4);
    // Stored even when 0, so an optional slot without a usable format reads as empty.
    table->formats[rule.slot] = format;
    if (format == 0) {
        WriteLog(rule.missingText);
        return rule.required ? -1 : 0;
    }
    WriteLogF(rule.chosenText, GetSurfaceFormatName(format));
    return 0;
}

// With needMatch set, the depth format must also pass the match check against the adapter's own
// format, not merely exist on the device.
int DepthUsable(const GRAPHICS_HARDWARE* hw, int adapterFormat, int depthFormat, int needMatch)
{
    if (hw->CheckDepthFormat(adapterFormat, depthFormat) != 1) return 0;
    return !needMatch || hw->CheckDepthMatch(adapterFormat, adapterFormat, depthFormat) == 1;
}

} // namespace

const char* GetSurfaceFormatName(int format)
{
    const FORMAT_INFO* info = FindFormat(format);
    return info != nullptr ? info->name : "D3DFMT_UNKNOWN";
}

// A result of 0 does not tell an unknown format from a depth or block-compressed one.
int GetSurfaceFormatPixelBytes(int format)
{
    const FORMAT_INFO* info = FindFormat(format);
    return info != nullptr ? info->pixelBytes : 0;
}

int MakeSurfaceColorFormat(int surfaceFormat, ColorFormat* format)
{
    // Mask order is red, green, blue, alpha. The X formats pass 0 for alpha, so their spare bit is
    // ignored: white is 0x7FFF in X1R5G5B5 but 0xFFFF in A1R5G5B5 when opaque. Formats not listed
    // return -1 and leave the output untouched.
    switch (surfaceFormat) {
    case ZR_FMT_A8R8G8B8: MakeARGB8Format(format); return 0;
    case ZR_FMT_X8R8G8B8: MakeXRGB8Format(format); return 0;
    case ZR_FMT_R5G6B5: MakeMaskFormat(format, 16, 0xF800, 0x07E0, 0x001F, 0); return 0;
    case ZR_FMT_X1R5G5B5: MakeMaskFormat(format, 16, 0x7C00, 0x03E0, 0x001F, 0); return 0;
    case ZR_FMT_A1R5G5B5: MakeMaskFormat(format, 16, 0x7C00, 0x03E0, 0x001F, 0x8000); return 0;
    case ZR_FMT_A4R4G4B4: MakeMaskFormat(format, 16, 0x0F00, 0x00F0, 0x000F, 0xF000); return 0;
    case ZR_FMT_R8G8B8: MakeRGB8Format(format); return 0;
    default: return -1;
    }
}

int MakeSurfaceChannelFormat(int surfaceFormat, ColorFormat* format)
{
    struct CHANNELS {
        int format, count, bits;
    };
    // Floating-point formats only; integer ones such as G16R16 fall through to -1.
    static const CHANNELS table[] = {
        {ZR_FMT_R16F, 1, 16}, {ZR_FMT_G16R16F, 2, 16}, {ZR_FMT_A16B16G16R16F, 4, 16},
        {ZR_FMT_R32F, 1, 32}, {ZR_FMT_G32R32F, 2, 32}, {ZR_FMT_A32B32G32R32F, 4, 32},
    };
    for (const CHANNELS& c : table) {
        if (c.format != surfaceFormat) continue;
        // Bits per pixel are channels times channel width, for example 2 * 16 = 32 for G16R16F.
        // The colour masks are 0 because the layout is given by channel count and width instead.
        MakeMaskFormat(format, c.count * c.bits, 0, 0, 0, 0, c.count, c.bits, 1);
        return 0;
    }
    return -1;
}

// ---- Texture-format table -------------------------------------------------------

int FillTexFormatTable(const GRAPHICS_HARDWARE* hw, int adapterFormat, int screenBits, TEXFMT_TABLE* table)
{
    // Slots start at 0, meaning empty. An early -1 below leaves the table partly filled and the
    // depth formats still 0.
    memset(table, 0, sizeof(*table));
    table->adapterFormat = adapterFormat;
    WriteLogF("画面のフォーマットは %s です", GetSurfaceFormatName(adapterFormat));

    static const int rgb16[] = {ZR_FMT_R5G6B5, ZR_FMT_X1R5G5B5};
    table->formats[TEXFMT_RGB16] = FirstSupported(hw, adapterFormat, 0, rgb16, 2);
    // A plain 16-bit format is mandatory because the 32-bit slot falls back to it.
    if (table->formats[TEXFMT_RGB16] == 0) {
        WriteLog("使用できる 16bit カラーフォーマットが見つかりませんでした\n");
        return -1;
    }
    WriteLogF("16bit カラーフォーマットは %s です", GetSurfaceFormatName(table->formats[TEXFMT_RGB16]));

    static const int rgb32[] = {ZR_FMT_X8R8G8B8};
    table->formats[TEXFMT_RGB32] = FirstSupported(hw, adapterFormat, 0, rgb32, 1);
    // Cannot leave the slot empty, since the 16-bit slot was checked just above.
    if (table->formats[TEXFMT_RGB32] == 0) table->formats[TEXFMT_RGB32] = table->formats[TEXFMT_RGB16];
    WriteLogF("32bit カラーフォーマットは %s です", GetSurfaceFormatName(table->formats[TEXFMT_RGB32]));

    // Has to run before the DXT loop, which reads the alpha and alpha-test slots filled here.
    for (const SLOT_RULE& rule : PlainRules)
        if (FillSlot(hw, adapterFormat, rule, table) == -1) return -1;

    static const int dxt[5] = {ZR_FMT_DXT1, ZR_FMT_DXT2, ZR_FMT_DXT3, ZR_FMT_DXT4, ZR_FMT_DXT5};
    for (int i = 0; i < 5; ++i) {
        const int supported = hw->CheckTextureFormat(adapterFormat, 0, dxt[i]) == 1;
        // DXT1 falls back to the 16-bit alpha-test format, DXT2 to DXT5 to the 32-bit alpha
        // format. Both slots are required ones, so the fallback is never 0.
        const int fallback = i == 0 ? table->formats[TEXFMT_ALPHATEST_RGB16] : table->formats[TEXFMT_ALPHA_RGB32];
        // Relies on the five DXT slot indices being consecutive.
        table->formats[TEXFMT_DXT1 + i] = supported ? dxt[i] : fallback;
        // Room for an 11-character name such as "D3DFMT_DXT1" plus the short suffix; longer
        // wording would need a larger buffer.
        char text[32];
        strcpy(text, GetSurfaceFormatName(dxt[i]));
        strcat(text, " です");
        WriteLogF(DxtTexts[i], supported ? text : "使えません");
    }

    // The adapter's own 16-bit format first, then the other one, then 32-bit.
    const int first16 = adapterFormat == ZR_FMT_R5G6B5 ? ZR_FMT_R5G6B5 : ZR_FMT_X1R5G5B5;
    // An X8R8G8B8 adapter is not R5G6B5, so it tries X1R5G5B5 first and R5G6B5 second.
    const int other16 = first16 == ZR_FMT_R5G6B5 ? ZR_FMT_X1R5G5B5 : ZR_FMT_R5G6B5;
    const SLOT_RULE draw16 = {TEXFMT_DRAW_RGB16, 1, {first16, other16, ZR_FMT_X8R8G8B8},
                              "描画用 16bit カラーフォーマットは %s です",
                              "使用できる描画用 16bit カラーフォーマットがありませんでした\n", 0};
    // The results of this call and the loop below can be ignored: the draw rules are optional, so
    // a missing format is logged and its slot stays 0.
    FillSlot(hw, adapterFormat, draw16, table);
    for (const SLOT_RULE& rule : DrawRules) FillSlot(hw, adapterFormat, rule, table);

    // Any depth other than 32 selects the 16-bit slots.
    const int screen32 = screenBits == 32;
    // Copies a slot filled by the draw rules, so it must come after them. If that draw slot is
    // empty, this one is 0 too.
    table->formats[TEXFMT_SCREEN_PLAIN] = table->formats[screen32 ? TEXFMT_DRAW_RGB32 : TEXFMT_DRAW_RGB16];
    table->formats[TEXFMT_SCREEN_ALPHATEST] =
        table->formats[screen32 ? TEXFMT_ALPHATEST_RGB32 : TEXFMT_ALPHATEST_RGB16];

    ChooseDepthFormats(hw, adapterFormat, table);
    return 0;
}

void ChooseDepthFormats(const GRAPHICS_HARDWARE* hw, int adapterFormat, TEXFMT_TABLE* table)
{
    // Taken without asking the device.
    table->depthFormats[DEPTHFMT_16] = ZR_FMT_D16;

    // D16 is the starting value, so this slot is never empty. Both better formats must match the
    // adapter format: a device whose D32 exists but fails the match, and which lacks D24X8, gets
    // D16 here and D32 in the 32-bit slot.
    int format24 = ZR_FMT_D16;
    if (DepthUsable(hw, adapterFormat, ZR_FMT_D24X8, 1))
        format24 = ZR_FMT_D24X8;
    else if (DepthUsable(hw, adapterFormat, ZR_FMT_D32, 1))
        format24 = ZR_FMT_D32;
    table->depthFormats[DEPTHFMT_24] = format24;

    // No match check here, only existence. Unlike the other two, this slot can stay 0, which is
    // why its log line below is conditional.
    int format32 = 0;
    if (DepthUsable(hw, adapterFormat, ZR_FMT_D32, 0))
        format32 = ZR_FMT_D32;
    else if (DepthUsable(hw, adapterFormat, ZR_FMT_D24X8, 0))
        format32 = ZR_FMT_D24X8;
    else if (DepthUsable(hw, adapterFormat, ZR_FMT_D16, 0))
        format32 = ZR_FMT_D16;
    table->depthFormats[DEPTHFMT_32] = format32;

    WriteLogF("16bit Ｚバッファフォーマットは %s です", GetSurfaceFormatName(table->depthFormats[DEPTHFMT_16]));
    WriteLogF("24bit Ｚバッファフォーマットは %s です", GetSurfaceFormatName(table->depthFormats[DEPTHFMT_24]));
    if (format32 != 0)
        WriteLogF("32bit Ｚバッファフォーマットは %s です", GetSurfaceFormatName(format32));
    else
        WriteLog("使用できる 32bit Ｚバッファフォーマットがありませんでした\n");
}

// ---- Capabilities -------------------------------------------------------------

void DeriveGraphicsCaps(const ADAPTER_CAPS* raw, int softwareVertex, GRAPHICS_CAPS* caps)
{
    // Also gives the shader model flags their 0, which they keep when softwareVertex is set.
    memset(caps, 0, sizeof(*caps));
    caps->blendOperation = (raw->primitiveMiscCaps & ZR_PMISCCAPS_BLENDOP) != 0;
    caps->tssArgTemp = (raw->primitiveMiscCaps & ZR_PMISCCAPS_TSSARGTEMP) != 0;
    caps->pow2Only = (raw->textureCaps & ZR_PTEXTURECAPS_POW2) != 0;
    caps->nonPow2Conditional = (raw->textureCaps & ZR_PTEXTURECAPS_NONPOW2CONDITIONAL) != 0;
    caps->squareOnly = (raw->textureCaps & ZR_PTEXTURECAPS_SQUAREONLY) != 0;
    // Some drivers report no limit at all; 256 is what every device can do.
    caps->maxTextureWidth = raw->maxTextureWidth > 0 ? raw->maxTextureWidth : 256;
    caps->maxTextureHeight = raw->maxTextureHeight > 0 ? raw->maxTextureHeight : 256;
    // The smaller limit, so that a square of this size fits both ways: 4096 x 2048 gives 2048.
    caps->maxTextureSize =
        caps->maxTextureWidth < caps->maxTextureHeight ? caps->maxTextureWidth : caps->maxTextureHeight;
    // Clamped to 1..16; the upper bound equals DRAW_TARGET_SLOTS, the number of targets the draw
    // state can hold.
    int targets = raw->numSimultaneousRTs;
    if (targets < 1) targets = 1;
    if (targets > 16) targets = 16;
    caps->renderTargetCount = targets;
    caps->textureStages = raw->maxTextureBlendStages;
    caps->maxPrimitiveCount = raw->maxPrimitiveCount;
    caps->maxVertexIndex = raw->maxVertexIndex;
    caps->vertexShaderVersion = raw->vertexShaderVersion;
    caps->pixelShaderVersion = raw->pixelShaderVersion;
    // Direct3D keeps a shader-type tag in the upper 16 bits and major and minor version in the
    // lower ones: 0xFFFE0300 becomes 0x300, version 3.0. Without the mask the tag would make every
    // comparison succeed.
    const uint32_t vs = raw->vertexShaderVersion & 0xFFFF, ps = raw->pixelShaderVersion & 0xFFFF;
    if (!softwareVertex) {
        // Both shader kinds must reach the version. Vertex 3.0 with pixel 2.0 sets only
        // shaderModel2, while 3.0 for both sets both flags.
        caps->shaderModel2 = vs >= 0x200 && ps >= 0x200;
        caps->shaderModel3 = vs >= 0x300 && ps >= 0x300;
    }
}

void LogGraphicsCaps(const GRAPHICS_CAPS* caps)
{
    WriteLogF("一度に描画できるプリミティブの最大数:%d", caps->maxPrimitiveCount);
    WriteLogF("対応している最大頂点インデックス:%d", caps->maxVertexIndex);
    WriteLogF("同時にレンダリングできるバッファの数:%d", caps->renderTargetCount);
    WriteLogF("最大テクスチャサイズ　幅:%d 高さ:%d", caps->maxTextureWidth, caps->maxTextureHeight);
    WriteLogF("テクスチャステージテンポラリレジスタ：%s", caps->tssArgTemp ? "使用可" : "使用不可");
    WriteLogF("減算合成のハードウェア対応：%s", caps->blendOperation ? "ネイティブ" : "エミュレート");
    // The caps hold the versions unmasked, so the tag is removed again for the log.
    WriteLogF("頂点シェーダーバージョン:%x  ピクセルシェーダーバージョン:%x", caps->vertexShaderVersion & 0xFFFF,
              caps->pixelShaderVersion & 0xFFFF);
    // Model 3 is tested first because shaderModel2 is set along with it.
    if (caps->shaderModel3)
        WriteLog("シェーダーモデル３．０を使用します\n");
    else if (caps->shaderModel2)
        WriteLog("シェーダーモデル２．０を使用します\n");
    else
        WriteLog("プログラマブルシェーダーは使用しません\n");
}

} // namespace Zorvik
