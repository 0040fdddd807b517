// ZrGraphicsD3D9Draw: textures and their transfers, the staging-texture
// pool, render targets, the draw area, clears, blend state and the vertex
// batch of the Direct3D 9 binding.
//
// Transfers into default-pool textures go through system-memory staging
// textures of the same size and format, kept in a small pool and reused;
// managed textures are locked directly. Sizes are checked against the image
// and the texture level before anything is copied. Main thread only.
#include "ZrGraphicsD3D9.h"

#include "../ZrBaseImage.h"
#include "../ZrLog.h"
#include "../ZrMemory.h"

#include <string.h>

namespace Zorvik {

namespace {

// Counts one-millisecond sleeps in AcquireStaging, not measured time. Sleep may take longer than
// asked, so the real wait can exceed this figure.
enum { STAGING_WAIT_LIMIT_MS = 1000 };

// The flags must describe the fields of HW_VERTEX_2D in their order. XYZRHW means the positions
// are already in screen pixels and skip the transform: 16 bytes of position, 4 of colour and 8 for
// one coordinate pair make the 28-byte vertex.
const DWORD FVF_2D = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;
// The same layout with a second coordinate pair, which adds 8 bytes and gives the 36-byte vertex.
// The second pair addresses the blend graph.
const DWORD FVF_2D_BLEND = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX2;

// Drops one COM reference and clears the caller's pointer, so a second call on the same pointer
// does nothing. Cleanup paths can therefore pass pointers that were never filled, provided they
// started as null.
template <class T>
void Release(T*& object)
{
    if (object != nullptr) object->Release();
    object = nullptr;
}

// These formats store 4x4 pixel blocks, so copies count block rows and offsets must be multiples
// of 4.
int IsBlockFormat(int format)
{
    return format == ZR_FMT_DXT1 || format == ZR_FMT_DXT2 || format == ZR_FMT_DXT3 || format == ZR_FMT_DXT4 ||
           format == ZR_FMT_DXT5;
}

// Each mipmap level halves the size, rounding down, but never goes below one pixel: 256 at level 3
// gives 32, while 5 at level 3 shifts to 0 and is raised to 1.
int LevelSize(int size, int level)
{
    const int value = size >> level;
    return value < 1 ? 1 : value;
}

// ---- Staging pool -------------------------------------------------------------

D3D9_STAGING* AcquireStaging(int width, int height, int format)
{
    // Each pass looks for an exact match first and otherwise remembers the best entry to replace.
    // Only when all the entries are in use does it sleep and look again. The caller owns the
    // returned entry until ReleaseStaging; null means creation failed or the wait ran out.
    for (int waited = 0; waited <= STAGING_WAIT_LIMIT_MS; ++waited) {
        D3D9_STAGING* reusable = nullptr;
        for (D3D9_STAGING& entry : D3D9.staging) {
            if (entry.inUse) continue;
            // Size and format must match exactly, because the same rectangle is later used to lock
            // this texture and as the source of UpdateSurface. The search goes on past an empty
            // entry, so a match further along still wins over creating a new texture.
            if (entry.texture != nullptr && entry.width == width && entry.height == height && entry.format == format) {
                entry.inUse = 1;
                // The clock rises by one for each acquisition, so a smaller lastUse means an entry
                // that has been idle for longer.
                entry.lastUse = ++D3D9.stagingClock;
                return &entry;
            }
            // An empty entry first, else the one unused for longest.
            if (reusable == nullptr || (reusable->texture != nullptr &&
                                        (entry.texture == nullptr || entry.lastUse < reusable->lastUse)))
                reusable = &entry;
        }
        if (reusable != nullptr) {
            // The old texture goes before the new one is made, so the pool never holds more than
            // one texture per entry.
            Release(reusable->texture);
            if (FAILED(D3D9.device->CreateTexture(static_cast<UINT>(width), static_cast<UINT>(height), 1, 0,
                                                  static_cast<D3DFORMAT>(format), D3DPOOL_SYSTEMMEM, &reusable->texture,
                                                  nullptr))) {
                // A null texture marks the entry as empty. Its inUse is still 0 here, so a later
                // call can try it again, and the stale width and height cannot match because the
                // search also asks for a texture.
                reusable->texture = nullptr;
                WriteLog("画像転送用のシステムメモリテクスチャの作成に失敗しました\n");
                return nullptr;
            }
            reusable->width = width;
            reusable->height = height;
            reusable->format = format;
            reusable->levels = 1;
            reusable->inUse = 1;
            reusable->lastUse = ++D3D9.stagingClock;
            return reusable;
        }
        Sleep(1); // every entry is busy: wait for one rather than allocate more
    }
    WriteLog("画像転送用のシステムメモリテクスチャの作成に失敗しました\n");
    return nullptr;
}

// Only the claim is given up. The texture stays in the entry, and the next transfer of the same
// size and format reuses it without creating anything.
void ReleaseStaging(D3D9_STAGING* entry) { entry->inUse = 0; }

// ---- Copies ---------------------------------------------------------------------

// Copies rows (or block rows) of the rectangle into a locked destination.
int CopyRect(const BaseImage* image, int format, int srcX, int srcY, int width, int height, uint8_t* dest,
             int destPitch)
{
    // dest is the first byte of the locked rectangle, not of the whole level, since LockRect was
    // given that rectangle. Only the source side therefore needs an x and y offset; destPitch is
    // the device's row step and may be wider than the copied row.
    const uint8_t* pixels = static_cast<const uint8_t*>(image->Pixels);
    if (IsBlockFormat(format)) {
        const int blockBytes = format == ZR_FMT_DXT1 ? 8 : 16;
        // The source pitch is worked out from the image width here, not read from image->Pitch, so
        // block rows must be stored without padding. A DXT1 image 10 pixels wide has 3 blocks per
        // row, 24 bytes; a copy from (8, 4) starts at 1 * 24 + 2 * 8 = byte 40.
        const int64_t sourcePitch = static_cast<int64_t>((image->Width + 3) / 4) * blockBytes;
        // Partial blocks count as whole ones: a height of 6 gives 2 block rows, and a width of 6
        // gives 2 blocks. srcX and srcY must be multiples of 4, which D3D9TransferImage checks
        // beforehand.
        const int blockRows = (height + 3) / 4;
        const size_t rowBytes = static_cast<size_t>((width + 3) / 4) * static_cast<size_t>(blockBytes);
        for (int row = 0; row < blockRows; ++row)
            memcpy(dest + static_cast<int64_t>(row) * destPitch,
                   pixels + (srcY / 4 + row) * sourcePitch + static_cast<int64_t>(srcX / 4) * blockBytes, rowBytes);
        return 0;
    }
    const int pixelBytes = GetSurfaceFormatPixelBytes(format);
    // Rows are copied byte for byte, so a pixel size that differs between image and texture would
    // shear the picture and run past the row. A size of 0 is refused as well.
    if (pixelBytes == 0 || pixelBytes != image->Format.PixelBytes) return -1;
    const size_t rowBytes = static_cast<size_t>(width) * static_cast<size_t>(pixelBytes);
    for (int row = 0; row < height; ++row)
        memcpy(dest + static_cast<int64_t>(row) * destPitch,
               pixels + static_cast<int64_t>(srcY + row) * image->Pitch + static_cast<int64_t>(srcX) * pixelBytes,
               rowBytes);
    return 0;
}

// The returned surface carries a reference of its own, which the caller must release. Null means
// the device refused; the failure is already logged. face matters only for cube maps.
IDirect3DSurface9* LevelSurface(HW_TEXTURE* texture, int face, int level)
{
    IDirect3DSurface9* surface = nullptr;
    HRESULT hr;
    if (texture->cube != nullptr)
        hr = texture->cube->GetCubeMapSurface(static_cast<D3DCUBEMAP_FACES>(face), static_cast<UINT>(level), &surface);
    else
        hr = texture->texture->GetSurfaceLevel(static_cast<UINT>(level), &surface);
    if (FAILED(hr)) {
        WriteLog(texture->cube != nullptr ? "キューブテクスチャのサーフェスアドレスの取得に失敗しました\n"
                                          : "テクスチャのサーフェスアドレスの取得に失敗しました\n");
        return nullptr;
    }
    return surface;
}

// ---- Device state ---------------------------------------------------------------

// The stages of the blend row; the number of the first stage left free.
int ApplyStageState(int textured)
{
    IDirect3DDevice9* device = D3D9.device;
    const HW_BLEND_STATE& blend = D3D9.blend;
    // Without a texture, colour and alpha both come straight from the vertex. Stage 1 is switched
    // off explicitly because an earlier batch may have left it running.
    if (!textured) {
        device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
        device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
        device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
        device->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
        return 1;
    }
    // The 2D drawing's stage variants: 2 and 5 complement the texture, 3 and 6
    // modulate four times, 1 whitens by the alpha, 4-6 scale by the diffuse alpha.
    const int variant = blend.stageVariant;
    const DWORD tex = (variant == 2 || variant == 5) ? (D3DTA_TEXTURE | D3DTA_COMPLEMENT) : D3DTA_TEXTURE;
    // With only the alpha modulated, one stage is enough: the texture colour is multiplied by the
    // diffuse alpha copied into all channels. When the vertex colour counts too, stage 0 is taken
    // by that product and the alpha needs the second stage further down.
    const int byAlphaOnly = (variant == 4 || variant == 5) && blend.alphaModulate && !blend.colorModulate;
    device->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, tex);
    // The product is multiplied by four and clamped at full brightness: a texture value of 0.5
    // with a diffuse value of 0.25 gives 0.5, and with 0.5 it already reaches 1.0.
    if (variant == 3 || variant == 6) {
        device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
        device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE4X);
    } else if (byAlphaOnly) {
        device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE | D3DTA_ALPHAREPLICATE);
        device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    } else {
        device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
        device->SetTextureStageState(0, D3DTSS_COLOROP, blend.colorModulate ? D3DTOP_MODULATE : D3DTOP_SELECTARG1);
    }
    device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    // Three cases: the texture's alpha is ignored and the vertex alpha stands alone, both are
    // multiplied, or the texture's alpha is used by itself.
    device->SetTextureStageState(0, D3DTSS_ALPHAOP,
                                 !blend.textureAlpha ? D3DTOP_SELECTARG2
                                                     : (blend.alphaModulate ? D3DTOP_MODULATE : D3DTOP_SELECTARG1));
    int second = 0;
    // BLENDCURRENTALPHA computes colour * alpha + white * (1 - alpha), using the alpha that stage
    // 0 has just produced. At alpha 0 the pixel is white; at alpha 1 the colour is unchanged.
    if (variant == 1) {
        device->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFFFFFFFF);
        device->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_CURRENT);
        device->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_TFACTOR);
        device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_BLENDCURRENTALPHA);
        second = 1;
    } else if (blend.alphaModulate &&
               (((variant == 4 || variant == 5) && blend.colorModulate) || variant == 6)) {
        device->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_CURRENT);
        device->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_DIFFUSE | D3DTA_ALPHAREPLICATE);
        device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE);
        second = 1;
    }
    // Stage 1 passes the alpha through unchanged, and stage 2 is disabled to end the chain.
    // Without that, settings left by a blend batch could still apply there.
    if (second) {
        device->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 0); // one coordinate set in the 2D vertex
        device->SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
        device->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        device->SetTextureStageState(2, D3DTSS_COLOROP, D3DTOP_DISABLE);
        device->SetTextureStageState(2, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    } else {
        device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
        device->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    }
    // D3D9FlushBatch puts the blend graph into this stage, so the number must be one past the last
    // stage enabled above.
    return second ? 2 : 1;
}

// A new depth surface holds anything: cleared to the far plane, so that the
// first draws into its texture pass the z test.
void ClearNewDepth(HW_TEXTURE* texture)
{
    IDirect3DDevice9* device = D3D9.device;
    // Queued triangles belong to the target that is bound now and must be drawn before it is
    // switched.
    D3D9FlushBatch();
    IDirect3DSurface9 *oldTarget = nullptr, *oldDepth = nullptr;
    D3DVIEWPORT9 oldViewport;
    // The Get calls add references to both surfaces, which the Release calls at the end give back.
    // oldDepth stays null when no depth surface is bound, and restoring that null unbinds the new
    // one again.
    device->GetRenderTarget(0, &oldTarget);
    device->GetDepthStencilSurface(&oldDepth);
    device->GetViewport(&oldViewport);
    DWORD scissor = FALSE;
    device->GetRenderState(D3DRS_SCISSORTESTENABLE, &scissor);
    // Clear respects both the scissor rectangle and the viewport. The test is turned off here, and
    // setting render target 0 resets the viewport to the full size of the new surface, so the
    // whole depth surface is cleared.
    device->SetRenderState(D3DRS_SCISSORTESTENABLE, FALSE);
    // The colour target and the depth surface must agree in their multisampling, so the
    // multisampled surface is bound when the texture has one.
    device->SetRenderTarget(0, texture->multiSample != nullptr ? texture->multiSample : texture->surfaces[0]);
    device->SetDepthStencilSurface(texture->depth);
    device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    if (oldTarget != nullptr) device->SetRenderTarget(0, oldTarget);
    device->SetDepthStencilSurface(oldDepth);
    // The viewport comes after the old target, since setting target 0 would overwrite it.
    device->SetViewport(&oldViewport);
    device->SetRenderState(D3DRS_SCISSORTESTENABLE, scissor);
    Release(oldTarget);
    Release(oldDepth);
    // Switching the target reset the scissor rectangle.
    D3D9.areaValid = 0;
}

} // namespace

// Does not flush: callers draw the queued batch first, or its triangles would be tested against
// the new depth surface.
void D3D9BindDepth(IDirect3DSurface9* depth)
{
    // The z test follows the depth surface: a target without one draws untested.
    D3D9.device->SetDepthStencilSurface(depth);
    D3D9.device->SetRenderState(D3DRS_ZENABLE, depth != nullptr ? D3DZB_TRUE : D3DZB_FALSE);
    // D3D9Clear reads this to decide whether to clear the z-buffer, and D3D9DrawThroughMask reads
    // it to put the z test back. Binding a depth surface without this method would leave both with
    // a wrong answer.
    D3D9.depthBound = depth != nullptr;
}

int D3D9BeginScene()
{
    // Calls can be repeated freely, as inScene remembers an open scene and only the first call
    // reaches the device. D3D9Clear and D3D9CopyTargetRect close the scene, and the next draw
    // opens it again through here.
    if (D3D9.device == nullptr) return -1;
    if (!D3D9.inScene) {
        if (FAILED(D3D9.device->BeginScene())) return -1;
        D3D9.inScene = 1;
    }
    return 0;
}

void D3D9ResetDrawCaches()
{
    // Queued vertices are dropped here, not drawn. With both valid flags at 0, the next
    // D3D9SetBlend and D3D9SetViewport send their state even if the values equal the remembered
    // ones.
    D3D9.batchCount = 0;
    D3D9.batchFormat = 0;
    D3D9.batchTexture = nullptr;
    D3D9.batchBlendTexture = nullptr;
    D3D9.blendValid = 0;
    D3D9.inScene = 0;
    D3D9.areaValid = 0;
    D3D9.depthBound = 0;
}

void D3D9ReleaseStagingPool()
{
    // Clears inUse as well, so an entry obtained from AcquireStaging must not be used after this
    // call.
    for (D3D9_STAGING& entry : D3D9.staging) {
        Release(entry.texture);
        memset(&entry, 0, sizeof(entry));
    }
}

// ---- Textures -----------------------------------------------------------------

HW_TEXTURE* D3D9CreateTexture(const HW_TEXTURE_DESC* desc)
{
    IDirect3DDevice9* device = D3D9.device;
    if (device == nullptr || desc->width <= 0 || desc->height <= 0 || desc->format == 0) return nullptr;
    HW_TEXTURE* texture = static_cast<HW_TEXTURE*>(ZR_ALLOC_ZERO(sizeof(HW_TEXTURE)));
    if (texture == nullptr) return nullptr;
    texture->desc = *desc;
    // Direct3D takes a level count of 0 as a request for the full mipmap chain. Raising it to 1
    // keeps desc.levels equal to what was created, and D3D9TransferImage relies on it as the upper
    // bound for level.
    if (texture->desc.levels < 1) texture->desc.levels = 1;
    // The extended device has no managed pool.
    const int managed = desc->managed && !desc->renderTarget && D3D9.deviceEx == nullptr;
    texture->pool = managed ? D3DPOOL_MANAGED : D3DPOOL_DEFAULT;
    const DWORD usage = desc->renderTarget ? D3DUSAGE_RENDERTARGET : 0;
    const UINT levels = static_cast<UINT>(texture->desc.levels);
    const D3DFORMAT format = static_cast<D3DFORMAT>(desc->format);
    int ok = 1;
    if (desc->cube) {
        if (FAILED(device->CreateCubeTexture(static_cast<UINT>(desc->width), levels, usage, format, texture->pool,
                                             &texture->cube, nullptr))) {
            WriteLog("キューブマップテクスチャの作成に失敗しました\n");
            ok = 0;
        } else {
            // base points at the same object as cube or texture and holds no reference of its own.
            // It is set before the surfaces are fetched, so a failure in the loop still lets
            // D3D9ReleaseTexture free the object.
            texture->base = texture->cube;
            for (int face = 0; face < 6 && ok; ++face)
                if ((texture->surfaces[face] = LevelSurface(texture, face, 0)) == nullptr) ok = 0;
        }
    } else if (FAILED(device->CreateTexture(static_cast<UINT>(desc->width), static_cast<UINT>(desc->height), levels,
                                            usage, format, texture->pool, &texture->texture, nullptr))) {
        WriteLog("テクスチャの作成に失敗しました\n");
        ok = 0;
    } else {
        texture->base = texture->texture;
        if ((texture->surfaces[0] = LevelSurface(texture, 0, 0)) == nullptr) ok = 0;
    }
    // Multisample types from 2 up are sample counts; 0 and 1 get no separate surface. Drawing then
    // goes to this surface, while base remains the texture that is sampled.
    if (ok && desc->renderTarget && desc->multiSampleType >= 2 &&
        FAILED(device->CreateRenderTarget(static_cast<UINT>(desc->width), static_cast<UINT>(desc->height), format,
                                          static_cast<D3DMULTISAMPLE_TYPE>(desc->multiSampleType),
                                          static_cast<DWORD>(desc->multiSampleQuality), FALSE, &texture->multiSample,
                                          nullptr))) {
        WriteLog("書き込み専用サーフェスの作成に失敗しました\n");
        ok = 0;
    }
    if (ok && desc->renderTarget && desc->depthFormat != 0) {
        // The depth surface takes the same multisample type and quality as the colour surface it
        // is used with, because the device cannot combine surfaces that differ in this.
        const int multi = desc->multiSampleType >= 2;
        if (FAILED(device->CreateDepthStencilSurface(
                static_cast<UINT>(desc->width), static_cast<UINT>(desc->height), static_cast<D3DFORMAT>(desc->depthFormat),
                multi ? static_cast<D3DMULTISAMPLE_TYPE>(desc->multiSampleType) : D3DMULTISAMPLE_NONE,
                multi ? static_cast<DWORD>(desc->multiSampleQuality) : 0, TRUE, &texture->depth, nullptr))) {
            WriteLog("書き込み専用マルチサンプル深度サーフェスの作成に失敗しました\n");
            ok = 0;
        }
    }
    // The record was allocated zeroed, so whatever was not created is null and the ordinary
    // release handles a half-built texture at any step.
    if (!ok) {
        D3D9ReleaseTexture(texture);
        return nullptr;
    }
    if (desc->renderTarget) {
        // A new drawable texture starts cleared.
        device->ColorFill(texture->multiSample != nullptr ? texture->multiSample : texture->surfaces[0], nullptr, 0);
        if (texture->depth != nullptr) ClearNewDepth(texture);
    }
    return texture;
}

void D3D9ReleaseTexture(HW_TEXTURE* texture)
{
    // Null is accepted, so callers need not test.
    if (texture == nullptr) return;
    // The batch keeps a plain pointer without a reference, so triangles queued with this texture
    // have to be drawn while its surfaces still exist.
    if (D3D9.batchTexture == texture || D3D9.batchBlendTexture == texture) D3D9FlushBatch();
    if (D3D9.batchBlendTexture == texture) D3D9.batchBlendTexture = nullptr;
    for (IDirect3DSurface9*& surface : texture->surfaces) Release(surface);
    Release(texture->multiSample);
    Release(texture->depth);
    // One release covers both texture and cube, as base is the same pointer as whichever of them
    // was created.
    if (texture->base != nullptr) texture->base->Release();
    ZR_FREE(texture);
}

// Returns 0 when the image's bytes can be copied as they are, and nonzero otherwise.
// D3D9TransferImage never converts, so callers have to bring the image into a matching format
// first.
int D3D9NeedsConversion(const BaseImage* image, int textureFormat)
{
    const ColorFormat& f = image->Format;
    if (IsBlockFormat(textureFormat)) {
        // Indexed by the distance from FORMATKIND_DXT1, so the format kinds must be consecutive
        // and in this order. A DXT3 image in a DXT2 texture counts as needing conversion, although
        // the blocks have the same size.
        static const int blocks[5] = {ZR_FMT_DXT1, ZR_FMT_DXT2, ZR_FMT_DXT3, ZR_FMT_DXT4, ZR_FMT_DXT5};
        return !(f.FormatKind >= FORMATKIND_DXT1 && f.FormatKind <= FORMATKIND_DXT5 &&
                 blocks[f.FormatKind - FORMATKIND_DXT1] == textureFormat);
    }
    if (f.FormatKind != FORMATKIND_MASK) return 1;
    // Images described by channels, not by masks, match when channel count, bits per channel and
    // the floating-point flag all agree with the texture format.
    if (f.ChannelCount != 0) {
        ColorFormat channels;
        return !(MakeSurfaceChannelFormat(textureFormat, &channels) == 0 && channels.ChannelCount == f.ChannelCount &&
                 channels.ChannelBits == f.ChannelBits && channels.FloatChannels == f.FloatChannels);
    }
    struct MASKS {
        int format;
        int bytes;
        uint32_t r, g, b, a;
    };
    // All four masks must match, not just the pixel size: an image with alpha mask 0xFF000000
    // needs conversion for X8R8G8B8, whose alpha mask is 0. A mask image for a format not listed
    // here always needs conversion.
    static const MASKS table[] = {
        {ZR_FMT_A8R8G8B8, 4, 0xFF0000, 0xFF00, 0xFF, 0xFF000000}, {ZR_FMT_X8R8G8B8, 4, 0xFF0000, 0xFF00, 0xFF, 0},
        {ZR_FMT_R5G6B5, 2, 0xF800, 0x07E0, 0x1F, 0},              {ZR_FMT_X1R5G5B5, 2, 0x7C00, 0x03E0, 0x1F, 0},
        {ZR_FMT_A1R5G5B5, 2, 0x7C00, 0x03E0, 0x1F, 0x8000},       {ZR_FMT_A4R4G4B4, 2, 0x0F00, 0x00F0, 0x0F, 0xF000},
    };
    for (const MASKS& m : table)
        if (m.format == textureFormat)
            return !(f.PixelBytes == m.bytes && f.RedMask == m.r && f.GreenMask == m.g && f.BlueMask == m.b &&
                     f.AlphaMask == m.a);
    return 1;
}

int D3D9TransferImage(HW_TEXTURE* texture, int face, int level, const BaseImage* image, int srcX, int srcY, int width,
                      int height, int destX, int destY)
{
    if (texture == nullptr || image == nullptr || image->Pixels == nullptr || width <= 0 || height <= 0) return -1;
    const int format = texture->desc.format;
    const int levelWidth = LevelSize(texture->desc.width, level), levelHeight = LevelSize(texture->desc.height, level);
    // The sums are made in 64 bits so that a large offset plus a large width cannot wrap around
    // and pass the test. The destination is checked against the size of this level, not of the
    // texture: level 2 of a 256-pixel texture allows up to 64.
    if (level < 0 || level >= texture->desc.levels || face < 0 || face >= (texture->cube != nullptr ? 6 : 1) ||
        srcX < 0 || srcY < 0 || destX < 0 || destY < 0 || static_cast<int64_t>(srcX) + width > image->Width ||
        static_cast<int64_t>(srcY) + height > image->Height || static_cast<int64_t>(destX) + width > levelWidth ||
        static_cast<int64_t>(destY) + height > levelHeight)
        return -1;
    // Or-ing the four offsets tests them together, as a low bit set in any of them survives.
    // Offsets 8, 4, 0 and 2 give 14, and 14 & 3 is 2, so the call is refused.
    if (IsBlockFormat(format) && ((srcX | srcY | destX | destY) & 3) != 0) return -1;
    if (D3D9NeedsConversion(image, format)) {
        WriteLog(IsBlockFormat(format) ? "DXTフォーマットのテクスチャに標準形式のイメージを転送することはできません\n"
                                       : "描画可能テクスチャへの画像の転送に失敗しました\n");
        return -1;
    }
    // Triangles already queued may use this texture and must be drawn with its old contents.
    D3D9FlushBatch();
    RECT rect = {destX, destY, destX + width, destY + height};

    // Managed textures can be locked directly, and the runtime uploads the change itself.
    // Default-pool textures take the staging path below.
    if (texture->pool == D3DPOOL_MANAGED) {
        D3DLOCKED_RECT locked;
        HRESULT hr = texture->cube != nullptr
                         ? texture->cube->LockRect(static_cast<D3DCUBEMAP_FACES>(face), static_cast<UINT>(level), &locked,
                                                   &rect, 0)
                         : texture->texture->LockRect(static_cast<UINT>(level), &locked, &rect, 0);
        if (FAILED(hr)) {
            WriteLog("テクスチャのロックに失敗しました\n");
            return -1;
        }
        // The result is kept until after the unlock, so a failed copy does not leave the level
        // locked.
        const int rc = CopyRect(image, format, srcX, srcY, width, height, static_cast<uint8_t*>(locked.pBits), locked.Pitch);
        if (texture->cube != nullptr)
            texture->cube->UnlockRect(static_cast<D3DCUBEMAP_FACES>(face), static_cast<UINT>(level));
        else
            texture->texture->UnlockRect(static_cast<UINT>(level));
        return rc;
    }

    // The staging texture has the size of the whole level, not of the rectangle, so the same
    // coordinates serve for the lock, the source rectangle and the destination point.
    D3D9_STAGING* staging = AcquireStaging(levelWidth, levelHeight, format);
    if (staging == nullptr) return -1;
    D3DLOCKED_RECT locked;
    if (FAILED(staging->texture->LockRect(0, &locked, &rect, 0))) {
        ReleaseStaging(staging);
        WriteLog("テクスチャのロックに失敗しました\n");
        return -1;
    }
    int rc = CopyRect(image, format, srcX, srcY, width, height, static_cast<uint8_t*>(locked.pBits), locked.Pitch);
    // The staging texture must be unlocked before UpdateSurface can read it, and it is unlocked
    // even when the copy failed.
    staging->texture->UnlockRect(0);
    IDirect3DSurface9 *source = nullptr, *dest = nullptr;
    // The chain stops at the first failure, leaving later pointers null, which the shared cleanup
    // below accepts. Every path from here returns the staging entry to the pool.
    if (rc == 0 && SUCCEEDED(staging->texture->GetSurfaceLevel(0, &source)) &&
        (dest = LevelSurface(texture, face, level)) != nullptr) {
        POINT point = {destX, destY};
        if (FAILED(D3D9.device->UpdateSurface(source, &rect, dest, &point))) {
            WriteLog("描画可能テクスチャへの画像の転送に失敗しました\n");
            rc = -1;
        }
    } else {
        rc = -1;
    }
    Release(dest);
    Release(source);
    ReleaseStaging(staging);
    return rc;
}

// ---- Render targets, area, clear ---------------------------------------------------

int D3D9SetRenderTarget(int slot, HW_TEXTURE* texture, int face)
{
    IDirect3DDevice9* device = D3D9.device;
    if (device == nullptr || slot < 0 || slot >= 16) return -1;
    // Triangles in the batch were meant for the old target.
    D3D9FlushBatch();
    // A new target 0 resets the viewport and the scissor rectangle to its size.
    if (slot == 0) D3D9.areaValid = 0;
    if (texture == nullptr) {
        // Slots above 0 can be empty, so null simply unbinds them. Slot 0 always needs a surface,
        // and null there means the screen together with its own depth buffer.
        if (slot > 0) return SUCCEEDED(device->SetRenderTarget(static_cast<DWORD>(slot), nullptr)) ? 0 : -1;
        if (D3D9ScreenSurface() == nullptr || FAILED(device->SetRenderTarget(0, D3D9ScreenSurface()))) return -1;
        D3D9BindDepth(D3D9.depthBuffer);
        return 0;
    }
    // Plain textures fill only surfaces[0], so any other face fails the null test. A multisampled
    // texture has one surface to draw to, and face is only checked there, not used.
    if (!texture->desc.renderTarget || face < 0 || face >= 6 || texture->surfaces[face] == nullptr) return -1;
    IDirect3DSurface9* surface = texture->multiSample != nullptr ? texture->multiSample : texture->surfaces[face];
    if (FAILED(device->SetRenderTarget(static_cast<DWORD>(slot), surface))) return -1;
    // Depth follows target 0 alone. A texture without a depth surface passes null, which also
    // turns the z test off.
    if (slot == 0) D3D9BindDepth(texture->depth);
    return 0;
}

int D3D9SetViewport(int left, int top, int right, int bottom)
{
    IDirect3DDevice9* device = D3D9.device;
    // right and bottom are exclusive: 10 to 110 is 100 pixels wide. Empty areas and negative
    // corners are refused before the conversion to unsigned values.
    if (device == nullptr || right <= left || bottom <= top || left < 0 || top < 0) return -1;
    // Every clear sets the whole screen and then the draw area back: unchanged areas cost nothing.
    if (D3D9.areaValid && D3D9.area.left == left && D3D9.area.top == top && D3D9.area.right == right &&
        D3D9.area.bottom == bottom)
        return 0;
    D3D9FlushBatch();
    D3DVIEWPORT9 viewport = {static_cast<DWORD>(left), static_cast<DWORD>(top), static_cast<DWORD>(right - left),
                             static_cast<DWORD>(bottom - top), 0.0f, 1.0f};
    const HRESULT hr = device->SetViewport(&viewport);
    if (FAILED(hr)) {
        WriteLogF("ビューポートのセットに失敗しました ErrorCode %x\n", static_cast<unsigned>(hr));
        return -1;
    }
    RECT scissor = {left, top, right, bottom};
    device->SetScissorRect(&scissor);
    device->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
    // Remembered only after the device has accepted the viewport. After a failure the old area is
    // still the one recorded, so the same request is sent again next time.
    D3D9.area = scissor;
    D3D9.areaValid = 1;
    return 0;
}

int D3D9Clear(uint32_t color)
{
    IDirect3DDevice9* device = D3D9.device;
    if (device == nullptr) return -1;
    // Earlier triangles must reach the target before the clear, or they would appear on top of it
    // later.
    D3D9FlushBatch();
    if (D3D9.inScene) {
        device->EndScene();
        D3D9.inScene = 0;
    }
    // Asking for the z-buffer when none is bound makes the whole Clear call fail, colour included.
    // The clear covers the current viewport and scissor area, and 1.0 is the far plane.
    const DWORD flags = D3DCLEAR_TARGET | (D3D9.depthBound ? D3DCLEAR_ZBUFFER : 0);
    return SUCCEEDED(device->Clear(0, nullptr, flags, color, 1.0f, 0)) ? 0 : -1;
}

// ---- Blend and the batch ----------------------------------------------------------

int D3D9SetBlend(const HW_BLEND_STATE* state)
{
    IDirect3DDevice9* device = D3D9.device;
    if (device == nullptr) return -1;
    // The comparison is by bytes, so padding that differs only costs a needless resend, never a
    // missed change.
    if (D3D9.blendValid && memcmp(&D3D9.blend, state, sizeof(*state)) == 0) return 0;
    // Must come before the new state is stored: ApplyStageState reads D3D9.blend during the flush,
    // and the queued triangles need the old values.
    D3D9FlushBatch();
    D3D9.blend = *state;
    D3D9.blendValid = 1;
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, state->enable ? TRUE : FALSE);
    if (state->enable) {
        device->SetRenderState(D3DRS_SRCBLEND, static_cast<DWORD>(state->sourceFactor));
        device->SetRenderState(D3DRS_DESTBLEND, static_cast<DWORD>(state->destFactor));
        // An operation of 0 stands for plain addition, so a zeroed state still gives a valid
        // blend.
        device->SetRenderState(D3DRS_BLENDOP, static_cast<DWORD>(state->operation != 0 ? state->operation : D3DBLENDOP_ADD));
    }
    return 0;
}

// A cube map drawn in 2D shows its first face (+X): the batch's u and v become
// the direction (1, 1 - 2v, 1 - 2u), which lands on texel (u, v) of that face.
static HRESULT DrawCubeFace(int count)
{
    struct CUBE_VERTEX {
        float x, y, z, rhw;
        DWORD diffuse;
        float s, t, r;
    };
    // Each vertex is 32 bytes, so this is 72 KB kept off the stack. It is as long as the batch,
    // and count never exceeds that length.
    static CUBE_VERTEX vertices[D3D9_BATCH_VERTICES];
    for (int i = 0; i < count; ++i) {
        const HW_VERTEX_2D& v = D3D9.batch[i];
        // For u = 0.25 and v = 0.75 the direction is (1, -0.5, 0.5).
        vertices[i] = {v.x, v.y, v.z, v.rhw, v.diffuse, 1.0f, 1.0f - 2.0f * v.v, 1.0f - 2.0f * v.u};
    }
    // Without TEXCOORDSIZE3 the device would expect two floats per coordinate set, which no longer
    // fits this vertex.
    D3D9.device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE3(0));
    return D3D9.device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, static_cast<UINT>(count / 3), vertices, sizeof(CUBE_VERTEX));
}

// Draws what is queued and empties the batch. Whatever changes a state the queued triangles depend
// on calls this first. An empty batch returns 0 without touching the device.
int D3D9FlushBatch()
{
    IDirect3DDevice9* device = D3D9.device;
    if (device == nullptr || D3D9.batchCount == 0) {
        D3D9.batchCount = 0;
        return 0;
    }
    const int count = D3D9.batchCount;
    // Reset before drawing, so a failure drops these vertices and does not retry them, and a flush
    // made from within the draw finds the batch empty.
    D3D9.batchCount = 0;
    if (D3D9BeginScene() == -1) return -1;
    HW_TEXTURE* texture = D3D9.batchTexture;
    const int blended = D3D9.batchFormat == 1;
    device->SetFVF(blended ? FVF_2D_BLEND : FVF_2D);
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetTexture(0, texture != nullptr ? texture->base : nullptr);
    // Stage states are sent again for each flush, so a flush does not depend on what other drawing
    // left in the stages.
    const int stage = ApplyStageState(texture != nullptr);
    if (blended) {
        // The blend graph's alpha multiplies the result at the first free stage.
        const DWORD s = static_cast<DWORD>(stage);
        // Not null while blend vertices are queued, because D3D9DrawTrianglesBlend refuses a null
        // blend texture.
        device->SetTexture(s, D3D9.batchBlendTexture->base);
        device->SetTextureStageState(s, D3DTSS_TEXCOORDINDEX, 1);
        device->SetTextureStageState(s, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        device->SetTextureStageState(s, D3DTSS_COLORARG1, D3DTA_CURRENT);
        // Colour passes through and only the alpha is multiplied: 0.5 so far and 0.5 in the blend
        // graph leave 0.25. The second coordinate set places the graph independently of the main
        // texture.
        device->SetTextureStageState(s, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
        device->SetTextureStageState(s, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
        device->SetTextureStageState(s, D3DTSS_ALPHAARG2, D3DTA_TEXTURE);
        device->SetTextureStageState(s + 1, D3DTSS_COLOROP, D3DTOP_DISABLE);
        device->SetTextureStageState(s + 1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    }
    HRESULT hr;
    // The order decides: the depth shader takes batches of plain vertices, cube maps among them,
    // while blend batches keep their own path even when a depth shader is set.
    if (D3D9.depthShader != nullptr && !blended)
        hr = D3D9DrawDepthBatch(texture, count);
    else if (blended)
        hr = device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, static_cast<UINT>(count / 3), D3D9.batchBlend,
                                     sizeof(HW_VERTEX_2D_BLEND));
    else if (texture != nullptr && texture->cube != nullptr)
        hr = DrawCubeFace(count);
    else
        hr = device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, static_cast<UINT>(count / 3), D3D9.batch,
                                     sizeof(HW_VERTEX_2D));
    // The stage goes back to no texture and its own coordinate index, so later draws that use this
    // stage do not sample the blend graph.
    if (blended) {
        device->SetTexture(static_cast<DWORD>(stage), nullptr);
        device->SetTextureStageState(static_cast<DWORD>(stage), D3DTSS_TEXCOORDINDEX, static_cast<DWORD>(stage));
    }
    return FAILED(hr) ? -1 : 0;
}

// Copies the vertices into the batch, so the caller may reuse its array at once; drawing may
// happen much later. Only whole triangles are accepted, and a null texture means untextured
// triangles.
int D3D9DrawTriangles(HW_TEXTURE* texture, const HW_VERTEX_2D* vertices, int count)
{
    if (D3D9.device == nullptr || vertices == nullptr || count < 0 || count % 3 != 0) return -1;
    // A batch has one texture and one vertex format, so a change of either draws what is queued.
    // Blend changes are handled by D3D9SetBlend, which flushes by itself.
    if (texture != D3D9.batchTexture || D3D9.batchFormat != 0) {
        if (D3D9FlushBatch() == -1) return -1;
        D3D9.batchTexture = texture;
        D3D9.batchFormat = 0;
    }
    while (count > 0) {
        // With 2298 vertices queued and 12 more coming, room is 6: six are copied, the batch is
        // full at 2304, the next pass flushes it, and the last six start a new one.
        int room = D3D9_BATCH_VERTICES - D3D9.batchCount;
        room -= room % 3;
        if (room == 0) {
            if (D3D9FlushBatch() == -1) return -1;
            continue;
        }
        const int take = count < room ? count : room;
        memcpy(D3D9.batch + D3D9.batchCount, vertices, static_cast<size_t>(take) * sizeof(HW_VERTEX_2D));
        D3D9.batchCount += take;
        vertices += take;
        count -= take;
    }
    return 0;
}

int D3D9DrawTrianglesBlend(HW_TEXTURE* texture, HW_TEXTURE* blend, const HW_VERTEX_2D_BLEND* vertices, int count)
{
    if (D3D9.device == nullptr || blend == nullptr || vertices == nullptr || count < 0 || count % 3 != 0) return -1;
    if (texture != D3D9.batchTexture || blend != D3D9.batchBlendTexture || D3D9.batchFormat != 1) {
        if (D3D9FlushBatch() == -1) return -1;
        D3D9.batchTexture = texture;
        D3D9.batchBlendTexture = blend;
        D3D9.batchFormat = 1;
    }
    while (count > 0) {
        int room = D3D9_BATCH_BLEND_VERTICES - D3D9.batchCount;
        // Needed here because 1820 is not a multiple of 3. At 1818 vertices two places are left,
        // room becomes 0 and the batch is flushed, so no triangle is split between two draws.
        room -= room % 3;
        if (room == 0) {
            if (D3D9FlushBatch() == -1) return -1;
            continue;
        }
        const int take = count < room ? count : room;
        memcpy(D3D9.batchBlend + D3D9.batchCount, vertices, static_cast<size_t>(take) * sizeof(HW_VERTEX_2D_BLEND));
        D3D9.batchCount += take;
        vertices += take;
        count -= take;
    }
    return 0;
}

// Writes 0x00RRGGBB values, row after row with no gap, so pixels must hold width * height entries.
// It reads the sub back buffer when one is set, and coordinates are relative to that surface.
int D3D9ReadBackBuffer(int left, int top, int width, int height, uint32_t* pixels)
{
    IDirect3DDevice9* device = D3D9.device;
    IDirect3DSurface9* screen = D3D9ScreenSurface();
    if (device == nullptr || screen == nullptr || pixels == nullptr || width <= 0 || height <= 0) return -1;
    // The picture must include triangles that are still queued.
    if (D3D9FlushBatch() == -1) return -1;
    D3DSURFACE_DESC desc;
    if (FAILED(screen->GetDesc(&desc))) return -1;
    if (left < 0 || top < 0 || static_cast<UINT>(left + width) > desc.Width || static_cast<UINT>(top + height) > desc.Height)
        return -1;
    IDirect3DSurface9* copy = nullptr;
    // GetRenderTargetData copies whole surfaces of equal size and format, so the copy matches the
    // screen even when only a small rectangle is wanted.
    if (FAILED(device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &copy, nullptr)))
        return -1;
    int result = -1;
    D3DLOCKED_RECT locked;
    if (SUCCEEDED(device->GetRenderTargetData(screen, copy)) && SUCCEEDED(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
        result = 0;
        for (int y = 0; y < height && result == 0; ++y) {
            const uint8_t* row = static_cast<const uint8_t*>(locked.pBits) + static_cast<size_t>(top + y) * locked.Pitch;
            for (int x = 0; x < width; ++x) {
                uint32_t v;
                if (desc.Format == D3DFMT_X8R8G8B8 || desc.Format == D3DFMT_A8R8G8B8) {
                    v = reinterpret_cast<const uint32_t*>(row)[left + x] & 0xFFFFFF;
                } else if (desc.Format == D3DFMT_R5G6B5) {
                    const uint32_t p = reinterpret_cast<const uint16_t*>(row)[left + x];
                    // Scaling by 255 / 31 and 255 / 63 maps full intensity to exactly 255, where a
                    // plain shift would stop at 248 or 252. A five-bit 16 becomes 16 * 255 / 31 =
                    // 131.
                    v = (((p >> 11) & 31) * 255 / 31) << 16 | (((p >> 5) & 63) * 255 / 63) << 8 | ((p & 31) * 255 / 31);
                } else if (desc.Format == D3DFMT_X1R5G5B5) {
                    const uint32_t p = reinterpret_cast<const uint16_t*>(row)[left + x];
                    v = (((p >> 10) & 31) * 255 / 31) << 16 | (((p >> 5) & 31) * 255 / 31) << 8 | ((p & 31) * 255 / 31);
                } else {
                    // The format is the same for every pixel, so an unsupported one is found at
                    // the first pixel, before anything is written. The break leaves the inner loop
                    // and result ends the outer one, so the surface is still unlocked and
                    // released.
                    result = -1;
                    break;
                }
                pixels[static_cast<size_t>(y) * width + x] = v;
            }
        }
        copy->UnlockRect();
    }
    copy->Release();
    return result;
}

// ---- Mask screen ---------------------------------------------------------------------

namespace {

// The surface that drawing into this texture reaches, with null standing for the screen. The
// pointer is borrowed and must not be released by the caller.
IDirect3DSurface9* TargetSurface(HW_TEXTURE* texture)
{
    if (texture == nullptr) return D3D9ScreenSurface();
    return texture->multiSample != nullptr ? texture->multiSample : texture->surfaces[0];
}

} // namespace

int D3D9CopyTargetRect(HW_TEXTURE* dest, HW_TEXTURE* source, int left, int top, int right, int bottom)
{
    IDirect3DDevice9* device = D3D9.device;
    IDirect3DSurface9 *to = TargetSurface(dest), *from = TargetSurface(source);
    if (device == nullptr || to == nullptr || from == nullptr || right <= left || bottom <= top) return -1;
    // Queued triangles may be aimed at either surface and must land before the copy.
    D3D9FlushBatch();
    if (D3D9.inScene) {
        device->EndScene();
        D3D9.inScene = 0;
    }
    // The same rectangle is used on both sides, so pixels keep their position and size and point
    // filtering takes them over unchanged.
    const RECT rect = {left, top, right, bottom};
    return SUCCEEDED(device->StretchRect(from, &rect, to, &rect, D3DTEXF_POINT)) ? 0 : -1;
}

int D3D9DrawThroughMask(HW_TEXTURE* source, HW_TEXTURE* mask, int left, int top, int right, int bottom)
{
    IDirect3DDevice9* device = D3D9.device;
    if (device == nullptr || source == nullptr || mask == nullptr || right <= left || bottom <= top) return -1;
    D3D9FlushBatch();
    if (D3D9BeginScene() == -1) return -1;
    // Both textures are sampled with coordinates divided by the size of source, so the mask lines
    // up pixel for pixel only when it has the same size.
    const float w = static_cast<float>(source->desc.width), h = static_cast<float>(source->desc.height);
    const float l = static_cast<float>(left), t = static_cast<float>(top);
    const float r = static_cast<float>(right), b = static_cast<float>(bottom);
    // Direct3D 9 puts pixel centres at whole coordinates, hence the shift by half a pixel. With
    // left at 0 and a width of 640, the edge at -0.5 has u = 0, so pixel 0 samples u = 0.5 / 640,
    // the middle of texel 0. Both triangles run clockwise.
    const HW_VERTEX_2D quad[6] = {
        {l - 0.5f, t - 0.5f, 0, 1, 0xFFFFFFFF, l / w, t / h}, {r - 0.5f, t - 0.5f, 0, 1, 0xFFFFFFFF, r / w, t / h},
        {l - 0.5f, b - 0.5f, 0, 1, 0xFFFFFFFF, l / w, b / h}, {r - 0.5f, b - 0.5f, 0, 1, 0xFFFFFFFF, r / w, b / h},
        {l - 0.5f, b - 0.5f, 0, 1, 0xFFFFFFFF, l / w, b / h}, {r - 0.5f, t - 0.5f, 0, 1, 0xFFFFFFFF, r / w, t / h},
    };
    device->SetFVF(FVF_2D);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    device->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    // The mask cuts hard and does not blend: a mask alpha of 128 or more writes the source colour
    // as it is, and 127 or less leaves the target untouched.
    device->SetRenderState(D3DRS_ALPHAREF, 128);
    device->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
    device->SetTexture(0, source->base);
    device->SetTexture(1, mask->base);
    device->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    // The second stage keeps the colour and takes its alpha from the mask.
    device->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 0);
    device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_CURRENT);
    device->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(2, D3DTSS_COLOROP, D3DTOP_DISABLE);
    device->SetTextureStageState(2, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    const HRESULT hr = device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, quad, sizeof(HW_VERTEX_2D));
    device->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    device->SetTexture(1, nullptr);
    // depthBound still describes the bound surface, as only the test was switched off, not the
    // surface.
    device->SetRenderState(D3DRS_ZENABLE, D3D9.depthBound ? D3DZB_TRUE : D3DZB_FALSE);
    // The next batch sends its own blend and stage state again.
    D3D9.blendValid = 0;
    D3D9.batchTexture = nullptr;
    return FAILED(hr) ? -1 : 0;
}

// Changes only the depth surface and leaves the colour target alone. Null returns to the screen's
// depth buffer; a texture created without depth is refused before anything changes.
int D3D9SetDepthTarget(HW_TEXTURE* texture)
{
    if (D3D9.device == nullptr || (texture != nullptr && texture->depth == nullptr)) return -1;
    D3D9FlushBatch();
    D3D9BindDepth(texture != nullptr ? texture->depth : D3D9.depthBuffer);
    return 0;
}

// ---- Sub back buffer ---------------------------------------------------------------

IDirect3DSurface9* D3D9ScreenSurface()
{
    // No reference is added, so the pointer is valid only until the sub back buffer or the back
    // buffer is replaced.
    return D3D9.subBackBuffer != nullptr ? D3D9.subBackBuffer->surfaces[0] : D3D9.backBuffer;
}

// Replaces the surface that stands for the screen. A width or height of 0 or less removes it and
// returns drawing to the real back buffer. dest gives left, top, right and bottom of the stretched
// picture; null means no borders, and the stored rectangle is then left as it was.
int D3D9SetSubBackBuffer(int width, int height, int linear, const int* dest)
{
    if (D3D9.device == nullptr) return -1;
    // The queued triangles belong to the old surface, which is about to be released.
    D3D9FlushBatch();
    if (D3D9.subBackBuffer != nullptr) {
        D3D9ReleaseTexture(D3D9.subBackBuffer);
        D3D9.subBackBuffer = nullptr;
    }
    D3D9.subBackBuffer = nullptr;
    D3D9.subBackBufferLinear = linear;
    D3D9.subBackBufferBorders = dest != nullptr;
    if (dest != nullptr) SetRect(&D3D9.subBackBufferDest, dest[0], dest[1], dest[2], dest[3]);
    if (width <= 0 || height <= 0) return D3D9SetRenderTarget(0, nullptr, 0);
    HW_TEXTURE_DESC desc = {};
    desc.width = width;
    desc.height = height;
    // The same format as the back buffer. With no multisample type or depth format in the zeroed
    // description, this becomes a plain drawable texture, which is why D3D9ScreenSurface can
    // return surfaces[0] directly.
    desc.format = static_cast<int>(D3D9.present.BackBufferFormat);
    desc.levels = 1;
    desc.renderTarget = 1;
    D3D9.subBackBuffer = D3D9CreateTexture(&desc);
    if (D3D9.subBackBuffer == nullptr) {
        WriteLog("サブバックバッファの作成に失敗しました\n");
        return -1;
    }
    // Null selects the screen, which D3D9ScreenSurface now resolves to the new texture, so it must
    // already be stored in D3D9.subBackBuffer.
    return D3D9SetRenderTarget(0, nullptr, 0);
}

} // namespace Zorvik
