// ZrSavedScreen: the picture a window shows while the program is inactive.
// When the program goes to the background, the screen as the window last
// showed it is copied into a graph handle; while inactive the window is
// painted from that graph (its CPU-side copy, so a full-screen device that
// gave up its screen is not needed), and the graph goes when the program is
// active again.
//
// Depends on ZrGraphics (graph handles and their restore source) and the
// graphics hardware layer (back-buffer read, the software present that
// draws an image into the window). Main thread only.
#ifndef ZR_SAVED_SCREEN_H
#define ZR_SAVED_SCREEN_H

namespace Zorvik {

// A new graph holding what the screen shows now (the back buffer with a
// device, the shown screen image in software mode), or -1 when graphics are
// not running or the screen cannot be read.
int SaveScreenToGraph();
// Draws the graph made by SaveScreenToGraph into the window's client area,
// stretched to width x height. 0 or -1.
int PaintSavedScreen(int graph, int width, int height);

} // namespace Zorvik

#endif
