# Cross toolchain: 64-bit Windows (x64) with MinGW-w64 on Debian.
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(ZORVIK_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-w64.cmake)
