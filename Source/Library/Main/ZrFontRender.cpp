// ZrFontRender: glyphs into a font's cache. The platform engine gives each
// glyph's bitmap and metrics; it becomes a coverage plane (reduced from the
// enlarged bitmap for supersampled types), an outline plane for edge fonts,
// and then cache pixels: the texture cache's image with the changed cells
// sent to the cache graph, or the memory cache's bytes. Slots are reused in
// strict cyclic order.
//
// Depends on ZrFont, ZrFontCache, ZrFontPlatform, ZrGraphics (the cache
// graph), ZrASyncLoad (a queued creation makes its texture on the main
// thread), ZrLog, ZrMemory. Limits: a glyph larger than its cell is cut.
#include "ZrFont.h"
#include "ZrString.h" // EncodeUtf8Char

#include "ZrASyncLoad.h"
#include "ZrGraphics.h"
#include "ZrHandleOrigin.h"
#include "ZrLibrary.h" // AbortLibrary
#include "ZrLog.h"
#include "ZrMemory.h"

#include <string.h>

namespace Zorvik {

namespace {

// The table stays all zero until BuildFontPopCountTable fills it, and FillBodyFromGlyph hands it
// to ReduceSupersampled, so it must be built before the first render of a supersampled font.
uint8_t PopCount[256];

// The main thread's scratch buffers (the library's lock serialises its renders).
RENDER_SCRATCH Scratch = {};

// A buffer of at least wanted bytes. When it cannot be had: null when
// fatalMessage is null, else the fatal end of the library.
uint8_t* GrowScratch(uint8_t** buffer, int* size, int wanted, const char* fatalMessage)
{
    // A buffer never shrinks: a smaller request gets the larger block back, with whatever the last
    // user left in it.
    if (wanted <= *size) return *buffer;
    // The old block is freed rather than copied, so growing loses the contents and makes pointers
    // from earlier calls stale. On failure the size goes back to 0, which makes the next call try
    // the allocation again.
    if (*buffer != nullptr) ZR_FREE(*buffer);
    *buffer = static_cast<uint8_t*>(ZR_ALLOC(static_cast<size_t>(wanted)));
    *size = *buffer != nullptr ? wanted : 0;
    if (*buffer == nullptr && fatalMessage != nullptr) AbortLibrary(fatalMessage);
    return *buffer;
}

// Any pixel size other than 4 is written as 2 bytes, the low half of value. memcpy lets p have any
// alignment.
void PutPixelAt(uint8_t* p, int pixelBytes, uint32_t value)
{
    if (pixelBytes == 4)
        memcpy(p, &value, 4);
    else {
        const uint16_t v16 = static_cast<uint16_t>(value);
        memcpy(p, &v16, 2);
    }
}

// Nothing is checked here. The caller keeps x and y inside the image, as the loop bounds of
// FillGlyphCacheImage do.
void PutPixel(BaseImage* image, int x, int y, uint32_t value)
{
    uint8_t* p = static_cast<uint8_t*>(image->Pixels) + static_cast<size_t>(y) * image->Pitch + x * image->Format.PixelBytes;
    PutPixelAt(p, image->Format.PixelBytes, value);
}

// Supersampled types ask for 1-bit bitmaps, because their grey levels come from reducing the
// enlarged glyph. For unreduced smooth glyphs the choice must match FontCoverageLevels: GRAY64
// goes with a maximum of 64, GRAY16 with 16.
int GlyphBitmapKind(const FontData* f, int level)
{
    if (level > 1 || !(f->fontType & FONTFLAG_SMOOTH)) return GLYPH_BITMAP_MONO;
    return (f->textureMode && f->cacheBits == 32) ? GLYPH_BITMAP_GRAY64 : GLYPH_BITMAP_GRAY16;
}

void ClearCell(FontData* f, int cellX, int cellY)
{
    if (f->textureMode) {
        FillGlyphCacheImage(f, cellX, cellY, f->cellSize, f->cellSize);
        return;
    }
    // The memory cache is a single column of cells, so cellY alone finds the rows and cellX is not
    // used. WriteMemoryGlyph finds the same bytes from slotNumber * cellSize * memPitch.
    memset(f->memCache + static_cast<size_t>(cellY) * f->memPitch, 0, static_cast<size_t>(f->memPitch) * f->cellSize);
}

// One byte per pixel in both planes, from 0 to maxLevel (1, 16 or 64). width is also the row
// pitch, so changing it means repacking the rows, as RasteriseGlyphCell does.
struct GLYPH_PLANE {
    uint8_t* body;
    uint8_t* outline;
    int width;  // glyph box plus the outline margin on both sides
    int height;
    int maxLevel;
};

// The glyph's coverage into the body plane at (margin, margin).
void FillBodyFromGlyph(const FontData* f, int kind, int level, int skipRows, const GLYPH_METRICS& gm,
                       const uint8_t* bits, int w, int h, int margin, GLYPH_PLANE* plane)
{
    // Starting margin pixels in from the left and the top leaves room for the outline to grow on
    // every side of the glyph.
    uint8_t* origin = plane->body + margin * plane->width + margin;
    if (level > 1) {
        ReduceSupersampled(bits, gm.blackBoxX, gm.blackBoxY, level, skipRows, plane->maxLevel == 64, PopCount, origin,
                           plane->width, w, h);
        return;
    }
    // Rows are padded to 4 bytes. A 33 pixel wide mono glyph takes ((33 + 31) / 32) * 4 = 8 bytes
    // a row, and a grey one 5 pixels wide takes (5 + 3) & ~3 = 8.
    const int pitch = kind == GLYPH_BITMAP_MONO ? ((gm.blackBoxX + 31) / 32) * 4 : (gm.blackBoxX + 3) & ~3;
    for (int y = 0; y < h && y < gm.blackBoxY; y++) {
        const uint8_t* row = bits + static_cast<size_t>(y) * pitch;
        // In a mono row the leftmost pixel is the top bit: x = 10 reads byte 1 shifted right by 7
        // - 2 = 5. Grey bytes are taken over unchanged, since they already run up to maxLevel.
        for (int x = 0; x < w && x < gm.blackBoxX; x++)
            origin[y * plane->width + x] =
                kind == GLYPH_BITMAP_MONO ? static_cast<uint8_t>((row[x >> 3] >> (7 - (x & 7))) & 1) : row[x];
    }
}

// ---- A cell outside the cache ----------------------------------------------------------
// Texture caches: cellSize rows of cellSize pixels (the body), then as many
// for the outline of an edge font. Memory caches: cellSize rows of memPitch bytes.

int CellPitch(const FontData* f) { return f->cellSize * f->cacheImage.Format.PixelBytes; }

void ClearCellPixels(const FontData* f, uint8_t* pixels)
{
    if (!f->textureMode) {
        memset(pixels, 0, static_cast<size_t>(f->memPitch) * f->cellSize);
        return;
    }
    const int pixelBytes = f->cacheImage.Format.PixelBytes;
    // An empty texture pixel is whatever EmptyGlyphPixel gives for the format, so a plain memset
    // to zero will not do here. The count below comes from GlyphCellBytes and so takes in the
    // outline half of an edge font.
    const uint32_t empty = EmptyGlyphPixel(&f->cacheImage.Format, f->premultiplied, (f->fontType & FONTFLAG_EDGE) != 0);
    const int count = GlyphCellBytes(f) / pixelBytes;
    for (int i = 0; i < count; i++) PutPixelAt(pixels + i * pixelBytes, pixelBytes, empty);
}

void WriteTextureCell(const FontData* f, uint8_t* pixels, const GLYPH_PLANE& p)
{
    const int edgeFont = (f->fontType & FONTFLAG_EDGE) != 0;
    const ColorFormat* format = &f->cacheImage.Format;
    const int pixelBytes = format->PixelBytes, pitch = CellPitch(f);
    // The outline cell follows the body cell directly in the buffer. PlaceGlyphCell relies on the
    // same layout when it copies the two halves apart.
    uint8_t* outlineHalf = pixels + static_cast<size_t>(pitch) * f->cellSize;
    for (int y = 0; y < p.height; y++) {
        // Row 0 and column 0 of a texture cell stay empty, which separates it from its neighbours.
        // DrawTextureGlyph adds the same 1 to srcX and srcY, and the planes are cellSize - 1 wide
        // so that the shifted glyph still fits.
        const size_t row = static_cast<size_t>(y + 1) * pitch;
        for (int x = 0; x < p.width; x++) {
            const int v = p.body[y * p.width + x];
            const int e = edgeFont ? p.outline[y * p.width + x] : 0;
            const size_t at = row + static_cast<size_t>(x + 1) * pixelBytes;
            PutPixelAt(pixels + at, pixelBytes, EncodeGlyphPixel(format, p.maxLevel, f->premultiplied, edgeFont, 0, v, e));
            if (edgeFont)
                PutPixelAt(outlineHalf + at, pixelBytes, EncodeGlyphPixel(format, p.maxLevel, f->premultiplied, 1, 1, v, e));
        }
    }
}

// Memory cells have no empty border: the glyph starts at byte 0 of row 0, where WriteMemoryGlyph
// begins to read.
void WriteMemoryCell(const FontData* f, uint8_t* pixels, const GLYPH_PLANE& p)
{
    const int edgeFont = (f->fontType & FONTFLAG_EDGE) != 0;
    for (int y = 0; y < p.height; y++) {
        uint8_t* row = pixels + static_cast<size_t>(y) * f->memPitch;
        for (int x = 0; x < p.width; x++) {
            const int v = p.body[y * p.width + x];
            const int e = edgeFont ? p.outline[y * p.width + x] : 0;
            if (f->memBits == 1) {
                // Bits are only ever set, never cleared, so the cell must have gone through
                // ClearCellPixels first. The outline value has no place in a 1-bit cache and is
                // dropped.
                if (v) row[x >> 3] = static_cast<uint8_t>(row[x >> 3] | (0x80 >> (x & 7)));
            } else {
                row[x] = EncodeMemoryPixel(f->fontType, v, e);
            }
        }
    }
}

// Copies a finished cell into the cache at its place.
void PlaceGlyphCell(FontData* f, int cellX, int cellY, const uint8_t* pixels)
{
    if (!f->textureMode) {
        memcpy(f->memCache + static_cast<size_t>(cellY) * f->memPitch, pixels, static_cast<size_t>(f->memPitch) * f->cellSize);
        return;
    }
    BaseImage& image = f->cacheImage;
    if (image.Pixels == nullptr) return;
    const int pixelBytes = image.Format.PixelBytes, pitch = CellPitch(f);
    const int halves = (f->fontType & FONTFLAG_EDGE) ? 2 : 1;
    for (int half = 0; half < halves; half++) {
        // The outline half of the cache image lies cacheWidth pixels to the right of the body
        // half, at the same height.
        const int x0 = cellX + half * f->cacheWidth;
        // Columns past the image's right side are cut: with x0 = 500, a cell size of 20 and an
        // image 512 wide, 12 columns are copied.
        const int columns = x0 + f->cellSize <= image.Width ? f->cellSize : image.Width - x0;
        if (columns <= 0) continue;
        const uint8_t* source = pixels + static_cast<size_t>(half) * pitch * f->cellSize;
        for (int row = 0; row < f->cellSize && cellY + row < image.Height; row++)
            memcpy(static_cast<uint8_t*>(image.Pixels) + static_cast<size_t>(cellY + row) * image.Pitch + x0 * pixelBytes,
                   source + static_cast<size_t>(row) * pitch, static_cast<size_t>(columns) * pixelBytes);
    }
}

// The cells a batch changed, sent to the texture in one transfer per run
// and half: a lock of the texture costs far more than the pixels it moves.
// Slots fill in cyclic order, so a batch is one run of slots, or two when
// the slot index wraps inside it; each run gets its own rectangle, else the
// one box of the last and the first cells would span the whole cache.
struct DIRTY_RECT {
    // right can serve as the empty mark because a real cell ends at cellSize or further right,
    // never at 0.
    int left, top, right, bottom; // right == 0: nothing changed
};

struct DIRTY_CELLS {
    DIRTY_RECT runs[2];
    int run;       // the run being added to
    int lastSlot;  // -1 before the first cell
};

void AddDirtyCell(DIRTY_CELLS* dirty, int slot, int cellX, int cellY, int cellSize)
{
    if (dirty->lastSlot >= 0 && slot < dirty->lastSlot && dirty->run == 0) dirty->run = 1;
    dirty->lastSlot = slot;
    DIRTY_RECT* r = &dirty->runs[dirty->run];
    if (r->right == 0) {
        *r = {cellX, cellY, cellX + cellSize, cellY + cellSize};
        return;
    }
    if (cellX < r->left) r->left = cellX;
    if (cellY < r->top) r->top = cellY;
    if (cellX + cellSize > r->right) r->right = cellX + cellSize;
    if (cellY + cellSize > r->bottom) r->bottom = cellY + cellSize;
}

void TransferDirtyCells(FontData* f, const DIRTY_CELLS& dirty)
{
    for (const DIRTY_RECT& r : dirty.runs) {
        if (r.right == 0) continue;
        MEMIMG_RECT body = {r.left, r.top, r.right, r.bottom};
        TransferImageToGraph(&body, r.left, r.top, f->cacheGraph, &f->cacheImage, nullptr, 0, 1);
        if (f->fontType & FONTFLAG_EDGE) {
            MEMIMG_RECT outline = {f->cacheWidth + r.left, r.top, f->cacheWidth + r.right, r.bottom};
            TransferImageToGraph(&outline, f->cacheWidth + r.left, r.top, f->cacheGraph, &f->cacheImage, nullptr, 0,
                                 1);
        }
    }
}

// Draws the character with text output and reads the ink back. 0 or -1.
int TextOutGlyph(const FontData* f, PLATFORM_FONT_DC* dc, const CHAR_ENTRY& ch, GLYPH_CELL* slot, GLYPH_PLANE* plane,
                 int margin)
{
    char text[4] = {static_cast<char>(ch.bytes[0]), static_cast<char>(ch.bytes[1])};
    const int length = ch.codePoint != 0 ? EncodeUtf8Char(ch.codePoint, text) : ch.bytes[1] != 0 ? 2 : 1;
    int cx = 0, cy = 0;
    if (PlatformGetTextExtent(dc, text, length, &cx, &cy) != 0) return -1;
    memset(f->dibBits, 0, static_cast<size_t>(f->dibPitch) * f->cellSize);
    PlatformDrawTextToBitmap(dc, f->dibBitmap, text, length);
    slot->width = static_cast<int16_t>(cx);
    slot->height = static_cast<int16_t>(cy);
    slot->offsetX = slot->offsetY = 0;
    slot->advance = static_cast<int16_t>(cx);
    const int w = cx < plane->width - 2 * margin ? cx : plane->width - 2 * margin;
    const int h = cy < plane->height - 2 * margin ? cy : plane->height - 2 * margin;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            plane->body[(y + margin) * plane->width + x + margin] = f->dibBits[y * f->dibPitch + x] != 0;
    return 0;
}

// The outline-glyph path: metrics into the slot, coverage into the plane.
// quiet: nothing logged and no fatal end (a worker's render).
int OutlineGlyph(const FontData* f, PLATFORM_FONT_DC* dc, const FONT_METRICS& tm, const CHAR_ENTRY& ch,
                 GLYPH_CELL* slot, GLYPH_PLANE* plane, int margin, RENDER_SCRATCH* scratch, int quiet)
{
    const int level = FontTypeLevel(f->fontType);
    const int kind = GlyphBitmapKind(f, level);
    const unsigned int code = ch.codePoint != 0 ? ch.codePoint : ch.bytes[1] != 0 ? ch.bytes[0] * 256u + ch.bytes[1] : ch.bytes[0];
    GLYPH_METRICS gm;
    const int size = PlatformGetGlyph(dc, code, kind, &gm, nullptr, 0);
    if (size < 0) {
        if (!quiet) WriteLog("GetGlyphOutline 関数が失敗しました\n");
        return -1;
    }
    if (IsSpaceCharacter(ch)) {
        slot->width = slot->height = 0;
        slot->offsetX = slot->offsetY = 0;
        slot->advance = static_cast<int16_t>((gm.cellIncX + level / 2) / level);
        return 0;
    }
    // Room for any glyph of the cell at once, so that drawing does not keep reallocating.
    const int side = f->cellSize * level;
    const int room = (side + 4) * side;
    uint8_t* bits = GrowScratch(&scratch->glyph, &scratch->glyphSize, size > room ? size : room,
                                quiet ? nullptr : "アンチエイリアス文字取得用バッファの確保に失敗しました");
    if (bits == nullptr) return -1;
    if (size > 0 && PlatformGetGlyph(dc, code, kind, &gm, bits, size) < 0) {
        if (!quiet) WriteLog("GetGlyphOutline 関数が失敗しました\n");
        return -1;
    }
    const int a = tm.ascent - gm.originY;
    slot->offsetX = static_cast<int16_t>((gm.originX + level / 4) / level);
    slot->offsetY = static_cast<int16_t>(a / level);
    int w = (gm.blackBoxX + level - 1) / level;
    int h = (((a % level + level) % level) + gm.blackBoxY + level - 1) / level;
    slot->advance = static_cast<int16_t>((gm.cellIncX + level / 4) / level);
    if (size == 0) w = h = 0;
    if (w > plane->width - 2 * margin) w = plane->width - 2 * margin;
    if (h > plane->height - 2 * margin) h = plane->height - 2 * margin;
    slot->width = static_cast<int16_t>(w);
    slot->height = static_cast<int16_t>(h);
    if (w > 0 && h > 0)
        FillBodyFromGlyph(f, kind, level, ((a % level) + level) % level, gm, bits, w, h, margin, plane);
    return 0;
}

// request must stay the first member: the routine receives a pointer to it and casts that back to
// the whole structure.
struct CACHE_GRAPH_REQUEST {
    ASYNC_REQUEST request;
    int font;
    int result;
};

void* CreateCacheGraphOnMainThread(ASYNC_REQUEST* request)
{
    CACHE_GRAPH_REQUEST* r = reinterpret_cast<CACHE_GRAPH_REQUEST*>(request);
    r->result = CreateGlyphCacheGraph(r->font);
    return r;
}

} // namespace

void BuildFontPopCountTable() { BuildPopCountTable(PopCount); }

// Clearing the pointers together with the sizes lets the same scratch be used again, since
// GrowScratch then starts from nothing.
void ReleaseRenderScratch(RENDER_SCRATCH* scratch)
{
    if (scratch->glyph != nullptr) ZR_FREE(scratch->glyph);
    if (scratch->planes != nullptr) ZR_FREE(scratch->planes);
    if (scratch->cell != nullptr) ZR_FREE(scratch->cell);
    *scratch = {};
}

// Frees only this module's own scratch. Whoever passes another RENDER_SCRATCH to
// RasteriseGlyphCell releases it separately.
void ReleaseFontRenderBuffers() { ReleaseRenderScratch(&Scratch); }

// Gives the value that stands for full coverage in the planes. Text output yields only ink or no
// ink, so it counts as 1 even for a smooth type.
int FontCoverageLevels(const FontData* f)
{
    if (!(f->fontType & FONTFLAG_SMOOTH) || f->useTextOut) return 1;
    return (f->textureMode && f->cacheBits == 32) ? 64 : 16;
}

void FillGlyphCacheImage(FontData* f, int x, int y, int width, int height)
{
    BaseImage& image = f->cacheImage;
    if (image.Pixels == nullptr) return;
    const int edgeFont = (f->fontType & FONTFLAG_EDGE) != 0;
    const uint32_t empty = EmptyGlyphPixel(&image.Format, f->premultiplied, edgeFont);
    // A rectangle that starts in the body half is repeated in the outline half of an edge font,
    // while one that already starts in the outline half is filled once. Only the CPU image
    // changes; the texture follows with a transfer.
    for (int half = 0; half < (edgeFont && x < f->cacheWidth ? 2 : 1); half++) {
        const int x0 = x + half * f->cacheWidth;
        for (int row = y; row < y + height && row < image.Height; row++)
            for (int col = x0; col < x0 + width && col < image.Width; col++) PutPixel(&image, col, row, empty);
    }
}

void ResetGlyphCache(FontData* f)
{
    ResetGlyphSlots(f->slots, f->index, f->slotCount);
    f->nextSlot = 0;
}

void ReleaseGlyphCacheGraphs(FontData* f)
{
    if (f->edgeGraph >= 0) DeleteHandle(f->edgeGraph);
    if (f->cacheGraph >= 0) DeleteHandle(f->cacheGraph);
    f->cacheGraph = f->edgeGraph = -1;
}

// A cache graph that could not be made is tried again at the next draw.
int CreateGlyphCacheGraph(int font)
{
    FontData* f = GetHandleRecordOf<FontData>(font, HTYPE_FONT);
    if (f == nullptr) return -1;
    if (!f->textureMode || !f->cacheGraphLost) return 0;
    ReleaseGlyphCacheGraphs(f);
    f->cacheGraphLost = 1;
    const int edgeFont = (f->fontType & FONTFLAG_EDGE) != 0;
    const int smooth = (f->fontType & FONTFLAG_SMOOTH) != 0;
    GRAPH_CREATE_PARAM param = GraphCreateParam;
    param.ColorBitDepth = smooth ? f->cacheBits : 16;
    param.UseAlphaTest = !smooth;
    param.MipMapCount = 0;
    param.DrawValid = 0;
    param.BlendGraph = 0;
    param.CubeMap = 0;
    param.MaxTextureSize = 0;
    LibraryHandleScope libraryOwned;
    const int graph = CreateGraphHandle();
    if (graph < 0) return -1;
    f->cacheGraph = graph;
    if (SetupGraph(&param, graph, edgeFont ? f->cacheWidth * 2 : f->cacheWidth, f->cacheHeight, smooth, 0, 0, 1, 0) != 0 ||
        (edgeFont && (f->edgeGraph = DeriveGraphInternal(f->cacheWidth, 0, f->cacheWidth, f->cacheHeight, graph)) < 0)) {
        f->edgeGraph = -1;
        ReleaseGlyphCacheGraphs(f);
        return -1;
    }
    f->cacheGraphLost = 0;
    SetGraphDeleteNotify(graph, &f->cacheGraphLost);
    ResetGlyphCache(f);
    return 0;
}

// The request lives on this stack and its result is read straight after the call, so
// RequestMainThread has to return only once the routine has run.
int RequestGlyphCacheGraph(int font)
{
    CACHE_GRAPH_REQUEST r = {};
    r.request.routine = CreateCacheGraphOnMainThread;
    r.font = font;
    RequestMainThread(&r.request);
    return r.result;
}

// For a texture cell of size 20 with 4-byte pixels this is 80 * 20 = 1600 bytes, or 3200 with the
// outline half of an edge font.
int GlyphCellBytes(const FontData* f)
{
    if (!f->textureMode) return f->memPitch * f->cellSize;
    return CellPitch(f) * f->cellSize * ((f->fontType & FONTFLAG_EDGE) ? 2 : 1);
}

// Renders one glyph into cell->pixels, which must hold GlyphCellBytes, without touching slots,
// index or cache. Buffers come from the caller's scratch, but a text-output font also draws into
// its own single bitmap. On failure the pixels are left as they were.
int RasteriseGlyphCell(const FontData* f, PLATFORM_FONT_DC* dc, const FONT_METRICS& tm, const CHAR_ENTRY& ch,
                       RENDER_SCRATCH* scratch, GLYPH_CELL* cell, int quiet)
{
    const int edgeFont = (f->fontType & FONTFLAG_EDGE) != 0;
    const int e = edgeFont ? 2 * f->edgeSize : 0;
    const int margin = edgeFont ? f->edgeSize : 0;
    GLYPH_PLANE plane;
    plane.width = plane.height = f->cellSize - (f->textureMode ? 1 : 0);
    plane.maxLevel = FontCoverageLevels(f);
    const int planeBytes = plane.width * plane.height;
    uint8_t* planes = GrowScratch(&scratch->planes, &scratch->planesSize, planeBytes * 2,
                                  quiet ? nullptr : "文字イメージリサンプリング用バッファの確保に失敗しました");
    if (planes == nullptr) return -1;
    plane.body = planes;
    plane.outline = planes + planeBytes;
    // Needed for each glyph: the fill writes only the glyph's box, while the outline step and the
    // cell writers also read the margins around it.
    memset(planes, 0, static_cast<size_t>(planeBytes) * 2);
    const int rc = f->useTextOut ? TextOutGlyph(f, dc, ch, cell, &plane, margin)
                                 : OutlineGlyph(f, dc, tm, ch, cell, &plane, margin, scratch, quiet);
    if (rc != 0) return -1;
    ClearCellPixels(f, cell->pixels);
    // The writers use width as the row pitch, so the rows are packed to the used width. Going from
    // the top down matters, as each row moves to a lower address: with 19 bytes a row packed to
    // 12, row 1 moves from 19 to 12 and overlaps itself, hence memmove.
    GLYPH_PLANE used = plane;
    used.width = cell->width + e;
    used.height = cell->height + e;
    if (used.width > plane.width) used.width = plane.width;
    if (used.height > plane.height) used.height = plane.height;
    // The used part of the planes keeps the full plane's row pitch: repack it.
    for (int y = 0; y < used.height; y++)
        memmove(plane.body + y * used.width, plane.body + y * plane.width, static_cast<size_t>(used.width));
    if (used.width > 0 && used.height > 0) {
        if (edgeFont)
            DilateOutline(plane.body, plane.outline, used.width, used.height, f->edgeSize, f->textureMode,
                          plane.maxLevel, !f->textureMode && plane.maxLevel > 1);
        if (f->textureMode)
            WriteTextureCell(f, cell->pixels, used);
        else
            WriteMemoryCell(f, cell->pixels, used);
    }
    // The outline widens each character on both sides, spaces included, so that the spacing stays
    // even. With an edge size of 2, an advance of 11 becomes 15 and a width of 10 becomes 14.
    cell->advance = static_cast<int16_t>(cell->advance + e);
    if (!IsSpaceCharacter(ch)) {
        cell->width = static_cast<int16_t>(cell->width + e);
        cell->height = static_cast<int16_t>(cell->height + e);
    }
    return 0;
}

GLYPH_SLOT* RenderGlyphsToCache(int font, int count, const CHAR_ENTRY* entries)
{
    FontData* f = GetHandleRecordOf<FontData>(font, HTYPE_FONT);
    if (f == nullptr || f->slotCount <= 0) return nullptr;
    uint8_t* cellPixels = GrowScratch(&Scratch.cell, &Scratch.cellSize, GlyphCellBytes(f),
                                      "文字イメージリサンプリング用バッファの確保に失敗しました");
    // The context is opened for the first glyph that was not rendered ahead.
    PLATFORM_FONT_DC* dc = nullptr;
    FONT_METRICS tm;
    GLYPH_SLOT* last = nullptr;
    DIRTY_CELLS dirty = {{{0, 0, 0, 0}, {0, 0, 0, 0}}, 0, -1};
    for (int i = 0; i < count; i++) {
        const CHAR_ENTRY& ch = entries[i];
        GLYPH_SLOT* slot = TakeGlyphSlot(f->slots, f->nextSlot);
        last = slot;
        const int s = slot->slotNumber;
        const int cellX = (s / f->cellsPerColumn) * f->cellSize;
        const int cellY = (s % f->cellsPerColumn) * f->cellSize;
        GLYPH_CELL cell = {};
        cell.pixels = cellPixels;
        int rc = 0;
        const GLYPH_CELL* ahead = TakeAheadGlyph(f, CharEntryKey(ch));
        if (ahead != nullptr) {
            cell = *ahead;
            PlaceGlyphCell(f, cellX, cellY, ahead->pixels);
            ReleaseAheadGlyph(f, ahead);
        } else {
            if (dc == nullptr) {
                dc = PlatformOpenFontDC(f->font);
                if (dc == nullptr) AbortLibrary("テキストキャッシュサーフェスのＤＣの取得に失敗しました");
                PlatformGetFontMetrics(dc, &tm);
            }
            rc = RasteriseGlyphCell(f, dc, tm, ch, &Scratch, &cell, 0);
            if (rc == 0) PlaceGlyphCell(f, cellX, cellY, cell.pixels);
        }
        // Even an empty or failed glyph clears what the evicted one left in the texture.
        if (f->textureMode) AddDirtyCell(&dirty, s, cellX, cellY, f->cellSize);
        if (rc != 0) {
            // The slot stays free and shows nothing if drawn as it stands.
            ClearCell(f, cellX, cellY);
            slot->width = slot->height = slot->advance = 0;
            slot->offsetX = slot->offsetY = 0;
            continue;
        }
        slot->offsetX = cell.offsetX;
        slot->offsetY = cell.offsetY;
        slot->advance = cell.advance;
        slot->width = cell.width;
        slot->height = cell.height;
        slot->codePoint = ch.codePoint;
        f->nextSlot = CommitGlyphSlot(slot, &f->index[CharEntryKey(ch)], f->nextSlot, f->slotCount);
    }
    if (f->textureMode) TransferDirtyCells(f, dirty);
    if (dc != nullptr) PlatformCloseFontDC(dc);
    return last;
}

} // namespace Zorvik
