// ZrHandleOrigin: the creation context of handles and the list of live
// handles written to the log. Depends on ZrHandle (tables), ZrInputString
// (key-input fields, kept outside the tables), ZrLog and ZrPlatform.
#include "ZrHandleOrigin.h"

#include "ZrHandle.h"
#include "ZrInputString.h"
#include "ZrLog.h"
#include "ZrPlatform.h"
#include "ZrString.h" // CharLength, CharSet

#include <Zorvik.h>

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

namespace Zorvik {

// The public handle types are the tables' types.
constexpr bool SameType(int publicType, int tableType) { return publicType == tableType; }
static_assert(SameType(HANDLETYPE_GRAPH, HTYPE_GRAPH) &&
              SameType(HANDLETYPE_SOFTIMAGE, HTYPE_SOFTIMAGE) &&
              SameType(HANDLETYPE_SOUND, HTYPE_SOUND) &&
              SameType(HANDLETYPE_SOFTSOUND, HTYPE_SOFTSOUND) &&
              SameType(HANDLETYPE_MUSIC, HTYPE_MUSIC) &&
              SameType(HANDLETYPE_MOVIE, HTYPE_MOVIE) &&
              SameType(HANDLETYPE_MASK, HTYPE_MASK) &&
              SameType(HANDLETYPE_FONT, HTYPE_FONT) &&
              SameType(HANDLETYPE_KEYINPUT, HTYPE_KEYINPUT) &&
              SameType(HANDLETYPE_NETWORK, HTYPE_NETWORK) &&
              SameType(HANDLETYPE_SHADER, HTYPE_SHADER) &&
              SameType(HANDLETYPE_FILE, HTYPE_FILE) &&
              SameType(HANDLETYPE_SHADOWMAP, HTYPE_SHADOWMAP), "handle types");

// The open program call on the main thread. Plain statics: scopes belong to
// the main thread, and CaptureHandleOrigin checks the thread before it copies.
struct OriginContext {
    int depth;
    int thread;
    const char* call;  // null inside a LibraryHandleScope
    const char* callerFile;
    int callerLine;
    int milliseconds;
    int argumentLength;
    char argument[HANDLE_ORIGIN_ARGUMENT_MAX];
};

static OriginContext Context;
static const char* PendingCallerFile;
static int PendingCallerLine;
static int PumpFrames;
static int FrameMilliseconds;
static int ReportAtEnd;

// A cut file name must not end in half a double-byte character.
static void CutAtCharacter(char* text)
{
    size_t end = 0;
    const size_t length = strlen(text);
    while (end < length) {
        const int step = CharLength(text + end, CharSet);
        // A lead byte whose second byte the cut took counts as one.
        if (step == 1 && end + 1 == length && IsLeadByte(static_cast<unsigned char>(text[end]), CharSet)) break;
        end += static_cast<size_t>(step);
    }
    text[end] = '\0';
}

HandleOriginScope::HandleOriginScope(const char* call, const char* argumentFormat, ...) : opened(0)
{
    const int thread = PlatformThreadId();
    if (Context.depth > 0) {
        // A public call made inside another: the outer call names the handles.
        if (Context.thread == thread) {
            ++Context.depth;
            opened = 1;
        }
        return;
    }
    Context.depth = 1;
    Context.thread = thread;
    Context.call = call;
    Context.callerFile = PendingCallerFile;
    Context.callerLine = PendingCallerLine;
    PendingCallerFile = nullptr;
    PendingCallerLine = 0;
    Context.milliseconds = GetLogElapsedMilliseconds();
    Context.argument[0] = '\0';
    if (argumentFormat != nullptr) {
        va_list args;
        va_start(args, argumentFormat);
        const int full = vsnprintf(Context.argument, sizeof(Context.argument), argumentFormat, args);
        va_end(args);
        if (full >= static_cast<int>(sizeof(Context.argument))) CutAtCharacter(Context.argument);
    }
    Context.argumentLength = static_cast<int>(strlen(Context.argument));
    opened = 1;
}

HandleOriginScope::~HandleOriginScope()
{
    if (opened && --Context.depth == 0) Context.call = nullptr;
}

LibraryHandleScope::LibraryHandleScope() : savedCall(Context.call)
{
    if (Context.depth > 0 && Context.thread == PlatformThreadId()) Context.call = nullptr;
    else savedCall = nullptr;
}

LibraryHandleScope::~LibraryHandleScope()
{
    if (savedCall != nullptr) Context.call = savedCall;
}

void CaptureHandleOrigin(HandleOrigin* origin)
{
    origin->frame = PumpFrames;
    if (Context.depth > 0 && Context.call != nullptr && Context.thread == PlatformThreadId()) {
        origin->call = Context.call;
        origin->callerFile = Context.callerFile;
        origin->callerLine = Context.callerLine;
        origin->milliseconds = Context.milliseconds;
        memcpy(origin->argument, Context.argument, static_cast<size_t>(Context.argumentLength) + 1);
        return;
    }
    // The library's own: the frame's time is close enough and costs no clock read.
    origin->call = nullptr;
    origin->callerFile = nullptr;
    origin->callerLine = 0;
    origin->milliseconds = FrameMilliseconds;
    origin->argument[0] = '\0';
}

void CountPumpFrame()
{
    ++PumpFrames;
    FrameMilliseconds = GetLogElapsedMilliseconds();
}

int GetPumpFrameCount() { return PumpFrames; }

// ---- The list of live handles ----------------------------------------------

static void WriteOriginLine(const char* typeName, int handle, const HandleOrigin& origin)
{
    char place[300] = "";
    if (origin.callerFile != nullptr) snprintf(place, sizeof(place), "  場所:%s(%d)", origin.callerFile, origin.callerLine);
    char argument[LOG_NAME_BYTES]; // the program's own text, a file name say
    WriteLogF("%s  ハンドル:%08x  %s( %s )  フレーム:%d  時間:%dms%s", typeName, static_cast<unsigned>(handle),
              origin.call, LogNameText(origin.argument, argument), origin.frame, origin.milliseconds, place);
}

// Walks one type's program-made handles, oldest first; writes them when
// write is set. Returns their count.
static int WalkProgramHandles(int type, int write)
{
    if (type == HTYPE_KEYINPUT) {
        int count = 0;
        int handle = -1;
        const HandleOrigin* origin = nullptr;
        for (int index = 0; GetKeyInputOrigin(index, &handle, &origin) == 0; ++index) {
            if (origin == nullptr || origin->call == nullptr) continue;
            if (write) WriteOriginLine("キー入力", handle, *origin);
            ++count;
        }
        return count;
    }
    HandleTable* table = GetHandleTable(type);
    if (table == nullptr || !table->initialised) return 0;
    int count = 0;
    ZR_ENTER_LOCK(&table->lock);
    // The list is newest first: from the tail back is oldest first.
    for (HandleListNode* node = table->listTail.previous; node != &table->listHead; node = node->previous) {
        const HandleHeader* record = static_cast<const HandleHeader*>(node->data);
        const HandleOrigin* origin = GetHandleOrigin(record);
        if (origin->call == nullptr) continue;
        if (write) WriteOriginLine(table->typeName, record->handle, *origin);
        ++count;
    }
    ZR_LEAVE_LOCK(&table->lock);
    return count;
}

static const char* TypeNameOf(int type)
{
    if (type == HTYPE_KEYINPUT) return "キー入力";
    const HandleTable* table = GetHandleTable(type);
    return table != nullptr && table->initialised ? table->typeName : "";
}

// Returns the number of handles listed.
static int WriteLiveHandleList(const char* heading, const char* noneText)
{
    int total = 0;
    for (int type = 0; type < HTYPE_NUM; ++type) total += WalkProgramHandles(type, 0);
    if (total == 0) {
        WriteLog(noneText);
        return 0;
    }
    WriteLog(heading);
    LogIndentAdd();
    for (int type = 0; type < HTYPE_NUM; ++type) WalkProgramHandles(type, 1);
    for (int type = 0; type < HTYPE_NUM; ++type) {
        const int count = WalkProgramHandles(type, 0);
        if (count > 0) WriteLogF("%s: %d 個", TypeNameOf(type), count);
    }
    LogIndentSub();
    return total;
}

void WriteEndHandleReport()
{
    if (!ReportAtEnd) return;
    WriteLiveHandleList("削除されていないハンドルがあります\n", "削除されていないハンドルはありません\n");
}

// ---- Public calls -----------------------------------------------------------

int DumpLiveHandles()
{
    WriteLiveHandleList("作成されているハンドルの一覧\n", "作成されているハンドルはありません\n");
    return 0;
}

int GetLiveHandleCount(int handleType)
{
    if (handleType < 0 || handleType >= HTYPE_NUM) return -1;
    return WalkProgramHandles(handleType, 0);
}

int SetLiveHandleReport(int flag)
{
    ReportAtEnd = flag != 0;
    return 0;
}

int SetHandleCallerPlace(const char* file, int line)
{
    PendingCallerFile = file;
    PendingCallerLine = line;
    if (file != nullptr) ReportAtEnd = 1;
    return 0;
}

} // namespace Zorvik
