# grove_add_plugin(NAME [WITH_CONFIG] [TEST_ONLY] [SOURCES file...])
#
# Builds one plug-in from the frame plus one rule directory. Without SOURCES
# every .cpp file in rules/NAME/ is the rule. A rule sees the frame and its
# own directory, never another rule's: what a family of rules shares lives in
# the frame. The module is
# plugins/NAME.so (or .dll) in the build tree; TEST_ONLY modules go to
# test-plugins/ and are neither listed nor installed.
set(GROVE_FRAME_DIR ${CMAKE_CURRENT_LIST_DIR}/../frame)
set(GROVE_RULES_DIR ${CMAKE_CURRENT_LIST_DIR}/../rules)

function(grove_add_plugin name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "WITH_CONFIG;TEST_ONLY" "" "SOURCES")
  if(ARG_SOURCES)
    set(sources ${ARG_SOURCES})
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${GROVE_RULES_DIR}/${name}/*.cpp)
  endif()
  if(NOT sources)
    message(FATAL_ERROR "plug-in ${name}: no rule sources")
  endif()

  set(target grove_plugin_${name})
  add_library(${target} MODULE ${GROVE_FRAME_DIR}/exports.cpp ${sources})
  target_include_directories(${target} PRIVATE ${GROVE_FRAME_DIR})
  target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti)
  if(ARG_WITH_CONFIG)
    target_compile_definitions(${target} PRIVATE GROVE_WITH_CONFIG)
  endif()
  if(ARG_TEST_ONLY)
    set(outdir ${CMAKE_BINARY_DIR}/test-plugins)
  else()
    set(outdir ${CMAKE_BINARY_DIR}/plugins)
  endif()
  # One translation unit per plug-in, so the rule body inlines into CARule.
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${name}
    PREFIX ""
    UNITY_BUILD ON
    UNITY_BUILD_BATCH_SIZE 0
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY ${outdir}
    RUNTIME_OUTPUT_DIRECTORY ${outdir})
  if(WIN32)
    include(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/GroveWin32Plugin.cmake OPTIONAL)
    if(COMMAND grove_win32_plugin_link)
      grove_win32_plugin_link(${target} ${ARG_WITH_CONFIG})
    endif()
  else()
    target_link_options(${target} PRIVATE
      -Wl,--version-script=${GROVE_FRAME_DIR}/exports.map -Wl,--no-undefined -Wl,--as-needed)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${GROVE_FRAME_DIR}/exports.map)
  endif()

  if(NOT ARG_TEST_ONLY)
    # The rule's traits and default start travel beside the module as NAME.json.
    set(manifest ${GROVE_RULES_DIR}/${name}/rule.json)
    if(EXISTS ${manifest})
      configure_file(${manifest} ${outdir}/${name}.json COPYONLY)
      install(FILES ${outdir}/${name}.json DESTINATION ${CMAKE_INSTALL_LIBDIR}/grove/plugins)
    endif()
    set_property(GLOBAL APPEND PROPERTY GROVE_PLUGINS ${name})
    if(ARG_WITH_CONFIG)
      set_property(GLOBAL APPEND PROPERTY GROVE_PLUGINS_WITH_CONFIG ${name})
    endif()
    install(TARGETS ${target}
      LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/grove/plugins
      RUNTIME DESTINATION ${CMAKE_INSTALL_LIBDIR}/grove/plugins)
  endif()
endfunction()
