// ZrScreenLog: the on-screen log (see ZrScreenLog.h).
#include "ZrScreenLog.h"

#include "ZrFont.h"
#include "ZrGraphics.h"
#include "ZrGraphicsScreen.h"
#include "ZrString.h"

#include <Zorvik.h>

#include <string.h>

namespace Zorvik {

namespace {

// Keeps a fixed table of text lines and draws it in white from the top of the screen. Starting
// clears the table and installs a graphics hook that draws while the on-screen flag is set; ending
// removes the hook and the font. The font is made on the first draw, which also starts the log if
// needed. Lines set before the start are lost when it clears the table.
struct SCREEN_LOG {
    char lines[SCREEN_LOG_LINES][SCREEN_LOG_LINE_BYTES];
    int lineHeight;
    int font;
    int fontGone; // set to 1 when the font handle is released
    int onScreen;
    int started;
};

SCREEN_LOG ScreenLog = {{{0}}, SCREEN_LOG_LINE_HEIGHT, -1, 0, 0, 0};

void DrawScreenLogHook()
{
    if (ScreenLog.onScreen) DrawScreenLog();
}

int EnsureScreenLogFont()
{
    if (ScreenLog.font >= 0 && !ScreenLog.fontGone) return 0;
    ScreenLog.font = CreateFontToHandle(nullptr, 16, 4, FONTTYPE_EDGE);
    if (ScreenLog.font < 0) return -1;
    SetFontDeleteNotify(ScreenLog.font, &ScreenLog.fontGone);
    return 0;
}

void SetPresentHook(void (*hook)())
{
    // Copies the whole hook table and changes one entry, so the other hooks stay installed.
    GRAPHICS_HOOKS hooks = *GetGraphicsHooks();
    hooks.DrawScreenLog = hook;
    SetGraphicsHooks(&hooks);
}

} // namespace

int StartScreenLog()
{
    // Also returns 0 when graphics are not running, so DrawScreenLog tests started again after
    // calling this.
    if (ScreenLog.started || !IsGraphicsStarted()) return 0;
    ScreenLog.started = 1;
    memset(ScreenLog.lines, 0, sizeof(ScreenLog.lines));
    ScreenLog.lineHeight = SCREEN_LOG_LINE_HEIGHT;
    ScreenLog.font = -1;
    ScreenLog.fontGone = 0;
    ScreenLog.onScreen = 0;
    SetPresentHook(DrawScreenLogHook);
    return 0;
}

int EndScreenLog()
{
    // A font already released elsewhere must not be deleted a second time through its old handle.
    if (ScreenLog.font >= 0 && !ScreenLog.fontGone) DeleteFontHandle(ScreenLog.font);
    ScreenLog.font = -1;
    ScreenLog.started = 0;
    ScreenLog.onScreen = 0;
    SetPresentHook(nullptr);
    return 0;
}

int DrawScreenLog()
{
    if (!ScreenLog.started) StartScreenLog();
    if (!ScreenLog.started || EnsureScreenLogFont() != 0) return -1;
    int width = 0, height = 0;
    GetScreenSize(&width, &height, nullptr);
    // Copied before the changes below, so that the caller's area, blending and brightness can be
    // put back after the text.
    const DRAW_STATE saved = GraphDrawState;
    SetDrawArea(0, 0, width, height);
    SetBlendState(BLEND_NONE, 255);
    SetBrightRGB(255, 255, 255);
    // Integer division drops a line that would not fit whole; the cap keeps the index inside the
    // table.
    int lines = height / ScreenLog.lineHeight;
    if (lines > SCREEN_LOG_LINES) lines = SCREEN_LOG_LINES;
    for (int i = 0; i < lines; i++)
        DrawTextWithFont(0, ScreenLog.lineHeight * i, ScreenLog.lines[i], 0xFFFFFF, ScreenLog.font, 0x000000);
    SetDrawArea(saved.RequestLeft, saved.RequestTop, saved.RequestRight, saved.RequestBottom);
    SetBlendState(saved.BlendMode, saved.BlendParam);
    SetBrightRGB(saved.BrightR, saved.BrightG, saved.BrightB);
    return 0;
}

int SetScreenLogLine(int line, const char* text)
{
    if (line < 0 || line >= SCREEN_LOG_LINES || text == nullptr) return -1;
    CopyStringN(ScreenLog.lines[line], text, SCREEN_LOG_LINE_BYTES - 1);
    return 0;
}

int SetScreenLogOnScreen(int flag)
{
    ScreenLog.onScreen = flag != 0;
    return 0;
}

// Also -1 until a draw has created the font.
int GetScreenLogFont() { return ScreenLog.fontGone ? -1 : ScreenLog.font; }

} // namespace Zorvik
