# Warnings for the project's own code only; third-party headers are included as system headers.
add_library(pelk_warnings INTERFACE)
target_compile_options(pelk_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align -Wunused
  -Woverloaded-virtual -Wconversion -Wsign-conversion
  -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough)
# GCC 12's middle-end warnings misfire on inlined library code (libstdc++'s
# string append, CLI11's option setters) at -O2; they stay off.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(pelk_warnings INTERFACE -Wno-restrict -Wno-stringop-overflow -Wno-array-bounds)
endif()
if(PELK_WERROR)
  target_compile_options(pelk_warnings INTERFACE -Werror)
endif()
