// Zorvik: a Windows game-programming library.
//
// The whole public interface: plain functions in namespace Zorvik that return
// 0 / -1 or a handle (>= 0) or -1, and the public constants. A program calls
// ChangeWindowMode, then InitLibrary, then per frame PumpMessages, its draws
// and FlipScreen, and at the end EndLibrary. Progress and failures go to
// "Log.txt" in the start directory (Shift-JIS, CR LF).
#ifndef ZORVIK_H
#define ZORVIK_H

#include <stddef.h>
#include <stdint.h>

namespace Zorvik {

// ---- Library lifecycle and window ----------------------------------------

// Chooses windowed (1) or full-screen (0) mode; before InitLibrary it only
// records the choice.
int ChangeWindowMode(int windowed);
// Starts the library: log, platform libraries, window, input, sound, graphics.
// 0 on success (also when already started), -1 on failure.
int InitLibrary();
// Ends the library and everything it started. Always 0.
int EndLibrary();
// Dispatches window messages and runs the per-frame services. 0 while the
// program runs, -1 once the window was closed or a quit message arrived.
int PumpMessages();
// 31-bit millisecond clock; -1 before the library loaded its timer.
int GetMilliCount();
// Files dropped on the window, oldest first; up to 1000 are kept until
// ClearDroppedFiles. GetDroppedFileName copies path number index into buffer
// (bufferSize bytes) and returns its length; with a null buffer only the
// length. -1 for an index out of range or a buffer too small.
int GetDroppedFileCount();
int GetDroppedFileName(int index, char* buffer, int bufferSize);
int ClearDroppedFiles();
// Called with 1 when the program comes to the foreground and 0 when it goes
// to the background (also around the window's move, size and menu loops),
// once the library has paused or resumed sound, movies and input. userData
// is passed through. Null: none. Kept across starts. 0.
int SetActivationFunction(void (*function)(int active, void* userData), void* userData);
// 1: the program keeps running while its window is in the background (no
// wait in the drawing and input calls, sound and movies play on); 0, the
// default: it waits until it is active again. Kept across starts. 0.
int SetRunInBackground(int run);
// Before InitLibrary: 1 lets the program start while a copy of it is running
// (two copies that talk to each other); 0, the default: the second copy's
// start logs that one is running and fails. Kept across starts. 0.
int SetAllowSecondCopy(int allow);
// Called when the library has switched between windowed and full-screen mode
// at the user's request (Alt+Enter or a maximise, where the library allows
// it), with the new mode: 1 windowed, 0 full screen. Null: none. 0.
int SetWindowModeChangeFunction(void (*function)(int windowed, void* userData), void* userData);

// ---- Live handles -----------------------------------------------------------

// Handle types, for GetLiveHandleCount.
enum {
    HANDLETYPE_GRAPH = 1,
    HANDLETYPE_SOFTIMAGE = 2,
    HANDLETYPE_SOUND = 3,
    HANDLETYPE_SOFTSOUND = 4,
    HANDLETYPE_MUSIC = 5,
    HANDLETYPE_MOVIE = 6,
    HANDLETYPE_MASK = 7,
    HANDLETYPE_FONT = 8,
    HANDLETYPE_KEYINPUT = 9,
    HANDLETYPE_NETWORK = 10,
    HANDLETYPE_SHADER = 12,
    HANDLETYPE_FILE = 17,
    HANDLETYPE_SHADOWMAP = 18,
};
// Every handle records the public call that made it, its main argument (a
// file name, a size, a face and size), the frame (the count of PumpMessages
// calls) and the milliseconds since the start; handles the library makes for
// itself are marked as its own. DumpLiveHandles writes the program's live
// handles to the log, grouped by type, oldest first, then a count per type.
// 0.
int DumpLiveHandles();
// The number of live handles of a type (HANDLETYPE_*) that the program made;
// -1 for a type out of range.
int GetLiveHandleCount(int handleType);
// 1: EndLibrary writes the program's live handles to the log before the
// memory report (on by itself under ZORVIK_TRACK_CALLER, below); 0 (default):
// it does not. Kept across starts. 0.
int SetLiveHandleReport(int flag);
// The program's source place for the next handle-making call (a file name
// also turns the report above on); the ZORVIK_TRACK_CALLER switch passes it. 0.
int SetHandleCallerPlace(const char* file, int line);

// ---- Log ------------------------------------------------------------------

// Writes text to "Log.txt" as it is (a line starts with the milliseconds
// since the start and the indentation). -1, always.
int WriteLog(const char* text);
// printf-style; a newline is appended. -1, always.
int WriteLogF(const char* format, ...);
// The same from UTF-16 text, written in the log's code page. -1, always.
int WriteLogW(const wchar_t* text);
int WriteLogFW(const wchar_t* format, ...);
// One tab more (or less) at the start of the lines that follow. 0.
int LogIndentAdd();
int LogIndentSub();

// ---- Memory and handles ---------------------------------------------------

// Bytes and blocks the library has allocated and not freed.
int GetAllocTotalSize();
int GetAllocCount();
// Writes every live block of the library, newest first, and the totals to the log.
int DumpAllocMemory();
// Checks the guards of every block; a damaged block is reported and ends the process.
int CheckAllocMemory();
// 1 while asynchronous loads are pending for the handle, 0 when none, -1 for
// an invalid handle.
int IsHandleLoading(int handle);
// The library writes -1 into *flag when the handle is deleted (by its delete
// call or by the end of the library), so a program's copy never outlives the
// object. The variable must live as long as the handle; null stops watching.
// 0, or -1 for an invalid handle.
int WatchHandleDeletion(int handle, int* flag);

// ---- Clocks, system information, strings ---------------------------------

// Local date and time.
struct LOCAL_DATE_TIME {
    int year;
    int month;  // 1..12
    int day;    // 1..31
    int hour;
    int minute;
    int second;
};

// 64-bit microsecond clock of the time base; -1 when no clock is available.
long long GetMicroCount();
// Fills the record from the local clock. 0, or -1 for a null record.
int ReadLocalDateTime(LOCAL_DATE_TIME* record);
// Character set of strings: 1 Shift-JIS, 2 Korean, 3 traditional Chinese,
// 4 simplified Chinese (0 until the start chooses from the OEM code page),
// 5 UTF-8. Set before InitLibrary to override the choice.
int GetCharSet();
void SetCharSet(int charSet); // also sets the matching code page
// Windows code page of strings: 932, 949, 950, 936, or 0 when the start found
// none of them. Set before InitLibrary to override the choice. 65001 (or
// character set 5) is UTF-8 mode: every string the library takes or gives
// back (paths, text drawn, typed text) is UTF-8; the log stays Shift-JIS.
int GetCharCodePage();
void SetCharCodePage(int codePage);

// ---- Files and archives ---------------------------------------------------

// The longest path the file calls take, terminator included.
enum { FILEPATH_MAX = 260 };
// Seek origins, as the C library numbers them.
enum { FILESEEK_SET = 0, FILESEEK_CUR = 1, FILESEEK_END = 2 };

// A date in local time.
struct LOCALDATE {
    int Year;
    int Mon; // 1-12
    int Day;
    int Hour;
    int Min;
    int Sec;
};

// One search result.
struct FILEFINDINFO {
    char Name[FILEPATH_MAX]; // without its directory
    int DirFlag;             // 1 for a directory
    int64_t Size;
    LOCALDATE CreationTime;
    LOCALDATE LastWriteTime;
};

// A file of FileAccessFuncs: a 32-bit value on Windows; 0 means failure for Open.
typedef uintptr_t FILEACCESS_HANDLE;
// A search of FileAccessFuncs.FindFirst; -1 when nothing matched.
typedef intptr_t FILEFIND_HANDLE;

// The twelve file-system operations every file read of the library goes
// through, in the table's layout. A program may install its own (fill the
// table by member name).
struct FileAccessFuncs {
    // path, use-cache flag, reserved (callers pass 1), asynchronous flag.
    FILEACCESS_HANDLE (*Open)(const char* path, int useCache, int reserved, int async);
    int (*Close)(FILEACCESS_HANDLE handle);
    int64_t (*Tell)(FILEACCESS_HANDLE handle);
    int (*Seek)(FILEACCESS_HANDLE handle, int64_t offset, int origin);
    // Returns the number of whole elements read.
    size_t (*Read)(void* buffer, size_t size, size_t count, FILEACCESS_HANDLE handle);
    int (*Eof)(FILEACCESS_HANDLE handle); // nonzero once a read found no data left
    int (*IsIdle)(FILEACCESS_HANDLE handle); // 1 when no asynchronous read is pending
    int (*ChangeDir)(const char* path);
    int (*GetDir)(char* buffer); // buffer holds at least FILEPATH_MAX bytes
    FILEFIND_HANDLE (*FindFirst)(const char* path, FILEFINDINFO* info);
    int (*FindNext)(FILEFIND_HANDLE handle, FILEFINDINFO* info);
    int (*FindClose)(FILEFIND_HANDLE handle);
};

// The six stream operations the image, sound and movie loaders read through,
// over an opaque state.
struct StreamFuncs {
    int64_t (*Tell)(void* state);
    int (*Seek)(void* state, int64_t offset, int origin);
    size_t (*Read)(void* buffer, size_t size, size_t count, void* state);
    int (*Eof)(void* state);
    int (*IsIdle)(void* state);
    int (*Close)(void* state);
};

// A stream: its operations (copied by value) and the state they work on.
struct FileStream {
    StreamFuncs Funcs;
    void* State;
};

// Non-null: the library reads through a copy of the program's twelve
// operations from now on. Null: the built-in set again (archive-aware, or
// plain files when SetUseArchive(0)). 0.
int SetFileAccessFuncs(const FileAccessFuncs* funcs);
const FileAccessFuncs* GetFileAccessFuncs();
// The built-in streams: the default one (its state is a FileAccessFuncs file)
// and the one over a memory block.
const StreamFuncs* GetDefaultStreamFuncs();
const StreamFuncs* GetMemoryStreamFuncs();

// Files for the program, through the current FileAccessFuncs (so also inside
// archives), behind file handles. Start the library first.
// Handle, or -1 when the file cannot be opened.
int OpenFileForRead(const char* fileName);
// A handle reading a copy of size bytes at data.
int OpenMemoryForRead(const void* data, int64_t size);
int CloseFileHandle(int fileHandle);
// Bytes read into buffer (0 at the end), or -1.
int64_t ReadFromFile(int fileHandle, void* buffer, int64_t size);
// To a position from 0 to the file's size; -1 for one outside it (the
// position then stays).
int SeekFileHandle(int fileHandle, int64_t offset, int origin);
int64_t TellFileHandle(int fileHandle);
int64_t GetFileHandleSize(int fileHandle);
// 1 once the position has reached the end, 0 before it, -1 for a bad handle.
int IsFileHandleAtEnd(int fileHandle);
// The size of the file; with a buffer of at least that many bytes the whole
// file is read into it. -1 when the file cannot be read or does not fit.
int64_t LoadFileToMemory(const char* fileName, void* buffer, int64_t bufferSize);
// Searches with ? and * in the last component (also inside archives). The
// first entry goes to info (may be null); a search handle, or -1 when nothing
// matches. FindFileNext: 0, or -1 when no entry is left.
int FindFileFirst(const char* path, FILEFINDINFO* info);
int FindFileNext(int findHandle, FILEFINDINFO* info);
int FindFileClose(int findHandle);

// Writes the absolute, normalised form of path (.. and . resolved, every
// separator a backslash) into out (outSize bytes). baseDir: where relative
// paths start; null takes the current directory. 0, or -1 when it does not fit.
int MakeFullPath(const char* path, char* out, size_t outSize, const char* baseDir);
// Creates a new empty file in the user's temporary folder and returns its
// Win32 file handle opened for writing, or null; nameOut (FILEPATH_MAX
// bytes) receives its full path when non-null. The program closes it.
void* CreateTempFile(char* nameOut);

// An archive named like a folder (data.zra for data\) stands in for it.
// Settings read by the file layer; set them before InitLibrary.
// 1 (default): the archive-aware file access; 0: plain files only.
int SetUseArchive(int flag);
// 1: a loose file is tried before an archive that covers its folder;
// 0 (default): the archive wins and a file missing from it is not found.
int SetLooseFileFirst(int flag);
// Archive extension without the dot, at most 63 characters; null or "" means
// "ZRA". -1 when too long.
int SetArchiveExtension(const char* extension);
// Key string the archives were built with (first 12 bytes count); null or ""
// for none.
int SetArchiveKeyString(const char* keyString);
// Archives the program opens itself and that then stand in for their folder
// like one found on disk (archivePath: the archive's file name, e.g.
// "data.zra" for data\). From a memory image: with copyFlag 1 the library
// reads a copy; with 0 it works in the program's bytes (descrambled in place
// while open, restored by the close), which must stay alive until then.
// An archive id, or -1 when the image is no archive or the key does not fit.
int OpenArchiveInMemory(void* image, size_t size, int copyFlag, const char* archivePath);
// The whole archive file read into memory; with async 1 the call returns at
// once and the file's reader thread reads it meanwhile.
int OpenArchivePreloaded(const char* archivePath, int async);
// 1 while an asynchronous preload is still reading, 0 when done, -1 for a bad id.
int IsArchiveLoading(int archive);
// The program's hold on the archive ends; it closes once no file uses it.
int CloseOpenedArchive(int archive);

// ---- Asynchronous loading -------------------------------------------------

// Load jobs queued or running on the background workers.
int GetAsyncLoadCount();

// ---- Images ---------------------------------------------------------------

// Image load settings, read when a load starts. All off by default.
// Premultiply on load: images with alpha are premultiplied; with the
// transparent colour on as well, an image without alpha becomes ARGB8 whose
// pixels of that colour (0xRRGGBB) are transparent black.
int SetImageLoadPremultiply(int flag);
int SetImageLoadTransColor(int flag, unsigned int color);
// A 32-bit BMP whose fourth bytes are all 0 loads without alpha.
int SetBmpAlphaCheck(int flag);

// Image loaders of the program, tried in the order added before the
// library's own. A loader gets the whole file; when the data is its format it
// fills the image (pixels from AllocUserImagePixels) and returns 0, else it
// returns anything else (pixels it took are freed by the library).
struct USER_IMAGE {
    int width;
    int height;
    unsigned int* pixels; // width x height 0xAARRGGBB values, top row first
};
typedef int (*UserImageLoader)(const void* fileImage, int fileSize, USER_IMAGE* image);
// Sets the image's size and gives it zeroed pixels; null when too large.
unsigned int* AllocUserImagePixels(USER_IMAGE* image, int width, int height);
// At most 10; -1 when full (add) or not added (remove).
int AddUserImageLoader(UserImageLoader loader);
int RemoveUserImageLoader(UserImageLoader loader);

// ---- Software images and masks --------------------------------------------

// Soft images: CPU-side images behind handles. Make returns a handle or -1.
int MakeSoftImage(int width, int height);       // ARGB8
int MakeXRGB8SoftImage(int width, int height);  // 32-bit, no alpha
int MakePaletteSoftImage(int width, int height); // 8-bit indices, palette all 0
// An image file in any format the image loaders read, as it is stored.
int LoadSoftImage(const char* fileName);
int LoadSoftImageFromMemory(const void* fileImage, int fileImageSize);
int DeleteSoftImage(int softImage);
int InitSoftImage(); // deletes every soft image
int GetSoftImageSize(int softImage, int* width, int* height);
int FillSoftImage(int softImage, int r, int g, int b, int a);
int ClearRectSoftImage(int softImage, int x, int y, int width, int height);
int DrawPixelSoftImage(int softImage, int x, int y, int r, int g, int b, int a);
int GetPixelSoftImage(int softImage, int x, int y, int* r, int* g, int* b, int* a);
int SetPaletteSoftImage(int softImage, int index, int r, int g, int b, int a);
int GetPaletteSoftImage(int softImage, int index, int* r, int* g, int* b, int* a);
int BltSoftImage(int srcX, int srcY, int width, int height, int srcSoftImage, int destX, int destY,
                 int destSoftImage);

// Masks: byte images drawn into the mask screen, which limits drawing while
// it exists: draws show where its byte is 0 (nonzero with the reverse flag).
int CreateMaskScreen();
int DeleteMaskScreen();
int MakeMask(int width, int height); // zero-filled; a handle or -1
int DeleteMask(int maskHandle);
int InitMask(); // deletes every mask
int GetMaskSize(int* width, int* height, int maskHandle);
// data: width x height bytes; the size must be the mask's.
int SetDataToMask(int width, int height, const void* data, int maskHandle);
// Sets the bytes of [x1, x2) x [y1, y2), clipped, to value's low byte.
int FillMask(int x1, int y1, int x2, int y2, int maskHandle, int value);
enum {
    DRAWMASK_COPY = 0, // every byte of the mask replaces the mask screen's
    DRAWMASK_OR = 1,   // bytes are ORed into the mask screen
    DRAWMASK_AND = 2   // bytes are ANDed into the mask screen
};
int DrawMask(int x, int y, int maskHandle, int mode);
int FillMaskScreen(int flag); // 1: every byte 0xFF, 0: every byte 0
int SetMaskReverseEffectFlag(int reverse);

// ---- Graphics device and screens ------------------------------------------

// Screen targets of the draw calls.
enum { DRAWTARGET_BACK = -2, DRAWTARGET_FRONT = -4 };

// Presents the back buffer, waiting for the vertical blank unless that was
// switched off. 0, or -1 before the start, after an end was asked, or when
// the present failed.
int FlipScreen();
// Before InitLibrary only: 0 switches the vertical-sync wait off. -1 once the
// library has started (the wait then stays as it was).
int SetWaitForVSync(int flag);
// Changes the screen size, colour depth (16 or 32) and refresh rate (0 the
// default); -1 for any of them keeps the current value. Nothing happens when
// nothing changes and force is 0. Before InitLibrary it only records the mode.
int SetScreenMode(int width, int height, int colorBits, int force, int refreshRate);
// Windowed: the window shows the screen scaled (0.25 .. 16; 1 for none),
// each frame stretched with point (linear 0) or linear filtering. The screen
// size, the draws and their coordinates stay as they are. Before or after
// InitLibrary (after it the device is rebuilt and the window resized).
int SetScreenScale(float scale, int linear);
// Before InitLibrary: full screen in the desktop's own display mode with the
// screen scaled to fit it, aspect kept, black borders. 0 off (default), 1
// point, 2 linear filtering.
int SetFullScreenScaling(int mode);

// ---- Graph handles and 2D drawing -----------------------------------------

// Graph handles: images on the graphics card (texture pieces), or software
// images without a device. Every call returns 0 / a handle, or -1.
// Loads an image file (BMP, JPEG, PNG, TGA, DDS, TIFF, BGRA; "_a" companion
// for alpha) into a new graph. With asynchronous loading on, the handle comes
// back at once and the load runs on the loader.
int LoadImageToGraph(const char* fileName, int flag = 0);
// The same from an image file held in memory (and its alpha companion, or null).
int CreateGraphFromMem(const void* fileImage, int fileImageSize, const void* alphaFileImage = nullptr,
                       int alphaFileImageSize = 0);
// A graph holding a copy of a soft image's pixels.
int CreateGraphFromSoftImage(int softImage);
// A new graph showing a rectangle of the source (cut at the source's edges).
int DeriveGraph(int x, int y, int width, int height, int sourceGraph);
// Graphs: their size; -2 and -4 (the screens): the screen size.
int QueryGraphSize(int graph, int* width, int* height);
int DeleteGraph(int graph);
// Run after a device reset to refill graphs; null: the library's own restore.
int SetGraphRestoreFunction(int (*function)());
// 1: graphs made from now on can be draw targets (SelectDrawScreen); 0 (default).
int SetDrawValidGraphCreateFlag(int flag);
// 1: graphs made from now on keep a transparent colour's pixels filled from
// their opaque neighbours (with alpha 0), so filtering shows no key-coloured
// fringe; 0 (default).
int SetUseTransColorEdgeFix(int flag);
// Colour treated as transparent in graphs made from now on (default black).
int SetTransColor(int r, int g, int b);
// Largest texture piece of graphs made from now on (0: the device's limit).
int SetMaxGraphTextureSize(int size);
// 1: LoadImageToGraph queues on the asynchronous loader; 0 (default): loads at once.
int SetUseASyncLoadFlag(int flag);
int GetUseASyncLoadFlag();

// Blend modes (SetBlendState); rows 5-22 of the blend table are accepted too.
enum {
    BLEND_NONE = 0,
    BLEND_ALPHA = 1,
    BLEND_ADD = 2,
    BLEND_SUB = 3,
    BLEND_MUL = 4,
};

// Draw target: DRAWTARGET_BACK / DRAWTARGET_FRONT or a drawable graph.
int SelectDrawScreen(int target);
// Render-target slots 1 and up (as many as the device draws into at once;
// hardware only): a drawable graph, or -1 for none. Slot 0 is SelectDrawScreen's.
int SetRenderTargetSlot(int slot, int target);
int GetRenderTargetSlot(int slot);
// The depth surface draws test against: -1 (default) the draw target's own,
// -2 the screen's depth buffer, or a drawable graph made with one. Deleting
// that graph goes back to -2. Hardware only.
int SetDrawDepthTarget(int target);
int GetDrawDepthTarget();
// Shadow maps: drawable depth textures for 3D drawing; QueryGraphSize gives
// their size. Hardware only; a handle or -1. SelectDrawScreen(shadowMap)
// makes one the draw target: ClearDrawArea sets every depth to 1.0 (far),
// draws write their draw Z where they are not transparent (z-tested, the
// nearest stays); selecting any other target ends it, blurring the map
// with FILTERTYPE_GAUSS at the pixel width and parameter SetShadowMapBlur
// gave (param 0, the default, leaves it as drawn). ApplyGraphFilter takes
// shadow maps as graphs whose red is the depth x 255.
int MakeShadowMap(int width, int height);
int DeleteShadowMap(int shadowMap);
int SetShadowMapBlur(int shadowMap, int pixelWidth, int param);
// Clears the whole draw target to the background colour.
int ClearDrawArea();
int SetBackgroundColor(int r, int g, int b);
// Clip rectangle (right and bottom exclusive), clamped to the target.
int SetClipArea(int x1, int y1, int x2, int y2);
int SetDrawArea(int x1, int y1, int x2, int y2); // the same
// Blend mode and its parameter (0..255, clamped).
int SetBlendState(int mode, int param);
int SetDrawBlendMode(int mode, int param); // the same
int GetBlendState(int* mode, int* param);
// Multiplies the source colour (each 0..255, clamped).
int SetBrightRGB(int r, int g, int b);
int SetDrawBright(int r, int g, int b); // the same
// Z of every 2D vertex (0.0 near .. 1.0 far; 0.2 by default). With a depth
// buffer a draw is hidden where an earlier, nearer draw lies.
int SetDrawZ(float z);

// Blend graphs: graphs made while the flag is 1 hold a grey image. Set as the
// draw blend graph (at its position), every graph draw is multiplied by an
// alpha from the grey value v at the screen pixel it lands on: ramping from
// 0 to 255 over range (1..255) grey steps, later as border (0..255) grows
// (a wipe or dissolve). -1: no blend graph. Draws of blend graphs themselves
// are refused while one is set.
int SetBlendGraphCreateFlag(int flag);
int SetDrawBlendGraph(int blendGraph, int border, int range);
int SetDrawBlendGraphPosition(int x, int y);

// transFlag 1: transparent parts (alpha, colour key) are not drawn.
int DrawGraphAt(int x, int y, int graph, int transFlag);
int DrawGraphAtF(float x, float y, int graph, int transFlag);
int DrawGraphStretch(int x1, int y1, int x2, int y2, int graph, int transFlag);
int DrawGraphStretchF(float x1, float y1, float x2, float y2, int graph, int transFlag);
// Left-right mirrored at (x, y).
int DrawGraphMirror(int x, int y, int graph, int transFlag);
// Corners clockwise from the top-left: (x1, y1) top-left, (x2, y2) top-right,
// (x3, y3) bottom-right, (x4, y4) bottom-left.
int DrawGraphQuad(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, int graph,
                  int transFlag);
// The rectangle (srcX, srcY, width, height) of the graph at (x, y).
int DrawGraphRect(int x, int y, int srcX, int srcY, int width, int height, int graph, int transFlag,
                  int mirrorFlag);
int DrawGraphRectF(float x, float y, int srcX, int srcY, int width, int height, int graph, int transFlag,
                   int mirrorFlag);
// A triangle list: count vertices (a multiple of 3), u and v from 0 to 1
// over the graph. The graph must be one texture piece in hardware mode.
struct GRAPH_POLYGON_VERTEX {
    float x, y;
    float u, v;
};
int DrawGraphPolygon(const GRAPH_POLYGON_VERTEX* vertices, int count, int graph, int transFlag);
// [x1, x2) x [y1, y2) filled with the colour, through the blend mode and bright.
int DrawFilledBox(int x1, int y1, int x2, int y2, int r, int g, int b);

// ---- Graph filters --------------------------------------------------------
// Filter types of ApplyGraphFilter and the int arguments each takes after the type.
enum {
    FILTERTYPE_MONO = 0,        // cb, cr (-255..255): grey tinted by the colour difference
    FILTERTYPE_GAUSS = 1,       // pixel width (8, 16, 32), variance x 100
    FILTERTYPE_DOWNSCALE = 2,   // divisor (2, 4, 8): the result lands at the top-left
    FILTERTYPE_BRIGHTCLIP = 3,  // compare (2 less, 5 greater), threshold 0..255, fill flag, fill colour code, fill alpha
    FILTERTYPE_HSB = 4,         // mode (0 relative, 1 absolute hue), hue (degrees), saturation, bright (-255..255)
    FILTERTYPE_INVERT = 5,      // none
    FILTERTYPE_LEVEL = 6,       // min, max, gamma x 100, output min, output max
    FILTERTYPE_TWOCOLOR = 7,    // threshold 0..255, low colour code, low alpha, high colour code, high alpha
    FILTERTYPE_GRADIENTMAP = 8, // gradient graph (its top row), reverse flag
    FILTERTYPE_PREMULALPHA = 9, // none
    FILTERTYPE_INTERPALPHA = 10 // none
};
// Filters the whole graph in place. Colour codes are in the screen's colour
// format (make them with MakeScreenColorCode; a 0xRRGGBB value is one only on
// a 32-bit screen). The bright clip without fill (fill flag 0) may stop after
// its fill flag. 0, or -1 for a bad handle, type or argument.
int ApplyGraphFilter(int graph, int type, ...);
// The current screen's colour code for red, green and blue (each 0..255,
// clamped): the colour the filters' colour-code arguments take.
unsigned int MakeScreenColorCode(int r, int g, int b);
// 1 (default): filters run on the device's pixel shaders where it has them;
// 0: every filter takes the software path (read back, filtered, written
// again), as in software mode. 0.
int SetGraphFilterShaders(int flag);

// ---- Fonts and text -------------------------------------------------------

// Font type bits: 0 plain, FONTFLAG_EDGE outlined, FONTFLAG_SMOOTH anti-aliased,
// with FONTFLAG_SS4 / FONTFLAG_SS8 rendered at 4x / 8x and reduced. Valid
// types: 0, 1, 2, 3, 0x12, 0x13, 0x22, 0x23.
enum {
    FONTTYPE_PLAIN = 0x00,
    FONTTYPE_EDGE = 0x01,
    FONTTYPE_SMOOTH = 0x02,
    FONTTYPE_SMOOTH_EDGE = 0x03,
    FONTTYPE_SMOOTH_4X = 0x12,
    FONTTYPE_SMOOTH_4X_EDGE = 0x13,
    FONTTYPE_SMOOTH_8X = 0x22,
    FONTTYPE_SMOOTH_8X_EDGE = 0x23,
    DEFAULT_FONT = -2 // the default font, wherever a font handle is taken
};
// Read at every font creation; all 0 at the start.
struct FONT_CREATE_SETTINGS {
    int useMemoryCache; // always the memory cache, even with a device
    int no32BitCache;   // anti-aliased fonts get a 16-bit cache texture too
    int glyphCount;     // cache slots wanted; 0 chooses from the screen size
    int premultiplied;  // cache pixels with premultiplied alpha
};
int SetFontUseMemoryCache(int flag);
int SetFontNo32BitCache(int flag);
int SetFontCacheGlyphCount(int count);
int SetFontCachePremultiplied(int flag);
int GetFontCreateSettings(FONT_CREATE_SETTINGS* settings);

// face null or "": the built-in face. -1 for size (16), thickness (6, GDI
// weight x 100), font type (0), charset index (the library's CharSet) and
// edge size (1). An edge size above 1 makes an edge font. handle -1: a new
// handle; async 1: queued on the loader, the handle returned at once.
int CreateFontToHandle(const char* face, int size, int thickness, int fontType = -1, int charsetIndex = -1,
                       int edgeSize = -1, int italic = 0, int handle = -1, int async = 0);
int DeleteFontHandle(int font);
int IsFontHandle(int font); // 1 live, 0 otherwise
int SetFontSpacing(int spacing, int font);
int GetFontSpacing(int font);
int QueryFontSize(int font);
// Any out pointer may be null; face receives at most 256 bytes.
int GetFontInfo(char* face, int* size, int* thickness, int font, int* fontType, int* charsetIndex, int* edgeSize,
                int* italic);
// The int is set to 0 now and to 1 when the font is released.
int SetFontDeleteNotify(int font, int* flag);
int SetDefaultFont(const char* face, int size, int thickness, int fontType = -1, int charsetIndex = -1,
                   int edgeSize = -1, int italic = 0);
int SetDefaultFontSpacing(int spacing);
// Every font made again under its handle (the device reset runs it).
int RecreateAllFonts();

// Draws a string at (x, y): colour and edgeColor 0x00RRGGBB, multiplied by
// the draw bright; vertical 1 turns the glyphs 90 degrees clockwise and runs
// the pen downwards in the column x .. x + line height. 0, or -1 for a bad
// font handle.
int DrawTextWithFont(int x, int y, const char* text, unsigned int color, int font, unsigned int edgeColor = 0,
                     int vertical = 0);
// The same at a position between pixels: the pen keeps its fractions.
int DrawTextWithFontF(float x, float y, const char* text, unsigned int color, int font, unsigned int edgeColor = 0,
                      int vertical = 0);
// The same with every glyph stretched scaleX x scaleY (both above 0, else
// -1) and the pen advancing by the scaled advances. Fonts with a memory
// cache draw unscaled.
int DrawScaledTextWithFont(float x, float y, double scaleX, double scaleY, const char* text, unsigned int color,
                           int font, unsigned int edgeColor = 0, int vertical = 0);
// The advance of the first length bytes (-1: all) in pixels, or -1.
int GetTextWidthWithFont(const char* text, int length, int font, int vertical = 0);
// Rasterises the glyphs of the first length bytes (-1: all) that the font
// has not cached on the font worker thread, ahead of the draw that needs
// them: that draw then only copies them into the cache. What is drawn is the
// same with or without it. 0, or -1 for a bad font handle.
int PreloadTextWithFont(const char* text, int length, int font);
// Draws a string into a soft image (8, 16 or 32 bits) with any font, each
// glyph's coverage blended in the text and edge colours; the screen is not
// touched. 0, or -1 for a bad soft image or font.
int DrawTextToSoftImage(int x, int y, const char* text, unsigned int color, int font, int softImage,
                        unsigned int edgeColor = 0, int vertical = 0);

// ---- Input ----------------------------------------------------------------

// Pad bits of ReadPadState; with the default keyboard table of pad 1 they are
// also the arrows (or numeric pad 2, 4, 6, 8), Z, X, C, A, S, D, Q, W, Escape, Space.
enum {
    PADBTN_DOWN = 0x1,
    PADBTN_LEFT = 0x2,
    PADBTN_RIGHT = 0x4,
    PADBTN_UP = 0x8,
    PADBTN_1 = 0x10 // button j (0-23) is 0x10 << j
};
// Sources of ReadPadState: 1-16 for pads 1-16; adding 0x1000 merges the
// keyboard keys of that pad's keyboard table.
enum {
    INPUTSRC_PAD1 = 1,
    INPUTSRC_PAD1_KEYS = 0x1001
};
// 1 while the key (DirectInput key code 0-255, 1 = Escape) is down, else 0.
int IsKeyPressed(int keyCode);
// The pad's direction and button bits. Keys and pads are read at most once
// per millisecond.
int ReadPadState(int source);
// Stops vibration of motor 0 or 1 of the pad, or both with -1.
int StopPadVibration(int source, int motor);

// ---- Typed text and key-input fields --------------------------------------

// Typed characters wait in a ring of 1024 bytes filled from the window's
// character messages, the editing keys and the IME's results. Takes the next
// one into out[0..1]: 1 or 2 bytes (a double-byte character whole), or 0 when
// nothing complete waits; in UTF-8 mode into out[0..3], 1 to 4 bytes. consume 0 peeks without taking. Editing keys arrive
// as one control byte: Delete 0x10, left 0x1D, right 0x1C, up 0x1E, down 0x1F,
// Home 0x1A, End 0x19, Page Up 0x17, Page Down 0x15; Enter is 0x0D.
int TakeInputChar(char* out, int consume);
int ClearInputCharBuffer();

// Key-input fields: one line of text edited from the typed characters while
// the field is active. Enter ends the input, Escape cancels it (when allowed);
// Backspace, Delete, left, right, Home and End edit as in a text box, with
// Shift extending the selection from its anchor; Ctrl+A selects all,
// Ctrl+C, Ctrl+X and Ctrl+V use the clipboard.
enum {
    KEYINPUT_CANCEL_VALID = 0x1,     // Escape cancels
    KEYINPUT_SINGLE_BYTE_ONLY = 0x2, // no double-byte characters (the IME stays off)
    KEYINPUT_NUMBER_ONLY = 0x4       // digits, '-' and '.'
};
// maxLength: bytes the text may hold. A handle or -1.
int MakeKeyInput(int maxLength, int flags);
int DeleteKeyInput(int keyInput);
// Makes the field the one typed text goes to (-1: none). Resets its end state.
int SetActiveKeyInput(int keyInput);
int GetActiveKeyInput();
// 0 while editing, 1 ended by Enter, 2 cancelled by Escape; -1 for a bad handle.
int CheckKeyInput(int keyInput);
// Copies the text with its terminator; its length, or -1 when it does not fit.
int GetKeyInputString(int keyInput, char* buffer, int bufferSize);
// Replaces the text (cut at the field's length on a character boundary);
// the cursor goes to its end.
int SetKeyInputString(int keyInput, const char* text);
// Cursor and selection in bytes, always on character boundaries.
int GetKeyInputCursor(int keyInput);
int SetKeyInputCursor(int keyInput, int position);
int SetKeyInputSelect(int keyInput, int start, int end); // -1: no selection
int GetKeyInputSelect(int keyInput, int* start, int* end); // start the anchor, end at the cursor
// One of the 23 colours of key-input and IME text (0-255 per channel). The
// slots DrawKeyInputString paints: 0 text, 1 text edge, 2 selected text,
// 3 its edge, 4 selection, 5 cursor, 7 composition background (when its flag
// is set), 8 composition text, 9 composition underline, 10 candidates,
// 11 their edge, 12 candidate background (when its flag is set), 13 the
// selected candidate. The others are kept for the program.
int SetKeyInputStringColor(int slot, int r, int g, int b, int flag);
// Draws the field's text at (x, y) with a font (DEFAULT_FONT too): the
// selection, and while it is active the blinking cursor, the IME's
// composition string at the cursor and its candidate list below.
int DrawKeyInputString(int x, int y, int keyInput, int font);
// Whether the IME may be used while no key-input field exists (default 0).
int SetImeEnable(int enable);
// 1 while the IME is open.
int GetImeOpen();
// The IME's composition string and its cursor (in characters); the length,
// 0 when nothing is being composed.
int GetImeComposition(char* buffer, int bufferSize, int* cursor);
int GetImeCandidateCount();
int GetImeCandidate(int index, char* buffer, int bufferSize);

// ---- Network ----------------------------------------------------------------

// TCP connections carrying whole messages: on the wire each message is its
// length as a 32-bit little-endian integer followed by that many bytes.
// Connections are served by PumpMessages; the first call below starts the
// subsystem (the library must be started). IPv4 only.
struct NETWORK_ADDRESS {
    unsigned char part[4]; // 127.0.0.1 is {127, 0, 0, 1}
};
// A handle whose connection is under way (IsNetWorkConnected tells when it
// is made), or -1. Messages queued before then go out once it is made.
int ConnectNetWork(const char* hostName, int port);
int ConnectNetWorkToAddress(NETWORK_ADDRESS address, int port);
// Waits for connections on the port (0: any free port, see
// GetListenNetWorkPort) at the given dotted IPv4 address; null listens on
// the loopback address 127.0.0.1 only, "0.0.0.0" on every interface. One
// listening port at a time. 0 or -1.
int ListenNetWork(int port, const char* address);
int GetListenNetWorkPort();
int StopListenNetWork();
// The oldest accepted connection not taken yet, or -1 when there is none.
int TakeAcceptedNetWork();
// 1 while connected, 0 while connecting or after the peer closed (whole
// messages received before stay readable), -1 for a handle that is gone.
// A closed connection whose messages were all read is released by the next
// PumpMessages; so is one that failed.
int IsNetWorkConnected(int handle);
// Length of the next whole message waiting, or -1 when none is.
int GetNetWorkMessageLength(int handle);
// Bytes of all whole messages waiting.
int GetNetWorkDataLength(int handle);
// Takes the next whole message into the buffer: its length, or -1 when none
// waits or it does not fit (it then stays queued).
int ReadNetWorkMessage(int handle, void* buffer, int bufferSize);
// Queues one message. The messages queued between two PumpMessages go out
// together at the next one, the rest of them as the socket frees room. 0, or
// -1 (also once the peer closed the connection).
int QueueNetWorkMessage(int handle, const void* data, int size);
// Bytes of queued messages not yet sent.
int GetNetWorkSendQueueLength(int handle);
// Sends what the socket takes now of the queued messages, closes the
// connection and releases the handle; bytes the socket did not take are
// dropped. 0 or -1.
int CloseNetWork(int handle);
// Largest message a peer may send (default 16 MiB = 16777216 bytes, at most
// 512 MiB); a longer length closes that connection. 0 or -1.
int SetNetWorkMaxMessageSize(int bytes);
int GetNetWorkMaxMessageSize();
// Most bytes of received messages a connection holds before the program
// reads them (0, the default: four times the maximum message size; at most
// 1 GiB). At the limit the library stops reading that connection, so TCP
// holds the peer back until the program reads; nothing is lost. The message
// under way is always completed, so a connection may hold one message of the
// maximum size even under a smaller limit. A pump also takes at most 4 MiB
// from each connection, so a fast peer cannot keep PumpMessages busy.
// 0 or -1.
int SetNetWorkReceiveLimit(int bytes);
int GetNetWorkReceiveLimit();

// ---- Sound ----------------------------------------------------------------
// Volumes are in 1/100 dB (0 full, -10000 silent), pans -10000 (left) to
// 10000 (right). A sound longer than 180 seconds, or any sound loaded while
// the create mode is 1 (streamed from its file) or 2 (streamed from its file
// image in memory), plays as a stream sound.

// playType of PlaySoundHandle: return when it ends, play in the background,
// loop in the background.
enum { PLAYMODE_BLOCKING = 0, PLAYMODE_BACKGROUND = 1, PLAYMODE_REPEAT = 3 };

// bufferCount: simultaneous plays (1..10, more becomes 10). With asynchronous
// loading on, the handle comes back at once and loads on the loader.
int LoadSoundToHandle(const char* fileName, int bufferCount = 3);
// restart 1: a buffer still playing starts over; 0: it is left playing.
// PLAYMODE_BLOCKING returns when the sound has ended (or the program ends).
int PlaySoundHandle(int sound, int playType, int restart = 1);
int StopSoundHandle(int sound);
// 1 playing, 0 not, -1 error.
int IsSoundPlaying(int sound);
int GetSoundLengthMs(int sound);
int DeleteSoundHandle(int sound);
int SetSoundVolume(int sound, int volume);
int SetSoundChannelVolume(int sound, int channel, int volume);
// Channel volume applied to the next buffer that starts playing.
int SetNextPlayChannelVolume(int sound, int channel, int volume);
int SetSoundPan(int sound, int pan);
// Hz; 0 the data's own rate.
int SetSoundFrequency(int sound, int frequency);
// 0 decode to PCM in memory (default), 1 stream from the file, 2 stream from
// the file image in memory. Applies to the loads that follow.
int SetCreateSoundDataType(int mode);
// Adds a file to a stream sound (at most 3, all of one format) played after
// the ones before; loop 1: playback comes back to it after the last one.
int AddStreamSoundSource(int sound, const char* fileName, int loop = 0);
// The stream sound plays through ownerSound's device buffer instead of one
// of its own (both stream sounds of one format, sound not playing): one of
// them plays at a time, a play stops the other. ownerSound's buffer lasts
// until the last handle that uses it is deleted. 0 or -1.
int ShareStreamSoundBuffer(int sound, int ownerSound);
// 1: sounds loaded from now on are deleted by the library once a play of
// theirs has ended (or was stopped); such a handle is not used after its play.
int SetCreateSoundAutoReleaseFlag(int flag);

// ---- 3D sound ---------------------------------------------------------------
// Positions in the program's world units: x right, y up, z ahead of a
// listener with the default orientation. A 3D sound is heard up to its
// radius (100 until set), louder on the side it is on and fading with
// distance. Loads made while the 3D flag is 1 give 3D sounds (mono sounds
// place best). -1 for a sound that is not a 3D sound.

// A position, velocity or direction in world units.
struct SOUND_VECTOR {
    float x, y, z;
};

// Rooms for SetSound3DReverbPreset.
enum {
    SOUND3D_REVERB_DEFAULT, SOUND3D_REVERB_GENERIC, SOUND3D_REVERB_PADDEDCELL, SOUND3D_REVERB_ROOM,
    SOUND3D_REVERB_BATHROOM, SOUND3D_REVERB_LIVINGROOM, SOUND3D_REVERB_STONEROOM, SOUND3D_REVERB_AUDITORIUM,
    SOUND3D_REVERB_CONCERTHALL, SOUND3D_REVERB_CAVE, SOUND3D_REVERB_ARENA, SOUND3D_REVERB_HANGAR,
    SOUND3D_REVERB_CARPETEDHALLWAY, SOUND3D_REVERB_HALLWAY, SOUND3D_REVERB_STONECORRIDOR, SOUND3D_REVERB_ALLEY,
    SOUND3D_REVERB_FOREST, SOUND3D_REVERB_CITY, SOUND3D_REVERB_MOUNTAINS, SOUND3D_REVERB_QUARRY,
    SOUND3D_REVERB_PLAIN, SOUND3D_REVERB_PARKINGLOT, SOUND3D_REVERB_SEWERPIPE, SOUND3D_REVERB_UNDERWATER,
    SOUND3D_REVERB_SMALLROOM, SOUND3D_REVERB_MEDIUMROOM, SOUND3D_REVERB_LARGEROOM, SOUND3D_REVERB_MEDIUMHALL,
    SOUND3D_REVERB_LARGEHALL, SOUND3D_REVERB_PLATE,
    SOUND3D_REVERB_NUM
};

// Settings of the sound device, read by the next InitLibrary (-1 while the
// library runs): the output rate of XAudio2's mastering voice (8000 to
// 192000 Hz; 0, the default, is 44100), DirectSound buffers mixed in
// software (default 0), and the program's 3D units in a metre (0, the
// default, is 1.0), which sets the speed of sound for the pitch shift of
// moving sounds.
int SetSoundOutputRate(int samplesPerSec);
int SetSoundSoftwareMixing(int flag);
int SetSound3DDistanceScale(float unitsPerMetre);

// 1: sounds loaded from now on are 3D sounds; 0 (default): they are not.
int SetCreate3DSoundFlag(int flag);
// Where a 3D sound is (the origin until set).
int SetSound3DPosition(int sound, SOUND_VECTOR position);
// Units per second (the pitch shift of a moving sound where the device has it).
int SetSound3DVelocity(int sound, SOUND_VECTOR velocity);
int SetSound3DRadius(int sound, float radius);
// A SOUND3D_REVERB_* room, -1 none. Devices without a reverb (DirectSound)
// return -1.
int SetSound3DReverbPreset(int sound, int preset);
int SetListener3DPosition(SOUND_VECTOR position);
int SetListener3DVelocity(SOUND_VECTOR velocity);
// Where the listener looks and which way is up (default (0, 0, 1) and (0, 1, 0)).
int SetListener3DOrientation(SOUND_VECTOR front, SOUND_VECTOR top);

// ---- Soft sounds --------------------------------------------------------------
// A soft sound is PCM in memory (1 or 2 channels, 8 or 16 bits, 1000 to
// 192000 Hz) read and written one sample (frame) at a time: 16-bit values
// -32768..32767, 8-bit values 0..255 (128 silence); channel2 of a mono sound
// reads as channel1 and is ignored when written. A soft-sound player (a
// handle of the same kind) plays the samples queued to it, in order, about
// half a second after they were queued, and silence while nothing is queued.
// DeleteSoftSound deletes both kinds.

// A soft sound of sampleCount silent samples; a handle or -1.
int MakeSoftSound(int channels, int bitsPerSample, int samplesPerSec, int sampleCount);
// A soft sound holding a sound file's samples (any format LoadSoundToHandle reads).
int LoadSoftSound(const char* fileName);
int DeleteSoftSound(int softSound);
// The number of samples; -1 for a bad handle.
int GetSoftSoundSampleCount(int softSound);
int GetSoftSoundFormat(int softSound, int* channels, int* bitsPerSample, int* samplesPerSec);
// One sample at sampleIndex (0 up); -1 for a bad handle or an index out of range.
int ReadSoftSoundData(int softSound, int sampleIndex, int* channel1, int* channel2);
int WriteSoftSoundData(int softSound, int sampleIndex, int channel1, int channel2);
// A sound handle that plays a copy of the soft sound.
int LoadSoundFromSoftSound(int softSound, int bufferCount = 3);
int MakeSoftSoundPlayer(int channels, int bitsPerSample, int samplesPerSec);
int AddOneSampleToSoftSoundPlayer(int player, int channel1, int channel2);
// Queues all of a soft sound of the player's format.
int AddSoftSoundToPlayer(int player, int softSound);
int StartSoftSoundPlayer(int player);
// Stops; what is still queued stays queued.
int StopSoftSoundPlayer(int player);
int IsSoftSoundPlayerPlaying(int player);
// Samples queued and not yet handed to the device.
int GetSoftSoundPlayerQueuedSamples(int player);
// Stops and drops what is queued.
int ResetSoftSoundPlayer(int player);

// ---- MIDI music -----------------------------------------------------------------
// Standard MIDI files (format 0, 1 or 2), played through DirectMusic or,
// where it cannot read the file, the system's MIDI sequencer. playType as
// for sounds (PLAYMODE_REPEAT loops).

// A music handle for a MIDI file, or -1.
int LoadMusicToHandle(const char* fileName);
int PlayMusicHandle(int music, int playType);
int StopMusicHandle(int music);
// 1 playing, 0 not, -1 error.
int IsMusicPlaying(int music);
int DeleteMusicHandle(int music);

// ---- Movies -----------------------------------------------------------------

// LoadImageToGraph opens a file that no image loader reads as a movie (Ogg
// Theora, or what the system's media framework plays): the graph has the
// movie's frame size and shows its first frame. These calls play it through
// its graph; the graph shows the current frame whenever it is drawn. Times
// are in milliseconds. -1 for a graph that shows no movie.
int PlayMovieGraph(int graph, int loop);
int PauseMovieGraph(int graph);
// Pauses and goes back to the start.
int StopMovieGraph(int graph);
int SeekMovieGraph(int graph, int milliseconds);
int TellMovieGraph(int graph);
int GetMovieGraphLength(int graph);
// 1 playing, 0 paused or stopped.
int IsMovieGraphPlaying(int graph);
// 1/100 dB, 0 (full) to -10000 (silent).
int SetMovieGraphVolume(int graph, int volume);

} // namespace Zorvik

// ---- Caller places (optional) ---------------------------------------------
//
// Define ZORVIK_TRACK_CALLER before including this header and every call
// that makes handles records the __FILE__ and __LINE__ of the program's call;
// the first such call also turns on EndLibrary's list of the handles still
// live (SetLiveHandleReport(1)). The
// calls keep their names and arguments (Zorvik::LoadImageToGraph(...) and,
// after a using-declaration, LoadImageToGraph(...)); only taking the address
// of one of them needs the switch off in that file.
#ifdef ZORVIK_TRACK_CALLER
namespace Zorvik {
#define ZORVIK_CALLER_PLACE_CALL(name)                                                            \
    struct name##_AtCaller {                                                                   \
        const char* file;                                                                      \
        int line;                                                                              \
        template <class... Args>                                                               \
        auto operator()(Args&&... args) const -> decltype(name(static_cast<Args&&>(args)...)) \
        {                                                                                      \
            SetHandleCallerPlace(file, line);                                                  \
            auto result = name(static_cast<Args&&>(args)...);                                  \
            SetHandleCallerPlace(nullptr, 0);                                                  \
            return result;                                                                     \
        }                                                                                      \
    };
ZORVIK_CALLER_PLACE_CALL(OpenFileForRead)
ZORVIK_CALLER_PLACE_CALL(OpenMemoryForRead)
ZORVIK_CALLER_PLACE_CALL(FindFileFirst)
ZORVIK_CALLER_PLACE_CALL(MakeSoftImage)
ZORVIK_CALLER_PLACE_CALL(MakeXRGB8SoftImage)
ZORVIK_CALLER_PLACE_CALL(MakePaletteSoftImage)
ZORVIK_CALLER_PLACE_CALL(LoadSoftImage)
ZORVIK_CALLER_PLACE_CALL(LoadSoftImageFromMemory)
ZORVIK_CALLER_PLACE_CALL(MakeMask)
ZORVIK_CALLER_PLACE_CALL(LoadImageToGraph)
ZORVIK_CALLER_PLACE_CALL(CreateGraphFromMem)
ZORVIK_CALLER_PLACE_CALL(CreateGraphFromSoftImage)
ZORVIK_CALLER_PLACE_CALL(DeriveGraph)
ZORVIK_CALLER_PLACE_CALL(MakeShadowMap)
ZORVIK_CALLER_PLACE_CALL(CreateFontToHandle)
ZORVIK_CALLER_PLACE_CALL(MakeKeyInput)
ZORVIK_CALLER_PLACE_CALL(ConnectNetWork)
ZORVIK_CALLER_PLACE_CALL(ConnectNetWorkToAddress)
ZORVIK_CALLER_PLACE_CALL(ListenNetWork)
ZORVIK_CALLER_PLACE_CALL(LoadSoundToHandle)
ZORVIK_CALLER_PLACE_CALL(MakeSoftSound)
ZORVIK_CALLER_PLACE_CALL(LoadSoftSound)
ZORVIK_CALLER_PLACE_CALL(LoadSoundFromSoftSound)
ZORVIK_CALLER_PLACE_CALL(MakeSoftSoundPlayer)
ZORVIK_CALLER_PLACE_CALL(LoadMusicToHandle)
#undef ZORVIK_CALLER_PLACE_CALL
} // namespace Zorvik
#define OpenFileForRead OpenFileForRead_AtCaller{__FILE__, __LINE__}
#define OpenMemoryForRead OpenMemoryForRead_AtCaller{__FILE__, __LINE__}
#define FindFileFirst FindFileFirst_AtCaller{__FILE__, __LINE__}
#define MakeSoftImage MakeSoftImage_AtCaller{__FILE__, __LINE__}
#define MakeXRGB8SoftImage MakeXRGB8SoftImage_AtCaller{__FILE__, __LINE__}
#define MakePaletteSoftImage MakePaletteSoftImage_AtCaller{__FILE__, __LINE__}
#define LoadSoftImage LoadSoftImage_AtCaller{__FILE__, __LINE__}
#define LoadSoftImageFromMemory LoadSoftImageFromMemory_AtCaller{__FILE__, __LINE__}
#define MakeMask MakeMask_AtCaller{__FILE__, __LINE__}
#define LoadImageToGraph LoadImageToGraph_AtCaller{__FILE__, __LINE__}
#define CreateGraphFromMem CreateGraphFromMem_AtCaller{__FILE__, __LINE__}
#define CreateGraphFromSoftImage CreateGraphFromSoftImage_AtCaller{__FILE__, __LINE__}
#define DeriveGraph DeriveGraph_AtCaller{__FILE__, __LINE__}
#define MakeShadowMap MakeShadowMap_AtCaller{__FILE__, __LINE__}
#define CreateFontToHandle CreateFontToHandle_AtCaller{__FILE__, __LINE__}
#define MakeKeyInput MakeKeyInput_AtCaller{__FILE__, __LINE__}
#define ConnectNetWork ConnectNetWork_AtCaller{__FILE__, __LINE__}
#define ConnectNetWorkToAddress ConnectNetWorkToAddress_AtCaller{__FILE__, __LINE__}
#define ListenNetWork ListenNetWork_AtCaller{__FILE__, __LINE__}
#define LoadSoundToHandle LoadSoundToHandle_AtCaller{__FILE__, __LINE__}
#define MakeSoftSound MakeSoftSound_AtCaller{__FILE__, __LINE__}
#define LoadSoftSound LoadSoftSound_AtCaller{__FILE__, __LINE__}
#define LoadSoundFromSoftSound LoadSoundFromSoftSound_AtCaller{__FILE__, __LINE__}
#define MakeSoftSoundPlayer MakeSoftSoundPlayer_AtCaller{__FILE__, __LINE__}
#define LoadMusicToHandle LoadMusicToHandle_AtCaller{__FILE__, __LINE__}
#endif // ZORVIK_TRACK_CALLER

#endif // ZORVIK_H
