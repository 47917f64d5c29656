# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (posix threads).
# ORVI_WINDOWS_PREFIX (environment or cache) names the prefix that scripts/windows-deps fills.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_SYSTEM_VERSION 10.0)

set(_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_mingw}-windres)
set(CMAKE_AR ${_mingw}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${_mingw}-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT ORVI_WINDOWS_PREFIX AND DEFINED ENV{ORVI_WINDOWS_PREFIX})
  set(ORVI_WINDOWS_PREFIX "$ENV{ORVI_WINDOWS_PREFIX}")
endif()
set(CMAKE_FIND_ROOT_PATH /usr/${_mingw} ${ORVI_WINDOWS_PREFIX})
list(APPEND CMAKE_PREFIX_PATH ${ORVI_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs built here run under Wine (tests, try_run).
find_program(_orvi_wine NAMES wine64 wine PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT _orvi_wine)
  find_program(_orvi_wine NAMES wine)
endif()
if(_orvi_wine)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${_orvi_wine})
endif()

# pkg-config looks only into the prefix.
set(ENV{PKG_CONFIG_LIBDIR} "${ORVI_WINDOWS_PREFIX}/lib/pkgconfig:${ORVI_WINDOWS_PREFIX}/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
