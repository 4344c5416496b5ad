# 32-bit Windows (g++-mingw-w64-i686): duckvolt_win32.dll.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(triple i686-w64-mingw32)
set(DUCKVOLT_PLATFORM win32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
