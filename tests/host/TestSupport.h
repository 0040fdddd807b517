// Helpers shared by the host tests.
#ifndef ZORVIK_TEST_SUPPORT_H
#define ZORVIK_TEST_SUPPORT_H

#include <Zorvik.h>

#include "FileBytes.h" // ReadFileBytes, WriteFileBytes

#include <string>
#include <vector>

namespace ZorvikTest {

// A fresh directory under the system's temporary folder, removed with its contents.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The log is code page 932; tests compare in UTF-8.
std::string Cp932ToUtf8(const std::string& text);
std::string Utf8ToCp932(const std::string& text);
// Splits on "\r\n"; a final piece without a line end is kept as the last line.
std::vector<std::string> SplitCrLfLines(const std::string& text);
// The lines of a log file without their "ms:" stamps and indentation tabs.
std::vector<std::string> LogFileTexts(const std::string& path);

// Sets the TZ variable for the holder's life (tzset), restoring it after.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone);
    ~ScopedTimeZone();
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::string previous_;
    bool had_ = false;
};
// "YYYY-MM-DD hh:mm:ss" of a date's six fields, and of seconds since 1970
// shifted by offsetSeconds and read as UTC: an expectation that owes nothing
// to the local-time conversion under test.
std::string DateText(const Zorvik::LOCALDATE& date);
std::string ShiftedUtcDateText(long long seconds, int offsetSeconds);

// Sets the process-wide character set for the holder's life, keeping the set
// and the code page as they were.
class CharSetScope {
public:
    explicit CharSetScope(int charSet);
    ~CharSetScope();
    CharSetScope(const CharSetScope&) = delete;
    CharSetScope& operator=(const CharSetScope&) = delete;

private:
    int set_;
    int page_;
};

} // namespace ZorvikTest

#endif
