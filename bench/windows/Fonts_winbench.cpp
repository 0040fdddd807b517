// Text drawing under Wine, in one run: a 40-character line drawn from a warm
// glyph cache (glyphs per second) beside the same number of DrawGraphAt
// quads of a 16 x 16 graph; the cost of a cold line (every glyph rasterised)
// at each smoothing level; and 5000 distinct kanji drawn 20 new ones a frame
// through a 64-slot cache: the worst frame beyond its warm cost and the
// library's allocated bytes before and after. Vertical sync is off.
//   cmake/wine-run.sh <build>/bench/windows/zorvik_font_bench.exe [frames]
#include "WinBenchSupport.h"

#include <Zorvik.h>

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

// The n-th double-byte kanji code of Shift-JIS from 0x889F on (trail bytes
// 0x40-0xFC without 0x7F; lead bytes 0x88-0x9F, then 0xE0-0xEA).
void KanjiBytes(int n, char* out)
{
    int lead = 0x88, trail = 0x9F;
    for (int i = 0; i < n; i++) {
        trail = trail == 0x7E ? 0x80 : trail + 1;
        if (trail > 0xFC) {
            trail = 0x40;
            lead = lead == 0x9F ? 0xE0 : lead + 1;
        }
    }
    out[0] = static_cast<char>(lead);
    out[1] = static_cast<char>(trail);
}

std::string KanjiLine(int first, int count)
{
    std::string line;
    for (int i = 0; i < count; i++) {
        char bytes[2];
        KanjiBytes(first + i, bytes);
        line.append(bytes, 2);
    }
    return line;
}

const char WARM_LINE[] = "漢字とかなの混じった行ですABCabc0123表ソ能十予アイウエオ";

void WarmLine(int frames)
{
    const int font = Zorvik::CreateFontToHandle(nullptr, 16, -1);
    const int lines = 25;
    const std::string bmp = SpriteBmp(90);
    const int sprite = Zorvik::CreateGraphFromMem(bmp.data(), static_cast<int>(bmp.size()));
    const int graph = Zorvik::DeriveGraph(0, 0, 16, 16, sprite); // about a glyph's size
    const int glyphs = 40; // the line's characters, none of them spaces
    double start = 0;
    for (int frame = -10; frame < frames; frame++) {
        if (frame == 0) start = Seconds();
        Zorvik::ClearDrawArea();
        for (int i = 0; i < lines; i++) Zorvik::DrawTextWithFont(0, i * 18, WARM_LINE, 0xFFFFFF, font);
        Zorvik::FlipScreen();
        if ((frame & 15) == 0) Zorvik::PumpMessages();
    }
    const double textRate = static_cast<double>(glyphs) * lines * frames / (Seconds() - start);
    for (int frame = -10; frame < frames; frame++) {
        if (frame == 0) start = Seconds();
        Zorvik::ClearDrawArea();
        for (int i = 0; i < lines * glyphs; i++) Zorvik::DrawGraphAt((i % glyphs) * 16, (i / glyphs) * 18, graph, 0);
        Zorvik::FlipScreen();
        if ((frame & 15) == 0) Zorvik::PumpMessages();
    }
    const double quadRate = static_cast<double>(glyphs) * lines * frames / (Seconds() - start);
    printf("warm line, %d glyphs a frame:  %.0f glyphs/s\n", glyphs * lines, textRate);
    printf("DrawGraphAt 16 x 16, same count: %.0f quads/s\n", quadRate);
    printf("glyphs / quads: %.2f\n", textRate / quadRate);
    Zorvik::DeleteFontHandle(font);
    Zorvik::DeleteGraph(graph);
    Zorvik::DeleteGraph(sprite);
}

void ColdLines()
{
    const int types[] = {0x00, 0x01, 0x02, 0x03, 0x12, 0x13, 0x22, 0x23};
    int first = 0;
    for (int type : types) {
        const int font = Zorvik::CreateFontToHandle(nullptr, 16, -1, type);
        const int lines = 20;
        double total = 0;
        for (int i = 0; i < lines; i++) {
            const std::string line = KanjiLine(first, 40);
            first += 40;
            Zorvik::ClearDrawArea();
            const double start = Seconds();
            Zorvik::DrawTextWithFont(0, 0, line.c_str(), 0xFFFFFF, font, 0x0000FF);
            Zorvik::FlipScreen();
            total += Seconds() - start;
        }
        printf("cold 40-glyph line, type 0x%02X: %.0f us\n", type, total / lines * 1e6);
        Zorvik::DeleteFontHandle(font);
    }
}

void ManyKanji()
{
    Zorvik::SetFontCacheGlyphCount(64);
    const int font = Zorvik::CreateFontToHandle(nullptr, 16, -1);
    Zorvik::SetFontCacheGlyphCount(0);
    const int before = Zorvik::GetAllocTotalSize();
    double worstExcess = 0, sumCold = 0, sumWarm = 0;
    const int frames = 5000 / 20;
    for (int frame = 0; frame < frames; frame++) {
        const std::string line = KanjiLine(frame * 20, 20);
        Zorvik::ClearDrawArea();
        double start = Seconds();
        Zorvik::DrawTextWithFont(0, 0, line.c_str(), 0xFFFFFF, font);
        const double cold = Seconds() - start;
        start = Seconds();
        Zorvik::DrawTextWithFont(0, 20, line.c_str(), 0xFFFFFF, font);
        const double warm = Seconds() - start;
        Zorvik::FlipScreen();
        if (cold - warm > worstExcess) worstExcess = cold - warm;
        sumCold += cold;
        sumWarm += warm;
        if ((frame & 15) == 0) Zorvik::PumpMessages();
    }
    const int after = Zorvik::GetAllocTotalSize();
    printf("5000 kanji, 20 new a frame, 64 slots: new line %.0f us, warm line %.0f us, worst excess %.0f us\n",
           sumCold / frames * 1e6, sumWarm / frames * 1e6, worstExcess * 1e6);
    printf("allocated bytes before %d, after %d\n", before, after);
    Zorvik::DeleteFontHandle(font);
}

} // namespace

int main(int argc, char** argv)
{
    const int frames = argc > 1 ? atoi(argv[1]) : 200;
    if (frames <= 0) return 2;
    Zorvik::SetWaitForVSync(0);
    Zorvik::ChangeWindowMode(1);
    if (Zorvik::InitLibrary() != 0) return 1;
    Zorvik::SelectDrawScreen(Zorvik::DRAWTARGET_BACK);
    WarmLine(frames);
    ColdLines();
    ManyKanji();
    Zorvik::EndLibrary();
    return 0;
}
