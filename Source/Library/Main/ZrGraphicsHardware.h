// ZrGraphicsHardware: the graphics hardware layer, one table of operations
// (GRAPHICS_HARDWARE) that the screen logic, graph handles and 2D drawing
// call and that a binding fills by member name: Windows/ZrGraphicsD3D9.cpp
// with Direct3D 9, DirectDraw and GDI; tests/support/ZrGraphicsRecording.cpp
// with a fake adapter that records every call. Also here: the surface format
// codes (the Direct3D 9 numbers, so that bindings pass them straight through),
// the raw adapter capabilities and the texture-format table.
//
// Depends on nothing but the standard headers. Every operation runs on the
// main thread; none of them locks.
#ifndef ZR_GRAPHICS_HARDWARE_H
#define ZR_GRAPHICS_HARDWARE_H

#include <stdint.h>

namespace Zorvik {

struct BaseImage; // ZrBaseImage.h
struct MEMIMG;    // ZrMemImg.h

#define ZR_FOURCC(a, b, c, d) \
    (static_cast<int>(static_cast<uint32_t>(a) | (static_cast<uint32_t>(b) << 8) | \
                      (static_cast<uint32_t>(c) << 16) | (static_cast<uint32_t>(d) << 24)))

// Surface formats; the values are Direct3D 9's D3DFORMAT numbers.
enum {
    ZR_FMT_UNKNOWN = 0,
    ZR_FMT_R8G8B8 = 20,
    ZR_FMT_A8R8G8B8 = 21,
    ZR_FMT_X8R8G8B8 = 22,
    ZR_FMT_R5G6B5 = 23,
    ZR_FMT_X1R5G5B5 = 24,
    ZR_FMT_A1R5G5B5 = 25,
    ZR_FMT_A4R4G4B4 = 26,
    ZR_FMT_G16R16 = 34,
    ZR_FMT_A16B16G16R16 = 36,
    ZR_FMT_L8 = 50,
    ZR_FMT_A8L8 = 51,
    ZR_FMT_D32 = 71,
    ZR_FMT_D24S8 = 75,
    ZR_FMT_D24X8 = 77,
    ZR_FMT_D16 = 80,
    ZR_FMT_L16 = 81,
    ZR_FMT_R16F = 111,
    ZR_FMT_G16R16F = 112,
    ZR_FMT_A16B16G16R16F = 113,
    ZR_FMT_R32F = 114,
    ZR_FMT_G32R32F = 115,
    ZR_FMT_A32B32G32R32F = 116,
    ZR_FMT_DXT1 = ZR_FOURCC('D', 'X', 'T', '1'),
    ZR_FMT_DXT2 = ZR_FOURCC('D', 'X', 'T', '2'),
    ZR_FMT_DXT3 = ZR_FOURCC('D', 'X', 'T', '3'),
    ZR_FMT_DXT4 = ZR_FOURCC('D', 'X', 'T', '4'),
    ZR_FMT_DXT5 = ZR_FOURCC('D', 'X', 'T', '5')
};

// The format's Direct3D name for the log ("D3DFMT_R5G6B5"); "D3DFMT_UNKNOWN" for others.
const char* GetSurfaceFormatName(int format);
// Bytes per pixel of a plain format; 0 for block, depth and unknown formats.
int GetSurfaceFormatPixelBytes(int format);
struct ColorFormat; // ZrBaseImage.h
// The pixel layout of a plain mask format as a ColorFormat; 0, or -1 for
// formats only the device itself could fill (float, block and depth formats).
int MakeSurfaceColorFormat(int surfaceFormat, ColorFormat* format);
// The floating-point formats (R16F ... A32B32G32R32F) as per-channel
// ColorFormats, channels in the order red, green, blue, alpha. 0 or -1.
int MakeSurfaceChannelFormat(int surfaceFormat, ColorFormat* format);

// Texture format indices (the slots of TEXFMT_TABLE).
enum {
    TEXFMT_RGB16 = 0,
    TEXFMT_RGB32 = 1,
    TEXFMT_ALPHA_RGB16 = 2,
    TEXFMT_ALPHA_RGB32 = 3,
    TEXFMT_ALPHATEST_RGB16 = 4,
    TEXFMT_ALPHATEST_RGB32 = 5,
    TEXFMT_DXT1 = 6,
    TEXFMT_DXT5 = 10,
    TEXFMT_DRAW_RGB16 = 11,
    TEXFMT_DRAW_RGB32 = 12,
    TEXFMT_DRAW_ALPHA_RGB32 = 13,
    TEXFMT_DRAW_ABGR_I16 = 14,
    TEXFMT_SCREEN_PLAIN = 25,
    TEXFMT_SCREEN_ALPHATEST = 26,
    TEXFMT_NUM = 27,

    DEPTHFMT_16 = 0,
    DEPTHFMT_24 = 1,
    DEPTHFMT_32 = 2,
    DEPTHFMT_NUM = 3
};

struct TEXFMT_TABLE {
    int adapterFormat;               // the back buffer's format
    int formats[TEXFMT_NUM];         // ZR_FMT_*, 0 = not available
    int depthFormats[DEPTHFMT_NUM];  // for 16, 24 and 32 bits
};

// Capability bits read from the device (Direct3D 9 values).
enum {
    ZR_PMISCCAPS_TSSARGTEMP = 0x400,
    ZR_PMISCCAPS_BLENDOP = 0x800,
    ZR_PTEXTURECAPS_POW2 = 0x2,
    ZR_PTEXTURECAPS_SQUAREONLY = 0x20,
    ZR_PTEXTURECAPS_NONPOW2CONDITIONAL = 0x100
};

// What the binding reads from the adapter and device.
struct ADAPTER_CAPS {
    uint32_t primitiveMiscCaps;
    uint32_t textureCaps;
    int maxTextureWidth;
    int maxTextureHeight;
    int numSimultaneousRTs;
    int maxTextureBlendStages;
    int maxPrimitiveCount;
    int maxVertexIndex;
    uint32_t vertexShaderVersion; // 0xFFFEmmnn
    uint32_t pixelShaderVersion;  // 0xFFFFmmnn
    char driver[128];
    char description[128];
};

// What the device is created with.
struct DEVICE_REQUEST {
    int width;
    int height;
    int colorBits;        // 16 or 32; windowed devices take the desktop's
    int windowed;
    int refreshRate;      // 0 = default
    int immediate;        // present immediately (no vertical-sync wait asked)
    int multiSampleType;
    int multiSampleQuality;
    int multiThreaded;
    int preserveFpu;
    int extended;         // through the extended interface
    uint32_t background;  // 0x00RRGGBB for the first clears
};

// What CreateDevice reports back.
struct DEVICE_RESULT {
    int backBufferFormat;
    int colorBits;          // the depth the screen really has
    int softwareVertex;     // software vertex processing in use
    int multiSampleType;    // after lowering to what the adapter supports
    int multiSampleQuality;
};

enum {
    HW_RUNTIME_MISSING = -2,  // LoadRuntime: no "d3d9.dll" (software mode follows)
    HW_RETRY_PLAIN = -2,      // CreateDevice: the extended interface failed, try the plain one
    HW_DEVICE_LOST = -2       // Present: the device must be rebuilt
};

struct HW_TEXTURE; // a binding's texture (with its surfaces)

struct HW_TEXTURE_DESC {
    int width;
    int height;
    int format;            // ZR_FMT_*
    int levels;            // mip levels, at least 1
    int renderTarget;      // drawable (default pool)
    int managed;           // managed pool (else default pool, filled through staging textures)
    int cube;              // six faces
    int depthFormat;       // drawable only: a depth surface of this format, 0 for none
    int multiSampleType;   // drawable only
    int multiSampleQuality;
};

// One 2D vertex: screen position, rhw 1, diffuse colour, one texture coordinate set.
struct HW_PRESENT_AREA {
    int left, top, width, height;
    int clearFirst;
};

struct HW_VERTEX_2D {
    float x, y, z, rhw;
    uint32_t diffuse;
    float u, v;
};

// A 2D vertex of the blend-graph draws: a second coordinate set over the
// blend graph's alpha texture (vertex format 1: two texture sets).
struct HW_VERTEX_2D_BLEND {
    float x, y, z, rhw;
    uint32_t diffuse;
    float u, v;
    float u2, v2;
};

// Device blend state of one draw (factors and operation are Direct3D 9 numbers).
struct HW_BLEND_STATE {
    int enable;
    int sourceFactor;
    int destFactor;
    int operation;
    int textureAlpha;      // modulate the texture's alpha
    int colorModulate;     // modulate the texture's colour with the diffuse colour
    int alphaModulate;     // multiply the alpha by the diffuse alpha (the blend parameter)
    int stageVariant;      // 0-6: texture-stage combination of the blend row (2D drawing's table)
};

struct HW_SHADER; // a binding's pixel shader

enum { HW_SHADER_CONSTANTS = 32, HW_SHADER_SAMPLERS = 2 };

// One quad drawn through a pixel shader into a drawable texture: blending,
// depth and scissor off, point sampling with clamped addressing. The target
// rectangle's edges take sampler 0's coordinates (u1, v1) - (u2, v2).
struct HW_SHADER_DRAW {
    HW_SHADER* shader;
    HW_TEXTURE* target;
    int left, top, right, bottom;
    HW_TEXTURE* textures[HW_SHADER_SAMPLERS]; // null: nothing on the sampler
    float u1, v1, u2, v2;
    float constants[HW_SHADER_CONSTANTS][4];
    int constantCount;
};

struct GRAPHICS_HARDWARE {
    const char* name;

    // ---- Runtime and device ----
    // Loads "d3d9.dll" and the DirectDraw object: 0, HW_RUNTIME_MISSING, or -1
    // (DirectDraw failed: the start fails).
    int (*LoadRuntime)();
    void (*UnloadRuntime)();
    int (*CreateObject)(int extended); // 0 / -1, with its log lines
    void (*ReleaseObject)();
    int (*CheckTextureFormat)(int adapterFormat, int renderTarget, int format); // 1 supported
    int (*CheckDepthFormat)(int adapterFormat, int format);                      // 1 supported
    int (*CheckDepthMatch)(int adapterFormat, int renderFormat, int depthFormat); // 1 matches
    // 0, -1 or HW_RETRY_PLAIN, with the creation's log lines.
    int (*CreateDevice)(const DEVICE_REQUEST* request, DEVICE_RESULT* result);
    void (*ReleaseDevice)();
    int (*GetCaps)(ADAPTER_CAPS* caps);
    int (*CreateDepthBuffer)(int width, int height, int format);
    int (*CreateVertexDeclarations)();
    // Times a lock-and-write of the back buffer against a copy through a
    // temporary drawable surface, in nanoseconds. -1 when it cannot be measured.
    int (*TimeBackBufferTransfer)(int* lockNs, int* copyNs);
    // Display modes and the vertical blank (DirectDraw).
    int (*WaitForVerticalBlank)();     // 0 / -1
    int (*GetNominalRefreshRate)();    // Hz, 0 when unknown
    int (*ChangeDisplayMode)(int width, int height, int bits, int refreshRate);
    void (*RestoreDisplayMode)();
    // Desktop composition on / off (full screen switches it off).
    void (*EnableComposition)(int enable);

    // ---- Presenting ----
    // Flushes, ends the scene and presents the back buffer: 0, -1 or HW_DEVICE_LOST.
    int (*Present)();
    // Software mode: shows the screen image in the window's client area at
    // the area's place, stretched when its size differs from the image's;
    // with clearFirst the whole client area is filled black before.
    int (*PresentSoftware)(const MEMIMG* screen, const HW_PRESENT_AREA* area);

    // ---- Textures ----
    HW_TEXTURE* (*CreateTexture)(const HW_TEXTURE_DESC* desc);
    void (*ReleaseTexture)(HW_TEXTURE* texture);
    // 1 when images of this format must first be converted to the texture's
    // own format (the binding copies only matching formats).
    int (*NeedsConversion)(const BaseImage* image, int textureFormat);
    // Copies a rectangle of the image (already in the texture's format) to
    // (destX, destY) of a face and level of the texture.
    int (*TransferImage)(HW_TEXTURE* texture, int face, int level, const BaseImage* image, int srcX, int srcY,
                         int width, int height, int destX, int destY);

    // ---- Drawing ----
    // Render target of a slot: texture null means the back buffer.
    int (*SetRenderTarget)(int slot, HW_TEXTURE* texture, int face);
    // Viewport and scissor to the draw area (right and bottom exclusive).
    int (*SetViewport)(int left, int top, int right, int bottom);
    // Clears the render target (and the depth buffer) to 0x00RRGGBB.
    int (*Clear)(uint32_t color);
    int (*SetBlend)(const HW_BLEND_STATE* state);
    // Batches a triangle list with one texture (null: untextured).
    int (*DrawTriangles)(HW_TEXTURE* texture, const HW_VERTEX_2D* vertices, int count);
    int (*FlushBatch)();
    // Copies a rectangle of the back buffer (batch flushed first) into rows of
    // 0x00RRGGBB values: what tests and screenshots read. 0 / -1.
    int (*ReadBackBuffer)(int left, int top, int width, int height, uint32_t* pixels);
    // The same from what the display shows of the window's client area (a
    // full-screen swap chain discards its back buffer at each present).
    int (*ReadFrontBuffer)(int left, int top, int width, int height, uint32_t* pixels);
    // Reads a rectangle of a texture's first level into rows of 0xAARRGGBB
    // (alpha 255 for formats without one), pitch in pixels. 0 / -1.
    int (*ReadTexture)(HW_TEXTURE* texture, int left, int top, int width, int height, uint32_t* pixels, int pitch);
    // Copies a rectangle between drawable textures at the same place (null:
    // the back buffer), the batch flushed first. 0 / -1.
    int (*CopyTargetRect)(HW_TEXTURE* dest, HW_TEXTURE* source, int left, int top, int right, int bottom);
    // Draws the rectangle of source onto the current target at the same place,
    // only where mask's texels have alpha of 128 or more; blending off. 0 / -1.
    int (*DrawThroughMask)(HW_TEXTURE* source, HW_TEXTURE* mask, int left, int top, int right, int bottom);
    // The depth surface drawing uses: a drawable texture's, or null for the
    // screen's depth buffer. 0 / -1.
    int (*SetDepthTarget)(HW_TEXTURE* texture);
    // The sub back buffer: a drawable surface of the screen's size that stands
    // for the back buffer in every draw and is stretched onto the real one
    // (point or linear filtering) at each present, into the rectangle dest
    // (left, top, right, bottom; null: all of it, the rest black). Width 0:
    // none. 0 / -1.
    int (*SetSubBackBuffer)(int width, int height, int linear, const int* dest);
    // Batches a triangle list whose alpha is multiplied by the alpha of blend
    // at the second coordinate set (point sampled, edges clamped).
    int (*DrawTrianglesBlend)(HW_TEXTURE* texture, HW_TEXTURE* blend, const HW_VERTEX_2D_BLEND* vertices, int count);

    // ---- Pixel shaders ----
    // Assembles pixel-shader assembly text and creates the shader; null on failure.
    HW_SHADER* (*CreatePixelShader)(const char* source, int length);
    void (*ReleasePixelShader)(HW_SHADER* shader);
    // Draws at once (the batch is flushed first); the render target, viewport
    // and states the 2D drawing uses are as before afterwards. 0 / -1.
    int (*DrawShaderQuad)(const HW_SHADER_DRAW* draw);
    // Shadow-map drawing: while a shader is set, every batched triangle is
    // drawn through it with its z in the second coordinate set (u2) and
    // constant c0.x = 1 when the texture's alpha counts, so that it writes
    // its depth into the target's red channel and skips texels of alpha 0;
    // blending off, z test on. Null: colour drawing again. 0 / -1.
    int (*SetDepthOutput)(HW_SHADER* shader);
};

// The table in use (null before the graphics start chose one).
extern const GRAPHICS_HARDWARE* GraphicsHardware;

} // namespace Zorvik

#endif
