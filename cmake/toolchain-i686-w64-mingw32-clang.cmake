# Cross toolchain: 32-bit Windows with Debian's clang on the same MinGW-w64
# headers and runtime, and GCC's libstdc++ and libgcc, as the GCC build uses.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(ZORVIK_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-w64-clang.cmake)
