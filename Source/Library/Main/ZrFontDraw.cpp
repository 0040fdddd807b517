// ZrFontDraw: string drawing and measuring with font handles. A string is
// split into 3-byte character entries by the font's charset, the missing
// glyphs are rendered into the cache in one batch, and each cached cell is
// drawn at the pen: the outline in the edge colour, then the body in the text
// colour, horizontally or turned 90 degrees clockwise for vertical text.
// Texture caches draw through the graph layer; glyphs are written into CPU
// images (a soft image, or the screen in software mode) from the memory
// cache, or from the texture cache's CPU copy.
//
// Depends on ZrFont, ZrFontCache, ZrGraphics (draw state, region draws),
// ZrMask, ZrSoftImage, ZrLog, ZrMemory. Not re-entrant: the fixed entry
// buffers are shared (the library's lock serialises callers).
#include "ZrFont.h"

#include "ZrGraphics.h"
#include "ZrGraphicsScreen.h"
#include "ZrLog.h"
#include "ZrMask.h"
#include "ZrMemory.h"
#include "ZrSoftImage.h"
#include "ZrString.h" // DoubleToInt

#include <string.h>

namespace Zorvik {

enum {
    TEXT_FIXED_ENTRIES = 256,
    BLEND_SUB_EMULATED_ADD = 5, // the blend row that adds between the two inversions
};

// A CPU image that memory-cache glyphs are written into.
struct TEXT_TARGET {
    uint8_t* pixels;
    int pitch;
    int width;
    int height;
    const ColorFormat* format;
};

struct TEXT_RUN {
    int mode;          // TEXT_DRAW or TEXT_MEASURE
    int x, y;
    float xf, yf;
    int integer;
    double scaleX, scaleY; // 1.0 unless a scaled draw asked for more
    const char* text;
    unsigned int color;
    const TEXT_TARGET* dest;
    MEMIMG_RECT clip;
    int font;
    unsigned int edgeColor;
    int limit;
    int vertical;
    int* outSize;      // two ints or null
};

enum { TEXT_MEASURE = 0, TEXT_DRAW = 1 };

namespace {

CHAR_ENTRY FixedEntries[TEXT_FIXED_ENTRIES];
CHAR_ENTRY FixedMissing[TEXT_FIXED_ENTRIES];

uint32_t Tint(unsigned int color)
{
    const uint32_t r = (color >> 16) & 0xFF, g = (color >> 8) & 0xFF, b = color & 0xFF;
    return (GraphDrawState.BrightR * r / 255) << 16 | (GraphDrawState.BrightG * g / 255) << 8 |
           (GraphDrawState.BrightB * b / 255);
}

// ---- Memory-cache glyphs into CPU images -------------------------------------------

uint32_t ReadTargetPixel(const TEXT_TARGET* t, const uint8_t* p)
{
    uint32_t v = 0;
    memcpy(&v, p, t->format->PixelBytes);
    return v;
}

void BlendTargetPixel(const TEXT_TARGET* t, int x, int y, uint32_t rgb, int alpha)
{
    if (alpha <= 0) return;
    const ColorFormat* f = t->format;
    uint8_t* p = t->pixels + static_cast<size_t>(y) * t->pitch + x * f->PixelBytes;
    const uint32_t old = ReadTargetPixel(t, p);
    auto channel = [&](uint32_t mask, int shift, int bits, uint32_t src8) -> uint32_t {
        if (mask == 0) return 0;
        const uint32_t maxv = (1u << bits) - 1;
        const uint32_t d = (old & mask) >> shift;
        const uint32_t s = (src8 * maxv + 127) / 255;
        const uint32_t out = (d * (255 - alpha) + s * alpha + 127) / 255;
        return (out << shift) & mask;
    };
    uint32_t value = channel(f->RedMask, f->RedShift, f->RedBits, (rgb >> 16) & 0xFF) |
                     channel(f->GreenMask, f->GreenShift, f->GreenBits, (rgb >> 8) & 0xFF) |
                     channel(f->BlueMask, f->BlueShift, f->BlueBits, rgb & 0xFF);
    if (f->AlphaMask != 0) value |= old & f->AlphaMask;
    value |= old & f->PadMask;
    memcpy(p, &value, f->PixelBytes);
}

// Body and outline alpha (0-255) of a memory-cache pixel.
void DecodeMemoryPixel(const FontData* f, const uint8_t* row, int x, int* body, int* outline)
{
    *body = *outline = 0;
    if (f->memBits == 1) {
        *body = (row[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0;
        return;
    }
    const uint8_t v = row[x];
    if (f->fontType == 1) {
        *body = v == 1 ? 255 : 0;
        *outline = v == 2 ? 255 : 0;
        return;
    }
    auto level = [](int n) { return n == 0 ? 0 : (n + 1) * 255 / 16; };
    if (f->fontType & FONTFLAG_EDGE) {
        *body = level(v & 0x0F);
        *outline = level(v >> 4);
    } else {
        *body = level(v);
    }
}

// Body and outline alpha (0-255) at (x, y) of a glyph in the texture cache's
// CPU copy: each cell's alpha is its coverage, in either storage.
void DecodeTexturePixel(const FontData* f, const GLYPH_SLOT* slot, int x, int y, int* body, int* outline)
{
    const BaseImage& image = f->cacheImage;
    const int cellX = (slot->slotNumber / f->cellsPerColumn) * f->cellSize + 1 + x;
    const int cellY = (slot->slotNumber % f->cellsPerColumn) * f->cellSize + 1 + y;
    auto alphaAt = [&](int px) {
        uint32_t value = 0;
        memcpy(&value,
               static_cast<const uint8_t*>(image.Pixels) + static_cast<size_t>(cellY) * image.Pitch +
                   static_cast<size_t>(px) * image.Format.PixelBytes,
               image.Format.PixelBytes);
        int a = 0;
        DecodeColor(&image.Format, value, nullptr, nullptr, nullptr, &a);
        return a;
    };
    *body = alphaAt(cellX);
    *outline = (f->fontType & FONTFLAG_EDGE) ? alphaAt(cellX + f->cacheWidth) : 0;
}

void WriteGlyphToImage(const FontData* f, const GLYPH_SLOT* slot, const TEXT_RUN& run, int pen, uint32_t tint,
                       uint32_t edgeTint)
{
    const TEXT_TARGET* t = run.dest;
    if (f->textureMode && f->cacheImage.Pixels == nullptr) return;
    const int cellLimit = f->textureMode ? f->cellSize - 1 : f->cellSize; // texture cells start one pixel in
    const uint8_t* cell =
        f->textureMode ? nullptr : f->memCache + static_cast<size_t>(slot->slotNumber) * f->cellSize * f->memPitch;
    const int baseX = run.vertical ? run.x + f->cellHeight - slot->offsetY : run.x + pen + slot->offsetX;
    const int baseY = run.vertical ? run.y + pen + slot->offsetX : run.y + slot->offsetY;
    for (int pass = 0; pass < 2; pass++) {
        if (pass == 0 && !(f->fontType & FONTFLAG_EDGE)) continue;
        for (int sy = 0; sy < slot->height && sy < cellLimit; sy++) {
            const uint8_t* row = cell != nullptr ? cell + static_cast<size_t>(sy) * f->memPitch : nullptr;
            for (int sx = 0; sx < slot->width && sx < cellLimit; sx++) {
                const int dx = run.vertical ? baseX - 1 - sy : baseX + sx;
                const int dy = run.vertical ? baseY + sx : baseY + sy;
                if (dx < run.clip.left || dx >= run.clip.right || dy < run.clip.top || dy >= run.clip.bottom) continue;
                if (dx < 0 || dy < 0 || dx >= t->width || dy >= t->height) continue;
                int body, outline;
                if (row != nullptr)
                    DecodeMemoryPixel(f, row, sx, &body, &outline);
                else
                    DecodeTexturePixel(f, slot, sx, sy, &body, &outline);
                BlendTargetPixel(t, dx, dy, pass == 0 ? edgeTint : tint, pass == 0 ? outline : body);
            }
        }
    }
}

// ---- Texture-cache glyphs through the graph layer ---------------------------------------

// What a run of texture glyphs changes in the draw state: the brightness
// carries the tints, the blend graph is off. Saved once per run, so that a
// one-colour string keeps the batch unbroken.
struct SAVED_TEXT_STATE {
    int blendGraph;
    int r, g, b;
};

SAVED_TEXT_STATE SaveTextState()
{
    const SAVED_TEXT_STATE saved = {GraphDrawState.BlendGraph, GraphDrawState.BrightR, GraphDrawState.BrightG,
                                    GraphDrawState.BrightB};
    GraphDrawState.BlendGraph = -1;
    return saved;
}

void RestoreTextState(const SAVED_TEXT_STATE& saved)
{
    SetBrightRGB(saved.r, saved.g, saved.b);
    GraphDrawState.BlendGraph = saved.blendGraph;
}

void DrawTextureGlyph(const FontData* f, const GLYPH_SLOT* slot, const TEXT_RUN& run, double pen, double sx,
                      double sy, uint32_t tint, uint32_t edgeTint)
{
    const int srcX = (slot->slotNumber / f->cellsPerColumn) * f->cellSize + 1;
    const int srcY = (slot->slotNumber % f->cellsPerColumn) * f->cellSize + 1;
    const double baseX = run.integer ? run.x : run.xf;
    const double baseY = run.integer ? run.y : run.yf;
    const double penPos = run.integer ? static_cast<double>(DoubleToInt(pen)) : pen;
    for (int pass = 0; pass < 2; pass++) {
        const int graph = pass == 0 ? f->edgeGraph : f->cacheGraph;
        if (pass == 0 && graph < 0) continue;
        const uint32_t colour = pass == 0 ? edgeTint : tint;
        SetBrightRGB((colour >> 16) & 0xFF, (colour >> 8) & 0xFF, colour & 0xFF);
        if (!run.vertical) {
            const float x = static_cast<float>(baseX + penPos + sx * slot->offsetX);
            const float y = static_cast<float>(baseY + sy * slot->offsetY);
            DrawGraphRegionAt(x, y, static_cast<float>(sx), static_cast<float>(sy), srcX, srcY, slot->width,
                              slot->height, graph, 1);
        } else {
            const double x0 = baseX + sx * (f->cellHeight - slot->offsetY);
            const double y0 = baseY + penPos + sy * slot->offsetX;
            const double x1 = x0 - sx * slot->height;
            const double y1 = y0 + sy * slot->width;
            const float xs[4] = {float(x0), float(x0), float(x1), float(x1)};
            const float ys[4] = {float(y0), float(y1), float(y1), float(y0)};
            DrawGraphRegionQuad(xs, ys, srcX, srcY, slot->width, slot->height, graph, 1);
        }
    }
}

// ---- The run --------------------------------------------------------------------------------

int TextLength(const char* text, int limit)
{
    const int length = StringLength(text);
    return (limit == -1 || limit > length) ? length : limit;
}

} // namespace

int PrepareTextGlyphs(int limit, const char* text, int font, CHAR_ENTRY* entries, int* count)
{
    FontData* f = GetFontRecord(font);
    if (f == nullptr || text == nullptr) return -1;
    const int n = TextLength(text, limit);
    CHAR_ENTRY* list = entries;
    CHAR_ENTRY* missing = FixedMissing;
    CHAR_ENTRY* allocated = nullptr;
    if (n >= TEXT_FIXED_ENTRIES + 1 || (list == nullptr && n > TEXT_FIXED_ENTRIES)) {
        allocated = static_cast<CHAR_ENTRY*>(ZR_ALLOC(sizeof(CHAR_ENTRY) * (static_cast<size_t>(n) + 1) * 2));
        if (allocated == nullptr) return -1;
        missing = allocated;
        if (list == nullptr) list = allocated + n + 1;
    } else if (list == nullptr) {
        list = FixedEntries;
    }
    const int chars = SplitCharEntries(text, n, f->charsetIndex, list);
    if (count != nullptr) *count = chars;
    int missingCount = 0;
    for (int i = 0; i < chars && missingCount < f->slotCount; i++) {
        GLYPH_INDEX_ENTRY& entry = f->index[CharEntryKey(list[i])];
        if (entry.cached) continue;
        entry.cached = 1; // marks repeats for the rest of the walk
        missing[missingCount++] = list[i];
    }
    for (int i = 0; i < missingCount; i++) f->index[CharEntryKey(missing[i])].cached = 0;
    if (missingCount > 0) RenderGlyphsToCache(font, missingCount, missing);
    if (allocated != nullptr) ZR_FREE(allocated);
    return 0;
}

int LayoutTextRun(TEXT_RUN run)
{
    const int font = ResolveFontHandle(run.font);
    if (!IsGraphicsStarted()) return -1;
    FontData* f = GetFontRecord(font);
    if (f == nullptr) return -1;
    if (run.dest != nullptr && !run.integer) {
        // CPU images are written at whole pixels.
        run.x = FloatToInt(run.xf);
        run.y = FloatToInt(run.yf);
        run.integer = 1;
    }
    double sx = run.scaleX, sy = run.scaleY;
    // Into a CPU image every cache is read as a memory cache would be.
    const int drawsTexture = run.mode == TEXT_DRAW && f->textureMode && run.dest == nullptr;
    if (!drawsTexture) sx = sy = 1.0;
    const double t = f->leadingAdjust * sy;
    if (run.integer) {
        const int half = DoubleToInt(t) / 2;
        if (run.vertical) run.x -= half; else run.y -= half;
    } else {
        if (run.vertical) run.xf -= static_cast<float>(t * 0.5); else run.yf -= static_cast<float>(t * 0.5);
    }
    const double penScale = run.vertical ? sy : sx;
    const uint32_t tint = Tint(run.color), edgeTint = Tint(run.edgeColor);
    if (run.text == nullptr || run.text[0] == '\0') return 0;

    const int length = TextLength(run.text, run.limit);
    CHAR_ENTRY* entries = FixedEntries;
    CHAR_ENTRY* allocated = nullptr;
    if (length >= TEXT_FIXED_ENTRIES + 1) {
        allocated = static_cast<CHAR_ENTRY*>(ZR_ALLOC(sizeof(CHAR_ENTRY) * (static_cast<size_t>(length) + 1)));
        if (allocated == nullptr) return -1;
        entries = allocated;
    }
    int count = 0;
    if (PrepareTextGlyphs(length, run.text, font, entries, &count) != 0) {
        if (allocated != nullptr) ZR_FREE(allocated);
        return -1;
    }
    f = GetFontRecord(font);
    double pen = 0.0;
    const int texture = run.mode == TEXT_DRAW && f->textureMode && run.dest == nullptr;
    const SAVED_TEXT_STATE saved = texture ? SaveTextState() : SAVED_TEXT_STATE{};
    int result = 0;
    for (int i = 0; i < count; i++) {
        const CHAR_ENTRY& ch = entries[i];
        GLYPH_INDEX_ENTRY& entry = f->index[CharEntryKey(ch)];
        GLYPH_SLOT* slot = CachedGlyphSlot(entry, ch);
        if (slot == nullptr) slot = RenderGlyphsToCache(font, 1, &ch);
        if (slot == nullptr) {
            WriteLog("テキストキャッシュの作成に失敗しました");
            result = -1;
            break;
        }
        const int visible = !IsSpaceCharacter(ch) && (slot->width != 0 || slot->height != 0);
        if (run.mode == TEXT_DRAW && visible) {
            if (texture)
                DrawTextureGlyph(f, slot, run, pen, sx, sy, tint, edgeTint);
            else if (run.dest != nullptr)
                WriteGlyphToImage(f, slot, run, DoubleToInt(pen), tint, edgeTint);
        }
        pen += (slot->advance + f->spacing) * penScale;
    }
    if (texture) RestoreTextState(saved);
    if (allocated != nullptr) ZR_FREE(allocated);
    if (result != 0) return result;
    if (run.outSize != nullptr) {
        run.outSize[run.vertical ? 1 : 0] = DoubleToInt(pen);
        run.outSize[run.vertical ? 0 : 1] = f->cellHeight;
    }
    return DoubleToInt(pen);
}

namespace {

// The software screen (or the mask's scratch) as a text target.
int SoftScreenTarget(TEXT_TARGET* target)
{
    MEMIMG* screen = GetSoftDrawTarget();
    if (screen == nullptr || screen->store == nullptr || screen->store->format == nullptr) return -1;
    target->pixels = screen->pixels;
    target->pitch = screen->store->pitch;
    target->width = screen->width;
    target->height = screen->height;
    target->format = screen->store->format;
    return target->format->PixelBytes >= 2 ? 0 : -1;
}

TEXT_RUN DrawRun(int x, int y, const char* text, unsigned int color, int font, unsigned int edgeColor, int vertical)
{
    TEXT_RUN run = {};
    run.mode = TEXT_DRAW;
    run.x = x;
    run.y = y;
    run.integer = 1;
    run.scaleX = run.scaleY = 1.0;
    run.text = text;
    run.color = color;
    run.clip = {GraphDrawState.AreaLeft, GraphDrawState.AreaTop, GraphDrawState.AreaRight, GraphDrawState.AreaBottom};
    run.font = font;
    run.edgeColor = edgeColor;
    run.limit = -1;
    run.vertical = vertical;
    return run;
}

// Texture fonts draw through the device; memory-cache fonts draw only into
// the software screen (with a device they draw nothing).
int DrawTextRun(TEXT_RUN run)
{
    FontData* f = GetFontRecord(run.font);
    if (f == nullptr) return -1;
    CreateGlyphCacheGraph(run.font);
    if (!f->textureMode) {
        TEXT_TARGET screen;
        if (IsHardwareGraphics() || SoftScreenTarget(&screen) != 0) return 0;
        run.dest = &screen;
        LayoutTextRun(run);
        return 0;
    }
    LayoutTextRun(run);
    return 0;
}

// Step 5 of drawing: the rectangle the text may touch, clamped into the draw area.
int TextRectangle(const FontData* f, const TEXT_RUN& run, MEMIMG_RECT* rect)
{
    const int x = run.integer ? run.x : DoubleToInt(run.xf), y = run.integer ? run.y : DoubleToInt(run.yf);
    const double scale = run.scaleY;
    const int a = DoubleToInt(f->leadingAdjust * scale) / 2;
    // The size plus 3 leaves out the outline of edge fonts and the leading's
    // share of the line: the whole line height is taken when it is more.
    int s = DoubleToInt(f->size * scale) + 3;
    const int line = DoubleToInt(f->cellHeight * scale) + 1;
    if (line > s) s = line;
    const DRAW_STATE& d = GraphDrawState;
    if (!run.vertical)
        *rect = {x, y - a, d.AreaRight, y - a + s};
    else
        *rect = {x - a, y, x - a + s, d.AreaBottom}; // the column is moved left as the run moves it
    if (rect->left >= d.AreaRight) return -1;
    auto clampX = [&](int v) { return v < d.AreaLeft ? d.AreaLeft : v > d.AreaRight ? d.AreaRight : v; };
    auto clampY = [&](int v) { return v < d.AreaTop ? d.AreaTop : v > d.AreaBottom ? d.AreaBottom : v; };
    rect->left = clampX(rect->left);
    rect->right = clampX(rect->right);
    rect->top = clampY(rect->top);
    rect->bottom = clampY(rect->bottom);
    return 0;
}

// Every public draw of a string to the screen: the font's check, the mask's
// steps and subtraction on devices without a blend operation around the run.
int DrawTextToScreen(TEXT_RUN run)
{
    run.font = ResolveFontHandle(run.font);
    if (run.text == nullptr || run.text[0] == '\0' || !IsGraphicsStarted() || GraphDrawState.AreaEmpty) return 0;
    FontData* f = GetFontRecord(run.font);
    if (f == nullptr) {
        WriteLog("フォントハンドル値が異常です\n");
        return -1;
    }
    WaitGraphWindowActive();
    const MASKSCREEN* mask = GetMaskScreen();
    const int masked = mask != nullptr && mask->enabled && mask->useFlag;
    const int subWithoutOp = GraphDrawState.BlendMode == BLEND_SUB && IsHardwareGraphics() &&
                             !GraphicsSystem.caps.blendOperation;
    if (!subWithoutOp && !masked) return DrawTextRun(run);

    MEMIMG_RECT rect;
    if (TextRectangle(f, run, &rect) != 0) return 0;
    if (masked) BeginMaskDraw(&rect);
    int result;
    if (subWithoutOp) {
        // Destination minus source without the blend operation: invert, add, invert.
        const int param = GraphDrawState.BlendParam;
        InvertDrawRect(rect.left, rect.top, rect.right, rect.bottom);
        SetBlendState(BLEND_SUB_EMULATED_ADD, param);
        result = DrawTextRun(run);
        InvertDrawRect(rect.left, rect.top, rect.right, rect.bottom);
        SetBlendState(BLEND_SUB, param);
    } else {
        result = DrawTextRun(run);
    }
    if (masked) EndMaskDraw(&rect);
    return result;
}

} // namespace

int DrawTextWithFont(int x, int y, const char* text, unsigned int color, int font, unsigned int edgeColor, int vertical)
{
    return DrawTextToScreen(DrawRun(x, y, text, color, font, edgeColor, vertical));
}

int DrawTextWithFontF(float x, float y, const char* text, unsigned int color, int font, unsigned int edgeColor,
                      int vertical)
{
    return DrawScaledTextWithFont(x, y, 1.0, 1.0, text, color, font, edgeColor, vertical);
}

int DrawScaledTextWithFont(float x, float y, double scaleX, double scaleY, const char* text, unsigned int color,
                           int font, unsigned int edgeColor, int vertical)
{
    if (!(scaleX > 0.0) || !(scaleY > 0.0)) return -1;
    TEXT_RUN run = DrawRun(0, 0, text, color, font, edgeColor, vertical);
    run.integer = 0;
    run.xf = x;
    run.yf = y;
    run.scaleX = scaleX;
    run.scaleY = scaleY;
    return DrawTextToScreen(run);
}

int GetTextWidthWithFont(const char* text, int length, int font, int vertical)
{
    TEXT_RUN run = DrawRun(0, 0, text, 0, font, 0, vertical);
    run.mode = TEXT_MEASURE;
    run.limit = length;
    return LayoutTextRun(run);
}

int DrawTextToSoftImage(int x, int y, const char* text, unsigned int color, int font, int softImage,
                        unsigned int edgeColor, int vertical)
{
    BaseImage* image = GetSoftImageBaseImage(softImage);
    if (image == nullptr || image->Pixels == nullptr || image->Format.PixelBytes < 2 ||
        image->Format.FormatKind != FORMATKIND_MASK || image->Format.ChannelCount != 0)
        return -1;
    TEXT_TARGET target = {static_cast<uint8_t*>(image->Pixels), image->Pitch, image->Width, image->Height,
                          &image->Format};
    TEXT_RUN run = DrawRun(x, y, text, color, font, edgeColor, vertical);
    run.clip = {0, 0, image->Width, image->Height};
    run.dest = &target;
    return LayoutTextRun(run) < 0 ? -1 : 0;
}

} // namespace Zorvik
