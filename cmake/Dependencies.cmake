# Third-party libraries, all from Debian's packages (or, for the Windows
# build, cross-built from Debian's source packages into CMAKE_PREFIX_PATH).
find_package(Threads REQUIRED)
find_package(CLI11 CONFIG REQUIRED)
find_package(TBB CONFIG REQUIRED)

# RE2: Debian's libre2-dev ships only pkg-config data, the cross-built one a
# CMake package. Try the package first.
find_package(re2 CONFIG QUIET)
if(TARGET re2::re2)
  add_library(pelk::re2 ALIAS re2::re2)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
  add_library(pelk::re2 ALIAS PkgConfig::RE2)
endif()

if(PELK_BUILD_TESTS)
  find_package(GTest CONFIG REQUIRED)
endif()
