# Cross toolchain body shared by the 32-bit and 64-bit Windows toolchain files,
# which set ZORVIK_MINGW_TRIPLE and CMAKE_SYSTEM_PROCESSOR and include this.
# Shared by the library build and the third-party builds, so it stays generic:
# link flags such as -static belong to the projects, not here.
set(CMAKE_SYSTEM_NAME Windows)

# The -posix variants: the win32-threads ones lack std::thread and std::mutex.
set(CMAKE_C_COMPILER   ${ZORVIK_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZORVIK_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER  ${ZORVIK_MINGW_TRIPLE}-windres)

# Third-party prefix built by cmake/build-thirdparty.sh; read from the
# environment because try_compile projects do not see cache variables.
if(DEFINED ENV{ZORVIK_DEPS})
  set(_zorvik_deps "$ENV{ZORVIK_DEPS}")
else()
  set(_zorvik_deps "$ENV{HOME}/.cache/zorvik-deps/${ZORVIK_MINGW_TRIPLE}")
endif()
if(DEFINED ZORVIK_DEPS_DIR)
  set(_zorvik_deps "${ZORVIK_DEPS_DIR}")
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${ZORVIK_MINGW_TRIPLE} "${_zorvik_deps}")

# Host tools (nasm, pkg-config, ...) come from the build machine; libraries,
# headers and packages only from the target roots.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
