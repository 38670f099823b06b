# How a plug-in becomes a 32-bit Windows DLL: the exports get their decorated
# names and ordinals from a module definition file, and the library entry is
# our own, so the DLL needs no compiler run-time DLL and runs no start-up
# code; only system libraries (KERNEL32.dll, msvcrt.dll) may be imported.

# Decorated export name and the callee-cleans symbol it binds, per export.
set(GROVE_WIN32_EXPORT_CARule "?CARule@@YGHHHHHHHHHHHHH@Z=CARule@48")
set(GROVE_WIN32_EXPORT_CASetup "?CASetup@@YGXPAH0PAD1@Z=CASetup@16")
set(GROVE_WIN32_EXPORT_CAConfig "?CAConfig@@YGXPAH0PAD1@Z=CAConfig@16")

# Writes the module definition file for one export set; ordinals follow the
# alphabetical order of the decorated names.
function(grove_win32_def_file out_var with_config)
  set(exports CARule CASetup)
  set(file_name exports.def)
  if(with_config)
    list(APPEND exports CAConfig)
    set(file_name exports-config.def)
  endif()
  set(lines "")
  foreach(export IN LISTS exports)
    list(APPEND lines "${GROVE_WIN32_EXPORT_${export}}")
  endforeach()
  list(SORT lines)
  set(content "EXPORTS\n")
  set(ordinal 1)
  foreach(line IN LISTS lines)
    string(REPLACE "=" ";" parts "${line}")
    list(GET parts 0 decorated)
    list(GET parts 1 symbol)
    string(APPEND content "  \"${decorated}\" = ${symbol} @${ordinal}\n")
    math(EXPR ordinal "${ordinal} + 1")
  endforeach()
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

# The names of the plug-ins of this build, one a line, for packing them.
function(grove_win32_write_manifest)
  get_property(plugins GLOBAL PROPERTY GROVE_PLUGINS)
  list(JOIN plugins "\n" lines)
  file(WRITE ${CMAKE_BINARY_DIR}/plugins.txt.new "${lines}\n")
  configure_file(${CMAKE_BINARY_DIR}/plugins.txt.new ${CMAKE_BINARY_DIR}/plugins.txt COPYONLY)
endfunction()
get_property(manifest_deferred GLOBAL PROPERTY GROVE_WIN32_MANIFEST_DEFERRED)
if(NOT manifest_deferred)
  set_property(GLOBAL PROPERTY GROVE_WIN32_MANIFEST_DEFERRED TRUE)
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL grove_win32_write_manifest)
endif()
