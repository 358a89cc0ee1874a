# THIRD-PARTY-NOTICES beside the self-contained program (pelk.exe, and the
# Linux build with PELK_STATIC): the copyright files of the Debian packages
# whose code is linked into it, collected by scripts/collect-notices when the
# program is built. Libraries built from Debian's source packages
# (scripts/provision-mingw) take the copyright of that source, found in the
# `src` folder beside their prefix.
set(pelk_debian_sources "")
if(CMAKE_PREFIX_PATH)
  list(GET CMAKE_PREFIX_PATH 0 pelk_deps_prefix)
  get_filename_component(pelk_debian_sources "${pelk_deps_prefix}/../src" ABSOLUTE)
endif()
set(PELK_DEBIAN_SOURCES "${pelk_debian_sources}" CACHE PATH
  "Folder of the Debian source packages that the libraries in CMAKE_PREFIX_PATH were built from")

# The runtime libraries of the compiler in use, found as the compiler finds them.
function(pelk_compiler_file out name)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${name}
    OUTPUT_VARIABLE file OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(${out} "${file}" PARENT_SCOPE)
endfunction()
pelk_compiler_file(pelk_libstdcxx libstdc++.a)
# The Windows build uses a copy of the same headers (scripts/provision-mingw).
find_file(pelk_cli11_header CLI/CLI.hpp PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)

if(WIN32)
  pelk_compiler_file(pelk_mingw_crt libmsvcrt.a)
  set(pelk_notices_program "pelk ${PROJECT_VERSION} for Windows (x86_64)")
  set(pelk_notices
    "RE2=source:${PELK_DEBIAN_SOURCES}:libre2-dev"
    "CLI11=file:${pelk_cli11_header}"
    "GCC runtime libraries (libstdc++, libgcc)=file:${pelk_libstdcxx}"
    "MinGW-w64 runtime (C runtime, winpthreads)=file:${pelk_mingw_crt}")
else()
  pelk_compiler_file(pelk_libc libc.a)
  set(pelk_notices_program "pelk ${PROJECT_VERSION} for Linux (x86_64)")
  set(pelk_notices
    "RE2=file:${PELK_RE2_ARCHIVE}"
    "CLI11=file:${pelk_cli11_header}"
    "GCC runtime libraries (libstdc++, libgcc)=file:${pelk_libstdcxx}"
    "GNU C Library=file:${pelk_libc}")
endif()

add_custom_command(OUTPUT "${CMAKE_BINARY_DIR}/THIRD-PARTY-NOTICES"
  COMMAND "${PROJECT_SOURCE_DIR}/scripts/collect-notices" "${CMAKE_BINARY_DIR}/THIRD-PARTY-NOTICES"
    "${pelk_notices_program}" ${pelk_notices}
  DEPENDS "${PROJECT_SOURCE_DIR}/scripts/collect-notices"
  COMMENT "Collecting THIRD-PARTY-NOTICES"
  VERBATIM)
add_custom_target(pelk_notices ALL DEPENDS "${CMAKE_BINARY_DIR}/THIRD-PARTY-NOTICES")
