// ZrLog: the log file. Depends on ZrPlatform (files, clock, debugger output)
// and ZrMemory (long texts). Writes from several threads are serialised so
// that the mid-line state and the file stay consistent.
#include "ZrLog.h"

#include "ZrLock.h"
#include "ZrMemory.h"
#include "ZrPlatform.h"
#include "ZrString.h" // the UTF-8 walk of a program's text

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

namespace Zorvik {

// Appends text to the log file, keeping what the writers share (folder, path, indentation, whether
// a line is still open) in one Log record. The narrow, wide and formatted writers prepare their
// text and end in WriteLibraryLog, which converts the line ends, puts a time stamp and tabs before
// a new line and appends it under the lock. SetLogFolder has to run before StartLog, which builds
// the path from the folder and creates the lock; until then WriteLibraryLog drops the text.
enum { LOG_FOLDER_MAX = 260, LOG_SMALL_TEXT = 255, LOG_FORMAT_BUFFER = 1024 };

struct LogState {
    char folder[LOG_FOLDER_MAX];
    char path[LOG_FOLDER_MAX + 64];
    int datedName;   // no setter in this library; kept for the file-name rule
    int disabled;
    int noTimeStamp;
    int indent;
    // 1 when the last text did not end in a newline: the next one continues that line without a
    // prefix.
    int midLine;
    int startTime;
    int lockCreated;
    LOCK_RECORD lock;
};

static LogState Log;

static void EnsureLogLock()
{
    // The first log call happens on the main thread during the start.
    if (!Log.lockCreated) {
        // Done once only: CreateLockRecord clears the record, and a second StartLog must not do
        // that to a lock in use.
        CreateLockRecord(&Log.lock);
        Log.lockCreated = 1;
    }
}

static void BuildLogPath(const char* fileName)
{
    size_t length = strlen(Log.folder);
    const char separator = PlatformPathSeparator();
    if (length > 0 && Log.folder[length - 1] != separator)
        snprintf(Log.path, sizeof(Log.path), "%s%c%s", Log.folder, separator, fileName);
    else
        snprintf(Log.path, sizeof(Log.path), "%s%s", Log.folder, fileName);
}

void SetLogFolder(const char* folder)
{
    // A folder longer than 259 characters is cut. The path stays as it was until StartLog builds
    // it again.
    snprintf(Log.folder, sizeof(Log.folder), "%s", folder != nullptr ? folder : "");
}

const char* GetLogFolder() { return Log.folder; }
const char* GetLogFilePath() { return Log.path; }
int GetLogIndent() { return Log.indent; }
int GetLogElapsedMilliseconds() { return PlatformMilliCount() - Log.startTime; }

int StartLog()
{
    if (Log.disabled) return 0;
    EnsureLogLock();
    BuildLogPath("Log.txt");
    PlatformRecreateFile(Log.path);
    Log.indent = 0;
    Log.midLine = 0;
    Log.startTime = PlatformMilliCount();
    return 0;
}

size_t ConvertLogLineEnds(const char* text, size_t length, char* out)
{
    size_t written = 0;
    size_t i = 0;
    for (; i < length; ++i) {
        if (text[i] == '\n') {
            // "a\nb\r\nc\n" becomes "a\r\nb\r\nc\n": the first newline gains a "\r", the second
            // stops the conversion, and the last is copied bare.
            if (i > 0 && text[i - 1] == '\r') break; // already Windows line ends
            out[written++] = '\r';
        }
        out[written++] = text[i];
    }
    for (; i < length; ++i) out[written++] = text[i];
    out[written] = '\0';
    return written;
}

static void WriteLogPiece(const char* piece, size_t length)
{
    PlatformAppendToFile(Log.path, piece, length);
    // Gets no length, so piece must also end in a zero byte.
    PlatformDebugOutput(piece);
}

int WriteLibraryLog(const char* text)
{
    if (text == nullptr || PlatformMilliCount() < 0) return -1;

    const size_t length = strlen(text);
    char small[2 * LOG_SMALL_TEXT + 2];
    char* converted = small;
    // Converted before the lock: the allocator itself logs while holding its lock.
    if (length > LOG_SMALL_TEXT) {
        converted = static_cast<char*>(ZR_ALLOC(length * 2 + 1));
        if (converted == nullptr) return -1;
    }
    const size_t convertedLength = ConvertLogLineEnds(text, length, converted);

    if (!Log.disabled && Log.folder[0] != '\0' && Log.lockCreated) {
        ZR_ENTER_LOCK(&Log.lock);
        if (!Log.midLine) {
            char prefix[32 + 64];
            int prefixLength = 0;
            if (!Log.noTimeStamp)
                prefixLength = snprintf(prefix, 32, "%d:", PlatformMilliCount() - Log.startTime);
            // The cap keeps the tabs inside the 64 bytes reserved for them in prefix. 1500 ms
            // after the start at level 2, the prefix is "1500:" and two tabs.
            const int tabs = Log.indent < 64 ? Log.indent : 64;
            for (int t = 0; t < tabs; ++t) prefix[prefixLength++] = '\t';
            prefix[prefixLength] = '\0';
            if (prefixLength > 0) WriteLogPiece(prefix, static_cast<size_t>(prefixLength));
        }
        WriteLogPiece(converted, convertedLength);
        Log.midLine = !(convertedLength > 0 && converted[convertedLength - 1] == '\n');
        ZR_LEAVE_LOCK(&Log.lock);
    }

    if (converted != small) ZR_FREE(converted);
    return -1;
}

// Formats the line, appends the newline and hands it to write.
static int WriteFormattedLine(int (*write)(const char*), const char* format, va_list args)
{
    char buffer[LOG_FORMAT_BUFFER];
    int length = vsnprintf(buffer, LOG_FORMAT_BUFFER - 1, format, args);
    // A line too long for the buffer is cut, keeping room for the newline.
    if (length < 0) length = 0;
    // vsnprintf returns the length the whole text would have had: for 2000 characters it stores
    // 1022 and returns 2000, so the newline goes to index 1022 and the zero to 1023.
    if (length > LOG_FORMAT_BUFFER - 2) length = LOG_FORMAT_BUFFER - 2;
    buffer[length] = '\n';
    buffer[length + 1] = '\0';
    return write(buffer);
}

int WriteLibraryLogF(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int result = WriteFormattedLine(WriteLibraryLog, format, args);
    va_end(args);
    return result;
}

size_t Utf8ToLogText(const char* text, char* out)
{
    size_t written = 0;
    for (const char* p = text; *p != '\0';) {
        const int length = CharLength(p, CHARSET_UTF8);
        char one[5] = {};
        // The character is copied out before anything is written, and written never gets ahead of
        // p, which is what lets out be text itself. A three-byte kana moves p by 3 and written by
        // 2.
        memcpy(one, p, static_cast<size_t>(length));
        // A Shift-JIS character is at most two bytes, never more than its UTF-8 form.
        char converted[4] = {*p};
        int bytes = 1;
        if (static_cast<unsigned char>(*p) >= 0x80)
            bytes = PlatformConvertCodePage(one, CODEPAGE_UTF8, 932, converted, sizeof(converted));
        if (bytes > 0) {
            memcpy(out + written, converted, static_cast<size_t>(bytes));
            written += static_cast<size_t>(bytes);
        } else {
            out[written++] = '?';
        }
        p += length;
    }
    out[written] = '\0';
    return written;
}

const char* LogNameText(const char* text, char* buffer)
{
    if (text == nullptr || !IsUtf8Mode()) return text;
    // Cut first, so that the copy with its zero byte fits the buffer; the conversion in place can
    // then only shorten it.
    const int length = CharBoundaryBefore(text, LOG_NAME_BYTES - 1, CHARSET_UTF8);
    memcpy(buffer, text, static_cast<size_t>(length));
    buffer[length] = '\0';
    Utf8ToLogText(buffer, buffer);
    return buffer;
}

#undef WriteLog
#undef WriteLogF

// With the two macros undefined above, this defines the program's WriteLog. Before that point the
// name stands for WriteLibraryLog, which null text and text outside UTF-8 mode go to directly.
int WriteLog(const char* text)
{
    if (text == nullptr || !IsUtf8Mode()) return WriteLibraryLog(text);
    const size_t length = strlen(text);
    char small[LOG_SMALL_TEXT + 1];
    char* converted = length <= LOG_SMALL_TEXT ? small : static_cast<char*>(ZR_ALLOC(length + 1));
    if (converted == nullptr) return -1;
    Utf8ToLogText(text, converted);
    WriteLibraryLog(converted);
    if (converted != small) ZR_FREE(converted);
    return -1;
}

int WriteLogF(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int result = WriteFormattedLine(WriteLog, format, args);
    va_end(args);
    return result;
}

int WriteLogW(const wchar_t* text)
{
    if (text == nullptr) return -1;
    char converted[LOG_FORMAT_BUFFER];
    PlatformWideToCP932(text, converted, sizeof(converted));
    // WriteLog would take these bytes for UTF-8 in that mode and convert them a second time.
    return WriteLibraryLog(converted); // already Shift-JIS
}

int WriteLogFW(const wchar_t* format, ...)
{
    wchar_t buffer[LOG_FORMAT_BUFFER];
    va_list args;
    va_start(args, format);
    int length = vswprintf(buffer, LOG_FORMAT_BUFFER - 1, format, args);
    va_end(args);
    if (length < 0) {
        // vswprintf gives -1 when the text does not fit; keep what was formatted.
        buffer[LOG_FORMAT_BUFFER - 2] = L'\0';
        length = static_cast<int>(wcslen(buffer));
    }
    buffer[length] = L'\n';
    buffer[length + 1] = L'\0';
    return WriteLogW(buffer);
}

int LogIndentAdd()
{
    ++Log.indent;
    return 0;
}

int LogIndentSub()
{
    // Stops at 0, so a surplus call cannot make the tab count negative.
    if (Log.indent > 0) --Log.indent;
    return 0;
}

} // namespace Zorvik
