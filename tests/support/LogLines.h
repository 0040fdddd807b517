// The lines of a "Log.txt" for the tests (host and Wine): split at the
// Windows line ends, each without its "ms:" time stamp.
#ifndef ZORVIK_TEST_LOG_LINES_H
#define ZORVIK_TEST_LOG_LINES_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ZorvikTest {

// A final piece without a line end is kept as the last line. Indentation
// tabs stay unless stripIndent.
inline std::vector<std::string> LogLineTexts(const std::string& logBytes, bool stripIndent)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < logBytes.size()) {
        size_t end = logBytes.find("\r\n", start);
        const bool complete = end != std::string::npos;
        if (!complete) end = logBytes.size();
        std::string line = logBytes.substr(start, end - start);
        size_t digits = 0;
        while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
        EXPECT_TRUE(digits > 0 && digits < line.size() && line[digits] == ':') << "no time stamp: " << line;
        if (digits < line.size()) line.erase(0, digits + 1);
        if (stripIndent) {
            const size_t text = line.find_first_not_of('\t');
            line.erase(0, text == std::string::npos ? line.size() : text);
        }
        lines.push_back(line);
        start = complete ? end + 2 : end;
    }
    return lines;
}

} // namespace ZorvikTest

#endif
