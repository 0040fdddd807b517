// ZrFont: font handles, font creation (at once or queued on the loader), the
// default font, the creation settings, the rebuild of every font after a
// device reset and the start and end of the font system. Glyph rendering
// into the cache is in ZrFontRender.cpp, string drawing in ZrFontDraw.cpp.
//
// Depends on ZrHandle, ZrGraphics (screen facts), ZrASyncLoad, ZrLog,
// ZrFontPlatform. Runs under the library's lock on the main thread, except a
// queued creation, whose cache texture is made through a main-thread request.
#include "ZrFont.h"

#include "ZrASyncLoad.h"
#include "ZrGraphics.h"
#include "ZrGraphicsScreen.h"
#include "ZrHandleOrigin.h"
#include "ZrLibrary.h" // AbortLibrary
#include "ZrLog.h"
#include "ZrMemory.h"
#include "ZrString.h" // CharSet

#include <string.h>

namespace Zorvik {

// Turns a request for a font (face, size, weight, type, charset, edge) into a record holding a
// platform font, its cell geometry and an empty glyph cache. Creation passes through
// CreateFontWithSettings, which allocates the handle and runs CreateFontStep, either directly or
// from a loader job. That step first makes the platform font, then tries a texture cache and turns
// to a memory cache when there is none. The shared state is FontCreateSettings, read when a font
// is made, and Fonts, which holds the default font's wishes and handle. InitFontSystem has to run
// before a font can be made, while the default font's parameters and spacing may be set earlier.
FONT_CREATE_SETTINGS FontCreateSettings = {0, 0, 0, 0};

namespace {

// A face listed under fewer than CHARSET_CHECK_NAMES names is checked from a stack buffer. A
// longer list is first counted through a heap block of CHARSET_SCRATCH_NAMES entries, then read
// into a block of the counted size.
enum {
    GDI_DEFAULT_CHARSET = 1,
    GDI_SHIFTJIS_CHARSET = 128,
    CHARSET_CHECK_NAMES = 16,
    CHARSET_SCRATCH_NAMES = 4096,
    DEFAULT_PARAM_COUNT = 8,
};

const int GdiCharsets[5] = {1, 128, 129, 136, 134};

// The seven parameters a default font is made from.
struct DEFAULT_FONT_REQUEST {
    char face[DEFAULT_FONT_FACE_BYTES];
    int size, thickness, fontType, charsetIndex, edgeSize, italic;
};

struct DEFAULT_FONT_PARAMS {
    DEFAULT_FONT_REQUEST font;
    int spacing;
    int fontSet;    // the seven font parameters set by the program before the start
    int spacingSet; // the spacing set before the start
};

// defaults holds what the program wants now and defaultMadeFrom what the existing default font was
// made from. EnsureDefaultFont compares the two to decide whether the font behind defaultHandle
// can stay.
struct FONT_SYSTEM {
    int started;
    DEFAULT_FONT_PARAMS defaults;
    int defaultHandle;
    // What the default handle was asked to be: the font itself may differ
    // (charset 0 after the check, smoothing lost on an 8-bit screen or to
    // text output), and only a change of what is asked makes it again.
    DEFAULT_FONT_REQUEST defaultMadeFrom;
};

FONT_SYSTEM Fonts = {0, {{{0}, 16, 6, 0, -1, 1, 0}, 0, 0, 0}, -1, {{0}, 0, 0, 0, 0, 0, 0}};

// An index outside 0 to 4 uses entry 0, which is GDI_DEFAULT_CHARSET, so a charset of -1 cannot
// read outside the table.
int GdiCharset(int charsetIndex) { return GdiCharsets[charsetIndex >= 0 && charsetIndex <= 4 ? charsetIndex : 0]; }

void FontInitRoutine(HandleHeader* record)
{
    FontData* f = reinterpret_cast<FontData*>(record);
    // Both graph handles start at -1, meaning none, because the release routine may meet a font
    // whose creation failed before its cache was made.
    f->cacheGraph = -1;
    f->edgeGraph = -1;
}

// Also runs for half-made fonts, since a failed creation deletes its handle; that is why each
// resource is tested before it is freed. dibBits is only cleared, because the pixels belong to
// dibBitmap. The notify flag is set last, when the font's resources are already gone.
int FontReleaseRoutine(HandleHeader* record)
{
    FontData* f = reinterpret_cast<FontData*>(record);
    ReleaseFontAhead(f); // the worker lets go of the font first
    if (f->font != nullptr) PlatformDeleteFont(f->font);
    f->font = nullptr;
    if (f->memCache != nullptr) ZR_FREE(f->memCache);
    f->memCache = nullptr;
    ReleaseGlyphCacheGraphs(f);
    if (f->cacheImage.Pixels != nullptr) ZR_FREE(f->cacheImage.Pixels);
    f->cacheImage.Pixels = nullptr;
    if (f->dibBitmap != nullptr) PlatformDeleteTextBitmap(f->dibBitmap);
    f->dibBitmap = nullptr;
    f->dibBits = nullptr;
    if (f->deleteNotify != nullptr) *f->deleteNotify = 1;
    return 0;
}

// Full names of installed fonts for a face and charset; the count.
int CountFontNames(char* names, int limit, const char* face, int charsetIndex)
{
    const int gdi = charsetIndex < 0 ? GDI_DEFAULT_CHARSET : GdiCharset(charsetIndex);
    char shortFace[32];
    CopyStringN(shortFace, face, 31);
    // With a buffer the names go straight to the caller. Without one the same listing fills a
    // scratch block that is thrown away, so that only the count comes back.
    if (names != nullptr) return PlatformEnumFontNames(shortFace, gdi, names, limit);
    char* scratch = static_cast<char*>(ZR_ALLOC(static_cast<size_t>(CHARSET_SCRATCH_NAMES) * FONT_NAME_BYTES));
    if (scratch == nullptr) return 0;
    const int count = PlatformEnumFontNames(shortFace, gdi, scratch, CHARSET_SCRATCH_NAMES);
    ZR_FREE(scratch);
    return count;
}

// 1 when some font of the charset is listed under exactly this name.
int FaceHasCharset(const char* face, int charsetIndex)
{
    char local[static_cast<int>(CHARSET_CHECK_NAMES) * FONT_NAME_BYTES];
    char* names = local;
    int count = CountFontNames(local, CHARSET_CHECK_NAMES, face, charsetIndex);
    // A count that reaches the limit may mean the list was cut, and the face could be among the
    // names left out. The names are then counted in full and listed again: 15 names are settled on
    // the stack, 16 take the longer way.
    if (count >= CHARSET_CHECK_NAMES) {
        count = CountFontNames(nullptr, 0, face, charsetIndex);
        names = static_cast<char*>(ZR_ALLOC(static_cast<size_t>(count) * FONT_NAME_BYTES));
        if (names == nullptr) return 0;
        count = CountFontNames(names, count, face, charsetIndex);
    }
    int found = 0;
    // The comparison is exact and uses the whole face name, although the listing itself was asked
    // for with at most 31 bytes of it.
    for (int i = 0; i < count && !found; i++) found = strcmp(names + i * FONT_NAME_BYTES, face) == 0;
    if (names != local) ZR_FREE(names);
    return found;
}

// charsetIndex goes in and out: a face not listed for its charset sets it to 0, and the caller
// stores that value in the font. The two later attempts with other charsets leave it alone, so it
// doesn't tell which attempt succeeded.
PLATFORM_FONT* CreateNamedFont(FontData* f, const char* face, int height, int* charsetIndex, int verifyCharset)
{
    CopyStringN(f->faceName, face, FONT_FACE_BYTES - 1);
    if (verifyCharset && !FaceHasCharset(face, *charsetIndex)) *charsetIndex = 0;
    const int weight = f->thickness * 100;
    PLATFORM_FONT* font = PlatformCreateFont(height, weight, f->italic, GdiCharset(*charsetIndex), face);
    if (font == nullptr) font = PlatformCreateFont(height, weight, f->italic, GDI_DEFAULT_CHARSET, face);
    if (font == nullptr) font = PlatformCreateFont(height, weight, f->italic, GDI_SHIFTJIS_CHARSET, face);
    if (font == nullptr) WriteLog("指定のフォントの作成に失敗しました\n");
    return font;
}

PLATFORM_FONT* CreateDefaultFaceFont(FontData* f, int height, int charsetIndex)
{
    // An empty face name records that the built-in face was used. RecreateAllFonts passes it back
    // as the face, and MakePlatformFont then takes this path again.
    f->faceName[0] = '\0';
    const int weight = f->thickness * 100;
    // The face's name in the library's strings.
    // u8 literals are char8_t in C++20 (the clang build): the cast keeps them char.
    const char* face = IsUtf8Mode() ? reinterpret_cast<const char*>(u8"ＭＳ ゴシック") : "ＭＳ ゴシック";
    PLATFORM_FONT* font = PlatformCreateFont(height, weight, f->italic, GdiCharset(charsetIndex), face);
    // The fallbacks give up more at each step: first the charset and italic, then the face itself,
    // leaving the choice of font to the platform.
    if (font == nullptr) font = PlatformCreateFont(height, weight, 0, GDI_DEFAULT_CHARSET, face);
    if (font == nullptr) font = PlatformCreateFont(height, weight, 0, GDI_DEFAULT_CHARSET, nullptr);
    if (font == nullptr) WriteLog("フォントの作成に失敗しました\n");
    return font;
}

// GDI makes the font of another face when the one asked for is not
// installed; the log says which.
void LogFaceSubstitute(PLATFORM_FONT_DC* dc, const char* face)
{
    char given[FONT_NAME_BYTES] = {0};
    if (PlatformGetFontFace(dc, given, FONT_NAME_BYTES) != 0) return;
    char asked[32]; // GDI reads at most 31 bytes of a face name
    CopyStringN(asked, face, sizeof(asked) - 1);
    char askedUpper[sizeof(asked)], givenUpper[FONT_NAME_BYTES];
    CopyString(askedUpper, asked);
    CopyString(givenUpper, given);
    UpperCase(askedUpper);
    UpperCase(givenUpper);
    // Both names are compared in upper case so that a difference in case alone isn't logged as a
    // substitution. The asked name is cut to 31 bytes first, otherwise a longer name could not
    // match what GDI reports.
    if (IsSameString(askedUpper, givenUpper) != 0) {
        char askedText[LOG_NAME_BYTES], givenText[LOG_NAME_BYTES];
        WriteLogF("指定のフォント「%s」が見つからないため「%s」を使用します", LogNameText(asked, askedText),
                  LogNameText(given, givenText));
    }
}

// Steps 7 to 12 of creation: the platform font with its leading
// compensation, the cell geometry and the outline probe.
int MakePlatformFont(FontData* f, const char* face, int level, int* charsetIndex, int verifyCharset)
{
    const int named = face != nullptr && face[0] != '\0';
    int extra = 0;
    int firstHeight = 0;
    // At most two passes run. The first measures the font at its plain height; if it has leading,
    // the font is thrown away and asked for again taller, so that the characters come nearer to
    // the requested size. Only pass 0 can repeat the loop, so the second font is accepted whatever
    // its leading.
    for (int pass = 0;; pass++) {
        const int height = f->size * level + extra;
        // The charset is checked on the first pass only, as its outcome is already in charsetIndex
        // when the second pass starts.
        PLATFORM_FONT* font = named ? CreateNamedFont(f, face, height, charsetIndex, verifyCharset && pass == 0)
                                    : CreateDefaultFaceFont(f, height, *charsetIndex);
        if (font == nullptr) return -1;
        PLATFORM_FONT_DC* dc = PlatformOpenFontDC(font);
        if (dc == nullptr) {
            WriteLog("ＤＣの取得に失敗しました\n");
            PlatformDeleteFont(font);
            return -1;
        }
        if (named && pass == 0) LogFaceSubstitute(dc, face);
        FONT_METRICS m;
        PlatformGetFontMetrics(dc, &m);
        if (pass == 0) {
            const int leading = m.internalLeading + m.externalLeading;
            if (leading > 0 && m.height > 0) {
                firstHeight = m.height;
                // With size 16 and level 4 the first height is 64. If the metrics give height 64
                // and leading 8, t is 64 / (1 - 8/64) = 73.14, so extra becomes 9 and the second
                // pass asks for 73.
                const float t = static_cast<float>(static_cast<double>(f->size * level) /
                                                   (1.0 - static_cast<double>(leading) / m.height));
                extra = static_cast<int>(t) - f->size * level;
                PlatformCloseFontDC(dc);
                PlatformDeleteFont(font);
                continue;
            }
        } else {
            // The growth between the passes is brought back from the enlarged scale to screen
            // pixels. Heights of 64 and then 73 at level 4 give (73 - 64) / 4 = 2. A font without
            // leading keeps the 0 set by CreateFontStep.
            f->leadingAdjust = (m.height - firstHeight) / level;
        }
        const int edgeFont = (f->fontType & FONTFLAG_EDGE) != 0;
        ComputeFontCell(&m, level, edgeFont, f->edgeSize, &f->cellSize, &f->cellHeight);
        GLYPH_METRICS gm;
        // Asking for the space character without a buffer only tests whether the font can deliver
        // glyph bitmaps. A negative answer switches the font to text output and lowers its cache
        // to 16 bits, even if CreateFontStep had chosen 32.
        if (PlatformGetGlyph(dc, 32, GLYPH_BITMAP_MONO, &gm, nullptr, 0) < 0) {
            f->useTextOut = 1;
            f->cacheBits = 16;
        }
        PlatformCloseFontDC(dc);
        // The record takes the new font only after everything that can fail here has passed, so on
        // an error return the local font is deleted and the record is left as it was.
        if (f->font != nullptr) PlatformDeleteFont(f->font);
        f->font = font;
        return 0;
    }
}

// Step 13: the texture cache. 0, 1 when it could not be made (memory cache
// follows) or -1 on a fatal failure.
int MakeTextureCache(int handle, FontData* f, const FONT_CREATE_SETTINGS* settings, int onWorker)
{
    f->slotCount = ChooseTextureCacheSize(f->cellSize, settings->glyphCount, GraphicsSystem.settings.width,
                                          GraphicsSystem.settings.height, GraphicsSystem.caps.maxTextureSize,
                                          &f->cacheWidth, &f->cacheHeight);
    f->cellsPerColumn = f->cacheHeight / f->cellSize;
    f->cacheGraphLost = 1;
    // A slot count of 0 or less means no usable texture size was found, and no graph is attempted.
    // The worker has to ask the main thread for the graph, while a direct creation makes it at
    // once.
    const int made = f->slotCount <= 0 ? -1 : onWorker ? RequestGlyphCacheGraph(handle) : CreateGlyphCacheGraph(handle);
    if (made != 0) {
        WriteLog("テクスチャ文字キャッシュの作成に失敗しました\n");
        // Clearing textureMode together with returning 1 sends CreateFontStep on to the memory
        // cache; the sizes set above are overwritten there.
        f->textureMode = 0;
        return 1;
    }
    GraphData* g = GetGraphRecord(f->cacheGraph);
    ColorFormat format;
    // The image in memory takes the pixel format the texture really got, which is known only after
    // the graph exists.
    if (g == nullptr || MakeSurfaceColorFormat(GraphicsSystem.texFormats.formats[g->Store->FormatIndex], &format) != 0) {
        WriteLog("テクスチャ文字キャッシュの作成に失敗しました\n");
        ReleaseGlyphCacheGraphs(f);
        f->textureMode = 0;
        return 1;
    }
    BaseImage& image = f->cacheImage;
    image.Format = format;
    // Edge types get an image twice as wide as the cache. With a cache width of 512 and 4 bytes
    // per pixel the pitch is 4096 instead of 2048.
    image.Width = (f->fontType & FONTFLAG_EDGE) ? f->cacheWidth * 2 : f->cacheWidth;
    image.Height = f->cacheHeight;
    image.Pitch = format.PixelBytes * image.Width;
    image.Pixels = ZR_ALLOC(static_cast<size_t>(image.Pitch) * image.Height);
    if (image.Pixels == nullptr) {
        WriteLog("文字キャッシュ基本イメージ用のメモリの確保に失敗しました\n");
        // Running out of memory here fails the whole creation instead of falling back. The graphs
        // already made stay in the record and are freed when the handle is deleted.
        return -1;
    }
    FillGlyphCacheImage(f, 0, 0, image.Width, image.Height);
    return 0;
}

// Step 14: the memory cache.
int MakeMemoryCache(int handle, FontData* f, const FONT_CREATE_SETTINGS* settings)
{
    f->memBits = MemoryCacheBits(f->fontType);
    f->slotCount = MemoryCacheSlotCount(f->cellSize, settings->glyphCount);
    // The memory cache is a single column of cells, one cell wide and slotCount cells high, so
    // cellsPerColumn equals the slot count.
    f->cacheWidth = f->cellSize;
    f->cacheHeight = f->cellSize * f->slotCount;
    f->cellsPerColumn = f->slotCount;
    // Rows are rounded up to whole bytes: 1 bit per pixel and a cell of 17 give (17 + 7) / 8 = 3
    // bytes, of which the last is only partly used.
    f->memPitch = (f->memBits * f->cellSize + 7) / 8;
    f->memCache = static_cast<uint8_t*>(ZR_ALLOC_ZERO(static_cast<size_t>(f->memPitch) * f->cacheHeight));
    if (f->memCache == nullptr) {
        WriteLog("フォントのキャッシュ用メモリの確保に失敗しました in CreateFontToHandle");
        return -1;
    }
    if (CreateGlyphCacheGraph(handle) != 0) {
        WriteLog("フォント用描画スクリーンの作成に失敗しました\n");
        return -1;
    }
    return 0;
}

int MakeTextOutBitmap(FontData* f)
{
    // The type is replaced by one text output can deliver, so from here on the font may differ
    // from its request. A failed bitmap ends the library instead of returning an error.
    f->fontType = TextOutFontType(f->fontType);
    f->dibBitmap = PlatformCreateTextBitmap(f->cellSize, &f->dibBits, &f->dibPitch);
    if (f->dibBitmap == nullptr) AbortLibrary("メモリの確保に失敗しました in CFont");
    return 0;
}

// Holds plain values only, because a queued creation copies it byte for byte into the job. The
// face travels separately as text, since a pointer to the caller's string might no longer be valid
// when the worker runs.
struct FONT_ARGS {
    FONT_CREATE_SETTINGS settings;
    int size, thickness, fontType, charsetIndex, edgeSize, italic;
};

// The creation step, into an allocated handle. 0 or -1.
int CreateFontStep(int handle, const FONT_ARGS* args, const char* face, int onWorker)
{
    if (PlatformFontWindowGone()) return -1;
    // The record is fetched directly and not through GetFontRecord, which returns null while a
    // load is pending and would make every queued creation fail.
    FontData* f = reinterpret_cast<FontData*>(GetHandleRecordOf<FontData>(handle, HTYPE_FONT));
    if (f == nullptr) return -1;
    const FONT_CREATE_SETTINGS& settings = args->settings;
    int fontType = args->fontType == -1 ? 0 : args->fontType;
    if (args->edgeSize > 1) fontType |= FONTFLAG_EDGE;
    int charsetIndex = args->charsetIndex;
    // Only a charset left to the library is checked against the installed fonts; one named by the
    // caller is used as given. The flag must be taken before -1 is replaced by CharSet.
    const int verifyCharset = charsetIndex == -1;
    if (charsetIndex == -1) charsetIndex = CharSet;
    // Smoothing has to go before the level is computed, since both the level and the cache depth
    // follow from the type.
    if (GraphicsSystem.settings.colorBits == 8) fontType &= ~FONTFLAG_SMOOTH;
    const int level = FontTypeLevel(fontType);

    f->thickness = args->thickness == -1 ? 6 : args->thickness;
    f->italic = args->italic;
    f->size = args->size == -1 ? 16 : args->size;
    f->fontType = fontType;
    f->edgeSize = args->edgeSize == -1 ? 1 : args->edgeSize;
    f->spacing = 0;
    f->leadingAdjust = 0;
    f->textureMode = IsHardwareGraphics() && !settings.useMemoryCache;
    f->cacheBits = (f->textureMode && (fontType & FONTFLAG_SMOOTH) && !settings.no32BitCache) ? 32 : 16;
    f->premultiplied = settings.premultiplied;

    if (MakePlatformFont(f, face, level, &charsetIndex, verifyCharset) != 0) return -1;
    if (f->useTextOut) MakeTextOutBitmap(f);
    // Starting at 1 lets a font without texture mode and one whose texture cache failed share the
    // same path into the memory cache.
    int rc = 1;
    if (f->textureMode) rc = MakeTextureCache(handle, f, &settings, onWorker);
    if (rc < 0) return -1;
    if (rc == 1 && MakeMemoryCache(handle, f, &settings) != 0) return -1;
    ResetGlyphCache(f);
    // Stores the charset as the check left it, not as it was asked for, so that GetFontInfo
    // reports it and a recreation after a reset doesn't need the check again.
    f->charsetIndex = charsetIndex;
    f->deleteNotify = nullptr;
    return 0;
}

// ---- Queued creation -------------------------------------------------------------

void AsyncCreateFontRoutine(ASYNC_LOAD* job)
{
    int offset = 0;
    int size = 0;
    // The parameters must be read in the order QueueFontCreation wrote them: block, handle, text.
    const void* block = GetAsyncParamBlock(job, &offset, &size);
    const int handle = GetAsyncParamInt(job, &offset);
    const char* face = GetAsyncParamText(job, &offset);
    if (block == nullptr || size != static_cast<int>(sizeof(FONT_ARGS))) return;
    FONT_ARGS args;
    memcpy(&args, block, sizeof(args));
    const int ok = CreateFontStep(handle, &args, face, 1) == 0;
    // The pending count is dropped whether creation worked or not. A failed font is then deleted
    // through the main thread, so the handle the program already holds becomes invalid.
    SubAsyncLoadCount(handle);
    if (!ok) DeleteHandleOnMainThread(handle);
}

int QueueFontCreation(int handle, const FONT_ARGS* args, const char* face)
{
    // The same three calls run twice: with a null job they only add up the size, then they write
    // into a job of that size. Both sequences must stay identical, or the data would not fit the
    // block.
    int size = 0;
    if (AddAsyncParamBlock(nullptr, &size, args, sizeof(*args)) != 0 || AddAsyncParamInt(nullptr, &size, handle) != 0 ||
        AddAsyncParamText(nullptr, &size, face) != 0)
        return -1;
    ASYNC_LOAD* job = AllocAsyncLoad(size);
    if (job == nullptr) return -1;
    job->routine = AsyncCreateFontRoutine;
    int offset = 0;
    AddAsyncParamBlock(job, &offset, args, sizeof(*args));
    AddAsyncParamInt(job, &offset, handle);
    AddAsyncParamText(job, &offset, face);
    if (AddAsyncLoad(job) < 0) {
        ZR_FREE(job);
        return -1;
    }
    // From here until the job ends GetFontRecord hides the font, so calls on the handle fail
    // instead of reading a half-made record.
    AddAsyncLoadCount(handle, job->index);
    return 0;
}

int CreateFontWithSettings(const FONT_CREATE_SETTINGS* settings, const char* face, int size, int thickness,
                           int fontType, int charsetIndex, int edgeSize, int italic, int handle, int async)
{
    if (!Fonts.started) return -1;
    WaitGraphWindowActive();
    // A handle of -1 takes a new one, while RecreateAllFonts passes the old value to get the same
    // handle again. Failures below delete the handle, which also frees whatever the creation step
    // had made.
    const int font = CreateHandle(HTYPE_FONT, handle);
    if (font < 0) return -1;
    FONT_ARGS args = {*settings, size, thickness, fontType, charsetIndex, edgeSize, italic};
    if (async) {
        if (QueueFontCreation(font, &args, face) == 0) return font;
        DeleteHandle(font);
        return -1;
    }
    if (CreateFontStep(font, &args, face, 0) != 0) {
        DeleteHandle(font);
        return -1;
    }
    return font;
}

// ---- Default font ---------------------------------------------------------------------

int EffectiveDefaultType()
{
    const DEFAULT_FONT_REQUEST& d = Fonts.defaults.font;
    int type = d.fontType == -1 ? 0 : d.fontType;
    if (d.edgeSize > 1) type |= FONTFLAG_EDGE;
    return type;
}

// The request with -1 values mapped as creation maps them; the edge size
// counts only for edge types.
DEFAULT_FONT_REQUEST Normalised(const DEFAULT_FONT_REQUEST& asked)
{
    DEFAULT_FONT_REQUEST r = asked;
    r.size = asked.size == -1 ? 16 : asked.size;
    r.thickness = asked.thickness == -1 ? 6 : asked.thickness;
    r.fontType = asked.fontType == -1 ? 0 : asked.fontType;
    if (asked.edgeSize > 1) r.fontType |= FONTFLAG_EDGE;
    r.charsetIndex = asked.charsetIndex == -1 ? CharSet : asked.charsetIndex;
    // Without the edge flag the size is set to 1, so requests with edge sizes -1, 0 and 1 count as
    // equal and don't cause a new font.
    r.edgeSize = (r.fontType & FONTFLAG_EDGE) ? (asked.edgeSize == -1 ? 1 : asked.edgeSize) : 1;
    return r;
}

int IsSameRequest(const DEFAULT_FONT_REQUEST& first, const DEFAULT_FONT_REQUEST& second)
{
    const DEFAULT_FONT_REQUEST a = Normalised(first), b = Normalised(second);
    return strcmp(a.face, b.face) == 0 && a.size == b.size && a.thickness == b.thickness &&
           a.fontType == b.fontType && a.charsetIndex == b.charsetIndex && a.edgeSize == b.edgeSize &&
           a.italic == b.italic;
}

DEFAULT_FONT_REQUEST CurrentDefaultRequest()
{
    DEFAULT_FONT_REQUEST r = Fonts.defaults.font;
    r.fontType = EffectiveDefaultType();
    return r;
}

int MakeDefaultFont(const DEFAULT_FONT_REQUEST& asked)
{
    const int font = CreateFontWithSettings(&FontCreateSettings, asked.face, asked.size, asked.thickness,
                                            asked.fontType, asked.charsetIndex, asked.edgeSize, asked.italic, -1, 0);
    // A failure stores -1 too, so the next EnsureDefaultFont finds no font and tries again.
    Fonts.defaultHandle = font;
    if (font >= 0) {
        Fonts.defaultMadeFrom = asked;
        WatchHandleDeletion(font, &Fonts.defaultHandle);
        // The real handle is passed, not DEFAULT_FONT_HANDLE, which would lead back into
        // EnsureDefaultFont.
        SetFontSpacing(Fonts.defaults.spacing, font);
    }
    return font;
}

// Deletes every font; unless onlyDelete, makes the default font again.
int RebuildFontSystem(int onlyDelete)
{
    if (!IsGraphicsStarted()) return -1;
    WriteLog("フォントの初期化を行います\n");
    LogIndentAdd();
    // The default font is made again from what it was asked to be.
    const int kept = GetFontRecord(Fonts.defaultHandle) != nullptr;
    const DEFAULT_FONT_REQUEST old = Fonts.defaultMadeFrom;
    DeleteAllHandles(HTYPE_FONT, nullptr);
    if (!onlyDelete) MakeDefaultFont(kept ? old : CurrentDefaultRequest());
    LogIndentSub();
    WriteLog("フォントの初期化は正常に終了しました\n");
    return 0;
}

void RecreateFontsAfterReset() { RecreateAllFonts(); }

void SetRecreateFontsHook(void (*hook)())
{
    // The whole hook table is copied, changed in one entry and set again, so the other modules'
    // hooks stay in place.
    GRAPHICS_HOOKS hooks = *GetGraphicsHooks();
    hooks.RecreateFonts = hook;
    SetGraphicsHooks(&hooks);
}

} // namespace

// ---- Module interface -----------------------------------------------------------------

FontData* GetFontRecord(int font)
{
    FontData* f = GetHandleRecordOf<FontData>(font, HTYPE_FONT);
    if (f == nullptr || f->header.asyncLoadCount > 0) return nullptr;
    return f;
}

int ResolveFontHandle(int font)
{
    // Only the default marker is resolved, making the default font first if needed. The result can
    // still be -1 when that fails, so callers check the record.
    if (font != DEFAULT_FONT_HANDLE) return font;
    EnsureDefaultFont();
    return Fonts.defaultHandle;
}

int IsFontSystemStarted() { return Fonts.started; }

int EnsureDefaultFont()
{
    if (!Fonts.started) return 0;
    FontData* f = GetFontRecord(Fonts.defaultHandle);
    // The requests are compared, not the font's own fields, and spacing is not part of the
    // comparison. A default font that was deleted has no record and is made again here.
    if (f != nullptr && IsSameRequest(Fonts.defaultMadeFrom, CurrentDefaultRequest())) return 0;
    if (f != nullptr) DeleteHandle(Fonts.defaultHandle);
    LibraryHandleScope libraryOwned;
    MakeDefaultFont(CurrentDefaultRequest());
    return 0;
}

int InitFontSystem()
{
    if (Fonts.started) return -1;
    if (InitHandleType(HTYPE_FONT, static_cast<int>(sizeof(FontData)), FONT_HANDLE_MAX, FontInitRoutine,
                       FontReleaseRoutine, "フォント") != 0)
        return -1;
    DEFAULT_FONT_PARAMS& d = Fonts.defaults;
    if (!d.fontSet) {
        memset(d.font.face, 0, sizeof(d.font.face));
        d.font.fontType = 0;
        d.font.size = 16;
        d.font.thickness = 6;
        d.font.charsetIndex = CharSet;
        d.font.edgeSize = 1;
        d.font.italic = 0;
    }
    if (!d.spacingSet) d.spacing = 0;
    // The marks count for one start only. After an end and a new start the built-in values return
    // unless the program sets its own again in between.
    d.fontSet = d.spacingSet = 0;
    BuildFontPopCountTable();
    StartFontAhead();
    // Must be set before RebuildFontSystem, because CreateFontWithSettings refuses to work while
    // it is 0. If graphics isn't started the rebuild does nothing, and the default font is made at
    // its first use.
    Fonts.started = 1;
    Fonts.defaultHandle = -1;
    SetRecreateFontsHook(RecreateFontsAfterReset);
    RebuildFontSystem(0);
    return 0;
}

int EndFontSystem()
{
    if (!Fonts.started) return -1;
    // The fonts go first, while their handle type and the worker still exist, since the release
    // routine calls ReleaseFontAhead for each.
    RebuildFontSystem(1);
    TerminateHandleType(HTYPE_FONT);
    EndFontAhead();
    ReleaseFontRenderBuffers();
    Fonts.started = 0;
    Fonts.defaultHandle = -1;
    SetRecreateFontsHook(nullptr);
    return 0;
}

// ---- Public calls ------------------------------------------------------------------------

int SetFontUseMemoryCache(int flag)
{
    // Existing fonts keep their cache until they are made again; RecreateAllFonts uses the
    // settings of that moment, not those the font was first made with.
    FontCreateSettings.useMemoryCache = flag != 0;
    return 0;
}

int SetFontNo32BitCache(int flag)
{
    FontCreateSettings.no32BitCache = flag != 0;
    return 0;
}

int SetFontCacheGlyphCount(int count)
{
    if (count < 0 || count > FONT_SLOT_MAX) return -1;
    FontCreateSettings.glyphCount = count;
    return 0;
}

int SetFontCachePremultiplied(int flag)
{
    FontCreateSettings.premultiplied = flag != 0;
    return 0;
}

int GetFontCreateSettings(FONT_CREATE_SETTINGS* settings)
{
    if (settings == nullptr) return -1;
    *settings = FontCreateSettings;
    return 0;
}

int CreateFontToHandle(const char* face, int size, int thickness, int fontType, int charsetIndex, int edgeSize,
                       int italic, int handle, int async)
{
    HandleOriginScope origin("CreateFontToHandle", "%s, %d", face != nullptr ? face : "", size);
    return CreateFontWithSettings(&FontCreateSettings, face, size, thickness, fontType, charsetIndex, edgeSize, italic,
                                  handle, async);
}

int DeleteFontHandle(int font)
{
    // Looks the record up directly so that a font still being created on the loader can be deleted
    // as well.
    if (GetHandleRecordOf<FontData>(font, HTYPE_FONT) == nullptr) return -1;
    return DeleteHandle(font);
}

int IsFontHandle(int font) { return GetFontRecord(ResolveFontHandle(font)) != nullptr ? 1 : 0; }

int SetFontSpacing(int spacing, int font)
{
    FontData* f = GetFontRecord(ResolveFontHandle(font));
    if (f == nullptr) return -1;
    f->spacing = spacing;
    return 0;
}

int GetFontSpacing(int font)
{
    FontData* f = GetFontRecord(ResolveFontHandle(font));
    return f != nullptr ? f->spacing : -1;
}

int QueryFontSize(int font)
{
    FontData* f = GetFontRecord(ResolveFontHandle(font));
    return f != nullptr ? f->size : -1;
}

int GetFontInfo(char* face, int* size, int* thickness, int font, int* fontType, int* charsetIndex, int* edgeSize,
                int* italic)
{
    FontData* f = GetFontRecord(ResolveFontHandle(font));
    if (f == nullptr) return -1;
    // The copy has no length limit, so the caller's buffer must have room for FONT_FACE_BYTES. The
    // values are those the font was made with: a size asked as -1 reads back as 16, and the
    // built-in face as an empty name.
    if (face != nullptr) CopyString(face, f->faceName);
    if (size != nullptr) *size = f->size;
    if (thickness != nullptr) *thickness = f->thickness;
    if (fontType != nullptr) *fontType = f->fontType;
    if (charsetIndex != nullptr) *charsetIndex = f->charsetIndex;
    if (edgeSize != nullptr) *edgeSize = f->edgeSize;
    if (italic != nullptr) *italic = f->italic;
    return 0;
}

int SetFontDeleteNotify(int font, int* flag)
{
    FontData* f = GetFontRecord(ResolveFontHandle(font));
    if (f == nullptr) return -1;
    // The pointer is kept and written to when the font is released, so the int must outlive the
    // font or be withdrawn by passing null.
    f->deleteNotify = flag;
    if (flag != nullptr) *flag = 0;
    return 0;
}

int SetDefaultFont(const char* face, int size, int thickness, int fontType, int charsetIndex, int edgeSize, int italic)
{
    DEFAULT_FONT_REQUEST& d = Fonts.defaults.font;
    CopyStringN(d.face, face != nullptr ? face : "", DEFAULT_FONT_FACE_BYTES - 1);
    d.size = size == -1 ? 16 : size;
    d.thickness = thickness == -1 ? 6 : thickness;
    d.fontType = fontType == -1 ? 0 : fontType;
    if (edgeSize > 1) d.fontType |= FONTFLAG_EDGE;
    d.edgeSize = edgeSize == -1 ? 1 : edgeSize;
    // A charset of -1 is stored unchanged, unlike the other values, because creation checks the
    // face's charset only when it sees -1.
    d.charsetIndex = charsetIndex;
    d.italic = italic;
    if (Fonts.started)
        EnsureDefaultFont();
    else
        Fonts.defaults.fontSet = 1;
    return 0;
}

int SetDefaultFontSpacing(int spacing)
{
    Fonts.defaults.spacing = spacing;
    if (!Fonts.started) {
        Fonts.defaults.spacingSet = 1;
        return 0;
    }
    EnsureDefaultFont();
    // Spacing is written into the existing font, since a change of spacing alone doesn't make
    // EnsureDefaultFont build a new one.
    if (Fonts.defaultHandle >= 0) SetFontSpacing(spacing, Fonts.defaultHandle);
    return 0;
}

int RecreateAllFonts()
{
    if (!Fonts.started) return -1;
    HandleTable* table = GetHandleTable(HTYPE_FONT);
    if (table == nullptr || !table->initialised || table->count == 0) return 0;
    // The bounds are copied first because the loop deletes and creates handles in this same table.
    const int lowest = table->lowest, highest = table->highest;
    for (int slot = lowest; slot <= highest; slot++) {
        FontData* f = reinterpret_cast<FontData*>(table->records[slot]);
        if (f == nullptr) continue;
        char face[FONT_FACE_BYTES];
        // Everything needed is copied before DeleteHandle, after which the record can no longer be
        // read. The default font must also be recognised by then, as its handle variable is
        // watched for deletion.
        CopyString(face, f->faceName);
        const int charsetIndex = f->charsetIndex, edgeSize = f->edgeSize, size = f->size, thickness = f->thickness;
        const int fontType = f->fontType, italic = f->italic, spacing = f->spacing, handle = f->header.handle;
        const int wasDefault = handle == Fonts.defaultHandle;
        DeleteHandle(handle);
        const int font = CreateFontWithSettings(&FontCreateSettings, face, size, thickness, fontType, charsetIndex,
                                                edgeSize, italic, handle, 0);
        // A font that can't be made again stays deleted and the loop goes on with the others; the
        // result is still 0.
        if (font < 0) continue;
        SetFontSpacing(spacing, font);
        if (wasDefault) {
            Fonts.defaultHandle = font;
            WatchHandleDeletion(font, &Fonts.defaultHandle);
        }
    }
    return 0;
}

} // namespace Zorvik
