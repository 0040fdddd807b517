// Queued sound loads under Wine: the longest PumpMessages call while four
// three-minute sounds (PCM WAVE, IMA ADPCM WAVE, Ogg Vorbis, MP3; the files
// of make-long-sounds.sh) load asynchronously into memory, beside the same
// pumps with nothing loading; then each file loaded synchronously and set
// up as a stream (what its decoder costs before the first sample), timed.
// The game loop here is a pump and a 1 ms sleep, so every pump is timed.
// Run: cmake/wine-run.sh zorvik_sound_load_bench.exe DATA_DIR [rounds]
// (DATA_DIR as a Windows path, e.g. Z:\...).
#include "ZrSound.h"

#include <Zorvik.h>

#include "WinBenchSupport.h"

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

const char* const FILES[] = {"long-pcm.wav", "long-ima.wav", "long.ogg", "long.mp3"};

struct PumpTimes {
    std::vector<double> ms;
    double seconds = 0;
};

// Pumps until done() or limit seconds; each call's milliseconds.
template <class Done>
PumpTimes TimePumps(double limit, Done done)
{
    PumpTimes t;
    const double start = Seconds();
    while (!done() && Seconds() - start < limit) {
        const double before = Seconds();
        if (Zorvik::PumpMessages() != 0) break;
        t.ms.push_back((Seconds() - before) * 1000);
        Sleep(1);
    }
    t.seconds = Seconds() - start;
    return t;
}

void Report(const char* name, PumpTimes t)
{
    if (t.ms.empty()) return;
    std::sort(t.ms.begin(), t.ms.end());
    const double p99 = t.ms[t.ms.size() * 99 / 100];
    printf("%-28s %6zu pumps over %6.2f s: longest %7.2f ms, 99th percentile %6.2f ms, median %5.3f ms\n", name,
           t.ms.size(), t.seconds, t.ms.back(), p99, t.ms[t.ms.size() / 2]);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        printf("usage: zorvik_sound_load_bench DATA_DIR [rounds]\n");
        return 2;
    }
    const std::string dir = argv[1];
    const int rounds = argc > 2 ? atoi(argv[2]) : 3;
    Zorvik::ChangeWindowMode(1);
    Zorvik::SetRunInBackground(1);
    if (Zorvik::InitLibrary() != 0) {
        printf("the library did not start\n");
        return 1;
    }
    printf("device %s\n", Zorvik::GetSoundDeviceKind() == Zorvik::SOUND_DEVICE_XAUDIO2 ? "XAudio2" : "DirectSound");
    for (int round = 0; round < rounds; ++round) {
        printf("round %d\n", round + 1);
        Report("nothing loading (2 s)", TimePumps(2.0, [] { return false; }));
        Zorvik::SetUseASyncLoadFlag(1);
        std::vector<int> sounds;
        for (const char* name : FILES) sounds.push_back(Zorvik::LoadSoundToHandle((dir + "\\" + name).c_str(), 1));
        Zorvik::SetUseASyncLoadFlag(0);
        Report("four loading", TimePumps(120.0, [] { return Zorvik::GetAsyncLoadCount() == 0; }));
        for (size_t i = 0; i < sounds.size(); ++i) {
            printf("  %-14s %7d ms long\n", FILES[i], Zorvik::GetSoundLengthMs(sounds[i]));
            Zorvik::DeleteSoundHandle(sounds[i]);
        }
        for (int mode = 0; mode <= 1; ++mode) {
            Zorvik::SetCreateSoundDataType(mode);
            for (const char* name : FILES) {
                const double start = Seconds();
                const int sound = Zorvik::LoadSoundToHandle((dir + "\\" + name).c_str(), 1);
                printf("  synchronous %s of %-14s %8.1f ms\n", mode ? "stream set-up" : "load", name,
                       (Seconds() - start) * 1000);
                Zorvik::DeleteSoundHandle(sound);
            }
        }
        Zorvik::SetCreateSoundDataType(0);
    }
    Zorvik::EndLibrary();
    return 0;
}
