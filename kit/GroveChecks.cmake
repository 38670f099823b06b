# grove_add_plugin_tests(NAME)
#
# Adds CTest tests that run the kit's checks (grove-check) on the plug-in
# that grove_add_plugin(NAME) builds, as this project's own tests run them on
# its rules:
# - natively, NAME.contract: the exports, the set-up values, a rule that needs
#   no set-up and agrees across threads, millions of calls with any arguments,
#   and valid states in, valid states out; and, where GROVE_WIN32_PLUGIN_DIR
#   names the cross build's plugins/ directory, NAME.win32: the DLL there, its
#   rule held against this Linux build in an emulated x86-32 CPU;
# - in the cross build, NAME.win32 on the DLL itself, its rule held against
#   GROVE_LINUX_PLUGIN_DIR/NAME.so where that is given.
# The Windows checks need a grove-check built with unicorn.
set(GROVE_WIN32_PLUGIN_DIR "" CACHE PATH "The cross build's plugins/ directory, for verifying its DLLs")
set(GROVE_LINUX_PLUGIN_DIR "" CACHE PATH "A native build's plugins/ directory, for the cross build's checks")

function(grove_add_plugin_tests name)
  set(target grove_plugin_${name})
  if(NOT TARGET ${target})
    message(FATAL_ERROR "grove_add_plugin_tests(${name}): call grove_add_plugin(${name}) first")
  endif()
  if(NOT TARGET grove::check)
    message(WARNING "grove_add_plugin_tests(${name}): this kit has no grove-check; no checks added")
    return()
  endif()
  enable_testing()
  get_target_property(with_config ${target} GROVE_WITH_CONFIG)
  set(config "")
  if(with_config)
    set(config --config)
  endif()
  if(WIN32)
    if(NOT GROVE_CHECK_HAS_WIN32)
      message(STATUS "${name}: Windows checks skipped (grove-check was built without unicorn)")
      return()
    endif()
    set(reference "")
    if(GROVE_LINUX_PLUGIN_DIR)
      set(reference ${GROVE_LINUX_PLUGIN_DIR}/${name}.so)
    endif()
    add_test(NAME ${name}.win32 COMMAND grove::check --dll $<TARGET_FILE:${target}> ${config} ${reference})
  else()
    add_test(NAME ${name}.contract COMMAND grove::check ${config} $<TARGET_FILE:${target}>)
    if(GROVE_WIN32_PLUGIN_DIR AND GROVE_CHECK_HAS_WIN32)
      add_test(NAME ${name}.win32
        COMMAND grove::check --dll ${GROVE_WIN32_PLUGIN_DIR}/${name}.dll ${config} $<TARGET_FILE:${target}>)
    endif()
  endif()
endfunction()
