#include "WinTestSupport.h"

#include "LogLines.h"

#include <Zorvik.h>

#include "Windows/ZrWindow.h"
#include "ZrGraphicsScreen.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <stdio.h>

#include <fstream>
#include <sstream>

namespace ZorvikTest {

static void RemoveTree(const std::string& path)
{
    WIN32_FIND_DATAA entry;
    HANDLE find = FindFirstFileA((path + "\\*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::string name = entry.cFileName;
            // Following these entries would recurse into the same folder without end or climb into
            // its parent.
            if (name == "." || name == "..") continue;
            const std::string full = path + "\\" + name;
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(full);
            else
                DeleteFileA(full.c_str());
        } while (FindNextFileA(find, &entry));
        // Closed before the folder is removed, because an open search can keep it in use. The
        // contents go first since RemoveDirectoryA takes only empty folders.
        FindClose(find);
    }
    RemoveDirectoryA(path.c_str());
}

ScopedStartDirectory::ScopedStartDirectory()
{
    char buffer[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, buffer);
    previous_ = buffer;
    GetTempPathA(MAX_PATH, buffer);
    std::ostringstream name;
    // The temporary path already ends in a backslash. The process id keeps test programs running
    // at the same time apart.
    name << buffer << "zorvik-test-" << GetCurrentProcessId() << "-" << GetTickCount();
    path_ = name.str();
    CreateDirectoryA(path_.c_str(), nullptr);
    SetCurrentDirectoryA(path_.c_str());
}

ScopedStartDirectory::~ScopedStartDirectory()
{
    // Leaves the folder first; Windows does not remove the current directory of a running process.
    SetCurrentDirectoryA(previous_.c_str());
    RemoveTree(path_);
}

std::vector<std::string> LogTextLines(const std::string& logBytes) { return LogLineTexts(logBytes, false); }

void ExpectLinesInOrder(const std::vector<std::string>& lines, const std::vector<std::string>& expected)
{
    size_t next = 0;
    for (const std::string& text : expected) {
        while (next < lines.size() && lines[next].find(text) == std::string::npos) ++next;
        ASSERT_LT(next, lines.size()) << "missing or out of order: " << text;
        // Steps past the matched line, so each expected text needs a line of its own: expecting
        // "a" twice takes two lines containing "a". Other lines in between are ignored.
        ++next;
    }
}

bool AnyLineHas(const std::vector<std::string>& lines, const std::string& text)
{
    for (const std::string& line : lines)
        if (line.find(text) != std::string::npos) return true;
    return false;
}

int RunProcess(const std::string& commandLine, const char* folder, unsigned timeoutMs)
{
    STARTUPINFOA startup;
    ZeroMemory(&startup, sizeof(startup));
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process;
    // CreateProcessA takes a writable, null-terminated buffer, so the string is copied.
    std::vector<char> line(commandLine.begin(), commandLine.end());
    line.push_back('\0');
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, folder, &startup, &process))
        return -1000;
    DWORD code = 0;
    if (WaitForSingleObject(process.hProcess, timeoutMs) == WAIT_TIMEOUT) {
        // A hung child would keep the test's output pipe open past any timeout.
        TerminateProcess(process.hProcess, 1001);
        // TerminateProcess only starts the end of the process; this waits for it, for at most five
        // seconds.
        WaitForSingleObject(process.hProcess, 5000);
        code = 1001;
    } else {
        GetExitCodeProcess(process.hProcess, &code);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
}

namespace {
const char CHILD_MARKER_VARIABLE[] = "ZORVIK_TEST_CHILD_MARKER";
}

int RunChildCommand(const std::string& commandLine, const std::string& flagName, unsigned timeoutMs)
{
    char folder[MAX_PATH];
    char marker[MAX_PATH];
    if (GetTempPathA(MAX_PATH, folder) == 0 || GetTempFileNameA(folder, "zch", 0, marker) == 0) return -1000;
    // GetTempFileNameA has created the file to reserve its name. It must be gone before the child
    // starts, or its existence would prove nothing.
    DeleteFileA(marker);
    SetEnvironmentVariableA(flagName.c_str(), "1");
    SetEnvironmentVariableA(CHILD_MARKER_VARIABLE, marker);
    const int code = RunProcess(commandLine, nullptr, timeoutMs);
    // Cleared again so that later children, and IsChildRun in this process, do not see them.
    SetEnvironmentVariableA(flagName.c_str(), nullptr);
    SetEnvironmentVariableA(CHILD_MARKER_VARIABLE, nullptr);
    const bool ran = GetFileAttributesA(marker) != INVALID_FILE_ATTRIBUTES;
    DeleteFileA(marker);
    // A child whose filter matched no test can still exit with 0, so its code counts only when the
    // marker exists. -1000 passes through because then no child was started.
    return ran || code == -1000 ? code : CHILD_DID_NOT_RUN;
}

int RunSelfAsChild(const std::string& gtestFilter, const std::string& flagName, unsigned timeoutMs)
{
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    // The program path is quoted because it may contain spaces; the filter is not, so it must have
    // none.
    return RunChildCommand(std::string("\"") + self + "\" --gtest_filter=" + gtestFilter, flagName, timeoutMs);
}

std::vector<uint32_t> CaptureScreenPixels(int width, int height)
{
    if (!Zorvik::IsHardwareGraphics()) {
        SettleWindow();
        return CaptureClientArea(Zorvik::WindowRecord.Window, width, height);
    }
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * height, 0xFF000000u);
    // A failed read marks the test as failed but does not stop it; the caller still gets a vector
    // of full size.
    EXPECT_EQ(Zorvik::GraphicsHardware->ReadBackBuffer(0, 0, width, height, pixels.data()), 0);
    return pixels;
}

bool IsChildRun(const std::string& flagName)
{
    char value[8];
    // A value too long for the buffer returns the size it needs, which is not 0, so the flag still
    // counts as set.
    if (GetEnvironmentVariableA(flagName.c_str(), value, sizeof(value)) == 0) return false;
    char marker[MAX_PATH];
    const DWORD length = GetEnvironmentVariableA(CHILD_MARKER_VARIABLE, marker, sizeof(marker));
    // A length of the buffer size or more means the path did not fit and the buffer holds no
    // usable name.
    if (length > 0 && length < sizeof(marker)) {
        const HANDLE file = CreateFileA(marker, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    }
    return true;
}

ScopedDisabledDll::ScopedDisabledDll(const char* name) : name_(name)
{
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Wine\\DllOverrides", 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return;
    RegSetValueExA(key, name_.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(""), 1);
    // Set only once the key is open, so the destructor has nothing to undo after a failure.
    key_ = key;
}

ScopedDisabledDll::~ScopedDisabledDll()
{
    if (key_ == nullptr) return;
    HKEY key = static_cast<HKEY>(key_);
    RegDeleteValueA(key, name_.c_str());
    RegCloseKey(key);
}

bool StartUnixProgram(const std::string& command)
{
    std::vector<char> line(command.begin(), command.end());
    line.push_back('\0');
    STARTUPINFOA startup;
    ZeroMemory(&startup, sizeof(startup));
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process;
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return false;
    // The handle of a Unix process says nothing about its end.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

void Xdotool(const std::string& arguments)
{
    const std::string command = "/usr/bin/xdotool " + arguments;
    // Success means only that the program was started. Callers have to pump messages until its
    // effect arrives.
    ASSERT_TRUE(StartUnixProgram(command)) << command;
}

bool PumpUntil(const std::function<bool()>& predicate)
{
    const DWORD start = GetTickCount();
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFF00 to 0x100 it
    // gives 512 ms.
    while (GetTickCount() - start < 5000) {
        Zorvik::PumpMessages();
        if (predicate()) return true;
        Sleep(5);
    }
    return false;
}

void FocusLibraryWindow()
{
    Xdotool("search --name ^Zorvik$ windowfocus");
    const DWORD start = GetTickCount();
    // The end of xdotool cannot be observed, so this pumps for the full half second.
    while (GetTickCount() - start < 500) {
        Zorvik::PumpMessages();
        Sleep(5);
    }
}

// Lets the new window take its first messages and X events. Under Wine the
// window's first expose repaints it from its GDI surface, over what OpenGL
// presented; a program's frame loop presents again, a test presents after.
void SettleWindow()
{
    for (int i = 0; i < 5; ++i) {
        MSG message;
        // Bounded: a window that keeps asking for repaints must not hold the test.
        for (int n = 0; n < 50 && PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE); ++n) DispatchMessageA(&message);
        Sleep(20);
    }
}

// The screen's device context shows what reaches the display under Wine,
// both what a device presented and what GDI drew, covering windows included.
std::vector<uint32_t> CaptureClientArea(HWND window, int width, int height)
{
    POINT origin = {0, 0};
    if (window == nullptr || !ClientToScreen(window, &origin) || width <= 0 || height <= 0) return {};
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    // A negative height makes the rows run from top to bottom, so pixel (x, y) lies at y * width +
    // x. Rows of 32-bit pixels have no padding, which allows the single copy below.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP dib = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    std::vector<uint32_t> pixels;
    if (dib != nullptr) {
        HGDIOBJ old = SelectObject(memory, dib);
        if (BitBlt(memory, 0, 0, width, height, screen, origin.x, origin.y, SRCCOPY)) {
            // GDI may batch its drawing; the flush finishes the copy before the bits are read
            // directly.
            GdiFlush();
            const uint32_t* p = static_cast<const uint32_t*>(bits);
            pixels.assign(p, p + static_cast<size_t>(width) * static_cast<size_t>(height));
            // The top byte carries no colour here and is cleared so that values compare as
            // 0x00RRGGBB.
            for (uint32_t& v : pixels) v &= 0xFFFFFF;
        }
        // A bitmap has to be deselected before it can be deleted.
        SelectObject(memory, old);
        DeleteObject(dib);
    }
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return pixels;
}

int ReadMovieFrameCounter(const std::vector<uint32_t>& pixels, int width)
{
    // Ten cells of 32 by 32 pixels need 320 columns and 32 rows.
    if (width < 320 || pixels.size() < static_cast<size_t>(width) * 32) return -1;
    int number = 0;
    for (int bit = 0; bit < 10; ++bit) {
        // Samples the middle of each cell: bit 3 is read at x = 112, y = 16. The leftmost cell is
        // the highest bit, so light cells 0 and 9 alone give 512 + 1 = 513.
        const uint32_t p = pixels[static_cast<size_t>(16) * width + bit * 32 + 16];
        const int grey = static_cast<int>((p >> 16 & 0xFF) + (p >> 8 & 0xFF) + (p & 0xFF)) / 3;
        number = number << 1 | (grey > 128 ? 1 : 0);
    }
    return number;
}

} // namespace ZorvikTest
