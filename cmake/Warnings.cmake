# Warnings for the project's own code only; third-party headers are included as system headers.
add_library(pelk_warnings INTERFACE)
target_compile_options(pelk_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align -Wunused
  -Woverloaded-virtual -Wconversion -Wsign-conversion -Wnull-dereference
  -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough)
if(PELK_WERROR)
  target_compile_options(pelk_warnings INTERFACE -Werror)
endif()
