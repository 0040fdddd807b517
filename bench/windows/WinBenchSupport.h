// WinBenchSupport: what the Windows benchmark programs share: a seconds
// clock from the performance counter and a 32 x 32 sprite BMP in memory.
#ifndef ZR_WIN_BENCH_SUPPORT_H
#define ZR_WIN_BENCH_SUPPORT_H

#include <windows.h>

#include <string.h>

#include <string>

inline double Seconds()
{
    LARGE_INTEGER counter, frequency;
    QueryPerformanceCounter(&counter);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// A 32 x 32 24-bit BMP file in memory, one colour per quarter.
inline std::string SpriteBmp(int shade)
{
    const int w = 32, h = 32, row = w * 3;
    std::string file(54 + row * h, '\0');
    auto put32 = [&](size_t at, unsigned v) { memcpy(&file[at], &v, 4); };
    file[0] = 'B';
    file[1] = 'M';
    put32(2, static_cast<unsigned>(file.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, w);
    put32(22, h);
    file[26] = 1;
    file[28] = 24;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            char* p = &file[54 + y * row + x * 3];
            p[0] = static_cast<char>(x < 16 ? shade : 40);
            p[1] = static_cast<char>(y < 16 ? 200 : shade);
            p[2] = static_cast<char>((x + y) * 4);
        }
    return file;
}

#endif
