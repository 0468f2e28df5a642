# Builds the .deb from a build tree into a scratch folder and runs lintian on
# it; any error or warning fails.
#
#   cmake -DBINARY_DIR=<build tree> -DCPACK=<cpack> -DLINTIAN=<lintian> -P lintian-check.cmake
set(work "${BINARY_DIR}/lintian-check")
file(REMOVE_RECURSE "${work}")
execute_process(
  COMMAND "${CPACK}" -G DEB -B "${work}" --config "${BINARY_DIR}/CPackConfig.cmake"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cpack failed:\n${out}")
endif()
file(GLOB debs "${work}/*.deb")
list(LENGTH debs count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "cpack made ${count} packages instead of one:\n${out}")
endif()
execute_process(
  COMMAND "${LINTIAN}" --fail-on error,warning ${debs}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
message("${out}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "lintian reports errors or warnings on ${debs}")
endif()
file(REMOVE_RECURSE "${work}")
