// Text drawing under Wine, in one run: a 40-character line drawn from a warm
// glyph cache (glyphs per second) beside the same number of DrawGraphAt
// quads of a 16 x 16 graph; the cost of a cold line (every glyph rasterised)
// at each smoothing level; and 5000 distinct kanji drawn 20 new ones a frame
// through a 64-slot cache, without and with each line preloaded a frame
// ahead: each new-line frame and the frame after it beyond a warm one, and
// the library's allocated bytes before and after; then warm frames beside
// warm frames that another thread's 0.7 ms of spinning overlaps. Vertical
// sync is off.
//   cmake/wine-run.sh <build>/bench/windows/zorvik_font_bench.exe [frames]
// With a second argument it shows one frame of every kind of text for that
// many seconds instead (for a screenshot). With --default-face it times only
// a line drawn through the default font (-2) of a face that has no Shift-JIS
// font of its name, beside the built-in face.
#include "WinBenchSupport.h"

#include <Zorvik.h>

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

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

// A line through -2 with the default font's face set to one GDI lists under
// no Shift-JIS full name (charset 0 after the check), beside the built-in
// face; lines per second.
void DefaultFaceLines(int frames)
{
    const char* faces[] = {nullptr, "DejaVu Sans"};
    for (const char* face : faces) {
        Zorvik::SetDefaultFont(face, 16, -1);
        const int lines = 25;
        double start = 0;
        for (int frame = -10; frame < frames; frame++) {
            if (frame == 0) start = Seconds();
            Zorvik::ClearDrawArea();
            for (int i = 0; i < lines; i++)
                Zorvik::DrawTextWithFont(0, i * 18, "Default font line 0123456789", 0xFFFFFF, Zorvik::DEFAULT_FONT);
            Zorvik::FlipScreen();
            if ((frame & 15) == 0) Zorvik::PumpMessages();
        }
        printf("default font (-2), face %s: %.0f lines/s\n", face != nullptr ? face : "built-in",
               static_cast<double>(lines) * frames / (Seconds() - start));
    }
    Zorvik::SetDefaultFont(nullptr, 16, -1);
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

// GDI alone: the two GetGlyphOutlineA calls a new glyph needs, for 20 new
// kanji at a time (what the cache cannot avoid).
void GdiAlone()
{
    HDC dc = CreateCompatibleDC(nullptr);
    HFONT font = CreateFontA(18, 0, 0, 0, 600, FALSE, FALSE, FALSE, SHIFTJIS_CHARSET, OUT_DEFAULT_PRECIS,
                             CLIP_DEFAULT_PRECIS, NONANTIALIASED_QUALITY, FIXED_PITCH, "ＭＳ ゴシック");
    HGDIOBJ old = SelectObject(dc, font);
    static const MAT2 identity = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};
    std::vector<unsigned char> buffer(65536);
    double total = 0, worst = 0;
    const int frames = 100;
    for (int frame = 0; frame < frames; frame++) {
        const std::string line = KanjiLine(2500 + frame * 20, 20);
        const double start = Seconds();
        for (size_t i = 0; i < line.size(); i += 2) {
            const UINT code = static_cast<unsigned char>(line[i]) * 256u + static_cast<unsigned char>(line[i + 1]);
            GLYPHMETRICS gm;
            GetGlyphOutlineA(dc, code, GGO_BITMAP, &gm, 0, nullptr, &identity);
            GetGlyphOutlineA(dc, code, GGO_BITMAP, &gm, static_cast<DWORD>(buffer.size()), buffer.data(), &identity);
        }
        const double took = Seconds() - start;
        total += took;
        if (took > worst) worst = took;
    }
    printf("GDI alone, 20 new kanji: %.0f us average, %.0f us worst\n", total / frames * 1e6, worst * 1e6);
    SelectObject(dc, old);
    DeleteObject(font);
    DeleteDC(dc);
}

// 5000 distinct kanji, 20 new ones a frame, through 64 slots. Each new
// line is drawn in a frame of its own and then in three more frames from the
// warm cache; the text calls and the whole frames (clear, text, present) are
// timed. The new frame is set against the third (warm, with nothing left
// over), and so is the second, the frame right after the new one: a cost
// that the device carries over into the next frame shows there. The fourth
// against the third is the control: how far two like frames differ here. With ahead
// set, every new-line frame also preloads the following line, so the worker
// rasterises it while this frame is drawn and presented.
void ManyKanji(int ahead)
{
    Zorvik::SetFontCacheGlyphCount(64);
    const int font = Zorvik::CreateFontToHandle(nullptr, 16, -1);
    Zorvik::SetFontCacheGlyphCount(0);
    const int lines = 5000 / 20;
    if (ahead) {
        // The first line too is preloaded a frame before it is drawn.
        Zorvik::PreloadTextWithFont(KanjiLine(0, 20).c_str(), -1, font);
        Zorvik::ClearDrawArea();
        Zorvik::FlipScreen();
    }
    int before = 0;
    std::vector<double> textExcess, frameExcess, afterExcess, control;
    double sumCold = 0, sumWarm = 0, sumFrameNew = 0, sumFrameWarm = 0;
    for (int n = 0; n < lines; n++) {
        const std::string line = KanjiLine(n * 20, 20);
        const std::string next = KanjiLine((n + 1) * 20, 20);
        double took[4][2]; // [new, after, warm, warm again][text, frame]
        for (int pass = 0; pass < 4; pass++) {
            const double frameStart = Seconds();
            Zorvik::ClearDrawArea();
            const double start = Seconds();
            if (ahead && pass == 0) Zorvik::PreloadTextWithFont(next.c_str(), -1, font);
            Zorvik::DrawTextWithFont(0, 0, line.c_str(), 0xFFFFFF, font);
            took[pass][0] = Seconds() - start;
            Zorvik::FlipScreen();
            took[pass][1] = Seconds() - frameStart;
        }
        if (n == 0) before = Zorvik::GetAllocTotalSize(); // the worker's buffers are made by then
        textExcess.push_back(took[0][0] - took[2][0]);
        frameExcess.push_back(took[0][1] - took[2][1]);
        afterExcess.push_back(took[1][1] - took[2][1]);
        control.push_back(took[3][1] - took[2][1]);
        sumFrameNew += took[0][1];
        sumFrameWarm += took[2][1];
        sumCold += took[0][0];
        sumWarm += took[2][0];
        if ((n & 15) == 0) Zorvik::PumpMessages();
    }
    const int after = Zorvik::GetAllocTotalSize();
    auto report = [](const char* what, std::vector<double> v) {
        std::sort(v.begin(), v.end());
        int over = 0;
        double sum = 0;
        for (double d : v) {
            over += d > 0.001;
            sum += d;
        }
        printf("  %s beyond warm: mean %.0f us, median %.0f us, 90%% %.0f us, worst %.0f us, over 1 ms: %d of %d\n",
               what, sum / v.size() * 1e6, v[v.size() / 2] * 1e6, v[v.size() * 9 / 10] * 1e6, v.back() * 1e6, over,
               static_cast<int>(v.size()));
    };
    printf("5000 kanji, 20 new a frame, 64 slots, %s: new line %.0f us, warm line %.0f us\n",
           ahead ? "each line preloaded a frame ahead" : "no preload", sumCold / lines * 1e6, sumWarm / lines * 1e6);
    report("text calls", textExcess);
    report("whole frame", frameExcess);
    report("the frame after", afterExcess);
    report("control: a warm frame", control);
    printf("  whole frames: new %.0f us, warm %.0f us on average\n", sumFrameNew / lines * 1e6, sumFrameWarm / lines * 1e6);
    printf("  allocated bytes before %d, after %d\n", before, after);
    Zorvik::DeleteFontHandle(font);
}

// The control for the frames above: warm frames of the same line, every
// other one with a plain thread spinning for as long as GDI takes to
// rasterise 20 kanji (the worker's share of a preloaded frame), started at
// the frame's start. Nothing of the library runs on that thread, so what the
// spinning frames cost beyond the others is what any concurrent work costs
// a frame on this device.
struct SPIN_ORDER {
    HANDLE start;
    double seconds;
    volatile LONG quit;
};

DWORD WINAPI SpinWhenAsked(void* argument)
{
    SPIN_ORDER* order = static_cast<SPIN_ORDER*>(argument);
    while (WaitForSingleObject(order->start, INFINITE) == WAIT_OBJECT_0 && !order->quit) {
        const double until = Seconds() + order->seconds;
        while (Seconds() < until) {
        }
    }
    return 0;
}

void ConcurrentSpin(double seconds)
{
    const int font = Zorvik::CreateFontToHandle(nullptr, 16, -1);
    const std::string line = KanjiLine(0, 20);
    SPIN_ORDER order = {CreateEventA(nullptr, FALSE, FALSE, nullptr), seconds, 0};
    HANDLE thread = CreateThread(nullptr, 0, SpinWhenAsked, &order, 0, nullptr);
    std::vector<double> excess;
    for (int n = 0; n < 250; n++) {
        double took[2];
        for (int pass = 0; pass < 2; pass++) {
            const double frameStart = Seconds();
            if (pass == 0) SetEvent(order.start);
            Zorvik::ClearDrawArea();
            Zorvik::DrawTextWithFont(0, 0, line.c_str(), 0xFFFFFF, font);
            Zorvik::FlipScreen();
            took[pass] = Seconds() - frameStart;
        }
        excess.push_back(took[0] - took[1]);
        if ((n & 15) == 0) Zorvik::PumpMessages();
    }
    order.quit = 1;
    SetEvent(order.start);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    CloseHandle(order.start);
    std::sort(excess.begin(), excess.end());
    double sum = 0;
    int over = 0;
    for (double d : excess) {
        sum += d;
        over += d > 0.001;
    }
    printf("warm frames with another thread spinning %.0f us: beyond warm: mean %.0f us, median %.0f us, 90%% %.0f us, "
           "over 1 ms: %d of 250\n",
           seconds * 1e6, sum / excess.size() * 1e6, excess[excess.size() / 2] * 1e6, excess[excess.size() * 9 / 10] * 1e6,
           over);
    Zorvik::DeleteFontHandle(font);
}

// One frame of every kind of text, left on the screen for a while so that a
// screenshot can be taken from outside.
void Showcase(int seconds)
{
    const int types[] = {0x01, 0x03, 0x13, 0x23};
    int fonts[4];
    for (int i = 0; i < 4; i++) fonts[i] = Zorvik::CreateFontToHandle(nullptr, 24, -1, types[i], -1, 2);
    const int vertical = Zorvik::CreateFontToHandle(nullptr, 24, -1, 0x03);
    Zorvik::SetBackgroundColor(40, 60, 90);
    for (int frame = 0; frame < seconds * 20; frame++) {
        Zorvik::ClearDrawArea();
        Zorvik::DrawTextWithFont(10, 10, WARM_LINE, 0xFFFFFF, Zorvik::DEFAULT_FONT);
        for (int i = 0; i < 4; i++) Zorvik::DrawTextWithFont(10, 40 + i * 36, WARM_LINE, 0xFFFF80, fonts[i], 0x802000);
        Zorvik::DrawTextWithFont(600, 190, "縦書きの表示ソ能", 0xFFFFFF, vertical, 0x000000, 1);
        Zorvik::SetDrawBright(128, 128, 128);
        Zorvik::DrawTextWithFont(10, 200, "明るさ 128 の行 Half bright", 0xFFFFFF, vertical, 0x0000FF);
        Zorvik::SetDrawBright(255, 255, 255);
        Zorvik::FlipScreen();
        Zorvik::PumpMessages();
        Sleep(50);
    }
}

} // namespace

int main(int argc, char** argv)
{
    const int frames = argc > 1 && argv[1][0] != '-' ? atoi(argv[1]) : 200;
    if (frames <= 0) return 2;
    Seconds(); // the clock's origin
    Zorvik::SetWaitForVSync(0);
    Zorvik::ChangeWindowMode(1);
    if (Zorvik::InitLibrary() != 0) return 1;
    Zorvik::SelectDrawScreen(Zorvik::DRAWTARGET_BACK);
    if (argc > 1 && strcmp(argv[1], "--default-face") == 0) {
        DefaultFaceLines(200);
        Zorvik::EndLibrary();
        return 0;
    }
    if (argc > 2) {
        Showcase(atoi(argv[2]));
        Zorvik::EndLibrary();
        return 0;
    }
    WarmLine(frames);
    ColdLines();
    ManyKanji(0);
    ManyKanji(1);
    ConcurrentSpin(0.0007);
    GdiAlone();
    Zorvik::EndLibrary();
    return 0;
}
