// ZrGraph: graph handles. Creates the GRAPH_STORE behind a graph (texture
// pieces through the hardware layer, or a MEMIMG in software mode), fills it
// from BaseImages, derives graphs that share a store, answers size queries
// and deletes graphs (the store goes with its last graph).
//
// Depends on ZrHandle, ZrMemory, ZrLog, ZrBaseImage, ZrMemImg and the
// hardware layer table (GraphicsHardware). Limits: what the handle table and
// the device allow; mip levels past 0 are filled only by whole-image transfers.
#include "ZrGraphics.h"

#include "ZrLog.h"
#include "ZrMemory.h"
#include "ZrMovie.h" // a graph closes the movie it shows

#include <string.h>

namespace Zorvik {

// Defaults for a new graph. Fields not named here are zero, and SetupGraph reads some zeros as
// choices: MipMapCount 0 gives one level, and ColorBitDepth 0 lets the alpha flag or the screen
// depth decide.
GRAPH_CREATE_PARAM GraphCreateParam = {
    .UseManagedTexture = 1,
    .UseZBuffer = 1,
    .LoadAlphaCompanion = 1,
    .UseTransColor = 1,
};
int GraphKeepRestoreSource = 1;

namespace {


TEXTURE_CAPS TextureCaps()
{
    TEXTURE_CAPS caps;
    caps.MaxTextureSize = GraphicsSystem.caps.maxTextureSize;
    caps.Pow2Only = GraphicsSystem.caps.pow2Only;
    caps.NonPow2Conditional = GraphicsSystem.caps.nonPow2Conditional;
    caps.SquareOnly = GraphicsSystem.caps.squareOnly;
    return caps;
}

// Frees what the store holds, but not the store block itself, which the caller frees. A store
// whose textures were only partly created is fine here, because the block starts zeroed and null
// textures are skipped.
void ReleaseStoreObjects(GRAPH_STORE* store)
{
    if (store->Desc.Hardware) {
        for (int i = 0; i < store->PieceCount; i++) {
            GRAPH_TEXOBJ* obj = store->Pieces[i].Objects;
            if (obj != nullptr && obj->Texture != nullptr && GraphicsHardware != nullptr &&
                GraphicsHardware->ReleaseTexture != nullptr)
                GraphicsHardware->ReleaseTexture(static_cast<HW_TEXTURE*>(obj->Texture));
            // Clearing the object makes a second call harmless. That happens when
            // CreateStoreObjects fails: it releases the textures itself, and FailSetup then leads
            // here again.
            if (obj != nullptr) memset(obj, 0, sizeof(*obj));
        }
    } else {
        ReleaseMemImg(&store->SoftImage);
    }
}

int IsBlockSurfaceFormat(int format)
{
    return format == ZR_FMT_DXT1 || format == ZR_FMT_DXT2 || format == ZR_FMT_DXT3 || format == ZR_FMT_DXT4 ||
           format == ZR_FMT_DXT5;
}

// Maps a block format kind to the surface format that holds the same blocks. The table relies on
// the kinds running from 1 to 5 in DXT order. Any other kind gives 0, which IsBlockSurfaceFormat
// does not accept.
int BlockSurfaceFormatOf(int formatKind)
{
    static const int formats[5] = {ZR_FMT_DXT1, ZR_FMT_DXT2, ZR_FMT_DXT3, ZR_FMT_DXT4, ZR_FMT_DXT5};
    return formatKind >= FORMATKIND_DXT1 && formatKind <= FORMATKIND_DXT5 ? formats[formatKind - 1] : 0;
}

// One level of a transfer: image pixel (x0 + i, y0 + j) goes to store pixel
// (destX + i, destY + j) of the level, for a width x height rectangle.
struct LEVEL_TRANSFER {
    const BaseImage* image;
    int x0, y0;
    int destX, destY;
    int width, height;
};

// Cuts the rectangle along the piece borders and sends each part to its own texture. For example,
// at level 0 a transfer with destX 200 and width 100 meets a piece at X 256 with UsedWidth 256:
// left is 256 and right is 300, so 44 columns starting at source column x0 + 56 go to texture
// column 0. A failure stops the loop and leaves the pieces already written as they are.
int TransferLevelToPieces(GRAPH_STORE* store, int face, int level, const LEVEL_TRANSFER& t)
{
    for (int i = 0; i < store->PieceCount; i++) {
        const GRAPH_TEXPIECE& piece = store->Pieces[i];
        // Piece positions are kept in level 0 pixels, so they are shifted down for the level: X
        // 256 becomes 64 at level 2.
        const int px = piece.X >> level, py = piece.Y >> level;
        // A narrow piece would shift down to nothing on the small levels. UsedWidth 4 at level 3
        // gives 0 and is raised to 1, so that its last levels are still filled.
        const int pw = piece.UsedWidth >> level > 0 ? piece.UsedWidth >> level : 1;
        const int ph = piece.UsedHeight >> level > 0 ? piece.UsedHeight >> level : 1;
        const int left = t.destX > px ? t.destX : px;
        const int top = t.destY > py ? t.destY : py;
        const int right = t.destX + t.width < px + pw ? t.destX + t.width : px + pw;
        const int bottom = t.destY + t.height < py + ph ? t.destY + t.height : py + ph;
        if (left >= right || top >= bottom) continue;
        HW_TEXTURE* texture = static_cast<HW_TEXTURE*>(piece.Objects->Texture);
        // The source offset counts from the start of the transfer, the destination offset from the
        // start of the piece.
        if (GraphicsHardware->TransferImage(texture, face, level, t.image, t.x0 + (left - t.destX),
                                            t.y0 + (top - t.destY), right - left, bottom - top, left - px,
                                            top - py) != 0)
            return -1;
    }
    return 0;
}

// The rectangle converted into the texture's own format.
int ConvertForTexture(int surfaceFormat, const BaseImage* image, const BaseImage* alphaImage, int left, int top,
                      int width, int height, int useTrans, uint32_t transColor, BaseImage* out)
{
    // On success the caller owns out and must release it; on failure nothing is left allocated.
    ColorFormat format;
    if (MakeSurfaceColorFormat(surfaceFormat, &format) != 0) return -1;
    if (CreateImage(&format, width, height, out) != 0) {
        WriteLog("標準イメージ用のメモリ確保に失敗しました\n");
        return -1;
    }
    PIXEL_SOURCE source = WholeImageSource(image);
    if (alphaImage != nullptr) source.alpha = {alphaImage->Pixels, alphaImage->Pitch, &alphaImage->Format};
    // Only the source side carries the rectangle's offset. The output starts at 0,0 and is exactly
    // width x height, so callers must read the result from 0,0 and no longer from left,top.
    source.left = left;
    source.top = top;
    source.right = left + width;
    source.bottom = top + height;
    source.transColor = transColor;
    source.flags = useTrans ? CONVERT_TRANSPARENT : 0;
    if (ConvertPixels(out->Pixels, out->Pitch, &out->Format, 0, 0, source) < 0) {
        ReleaseImage(out);
        return -1;
    }
    return 0;
}

// The next mip level of a level already in the texture's format: a 2 x 2
// box where the sides allow it, else a bilinear scale.
int MakeNextLevel(const BaseImage* previous, BaseImage* out)
{
    // Sides halve rounding down and stop at 1, so 5 x 1 becomes 2 x 1.
    const int w = previous->Width > 1 ? previous->Width / 2 : 1;
    const int h = previous->Height > 1 ? previous->Height / 2 : 1;
    if (CreateImage(&previous->Format, w, h, out) != 0) return -1;
    // The box filter needs every source pixel to fall into a full pair, or the side to be a single
    // pixel. 6 x 1 qualifies and 5 x 4 does not. If HalveImage refuses the format, the code also
    // falls through to the scale.
    const int even = (previous->Width == 1 || previous->Width % 2 == 0) && (previous->Height == 1 || previous->Height % 2 == 0);
    if (even && HalveImage(&previous->Format, out->Pixels, out->Pitch, previous->Pixels, previous->Pitch, 0, 0, 0, 0,
                           previous->Width, previous->Height) == 0)
        return 0;
    if (ScaleBltImage(0, 0, previous->Width, previous->Height, const_cast<BaseImage*>(previous), 0, 0, w, h, out, 1) ==
        0)
        return 0;
    ReleaseImage(out);
    return -1;
}

// Block data goes to a texture of the same blocks as it is: a transparent
// colour or an alpha image has no meaning for it.
int TransferBlocks(GRAPH_STORE* store, const BaseImage* image, int srcLeft, int srcTop, int width, int height,
                   int destX, int destY)
{
    // Only level 0 of each face is sent. That fits SetupGraph, which gives DXT stores a MipCount
    // of 1.
    const int faces = store->Desc.CubeMap ? 6 : 1;
    for (int face = 0; face < faces; face++) {
        BaseImage view;
        if (GetImageLevel(image, face, 0, &view) != 0) return -1;
        const LEVEL_TRANSFER t = {&view, srcLeft, srcTop, destX, destY, width, height};
        if (TransferLevelToPieces(store, face, 0, t) != 0) return -1;
    }
    return 0;
}

// What a transfer of a standard (non-block) source into a store moves.
struct FACE_TRANSFER {
    const BaseImage* image;
    const BaseImage* alphaImage; // a separate alpha, or null
    int srcLeft, srcTop, width, height;
    int destX, destY;
    int useTrans;                // the transparent colour keys pixels out
    int convert;                 // the pixels go through ConvertForTexture
    int levels;                  // mip levels to fill
};

// One face: level 0, then, when the whole store is filled, every further
// level from the image's own levels or made from the level above.
int TransferFace(GRAPH_STORE* store, int face, const FACE_TRANSFER& request)
{
    // Keeps one image, current, holding the level last sent, and makes or fetches the next level
    // from there. The owned flag tells whether current was allocated here or only borrows the
    // caller's pixels; just the former may be released.
    const BaseImage* image = request.image;
    const BaseImage* alphaImage = request.alphaImage;
    // The source offsets are copied to locals because conversion moves the rectangle to 0,0, after
    // which they must be zero.
    int srcLeft = request.srcLeft, srcTop = request.srcTop;
    const int width = request.width, height = request.height, destX = request.destX, destY = request.destY;
    const int useTrans = request.useTrans, levels = request.levels;
    int convert = request.convert;
    const int surfaceFormat = GraphicsSystem.texFormats.formats[store->FormatIndex];
    BaseImage top;
    if (GetImageLevel(image, face, 0, &top) != 0) return -1;
    // Levels are made from the one above: that needs it whole, on its own.
    if (levels > 1 && (srcLeft != 0 || srcTop != 0 || width != top.Width || height != top.Height)) convert = 1;
    BaseImage current = top;
    int owned = 0;
    if (convert) {
        if (ConvertForTexture(surfaceFormat, &top, alphaImage, srcLeft, srcTop, width, height, useTrans,
                              store->TransColor, &current) != 0)
            return -1;
        owned = 1;
        srcLeft = srcTop = 0;
    }
    int result = TransferLevelToPieces(store, face, 0, {&current, srcLeft, srcTop, destX, destY, width, height});
    for (int level = 1; level < levels && result == 0; level++) {
        BaseImage next, own;
        int nextOwned = 1;
        // The image's own levels serve only when neither a separate alpha nor a key applies, since
        // those are worked into level 0 alone. In the other cases, or when the image has no such
        // level, the next level is made from current, which already carries the result.
        if (alphaImage == nullptr && !useTrans && GetImageLevel(image, face, level, &own) == 0) {
            if (convert)
                result = ConvertForTexture(surfaceFormat, &own, nullptr, 0, 0, own.Width, own.Height, 0, 0, &next);
            else {
                // The level is used in place, without a copy, so it must not be released.
                next = own;
                nextOwned = 0;
            }
        } else {
            // Works on current in whatever format it has, so current has to stay alive until next
            // is complete.
            result = MakeNextLevel(&current, &next);
        }
        // Both ways of making next release their output when they fail, so only current is left to
        // free, and the code after the loop does that.
        if (result != 0) break;
        if (owned) ReleaseImage(&current);
        current = next;
        owned = nextOwned;
        // Levels past 0 are reached only when the transfer covers the whole store, so each one
        // goes to 0,0 in full.
        result = TransferLevelToPieces(store, face, level, {&current, 0, 0, 0, 0, current.Width, current.Height});
    }
    if (owned) ReleaseImage(&current);
    return result;
}

// Chooses the route of a transfer. Block textures take matching blocks unchanged; for other
// textures, block sources are decoded first, then TransferFace runs for each face, with conversion
// if needed. The rectangle must already be clipped and in store coordinates, as
// TransferImageToGraph passes it.
int HardwareTransfer(GRAPH_STORE* store, const BaseImage* image, const BaseImage* alphaImage, int srcLeft,
                     int srcTop, int width, int height, int destX, int destY, int transFlag)
{
    const GRAPHICS_HARDWARE* hw = GraphicsHardware;
    if (hw == nullptr || hw->TransferImage == nullptr) return -1;
    const int surfaceFormat = GraphicsSystem.texFormats.formats[store->FormatIndex];
    const int sourceBlocks = image->Format.FormatKind != FORMATKIND_MASK;
    if (IsBlockSurfaceFormat(surfaceFormat)) {
        // A block texture takes only its own block format. Standard pixels and other DXT kinds are
        // refused, as nothing here compresses them.
        if (!sourceBlocks || BlockSurfaceFormatOf(image->Format.FormatKind) != surfaceFormat) {
            WriteLog("DXTフォーマットのテクスチャに標準形式のイメージを転送することはできません\n");
            return -1;
        }
        return TransferBlocks(store, image, srcLeft, srcTop, width, height, destX, destY);
    }
    BaseImage decoded;
    if (sourceBlocks) {
        // A block source bound for a standard texture is decoded once and image is pointed at the
        // result. The decoded image has to live until the last face is sent, because the request
        // below refers to it.
        if (CopyDecodedImage(image, &decoded) != 0) {
            WriteLog("標準イメージ用のメモリ確保に失敗しました\n");
            return -1;
        }
        image = &decoded;
    }
    // The key is applied only when the texture can express transparency, through an alpha channel
    // or through alpha test. Otherwise the key coloured pixels are copied as ordinary colour.
    const int useTrans = transFlag && (store->Desc.AlphaChannel || store->Desc.AlphaTest);
    int convert = alphaImage != nullptr || useTrans;
    // The hardware layer is asked only when neither alpha nor a key already forces a conversion.
    if (!convert && hw->NeedsConversion != nullptr) convert = hw->NeedsConversion(image, surfaceFormat);
    // Further levels are refreshed only by a transfer that covers the store. With a 256 x 256
    // store of 9 levels, a full image sends all 9, while a 64 x 64 patch updates level 0 and
    // leaves the others as they were.
    const int whole = destX == 0 && destY == 0 && width == store->Width && height == store->Height;
    const int levels = whole && store->MipCount > 1 ? store->MipCount : 1;
    const int faces = store->Desc.CubeMap ? 6 : 1;
    int result = 0;
    const FACE_TRANSFER request = {image, alphaImage, srcLeft, srcTop, width, height, destX, destY, useTrans, convert, levels};
    // A failing face ends the loop, but control still reaches the release of the decoded image.
    for (int face = 0; face < faces && result == 0; face++) result = TransferFace(store, face, request);
    if (sourceBlocks) ReleaseImage(&decoded);
    return result;
}

// Makes one texture per piece. It is all or nothing: when one creation fails, the textures made
// before it are released.
int CreateStoreObjects(GRAPH_STORE* store)
{
    const GRAPHICS_HARDWARE* hw = GraphicsHardware;
    if (hw == nullptr || hw->CreateTexture == nullptr) return -1;
    for (int i = 0; i < store->PieceCount; i++) {
        GRAPH_TEXPIECE& piece = store->Pieces[i];
        const HW_TEXTURE_DESC desc = StorePieceTextureDesc(store, &piece);
        HW_TEXTURE* texture = hw->CreateTexture(&desc);
        if (texture == nullptr) {
            ReleaseStoreObjects(store);
            return -1;
        }
        piece.Objects->Texture = texture;
    }
    return 0;
}

// The store's software image: its colour type and whether it keeps alpha.
int MakeStoreImage(GRAPH_STORE* store, int width, int height)
{
    const TEXFMT_DESC& d = store->Desc;
    // 16 bits select RGB565 and every other depth XRGB8. A blend graph ignores this and gets a
    // GRAY8 image.
    const int colorType = d.ColorBits == 16 ? MEMIMG_TYPE_RGB565 : MEMIMG_TYPE_XRGB8;
    if (d.BlendGraph) {
        if (MakeMemImg(&store->SoftImage, width, height, -1, 0, MEMIMG_TYPE_GRAY8, 0, 0, 0, nullptr) != 0) {
            ReleaseMemImg(&store->SoftImage);
            WriteLog("ブレンド画像用メモリイメージの作成に失敗しました\n");
            return -1;
        }
        return 0;
    }
    // Palette images use a fixed key. Others take the store's TransColor, split into red, green
    // and blue and encoded in the image's own pixel format, so that it can be compared with stored
    // pixels directly. TransColor must therefore be set before this runs.
    uint32_t key = MEMIMG_PALETTE_KEY;
    if (!d.Palette) {
        const ColorFormat* format = GetMemImgFormat(colorType, 0, d.AlphaChannel);
        key = EncodeColor(format, (store->TransColor >> 16) & 0xFF, (store->TransColor >> 8) & 0xFF,
                          store->TransColor & 0xFF, 0);
    }
    if (MakeMemImg(&store->SoftImage, width, height, -1, key, colorType, d.Palette, d.AlphaChannel, 1, nullptr) != 0) {
        ReleaseMemImg(&store->SoftImage);
        WriteLog("メモリイメージの作成に失敗しました\n");
        return -1;
    }
    // The soft formats are laid out as a base plus 1 for alpha plus 2 for 32-bit colour: XRGB8
    // with alpha gives TEXFMT_SOFT_RGB16 + 3, and RGB565 without alpha gives the base itself.
    store->FormatIndex = TEXFMT_SOFT_RGB16 + (d.AlphaChannel ? 1 : 0) + (colorType == MEMIMG_TYPE_XRGB8 ? 2 : 0);
    return 0;
}

// The edge-fixed copy: transparent pixels take their opaque neighbours' colour
// with alpha 0, so that bilinear filtering does not bleed the key colour in.
int MakeEdgeFixedImage(const BaseImage* image, uint32_t transColor, BaseImage* out)
{
    // Works in two passes. The first copies the image with alpha 0 on key pixels and records them
    // in a map; the second lets each non-key pixel paint its colour onto key neighbours. The
    // source must be readable pixel by pixel, so CreateGraphFromImage does not call this for block
    // images. On success the caller owns out.
    if (CreateARGB8Image(image->Width, image->Height, out) != 0) return -1;
    const int tr = (transColor >> 16) & 0xFF, tg = (transColor >> 8) & 0xFF, tb = transColor & 0xFF;
    // A source without alpha of its own gets 255 for its visible pixels, whatever GetImagePixel
    // reports.
    const int hasAlpha = image->Format.AlphaBits != 0 || image->Format.AlphaMask != 0;
    BaseImage* src = const_cast<BaseImage*>(image);
    // One byte per pixel marks the original key pixels. The second pass needs the map because
    // painted pixels in out no longer have the key colour. The size is computed in size_t so that
    // large images do not overflow an int.
    uint8_t* key = static_cast<uint8_t*>(ZR_ALLOC_ZERO(static_cast<size_t>(image->Width) * image->Height));
    if (key == nullptr) {
        ReleaseImage(out);
        return -1;
    }
    for (int y = 0; y < image->Height; y++) {
        for (int x = 0; x < image->Width; x++) {
            int r, g, b, a;
            GetImagePixel(src, x, y, &r, &g, &b, &a);
            const int isKey = r == tr && g == tg && b == tb;
            key[static_cast<size_t>(y) * image->Width + x] = static_cast<uint8_t>(isKey);
            SetImagePixel(out, x, y, r, g, b, isKey ? 0 : (hasAlpha ? a : 255));
        }
    }
    // Left, up, right and down; diagonal neighbours are not painted. When several opaque pixels
    // touch one key pixel, the last in scan order wins. With all four sides opaque that is the
    // pixel below.
    static const int dx[4] = {-1, 0, 1, 0};
    static const int dy[4] = {0, -1, 0, 1};
    for (int y = 0; y < image->Height; y++) {
        for (int x = 0; x < image->Width; x++) {
            // Key pixels never pass colour on, and colours are read from the source and not from
            // out, so the border grows by exactly one pixel.
            if (key[static_cast<size_t>(y) * image->Width + x]) continue;
            int r, g, b, a;
            GetImagePixel(src, x, y, &r, &g, &b, &a);
            for (int k = 0; k < 4; k++) {
                const int nx = x + dx[k], ny = y + dy[k];
                if (nx < 0 || ny < 0 || nx >= image->Width || ny >= image->Height) continue;
                if (key[static_cast<size_t>(ny) * image->Width + nx]) SetImagePixel(out, nx, ny, r, g, b, 0);
            }
        }
    }
    ZR_FREE(key);
    return 0;
}

} // namespace

// Makes a single-level render target that belongs to no GRAPH_STORE; the returned texture is the
// caller's to release. formatSlot must be a valid index into the formats table. The result is null
// when that slot has no format on this device or there is no hardware layer to create it.
HW_TEXTURE* CreateDrawableTexture(int formatSlot, int width, int height, int depthFormat)
{
    HW_TEXTURE_DESC desc = {};
    desc.width = width;
    desc.height = height;
    desc.format = GraphicsSystem.texFormats.formats[formatSlot];
    desc.levels = 1;
    desc.renderTarget = 1;
    desc.depthFormat = depthFormat;
    if (desc.format == 0 || GraphicsHardware == nullptr || GraphicsHardware->CreateTexture == nullptr) return nullptr;
    return GraphicsHardware->CreateTexture(&desc);
}

// Describes one piece as CreateStoreObjects needs it. The size is the full texture size, not the
// used part, and everything else comes from the store, so all pieces of a store share format,
// levels and flags.
HW_TEXTURE_DESC StorePieceTextureDesc(const GRAPH_STORE* store, const GRAPH_TEXPIECE* piece)
{
    HW_TEXTURE_DESC desc = {};
    desc.width = piece->TexWidth;
    desc.height = piece->TexHeight;
    desc.format = GraphicsSystem.texFormats.formats[store->FormatIndex];
    desc.levels = store->MipCount > 0 ? store->MipCount : 1;
    desc.renderTarget = store->Desc.Drawable;
    desc.managed = store->Desc.ManagedPool;
    desc.cube = store->Desc.CubeMap;
    // ZBufferDepthIndex means something only while ZBufferFlag is set; 0 asks for no depth buffer.
    desc.depthFormat = store->ZBufferFlag ? GraphicsSystem.texFormats.depthFormats[store->ZBufferDepthIndex] : 0;
    desc.multiSampleType = store->Desc.MultiSampleCount;
    desc.multiSampleQuality = store->Desc.MultiSampleQuality;
    return desc;
}

void GraphInitRoutine(HandleHeader* record)
{
    // GraphDeleteRoutine takes any value but -1 as a movie to close, so a fresh record must not
    // keep a zero here.
    reinterpret_cast<GraphData*>(record)->MovieHandle = -1;
}

// ---- Handle type ------------------------------------------------------------------

int InitGraphHandleType()
{
    // Records start at sizeof(GraphData), which has room for GRAPH_STD_DRAWPIECES draw pieces.
    // BuildGraphDrawPieces enlarges the record when a graph needs more.
    return InitHandleType(HTYPE_GRAPH, sizeof(GraphData), GRAPH_HANDLE_MAX, GraphInitRoutine, GraphDeleteRoutine,
                          "グラフィック");
}

int TerminateGraphHandleType()
{
    return TerminateHandleType(HTYPE_GRAPH);
}

// Gives null when the handle is not a live graph, so callers test the result. Do not hold the
// pointer across ResizeHandleRecord; fetch it again, as BuildGraphDrawPieces does.
GraphData* GetGraphRecord(int graph)
{
    return GetHandleRecordOf<GraphData>(graph, HTYPE_GRAPH);
}

int CreateGraphHandle()
{
    return CreateHandle(HTYPE_GRAPH, -1);
}

// Reduces the screen depth to the two values used for textures: 16 stays 16 and anything else,
// such as 24, counts as 32. The starting value of 32 stands if GetScreenSize does not set bits.
int GetGraphScreenBits()
{
    int w, h, bits = 32;
    GetScreenSize(&w, &h, &bits);
    return bits == 16 ? 16 : 32;
}

// Hooks the draw module installs (target switch on deletion).
int (*GraphDeletedAsTargetHook)(int graph) = nullptr;

// Undoes everything a graph refers to, in an order that matters: the movie first, then the draw
// target hook while the store still exists, then the graph's own view, the shared store, the owned
// blocks and the restore data. It also cleans up half-built graphs, so each member may still be
// null.
int GraphDeleteRoutine(HandleHeader* record)
{
    GraphData* g = reinterpret_cast<GraphData*>(record);
    if (g->MovieHandle != -1) {
        const int movie = g->MovieHandle;
        // Cleared before DeleteHandle, so that the record no longer names the movie while it is
        // being deleted.
        g->MovieHandle = -1;
        if (GetMovieRecord(movie) != nullptr) DeleteHandle(movie);
    }
    // Must run before the store is released, so that drawing can be switched away from this graph
    // while its texture still exists.
    if (GraphDeletedAsTargetHook != nullptr) GraphDeletedAsTargetHook(g->header.handle);

    // In software mode this image is derived from the store's image, so it goes before the store
    // does.
    ReleaseMemImg(&g->SoftImage);
    if (g->Store != nullptr) {
        GRAPH_STORE* store = g->Store;
        g->Store = nullptr;
        // Derived graphs share the store, so only the last one frees it. Pieces and objects lie in
        // the same block as the store, and a single ZR_FREE covers all three.
        if (--store->RefCount <= 0) {
            ReleaseStoreObjects(store);
            ZR_FREE(store);
        }
    }
    if (g->OwnedBlock1 != nullptr) ZR_FREE(g->OwnedBlock1);
    if (g->OwnedBlock2 != nullptr) ZR_FREE(g->OwnedBlock2);
    g->OwnedBlock1 = g->OwnedBlock2 = nullptr;
    if (g->Restore != nullptr) {
        ReleaseGraphRestore(g->Restore);
        g->Restore = nullptr;
    }
    // The flag belongs to whoever registered it and must stay valid until the graph is deleted or
    // another pointer, or null, is set.
    if (g->DeleteNotify != nullptr) *g->DeleteNotify = 1;
    return 0;
}

namespace {

// A failed creation: a queued load keeps the handle (its worker deletes it
// once the job no longer counts), anything else deletes it now.
void FailSetup(int graph, int async)
{
    // After a synchronous failure the handle is gone, so the callers of SetupGraph must not use it
    // again.
    if (!async) {
        DeleteHandle(graph);
        return;
    }
    GraphData* g = GetGraphRecord(graph);
    if (g == nullptr) return;
    ReleaseMemImg(&g->SoftImage);
    if (g->Store != nullptr && --g->Store->RefCount <= 0) {
        ReleaseStoreObjects(g->Store);
        ZR_FREE(g->Store);
    }
    // Cleared so that the later deletion of the handle does not release the store a second time.
    g->Store = nullptr;
}

} // namespace

// Registers an int that is set to 0 now and to 1 when the graph is deleted. There is one slot per
// graph, so a new pointer replaces the old one, and null turns the notice off.
int SetGraphDeleteNotify(int graph, int* flag)
{
    GraphData* g = GetGraphRecord(graph);
    if (g == nullptr) return -1;
    g->DeleteNotify = flag;
    if (flag != nullptr) *flag = 0;
    return 0;
}

// ---- Creation ------------------------------------------------------------------------

int SetupGraph(const GRAPH_CREATE_PARAM* param, int graph, int width, int height, int alpha, int palette,
               int colorType, int mipCount, int async)
{
    // Works in stages: settle the descriptor, pick a format and count pieces, allocate the store,
    // create textures or the software image, then build the draw pieces. Bad arguments return -1
    // and leave the handle alone; every later failure goes through FailSetup, which deletes the
    // handle unless async is set.
    GraphData* g = GetGraphRecord(graph);
    if (g == nullptr || width <= 0 || height <= 0) return -1;
    const int hardware = GraphicsSystem.hardware;

    TEXFMT_DESC d = {};
    d.Hardware = static_cast<uint8_t>(hardware);
    d.CubeMap = static_cast<uint8_t>(param->CubeMap != 0);
    d.Drawable = static_cast<uint8_t>(param->DrawValid != 0);
    d.ManagedPool = static_cast<uint8_t>(param->UseManagedTexture != 0);
    d.SourceColorType = static_cast<uint8_t>(colorType);
    int levels;
    // A positive mipCount wins over the parameter block. Otherwise -1 asks for the full chain and
    // 0 for a single level.
    if (mipCount > 0) {
        levels = mipCount;
    } else if (param->MipMapCount == -1) {
        levels = 1;
        // Counts halvings until both sides are 1. For 256 x 64 the width needs 8 steps while the
        // height stays at 1 after 6, which gives 9 levels.
        for (int w = width, h = height; w > 1 || h > 1; levels++) {
            w = w > 1 ? w / 2 : 1;
            h = h > 1 ? h / 2 : 1;
        }
    } else {
        levels = param->MipMapCount == 0 ? 1 : param->MipMapCount;
    }
    d.MipLevels = static_cast<uint8_t>(levels > 255 ? 255 : levels);
    // A drawable graph takes its alpha from DrawAlphaChannel and ignores the alpha argument. It
    // always has one level and is never managed or a blend graph.
    if (d.Drawable) {
        d.AlphaChannel = static_cast<uint8_t>(param->DrawAlphaChannel != 0);
        d.AlphaTest = 0;
        d.BlendGraph = 0;
        d.ManagedPool = 0;
        d.MipLevels = 1;
        d.MultiSampleCount = static_cast<uint8_t>(param->MultiSampleCount);
        d.MultiSampleQuality = static_cast<uint8_t>(param->MultiSampleQuality);
    } else {
        d.AlphaChannel = static_cast<uint8_t>(alpha != 0);
        d.AlphaTest = static_cast<uint8_t>(param->UseAlphaTest != 0);
        d.BlendGraph = static_cast<uint8_t>(param->BlendGraph != 0);
    }
    if (hardware) {
        int bits = param->ColorBitDepth;
        // With no depth given, alpha forces 32 bits; otherwise the texture follows the screen.
        if (bits == 0) bits = d.AlphaChannel ? 32 : GetGraphScreenBits();
        d.ColorBits = static_cast<uint8_t>(bits);
        if (d.Drawable) {
            d.ChannelCount = static_cast<uint8_t>(param->DrawChannelNum);
            d.ChannelBits = static_cast<uint8_t>(param->ChannelBitDepth);
            d.FloatType = static_cast<uint8_t>(param->DrawFloatType != 0);
        }
        d.Software = 0;
        // A full alpha channel already carries what alpha test would, and HardwareTransfer applies
        // the key for either of them.
        if (d.AlphaChannel) d.AlphaTest = 0;
        // On the device a blend graph always becomes a 32-bit texture with alpha, whatever the
        // parameters asked for.
        if (d.BlendGraph) {
            d.Drawable = 0;
            d.ColorBits = 32;
            d.AlphaChannel = 1;
            d.AlphaTest = 0;
        }
    } else {
        // Software graphs drop the settings that exist only for textures: cube maps, mip levels,
        // the managed pool and alpha test. All of them can be drawn to except blend graphs, and
        // this is the only branch where the palette flag counts.
        d.ColorBits = static_cast<uint8_t>(param->ColorBitDepth != 0 ? param->ColorBitDepth : GetGraphScreenBits());
        d.Software = 1;
        d.CubeMap = 0;
        d.ManagedPool = 0;
        d.MipLevels = 0;
        d.AlphaTest = 0;
        d.SourceColorType = 0;
        d.Palette = static_cast<uint8_t>(palette != 0);
        d.Drawable = static_cast<uint8_t>(!d.BlendGraph);
    }

    int formatIndex = 0;
    int pieceCount = 0;
    const TEXTURE_CAPS caps = TextureCaps();
    if (hardware) {
        formatIndex = ChooseTextureFormat(&d);
        if (GraphicsSystem.texFormats.formats[formatIndex] == 0) {
            WriteLog("指定のフォーマットで作成できるテクスチャフォーマットがありませんでした\n");
            FailSetup(graph, async);
            return -1;
        }
        // With a null array this call only counts the pieces. The second call below must get the
        // same arguments, or the pieces would not match the space allocated for them.
        pieceCount = BuildTexturePieces(width, height, !d.Drawable, param->MaxTextureSize, &caps, nullptr, 0);
        if (pieceCount <= 0) {
            FailSetup(graph, async);
            return -1;
        }
    }

    // Store, pieces and texture objects share one zeroed allocation, laid out in that order. The
    // sum is made in 64 bits and refused above 0x7FFFFFFF before it is narrowed to size_t.
    const uint64_t bytes = sizeof(GRAPH_STORE) +
                           static_cast<uint64_t>(pieceCount) * (sizeof(GRAPH_TEXPIECE) + sizeof(GRAPH_TEXOBJ));
    GRAPH_STORE* store = bytes > 0x7FFFFFFF ? nullptr : static_cast<GRAPH_STORE*>(ZR_ALLOC_ZERO(static_cast<size_t>(bytes)));
    if (store == nullptr) {
        WriteLog("グラフィックのオリジナル画像データ保存用メモリの確保に失敗しました\n");
        FailSetup(graph, async);
        return -1;
    }
    store->RefCount = 1;
    store->FormatIndex = formatIndex;
    store->Desc = d;
    store->TransColor = static_cast<uint32_t>(param->TransColor) & 0xFFFFFF;
    store->Width = width;
    store->Height = height;
    store->PieceCount = pieceCount;
    if (pieceCount > 0) {
        store->Pieces = reinterpret_cast<GRAPH_TEXPIECE*>(store + 1);
        store->Objects = reinterpret_cast<GRAPH_TEXOBJ*>(store->Pieces + pieceCount);
        BuildTexturePieces(width, height, !d.Drawable, param->MaxTextureSize, &caps, store->Pieces, pieceCount);
        // Pieces point to objects inside the same block, so the store must not be moved or copied
        // as raw memory.
        for (int i = 0; i < pieceCount; i++) store->Pieces[i].Objects = &store->Objects[i];
    }
    // The store is attached before any texture exists, so that FailSetup can find and free it if a
    // later stage fails.
    g->Store = store;
    g->StoreX = g->StoreY = 0;
    g->Width = width;
    g->Height = height;
    // DXT textures get one level because TransferBlocks fills level 0 only; further levels would
    // stay undefined.
    store->MipCount = formatIndex >= TEXFMT_DXT1 && formatIndex <= TEXFMT_DXT5 && hardware ? 1 : d.MipLevels;
    if (d.Drawable && param->UseZBuffer) {
        store->ZBufferFlag = 1;
        // Index into the depth format table: 24 bits gives 1, 32 bits gives 2, and everything
        // else, including 0, gives 0.
        store->ZBufferDepthIndex = param->DrawZBufferBitDepth == 24 ? 1 : param->DrawZBufferBitDepth == 32 ? 2 : 0;
    }

    if (hardware) {
        if (CreateStoreObjects(store) != 0) {
            FailSetup(graph, async);
            return -1;
        }
    } else if (MakeStoreImage(store, width, height) != 0) {
        FailSetup(graph, async);
        return -1;
    }
    // Has to come last, as it reads the store, the graph's offset and size, and in software mode
    // the finished SoftImage.
    if (BuildGraphDrawPieces(graph) != 0) {
        FailSetup(graph, async);
        return -1;
    }
    return 0;
}

// Works out which part of the store this graph shows. A software graph gets a derived view of the
// store's image; a hardware graph gets one draw piece for each texture piece it overlaps, in two
// passes that first count and then fill.
int BuildGraphDrawPieces(int graph)
{
    GraphData* g = GetGraphRecord(graph);
    if (g == nullptr || g->Store == nullptr) return -1;
    GRAPH_STORE* store = g->Store;
    if (!store->Desc.Hardware) {
        return DeriveMemImg(&g->SoftImage, &store->SoftImage, g->StoreX, g->StoreY, g->Width, g->Height);
    }
    int count = 0;
    for (int i = 0; i < store->PieceCount; i++) {
        const GRAPH_TEXPIECE& p = store->Pieces[i];
        // Half-open overlap test, so touching edges do not count: a graph at StoreX 0 with Width
        // 256 does not include a piece starting at X 256.
        if (p.X < g->StoreX + g->Width && p.X + p.UsedWidth > g->StoreX && p.Y < g->StoreY + g->Height &&
            p.Y + p.UsedHeight > g->StoreY)
            count++;
    }
    if (count == 0) {
        WriteLog("テクスチャ描画情報の作成に失敗しました\n");
        return -1;
    }
    if (count > GRAPH_STD_DRAWPIECES) {
        // The record already has room for GRAPH_STD_DRAWPIECES entries, so only the surplus is
        // added: three pieces over the limit add three GRAPH_DRAWPIECE.
        const size_t size = sizeof(GraphData) + sizeof(GRAPH_DRAWPIECE) * static_cast<size_t>(count - GRAPH_STD_DRAWPIECES);
        if (ResizeHandleRecord(graph, static_cast<int>(size)) != 0) {
            WriteLog("画像描画情報格納用メモリの確保に失敗しました\n");
            return -1;
        }
        // Resizing may move the record, so the old pointer is dead. The store is a separate
        // allocation, and its pointer stays good.
        g = GetGraphRecord(graph);
    }
    int n = 0;
    for (int i = 0; i < store->PieceCount; i++) {
        GRAPH_TEXPIECE& p = store->Pieces[i];
        // Must stay the same test as in the counting pass, or more pieces could be written than
        // the record has room for.
        if (p.X < g->StoreX + g->Width && p.X + p.UsedWidth > g->StoreX && p.Y < g->StoreY + g->Height &&
            p.Y + p.UsedHeight > g->StoreY)
            FillDrawPiece(&g->DrawPieces[n++], &p, g->StoreX, g->StoreY, g->Width, g->Height);
    }
    g->DrawPieceCount = n;
    return 0;
}

int TransferImageToGraph(const MEMIMG_RECT* srcRect, int destX, int destY, int graph, const BaseImage* image,
                         const BaseImage* alphaImage, int transFlag, int wholeStore)
{
    GraphData* g = GetGraphRecord(graph);
    if (g == nullptr || g->Store == nullptr || image == nullptr) return -1;
    // An empty rectangle is a success with nothing to do, and so is one that clipping removes
    // entirely.
    if (srcRect->right <= srcRect->left || srcRect->bottom <= srcRect->top) return 0;
    GRAPH_STORE* store = g->Store;
    // Software graphs show a cube map's first face.
    if (store->Desc.Hardware && (image->FaceCount == 6) != (store->Desc.CubeMap != 0)) return -1;
    // Remembers which image position the graph's corner came from, before clipping.
    // DeriveGraphInternal adds its own offset to it.
    g->RestoreX = srcRect->left;
    g->RestoreY = srcRect->top;

    // Clip the destination to the graph (or the store) and the source to the image.
    int sx = srcRect->left, sy = srcRect->top;
    int w = srcRect->right - srcRect->left, h = srcRect->bottom - srcRect->top;
    // Cutting off source columns left of the image shifts the destination by the same amount. With
    // left -10, destX 5 and width 50, the result is sx 0, destX 15 and w 40.
    if (sx < 0) { destX -= sx; w += sx; sx = 0; }
    if (sy < 0) { destY -= sy; h += sy; sy = 0; }
    if (sx + w > image->Width) w = image->Width - sx;
    if (sy + h > image->Height) h = image->Height - sy;
    const int limitW = wholeStore ? store->Width : g->Width;
    const int limitH = wholeStore ? store->Height : g->Height;
    // The reverse case: a destination of -8 skips 8 source columns, narrows w by 8 and starts at
    // 0.
    if (destX < 0) { sx -= destX; w += destX; destX = 0; }
    if (destY < 0) { sy -= destY; h += destY; destY = 0; }
    if (destX + w > limitW) w = limitW - destX;
    if (destY + h > limitH) h = limitH - destY;
    if (w <= 0 || h <= 0) return 0;
    // The alpha image is read at the same coordinates as the colour image, so it must reach as far
    // as the clipped rectangle.
    if (alphaImage != nullptr && (alphaImage->Width < sx + w || alphaImage->Height < sy + h)) return -1;
    // The graph's place in the store is added only after clipping against the graph itself. For a
    // graph at StoreX 64, destX 10 becomes 74, and the transfer cannot spill into neighbouring
    // parts of the store.
    if (!wholeStore) {
        destX += g->StoreX;
        destY += g->StoreY;
    }

    if (!store->Desc.Hardware) {
        BaseImage decoded;
        const int blocks = image->Format.FormatKind != FORMATKIND_MASK;
        if (blocks) {
            if (CopyDecodedImage(image, &decoded) != 0) {
                WriteLog("標準イメージ用のメモリ確保に失敗しました\n");
                return -1;
            }
            image = &decoded;
        }
        const int rc = TransferImageToMemImg(image, alphaImage, &store->SoftImage, sx, sy, w, h, destX, destY, transFlag);
        if (blocks) ReleaseImage(&decoded);
        if (rc != 0) return -1;
        if (store->Desc.Palette) {
            // Finds the first palette entry that equals the store's key colour. Index 0 remains
            // when none does.
            store->PaletteTransIndex = 0;
            const int is32 = image->Format.PixelBytes == 1 && store->SoftImage.store->colorType == MEMIMG_TYPE_XRGB8;
            for (int i = 0; i < 256; i++) {
                const uint8_t* e = &image->Format.Palette[i * 4];
                // Palette entries lie in memory as blue, green, red and a fourth byte that is not
                // used here.
                const uint32_t rgb = (static_cast<uint32_t>(e[2]) << 16) | (e[1] << 8) | e[0];
                const uint32_t key = store->TransColor;
                // A 32-bit target compares the exact colour, the other case compares after
                // rounding to 5, 6 and 5 bits. An entry 0xF800F8 thus matches the key 0xFF00FF in
                // the rounded form but not in the exact one.
                const int match = is32 ? rgb == key
                                       : ((((rgb >> 19) & 0x1F) << 11) | (((rgb >> 10) & 0x3F) << 5) | ((rgb >> 3) & 0x1F)) ==
                                             ((((key >> 19) & 0x1F) << 11) | (((key >> 10) & 0x3F) << 5) | ((key >> 3) & 0x1F));
                if (match) {
                    store->PaletteTransIndex = i;
                    break;
                }
            }
        }
        return 0;
    }
    return HardwareTransfer(store, image, alphaImage, sx, sy, w, h, destX, destY, transFlag);
}

// 1 unless no pixel of the image's faces is the key colour: an image without
// it needs no alpha for the key (R5G6B5 stays on 16-bit screens). Formats
// that are not read pixel by pixel are taken to hold it.
static int ImageMayHoldKey(const BaseImage* image, uint32_t key)
{
    if (image->Format.FormatKind != FORMATKIND_MASK) return 1;
    const int tr = (key >> 16) & 0xFF, tg = (key >> 8) & 0xFF, tb = key & 0xFF;
    const int faces = image->FaceCount > 1 ? image->FaceCount : 1;
    for (int face = 0; face < faces; face++) {
        BaseImage top;
        // An unreadable level counts as holding the key. Answering 1 wrongly costs only an
        // unneeded alpha test, while a wrong 0 would lose the transparency.
        if (GetImageLevel(image, face, 0, &top) != 0) return 1;
        const ColorFormat& f = top.Format;
        if ((f.PixelBytes == 3 || f.PixelBytes == 4) && f.RedMask == 0xFF0000 && f.GreenMask == 0xFF00 &&
            f.BlueMask == 0xFF) {
            // Eight bits a channel: the bytes are the colour, read as they lie.
            for (int y = 0; y < top.Height; y++) {
                // The row offset is computed in ptrdiff_t, so a large image does not overflow an
                // int and a negative pitch works.
                const uint8_t* p = static_cast<const uint8_t*>(top.Pixels) + static_cast<ptrdiff_t>(y) * top.Pitch;
                for (int x = 0; x < top.Width; x++, p += f.PixelBytes)
                    if (p[2] == tr && p[1] == tg && p[0] == tb) return 1;
            }
            continue;
        }
        for (int y = 0; y < top.Height; y++)
            for (int x = 0; x < top.Width; x++) {
                int r, g, b, a;
                if (GetImagePixel(&top, x, y, &r, &g, &b, &a) != 0) return 1;
                if (r == tr && g == tg && b == tb) return 1;
            }
    }
    return 0;
}

// Fills a graph from an image. With reload set, the existing graph of the same size is refilled;
// otherwise SetupGraph builds the store first. Both routes end in TransferImageToGraph. If that
// transfer fails after a good setup, the handle is not deleted here, unlike after a failed
// synchronous SetupGraph.
int CreateGraphFromImage(const GRAPH_CREATE_PARAM* param, int reload, int graph, const BaseImage* image,
                         const BaseImage* alphaImage, int transFlag, int async)
{
    if (image == nullptr || image->Width <= 0 || image->Height <= 0) return -1;
    BaseImage fixed;
    const BaseImage* source = image;
    int fixedMade = 0;
    // A private copy, because the key colour, the cube flag and alpha test are adjusted below and
    // the caller's parameters must not change.
    GRAPH_CREATE_PARAM settings = *param;
    if (!reload && settings.LeftUpColorIsTransColor_Edge && settings.UseTransColor &&
        image->Format.FormatKind == FORMATKIND_MASK) {
        // When the copy cannot be made, loading goes on with the original image and its separate
        // alpha.
        if (MakeEdgeFixedImage(image, static_cast<uint32_t>(settings.TransColor), &fixed) == 0) {
            source = &fixed;
            fixedMade = 1;
            alphaImage = nullptr; // the copy carries the alpha
        }
    }
    // Copies the description, not the pixels. FixPadMask can then change the format without
    // touching the caller's image, but the source has to outlive the transfer.
    BaseImage imageCopy = *source;
    FixPadMask(&imageCopy.Format);
    BaseImage alphaCopy;
    if (alphaImage != nullptr) {
        alphaCopy = *alphaImage;
        FixPadMask(&alphaCopy.Format);
    }
    const BaseImage* alphaUse = alphaImage != nullptr ? &alphaCopy : nullptr;
    const MEMIMG_RECT whole = {0, 0, imageCopy.Width, imageCopy.Height};
    int result = -1;

    if (reload) {
        GraphData* g = GetGraphRecord(graph);
        // A reload never resizes: a different image size, or an alpha image of another size,
        // leaves the graph unchanged and returns -1.
        if (g != nullptr && g->Width == imageCopy.Width && g->Height == imageCopy.Height &&
            (alphaUse == nullptr || (alphaUse->Width == imageCopy.Width && alphaUse->Height == imageCopy.Height))) {
            if (settings.LeftUpColorIsTransColor) {
                int r, g2, b, a;
                GetImagePixel(&imageCopy, 0, 0, &r, &g2, &b, &a);
                // Set before the transfer, which reads the key from the store. Every graph sharing
                // this store sees the new key.
                g->Store->TransColor = static_cast<uint32_t>((r << 16) | (g2 << 8) | b);
            }
            result = TransferImageToGraph(&whole, 0, 0, graph, &imageCopy, alphaUse, transFlag, 0);
        }
    } else if (IsGraphicsStarted() &&
               (alphaUse == nullptr || (alphaUse->Width == imageCopy.Width && alphaUse->Height == imageCopy.Height))) {
        if (settings.LeftUpColorIsTransColor) {
            int r, g2, b, a;
            GetImagePixel(&imageCopy, 0, 0, &r, &g2, &b, &a);
            // The top left pixel becomes the key, so 255, 0, 128 gives 0xFF0080. This has to
            // happen before ImageMayHoldKey and SetupGraph, which both read it.
            settings.TransColor = (r << 16) | (g2 << 8) | b;
        }
        settings.CubeMap = imageCopy.FaceCount == 6;
        const int hasAlpha = imageCopy.Format.AlphaMask != 0 || imageCopy.Format.AlphaBits != 0 || alphaUse != nullptr;
        // A colour-keyed image keeps its key as alpha on the device, so that a
        // transparent draw skips it there as the software images' key does.
        if (!hasAlpha && transFlag && settings.UseTransColor &&
            ImageMayHoldKey(&imageCopy, static_cast<uint32_t>(settings.TransColor)))
            settings.UseAlphaTest = 1;
        // One byte per pixel with no channels and no alpha of any kind means palette indices; an
        // alpha image rules the palette form out.
        const int palette = imageCopy.Format.PixelBytes == 1 && imageCopy.Format.FormatKind == FORMATKIND_MASK &&
                            imageCopy.Format.ChannelCount == 0 && !hasAlpha;
        if (SetupGraph(&settings, graph, imageCopy.Width, imageCopy.Height, hasAlpha, palette,
                       imageCopy.Format.FormatKind, imageCopy.MipCount > 1 ? imageCopy.MipCount : -1, async) == 0)
            result = TransferImageToGraph(&whole, 0, 0, graph, &imageCopy, alphaUse, transFlag, 0);
    }
    // imageCopy shares the pixels of the edge-fixed copy, so the copy is released only after the
    // transfer.
    if (fixedMade) ReleaseImage(&fixed);
    return result;
}

// ---- Derived graphs and queries -------------------------------------------------------

int DeriveGraphInternal(int x, int y, int width, int height, int source)
{
    const int graph = CreateGraphHandle();
    if (graph < 0) return -1;
    GraphData* src = GetGraphRecord(source);
    // A source that is still loading is refused, as are an origin outside it and an empty size.
    if (src == nullptr || src->Store == nullptr || IsHandleLoading(source) > 0 || x < 0 || y < 0 ||
        x >= src->Width || y >= src->Height || width <= 0 || height <= 0) {
        DeleteHandle(graph);
        return -1;
    }
    // A rectangle that runs past the source is shortened: width 50 at x 80 in a 100 wide graph
    // becomes 20.
    if (width > src->Width - x) width = src->Width - x;
    if (height > src->Height - y) height = src->Height - y;
    GraphData* g = GetGraphRecord(graph);
    g->Store = src->Store;
    // The reference is taken before anything can fail, so that DeleteHandle on the error path
    // gives back exactly what was taken.
    g->Store->RefCount++;
    // Offsets add up, so a graph derived at x 16 from one at StoreX 64 lies at 80. It refers to
    // the store directly and not to its source, which may therefore be deleted first.
    g->StoreX = src->StoreX + x;
    g->StoreY = src->StoreY + y;
    g->RestoreX = src->RestoreX + x;
    g->RestoreY = src->RestoreY + y;
    g->Width = width;
    g->Height = height;
    g->Restore = src->Restore;
    // Restore data is shared by count as well; GraphDeleteRoutine releases this reference.
    if (g->Restore != nullptr) g->Restore->RefCount++;
    if (BuildGraphDrawPieces(graph) != 0) {
        DeleteHandle(graph);
        return -1;
    }
    return graph;
}

// Tries the screen targets first, then shadow maps, then graphs. Either output pointer may be
// null. A derived graph reports its own size, not that of the store.
int QueryGraphSizeInternal(int handle, int* width, int* height)
{
    if (handle == DRAWTARGET_BACK_SCREEN || handle == DRAWTARGET_FRONT_SCREEN) {
        int w = 0, h = 0, bits = 0;
        if (GetScreenSize(&w, &h, &bits) != 0) return -1;
        if (width != nullptr) *width = w;
        if (height != nullptr) *height = h;
        return 0;
    }
    if (QueryShadowMapSize(handle, width, height) == 0) return 0;
    GraphData* g = GetGraphRecord(handle);
    if (g == nullptr) return -1;
    if (width != nullptr) *width = g->Width;
    if (height != nullptr) *height = g->Height;
    return 0;
}

} // namespace Zorvik
