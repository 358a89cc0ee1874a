# Third-party libraries, all from Debian's packages (or, for the Windows
# build, cross-built from Debian's source packages into CMAKE_PREFIX_PATH).
find_package(Threads REQUIRED)
find_package(CLI11 CONFIG REQUIRED)

# RE2: Debian's libre2-dev ships only pkg-config data, the cross-built one a
# CMake package. Try the package first.
find_package(re2 CONFIG QUIET)
if(TARGET re2::re2)
  add_library(pelk::re2 ALIAS re2::re2)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
  # The archive where there is one: loading and binding libre2.so costs
  # every run of the program about as much as all `pelk hook` does itself.
  find_library(PELK_RE2_ARCHIVE NAMES libre2.a HINTS ${RE2_LIBRARY_DIRS})
  if(PELK_RE2_ARCHIVE)
    add_library(pelk_re2_archive STATIC IMPORTED)
    set_target_properties(pelk_re2_archive PROPERTIES
      IMPORTED_LOCATION "${PELK_RE2_ARCHIVE}"
      INTERFACE_LINK_LIBRARIES Threads::Threads)
    if(RE2_INCLUDE_DIRS)
      set_target_properties(pelk_re2_archive PROPERTIES
        INTERFACE_INCLUDE_DIRECTORIES "${RE2_INCLUDE_DIRS}")
    endif()
    add_library(pelk::re2 ALIAS pelk_re2_archive)
  else()
    add_library(pelk::re2 ALIAS PkgConfig::RE2)
  endif()
endif()

# liburing (Linux): search reads its files ahead through an io_uring of each
# reading thread. Its archive where there is one, like RE2's. Without it (or
# with PELK_URING=OFF) every file is read by plain calls.
option(PELK_URING "Read search's files through io_uring where liburing is installed (Linux)" ON)
if(PELK_URING AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
  find_path(PELK_URING_INCLUDE liburing.h)
  find_library(PELK_URING_LIBRARY NAMES liburing.a uring)
  if(PELK_URING_INCLUDE AND PELK_URING_LIBRARY)
    message(STATUS "liburing: ${PELK_URING_LIBRARY}")
  else()
    message(STATUS "liburing: not found, files are read by plain calls")
  endif()
endif()

if(PELK_BUILD_TESTS)
  find_package(GTest CONFIG REQUIRED)
endif()

# A self-contained program needs every library as an archive.
if(PELK_STATIC AND NOT WIN32)
  if(TARGET PkgConfig::RE2 AND NOT PELK_RE2_ARCHIVE)
    message(FATAL_ERROR "PELK_STATIC needs RE2's archive (libre2.a)")
  endif()
endif()
