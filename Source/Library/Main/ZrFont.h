// ZrFont: font handles (HTYPE_FONT) and their glyph caches. A font is one
// platform font at one size, weight and style with a private cache of
// rasterised glyphs: a texture (graph) when the device draws, else a strip of
// memory. Also the default font (handle -2), the creation settings, the
// rebuild after a device reset and the start and end of the font system.
//
// Depends on ZrHandle, ZrGraphics (cache graphs), ZrASyncLoad (queued
// creation), ZrFontCache (geometry, slots, encodings) and ZrFontPlatform
// (the font engine). Limits: 40 fonts, 2024 cache slots per font.
#ifndef ZR_FONT_H
#define ZR_FONT_H

#include "ZrBaseImage.h"
#include "ZrFontCache.h"
#include "ZrFontPlatform.h"
#include "ZrHandle.h"

#include <Zorvik.h>

#include <stdint.h>

namespace Zorvik {

enum {
    FONT_HANDLE_MAX = 40,
    DEFAULT_FONT_HANDLE = -2,
    FONT_FACE_BYTES = 256,
    DEFAULT_FONT_FACE_BYTES = 128,
};

struct FONT_AHEAD_STORE; // glyphs rasterised ahead (ZrFontAhead.cpp)

struct FontData {
    HandleHeader header;
    int useTextOut;                 // no outlines: glyphs come from text output
    PLATFORM_TEXT_BITMAP* dibBitmap;
    uint8_t* dibBits;
    int dibPitch;
    int* deleteNotify;
    GLYPH_SLOT slots[FONT_SLOT_MAX + 1];
    GLYPH_INDEX_ENTRY index[FONT_KEY_COUNT];
    int nextSlot;
    int slotCount;
    uint8_t* memCache;
    int memPitch;
    int memBits;
    char faceName[FONT_FACE_BYTES];
    int thickness;
    int size;
    int cellHeight;
    int leadingAdjust;
    int italic;
    int spacing;
    int cellSize;
    PLATFORM_FONT* font;
    int fontType;
    int charsetIndex;
    int edgeSize;
    int cacheWidth;
    int cacheHeight;
    int cellsPerColumn;
    int cacheGraph;
    int edgeGraph;
    int cacheGraphLost;
    BaseImage cacheImage;
    int cacheBits;
    int premultiplied;
    int textureMode;
    FONT_AHEAD_STORE* ahead; // null until a string is preloaded
};

// Scratch buffers of one rendering thread.
struct RENDER_SCRATCH {
    uint8_t* glyph; // the platform's glyph bitmap
    int glyphSize;
    uint8_t* planes; // body then outline coverage
    int planesSize;
    uint8_t* cell; // a finished cell
    int cellSize;
};

// A glyph rendered outside the cache: its slot metrics and the pixels of its
// cell as the cache holds them (texture cache: cellSize rows of cellSize
// pixels, then as many for the outline of an edge font; memory cache:
// cellSize rows of memPitch bytes).
struct GLYPH_CELL {
    int16_t offsetX;
    int16_t offsetY;
    int16_t advance;
    int16_t width;
    int16_t height;
    uint8_t* pixels;
};

// The process-wide creation settings (public setters in Zorvik.h).
extern FONT_CREATE_SETTINGS FontCreateSettings;

// A live font record (-2 resolves the default font first), else null.
FontData* GetFontRecord(int font);
// Resolves -2 to the default font's handle (making it when needed).
int ResolveFontHandle(int font);
int EnsureDefaultFont();
int IsFontSystemStarted();

// Rebuilds a lost cache texture (empty). 0, or -1 when it cannot be made
// (it stays lost, so the next draw tries again).
int CreateGlyphCacheGraph(int font);
// Deletes the cache and edge graphs; both become -1.
void ReleaseGlyphCacheGraphs(FontData* font);
// The same from a loader worker, through a main-thread request.
int RequestGlyphCacheGraph(int font);
// Rasterises count characters into the cache; the last slot handled, or null.
GLYPH_SLOT* RenderGlyphsToCache(int font, int count, const CHAR_ENTRY* entries);
void ResetGlyphCache(FontData* font);
int InitFontSystem();
int EndFontSystem();
void BuildFontPopCountTable();
// Frees the render's scratch buffers (the font system's end).
void ReleaseFontRenderBuffers();
void ReleaseRenderScratch(RENDER_SCRATCH* scratch);
int GlyphCellBytes(const FontData* font);
// Renders one character into cell->pixels (GlyphCellBytes of room) with the
// font selected in dc. 0, or -1 when the engine has no glyph for it (logged
// unless quiet) or, when quiet, a scratch buffer could not be had (else fatal).
int RasteriseGlyphCell(const FontData* font, PLATFORM_FONT_DC* dc, const FONT_METRICS& metrics, const CHAR_ENTRY& ch,
                       RENDER_SCRATCH* scratch, GLYPH_CELL* cell, int quiet);

// ---- Glyphs rasterised ahead (ZrFontAhead.cpp) ----------------------------------
// The finished cell of a key rendered ahead, or null (then the caller
// renders it); a key still queued is taken back, one being rendered is
// waited for. A cell returned must be given back with ReleaseAheadGlyph.
const GLYPH_CELL* TakeAheadGlyph(FontData* font, int key);
void ReleaseAheadGlyph(FontData* font, const GLYPH_CELL* cell);
// The font's store, once the worker no longer touches it (its release).
void ReleaseFontAhead(FontData* font);
// Glyphs of the font's store still to be rendered, and ready ones not drawn yet.
void CountAheadGlyphs(const FontData* font, int* waiting, int* ready);
void StartFontAhead();
// Stops the worker thread and frees its buffers (the font system's end).
void EndFontAhead();
// Sets a rectangle of the texture cache's image (both halves of an edge
// font when x is inside the body half) to the empty pixel.
void FillGlyphCacheImage(FontData* font, int x, int y, int width, int height);

// The coverage value 0-16 or 0-64 a font's texture cache stores (1 for 0/1).
int FontCoverageLevels(const FontData* font);

} // namespace Zorvik

#endif
