// ZrGraphics: graph handles and the 2D draw state. A graph handle
// (HTYPE_GRAPH) names a rectangle of a reference-counted GRAPH_STORE: in
// hardware mode a set of texture pieces, in software mode one MEMIMG. Each
// graph keeps the draw pieces (quads with texture coordinates) that the 2D
// drawing turns into vertices. This header holds the records, the creation
// settings, the draw state and the functions the graphics modules share.
//
// Depends on ZrHandle, ZrBaseImage, ZrImageLoad, ZrMemImg and the graphics
// hardware layer (ZrGraphicsHardware.h), which is the only way to the device.
// Limits: 32768 graph handles; at most 16 render-target slots.
#ifndef ZR_GRAPHICS_H
#define ZR_GRAPHICS_H

#include "ZrBaseImage.h"
#include "ZrGraphicsScreen.h"   // GraphicsSystem: device, caps, format table, screens
#include "ZrHandle.h"
#include "ZrImageLoad.h"
#include "ZrMemImg.h"

#include <stdint.h>

namespace Zorvik {

enum {
    GRAPH_HANDLE_MAX = 32768,
    GRAPH_STD_DRAWPIECES = 4,
    DRAW_TARGET_SLOTS = 16,

    // Texture format indices beyond those of the hardware layer.
    TEXFMT_DXT2 = 7,
    TEXFMT_DXT3 = 8,
    TEXFMT_DXT4 = 9,
    TEXFMT_DRAW_ABGR_F16 = 15,
    TEXFMT_DRAW_ABGR_F32 = 16,
    TEXFMT_DRAW_ONE_I8 = 17,
    TEXFMT_DRAW_ONE_I16 = 18,
    TEXFMT_DRAW_ONE_F16 = 19,
    TEXFMT_DRAW_ONE_F32 = 20,
    TEXFMT_DRAW_TWO_I8 = 21,
    TEXFMT_DRAW_TWO_I16 = 22,
    TEXFMT_DRAW_TWO_F16 = 23,
    TEXFMT_DRAW_TWO_F32 = 24,
    // Software store formats.
    TEXFMT_SOFT_RGB16 = 27,
    TEXFMT_SOFT_ALPHA_RGB16 = 28,
    TEXFMT_SOFT_RGB32 = 29,
    TEXFMT_SOFT_ALPHA_RGB32 = 30,

    // Screens as draw targets.
    DRAWTARGET_BACK_SCREEN = -2,
    DRAWTARGET_FRONT_SCREEN = -4,
};

// How the textures of a store were requested (17 one-byte fields).
struct TEXFMT_DESC {
    uint8_t Hardware;
    uint8_t CubeMap;
    uint8_t AlphaChannel;
    uint8_t Drawable;
    uint8_t Software;
    uint8_t ManagedPool;
    uint8_t SourceColorType;  // 1..5: DXT1..DXT5 source data
    uint8_t MipLevels;
    uint8_t AlphaTest;
    uint8_t FloatType;
    uint8_t ColorBits;        // 16 or 32 (64 / 128 for float formats, stored / 8 above 255)
    uint8_t ChannelCount;     // drawable special formats: 0 = four
    uint8_t ChannelBits;      // drawable special formats: 0 = from ColorBits
    uint8_t BlendGraph;
    uint8_t Palette;
    uint8_t MultiSampleCount;
    uint8_t MultiSampleQuality;
};
static_assert(sizeof(TEXFMT_DESC) == 17, "TEXFMT_DESC is 17 bytes");

// Device objects of one texture piece; opaque here (the hardware layer's own).
struct GRAPH_TEXOBJ {
    void* Texture;
    void* Surface[6];          // level 0 per cube face; [0] only for plain textures
    void* MultiSampleSurface;  // drawable graphs with multisampling
    void* DepthSurface;        // drawable graphs with a z-buffer
};

struct GRAPH_TEXPIECE {
    GRAPH_TEXOBJ* Objects;
    int X, Y;                  // position in the store
    int UsedWidth, UsedHeight; // image pixels inside the texture
    int TexWidth, TexHeight;
};

struct GRAPH_STORE {
    int RefCount;
    int FormatIndex;           // TEXFMT_*
    TEXFMT_DESC Desc;
    uint32_t TransColor;       // 0x00RRGGBB
    int Width, Height;
    int ZBufferFlag;
    int ZBufferDepthIndex;     // 0 16-bit, 1 24-bit, 2 32-bit
    int MipCount;
    int PieceCount;
    GRAPH_TEXPIECE* Pieces;    // hardware: in this block, after the record
    GRAPH_TEXOBJ* Objects;     // hardware: in this block, after the pieces
    MEMIMG SoftImage;          // software mode
    int PaletteTransIndex;     // software palette images: index of the transparent colour
};

struct GRAPH_VERTEX {
    float x, y;  // graph-relative pixels
    float u, v;
};

struct GRAPH_DRAWPIECE {
    int DstX, DstY;    // where the visible part begins inside the graph
    int SrcX, SrcY;    // where it begins inside the piece's texture
    int Width, Height;
    GRAPH_VERTEX Vertex[4];   // top-left, top-right, bottom-left, bottom-right
    uint8_t Diagonal[4];      // 1: on or above the graph's anti-diagonal
    GRAPH_TEXPIECE* Piece;
};

// Where a graph's pixels come from again after a device reset. One block:
// this header, then the copied name / images / file bytes.
struct GRAPH_RESTORE {
    char* FileName;
    BaseImage* Image;
    BaseImage* AlphaImage;
    void* FileImage;
    int FileImageSize;
    void* AlphaFileImage;
    int AlphaFileImageSize;
    int MirrorFlag;
    int RefCount;
};

struct GraphData {
    HandleHeader header;
    int* DeleteNotify;
    int MovieHandle;
    GRAPH_RESTORE* Restore;
    int RestoreX, RestoreY;
    GRAPH_STORE* Store;
    int StoreX, StoreY;
    int Width, Height;
    void* OwnedBlock1;
    int OwnedSize1;
    void* OwnedBlock2;
    int OwnedSize2;
    int SystemGraph;
    MEMIMG SoftImage;          // software mode: a view of the store's image
    int DrawPieceCount;
    GRAPH_DRAWPIECE DrawPieces[GRAPH_STD_DRAWPIECES]; // more when the record is resized
};

// Library-wide graph creation settings.
struct GRAPH_CREATE_PARAM {
    int TransColor;            // 0x00RRGGBB
    int ColorBitDepth;         // 0: screen depth
    int ChannelBitDepth;
    int UseAlphaTest;
    int CubeMap;
    int BlendGraph;
    int UseManagedTexture;     // textures in the managed pool
    int DrawValid;
    int DrawAlphaChannel;
    int DrawFloatType;
    int UseZBuffer;            // drawable graphs get a z-buffer
    int DrawChannelNum;
    int DrawZBufferBitDepth;
    int MultiSampleCount;
    int MultiSampleQuality;
    int MipMapCount;           // -1 full chain, 0 one level
    int MaxTextureSize;        // 0: device maximum
    int LoadAlphaCompanion;    // an image's "_a" companion file is its alpha
    int UseTransColor;         // the transparent colour keys pixels out
    int LeftUpColorIsTransColor_Edge; // bilinear edge fix
    int LeftUpColorIsTransColor;
};

// One load of an image into a graph.
struct GRAPH_LOADREQ {
    IMAGELOADPARAMS LoadParams;
    GRAPH_CREATE_PARAM Create;
    int ReloadFlag;
    int Handle;
    const char* FileName;
    const void* FileImage;
    int FileImageSize;
    const void* AlphaFileImage;
    int AlphaFileImageSize;
    const BaseImage* Image;
    const BaseImage* AlphaImage;
    int MirrorFlag;
    int IgnoredFlagInverted;   // the program's flag, carried inverted; no load reads it
    int KeepRestoreSource;     // the graph keeps what refills it after a device reset
};

// The library-wide 2D draw state.
struct DRAW_STATE {
    int Target[DRAW_TARGET_SLOTS];
    int TargetSurfaceIndex;
    int TargetWidth, TargetHeight;
    int AreaLeft, AreaTop, AreaRight, AreaBottom;
    float AreaLeftF, AreaTopF, AreaRightF, AreaBottomF;
    int RequestLeft, RequestTop, RequestRight, RequestBottom;
    int AreaEmpty;
    int BlendMode;
    int BlendParam;
    uint8_t BrightR, BrightG, BrightB;
    float DrawZ;
    int BlendGraph;
    int BlendGraphX, BlendGraphY;
    int BackR, BackG, BackB;
    int MaskInUse;
    int DepthTarget;           // -1 the draw target's own, -2 the screen's depth buffer, or a graph
    int StateChanged;
    uint32_t Diffuse;
};

// ---- Graphics start and shared state ------------------------------------------

extern GRAPH_CREATE_PARAM GraphCreateParam;
extern int GraphKeepRestoreSource;
extern DRAW_STATE GraphDrawState;

// Registers HTYPE_GRAPH. -1 when already registered. (The graphics start
// registers it itself after InstallGraphModule gave it the routines.)
int InitGraphHandleType();
int TerminateGraphHandleType();
void GraphInitRoutine(HandleHeader* record);
int GraphDeleteRoutine(HandleHeader* record);
// Before StartGraphics: gives the graphics system the graph record, its
// routines, the device-reset hooks and the restore routine. 0 or -1.
int InstallGraphModule();
// After EndGraphics: the draw state is set up again at the next start.
void UninstallGraphModule();
void ReleaseGraphDeviceObjects();
void RecreateGraphDeviceObjects();
// A drawable texture of the format in the slot (and a depth surface of
// depthFormat, 0 for none) that no graph owns; null when the slot is empty
// or the device refuses.
HW_TEXTURE* CreateDrawableTexture(int formatSlot, int width, int height, int depthFormat);
// The device texture that holds one piece of a hardware store.
HW_TEXTURE_DESC StorePieceTextureDesc(const GRAPH_STORE* store, const GRAPH_TEXPIECE* piece);
void ReapplyDrawStateAfterReset();
// The background colour of the draw state as 0x00RRGGBB.
uint32_t GetBackgroundColorValue();
int QueryGraphSizeInternal(int handle, int* width, int* height);
// Resets the draw state to its defaults for a screen of the given size.
void ResetDrawState(int screenWidth, int screenHeight);
// Forgets the draw state when graphics end.
void EndDrawState();
// Set by the draw state: moves drawing off a graph that is being deleted.
extern int (*GraphDeletedAsTargetHook)(int graph);
GraphData* GetGraphRecord(int graph); // null unless a live graph handle

// ---- Pure piece logic (no device) -----------------------------------------

struct TEXTURE_CAPS {
    int MaxTextureSize;      // smaller of width / height limits
    int Pow2Only;
    int NonPow2Conditional;
    int SquareOnly;
};

// The screen facts graphs need, from the graphics system.
int GetGraphScreenBits();
// Sizes of the pieces along one axis into sizes[] (room for 32); the count.
int DivideTextureSize(int size, int forcePow2, int maximum, const TEXTURE_CAPS* caps, int* sizes);
int ChooseTextureFormat(const TEXFMT_DESC* desc);
// The texture pieces of a store of width x height; count, or -1 when more than
// maxPieces would be needed. pieces may be null to count.
int BuildTexturePieces(int width, int height, int forcePow2, int maximum, const TEXTURE_CAPS* caps,
                       GRAPH_TEXPIECE* pieces, int maxPieces);
// Fills one draw piece for a graph at (storeX, storeY, width, height) of a store.
void FillDrawPiece(GRAPH_DRAWPIECE* draw, GRAPH_TEXPIECE* piece, int storeX, int storeY, int width,
                   int height);

// ---- Graph creation and transfer --------------------------------------------

int SetupGraph(const GRAPH_CREATE_PARAM* param, int graph, int width, int height, int alpha, int palette,
               int colorType, int mipCount, int async);
int CreateGraphFromImage(const GRAPH_CREATE_PARAM* param, int reload, int graph, const BaseImage* image,
                         const BaseImage* alphaImage, int transFlag, int async);
// rect: left, top, right, bottom of the source. wholeStore: clip to the store.
int TransferImageToGraph(const MEMIMG_RECT* srcRect, int destX, int destY, int graph,
                         const BaseImage* image, const BaseImage* alphaImage, int transFlag,
                         int wholeStore);
int BuildGraphDrawPieces(int graph);
int CreateGraphHandle(); // a new empty graph handle, or -1
int SetGraphDeleteNotify(int graph, int* flag);
int DeriveGraphInternal(int x, int y, int width, int height, int source);
// A rectangle of the graph read back into a new ARGB8 image (ZrGraphRead). 0 or -1.
int ReadGraphImage(int graph, int left, int top, int width, int height, BaseImage* out);

// ---- Loading and restore -------------------------------------------------------

void InitGraphLoadRequest(GRAPH_LOADREQ* request);
// A new graph from copies of base images (kept as its restore source).
int CreateGraphFromBaseImage(const BaseImage* image, const BaseImage* alphaImage);
int LoadGraphFromRequest(GRAPH_LOADREQ* request, int async);
int SetGraphRestoreSource(int graph, const char* fileName, const void* fileImage, int fileImageSize,
                          const void* alphaFileImage, int alphaFileImageSize, const BaseImage* image,
                          const BaseImage* alphaImage, int mirrorFlag, int sourceGraph);
void ReleaseGraphRestore(GRAPH_RESTORE* restore);
int RestoreAllGraphs();
// Run after a device reset: the installed function (RestoreAllGraphs by default)
// with asynchronous loading off.
int RunGraphRestore();
int DeleteSystemGraphs();

// ---- Drawing (ZrDraw) -----------------------------------------------------------

// Waits while the window is inactive. Draws, target switches, blend changes
// and loads call it on the main thread.
void WaitGraphWindowActive();

// A rectangle of a graph drawn without a temporary graph (text drawing):
// at (x, y) scaled, or onto four corners (top-left, top-right, bottom-right,
// bottom-left).
int DrawGraphRegionAt(float x, float y, float scaleX, float scaleY, int srcX, int srcY, int width, int height,
                      int graph, int transFlag);
int DrawGraphRegionQuad(const float xs[4], const float ys[4], int srcX, int srcY, int width, int height, int graph,
                        int transFlag);
// The destination's complement inside the rectangle (clipped to the draw
// area): the inverting steps of subtraction on devices without a blend
// operation (text drawing). Nothing in software mode.
int InvertDrawRect(int left, int top, int right, int bottom);
// Software mode: the image draws go to (the mask's scratch while a mask is
// on); null with a device.
MEMIMG* GetSoftDrawTarget();

// The batch flush that presenting and target switches call.
int FlushDrawBatch();
// The texture of slot 0's graph target; null for the screens.
HW_TEXTURE* GetDrawTargetTexture();
// After a target switch behind the draw layer: device state and area sent again.
void InvalidateDrawStateCache();

// ---- Shadow maps (ZrShadowMap) -----------------------------------------------------------

int InstallShadowMapModule();
// 0 with the size for a shadow-map handle (not while loading), -1 for anything else.
int QueryShadowMapSize(int handle, int* width, int* height);
void ReleaseShadowMapTextures();
void RecreateShadowMapTextures();
int IsShadowMapHandle(int handle);
HW_TEXTURE* GetShadowMapTexture(int handle); // null unless a live shadow map with its texture
// The blur's parameter (0: none) and its pixel width.
int GetShadowMapBlur(int handle, int* pixelWidth);
// A rectangle of a shadow map as a new ARGB8 image: depth 0..1 as red
// 0..255, the other channels 255. 0 or -1.
int ReadShadowMapImage(int handle, int left, int top, int width, int height, BaseImage* out);
// The red channel of an ARGB8 image into the shadow map at (destX, destY). 0 or -1.
int TransferImageToShadowMap(int handle, int destX, int destY, const BaseImage* image);
// The draw target is a shadow map (0 otherwise): draws write depth.
int IsShadowMapDrawing();

// ---- Blend-graph draws (ZrDrawBlend) ---------------------------------------------------

// The blend graph's alpha at every pixel it covers, placed at (x, y).
struct BLEND_MAP {
    uint8_t* alpha;       // width x height, rows of width bytes
    int width, height;
    int x, y;
    HW_TEXTURE* texture;  // hardware: the alpha as a texture
};
// Null while no blend graph is set.
const BLEND_MAP* GetBlendMap();
void ClearDrawBlendGraph();
// 1 when the draw of graph may go through the blend graph set.
int IsBlendGraphCompatible(const GraphData* graph);
void ReleaseBlendMapTexture();
void RecreateBlendMapTexture();

// ---- Mask screen on the device (ZrDrawMask) ------------------------------------------

int MakeDeviceMaskSurfaces(int width, int height);
void ReleaseDeviceMaskSurfaces();
int SelectDeviceMaskTarget(int maskOn);
int OpenDeviceMaskDraw(const MEMIMG_RECT* rect);
int ApplyDeviceMask(const MEMIMG_RECT* rect);

} // namespace Zorvik

#endif
