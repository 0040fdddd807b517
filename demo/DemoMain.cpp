// The demo's entry point: windowed mode, start the library, run until the
// window is closed, end the library.
#include <Zorvik.h>

#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    Zorvik::ChangeWindowMode(1);
    if (Zorvik::InitLibrary() == -1) return -1;
    while (Zorvik::PumpMessages() == 0) {
        Sleep(16);
    }
    Zorvik::EndLibrary();
    return 0;
}
