// filters: one picture through every graph filter, each twice: on the left
// through the software path, on the right through the device's pixel
// shaders (SetGraphFilterShaders). The top-left pair is the picture as it
// was loaded. Escape ends.
#include <Zorvik.h>

#include <windows.h>

namespace {

const int SIDE = 64;     // the picture is 64 x 64
const int COLUMNS = 4;   // pairs per row
const int PAIR_X = 152;  // from one pair to the next
const int PAIR_Y = 150;
const int LEFT = 16, TOP = 16, GAP = 8;

// Applies filter number n (FILTERTYPE_*) with arguments that show it.
int Filter(int graph, int n, int gradient)
{
    using namespace Zorvik;
    switch (n) {
    case FILTERTYPE_MONO: return ApplyGraphFilter(graph, n, -120, 200);
    case FILTERTYPE_GAUSS: return ApplyGraphFilter(graph, n, 16, 400);
    case FILTERTYPE_DOWNSCALE: return ApplyGraphFilter(graph, n, 2);
    case FILTERTYPE_BRIGHTCLIP: return ApplyGraphFilter(graph, n, 2, 128, 1, MakeScreenColorCode(0, 0, 0), 255);
    case FILTERTYPE_HSB: return ApplyGraphFilter(graph, n, 0, 120, 0, 0);
    case FILTERTYPE_LEVEL: return ApplyGraphFilter(graph, n, 32, 224, 220, 0, 255);
    case FILTERTYPE_TWOCOLOR:
        return ApplyGraphFilter(graph, n, 128, MakeScreenColorCode(20, 20, 80), 255, MakeScreenColorCode(250, 230, 120), 255);
    case FILTERTYPE_GRADIENTMAP: return ApplyGraphFilter(graph, n, gradient, 0);
    default: return ApplyGraphFilter(graph, n); // invert, premultiply, interpolate alpha
    }
}

const char* const NAMES[] = {"MONO", "GAUSS", "DOWNSCALE", "BRIGHTCLIP", "HSB", "INVERT",
                             "LEVEL", "TWOCOLOR", "GRADIENTMAP", "PREMULALPHA", "INTERPALPHA"};

} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    Zorvik::ChangeWindowMode(1);
    Zorvik::SetLiveHandleReport(1);
    if (Zorvik::InitLibrary() == -1) return -1;
    const int gradient = Zorvik::LoadImageToGraph("gradient.bmp");
    // Slot 0 the picture as loaded, slots 1-11 the filters; per slot a
    // software and a shader copy.
    int graphs[12][2];
    for (int slot = 0; slot < 12; ++slot) {
        for (int side = 0; side < 2; ++side) {
            graphs[slot][side] = Zorvik::LoadImageToGraph("picture.bmp");
            if (slot == 0) continue;
            Zorvik::SetGraphFilterShaders(side);
            Filter(graphs[slot][side], slot - 1, gradient);
        }
    }
    Zorvik::SetGraphFilterShaders(1);

    Zorvik::SelectDrawScreen(Zorvik::DRAWTARGET_BACK);
    while (Zorvik::PumpMessages() == 0 && !Zorvik::IsKeyPressed(1 /* Escape */)) {
        Zorvik::ClearDrawArea();
        for (int slot = 0; slot < 12; ++slot) {
            const int x = LEFT + (slot % COLUMNS) * PAIR_X, y = TOP + (slot / COLUMNS) * PAIR_Y;
            Zorvik::DrawGraphAt(x, y, graphs[slot][0], 0);
            Zorvik::DrawGraphAt(x + SIDE + GAP, y, graphs[slot][1], 0);
            Zorvik::DrawTextWithFont(x, y + SIDE + 8, slot == 0 ? "PICTURE" : NAMES[slot - 1], 0xFFFFFF,
                                     Zorvik::DEFAULT_FONT);
        }
        Zorvik::FlipScreen();
    }
    for (auto& pair : graphs)
        for (int graph : pair) Zorvik::DeleteGraph(graph);
    Zorvik::DeleteGraph(gradient);
    Zorvik::EndLibrary();
    return 0;
}
