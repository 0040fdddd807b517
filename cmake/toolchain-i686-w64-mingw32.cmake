# Cross toolchain: 32-bit Windows with MinGW-w64 on Debian.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(ZORVIK_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-w64.cmake)
