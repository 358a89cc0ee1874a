# THIRD-PARTY-NOTICES beside the self-contained program (pelk.exe, and the
# Linux build with PELK_STATIC), collected by scripts/collect-notices from
# the program's link map: every library whose code the link put into the
# program gets its section, and only those. Libraries built from Debian's
# source packages (scripts/provision-mingw, scripts/provision-static) take
# their texts from that source, found in the `src` folder beside their prefix.

# The link map names every archive member and object file of the program.
set(PELK_LINK_MAP "${CMAKE_BINARY_DIR}/pelk.map")
target_link_options(pelk PRIVATE "LINKER:-Map=${PELK_LINK_MAP}")

set(pelk_debian_sources "")
if(CMAKE_PREFIX_PATH)
  list(GET CMAKE_PREFIX_PATH 0 pelk_deps_prefix)
  get_filename_component(pelk_debian_sources "${pelk_deps_prefix}/../src" ABSOLUTE)
endif()
set(PELK_DEBIAN_SOURCES "${pelk_debian_sources}" CACHE PATH
  "Folder of the Debian source packages that the libraries in CMAKE_PREFIX_PATH were built from")

# Header-only libraries leave no archive in the map: CLI11 is compiled in
# where the program's code links its target. The Windows build uses a copy of
# the same headers (scripts/provision-mingw); its text is the Debian package's.
set(pelk_notices_headers "")
get_target_property(pelk_lib_links pelk_lib LINK_LIBRARIES)
if("CLI11::CLI11" IN_LIST pelk_lib_links)
  find_file(pelk_cli11_header CLI/CLI.hpp PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  list(APPEND pelk_notices_headers --header "CLI11=${pelk_cli11_header}")
endif()

if(WIN32)
  set(pelk_notices_program "pelk ${PROJECT_VERSION} for Windows (x86_64)")
else()
  set(pelk_notices_program "pelk ${PROJECT_VERSION} for Linux (x86_64)")
endif()

find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_custom_command(OUTPUT "${CMAKE_BINARY_DIR}/THIRD-PARTY-NOTICES"
  COMMAND "${Python3_EXECUTABLE}" "${PROJECT_SOURCE_DIR}/scripts/collect-notices"
    "${CMAKE_BINARY_DIR}/THIRD-PARTY-NOTICES" --program "${pelk_notices_program}"
    --version "${PROJECT_VERSION}"
    --map "${PELK_LINK_MAP}" --build "${CMAKE_BINARY_DIR}" --sources "${PELK_DEBIAN_SOURCES}"
    --source-tree "${PROJECT_SOURCE_DIR}" ${pelk_notices_headers}
  DEPENDS "${PROJECT_SOURCE_DIR}/scripts/collect-notices" pelk
  COMMENT "Collecting THIRD-PARTY-NOTICES from the link map"
  VERBATIM)
add_custom_target(pelk_notices ALL DEPENDS "${CMAKE_BINARY_DIR}/THIRD-PARTY-NOTICES")
