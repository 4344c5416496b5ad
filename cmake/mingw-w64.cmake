# Windows with Debian's mingw-w64, win32 thread model: no winpthread to ship next to the DLL.
# The architecture comes from the toolchain file that includes this one.
set(CMAKE_SYSTEM_NAME Windows)

find_program(CMAKE_CXX_COMPILER NAMES ${triple}-g++-win32 ${triple}-g++ REQUIRED)
find_program(CMAKE_C_COMPILER NAMES ${triple}-gcc-win32 ${triple}-gcc)
find_program(CMAKE_RC_COMPILER NAMES ${triple}-windres REQUIRED)
find_program(DUCKVOLT_PE_OBJDUMP NAMES ${triple}-objdump REQUIRED)
# cmake --install --strip (scripts/package.sh) strips the DLL with this one.
find_program(CMAKE_STRIP NAMES ${triple}-strip REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
