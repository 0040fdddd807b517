// Frame cost of the library's clear and present against bare Direct3D 9
// programs doing the same work: ClearDrawArea + FlipScreen with the
// vertical-sync wait off, and windowed devices (640 x 480, depth buffer, copy
// swap effect, immediate presents) doing Clear of colour and depth + Present.
// Two bare devices: one made as the library makes its own (the extended
// interface, a frame latency of 1, 24-bit depth), which leaves the library's
// own work as the difference, and a plain one as most programs make it. All
// live side by side and take turns in rounds (the order turned each round),
// so a change of the machine's load reaches each; prints the medians of
// microseconds per frame and of the per-round ratios. Each side pumps its
// window's messages every 16 frames, timed apart from the frames. Run under Wine with the
// test wrapper:
//   cmake/wine-run.sh <build>/bench/windows/zorvik_flip_bench.exe [frames-per-round] [rounds]
#include <Zorvik.h>

#include "LibraryFinish.h"
#include "WinBenchSupport.h"

#include <windows.h>
#include <d3d9.h>

#include <stdio.h>
#include <stdlib.h>

#include <vector>

namespace {

// Microseconds per frame of the clear and the present; the message pump every
// 16 frames is timed apart (it is the input and window work of the frame,
// not the clear or the present), per call.
struct RoundTimes {
    double frame = 0;
    double pump = 0;
};

RoundTimes LibraryRound(int frames)
{
    double drawing = 0, pumping = 0;
    int pumps = 0;
    for (int i = 0; i < frames; ++i) {
        const double start = Seconds();
        Zorvik::ClearDrawArea();
        Zorvik::FlipScreen();
        const double drawn = Seconds();
        drawing += drawn - start;
        if ((i & 15) == 0) {
            Zorvik::PumpMessages();
            pumping += Seconds() - drawn;
            ++pumps;
        }
    }
    const double start = Seconds();
    FinishLibraryFrames();
    drawing += Seconds() - start;
    return {drawing * 1e6 / frames, pumping * 1e6 / pumps};
}

RoundTimes BareRound(BareDevice* bare, int frames)
{
    double drawing = 0, pumping = 0;
    int pumps = 0;
    for (int i = 0; i < frames; ++i) {
        const double start = Seconds();
        bare->device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0x004080, 1.0f, 0);
        bare->device->Present(nullptr, nullptr, nullptr, nullptr);
        const double drawn = Seconds();
        drawing += drawn - start;
        if ((i & 15) == 0) {
            bare->Drain();
            pumping += Seconds() - drawn;
            ++pumps;
        }
    }
    const double start = Seconds();
    bare->Finish();
    drawing += Seconds() - start;
    return {drawing * 1e6 / frames, pumping * 1e6 / pumps};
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
    BareDevice asLibrary, plain;
    if (!asLibrary.Open(BARE_AS_LIBRARY) || !plain.Open(BARE_PLAIN)) {
        Zorvik::EndLibrary();
        return 1;
    }
    LibraryRound(30); // warm-up
    BareRound(&asLibrary, 30);
    BareRound(&plain, 30);
    std::vector<double> library, same, usual, sameRatios, usualRatios, libraryPump, barePump;
    for (int round = 0; round < rounds; ++round) {
        RoundTimes l, s, u;
        // Each of the three takes each place in turn.
        for (int place = 0; place < 3; ++place) {
            switch ((round + place) % 3) {
            case 0: l = LibraryRound(frames); break;
            case 1: s = BareRound(&asLibrary, frames); break;
            default: u = BareRound(&plain, frames); break;
            }
        }
        library.push_back(l.frame);
        same.push_back(s.frame);
        usual.push_back(u.frame);
        sameRatios.push_back(l.frame / s.frame);
        usualRatios.push_back(l.frame / u.frame);
        libraryPump.push_back(l.pump);
        barePump.push_back(s.pump);
    }
    Zorvik::EndLibrary();
    auto range = [](const std::vector<double>& v, const char* name) {
        printf("ratio library / %s: median %.2f, lowest %.2f, highest %.2f\n", name, Median(v),
               *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()));
    };
    printf("rounds: %d of %d frames each side\n", rounds, frames);
    printf("library ClearDrawArea + FlipScreen:          %.1f us/frame (median)\n", Median(library));
    printf("bare device as the library's: Clear+Present: %.1f us/frame (median)\n", Median(same));
    printf("bare plain device: Clear + Present:          %.1f us/frame (median)\n", Median(usual));
    range(sameRatios, "bare as the library's");
    range(usualRatios, "bare plain");
    printf("apart, per call: PumpMessages %.1f us, the bare window's message drain %.1f us (medians)\n",
           Median(libraryPump), Median(barePump));
    return 0;
}
