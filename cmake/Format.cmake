# `format` rewrites pelk's C++ files with clang-format 14 and .clang-format;
# `check_format` only reports deviations and fails on one. Both run
# scripts/format, which CI runs directly.
add_custom_target(format
  COMMAND "${PROJECT_SOURCE_DIR}/scripts/format"
  WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
  USES_TERMINAL VERBATIM)
add_custom_target(check_format
  COMMAND "${PROJECT_SOURCE_DIR}/scripts/format" --check
  WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
  USES_TERMINAL VERBATIM)
