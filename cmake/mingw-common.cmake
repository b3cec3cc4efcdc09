# Shared by the MinGW-w64 toolchain files: set PO_MINGW_PREFIX and include this.
set(CMAKE_SYSTEM_NAME Windows)

find_program(CMAKE_C_COMPILER   NAMES ${PO_MINGW_PREFIX}-gcc-posix ${PO_MINGW_PREFIX}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${PO_MINGW_PREFIX}-g++-posix ${PO_MINGW_PREFIX}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER  NAMES ${PO_MINGW_PREFIX}-windres REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${PO_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Fully static: the programs run on a bare Windows without MinGW's DLLs. No link time in the
# PE header (TimeDateStamp 0), so that a build from the same sources gives the same bytes.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ -Wl,--no-insert-timestamp")

# ctest runs the Windows programs through Wine, with the build's private prefix.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tools/wine-run)
