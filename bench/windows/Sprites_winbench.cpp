// Sprites per second of DrawGraphAt against a bare Direct3D 9 program: many
// 32 x 32 draws per frame from one graph, and alternating between two graphs
// (each switch of texture flushes the batch), beside a plain windowed device
// with a depth buffer and the z test on, as the library's, drawing the same
// quads with one DrawPrimitiveUP per frame. Both devices live side by side
// and take turns in rounds (the order swapped each round), so a change of the
// machine's load reaches both; prints medians. Vertical sync is off on both
// sides. Run under Wine with the test wrapper:
//   cmake/wine-run.sh <build>/bench/windows/zorvik_sprite_bench.exe [sprites] [frames-per-round] [rounds]
#include <Zorvik.h>

#include "LibraryFinish.h"
#include "WinBenchSupport.h"

#include <windows.h>
#include <d3d9.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

int SpriteX(int i) { return (i * 37) % 608; }
int SpriteY(int i) { return (i * 53) % 448; }

// Sprites per second of one round through the library; mask 1 alternates the graphs.
double LibraryRound(const int graphs[2], int mask, int sprites, int frames)
{
    const double start = Seconds();
    for (int frame = 0; frame < frames; ++frame) {
        Zorvik::ClearDrawArea();
        for (int i = 0; i < sprites; ++i) Zorvik::DrawGraphAt(SpriteX(i), SpriteY(i), graphs[i & mask], 0);
        Zorvik::FlipScreen();
        if ((frame & 15) == 0) Zorvik::PumpMessages();
    }
    FinishLibraryFrames();
    return static_cast<double>(sprites) * frames / (Seconds() - start);
}

struct BareVertex {
    float x, y, z, rhw;
    DWORD diffuse;
    float u, v;
};

// The same quads from a program that knows them all up front.
struct BareSprites {
    BareDevice bare;
    IDirect3DTexture9* texture = nullptr;
    std::vector<BareVertex> vertices;

    bool Open(int sprites)
    {
        if (!bare.Open()) return false;
        IDirect3DDevice9* device = bare.device;
        device->CreateTexture(32, 32, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr);
        D3DLOCKED_RECT locked;
        if (texture == nullptr || FAILED(texture->LockRect(0, &locked, nullptr, 0))) return false;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x)
                static_cast<DWORD*>(locked.pBits)[y * locked.Pitch / 4 + x] = 0xFF000000u | (x * 8 << 16) | (y * 8);
        texture->UnlockRect(0);
        vertices.resize(static_cast<size_t>(sprites) * 6);
        device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
        device->SetTexture(0, texture);
        device->SetRenderState(D3DRS_LIGHTING, FALSE);
        device->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
        device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        return true;
    }

    double Round(int sprites, int frames)
    {
        IDirect3DDevice9* device = bare.device;
        const double start = Seconds();
        for (int frame = 0; frame < frames; ++frame) {
            if ((frame & 15) == 0) bare.Drain();
            device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
            device->BeginScene();
            for (int i = 0; i < sprites; ++i) {
                const float l = SpriteX(i) - 0.5f, t = SpriteY(i) - 0.5f, r = l + 32, b = t + 32;
                BareVertex* v = &vertices[static_cast<size_t>(i) * 6];
                v[0] = {l, t, 0.2f, 1, 0xFFFFFFFF, 0, 0};
                v[1] = {r, t, 0.2f, 1, 0xFFFFFFFF, 1, 0};
                v[2] = {l, b, 0.2f, 1, 0xFFFFFFFF, 0, 1};
                v[3] = {r, b, 0.2f, 1, 0xFFFFFFFF, 1, 1};
                v[4] = v[2];
                v[5] = v[1];
            }
            device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, static_cast<UINT>(sprites * 2), vertices.data(),
                                    sizeof(BareVertex));
            device->EndScene();
            device->Present(nullptr, nullptr, nullptr, nullptr);
        }
        bare.Finish();
        return static_cast<double>(sprites) * frames / (Seconds() - start);
    }

    ~BareSprites()
    {
        if (texture != nullptr) texture->Release();
    }
};

} // namespace

int main(int argc, char** argv)
{
    const int sprites = argc > 1 ? atoi(argv[1]) : 2000;
    const int frames = argc > 2 ? atoi(argv[2]) : 20;
    const int rounds = argc > 3 ? atoi(argv[3]) : 15;
    if (sprites <= 0 || frames <= 0 || rounds <= 0) return 2;
    Zorvik::SetWaitForVSync(0);
    Zorvik::SetRunInBackground(1); // the bare window beside it may take the activation
    Zorvik::ChangeWindowMode(1);
    if (Zorvik::InitLibrary() != 0) return 1;
    const std::string a = SpriteBmp(60), b = SpriteBmp(220);
    const int graphs[2] = {Zorvik::CreateGraphFromMem(a.data(), static_cast<int>(a.size())),
                           Zorvik::CreateGraphFromMem(b.data(), static_cast<int>(b.size()))};
    Zorvik::SelectDrawScreen(Zorvik::DRAWTARGET_BACK);
    BareSprites bare;
    if (graphs[0] < 0 || graphs[1] < 0 || !bare.Open(sprites)) {
        Zorvik::EndLibrary();
        return 1;
    }
    LibraryRound(graphs, 0, sprites, 10); // warm-up
    bare.Round(sprites, 10);
    std::vector<double> one, two, plain, ratios;
    for (int round = 0; round < rounds; ++round) {
        double l, p;
        if (round & 1) {
            p = bare.Round(sprites, frames);
            l = LibraryRound(graphs, 0, sprites, frames);
        } else {
            l = LibraryRound(graphs, 0, sprites, frames);
            p = bare.Round(sprites, frames);
        }
        two.push_back(LibraryRound(graphs, 1, sprites, frames));
        one.push_back(l);
        plain.push_back(p);
        ratios.push_back(l / p);
    }
    Zorvik::EndLibrary();
    printf("sprites per frame: %d, rounds: %d of %d frames each\n", sprites, rounds, frames);
    printf("library, one texture:        %.0f sprites/s (median)\n", Median(one));
    printf("library, two textures:       %.0f sprites/s (median)\n", Median(two));
    printf("bare Direct3D 9, one batch:  %.0f sprites/s (median)\n", Median(plain));
    printf("one texture / bare: median %.2f, lowest %.2f, highest %.2f\n", Median(ratios),
           *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));
    printf("two textures / bare: %.2f\n", Median(two) / Median(plain));
    return 0;
}
