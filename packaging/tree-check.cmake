# Installs a build tree into a scratch prefix with spaces in its name and has
# appstreamcli check the installed tree: the metainfo, the desktop entry it
# names and the icon that entry names must all be there and agree.
#
#   cmake -DBINARY_DIR=<build tree> -DAPPSTREAMCLI=<appstreamcli> -P tree-check.cmake
set(prefix "${BINARY_DIR}/tree check/prefix with spaces")
file(REMOVE_RECURSE "${BINARY_DIR}/tree check")
execute_process(
  COMMAND "${CMAKE_COMMAND}" --install "${BINARY_DIR}" --prefix "${prefix}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install failed:\n${out}")
endif()
execute_process(
  COMMAND "${APPSTREAMCLI}" validate-tree --no-net --pedantic "${prefix}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
message("${out}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "appstreamcli finds faults in the installed tree")
endif()
file(REMOVE_RECURSE "${BINARY_DIR}/tree check")
