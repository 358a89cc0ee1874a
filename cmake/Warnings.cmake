# Warnings for the project's own code only; third-party headers are included
# as system headers.
#
# Under CI (CI=true in the environment, which .ci/run sets) they are errors in
# every build, whichever script or stage configures it: this is the one place
# of that rule. Elsewhere CMAKE_COMPILE_WARNING_AS_ERROR decides (off unless
# given).
if("$ENV{CI}" STREQUAL "true")
  set(CMAKE_COMPILE_WARNING_AS_ERROR ON)
endif()
add_library(pelk_warnings INTERFACE)
target_compile_options(pelk_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align -Wunused
  -Woverloaded-virtual -Wconversion -Wsign-conversion
  -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough
  -Wold-style-cast -Wnull-dereference -Wextra-semi)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(pelk_warnings INTERFACE
    -Wlogical-op -Wduplicated-cond -Wduplicated-branches -Wuseless-cast)
endif()

# pelk_gcc_false_positive(WARNING FILE...): turns -WWARNING off for these
# files only, in the targets of the calling directory. For GCC 12's
# middle-end warnings that misfire on libstdc++ code inlined at -O2 and
# above, such as -Wrestrict in std::string's insert and replace (a GCC 12
# regression): the warning stays on for every other file, so a new hit shows.
function(pelk_gcc_false_positive warning)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set_property(SOURCE ${ARGN} APPEND PROPERTY COMPILE_OPTIONS "-Wno-${warning}")
  endif()
endfunction()
