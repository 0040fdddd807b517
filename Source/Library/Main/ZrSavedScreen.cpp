// ZrSavedScreen: the screen copied into a graph when the program goes to the
// background, and that graph drawn into the window while it stays there.
//
// Depends on ZrGraphics (graph handles, restore sources), ZrGraphicsScreen
// (screen size, software screens), ZrMemImg (views over image rows), the
// hardware layer. Limits: one face, no alpha; the window shows it stretched.
#include "ZrSavedScreen.h"

#include "ZrBaseImage.h"
#include "ZrGraphics.h"
#include "ZrGraphicsScreen.h"
#include "ZrHandleOrigin.h"
#include "ZrMemImg.h"

#include <string.h>

namespace Zorvik {

namespace {

// A view over an XRGB8 image's own rows (nothing is copied or freed).
int ViewImage(const BaseImage* image, MEMIMG* view)
{
    memset(view, 0, sizeof(*view));
    return MakeMemImg(view, image->Width, image->Height, image->Pitch, 0, MEMIMG_TYPE_XRGB8, 0, 0, 0, image->Pixels);
}

int ReadShownScreen(BaseImage* image)
{
    if (GraphicsSystem.hardware) {
        const int width = GraphicsSystem.settings.width, height = GraphicsSystem.settings.height;
        if (GraphicsSystem.deviceLost || width <= 0 || height <= 0 || CreateXRGB8Image(width, height, image) != 0)
            return -1;
        // A windowed swap chain copies the back buffer, which keeps the
        // last frame; a full-screen one discards it at each present.
        auto read = GraphicsSystem.window.windowed ? GraphicsHardware->ReadBackBuffer : GraphicsHardware->ReadFrontBuffer;
        // The image's rows are packed: width pixels of 4 bytes each.
        if (read != nullptr && image->Pitch == width * 4 &&
            read(0, 0, width, height, static_cast<uint32_t*>(image->Pixels)) == 0)
            return 0;
        ReleaseImage(image);
        return -1;
    }
    const MEMIMG* screen = GetSoftwareDrawScreen();
    if (screen == nullptr || !IsMemImgValid(screen) || CreateXRGB8Image(screen->width, screen->height, image) != 0)
        return -1;
    MEMIMG view;
    int result = ViewImage(image, &view);
    if (result == 0) {
        result = CopyMemImg(&view, screen, nullptr, 0, 0);
        ReleaseMemImg(&view);
    }
    if (result != 0) ReleaseImage(image);
    return result;
}

} // namespace

int SaveScreenToGraph()
{
    if (!IsGraphicsStarted() || GraphicsHardware == nullptr) return -1;
    BaseImage image;
    memset(&image, 0, sizeof(image));
    if (ReadShownScreen(&image) != 0) return -1;
    // The graph keeps a copy of the image as its restore source: that copy
    // is what the window is painted from.
    LibraryHandleScope libraryOwned;
    const int graph = CreateGraphFromBaseImage(&image, nullptr);
    ReleaseImage(&image);
    const GraphData* g = GetGraphRecord(graph);
    if (g != nullptr && (g->Restore == nullptr || g->Restore->Image == nullptr)) {
        DeleteGraph(graph);
        return -1;
    }
    return g != nullptr ? graph : -1;
}

int PaintSavedScreen(int graph, int width, int height)
{
    const GraphData* g = GetGraphRecord(graph);
    if (g == nullptr || g->Restore == nullptr || g->Restore->Image == nullptr || width <= 0 || height <= 0 ||
        GraphicsHardware == nullptr || GraphicsHardware->PresentSoftware == nullptr)
        return -1;
    MEMIMG view;
    if (ViewImage(g->Restore->Image, &view) != 0) return -1;
    const HW_PRESENT_AREA area = {0, 0, width, height, 0};
    const int result = GraphicsHardware->PresentSoftware(&view, &area);
    ReleaseMemImg(&view);
    return result;
}

} // namespace Zorvik
