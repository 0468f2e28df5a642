# Checks how the sources include one another:
# - the game modules (src/shell, src/game, src/render, src/text, src/music)
#   reach, directly or through other headers, only the public headers of the
#   platform layer, never an internal (…Internal.h) or testing (…Testing.h)
#   one or another the platform keeps to itself, and no header they
#   reach declares a test hook (a function with Test in its name, such as
#   SetTestTickCount, but for the device's TestCooperativeLevel);
# - the modules of the platform layer (a header with its source) include one
#   another in one direction only: no module reaches itself again.
#
#   cmake -DSOURCE_DIR=<source tree> -P include-check.cmake
cmake_minimum_required(VERSION 3.22)
set(game_dirs shell game render text music)
# The platform headers the game modules may see: the operations they call
# and the types those take.
set(public_headers pfArrays.h pfD3D8.h pfD3DX8.h pfDirectMusic.h pfDirectX8.h pfErrors.h
    pfKeyboard.h pfMessageBox.h pfMidiFile.h pfRenderTypes.h pfResult.h pfSettings.h pfSystem.h
    pfTape.h pfTick.h pfWindow.h)
file(GLOB all_files "${SOURCE_DIR}/src/*/*.h" "${SOURCE_DIR}/src/*/*.cpp")

# The quoted includes of a file that name a file under src/, as full paths.
function(local_includes file out)
  file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  set(found)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" name "${line}")
    file(GLOB match "${SOURCE_DIR}/src/*/${name}")
    list(APPEND found ${match})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

set(failures)

# Every header the game modules reach, walked breadth first.
set(queue)
foreach(dir IN LISTS game_dirs)
  file(GLOB files "${SOURCE_DIR}/src/${dir}/*.h" "${SOURCE_DIR}/src/${dir}/*.cpp")
  list(APPEND queue ${files})
endforeach()
set(seen ${queue})
while(queue)
  list(POP_FRONT queue file)
  local_includes("${file}" included)
  foreach(header IN LISTS included)
    if(NOT header IN_LIST seen)
      list(APPEND seen "${header}")
      list(APPEND queue "${header}")
      get_filename_component(name "${header}" NAME)
      get_filename_component(dir "${header}" DIRECTORY)
      if(dir STREQUAL "${SOURCE_DIR}/src/platform" AND NOT name IN_LIST public_headers)
        file(RELATIVE_PATH from "${SOURCE_DIR}" "${file}")
        list(APPEND failures "a game module reaches ${name}, not a public platform header "
                             "(included by ${from})")
      endif()
    endif()
  endforeach()
endwhile()
foreach(file IN LISTS seen)
  get_filename_component(name "${file}" NAME)
  if(name MATCHES "\\.h$")
    file(STRINGS "${file}" hooks REGEX "(^|[^A-Za-z0-9_])[A-Za-z0-9_]*Test([A-Z][A-Za-z0-9_]*)?[ \t]*\\(")
    foreach(hook IN LISTS hooks)
      string(REGEX MATCH "[A-Za-z0-9_]*Test([A-Z][A-Za-z0-9_]*)?[ \t]*\\(" hook "${hook}")
      string(REGEX REPLACE "[ \t]*\\($" "" hook "${hook}")
      if(hook AND NOT hook STREQUAL "TestCooperativeLevel") # the device's own operation
        list(APPEND failures "${name}, which a game module reaches, declares a test hook: ${hook}")
      endif()
    endforeach()
  endif()
endforeach()

# The platform modules' include graph: a module is the header and source of
# one name, with its internal and testing headers. Modules that include none
# of those left, or that none of those left includes, are taken away until no
# more can be; what remains lies on a circle.
function(module_of file out)
  get_filename_component(name "${file}" NAME_WE)
  string(REGEX REPLACE "(Internal|Testing)$" "" name "${name}")
  set(${out} ${name} PARENT_SCOPE)
endfunction()
file(GLOB platform_files "${SOURCE_DIR}/src/platform/*.h" "${SOURCE_DIR}/src/platform/*.cpp")
set(modules)
foreach(file IN LISTS platform_files)
  module_of("${file}" module)
  list(APPEND modules ${module})
  local_includes("${file}" included)
  foreach(header IN LISTS included)
    module_of("${header}" target)
    get_filename_component(dir "${header}" DIRECTORY)
    if(dir STREQUAL "${SOURCE_DIR}/src/platform" AND NOT target STREQUAL module)
      list(APPEND edges_${module} ${target})
      list(APPEND users_${target} ${module})
    endif()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES modules)
function(any_left names out)
  set(${out} FALSE PARENT_SCOPE)
  foreach(name IN LISTS names)
    if(name IN_LIST modules)
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()
set(removed TRUE)
while(removed)
  set(removed FALSE)
  foreach(module IN LISTS modules)
    any_left("${edges_${module}}" includes_some)
    any_left("${users_${module}}" included_by_some)
    if(NOT includes_some OR NOT included_by_some)
      list(REMOVE_ITEM modules ${module})
      set(removed TRUE)
    endif()
  endforeach()
endwhile()
foreach(module IN LISTS modules)
  set(circle)
  foreach(target IN LISTS edges_${module})
    if(target IN_LIST modules)
      list(APPEND circle ${target})
    endif()
  endforeach()
  list(JOIN circle ", " circle)
  list(APPEND failures "platform module ${module} is on an include circle (it includes ${circle})")
endforeach()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "include layering broken:\n  ${text}")
endif()
