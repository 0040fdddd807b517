// ZrFontPosix: what the host's font engine lets the host tests script.
#ifndef ZR_FONT_POSIX_H
#define ZR_FONT_POSIX_H

namespace Zorvik {

// The full names the engine enumerates for every face and character set, in
// this order (a machine with many fonts of one family); the array must live
// while it is used. count 0: the face asked for is its only name again.
void SetHostFontNames(const char* const* names, int count);

} // namespace Zorvik

#endif
