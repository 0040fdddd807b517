// Helpers shared by the Windows tests (run under Wine).
#ifndef ZORVIK_WIN_TEST_SUPPORT_H
#define ZORVIK_WIN_TEST_SUPPORT_H

#include <windows.h>

#include "FileBytes.h" // ReadFileBytes, WriteFileBytes

#include <stdint.h>

#include <functional>
#include <stdint.h>

#include <string>
#include <vector>

namespace ZorvikTest {

// Makes a fresh folder the current directory for the test's life, so that
// "Log.txt" of the test's start lands there; restores the old one after.
class ScopedStartDirectory {
public:
    ScopedStartDirectory();
    ~ScopedStartDirectory();
    ScopedStartDirectory(const ScopedStartDirectory&) = delete;
    ScopedStartDirectory& operator=(const ScopedStartDirectory&) = delete;
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "\\" + name; }

private:
    std::string previous_;
    std::string path_;
};

// Lines split on CR LF, each with its "ms:" stamp removed; a line whose stamp
// is missing or malformed is reported through gtest.
std::vector<std::string> LogTextLines(const std::string& logBytes);
// Checks that each expected text is found in some line, in this order.
void ExpectLinesInOrder(const std::vector<std::string>& lines, const std::vector<std::string>& expected);
bool AnyLineHas(const std::vector<std::string>& lines, const std::string& text);
// Runs a command line in folder (null: the current one) and waits up to
// timeoutMs; its exit code, -1000 when it did not start, 1001 when it hung.
int RunProcess(const std::string& commandLine, const char* folder, unsigned timeoutMs = 60000);
// Runs this test program again with a filter and an environment flag set;
// returns its exit code as RunProcess does, or CHILD_DID_NOT_RUN when no case
// of the child asked IsChildRun for the flag (a filter that matches nothing
// makes gtest exit 0 all the same).
enum { CHILD_DID_NOT_RUN = -1002 };
int RunSelfAsChild(const std::string& gtestFilter, const std::string& flagName, unsigned timeoutMs = 60000);
// The same for a command line that runs a copy of this program.
int RunChildCommand(const std::string& commandLine, const std::string& flagName, unsigned timeoutMs = 60000);
// True in the child started for flagName; also tells the parent it ran.
bool IsChildRun(const std::string& flagName);

// What the library's screen shows, width x height 0x00RRGGBB values from
// the top-left: the back buffer as the hardware layer copies it out with a
// device, the window's client area as the display shows it in software mode.
std::vector<uint32_t> CaptureScreenPixels(int width, int height);
// The window's client area of width x height as the display shows it
// (presented frames and GDI drawing alike), 0x00RRGGBB rows; empty when it
// could not be read. GDI drawing reaches the display when Wine next flushes
// the window's surface: SettleWindow first.
std::vector<uint32_t> CaptureClientArea(HWND window, int width, int height);
// The frame number that the test movies show in ten 32-pixel blocks along
// the top of the picture (most significant bit first, white = 1), read from
// 0x00RRGGBB rows of the given width.
int ReadMovieFrameCounter(const std::vector<uint32_t>& pixels, int width);
// Serves the thread's window messages for about 100 ms.
void SettleWindow();

// Hides a DLL from the processes started while it lives (Wine's registry
// overrides; an empty value disables the DLL). Wine keeps WINEDLLOVERRIDES
// set with SetEnvironmentVariable out of a child's environment, so a child
// that must run without a DLL needs this.
class ScopedDisabledDll {
public:
    explicit ScopedDisabledDll(const char* name);
    ~ScopedDisabledDll();
    ScopedDisabledDll(const ScopedDisabledDll&) = delete;
    ScopedDisabledDll& operator=(const ScopedDisabledDll&) = delete;

private:
    std::string name_;
    void* key_ = nullptr;
};

// Starts a Unix program by its path and returns at once (Wine gives no
// word of its end); false when it could not be started.
bool StartUnixProgram(const std::string& command);
// Runs xdotool on the test's display (Wine starts Unix programs by their
// path). It returns at once: callers poll for the effect.
void Xdotool(const std::string& arguments);
// Pumps the library's messages until the predicate holds or 5 s pass.
bool PumpUntil(const std::function<bool()>& predicate);
// Gives X focus to the library's window and serves its messages for 0.5 s.
void FocusLibraryWindow();

} // namespace ZorvikTest

#endif
