// ZrFolderNames: answers "is this name surely not in that folder" from a
// listing of the folder read once and trusted while the folder's last-write
// time stays as it was, so that names the library looks for and usually does
// not find (archives standing for folders, "_a" companions) cost no open:
// under Wine a missing name makes every open scan its whole folder.
//
// Depends on the platform binding (folder stamps and listings, ZrFilePlatform)
// and ZrMemory. The listings are asked for inside the archive manager's lock,
// which guards them; scopes belong to the calling thread.
#ifndef ZR_FOLDER_NAMES_H
#define ZR_FOLDER_NAMES_H

namespace Zorvik {

// 1 when the folder (an absolute path in the library's strings) surely holds
// no entry of that name, ASCII case ignored as the platform's opens ignore it;
// 0 when it may (also whenever the answer is not certain: a folder changed
// in the last seconds, a name outside plain ASCII or one the platform opens
// without an entry, such as a device).
int IsNameSurelyAbsent(const char* folder, const char* name);

// Frees every listing (archive manager end).
void ForgetFolderNames();

// Inside a scope a folder whose time was read once is not read again: one
// load's file and its companion share their folders' checks. Returns the
// previous scope for LeaveFolderCheckScope.
unsigned EnterFolderCheckScope();
void LeaveFolderCheckScope(unsigned previous);

} // namespace Zorvik

#endif
