// ZrLog: "Log.txt", the library's log. Shift-JIS text with CR LF line ends;
// each line is the milliseconds since the log started, a colon, one tab per
// indentation level and the text. The file is opened and closed on every
// write so that it is complete on disk even if the process dies.
#ifndef ZR_LOG_H
#define ZR_LOG_H

#include <stddef.h>

// WriteLog, WriteLogF, their wide forms and the indentation calls are public.
#include <Zorvik.h>

namespace Zorvik {

// The library's own lines are Shift-JIS already and are written as they are.
// The public WriteLog and WriteLogF are the program's: in UTF-8 mode they
// convert its text to Shift-JIS first. Inside the library the two names
// stand for the library's writers.
// The compilers that can check a format against its arguments do, on every
// target: a size that is 64 bits on x64 meets a %d there.
#if defined(__clang__)
#define ZR_LOG_FORMAT(formatIndex, firstArgument) __attribute__((format(printf, formatIndex, firstArgument)))
#elif defined(__GNUC__)
// gnu_printf: MinGW's GCC takes plain printf as the Microsoft runtime's.
#define ZR_LOG_FORMAT(formatIndex, firstArgument) __attribute__((format(gnu_printf, formatIndex, firstArgument)))
#else
#define ZR_LOG_FORMAT(formatIndex, firstArgument)
#endif
int WriteLibraryLog(const char* text);
int WriteLibraryLogF(const char* format, ...) ZR_LOG_FORMAT(1, 2);
#define WriteLog WriteLibraryLog
#define WriteLogF WriteLibraryLogF

// UTF-8 text as Shift-JIS, a character Shift-JIS lacks (or an invalid byte)
// as '?'. out holds at least strlen(text) + 1 bytes and may be text itself.
// Returns the length.
size_t Utf8ToLogText(const char* text, char* out);
enum { LOG_NAME_BYTES = 1024 };
// A program's string (a file or face name) inside one of the library's
// lines: as it is, or in UTF-8 mode in Shift-JIS in buffer (LOG_NAME_BYTES,
// a longer name cut before a character).
const char* LogNameText(const char* text, char* buffer);

int StartLog();

// The folder the log is written to (the start directory). Empty: no log.
void SetLogFolder(const char* folder);
const char* GetLogFolder();
// The full path of the log file of the current run.
const char* GetLogFilePath();
int GetLogIndent();
// Milliseconds since the log started: the time stamp of a line written now.
int GetLogElapsedMilliseconds();

// Converts bare "\n" to "\r\n" up to the first "\n" already preceded by "\r";
// the rest is copied unchanged. Returns the converted length. out must hold
// 2 * length + 1 bytes.
size_t ConvertLogLineEnds(const char* text, size_t length, char* out);

} // namespace Zorvik

#endif
