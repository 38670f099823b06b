# Cross build of the plug-ins as 32-bit Windows DLLs with Debian's MinGW-w64:
#   cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(GROVE_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${GROVE_MINGW_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${GROVE_MINGW_TRIPLE}-g++)
set(CMAKE_RC_COMPILER ${GROVE_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${GROVE_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The copy installed with the kit, in <prefix>/lib/cmake/grove, lets
# find_package(grove) look in its own prefix, which the cross root would hide.
if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/groveConfig.cmake)
  get_filename_component(grove_kit_prefix ${CMAKE_CURRENT_LIST_DIR}/../../.. ABSOLUTE)
  list(APPEND CMAKE_FIND_ROOT_PATH ${grove_kit_prefix})
endif()
