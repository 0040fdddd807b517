// ZrFilePlatform: what a platform binding supplies to the file and archive
// layers (ZrFile, ZrArchive_): the direct file-access set, temporary files,
// the current directory and local dates. Windows/ZrFileWin.cpp implements it
// with Win32 files, Posix/ZrFilePosix.cpp with POSIX files for the host.
#ifndef ZR_FILE_PLATFORM_H
#define ZR_FILE_PLATFORM_H

#include "ZrFile.h"

#include <stddef.h>
#include <stdint.h>

namespace Zorvik {

// ---- Direct file access ------------------------------------------------------

// The platform's own files, without archives; ZrFileDirect keeps the positions.
const FileAccessFuncs* GetDirectFileAccessFuncs();

// ---- Temporary files -------------------------------------------------------

// The file behind the public CreateTempFile (defined in ZrFile.cpp): a new
// empty file in the user's temporary folder, opened for writing (on the
// host binding a C stream), or null; nameOut receives its full path.
void* PlatformCreateTempFile(char* nameOut);
// Writes to / closes a file from CreateTempFile. 0 or -1.
int WriteTempFile(void* file, const void* data, size_t size);
int CloseTempFile(void* file);

// ---- Services of the file and archive layers --------------------------------

// The process's current directory as the platform reports it (on the host:
// a virtual drive "Z:" before a backslash path). 0 or -1.
int GetPlatformCurrentDir(char* buffer, size_t size);
int SetPlatformCurrentDir(const char* path);
// A Win32 FILETIME (100 ns units since 1601, UTC) as a local date.
void FileTimeToLocalDate(uint64_t fileTime, LOCALDATE* out);

// ---- Folder listings (ZrFolderNames) ------------------------------------------

// A folder's last-write time and the time now, both as file times. -1 when
// the path is not a plain folder (missing, a file, a link whose own time does
// not follow its target's entries) or the binding keeps no listings.
int GetPlatformFolderStamp(const char* folder, uint64_t* stamp, uint64_t* now);
// Calls add for every entry of the folder, with whether the name is plain
// ASCII (other names are passed as null). 0, or -1 when it cannot be read.
int ListPlatformFolder(const char* folder, void (*add)(void* context, const char* name, int plainAscii),
                       void* context);
// The absolute form of path as the platform's opens resolve it, as its folder
// and its last component. -1 when it has no such form or does not fit.
int SplitPlatformFullPath(const char* path, char* folder, size_t folderSize, char* name, size_t nameSize);

} // namespace Zorvik

#endif
