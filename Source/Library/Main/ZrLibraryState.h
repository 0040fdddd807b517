// ZrLibraryState: the process-wide state of the library's start and end,
// kept by the lifecycle (ZrLibrary.cpp) and read by the bindings that need
// to know whether the library runs, or what the desktop was at the start.
#ifndef ZR_LIBRARY_STATE_H
#define ZR_LIBRARY_STATE_H

namespace Zorvik {

struct LIBRARY_STATE {
    int Initialised;
    int Initialising;
    int EndRequested;
    int UseHighResCounter;
    int ComStarted;
    unsigned long long TotalMemory;
    unsigned long long AvailableMemory;
    int DesktopWidth;
    int DesktopHeight;
    int DesktopColorBits;
    // The screen chosen before the start (SetScreenMode), else the defaults.
    int ScreenWidth;
    int ScreenHeight;
    int ScreenColorBits;
    int ScreenSizeConfigured;
};

extern LIBRARY_STATE Library;

// Gives the screen settings their defaults when no mode was chosen yet.
void FillDefaultScreenSettings();
// Logs that 24-bit colour is not supported and returns -1.
int RefuseTwentyFourBitColor();

} // namespace Zorvik

#endif
