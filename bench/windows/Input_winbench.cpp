// Cost of the key and pad calls a game makes every frame, under Wine's real
// DirectInput: IsKeyPressed and ReadPadState(INPUTSRC_PAD1_KEYS) asked in a
// tight loop (the state is read at most once per millisecond, so most calls
// are answered from the table), and how many keyboard reads took place per
// millisecond tick. Run with the test wrapper:
//   cmake/wine-run.sh <build>/bench/windows/zorvik_input_bench.exe [calls]
#include "ZrInput.h"
#include "ZrInputPlatform.h"

#include <Zorvik.h>

#include "WinBenchSupport.h"

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv)
{
    const int calls = argc > 1 ? atoi(argv[1]) : 200000;
    Zorvik::ChangeWindowMode(1);
    if (Zorvik::InitLibrary() != 0) {
        printf("the library did not start\n");
        return 1;
    }
    const int source = Zorvik::GetPlatformInputBackend()->KeyboardSource();
    int reads = 0, last = Zorvik::InputState.LastKeyUpdate;
    const int startTick = Zorvik::GetMilliCount();
    double start = Seconds();
    for (int i = 0; i < calls; ++i) {
        Zorvik::IsKeyPressed(1);
        if (Zorvik::InputState.LastKeyUpdate != last) {
            ++reads;
            last = Zorvik::InputState.LastKeyUpdate;
        }
    }
    const double keySeconds = Seconds() - start;
    const int ticks = Zorvik::GetMilliCount() - startTick + 1;
    start = Seconds();
    for (int i = 0; i < calls; ++i) Zorvik::ReadPadState(Zorvik::INPUTSRC_PAD1_KEYS);
    const double padSeconds = Seconds() - start;
    Zorvik::EndLibrary();
    printf("keyboard source %s\n", source == Zorvik::INPUT_KEYS_DEVICE ? "device" : "Windows key state");
    printf("IsKeyPressed: %.3f us per call over %d calls\n", keySeconds * 1e6 / calls, calls);
    printf("keyboard reads: %d in %d millisecond ticks\n", reads, ticks);
    printf("ReadPadState(INPUTSRC_PAD1_KEYS): %.3f us per call\n", padSeconds * 1e6 / calls);
    return 0;
}
