// hello: a window, the default font, a Japanese and an English line.
// Escape ends the program. The smallest program that starts the library,
// draws each frame and ends it.
#include <Zorvik.h>

#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    Zorvik::ChangeWindowMode(1);            // windowed, 640 x 480
    Zorvik::SetLiveHandleReport(1);         // Log.txt says at the end what was left
    if (Zorvik::InitLibrary() == -1) return -1;
    Zorvik::SelectDrawScreen(Zorvik::DRAWTARGET_BACK);
    const int escape = 1;                   // the DirectInput key code of Escape
    while (Zorvik::PumpMessages() == 0 && !Zorvik::IsKeyPressed(escape)) {
        Zorvik::ClearDrawArea();
        Zorvik::DrawTextWithFont(64, 180, "こんにちは、世界", 0xFFE040, Zorvik::DEFAULT_FONT);
        Zorvik::DrawTextWithFont(64, 260, "Hello, world", 0xFFFFFF, Zorvik::DEFAULT_FONT);
        Zorvik::FlipScreen();
    }
    Zorvik::EndLibrary();
    return 0;
}
