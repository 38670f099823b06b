# How a plug-in becomes a 32-bit Windows DLL: the exports get their decorated
# names and ordinals from a module definition file, and the library entry is
# our own, so the DLL needs no compiler run-time DLL and runs no start-up
# code; only system libraries (KERNEL32.dll, msvcrt.dll) may be imported.

# The decorated names and argument sizes come from the binary interface
# header, one row a line: {"CARule", "?CARule@@YGHHHHHHHHHHHHH@Z", 48},
file(STRINGS ${GROVE_INCLUDE_DIR}/grove/abi.h grove_win32_rows REGEX "^ *{\"CA[A-Za-z]+\", \"[^\"]+\", [0-9]+},")
set(GROVE_WIN32_EXPORTS "")
foreach(row IN LISTS grove_win32_rows)
  string(REGEX MATCH "{\"([A-Za-z]+)\", \"([^\"]+)\", ([0-9]+)}" matched "${row}")
  # Decorated export name and the callee-cleans symbol it binds.
  set(GROVE_WIN32_EXPORT_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}=${CMAKE_MATCH_1}@${CMAKE_MATCH_3}")
  list(APPEND GROVE_WIN32_EXPORTS ${CMAKE_MATCH_1})
endforeach()
if(NOT GROVE_WIN32_EXPORTS STREQUAL "CAConfig;CARule;CASetup")
  message(FATAL_ERROR "grove/abi.h: cannot read the Windows exports (found '${GROVE_WIN32_EXPORTS}')")
endif()

# The lines of a module definition file for one export set, without the
# EXPORTS header; ordinals follow the alphabetical order of the decorated names.
function(grove_win32_def_lines out_var with_config)
  set(exports CARule CASetup)
  if(with_config)
    list(APPEND exports CAConfig)
  endif()
  set(rows "")
  foreach(export IN LISTS exports)
    list(APPEND rows "${GROVE_WIN32_EXPORT_${export}}")
  endforeach()
  list(SORT rows)
  set(lines "")
  set(ordinal 1)
  foreach(row IN LISTS rows)
    string(REPLACE "=" ";" parts "${row}")
    list(GET parts 0 decorated)
    list(GET parts 1 symbol)
    list(APPEND lines "\"${decorated}\" = ${symbol} @${ordinal}")
    math(EXPR ordinal "${ordinal} + 1")
  endforeach()
  set(${out_var} "${lines}" PARENT_SCOPE)
endfunction()

# Writes the module definition file for one export set.
function(grove_win32_def_file out_var with_config)
  set(file_name exports.def)
  if(with_config)
    set(file_name exports-config.def)
  endif()
  grove_win32_def_lines(lines "${with_config}")
  list(JOIN lines "\n  " body)
  set(content "EXPORTS\n  ${body}\n")
  set(path ${CMAKE_BINARY_DIR}/win32/${file_name})
  # Rewritten only when it changes, so the plug-ins do not relink each time.
  file(WRITE ${path}.new "${content}")
  configure_file(${path}.new ${path} COPYONLY)
  set(${out_var} ${path} PARENT_SCOPE)
endfunction()

function(grove_win32_plugin_link target with_config)
  grove_win32_def_file(def_file "${with_config}")
  target_sources(${target} PRIVATE ${GROVE_FRAME_DIR}/dll_entry.cpp)
  target_compile_options(${target} PRIVATE -fno-asynchronous-unwind-tables)
  target_link_options(${target} PRIVATE
    ${def_file} -nostartfiles -Wl,--entry,_GroveDllEntry@12
    -static-libgcc -static-libstdc++ -Wl,--no-undefined)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${def_file})
endfunction()
