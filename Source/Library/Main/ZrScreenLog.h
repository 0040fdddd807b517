// ZrScreenLog: the on-screen log, 80 lines of up to 254 bytes drawn over the
// screen by FlipScreen while its on-screen flag is set, in white with a black
// edge, one line per 16 pixels. No public call fills it or switches it on.
//
// Depends on ZrFont (its font, made on first draw), ZrGraphics (the draw
// state it saves and restores), ZrGraphicsScreen (the present hook).
#ifndef ZR_SCREEN_LOG_H
#define ZR_SCREEN_LOG_H

namespace Zorvik {

enum { SCREEN_LOG_LINES = 80, SCREEN_LOG_LINE_BYTES = 255, SCREEN_LOG_LINE_HEIGHT = 16 };

// Once, when a window exists and the graphics device is up.
int StartScreenLog();
int EndScreenLog();
// Draws the lines (FlipScreen's step while the flag is set).
int DrawScreenLog();

// The library's own switches (nothing public reaches them).
int SetScreenLogLine(int line, const char* text);
int SetScreenLogOnScreen(int flag);
int GetScreenLogFont();

} // namespace Zorvik

#endif
