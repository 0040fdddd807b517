// Helpers shared by the Windows tests (run under Wine).
#ifndef ZORVIK_WIN_TEST_SUPPORT_H
#define ZORVIK_WIN_TEST_SUPPORT_H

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

std::string ReadFileBytes(const std::string& path);
// Lines split on CR LF, each with its "ms:" stamp removed; a line whose stamp
// is missing or malformed is reported through gtest.
std::vector<std::string> LogTextLines(const std::string& logBytes);
// Runs this test program again with a filter and an environment flag set;
// returns its exit code.
int RunSelfAsChild(const std::string& gtestFilter, const std::string& flagName);
bool IsChildRun(const std::string& flagName);

} // namespace ZorvikTest

#endif
