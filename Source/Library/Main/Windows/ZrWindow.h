// ZrWindow: the state of the library's one top-level window, shared by the
// Win32 steps of the start and end (ZrLibraryWin.cpp), the window and its
// message pump (ZrWindow.cpp) and the bindings that need the window.
#ifndef ZR_WINDOW_H
#define ZR_WINDOW_H

#include <windows.h>

#include <shellapi.h> // HDROP, DragAcceptFiles

namespace Zorvik {

enum { ACTIVATION_QUEUE_SIZE = 512 };

struct ACTIVATION_EVENT {
    int state;
    int fromActivateApp;
};

// Start settings survive the window start's clearing of the record.
struct WINDOW_START_SETTINGS {
    int WindowMode;            // 1 windowed, 0 full screen
    int ModeChosenByCall;      // the windowed window is then created visible
    char Title[256];
    char ClassName[256];
};

struct WINDOW_RECORD {
    WINDOW_START_SETTINGS settings;
    HWND Window;
    HINSTANCE Instance;
    int MainThreadId;
    int Active;
    int Minimised;
    int QuitFlag;
    int ClosePosted;
    int WindowDestroyed;
    int Ending;
    int ModeChangeRequested;
    int AltEnterAllowed;
    int ChangingMode;
    int Creating;
    int DeactivationTime;
    int RepaintPending;
    int LastRepaint;
    int InPump;
    int Dispatching;
    int CursorClipWanted;
    int CursorClipApplied;
    int CursorHidden;
    int CaptionHeight;
    int TimerPeriod;
    RECT WindowRect;
    RECT ClientScreenRect;
    ACTIVATION_EVENT ActivationQueue[ACTIVATION_QUEUE_SIZE];
    int ActivationCount;
    int ActivationRead;
    int Wheel;
    int HorizontalWheel;
    int MouseClicks;
    int SavedScreen;           // graph shown while inactive; -1 none
    int DisplayChanged;
    int ModalLoopDepth;        // modal move, size and menu loops under way
    int InSizeMoveLoop;        // WM_ENTERSIZEMOVE .. WM_EXITSIZEMOVE
    double SizeFactorX;        // client size / screen size (1.0 until the user sizes the window)
    double SizeFactorY;
    BOOL (WINAPI* UpdateLayeredWindow)(HWND, HDC, POINT*, SIZE*, HDC, POINT*, COLORREF, BLENDFUNCTION*, DWORD);
};

extern WINDOW_RECORD WindowRecord;

// The window class used when the program named none.
extern const char DEFAULT_WINDOW_CLASS[];

// The window start's platform steps (the core's sequence calls them in order).
void MeasureMemory(unsigned long long* total, unsigned long long* available);
void PrepareWindow();
int StartWindow();
// QuitFlag and EndRequested: the pump returns -1 from now on.
void SetQuit();
int EndWindow();
// Files dropped on the window go to the core's list (ZrWindowDrop.cpp).
void StoreDroppedFiles(HDROP drop);
int PumpMessagesUnlocked();
// 1 while a public call must wait for the application to be active again,
// pumping: inactive, not allowed to run in the background, and not inside the
// pump. Every wait for activation (draws, input, sound) asks this.
int MustWaitForActivation();
void SetForegroundAbsolute(HWND window, int topmost);
LRESULT CALLBACK LibraryWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// DefWindowProc of the window's kind: in UTF-8 mode the library's window is
// a Unicode window, so that typed characters arrive as UTF-16.
LRESULT DefaultWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

} // namespace Zorvik

#endif
