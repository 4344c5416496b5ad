# 64-bit Windows (g++-mingw-w64-x86-64): duckvolt_win64.dll.
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(triple x86_64-w64-mingw32)
set(DUCKVOLT_PLATFORM win64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
