# Checks that the sources keep the repository's clang-format style. Other major
# versions of clang-format lay some constructs out differently, so only the
# pinned one judges; with another the test is skipped, saying why.
#
#   cmake -DCLANG_FORMAT=<clang-format> -DSOURCE_DIR=<source tree> -DMAJOR=<n> -P format-check.cmake
execute_process(COMMAND "${CLANG_FORMAT}" --version OUTPUT_VARIABLE version RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT version MATCHES "clang-format version ([0-9]+)")
  message(FATAL_ERROR "could not read the version of ${CLANG_FORMAT}: ${version}")
endif()
if(NOT CMAKE_MATCH_1 EQUAL MAJOR)
  message("Formatting not checked: ${CLANG_FORMAT} is clang-format ${CMAKE_MATCH_1}, "
          "the style is kept with clang-format ${MAJOR} (install clang-format-${MAJOR})")
  return()
endif()
file(GLOB_RECURSE sources
     "${SOURCE_DIR}/src/*.cpp" "${SOURCE_DIR}/src/*.h" "${SOURCE_DIR}/tests/*.cpp"
     "${SOURCE_DIR}/tests/*.h" "${SOURCE_DIR}/tools/*.cpp" "${SOURCE_DIR}/bench/*.cpp"
     "${SOURCE_DIR}/fuzz/*.cpp" "${SOURCE_DIR}/fuzz/*.h")
execute_process(COMMAND "${CLANG_FORMAT}" --dry-run -Werror ${sources} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "sources are not in the repository's style: run clang-format-${MAJOR} -i on them")
endif()
