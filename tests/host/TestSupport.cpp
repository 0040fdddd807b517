/*
 * Gives tests a scratch directory, text conversion, line splitting, date texts and temporary
 * changes to process-wide settings. The scope objects save the old time zone or character set when
 * built and put it back when destroyed, so nested ones must end in reverse order. Both code page
 * conversions share one iconv helper, which throws on failure rather than return partial text.
 */
#include "TestSupport.h"

#include "LogLines.h"
#include "ZrString.h"

#include <iconv.h>
#include <stdexcept>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace ZorvikTest {

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "zorvik-test-XXXXXX").string();
    // mkdtemp overwrites the X characters in place, so it needs a writable, null-terminated copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = buffer.data();
}

TempDir::~TempDir()
{
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

static std::string Convert(const std::string& text, const char* to, const char* from)
{
    iconv_t converter = iconv_open(to, from);
    if (converter == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv_open failed");
    // Room for growth: ten one-byte half-width kana become 30 bytes of UTF-8, and the buffer holds
    // 56.
    std::string out(text.size() * 4 + 16, '\0');
    char* input = const_cast<char*>(text.data());
    size_t inputLeft = text.size();
    char* output = out.data();
    size_t outputLeft = out.size();
    const size_t result = iconv(converter, &input, &inputLeft, &output, &outputLeft);
    iconv_close(converter);
    if (result == static_cast<size_t>(-1)) throw std::runtime_error("iconv failed");
    out.resize(out.size() - outputLeft);
    return out;
}

std::string Cp932ToUtf8(const std::string& text) { return Convert(text, "UTF-8", "CP932"); }
std::string Utf8ToCp932(const std::string& text) { return Convert(text, "CP932", "UTF-8"); }

std::vector<std::string> SplitCrLfLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    // Text ending in a line end adds no empty last line: "a\r\n" gives one line, "a\r\n\r\nb"
    // gives three.
    while (start < text.size()) {
        const size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

std::vector<std::string> LogFileTexts(const std::string& path) { return LogLineTexts(ReadFileBytes(path), true); }

ScopedTimeZone::ScopedTimeZone(const char* zone)
{
    const char* old = getenv("TZ");
    had_ = old != nullptr;
    // Copied before setenv, which may invalidate the pointer from getenv.
    if (had_) previous_ = old;
    setenv("TZ", zone, 1);
    tzset();
}

ScopedTimeZone::~ScopedTimeZone()
{
    // An unset TZ and an empty one mean different things, so each is restored as it was.
    if (had_)
        setenv("TZ", previous_.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

std::string DateText(const Zorvik::LOCALDATE& date)
{
    char text[64];
    snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d", date.Year, date.Mon, date.Day, date.Hour, date.Min,
             date.Sec);
    return text;
}

std::string ShiftedUtcDateText(long long seconds, int offsetSeconds)
{
    // Zero seconds with an offset of 32400 reads "1970-01-01 09:00:00".
    const time_t shifted = static_cast<time_t>(seconds + offsetSeconds);
    struct tm utc;
    gmtime_r(&shifted, &utc);
    char text[64];
    snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
             utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
}

CharSetScope::CharSetScope(int charSet) : set_(Zorvik::CharSet), page_(Zorvik::CharCodePage)
{
    Zorvik::CharSet = charSet;
}

CharSetScope::~CharSetScope()
{
    Zorvik::CharSet = set_;
    Zorvik::CharCodePage = page_;
}

} // namespace ZorvikTest
