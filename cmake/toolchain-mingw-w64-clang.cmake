# Clang body of the Windows toolchain files: the GCC body with clang as the
# compiler. Clang does not find Debian's MinGW GCC folder (named
# VERSION-posix) by itself, so the C++ headers and the runtime libraries are
# named here.
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-w64.cmake)

set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${ZORVIK_MINGW_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${ZORVIK_MINGW_TRIPLE})

file(GLOB _zorvik_gcc_dirs LIST_DIRECTORIES true /usr/lib/gcc/${ZORVIK_MINGW_TRIPLE}/*-posix)
list(SORT _zorvik_gcc_dirs)
list(GET _zorvik_gcc_dirs -1 _zorvik_gcc)
set(_zorvik_cxx ${_zorvik_gcc}/include/c++)
set(CMAKE_C_FLAGS_INIT "--sysroot=/usr/${ZORVIK_MINGW_TRIPLE}")
set(CMAKE_CXX_FLAGS_INIT "--sysroot=/usr/${ZORVIK_MINGW_TRIPLE} -isystem ${_zorvik_cxx} -isystem ${_zorvik_cxx}/${ZORVIK_MINGW_TRIPLE} -isystem ${_zorvik_cxx}/backward")
# -pthread: libgcc's thread-local emulation needs winpthread, as with GCC's posix variant.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-L${_zorvik_gcc} -pthread")
