// The library's start and end while every processor is busy. Under load the
// threads that Wine's DLLs run for the library (XInput's device poll among
// them) are still going when the end comes; an end that unloads their code
// crashes them, and Wine's debugger then holds the process.
#include "WinTestSupport.h"

#include <Zorvik.h>

#include <gtest/gtest.h>

#include <windows.h>

#include <stdio.h>

#include <atomic>
#include <string>
#include <vector>

using namespace Zorvik;

namespace {

const char LOAD_CHILD_FLAG[] = "ZORVIK_TEST_LOAD_CHILD";
const int START_END_ROUNDS = 50;

// One spinning thread more than there are processors, for its lifetime.
class BusyProcessors {
public:
    BusyProcessors()
    {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        const DWORD count = info.dwNumberOfProcessors + 1;
        for (DWORD i = 0; i < count; ++i) {
            const HANDLE thread = CreateThread(nullptr, 0, Spin, &stop_, 0, nullptr);
            if (thread != nullptr) threads_.push_back(thread);
        }
    }
    ~BusyProcessors()
    {
        stop_ = true;
        for (HANDLE thread : threads_) {
            WaitForSingleObject(thread, INFINITE);
            CloseHandle(thread);
        }
    }
    size_t Count() const { return threads_.size(); }

private:
    static DWORD WINAPI Spin(void* flag)
    {
        volatile unsigned sink = 0;
        while (!static_cast<std::atomic<bool>*>(flag)->load(std::memory_order_relaxed)) sink = sink * 31 + 7;
        return 0;
    }
    std::atomic<bool> stop_{false};
    std::vector<HANDLE> threads_;
};

} // namespace

TEST(LifecycleUnderLoad, FiftyStartsAndEndsWhileEveryProcessorIsBusy)
{
    // The child runs in the parent's fresh folder, its start directory.
    const char progress[] = "rounds.txt";
    if (ZorvikTest::IsChildRun(LOAD_CHILD_FLAG)) {
        ChangeWindowMode(1);
        for (int round = 0; round < START_END_ROUNDS; ++round) {
            if (InitLibrary() != 0) ExitProcess(10);
            // One pump reads the pads, so XInput's own thread is running.
            PumpMessages();
            if (EndLibrary() != 0) ExitProcess(11);
            // Tells the parent how far it came, should it hang.
            FILE* file = fopen(progress, "w");
            if (file != nullptr) {
                fprintf(file, "%d", round + 1);
                fclose(file);
            }
        }
        ExitProcess(0);
    }
    ZorvikTest::ScopedStartDirectory dir;
    BusyProcessors busy;
    ASSERT_GT(busy.Count(), 1u);
    // A crash shows as Wine's debugger holding the child: ended at the timeout.
    // Each round starts a device and its window under full load, about two
    // seconds on a quiet build machine, several on a loaded one.
    const int code = ZorvikTest::RunSelfAsChild("LifecycleUnderLoad.FiftyStartsAndEndsWhileEveryProcessorIsBusy",
                                                LOAD_CHILD_FLAG, 420000);
    EXPECT_EQ(code, 0) << "rounds done: " << ZorvikTest::ReadFileBytes(dir.File(progress));
}
