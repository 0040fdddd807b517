# Third-party libraries as imported targets with the same names in both builds:
#
#   Zorvik3p::zlib  Zorvik3p::png  Zorvik3p::jpeg  Zorvik3p::tiff
#   Zorvik3p::ogg   Zorvik3p::vorbis  Zorvik3p::vorbisfile  Zorvik3p::theoradec
#
# Windows (MinGW cross) build: the static libraries that
# cmake/build-thirdparty.sh installs in ZORVIK_DEPS_DIR, plus zlib from
# Debian's libz-mingw-w64-dev. Host build: Debian's -dev packages.
#
# Include after project() from the top-level CMakeLists.txt; the targets are
# visible in that directory and below.

if(TARGET Zorvik3p::zlib)
  return()
endif()

if(WIN32)
  if(NOT DEFINED ZORVIK_MINGW_TRIPLE)
    set(ZORVIK_MINGW_TRIPLE i686-w64-mingw32)
  endif()
  if(DEFINED ENV{ZORVIK_DEPS})
    set(_zorvik3p_default "$ENV{ZORVIK_DEPS}")
  else()
    set(_zorvik3p_default "$ENV{HOME}/.cache/zorvik-deps/${ZORVIK_MINGW_TRIPLE}")
  endif()
  set(ZORVIK_DEPS_DIR "${_zorvik3p_default}" CACHE PATH
    "Prefix of the static third-party libraries built by cmake/build-thirdparty.sh")
  unset(_zorvik3p_default)

  set(_zorvik3p_sysroot "/usr/${ZORVIK_MINGW_TRIPLE}")
  set(_zorvik3p_script "${CMAKE_CURRENT_LIST_DIR}/build-thirdparty.sh")

  # zlib: the static archive by name; a plain -lz would pick libz.dll.a and
  # tie the programs to zlib1.dll.
  set(_zorvik3p_zlib "${_zorvik3p_sysroot}/lib/libz.a")
  if(NOT EXISTS "${_zorvik3p_zlib}")
    message(FATAL_ERROR
      "Zorvik3p: ${_zorvik3p_zlib} not found; install libz-mingw-w64-dev "
      "(cmake/setup-debian.sh).")
  endif()

  # name: target suffix; path: static archive; inc: include folder or "";
  # deps: the Zorvik3p targets it needs
  function(_zorvik3p_import name path inc deps)
    if(NOT EXISTS "${path}")
      message(FATAL_ERROR
        "Zorvik3p: ${path} not found (library ${name}). Build the third-party "
        "libraries with\n  sh ${_zorvik3p_script}\n"
        "(with ZORVIK_DEPS=${ZORVIK_DEPS_DIR} in the environment if that is "
        "not the default folder).")
    endif()
    add_library(Zorvik3p::${name} STATIC IMPORTED)
    set_target_properties(Zorvik3p::${name} PROPERTIES
      IMPORTED_LOCATION "${path}"
      IMPORTED_LINK_INTERFACE_LANGUAGES C)
    if(inc)
      set_target_properties(Zorvik3p::${name} PROPERTIES
        INTERFACE_INCLUDE_DIRECTORIES "${inc}")
    endif()
    if(deps)
      set_target_properties(Zorvik3p::${name} PROPERTIES
        INTERFACE_LINK_LIBRARIES "${deps}")
    endif()
  endfunction()

  set(_z3l "${ZORVIK_DEPS_DIR}/lib")
  set(_z3i "${ZORVIK_DEPS_DIR}/include")
  # zlib.h is in the compiler's own include folder: naming it again as
  # -isystem would disturb the C++ headers' #include_next order.
  _zorvik3p_import(zlib       "${_zorvik3p_zlib}"     ""       "")
  _zorvik3p_import(png        "${_z3l}/libpng16.a"      "${_z3i}" "Zorvik3p::zlib")
  _zorvik3p_import(jpeg       "${_z3l}/libjpeg.a"       "${_z3i}" "")
  _zorvik3p_import(tiff       "${_z3l}/libtiff.a"       "${_z3i}"
                   "Zorvik3p::jpeg;Zorvik3p::zlib")
  _zorvik3p_import(ogg        "${_z3l}/libogg.a"        "${_z3i}" "")
  _zorvik3p_import(vorbis     "${_z3l}/libvorbis.a"     "${_z3i}" "Zorvik3p::ogg")
  _zorvik3p_import(vorbisfile "${_z3l}/libvorbisfile.a" "${_z3i}" "Zorvik3p::vorbis")
  _zorvik3p_import(theoradec  "${_z3l}/libtheoradec.a"  "${_z3i}" "Zorvik3p::ogg")
  unset(_z3l)
  unset(_z3i)
  unset(_zorvik3p_sysroot)
  unset(_zorvik3p_zlib)
  unset(_zorvik3p_script)
else()
  find_package(ZLIB REQUIRED)
  find_package(PNG REQUIRED)
  find_package(JPEG REQUIRED)
  find_package(TIFF REQUIRED)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(ZORVIK3P_OGG REQUIRED IMPORTED_TARGET ogg)
  pkg_check_modules(ZORVIK3P_VORBIS REQUIRED IMPORTED_TARGET vorbis)
  pkg_check_modules(ZORVIK3P_VORBISFILE REQUIRED IMPORTED_TARGET vorbisfile)
  pkg_check_modules(ZORVIK3P_THEORADEC REQUIRED IMPORTED_TARGET theoradec)

  # Same dependency chains as the Windows build, so that a missing link in
  # the library's CMake shows up in both builds alike.
  function(_zorvik3p_wrap name deps)
    add_library(Zorvik3p::${name} INTERFACE IMPORTED)
    set_target_properties(Zorvik3p::${name} PROPERTIES
      INTERFACE_LINK_LIBRARIES "${deps}")
  endfunction()

  _zorvik3p_wrap(zlib       "ZLIB::ZLIB")
  _zorvik3p_wrap(png        "PNG::PNG;Zorvik3p::zlib")
  _zorvik3p_wrap(jpeg       "JPEG::JPEG")
  _zorvik3p_wrap(tiff       "TIFF::TIFF;Zorvik3p::jpeg;Zorvik3p::zlib")
  _zorvik3p_wrap(ogg        "PkgConfig::ZORVIK3P_OGG")
  _zorvik3p_wrap(vorbis     "PkgConfig::ZORVIK3P_VORBIS;Zorvik3p::ogg")
  _zorvik3p_wrap(vorbisfile "PkgConfig::ZORVIK3P_VORBISFILE;Zorvik3p::vorbis")
  _zorvik3p_wrap(theoradec  "PkgConfig::ZORVIK3P_THEORADEC;Zorvik3p::ogg")
endif()
