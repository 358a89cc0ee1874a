# PELK_SANITIZE: a comma-separated list passed to -fsanitize= (for example address,undefined).
set(PELK_SANITIZE "" CACHE STRING "Sanitizers to build with (-fsanitize= list)")
if(PELK_SANITIZE)
  add_compile_options(-fsanitize=${PELK_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${PELK_SANITIZE})
endif()
if(CMAKE_BUILD_TYPE STREQUAL "Debug")
  add_compile_definitions(_GLIBCXX_ASSERTIONS)
endif()
