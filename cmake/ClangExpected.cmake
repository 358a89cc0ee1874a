# std::expected with clang and Debian's libstdc++ 12: the library offers
# <expected> only when the compiler announces the C++20 concepts of P0848
# (__cpp_concepts >= 202002L), which clang implements from 16 on but announces
# only from 19 on. For those versions the announcement is made here, for every
# target of the build: pelk, its tests, the compile-fail cases, the benchmarks
# and the fuzz targets.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND
   CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 16 AND
   CMAKE_CXX_COMPILER_VERSION VERSION_LESS 19)
  add_compile_options(-U__cpp_concepts -D__cpp_concepts=202002L)
endif()
