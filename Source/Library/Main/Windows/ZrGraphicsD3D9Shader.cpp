// ZrGraphicsD3D9Shader: pixel shaders of the Direct3D 9 binding. Shader
// assembly is turned into bytecode by the platform's shader compiler
// ("d3dcompiler_47.dll", else "d3dcompiler_43.dll", loaded on first use and
// kept for the process, as each start of the library assembles again),
// and quads are drawn through a shader into drawable textures with the
// device's render target, viewport, scissor and sampler 0 put back after.
// In shadow-map drawing the 2D batch itself goes through the depth shader.
//
// Depends on Direct3D 9 through the binding's state, ZrMemory, ZrLog.
// Limits: two samplers; 32 float4 constants. Main thread only.
#include "ZrGraphicsD3D9.h"

#include "../ZrLog.h"
#include "../ZrMemory.h"

namespace Zorvik {

// Pixel shaders are made from assembly text, wrapped in a small heap object and used in two ways.
// A quad draw saves the device state, binds its own target, textures and constants, draws one
// strip and puts the saved state back. The depth path instead keeps a shader in the shared D3D9
// state and sends the batched 2D triangles through it. Both uses meet in the batch: whatever is
// pending must be flushed before the target or the depth shader changes, or it would be drawn
// under the wrong one.
struct HW_SHADER {
    IDirect3DPixelShader9* shader;
};

namespace {

// The compiler's blob (ID3DBlob): IUnknown, then the pointer and the size.
struct COMPILER_BLOB;
// The slots must stay in this order, because calls go through them by position. QueryInterface and
// AddRef are not called here but keep Release in the third slot.
struct COMPILER_BLOB_VTABLE {
    HRESULT(WINAPI* QueryInterface)(COMPILER_BLOB*, REFIID, void**);
    ULONG(WINAPI* AddRef)(COMPILER_BLOB*);
    ULONG(WINAPI* Release)(COMPILER_BLOB*);
    void*(WINAPI* GetBufferPointer)(COMPILER_BLOB*);
    SIZE_T(WINAPI* GetBufferSize)(COMPILER_BLOB*);
};
struct COMPILER_BLOB {
    const COMPILER_BLOB_VTABLE* vtable;
};

// GetProcAddress gives an untyped address, so nothing checks this signature: a wrong parameter or
// calling convention would corrupt the call.
typedef HRESULT(WINAPI* AssembleFunction)(const void* data, SIZE_T size, const char* name, const void* defines,
                                          void* include, UINT flags, COMPILER_BLOB** code, COMPILER_BLOB** errors);

struct SHADER_COMPILER {
    HMODULE library;
    AssembleFunction assemble;
    // Set by the first attempt whether it succeeds or not; a null assemble with tried set means
    // that loading failed.
    int tried;
};

SHADER_COMPILER Compiler = {};

// Positions are already in target pixels, so no vertex transform runs. The flags must describe
// SHADER_VERTEX exactly: four position floats, then one pair of texture coordinates.
const DWORD FVF_SHADER_QUAD = D3DFVF_XYZRHW | D3DFVF_TEX1;

// Six floats, 24 bytes, which is also the stride handed to DrawPrimitiveUP.
struct SHADER_VERTEX {
    float x, y, z, rhw;
    float u, v;
};

// Returns the cached assembler, or tries the libraries in order and keeps the first one that
// exports the function.
AssembleFunction LoadCompiler()
{
    if (Compiler.tried) return Compiler.assemble;
    // Marked before the attempt, so a failure is logged once and later calls return null without
    // searching for the libraries again.
    Compiler.tried = 1;
    static const char* const names[] = {"d3dcompiler_47.dll", "d3dcompiler_43.dll"};
    for (const char* name : names) {
        HMODULE library = LoadLibraryA(name);
        if (library == nullptr) continue;
        AssembleFunction assemble =
            reinterpret_cast<AssembleFunction>(reinterpret_cast<void*>(GetProcAddress(library, "D3DAssemble")));
        if (assemble != nullptr) {
            Compiler.library = library;
            Compiler.assemble = assemble;
            return assemble;
        }
        // A library without the export is let go before the next name is tried; the one that is
        // kept must stay loaded, as assemble points into it.
        FreeLibrary(library);
    }
    WriteLog("シェーダーアセンブラの読み込みに失敗しました\n");
    return nullptr;
}

void ReleaseBlob(COMPILER_BLOB* blob)
{
    if (blob != nullptr) blob->vtable->Release(blob);
}

} // namespace

// Assembles length bytes of source and returns a wrapper that the caller gives back through
// D3D9ReleasePixelShader. Null stands for every failure: no device, empty source, no assembler, an
// assembly error, or no memory.
HW_SHADER* D3D9CreatePixelShader(const char* source, int length)
{
    if (D3D9.device == nullptr || source == nullptr || length <= 0) return nullptr;
    AssembleFunction assemble = LoadCompiler();
    if (assemble == nullptr) return nullptr;
    COMPILER_BLOB *code = nullptr, *errors = nullptr;
    const HRESULT hr = assemble(source, static_cast<SIZE_T>(length), nullptr, nullptr, nullptr, 0, &code, &errors);
    if (FAILED(hr) || code == nullptr) {
        // The message is printed by its size, so it need not end in a zero. Both blobs are
        // released afterwards, since either may exist after a failure.
        if (errors != nullptr)
            WriteLogF("%.*s", static_cast<int>(errors->vtable->GetBufferSize(errors)),
                      static_cast<const char*>(errors->vtable->GetBufferPointer(errors)));
        ReleaseBlob(code);
        ReleaseBlob(errors);
        return nullptr;
    }
    // A successful assembly can still leave a message blob, for instance with warnings.
    ReleaseBlob(errors);
    IDirect3DPixelShader9* shader = nullptr;
    const HRESULT created =
        D3D9.device->CreatePixelShader(static_cast<const DWORD*>(code->vtable->GetBufferPointer(code)), &shader);
    // The device has made its own shader from the bytecode by now, so the blob can go whether or
    // not creation worked.
    ReleaseBlob(code);
    if (FAILED(created) || shader == nullptr) return nullptr;
    HW_SHADER* result = static_cast<HW_SHADER*>(ZR_ALLOC_ZERO(sizeof(HW_SHADER)));
    if (result == nullptr) {
        // Without a wrapper nobody else would hold the shader, so it is released here.
        shader->Release();
        return nullptr;
    }
    result->shader = shader;
    return result;
}

void D3D9ReleasePixelShader(HW_SHADER* shader)
{
    if (shader == nullptr) return;
    if (D3D9.depthShader == shader) {
        // Vertices still in the batch were meant for this shader, so they are drawn before the
        // pointer is cleared and the shader released.
        D3D9FlushBatch();
        D3D9.depthShader = nullptr;
    }
    if (shader->shader != nullptr) shader->shader->Release();
    ZR_FREE(shader);
}

// Draws one rectangle of the target through the shader, unblended and without depth. Returns 0, or
// -1 for a bad request or a failed flush, scene start, target change or draw.
int D3D9DrawShaderQuad(const HW_SHADER_DRAW* draw)
{
    IDirect3DDevice9* device = D3D9.device;
    // An empty or reversed rectangle is refused, as is a constant count that would read past the
    // request's array. Zero constants are allowed.
    if (device == nullptr || draw == nullptr || draw->shader == nullptr || draw->target == nullptr ||
        !draw->target->desc.renderTarget || draw->target->surfaces[0] == nullptr || draw->right <= draw->left ||
        draw->bottom <= draw->top || draw->constantCount < 0 || draw->constantCount > HW_SHADER_CONSTANTS)
        return -1;
    // The pending 2D vertices belong to the current target, so they go out before it is replaced.
    if (D3D9FlushBatch() == -1 || D3D9BeginScene() == -1) return -1;

    IDirect3DSurface9 *oldTarget = nullptr, *oldDepth = nullptr;
    D3DVIEWPORT9 oldViewport;
    RECT oldScissor;
    DWORD oldScissorTest = FALSE, oldBlend = FALSE, oldZ = FALSE, oldAlphaTest = FALSE;
    // One row for each sampler and one column for each entry of samplerStates; both loops below
    // rely on these sizes.
    DWORD oldSampler[2][5];
    static const D3DSAMPLERSTATETYPE samplerStates[5] = {D3DSAMP_MINFILTER, D3DSAMP_MAGFILTER, D3DSAMP_MIPFILTER,
                                                          D3DSAMP_ADDRESSU, D3DSAMP_ADDRESSV};
    // This call and the next one add a reference to the surface they return, which is why both are
    // released at the end. With no depth surface bound, oldDepth stays null, and setting null
    // later restores just that.
    device->GetRenderTarget(0, &oldTarget);
    device->GetDepthStencilSurface(&oldDepth);
    device->GetViewport(&oldViewport);
    device->GetScissorRect(&oldScissor);
    device->GetRenderState(D3DRS_SCISSORTESTENABLE, &oldScissorTest);
    device->GetRenderState(D3DRS_ALPHABLENDENABLE, &oldBlend);
    device->GetRenderState(D3DRS_ZENABLE, &oldZ);
    device->GetRenderState(D3DRS_ALPHATESTENABLE, &oldAlphaTest);
    for (DWORD s = 0; s < HW_SHADER_SAMPLERS; ++s)
        for (int i = 0; i < 5; ++i) device->GetSamplerState(s, samplerStates[i], &oldSampler[s][i]);

    // A failure here does not return early: the steps below still run so that the state is
    // restored, and the draw is skipped.
    int result = SUCCEEDED(device->SetRenderTarget(0, draw->target->surfaces[0])) ? 0 : -1;
    // A bound depth surface smaller than the target would make the draw invalid; the quad needs no
    // depth, so none is bound.
    device->SetDepthStencilSurface(nullptr);
    const D3DVIEWPORT9 viewport = {0, 0, static_cast<DWORD>(draw->target->desc.width),
                                   static_cast<DWORD>(draw->target->desc.height), 0.0f, 1.0f};
    device->SetViewport(&viewport);
    device->SetRenderState(D3DRS_SCISSORTESTENABLE, FALSE);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    device->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    for (DWORD s = 0; s < HW_SHADER_SAMPLERS; ++s) {
        // Point filtering and clamping hand the shader unmixed texels and keep reads at the border
        // from wrapping to the other side.
        device->SetSamplerState(s, D3DSAMP_MINFILTER, D3DTEXF_POINT);
        device->SetSamplerState(s, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
        device->SetSamplerState(s, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
        device->SetSamplerState(s, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
        device->SetSamplerState(s, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
        // An unused slot is set to null so that the shader does not read a texture left over from
        // earlier drawing.
        device->SetTexture(s, draw->textures[s] != nullptr ? draw->textures[s]->base : nullptr);
    }
    device->SetPixelShader(draw->shader->shader);
    // The rows lie one after another as float4 values and fill the registers from c0 upwards.
    if (draw->constantCount > 0) device->SetPixelShaderConstantF(0, &draw->constants[0][0], static_cast<UINT>(draw->constantCount));
    device->SetFVF(FVF_SHADER_QUAD);
    // Direct3D 9 puts pixel centres at whole coordinates, so the edges move back by half a pixel.
    // With left 0 and right 4 the quad runs from -0.5 to 3.5 and covers pixels 0 to 3; with u from
    // 0 to 1, pixel 0 reads u = 0.125, the middle of the first of four texels.
    const float l = static_cast<float>(draw->left) - 0.5f, t = static_cast<float>(draw->top) - 0.5f;
    const float r = static_cast<float>(draw->right) - 0.5f, b = static_cast<float>(draw->bottom) - 0.5f;
    const SHADER_VERTEX quad[4] = {
        {l, t, 0.0f, 1.0f, draw->u1, draw->v1},
        {r, t, 0.0f, 1.0f, draw->u2, draw->v1},
        {l, b, 0.0f, 1.0f, draw->u1, draw->v2},
        {r, b, 0.0f, 1.0f, draw->u2, draw->v2},
    };
    // Strip order is top left, top right, bottom left, bottom right, which gives two triangles
    // sharing the diagonal.
    if (result == 0 && FAILED(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(SHADER_VERTEX)))) result = -1;

    device->SetPixelShader(nullptr);
    for (DWORD s = 0; s < HW_SHADER_SAMPLERS; ++s) {
        // Unbound so that a texture read here can serve as the target of a later pass.
        device->SetTexture(s, nullptr);
        for (int i = 0; i < 5; ++i) device->SetSamplerState(s, samplerStates[i], oldSampler[s][i]);
    }
    // The target goes back first, because setting it resets the viewport and the scissor rectangle
    // to its full size; the saved ones must follow.
    device->SetRenderTarget(0, oldTarget);
    device->SetDepthStencilSurface(oldDepth);
    device->SetViewport(&oldViewport);
    device->SetScissorRect(&oldScissor);
    device->SetRenderState(D3DRS_SCISSORTESTENABLE, oldScissorTest);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, oldBlend);
    device->SetRenderState(D3DRS_ZENABLE, oldZ);
    device->SetRenderState(D3DRS_ALPHATESTENABLE, oldAlphaTest);
    // Drops the references taken by the two Get calls; a surface still held would block a later
    // device reset.
    if (oldTarget != nullptr) oldTarget->Release();
    if (oldDepth != nullptr) oldDepth->Release();
    // The 2D batch sets its texture and stages again on its next flush.
    D3D9.blendValid = 0;
    D3D9.areaValid = 0;
    D3D9.batchTexture = nullptr;
    return result;
}

// Switches the 2D batch to the given depth shader, or back to normal drawing with null. The
// pointer is borrowed: the caller keeps ownership.
int D3D9SetDepthOutput(HW_SHADER* shader)
{
    if (D3D9.device == nullptr || (shader != nullptr && shader->shader == nullptr)) return -1;
    // Vertices batched so far are drawn in the old mode. If that fails, the mode stays as it was.
    if (D3D9FlushBatch() == -1) return -1;
    D3D9.depthShader = shader;
    return 0;
}

// Draws the first count vertices of the shared batch as triangles through the depth shader, which
// must be set. Stops at the first failed draw and returns its result; a count of 0 draws nothing
// and gives S_OK.
HRESULT D3D9DrawDepthBatch(HW_TEXTURE* texture, int count)
{
    IDirect3DDevice9* device = D3D9.device;
    // The first component tells the shader whether the texture's alpha counts: 1 needs both a
    // texture and the blend state's textureAlpha.
    const float flags[4] = {texture != nullptr && D3D9.blend.textureAlpha ? 1.0f : 0.0f, 0.0f, 0.0f, 0.0f};
    DWORD oldBlend = FALSE;
    device->GetRenderState(D3DRS_ALPHABLENDENABLE, &oldBlend);
    // The output is a depth value, which blending would mix with what the target already holds.
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    device->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
    device->SetPixelShader(D3D9.depthShader->shader);
    device->SetPixelShaderConstantF(0, flags, 1);
    device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX2);
    HRESULT hr = S_OK;
    // The z rides in the second coordinate set, where the shader reads it as a float.
    const int chunk = D3D9_BATCH_BLEND_VERTICES - D3D9_BATCH_BLEND_VERTICES % 3;
    // The chunk is a multiple of three, so no triangle is split between two draws. If the buffer
    // held 1000 vertices, chunk would be 999, and 2400 vertices would go out as 999, 999 and 402.
    for (int done = 0; done < count && SUCCEEDED(hr); done += chunk) {
        const int n = count - done < chunk ? count - done : chunk;
        for (int i = 0; i < n; ++i) {
            const HW_VERTEX_2D& v = D3D9.batch[done + i];
            D3D9.batchBlend[i] = {v.x, v.y, v.z, v.rhw, v.diffuse, v.u, v.v, v.z, 0.0f};
        }
        hr = device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, static_cast<UINT>(n / 3), D3D9.batchBlend,
                                     sizeof(HW_VERTEX_2D_BLEND));
    }
    device->SetPixelShader(nullptr);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, oldBlend);
    return hr;
}

} // namespace Zorvik
