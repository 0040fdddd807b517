// Frame cost of the library's clear and present against a bare Direct3D 9
// program doing the same work: ClearDrawArea + FlipScreen with the
// vertical-sync wait off, and a plain windowed device (640 x 480, depth
// buffer, copy swap effect, immediate presents) doing Clear of colour and
// depth + Present. Both devices live side by side and take turns in rounds
// (the order swapped each round), so a change of the machine's load reaches
// both; prints the medians of microseconds per frame and of the per-round
// ratio. Run under Wine with the test wrapper:
//   cmake/wine-run.sh <build>/bench/windows/zorvik_flip_bench.exe [frames-per-round] [rounds]
#include <Zorvik.h>

#include "WinBenchSupport.h"

#include <windows.h>
#include <d3d9.h>

#include <stdio.h>
#include <stdlib.h>

#include <vector>

namespace {

double LibraryRound(int frames)
{
    const double start = Seconds();
    for (int i = 0; i < frames; ++i) {
        Zorvik::ClearDrawArea();
        Zorvik::FlipScreen();
        if ((i & 15) == 0) Zorvik::PumpMessages();
    }
    return (Seconds() - start) * 1e6 / frames;
}

double BareRound(BareDevice* bare, int frames)
{
    const double start = Seconds();
    for (int i = 0; i < frames; ++i) {
        bare->device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0x004080, 1.0f, 0);
        bare->device->Present(nullptr, nullptr, nullptr, nullptr);
        if ((i & 15) == 0) bare->Drain();
    }
    return (Seconds() - start) * 1e6 / frames;
}

} // namespace

int main(int argc, char** argv)
{
    const int frames = argc > 1 ? atoi(argv[1]) : 100;
    const int rounds = argc > 2 ? atoi(argv[2]) : 20;
    if (frames <= 0 || rounds <= 0) return 2;
    Zorvik::SetWaitForVSync(0);
    Zorvik::SetRunInBackground(1); // the bare window beside it may take the activation
    Zorvik::ChangeWindowMode(1);
    if (Zorvik::InitLibrary() != 0) return 1;
    Zorvik::SelectDrawScreen(Zorvik::DRAWTARGET_BACK);
    Zorvik::SetBackgroundColor(0, 64, 128);
    BareDevice bare;
    if (!bare.Open()) {
        Zorvik::EndLibrary();
        return 1;
    }
    LibraryRound(30); // warm-up
    BareRound(&bare, 30);
    std::vector<double> library, plain, ratios;
    for (int round = 0; round < rounds; ++round) {
        double l, b;
        if (round & 1) {
            b = BareRound(&bare, frames);
            l = LibraryRound(frames);
        } else {
            l = LibraryRound(frames);
            b = BareRound(&bare, frames);
        }
        library.push_back(l);
        plain.push_back(b);
        ratios.push_back(l / b);
    }
    Zorvik::EndLibrary();
    printf("rounds: %d of %d frames each side\n", rounds, frames);
    printf("library ClearDrawArea + FlipScreen: %.1f us/frame (median)\n", Median(library));
    printf("bare Direct3D 9 Clear + Present:    %.1f us/frame (median)\n", Median(plain));
    printf("ratio library / bare: median %.2f, lowest %.2f, highest %.2f\n", Median(ratios),
           *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));
    return 0;
}
