// Frame rate under the library's vertical-sync wait (on, as by default), in
// two loop shapes: "flip" (clear, 100 sprites, FlipScreen) and "demo" (the
// demo's loop: clear, its own 16 ms busy wait, 300 sprites, FlipScreen).
// Prints frames a second and a histogram of frame times (1 ms buckets).
//   cmake/wine-run.sh <build>/bench/windows/zorvik_vsync_bench.exe flip|demo [frames]
#include <Zorvik.h>

#include "WinBenchSupport.h"

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    const bool demo = argc > 1 && strcmp(argv[1], "demo") == 0;
    const int frames = argc > 2 ? atoi(argv[2]) : 300;
    if (frames <= 0) return 2;
    Zorvik::ChangeWindowMode(1);
    if (Zorvik::InitLibrary() != 0) return 1;
    const std::string bmp = SpriteBmp(100);
    const int sprite = Zorvik::CreateGraphFromMem(bmp.data(), static_cast<int>(bmp.size()));
    Zorvik::SelectDrawScreen(Zorvik::DRAWTARGET_BACK);
    const int sprites = demo ? 300 : 100;
    std::vector<double> times;
    double last = Seconds(), lastWait = last;
    for (int i = 0; i < frames + 30 && Zorvik::PumpMessages() == 0; ++i) {
        Zorvik::ClearDrawArea();
        if (demo) {
            while (Seconds() - lastWait < 0.016) {
            }
            lastWait = Seconds();
        }
        for (int k = 0; k < sprites; ++k) Zorvik::DrawGraphAt((k * 37) % 600, (k * 53) % 440, sprite, 0);
        Zorvik::FlipScreen();
        const double now = Seconds();
        if (i >= 30) times.push_back(now - last); // after a warm-up
        last = now;
    }
    Zorvik::EndLibrary();
    double total = 0;
    int histogram[40] = {};
    for (double t : times) {
        total += t;
        const int bucket = static_cast<int>(t * 1000);
        ++histogram[bucket < 0 ? 0 : bucket > 39 ? 39 : bucket];
    }
    printf("loop: %s, frames: %d\n", demo ? "demo" : "flip", static_cast<int>(times.size()));
    printf("frames a second: %.1f\n", times.empty() ? 0.0 : times.size() / total);
    for (int b = 0; b < 40; ++b)
        if (histogram[b] > 0) printf("%2d-%2d ms: %d\n", b, b + 1, histogram[b]);
    return 0;
}
