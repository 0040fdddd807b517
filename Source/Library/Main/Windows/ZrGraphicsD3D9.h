// ZrGraphicsD3D9: the Direct3D 9 binding of the graphics hardware layer.
// All of the binding's state lives in one record shared by its two files:
// ZrGraphicsD3D9.cpp (runtime, device, presenting, DirectDraw's vertical
// blank and display modes, GDI presenting in software mode) and
// ZrGraphicsD3D9Draw.cpp (textures, the staging-texture pool, render
// targets, blend state and the vertex batch).
#ifndef ZR_GRAPHICS_D3D9_H
#define ZR_GRAPHICS_D3D9_H

#include "../ZrGraphicsHardware.h"

#include <windows.h>
#include <d3d9.h>
#include <ddraw.h>

namespace Zorvik {

enum {
    D3D9_BATCH_VERTICES = 2304,      // 64 KB of 28-byte vertices
    D3D9_BATCH_BLEND_VERTICES = 1820, // 64 KB of 36-byte vertices (format 1)
    D3D9_STAGING_POOL_SIZE = 16,
    D3D9_VERTEX_DECLARATIONS = 3,
};

struct HW_TEXTURE {
    IDirect3DBaseTexture9* base;
    IDirect3DTexture9* texture;      // plain textures
    IDirect3DCubeTexture9* cube;     // cube maps
    IDirect3DSurface9* surfaces[6];  // level 0 of each face (only [0] for plain textures)
    IDirect3DSurface9* multiSample;  // drawable with multisampling: where drawing goes
    IDirect3DSurface9* depth;        // drawable with a depth buffer
    HW_TEXTURE_DESC desc;
    D3DPOOL pool;
};

struct D3D9_STAGING {
    IDirect3DTexture9* texture;      // system memory
    int width;
    int height;
    int format;
    int levels;
    int inUse;
    unsigned lastUse;
};

struct D3D9_STATE {
    HMODULE d3d9Library;
    HMODULE ddrawLibrary;
    IDirectDraw7* directDraw;
    IDirect3D9* d3d;
    IDirect3D9Ex* d3dEx;
    IDirect3DDevice9* device;
    IDirect3DDevice9Ex* deviceEx;
    IDirect3DSwapChain9* swapChain;
    IDirect3DSurface9* backBuffer;
    HW_TEXTURE* subBackBuffer;       // scaled screens: what draws to the back buffer reach
    int subBackBufferLinear;
    RECT subBackBufferDest;          // where it is stretched to on the back buffer
    int subBackBufferBorders;        // the rest of the back buffer is black
    IDirect3DSurface9* depthBuffer;
    IDirect3DVertexDeclaration9* declarations[D3D9_VERTEX_DECLARATIONS];
    D3DPRESENT_PARAMETERS present;
    int compositionOff;
    int inScene;
    int depthBound;                  // a depth surface is bound: clears take the z-buffer too
    RECT area;                       // the viewport and scissor last sent
    int areaValid;                   // 0 after anything that may have moved them
    // The batch: one texture, triangle list.
    HW_VERTEX_2D batch[D3D9_BATCH_VERTICES];
    HW_VERTEX_2D_BLEND batchBlend[D3D9_BATCH_BLEND_VERTICES];
    int batchCount;
    int batchFormat;                 // 0: batch, 1: batchBlend
    HW_TEXTURE* batchTexture;
    HW_TEXTURE* batchBlendTexture;
    HW_BLEND_STATE blend;
    int blendValid;
    HW_SHADER* depthShader;          // shadow-map drawing: batches write their depth through it
    D3D9_STAGING staging[D3D9_STAGING_POOL_SIZE];
    unsigned stagingClock;
};

extern D3D9_STATE D3D9;

// ZrGraphicsD3D9Draw.cpp, filled into the table by ZrGraphicsD3D9.cpp.
HW_TEXTURE* D3D9CreateTexture(const HW_TEXTURE_DESC* desc);
void D3D9ReleaseTexture(HW_TEXTURE* texture);
int D3D9NeedsConversion(const BaseImage* image, int textureFormat);
int D3D9TransferImage(HW_TEXTURE* texture, int face, int level, const BaseImage* image, int srcX, int srcY,
                      int width, int height, int destX, int destY);
int D3D9SetRenderTarget(int slot, HW_TEXTURE* texture, int face);
int D3D9SetViewport(int left, int top, int right, int bottom);
int D3D9Clear(uint32_t color);
int D3D9SetBlend(const HW_BLEND_STATE* state);
int D3D9DrawTriangles(HW_TEXTURE* texture, const HW_VERTEX_2D* vertices, int count);
int D3D9DrawTrianglesBlend(HW_TEXTURE* texture, HW_TEXTURE* blend, const HW_VERTEX_2D_BLEND* vertices, int count);
int D3D9FlushBatch();
int D3D9ReadBackBuffer(int left, int top, int width, int height, uint32_t* pixels);
// ZrGraphicsD3D9Read.cpp.
int D3D9ReadTexture(HW_TEXTURE* texture, int left, int top, int width, int height, uint32_t* pixels, int pitch);
int D3D9ReadFrontBuffer(int left, int top, int width, int height, uint32_t* pixels);
// ZrGraphicsD3D9Shader.cpp.
HW_SHADER* D3D9CreatePixelShader(const char* source, int length);
void D3D9ReleasePixelShader(HW_SHADER* shader);
int D3D9DrawShaderQuad(const HW_SHADER_DRAW* draw);
int D3D9SetDepthOutput(HW_SHADER* shader);
// Draws the first count vertices of the batch through the depth shader.
HRESULT D3D9DrawDepthBatch(HW_TEXTURE* texture, int count);
void D3D9ResetDrawCaches();
void D3D9ReleaseStagingPool();
int D3D9BeginScene();
// The surface that stands for the back buffer in draws: the sub back buffer when there is one.
IDirect3DSurface9* D3D9ScreenSurface();
int D3D9SetSubBackBuffer(int width, int height, int linear, const int* dest);
int D3D9SetDepthTarget(HW_TEXTURE* texture);
int D3D9CopyTargetRect(HW_TEXTURE* dest, HW_TEXTURE* source, int left, int top, int right, int bottom);
int D3D9DrawThroughMask(HW_TEXTURE* source, HW_TEXTURE* mask, int left, int top, int right, int bottom);
// Binds the depth surface of the render target (null: none) with the z test to match.
void D3D9BindDepth(IDirect3DSurface9* depth);

// The binding's hardware table.
const GRAPHICS_HARDWARE* GetD3D9GraphicsHardware();

} // namespace Zorvik

#endif
