# Cross build of the Windows program (pelk.exe) with Debian's MinGW-w64
# toolchain, GCC's posix thread model. The libraries come from the prefix
# that scripts/provision-mingw fills (build/mingw-deps/prefix); tests run
# under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(PELK_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${PELK_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PELK_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${PELK_MINGW_TRIPLE}-windres)

# Libraries, headers and CMake packages only from the MinGW sysroot and the
# cross-built prefix, never from the host; programs from the host.
set(PELK_MINGW_PREFIX "${CMAKE_CURRENT_LIST_DIR}/../../build/mingw-deps/prefix")
cmake_path(NORMAL_PATH PELK_MINGW_PREFIX)
set(CMAKE_FIND_ROOT_PATH /usr/${PELK_MINGW_TRIPLE} "${PELK_MINGW_PREFIX}")
if(DEFINED CMAKE_PREFIX_PATH)
  list(APPEND CMAKE_FIND_ROOT_PATH ${CMAKE_PREFIX_PATH})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run under Wine, through tests/support/wine_run.py, which runs
# a program again when Wine failed to start it. Wine's crash debugger would
# turn a crash into exit status 0, and the .NET and HTML engines are never
# needed: disable all three so that a crashing test fails.
find_program(PELK_WINE NAMES wine wine64)
find_program(PELK_PYTHON NAMES python3)
if(PELK_WINE AND PELK_PYTHON)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      /usr/bin/env "WINEDLLOVERRIDES=winedbg.exe,mscoree,mshtml=d" "WINEDEBUG=-all" "${PELK_PYTHON}"
      "${CMAKE_CURRENT_LIST_DIR}/../../tests/support/wine_run.py" "${PELK_WINE}")
endif()
